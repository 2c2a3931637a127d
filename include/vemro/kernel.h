/* Small helpers used everywhere, and the formatted-print entry points. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
/* The caller's return address, for reports that name who asked. */
#define _RET_IP_ ((unsigned long)__builtin_return_address(0))
#define __ALIGN_MASK(x, mask) (((x) + (mask)) & ~(mask))
#define ALIGN(x, a)           __ALIGN_MASK(x, (__typeof__(x))(a) - 1)
#define ALIGN_DOWN(x, a)      ((x) & ~((__typeof__(x))(a) - 1))
#define IS_ALIGNED(x, a)      (((x) & ((__typeof__(x))(a) - 1)) == 0)
#define PTR_ALIGN(p, a)       ((__typeof__(p))ALIGN((unsigned long)(p), (a)))
#define DIV_ROUND_UP(n, d)    (((n) + (d) - 1) / (d))
#define round_up(x, y)        ((((x) - 1) | ((__typeof__(x))((y) - 1))) + 1)
#define round_down(x, y)      ((x) & ~((__typeof__(x))((y) - 1)))
/* For any y, not only powers of two. */
#define roundup(x, y)         ((((x) + ((y) - 1)) / (y)) * (y))
#define upper_32_bits(n)      ((u32)(((n) >> 16) >> 16))
#define lower_32_bits(n)      ((u32)((n) & 0xffffffff))
#define BIT(n)                (1UL << (n))
#define BIT_ULL(n)            (1ULL << (n))
#define SZ_1K   0x400UL
#define SZ_4K   0x1000UL
#define SZ_64K  0x10000UL
#define SZ_1M   0x100000UL
#define SZ_2M   0x200000UL
#define SZ_16M  0x1000000UL
#define SZ_1G   0x40000000UL
#define SZ_4G   0x100000000ULL

#ifdef __cplusplus
template <typename T> constexpr T min(T a, T b) { return a < b ? a : b; }
template <typename T> constexpr T max(T a, T b) { return a > b ? a : b; }
template <typename T> constexpr T clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }
#define min_t(type, a, b) min<type>((type)(a), (type)(b))
#define max_t(type, a, b) max<type>((type)(a), (type)(b))
#define clamp_t(type, v, lo, hi) clamp<type>((type)(v), (type)(lo), (type)(hi))
template <typename T> inline void swap(T &a, T &b)
{
	T t = a;
	a = b;
	b = t;
}

namespace container_of_detail {
template <typename T> struct bare { using type = T; };
template <typename T> struct bare<const T> : bare<T> {};
template <typename T> struct bare<volatile T> : bare<T> {};
/* An array element member (a[i]) has reference type. */
template <typename T> struct bare<T &> : bare<T> {};
template <typename T> struct bare<const volatile T> : bare<T> {};
template <typename T> struct pointee_of;
template <typename T> struct pointee_of<T *> : bare<T> {};
/* ptr may be any expression: a reference, a const or volatile pointer. */
template <typename T> struct pointee : pointee_of<typename bare<T>::type> {};
template <typename T> struct pointee<T &> : pointee<T> {};
template <typename T> struct pointee<T &&> : pointee<T> {};
template <typename A, typename B> inline constexpr bool same = false;
template <typename A> inline constexpr bool same<A, A> = true;

/* Whether a pointer of type Ptr may name a member of type Member (qualifiers aside, or void *). */
template <typename Member, typename Ptr>
inline constexpr bool fits = same<typename pointee<Ptr>::type, typename bare<Member>::type> ||
			     same<typename pointee<Ptr>::type, void>;

/* Refuses, at compile time, a pointer that does not point at the member's type. */
template <typename Member, typename Ptr> struct check {
	static_assert(fits<Member, Ptr>, "container_of: the pointer does not point at the member's type");
	static constexpr bool ok = true;
};
} // namespace container_of_detail

/*
 * The enclosing structure of an embedded member. ptr must point at the
 * member's type (or be void *): a pointer to anything else does not compile.
 */
#define container_of(ptr, type, member)                                                          \
	((void)container_of_detail::check<decltype(((type *)nullptr)->member), decltype(ptr)>::ok, \
	 (type *)((char *)(ptr) - __builtin_offsetof(type, member)))
#endif

__BEGIN_DECLS

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);
int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...) __printf(3, 4);
int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

/* How "%pK" shows addresses: 0 hashed, 1 only to privileged readers, 2 never. */
extern int kptr_restrict;
/* 0 and the low 32 bits of the keyed hash of ptr, or -EAGAIN while the key is not filled. */
int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);

__noreturn __cold void panic(const char *fmt, ...) __printf(1, 2);

/* Boot state (set by the start routine and the reboot paths). */
enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND,
};
extern enum system_states system_state;
/* True from the start of the start routine until interrupts are first enabled. */
extern bool early_boot_irqs_disabled;

__END_DECLS
