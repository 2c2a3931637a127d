/*
 * In-memory B+trees mapping fixed-length keys to non-null pointers. Nodes
 * are two cache lines (128 bytes) taken from a memory pool, so callers can
 * reserve nodes for inserts that must not fail. Keys are one or two
 * unsigned longs (the geometries btree_geo32, btree_geo64, btree_geo128);
 * a two-long key compares with long 0 as the more significant.
 *
 * Nothing here locks: the caller serialises every operation on a tree.
 * The typed forms below (l, 32, 64, 128) pass the matching geometry.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>
#include <vemro/mempool.h>

struct btree_head {
	unsigned long *node; /* the root, or null */
	mempool_t *mempool;
	int height;          /* 0 empty, 1 when the root is a leaf */
};

struct btree_geo {
	int keylen;   /* longs per key */
	int no_pairs; /* key/value pairs per node */
	int no_longs; /* longs of the keys in a node */
};

#define BTREE_NODESIZE 128
#define BTREE_MAX_KEYLEN 2

typedef void (*btree_visitor_t)(void *elem, unsigned long opaque, unsigned long *key,
				size_t index, void *func2);

__BEGIN_DECLS
extern struct btree_geo btree_geo32;
extern struct btree_geo btree_geo64;
extern struct btree_geo btree_geo128;

/* The pool's element allocator and releaser for tree nodes. */
void *btree_alloc(gfp_t gfp_mask, void *pool_data);
void btree_free(void *element, void *pool_data);

/* An empty tree with a pool of its own: 0 or -ENOMEM. */
__must_check int btree_init(struct btree_head *head);
/* An empty tree whose nodes come from the caller's pool. */
void btree_init_mempool(struct btree_head *head, mempool_t *mempool);
/*
 * Frees the root and destroys the tree's pool; the tree must be empty, or
 * emptied by btree_grim_visitor. A tree on the caller's pool is emptied
 * with btree_grim_visitor instead, and the caller keeps its pool.
 */
void btree_destroy(struct btree_head *head);

