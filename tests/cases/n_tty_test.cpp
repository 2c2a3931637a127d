/*
 * The default discipline's input side on a terminal of a fake driver that
 * records what it is asked to output: line editing and its echoes, literal
 * next, end of file, parity marking, a full ring in canonical mode, the
 * flush a signal character causes, mode switches and closing terminals.
 */
#include <vtest.h>
#include <vemro/tty.h>
#include <vemro/tty_ldisc.h>
#include <vemro/n_tty.h>
#include <vemro/bitops.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/err.h>

/* In the image only: the discipline signals process groups, which the host build lacks. */
#if !VTEST_ON_HOST

namespace {

struct driver_log {
	char out[256];
	int nout;
	int flushes, throttles, stops;
} drv;

void out_byte(unsigned char c)
{
	if (drv.nout < (int)sizeof(drv.out) - 1)
		drv.out[drv.nout++] = (char)c;
}

int drv_write(struct tty_struct *tty, const unsigned char *buf, int count)
{
	for (int i = 0; i < count; i++)
		out_byte(buf[i]);
	return count;
}

int drv_put_char(struct tty_struct *tty, unsigned char ch)
{
	out_byte(ch);
	return 1;
}

void drv_flush_buffer(struct tty_struct *tty)
{
	drv.flushes++;
}

void drv_throttle(struct tty_struct *tty)
{
	drv.throttles++;
}

void drv_stop(struct tty_struct *tty)
{
	drv.stops++;
}

const struct tty_operations drv_ops = {
	.write = drv_write,
	.put_char = drv_put_char,
	.throttle = drv_throttle,
	.stop = drv_stop,
	.flush_buffer = drv_flush_buffer,
};

struct tty_ldisc_ops n_tty_copy;

/* A terminal with the standard modes, n_tty open on it. */
struct fixture {
	struct tty_driver *driver = nullptr;
	struct tty_port port;
	struct tty_struct *tty = nullptr;
	bool ok = false;

	fixture()
	{
		memset(&drv, 0, sizeof(drv));
		n_tty_inherit_ops(&n_tty_copy);
		if (tty_register_ldisc(N_TTY, &n_tty_copy))
			return;
		driver = tty_alloc_driver(1, 0);
		if (IS_ERR(driver)) {
			driver = nullptr;
			return;
		}
		driver->name = "ntt";
		driver->type = TTYDRV_TYPE_SERIAL;
		driver->init_termios = tty_std_termios;
		tty_set_operations(driver, &drv_ops);
		tty_port_init(&port);
		tty = alloc_tty_struct(driver, 0);
		if (!tty)
			return;
		tty_standard_install(driver, tty);
		tty->port = &port;
		port.itty = tty;
		ok = tty_ldisc_setup(tty, nullptr) == 0;
	}
	~fixture()
	{
		if (tty) {
			tty_ldisc_release(tty);
			port.itty = nullptr;
			driver->ttys[0] = nullptr;
			tty_kref_put(tty);
			flush_scheduled_work();
		}
		tty_port_destroy(&port);
		if (driver)
			tty_driver_kref_put(driver);
		tty_unregister_ldisc(N_TTY);
	}

	struct n_tty_data *ldata() { return (struct n_tty_data *)tty->disc_data; }

	/* Input as the flip buffers deliver it; how much the discipline took. */
	int feed(const char *bytes, const char *flags = nullptr, int n = -1)
	{
		if (n < 0)
			n = (int)strlen(bytes);
		drv.nout = 0;
		return tty->ldisc->ops->receive_buf2(tty, (const unsigned char *)bytes, flags, n);
	}

	/* What readers could take, from read_tail to read_head. */
	int pending(char *buf, int size)
	{
		struct n_tty_data *l = ldata();
		int n = 0;

		for (size_t i = l->read_tail; i != l->read_head && n < size; i++)
			buf[n++] = (char)l->read_buf[i & (N_TTY_BUF_SIZE - 1)];
		return n;
	}

