/*
 * The default line discipline, input side: every byte the flip buffers
 * deliver is processed into the read ring (line editing, signals, flow
 * control) and echoed through the echo ring.
 *
 * The read ring has one producer (the receive pass) and one consumer (a
 * reader): the producer reads read_tail with acquire ordering and
 * publishes commit_head and canon_head with release stores. The echo ring
 * is filled without a lock by the receive pass and drained under
 * output_lock, which also orders echoes against written output.
 */
#include <vemro/tty.h>
#include <vemro/tty_ldisc.h>
#include <vemro/n_tty.h>
#include <vemro/bitmap.h>
#include <vemro/bitops.h>
#include <vemro/ctype.h>
#include <vemro/jiffies.h>
#include <vemro/pid.h>
#include <vemro/printk.h>
#include <vemro/signal.h>
#include <vemro/string.h>
#include <vemro/vmalloc.h>
#include <vemro/errno.h>
#include <uapi/vemro/termios.h>

/* Echoes go to the driver in blocks while input arrives. */
#define ECHO_BLOCK 256
/* Unprocessed echoes beyond this are dropped from the oldest end. */
#define ECHO_DISCARD_WATERMARK (N_TTY_BUF_SIZE - (ECHO_BLOCK + 32))
/* Throttle the driver when less room than this is left. */
#define TTY_THRESHOLD_THROTTLE 128

#define ECHO_OP_START       0xff
#define ECHO_OP_MOVE_BACK_COL 0x80
#define ECHO_OP_SET_CANON_COL 0x81
#define ECHO_OP_ERASE_TAB   0x82

enum { ERASE, WERASE, KILL };

static inline struct n_tty_data *ldata_of(struct tty_struct *tty)
{
	return (struct n_tty_data *)tty->disc_data;
}

/* The modes, read by code that holds termios_rwsem at least for reading. */
static inline tcflag_t iflag(struct tty_struct *tty, tcflag_t f) __requires_shared(tty->termios_rwsem)
{
	return tty->termios.c_iflag & f;
}

static inline tcflag_t oflag(struct tty_struct *tty, tcflag_t f) __requires_shared(tty->termios_rwsem)
{
	return tty->termios.c_oflag & f;
}

static inline tcflag_t lflag(struct tty_struct *tty, tcflag_t f) __requires_shared(tty->termios_rwsem)
{
	return tty->termios.c_lflag & f;
}

static inline unsigned char cc(struct tty_struct *tty, int slot) __requires_shared(tty->termios_rwsem)
{
	return tty->termios.c_cc[slot];
}

/* Whether c is the control character in slot; a disabled (0) slot matches nothing. */
static inline bool is_cc(struct tty_struct *tty, unsigned char c, int slot)
	__requires_shared(tty->termios_rwsem)
{
	return c && c == cc(tty, slot);
}

static inline size_t read_cnt(struct n_tty_data *ldata)
{
	return ldata->read_head - ldata->read_tail;
}

static inline unsigned char *read_buf_addr(struct n_tty_data *ldata, size_t i)
{
	return &ldata->read_buf[i & (N_TTY_BUF_SIZE - 1)];
}

static inline unsigned char read_buf(struct n_tty_data *ldata, size_t i)
{
	return ldata->read_buf[i & (N_TTY_BUF_SIZE - 1)];
}

static inline unsigned char echo_buf(struct n_tty_data *ldata, size_t i)
{
	return ldata->echo_buf[i & (N_TTY_BUF_SIZE - 1)];
}

static inline void put_tty_queue(unsigned char c, struct n_tty_data *ldata)
{
	*read_buf_addr(ldata, ldata->read_head) = c;
	ldata->read_head++;
}

static bool is_utf8_continuation(unsigned char c)
{
	return (c & 0xc0) == 0x80;
}

static bool is_continuation(struct tty_struct *tty, unsigned char c) __requires_shared(tty->termios_rwsem)
{
	return iflag(tty, IUNICODE) && is_utf8_continuation(c);
}

void n_tty_kick_worker(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!ldata->no_room)
		return;
	WRITE_ONCE(ldata->no_room, false);
	WARN_ON_ONCE(!tty->port || !tty->port->itty);
	WARN_ON_ONCE(test_bit(TTYF_LDISC_HALTED, &tty->flags));
	if (!tty->port)
		return;
	tty_buffer_restart_work(tty->port);
}

void reset_buffer_flags(struct n_tty_data *ldata)
{
	ldata->read_head = ldata->canon_head = ldata->read_tail = 0;
	ldata->commit_head = 0;
	ldata->line_start = 0;
	ldata->erasing = 0;
	bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
	ldata->push = 0;
}

