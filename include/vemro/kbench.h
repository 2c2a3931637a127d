/*
 * In-kernel benchmarks: each case measures an operation in time-stamp
 * counter ticks, which count guest instructions when QEMU runs with
 * -icount shift=0 (scripts/bench.py does). Selected with "kbench=".
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct kbench_case {
	const char *name;
	void (*run)(void);
};

__BEGIN_DECLS
extern const struct kbench_case __start_kbench_cases[], __stop_kbench_cases[];
bool kbench_requested(void);
void kbench_run_requested(void);
/* Reports one measured figure: ticks spent on ops repetitions of what. */
void kbench_report(const char *what, u64 ticks, u64 ops);
u64 kbench_clock(void);
__END_DECLS

#define KBENCH(name)                                                                  \
	static void kbench_##name(void);                                              \
	static const struct kbench_case __kbench_##name __used                        \
		__section(".kbench_cases") __aligned(8) = {#name, kbench_##name};    \
	static void kbench_##name(void)
