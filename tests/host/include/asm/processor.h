/* Host stand-in for the few processor helpers generic code uses. */
#pragma once

static inline void cpu_relax(void) { __asm__ __volatile__("" ::: "memory"); }
