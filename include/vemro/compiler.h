/* Compiler attributes and helpers shared by the whole kernel. */
#pragma once

#define __section(s)      __attribute__((section(s)))
#define __used            __attribute__((used))
#define __maybe_unused    __attribute__((unused))
#define __aligned(x)      __attribute__((aligned(x)))
#define __packed          __attribute__((packed))
#define __noreturn        __attribute__((noreturn))
#undef __always_inline
#define __always_inline   inline __attribute__((always_inline))
#define noinline          __attribute__((noinline))
#define __weak            __attribute__((weak))
#define __printf(a, b)    __attribute__((format(printf, a, b)))
#define __scanf(a, b)     __attribute__((format(scanf, a, b)))
#define __cold            __attribute__((cold))
/* Marks a pointer into user memory: only the user-copy routines dereference it. */
#ifndef __user
#define __user
#endif
/* Sleeping functions (skipped as a task's wait location), the idle wait, out-of-line lock bodies. */
#define __sched           __attribute__((__section__(".sched.text")))
#define __cpuidle         __attribute__((__section__(".cpuidle.text")))
#ifdef VEMRO_HOST
/* Host tests: a section name the host linker bounds with __start_ and __stop_ symbols. */
#define __lockfunc        __attribute__((__section__("vemro_lock_text")))
#else
#define __lockfunc        __attribute__((__section__(".spinlock.text")))
#endif
#define __visible         __attribute__((externally_visible))
#define __must_check      __attribute__((warn_unused_result))
#define __nostackprotector __attribute__((no_stack_protector))
/*
 * Marks the temporary body of an interface whose owner is not built yet
 * (in the owner's <owner>_stub.cpp, or inline in its header where the
 * real form is inline): `git grep -w __stub` lists what is left to build.
 */
#define __stub

#define likely(x)   __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define barrier() __asm__ __volatile__("" ::: "memory")

#define __stringify_1(x) #x
#define __stringify(x)   __stringify_1(x)
#define ___PASTE(a, b)   a##b
#define __PASTE(a, b)    ___PASTE(a, b)
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)

/*
 * Single-copy accesses the compiler may neither tear, fuse nor repeat.
 * Kernel code is free-standing, so a volatile cast is all that is needed.
 */
#define READ_ONCE(x)     (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v) (*(volatile __typeof__(x) *)&(x) = (v))

/*
 * Thread-safety annotations. They are checked by a clang pass over the tree
 * and expand to nothing under g++.
 */
#if defined(__clang__)
#define __tsa(x) __attribute__((x))
#else
#define __tsa(x)
#endif
#define __capability(name)       __tsa(capability(name))
#define __guarded_by(l)          __tsa(guarded_by(l))
#define __pt_guarded_by(l)       __tsa(pt_guarded_by(l))
#define __requires(...)          __tsa(requires_capability(__VA_ARGS__))
#define __acquires(...)          __tsa(acquire_capability(__VA_ARGS__))
#define __releases(...)          __tsa(release_capability(__VA_ARGS__))
#define __try_acquires(...)      __tsa(try_acquire_capability(__VA_ARGS__))
#define __excludes(...)          __tsa(locks_excluded(__VA_ARGS__))
/* Shared holds, as a reader of a reader-writer lock has. */
#define __requires_shared(...)     __tsa(requires_shared_capability(__VA_ARGS__))
#define __acquires_shared(...)     __tsa(acquire_shared_capability(__VA_ARGS__))
#define __releases_shared(...)     __tsa(release_shared_capability(__VA_ARGS__))
#define __try_acquires_shared(...) __tsa(try_acquire_shared_capability(__VA_ARGS__))
#define __no_thread_safety       __tsa(no_thread_safety_analysis)
/* A class whose objects hold a lock from construction to destruction. */
#define __scoped_capability      __tsa(scoped_lockable)
/* A run-time check that the lock is held: the analysis takes it as held after. */
#define __assert_capability(x)   __tsa(assert_capability(x))
#define __assert_shared(x)       __tsa(assert_shared_capability(x))
#define __returns_capability(x)  __tsa(lock_returned(x))
/* Shared (reader) holds of a capability. */
#define __acquires_shared(...)     __tsa(acquire_shared_capability(__VA_ARGS__))
#define __releases_shared(...)     __tsa(release_shared_capability(__VA_ARGS__))
#define __try_acquires_shared(...) __tsa(try_acquire_shared_capability(__VA_ARGS__))
#define __requires_shared(...)     __tsa(requires_shared_capability(__VA_ARGS__))

/* Start-up code and data, freed once the boot is over. */
#define __init        __section(".init.text") __cold
#define __initdata    __section(".init.data")
#define __initconst   __section(".init.rodata")
#define __ro_after_init __section(".data..ro_after_init")
#define __read_mostly __section(".data..read_mostly")
#define __page_aligned_data __section(".data..page_aligned") __aligned(4096)
#define __page_aligned_bss  __section(".bss..page_aligned") __aligned(4096)

#ifdef __cplusplus
#define __BEGIN_DECLS extern "C" {
#define __END_DECLS   }
#else
#define __BEGIN_DECLS
#define __END_DECLS
#endif
