/*
 * Resizable hash tables on the host: long random sequences checked
 * against std::unordered_map and std::unordered_multimap after every
 * step, with the resize worker run at random points (whole, or one step
 * at a time), bursts that grow a table through the insert path alone,
 * walks interrupted by changes, and failing allocations that make
 * nested tables; then readers on other threads against a writer and a
 * thread running the worker.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <vtest.h>
#include "host_hooks.h"
#include "../cases/test_random.h"
#include "../cases/rhashtable_check.h"
#include <vemro/rhashtable.h>

namespace {

/* Objects of the plain tables: the key is 8 bytes, of which the table uses key_len. */
struct robj {
	u8 key[8];
	u32 k;         /* the key as a number */
	int present;   /* index in the present list, -1 when not in the table */
	struct rhash_head node;
};

void set_key(robj *o, u32 k)
{
	o->k = k;
	for (int i = 0; i < 4; i++)
		o->key[i] = (u8)(k >> (8 * i));
	u32 hi = k * 2654435761u;
	for (int i = 4; i < 8; i++)
		o->key[i] = (u8)(hi >> (8 * (i - 4)));
}

u32 weak_hash(const void *key, u32 len, u32 seed)
{
	return *(const u32 *)key % 31;
}

/* An object hash over the first four key bytes, with its key hash and compare. */
u32 obj_key_hash(const void *key, u32 len, u32 seed)
{
	return jhash(key, 4, seed);
}
u32 obj_hash(const void *obj, u32 len, u32 seed)
{
	return jhash(((const robj *)obj)->key, 4, seed);
}
int obj_cmp(struct rhashtable_compare_arg *arg, const void *obj)
{
	return __builtin_memcmp(((const robj *)obj)->key, arg->key, 4) != 0;
}

struct seq_config {
	const char *name;
	struct rhashtable_params params;
	u32 key_range;
	int steps;
	bool bursts;     /* fill phases that never run the worker */
	bool inject;     /* failing allocations at random points */
	bool weak;       /* colliding hash: -EBUSY is allowed */
};

constexpr struct rhashtable_params base_params(u16 key_len)
{
	struct rhashtable_params p = {};
	p.key_len = key_len;
	p.key_offset = offsetof(robj, key);
	p.head_offset = offsetof(robj, node);
	return p;
}

std::vector<seq_config> seq_configs()
{
	std::vector<seq_config> c;
	struct rhashtable_params p;

	p = base_params(4);
	p.automatic_shrinking = true;
	c.push_back({"word keys, shrinking", p, 3000, 12000, false, false, false});
	p = base_params(4);
	p.nelem_hint = 100;
	c.push_back({"word keys, hinted, never shrinking", p, 3000, 8000, true, false, false});
	p = base_params(6);
	p.automatic_shrinking = true;
	p.min_size = 16;
	c.push_back({"byte keys", p, 2000, 8000, true, false, false});
	p = base_params(8);
	p.automatic_shrinking = true;
	c.push_back({"two-word keys, failing allocations", p, 6000, 16000, true, true, false});
	p = base_params(0);
	p.automatic_shrinking = true;
	p.hashfn = obj_key_hash;
	p.obj_hashfn = obj_hash;
	p.obj_cmpfn = obj_cmp;
	c.push_back({"object hash", p, 2000, 8000, true, false, false});
	p = base_params(4);
	p.max_size = 300; /* 256 buckets, 512 elements */
	p.automatic_shrinking = true;
	c.push_back({"bounded", p, 1500, 8000, true, true, false});
	p = base_params(4);
	p.hashfn = weak_hash;
	p.automatic_shrinking = true;
	c.push_back({"colliding hash", p, 3000, 6000, true, false, true});
	return c;
}

class plain_sequence {
public:
	plain_sequence(const seq_config &cfg, u64 seed) : cfg_(cfg), rng_(seed), seed_(seed)
	{
		pool_.resize(cfg.key_range + 64);
		for (size_t i = 0; i < pool_.size(); i++) {
			pool_[i].present = -1;
			free_.push_back(&pool_[i]);
		}
	}

	void run();

private:
	const seq_config &cfg_;
	test_rng rng_;
	u64 seed_;
	struct rhashtable ht_;
	std::vector<robj> pool_;
	std::vector<robj *> free_;
	std::vector<robj *> present_;
	std::unordered_map<u32, robj *> model_;
	bool armed_ = false;
	bool flushed_ = false;
	int step_ = 0;
	long walks_ = 0, nested_seen_ = 0, failures_ = 0;

	std::string where() const
	{
		return std::string(cfg_.name) + " seed " + std::to_string(seed_) + " step " + std::to_string(step_);
	}

	bool uses_key_insert() const { return !cfg_.params.obj_hashfn; }

	robj *take(u32 k)
	{
		robj *o = free_.back();
		free_.pop_back();
		set_key(o, k);
		return o;
	}
	void give_back(robj *o) { free_.push_back(o); }

	void model_add(robj *o)
	{
		o->present = (int)present_.size();
		present_.push_back(o);
		model_[o->k] = o;
	}
	void model_remove(robj *o)
	{
		robj *last = present_.back();
		present_[o->present] = last;
		last->present = o->present;
		present_.pop_back();
		o->present = -1;
		model_.erase(o->k);
	}

	robj *lookup(u32 k)
	{
		robj probe;
		set_key(&probe, k);
		return (robj *)rhashtable_lookup_fast(&ht_, probe.key, cfg_.params);
	}

	/* Failing allocations: the next n succeed, then one fails. */
	void maybe_arm(u32 percent)
	{
		if (cfg_.inject && rng_.below(100) < percent) {
			armed_ = true;
			vemro_host_alloc_fail_after(rng_.below(3));
		}
	}
	void disarm()
	{
		if (armed_)
			vemro_host_alloc_fail_after(-1);
		armed_ = false;
	}

