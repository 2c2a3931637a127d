/*
 * The interrupt core on the boot CPU, driven through a counting test chip
 * and through real vectors: descriptor allocation, request and free with
 * sharing and one-shot masks, nested disable and enable, threaded
 * handlers, a stuck line caught by the spurious detector, an interrupt on
 * an empty vector, irq_work order, the PIT reaching the idle CPU
 * through the 8259, domains, and vectors handed out by the vector domain.
 */
#include <vtest.h>
#include <vemro/irqdesc.h>
#include <vemro/irqdomain.h>
#include <vemro/interrupt.h>
#include <vemro/hardirq.h>
#include <vemro/irq_work.h>
#include <vemro/irqflags.h>
#include <vemro/sched.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/jiffies.h>
#include <asm/hw_irq.h>
#include <asm/apic.h>
#include <asm/i8259.h>
#include <asm/mpspec.h>
#include <asm/io.h>
#include <asm/irq_vectors.h>
#include <vemro/nodemask.h>

namespace {

struct chip_log {
	int startup, shutdown, mask, unmask, ack;
} clog;

unsigned int test_startup(struct irq_data *) { clog.startup++; return 0; }
void test_shutdown(struct irq_data *) { clog.shutdown++; }
void test_mask(struct irq_data *) { clog.mask++; }
void test_unmask(struct irq_data *) { clog.unmask++; }
void test_ack(struct irq_data *) { clog.ack++; }

struct irq_chip test_chip = {
	.name = "test",
	.irq_startup = test_startup,
	.irq_shutdown = test_shutdown,
	.irq_ack = test_ack,
	.irq_mask = test_mask,
	.irq_unmask = test_unmask,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

/* A fresh number on the test chip with the given flow, freed at the end of the scope. */
struct test_line {
	int irq;
	explicit test_line(irq_flow_handler_t flow = handle_level_irq, struct irq_chip *chip = &test_chip)
	{
		clog = {};
		irq = irq_alloc_desc(0);
		if (irq >= 0)
			irq_set_chip_and_handler((unsigned int)irq, chip, flow);
	}
	~test_line()
	{
		if (irq >= 0)
			irq_free_desc((unsigned int)irq);
	}
	unsigned int n() const { return (unsigned int)irq; }
	struct irq_desc *desc() const { return irq_to_desc((unsigned int)irq); }
};

/* One interrupt of the line, as the entry code would deliver it. */
void fire(unsigned int irq)
{
	unsigned long flags;

	local_irq_save(flags);
	irq_enter();
	generic_handle_irq(irq);
	irq_exit();
	local_irq_restore(flags);
}

int hard_calls, thread_calls;
char thread_comm[TASK_COMM_LEN];
unsigned int thread_policy, thread_prio;

irqreturn_t count_handler(int, void *) { hard_calls++; return IRQ_HANDLED; }
irqreturn_t none_handler(int, void *) { hard_calls++; return IRQ_NONE; }
irqreturn_t wake_handler(int, void *) { hard_calls++; return IRQ_WAKE_THREAD; }
irqreturn_t thread_handler(int, void *)
{
	thread_calls++;
	memcpy(thread_comm, current->comm, sizeof(thread_comm));
	thread_policy = current->policy;
	thread_prio = current->rt_priority;
	return IRQ_HANDLED;
}

} // namespace

VTEST(irq, descriptor_ranges)
{
	int base = irq_alloc_descs(-1, 0, 3, 0);
	VASSERT_GE(base, 16);
	unsigned int top = nr_irqs;

	static const struct {
		int irq;
		unsigned int from, cnt;
		int expect;
	} cases[] = {
		{-2, 0, 0, -EINVAL},	/* nothing asked for */
		{-2, 0, 1, -EEXIST},	/* a fixed number that is taken */
		{5, 6, 1, -EINVAL},	/* fixed number below the lower bound */
		{-1, 41219, 2, -ENOMEM},/* past the last number that may exist */
	};
	for (const auto &c : cases) {
		int irq = c.irq == -2 ? base + 1 : c.irq;
		VEXPECT_EQ(c.expect, __irq_alloc_descs(irq, c.from, c.cnt, 0, nullptr, nullptr));
	}
	/* Freed in the middle: a run of one fits there, a run of two does not. */
	irq_free_desc((unsigned int)base + 1);
	VEXPECT_EQ(base + 1, irq_alloc_descs(-1, (unsigned int)base, 1, 0));
	irq_free_descs((unsigned int)base, 3);
	VEXPECT_TRUE(irq_to_desc((unsigned int)base) == nullptr);
	VEXPECT_EQ(-EINVAL, generic_handle_irq((unsigned int)base));
	VEXPECT_EQ(top, nr_irqs);
	/* A range reaching past nr_irqs frees nothing. */
	irq_free_descs(0, nr_irqs + 1);
	VEXPECT_TRUE(irq_to_desc(0) != nullptr);
}

VTEST(irq, legacy_lines_on_the_8259)
{
	for (unsigned int i = 0; i < 16; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		VASSERT_TRUE(desc != nullptr);
		VEXPECT_TRUE(desc->irq_data.chip == legacy_pic->chip);
		VEXPECT_TRUE(desc->handle_irq == handle_level_irq);
		VEXPECT_TRUE(per_cpu(vector_irq, 0)[ISA_IRQ_VECTOR(i)] == desc);
	}
	/* Without an I/O APIC in the firmware tables the cascade input holds its placeholder action. */
	if (acpi_ioapic)
		return;
	VASSERT_TRUE(irq_to_desc(2)->action != nullptr);
	VEXPECT_STREQ("cascade", irq_to_desc(2)->action->name);
	VEXPECT_EQ(-EBUSY, request_irq(2, count_handler, 0, "test", &hard_calls));
}

VTEST(irq, sharing_and_oneshot_masks)
{
	test_line l;
	VASSERT_GE(l.irq, 0);
	int a, b, c;
	const unsigned long f = IRQR_SHARED | IRQR_ONESHOT;

	VASSERT_EQ(0, request_threaded_irq(l.n(), nullptr, thread_handler, f, "first", &a));
	VEXPECT_EQ(1, clog.startup);
	VASSERT_EQ(0, request_threaded_irq(l.n(), nullptr, thread_handler, f, "second", &b));
	VEXPECT_EQ(1UL, l.desc()->action->thread_mask);
	VEXPECT_EQ(2UL, l.desc()->action->next->thread_mask);
	/* A sharer that disagrees on one-shot is refused, with both flag words in the message. */
	VEXPECT_EQ(-EBUSY, request_irq(l.n(), count_handler, IRQR_SHARED, "mismatch", &c));
	VEXPECT_EQ(0, can_request_irq(l.n(), 0));
	VEXPECT_EQ(1, can_request_irq(l.n(), IRQR_SHARED));

	VEXPECT_STREQ("first", (const char *)free_irq(l.n(), &a));
	VASSERT_EQ(0, request_threaded_irq(l.n(), nullptr, thread_handler, f, "third", &c));
	VEXPECT_EQ(1UL, l.desc()->action->next->thread_mask);
	free_irq(l.n(), &b);
	free_irq(l.n(), &c);
	VEXPECT_EQ(1, clog.shutdown);
	VEXPECT_TRUE(l.desc()->action == nullptr);
}

VTEST(irq, request_refusals)
{
	test_line l;
	VASSERT_GE(l.irq, 0);
	int a;

	static const struct {
		unsigned int irq;	/* 0: the test line */
		irq_handler_t h, t;
		unsigned long flags;
		void *dev;
		int expect;
	} cases[] = {
		{IRQ_NOTCONNECTED, count_handler, nullptr, 0, nullptr, -ENOTCONN},
		{0, count_handler, nullptr, IRQR_SHARED, nullptr, -EINVAL},		/* shared without a cookie */
		{0, count_handler, nullptr, IRQR_COND_SUSPEND, &a, -EINVAL},		/* conditional without sharing */
		{0, nullptr, nullptr, 0, &a, -EINVAL},					/* no handler at all */
		{0, nullptr, thread_handler, 0, &a, -EINVAL},				/* threaded, not one-shot */
		{41219, count_handler, nullptr, 0, &a, -EINVAL},			/* no descriptor */
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.expect, request_threaded_irq(c.irq ? c.irq : l.n(), c.h, c.t, c.flags, "refused", c.dev));
	VEXPECT_EQ(0, clog.startup);
	VEXPECT_TRUE(l.desc()->action == nullptr);

	/* A line nobody gave a chip. */
	int bare = irq_alloc_desc(0);
	VASSERT_GE(bare, 0);
	VEXPECT_EQ(-ENOSYS, request_irq((unsigned int)bare, count_handler, 0, "bare", &a));
	irq_free_desc((unsigned int)bare);
}

VTEST(irq, nested_disable_and_enable)
{
	test_line l;
	VASSERT_GE(l.irq, 0);
	hard_calls = 0;

	VASSERT_EQ(0, request_irq(l.n(), count_handler, 0, "nested", &hard_calls));
	disable_irq(l.n());
	disable_irq(l.n());
	enable_irq(l.n());
	VEXPECT_EQ(1u, l.desc()->depth);
	/* Disabled lazily: the line is still unmasked until it fires. */
	VEXPECT_EQ(0, clog.mask);
	fire(l.n());
	VEXPECT_EQ(0, hard_calls);
	VEXPECT_TRUE(irqd_irq_masked(&l.desc()->irq_data));
	VEXPECT_TRUE(l.desc()->core_internal_state__do_not_mess_with_it & IRQS_PENDING);

	enable_irq(l.n());
	VEXPECT_EQ(0u, l.desc()->depth);
	VEXPECT_FALSE(irqd_irq_disabled(&l.desc()->irq_data));
	fire(l.n());
	VEXPECT_EQ(1, hard_calls);
	/* The third one is unbalanced: reported, nothing changes. */
	enable_irq(l.n());
	VEXPECT_EQ(0u, l.desc()->depth);
	free_irq(l.n(), &hard_calls);
}

VTEST(irq, noautoen_line_starts_at_enable)
{
	test_line l;
	VASSERT_GE(l.irq, 0);
	irq_set_status_flags(l.n(), IRQ_NOAUTOEN);
	VASSERT_EQ(0, request_irq(l.n(), count_handler, 0, "noautoen", &hard_calls));
	VEXPECT_EQ(0, clog.startup);
	VEXPECT_EQ(1u, l.desc()->depth);
	enable_irq(l.n());
	VEXPECT_EQ(1, clog.startup);
	free_irq(l.n(), &hard_calls);
}

VTEST(irq, threaded_handler_runs_in_its_thread)
{
	test_line l;
	VASSERT_GE(l.irq, 0);
	hard_calls = thread_calls = 0;
	int dev;

	VASSERT_EQ(0, request_threaded_irq(l.n(), wake_handler, thread_handler, IRQR_ONESHOT, "tt", &dev));
	fire(l.n());
	VEXPECT_EQ(1, hard_calls);
	/* Masked until the thread is done. */
	VEXPECT_TRUE(irqd_irq_masked(&l.desc()->irq_data));
	synchronize_irq(l.n());
	VEXPECT_EQ(1, thread_calls);
	char want[TASK_COMM_LEN];
	snprintf(want, sizeof(want), "irq/%d-tt", l.irq);
	VEXPECT_STREQ(want, thread_comm);
	VEXPECT_EQ((unsigned int)SCHED_FIFO, thread_policy);
	VEXPECT_EQ(50u, thread_prio);
	VEXPECT_FALSE(irqd_irq_masked(&l.desc()->irq_data));
	VEXPECT_EQ(0, atomic_read(&l.desc()->threads_active));
	free_irq(l.n(), &dev);
}

VTEST(irq, stuck_line_is_disabled)
{
	test_line l;
	VASSERT_GE(l.irq, 0);
	hard_calls = 0;

	VASSERT_EQ(0, request_irq(l.n(), none_handler, 0, "stuck", &hard_calls));
	/* One window of unclaimed interrupts, all within the same tick range. */
	for (int i = 0; i < 100000; i++) {
		l.desc()->last_unhandled = jiffies;
		fire(l.n());
	}
	VEXPECT_EQ(100000, hard_calls);
	VEXPECT_TRUE(l.desc()->core_internal_state__do_not_mess_with_it & IRQS_SPURIOUS_DISABLED);
	VEXPECT_TRUE(irqd_irq_disabled(&l.desc()->irq_data));
	VEXPECT_EQ(1u, l.desc()->depth);
	fire(l.n());
	VEXPECT_EQ(100000, hard_calls);
	free_irq(l.n(), &hard_calls);
}

VTEST(irq, empty_vector_is_reported)
{
	/* A device vector no interrupt is bound to on this CPU. */
	VASSERT_TRUE(this_cpu_var(vector_irq)[0x61] == nullptr);
	asm volatile("int $0x61");
	/* A marker is cleared silently; the next arrival would be reported. */
	this_cpu_var(vector_irq)[0x61] = VECTOR_SHUTDOWN;
	asm volatile("int $0x61");
	VEXPECT_TRUE(this_cpu_var(vector_irq)[0x61] == nullptr);
}

VTEST(irq, vector_reaches_its_descriptor)
{
	test_line l(handle_simple_irq, &dummy_irq_chip);
	VASSERT_GE(l.irq, 0);
	hard_calls = 0;
	VASSERT_EQ(0, request_irq(l.n(), count_handler, 0, "vector", &hard_calls));
	this_cpu_var(vector_irq)[0x62] = l.desc();
	asm volatile("int $0x62");
	this_cpu_var(vector_irq)[0x62] = nullptr;
	VEXPECT_EQ(1, hard_calls);
	VEXPECT_EQ(1u, kstat_irqs(l.n()));
	free_irq(l.n(), &hard_calls);
}

namespace {
int work_order[3], work_runs;
struct irq_work works[2];
void work_a(struct irq_work *) { work_order[work_runs++] = 1; }
void work_b(struct irq_work *) { work_order[work_runs++] = 2; }
} // namespace

VTEST(irq, irq_work_runs_newest_first)
{
	unsigned long flags;

	work_runs = 0;
	init_irq_work(&works[0], work_a);
	init_irq_work(&works[1], work_b);
	local_irq_save(flags);
	VEXPECT_TRUE(irq_work_queue(&works[0]));
	VEXPECT_FALSE(irq_work_queue(&works[0]));
	VEXPECT_TRUE(irq_work_queue(&works[1]));
	irq_work_run();
	local_irq_restore(flags);
	irq_work_sync(&works[0]);
	VASSERT_EQ(2, work_runs);
	VEXPECT_EQ(2, work_order[0]);
	VEXPECT_EQ(1, work_order[1]);
}

namespace {
unsigned int pit_ticks;
irqreturn_t pit_handler(int, void *) { WRITE_ONCE(pit_ticks, pit_ticks + 1); return IRQ_HANDLED; }

/* Channel 0, rate generator, about 1000 per second. */
void pit_periodic(bool on)
{
	const unsigned int latch = 1193;
	if (on) {
		outb(0x34, 0x43);
		outb((u8)latch, 0x40);
		outb((u8)(latch >> 8), 0x40);
	} else {
		outb(0x30, 0x43);
		outb(0, 0x40);
		outb(0, 0x40);
	}
}
} // namespace

VTEST(irq, pit_interrupts_the_idle_cpu)
{
	if (!nr_legacy_irqs())
		VSKIP("no 8259");
	unsigned int before = kstat_irqs(0);
	bool own = can_request_irq(0, 0);

	if (own) {
		pit_ticks = 0;
		VASSERT_EQ(0, request_irq(0, pit_handler, IRQR_TIMER, "test-timer", (void *)&pit_ticks));
		pit_periodic(true);
	}
	/* Halted with interrupts on: only an interrupt ends each wait. */
	for (int i = 0; i < 5; i++) {
		local_irq_disable();
		asm volatile("sti; hlt" ::: "memory");
	}
	VEXPECT_GE(kstat_irqs(0), before + 5);
	if (own) {
		pit_periodic(false);
		free_irq(0, (void *)&pit_ticks);
		VEXPECT_GE(READ_ONCE(pit_ticks), 5u);
	}
}

namespace {
/* What the test domains were asked to do, in order: 'A'/'a' parent/child alloc, 'F'/'f' free, 'P'/'p' activate, 'D'/'d' deactivate. */
char dlog[32];
int dlog_n;
unsigned int dom_fail_virq;
void dnote(char c)
{
	if (dlog_n < (int)sizeof(dlog) - 1)
		dlog[dlog_n++] = c;
	dlog[dlog_n] = 0;
}

int map_test(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw)
{
	dnote('m');
	irq_set_chip_and_handler(virq, &test_chip, handle_level_irq);
	return 0;
}
void unmap_test(struct irq_domain *d, unsigned int virq) { dnote('u'); }
const struct irq_domain_ops map_ops = { .map = map_test, .unmap = unmap_test };

/* The parent numbers its interrupts from 100 and refuses any request when asked to fail. */
int parent_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	dnote('A');
	if (arg) {
		dom_fail_virq = virq;
		return -ENOSPC;
	}
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, 100 + i, &test_chip, nullptr);
	return 0;
}
void parent_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	dnote('F');
	irq_domain_free_irqs_common(d, virq, nr);
}
int parent_activate(struct irq_domain *, struct irq_data *, bool) { dnote('P'); return 0; }
void parent_deactivate(struct irq_domain *, struct irq_data *) { dnote('D'); }
const struct irq_domain_ops parent_ops = {
	.alloc = parent_alloc, .free = parent_free, .activate = parent_activate, .deactivate = parent_deactivate,
};

