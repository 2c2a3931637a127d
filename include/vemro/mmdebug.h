/*
 * Page dumps, flag names and page poisoning.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/bug.h>

struct page;

/* The page flags occupy the low bits of the page's flag word. */
#define NR_PAGEFLAGS 24

/* One row of a flag-name table; a table ends with a zero mask. */
struct trace_print_flags {
	unsigned long mask;
	const char *name;
};

__BEGIN_DECLS
extern const struct trace_print_flags pageflag_names[];
extern const struct trace_print_flags vmaflag_names[];
extern const struct trace_print_flags gfpflag_names[];

/*
 * The names of the rows whose bits are all set in @flags, joined by "|";
 * combined rows listed first win over their parts. Bits no row names
 * follow as one hexadecimal number. Returns the length written.
 */
int format_flag_names(char *buf, size_t size, unsigned long flags, const struct trace_print_flags *names);

/* Everything known about one page descriptor, at warning level. */
void dump_page(struct page *page, const char *reason);
void __dump_page(struct page *page, const char *reason);

/* Page poisoning ("page_poison"): freed pages are filled with 0xaa. */
bool page_poisoning_enabled(void);
void kernel_poison_pages(struct page *page, int numpages, int enable);
__END_DECLS

#define PAGE_POISON 0xaa

#define VM_BUG_ON(cond) BUG_ON(cond)
#define VM_BUG_ON_PAGE(cond, page)          \
	do {                                \
		if (unlikely(cond)) {       \
			dump_page(page, "VM_BUG_ON_PAGE(" #cond ")"); \
			BUG();              \
		}                           \
	} while (0)
#define VM_WARN_ON(cond) WARN_ON(cond)
#define VM_WARN_ON_ONCE(cond) WARN_ON_ONCE(cond)