void n_tty_packet_mode_flush(struct tty_struct *tty)
{
	bool packet;

	{
		spin_irqsave_guard guard(&tty->link->ctrl_lock);
		packet = tty->link->packet;
	}
	if (!packet)
		return;
	{
		spin_irqsave_guard guard(&tty->ctrl_lock);
		tty->ctrl_status |= 0x01;
	}
	wake_up_interruptible(&tty->link->read_wait);
}

static void n_tty_flush_buffer(struct tty_struct *tty)
{
	rwsem_write_guard guard(&tty->termios_rwsem);
	struct n_tty_data *ldata = ldata_of(tty);

	if (!ldata)
		return;
	reset_buffer_flags(ldata);
	n_tty_kick_worker(tty);
	if (tty->link)
		n_tty_packet_mode_flush(tty);
}

/* ---- Output of single characters, shared with written output. ---- */

/* Output bytes used for c (ldata is tty's), or -1 when space is too small. */
static int do_output_char(unsigned char c, struct tty_struct *tty, struct n_tty_data *ldata, int space)
	__requires(ldata->output_lock) __requires_shared(tty->termios_rwsem)
{
	int spaces;

	if (!space)
		return -1;

	switch (c) {
	case '\n':
		if (oflag(tty, ONLRET))
			ldata->column = 0;
		if (oflag(tty, ONLCR)) {
			if (space < 2)
				return -1;
			ldata->canon_column = ldata->column = 0;
			tty->ops->write(tty, (const unsigned char *)"\r\n", 2);
			return 2;
		}
		ldata->canon_column = ldata->column;
		break;
	case '\r':
		if (oflag(tty, ONOCR) && ldata->column == 0)
			return 0;
		if (oflag(tty, OCRNL)) {
			c = '\n';
			if (oflag(tty, ONLRET))
				ldata->canon_column = ldata->column = 0;
			break;
		}
		ldata->canon_column = ldata->column = 0;
		break;
	case '\t':
		spaces = 8 - (ldata->column & 7);
		if (oflag(tty, TABDLY) == TAB3) {
			if (space < spaces)
				return -1;
			ldata->column += spaces;
			tty->ops->write(tty, (const unsigned char *)"        ", spaces);
			return spaces;
		}
		ldata->column += spaces;
		break;
	case '\b':
		if (ldata->column > 0)
			ldata->column--;
		break;
	default:
		if (!iscntrl(c)) {
			if (oflag(tty, OMAPUPPER) && islower(c))
				c = (unsigned char)(c - 0x20);
			if (!is_continuation(tty, c))
				ldata->column++;
		}
		break;
	}

	tty_put_char(tty, c);
	return 1;
}

/* ---- The echo ring. ---- */

static inline void add_echo_byte(unsigned char c, struct n_tty_data *ldata)
{
	ldata->echo_buf[ldata->echo_head & (N_TTY_BUF_SIZE - 1)] = c;
	smp_wmb(); /* the byte is in place before the consumer sees the new head */
	ldata->echo_head++;
}

static void echo_move_back_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_MOVE_BACK_COL, ldata);
}

static void echo_set_canon_col(struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_SET_CANON_COL, ldata);
}

static void echo_erase_tab(unsigned int num_chars, int after_tab, struct n_tty_data *ldata)
{
	add_echo_byte(ECHO_OP_START, ldata);
	add_echo_byte(ECHO_OP_ERASE_TAB, ldata);
	/* Only the columns mod 8 matter; bit 7 says they count from a tab. */
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte((unsigned char)num_chars, ldata);
}

static void echo_char_raw(unsigned char c, struct n_tty_data *ldata)
{
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		add_echo_byte(c, ldata);
	}
}

static void echo_char(unsigned char c, struct tty_struct *tty) __requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(ECHO_OP_START, ldata);
	} else {
		if (lflag(tty, ECHOCARET) && iscntrl(c) && c != '\t')
			add_echo_byte(ECHO_OP_START, ldata);
		add_echo_byte(c, ldata);
	}
}

static void finish_erasing(struct n_tty_data *ldata)
{
	if (ldata->erasing) {
		echo_char_raw('/', ldata);
		ldata->erasing = 0;
	}
}

/* Bytes of the echo ring an entry at tail takes: 3 for a tab erase, 2 for other commands. */
static size_t echo_entry_len(struct n_tty_data *ldata, size_t tail)
{
	if (echo_buf(ldata, tail) != ECHO_OP_START)
		return 1;
	return echo_buf(ldata, tail + 1) == ECHO_OP_ERASE_TAB ? 3 : 2;
}

