/*
 * Terminal speeds and the serial core's shared rules: the speed table in
 * both directions, encoding rates into codes, console option text, rate
 * fall-backs, time-outs and console line endings.
 */
#include <vtest.h>
#include <vemro/serial_core.h>
#include <vemro/string.h>

namespace {

VTEST(termios, every_speed_code_decodes_and_encodes_back)
{
	static const struct {
		tcflag_t code;
		speed_t speed;
	} table[] = {
		{B0, 0},	     {B50, 50},		  {B75, 75},	       {B110, 110},	    {B134, 134},
		{B150, 150},	     {B200, 200},	  {B300, 300},	       {B600, 600},	    {B1200, 1200},
		{B1800, 1800},	     {B2400, 2400},	  {B4800, 4800},       {B9600, 9600},	    {B19200, 19200},
		{B38400, 38400},     {B57600, 57600},	  {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
		{B500000, 500000},   {B576000, 576000},	  {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
		{B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
		{B4000000, 4000000},
	};

	for (const auto &e : table) {
		struct ktermios t = {};

		t.c_cflag = CS8 | e.code;
		VEXPECT_EQ(e.speed, tty_termios_baud_rate(&t)) << e.code;
		/* No input code: the input speed is the output speed. */
		VEXPECT_EQ(e.speed, tty_termios_input_baud_rate(&t)) << e.code;

		struct ktermios u = {};
		u.c_cflag = CS8;
		tty_termios_encode_baud_rate(&u, e.speed, e.speed);
		VEXPECT_EQ(CS8 | e.code, u.c_cflag) << e.speed;
		VEXPECT_EQ(e.speed, u.c_ospeed);
		VEXPECT_EQ(e.speed, u.c_ispeed);
	}
	VEXPECT_EQ(0x1002u, (unsigned)B115200);
}

VTEST(termios, encoding_splits_arbitrary_and_separate_input_rates)
{
	static const struct {
		const char *what;
		tcflag_t cflag_before;
		speed_t ibaud, obaud;
		tcflag_t speed_bits;	/* CSPEEDMASK | CINSPEEDMASK after */
		speed_t ispeed, ospeed;
	} cases[] = {
		{"same rate, no input code", 0, 115200, 115200, B115200, 115200, 115200},
		{"separate input rate", 0, 9600, 115200, B115200 | B9600 << 16, 9600, 115200},
		{"no table rate within 2%", 0, 250000, 250000, BARBITRARY, 250000, 250000},
		{"within 2% takes the code", 0, 9650, 9650, B9600, 9600, 9600},
		{"output 0 hangs up both", 0, 9600, 0, B0, 0, 0},
		{"asked for an input code: kept separate", B9600 << 16, 9600, 9600, B9600 | B9600 << 16, 9600, 9600},
		{"exact rate asked: no tolerance", BARBITRARY, 9650, 9650, BARBITRARY, 9650, 9650},
		{"arbitrary input only", BARBITRARY << 16, 250000, 9600, B9600 | BARBITRARY << 16, 250000, 9600},
	};

	for (const auto &c : cases) {
		struct ktermios t = {};

		t.c_cflag = CS8 | CREAD | c.cflag_before;
		tty_termios_encode_baud_rate(&t, c.ibaud, c.obaud);
		VEXPECT_EQ(c.speed_bits, t.c_cflag & (CSPEEDMASK | CINSPEEDMASK)) << c.what;
		VEXPECT_EQ((tcflag_t)(CS8 | CREAD), t.c_cflag & ~(tcflag_t)(CSPEEDMASK | CINSPEEDMASK)) << c.what;
		VEXPECT_EQ(c.ispeed, tty_termios_input_baud_rate(&t)) << c.what;
		VEXPECT_EQ(c.ospeed, tty_termios_baud_rate(&t)) << c.what;
	}
}

VTEST(termios, hardware_part_of_a_change)
{
	struct ktermios old_t = {}, new_t = {};

	old_t.c_cflag = B9600 | CS8 | CREAD;
	old_t.c_ispeed = old_t.c_ospeed = 9600;
	new_t.c_cflag = B115200 | CS7 | HUPCL | CLOCAL;
	new_t.c_ispeed = new_t.c_ospeed = 115200;

	VEXPECT_EQ(1, tty_termios_hw_change(&old_t, &new_t));
	tty_termios_copy_hw(&new_t, &old_t);
	/* The soft bits are the new ones, everything else is the old hardware. */
	VEXPECT_EQ((tcflag_t)(B9600 | CS8 | HUPCL | CLOCAL), new_t.c_cflag);
	VEXPECT_EQ(9600u, new_t.c_ospeed);
	VEXPECT_EQ(0, tty_termios_hw_change(&old_t, &new_t));
	VEXPECT_EQ(sizeof(struct termios), 36u);
	VEXPECT_EQ(sizeof(struct termios2), 44u);
	VEXPECT_EQ(sizeof(struct termio), 18u);
}

VTEST(termios, the_standard_modes)
{
	const struct ktermios *t = &tty_std_termios;

	VEXPECT_EQ((tcflag_t)(ICRNL | IXON), t->c_iflag);
	VEXPECT_EQ((tcflag_t)(OPOST | ONLCR), t->c_oflag);
	VEXPECT_EQ((tcflag_t)(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCARET | ECHOKILLERASE | IEXTEN),
		   t->c_lflag);
	VEXPECT_EQ(38400u, tty_termios_baud_rate(t));
	VEXPECT_EQ(3, t->c_cc[VINTR]);
	VEXPECT_EQ(0x7f, t->c_cc[VERASE]);
	VEXPECT_EQ(4, t->c_cc[VEOF]);
	VEXPECT_EQ(1, t->c_cc[VMIN]);
	VEXPECT_EQ(0x11, t->c_cc[VSTART]);
	VEXPECT_EQ(0x13, t->c_cc[VSTOP]);
	VEXPECT_EQ(0x1a, t->c_cc[VSUSP]);
}

VTEST(serial_core, console_option_text)
{
	static const struct {
		const char *text;
		int baud, parity, bits, flow;
	} cases[] = {
		{"9600", 9600, '?', -1, '?'},
		{"38400e7", 38400, 'e', 7, '?'},
		{"115200n8r", 115200, 'n', 8, 'r'},
		{"", 0, '?', -1, '?'},
		{"o", 0, 'o', -1, '?'},
		/* Nothing is validated, but nothing overflows either. */
		{"99999999999999999999", 0x7fffffff, '?', -1, '?'},
		{"1200x9zq", 1200, 'x', 9, 'z'},
	};

	for (const auto &c : cases) {
		int baud = -1, parity = '?', bits = -1, flow = '?';

		uart_parse_options(c.text, &baud, &parity, &bits, &flow);
		VEXPECT_EQ(c.baud, baud) << c.text;
		VEXPECT_EQ(c.parity, parity) << c.text;
		VEXPECT_EQ(c.bits, bits) << c.text;
		VEXPECT_EQ(c.flow, flow) << c.text;
	}
}

VTEST(serial_core, rate_fallbacks_divisors_and_timeouts)
{
	struct uart_port port = {};

	port.uartclk = 1843200;
	port.fifosize = 16;

	static const struct {
		const char *what;
		speed_t asked;
		speed_t old;	/* 0: no old termios */
		u32 flags;
		unsigned int got;
	} cases[] = {
		{"in range", 9600, 0, 0, 9600},
		{"38400 with the very-high flag", 38400, 0, UPF_SPD_VHI, 115200},
		{"38400 with the custom flag stays", 38400, 0, UPF_SPD_CUST, 38400},
		{"hang-up speed asks for 9600", 0, 0, 0, 9600},
		{"too fast: the old rate", 230400, 19200, 0, 19200},
		{"too fast, no old: the top, by its code", 230400, 0, 0, 115200},
		{"too slow, no old: just above the bottom", 50, 0, 0, 101},
	};

	for (const auto &c : cases) {
		struct ktermios t = {}, old_t = {};

		t.c_cflag = CS8;
		tty_termios_encode_baud_rate(&t, c.asked, c.asked);
		tty_termios_encode_baud_rate(&old_t, c.old, c.old);
		port.flags = c.flags;
		VEXPECT_EQ(c.got, uart_get_baud_rate(&port, &t, c.old ? &old_t : nullptr, 100, 115200)) << c.what;
	}

	port.flags = 0;
	VEXPECT_EQ(12u, uart_get_divisor(&port, 9600));
	VEXPECT_EQ(1u, uart_get_divisor(&port, 115200));
	VEXPECT_EQ(2u, uart_get_divisor(&port, 57600));
	port.flags = UPF_SPD_CUST;
	port.custom_divisor = 77;
	VEXPECT_EQ(77u, uart_get_divisor(&port, 38400));

	uart_update_timeout(&port, CS8, 9600);
	VEXPECT_EQ(9u, port.timeout);
	uart_update_timeout(&port, CS7 | PARENB | CSTOPB, 300);
	VEXPECT_EQ(11u * 16 * 250 / 300 + 5, port.timeout);
}

char sent[64];
unsigned int nsent;

void capture(struct uart_port *, unsigned char c)
{
	if (nsent < sizeof(sent))
		sent[nsent++] = (char)c;
}

VTEST(serial_core, console_write_turns_newlines_into_crlf)
{
	static const struct {
		const char *in;
		const char *out;
	} cases[] = {
		{"a\nb", "a\r\nb"},
		{"\n\n", "\r\n\r\n"},
		{"\r\n", "\r\r\n"},
		{"plain", "plain"},
	};

	for (const auto &c : cases) {
		nsent = 0;
		memset(sent, 0, sizeof(sent));
		uart_console_write(nullptr, c.in, (unsigned int)strlen(c.in), capture);
		VEXPECT_STREQ(c.out, sent) << c.in;
	}
}

} // namespace