int child_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	dnote('a');
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_info(d, virq + i, i, &test_chip, nullptr, handle_level_irq, nullptr, nullptr);
	return 0;
}
void child_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	dnote('f');
	irq_domain_free_irqs_top(d, virq, nr);
}
int child_activate(struct irq_domain *, struct irq_data *, bool) { dnote('p'); return 0; }
void child_deactivate(struct irq_domain *, struct irq_data *) { dnote('d'); }
const struct irq_domain_ops child_ops = {
	.alloc = child_alloc, .free = child_free, .activate = child_activate, .deactivate = child_deactivate,
};
} // namespace

VTEST(irq, linear_domain_maps_and_unmaps)
{
	dlog_n = 0;
	struct irq_domain *d = irq_domain_add_linear(nullptr, 8, &map_ops, nullptr);
	VASSERT_TRUE(d);

	unsigned int virq = irq_create_mapping(d, 3);
	VASSERT_NE(0u, virq);
	VEXPECT_EQ(virq, irq_create_mapping(d, 3)) << "a second mapping of the same number is the first";
	VEXPECT_EQ(virq, irq_find_mapping(d, 3));
	VEXPECT_EQ(0u, irq_find_mapping(d, 4));
	struct irq_data *data = irq_get_irq_data(virq);
	VASSERT_TRUE(data);
	VEXPECT_EQ(3ul, data->hwirq);
	VEXPECT_EQ(d, data->domain);
	VEXPECT_EQ(&test_chip, data->chip);

	irq_dispose_mapping(virq);
	VEXPECT_EQ(0u, irq_find_mapping(d, 3));
	VEXPECT_FALSE(irq_to_desc(virq)) << "the descriptor goes with its mapping";
	VEXPECT_STREQ("mu", dlog);
	irq_domain_remove(d);
}

