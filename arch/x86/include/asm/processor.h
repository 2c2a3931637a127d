/* CPU identification helpers and the boot CPU's description. */
#pragma once

#include <vemro/types.h>
#include <asm/special_insns.h>
#include <asm/cpufeatures.h>
#include <asm/cpuid.h>
#include <asm/cpuinfo.h>
#include <asm/page_types.h>

/* The top of the user half: the last page below 2^47 stays unmapped. */
#define TASK_SIZE_MAX ((1UL << 47) - PAGE_SIZE)

static __always_inline unsigned long current_stack_pointer(void)
{
	unsigned long sp;
	asm volatile("movq %%rsp, %0" : "=r"(sp));
	return sp;
}

/* The FPU state of a task; the FPU code owns its contents. */
#include <asm/fpu/types.h>

/* The x86 part of a task: what the switch saves and restores beyond the stack. */
struct thread_struct {
	u64 tls_array[3];	/* the task's three TLS descriptors */
	unsigned long sp;	/* kernel stack pointer saved at switch-out */
	unsigned short es;
	unsigned short ds;
	unsigned short fsindex;
	unsigned short gsindex;
	unsigned long fsbase;
	unsigned long gsbase;
	void *ptrace_bps[4];
	unsigned long debugreg6;
	unsigned long ptrace_dr7;
	unsigned long cr2;
	unsigned long trap_nr;
	unsigned long error_code;
	struct io_bitmap *io_bitmap;
	unsigned long iopl_emul;
	unsigned long addr_limit;
	unsigned int sig_on_uaccess_err : 1;
	unsigned int uaccess_err : 1;
	struct fpu fpu;
};

/* Kernel threads start with the user limit: a user copy they make checks against it. */
#define INIT_THREAD {.addr_limit = TASK_SIZE_MAX}

/* ---- the task-state segment: stack pointers for entry and the I/O permission map ---- */
#include <asm/segment.h>
#include <vemro/percpu-defs.h>

struct x86_hw_tss {
	u32 reserved1;
	u64 sp0;
	/* Not read by the processor in 64-bit mode: the top of the current task's stack. */
	u64 sp1;
	u64 sp2;
	u64 reserved2;
	u64 ist[7];
	u32 reserved3;
	u32 reserved4;
	u16 reserved5;
	u16 io_bitmap_base;
} __packed;
static_assert(sizeof(struct x86_hw_tss) == 0x68, "hardware TSS layout");

#define IO_BITMAP_BITS  65536
#define IO_BITMAP_BYTES (IO_BITMAP_BITS / 8)
#define IO_BITMAP_LONGS (IO_BITMAP_BYTES / sizeof(long))

/* Both maps carry one word more than the ports need: the processor reads a byte past the end. */
struct x86_io_bitmap {
	u64 prev_sequence;
	unsigned int prev_max;
	unsigned long bitmap[IO_BITMAP_LONGS + 1];
	unsigned long mapall[IO_BITMAP_LONGS + 1];
};

struct tss_struct {
	struct x86_hw_tss x86_tss;
	struct x86_io_bitmap io_bitmap;
} __aligned(4096);

#define IO_BITMAP_OFFSET_VALID_MAP __builtin_offsetof(struct tss_struct, io_bitmap.bitmap)
/* One past the limit: every port access from user mode faults. */
#define IO_BITMAP_OFFSET_INVALID (__builtin_offsetof(struct tss_struct, io_bitmap) + sizeof(struct x86_io_bitmap))
#define __KERNEL_TSS_LIMIT (IO_BITMAP_OFFSET_INVALID - 1)
static_assert(IO_BITMAP_OFFSET_INVALID == 0x4088, "TSS I/O bitmap base one past the limit");

__BEGIN_DECLS
extern struct tss_struct cpu_tss_rw PER_CPU_SECTION("..page_aligned");
/* The top of the running task's stack (kept in the TSS's unused sp1 slot). */
unsigned long current_top_of_stack(void);
void cpu_init(void);
/* The chosen idle routine and its boot-option override. */
enum idle_boot_override { IDLE_NO_OVERRIDE = 0, IDLE_HALT, IDLE_NOMWAIT, IDLE_POLL };
extern unsigned long boot_option_idle_override;
extern void (*x86_idle)(void);
void default_idle(void);
void arch_cpu_idle(void);
void arch_cpu_idle_enter(void);
void arch_cpu_idle_exit(void);
void select_idle_routine(const struct cpuinfo_x86 *c);
__END_DECLS
