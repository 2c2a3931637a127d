/*
 * Host builds only: what the host stand-ins for kernel services let a test
 * observe or steer (warnings, the kernel log, faulting user copies).
 */
#pragma once

#include <stddef.h>

struct kmem_cache;

extern "C" {
/* Warnings reported since the last reset, and the text of the latest one. */
int vemro_host_warn_count(void);
const char *vemro_host_last_warning(void);
/* Everything printk wrote since the last reset, level markers removed. */
const char *vemro_host_log(void);
void vemro_host_reset_reports(void);
/* Quiet: the log is neither printed nor kept (fuzzing), warnings still counted. */
void vemro_host_set_quiet(int quiet);
/* Makes the user byte at addr fault in every later copy; nullptr stops it. */
void vemro_host_user_fault_at(const void *addr);
/* The next n allocations succeed and the one after fails; -1 stops it. */
void vemro_host_alloc_fail_after(long n);
/* For the allocating stand-ins: true when the injected failure is due now. */
bool vemro_host_injected_failure(void);
/* Objects of a cache allocated and not yet freed. */
long vemro_host_cache_live_objects(struct kmem_cache *s);
/* Whether capable() answers yes (the default) or no. */
void vemro_host_set_capable(int held);
/* The CPU this thread runs on, as smp_processor_id answers (default 0). */
void vemro_host_set_cpu(int cpu);
/*
 * Makes CPUs 0 to VEMRO_HOST_CPUS - 1 possible and runs, once per process,
 * the start-up functions of the per-CPU services (interrupt polling,
 * per-CPU counters) that the image runs at boot.
 */
#define VEMRO_HOST_CPUS 24
void vemro_host_percpu_startup(void);
}
