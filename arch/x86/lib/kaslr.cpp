/*
 * A boot-time random number for address randomisation, from whatever the
 * processor offers before the random pool exists.
 */
#include <vemro/types.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <asm/processor.h>
#include <asm/archrandom.h>
#include <asm/special_insns.h>
#include <asm/io.h>
#include <asm/setup.h>
#include <asm/page_types.h>

#define I8254_PORT_CONTROL 0x43
#define I8254_PORT_COUNTER0 0x40
#define I8254_CMD_READBACK 0xC0
#define I8254_SELECT_COUNTER0 0x02
#define I8254_STATUS_NOTREADY 0x40

static bool cpu_has_tsc(void) { return (cpuid_edx(1) >> 4) & 1; }

static bool rdrand_long(unsigned long *v)
{
	for (int i = 0; i < 10; i++) {
		bool ok;

		asm volatile("rdrand %0" : "=r"(*v), "=@ccc"(ok));
		if (ok)
			return true;
	}
	return false;
}

static u16 i8254(void)
{
	u16 status, timer;

	do {
		outb(I8254_CMD_READBACK | I8254_SELECT_COUNTER0, I8254_PORT_CONTROL);
		status = inb(I8254_PORT_COUNTER0);
		timer = inb(I8254_PORT_COUNTER0);
		timer |= (u16)(inb(I8254_PORT_COUNTER0) << 8);
	} while (status & I8254_STATUS_NOTREADY);
	return timer;
}

unsigned long __init kaslr_get_random_long(const char *purpose)
{
	const unsigned long mix_const = 0x5d6008cbf3848dd3UL;
	unsigned long raw, random = (unsigned long)phys_base;
	bool use_i8254 = true;

	early_printk("%s KASLR using", purpose);

	if (cpu_has_rdrand()) {
		early_printk(" RDRAND");
		if (rdrand_long(&raw)) {
			random ^= raw;
			use_i8254 = false;
		}
	}
	if (cpu_has_tsc()) {
		early_printk(" RDTSC");
		random ^= rdtsc();
		use_i8254 = false;
	}
	if (use_i8254) {
		early_printk(" i8254");
		random ^= i8254();
	}

	/* Circular multiply for better bit diffusion. */
	unsigned __int128 product = (unsigned __int128)random * mix_const;
	random = (unsigned long)product + (unsigned long)(product >> 64);

	early_printk("...\n");
	return random;
}
