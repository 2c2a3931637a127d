/*
 * B+trees: random sequences against a sorted array, with the node layout
 * (descending keys, empty pairs last and zeroed, bounds between children,
 * one height for all leaves) and the pool's node count checked after every
 * step. Nodes come from a static arena behind the tree's pool, which can be
 * told to fail.
 */
#include <vtest.h>
#include <vemro/btree.h>
#include <vemro/errno.h>
#include "test_random.h"

namespace {

/* The node arena: a free list over static storage, with failure injection. */
constexpr int ARENA = 512;
alignas(128) unsigned long arena[ARENA][16];
bool arena_used[ARENA];
int arena_in_use;
int fail_after = -1; /* allocations left before one fails; -1 never */

void *arena_alloc(gfp_t gfp, void *pool_data)
{
	if (fail_after == 0)
		return nullptr;
	if (fail_after > 0)
		fail_after--;
	for (int i = 0; i < ARENA; i++) {
		if (!arena_used[i]) {
			arena_used[i] = true;
			arena_in_use++;
			/* Dirty, as a reused node would be: the tree must clear it. */
			for (int k = 0; k < 16; k++)
				arena[i][k] = 0x5a5a5a5a5a5a5a5aUL;
			return arena[i];
		}
	}
	return nullptr;
}

void arena_free(void *element, void *pool_data)
{
	int i = (unsigned long (*)[16])element - arena;
	arena_used[i] = false;
	arena_in_use--;
}

mempool_t test_pool;

void arena_reset()
{
	for (int i = 0; i < ARENA; i++)
		arena_used[i] = false;
	arena_in_use = 0;
	fail_after = -1;
	mempool_init(&test_pool, 0, arena_alloc, arena_free, nullptr);
}

/* Keys as two longs; single-long geometries use key[0] only. */
struct key2 {
	unsigned long k[2];
};

int kcmp(const btree_geo *geo, const unsigned long *a, const unsigned long *b)
{
	for (int i = 0; i < geo->keylen; i++) {
		if (a[i] != b[i])
			return a[i] < b[i] ? -1 : 1;
	}
	return 0;
}

/* The model: keys ascending, values alongside. */
constexpr int MAXE = 400;
key2 mkeys[MAXE];
void *mvals[MAXE];
int mlen;

int model_find(const btree_geo *geo, const unsigned long *key, bool *found)
{
	int lo = 0, hi = mlen;
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		if (kcmp(geo, mkeys[mid].k, key) < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	*found = lo < mlen && kcmp(geo, mkeys[lo].k, key) == 0;
	return lo;
}

struct walk_state {
	const btree_geo *geo;
	int nodes;
	int entries;  /* leaf entries seen, largest first */
	const char *why;
};

/* Checks a subtree; its smallest and largest keys go to lo and hi. */
void walk(walk_state *s, unsigned long *node, int height, unsigned long *lo, unsigned long *hi,
	  bool is_root)
{
	const btree_geo *geo = s->geo;
	int kl = geo->keylen, fill = 0;

	s->nodes++;
	while (fill < geo->no_pairs && node[geo->no_longs + fill])
		fill++;
	for (int i = fill; i < geo->no_pairs; i++) {
		if (node[geo->no_longs + i])
			s->why = "a used pair after an empty one";
		for (int j = 0; j < kl; j++)
			if (node[i * kl + j])
				s->why = "an empty pair with a non-zero key";
	}
	if (fill == 0)
		s->why = "an empty node";
	if (is_root && height > 1 && fill < 2)
		s->why = "an inner root with one child";
	for (int i = 1; i < fill; i++)
		if (kcmp(geo, &node[(i - 1) * kl], &node[i * kl]) <= 0)
			s->why = "keys not descending";
	if (s->why)
		return;

	if (height == 1) {
		for (int i = 0; i < fill; i++) {
			int m = mlen - 1 - s->entries;
			if (m < 0 || kcmp(geo, &node[i * kl], mkeys[m].k) != 0 ||
			    (void *)node[geo->no_longs + i] != mvals[m]) {
				s->why = "leaf entries differ from the model";
				return;
			}
			s->entries++;
		}
		for (int j = 0; j < kl; j++) {
			hi[j] = node[j];
			lo[j] = node[(fill - 1) * kl + j];
		}
		return;
	}

	unsigned long prev_lo[2] = {0, 0};
	for (int i = 0; i < fill; i++) {
		unsigned long clo[2], chi[2];
		walk(s, (unsigned long *)node[geo->no_longs + i], height - 1, clo, chi, false);
		if (s->why)
			return;
		/* The bound is at or below the child's keys and above the next child's. */
		if (kcmp(geo, &node[i * kl], clo) > 0)
			s->why = "a bound above its child's smallest key";
		if (i > 0 && kcmp(geo, chi, &node[(i - 1) * kl]) >= 0)
			s->why = "a child's keys reach the previous bound";
		if (i > 0 && kcmp(geo, chi, prev_lo) >= 0)
			s->why = "children out of order";
		if (i == 0)
			for (int j = 0; j < kl; j++)
				hi[j] = chi[j];
		for (int j = 0; j < kl; j++)
			prev_lo[j] = lo[j] = clo[j];
	}
}

const char *check_btree(btree_head *head, const btree_geo *geo)
{
	walk_state s = {geo, 0, 0, nullptr};
	if (!head->node)
		return head->height == 0 && mlen == 0 ? nullptr : "empty root for a non-empty tree";
	if (head->height < 1)
		return "a root without height";
	unsigned long lo[2], hi[2];
	walk(&s, head->node, head->height, lo, hi, true);
	if (s.why)
		return s.why;
	if (s.entries != mlen)
		return "fewer entries than the model";
	if (s.nodes != arena_in_use)
		return "nodes leaked or lost";
	return nullptr;
}

void random_key(test_rng &rng, const btree_geo *geo, unsigned long *k, int range)
{
	/* Few values per long so that both longs of a 128-bit key matter. */
	for (int j = 0; j < geo->keylen; j++) {
		u32 r = rng.below(range + 2);
		k[j] = r == 0 ? 0 : r == 1 ? ULONG_MAX : r - 2;
	}
}

void run_btree_sequence(btree_geo *geo, u64 seed, int steps, int range)
{
	test_rng rng(seed);
	btree_head head;

	arena_reset();
	btree_init_mempool(&head, &test_pool);
	mlen = 0;

	for (int step = 0; step < steps; step++) {
		unsigned long key[2] = {0, 0};
		bool found;
		u32 op = rng.below(100);
		random_key(rng, geo, key, range);
		int pos = model_find(geo, key, &found);

		if (step % 997 == 996) {
			/* Drain it, from a random point of the key space outwards. */
			while (mlen) {
				int at = rng.below(mlen);
				VASSERT_TRUE(btree_remove(&head, geo, mkeys[at].k) == mvals[at]) << "step " << step;
				for (int m = at; m < mlen - 1; m++) {
					mkeys[m] = mkeys[m + 1];
					mvals[m] = mvals[m + 1];
				}
				mlen--;
				const char *why = check_btree(&head, geo);
				VASSERT_TRUE(why == nullptr) << why << " draining at step " << step;
			}
			VASSERT_EQ(0, head.height);
		} else if (op < 45 && !found && mlen < MAXE) {
			void *val = (void *)(unsigned long)(0x1000 + step * 8);
			bool fail = rng.below(10) == 0;
			fail_after = fail ? (int)rng.below(3) : -1;
			/* A failing pool answers only a mask without direct reclaim. */
			int err = btree_insert(&head, geo, key, val, fail ? GFP_NOWAIT : GFP_KERNEL);
			fail_after = -1;
			if (err) {
				VASSERT_EQ(-ENOMEM, err) << "step " << step;
				VASSERT_TRUE(fail) << "step " << step;
			} else {
				for (int m = mlen; m > pos; m--) {
					mkeys[m] = mkeys[m - 1];
					mvals[m] = mvals[m - 1];
				}
				mkeys[pos] = {{key[0], key[1]}};
				mvals[pos] = val;
				mlen++;
			}
		} else if (op < 80) {
			void *v = btree_remove(&head, geo, key);
			VASSERT_TRUE(v == (found ? mvals[pos] : nullptr)) << "remove, step " << step;
			if (found) {
				for (int m = pos; m < mlen - 1; m++) {
					mkeys[m] = mkeys[m + 1];
					mvals[m] = mvals[m + 1];
				}
				mlen--;
			}
		} else if (op < 88) {
			void *val = (void *)(unsigned long)(0x900000 + step * 8);
			VASSERT_EQ(found ? 0 : -ENOENT, btree_update(&head, geo, key, val)) << "step " << step;
			if (found)
				mvals[pos] = val;
		} else {
			VASSERT_TRUE(btree_lookup(&head, geo, key) == (found ? mvals[pos] : nullptr))
				<< "lookup, step " << step;
			/* The largest key strictly below: the model entry before pos. */
			unsigned long prev[2] = {key[0], key[1]};
			void *pv = btree_get_prev(&head, geo, prev);
			if (pos == 0) {
				VASSERT_TRUE(pv == nullptr) << "get_prev, step " << step;
			} else {
				VASSERT_TRUE(pv == mvals[pos - 1]) << "get_prev, step " << step;
				VASSERT_EQ(0, kcmp(geo, prev, mkeys[pos - 1].k)) << "step " << step;
			}
			unsigned long last[2];
			void *lv = btree_last(&head, geo, last);
			VASSERT_TRUE(lv == (mlen ? mvals[mlen - 1] : nullptr)) << "last, step " << step;
		}
		const char *why = check_btree(&head, geo);
		VASSERT_TRUE(why == nullptr) << why << " at step " << step << " seed " << seed;
	}

	VEXPECT_EQ((size_t)mlen, btree_grim_visitor(&head, geo, 0, nullptr, nullptr));
	VEXPECT_EQ(0, arena_in_use);
	VEXPECT_TRUE(head.node == nullptr);
}

} // namespace

VTEST(btree, random_sequences_match_a_sorted_array)
{
	unsigned int soak = test_soak_factor();
	for (u64 seed = 1; seed <= 2 * soak; seed++) {
		run_btree_sequence(&btree_geo64, seed, 4000, 300);
		run_btree_sequence(&btree_geo64, seed + 100, 3000, 40);
		run_btree_sequence(&btree_geo128, seed + 200, 4000, 20);
		run_btree_sequence(&btree_geo32, seed + 300, 2000, 1000);
	}
}

namespace {
unsigned long seen_keys[16];
size_t seen_count;
void collect64(void *elem, unsigned long opaque, u64 key, size_t index)
{
	if (index < 16)
		seen_keys[index] = key;
	seen_count++;
}
} // namespace

VTEST(btree, splits_shrinks_and_edges)
{
	btree_head64 t;
	arena_reset();
	btree_init_mempool64(&t, &test_pool);
	u64 key = 77;

	VEXPECT_TRUE(btree_last64(&t, &key) == nullptr);
	VEXPECT_EQ(77ULL, key); /* unchanged */
	VEXPECT_TRUE(btree_remove64(&t, 5) == nullptr);

	/* Nine keys split the root leaf: two leaves under a new root. */
	for (u64 k = 1; k <= 9; k++)
		VASSERT_EQ(0, btree_insert64(&t, k * 10, (void *)(k * 16), GFP_KERNEL));
	VEXPECT_EQ(2, t.h.height);
	VEXPECT_EQ(3, arena_in_use);

	VEXPECT_EQ(9u, btree_visitor64(&t, 0, nullptr));
	seen_count = 0;
	VEXPECT_EQ(9u, btree_visitor64(&t, 0, collect64));
	VEXPECT_EQ(9u, seen_count);
	for (int i = 0; i < 9; i++)
		VEXPECT_EQ((unsigned long)(90 - 10 * i), seen_keys[i]) << "index " << i;

	key = 10;
	VEXPECT_TRUE(btree_get_prev64(&t, &key) == nullptr);
	key = 0;
	VEXPECT_TRUE(btree_get_prev64(&t, &key) == nullptr);
	key = 55;
	VEXPECT_TRUE(btree_get_prev64(&t, &key) == (void *)(5 * 16));
	VEXPECT_EQ(50ULL, key);
	VEXPECT_TRUE(btree_last64(&t, &key) == (void *)(9 * 16));
	VEXPECT_EQ(90ULL, key);
	VEXPECT_EQ(-ENOENT, btree_update64(&t, 11, (void *)1));

	/* Absent key 0 matches no empty pair: nothing else is removed or created. */
	VEXPECT_TRUE(btree_remove64(&t, 0) == nullptr);
	VEXPECT_EQ(-ENOENT, btree_update64(&t, 0, (void *)1));
	VEXPECT_EQ(9u, btree_visitor64(&t, 0, nullptr));

	/* Down to one leaf: height 1; the last key: empty. */
	for (u64 k = 9; k >= 2; k--)
		VEXPECT_TRUE(btree_remove64(&t, k * 10) == (void *)(k * 16)) << k;
	VEXPECT_EQ(1, t.h.height);
	VEXPECT_TRUE(btree_remove64(&t, 10) == (void *)16);
	VEXPECT_EQ(0, t.h.height);
	VEXPECT_TRUE(t.h.node == nullptr);
	VEXPECT_EQ(0, arena_in_use);
}

VTEST(btree, absent_zero_in_a_single_leaf)
{
	btree_headl t;
	arena_reset();
	btree_init_mempooll(&t, &test_pool);
	for (unsigned long k = 5; k <= 7; k++)
		VASSERT_EQ(0, btree_insertl(&t, k, (void *)(k * 8), GFP_KERNEL));
	VEXPECT_TRUE(btree_removel(&t, 0) == nullptr);
	VEXPECT_TRUE(btree_lookupl(&t, 5) == (void *)40);
	VEXPECT_EQ(-ENOENT, btree_updatel(&t, 0, (void *)8));
	VEXPECT_TRUE(btree_lookupl(&t, 0) == nullptr);
	VEXPECT_EQ(3u, btree_visitorl(&t, 0, nullptr));
	btree_grim_visitorl(&t, 0, nullptr);
	VEXPECT_EQ(0, arena_in_use);
}

VTEST(btree, merge_moves_everything_and_refuses_shared_keys)
{
	btree_head128 a, b;
	arena_reset();
	btree_init_mempool128(&a, &test_pool);
	btree_init_mempool128(&b, &test_pool);

	/* Into an empty target: the tree is handed over. */
	VASSERT_EQ(0, btree_insert128(&b, 1, 2, (void *)8, GFP_KERNEL));
	VEXPECT_EQ(0, btree_merge128(&a, &b, GFP_KERNEL));
	VEXPECT_TRUE(b.h.node == nullptr);
	VEXPECT_TRUE(btree_lookup128(&a, 1, 2) == (void *)8);

	for (u64 i = 0; i < 40; i++)
		VASSERT_EQ(0, btree_insert128(&b, i % 3, i, (void *)(0x100 + i * 8), GFP_KERNEL));
	VEXPECT_EQ(0, btree_merge128(&a, &b, GFP_KERNEL));
	VEXPECT_TRUE(b.h.node == nullptr);
	VEXPECT_EQ(41u, btree_visitor128(&a, 0, nullptr));
	for (u64 i = 0; i < 40; i++)
		VEXPECT_TRUE(btree_lookup128(&a, i % 3, i) == (void *)(0x100 + i * 8)) << i;

	/* A key in both trees: the merge stops there and reports it. */
	VASSERT_EQ(0, btree_insert128(&b, 5, 0, (void *)0x10, GFP_KERNEL));
	VASSERT_EQ(0, btree_insert128(&b, 1, 2, (void *)0x18, GFP_KERNEL));
	VASSERT_EQ(0, btree_insert128(&b, 0, 9, (void *)0x20, GFP_KERNEL));
	VEXPECT_EQ(-EEXIST, btree_merge128(&a, &b, GFP_KERNEL));
	VEXPECT_TRUE(btree_lookup128(&a, 5, 0) == (void *)0x10);  /* moved */
	VEXPECT_TRUE(btree_lookup128(&a, 1, 2) == (void *)8);     /* kept */
	VEXPECT_TRUE(btree_lookup128(&b, 1, 2) == (void *)0x18);  /* left in victim */
	VEXPECT_TRUE(btree_lookup128(&b, 0, 9) == (void *)0x20);
	VEXPECT_TRUE(btree_lookup128(&b, 5, 0) == nullptr);

	u64 k1 = 0, k2 = 0;
	VEXPECT_TRUE(btree_last128(&a, &k1, &k2) == (void *)0x10);
	VEXPECT_EQ(5ULL, k1);
	VEXPECT_EQ(0ULL, k2);
	k1 = 1, k2 = 0;
	VEXPECT_TRUE(btree_get_prev128(&a, &k1, &k2) == (void *)(0x100 + 39 * 8)); /* key (0, 39) */
	VEXPECT_EQ(0ULL, k1);
	VEXPECT_EQ(39ULL, k2);

	btree_grim_visitor128(&a, 0, nullptr);
	btree_grim_visitor128(&b, 0, nullptr);
	VEXPECT_EQ(0, arena_in_use);
}

VTEST(btree, failed_allocations_leave_the_tree_whole)
{
	btree_head32 t;
	arena_reset();
	btree_init_mempool32(&t, &test_pool);

	/*
	 * Failing insertions ask without direct reclaim: with it, the node
	 * pool would wait for an element instead of failing.
	 */
	/* An empty tree cannot grow. */
	fail_after = 0;
	VEXPECT_EQ(-ENOMEM, btree_insert32(&t, 1, (void *)8, GFP_NOWAIT));
	VEXPECT_EQ(0, t.h.height);
	fail_after = -1;

	for (u32 k = 0; k < 8; k++)
		VASSERT_EQ(0, btree_insert32(&t, k, (void *)(8 + k * 8UL), GFP_KERNEL));
	/* The full leaf needs a sibling and a new root: fail each in turn. */
	for (int allowed = 0; allowed < 2; allowed++) {
		fail_after = allowed;
		VEXPECT_EQ(-ENOMEM, btree_insert32(&t, 100, (void *)8, GFP_NOWAIT)) << allowed;
		fail_after = -1;
		VEXPECT_EQ(8u, btree_visitor32(&t, 0, nullptr));
		VEXPECT_TRUE(btree_lookup32(&t, 100) == nullptr);
		for (u32 k = 0; k < 8; k++)
			VEXPECT_TRUE(btree_lookup32(&t, k) == (void *)(8 + k * 8UL)) << k;
	}
	VEXPECT_EQ(0, btree_insert32(&t, 100, (void *)8, GFP_KERNEL));
	btree_grim_visitor32(&t, 0, nullptr);
	VEXPECT_EQ(0, arena_in_use);
}