VTEST(irq, hierarchy_allocates_activates_and_frees)
{
	struct fwnode_handle *pfn = irq_domain_alloc_named_fwnode("test-parent");
	struct fwnode_handle *cfn = irq_domain_alloc_named_fwnode("test-child");
	VASSERT_TRUE(pfn && cfn);
	struct irq_domain *parent = irq_domain_create_tree(pfn, &parent_ops, nullptr);
	VASSERT_TRUE(parent);
	struct irq_domain *child = irq_domain_create_hierarchy(parent, 0, 4, cfn, &child_ops, nullptr);
	VASSERT_TRUE(child);
	VEXPECT_TRUE(irq_domain_is_hierarchy(child));

	/* A refusal below leaves no descriptor behind. */
	dlog_n = 0;
	dom_fail_virq = 0;
	VEXPECT_LT(irq_domain_alloc_irqs(child, 1, 0, (void *)1), 0);
	VEXPECT_STREQ("aA", dlog);
	VEXPECT_NE(0u, dom_fail_virq);
	VEXPECT_FALSE(irq_to_desc(dom_fail_virq));

	dlog_n = 0;
	int virq = irq_domain_alloc_irqs(child, 2, 0, nullptr);
	VASSERT_GT(virq, 0);
	for (unsigned int i = 0; i < 2; i++) {
		struct irq_data *top = irq_get_irq_data((unsigned int)virq + i);
		VASSERT_TRUE(top);
		VEXPECT_EQ(child, top->domain);
		VEXPECT_EQ(i, top->hwirq);
		VASSERT_TRUE(top->parent_data);
		VEXPECT_EQ(parent, top->parent_data->domain);
		VEXPECT_EQ(100 + i, top->parent_data->hwirq);
		VEXPECT_EQ(top->parent_data, irq_domain_get_irq_data(parent, (unsigned int)virq + i));
		VEXPECT_EQ(top, irq_domain_get_irq_data(child, (unsigned int)virq + i));
	}
	VEXPECT_EQ((unsigned int)virq + 1, irq_find_mapping(child, 1));

	/* Requesting the line activates from the bottom up, freeing it deactivates from the top down. */
	VASSERT_EQ(0, request_irq((unsigned int)virq, count_handler, 0, "dom", nullptr));
	free_irq((unsigned int)virq, nullptr);
	irq_domain_free_irqs((unsigned int)virq, 2);
	VEXPECT_STREQ("aAPpdDfF", dlog);
	VEXPECT_FALSE(irq_to_desc((unsigned int)virq));
	VEXPECT_FALSE(irq_to_desc((unsigned int)virq + 1));

	irq_domain_remove(child);
	irq_domain_remove(parent);
	irq_domain_free_fwnode(cfn);
	irq_domain_free_fwnode(pfn);
}

