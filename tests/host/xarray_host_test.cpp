/*
 * Host-only checks of the XArray, radix tree and ID allocators: warnings
 * (each once-only site in a fresh process), fatal assertions, the per-CPU
 * node reserve on several CPUs, the no-memory retry under each lock type,
 * and lock-free readers racing a writer.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <vtest.h>
#include "host_hooks.h"
#include "fresh_process.h"
#include "cpus_host.h"
#include <vemro/idr.h>
#include <vemro/errno.h>
#include <vemro/percpu-defs.h>
#include <vemro/preempt.h>
#include "../cases/xarray_model.h"

DECLARE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

namespace {

void need_nodes()
{
	ASSERT_TRUE(xa_test::nodes_available());
}

} // namespace

TEST(xarray_reports, refusals_warn_once_per_site)
{
	need_nodes();
	in_fresh_process([] {
		DEFINE_XARRAY(xa);
		DEFINE_IDR(idr);
		struct idr plain;
		u32 id;
		bool ok = true;
		struct {
			const char *what;
			void (*op)(struct xarray *xa);
		} sites[] = {
			{"xa_store of a sibling", [](struct xarray *xa) { xa_store(xa, 1, xa_mk_sibling(0), GFP_KERNEL); }},
			{"xa_cmpxchg of a retry entry",
			 [](struct xarray *xa) { xa_cmpxchg(xa, 1, nullptr, XA_RETRY_ENTRY, GFP_KERNEL); }},
			{"xa_insert of a sibling",
			 [](struct xarray *xa) { vtest_ignore(xa_insert(xa, 1, xa_mk_sibling(1), GFP_KERNEL)); }},
			{"xa_alloc without free tracking",
			 [](struct xarray *xa) {
				 u32 i;
				 vtest_ignore(xa_alloc(xa, &i, xa_mk_value(1), xa_limit_32b, GFP_KERNEL));
			 }},
			{"xa_store_range of an internal entry",
			 [](struct xarray *xa) { xa_store_range(xa, 1, 5, XA_ZERO_ENTRY, GFP_KERNEL); }},
			{"radix_tree_preload that cannot sleep",
			 [](struct xarray *) {
				 if (!radix_tree_preload(GFP_ATOMIC))
					 radix_tree_preload_end();
			 }},
		};

		for (auto &s : sites) {
			int before = vemro_host_warn_count();

			s.op(&xa);
			s.op(&xa);
			ok &= warned(s.what, before, 1, nullptr);
		}
		/* A negative start. */
		int before = vemro_host_warn_count();
		ok &= idr_alloc(&idr, &id, -1, 0, GFP_KERNEL) == -EINVAL;
		ok &= idr_alloc(&idr, &id, -1, 0, GFP_KERNEL) == -EINVAL;
		ok &= warned("idr_alloc with a negative start", before, 1, nullptr);
		/* A root not made as an IDR is turned into one. */
		INIT_RADIX_TREE(&plain.idr_rt, GFP_KERNEL);
		plain.idr_base = 0;
		plain.idr_next = 0;
		before = vemro_host_warn_count();
		ok &= idr_alloc(&plain, &id, 0, 0, GFP_KERNEL) == 0;
		ok &= idr_alloc(&plain, &id, 0, 0, GFP_KERNEL) == 1;
		ok &= warned("idr_alloc on a plain root", before, 1, nullptr);
		ok &= !!(plain.idr_rt.xa_flags & ROOT_IS_IDR);
		idr_destroy(&plain);

		/* Ids above INT_MAX stop the int walks. */
		id = 0x80000000u;
		ok &= idr_alloc_u32(&idr, &id, &id, UINT_MAX, GFP_KERNEL) == 0;
		ok &= id == 0x80000000u;
		before = vemro_host_warn_count();
		ok &= idr_for_each(&idr, [](int, void *, void *) { return 1; }, nullptr) == 0;
		int next = 0;
		ok &= idr_get_next(&idr, &next) == nullptr;
		ok &= warned("ids above INT_MAX", before, 2, nullptr);
		idr_destroy(&idr);
		return ok;
	});
}

