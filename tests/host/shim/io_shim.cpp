/* Port I/O on the host: routed to the test's device model, if any. */
#include <asm/io.h>

struct host_io_model *host_io;

static u32 in(u16 port, int size, u32 empty)
{
	return host_io ? host_io->in(host_io, port, size) : empty;
}

static void out(u16 port, u32 v, int size)
{
	if (host_io)
		host_io->out(host_io, port, v, size);
}

u8 inb(u16 port) { return (u8)in(port, 1, 0xff); }
u16 inw(u16 port) { return (u16)in(port, 2, 0xffff); }
u32 inl(u16 port) { return in(port, 4, 0xffffffff); }
void outb(u8 v, u16 port) { out(port, v, 1); }
void outw(u16 v, u16 port) { out(port, v, 2); }
void outl(u32 v, u16 port) { out(port, v, 4); }
