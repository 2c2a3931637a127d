/*
 * Describing a top-level page table as ranges with uniform attributes,
 * and the check for writable and executable pages. The walks read the
 * tables without locks: run them where the tables do not change.
 */
#pragma once

#include <vemro/types.h>
#include <asm/pgtable_types.h>

struct seq_file;

__BEGIN_DECLS
/*
 * The walk: @pgd null is the kernel's reference table (then nothing goes
 * to the log). Lines go to the log with @dmesg, else into @m when given.
 * Returns the W+X pages counted with @checkwx.
 */
unsigned long ptdump_walk_pgd_level_core(struct seq_file *m, pgd_t *pgd, bool checkwx, bool dmesg);
void ptdump_walk_pgd_level(struct seq_file *m, pgd_t *pgd);
void ptdump_walk_pgd_level_debugfs(struct seq_file *m, pgd_t *pgd, bool user);
/* Reports "x86/mm: Checked W+X mappings: ..." for the kernel's table. */
void ptdump_walk_pgd_level_checkwx(void);
void ptdump_walk_user_pgd_level_checkwx(void);
__END_DECLS
