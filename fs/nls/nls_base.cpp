/*
 * The character-set registry with its built-in "default" table (the first
 * 256 code points, mapped to themselves), and the UTF-8/16/32 conversions
 * file systems use for names.
 *
 * Code-page tables come from modules named "nls_<charset>". Until the module
 * loader exists no such module can be asked for or loaded, and a table's
 * owner is never pinned: only built-in tables can register.
 */
#include <vemro/nls.h>
#include <vemro/errno.h>
#include <vemro/spinlock.h>
#include <vemro/string.h>

namespace {

struct utf8_row {
	int cmask;   /* first-byte mask */
	int cval;    /* first-byte value under the mask */
	int shift;   /* bits carried by the continuation bytes */
	u32 lmask;   /* value mask */
	u32 lval;    /* smallest value: anything below is an overlong form */
};

constexpr utf8_row utf8_table[] = {
	{0x80, 0x00, 0 * 6, 0x7F, 0},
	{0xE0, 0xC0, 1 * 6, 0x7FF, 0x80},
	{0xF0, 0xE0, 2 * 6, 0xFFFF, 0x800},
	{0xF8, 0xF0, 3 * 6, 0x1FFFFF, 0x10000},
	{0xFC, 0xF8, 4 * 6, 0x3FFFFFF, 0x200000},
	{0xFE, 0xFC, 5 * 6, 0x7FFFFFFF, 0x4000000},
	{0, 0, 0, 0, 0},
};

constexpr u32 UNICODE_MAX = 0x0010ffff;
constexpr u32 PLANE_SIZE = 0x00010000;
constexpr u32 SURROGATE_MASK = 0xfffff800;
constexpr u32 SURROGATE_PAIR = 0x0000d800;
constexpr u32 SURROGATE_LOW = 0x00000400;
constexpr u32 SURROGATE_BITS = 0x000003ff;

inline bool is_surrogate(u32 u)
{
	return (u & SURROGATE_MASK) == SURROGATE_PAIR;
}

/* Between host order and the requested one (both directions are the same swap). */
inline u16 utf16_order(u16 v, enum utf16_endian endian)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	return endian == UTF16_BIG_ENDIAN ? __builtin_bswap16(v) : v;
#else
	return endian == UTF16_LITTLE_ENDIAN ? __builtin_bswap16(v) : v;
#endif
}

struct byte_map {
	unsigned char b[256];
};
struct unit_map {
	u16 u[256];
};

consteval byte_map make_identity_page()
{
	byte_map m{};
	for (int i = 0; i < 256; i++)
		m.b[i] = (unsigned char)i;
	return m;
}

consteval unit_map make_identity_units()
{
	unit_map m{};
	for (int i = 0; i < 256; i++)
		m.u[i] = (u16)i;
	return m;
}

/* ASCII letters only: the default table knows no other case pairs. */
consteval byte_map make_case_map(bool to_lower)
{
	byte_map m{};
	for (int i = 0; i < 256; i++) {
		m.b[i] = (unsigned char)i;
		if (to_lower && i >= 'A' && i <= 'Z')
			m.b[i] = (unsigned char)(i + 32);
		if (!to_lower && i >= 'a' && i <= 'z')
			m.b[i] = (unsigned char)(i - 32);
	}
	return m;
}

constexpr unit_map charset2uni = make_identity_units();
constexpr byte_map page00 = make_identity_page();
constexpr byte_map charset2lower = make_case_map(true);
constexpr byte_map charset2upper = make_case_map(false);
/* By the high byte of the code point; only page 0 exists. */
constexpr const unsigned char *page_uni2charset[256] = {page00.b};

int uni2char(u16 uni, unsigned char *out, int boundlen)
{
	const unsigned char *page = page_uni2charset[uni >> 8];

	if (boundlen <= 0)
		return -ENAMETOOLONG;
	if (!page || !page[uni & 0xff])
		return -EINVAL;
	out[0] = page[uni & 0xff];
	return 1;
}

int char2uni(const unsigned char *rawstring, int boundlen, u16 *uni)
{
	/* No byte to read is no character. */
	if (boundlen <= 0)
		return -EINVAL;
	*uni = charset2uni.u[*rawstring];
	if (*uni == 0)
		return -EINVAL;
	return 1;
}

struct nls_table default_table = {
	.charset = "default",
	.alias = nullptr,
	.uni2char = uni2char,
	.char2uni = char2uni,
	.charset2lower = charset2lower.b,
	.charset2upper = charset2upper.b,
	.owner = nullptr,
	.next = nullptr,
};

} // namespace

static DEFINE_SPINLOCK(nls_lock);
static struct nls_table *tables __guarded_by(nls_lock) = &default_table;

/* Pinning an owner waits for the module loader; built-in tables have none. */
static bool nls_get_owner(struct module *owner)
{
	return true;
}

static void nls_put_owner(struct module *owner)
{
}

static bool nls_listed(struct nls_table *nls) __requires(nls_lock)
{
	for (struct nls_table *t = tables; t; t = t->next)
		if (t == nls)
			return true;
	return false;
}

int __register_nls(struct nls_table *nls, struct module *owner)
{
	int ret = 0;

	if (nls->next)
		return -EBUSY;
	spin_lock(&nls_lock);
	if (nls_listed(nls)) {
		/* The list's tail: linked although its next is null. Keep its owner. */
		ret = -EBUSY;
	} else {
		nls->owner = owner;
		nls->next = tables;
		tables = nls;
	}
	spin_unlock(&nls_lock);
	return ret;
}