	/* Change the modes the way a termios request does. */
	void set_modes(tcflag_t iflag_on, tcflag_t lflag_on, tcflag_t lflag_off)
	{
		rwsem_write_guard guard(&tty->termios_rwsem);
		struct ktermios old = tty->termios;

		tty->termios.c_iflag |= iflag_on;
		tty->termios.c_lflag |= lflag_on;
		tty->termios.c_lflag &= ~lflag_off;
		tty->ldisc->ops->set_termios(tty, &old);
	}
};

} // namespace

VTEST(n_tty, canonical_editing_stores_and_echoes_the_edited_line)
{
	static const struct {
		tcflag_t iflag_on;
		const char *chunks[2];
		int nstored;
		const char *stored;
		const char *echo;	/* of the last chunk; null: not checked */
	} cases[] = {
		{0, {"ab\x7f" "c\n"}, 3, "ac\n", "ab\b \bc\r\n"},
		/* A word erase takes the word and the blanks after it, not those before. */
		{0, {"ab  cd  \x17"}, 4, "ab  ", nullptr},
		{0, {"   \x17"}, 0, "", nullptr},
		/* Kill with ECHOKILLERASE erases visibly character by character. */
		{0, {"abc\x15"}, 0, "", "abc\b \b\b \b\b \b"},
		/* A control character shows as two columns and is erased as two. */
		{0, {"\x01\x7f"}, 0, "", "^A\b \b\b \b"},
		/* Literal next makes VINTR plain data, also across two passes. */
		{0, {"\x16\x03"}, 1, "\x03", "^\b^C"},
		{0, {"\x16", "\x03"}, 1, "\x03", "^C"},
		/* VEOF ends the line with a 0 byte. */
		{0, {"x\x04"}, 2, "x\0", "x"},
		{0, {"a\rb\n"}, 4, "a\nb\n", "a\r\nb\r\n"},
		/* A whole multi-byte character goes with one erase. */
		{IUNICODE, {"a\xc3\xa9\x7f"}, 1, "a", "a\xc3\xa9\b \b"},
		/* Continuation bytes alone are never erased. */
		{IUNICODE, {"\xa9\xa9\x7f"}, 2, "\xa9\xa9", nullptr},
	};

	for (unsigned i = 0; i < ARRAY_SIZE(cases); i++) {
		const auto &c = cases[i];
		fixture f;
		VASSERT_TRUE(f.ok);
		if (c.iflag_on)
			f.set_modes(c.iflag_on, 0, 0);
		for (const char *chunk : c.chunks) {
			if (chunk) {
				VEXPECT_EQ((int)strlen(chunk), f.feed(chunk)) << i;
			}
		}
		char got[64];
		int n = f.pending(got, sizeof(got));
		VEXPECT_EQ(c.nstored, n) << i;
		VEXPECT_EQ(0, memcmp(got, c.stored, (size_t)c.nstored)) << i;
		if (c.echo) {
			drv.out[drv.nout] = 0;
			VEXPECT_STREQ(c.echo, drv.out) << i;
		}
	}
}

VTEST(n_tty, a_line_end_sets_its_flag_and_completes_the_line)
{
	fixture f;
	VASSERT_TRUE(f.ok);
	f.feed("x\x04");
	VEXPECT_EQ(2u, f.ldata()->canon_head);
	VEXPECT_TRUE(test_bit(1, f.ldata()->read_flags));
	VEXPECT_FALSE(test_bit(0, f.ldata()->read_flags));
}

