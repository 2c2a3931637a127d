/* Terminal modes, speeds, window sizes and their ioctls, as user space sees them. */
#pragma once

#include <vemro/types.h>

#define NCCS 19

typedef unsigned char cc_t;
typedef unsigned int speed_t;
typedef unsigned int tcflag_t;

/* The record of TTY_IOC_GET_TERMIOS: no speeds, they live in the control flags. */
struct termios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
};
static_assert(sizeof(struct termios) == 36, "termios layout");

/* termios with the exact speeds, for rates the codes cannot express. */
struct termios2 {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(struct termios2) == 44, "termios2 layout");
static_assert(__builtin_offsetof(struct termios2, c_ispeed) == 36, "termios2 layout");

#define NCC 8
/* The old record with 16-bit flag words. */
struct termio {
	unsigned short c_iflag;
	unsigned short c_oflag;
	unsigned short c_cflag;
	unsigned short c_lflag;
	unsigned char c_line;
	unsigned char c_cc[NCC];
};
static_assert(sizeof(struct termio) == 18, "termio layout");

struct termiox {
	u16 x_hflag;
	u16 x_cflag;
	u16 x_rflag[5];
	u16 x_sflag;
};
static_assert(sizeof(struct termiox) == 16, "termiox layout");

struct winsize {
	unsigned short ws_row;
	unsigned short ws_col;
	unsigned short ws_xpixel;
	unsigned short ws_ypixel;
};
static_assert(sizeof(struct winsize) == 8, "winsize layout");

/* Control-character slots. */
#define VINTR       0
#define VQUIT       1
#define VERASE      2
#define VKILL       3
#define VEOF        4
#define VTIME       5
#define VMIN        6
#define VSWITCHCHAR 7
#define VSTART      8
#define VSTOP       9
#define VSUSP       10
#define VEOL        11
#define VRETYPE     12
#define VFLUSHOUT   13
#define VWORDERASE  14
#define VLITERAL    15
#define VEOLALT     16

/* Input flags. */
#define IGNBRK    0x0001
#define BRKINT    0x0002
#define IGNPAR    0x0004
#define PARMRK    0x0008
#define INPCK     0x0010
#define ISTRIP    0x0020
#define INLCR     0x0040
#define IGNCR     0x0080
#define ICRNL     0x0100
#define IMAPLOWER 0x0200
#define IXON      0x0400
#define IXANY     0x0800
#define IXOFF     0x1000
#define IUNICODE  0x4000

/* Output flags. */
#define OPOST     0x0001
#define OMAPUPPER 0x0002
#define ONLCR     0x0004
#define OCRNL     0x0008
#define ONOCR     0x0010
#define ONLRET    0x0020
#define TABDLY    0x1800
#define TAB3      0x1800

/* Control flags. */
#define CSPEEDMASK   0x0000100f
#define CSPEEDEXT    0x00001000
#define BARBITRARY   0x00001000
#define CSIZE        0x00000030
#define CS5          0x00000000
#define CS6          0x00000010
#define CS7          0x00000020
#define CS8          0x00000030
#define CSTOPB       0x00000040
#define CREAD        0x00000080
#define PARENB       0x00000100
#define PARODD       0x00000200
#define HUPCL        0x00000400
#define CLOCAL       0x00000800
#define CINSPEEDMASK 0x100f0000
#define CINSPEEDSHIFT 16
#define CSTICKPARITY 0x40000000
#define CHWFLOW      0x80000000u

/* Speed codes of the control flags. */
#define B0       0x0000
#define B50      0x0001
#define B75      0x0002
#define B110     0x0003
#define B134     0x0004
#define B150     0x0005
#define B200     0x0006
#define B300     0x0007
#define B600     0x0008
#define B1200    0x0009
#define B1800    0x000a
#define B2400    0x000b
#define B4800    0x000c
#define B9600    0x000d
#define B19200   0x000e
#define B38400   0x000f
#define B57600   0x1001
#define B115200  0x1002
#define B230400  0x1003
#define B460800  0x1004
#define B500000  0x1005
#define B576000  0x1006
#define B921600  0x1007
#define B1000000 0x1008
#define B1152000 0x1009
#define B1500000 0x100a
#define B2000000 0x100b
#define B2500000 0x100c
#define B3000000 0x100d
#define B3500000 0x100e
#define B4000000 0x100f

/* Local flags. */
#define ISIG          0x00001
#define ICANON        0x00002
#define ECHO          0x00008
#define ECHOE         0x00010
#define ECHOK         0x00020
#define ECHONL        0x00040
#define NOFLSH        0x00080
#define TOSTOP        0x00100
#define ECHOCARET     0x00200
#define ECHOHARDCOPY  0x00400
#define ECHOKILLERASE 0x00800
#define OUTFLUSHING   0x01000
#define INPENDING     0x04000
#define IEXTEN        0x08000
#define EXTPROCESSING 0x10000

/* Arguments of TTY_IOC_FLOW and TTY_IOC_FLUSH. */
#define TCOOFF    0
#define TCOON     1
#define TCIOFF    2
#define TCION     3
#define TCIFLUSH  0
#define TCOFLUSH  1
#define TCIOFLUSH 2

/* Mode requests. */
#define TTY_IOC_GET_TERMIOS         0x5401
#define TTY_IOC_SET_TERMIOS         0x5402
#define TTY_IOC_SET_TERMIOS_DRAIN   0x5403
#define TTY_IOC_SET_TERMIOS_FLUSH   0x5404
#define TTY_IOC_GET_TERMIO          0x5405
#define TTY_IOC_SET_TERMIO          0x5406
#define TTY_IOC_SET_TERMIO_DRAIN    0x5407
#define TTY_IOC_SET_TERMIO_FLUSH    0x5408
#define TTY_IOC_FLOW                0x540a
#define TTY_IOC_FLUSH               0x540b
#define TTY_IOC_GET_SOFT_CARRIER    0x5419
#define TTY_IOC_SET_SOFT_CARRIER    0x541a
#define TTY_IOC_GET_TERMIOS2        0x802c542a
#define TTY_IOC_SET_TERMIOS2        0x402c542b
#define TTY_IOC_SET_TERMIOS2_DRAIN  0x402c542c
#define TTY_IOC_SET_TERMIOS2_FLUSH  0x402c542d
#define TTY_IOC_GET_TERMIOX         0x5432
#define TTY_IOC_SET_TERMIOX         0x5433
#define TTY_IOC_SET_TERMIOX_FLUSH   0x5434
#define TTY_IOC_SET_TERMIOX_DRAIN   0x5435
#define TTY_IOC_GET_LOCKED_TERMIOS  0x5456
#define TTY_IOC_SET_LOCKED_TERMIOS  0x5457

/* Modem-control lines, as the modem-control word carries them. */
#define TIOCM_LE   0x0001
#define TIOCM_DTR  0x0002
#define TIOCM_RTS  0x0004
#define TIOCM_ST   0x0008
#define TIOCM_SR   0x0010
#define TIOCM_CTS  0x0020
#define TIOCM_CAR  0x0040
#define TIOCM_RNG  0x0080
#define TIOCM_DSR  0x0100
#define TIOCM_CD   TIOCM_CAR
#define TIOCM_RI   TIOCM_RNG
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000
