/*
 * Sorting and searching exception tables. Entries hold offsets relative to
 * their own fields, so moving an entry means adjusting its offsets.
 */
#include <vemro/kernel.h>
#include <vemro/sort.h>
#include <vemro/printk.h>
#include <asm/extable.h>

static void swap_ex(void *a, void *b, int size)
{
	struct exception_table_entry *x = (struct exception_table_entry *)a;
	struct exception_table_entry *y = (struct exception_table_entry *)b;
	struct exception_table_entry tmp = *x;
	int delta = (int)((char *)b - (char *)a);

	x->insn = y->insn + delta;
	y->insn = tmp.insn - delta;
	x->fixup = y->fixup + delta;
	y->fixup = tmp.fixup - delta;
	x->handler = y->handler + delta;
	y->handler = tmp.handler - delta;
}

static int cmp_ex_sort(const void *a, const void *b)
{
	unsigned long x = ex_insn_addr((const struct exception_table_entry *)a);
	unsigned long y = ex_insn_addr((const struct exception_table_entry *)b);
	return x > y ? 1 : (x < y ? -1 : 0);
}

void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	sort(start, finish - start, sizeof(*start), cmp_ex_sort, swap_ex);
}

static int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long k = *(const unsigned long *)key;
	unsigned long e = ex_insn_addr((const struct exception_table_entry *)elt);
	return k > e ? 1 : (k < e ? -1 : 0);
}

const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
						   unsigned long value)
{
	return (const struct exception_table_entry *)bsearch(&value, base, num, sizeof(*base), cmp_ex_search);
}

/* The build sorts the image's table and clears this flag. */
int main_extable_sort_needed __section(".data") = 1;

void sort_main_extable(void)
{
	if (main_extable_sort_needed && (const void *)__stop___ex_table > (const void *)__start___ex_table) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(__start___ex_table, __stop___ex_table);
	}
}

const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	return search_extable(__start___ex_table, __stop___ex_table - __start___ex_table, addr);
}
