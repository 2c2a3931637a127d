/*
 * The standard string and memory functions, to their usual C contracts.
 * Byte loops keep them free of alignment assumptions; the compiler is told
 * not to turn these loops back into calls to themselves.
 */
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/ctype.h>
#include <vemro/kernel.h>

void *memcpy(void *dst, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	const unsigned char *s = (const unsigned char *)src;
	while (n--)
		*d++ = *s++;
	return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	const unsigned char *s = (const unsigned char *)src;
	if (d <= s || d >= s + n) {
		while (n--)
			*d++ = *s++;
	} else {
		d += n;
		s += n;
		while (n--)
			*--d = *--s;
	}
	return dst;
}

void *memset(void *dst, int c, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	while (n--)
		*d++ = (unsigned char)c;
	return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
	for (; n; n--, x++, y++)
		if (*x != *y)
			return *x - *y;
	return 0;
}

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;
	for (; n; n--, p++)
		if (*p == (unsigned char)c)
			return (void *)p;
	return nullptr;
}

size_t strlen(const char *s)
{
	const char *p = s;
	while (*p)
		p++;
	return p - s;
}

size_t strnlen(const char *s, size_t maxlen)
{
	size_t n = 0;
	while (n < maxlen && s[n])
		n++;
	return n;
}

int strcmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char x = *a, y = *b;
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		unsigned char x = *a, y = *b;
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			break;
	}
	return 0;
}

char *strcpy(char *dst, const char *src)
{
	char *d = dst;
	while ((*d++ = *src++) != '\0')
		;
	return dst;
}

char *strncpy(char *dst, const char *src, size_t n)
{
	char *d = dst;
	for (; n; n--) {
		*d++ = *src;
		if (*src)
			src++;
	}
	return dst;
}

size_t strlcpy(char *dst, const char *src, size_t size)
{
	size_t len = strlen(src);
	if (size) {
		size_t n = len >= size ? size - 1 : len;
		memcpy(dst, src, n);
		dst[n] = '\0';
	}
	return len;
}

size_t strlcat(char *dst, const char *src, size_t size)
{
	size_t dlen = strnlen(dst, size);
	if (dlen == size)
		return size + strlen(src);
	return dlen + strlcpy(dst + dlen, src, size - dlen);
}

char *strcat(char *dst, const char *src)
{
	strcpy(dst + strlen(dst), src);
	return dst;
}

char *strncat(char *dst, const char *src, size_t n)
{
	char *d = dst + strlen(dst);
	while (n-- && *src)
		*d++ = *src++;
	*d = '\0';
	return dst;
}

char *strchr(const char *s, int c)
{
	for (; *s != (char)c; s++)
		if (!*s)
			return nullptr;
	return (char *)s;
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;
	do {
		if (*s == (char)c)
			last = s;
	} while (*s++);
	return (char *)last;
}

char *strnchr(const char *s, size_t n, int c)
{
	for (; n-- && *s; s++)
		if (*s == (char)c)
			return (char *)s;
	return nullptr;
}

char *strstr(const char *haystack, const char *needle)
{
	size_t n = strlen(needle);
	if (!n)
		return (char *)haystack;
	for (size_t h = strlen(haystack); h >= n; h--, haystack++)
		if (!memcmp(haystack, needle, n))
			return (char *)haystack;
	return nullptr;
}

char *strnstr(const char *haystack, const char *needle, size_t len)
{
	size_t n = strlen(needle);
	if (!n)
		return (char *)haystack;
	for (; len >= n; len--, haystack++)
		if (!memcmp(haystack, needle, n))
			return (char *)haystack;
	return nullptr;
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strpbrk(const char *cs, const char *ct)
{
	for (; *cs; cs++)
		if (strchr(ct, *cs))
			return (char *)cs;
	return nullptr;
}

size_t strspn(const char *s, const char *accept)
{
	size_t n = 0;
	while (s[n] && strchr(accept, s[n]))
		n++;
	return n;
}

size_t strcspn(const char *s, const char *reject)
{
	size_t n = 0;
	while (s[n] && !strchr(reject, s[n]))
		n++;
	return n;
}

char *strsep(char **s, const char *ct)
{
	char *sbegin = *s;
	if (!sbegin)
		return nullptr;
	char *end = strpbrk(sbegin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return sbegin;
}

/* Case folding through the kernel's Latin-1 classes. */
int strncasecmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		unsigned char x = tolower(*a), y = tolower(*b);
		if (x != y)
			return x - y;
		if (!x)
			break;
	}
	return 0;
}