	bool errors_allowed(int rc) const
	{
		return (armed_ && (rc == -ENOMEM || rc == -EBUSY)) || (cfg_.weak && rc == -EBUSY);
	}

	void op_insert();
	void op_remove();
	void op_replace();
	void op_lookup();
	void op_flush();
	void op_walk();
	void check(bool full);
};

void plain_sequence::op_insert()
{
	u32 k = rng_.below(cfg_.key_range);
	bool exists = model_.count(k);
	robj *o = take(k);
	int rc;

	if (!uses_key_insert() && exists) {
		give_back(o);
		return;
	}
	/* When the insert path will ask for a bigger table, fail that allocation half the time. */
	struct bucket_table *last = ht_.tbl;
	while (last->future_tbl)
		last = last->future_tbl;
	if (cfg_.inject && (unsigned)atomic_read(&ht_.nelems) >= last->size && rng_.below(2)) {
		armed_ = true;
		vemro_host_alloc_fail_after(0);
	} else {
		maybe_arm(3);
	}
	rc = uses_key_insert() ? rhashtable_lookup_insert_fast(&ht_, &o->node, cfg_.params)
			       : rhashtable_insert_fast(&ht_, &o->node, cfg_.params);
	int want = exists ? -EEXIST : model_.size() >= ht_.max_elems ? -E2BIG : 0;
	if (rc != want && errors_allowed(rc) && want == 0) {
		want = rc;
		failures_++;
	}
	disarm();
	VASSERT_EQ(want, rc) << where() << " key " << k;
	if (rc == 0)
		model_add(o);
	else
		give_back(o);
}

void plain_sequence::op_remove()
{
	if (present_.empty() || rng_.below(5) == 0) {
		/* An object that is not in the table, possibly with a present key. */
		robj *o = take(rng_.below(cfg_.key_range));
		VASSERT_EQ(-ENOENT, rhashtable_remove_fast(&ht_, &o->node, cfg_.params)) << where();
		give_back(o);
		return;
	}
	robj *o = present_[rng_.below(present_.size())];
	VASSERT_EQ(0, rhashtable_remove_fast(&ht_, &o->node, cfg_.params)) << where() << " key " << o->k;
	model_remove(o);
	give_back(o);
}

void plain_sequence::op_replace()
{
	if (present_.empty())
		return;
	robj *old = present_[rng_.below(present_.size())];
	robj *fresh = take(old->k);
	VASSERT_EQ(0, rhashtable_replace_fast(&ht_, &old->node, &fresh->node, cfg_.params)) << where();
	model_remove(old);
	model_add(fresh);
	VASSERT_EQ(-ENOENT, rhashtable_replace_fast(&ht_, &old->node, &fresh->node, cfg_.params)) << where();
	give_back(old);
}

void plain_sequence::op_lookup()
{
	u32 k = rng_.below(cfg_.key_range);
	auto it = model_.find(k);
	VASSERT_EQ(it == model_.end() ? nullptr : it->second, lookup(k)) << where() << " key " << k;
}

void plain_sequence::op_flush()
{
	flushed_ = true;
	maybe_arm(30);
	switch (rng_.below(4)) {
	case 0:
		/* One run of the worker: a rehash may stay half done across steps. */
		flush_work(&ht_.run_work);
		break;
	case 1:
		rcu_barrier();
		break;
	default:
		flush_workqueue(system_wq);
		break;
	}
	disarm();
}

/*
 * A walk stopped at random points with changes and resizes in between:
 * whatever it returns is in the table at that moment, and every object
 * present since its last restart is returned.
 */
void plain_sequence::op_walk()
{
	struct rhashtable_iter iter;
	std::unordered_set<robj *> must, seen;
	int rounds = 0, flushes = 0;

	walks_++;
	rhashtable_walk_enter(&ht_, &iter);
	for (;;) {
		VASSERT_LT(++rounds, 100000) << where() << " walk never ends";
		int rc = rhashtable_walk_start_check(&iter);
		VASSERT_TRUE(rc == 0 || rc == -EAGAIN) << where();
		if (rc == -EAGAIN || rounds == 1) {
			seen.clear();
			must = std::unordered_set<robj *>(present_.begin(), present_.end());
		}
		bool done = false;
		for (u32 n = rng_.below(40) + 1; n; n--) {
			void *p = rng_.below(8) ? rhashtable_walk_next(&iter) : rhashtable_walk_peek(&iter);
			if (!p) {
				done = true;
				break;
			}
			if (IS_ERR(p)) {
				VASSERT_EQ(-EAGAIN, PTR_ERR(p)) << where();
				continue;
			}
			robj *o = (robj *)p;
			VASSERT_TRUE(o >= pool_.data() && o < pool_.data() + pool_.size()) << where();
			VASSERT_GE(o->present, 0) << where() << " walk returned a removed object";
			seen.insert(o);
		}
		rhashtable_walk_stop(&iter);
		if (done)
			break;
		for (u32 n = rng_.below(4); n; n--) {
			u32 what = rng_.below(10);
			if (what < 4) {
				op_insert();
			} else if (what < 7) {
				u32 before = (u32)present_.size();
				robj *victim = before ? present_[rng_.below(before)] : nullptr;
				if (victim) {
					VASSERT_EQ(0, rhashtable_remove_fast(&ht_, &victim->node, cfg_.params)) << where();
					must.erase(victim);
					model_remove(victim);
					give_back(victim);
				}
			} else if (flushes++ < 3) {
				/* A few, or a walk across constant resizes would restart forever. */
				op_flush();
			}
		}
	}
	rhashtable_walk_exit(&iter);
	for (robj *o : must)
		VASSERT_TRUE(seen.count(o)) << where() << " walk missed key " << o->k;
}

