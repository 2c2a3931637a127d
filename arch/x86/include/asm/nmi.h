/*
 * NMI handler lists: subsystems register handlers by type; the NMI entry
 * runs the CPU-local ones first and the rest only when no local source
 * claimed the NMI.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>

struct pt_regs;

enum {
	NMI_LOCAL = 0,
	NMI_UNKNOWN,
	NMI_SERR,
	NMI_IO_CHECK,
	NMI_MAX,
};

#define NMI_FLAG_FIRST 1

/* Returns how many of its events the NMI held; 0 when it was not this handler's. */
typedef int (*nmi_handler_t)(unsigned int type, struct pt_regs *regs);

struct nmiaction {
	struct list_head list;
	nmi_handler_t handler;
	u64 max_duration;
	unsigned long flags;
	const char *name;
};

/* Per-CPU counts, for reports and tests. */
struct nmi_stats {
	unsigned int normal;
	unsigned int unknown;
	unsigned int external;
	unsigned int swallow;
};

__BEGIN_DECLS
/* -EINVAL without a handler. The action must stay valid until unregistered. */
int __register_nmi_handler(unsigned int type, struct nmiaction *action);
/* Returns once no CPU can still be running the handler. May sleep. */
void unregister_nmi_handler(unsigned int type, const char *name);
int nmi_handle(unsigned int type, struct pt_regs *regs);
void stop_nmi(void);
void restart_nmi(void);
void local_touch_nmi(void);
bool is_debug_stack(unsigned long addr);
struct nmi_stats *this_cpu_nmi_stats(void);
/* NMIs that got past the nesting check on this CPU. */
unsigned int this_cpu_nmi_count(void);
extern int unknown_nmi_panic;
extern int panic_on_unrecovered_nmi;
extern int panic_on_io_nmi;
__END_DECLS

#define register_nmi_handler(t, fn, fg, n, ...)                                          \
	({                                                                               \
		static struct nmiaction init_##fn = {                                    \
			.list = {}, .handler = (fn), .max_duration = 0, .flags = (fg),   \
			.name = (n),                                                     \
		};                                                                       \
		__register_nmi_handler((t), &init_##fn);                                 \
	})