int strcasecmp(const char *a, const char *b)
{
	return strncasecmp(a, b, SIZE_MAX);
}

/*
 * Word-at-a-time zero-byte search (little-endian): the lowest flagged 0x80
 * bit marks the first zero byte exactly, borrows only run upwards from it.
 */
static inline unsigned long zero_bytes(unsigned long w)
{
	return (w - 0x0101010101010101UL) & ~w & 0x8080808080808080UL;
}

ssize_t strscpy(char *dst, const char *src, size_t count)
{
	size_t max = count, res = 0;

	if (count == 0 || WARN_ON_ONCE(count > INT_MAX))
		return -E2BIG;
#ifndef VEMRO_HOST
	/* An unaligned source may be read a word at a time only within its page. */
	if ((unsigned long)src & 7) {
		size_t limit = 4096 - ((unsigned long)src & 4095);
		max = min(max, limit);
	}
#else
	/*
	 * Words read past the NUL are in bounds for the image but not for the
	 * host's address checker: the host copies bytes only.
	 */
	max = 0;
#endif
	while (max >= sizeof(unsigned long)) {
		unsigned long c, z;
		__builtin_memcpy(&c, src + res, sizeof(c));
		z = zero_bytes(c);
		if (z) {
			unsigned int idx = (unsigned int)__builtin_ctzl(z) / 8;
			/* the bytes after the NUL are stored cleared */
			c &= idx ? ~0UL >> (64 - 8 * idx) : 0;
			__builtin_memcpy(dst + res, &c, sizeof(c));
			return (ssize_t)(res + idx);
		}
		__builtin_memcpy(dst + res, &c, sizeof(c));
		res += sizeof(c);
		count -= sizeof(c);
		max -= sizeof(c);
	}
	while (count) {
		char c = src[res];
		dst[res] = c;
		if (!c)
			return (ssize_t)res;
		res++;
		count--;
	}
	/* cut short: the last byte written becomes the NUL */
	dst[res - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dst, const char *src, size_t count)
{
	ssize_t written = strscpy(dst, src, count);

	if (written < 0 || (size_t)written == count - 1)
		return written;
	memset(dst + written + 1, 0, count - (size_t)written - 1);
	return written;
}

char *strim(char *s)
{
	size_t size = strlen(s);

	if (!size)
		return s;
	while (size && isspace(s[size - 1]))
		size--;
	s[size] = '\0';
	return skip_spaces(s);
}

char *strreplace(char *s, char old, char newc)
{
	for (; *s; ++s)
		if (*s == old)
			*s = newc;
	return s;
}

static void *check_bytes(const u8 *start, u8 value, size_t bytes)
{
	for (; bytes; bytes--, start++)
		if (*start != value)
			return (void *)start;
	return nullptr;
}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	const u8 *p = (const u8 *)start;
	u8 value = (u8)c;

	if (bytes <= 16)
		return check_bytes(p, value, bytes);

	unsigned long value64 = value * 0x0101010101010101UL;
	size_t prefix = (unsigned long)p % 8;
	if (prefix) {
		prefix = 8 - prefix;
		void *r = check_bytes(p, value, prefix);
		if (r)
			return r;
		p += prefix;
		bytes -= prefix;
	}
	/* aligned words, all inside the area */
	for (size_t words = bytes / 8; words; words--, p += 8)
		if (*(const unsigned long *)p != value64)
			return check_bytes(p, value, 8);
	return check_bytes(p, value, bytes % 8);
}

void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = (unsigned char *)addr;

	for (; size; size--, p++)
		if (*p == (unsigned char)c)
			break;
	return p;
}

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n && array[index]; index++)
		if (!strcmp(array[index], string))
			return (int)index;
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n && array[index]; index++)
		if (sysfs_streq(array[index], str))
			return (int)index;
	return -EINVAL;
}

void fortify_panic(const char *name)
{
	pr_emerg("detected buffer overflow in %s\n", name);
	BUG();
}
