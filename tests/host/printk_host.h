/*
 * Host-test hooks into the kernel log (built only with VEMRO_HOST): reset
 * the log and console state between tests, look at the ring, and reach the
 * file-local helpers and boot options.
 */
#pragma once

#include <vemro/types.h>

struct printk_host_state {
	u64 first_seq, next_seq, clear_seq, console_seq;
	u32 first_idx, next_idx, clear_idx, buf_len;
	unsigned long new_buf_len;
	const char *buf;
	size_t cont_len;
};

struct printk_host_record {
	u64 seq;
	u32 idx;
	u64 ts_nsec;
	u16 len, text_len, dict_len;
	u8 facility, flags, level;
	const char *text;
	const char *dict;
};

extern "C" {
/* Back to the boot state: static ring, no records, no consoles, default levels. */
void printk_host_reset(void);
/* Use a caller's (4-aligned) ring instead of the static one until the next reset. */
void printk_host_use_ring(char *buf, u32 len);
void printk_host_set_time(bool on);
void printk_host_get_state(struct printk_host_state *st);
bool printk_host_get_record(u64 seq, struct printk_host_record *r);
/* The text form of a stored record (buf null: only count). */
size_t printk_host_print_text(u64 seq, bool syslog, bool time, char *buf, size_t size);
/* The structured form: header and body. */
size_t printk_host_print_ext(u64 seq, char *buf, size_t size);
/* Stores a pending continuation line as a record of its own. */
void printk_host_cont_flush(void);
/* Runs fn with logbuf_lock held, inside the printk-safe section. */
void printk_host_under_logbuf_lock(void (*fn)(void *), void *arg);
/* Calls the handler of one of the log's boot options; -ENOENT if unknown. */
int printk_host_param(const char *name, char *value);
int printk_late_init(void);

void printk_safe_host_reset(void);
int printk_safe_host_len(void);
void printk_safe_host_set_len(int len);
void printk_safe_host_set_ready(int ready);

/* Host stand-ins (tests/host/shim/printk_host_shim.cpp). */
extern u64 vemro_host_clock_ns;
extern int vemro_host_con_initcalls;
extern int vemro_host_warnings;
extern char __init_begin[], __init_end[];
}
