/*
 * FIFO ring buffers of fixed-size elements: a power-of-two ring with
 * free-running in and out counters (used = in - out, modulo 2^32).
 *
 * One producer and one consumer may run at the same time without a lock:
 * only the producer writes in and only the consumer writes out, and each
 * publishes its counter after its data. More producers, or more consumers,
 * need a lock of their own.
 *
 * Record FIFOs (element size 1) store variable-length records, each behind
 * a little-endian length header of recsize bytes (1 or 2), so records are
 * at most 255 or 65535 bytes long; longer requests are cut to that.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/uaccess.h>

struct __kfifo {
	unsigned int in;    /* elements ever written */
	unsigned int out;   /* elements ever read */
	unsigned int mask;  /* capacity - 1 */
	unsigned int esize; /* element size in bytes */
	void *data;
};

__BEGIN_DECLS
/* A ring of size elements rounded up to a power of two: 0, -EINVAL or -ENOMEM. */
int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
void __kfifo_free(struct __kfifo *fifo);
/* A ring over the caller's buffer, rounded down to a power of two: 0 or -EINVAL. */
int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize);

/* Elements stored, at most the free space. */
unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len);
/* Elements removed, at most the used space. */
unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
/* Elements copied without removing them. */
unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len);

unsigned int __kfifo_max_r(unsigned int len, size_t recsize);
/* The length of the next record. */
unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize);
/* The length stored (cut to the record maximum), or 0 when it does not fit. */
unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize);
/* Bytes copied of the next record, which is removed whole. */
unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize);

#ifdef VEMRO_HAVE_USER_COPY
/* len is in bytes; *copied gets the bytes of whole elements copied. 0 or -EFAULT. */
int __kfifo_from_user(struct __kfifo *fifo, const void __user *from, unsigned long len,
		      unsigned int *copied);
int __kfifo_to_user(struct __kfifo *fifo, void __user *to, unsigned long len,
		    unsigned int *copied);
/* A record from user memory: nothing is committed when the copy faults. */
int __kfifo_from_user_r(struct __kfifo *fifo, const void __user *from, unsigned long len,
			unsigned int *copied, size_t recsize);
/* The next record to user memory: it stays queued when the copy faults. */
int __kfifo_to_user_r(struct __kfifo *fifo, void __user *to, unsigned long len,
		      unsigned int *copied, size_t recsize);
#endif
__END_DECLS