TEST(xarray_reports, ida_free_of_a_free_id)
{
	need_nodes();
	DEFINE_IDA(ida);
	const char *text = "ida_free called for id=%d which is not allocated.\n";
	char want[80];
	struct {
		unsigned int alloc_min, free_id;
	} cases[] = {
		{0, 5},       /* value entry, bit clear */
		{0, 70},      /* value entry, bit above 62 */
		{1087, 1088}, /* bitmap, bit clear */
		{0, 5000},    /* no block at all */
	};

	for (auto &c : cases) {
		int id = ida_alloc_range(&ida, c.alloc_min, ~0U, GFP_KERNEL);
		int before = vemro_host_warn_count();

		ASSERT_GE(id, 0);
		ida_free(&ida, c.free_id);
		ida_free(&ida, c.free_id);
		snprintf(want, sizeof(want), text, c.free_id);
		EXPECT_EQ(2, vemro_host_warn_count() - before) << "id " << c.free_id;
		EXPECT_STREQ(want, vemro_host_last_warning());
		/* Nothing changed: the allocated id is still there. */
		EXPECT_EQ(-ENOSPC, ida_alloc_range(&ida, (unsigned)id, (unsigned)id, GFP_KERNEL));
		ida_free(&ida, (unsigned)id);
	}
	EXPECT_TRUE(ida_is_empty(&ida));
}

TEST(xarray_reports, fatal_assertions)
{
	need_nodes();
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	RADIX_TREE(root, GFP_KERNEL);
	DEFINE_IDA(ida);

	ASSERT_EQ(0, radix_tree_insert(&root, 100, xa_mk_value(1)));
	/* Tagging needs an entry: a missing node or an index past the tree. */
	EXPECT_DEATH(radix_tree_tag_set(&root, 5000, 0), "kernel BUG");
	EXPECT_DEATH(radix_tree_tag_set(&root, 1UL << 40, 0), "kernel BUG");
	EXPECT_DEATH(radix_tree_tag_set(&root, 101, 0), "kernel BUG");
	EXPECT_DEATH(vtest_ignore(radix_tree_insert(&root, 7, XA_RETRY_ENTRY)), "kernel BUG");
	EXPECT_DEATH(ida_free(&ida, (unsigned int)-3), "kernel BUG");
	radix_tree_delete(&root, 100);
}

