/* Unwind-table search and sort (see orc_table.h). */
#include <vemro/sort.h>
#include "orc_table.h"

struct orc_entry *__orc_find(int *ip_table, struct orc_entry *u_table, unsigned int num, unsigned long ip)
{
	int *first = ip_table, *last = ip_table + num - 1, *found = ip_table;

	if (!num)
		return nullptr;
	while (first <= last) {
		int *mid = first + (last - first) / 2;

		if (orc_ip(mid) <= ip) {
			found = mid;
			first = mid + 1;
		} else {
			last = mid - 1;
		}
	}
	return u_table + (found - ip_table);
}

/* The pair being sorted: the comparison and swap callbacks take only element pointers. */
static int *cur_orc_ip_table;
static struct orc_entry *cur_orc_table;

static void orc_sort_swap(void *_a, void *_b, int size)
{
	int *a = (int *)_a, *b = (int *)_b, tmp;
	int delta = (int)((char *)_b - (char *)_a);
	struct orc_entry *orc_a = cur_orc_table + (a - cur_orc_ip_table);
	struct orc_entry *orc_b = cur_orc_table + (b - cur_orc_ip_table);
	struct orc_entry orc_tmp;

	/* Both offsets are relative to their own slots: moving one moves its base. */
	tmp = *a;
	*a = *b + delta;
	*b = tmp - delta;

	orc_tmp = *orc_a;
	*orc_a = *orc_b;
	*orc_b = orc_tmp;
}

static int orc_sort_cmp(const void *_a, const void *_b)
{
	const int *a = (const int *)_a, *b = (const int *)_b;
	unsigned long a_val = orc_ip(a), b_val = orc_ip(b);
	struct orc_entry *orc_a;

	if (a_val > b_val)
		return 1;
	if (a_val < b_val)
		return -1;
	/* Never equal: a section terminator goes before the real record at its address. */
	orc_a = cur_orc_table + (a - cur_orc_ip_table);
	return orc_a->sp_reg == ORC_REG_UNDEFINED && !orc_a->end ? -1 : 1;
}

void orc_sort_tables(int *ip_table, struct orc_entry *u_table, unsigned int num)
{
	cur_orc_ip_table = ip_table;
	cur_orc_table = u_table;
	sort(ip_table, num, sizeof(int), orc_sort_cmp, orc_sort_swap);
}
