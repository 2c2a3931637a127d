/*
 * Host-only checks of the containers and counters: warning texts and their
 * once-only flags (in a fresh process, where no flag has fired yet), fatal
 * assertions, user copies that fault part way, and concurrent use.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <vtest.h>
#include "host_hooks.h"
#include "fresh_process.h"
#include <vemro/refcount.h>
#include <vemro/lockref.h>
#include <vemro/llist.h>
#include <vemro/plist.h>
#include <vemro/timerqueue.h>
#include <vemro/kfifo.h>
#include <vemro/btree.h>
#include <vemro/earlycpio.h>
#include <vemro/reciprocal_div.h>
#include <vemro/errno.h>
#include <vemro/string.h>

TEST(refcount_reports, each_kind_warns_once_with_its_text)
{
	in_fresh_process([] {
		struct {
			const char *what;
			int start;
			void (*op)(refcount_t *);
			const char *text;
		} kinds[] = {
			{"add on 0", 0, [](refcount_t *r) { refcount_inc(r); },
			 "refcount_t: addition on 0; use-after-free.\n"},
			{"add overflow", INT_MAX, [](refcount_t *r) { refcount_inc(r); },
			 "refcount_t: saturated; leaking memory.\n"},
			/* the same text, but a flag of its own */
			{"add_not_zero overflow", INT_MAX,
			 [](refcount_t *r) { vtest_ignore(refcount_inc_not_zero(r)); },
			 "refcount_t: saturated; leaking memory.\n"},
			{"sub underflow", (int)0xc0000000u,
			 [](refcount_t *r) { vtest_ignore(refcount_dec_and_test(r)); },
			 "refcount_t: underflow; use-after-free.\n"},
			{"dec to 0", 1, [](refcount_t *r) { refcount_dec(r); },
			 "refcount_t: decrement hit 0; leaking memory.\n"},
		};
		bool ok = true;
		for (auto &k : kinds) {
			refcount_t a = REFCOUNT_INIT(k.start), b = REFCOUNT_INIT(k.start);
			int before = vemro_host_warn_count();
			k.op(&a);
			ok &= warned(k.what, before, 1, k.text);
			/* Another counter, the same misuse: saturated, but no second report. */
			k.op(&b);
			ok &= warned(k.what, before, 1, nullptr);
			ok &= refcount_read(&a) == 0xc0000000u && refcount_read(&b) == 0xc0000000u;
		}

		int before = vemro_host_warn_count();
		refcount_t r;
		refcount_warn_saturate(&r, (refcount_saturation_type)42);
		ok &= warned("unknown kind", before, 1, "refcount_t: unknown saturation event!?.\n");

		/* dec_not_one on 0: its own flag; the counter is not saturated. */
		before = vemro_host_warn_count();
		refcount_t z = REFCOUNT_INIT(0);
		ok &= refcount_dec_not_one(&z) && refcount_read(&z) == 0;
		ok &= warned("dec_not_one on 0", before, 1, "refcount_t: underflow; use-after-free.\n");
		ok &= refcount_dec_not_one(&z);
		ok &= warned("dec_not_one on 0 again", before, 1, nullptr);
		return ok;
	});
}

TEST(timerqueue_reports, misuse_warns_once_and_keeps_the_queue)
{
	in_fresh_process([] {
		timerqueue_head head;
		timerqueue_node n[3];
		bool ok = true;

		timerqueue_init_head(&head);
		for (int i = 0; i < 3; i++) {
			timerqueue_init(&n[i]);
			n[i].expires = 10 * i;
			timerqueue_add(&head, &n[i]);
		}
		/* Deleting twice: a warning, and the queue keeps its other entries. */
		int before = vemro_host_warn_count();
		ok &= timerqueue_del(&head, &n[1]);
		ok &= timerqueue_del(&head, &n[1]);
		ok &= warned("double delete", before, 1, nullptr);
		ok &= timerqueue_getnext(&head) == &n[0] && timerqueue_iterate_next(&n[0]) == &n[2] &&
		      timerqueue_iterate_next(&n[2]) == nullptr;
		ok &= timerqueue_del(&head, &n[1]);
		ok &= warned("double delete again", before, 1, nullptr);

		/* A node that was never initialised is added, with a warning. */
		timerqueue_node fresh;
		memset(&fresh, 0x11, sizeof(fresh));
		fresh.expires = 5;
		before = vemro_host_warn_count();
		ok &= !timerqueue_add(&head, &fresh);
		ok &= warned("add of an unclear node", before, 1, nullptr);
		ok &= timerqueue_iterate_next(&n[0]) == &fresh;
		return ok;
	});
}

