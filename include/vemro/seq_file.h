/*
 * Sequence files: text output built a piece at a time into a buffer. Only
 * the output side exists so far: the owner of a record points buf and size
 * at its own storage; what does not fit is dropped and counted as
 * overflow. Opening, iterating and reading come with the file systems.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct seq_file {
	char *buf;
	size_t size;
	size_t count;
};

__BEGIN_DECLS
void seq_printf(struct seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
__END_DECLS

/* Output was dropped: the buffer is full. */
static inline bool seq_has_overflowed(const struct seq_file *m)
{
	return m->count == m->size;
}
