/*
 * The vector matrix over a few host CPUs: which CPU and which vector each
 * allocation gets, managed reservations, system vectors, and the books
 * (per CPU and global) checked against the bitmaps after every step.
 */
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include "cpus_host.h"
#include "warn_hook.h"
#include "shim/printk_shim.h"
#include <vemro/irq.h>
#include <vemro/errno.h>
#include <vemro/percpu.h>
#include <vemro/slab.h>

namespace {

struct cpus {
	struct cpumask m;
	template <typename L> void set(const L &list)
	{
		cpumask_clear(&m);
		for (int c : list)
			cpumask_set_cpu(c, &m);
	}
	cpus(std::initializer_list<int> list) { set(list); }
	explicit cpus(const std::vector<int> &list) { set(list); }
	operator const struct cpumask *() const { return &m; }
};

size_t matrix_warnings()
{
	size_t n = 0;
	for (size_t i = 0; i < host_warn_count(); i++)
		if (std::string(host_warn_get(i).file).find("kernel/irq/matrix.cpp") != std::string::npos)
			n++;
	return n;
}

struct matrix {
	struct irq_matrix *m;
	/* Whether the global allocation count is still the sum of the maps' (an offline free breaks it). */
	bool total_is_sum = true;

	matrix(unsigned int bits, unsigned int start, unsigned int end)
	{
		vemro_host_percpu_startup();
		m = irq_alloc_matrix(bits, start, end);
		EXPECT_NE(nullptr, m);
	}
	~matrix()
	{
		free_percpu(m->maps);
		kfree(m);
	}
	struct cpumap *map(int cpu) { return per_cpu_ptr(m->maps, cpu); }
	void online(int cpu) { on_cpu(cpu, [&] { irq_matrix_online(m); }); }
	void offline(int cpu) { on_cpu(cpu, [&] { irq_matrix_offline(m); }); }

