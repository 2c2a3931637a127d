/* The default line discipline's per-terminal record: the read and echo rings. */
#pragma once

#include <vemro/types.h>
#include <vemro/bitmap.h>
#include <vemro/mutex.h>

#define N_TTY_BUF_SIZE 4096

/* One terminal's n_tty state: filled by the receive pass, drained by readers and echo output. */
struct n_tty_data {
	/* Producer side. */
	size_t read_head;
	size_t commit_head;
	size_t canon_head;
	size_t echo_head;
	size_t echo_commit __guarded_by(output_lock);
	size_t echo_mark;
	DECLARE_BITMAP(char_map, 256);

	unsigned long overrun_time;
	int num_overrun;
	bool no_room;
	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1;
	unsigned char push : 1;

	unsigned char read_buf[N_TTY_BUF_SIZE];
	DECLARE_BITMAP(read_flags, N_TTY_BUF_SIZE);
	unsigned char echo_buf[N_TTY_BUF_SIZE];

	/* Consumer side. */
	alignas(64) size_t read_tail;
	size_t line_start;
	unsigned int column __guarded_by(output_lock);
	unsigned int canon_column __guarded_by(output_lock);
	size_t echo_tail __guarded_by(output_lock);

	struct mutex output_lock;
};

