/*
 * Path-name records and the name hash.
 *
 * A name is copied into one 4096-byte names-cache object, its header at
 * the start and the characters after it; a name too long for the rest of
 * the object keeps the whole object for its characters and gets a small
 * separate header.
 *
 * The hash reads names a word at a time. A word load may run past the
 * terminator, so it is only made where it cannot leave the name's page:
 * in the kernel a load inside one page of the direct map cannot fault.
 * Near a page end, and always on the host (where the sanitizer would see
 * the bytes past the allocation), the word is put together byte by byte,
 * stopping at the terminator.
 */
#include <vemro/namei.h>
#include <vemro/slab.h>
#include <vemro/uaccess.h>
#include <vemro/string.h>
#include <vemro/bitops.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/bug.h>

#define GOLDEN_RATIO_64 0x61C8864680B583EBull
#define ONE_BYTES  0x0101010101010101ull
#define HIGH_BYTES 0x8080808080808080ull
#define SLASH_BYTES 0x2F2F2F2F2F2F2F2Full

namespace {

inline void hash_mix(u64 &x, u64 &y, u64 a)
{
	x ^= a;
	y ^= x;
	x = rol64(x, 12);
	x += y;
	y = rol64(y, 45);
	y *= 9;
}

inline u32 fold_hash(u64 x, u64 y)
{
	y ^= x * GOLDEN_RATIO_64;
	y *= GOLDEN_RATIO_64;
	return (u32)(y >> 32);
}

/* Little-endian word of the bytes at @p up to the first NUL or @stop (@stop < 0: none), zero after. */
inline u64 load_bytes(const char *p, int stop, unsigned max)
{
	u64 w = 0;

	for (unsigned i = 0; i < max; i++) {
		unsigned char c = (unsigned char)p[i];

		w |= (u64)c << (8 * i);
		if (!c || (int)c == stop)
			break;
	}
	return w;
}

/* A word of a terminated name: bytes after the terminator are unspecified (masked by the caller). */
inline u64 load_name_word(const char *p, int stop)
{
#ifndef VEMRO_HOST
	if (((unsigned long)p & 4095) <= 4096 - 8) {
		u64 w;

		__builtin_memcpy(&w, p, 8);
		return w;
	}
#endif
	return load_bytes(p, stop, 8);
}

/* Bytes with value zero become 0x80 in the result; exact below the first such byte. */
inline u64 zero_bytes(u64 w) { return (w - ONE_BYTES) & ~w & HIGH_BYTES; }

/* Mask of the bytes before the first marked byte of @found (non-zero). */
inline u64 mask_before(u64 found)
{
	u64 low = found & -found; /* the lowest marked byte's high bit */
	return (low >> 7) - 1;
}

inline unsigned bytes_before(u64 found) { return __builtin_ctzll(found) >> 3; }

} // namespace

unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	u64 x = 0, y = (u64)(unsigned long)salt;

	while (len >= 8) {
		u64 a;

		__builtin_memcpy(&a, name, 8);
		hash_mix(x, y, a);
		name += 8;
		len -= 8;
	}
	/* The tail only: the count, not a terminator, bounds this name. */
	if (len) {
		u64 a = 0;

		for (unsigned i = 0; i < len; i++)
			a |= (u64)(unsigned char)name[i] << (8 * i);
		x ^= a;
	}
	return fold_hash(x, y);
}

/* Hash and length of the name at @name up to a NUL, or also a '/' when @slash is set. */
static u64 hash_terminated(const void *salt, const char *name, bool slash)
{
	u64 x = 0, y = (u64)(unsigned long)salt;
	unsigned long len = 0;

	for (;;) {
		u64 a = load_name_word(name + len, slash ? '/' : -1);
		u64 z = zero_bytes(a);

		if (slash)
			z |= zero_bytes(a ^ SLASH_BYTES);
		if (z) {
			x ^= a & mask_before(z);
			len += bytes_before(z);
			break;
		}
		hash_mix(x, y, a);
		len += 8;
	}
	return hashlen_create(fold_hash(x, y), len);
}

u64 hashlen_string(const void *salt, const char *name) { return hash_terminated(salt, name, false); }

u64 hash_name(const void *salt, const char *name) { return hash_terminated(salt, name, true); }

static struct filename *names_object(void)
{
	return (struct filename *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
}

static void free_names_object(const void *p) { kmem_cache_free(names_cachep, (void *)p); }

/* The separate header of a long name: header plus one byte, so name never equals iname. */
static struct filename *long_name_header(gfp_t flags)
{
	return (struct filename *)kmalloc(offsetof(struct filename, iname) + 1, flags);
}

struct filename *getname_flags(const char __user *filename, int flags, int *empty)
{
	struct filename *result;
	char *kname;
	long len;

	result = names_object();
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);
	kname = (char *)result->iname;
	result->name = kname;
	len = strncpy_from_user(kname, filename, EMBEDDED_NAME_MAX);
	if (unlikely(len < 0)) {
		free_names_object(result);
		return (struct filename *)ERR_PTR(len);
	}
	if (unlikely(len == EMBEDDED_NAME_MAX)) {
		/* Too long for the inline space: the whole object holds the characters. */
		kname = (char *)result;
		result = long_name_header(GFP_KERNEL | __GFP_ZERO);
		if (unlikely(!result)) {
			free_names_object(kname);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		result->name = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0 || len == PATH_MAX)) {
			free_names_object(kname);
			kfree(result);
			return (struct filename *)ERR_PTR(len < 0 ? len : -ENAMETOOLONG);
		}
	}
	result->refcnt = 1;
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & LOOKUP_EMPTY)) {
			putname(result);
			return (struct filename *)ERR_PTR(-ENOENT);
		}
	}
	result->uptr = filename;
	result->aname = nullptr;
	return result;
}

struct filename *getname(const char __user *filename) { return getname_flags(filename, 0, nullptr); }

struct filename *getname_kernel(const char *filename)
{
	struct filename *result;
	size_t len = strnlen(filename, PATH_MAX) + 1;

	if (len > PATH_MAX)
		return (struct filename *)ERR_PTR(-ENAMETOOLONG);
	result = names_object();
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);
	if (len <= (size_t)EMBEDDED_NAME_MAX) {
		result->name = (char *)result->iname;
	} else {
		struct filename *tmp = long_name_header(GFP_KERNEL);

		if (unlikely(!tmp)) {
			free_names_object(result);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		tmp->name = (char *)result;
		result = tmp;
	}
	memcpy((char *)result->name, filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	result->refcnt = 1;
	return result;
}

void putname(struct filename *name)
{
	BUG_ON(name->refcnt <= 0);
	if (--name->refcnt > 0)
		return;
	if (name->name != name->iname) {
		free_names_object(name->name);
		kfree(name);
	} else {
		free_names_object(name);
	}
}
