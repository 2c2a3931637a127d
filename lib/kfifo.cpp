/*
 * FIFO ring buffers. A transfer of n elements at counter c starts at
 * (c & mask) and wraps to the start of the buffer, so it is at most two
 * copies. Data is copied before the counter that publishes it moves.
 *
 * Record headers come from the ring itself: a record read never takes a
 * header at its word beyond the bytes actually queued, so a corrupted
 * header cannot make a read run past the data or the buffer.
 */
#include <vemro/kfifo.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/slab.h>
#include <vemro/errno.h>
#include <vemro/bitops.h>

namespace {

/* The free space in elements. */
inline unsigned int kfifo_unused(const __kfifo *fifo)
{
	return (fifo->mask + 1) - (fifo->in - fifo->out);
}

/* The writer's data goes out before its counter; the reader's reads before its own. */
inline void publish_barrier(void)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

/* A transfer in bytes: where it starts in the ring, how long it is, and its first piece. */
struct ring_span {
	size_t off, len, first;
};

ring_span kfifo_span(const __kfifo *fifo, unsigned int len, unsigned int off)
{
	size_t esize = fifo->esize;
	size_t size = ((size_t)fifo->mask + 1) * esize;
	size_t o = (size_t)(off & fifo->mask) * esize, n = (size_t)len * esize;

	return {o, n, min(n, size - o)};
}

void kfifo_copy_in(__kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	ring_span s = kfifo_span(fifo, len, off);

	memcpy((u8 *)fifo->data + s.off, src, s.first);
	memcpy(fifo->data, (const u8 *)src + s.first, s.len - s.first);
	publish_barrier();
}

void kfifo_copy_out(__kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	ring_span s = kfifo_span(fifo, len, off);

	memcpy(dst, (const u8 *)fifo->data + s.off, s.first);
	memcpy((u8 *)dst + s.first, fifo->data, s.len - s.first);
	publish_barrier();
}

/* Writes a record header at in, a byte at a time: it may wrap. */
void kfifo_poke_n(__kfifo *fifo, unsigned int n, size_t recsize)
{
	u8 *data = (u8 *)fifo->data;
	unsigned int mask = fifo->mask;

	data[fifo->in & mask] = (u8)n;
	if (recsize > 1)
		data[(fifo->in + 1) & mask] = (u8)(n >> 8);
}

unsigned int kfifo_peek_n(const __kfifo *fifo, size_t recsize)
{
	const u8 *data = (const u8 *)fifo->data;
	unsigned int mask = fifo->mask;
	unsigned int l = data[fifo->out & mask];

	if (recsize > 1)
		l |= (unsigned int)data[(fifo->out + 1) & mask] << 8;
	return l;
}

/* The next record's length, never more than the bytes queued behind its header. */
unsigned int kfifo_record_len(const __kfifo *fifo, size_t recsize)
{
	unsigned int used = fifo->in - fifo->out;

	if (used <= recsize)
		return 0;
	return min(kfifo_peek_n(fifo, recsize), used - (unsigned int)recsize);
}

/* Removes the next record of length n; out never passes in. */
void kfifo_record_consume(__kfifo *fifo, unsigned int n, size_t recsize)
{
	unsigned int used = fifo->in - fifo->out;
	fifo->out += min(n + (unsigned int)recsize, used);
}

unsigned int kfifo_out_copy_r(__kfifo *fifo, void *buf, unsigned int len, size_t recsize,
			      unsigned int *n)
{
	*n = kfifo_record_len(fifo, recsize);
	if (len > *n)
		len = *n;
	kfifo_copy_out(fifo, buf, len, fifo->out + (unsigned int)recsize);
	return len;
}

} // namespace

int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	/* Sizes above 2^31 have no power of two in 32 bits and fail like 0 and 1. */
	unsigned long rounded = size < 2 ? size : roundup_pow_of_two(size);
	size_t bytes;

	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = esize;

	if (rounded < 2 || rounded > 0x80000000UL) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}

	if (__builtin_mul_overflow(esize, rounded, &bytes))
		fifo->data = nullptr;
	else
		fifo->data = kmalloc(bytes, gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = rounded - 1;
	return 0;
}

void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	unsigned long n = esize ? size / esize : 0;

	if (n && !is_power_of_2(n))
		n = rounddown_pow_of_two(n);

	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = esize;
	fifo->data = buffer;

	if (n < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = n - 1;
	return 0;
}

unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);

	if (len > l)
		len = l;
	kfifo_copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}

unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;

	if (len > l)
		len = l;
	kfifo_copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1U << (recsize << 3)) - 1;

	return len > max ? max : len;
}

unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize)
{
	return kfifo_record_len(fifo, recsize);
}

unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	/* A longer length would not fit its header and would desynchronise the ring. */
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > kfifo_unused(fifo))
		return 0;

	kfifo_poke_n(fifo, len, recsize);
	kfifo_copy_in(fifo, buf, len, fifo->in + (unsigned int)recsize);
	fifo->in += len + (unsigned int)recsize;
	return len;
}

unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;

	if (fifo->in == fifo->out)
		return 0;
	return kfifo_out_copy_r(fifo, buf, len, recsize, &n);
}

unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;

	if (fifo->in == fifo->out)
		return 0;
	len = kfifo_out_copy_r(fifo, buf, len, recsize, &n);
	kfifo_record_consume(fifo, n, recsize);
	return len;
}

void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize)
{
	if (fifo->in == fifo->out)
		return;
	kfifo_record_consume(fifo, kfifo_record_len(fifo, recsize), recsize);
}

#ifdef VEMRO_HAVE_USER_COPY
namespace {

/*
 * Copies len elements at counter off to or from user memory in up to two
 * pieces. Returns the elements not copied (a partly copied element counts
 * as not copied; after a fault in the first piece the second is not
 * tried); *copied gets the bytes of the elements that were.
 */
unsigned long kfifo_copy_user(__kfifo *fifo, void __user *user, unsigned int len, unsigned int off,
			      unsigned int *copied, bool to_user)
{
	ring_span s = kfifo_span(fifo, len, off);
	size_t esize = fifo->esize;
	u8 *ring = (u8 *)fifo->data, *u = (u8 *)user;
	auto copy = [to_user](u8 *kernel, u8 *usr, size_t n) {
		return to_user ? copy_to_user(usr, kernel, n) : copy_from_user(kernel, usr, n);
	};
	unsigned long ret;

	ret = copy(ring + s.off, u, s.first);
	if (unlikely(ret)) {
		ret = DIV_ROUND_UP(ret + s.len - s.first, esize);
	} else {
		ret = copy(ring, u + s.first, s.len - s.first);
		if (unlikely(ret))
			ret = DIV_ROUND_UP(ret, esize);
	}
	publish_barrier();
	*copied = s.len - ret * esize;
	return ret;
}

/* Whole elements up to len bytes, from (into) the free (used) space at in (out). */
int kfifo_user_transfer(__kfifo *fifo, void __user *user, unsigned long len, unsigned int *copied,
			bool to_user)
{
	unsigned int avail = to_user ? fifo->in - fifo->out : kfifo_unused(fifo);
	unsigned int *counter = to_user ? &fifo->out : &fifo->in;
	unsigned long ret;
	int err = 0;

	if (fifo->esize != 1)
		len /= fifo->esize;
	if (len > avail)
		len = avail;

	ret = kfifo_copy_user(fifo, user, len, *counter, copied, to_user);
	if (unlikely(ret)) {
		len -= ret;
		err = -EFAULT;
	}
	*counter += len;
	return err;
}

} // namespace

int __kfifo_from_user(struct __kfifo *fifo, const void __user *from, unsigned long len,
		      unsigned int *copied)
{
	return kfifo_user_transfer(fifo, (void __user *)from, len, copied, false);
}

int __kfifo_to_user(struct __kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied)
{
	return kfifo_user_transfer(fifo, to, len, copied, true);
}

int __kfifo_from_user_r(struct __kfifo *fifo, const void __user *from, unsigned long len,
			unsigned int *copied, size_t recsize)
{
	unsigned int n = __kfifo_max_r(len > UINT_MAX ? UINT_MAX : (unsigned int)len, recsize);

	if (n + recsize > kfifo_unused(fifo)) {
		*copied = 0;
		return 0;
	}

	kfifo_poke_n(fifo, n, recsize);
	if (unlikely(kfifo_copy_user(fifo, (void __user *)from, n, fifo->in + (unsigned int)recsize,
				     copied, false))) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->in += n + (unsigned int)recsize;
	return 0;
}

int __kfifo_to_user_r(struct __kfifo *fifo, void __user *to, unsigned long len,
		      unsigned int *copied, size_t recsize)
{
	unsigned int n;

	if (fifo->in == fifo->out) {
		*copied = 0;
		return 0;
	}

	n = kfifo_record_len(fifo, recsize);
	if (len > n)
		len = n;

	if (unlikely(kfifo_copy_user(fifo, to, len, fifo->out + (unsigned int)recsize, copied,
				     true))) {
		*copied = 0;
		return -EFAULT;
	}
	kfifo_record_consume(fifo, n, recsize);
	return 0;
}
#endif
