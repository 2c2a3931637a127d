/*
 * Host tests only: the warnings kernel code reported through __warn_printk
 * and __warn, as recorded by tests/host/shim/warn_shim.cpp. Reports are
 * kept for the whole run, so a test can check a once-only site no matter
 * which test reached it first.
 */
#pragma once

#include <cstddef>

struct host_warning {
	const char *file;	/* where __warn was called from */
	int line;
	const char *message;	/* the text of the preceding __warn_printk */
};

/* Number of warnings reported so far. */
size_t host_warn_count(void);
/* Warning @i (0 is the oldest); valid until the next report. */
host_warning host_warn_get(size_t i);
/* Reports whose message starts with @prefix. */
size_t host_warn_count_prefix(const char *prefix);
