/* The FPU: system and per-CPU set-up, the task state protocol, and kernel use. */
#pragma once

#include <vemro/types.h>
#include <asm/fpu/types.h>

struct task_struct;

/* SIGFPE codes of the x87 and SIMD exceptions. */
#define FPE_FLTDIV 3
#define FPE_FLTOVF 4
#define FPE_FLTUND 5
#define FPE_FLTRES 6
#define FPE_FLTINV 7

__BEGIN_DECLS
extern union fpregs_state init_fpstate;
extern unsigned int fpu_kernel_xstate_size, fpu_user_xstate_size;
extern u32 mxcsr_feature_mask;
extern u64 xfeatures_mask;
extern unsigned int xstate_offsets[XFEATURE_MAX], xstate_sizes[XFEATURE_MAX], xstate_comp_offsets[XFEATURE_MAX];

/* Boot CPU, from the early identification. */
void fpu__init_system(void);
/* Every CPU, from its set-up. */
void fpu__init_cpu(void);
void fpu__init_system_xstate(void);
void fpu__init_cpu_xstate(void);

void fpstate_init(union fpregs_state *state);
/* The current task's record made up to date. */
void fpu__save(struct fpu *fpu);
int fpu__copy(struct task_struct *dst, struct task_struct *src);
void fpu__drop(struct fpu *fpu);
void fpu__clear(struct fpu *fpu);
/* Before switching away from @prev: its live registers go to its record. */
void switch_fpu_prepare(struct fpu *prev, int cpu);
/* On the way to user mode with the load-pending flag set. */
void switch_fpu_return(void);
void fpregs_mark_activate(void);
void fpregs_assert_state_consistent(void);
int fpu__exception_code(struct fpu *fpu, int trap_nr);

/*
 * Kernel use of the FPU registers: between the two calls the caller keeps
 * preemption off and may use any register; the current task's state is
 * saved first and reloaded before it returns to user mode.
 */
bool irq_fpu_usable(void);
void kernel_fpu_begin(void);
void kernel_fpu_end(void);

int cpu_has_xfeatures(u64 xfeatures_needed, const char **feature_name);
void *get_xsave_addr(struct xregs_state *xsave, int xfeature_nr);
bool using_compacted_format(void);
int validate_xstate_header(const struct xstate_header *hdr);
__END_DECLS