VTEST(irq, vector_domain_is_the_default_root)
{
	VASSERT_TRUE(x86_vector_domain);
	VEXPECT_STREQ("VECTOR", x86_vector_domain->name);
	VEXPECT_EQ(x86_vector_domain, irq_get_default_host());
	VEXPECT_FALSE(x86_vector_domain->parent);
	if (!disable_apic)
		return;
	/* Without a local APIC there is no vector to hand out. */
	struct irq_alloc_info info;
	init_irq_alloc_info(&info, nullptr);
	VEXPECT_EQ(-ENXIO, irq_domain_alloc_irqs(x86_vector_domain, 1, 0, &info));
}

namespace {
/* Waits, with interrupts on, until the handler has run n times or a while has passed. */
bool handled_within(int n)
{
	for (int i = 0; i < 1000000 && READ_ONCE(hard_calls) < n; i++)
		cpu_relax();
	return READ_ONCE(hard_calls) >= n;
}

/*
 * The vector bookkeeping touches no APIC register: without an APIC it is
 * run with the allocation gate open, and the interrupt goes in through
 * the vector table instead of a self-IPI.
 */
struct apic_gate {
	int saved;
	apic_gate() : saved(disable_apic) { disable_apic = 0; }
	~apic_gate() { disable_apic = saved; }
};

void raise_vector(unsigned int vector, bool have_apic)
{
	if (have_apic) {
		apic->send_IPI_self((int)vector);
		return;
	}
	struct irq_desc *desc = this_cpu_var(vector_irq)[vector];
	if (IS_ERR_OR_NULL(desc))
		return;
	unsigned long flags;
	local_irq_save(flags);
	irq_enter();
	generic_handle_irq(irq_desc_get_irq(desc));
	irq_exit();
	local_irq_restore(flags);
}
} // namespace

