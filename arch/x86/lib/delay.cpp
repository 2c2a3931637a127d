/*
 * Busy-wait delays in loops of one of three kinds: a counted instruction
 * loop until the time-stamp counter is known to work, then the counter
 * itself, or on AMD CPUs with it a timed MONITORX/MWAITX wait.
 */
#include <vemro/delay.h>
#include <vemro/percpu.h>
#include <vemro/smp.h>
#include <vemro/preempt.h>
#include <asm/timex.h>
#include <asm/processor.h>

static void delay_loop(unsigned long loops)
{
	if (!loops)
		return;
	/* Aligned, so the loop's speed does not depend on where it lies. */
	asm volatile("	test %0,%0	\n"
		     "	jz 3f		\n"
		     "	jmp 1f		\n"
		     ".align 16		\n"
		     "1:	jmp 2f	\n"
		     ".align 16		\n"
		     "2:	dec %0	\n"
		     "	jnz 2b		\n"
		     "3:	dec %0	\n"
		     : "+a"(loops));
}

static void delay_tsc(unsigned long cycles)
{
	u64 bclock, now;
	int cpu;

	preempt_disable();
	cpu = smp_processor_id();
	bclock = rdtsc_ordered();
	for (;;) {
		now = rdtsc_ordered();
		if ((now - bclock) >= cycles)
			break;
		/* Let another task run, and follow it if it moved us. */
		preempt_enable();
		cpu_relax();
		preempt_disable();
		if (unlikely(cpu != smp_processor_id())) {
			cycles -= (unsigned long)(now - bclock);
			cpu = smp_processor_id();
			bclock = rdtsc_ordered();
		}
	}
	preempt_enable();
}

/* MONITORX on a line that is seldom written, MWAITX with its timer. */
static u64 mwaitx_line;

static void delay_mwaitx(unsigned long cycles)
{
	u64 start, end, delay;

	if (!cycles)
		return;	/* A zero timer would wait for ever. */
	start = rdtsc_ordered();
	for (;;) {
		delay = cycles < 0xffffffffUL ? cycles : 0xffffffffUL;
		asm volatile(".byte 0x0f, 0x01, 0xfa" : : "a"(&mwaitx_line), "c"(0), "d"(0));
		asm volatile(".byte 0x0f, 0x01, 0xfb" : : "a"(0xf0), "b"(delay), "c"(2));
		end = rdtsc_ordered();
		if (cycles <= end - start)
			break;
		cycles -= (unsigned long)(end - start);
		start = end;
	}
}

static void (*delay_fn)(unsigned long) = delay_loop;

void use_tsc_delay(void)
{
	if (delay_fn == delay_loop)
		delay_fn = delay_tsc;
}

void use_mwaitx_delay(void)
{
	delay_fn = delay_mwaitx;
}

int read_current_timer(unsigned long *timer_val)
{
	if (delay_fn == delay_tsc) {
		*timer_val = (unsigned long)rdtsc();
		return 0;
	}
	return -1;
}

void __delay(unsigned long loops)
{
	delay_fn(loops);
}

void __const_udelay(unsigned long xloops)
{
	/* xloops * 2^-32 s * lpj * HZ, with HZ split as 4 * 62 to stay in 32-bit factors. */
	unsigned long lpj = loops_per_jiffy;
	u32 a = (u32)(xloops * 4), b = (u32)(lpj * 62);

	__delay((unsigned long)(((u64)a * b) >> 32) + 1);
}

void __udelay(unsigned long usecs)
{
	__const_udelay(usecs * 0x000010c7);
}

void __ndelay(unsigned long nsecs)
{
	__const_udelay(nsecs * 0x00005);
}