	/*
	 * A map's available is the window less its system, reserved and
	 * plainly allocated vectors; the globals are the sums of the maps.
	 */
	void check()
	{
		unsigned int global = 0, total = 0;
		for (int cpu = 0; cpu < VEMRO_HOST_CPUS; cpu++) {
			struct cpumap *cm = map(cpu);
			unsigned int free = 0, alloc = 0, managed = 0, managed_alloc = 0;
			for (unsigned int b = 0; b < m->matrix_bits; b++) {
				bool a = test_bit(b, cm->alloc_map), r = test_bit(b, cm->managed_map);
				bool in = b >= m->alloc_start && b < m->alloc_end;
				ASSERT_FALSE((a || r) && !in) << "cpu " << cpu << " bit " << b << " outside the window";
				alloc += a;
				managed += r;
				managed_alloc += a && r;
				if (in && !a && !r && !test_bit(b, m->system_map))
					free++;
			}
			ASSERT_EQ(alloc, cm->allocated) << "cpu " << cpu;
			ASSERT_EQ(managed, cm->managed) << "cpu " << cpu;
			ASSERT_EQ(managed_alloc, cm->managed_allocated) << "cpu " << cpu;
			if (cm->initialized) {
				ASSERT_EQ(free, cm->available) << "cpu " << cpu;
			}
			if (cm->online)
				global += cm->available;
			total += cm->allocated;
		}
		ASSERT_EQ(global, m->global_available);
		if (total_is_sum) {
			ASSERT_EQ(total, m->total_allocated);
		}
	}
};

TEST(IrqMatrix, CreationRefusesWindowsOutsideTheMaps)
{
	struct {
		unsigned int bits, start, end;
		bool ok;
	} cases[] = {
		{ 256, 0x20, 0xec, true }, { 257, 0x20, 0xec, false }, { 256, 0, 256, true },
		{ 16, 0, 17, false },	   { 256, 0x30, 0x20, false }, { 16, 8, 8, true },
	};
	vemro_host_percpu_startup();
	for (auto &c : cases) {
		struct irq_matrix *m = irq_alloc_matrix(c.bits, c.start, c.end);
		EXPECT_EQ(c.ok, m != nullptr) << c.bits << " " << c.start << " " << c.end;
		if (!m)
			continue;
		EXPECT_EQ(c.end - c.start, m->alloc_size);
		for (int cpu = 0; cpu < VEMRO_HOST_CPUS; cpu++)
			EXPECT_FALSE(per_cpu_ptr(m->maps, cpu)->online);
		free_percpu(m->maps);
		kfree(m);
	}
}

/* The x86 layout: system vectors assigned on the boot CPU, then CPUs come and go. */
TEST(IrqMatrix, SystemVectorsAndOnlineCounters)
{
	matrix x(256, 0x20, 0xec);
	/* Before any map is online; 0xec and up lie outside the window, 0x80 inside. */
	irq_matrix_assign_system(x.m, 0xec, false);
	irq_matrix_assign_system(x.m, 0xff, false);
	irq_matrix_assign_system(x.m, 0x80, false);
	EXPECT_EQ(1u, x.m->systembits_inalloc);
	x.online(0);
	/* Replacing a vector the boot CPU already holds. */
	on_cpu(0, [&] { irq_matrix_assign(x.m, 0x30); });
	EXPECT_EQ(1u, x.map(0)->allocated);
	on_cpu(0, [&] { irq_matrix_assign_system(x.m, 0x30, true); });
	EXPECT_EQ(0u, x.map(0)->allocated);
	EXPECT_EQ(0u, x.m->total_allocated);
	EXPECT_EQ(2u, x.m->systembits_inalloc);
	for (int cpu = 1; cpu < 4; cpu++)
		x.online(cpu);
	x.check();

	const unsigned int per_cpu = 0xec - 0x20 - 2;
	struct {
		const char *step;
		int cpu;	/* CPU to offline, negative: online -cpu, 0: neither */
		unsigned int online_maps, global;
	} steps[] = {
		{ "four online", 0, 4, 4 * per_cpu },
		{ "cpu 2 down", 2, 3, 3 * per_cpu },
		{ "cpu 2 back", -2, 4, 4 * per_cpu },
	};
	for (auto &s : steps) {
		if (s.cpu > 0)
			x.offline(s.cpu);
		else if (s.cpu < 0)
			x.online(-s.cpu);
		EXPECT_EQ(s.online_maps, x.m->online_maps) << s.step;
		EXPECT_EQ(s.global, irq_matrix_available(x.m, false)) << s.step;
		unsigned int down = 0;
		on_cpu(1, [&] { down = irq_matrix_available(x.m, true); });
		EXPECT_EQ(s.global - per_cpu, down) << s.step;
		x.check();
	}

	/* No system vector is ever handed out, on any CPU. */
	for (int i = 0; i < 4 * (int)per_cpu; i++) {
		unsigned int cpu = 99;
		int v = irq_matrix_alloc(x.m, cpus({ 0, 1, 2, 3 }), false, &cpu);
		ASSERT_GE(v, 0x20);
		ASSERT_LT(v, 0xec);
		ASSERT_NE(0x80, v);
		ASSERT_NE(0x30, v);
	}
	unsigned int cpu = 99;
	EXPECT_EQ(-ENOSPC, irq_matrix_alloc(x.m, cpus({ 0, 1, 2, 3 }), false, &cpu));
	EXPECT_EQ(99u, cpu);
	EXPECT_EQ(0u, irq_matrix_available(x.m, false));
	x.check();
}

/* The CPU with the most free vectors, the lowest on a tie; the lowest free vector. */
TEST(IrqMatrix, AllocBalancesAcrossCpus)
{
	matrix x(16, 2, 8);
	irq_matrix_assign_system(x.m, 3, false);
	for (int cpu = 0; cpu < 3; cpu++)
		x.online(cpu);
	x.offline(2);
	/* CPU 3 is never online; CPU 2 went down. Each online CPU has 2, 4, 5, 6, 7 free. */
	struct {
		std::vector<int> mask;
		int cpu, vector;
	} steps[] = {
		{ { 0, 1, 2, 3 }, 0, 2 },  /* tie 5-5: the lower CPU */
		{ { 0, 1, 2, 3 }, 1, 2 },  /* 4 against 5 */
		{ { 0, 1 }, 0, 4 },	   /* tie 4-4 */
		{ { 1 }, 1, 4 },	   /* the mask alone decides */
		{ { 1 }, 1, 5 },	   /* 3 */
		{ { 0, 1 }, 0, 5 },	   /* 3 against 2 */
		{ { 2, 3 }, -ENOSPC, 0 },  /* offline and never online */
		{ {}, -ENOSPC, 0 },
		{ { 1 }, 1, 6 },
		{ { 1 }, 1, 7 },
		{ { 1, 2 }, -ENOSPC, 0 },  /* CPU 1 full */
		{ { 0, 1 }, 0, 6 },
		{ { 0, 1 }, 0, 7 },
		{ { 0, 1 }, -ENOSPC, 0 },
	};
	int n = 0;
	for (auto &s : steps) {
		cpus mask(s.mask);
		unsigned int cpu = 99;
		int v = irq_matrix_alloc(x.m, mask, false, &cpu);
		if (s.cpu < 0) {
			EXPECT_EQ(s.cpu, v) << "step " << n;
		} else {
			EXPECT_EQ(s.vector, v) << "step " << n;
			EXPECT_EQ((unsigned int)s.cpu, cpu) << "step " << n;
		}
		x.check();
		n++;
	}
	EXPECT_EQ(10u, x.m->total_allocated);
	on_cpu(1, [&] { EXPECT_EQ(5u, irq_matrix_allocated(x.m)); });
}

TEST(IrqMatrix, ManagedReservationsAreHeldAndUndone)
{
	matrix x(16, 2, 6);
	for (int cpu = 0; cpu < 4; cpu++)
		x.online(cpu);
	/* CPU 2 keeps one vector, the others four. */
	unsigned int cpu;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(2 + i, irq_matrix_alloc(x.m, cpus({ 2 }), false, &cpu));

	EXPECT_EQ(0, irq_matrix_reserve_managed(x.m, cpus({ 0, 1, 2, 3 })));
	for (int c = 0; c < 4; c++)
		EXPECT_EQ(c == 2 ? 0x20u : 0x04u, (unsigned int)x.map(c)->managed_map[0]) << "cpu " << c;
	x.check();
	EXPECT_EQ(9u, x.m->global_available);

	/*
	 * The third CPU of this mask is full: the first two give back one
	 * reservation each, the lowest unused one (only the count matters).
	 */
	EXPECT_EQ(-ENOSPC, irq_matrix_reserve_managed(x.m, cpus({ 0, 1, 2, 3 })));
	for (int c = 0; c < 4; c++)
		EXPECT_EQ(c == 2 ? 0x20u : c == 3 ? 0x04u : 0x08u, (unsigned int)x.map(c)->managed_map[0])
			<< "cpu " << c;
	x.check();

	/* A reserved vector is never handed out to a plain allocation. */
	for (;;) {
		int v = irq_matrix_alloc(x.m, cpus({ 0 }), false, &cpu);
		if (v < 0)
			break;
		EXPECT_NE(3, v);
	}
	EXPECT_EQ(1u, x.map(0)->managed);
	EXPECT_EQ(0u, x.map(0)->available);
	x.check();

	/* ... but a managed one gets it, and gives it back to the reservation on free. */
	ASSERT_EQ(3, irq_matrix_alloc_managed(x.m, cpus({ 0 }), &cpu));
	EXPECT_EQ(0u, cpu);
	EXPECT_EQ(-ENOSPC, irq_matrix_alloc_managed(x.m, cpus({ 0 }), &cpu));
	x.check();
	irq_matrix_free(x.m, 0, 3, true);
	EXPECT_EQ(0u, x.map(0)->available);
	EXPECT_EQ(-ENOSPC, irq_matrix_alloc(x.m, cpus({ 0 }), false, &cpu));
	EXPECT_EQ(3, irq_matrix_alloc_managed(x.m, cpus({ 0 }), &cpu));
	x.check();

	/* Removing takes a reservation not in use; an allocated one stays. */
	size_t warned = matrix_warnings();
	irq_matrix_remove_managed(x.m, cpus({ 0, 1, 3 }));
	EXPECT_EQ(1u, x.map(0)->managed);
	EXPECT_EQ(0u, x.map(1)->managed);
	EXPECT_EQ(0u, x.map(3)->managed);
	EXPECT_EQ(4u, x.map(1)->available);
	x.check();
	/* Nothing left to remove: a warning, no change. */
	irq_matrix_remove_managed(x.m, cpus({ 1 }));
	EXPECT_EQ(0u, x.map(1)->managed);
	EXPECT_EQ(4u, x.map(1)->available);
	x.check();
	EXPECT_LE(warned, matrix_warnings());
}

/* The fewest managed vectors in use; the highest CPU on a tie. */
TEST(IrqMatrix, AllocManagedPicksTheLeastUsedHighestCpu)
{
	matrix x(16, 0, 8);
	for (int cpu = 0; cpu < 4; cpu++)
		x.online(cpu);
	ASSERT_EQ(0, irq_matrix_reserve_managed(x.m, cpus({ 0, 1, 2, 3 })));
	ASSERT_EQ(0, irq_matrix_reserve_managed(x.m, cpus({ 0, 1, 2 })));
	x.offline(3);
	struct {
		std::vector<int> mask;
		int result, cpu;
	} steps[] = {
		{ { 0, 1, 2, 3 }, 0, 2 }, /* CPU 3 is offline */
		{ { 0, 1, 2 }, 0, 1 },
		{ { 0, 1, 2 }, 0, 0 },
		{ { 0, 1, 2 }, 1, 2 },	  /* all at one */
		{ { 3 }, -ENOSPC, 0 },
		{ {}, -EINVAL, 0 },
		{ { 0, 1 }, 1, 1 },
		{ { 0 }, 1, 0 },
		{ { 0 }, -ENOSPC, 0 },	  /* both of CPU 0's used */
	};
	int n = 0;
	for (auto &s : steps) {
		cpus mask(s.mask);
		unsigned int cpu = 99;
		unsigned int avail = x.m->global_available;
		EXPECT_EQ(s.result, irq_matrix_alloc_managed(x.m, mask, &cpu)) << "step " << n;
		if (s.result >= 0) {
			EXPECT_EQ((unsigned int)s.cpu, cpu) << "step " << n;
		}
		/* The reservation already took the vector out of the count. */
		EXPECT_EQ(avail, x.m->global_available) << "step " << n;
		x.check();
		n++;
	}
}

TEST(IrqMatrix, FreeKeepsTheBooks)
{
	matrix x(16, 4, 12);
	for (int cpu = 0; cpu < 2; cpu++)
		x.online(cpu);
	unsigned int cpu;
	ASSERT_EQ(4, irq_matrix_alloc(x.m, cpus({ 1 }), false, &cpu));
	ASSERT_EQ(5, irq_matrix_alloc(x.m, cpus({ 1 }), false, &cpu));
	ASSERT_EQ(6, irq_matrix_alloc(x.m, cpus({ 1 }), false, &cpu));

	irq_matrix_free(x.m, 1, 5, false);
	EXPECT_EQ(6u, x.map(1)->available);
	EXPECT_EQ(2u, x.m->total_allocated);
	x.check();
	/* The lowest free vector again. */
	ASSERT_EQ(5, irq_matrix_alloc(x.m, cpus({ 1 }), false, &cpu));

	/* Ignored with a warning: outside the window, or not allocated on that CPU. */
	struct {
		unsigned int cpu, bit;
	} ignored[] = { { 1, 3 }, { 1, 12 }, { 1, 7 }, { 0, 4 } };
	for (auto &c : ignored) {
		irq_matrix_free(x.m, c.cpu, c.bit, false);
		EXPECT_EQ(3u, x.map(1)->allocated);
		EXPECT_EQ(5u, x.map(1)->available);
		EXPECT_EQ(8u, x.map(0)->available);
		EXPECT_EQ(3u, x.m->total_allocated);
		x.check();
	}
	EXPECT_GE(matrix_warnings(), 1u);

	/* An offline CPU's free vector counts for it, and globally only once it is back. */
	x.offline(1);
	unsigned int global = x.m->global_available;
	irq_matrix_free(x.m, 1, 6, false);
	EXPECT_EQ(6u, x.map(1)->available);
	EXPECT_EQ(global, x.m->global_available);
	EXPECT_EQ(3u, x.m->total_allocated);
	x.total_is_sum = false;
	x.check();
	x.online(1);
	EXPECT_EQ(global + 6, x.m->global_available);
	x.check();
}

/* An offline CPU's reservations move its own count, so it is right when it returns. */
TEST(IrqMatrix, ManagedWhileOffline)
{
	matrix x(16, 0, 8);
	x.online(0);
	x.online(1);
	x.offline(1);
	ASSERT_EQ(0, irq_matrix_reserve_managed(x.m, cpus({ 1, 2 })));
	/* CPU 2 was never online: its count is made when it first is. */
	EXPECT_FALSE(x.map(2)->initialized);
	x.check();
	x.online(1);
	x.online(2);
	EXPECT_EQ(7u, x.map(1)->available);
	EXPECT_EQ(7u, x.map(2)->available);
	x.check();
	x.offline(2);
	irq_matrix_remove_managed(x.m, cpus({ 2 }));
	x.online(2);
	EXPECT_EQ(8u, x.map(2)->available);
	x.check();
}

TEST(IrqMatrix, AssignTakesAFixedVectorOnThisCpu)
{
	matrix x(16, 4, 12);
	x.online(0);
	x.online(1);
	on_cpu(1, [&] { irq_matrix_assign(x.m, 7); });
	EXPECT_TRUE(test_bit(7, x.map(1)->alloc_map));
	EXPECT_FALSE(test_bit(7, x.map(0)->alloc_map));
	EXPECT_EQ(15u, x.m->global_available);
	x.check();
	/* Ignored: twice, or outside the window. */
	for (unsigned int bit : { 7u, 3u, 12u }) {
		on_cpu(1, [&] { irq_matrix_assign(x.m, bit); });
		EXPECT_EQ(1u, x.map(1)->allocated) << bit;
		EXPECT_EQ(1u, x.m->total_allocated) << bit;
		x.check();
	}
	on_cpu(1, [&] { EXPECT_EQ(1u, irq_matrix_allocated(x.m)); });
	on_cpu(0, [&] { EXPECT_EQ(0u, irq_matrix_allocated(x.m)); });
}

TEST(IrqMatrix, ReservationsAndTheOneWarning)
{
	const std::string warning = "\0014Interrupt reservation exceeds available resources\n";
	matrix x(16, 0, 2);
	x.online(0);
	auto warnings = [&] {
		std::string log = vemro_host_printk_log();
		size_t n = 0;
		for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
			n++;
		return n;
	};
	vemro_host_printk_clear();
	irq_matrix_reserve(x.m);
	irq_matrix_reserve(x.m);
	EXPECT_EQ(0u, warnings());
	irq_matrix_reserve(x.m); /* 2 -> 3 against 2 available */
	EXPECT_EQ(1u, warnings());
	irq_matrix_reserve(x.m);
	EXPECT_EQ(1u, warnings());
	EXPECT_EQ(4u, irq_matrix_reserved(x.m));

	/* A reserved interrupt that gets its vector leaves the reserved count. */
	unsigned int cpu;
	ASSERT_EQ(0, irq_matrix_alloc(x.m, cpus({ 0 }), true, &cpu));
	ASSERT_EQ(1, irq_matrix_alloc(x.m, cpus({ 0 }), false, &cpu));
	EXPECT_EQ(3u, irq_matrix_reserved(x.m));
	irq_matrix_remove_reserved(x.m);
	irq_matrix_remove_reserved(x.m);
	EXPECT_EQ(1u, irq_matrix_reserved(x.m));
	/* Now 1 reserved against 0 available: above already, so no new warning. */
	irq_matrix_reserve(x.m);
	EXPECT_EQ(1u, warnings());
	x.check();
}

TEST(IrqMatrixDeathTest, MisuseThatWouldCorruptTheBooksStops)
{
	matrix x(16, 0, 8);
	x.online(0);
	EXPECT_DEATH(x.online(0), "");
	EXPECT_DEATH(irq_matrix_assign_system(x.m, 3, false), "");
	EXPECT_DEATH(irq_matrix_assign_system(x.m, 3, true), "");   /* not allocated */
	EXPECT_DEATH(irq_matrix_assign_system(x.m, 16, true), "");  /* past the maps */
	x.online(1);
	on_cpu(0, [&] { irq_matrix_assign(x.m, 3); });
	EXPECT_DEATH(irq_matrix_assign_system(x.m, 3, true), "");   /* another map online */
}

} // namespace
