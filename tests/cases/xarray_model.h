/*
 * The model the XArray tests compare against, and the random choices they
 * make: shared by the tests that run everywhere and the host-only ones.
 */
#pragma once

#include "xarray_check.h"

namespace xa_test {

/*
 * The model: disjoint entries [first, last] in index order, each with its
 * entry (the zero entry for a reservation) and marks. A store replaces
 * every entry it touches; the stored entry covers them all and keeps the
 * union of their marks, as the tree does (a multi-index entry is always
 * replaced as a whole).
 */
struct mext {
	unsigned long last;
	void *entry;
	unsigned int marks;
};

struct xa_model {
	small_map<mext, 400> m;
	bool track_free = false, zero_busy = false;

	/* Position of the entry containing i, or -1. */
	int at(unsigned long i) const
	{
		int p = m.lower(i);

		if (p < m.n && m.key[p] == i)
			return p;
		if (p > 0 && m.val[p - 1].last >= i)
			return p - 1;
		return -1;
	}
	/* Position of the first entry ending at or after i. */
	int from(unsigned long i) const
	{
		int p = at(i);

		return p >= 0 ? p : m.lower(i);
	}
	void *raw(unsigned long i) const
	{
		int p = at(i);

		return p < 0 ? nullptr : m.val[p].entry;
	}
	bool store(unsigned long first, unsigned long last, void *entry)
	{
		unsigned long lo = first, hi = last;
		unsigned int marks = 0;
		int p = from(first);

		while (p < m.n && m.key[p] <= last) {
			lo = min(lo, m.key[p]);
			hi = max(hi, m.val[p].last);
			marks |= m.val[p].marks;
			m.erase_at(p);
		}
		if (entry)
			return m.put(lo, {hi, entry, marks});
		return true;
	}
	bool present_for(int p, xa_mark_t filter) const
	{
		if (xa_is_zero(m.val[p].entry))
			return false;
		return filter == XA_PRESENT || (m.val[p].marks >> filter) & 1;
	}
	bool is_free(unsigned long i) const
	{
		if (zero_busy && i == 0)
			return false;
		return at(i) < 0;
	}
	/* The lowest free index in [min, max], or false. */
	bool lowest_free(unsigned long min, unsigned long max, unsigned long *out) const
	{
		unsigned long i = min;
		int p = from(min);

		if (min > max)
			return false;
		if (zero_busy && i == 0)
			i = 1;
		for (; p < m.n; p++) {
			if (m.key[p] > i)
				break;
			if (m.val[p].last >= i) {
				if (m.val[p].last >= max)
					return false;
				i = m.val[p].last + 1;
			}
		}
		if (i > max)
			return false;
		*out = i;
		return true;
	}
};

/* Indices from every region of the space: small, medium, near the top, anywhere. */
inline unsigned long pick_index(test_rng &rng)
{
	switch (rng.below(10)) {
	case 0:
	case 1:
	case 2:
	case 3:
		return rng.below(300);
	case 4:
		return rng.below(1U << 20);
	case 5:
		return ULONG_MAX - rng.below(300);
	case 6:
		return rng.next();
	case 7:
		return (unsigned long)rng.below(64) << (6 * rng.below(11));
	default:
		return 4096 + rng.below(5000);
	}
}

inline unsigned int pick_order(test_rng &rng)
{
	unsigned int r = rng.below(100);

	if (r < 60)
		return 0;
	if (r < 97)
		return 1 + rng.below(14);
	return 50 + rng.below(15);
}

/* Distinct 8-byte aligned objects for pointer entries. */
inline u64 test_objects[64] __aligned(8);

inline void *ptr_entry(unsigned int i)
{
	return &test_objects[i % 64];
}

inline void *pick_entry(test_rng &rng)
{
	if (rng.below(2))
		return xa_mk_value(rng.next() >> 24);
	return ptr_entry(rng.below(64));
}

/* The block the greedy range store uses next: largest aligned one from first within last. */
inline unsigned int range_block_order(unsigned long first, unsigned long last)
{
	unsigned int order = first ? (unsigned int)__builtin_ctzl(first) : 64;
	unsigned long span = last - first;
	unsigned int fit = span == ULONG_MAX ? 64 : 63 - (unsigned int)__builtin_clzl(span + 1);

	return order < fit ? order : fit;
}

inline unsigned long block_last(unsigned long first, unsigned int order)
{
	return order >= 64 ? ULONG_MAX : first + ((1UL << order) - 1);
}

} // namespace xa_test