TEST(radix_tree_preload, reserve_is_per_cpu)
{
	need_nodes();
	RADIX_TREE(root, GFP_ATOMIC);
	long base = xa_test::live_nodes();

	/* The host machine's CPUs, whatever mask an earlier test left. */
	vemro_host_percpu_startup();
	for (unsigned int cpu = 0; cpu < 8; cpu++)
		set_cpu_possible(cpu, true);
	online_cpus cpus(8);

	vemro_host_set_cpu(3);
	ASSERT_EQ(0, radix_tree_preload(GFP_KERNEL));
	EXPECT_EQ(21u, per_cpu(radix_tree_preloads, 3).nr);
	EXPECT_EQ(0u, per_cpu(radix_tree_preloads, 5).nr);
	/* When the cache fails, an insertion that cannot sleep takes from the reserve. */
	vemro_host_alloc_fail_after(0);
	EXPECT_EQ(0, radix_tree_insert(&root, 1UL << 20, xa_mk_value(1)));
	EXPECT_EQ(20u, per_cpu(radix_tree_preloads, 3).nr);
	vemro_host_alloc_fail_after(-1);
	radix_tree_preload_end();
	/* A full reserve stays as it is. */
	ASSERT_EQ(0, idr_preload(GFP_KERNEL));
	idr_preload_end();
	EXPECT_EQ(20u, per_cpu(radix_tree_preloads, 3).nr);

	/* Another CPU fills its own; interrupt context never takes from it. */
	vemro_host_set_cpu(5);
	ASSERT_EQ(0, idr_preload(GFP_KERNEL));
	idr_preload_end();
	EXPECT_EQ(11u, per_cpu(radix_tree_preloads, 5).nr);
	__preempt_count_add(HARDIRQ_OFFSET);
	vemro_host_alloc_fail_after(0);
	EXPECT_EQ(-ENOMEM, radix_tree_insert(&root, 1UL << 30, xa_mk_value(2)));
	vemro_host_alloc_fail_after(-1);
	__preempt_count_sub(HARDIRQ_OFFSET);
	EXPECT_EQ(11u, per_cpu(radix_tree_preloads, 5).nr);
	/* Only sleeping masks preload. */
	EXPECT_EQ(0, radix_tree_maybe_preload(GFP_ATOMIC));
	radix_tree_preload_end();
	EXPECT_EQ(11u, per_cpu(radix_tree_preloads, 5).nr);

	/* A failed preload keeps what it got. */
	vemro_host_set_cpu(7);
	vemro_host_alloc_fail_after(4);
	EXPECT_EQ(-ENOMEM, radix_tree_preload(GFP_KERNEL));
	vemro_host_alloc_fail_after(-1);
	EXPECT_EQ(4u, per_cpu(radix_tree_preloads, 7).nr);

	/* A CPU that goes down gives its reserve back (the hot-plug tear-down). */
	vemro_host_set_cpu(0);
	for (unsigned int cpu : {3u, 5u, 7u}) {
		EXPECT_EQ(0, cpu_down(cpu));
		EXPECT_EQ(0u, per_cpu(radix_tree_preloads, cpu).nr);
	}
	radix_tree_delete(&root, 1UL << 20);
	xa_destroy(&root);
	EXPECT_EQ(base, xa_test::live_nodes());
}

TEST(xarray_locking, no_memory_retry_keeps_the_lock_type)
{
	need_nodes();
	struct {
		gfp_t flags;
		const char *what;
	} types[] = {{0, "plain"}, {XA_FLAGS_LOCK_IRQ, "irq"}, {XA_FLAGS_LOCK_BH, "bh"}};
	unsigned long flags;

	/* From a task with interrupts on, whatever the tests before left. */
	local_save_flags(flags);
	local_irq_enable();
	for (auto &t : types) {
		struct xarray xa;

		xa_init_flags(&xa, t.flags);
		for (int fail = 0; fail < 3; fail++) {
			unsigned long index = 1000 + 100000UL * (unsigned long)fail;

			if (t.flags & XA_FLAGS_LOCK_IRQ)
				xa_lock_irq(&xa);
			else if (t.flags & XA_FLAGS_LOCK_BH)
				xa_lock_bh(&xa);
			else
				xa_lock(&xa);
			/* One of the nodes this store needs cannot be had without sleeping. */
			vemro_host_alloc_fail_after(fail);
			EXPECT_EQ(nullptr, __xa_store(&xa, index, xa_mk_value(index), GFP_KERNEL)) << t.what;
			vemro_host_alloc_fail_after(-1);
			EXPECT_TRUE(raw_spin_is_locked(&xa.xa_lock)) << t.what;
			if (t.flags & XA_FLAGS_LOCK_IRQ) {
				EXPECT_TRUE(irqs_disabled()) << t.what;
				xa_unlock_irq(&xa);
			} else if (t.flags & XA_FLAGS_LOCK_BH) {
				xa_unlock_bh(&xa);
			} else {
				xa_unlock(&xa);
			}
			EXPECT_EQ(xa_mk_value(index), xa_load(&xa, index));
		}
		static xa_test::tree_listing<64> listing;

		EXPECT_FALSE(irqs_disabled()) << t.what;
		EXPECT_STREQ(nullptr, xa_test::check_tree(&xa, xa_test::tree_kind::xarray, &listing));
		EXPECT_EQ(3, listing.n);
		xa_destroy(&xa);
	}
	local_irq_restore(flags);
}

