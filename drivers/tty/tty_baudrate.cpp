/*
 * Terminal speeds: the table behind the speed codes of the control flags,
 * decoding them, and encoding a pair of rates into the closest codes.
 */
#include <vemro/tty.h>
#include <vemro/kernel.h>

constinit const struct ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCARET | ECHOKILLERASE | IEXTEN,
	.c_line = 0,
	/* INTR QUIT ERASE KILL EOF TIME MIN SWTC START STOP SUSP EOL REPRINT DISCARD WERASE LNEXT EOL2 */
	.c_cc = {3, 0x1c, 0x7f, 0x15, 4, 0, 1, 0, 0x11, 0x13, 0x1a, 0, 0x12, 0x0f, 0x17, 0x16, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

static constexpr speed_t baud_table[] = {
	0,	50,	 75,	  110,	   134,	    150,     200,     300,     600,	1200,	 1800,
	2400,	4800,	 9600,	  19200,   38400,   57600,   115200,  230400,  460800,	500000,	 576000,
	921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

static constexpr tcflag_t baud_bits[] = {
	B0,	  B50,	    B75,      B110,	B134,	  B150,	    B200,     B300,	B600,	  B1200,    B1800,
	B2400,	  B4800,    B9600,    B19200,	B38400,	  B57600,   B115200,  B230400,	B460800,  B500000,  B576000,
	B921600,  B1000000, B1152000, B1500000, B2000000, B2500000, B3000000, B3500000, B4000000,
};

static constexpr int n_baud_table = ARRAY_SIZE(baud_table);
static_assert(ARRAY_SIZE(baud_bits) == ARRAY_SIZE(baud_table));

/* The table speed of one speed code (BARBITRARY excluded by the caller). */
static speed_t decode_speed_code(tcflag_t cbaud)
{
	unsigned int index = cbaud & ~CSPEEDEXT;

	if (cbaud & CSPEEDEXT) {
		/* The low bits 1..15 continue the table after 38400; 0 is BARBITRARY. */
		index += 15;
	}
	if (index >= (unsigned int)n_baud_table)
		return 0;
	return baud_table[index];
}

speed_t tty_termios_baud_rate(const struct ktermios *termios)
{
	tcflag_t cbaud = termios->c_cflag & CSPEEDMASK;

	if (cbaud == BARBITRARY)
		return termios->c_ospeed;
	return decode_speed_code(cbaud);
}

speed_t tty_termios_input_baud_rate(const struct ktermios *termios)
{
	tcflag_t cbaud = (termios->c_cflag >> CINSPEEDSHIFT) & CSPEEDMASK;

	if (cbaud == B0)
		return tty_termios_baud_rate(termios);
	if (cbaud == BARBITRARY)
		return termios->c_ispeed;
	return decode_speed_code(cbaud);
}

void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud)
{
	int i = 0;
	int ifound = -1, ofound = -1;
	/* A match within 2 % takes the code. */
	speed_t iclose = ibaud / 50, oclose = obaud / 50;
	bool ibinput = false;

	if (obaud == 0)
		ibaud = 0;

	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;

	if (((termios->c_cflag >> CINSPEEDSHIFT) & CSPEEDMASK) != B0)
		ibinput = true;

	/* An exact rate was asked for: no tolerance. */
	if ((termios->c_cflag & CSPEEDMASK) == BARBITRARY) {
		oclose = 0;
		if (!ibinput)
			iclose = 0;
	}
	if (((termios->c_cflag >> CINSPEEDSHIFT) & CSPEEDMASK) == BARBITRARY)
		iclose = 0;

	termios->c_cflag &= ~(tcflag_t)CSPEEDMASK;
	termios->c_cflag &= ~(tcflag_t)CINSPEEDMASK;

	do {
		if (obaud - oclose <= baud_table[i] && obaud + oclose >= baud_table[i]) {
			termios->c_cflag |= baud_bits[i];
			ofound = i;
		}
		if (ibaud - iclose <= baud_table[i] && ibaud + iclose >= baud_table[i]) {
			if (ofound == i && !ibinput) {
				ifound = i;
			} else {
				ifound = i;
				termios->c_cflag |= baud_bits[i] << CINSPEEDSHIFT;
			}
		}
	} while (++i < n_baud_table);

	if (ofound == -1)
		termios->c_cflag |= BARBITRARY;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= (BARBITRARY << CINSPEEDSHIFT);
}

void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old)
{
	const tcflag_t soft = HUPCL | CREAD | CLOCAL;

	new_termios->c_cflag &= soft;
	new_termios->c_cflag |= old->c_cflag & ~soft;
	new_termios->c_ispeed = old->c_ispeed;
	new_termios->c_ospeed = old->c_ospeed;
}

int tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return 1;
	if ((a->c_cflag ^ b->c_cflag) & ~(tcflag_t)(HUPCL | CREAD | CLOCAL))
		return 1;
	return 0;
}
