/*
 * The system-call tables and their dispatch. Every entry takes the caller's
 * register frame and returns the value stored in its ax.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct pt_regs;

typedef long (*sys_call_ptr_t)(const struct pt_regs *);

#define NR_syscalls          436
#define IA32_NR_syscalls     436
#define X32_NR_syscalls      548
/* The number bit that selects the x32 table. */
#define __X32_SYSCALL_BIT    0x40000000UL

__BEGIN_DECLS
extern const sys_call_ptr_t sys_call_table[NR_syscalls];
extern const sys_call_ptr_t ia32_sys_call_table[IA32_NR_syscalls];
extern const sys_call_ptr_t x32_sys_call_table[X32_NR_syscalls];
long __ia32_sys_ni_syscall(const struct pt_regs *);
long __x64_sys_ni_syscall(const struct pt_regs *);
__END_DECLS

/* On once "syscall.x32" asks for the x32 table; never off again. */
extern struct static_key_false x32_enabled_skey;