TEST(plist_reports, adding_a_queued_node_warns)
{
	PLIST_HEAD(head);
	PLIST_HEAD(other);
	plist_node a, b;
	plist_node_init(&a, 3);
	plist_node_init(&b, 1);
	plist_add(&a, &other);
	int before = vemro_host_warn_count();
	plist_add(&b, &head);
	EXPECT_EQ(before, vemro_host_warn_count());
	plist_add(&a, &head); /* still on other: a warning, and other is left behind */
	EXPECT_EQ(before + 1, vemro_host_warn_count());
	EXPECT_TRUE(plist_first(&head) == &b);
	EXPECT_TRUE(plist_last(&head) == &a);
}

TEST(fatal_assertions, stop_the_system)
{
	GTEST_FLAG_SET(death_test_style, "fast");
	PLIST_HEAD(head);
	plist_node n;
	plist_node_init(&n, 0);
	EXPECT_DEATH(plist_requeue(&n, &head), "kernel BUG");

	lockref l;
	l.lock_count = 0;
	EXPECT_DEATH(lockref_mark_dead(&l), "kernel BUG");

	btree_head64 t;
	ASSERT_EQ(0, btree_init64(&t));
	ASSERT_EQ(0, btree_insert64(&t, 5, (void *)8, GFP_KERNEL));
	EXPECT_DEATH(vtest_ignore(btree_insert64(&t, 5, (void *)16, GFP_KERNEL)), "kernel BUG");
	EXPECT_DEATH(vtest_ignore(btree_insert64(&t, 6, nullptr, GFP_KERNEL)), "kernel BUG");
	btree_head64 *same = &t;
	EXPECT_DEATH(vtest_ignore(btree_merge64(&t, same, GFP_KERNEL)), "kernel BUG");
	btree_grim_visitor64(&t, 0, nullptr);
	btree_destroy64(&t);
}

TEST(reciprocal_reports, divisors_above_2_31_warn_and_stay_exact)
{
	in_fresh_process([] {
		bool ok = true;
		u32 divisors[] = {0x80000001u, 0xfffffffdu, 0xffffffffu};
		for (u32 d : divisors) {
			for (u8 prec = 1; prec <= 32; prec++) {
				struct reciprocal_value_adv R = reciprocal_value_adv(d, prec);
				/* The same computation in 128-bit arithmetic. */
				unsigned __int128 one = 1, mlow = (one << 64) / d,
						  mhigh = ((one << 64) + (one << (64 - prec))) / d;
				unsigned sh = 32;
				while (sh > 0 && (mlow >> 1) < (mhigh >> 1)) {
					mlow >>= 1;
					mhigh >>= 1;
					sh--;
				}
				ok &= R.exp == 32 && R.sh == sh && R.m == (u32)mhigh &&
				      R.is_wide_m == (mhigh > 0xffffffffu);
			}
		}
		ok &= std::string(vemro_host_last_warning()) ==
		      "ceil(log2(0xffffffff)) == 32, reciprocal_value_adv doesn't support such divisor";
		return ok;
	});
}

TEST(cpio_reports, long_names_are_reported_in_full)
{
	static const char member[] =
		"070701" "00000001" "000081a4" "00000000" "00000000" "00000001" "00000000"
		"00000001" "00000000" "00000000" "00000000" "00000000" "0000002b" "00000000"
		"kernel/x86/microcode/0123456789abcdefghijk\0" "\0\0\0" "x\0\0\0";
	std::vector<char> a(member, member + sizeof(member) - 1);
	vemro_host_reset_reports();
	cpio_data cd = find_cpio_data("kernel/x86/microcode/", a.data(), a.size(), nullptr);
	EXPECT_STREQ("0123456789abcdefg", cd.name);
	EXPECT_NE(nullptr, strstr(vemro_host_log(),
				  "File kernel/x86/microcode/0123456789abcdefghijk exceeding "
				  "MAX_CPIO_FILE_NAME [18]\n"));
}

