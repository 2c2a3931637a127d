/*
 * Multi-precision integers (libgcrypt's), for RSA and Diffie-Hellman and
 * signature checks. Values are non-negative here; byte strings are
 * big-endian. Memory comes from the kernel allocator: the functions that
 * return a new value return null (or an error pointer) when it fails, but
 * running out in the middle of an operation is fatal, as the arithmetic
 * cannot stop half-way. All may sleep.
 */
#pragma once

#include <vemro/types.h>

typedef struct gcry_mpi *MPI;

__BEGIN_DECLS
/* Zero, with room for nlimbs 64-bit limbs. */
MPI mpi_alloc(unsigned int nlimbs);
void mpi_free(MPI a);
/* nbytes big-endian bytes; null when out of memory. */
MPI mpi_read_raw_data(const void *xbuffer, size_t nbytes);
/*
 * A 16-bit big-endian count of bits followed by the bytes of the value (at
 * most 16384 bits). *ret_nread holds the buffer's length and receives the
 * bytes used. An error pointer: -EINVAL for a malformed or short buffer.
 */
MPI mpi_read_from_buffer(const void *buffer, unsigned int *ret_nread);
/* < 0, 0 or > 0 as u is below, equal to or above v. */
int mpi_cmp(MPI u, MPI v);
int mpi_cmp_ui(MPI u, unsigned long v);
/* res = base ^ exp mod mod; -EINVAL for a zero modulus. res may be any of the others. */
int mpi_powm(MPI res, MPI base, MPI exp, MPI mod);
/* Bytes of the value without leading zeros (0 for zero). */
unsigned int mpi_get_size(MPI a);
unsigned int mpi_get_nbits(MPI a);
/*
 * Writes the value without leading zeros into buf; *nbytes receives its
 * length; -EOVERFLOW when buf_len is too small. *sign (if given) gets 0.
 */
int mpi_read_buffer(MPI a, u8 *buf, unsigned int buf_len, unsigned int *nbytes, int *sign);
/* The same into a new kmalloc'ed buffer (at least one byte), or null. */
void *mpi_get_buffer(MPI a, unsigned int *nbytes, int *sign);
__END_DECLS
