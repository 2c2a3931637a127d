/*
 * Host stand-in for the architecture's per-CPU header. Addressing is the
 * image's (<vemro/percpu-defs.h>); the offsets come from the per-CPU
 * stand-in (tests/host/shim/percpu_shim.cpp), which lays every CPU's unit
 * out in one reserved range.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/percpu-defs.h>

/* This CPU's copy, modulo its width: each thread plays one CPU, uninterrupted. */
template <typename T> static inline void __pcpu_add_this(T *var, T val)
{
	T *p = this_cpu_addr(var);
	__builtin_add_overflow(*p, val, p);
}
template <typename T> static inline void __pcpu_sub_this(T *var, T val)
{
	T *p = this_cpu_addr(var);
	__builtin_sub_overflow(*p, val, p);
}
#define this_cpu_add(pcp, val) __pcpu_add_this(&(pcp), (__typeof__(pcp))(val))
#define this_cpu_sub(pcp, val) __pcpu_sub_this(&(pcp), (__typeof__(pcp))(val))
