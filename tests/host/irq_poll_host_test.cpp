/* Interrupt polling across CPUs: per-CPU poll lists, and a dead CPU's list taken over. */
#include <gtest/gtest.h>
#include <string>
#include "cpus_host.h"
#include <vemro/irq_poll.h>
#include <vemro/interrupt.h>
#include <vemro/kernel.h>

namespace {

struct poller {
	struct irq_poll iop;
	char name;
	std::string *log;
	int polled_on = -1;

	poller(char n, std::string *l) : name(n), log(l) { irq_poll_init(&iop, 8, poll); }
	static int poll(struct irq_poll *iop, int budget)
	{
		poller *p = container_of(iop, poller, iop);
		p->polled_on = smp_processor_id();
		*p->log += p->name;
		irq_poll_complete(iop);
		return 0;
	}
};

} // namespace

TEST(irq_poll_cpus, each_cpu_polls_what_was_scheduled_on_it)
{
	online_cpus cpus(3);
	std::string log;
	poller a('a', &log);

	on_cpu(2, [&] { irq_poll_sched(&a.iop); });
	on_cpu(1, [&] { do_softirq(); });
	EXPECT_EQ("", log);
	on_cpu(2, [&] { do_softirq(); });
	EXPECT_EQ("a", log);
	EXPECT_EQ(2, a.polled_on);
}

TEST(irq_poll_cpus, a_dead_cpus_list_goes_to_the_head_of_the_survivors)
{
	online_cpus cpus(3);
	std::string log;
	poller here('x', &log), there1('d', &log), there2('e', &log);

	irq_poll_sched(&here.iop);
	ASSERT_EQ(0, cpu_up(3));
	on_cpu(3, [&] {
		irq_poll_sched(&there1.iop);
		irq_poll_sched(&there2.iop);
	});
	ASSERT_EQ(0, cpu_down(3));
	EXPECT_TRUE(local_softirq_pending() & (1U << IRQ_POLL_SOFTIRQ));
	do_softirq();
	EXPECT_EQ("dex", log);
	EXPECT_EQ(0, there1.polled_on);
}