void plain_sequence::check(bool full)
{
	VASSERT_EQ(model_.size(), (size_t)atomic_read(&ht_.nelems)) << where();
	if (!full)
		return;
	struct rht_census c = rht_take_census(&ht_, cfg_.params);
	VASSERT_EQ(nullptr, c.fault) << where();
	VASSERT_EQ(model_.size(), c.objects) << where();
	for (struct bucket_table *t = ht_.tbl; t; t = t->future_tbl) {
		nested_seen_ += t->nest != 0;
		if (ht_.p.max_size) {
			VASSERT_LE(t->size, ht_.p.max_size) << where();
		}
		VASSERT_GE(t->size, (unsigned)ht_.p.min_size) << where();
	}
	for (auto &kv : model_)
		VASSERT_EQ(kv.second, lookup(kv.first)) << where() << " key " << kv.first;
}

void plain_sequence::run()
{
	VASSERT_EQ(0, rhashtable_init(&ht_, &cfg_.params));
	int steps = cfg_.steps * (int)test_soak_factor();
	bool filling = true;
	int phase_left = 0;

	for (step_ = 0; step_ < steps; step_++) {
		if (--phase_left <= 0) {
			filling = !filling;
			phase_left = 200 + (int)rng_.below(filling ? 3000 : 1500);
		}
		/* Fill phases of the burst configurations leave the worker alone. */
		bool quiet = cfg_.bursts && filling && phase_left % 1000 > 200;
		u32 op = rng_.below(100);
		u32 insert_share = filling ? 60 : 25;

		if (op < insert_share)
			op_insert();
		else if (op < insert_share + (filling ? 15 : 45))
			op_remove();
		else if (op < 88)
			op_lookup();
		else if (op < 91)
			op_replace();
		else if (op < 99) {
			if (!quiet)
				op_flush();
		} else if (rng_.below(10) == 0) {
			op_walk();
		}
		if (::testing::Test::HasFatalFailure())
			return;
		check(model_.size() < 64 || step_ % 97 == 0 || flushed_);
		flushed_ = false;
		if (::testing::Test::HasFatalFailure())
			return;
	}
	rht_settle(&ht_);
	check(true);
	/* Settled: not above 75% unless at the limit, not below 30% when shrinking. */
	unsigned int size = ht_.tbl->size, n = (unsigned)model_.size();
	VEXPECT_EQ(nullptr, ht_.tbl->future_tbl) << where();
	VEXPECT_EQ(0u, ht_.tbl->nest) << where();
	if (!ht_.p.max_size || size < ht_.p.max_size) {
		VEXPECT_LE(n, size / 4 * 3) << where();
	}
	if (ht_.p.automatic_shrinking && size > ht_.p.min_size) {
		VEXPECT_GE(n, size * 3 / 10) << where();
	}
	VEXPECT_GT(walks_, 0) << where();
	if (cfg_.inject) {
		VEXPECT_GT(nested_seen_ + failures_, 0) << where();
	}
	int freed = 0;
	rhashtable_free_and_destroy(
		&ht_, [](void *ptr, void *arg) { (*(int *)arg)++; }, &freed);
	VEXPECT_EQ((int)model_.size(), freed) << where();
	rcu_barrier();
}

} // namespace

TEST(rhashtable_random, sequences_match_a_map_through_resizes)
{
	for (const seq_config &cfg : seq_configs())
		for (u64 seed = 1; seed <= 2; seed++) {
			plain_sequence s(cfg, seed * 7919 + cfg.key_range);
			s.run();
			if (HasFatalFailure())
				return;
		}
}

/* Tables with duplicate keys against a multimap. */
namespace {

struct lobj {
	u32 key;
	bool in;
	struct rhlist_head node;
};

constexpr struct rhashtable_params rhl_params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(lobj, key),
	.head_offset = offsetof(lobj, node),
	.automatic_shrinking = true,
};

