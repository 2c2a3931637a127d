/* The output side of sequence files. */
#include <vemro/seq_file.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <stdarg.h>

static void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

void seq_printf(struct seq_file *m, const char *f, ...)
{
	va_list args;
	int len;

	if (m->count >= m->size)
		return;
	va_start(args, f);
	len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
	va_end(args);
	if (m->count + (size_t)len < m->size)
		m->count += (size_t)len;
	else
		seq_set_overflow(m);
}

void seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);

	if (m->count + len >= m->size) {
		seq_set_overflow(m);
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}

void seq_putc(struct seq_file *m, char c)
{
	if (m->count < m->size)
		m->buf[m->count++] = c;
}
