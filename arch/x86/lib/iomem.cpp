/* Copies to and from device memory. */
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <asm/io.h>

/* Unaligned reads and writes on the memory side. */
template <typename T> static inline T get_mem(const void *p)
{
	T v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}
template <typename T> static inline void put_mem(void *p, T v)
{
	__builtin_memcpy(p, &v, sizeof(v));
}

void memcpy_fromio(void *to, const volatile void *from, size_t n)
{
	unsigned long io = (unsigned long)from;
	char *dst = (char *)to;

	if (!n)
		return;
	if (io & 1) {
		*dst++ = (char)readb((const volatile void *)io);
		io++;
		n--;
	}
	if (n >= 2 && (io & 2)) {
		put_mem<u16>(dst, readw((const volatile void *)io));
		dst += 2, io += 2, n -= 2;
	}
	for (; n >= 4; dst += 4, io += 4, n -= 4)
		put_mem<u32>(dst, readl((const volatile void *)io));
	if (n >= 2) {
		put_mem<u16>(dst, readw((const volatile void *)io));
		dst += 2, io += 2, n -= 2;
	}
	if (n)
		*dst = (char)readb((const volatile void *)io);
}

void memcpy_toio(volatile void *to, const void *from, size_t n)
{
	unsigned long io = (unsigned long)to;
	const char *src = (const char *)from;

	if (!n)
		return;
	if (io & 1) {
		writeb((u8)*src++, (volatile void *)io);
		io++;
		n--;
	}
	if (n >= 2 && (io & 2)) {
		writew(get_mem<u16>(src), (volatile void *)io);
		src += 2, io += 2, n -= 2;
	}
	for (; n >= 4; src += 4, io += 4, n -= 4)
		writel(get_mem<u32>(src), (volatile void *)io);
	if (n >= 2) {
		writew(get_mem<u16>(src), (volatile void *)io);
		src += 2, io += 2, n -= 2;
	}
	if (n)
		writeb((u8)*src, (volatile void *)io);
}

void memset_io(volatile void *addr, int val, size_t n)
{
	memset((void *)addr, val, n);
}

void __iowrite32_copy(void *to, const void *from, size_t count)
{
	asm volatile("rep movsl" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
}