/* Writes committed echoes as far as the driver has room; output bytes used. */
static size_t __process_echoes(struct tty_struct *tty, struct n_tty_data *ldata)
	__requires(ldata->output_lock) __requires_shared(tty->termios_rwsem)
{
	int space, old_space;
	size_t tail;
	unsigned char c;

	old_space = space = tty_write_room(tty);

	tail = ldata->echo_tail;
	while ((ldata->echo_commit - tail)) {
		c = echo_buf(ldata, tail);
		if (c == ECHO_OP_START) {
			unsigned char op;
			int no_space_left = 0;

			/* A command whose bytes are not all committed yet waits for them. */
			if ((ldata->echo_commit - tail) == 1)
				goto not_yet_stored;
			op = echo_buf(ldata, tail + 1);

			switch (op) {
			case ECHO_OP_ERASE_TAB: {
				unsigned int num_chars, num_bs;

				if ((ldata->echo_commit - tail) < 3)
					goto not_yet_stored;
				num_chars = echo_buf(ldata, tail + 2);
				/* Counted from the line start, the line's own start column adds in. */
				if (!(num_chars & 0x80))
					num_chars += ldata->canon_column;
				num_bs = 8 - (num_chars & 7);
				if ((int)num_bs > space) {
					no_space_left = 1;
					break;
				}
				space -= (int)num_bs;
				while (num_bs--) {
					tty_put_char(tty, '\b');
					if (ldata->column > 0)
						ldata->column--;
				}
				tail += 3;
				break;
			}
			case ECHO_OP_SET_CANON_COL:
				ldata->canon_column = ldata->column;
				tail += 2;
				break;
			case ECHO_OP_MOVE_BACK_COL:
				if (ldata->column > 0)
					ldata->column--;
				tail += 2;
				break;
			case ECHO_OP_START:
				if (space < 1) {
					no_space_left = 1;
					break;
				}
				tty_put_char(tty, ECHO_OP_START);
				ldata->column++;
				space--;
				tail += 2;
				break;
			default:
				/* A control character shown as ^ and its letter. */
				if (space < 2) {
					no_space_left = 1;
					break;
				}
				tty_put_char(tty, '^');
				tty_put_char(tty, op ^ 0100);
				ldata->column += 2;
				space -= 2;
				tail += 2;
				break;
			}
			if (no_space_left)
				break;
		} else {
			if (oflag(tty, OPOST)) {
				int retval = do_output_char(c, tty, ldata, space);

				if (retval < 0)
					break;
				space -= retval;
			} else {
				if (!space)
					break;
				tty_put_char(tty, c);
				space -= 1;
			}
			tail += 1;
		}
	}

	/* Too much left unwritten: drop the oldest whole entries. */
	while (ldata->echo_commit > tail && ldata->echo_commit - tail >= ECHO_DISCARD_WATERMARK)
		tail += echo_entry_len(ldata, tail);

not_yet_stored:
	ldata->echo_tail = tail;
	return (size_t)(old_space - space);
}

static void commit_echoes(struct tty_struct *tty) __requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t nr, old, echoed;
	size_t head;

	{
		mutex_guard guard(&ldata->output_lock);
		head = ldata->echo_head;
		ldata->echo_mark = head;
		old = ldata->echo_commit - ldata->echo_tail;
		nr = head - ldata->echo_tail;
		if (nr < ECHO_BLOCK || (nr % ECHO_BLOCK) > (old % ECHO_BLOCK))
			return;
		ldata->echo_commit = head;
		echoed = __process_echoes(tty, ldata);
	}
	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

void process_echoes(struct tty_struct *tty) __requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t echoed;

	{
		mutex_guard guard(&ldata->output_lock);
		if (ldata->echo_mark == ldata->echo_tail)
			return;
		ldata->echo_commit = ldata->echo_mark;
		echoed = __process_echoes(tty, ldata);
	}
	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

static void flush_echoes(struct tty_struct *tty) __requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!lflag(tty, ECHO | ECHONL))
		return;
	mutex_guard guard(&ldata->output_lock);
	if (ldata->echo_commit == ldata->echo_head)
		return;
	ldata->echo_commit = ldata->echo_head;
	__process_echoes(tty, ldata);
}

/* ---- Signals and flow control on input. ---- */

static void __isig(int sig, struct tty_struct *tty)
{
	struct pid *tty_pgrp = tty_get_pgrp(tty);

	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, sig, 1);
		put_pid(tty_pgrp);
	}
}

