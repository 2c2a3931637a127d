/* Host stand-in: each test thread has its own task, made on first use (tests/host/shim/sched_shim.cpp). */
#pragma once

#include <vemro/compiler.h>

struct task_struct;

__BEGIN_DECLS
struct task_struct *vemro_host_current(void);
__END_DECLS

static inline struct task_struct *get_current(void) { return vemro_host_current(); }
#define current get_current()
