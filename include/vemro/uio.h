/*
 * The cursor through which reads and writes move bytes between kernel
 * memory and the far side of a transfer: an array of user ranges or an
 * array of kernel ranges. Copies advance it; faults on user ranges give
 * short counts, never errors.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct page;

struct iovec {
	void __user *iov_base;
	size_t iov_len;
};

struct kvec {
	void *iov_base;
	size_t iov_len;
};

/* Kinds; the direction is bit 0 (READ: the iterator is the destination). */
enum iter_type {
	ITER_IOVEC = 4,
	ITER_KVEC = 8,
};

#ifndef READ
#define READ  0
#define WRITE 1
#endif

struct iov_iter {
	unsigned int type;
	size_t iov_offset;
	size_t count;
	union {
		const struct iovec *iov;
		const struct kvec *kvec;
	};
	unsigned long nr_segs;
};

static inline enum iter_type iov_iter_type(const struct iov_iter *i)
{
	return (enum iter_type)(i->type & ~1U);
}
static inline unsigned int iov_iter_rw(const struct iov_iter *i) { return i->type & 1U; }
static inline bool iter_is_iovec(const struct iov_iter *i) { return iov_iter_type(i) == ITER_IOVEC; }
static inline bool iov_iter_is_kvec(const struct iov_iter *i) { return iov_iter_type(i) == ITER_KVEC; }
static inline size_t iov_iter_count(const struct iov_iter *i) { return i->count; }

/* Caps the bytes the iterator offers; the caller may reexpand it later. */
static inline void iov_iter_truncate(struct iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = count;
}
static inline void iov_iter_reexpand(struct iov_iter *i, size_t count) { i->count = count; }

__BEGIN_DECLS
/* User ranges, or kernel ranges when the task's address limit is the kernel's. */
void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count);

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
bool _copy_from_iter_full(void *addr, size_t bytes, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
/* Copies into the page with page faults disabled; the iterator is not advanced. */
size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset, size_t bytes);
void iov_iter_advance(struct iov_iter *i, size_t bytes);
void iov_iter_revert(struct iov_iter *i, size_t bytes);
/* 0, or -EFAULT when the first @bytes of the source cannot be read in. May sleep. */
int iov_iter_fault_in_readable(struct iov_iter *i, size_t bytes);
/* Bytes left in the current segment (bounded by the count). */
size_t iov_iter_single_seg_count(const struct iov_iter *i);
__END_DECLS

/* Transfers above 2 GiB - 1 are a caller's bug: refuse them before they reach a walk. */
static inline bool check_copy_size(size_t bytes)
{
	return bytes <= 0x7fffffffUL;
}

static inline size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!check_copy_size(bytes)))
		return 0;
	return _copy_to_iter(addr, bytes, i);
}

static inline size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!check_copy_size(bytes)))
		return 0;
	return _copy_from_iter(addr, bytes, i);
}

static inline bool copy_from_iter_full(void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!check_copy_size(bytes)))
		return false;
	return _copy_from_iter_full(addr, bytes, i);
}
