/*
 * The memory hot-plug read lock: held while a caller relies on the set of
 * nodes with memory staying as it is.
 *
 * Least form: nothing changes the memory layout after start-up yet, so
 * taking the read side has nothing to wait for.
 */
#pragma once

#include <vemro/compiler.h>

static inline void get_online_mems(void) {}
static inline void put_online_mems(void) {}