void run_rhl_sequence(u64 seed, int steps, u32 key_range)
{
	test_rng rng(seed);
	std::vector<lobj> pool(6000);
	std::vector<lobj *> free, present;
	std::unordered_multimap<u32, lobj *> model;
	std::unordered_map<u32, int> per_key;
	struct rhltable hlt;

	for (auto &o : pool)
		free.push_back(&o);
	ASSERT_EQ(0, rhltable_init(&hlt, &rhl_params));
	auto erase_model = [&](lobj *o) {
		auto range = model.equal_range(o->key);
		for (auto it = range.first; it != range.second; ++it)
			if (it->second == o) {
				model.erase(it);
				break;
			}
		present.erase(std::find(present.begin(), present.end(), o));
		if (--per_key[o->key] == 0)
			per_key.erase(o->key);
		o->in = false;
	};

	for (int step = 0; step < steps; step++) {
		u32 op = rng.below(100);
		bool filling = (step / 1500) % 2 == 0;

		if (op < (filling ? 50u : 20u) && !free.empty()) {
			lobj *o = free.back();
			free.pop_back();
			o->key = rng.below(key_range);
			ASSERT_EQ(0, rhltable_insert(&hlt, &o->node, rhl_params)) << step;
			o->in = true;
			model.emplace(o->key, o);
			per_key[o->key]++;
			present.push_back(o);
		} else if (op < 70 && !present.empty()) {
			lobj *o = present[rng.below(present.size())];
			ASSERT_EQ(0, rhltable_remove(&hlt, &o->node, rhl_params)) << step;
			ASSERT_EQ(-ENOENT, rhltable_remove(&hlt, &o->node, rhl_params)) << step;
			erase_model(o);
			free.push_back(o);
		} else if (op < 93) {
			u32 key = rng.below(key_range);
			std::unordered_set<lobj *> want, got;
			auto range = model.equal_range(key);
			for (auto it = range.first; it != range.second; ++it)
				want.insert(it->second);
			struct rhlist_head *pos;
			lobj *o;
			size_t n = 0;
			rcu_read_lock();
			rhl_for_each_entry_rcu(o, pos, rhltable_lookup(&hlt, &key, rhl_params), node) {
				got.insert(o);
				n++;
				ASSERT_LE(n, pool.size()) << step << " key list loops";
			}
			rcu_read_unlock();
			ASSERT_EQ(n, got.size()) << step << " an object twice in a key list";
			ASSERT_TRUE(want == got) << step << " key " << key;
		} else if (op < 99) {
			if (rng.below(3))
				flush_workqueue(system_wq);
			else
				flush_work(&hlt.ht.run_work);
		} else {
			struct rhashtable_iter iter;
			std::unordered_map<lobj *, int> seen;
			rhashtable_walk_enter(&hlt.ht, &iter);
			ASSERT_EQ(0, rhashtable_walk_start_check(&iter));
			for (void *p; (p = rhashtable_walk_next(&iter));) {
				if (IS_ERR(p))
					continue;
				ASSERT_TRUE(((lobj *)p)->in) << step;
				seen[(lobj *)p]++;
			}
			rhashtable_walk_stop(&iter);
			rhashtable_walk_exit(&iter);
			for (lobj *o : present)
				ASSERT_TRUE(seen.count(o)) << step;
		}
		/* Keys, not objects, are counted. */
		ASSERT_EQ(per_key.size(), (size_t)atomic_read(&hlt.ht.nelems)) << step;
		if (step % 101 == 0) {
			struct rht_census c = rht_take_census(&hlt.ht, rhl_params);
			ASSERT_EQ(nullptr, c.fault) << step;
			ASSERT_EQ(model.size(), c.objects) << step;
		}
	}
	rht_settle(&hlt.ht);
	struct rht_census c = rht_take_census(&hlt.ht, rhl_params);
	ASSERT_EQ(nullptr, c.fault);
	ASSERT_EQ(model.size(), c.objects);
	int freed = 0;
	rhltable_free_and_destroy(
		&hlt, [](void *ptr, void *arg) { (*(int *)arg)++; }, &freed);
	EXPECT_EQ((int)model.size(), freed);
	rcu_barrier();
}

} // namespace

TEST(rhashtable_random, duplicate_keys_match_a_multimap_through_resizes)
{
	unsigned int soak = test_soak_factor();
	run_rhl_sequence(11, 9000 * soak, 400);  /* about ten objects a key at the peak */
	run_rhl_sequence(12, 9000 * soak, 8000); /* mostly one */
}

/* Nested tables: an atomic allocation of a big flat table fails. */
namespace {

robj nest_pool[1400];

constexpr struct rhashtable_params nest_params = [] {
	struct rhashtable_params p = base_params(4);
	p.nelem_hint = 768;
	return p;
}();

robj *nest_find(struct rhashtable *ht, u32 k)
{
	robj probe;
	set_key(&probe, k);
	return (robj *)rhashtable_lookup_fast(ht, probe.key, nest_params);
}

/* Leaf pages present under a nested table's top page (two levels: 2048 buckets). */
int nested_leaves(const struct bucket_table *tbl)
{
	union rht_nested *top = (union rht_nested *)tbl->buckets[0].word;
	int n = 0;

	for (unsigned int i = 0; i < (1u << tbl->nest); i++)
		n += top[i].table != nullptr;
	return n;
}

} // namespace

TEST(rhashtable_nested, a_failed_atomic_allocation_gives_a_nested_table_then_a_flat_one)
{
	struct rhashtable ht;
	std::vector<bool> in(1400, false);

	for (u32 i = 0; i < 1400; i++)
		set_key(&nest_pool[i], i);
	ASSERT_EQ(0, rhashtable_init(&ht, &nest_params));
	ASSERT_EQ(1024u, ht.tbl->size);
	for (u32 i = 0; i < 1025; i++) {
		ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &nest_pool[i].node, nest_params)) << i;
		in[i] = true;
	}
	/* Above 100%: this insert asks for 2048 buckets without sleeping, and that fails. */
	vemro_host_alloc_fail_after(0);
	ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &nest_pool[1025].node, nest_params));
	vemro_host_alloc_fail_after(-1);
	in[1025] = true;
	struct bucket_table *nested = ht.tbl->future_tbl;
	ASSERT_NE(nullptr, nested);
	EXPECT_EQ(2048u, nested->size);
	EXPECT_EQ(2u, nested->nest); /* (11 - 1) % 9 + 1 */
	EXPECT_EQ(1, nested_leaves(nested)); /* the page of the one insert */

	/* A page that cannot be had refuses the insert; nothing changes. */
	int refused = 0;
	for (u32 i = 1026; i < 1100 && !refused; i++) {
		vemro_host_alloc_fail_after(0);
		int rc = rhashtable_lookup_insert_fast(&ht, &nest_pool[i].node, nest_params);
		vemro_host_alloc_fail_after(-1);
		if (rc == 0) {
			in[i] = true;
			continue;
		}
		EXPECT_EQ(-EBUSY, rc);
		EXPECT_EQ(nullptr, nest_find(&ht, i));
		refused++;
	}
	EXPECT_EQ(1, refused);
	for (u32 i = 1100; i < 1300; i++) {
		ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &nest_pool[i].node, nest_params)) << i;
		in[i] = true;
	}
	EXPECT_EQ(4, nested_leaves(nested));
	/* Removes reach both tables; lookups see both. */
	for (u32 i = 0; i < 1300; i += 3)
		if (in[i]) {
			ASSERT_EQ(0, rhashtable_remove_fast(&ht, &nest_pool[i].node, nest_params)) << i;
			in[i] = false;
		}
	auto check_all = [&] {
		for (u32 i = 0; i < 1400; i++)
			ASSERT_EQ(in[i] ? &nest_pool[i] : nullptr, nest_find(&ht, i)) << i;
		struct rht_census c = rht_take_census(&ht, nest_params);
		ASSERT_EQ(nullptr, c.fault);
		ASSERT_EQ((unsigned long)std::count(in.begin(), in.end(), true), c.objects);
	};
	check_all();

	/*
	 * One run of the worker: a flat table of the same size goes behind
	 * the nested one, the old entries move there, and the nested table
	 * becomes the current one.
	 */
	flush_work(&ht.run_work);
	ASSERT_EQ(nested, ht.tbl);
	ASSERT_NE(nullptr, nested->future_tbl);
	EXPECT_EQ(0u, nested->future_tbl->nest);
	EXPECT_EQ(2048u, nested->future_tbl->size);
	EXPECT_TRUE(work_pending(&ht.run_work));
	check_all();
	/* Removing from the current nested table, and a miss where no page exists. */
	for (u32 i = 1100; i < 1300; i += 7)
		if (in[i]) {
			ASSERT_EQ(0, rhashtable_remove_fast(&ht, &nest_pool[i].node, nest_params)) << i;
			in[i] = false;
		}
	check_all();
	/* The second run empties the nested table into the flat one. */
	flush_work(&ht.run_work);
	EXPECT_EQ(0u, ht.tbl->nest);
	EXPECT_EQ(2048u, ht.tbl->size);
	EXPECT_EQ(nullptr, ht.tbl->future_tbl);
	check_all();
	rhashtable_destroy(&ht);
	rcu_barrier();
}