VTEST(n_tty, parity_marking_triples_errors_and_doubles_0xff)
{
	fixture f;
	VASSERT_TRUE(f.ok);
	f.set_modes(PARMRK | INPCK, 0, ICANON | ECHO);
	static const char bytes[] = {'x', '\xff', 'y'};
	static const char flags[] = {TTY_PARITY, TTY_NORMAL, TTY_NORMAL};
	VEXPECT_EQ(3, f.feed(bytes, flags, 3));
	char got[16];
	static const char want[] = {'\xff', 0, 'x', '\xff', '\xff', 'y'};
	VASSERT_EQ((int)sizeof(want), f.pending(got, sizeof(got)));
	VEXPECT_EQ(0, memcmp(got, want, sizeof(want)));

}

VTEST(n_tty, a_full_ring_still_takes_edits_and_the_line_end)
{
	fixture f;
	VASSERT_TRUE(f.ok);
	f.set_modes(0, 0, ECHO);
	static char many[N_TTY_BUF_SIZE - 1];
	memset(many, 'a', sizeof(many));
	VEXPECT_EQ((int)sizeof(many), f.feed(many, nullptr, (int)sizeof(many)));
	/* The newest byte is replaced by each further one. */
	VEXPECT_EQ(2, f.feed("bc"));
	static char got[N_TTY_BUF_SIZE];
	VASSERT_EQ(N_TTY_BUF_SIZE, f.pending(got, sizeof(got)));
	VEXPECT_EQ('c', got[N_TTY_BUF_SIZE - 1]);
	VEXPECT_EQ(0, drv.throttles);
	VEXPECT_EQ(1, f.feed("\n"));
	VASSERT_EQ(N_TTY_BUF_SIZE, f.pending(got, sizeof(got)));
	VEXPECT_EQ('a', got[N_TTY_BUF_SIZE - 2]);
	VEXPECT_EQ('\n', got[N_TTY_BUF_SIZE - 1]);
	/* With a complete line the driver is throttled. */
	VEXPECT_EQ(1, drv.throttles);
}

VTEST(n_tty, an_interrupt_flushes_unless_noflsh)
{
	static const tcflag_t modes[] = {0, NOFLSH};

	for (tcflag_t mode : modes) {
		fixture f;
		VASSERT_TRUE(f.ok);
		f.set_modes(0, mode, 0);
		f.feed("ab");
		f.feed("\x03");
		char got[8];
		int n = f.pending(got, sizeof(got));
		VEXPECT_EQ(mode ? 2 : 0, n) << mode;
		VEXPECT_EQ(mode ? 0 : 1, drv.flushes) << mode;
		drv.out[drv.nout] = 0;
		VEXPECT_STREQ("^C", drv.out) << mode;
	}
}

VTEST(n_tty, switching_canonical_mode_regroups_pending_input)
{
	fixture f;
	VASSERT_TRUE(f.ok);
	f.set_modes(0, 0, ICANON);
	f.feed("hello");
	VEXPECT_EQ(5u, f.ldata()->commit_head);

	/* Pending bytes become one line without a terminator. */
	f.set_modes(0, ICANON, 0);
	VEXPECT_EQ(5u, f.ldata()->canon_head);
	VEXPECT_TRUE(f.ldata()->push);
	VEXPECT_TRUE(test_bit(4, f.ldata()->read_flags));

	/* Back to non-canonical: everything is readable at once, nothing is a line. */
	f.feed("xy");
	f.set_modes(0, 0, ICANON);
	VEXPECT_EQ(7u, f.ldata()->commit_head);
	VEXPECT_FALSE(f.ldata()->push);
	VEXPECT_FALSE(test_bit(4, f.ldata()->read_flags));
}

VTEST(n_tty, a_closing_terminal_only_honours_flow_control)
{
	fixture f;
	VASSERT_TRUE(f.ok);
	f.tty->closing = 1;
	f.feed("a\x13" "b\n");
	char got[8];
	VEXPECT_EQ(0, f.pending(got, sizeof(got)));
	VEXPECT_EQ(1, drv.stops);
	VEXPECT_EQ(0, drv.nout);
}

#endif /* !VTEST_ON_HOST */