int unregister_nls(struct nls_table *nls)
{
	int ret = -EINVAL;

	spin_lock(&nls_lock);
	for (struct nls_table **tmp = &tables; *tmp; tmp = &(*tmp)->next) {
		if (*tmp == nls) {
			*tmp = nls->next;
			nls->next = nullptr;
			ret = 0;
			break;
		}
	}
	spin_unlock(&nls_lock);
	return ret;
}

static struct nls_table *find_nls(const char *charset)
{
	struct nls_table *nls;

	spin_lock(&nls_lock);
	for (nls = tables; nls; nls = nls->next) {
		if (!strcmp(nls->charset, charset))
			break;
		if (nls->alias && !strcmp(nls->alias, charset))
			break;
	}
	if (nls && !nls_get_owner(nls->owner))
		nls = nullptr;
	spin_unlock(&nls_lock);
	return nls;
}

struct nls_table *load_nls(const char *charset)
{
	/* Asking for the module "nls_<charset>" and looking again joins with the loader. */
	return find_nls(charset);
}

void unload_nls(struct nls_table *nls)
{
	if (nls)
		nls_put_owner(nls->owner);
}

struct nls_table *load_nls_default(void)
{
	struct nls_table *nls = load_nls("utf8");

	return nls ? nls : &default_table;
}

int utf8_to_utf32(const u8 *s, int inlen, unicode_t *pu)
{
	/* With nothing to read there is no first byte to look at. */
	if (inlen <= 0)
		return -1;

	unsigned int c0 = *s;
	u64 l = c0;
	int nc = 0;

	for (const utf8_row *t = utf8_table; t->cmask; t++) {
		nc++;
		if ((c0 & t->cmask) == (unsigned int)t->cval) {
			l &= t->lmask;
			if (l < t->lval || l > UNICODE_MAX || is_surrogate((u32)l))
				return -1;
			*pu = (unicode_t)l;
			return nc;
		}
		if (inlen <= nc)
			return -1;
		s++;
		unsigned int c = (*s ^ 0x80) & 0xff;
		if (c & 0xc0)
			return -1;
		l = (l << 6) | c;
	}
	return -1;
}

int utf32_to_utf8(unicode_t u, u8 *s, int maxout)
{
	if (!s)
		return 0;
	if (u > UNICODE_MAX || is_surrogate(u))
		return -1;

	int nc = 0;
	/* A negative room is no room, not an unlimited one. */
	for (const utf8_row *t = utf8_table; t->cmask && maxout > 0; t++, maxout--) {
		nc++;
		if (u <= t->lmask) {
			int c = t->shift;

			*s = (u8)(t->cval | (u >> c));
			while (c > 0) {
				c -= 6;
				s++;
				*s = (u8)(0x80 | ((u >> c) & 0x3f));
			}
			return nc;
		}
	}
	return -1;
}

int utf8s_to_utf16s(const u8 *s, int inlen, enum utf16_endian endian, u16 *pwcs, int maxout)
{
	u16 *op = pwcs;

	while (inlen > 0 && maxout > 0 && *s) {
		if (*s & 0x80) {
			unicode_t u;
			int size = utf8_to_utf32(s, inlen, &u);

			if (size < 0)
				return -EINVAL;
			s += size;
			inlen -= size;
			if (u >= PLANE_SIZE) {
				if (maxout < 2)
					break;
				u -= PLANE_SIZE;
				*op++ = utf16_order((u16)(SURROGATE_PAIR | ((u >> 10) & SURROGATE_BITS)), endian);
				*op++ = utf16_order((u16)(SURROGATE_PAIR | SURROGATE_LOW | (u & SURROGATE_BITS)),
						    endian);
				maxout -= 2;
			} else {
				*op++ = utf16_order((u16)u, endian);
				maxout--;
			}
		} else {
			*op++ = utf16_order(*s++, endian);
			inlen--;
			maxout--;
		}
	}
	return (int)(op - pwcs);
}

int utf16s_to_utf8s(const u16 *pwcs, int inlen, enum utf16_endian endian, u8 *s, int maxout)
{
	u8 *op = s;

	while (inlen > 0 && maxout > 0) {
		unicode_t u = utf16_order(*pwcs, endian);

		if (!u)
			break;
		pwcs++;
		inlen--;
		if (u <= 0x7f) {
			*op++ = (u8)u;
			maxout--;
			continue;
		}
		if (is_surrogate(u)) {
			/* A low surrogate alone is skipped. */
			if (u & SURROGATE_LOW)
				continue;
			if (inlen <= 0)
				break;
			unicode_t v = utf16_order(*pwcs, endian);
			/* So is a high one without a low one after it. */
			if (!is_surrogate(v) || !(v & SURROGATE_LOW))
				continue;
			u = PLANE_SIZE + ((u & SURROGATE_BITS) << 10) + (v & SURROGATE_BITS);
			pwcs++;
			inlen--;
		}
		/* What does not fit in the room left is skipped. */
		int size = utf32_to_utf8(u, op, maxout);
		if (size > 0) {
			op += size;
			maxout -= size;
		}
	}
	return (int)(op - s);
}