/* User copies that fault part way. */
TEST(kfifo_user, a_fault_part_way_advances_by_the_elements_that_arrived)
{
	u8 ring[16];
	__kfifo f;
	u8 user[12];
	for (int i = 0; i < 12; i++)
		user[i] = 0x40 + i;
	unsigned int copied = 99;

	/* 2-byte elements, 8 of them; in at 6 so the copy is 2 elements then 4. */
	struct {
		int fault; /* byte of user that faults; -1 none */
		int err;
		unsigned int copied, in_after;
	} cases[] = {
		{-1, 0, 12, 12},
		{5, -EFAULT, 4, 8},  /* in the second piece, inside element 2 */
		{4, -EFAULT, 4, 8},  /* the second piece's first byte */
		{1, -EFAULT, 0, 6},  /* the first piece: the second counts as not copied */
		{11, -EFAULT, 10, 11},
	};
	for (auto &c : cases) {
		ASSERT_EQ(0, __kfifo_init(&f, ring, sizeof(ring), 2));
		f.in = f.out = 6;
		vemro_host_user_fault_at(c.fault < 0 ? nullptr : user + c.fault);
		EXPECT_EQ(c.err, __kfifo_from_user(&f, user, sizeof(user), &copied)) << c.fault;
		EXPECT_EQ(c.copied, copied) << c.fault;
		EXPECT_EQ(c.in_after, f.in) << c.fault;
		vemro_host_user_fault_at(nullptr);
		u8 back[12];
		unsigned int n = (f.in - f.out) * 2;
		EXPECT_EQ(n / 2, __kfifo_out_peek(&f, back, 6));
		EXPECT_EQ(0, memcmp(back, user, n)) << c.fault;
	}

	/* The mirror: to user memory, out advances by what arrived. */
	u8 dst[12];
	ASSERT_EQ(0, __kfifo_init(&f, ring, sizeof(ring), 2));
	f.in = f.out = 6;
	ASSERT_EQ(6u, __kfifo_in(&f, user, 6));
	vemro_host_user_fault_at(dst + 7);
	EXPECT_EQ(-EFAULT, __kfifo_to_user(&f, dst, sizeof(dst), &copied));
	EXPECT_EQ(6u, copied);
	EXPECT_EQ(9u, f.out);
	vemro_host_user_fault_at(nullptr);
	EXPECT_EQ(0, memcmp(dst, user, 6));
	EXPECT_EQ(0, __kfifo_to_user(&f, dst, sizeof(dst), &copied));
	EXPECT_EQ(6u, copied);
	EXPECT_EQ(0, memcmp(dst, user + 6, 6));
}

TEST(kfifo_user, records_commit_only_whole_copies)
{
	static u8 ring[512];
	static u8 user[300];
	__kfifo f;
	unsigned int copied = 99;
	for (int i = 0; i < 300; i++)
		user[i] = (u8)(i * 3);

	ASSERT_EQ(0, __kfifo_init(&f, ring, sizeof(ring), 1));
	/* Cut to 255 under a 1-byte header. */
	EXPECT_EQ(0, __kfifo_from_user_r(&f, user, 300, &copied, 1));
	EXPECT_EQ(255u, copied);
	EXPECT_EQ(256u, f.in);

	vemro_host_user_fault_at(user + 10);
	EXPECT_EQ(-EFAULT, __kfifo_from_user_r(&f, user, 20, &copied, 1));
	EXPECT_EQ(0u, copied);
	EXPECT_EQ(256u, f.in);

	/* Does not fit (256 bytes free): nothing happens, and it is no error. */
	vemro_host_user_fault_at(nullptr);
	EXPECT_EQ(0, __kfifo_from_user_r(&f, user, 300, &copied, 2));
	EXPECT_EQ(0u, copied);
	EXPECT_EQ(256u, f.in);

	static u8 dst[300];
	vemro_host_user_fault_at(dst + 100);
	EXPECT_EQ(-EFAULT, __kfifo_to_user_r(&f, dst, 300, &copied, 1));
	EXPECT_EQ(0u, copied);
	EXPECT_EQ(0u, f.out); /* still queued */
	vemro_host_user_fault_at(nullptr);
	EXPECT_EQ(0, __kfifo_to_user_r(&f, dst, 300, &copied, 1));
	EXPECT_EQ(255u, copied);
	EXPECT_EQ(0, memcmp(dst, user, 255));
	EXPECT_EQ(f.in, f.out);
	EXPECT_EQ(0, __kfifo_to_user_r(&f, dst, 300, &copied, 1));
	EXPECT_EQ(0u, copied);
}

