/* System calls, kernel side. */
#pragma once

#include <vemro/compiler.h>
#include <vemro/types.h>

struct pt_regs;

/*
 * SYSCALL_DEFINEn(name, type1, arg1, ...) defines the call's body
 * `__do_sys_<name>` and its table entries: `__x64_sys_<name>` reads the
 * arguments from di, si, dx, r10, r8, r9 and `__ia32_sys_<name>` from bx,
 * cx, dx, si, di, bp; each value is converted to its declared type (so
 * narrower types are truncated) before the body sees it.
 */
#define __SC_MAP0(m, ...)
#define __SC_MAP1(m, t, a, ...) m(t, a)
#define __SC_MAP2(m, t, a, ...) m(t, a), __SC_MAP1(m, __VA_ARGS__)
#define __SC_MAP3(m, t, a, ...) m(t, a), __SC_MAP2(m, __VA_ARGS__)
#define __SC_MAP4(m, t, a, ...) m(t, a), __SC_MAP3(m, __VA_ARGS__)
#define __SC_MAP5(m, t, a, ...) m(t, a), __SC_MAP4(m, __VA_ARGS__)
#define __SC_MAP6(m, t, a, ...) m(t, a), __SC_MAP5(m, __VA_ARGS__)
#define __SC_MAP(n, ...) __SC_MAP##n(__VA_ARGS__)

#define __SC_DECL(t, a) t a
#define __SC_LONG(t, a) unsigned long a
#define __SC_CAST(t, a) (t)(a)
/* Fails to compile for an argument wider than a register. */
#define __SC_TEST(t, a) (void)sizeof(char[sizeof(t) <= sizeof(long) ? 1 : -1])

#define __SC_X64_ARGS1(r) (r)->di
#define __SC_X64_ARGS2(r) __SC_X64_ARGS1(r), (r)->si
#define __SC_X64_ARGS3(r) __SC_X64_ARGS2(r), (r)->dx
#define __SC_X64_ARGS4(r) __SC_X64_ARGS3(r), (r)->r10
#define __SC_X64_ARGS5(r) __SC_X64_ARGS4(r), (r)->r8
#define __SC_X64_ARGS6(r) __SC_X64_ARGS5(r), (r)->r9
/* 32-bit callers pass 32-bit values: the upper halves are dropped. */
#define __SC_IA32_ARGS1(r) (unsigned int)(r)->bx
#define __SC_IA32_ARGS2(r) __SC_IA32_ARGS1(r), (unsigned int)(r)->cx
#define __SC_IA32_ARGS3(r) __SC_IA32_ARGS2(r), (unsigned int)(r)->dx
#define __SC_IA32_ARGS4(r) __SC_IA32_ARGS3(r), (unsigned int)(r)->si
#define __SC_IA32_ARGS5(r) __SC_IA32_ARGS4(r), (unsigned int)(r)->di
#define __SC_IA32_ARGS6(r) __SC_IA32_ARGS5(r), (unsigned int)(r)->bp

#define SYSCALL_DEFINE0(sname)                                                                      \
	static long __do_sys_##sname(void);                                                         \
	extern "C" long __x64_sys_##sname(const struct pt_regs *) { return __do_sys_##sname(); }   \
	extern "C" long __ia32_sys_##sname(const struct pt_regs *)                                  \
		__attribute__((alias("__x64_sys_" #sname)));                                        \
	static long __do_sys_##sname(void)

#define SYSCALL_DEFINE1(name, ...) SYSCALL_DEFINEx(1, name, __VA_ARGS__)
#define SYSCALL_DEFINE2(name, ...) SYSCALL_DEFINEx(2, name, __VA_ARGS__)
#define SYSCALL_DEFINE3(name, ...) SYSCALL_DEFINEx(3, name, __VA_ARGS__)
#define SYSCALL_DEFINE4(name, ...) SYSCALL_DEFINEx(4, name, __VA_ARGS__)
#define SYSCALL_DEFINE5(name, ...) SYSCALL_DEFINEx(5, name, __VA_ARGS__)
#define SYSCALL_DEFINE6(name, ...) SYSCALL_DEFINEx(6, name, __VA_ARGS__)

#define SYSCALL_DEFINEx(x, name, ...)                                                               \
	static inline long __do_sys_##name(__SC_MAP(x, __SC_DECL, __VA_ARGS__));                   \
	static long __se_sys_##name(__SC_MAP(x, __SC_LONG, __VA_ARGS__))                            \
	{                                                                                           \
		__SC_MAP(x, __SC_TEST, __VA_ARGS__);                                                \
		return __do_sys_##name(__SC_MAP(x, __SC_CAST, __VA_ARGS__));                        \
	}                                                                                           \
	extern "C" long __x64_sys_##name(const struct pt_regs *regs)                                \
	{                                                                                           \
		return __se_sys_##name(__SC_X64_ARGS##x(regs));                                     \
	}                                                                                           \
	extern "C" long __ia32_sys_##name(const struct pt_regs *regs)                               \
	{                                                                                           \
		return __se_sys_##name(__SC_IA32_ARGS##x(regs));                                    \
	}                                                                                           \
	static inline long __do_sys_##name(__SC_MAP(x, __SC_DECL, __VA_ARGS__))

__BEGIN_DECLS
/* The answer of every call number without a call: -ENOSYS, nothing changed. */
long sys_ni_syscall(void);
__END_DECLS
