/* Sorting and binary search. */
#include <vtest.h>
#include <vemro/sort.h>
#include <vemro/string.h>

namespace {

int cmp_int(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y;
}

struct rec12 {
	u32 key, a, b;
};
int cmp_rec12(const void *a, const void *b)
{
	u32 x = ((const rec12 *)a)->key, y = ((const rec12 *)b)->key;
	return x < y ? -1 : x > y;
}

int cmp_byte3(const void *a, const void *b)
{
	return memcmp(a, b, 3);
}

int calls;
int cmp_counting(const void *a, const void *b)
{
	calls++;
	return cmp_int(a, b);
}

} // namespace

VTEST(sorting, orders_every_length_up_to_64)
{
	/* A fixed pseudo-random sequence with duplicates, sorted at every length. */
	int v[64], ref[64];
	for (int n = 0; n <= 64; n++) {
		u32 x = 12345u + n;
		for (int i = 0; i < n; i++) {
			x = x * 1103515245u + 12345u;
			v[i] = (int)((x >> 16) % 50) - 25;
			ref[i] = v[i];
		}
		sort(v, n, sizeof(int), cmp_int, nullptr);
		/* insertion sort as the reference */
		for (int i = 1; i < n; i++)
			for (int j = i; j > 0 && ref[j - 1] > ref[j]; j--) {
				int t = ref[j];
				ref[j] = ref[j - 1];
				ref[j - 1] = t;
			}
		for (int i = 0; i < n; i++)
			VASSERT_EQ(ref[i], v[i]) << "length " << n << " index " << i;
	}
}

VTEST(sorting, twelve_and_three_byte_elements_move_whole)
{
	rec12 r[5] = {{5, 50, 500}, {1, 10, 100}, {4, 40, 400}, {2, 20, 200}, {3, 30, 300}};
	sort(r, 5, sizeof(rec12), cmp_rec12, nullptr);
	for (u32 i = 0; i < 5; i++) {
		VEXPECT_EQ(i + 1, r[i].key);
		VEXPECT_EQ((i + 1) * 10, r[i].a);
		VEXPECT_EQ((i + 1) * 100, r[i].b);
	}
	char b3[] = "zzaccbbba";
	sort(b3, 3, 3, cmp_byte3, nullptr);
	VEXPECT_STREQ("bbaccbzza", b3);
}

VTEST(sorting, nothing_to_do_for_tiny_arrays)
{
	int one = 7;
	calls = 0;
	sort(&one, 1, sizeof(int), cmp_counting, nullptr);
	sort(nullptr, 0, sizeof(int), cmp_counting, nullptr);
	sort(&one, 5, 0, cmp_counting, nullptr);
	VEXPECT_EQ(0, calls);
	VEXPECT_EQ(7, one);
}

VTEST(binary_search, finds_present_and_misses_absent)
{
	int v[] = {1, 3, 5, 7, 9, 11};
	for (int i = 0; i < 6; i++) {
		const int *p = (const int *)bsearch(&v[i], v, 6, sizeof(int), cmp_int);
		VEXPECT_EQ(&v[i], p);
	}
	for (int k = 0; k <= 12; k += 2)
		VEXPECT_EQ(nullptr, bsearch(&k, v, 6, sizeof(int), cmp_int)) << "key " << k;
	int k = 1;
	VEXPECT_EQ(nullptr, bsearch(&k, v, 0, sizeof(int), cmp_int));
	calls = 0;
	VEXPECT_EQ(&v[0], bsearch(&k, v, 1, sizeof(int), cmp_counting));
	VEXPECT_EQ(1, calls);
}