VTEST(irq, vector_domain_reserves_until_requested_then_delivers)
{
	const bool have_apic = !disable_apic;
	apic_gate gate;
	struct irq_alloc_info info;

	/* Without a CPU mask only a reservation is made: the configuration points at the shutdown vector. */
	init_irq_alloc_info(&info, nullptr);
	int virq = irq_domain_alloc_irqs(x86_vector_domain, 1, NUMA_NO_NODE, &info);
	VASSERT_GT(virq, 0);
	unsigned int irq = (unsigned int)virq;
	struct irq_cfg *cfg = irq_cfg(irq);
	VASSERT_TRUE(cfg);
	VEXPECT_EQ((unsigned int)MANAGED_IRQ_SHUTDOWN_VECTOR, cfg->vector);
	VEXPECT_EQ(irq, irq_find_mapping(x86_vector_domain, irq));

	/* Requesting it assigns a device vector that reaches the handler. */
	irq_set_handler(irq, handle_edge_irq);
	hard_calls = 0;
	VASSERT_EQ(0, request_irq(irq, count_handler, 0, "vector-domain", &hard_calls));
	unsigned int vector = cfg->vector;
	VEXPECT_GE(vector, (unsigned int)FIRST_EXTERNAL_VECTOR);
	VEXPECT_LT(vector, (unsigned int)FIRST_SYSTEM_VECTOR);
	VEXPECT_TRUE(this_cpu_var(vector_irq)[vector] == irq_to_desc(irq));
	raise_vector(vector, have_apic);
	VEXPECT_TRUE(handled_within(1));
	VEXPECT_EQ(1u, kstat_irqs(irq));

	/* Freeing it gives the vector back and returns to the reservation. */
	free_irq(irq, &hard_calls);
	VEXPECT_EQ((unsigned int)MANAGED_IRQ_SHUTDOWN_VECTOR, cfg->vector);
	VEXPECT_TRUE(this_cpu_var(vector_irq)[vector] == VECTOR_SHUTDOWN);
	irq_domain_free_irqs(irq, 1);
	VEXPECT_FALSE(irq_to_desc(irq));
	VEXPECT_EQ(0u, irq_find_mapping(x86_vector_domain, irq));

	/* With a CPU mask the vector is there at once, and goes with the interrupt. */
	init_irq_alloc_info(&info, cpumask_of(0));
	virq = irq_domain_alloc_irqs(x86_vector_domain, 1, NUMA_NO_NODE, &info);
	VASSERT_GT(virq, 0);
	irq = (unsigned int)virq;
	cfg = irq_cfg(irq);
	VASSERT_TRUE(cfg);
	vector = cfg->vector;
	VEXPECT_GE(vector, (unsigned int)FIRST_EXTERNAL_VECTOR);
	VEXPECT_LT(vector, (unsigned int)FIRST_SYSTEM_VECTOR);
	VEXPECT_TRUE(this_cpu_var(vector_irq)[vector] == irq_to_desc(irq));
	irq_domain_free_irqs(irq, 1);
	VEXPECT_TRUE(this_cpu_var(vector_irq)[vector] == VECTOR_SHUTDOWN);

	/* Contiguous vectors for more than one interrupt are not offered. */
	info.flags = X86_IRQ_ALLOC_CONTIGUOUS_VECTORS;
	VEXPECT_EQ(-ENOSYS, irq_domain_alloc_irqs(x86_vector_domain, 2, NUMA_NO_NODE, &info));

	/* The 8259's lines have no vector-domain configuration. */
	VEXPECT_TRUE(irq_cfg(0) == nullptr);
}