/* Signals the foreground group; without NOFLSH all pending input and output go too. */
static void isig(int sig, struct tty_struct *tty) __requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (lflag(tty, NOFLSH)) {
		__isig(sig, tty);
		return;
	}

	up_read(&tty->termios_rwsem);
	down_write(&tty->termios_rwsem);

	__isig(sig, tty);
	{
		mutex_guard guard(&ldata->output_lock);
		ldata->echo_head = ldata->echo_tail = 0;
		ldata->echo_mark = ldata->echo_commit = 0;
	}
	tty_driver_flush_buffer(tty);
	reset_buffer_flags(ldata);
	if (tty->link)
		n_tty_packet_mode_flush(tty);

	up_write(&tty->termios_rwsem);
	down_read(&tty->termios_rwsem);
}

static void n_tty_receive_break(struct tty_struct *tty) __requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (iflag(tty, IGNBRK))
		return;
	if (iflag(tty, BRKINT)) {
		isig(SIGINT, tty);
		return;
	}
	if (iflag(tty, PARMRK)) {
		put_tty_queue(0xff, ldata);
		put_tty_queue(0x00, ldata);
	}
	put_tty_queue(0x00, ldata);
}

static void n_tty_receive_overrun(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	ldata->num_overrun++;
	if (time_after(jiffies, ldata->overrun_time + HZ) || time_after(ldata->overrun_time, jiffies)) {
		pr_warn("%s %s: %d input overrun(s)\n", tty->driver->name, tty->name, ldata->num_overrun);
		ldata->overrun_time = jiffies;
		ldata->num_overrun = 0;
	}
}

static void n_tty_receive_parity_error(struct tty_struct *tty, unsigned char c)
	__requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (iflag(tty, INPCK)) {
		if (iflag(tty, IGNPAR))
			return;
		if (iflag(tty, PARMRK)) {
			put_tty_queue(0xff, ldata);
			put_tty_queue(0x00, ldata);
			put_tty_queue(c, ldata);
		} else {
			put_tty_queue(0x00, ldata);
		}
	} else {
		put_tty_queue(c, ldata);
	}
}

static void n_tty_receive_signal_char(struct tty_struct *tty, int signal, unsigned char c)
	__requires_shared(tty->termios_rwsem)
{
	isig(signal, tty);
	if (iflag(tty, IXON))
		start_tty(tty);
	if (lflag(tty, ECHO)) {
		echo_char(c, tty);
		commit_echoes(tty);
	} else {
		process_echoes(tty);
	}
}

/* ---- Line editing. ---- */

