/*
 * The CPU hot-plug read lock: held while a caller relies on the set of
 * online CPUs staying as it is.
 *
 * No CPU comes or goes after start-up yet, so the read side has nothing
 * to wait for.
 */
#pragma once

#include <vemro/compiler.h>

static inline void cpus_read_lock(void) {}
static inline void cpus_read_unlock(void) {}
#define get_online_cpus cpus_read_lock
#define put_online_cpus cpus_read_unlock