TEST(rhashtable_nested, a_nested_table_is_only_made_for_a_thousand_buckets_and_more)
{
	struct rhashtable ht;

	/* 512 buckets, over 100%: the 1024-bucket table cannot be had at all. */
	struct rhashtable_params p = base_params(4);
	p.nelem_hint = 384;
	for (u32 i = 0; i < 600; i++)
		set_key(&nest_pool[i], i);
	ASSERT_EQ(0, rhashtable_init(&ht, &p));
	ASSERT_EQ(512u, ht.tbl->size);
	for (u32 i = 0; i < 513; i++)
		ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &nest_pool[i].node, p)) << i;
	vemro_host_alloc_fail_after(0);
	int rc = rhashtable_lookup_insert_fast(&ht, &nest_pool[513].node, p);
	vemro_host_alloc_fail_after(-1);
	/* 1024 buckets may be nested: the header and top page come next, so this one works. */
	EXPECT_EQ(0, rc);
	ASSERT_NE(nullptr, ht.tbl->future_tbl);
	EXPECT_EQ(1u, ht.tbl->future_tbl->nest); /* (10 - 1) % 9 + 1 */
	rht_settle(&ht);
	EXPECT_EQ(0u, ht.tbl->nest);
	rhashtable_destroy(&ht);

	/* 64 buckets: no nesting below 1024, the insert fails and the worker retries later. */
	p = base_params(4);
	ASSERT_EQ(0, rhashtable_init(&ht, &p));
	for (u32 i = 0; i < 65; i++)
		ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &nest_pool[i].node, p)) << i;
	vemro_host_alloc_fail_after(0);
	EXPECT_EQ(-ENOMEM, rhashtable_lookup_insert_fast(&ht, &nest_pool[65].node, p));
	vemro_host_alloc_fail_after(-1);
	EXPECT_EQ(nullptr, ht.tbl->future_tbl);
	EXPECT_TRUE(work_pending(&ht.run_work));
	flush_workqueue(system_wq);
	EXPECT_EQ(128u, ht.tbl->size);
	EXPECT_EQ(0, rhashtable_lookup_insert_fast(&ht, &nest_pool[65].node, p));
	rhashtable_destroy(&ht);
	rcu_barrier();
}

TEST(rhashtable_nested, a_sparse_nested_table_is_made_flat_before_any_shrink)
{
	struct rhashtable ht;
	struct rhashtable_params p = nest_params;

	p.automatic_shrinking = true;
	for (u32 i = 0; i < 1100; i++)
		set_key(&nest_pool[i], i);
	ASSERT_EQ(0, rhashtable_init(&ht, &p));
	for (u32 i = 0; i < 1025; i++)
		ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &nest_pool[i].node, p)) << i;
	vemro_host_alloc_fail_after(0);
	ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &nest_pool[1025].node, p));
	vemro_host_alloc_fail_after(-1);
	ASSERT_NE(nullptr, ht.tbl->future_tbl);
	ASSERT_NE(0u, ht.tbl->future_tbl->nest);
	/* Below 30% of the nested table's 2048 buckets before the worker runs. */
	for (u32 i = 0; i < 600; i++)
		ASSERT_EQ(0, rhashtable_remove_fast(&ht, &nest_pool[i].node, p)) << i;
	/* Each run makes progress: flat, then merged, then shrunk. */
	int runs = 0;
	while (work_pending(&ht.run_work) && runs < 10) {
		flush_work(&ht.run_work);
		runs++;
	}
	EXPECT_FALSE(work_pending(&ht.run_work));
	EXPECT_LE(runs, 4);
	EXPECT_EQ(nullptr, ht.tbl->future_tbl);
	EXPECT_EQ(0u, ht.tbl->nest);
	EXPECT_EQ(1024u, ht.tbl->size); /* 426 entries: roundup(639) */
	for (u32 i = 0; i < 1100; i++)
		ASSERT_EQ(i >= 600 && i < 1026 ? &nest_pool[i] : nullptr, nest_find(&ht, i)) << i;
	EXPECT_EQ(nullptr, rht_take_census(&ht, p).fault);
	rhashtable_destroy(&ht);
	rcu_barrier();
}