void *btree_lookup(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
/* 0, or -ENOENT when the key is absent. */
int btree_update(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val);
/* val must not be null and the key must be absent. 0 or -ENOMEM. */
__must_check int btree_insert(struct btree_head *head, struct btree_geo *geo, unsigned long *key,
			      void *val, gfp_t gfp);
/* The removed value, or null when the key is absent. */
void *btree_remove(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
/*
 * Moves every entry of victim into target: 0, -ENOMEM, or -EEXIST when a
 * key is in both (that key stays in victim). Entries moved so far stay moved.
 */
__must_check int btree_merge(struct btree_head *target, struct btree_head *victim,
			     struct btree_geo *geo, gfp_t gfp);
/* The value of the largest key, copied to key; null for an empty tree. */
void *btree_last(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
/* The value of the largest key below key, copied back to key; null if none. */
void *btree_get_prev(struct btree_head *head, struct btree_geo *geo, unsigned long *key);

/*
 * Calls func(value, opaque, key, index, func2) for every entry from the
 * largest key down and returns the count; with func2 null only counts.
 */
size_t btree_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
		     btree_visitor_t func, void *func2);
/* The same, giving every node back to the pool; the tree is empty after. */
size_t btree_grim_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  btree_visitor_t func, void *func2);

/* Adapters that pass the key to a typed visitor func2(elem, opaque, key, index). */
void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor32(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor64(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor128(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
__END_DECLS

#ifdef __cplusplus
/*
 * The typed trees: each key width has a head type of its own, so a tree
 * cannot be handed to the operations of another width by mistake.
 */
struct btree_headl {
	struct btree_head h;
};
struct btree_head32 {
	struct btree_head h;
};
struct btree_head64 {
	struct btree_head h;
};
struct btree_head128 {
	struct btree_head h;
};

#define BTREE_TYPED_OPS(sfx, head_t, key_t, geo, tvis_t)                                      \
	static inline int btree_init_mempool##sfx(head_t *head, mempool_t *mempool)           \
	{                                                                                      \
		btree_init_mempool(&head->h, mempool);                                         \
		return 0;                                                                      \
	}                                                                                      \
	__must_check static inline int btree_init##sfx(head_t *head) { return btree_init(&head->h); } \
	static inline void btree_destroy##sfx(head_t *head) { btree_destroy(&head->h); }      \
	static inline void *btree_lookup##sfx(head_t *head, key_t key)                         \
	{                                                                                      \
		unsigned long k = key;                                                         \
		return btree_lookup(&head->h, &geo, &k);                                       \
	}                                                                                      \
	__must_check static inline int btree_insert##sfx(head_t *head, key_t key, void *val,   \
							 gfp_t gfp)                            \
	{                                                                                      \
		unsigned long k = key;                                                         \
		return btree_insert(&head->h, &geo, &k, val, gfp);                             \
	}                                                                                      \
	static inline int btree_update##sfx(head_t *head, key_t key, void *val)                \
	{                                                                                      \
		unsigned long k = key;                                                         \
		return btree_update(&head->h, &geo, &k, val);                                  \
	}                                                                                      \
	static inline void *btree_remove##sfx(head_t *head, key_t key)                         \
	{                                                                                      \
		unsigned long k = key;                                                         \
		return btree_remove(&head->h, &geo, &k);                                       \
	}                                                                                      \
	static inline void *btree_last##sfx(head_t *head, key_t *key)                          \
	{                                                                                      \
		unsigned long k;                                                               \
		void *val = btree_last(&head->h, &geo, &k);                                    \
		if (val)                                                                       \
			*key = (key_t)k;                                                       \
		return val;                                                                    \
	}                                                                                      \
	static inline void *btree_get_prev##sfx(head_t *head, key_t *key)                      \
	{                                                                                      \
		unsigned long k = *key;                                                        \
		void *val = btree_get_prev(&head->h, &geo, &k);                                \
		if (val)                                                                       \
			*key = (key_t)k;                                                       \
		return val;                                                                    \
	}                                                                                      \
	__must_check static inline int btree_merge##sfx(head_t *target, head_t *victim,        \
							gfp_t gfp)                             \
	{                                                                                      \
		return btree_merge(&target->h, &victim->h, &geo, gfp);                         \
	}                                                                                      \
	static inline size_t btree_visitor##sfx(head_t *head, unsigned long opaque, tvis_t func2) \
	{                                                                                      \
		return btree_visitor(&head->h, &geo, opaque, visitor##sfx, (void *)func2);     \
	}                                                                                      \
	static inline size_t btree_grim_visitor##sfx(head_t *head, unsigned long opaque,       \
						     tvis_t func2)                             \
	{                                                                                      \
		return btree_grim_visitor(&head->h, &geo, opaque, visitor##sfx, (void *)func2); \
	}

typedef void (*btree_visitorl_t)(void *elem, unsigned long opaque, unsigned long key, size_t index);
typedef void (*btree_visitor32_t)(void *elem, unsigned long opaque, u32 key, size_t index);
typedef void (*btree_visitor64_t)(void *elem, unsigned long opaque, u64 key, size_t index);
typedef void (*btree_visitor128_t)(void *elem, unsigned long opaque, u64 key1, u64 key2,
				   size_t index);

BTREE_TYPED_OPS(l, btree_headl, unsigned long, btree_geo32, btree_visitorl_t)
BTREE_TYPED_OPS(32, btree_head32, u32, btree_geo32, btree_visitor32_t)
BTREE_TYPED_OPS(64, btree_head64, u64, btree_geo64, btree_visitor64_t)
#undef BTREE_TYPED_OPS

/* 128-bit keys: two 64-bit halves, the more significant first. */
static inline int btree_init_mempool128(btree_head128 *head, mempool_t *mempool)
{
	btree_init_mempool(&head->h, mempool);
	return 0;
}
__must_check static inline int btree_init128(btree_head128 *head) { return btree_init(&head->h); }
static inline void btree_destroy128(btree_head128 *head) { btree_destroy(&head->h); }
static inline void *btree_lookup128(btree_head128 *head, u64 k1, u64 k2)
{
	unsigned long key[2] = {k1, k2};
	return btree_lookup(&head->h, &btree_geo128, key);
}
__must_check static inline int btree_insert128(btree_head128 *head, u64 k1, u64 k2, void *val,
					       gfp_t gfp)
{
	unsigned long key[2] = {k1, k2};
	return btree_insert(&head->h, &btree_geo128, key, val, gfp);
}
static inline int btree_update128(btree_head128 *head, u64 k1, u64 k2, void *val)
{
	unsigned long key[2] = {k1, k2};
	return btree_update(&head->h, &btree_geo128, key, val);
}
static inline void *btree_remove128(btree_head128 *head, u64 k1, u64 k2)
{
	unsigned long key[2] = {k1, k2};
	return btree_remove(&head->h, &btree_geo128, key);
}
static inline void *btree_last128(btree_head128 *head, u64 *k1, u64 *k2)
{
	unsigned long key[2];
	void *val = btree_last(&head->h, &btree_geo128, key);
	if (val) {
		*k1 = key[0];
		*k2 = key[1];
	}
	return val;
}
static inline void *btree_get_prev128(btree_head128 *head, u64 *k1, u64 *k2)
{
	unsigned long key[2] = {*k1, *k2};
	void *val = btree_get_prev(&head->h, &btree_geo128, key);
	if (val) {
		*k1 = key[0];
		*k2 = key[1];
	}
	return val;
}
__must_check static inline int btree_merge128(btree_head128 *target, btree_head128 *victim,
					      gfp_t gfp)
{
	return btree_merge(&target->h, &victim->h, &btree_geo128, gfp);
}
static inline size_t btree_visitor128(btree_head128 *head, unsigned long opaque,
				      btree_visitor128_t func2)
{
	return btree_visitor(&head->h, &btree_geo128, opaque, visitor128, (void *)func2);
}
static inline size_t btree_grim_visitor128(btree_head128 *head, unsigned long opaque,
					   btree_visitor128_t func2)
{
	return btree_grim_visitor(&head->h, &btree_geo128, opaque, visitor128, (void *)func2);
}
#endif
