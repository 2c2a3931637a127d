/*
 * The C side of the NMI: typed handler lists, the decision between a
 * claimed NMI, a platform error line (SERR, IOCHK) and an unknown NMI, and
 * the per-CPU latch that makes an NMI arriving during the handler (after
 * an exception's IRET re-enabled NMIs) run the handler once more.
 */
#include <vemro/kernel.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/string.h>
#include <vemro/spinlock.h>
#include <vemro/rculist.h>
#include <vemro/rcupdate.h>
#include <vemro/preempt.h>
#include <vemro/cpumask.h>
#include <vemro/percpu-defs.h>
#include <asm/nmi.h>
#include <asm/traps.h>
#include <asm/desc.h>
#include <asm/io.h>
#include <asm/x86_init.h>
#include <asm/cpu_entry_area.h>
#include <asm/special_insns.h>

#define NMI_REASON_SERR 0x80
#define NMI_REASON_IOCHK 0x40
#define NMI_REASON_MASK (NMI_REASON_SERR | NMI_REASON_IOCHK)
#define NMI_REASON_CLEAR_SERR 0x04
#define NMI_REASON_CLEAR_IOCHK 0x08
#define NMI_REASON_CLEAR_MASK 0x0f
#define NMI_REASON_PORT 0x61


struct nmi_desc {
	raw_spinlock_t lock;
	struct list_head head;
};

static struct nmi_desc nmi_desc[NMI_MAX] = {
	{{0}, LIST_HEAD_INIT(nmi_desc[0].head)},
	{{0}, LIST_HEAD_INIT(nmi_desc[1].head)},
	{{0}, LIST_HEAD_INIT(nmi_desc[2].head)},
	{{0}, LIST_HEAD_INIT(nmi_desc[3].head)},
};

enum nmi_states {
	NMI_NOT_RUNNING = 0,
	NMI_EXECUTING,
	NMI_LATCHED,
};

static struct nmi_stats nmi_stats PER_CPU_SECTION("");
static unsigned int nmi_count PER_CPU_SECTION("");
static int nmi_state PER_CPU_SECTION("");
static unsigned long nmi_cr2 PER_CPU_SECTION("");
static bool update_debug_stack PER_CPU_SECTION("");
static unsigned long last_nmi_rip PER_CPU_SECTION("");
static bool swallow_nmi PER_CPU_SECTION("");

static int ignore_nmis;
int unknown_nmi_panic;
int panic_on_unrecovered_nmi;
int panic_on_io_nmi;
/* Serialises the reason port, which all CPUs share. */
static DEFINE_RAW_SPINLOCK(nmi_reason_lock);

static int __init setup_unknown_nmi_panic(char *str)
{
	unknown_nmi_panic = 1;
	return 1;
}
__setup("unknown_nmi_panic", setup_unknown_nmi_panic);

struct nmi_stats *this_cpu_nmi_stats(void)
{
	return this_cpu_ptr(&nmi_stats);
}

unsigned int this_cpu_nmi_count(void)
{
	return *this_cpu_ptr(&nmi_count);
}

static inline struct nmi_desc *nmi_to_desc(unsigned int type)
{
	return &nmi_desc[type];
}

/* Every handler of the list runs, whatever the earlier ones answered. */
int nmi_handle(unsigned int type, struct pt_regs *regs)
{
	struct nmi_desc *desc = nmi_to_desc(type);
	struct nmiaction *a;
	int handled = 0;

	list_for_each_entry_rcu (a, &desc->head, list)
		handled += a->handler(type, regs);
	return handled;
}

int __register_nmi_handler(unsigned int type, struct nmiaction *action)
{
	struct nmi_desc *desc;

	if (type >= NMI_MAX || !action->handler)
		return -EINVAL;
	desc = nmi_to_desc(type);

	raw_spin_irqsave_guard guard(&desc->lock);
	/* These lines have one source each: a second handler is a configuration error, kept anyway. */
	WARN_ON_ONCE(type == NMI_SERR && !list_empty(&desc->head));
	WARN_ON_ONCE(type == NMI_IO_CHECK && !list_empty(&desc->head));
	if (action->flags & NMI_FLAG_FIRST)
		list_add_rcu(&action->list, &desc->head);
	else
		list_add_tail_rcu(&action->list, &desc->head);
	return 0;
}

void unregister_nmi_handler(unsigned int type, const char *name)
{
	struct nmi_desc *desc;
	struct nmiaction *n;

	if (type >= NMI_MAX)
		return;
	desc = nmi_to_desc(type);

	{
		raw_spin_irqsave_guard guard(&desc->lock);
		list_for_each_entry_rcu (n, &desc->head, list) {
			if (!strcmp(n->name, name)) {
				WARN(in_nmi(), "Trying to free NMI (%s) from NMI context!\n", n->name);
				list_del_rcu(&n->list);
				break;
			}
		}
	}
	synchronize_rcu();
}