/* Concurrency. */
TEST(llist_threads, adders_and_one_remover_lose_nothing)
{
	constexpr int THREADS = 4, PER = 20000;
	static llist_node nodes[THREADS * PER];
	static std::atomic<int> seen[THREADS * PER];
	LLIST_HEAD(head);
	std::atomic<int> added{0};
	std::vector<std::thread> adders;

	for (int t = 0; t < THREADS; t++)
		adders.emplace_back([&, t] {
			for (int i = 0; i < PER; i++) {
				llist_add(&nodes[t * PER + i], &head);
				added++;
			}
		});
	int taken = 0;
	auto take = [&](llist_node *n) {
		seen[n - nodes]++;
		taken++;
	};
	while (taken < THREADS * PER) {
		if (taken % 3 == 0) {
			for (llist_node *n = llist_del_all(&head), *next; n; n = next) {
				next = n->next;
				take(n);
			}
		} else if (llist_node *n = llist_del_first(&head)) {
			take(n);
		}
	}
	for (auto &t : adders)
		t.join();
	EXPECT_TRUE(llist_empty(&head));
	for (int i = 0; i < THREADS * PER; i++)
		ASSERT_EQ(1, seen[i].load()) << i;
}

TEST(lockref_threads, the_fast_path_never_passes_a_held_lock)
{
	lockref l;
	l.lock_count = 0;
	l.count = 1;

	spin_lock(&l.lock);
	std::thread t([&] { lockref_get(&l); });
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	/* The getter waits for the lock; the holder changes count with plain stores. */
	EXPECT_EQ(1, l.count);
	l.count = 10;
	spin_unlock(&l.lock);
	t.join();
	EXPECT_EQ(11, l.count);
}

TEST(lockref_threads, gets_and_puts_from_many_threads_add_up)
{
	lockref l;
	l.lock_count = 0;
	l.count = 1;
	std::vector<std::thread> threads;
	constexpr int THREADS = 4, ROUNDS = 50000;

	for (int t = 0; t < THREADS; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < ROUNDS; i++) {
				lockref_get(&l);
				if ((i & 63) == t) {
					/* Now and then a holder, to force the others onto the lock. */
					spin_lock(&l.lock);
					l.count++;
					l.count--;
					spin_unlock(&l.lock);
				}
				EXPECT_EQ(1, lockref_put_not_zero(&l));
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(1, l.count);
	EXPECT_FALSE(raw_spin_is_locked(&l.lock));
}

TEST(refcount_threads, the_last_put_is_seen_once)
{
	constexpr int THREADS = 4, ROUNDS = 300;
	for (int round = 0; round < ROUNDS; round++) {
		refcount_t r = REFCOUNT_INIT(THREADS);
		DEFINE_SPINLOCK(lock);
		std::atomic<int> last{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < THREADS; t++)
			threads.emplace_back([&] {
				if (refcount_dec_and_lock(&r, &lock)) {
					last++;
					spin_unlock(&lock);
				}
			});
		for (auto &t : threads)
			t.join();
		ASSERT_EQ(1, last.load()) << round;
		ASSERT_EQ(0u, refcount_read(&r));
	}
}