static void eraser(unsigned char c, struct tty_struct *tty) __requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int kill_type, seen_alnums = 0;
	size_t head;

	if (ldata->read_head == ldata->canon_head)
		return;
	if (c == cc(tty, VERASE)) {
		kill_type = ERASE;
	} else if (c == cc(tty, VWORDERASE)) {
		kill_type = WERASE;
	} else {
		if (!lflag(tty, ECHO)) {
			ldata->read_head = ldata->canon_head;
			return;
		}
		if (!lflag(tty, ECHOK) || !lflag(tty, ECHOKILLERASE) || !lflag(tty, ECHOE)) {
			ldata->read_head = ldata->canon_head;
			finish_erasing(ldata);
			echo_char(cc(tty, VKILL), tty);
			if (lflag(tty, ECHOK))
				echo_char_raw('\n', ldata);
			return;
		}
		kill_type = KILL;
	}

	while (((ldata->read_head - ldata->canon_head) & (N_TTY_BUF_SIZE - 1)) != 0) {
		head = ldata->read_head;

		/* Step back over one character: a whole UTF-8 sequence, never part of one. */
		do {
			head--;
			c = read_buf(ldata, head);
		} while (is_continuation(tty, c) && ((head - ldata->canon_head) & (N_TTY_BUF_SIZE - 1)));

		if (is_continuation(tty, c))
			break;

		if (kill_type == WERASE) {
			if (isalnum(c) || c == '_')
				seen_alnums++;
			else if (seen_alnums)
				break;
		}

		size_t cnt = ldata->read_head - head;
		ldata->read_head = head;
		if (lflag(tty, ECHO)) {
			if (lflag(tty, ECHOHARDCOPY)) {
				if (!ldata->erasing) {
					echo_char_raw('\\', ldata);
					ldata->erasing = 1;
				}
				echo_char(c, tty);
				while (--cnt > 0) {
					head++;
					echo_char_raw(read_buf(ldata, head), ldata);
					echo_move_back_col(ldata);
				}
			} else if (kill_type == ERASE && !lflag(tty, ECHOE)) {
				echo_char(cc(tty, VERASE), tty);
			} else if (c == '\t') {
				unsigned int num_chars = 0;
				int after_tab = 0;
				size_t tail = ldata->read_head;

				/* Columns back to the previous tab or the line start decide how far to back up. */
				while (((tail - ldata->canon_head) & (N_TTY_BUF_SIZE - 1)) != 0) {
					tail--;
					c = read_buf(ldata, tail);
					if (c == '\t') {
						after_tab = 1;
						break;
					} else if (iscntrl(c)) {
						if (lflag(tty, ECHOCARET))
							num_chars += 2;
					} else if (!is_continuation(tty, c)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, ldata);
			} else {
				if (iscntrl(c) && lflag(tty, ECHOCARET)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
				if (!iscntrl(c) || lflag(tty, ECHOCARET)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if (ldata->read_head == ldata->canon_head && lflag(tty, ECHO))
		finish_erasing(ldata);
}

/* ---- Per-byte input. ---- */

static void n_tty_receive_handle_newline(struct tty_struct *tty, unsigned char c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	set_bit((long)(ldata->read_head & (N_TTY_BUF_SIZE - 1)), ldata->read_flags);
	put_tty_queue(c, ldata);
	smp_store_release(&ldata->canon_head, ldata->read_head);
	wake_up_interruptible(&tty->read_wait);
}

/* A stop the user asked for ends on any key with IXANY. */
static bool ixany_restarts(struct tty_struct *tty) __requires_shared(tty->termios_rwsem)
{
	return iflag(tty, IXON) && iflag(tty, IXANY) && tty_stopped_by_user(tty);
}

/* An ordinary byte: echoed (a line end raw when asked), then stored, 0xff doubled under PARMRK. */
static void store_char(struct tty_struct *tty, unsigned char c, bool raw_echo)
	__requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (lflag(tty, ECHO)) {
		finish_erasing(ldata);
		if (raw_echo) {
			echo_char_raw(c, ldata);
		} else {
			if (ldata->canon_head == ldata->read_head)
				echo_set_canon_col(ldata);
			echo_char(c, tty);
		}
		commit_echoes(tty);
	}
	if (c == 0xff && iflag(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

/* 1 when c asks for the next byte to be taken literally. */
static int n_tty_receive_char_special(struct tty_struct *tty, unsigned char c)
	__requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (iflag(tty, IXON)) {
		if (is_cc(tty, c, VSTART)) {
			start_tty(tty);
			process_echoes(tty);
			return 0;
		}
		if (is_cc(tty, c, VSTOP)) {
			stop_tty(tty);
			return 0;
		}
	}

	if (lflag(tty, ISIG)) {
		if (is_cc(tty, c, VINTR)) {
			n_tty_receive_signal_char(tty, SIGINT, c);
			return 0;
		}
		if (is_cc(tty, c, VQUIT)) {
			n_tty_receive_signal_char(tty, SIGQUIT, c);
			return 0;
		}
		if (is_cc(tty, c, VSUSP)) {
			n_tty_receive_signal_char(tty, SIGTSTP, c);
			return 0;
		}
	}

	if (ixany_restarts(tty)) {
		start_tty(tty);
		process_echoes(tty);
	}

	if (c == '\r') {
		if (iflag(tty, IGNCR))
			return 0;
		if (iflag(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && iflag(tty, INLCR)) {
		c = '\r';
	}

	if (ldata->icanon) {
		if (is_cc(tty, c, VERASE) || is_cc(tty, c, VKILL) ||
		    (is_cc(tty, c, VWORDERASE) && lflag(tty, IEXTEN))) {
			eraser(c, tty);
			commit_echoes(tty);
			return 0;
		}
		if (is_cc(tty, c, VLITERAL) && lflag(tty, IEXTEN)) {
			ldata->lnext = 1;
			if (lflag(tty, ECHO)) {
				finish_erasing(ldata);
				if (lflag(tty, ECHOCARET)) {
					echo_char_raw('^', ldata);
					echo_char_raw('\b', ldata);
					commit_echoes(tty);
				}
			}
			return 1;
		}
		if (is_cc(tty, c, VRETYPE) && lflag(tty, ECHO) && lflag(tty, IEXTEN)) {
			size_t tail = ldata->canon_head;

			finish_erasing(ldata);
			echo_char(c, tty);
			echo_char_raw('\n', ldata);
			while (((tail - ldata->read_head) & (N_TTY_BUF_SIZE - 1)) != 0) {
				echo_char(read_buf(ldata, tail), tty);
				tail++;
			}
			commit_echoes(tty);
			return 0;
		}
		if (c == '\n') {
			if (lflag(tty, ECHO | ECHONL)) {
				echo_char_raw('\n', ldata);
				commit_echoes(tty);
			}
			n_tty_receive_handle_newline(tty, c);
			return 0;
		}
		if (is_cc(tty, c, VEOF)) {
			/* A line end that carries no byte: alone it reads as end of file. */
			n_tty_receive_handle_newline(tty, 0);
			return 0;
		}
		if (is_cc(tty, c, VEOL) || (is_cc(tty, c, VEOLALT) && lflag(tty, IEXTEN))) {
			if (lflag(tty, ECHO)) {
				if (ldata->canon_head == ldata->read_head)
					echo_set_canon_col(ldata);
				echo_char(c, tty);
				commit_echoes(tty);
			}
			if (c == 0xff && iflag(tty, PARMRK))
				put_tty_queue(c, ldata);
			n_tty_receive_handle_newline(tty, c);
			return 0;
		}
	}

	store_char(tty, c, c == '\n');
	return 0;
}

static void n_tty_receive_char(struct tty_struct *tty, unsigned char c) __requires_shared(tty->termios_rwsem)
{
	if (ixany_restarts(tty)) {
		start_tty(tty);
		process_echoes(tty);
	}
	store_char(tty, c, false);
}

static void n_tty_receive_char_flagged(struct tty_struct *tty, unsigned char c, char flag)
	__requires_shared(tty->termios_rwsem)
{
	switch (flag) {
	case TTY_BREAK:
		n_tty_receive_break(tty);
		break;
	case TTY_PARITY:
	case TTY_FRAME:
		n_tty_receive_parity_error(tty, c);
		break;
	case TTY_OVERRUN:
		n_tty_receive_overrun(tty);
		break;
	default:
		pr_err("%s %s: unknown flag %d\n", tty->driver->name, tty->name, flag);
		break;
	}
}

/* What ISTRIP and IMAPLOWER make of an input byte. */
static unsigned char preprocess(struct tty_struct *tty, unsigned char c) __requires_shared(tty->termios_rwsem)
{
	if (iflag(tty, ISTRIP))
		c &= 0x7f;
	if (iflag(tty, IMAPLOWER) && lflag(tty, IEXTEN))
		c = (unsigned char)tolower(c);
	return c;
}

static void n_tty_receive_char_lnext(struct tty_struct *tty, unsigned char c, char flag)
	__requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	ldata->lnext = 0;
	if (flag == TTY_NORMAL)
		n_tty_receive_char(tty, preprocess(tty, c));
	else
		n_tty_receive_char_flagged(tty, c, flag);
}

static void n_tty_receive_buf_real_raw(struct tty_struct *tty, const unsigned char *cp, int count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n, head;

	head = ldata->read_head & (N_TTY_BUF_SIZE - 1);
	n = min_t(size_t, count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
	cp += n;
	count -= (int)n;

	head = ldata->read_head & (N_TTY_BUF_SIZE - 1);
	n = min_t(size_t, count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
}

static void n_tty_receive_buf_raw(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
	__requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	char flag = TTY_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (flag == TTY_NORMAL)
			put_tty_queue(*cp++, ldata);
		else
			n_tty_receive_char_flagged(tty, *cp++, flag);
	}
}

static void n_tty_receive_buf_closing(struct tty_struct *tty, const unsigned char *cp, const char *fp,
				      int count)
	__requires_shared(tty->termios_rwsem)
{
	char flag = TTY_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		unsigned char c = *cp++;
		if (flag != TTY_NORMAL || !iflag(tty, IXON))
			continue;
		c = preprocess(tty, c);
		if (is_cc(tty, c, VSTOP)) {
			stop_tty(tty);
		} else if (is_cc(tty, c, VSTART) ||
			   (ixany_restarts(tty) && !is_cc(tty, c, VINTR) && !is_cc(tty, c, VQUIT) &&
			    !is_cc(tty, c, VSUSP))) {
			start_tty(tty);
			process_echoes(tty);
		}
	}
}

/* preops: ISTRIP, or IMAPLOWER with IEXTEN. */
static void n_tty_receive_buf_standard(struct tty_struct *tty, const unsigned char *cp, const char *fp,
				       int count, bool preops)
	__requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	char flag = TTY_NORMAL;

	while (count--) {
		unsigned char c = *cp++;

		if (fp)
			flag = *fp++;
		if (flag != TTY_NORMAL) {
			n_tty_receive_char_flagged(tty, c, flag);
			continue;
		}
		if (preops) {
			c = preprocess(tty, c);
			if (lflag(tty, EXTPROCESSING)) {
				put_tty_queue(c, ldata);
				continue;
			}
		}
		if (!test_bit(c, ldata->char_map)) {
			n_tty_receive_char(tty, c);
		} else if (n_tty_receive_char_special(tty, c) && count) {
			if (fp)
				flag = *fp++;
			n_tty_receive_char_lnext(tty, *cp++, flag);
			count--;
		}
	}
}

static void __receive_buf(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
	__requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);
	bool preops = iflag(tty, ISTRIP) || (iflag(tty, IMAPLOWER) && lflag(tty, IEXTEN));

	if (ldata->real_raw) {
		n_tty_receive_buf_real_raw(tty, cp, count);
	} else if (ldata->raw || (lflag(tty, EXTPROCESSING) && !preops)) {
		n_tty_receive_buf_raw(tty, cp, fp, count);
	} else if (tty->closing && !lflag(tty, EXTPROCESSING)) {
		n_tty_receive_buf_closing(tty, cp, fp, count);
	} else {
		if (ldata->lnext && count) {
			n_tty_receive_char_lnext(tty, *cp++, fp ? *fp++ : TTY_NORMAL);
			count--;
		}
		n_tty_receive_buf_standard(tty, cp, fp, count, preops);
		flush_echoes(tty);
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}

	if (ldata->icanon && !lflag(tty, EXTPROCESSING))
		return;

	/* Non-canonical readers may take all of it. */
	smp_store_release(&ldata->commit_head, ldata->read_head);
	if (read_cnt(ldata))
		wake_up_interruptible(&tty->read_wait);
}

/* Throttle the driver while the ring is almost full, unless a line must still be typed. */
static void n_tty_check_throttle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (ldata->icanon && ldata->canon_head == ldata->read_tail)
		return;
	while (1) {
		int throttled;

		tty_set_flow_change(tty, TTY_THROTTLE_SAFE);
		if (N_TTY_BUF_SIZE - read_cnt(ldata) >= TTY_THRESHOLD_THROTTLE)
			break;
		throttled = tty_throttle_safe(tty);
		if (!throttled)
			break;
	}
	tty_set_flow_change(tty, TTY_FLOW_NO_CHANGE);
}

static int n_tty_receive_buf_common(struct tty_struct *tty, const unsigned char *cp, const char *fp,
				    int count, int flow)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int room = 0, n, rcvd = 0, overflow = 0;

	rwsem_read_guard guard(&tty->termios_rwsem);

	/*
	 * Stop once everything is taken: a pass with nothing left to store would
	 * still step back over the newest byte of a full canonical line.
	 */
	while (count && !test_bit(TTYF_LDISC_CHANGING, &tty->flags)) {
		size_t tail = smp_load_acquire(&ldata->read_tail);

		room = N_TTY_BUF_SIZE - (int)(ldata->read_head - tail);
		if (iflag(tty, PARMRK))
			room = (room + 2) / 3;
		room--;
		if (room <= 0) {
			/* A line still being typed keeps one byte so erase and line end work. */
			overflow = ldata->icanon && ldata->canon_head == tail;
			if (overflow && room < 0)
				ldata->read_head--;
			room = overflow;
			WRITE_ONCE(ldata->no_room, flow && !room);
		} else {
			overflow = 0;
		}

		n = min(count, room);
		if (!n)
			break;

		/* An overflowing parity error is dropped with its bytes. */
		if (!overflow || !fp || *fp != TTY_PARITY)
			__receive_buf(tty, cp, fp, n);

		cp += n;
		if (fp)
			fp += n;
		count -= n;
		rcvd += n;
	}

	tty->receive_room = (unsigned int)room;

	if (tty->driver->type == TTYDRV_TYPE_PTY) {
		if (overflow) {
			tty_set_flow_change(tty, TTY_UNTHROTTLE_SAFE);
			tty_unthrottle_safe(tty);
			tty_set_flow_change(tty, TTY_FLOW_NO_CHANGE);
		}
	} else {
		n_tty_check_throttle(tty);
	}
	return rcvd;
}

static void n_tty_receive_buf(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
{
	n_tty_receive_buf_common(tty, cp, fp, count, 0);
}

static int n_tty_receive_buf2(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
{
	return n_tty_receive_buf_common(tty, cp, fp, count, 1);
}

/* ---- Modes, open and close. ---- */

void n_tty_set_termios(struct tty_struct *tty, struct ktermios *old) __requires_shared(tty->termios_rwsem)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!old || (old->c_lflag ^ tty->termios.c_lflag) & (ICANON | EXTPROCESSING)) {
		bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
		ldata->line_start = ldata->read_tail;
		if (!lflag(tty, ICANON) || !read_cnt(ldata)) {
			ldata->canon_head = ldata->read_tail;
			ldata->push = 0;
		} else {
			/* What is pending becomes one line. */
			set_bit((long)((ldata->read_head - 1) & (N_TTY_BUF_SIZE - 1)), ldata->read_flags);
			ldata->canon_head = ldata->read_head;
			ldata->push = 1;
		}
		ldata->commit_head = ldata->read_head;
		ldata->erasing = 0;
		ldata->lnext = 0;
	}

	ldata->icanon = lflag(tty, ICANON) != 0;

	if (iflag(tty, ISTRIP | IMAPLOWER | IGNCR | ICRNL | INLCR | IXON) ||
	    lflag(tty, ICANON | ISIG | ECHO) || iflag(tty, PARMRK)) {
		bitmap_zero(ldata->char_map, 256);

		if (iflag(tty, IGNCR | ICRNL))
			set_bit('\r', ldata->char_map);
		if (iflag(tty, INLCR))
			set_bit('\n', ldata->char_map);

		if (lflag(tty, ICANON)) {
			set_bit(cc(tty, VERASE), ldata->char_map);
			set_bit(cc(tty, VKILL), ldata->char_map);
			set_bit(cc(tty, VEOF), ldata->char_map);
			set_bit('\n', ldata->char_map);
			set_bit(cc(tty, VEOL), ldata->char_map);
			if (lflag(tty, IEXTEN)) {
				set_bit(cc(tty, VWORDERASE), ldata->char_map);
				set_bit(cc(tty, VLITERAL), ldata->char_map);
				set_bit(cc(tty, VEOLALT), ldata->char_map);
				if (lflag(tty, ECHO))
					set_bit(cc(tty, VRETYPE), ldata->char_map);
			}
		}
		if (iflag(tty, IXON)) {
			set_bit(cc(tty, VSTART), ldata->char_map);
			set_bit(cc(tty, VSTOP), ldata->char_map);
		}
		if (lflag(tty, ISIG)) {
			set_bit(cc(tty, VINTR), ldata->char_map);
			set_bit(cc(tty, VQUIT), ldata->char_map);
			set_bit(cc(tty, VSUSP), ldata->char_map);
		}
		clear_bit(0, ldata->char_map);
		ldata->raw = 0;
		ldata->real_raw = 0;
	} else {
		ldata->raw = 1;
		ldata->real_raw = (iflag(tty, IGNBRK) || !iflag(tty, BRKINT | PARMRK)) &&
				  (iflag(tty, IGNPAR) || !iflag(tty, INPCK)) &&
				  (tty->driver->flags & TTYDRV_REAL_RAW);
	}

	if (!iflag(tty, IXON) && old && (old->c_iflag & IXON)) {
		bool flow_stopped;

		{
			spin_irqsave_guard guard(&tty->flow_lock);
			flow_stopped = tty->flow_stopped;
		}
		if (!flow_stopped) {
			start_tty(tty);
			process_echoes(tty);
		}
	}

	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

static void n_tty_close(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (tty->link)
		n_tty_packet_mode_flush(tty);
	vfree(ldata);
	tty->disc_data = nullptr;
}

static int n_tty_open(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)vzalloc(sizeof(*ldata));

	if (!ldata)
		return -ENOMEM;
	ldata->overrun_time = jiffies;
	mutex_init(&ldata->output_lock);
	tty->disc_data = ldata;
	tty->closing = 0;
	clear_bit(TTYF_LDISC_HALTED, &tty->flags);
	{
		rwsem_read_guard guard(&tty->termios_rwsem);
		n_tty_set_termios(tty, nullptr);
	}
	tty_unthrottle(tty);
	return 0;
}

static struct tty_ldisc_ops n_tty_ops = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.num = N_TTY,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.set_termios = n_tty_set_termios,
	.receive_buf = n_tty_receive_buf,
	.receive_buf2 = n_tty_receive_buf2,
};

void n_tty_inherit_ops(struct tty_ldisc_ops *ops)
{
	*ops = n_tty_ops;
	ops->owner = nullptr;
	ops->refcount = ops->flags = 0;
}
