/*
 * Buffer iterators over user ranges and kernel ranges. Every copy walks
 * the segments from the current one: a zero-length segment is stepped
 * over, a user copy that faults ends the walk with the bytes done before
 * the fault, and a segment consumed exactly to its end is left behind.
 */
#include <vemro/uio.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/mm.h>
#include <vemro/string.h>
#include <vemro/uaccess.h>

/* The largest single transfer, rounded down to a page. */
#define MAX_REVERT 0x7ffff000UL

static unsigned int checked_direction(unsigned int direction)
{
	WARN_ON(direction & ~1U);
	return direction & 1U;
}

void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count)
{
	direction = checked_direction(direction);
	/* With the limit widened to the kernel's, the range pointers are kernel pointers. */
	if (get_fs().seg == KERNEL_DS.seg) {
		i->type = ITER_KVEC | direction;
		i->kvec = (const struct kvec *)iov;
	} else {
		i->type = ITER_IOVEC | direction;
		i->iov = iov;
	}
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}

void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count)
{
	i->type = ITER_KVEC | checked_direction(direction);
	i->kvec = kvec;
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}

namespace {

/*
 * One walk over up to @bytes of the iterator. @step copies one piece
 * between the segment at @base and the caller's buffer at offset @done; it
 * returns the bytes it could NOT copy (always 0 for kernel ranges).
 * Returns the bytes done and moves the cursor past them.
 */
template <typename Step> size_t iterate(struct iov_iter *i, size_t bytes, Step step)
{
	size_t n = bytes < i->count ? bytes : i->count;
	size_t skip = i->iov_offset, done = 0;
	const struct iovec *seg = i->iov; /* iovec and kvec share the layout */
	unsigned long left_segs = i->nr_segs;

	if (!n)
		return 0;
	while (done < n && left_segs) {
		size_t piece = seg->iov_len - skip;

		if (piece > n - done)
			piece = n - done;
		if (piece) {
			size_t missed = step((char *)seg->iov_base + skip, piece, done);

			done += piece - missed;
			skip += piece - missed;
			if (missed)
				break;
		}
		if (skip == seg->iov_len) {
			seg++;
			left_segs--;
			skip = 0;
		}
	}
	i->iov = seg;
	i->nr_segs = left_segs;
	i->iov_offset = skip;
	i->count -= done;
	return done;
}

} // namespace

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = (const char *)addr;

	if (iter_is_iovec(i))
		return iterate(i, bytes, [&](void *base, size_t len, size_t done) -> size_t {
			return copy_to_user((void __user *)base, from + done, len);
		});
	return iterate(i, bytes, [&](void *base, size_t len, size_t done) -> size_t {
		memcpy(base, from + done, len);
		return 0;
	});
}

size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	char *to = (char *)addr;

	if (iter_is_iovec(i))
		return iterate(i, bytes, [&](void *base, size_t len, size_t done) -> size_t {
			return copy_from_user(to + done, (const void __user *)base, len);
		});
	return iterate(i, bytes, [&](void *base, size_t len, size_t done) -> size_t {
		memcpy(to + done, base, len);
		return 0;
	});
}

bool _copy_from_iter_full(void *addr, size_t bytes, struct iov_iter *i)
{
	struct iov_iter saved = *i;

	if (i->count < bytes)
		return false;
	if (_copy_from_iter(addr, bytes, i) == bytes)
		return true;
	*i = saved;
	return false;
}

/* The range must lie inside the page (inside the whole compound page for a head). */
static bool page_copy_sane(struct page *page, size_t offset, size_t bytes)
{
	size_t v = offset + bytes;

	if (likely(v >= offset && v <= PAGE_SIZE))
		return true;
	struct page *head = compound_head(page);
	v += (size_t)(page - head) << PAGE_SHIFT;
	if (likely(v >= offset && v <= (PAGE_SIZE << compound_order(head))))
		return true;
	WARN_ON(1);
	return false;
}

size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!page_copy_sane(page, offset, bytes)))
		return 0;
	return copy_to_iter((const char *)page_address(page) + offset, bytes, i);
}

size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!page_copy_sane(page, offset, bytes)))
		return 0;
	return copy_from_iter((char *)page_address(page) + offset, bytes, i);
}

size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset, size_t bytes)
{
	struct iov_iter probe = *i;
	size_t done;

	if (unlikely(!page_copy_sane(page, offset, bytes)))
		return 0;
	pagefault_disable();
	done = _copy_from_iter((char *)page_address(page) + offset, bytes, &probe);
	pagefault_enable();
	return done;
}

void iov_iter_advance(struct iov_iter *i, size_t bytes)
{
	iterate(i, bytes, [](void *, size_t, size_t) -> size_t { return 0; });
}

void iov_iter_revert(struct iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_REVERT))
		return;
	i->count += unroll;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	/* The caller guarantees the bytes came from this iterator, so the earlier segments exist. */
	for (;;) {
		const struct iovec *seg = --i->iov;
		size_t len = seg->iov_len;

		i->nr_segs++;
		if (unroll <= len) {
			i->iov_offset = len - unroll;
			return;
		}
		unroll -= len;
	}
}

int iov_iter_fault_in_readable(struct iov_iter *i, size_t bytes)
{
	size_t skip = i->iov_offset;
	const struct iovec *seg = i->iov;
	unsigned long left_segs = i->nr_segs;

	if (!iter_is_iovec(i))
		return 0;
	if (bytes > i->count)
		bytes = i->count;
	while (bytes && left_segs) {
		size_t len = seg->iov_len - skip;
		char probe;

		if (len > bytes)
			len = bytes;
		if (len) {
			unsigned long p = (unsigned long)seg->iov_base + skip, end = p + len - 1;

			if (end < p)
				return -EFAULT;
			/* The first byte, one byte of each further page the range touches, and the last. */
			if (copy_from_user(&probe, (const char __user *)p, 1))
				return -EFAULT;
			for (p = (p & PAGE_MASK) + PAGE_SIZE; p && p <= end; p += PAGE_SIZE)
				if (copy_from_user(&probe, (const char __user *)p, 1))
					return -EFAULT;
			if (copy_from_user(&probe, (const char __user *)end, 1))
				return -EFAULT;
			bytes -= len;
		}
		seg++;
		left_segs--;
		skip = 0;
	}
	return 0;
}

size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	size_t len;

	if (!i->nr_segs)
		return 0;
	len = i->iov->iov_len - i->iov_offset;
	return len < i->count ? len : i->count;
}
