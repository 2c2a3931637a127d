/* String and memory functions of the core library. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t maxlen);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t size);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strnchr(const char *s, size_t n, int c);
char *strstr(const char *haystack, const char *needle);
char *strnstr(const char *haystack, const char *needle, size_t len);
char *strchrnul(const char *s, int c);
char *strpbrk(const char *cs, const char *ct);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strsep(char **s, const char *ct);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);

/*
 * Copies at most count - 1 characters and always terminates (count > 0).
 * Returns the characters copied, or -E2BIG when the source was cut or
 * count is 0 or above INT_MAX (the latter also warns once).
 */
ssize_t strscpy(char *dst, const char *src, size_t count);
/* As strscpy(); after a complete copy the rest of dst is zeroed. */
ssize_t strscpy_pad(char *dst, const char *src, size_t count);
/* Ends s after its last non-space character; returns its first non-space one. */
char *strim(char *s);
/* Replaces every old by newc; returns the position of the terminating NUL. */
char *strreplace(char *s, char old, char newc);
/* The first byte that is not c, or null if all bytes are c. */
void *memchr_inv(const void *start, int c, size_t bytes);
/* The first byte equal to c, or addr + size when there is none. */
void *memscan(void *addr, int c, size_t size);
/* Equal, allowing one trailing line feed on either side (attribute-file input). */
bool sysfs_streq(const char *s1, const char *s2);
/* Index of the first element equal to string (up to n or a null element), or -EINVAL. */
int match_string(const char *const *array, size_t n, const char *string);
/* The same with sysfs_streq(). */
int __sysfs_match_string(const char *const *array, size_t n, const char *str);
#define sysfs_match_string(_a, _s) __sysfs_match_string(_a, ARRAY_SIZE(_a), _s)

/*
 * A null-terminated vector of the white-space separated words of str,
 * with their count in *argcp when given; null when out of memory.
 * No quoting. Free it with argv_free().
 */
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

/*
 * Kernel copies from the slab allocator, null for a null source (not
 * allowed for kmemdup) or when out of memory. kstrndup copies at most
 * max characters, kmemdup_nul exactly len bytes; both add the NUL.
 */
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);

/*
 * Kernel copies of len bytes of user memory, or an error pointer
 * (-EFAULT, -ENOMEM; -EFAULT with a warning for len above 0x7fffffff).
 * memdup_user_nul adds a NUL; vmemdup_user's copy may be vmalloc memory
 * and is freed with kvfree, the others with kfree. May sleep. They exist
 * where user copies do (VEMRO_HAVE_USER_COPY).
 */
void *memdup_user(const void *src, size_t len);
void *memdup_user_nul(const void *src, size_t len);
void *vmemdup_user(const void *src, size_t len);

/* Shell-style match: "?", "*" (crossing "/"), "[...]" with "!" and ranges, "\\" escapes. */
bool glob_match(const char *pat, const char *str);

/* A bounds check of a string function failed: reports it and stops. */
__noreturn void fortify_panic(const char *name) __cold;

__END_DECLS

/*
 * Clears secrets (keys, pool output) before their memory goes back to other
 * use: the barrier keeps the compiler from dropping a store to memory that
 * is dead afterwards.
 */
static inline void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	__asm__ __volatile__("" : : "r"(s) : "memory");
}
