/* Sorting and searching exception tables of self-relative records. */
#include <vtest.h>
#include <vemro/kernel.h>
#include <asm/extable.h>

namespace {

constexpr int table_len = 23;
struct exception_table_entry table[table_len];
char targets[64];

/* Entry i points at instruction targets[key], fix-up targets[key + 1], handler targets[key + 2]. */
void set_entry(struct exception_table_entry *e, int key)
{
	e->insn = (int)((unsigned long)&targets[key] - (unsigned long)&e->insn);
	e->fixup = (int)((unsigned long)&targets[key + 1] - (unsigned long)&e->fixup);
	e->handler = (int)((unsigned long)&targets[key + 2] - (unsigned long)&e->handler);
}

} // namespace

VTEST(extable, sorted_records_keep_their_targets)
{
	for (int i = 0; i < table_len; i++)
		set_entry(&table[i], (i * 7) % table_len * 2);
	sort_extable(table, table + table_len);
	for (int i = 0; i < table_len; i++) {
		unsigned long insn = ex_insn_addr(&table[i]);
		VASSERT_EQ((unsigned long)&targets[2 * i], insn) << i;
		VEXPECT_EQ(insn + 1, ex_fixup_addr(&table[i])) << i;
		VEXPECT_EQ(insn + 2, (unsigned long)ex_fixup_handler(&table[i])) << i;
	}
	for (int i = 0; i < table_len; i++)
		VEXPECT_EQ(&table[i], search_extable(table, table_len, (unsigned long)&targets[2 * i]));
	VEXPECT_EQ(nullptr, search_extable(table, table_len, (unsigned long)&targets[1]));
	VEXPECT_EQ(nullptr, search_extable(table, table_len, (unsigned long)&targets[63]));
	VEXPECT_EQ(nullptr, search_extable(table, 0, (unsigned long)&targets[0]));
}