/*
 * Readers on other threads. RCU readers do nothing here, so what they
 * see is consistent only through the order in which writers publish;
 * removed objects and old tables are freed through call_rcu, and the
 * callbacks run only while every reader is paused between operations.
 */
namespace {

constexpr u32 LIVE = 0x11fe11fe, FREED = 0xdeadf00d;

struct cobj {
	u32 key;
	u32 magic;
	bool stable; /* never removed: readers must always see it */
	struct rhash_head node;
	struct rhlist_head lnode;
	struct rcu_head rcu;
};

/* A slow compare keeps readers on each entry long enough to be overtaken by writers. */
int slow_cmp(struct rhashtable_compare_arg *arg, const void *obj)
{
	for (int i = 0; i < 64; i++)
		barrier();
	return __atomic_load_n(&((const cobj *)obj)->key, __ATOMIC_RELAXED) != *(const u32 *)arg->key;
}

constexpr struct rhashtable_params conc_params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(cobj, key),
	.head_offset = offsetof(cobj, node),
	.automatic_shrinking = true,
	.obj_cmpfn = slow_cmp,
};
constexpr struct rhashtable_params conc_lparams = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(cobj, key),
	.head_offset = offsetof(cobj, lnode),
	.automatic_shrinking = true,
};

/* Keys: stable ones never leave, replaced ones are only ever replaced, volatile ones come and go. */
constexpr u32 STABLE = 200, REPLACED = 64, VOLATILE = 6000, ABSENT = 1u << 20;

struct harness {
	std::atomic<bool> stop{false}, pause{false};
	std::atomic<int> paused{0};
	std::atomic<long> faults{0}, reads{0}, walks{0}, rekeys{0};
	std::mutex msg_lock;
	std::string first_fault;
	std::vector<cobj *> free;
	std::vector<std::thread> threads; /* readers and the worker's thread */

	/* Stops and joins every thread. */
	void finish()
	{
		stop = true;
		for (auto &t : threads)
			t.join();
		threads.clear();
	}

	void fault(const std::string &what)
	{
		if (faults++ == 0) {
			std::lock_guard<std::mutex> g(msg_lock);
			first_fault = what;
		}
	}

	/* Returns once every reader is between operations. */
	void quiesce(int readers)
	{
		pause = true;
		while (paused.load() != readers)
			std::this_thread::yield();
		rcu_barrier();
		pause = false;
	}

	/* Readers call this between operations. */
	void reader_pause_point()
	{
		if (!pause.load())
			return;
		paused++;
		while (pause.load() && !stop.load())
			std::this_thread::yield();
		paused--;
	}
};

harness *H;

void retire(struct rcu_head *head)
{
	cobj *o = container_of(head, cobj, rcu);
	o->magic = FREED;
	H->free.push_back(o);
}

/* A found object must be live; objects that are never re-keyed must have the key looked for. */
cobj *check_found(void *p, u32 key, const char *what, bool keyed = true)
{
	cobj *o = (cobj *)p;
	if (o && (__atomic_load_n(&o->magic, __ATOMIC_RELAXED) != LIVE ||
		  (keyed && __atomic_load_n(&o->key, __ATOMIC_RELAXED) != key)))
		H->fault(std::string(what) + ": found a dead or foreign object for key " + std::to_string(key));
	return o;
}

void plain_reader(struct rhashtable *ht, u64 seed)
{
	test_rng rng(seed);

	while (!H->stop.load()) {
		H->reader_pause_point();
		u32 op = rng.below(100);
		if (op < 50) {
			u32 key = rng.below(STABLE + REPLACED);
			if (!check_found(rhashtable_lookup_fast(ht, &key, conc_params), key, "stable"))
				H->fault("missed stable key " + std::to_string(key));
		} else if (op < 80) {
			u32 key = STABLE + REPLACED + rng.below(VOLATILE);
			check_found(rhashtable_lookup_fast(ht, &key, conc_params), key, "volatile", false);
		} else if (op < 98) {
			u32 key = ABSENT + rng.below(1000);
			if (rhashtable_lookup_fast(ht, &key, conc_params))
				H->fault("found absent key " + std::to_string(key));
		} else {
			/*
			 * A whole walk without stopping: every stable object turns up,
			 * unless an object was re-keyed meanwhile (a walker carried
			 * to another chain goes on from there).
			 */
			long rekeys = H->rekeys.load();
			struct rhashtable_iter iter;
			std::vector<bool> seen(STABLE + REPLACED, false);
			rhashtable_walk_enter(ht, &iter);
			vtest_ignore(rhashtable_walk_start_check(&iter));
			for (void *p; (p = rhashtable_walk_next(&iter));) {
				if (IS_ERR(p))
					continue;
				cobj *o = (cobj *)p;
				if (__atomic_load_n(&o->magic, __ATOMIC_RELAXED) != LIVE)
					H->fault("walk returned a dead object");
				else if (o->key < STABLE + REPLACED)
					seen[o->key] = true;
			}
			rhashtable_walk_stop(&iter);
			rhashtable_walk_exit(&iter);
			for (u32 k = 0; k < STABLE + REPLACED && rekeys == H->rekeys.load(); k++)
				if (!seen[k]) {
					H->fault("walk missed stable key " + std::to_string(k));
					break;
				}
			H->walks++;
		}
		H->reads++;
	}
	H->paused++; /* done: counts as paused for good */
}

void flusher()
{
	while (!H->stop.load()) {
		flush_workqueue(system_wq);
		std::this_thread::yield();
	}
}

constexpr int READERS = 3;

} // namespace

