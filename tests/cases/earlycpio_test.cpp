/*
 * The cpio file finder over crafted archives, well-formed and not. On the
 * host every archive sits in a heap buffer of exactly its size, so a read
 * past its end is caught.
 */
#include <vtest.h>
#include <vemro/earlycpio.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kernel.h>

namespace {

struct archive {
	u8 buf[2048];
	size_t len = 0;

	void hex8(unsigned int v)
	{
		for (int i = 7; i >= 0; i--)
			buf[len++] = "0123456789abcdef"[(v >> (4 * i)) & 0xf];
	}

	void pad4()
	{
		while (len & 3)
			buf[len++] = 0;
	}

	/* One member; namesize defaults to the name with its NUL. */
	archive &member(const char *name, unsigned int mode, const char *data, unsigned int size,
			const char *magic = "070701", long namesize = -1)
	{
		unsigned int nlen = strlen(name);
		unsigned int nsize = namesize < 0 ? nlen + 1 : (unsigned int)namesize;
		memcpy(buf + len, magic, 6);
		len += 6;
		unsigned int fields[13] = {1, mode, 0, 0, 1, 0, size, 0, 0, 0, 0, nsize, 0};
		for (unsigned int f : fields)
			hex8(f);
		memcpy(buf + len, name, nlen);
		len += nlen;
		if (nsize > nlen)
			buf[len++] = 0;
		pad4();
		memcpy(buf + len, data, size);
		len += size;
		pad4();
		return *this;
	}

	archive &zeros(int n)
	{
		while (n--)
			buf[len++] = 0;
		return *this;
	}
};

constexpr unsigned int REG = 0100644, DIR = 040755;
const char *const UCODE = "kernel/x86/microcode/";

/* The archive in a buffer of exactly its length, if the heap can give one. */
u8 fallback[2048];
u8 *exact_copy(const archive &a)
{
	u8 *p = (u8 *)kmalloc(a.len, GFP_KERNEL);
	if (!p)
		p = fallback;
	memcpy(p, a.buf, a.len);
	return p;
}
void release(u8 *p)
{
	if (p != fallback)
		kfree(p);
}

} // namespace

VTEST(earlycpio, finds_a_regular_file_by_prefix)
{
	static archive a;
	a = archive();
	a.member("kernel", DIR, "", 0)
		.member("kernel/x86/microcode", DIR, "", 0)
		.member("kernel/x86/microcode/GenuineIntel.bin", DIR, "", 0) /* not a regular file */
		.zeros(8)
		.member("kernel/x86/microcode/GenuineIntel.bin", REG, "ucode-bytes", 11)
		.member("kernel/x86/microcode/AuthenticAMD.bin", REG, "amd", 3, "070702")
		.member("TRAILER!!!", 0, "", 0);
	u8 *p = exact_copy(a);

	long next = -1;
	cpio_data cd = find_cpio_data(UCODE, p, a.len, &next);
	VASSERT_TRUE(cd.data != nullptr);
	VEXPECT_STREQ("GenuineIntel.bin", cd.name);
	VEXPECT_EQ(11u, cd.size);
	VEXPECT_EQ(0, memcmp(cd.data, "ucode-bytes", 11));
	VASSERT_GT(next, 0);
	VEXPECT_EQ(0u, (unsigned long)next % 4);

	/* Continue after the match: the "070702" member. */
	cd = find_cpio_data(UCODE, p + next, a.len - next, nullptr);
	VASSERT_TRUE(cd.data != nullptr);
	VEXPECT_STREQ("AuthenticAMD.bin", cd.name);
	VEXPECT_EQ(0, memcmp(cd.data, "amd", 3));

	cd = find_cpio_data("kernel/x86/nothing", p, a.len, nullptr);
	VEXPECT_TRUE(cd.data == nullptr);
	VEXPECT_STREQ("", cd.name);
	release(p);
}

VTEST(earlycpio, malformed_archives_end_the_search)
{
	static archive a;
	static const char *const what[] = {
		"bad hex digit in a field before the match",
		"bad magic",
		"file size past the end",
		"name size past the end",
		"truncated header",
		"name size of 2^32 - 1",
	};
	for (unsigned int k = 0; k < ARRAY_SIZE(what); k++) {
		a = archive();
		switch (k) {
		case 0:
			a.member("x", REG, "1", 1);
			a.buf[6 + 8 * 2 + 3] = 'g'; /* in the uid field */
			a.member("kernel/x86/microcode/A", REG, "AAAA", 4);
			break;
		case 1:
			a.member("kernel/x86/microcode/A", REG, "AAAA", 4, "070707");
			break;
		case 2:
			a.member("kernel/x86/microcode/A", REG, "AAAA", 4);
			a.len -= 4; /* the data is cut off */
			break;
		case 3:
			a.member("kernel/x86/microcode/A", REG, "AAAA", 4, "070701", 0x1000);
			break;
		case 4:
			a.member("kernel/x86/microcode/A", REG, "", 0);
			a.len = 110; /* no more than a header */
			break;
		case 5:
			a.member("kernel/x86/microcode/A", REG, "", 0, "070701", 0xffffffffL);
			break;
		}
		u8 *p = exact_copy(a);
		cpio_data cd = find_cpio_data(UCODE, p, a.len, nullptr);
		VEXPECT_TRUE(cd.data == nullptr) << what[k];
		release(p);
	}
}

VTEST(earlycpio, names_are_read_no_further_than_their_size)
{
	static archive a;
	static char data[64];
	memset(data, 'z', sizeof(data));

	struct {
		const char *what, *name;
		long namesize;
		unsigned int size;
		const char *rest;
	} cases[] = {
		/*
		 * No NUL in the name's c_namesize bytes, which end on a 4-byte
		 * boundary, then data with no NUL up to the archive's end.
		 */
		{"unterminated name", "kernel/x86/microcode/abcde", 26, 12, "abcde"},
		{"long rest cut to 17", "kernel/x86/microcode/0123456789abcdefghij", -1, 1,
		 "0123456789abcdefg"},
		{"rest of exactly 17", "kernel/x86/microcode/0123456789abcdefg", -1, 1,
		 "0123456789abcdefg"},
	};
	for (auto &c : cases) {
		a = archive();
		a.member(c.name, REG, data, c.size, "070701", c.namesize);
		u8 *p = exact_copy(a);
		cpio_data cd = find_cpio_data(UCODE, p, a.len, nullptr);
		VEXPECT_TRUE(cd.data == p + a.len - ((c.size + 3) & ~3u)) << c.what;
		VEXPECT_STREQ(c.rest, cd.name) << c.what;
		release(p);
	}
}
