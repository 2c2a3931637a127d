/*
 * The cpio "newc" file finder. A member is a 110-byte header (the magic
 * "070701" or "070702" and 13 fields of 8 hexadecimal digits), the name
 * (c_namesize bytes, its NUL included), padding to a 4-byte address, the
 * data (c_filesize bytes) and padding again. Zero bytes between members are
 * skipped 4 at a time.
 *
 * The archive is outside input: every read stays inside it, and a name is
 * read no further than its c_namesize, whatever its bytes are.
 */
#include <vemro/earlycpio.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>

namespace {

enum {
	C_MAGIC,
	C_INO,
	C_MODE,
	C_UID,
	C_GID,
	C_NLINK,
	C_MTIME,
	C_FILESIZE,
	C_MAJ,
	C_MIN,
	C_RMAJ,
	C_RMIN,
	C_NAMESIZE,
	C_CHKSUM,
	C_NFIELDS
};

constexpr size_t cpio_header_len = 8 * C_NFIELDS - 2;
static_assert(cpio_header_len == 110, "a newc header is 110 bytes");

constexpr unsigned int S_IFMT_BITS = 0170000;
constexpr unsigned int S_IFREG_BITS = 0100000;

inline uintptr_t align4(uintptr_t p)
{
	return (p + 3) & ~(uintptr_t)3;
}

/* One hexadecimal digit, either case; -1 for anything else. */
inline int hexval(unsigned char c)
{
	unsigned char x = c - '0';
	if (x < 10)
		return x;
	x = (c | 0x20) - 'a';
	if (x < 6)
		return x + 10;
	return -1;
}

/* Parses the header at p; false when a field holds a non-hexadecimal character. */
bool parse_header(const char *p, unsigned int ch[C_NFIELDS])
{
	int digits = 6;

	for (int i = 0; i < C_NFIELDS; i++) {
		unsigned int v = 0;
		while (digits--) {
			int x = hexval((unsigned char)*p++);
			if (x < 0)
				return false;
			v = (v << 4) + x;
		}
		ch[i] = v;
		digits = 8;
	}
	return true;
}

} // namespace

struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	struct cpio_data cd = {nullptr, 0, ""};
	const char *p = (const char *)data;
	size_t mypathsize = strlen(path);
	unsigned int ch[C_NFIELDS];

	while (len > cpio_header_len) {
		if (!*p) {
			/* padding between members */
			p += 4;
			len -= 4;
			continue;
		}

		if (!parse_header(p, ch))
			break;
		if (ch[C_MAGIC] - 0x070701 > 1)
			break; /* neither "070701" nor "070702" */

		p += cpio_header_len;
		len -= cpio_header_len;

		/* The name, the data and the next member, all inside what is left. */
		uintptr_t name = (uintptr_t)p, end = name + len;
		uintptr_t dptr = align4(name + ch[C_NAMESIZE]);
		uintptr_t nptr = align4(dptr + ch[C_FILESIZE]);
		if (nptr > end || dptr < name || nptr < dptr)
			break;

		size_t namesize = ch[C_NAMESIZE];
		if ((ch[C_MODE] & S_IFMT_BITS) == S_IFREG_BITS && namesize >= mypathsize &&
		    !memcmp(p, path, mypathsize)) {
			const char *rest = p + mypathsize;
			size_t restsize = namesize - mypathsize; /* the NUL included, if there is one */
			size_t n = 0;

			if (nextoff)
				*nextoff = (long)(nptr - (uintptr_t)data);
			if (restsize > MAX_CPIO_FILE_NAME - 1)
				pr_warn("File %.*s exceeding MAX_CPIO_FILE_NAME [%d]\n",
					(int)strnlen(p, namesize), p, MAX_CPIO_FILE_NAME);
			while (n < restsize && n < MAX_CPIO_FILE_NAME - 1 && rest[n]) {
				cd.name[n] = rest[n];
				n++;
			}
			cd.name[n] = '\0';
			cd.data = (void *)dptr;
			cd.size = ch[C_FILESIZE];
			return cd;
		}
		len -= nptr - name;
		p = (const char *)nptr;
	}
	return cd;
}