TEST(rhashtable_threads, readers_see_a_consistent_table_while_it_changes_and_resizes)
{
	harness h;
	H = &h;
	std::vector<cobj> pool(STABLE + REPLACED + VOLATILE + 2000);
	std::vector<cobj *> slot(STABLE + REPLACED + VOLATILE, nullptr); /* the object of each key */
	std::vector<u32> present;                                        /* volatile keys in the table */
	std::vector<int> where(STABLE + REPLACED + VOLATILE, -1);
	struct rhashtable ht;
	test_rng rng(77);

	for (auto &o : pool) {
		o.magic = FREED;
		h.free.push_back(&o);
	}
	ASSERT_EQ(0, rhashtable_init(&ht, &conc_params));
	auto take = [&](u32 key) {
		cobj *o = h.free.back();
		h.free.pop_back();
		o->key = key;
		o->magic = LIVE;
		return o;
	};
	for (u32 k = 0; k < STABLE + REPLACED; k++) {
		slot[k] = take(k);
		ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &slot[k]->node, conc_params));
	}

	for (int i = 0; i < READERS; i++)
		h.threads.emplace_back(plain_reader, &ht, 1000 + i);
	h.threads.emplace_back(flusher);

	int phases = 30 * (int)std::max(1u, test_soak_factor() / 10);
	auto writer = [&] {
	for (int phase = 0; phase < phases && !h.faults.load(); phase++) {
		/* Grow to a random height, then shrink back low: several resizes each way. */
		u32 high = 300 + rng.below(VOLATILE - 300), low = rng.below(100);
		for (int dir = 0; dir < 2; dir++) {
			for (int guard = 0; guard < 40000; guard++) {
				u32 n = (u32)present.size();
				if (dir == 0 ? n >= high : n <= low)
					break;
				u32 op = rng.below(100);
				if (op < 10) {
					/* Replace an object of a replaced-only or present key. */
					u32 key = op < 5 || present.empty() ? STABLE + rng.below(REPLACED)
									    : present[rng.below(n)];
					if (h.free.empty())
						continue;
					cobj *fresh = take(key), *old = slot[key];
					ASSERT_EQ(0, rhashtable_replace_fast(&ht, &old->node, &fresh->node, conc_params));
					slot[key] = fresh;
					call_rcu(&old->rcu, retire);
				} else if (op < 15 && n && phase % 2) {
					/*
					 * Re-key an object in place, with no grace period: a
					 * reader on it is carried to another chain and must
					 * notice by the chain's end marker.
					 */
					u32 i = rng.below(n), key = present[i];
					u32 key2 = STABLE + REPLACED + rng.below(VOLATILE);
					if (where[key2] >= 0)
						continue;
					cobj *o = slot[key];
					ASSERT_EQ(0, rhashtable_remove_fast(&ht, &o->node, conc_params)) << key;
					__atomic_store_n(&o->key, key2, __ATOMIC_RELAXED);
					ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &o->node, conc_params)) << key2;
					h.rekeys++;
					slot[key] = nullptr;
					where[key] = -1;
					slot[key2] = o;
					where[key2] = (int)i;
					present[i] = key2;
				} else if (dir == 0 ? op < 75 : op < 35) {
					u32 key = STABLE + REPLACED + rng.below(VOLATILE);
					if (where[key] >= 0) {
						cobj twin = {key, LIVE, false, {}, {}, {}};
						ASSERT_EQ(-EEXIST, rhashtable_lookup_insert_fast(&ht, &twin.node, conc_params));
						continue;
					}
					if (h.free.empty())
						continue;
					cobj *o = take(key);
					ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &o->node, conc_params)) << key;
					slot[key] = o;
					where[key] = (int)present.size();
					present.push_back(key);
				} else if (n) {
					u32 i = rng.below(n), key = present[i];
					ASSERT_EQ(0, rhashtable_remove_fast(&ht, &slot[key]->node, conc_params)) << key;
					call_rcu(&slot[key]->rcu, retire);
					slot[key] = nullptr;
					present[i] = present.back();
					where[present[i]] = (int)i;
					present.pop_back();
					where[key] = -1;
				}
				ASSERT_EQ(STABLE + REPLACED + present.size(), (size_t)atomic_read(&ht.nelems));
			}
			h.quiesce(READERS);
		}
	}
	};
	writer();
	h.finish();
	EXPECT_EQ(0, h.faults.load()) << h.first_fault;
	EXPECT_GT(h.reads.load(), 1000);
	EXPECT_GT(h.walks.load(), 0);
	if (HasFatalFailure())
		return;

	rht_settle(&ht);
	struct rht_census c = rht_take_census(&ht, conc_params);
	EXPECT_EQ(nullptr, c.fault);
	EXPECT_EQ(STABLE + REPLACED + present.size(), c.objects);
	for (u32 k = 0; k < STABLE + REPLACED + VOLATILE; k++)
		ASSERT_EQ((void *)slot[k], rhashtable_lookup_fast(&ht, &k, conc_params)) << k;
	rhashtable_destroy(&ht);
	rcu_barrier();
	H = nullptr;
}

namespace {

/* Stable keys of the duplicate-key table each hold these many stable objects. */
constexpr u32 LSTABLE = 64, LSTABLE_OBJS = 3, LVOLATILE = 800;

void list_reader(struct rhltable *hlt, u64 seed)
{
	test_rng rng(seed);

	while (!H->stop.load()) {
		H->reader_pause_point();
		u32 key = rng.below(4) ? rng.below(LSTABLE) : LSTABLE + rng.below(LVOLATILE);
		u32 stable_seen = 0, n = 0;
		struct rhlist_head *pos;
		cobj *o;

		rcu_read_lock();
		rhl_for_each_entry_rcu(o, pos, rhltable_lookup(hlt, &key, conc_lparams), lnode) {
			check_found(o, key, "list");
			stable_seen += o->stable;
			if (++n > 100000) {
				H->fault("key list loops");
				break;
			}
		}
		rcu_read_unlock();
		if (key < LSTABLE && stable_seen != LSTABLE_OBJS)
			H->fault("key " + std::to_string(key) + " showed " + std::to_string(stable_seen) +
				 " of its stable objects");
		H->reads++;
	}
	H->paused++;
}

} // namespace

