/*
 * The kernel's multi-precision integers over libgcrypt's, and the services
 * libgcrypt expects of its surroundings: allocation (through the kernel
 * allocator), wiping, and fatal-error reporting.
 */
#include <vemro/mpi.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/printk.h>
#include <vemro/slab.h>
#include <vemro/string.h>

namespace gc {
extern "C" {
#include <config.h>
#include "g10lib.h"
#include "mpi.h"
}
} // namespace gc

#undef mpi_alloc
#undef mpi_free
#undef mpi_cmp
#undef mpi_cmp_ui
#undef mpi_powm
#undef mpi_get_nbits
/* libgcrypt has a BUG() of its own. */
#undef BUG
#define BUG() __bug(__FILE__, __LINE__)

namespace {

gc::gcry_mpi_t G(MPI a)
{
	return (gc::gcry_mpi_t)a;
}

/*
 * Every block carries its size in front, so that realloc can copy; the
 * header keeps the 16-byte alignment libgcrypt's limbs are happy with.
 */
struct alloc_head {
	size_t size;
	size_t pad;
};

void *gc_alloc(size_t n, bool zero)
{
	size_t total;
	if (__builtin_add_overflow(n, sizeof(alloc_head), &total))
		return nullptr;
	auto *h = (alloc_head *)kmalloc(total, zero ? GFP_KERNEL | __GFP_ZERO : GFP_KERNEL);
	if (!h)
		return nullptr;
	h->size = n;
	return h + 1;
}

alloc_head *head_of(void *p)
{
	return (alloc_head *)p - 1;
}

void *must(void *p)
{
	if (!p) {
		pr_emerg("mpi: out of memory in multi-precision arithmetic\n");
		BUG();
	}
	return p;
}

void *gc_calloc(size_t n, size_t m)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, m, &bytes))
		return nullptr;
	return gc_alloc(bytes, true);
}

} // namespace

extern "C" {
void *_gcry_malloc(size_t n)
{
	return gc_alloc(n, false);
}

void *_gcry_malloc_secure(size_t n)
{
	return gc_alloc(n, false);
}

void *_gcry_xmalloc(size_t n)
{
	return must(gc_alloc(n, false));
}

void *_gcry_xmalloc_secure(size_t n)
{
	return must(gc_alloc(n, false));
}

void *_gcry_xcalloc(size_t n, size_t m)
{
	return must(gc_calloc(n, m));
}

void *_gcry_xcalloc_secure(size_t n, size_t m)
{
	return must(gc_calloc(n, m));
}

void *_gcry_xrealloc(void *a, size_t n)
{
	if (!a)
		return _gcry_xmalloc(n);
	size_t old = head_of(a)->size;
	void *p = must(gc_alloc(n, false));
	memcpy(p, a, old < n ? old : n);
	gc::_gcry_free(a);
	return p;
}

void _gcry_free(void *a)
{
	if (a) {
		alloc_head *h = head_of(a);
		/* Limbs may hold key material. */
		gc::_gcry_fast_wipememory(a, h->size);
		kfree(h);
	}
}

int _gcry_is_secure(const void *a)
{
	return 0;
}

void _gcry_fast_wipememory(void *ptr, size_t len)
{
	memset(ptr, 0, len);
	barrier();
}

void _gcry_check_heap(const void *a)
{
}

void _gcry_log_bug(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
	BUG();
}

void _gcry_log_info(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

void _gcry_assert_failed(const char *expr, const char *file, int line, const char *func)
{
	pr_emerg("mpi: assertion \"%s\" failed in %s at %s:%d\n", expr, func, file, line);
	BUG();
}

void _gcry_divide_by_zero(void)
{
	pr_emerg("mpi: division by zero\n");
	BUG();
}

gc::gpg_err_code_t gpg_err_code_from_syserror(void)
{
	/* The only system error here is running out of memory. */
	return gc::GPG_ERR_ENOMEM;
}

/* The integer code asks for randomness only for operations not built here. */
void *_gcry_random_bytes(size_t nbytes, enum gc::gcry_random_level level)
{
	BUG();
}

void *_gcry_random_bytes_secure(size_t nbytes, enum gc::gcry_random_level level)
{
	BUG();
}

void _gcry_create_nonce(void *buffer, size_t length)
{
	BUG();
}
} // extern "C"

MPI mpi_alloc(unsigned int nlimbs)
{
	return (MPI)gc::_gcry_mpi_alloc(nlimbs);
}

void mpi_free(MPI a)
{
	if (a)
		gc::_gcry_mpi_free(G(a));
}

MPI mpi_read_raw_data(const void *xbuffer, size_t nbytes)
{
	gc::gcry_mpi_t a = nullptr;
	if (gc::_gcry_mpi_scan(&a, gc::GCRYMPI_FMT_USG, xbuffer, nbytes, nullptr))
		return nullptr;
	return (MPI)a;
}

MPI mpi_read_from_buffer(const void *buffer, unsigned int *ret_nread)
{
	gc::gcry_mpi_t a = nullptr;
	size_t used = 0;
	gc::gpg_err_code_t err = gc::_gcry_mpi_scan(&a, gc::GCRYMPI_FMT_PGP, buffer, *ret_nread, &used);
	if (err)
		return (MPI)ERR_PTR(err == gc::GPG_ERR_ENOMEM ? -ENOMEM : -EINVAL);
	*ret_nread = used;
	return (MPI)a;
}

int mpi_cmp(MPI u, MPI v)
{
	return gc::_gcry_mpi_cmp(G(u), G(v));
}

int mpi_cmp_ui(MPI u, unsigned long v)
{
	return gc::_gcry_mpi_cmp_ui(G(u), v);
}

int mpi_powm(MPI res, MPI base, MPI exp, MPI mod)
{
	if (!gc::_gcry_mpi_cmp_ui(G(mod), 0))
		return -EINVAL;
	gc::_gcry_mpi_powm(G(res), G(base), G(exp), G(mod));
	return 0;
}

unsigned int mpi_get_nbits(MPI a)
{
	return gc::_gcry_mpi_get_nbits(G(a));
}

unsigned int mpi_get_size(MPI a)
{
	return (mpi_get_nbits(a) + 7) / 8;
}

int mpi_read_buffer(MPI a, u8 *buf, unsigned int buf_len, unsigned int *nbytes, int *sign)
{
	unsigned int n = mpi_get_size(a);
	if (sign)
		*sign = 0;
	if (nbytes)
		*nbytes = n;
	if (buf_len < n)
		return -EOVERFLOW;
	size_t written = 0;
	if (n && gc::_gcry_mpi_print(gc::GCRYMPI_FMT_USG, buf, buf_len, &written, G(a)))
		return -EOVERFLOW;
	return 0;
}

void *mpi_get_buffer(MPI a, unsigned int *nbytes, int *sign)
{
	unsigned int n = mpi_get_size(a);
	u8 *buf = (u8 *)kmalloc(n ? n : 1, GFP_KERNEL);
	if (!buf)
		return nullptr;
	if (mpi_read_buffer(a, buf, n ? n : 1, nbytes, sign)) {
		kfree(buf);
		return nullptr;
	}
	return buf;
}
