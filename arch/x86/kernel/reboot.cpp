/*
 * The x86 end of restart, halt and power-off. The emergency restart tries
 * the hardware reset methods in a fixed order until one takes effect.
 */
#include <vemro/reboot.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/irqflags.h>
#include <asm/io.h>
#include <asm/desc.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/processor-flags.h>
#include <asm/page_types.h>
#include <asm/x86_init.h>
#include <asm/hpet.h>

struct machine_ops {
	void (*restart)(char *cmd);
	void (*halt)(void);
	void (*power_off)(void);
	void (*shutdown)(void);
	void (*crash_shutdown)(struct pt_regs *regs);
	void (*emergency_restart)(void);
};

static int reboot_emergency;
extern struct machine_ops machine_ops;
bool port_cf9_safe = false;

/*
 * About a microsecond per port-0x80 write: the delay loop is not
 * calibrated this early, and the reset paths only need lower bounds.
 */
static void reboot_udelay(unsigned int usecs)
{
	while (usecs--)
		native_io_delay();
}

/* Board-specific steps before the keyboard reset: none on the supported boards. */
static void mach_reboot_fixups(void)
{
}

static void kb_wait(void)
{
	for (int i = 0; i < 0x10000; i++) {
		if ((inb(0x64) & 0x02) == 0)
			break;
		reboot_udelay(2);
	}
}

static void emergency_vmx_disable_all(void)
{
	local_irq_disable();
	/* One CPU runs; the others get the same treatment once they can be stopped by NMI. */
	if ((cpuid_ecx(1) & (1u << 5)) && (__read_cr4() & X86_CR4_VMXE)) {
		asm volatile("vmxoff" : : : "cc", "memory");
		native_write_cr4(__read_cr4() & ~X86_CR4_VMXE);
	}
}

static void native_machine_emergency_restart(void)
{
	int attempt = 0;
	enum reboot_type orig_reboot_type = reboot_type;
	unsigned short mode;

	if (reboot_emergency)
		emergency_vmx_disable_all();

	/* Tell the BIOS whether to skip the memory test. */
	mode = reboot_mode == REBOOT_WARM ? 0x1234 : 0;
	*((volatile unsigned short *)__va(0x472)) = mode;

	for (;;) {
		switch (reboot_type) {
		case BOOT_ACPI:
			/* The ACPI reset register comes with the ACPI support. */
			reboot_type = BOOT_KBD;
			break;

		case BOOT_KBD:
			mach_reboot_fixups();
			for (int i = 0; i < 10; i++) {
				kb_wait();
				reboot_udelay(50);
				outb(0xfe, 0x64);
				reboot_udelay(50);
			}
			if (attempt == 0 && orig_reboot_type == BOOT_ACPI) {
				attempt = 1;
				reboot_type = BOOT_ACPI;
			} else {
				reboot_type = BOOT_EFI;
			}
			break;

		case BOOT_EFI:
			/* EFI runtime services are not used by this image. */
			reboot_type = BOOT_BIOS;
			break;

		case BOOT_BIOS:
			/* The real-mode reset needs the trampoline, which this image does not set up. */
			reboot_type = BOOT_TRIPLE;
			break;

		case BOOT_CF9_FORCE:
			port_cf9_safe = true;
			/* fall through */
		case BOOT_CF9_SAFE:
			if (port_cf9_safe) {
				u8 reboot_code = reboot_mode == REBOOT_WARM ? 0x06 : 0x0E;
				u8 cf9 = inb(0xcf9) & ~reboot_code;
				outb(cf9 | 2, 0xcf9);
				reboot_udelay(50);
				outb(cf9 | reboot_code, 0xcf9);
				reboot_udelay(50);
			}
			reboot_type = BOOT_TRIPLE;
			break;

		case BOOT_TRIPLE:
			idt_invalidate(nullptr);
			__asm__ __volatile__("int3");
			reboot_type = BOOT_KBD;
			break;
		}
	}
}

static void native_machine_shutdown(void)
{
	local_irq_disable();
	/* The interrupt controllers are quieted here once they are driven. */
	hpet_disable();
	x86_platform.iommu_shutdown();
}

static void native_machine_restart(char *cmd)
{
	pr_notice("reboot: machine restart\n");
	if (!reboot_force)
		machine_shutdown();
	reboot_emergency = 0;
	machine_ops.emergency_restart();
}

static __noreturn void stop_this_cpu(void)
{
	local_irq_disable();
	for (;;)
		native_halt();
}

static void native_machine_halt(void)
{
	machine_shutdown();
	stop_this_cpu();
}

static void native_machine_power_off(void)
{
	if (pm_power_off) {
		if (!reboot_force)
			machine_shutdown();
		pm_power_off();
	}
}

static void native_machine_crash_shutdown(struct pt_regs *regs)
{
	native_machine_shutdown();
}

struct machine_ops machine_ops __ro_after_init = {
	.restart = native_machine_restart,
	.halt = native_machine_halt,
	.power_off = native_machine_power_off,
	.shutdown = native_machine_shutdown,
	.crash_shutdown = native_machine_crash_shutdown,
	.emergency_restart = native_machine_emergency_restart,
};

void machine_restart(char *cmd) { machine_ops.restart(cmd); }
void machine_halt(void) { machine_ops.halt(); }
void machine_power_off(void) { machine_ops.power_off(); }
void machine_shutdown(void) { machine_ops.shutdown(); }
void machine_crash_shutdown(struct pt_regs *regs) { machine_ops.crash_shutdown(regs); }

void machine_emergency_restart(void)
{
	reboot_emergency = 1;
	machine_ops.emergency_restart();
}