TEST(rhashtable_threads, key_lists_keep_their_stable_members_while_others_come_and_go)
{
	harness h;
	H = &h;
	std::vector<cobj> pool(LSTABLE * LSTABLE_OBJS + 6000);
	std::vector<cobj *> in; /* volatile objects in the table */
	struct rhltable hlt;
	test_rng rng(78);

	for (size_t i = 0; i < pool.size(); i++) {
		pool[i].magic = FREED;
		pool[i].stable = i < LSTABLE * LSTABLE_OBJS;
		if (!pool[i].stable)
			h.free.push_back(&pool[i]);
	}
	ASSERT_EQ(0, rhltable_init(&hlt, &conc_lparams));
	for (u32 i = 0; i < LSTABLE * LSTABLE_OBJS; i++) {
		cobj *o = &pool[i];
		o->key = i % LSTABLE;
		o->magic = LIVE;
		ASSERT_EQ(0, rhltable_insert(&hlt, &o->lnode, conc_lparams));
	}
	for (int i = 0; i < READERS; i++)
		h.threads.emplace_back(list_reader, &hlt, 2000 + i);
	h.threads.emplace_back(flusher);

	int phases = 30 * (int)std::max(1u, test_soak_factor() / 10);
	auto writer = [&] {
	for (int phase = 0; phase < phases && !h.faults.load(); phase++) {
		u32 high = 200 + rng.below(3000), low = rng.below(50);
		for (int dir = 0; dir < 2; dir++) {
			for (int guard = 0; guard < 40000; guard++) {
				u32 n = (u32)in.size();
				if (dir == 0 ? n >= high : n <= low)
					break;
				if ((dir == 0 ? rng.below(100) < 70 : rng.below(100) < 30) && !h.free.empty()) {
					cobj *o = h.free.back();
					h.free.pop_back();
					/* Half join a stable key's list, in front of its stable members. */
					o->key = rng.below(2) ? rng.below(LSTABLE) : LSTABLE + rng.below(LVOLATILE);
					o->magic = LIVE;
					ASSERT_EQ(0, rhltable_insert(&hlt, &o->lnode, conc_lparams));
					in.push_back(o);
				} else if (n) {
					u32 i = rng.below(n);
					cobj *o = in[i];
					ASSERT_EQ(0, rhltable_remove(&hlt, &o->lnode, conc_lparams));
					in[i] = in.back();
					in.pop_back();
					call_rcu(&o->rcu, retire);
				}
			}
			h.quiesce(READERS);
		}
	}
	};
	writer();
	h.finish();
	EXPECT_EQ(0, h.faults.load()) << h.first_fault;
	EXPECT_GT(h.reads.load(), 1000);
	if (HasFatalFailure())
		return;
	rht_settle(&hlt.ht);
	struct rht_census c = rht_take_census(&hlt.ht, conc_lparams);
	EXPECT_EQ(nullptr, c.fault);
	EXPECT_EQ(LSTABLE * LSTABLE_OBJS + in.size(), c.objects);
	rhltable_destroy(&hlt);
	rcu_barrier();
	H = nullptr;
}

TEST(rhashtable_threads, a_reader_carried_off_by_a_re_keyed_object_walks_its_chain_again)
{
	/* Eight buckets, never resized: short chains that objects keep leaving for others. */
	constexpr u32 NSTABLE = 8, NMOVING = 6;
	struct rhashtable_params p = conc_params;
	p.nelem_hint = 4;
	p.min_size = 8;
	p.max_size = 8;
	p.automatic_shrinking = false;
	static cobj objs[NSTABLE + NMOVING];
	struct rhashtable ht;
	harness h;
	test_rng rng(79);

	H = &h;
	ASSERT_EQ(0, rhashtable_init(&ht, &p));
	ASSERT_EQ(8u, ht.tbl->size);
	for (u32 i = 0; i < NSTABLE + NMOVING; i++) {
		objs[i].key = i < NSTABLE ? i : 1000 + i;
		objs[i].magic = LIVE;
		ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &objs[i].node, p));
	}
	auto reader = [&](u64 seed) {
		test_rng r(seed);
		while (!h.stop.load()) {
			u32 key = r.below(NSTABLE);
			if (!check_found(rhashtable_lookup_fast(&ht, &key, p), key, "stable"))
				h.fault("missed stable key " + std::to_string(key));
			h.reads++;
		}
	};
	for (int i = 0; i < READERS; i++)
		h.threads.emplace_back(reader, 3000 + i);
	auto writer = [&] {
		u32 next_key = 2000;
		for (int i = 0; i < 200000 * (int)std::max(1u, test_soak_factor() / 10) && !h.faults.load(); i++) {
			cobj *o = &objs[NSTABLE + rng.below(NMOVING)];
			ASSERT_EQ(0, rhashtable_remove_fast(&ht, &o->node, p));
			__atomic_store_n(&o->key, next_key++, __ATOMIC_RELAXED);
			ASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &o->node, p));
		}
	};
	writer();
	h.finish();
	EXPECT_EQ(0, h.faults.load()) << h.first_fault;
	EXPECT_GT(h.reads.load(), 1000);
	EXPECT_EQ(nullptr, rht_take_census(&ht, p).fault);
	rhashtable_destroy(&ht);
	rcu_barrier();
	H = nullptr;
}