static void pci_serr_error(unsigned char reason, struct pt_regs *regs) __requires(nmi_reason_lock)
{
	if (nmi_handle(NMI_SERR, regs))
		return;
	printk(KERN_EMERG "NMI: PCI system error (SERR) for reason %02x on CPU %d.\n", reason,
	       raw_smp_processor_id());
	if (panic_on_unrecovered_nmi)
		panic("NMI: Not continuing");
	printk(KERN_EMERG "Dazed and confused, but trying to continue\n");
	/* Clear and disable the SERR line; it stays disabled. */
	outb((u8)((reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_SERR), NMI_REASON_PORT);
}

static void io_check_error(unsigned char reason, struct pt_regs *regs) __requires(nmi_reason_lock)
{
	if (nmi_handle(NMI_IO_CHECK, regs))
		return;
	printk(KERN_EMERG "NMI: IOCK error (debug interrupt?) for reason %02x on CPU %d.\n", reason,
	       raw_smp_processor_id());
	show_regs(regs);
	if (panic_on_io_nmi) {
		panic("NMI IOCK error: Not continuing");
		return;
	}
	/* Re-enable the line after about two seconds. */
	reason = (unsigned char)((reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_IOCHK);
	outb(reason, NMI_REASON_PORT);
	/* No calibrated delay loop yet: port 0x80 writes take about a microsecond each. */
	for (int i = 0; i < 19999; i++)
		for (int j = 0; j < 100; j++)
			native_io_delay();
	reason &= ~NMI_REASON_CLEAR_IOCHK;
	outb(reason, NMI_REASON_PORT);
}

static void unknown_nmi_error(unsigned char reason, struct pt_regs *regs)
{
	int handled = nmi_handle(NMI_UNKNOWN, regs);

	if (handled) {
		this_cpu_nmi_stats()->unknown += (unsigned int)handled;
		return;
	}
	this_cpu_nmi_stats()->unknown++;
	printk(KERN_EMERG "Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", reason,
	       raw_smp_processor_id());
	printk(KERN_EMERG "Do you have a strange power saving mode enabled?\n");
	if (unknown_nmi_panic || panic_on_unrecovered_nmi)
		panic("NMI: Not continuing");
	printk(KERN_EMERG "Dazed and confused, but trying to continue\n");
}

static void default_do_nmi(struct pt_regs *regs)
{
	unsigned char reason = 0;
	int handled;
	bool b2b = false;

	/* Two NMIs at the same instruction: the second may be the leftover of a multi-event first. */
	if (regs->ip == *this_cpu_ptr(&last_nmi_rip))
		b2b = true;
	else
		*this_cpu_ptr(&swallow_nmi) = false;
	*this_cpu_ptr(&last_nmi_rip) = regs->ip;

	handled = nmi_handle(NMI_LOCAL, regs);
	this_cpu_nmi_stats()->normal += (unsigned int)handled;
	if (handled) {
		if (handled > 1)
			*this_cpu_ptr(&swallow_nmi) = true;
		return;
	}

	while (!raw_spin_trylock(&nmi_reason_lock))
		cpu_relax();

	reason = x86_platform.get_nmi_reason();
	if (reason & NMI_REASON_MASK) {
		if (reason & NMI_REASON_SERR)
			pci_serr_error(reason, regs);
		else
			io_check_error(reason, regs);
		this_cpu_nmi_stats()->external++;
		raw_spin_unlock(&nmi_reason_lock);
		return;
	}
	raw_spin_unlock(&nmi_reason_lock);

	if (b2b && *this_cpu_ptr(&swallow_nmi))
		this_cpu_nmi_stats()->swallow++;
	else
		unknown_nmi_error(reason, regs);
}

/* On the debug stacks, or inside a debug exception that may move onto them. */
bool is_debug_stack(unsigned long addr)
{
	unsigned long base = (unsigned long)*this_cpu_ptr(&cea_exception_stacks);
	unsigned long lo = base + __builtin_offsetof(struct cea_exception_stacks, DB1_stack);
	unsigned long hi = base + __builtin_offsetof(struct cea_exception_stacks, DB_stack) + ESTACK_SIZE;

	return *this_cpu_ptr(&debug_stack_usage) || (addr >= lo && addr < hi);
}

void do_nmi(struct pt_regs *regs, long error_code)
{
	int *state = this_cpu_ptr(&nmi_state);

	if (!cpu_online(raw_smp_processor_id()))
		return;

	/* The running invocation repeats its work for this one. */
	if (*state != NMI_NOT_RUNNING) {
		*state = NMI_LATCHED;
		return;
	}
	*state = NMI_EXECUTING;
	*this_cpu_ptr(&nmi_cr2) = read_cr2();

nmi_restart:
	if (is_debug_stack(regs->sp)) {
		debug_stack_set_zero();
		*this_cpu_ptr(&update_debug_stack) = true;
	}

	BUG_ON(in_nmi());
	__preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
	rcu_nmi_enter();

	(*this_cpu_ptr(&nmi_count))++;
	if (!READ_ONCE(ignore_nmis))
		default_do_nmi(regs);

	rcu_nmi_exit();
	BUG_ON(!in_nmi());
	__preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);

	if (*this_cpu_ptr(&update_debug_stack)) {
		debug_stack_reset();
		*this_cpu_ptr(&update_debug_stack) = false;
	}

	/* A page fault inside the handler must not change the fault address of the interrupted code. */
	if (read_cr2() != *this_cpu_ptr(&nmi_cr2))
		native_write_cr2(*this_cpu_ptr(&nmi_cr2));

	if (--(*state) == NMI_EXECUTING)
		goto nmi_restart;
}

void stop_nmi(void)
{
	__atomic_add_fetch(&ignore_nmis, 1, __ATOMIC_SEQ_CST);
}

void restart_nmi(void)
{
	__atomic_sub_fetch(&ignore_nmis, 1, __ATOMIC_SEQ_CST);
}

/* The idle loop may sit at one instruction between NMIs: the next one is no back-to-back pair. */
void local_touch_nmi(void)
{
	*this_cpu_ptr(&last_nmi_rip) = 0;
}