/*
 * Lock-free readers against a writer. Every entry the writer stores names
 * its own range (first index and order), so a reader can tell whether what
 * it found could ever have been at that index. Nothing is freed while the
 * readers run: a grace period ends only after they stop.
 *
 * A reader sees each slot old or new, so resolving a multi-index entry
 * (two slots) can meet a newer entry there; callers that need the entry
 * to be current read it again, as these readers do before judging.
 */
namespace {

void *range_entry(unsigned long first, unsigned int order)
{
	return xa_mk_value(((first & ((1UL << 50) - 1)) << 7) | order);
}

bool entry_covers(const void *entry, unsigned long index)
{
	unsigned long v = xa_to_value(entry), order = v & 127, first = v >> 7;
	unsigned long low = index & ((1UL << 50) - 1);

	if (!xa_is_value(entry) || order > 20)
		return false;
	return first <= low && low - first < (1UL << order);
}

} // namespace

TEST(xarray_rcu, readers_never_see_a_wrong_entry)
{
	need_nodes();
	static DEFINE_XARRAY(xa);
	std::atomic<bool> stop{false};
	std::atomic<long> bad{0}, seen{0};
	unsigned long ops = 20000 * test_soak_factor();

	auto reader = [&](u64 seed) {
		test_rng rng(seed);

		while (!stop.load(std::memory_order_relaxed)) {
			unsigned long i = rng.below(2) ? rng.below(5000) : rng.below(1U << 22);
			void *e;

			rcu_read_lock();
			e = xa_load(&xa, i);
			if (e) {
				seen++;
				if (!entry_covers(e, i) && xa_load(&xa, i) == e)
					bad++;
			}
			/* A search reports an index its entry covers, in order. */
			unsigned long index = i, last = i;
			XA_STATE(xas, &xa, i);
			int n = 0;
			xas_for_each(&xas, e, i + 3000) {
				if (xas_retry(&xas, e))
					continue;
				if (xas.xa_index < last ||
				    (!entry_covers(e, xas.xa_index) && xa_load(&xa, xas.xa_index) == e))
					bad++;
				last = xas.xa_index;
				if (++n == 8)
					break;
			}
			e = xa_find(&xa, &index, ULONG_MAX, XA_MARK_1);
			if (e && (index < i || (!entry_covers(e, index) && xa_load(&xa, index) == e)))
				bad++;
			rcu_read_unlock();
		}
	};

	std::vector<std::thread> readers;
	for (u64 s = 1; s <= 3; s++)
		readers.emplace_back(reader, s);

	test_rng rng(77);
	for (unsigned long k = 0; k < ops; k++) {
		unsigned int order = rng.below(4) ? 0 : rng.below(13);
		unsigned long i = rng.below(3) ? rng.below(5000) : rng.below(1U << 22);
		XA_STATE_ORDER(xas, &xa, i, order);

		switch (rng.below(5)) {
		case 0:
		case 1:
		case 2:
			/*
			 * A store into a larger entry would take over all of it:
			 * clear the aligned block of the largest order first.
			 */
			do {
				XA_STATE_ORDER(wipe, &xa, i, 12);

				xas_lock(&xas);
				xas_store(&wipe, nullptr);
				xas_store(&xas, range_entry(xas.xa_index, order));
				if (rng.below(2))
					xas_set_mark(&xas, XA_MARK_1);
				xas_unlock(&xas);
			} while (xas_nomem(&xas, GFP_KERNEL));
			break;
		case 3:
			xa_erase(&xa, i);
			break;
		default:
			if (rng.below(200) == 0)
				xa_destroy(&xa);
			else
				xa_store_range(&xa, xas.xa_index, xas.xa_index + 5, nullptr, GFP_KERNEL);
			break;
		}
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	static xa_test::tree_listing<40000> listing;

	EXPECT_EQ(0, bad.load());
	EXPECT_GT(seen.load(), 0);
	EXPECT_STREQ(nullptr, xa_test::check_tree(&xa, xa_test::tree_kind::xarray, &listing));
	xa_destroy(&xa);
	synchronize_rcu();
}
