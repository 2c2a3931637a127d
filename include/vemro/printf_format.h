/*
 * Inner interface of the formatted-print engine, for the pointer formats
 * and the other text writers built on it.
 *
 * Every writer takes the output position and the end of the buffer, stores
 * a character only while the position is below the end, and always
 * advances the position: position minus buffer start is the length the
 * whole output would have had. None of them allocates or takes a lock.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/siphash.h>

enum format_type {
	FORMAT_TYPE_NONE,		/* a run of literal text */
	FORMAT_TYPE_WIDTH,		/* width is the next argument */
	FORMAT_TYPE_PRECISION,		/* precision is the next argument */
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

/* Flag bits of a conversion. A signed type is its unsigned twin + SPEC_SIGNED. */
enum : unsigned {
	SPEC_SIGNED = 1,	/* signed conversion */
	SPEC_LEFT = 2,		/* "-" */
	SPEC_PLUS = 4,		/* "+" */
	SPEC_SPACE = 8,		/* " " */
	SPEC_ZEROPAD = 16,	/* "0"; equals '0' - ' ', so the fill is ' ' + (flags & SPEC_ZEROPAD) */
	SPEC_LOWER = 32,	/* lower-case hex letters and "x" */
	SPEC_ALT = 64,		/* "#" */
};

#define SPEC_WIDTH_MAX     ((1 << 23) - 1)
#define SPEC_PRECISION_MAX ((1 << 15) - 1)

/* One decoded conversion; small enough to pass by value. */
struct printf_spec {
	unsigned int type : 8;		/* enum format_type */
	signed int field_width : 24;	/* -1 when absent */
	unsigned int flags : 8;		/* SPEC_* bits */
	unsigned int base : 8;		/* 8, 10 or 16 */
	signed int precision : 16;	/* -1 when absent */
};
static_assert(sizeof(struct printf_spec) == 8, "printf_spec is one 64-bit word");

__BEGIN_DECLS

extern const struct printf_spec default_str_spec;
extern const struct printf_spec default_flag_spec;
extern const struct printf_spec default_dec_spec;
extern const struct printf_spec default_dec02_spec;
extern const struct printf_spec default_dec04_spec;

/*
 * Decodes one item of @fmt into @spec and returns the number of format
 * characters consumed. After a FORMAT_TYPE_WIDTH or FORMAT_TYPE_PRECISION
 * result the caller stores the argument with set_field_width() or
 * set_precision() and calls again with the same spec to resume.
 */
int format_decode(const char *fmt, struct printf_spec *spec);

/* Store a width or precision taken from an argument; out-of-range values warn once and clamp. */
void set_field_width(struct printf_spec *spec, int width);
void set_precision(struct printf_spec *spec, int prec);

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec);
/* "0x" and 2 * @size lower-case hex digits, zero-filled. */
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);

/* A string, or "(null)"/"(efault)" for a pointer check_pointer() refuses. */
char *string(char *buf, char *end, const char *s, struct printf_spec spec);
/* A string known to be readable. */
char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec);
/*
 * Pads the @n characters just written before @buf to the field width:
 * spaces after them when left-justified, else the text is moved right.
 */
char *widen_string(char *buf, int n, char *end, struct printf_spec spec);
/* A fixed error text, with a precision of 16 when the format gives none. */
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec);

/*
 * Null pointers, the first page and encoded error numbers are refused:
 * writes "(null)" or "(efault)" by error_string(), advances *@buf and
 * returns -EFAULT. Returns 0 for a pointer that may be read.
 */
int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec);

/*
 * The "%p" conversions: @fmt points at the character after the "p". The
 * caller skips the letters and digits that follow, whatever was consumed.
 */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec);

/*
 * State of the hashed identifiers ("%p"): the key, and the switch that
 * stays true, printing "(____ptrval____)", until the key holds random
 * bytes. The key is written before the switch goes off; readers look at
 * the switch first. "debug_boot_weak_hash" replaces the keyed hash by a
 * multiplicative one.
 */
extern siphash_key_t ptr_key;
extern bool not_filled_random_ptr_key;
extern int debug_boot_weak_hash;
/* Early start-up: fills the key now, or once the random pool is seeded. */
int initialize_ptr_random(void);

__END_DECLS

