/*
 * The RAM-disk unpacker over a recording file tree: what an archive makes
 * (every kind of entry, hard links, owners, modes, times), compressed
 * segments between plain ones, and damaged archives, which end with a
 * message, keep what came before the damage, and leave no descriptor open
 * and no lookup held. The archive is an exactly sized heap copy, so a read
 * past its end is caught by the address checker.
 */
#include "tool_streams.h"
#include <cstring>
#include <vtest.h>
#include "host_hooks.h"
#include "rootfs_record.h"
#include <vemro/init.h>
#include <vemro/initrd.h>
#include <vemro/namei.h>
#include <vemro/slab.h>
#include <uapi/vemro/stat.h>

using tool::bytes;

extern struct kmem_cache *names_cachep;

namespace {

struct entry {
	std::string name;
	unsigned mode;
	std::string body;
	unsigned ino = 0, nlink = 1, uid = 0, gid = 0, mtime = 0, rmajor = 0, rminor = 0;
	long name_len = -1; /* as stated in the header; -1: the real length with its NUL */
	bool nul = true;    /* whether the name is followed by its NUL */
};

void put_hex(bytes &out, unsigned long v)
{
	char s[9];
	snprintf(s, sizeof(s), "%08lx", v & 0xffffffffUL);
	out.insert(out.end(), s, s + 8);
}

void pad4(bytes &out)
{
	while (out.size() & 3)
		out.push_back(0);
}

/* One newc record; @out's size must be a multiple of four on entry. */
void put_entry(bytes &out, const entry &e)
{
	unsigned long nlen = e.name_len >= 0 ? (unsigned long)e.name_len : e.name.size() + 1;
	const char *magic = "070701";

	out.insert(out.end(), magic, magic + 6);
	for (unsigned long v : {(unsigned long)e.ino, (unsigned long)e.mode, (unsigned long)e.uid,
				(unsigned long)e.gid, (unsigned long)e.nlink, (unsigned long)e.mtime,
				(unsigned long)e.body.size(), 0UL, 0UL, (unsigned long)e.rmajor,
				(unsigned long)e.rminor, nlen, 0UL})
		put_hex(out, v);
	out.insert(out.end(), e.name.begin(), e.name.end());
	if (e.nul)
		out.push_back(0);
	pad4(out);
	out.insert(out.end(), e.body.begin(), e.body.end());
	pad4(out);
}

bytes archive(const std::vector<entry> &entries, bool trailer = true)
{
	bytes out;
	for (const entry &e : entries)
		put_entry(out, e);
	if (trailer)
		put_entry(out, {"TRAILER!!!", 0});
	return out;
}

/* Each case starts from an empty tree with the path-name cache the unpacker's removals use. */
struct unpack_env {
	struct kmem_cache *saved = names_cachep;
	unpack_env()
	{
		names_cachep = kmem_cache_create("names_cache", PATH_MAX, 64, 0, nullptr);
		rootfs_record::reset();
		vemro_host_set_quiet(1);
	}
	~unpack_env()
	{
		vemro_host_set_quiet(0);
		rootfs_record::reset();
		kmem_cache_destroy(names_cachep);
		names_cachep = saved;
	}

	/* Unpacks an exactly sized copy; the message, or "" when it went through. */
	std::string unpack(const bytes &a)
	{
		char *buf = (char *)malloc(a.size() ? a.size() : 1);
		if (!a.empty())
			memcpy(buf, a.data(), a.size());
		char *msg = unpack_to_rootfs(buf, a.size());
		free(buf);
		return msg ? msg : "";
	}
};

std::shared_ptr<rootfs_record::node> at(const std::string &path)
{
	auto &t = rootfs_record::tree();
	auto it = t.find(path);
	return it == t.end() ? nullptr : it->second;
}

const std::vector<entry> sample = {
	{"etc", S_IFDIR | 0755, "", 1, 2, 0, 0, 1000},
	{"etc/motd", S_IFREG | 0640, "hello, world\n", 2, 1, 7, 8, 2000},
	{"etc/empty", S_IFREG | 0600, "", 3},
	{"bin", S_IFDIR | 0755, "", 4, 2, 0, 0, 3000},
	{"bin/sh", S_IFREG | 0755, std::string(5000, 'x'), 5, 2},
	{"bin/ash", S_IFREG | 0755, "", 5, 2},
	{"bin/link", S_IFLNK | 0777, "sh", 6, 1, 0, 0, 4000},
	{"console", S_IFCHR | 0600, "", 7, 1, 0, 0, 5000, 5, 1},
	{"wide", S_IFBLK | 0600, "", 8, 1, 0, 0, 0, 259, 0x12345},
	{"fifo", S_IFIFO | 0644, "", 9},
};

TEST(initramfs, every_kind_of_entry_is_made_as_archived)
{
	unpack_env env;

	EXPECT_EQ(env.unpack(archive(sample)), "");
	auto &t = rootfs_record::tree();
	EXPECT_EQ(t.size(), 11u); /* the root and ten names */

	auto motd = at("etc/motd");
	ASSERT_TRUE(motd);
	EXPECT_EQ(motd->mode, (unsigned)(S_IFREG | 0640));
	EXPECT_EQ(motd->data, "hello, world\n");
	EXPECT_EQ(motd->uid, 7u);
	EXPECT_EQ(motd->gid, 8u);
	EXPECT_EQ(motd->mtime, 2000);
	ASSERT_TRUE(at("etc/empty"));
	EXPECT_EQ(at("etc/empty")->data, "");

	/* The second name of a linked pair is the first one's file, with its contents. */
	ASSERT_TRUE(at("bin/sh") && at("bin/ash"));
	EXPECT_EQ(at("bin/sh"), at("bin/ash"));
	EXPECT_EQ(at("bin/sh")->data.size(), 5000u);

	ASSERT_TRUE(at("bin/link"));
	EXPECT_EQ(at("bin/link")->mode & S_IFMT, (unsigned)S_IFLNK);
	EXPECT_EQ(at("bin/link")->data, "sh");
	EXPECT_EQ(at("bin/link")->mtime, 4000);

	/* Device numbers in the user encoding: minor bits 0-7, major from bit 8, minor bits 8 up from bit 20. */
	ASSERT_TRUE(at("console") && at("wide"));
	EXPECT_EQ(at("console")->dev, (5u << 8) | 1u);
	EXPECT_EQ(at("console")->mtime, 5000);
	EXPECT_EQ(at("wide")->dev, (0x45u) | (259u << 8) | (0x123u << 20));
	EXPECT_EQ(at("fifo")->mode, (unsigned)(S_IFIFO | 0644));

	/* Directory times are set last, after their entries were made. */
	EXPECT_EQ(at("etc")->mtime, 1000);
	EXPECT_EQ(at("bin")->mtime, 3000);
	EXPECT_EQ(rootfs_record::open_files(), 0);
	EXPECT_EQ(rootfs_record::paths_held(), 0);
}

TEST(initramfs, a_later_entry_replaces_one_of_another_type)
{
	unpack_env env;

	std::vector<entry> es = {
		{"x", S_IFREG | 0644, "file"},
		{"x", S_IFDIR | 0755, ""},
		{"x/y", S_IFREG | 0644, "inner"},
		{"z", S_IFDIR | 0755, ""},
		{"z", S_IFLNK | 0777, "x/y"},
		{"w", S_IFREG | 0644, "long contents"},
		{"w", S_IFREG | 0644, "short"},
	};
	EXPECT_EQ(env.unpack(archive(es)), "");
	EXPECT_EQ(at("x")->mode & S_IFMT, (unsigned)S_IFDIR);
	EXPECT_EQ(at("x/y")->data, "inner");
	EXPECT_EQ(at("z")->mode & S_IFMT, (unsigned)S_IFLNK);
	EXPECT_EQ(at("w")->data, "short"); /* truncated before the new contents */
}

bytes concat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

TEST(initramfs, compressed_segments_between_plain_ones)
{
	/* The legacy LZ4 framing has no end mark: such a segment can only come last. */
	struct tool_case {
		const char *cmd;
		bool last;
	};
	static const tool_case tools[] = {{"gzip -c -n", false}, {"bzip2 -c", false},
					  {"xz --format=xz --check=crc32 -c", false}, {"xz --format=lzma -c", false},
					  {"lzop -c", false}, {"lz4 -l -c", true}};
	bytes first = archive({sample[0], sample[1]});
	bytes middle = archive({sample[3], sample[4], sample[5]});
	bytes last = archive({sample[6], sample[7]});

	for (const tool_case &t : tools) {
		SCOPED_TRACE(t.cmd);
		bytes packed = tool::run(t.cmd, t.last ? concat({middle, last}) : middle);
		ASSERT_FALSE(packed.empty());
		unpack_env env;
		/* Zero padding between segments, and after a compressed one up to the next plain record. */
		bytes pad(4, 0), gap(8 - packed.size() % 4, 0);
		EXPECT_EQ(env.unpack(t.last ? concat({first, pad, packed}) : concat({first, pad, packed, gap, last})),
			  "");
		ASSERT_TRUE(at("etc/motd") && at("bin/sh") && at("bin/link"));
		EXPECT_EQ(at("etc/motd")->data, "hello, world\n");
		EXPECT_EQ(at("bin/sh"), at("bin/ash"));
		EXPECT_EQ(at("bin/sh")->data, std::string(5000, 'x'));
		EXPECT_EQ(at("bin/link")->data, "sh");
		EXPECT_TRUE(at("console"));
		EXPECT_EQ(rootfs_record::open_files(), 0);
	}
}

struct damage_case {
	const char *what;
	bytes input;
	const char *message;
	std::vector<const char *> present; /* made before the damage */
	std::vector<const char *> absent;
};

bytes cut(bytes b, size_t keep)
{
	b.resize(keep);
	return b;
}

bytes with(bytes b, size_t at, unsigned char v)
{
	b[at] = v;
	return b;
}

TEST(initramfs, damaged_archives_end_with_a_message_and_keep_what_came_before)
{
	bytes good = archive({sample[0], sample[1]});
	bytes head = archive({sample[0]}, false);
	bytes file = archive({{"etc/big", S_IFREG | 0644, std::string(1000, 'b')}}, false);
	bytes gz = tool::run("gzip -c -n", good);
	ASSERT_FALSE(gz.empty());
	std::string odc = "070707";
	bytes odc_bytes(odc.begin(), odc.end());
	odc_bytes.resize(120, '0');
	bytes long_name = archive({{std::string(PATH_MAX + 10, 'n'), S_IFREG | 0644, "x"}}, false);
	bytes long_stated = archive({{"short", S_IFREG | 0644, "x", 0, 1, 0, 0, 0, 0, 0, PATH_MAX + 1}}, false);
	bytes no_nul = archive({{"abcd", S_IFREG | 0644, "data", 0, 1, 0, 0, 0, 0, 0, 4, false}}, false);
	bytes dir_no_nul = archive({{"dddd", S_IFDIR | 0755, "", 0, 1, 0, 0, 0, 0, 0, 4, false}}, false);
	bytes link_no_nul = archive({{"llll", S_IFLNK | 0777, "t", 0, 1, 0, 0, 0, 0, 0, 4, false}}, false);

	const damage_case cases[] = {
		{"old portable format", odc_bytes, "incorrect cpio method used: use -H newc option", {}, {}},
		{"no magic after a record", concat({head, bytes{'0', '7', '0', '7', '0', '9'}, bytes(104, '0')}),
		 "no cpio magic", {"etc"}, {}},
		{"plain text", bytes{'h', 'e', 'l', 'l', 'o'}, "invalid magic at start of compressed archive", {}, {}},
		{"header cut short", cut(good, head.size() + 50), "truncated archive", {"etc"}, {"etc/motd"}},
		{"body cut short", cut(concat({head, file}), head.size() + 120 + 500), "truncated archive",
		 {"etc", "etc/big"}, {}},
		{"name cut short", cut(concat({head, file}), head.size() + 113), "truncated archive", {"etc"},
		 {"etc/big"}},
		{"name past the path limit", long_name, "name longer than the path limit", {}, {}},
		{"stated name length past the path limit", long_stated, "name longer than the path limit", {}, {}},
		{"file name without its NUL", no_nul, "name without its terminating NUL", {}, {"abcd"}},
		{"directory name without its NUL", dir_no_nul, "name without its terminating NUL", {}, {"dddd"}},
		{"link name without its NUL", link_no_nul, "name without its terminating NUL", {}, {"llll"}},
		{"garbage after the trailer", concat({good, bytes{0, 0, 'x'}}), "broken padding", {"etc/motd"}, {}},
		{"compressed stream damaged", with(gz, gz.size() / 2, gz[gz.size() / 2] ^ 0x55), nullptr, {}, {}},
		{"compressed stream cut short", cut(gz, gz.size() - 12), nullptr, {}, {}},
		{"junk inside a compressed stream", tool::run("gzip -c -n", concat({good, bytes{'j', 'u', 'n', 'k'}})),
		 "junk within compressed archive", {"etc/motd"}, {}},
		{"compressed stream ending inside a header", tool::run("gzip -c -n", cut(head, 50)),
		 "junk at the end of compressed archive", {}, {"etc"}},
	};
	for (const damage_case &c : cases) {
		SCOPED_TRACE(c.what);
		unpack_env env;
		std::string msg = env.unpack(c.input);
		if (c.message)
			EXPECT_EQ(msg, c.message);
		else
			EXPECT_NE(msg, "");
		for (const char *p : c.present)
			EXPECT_TRUE(at(p)) << p;
		for (const char *p : c.absent)
			EXPECT_FALSE(at(p)) << p;
		EXPECT_EQ(rootfs_record::open_files(), 0);
		EXPECT_EQ(rootfs_record::paths_held(), 0);
	}
}

TEST(initramfs, a_body_cut_short_keeps_its_bytes_and_a_failed_write_is_reported)
{
	bytes head = archive({sample[0]}, false);
	bytes file = archive({{"etc/big", S_IFREG | 0644, std::string(1000, 'b')}});
	{
		unpack_env env;
		EXPECT_EQ(env.unpack(cut(concat({head, file}), head.size() + 120 + 500)), "truncated archive");
		ASSERT_TRUE(at("etc/big"));
		EXPECT_EQ(at("etc/big")->data, std::string(500, 'b'));
	}
	{
		unpack_env env;
		rootfs_record::set_space(300);
		EXPECT_EQ(env.unpack(concat({head, file})), "write error");
		EXPECT_EQ(rootfs_record::open_files(), 0);
	}
}

/*
 * Each archive is read on its own: a linked name left over from an archive
 * that ended without its trailer must not become a link in the next one.
 */
TEST(initramfs, links_do_not_reach_across_archives)
{
	unpack_env env;
	entry a = {"first", S_IFREG | 0644, "one", 42, 2};
	entry b = {"second", S_IFREG | 0644, "two", 42, 2};

	EXPECT_EQ(env.unpack(archive({a}, false)), "");
	EXPECT_EQ(env.unpack(archive({b})), "");
	ASSERT_TRUE(at("first") && at("second"));
	EXPECT_NE(at("first"), at("second"));
	EXPECT_EQ(at("second")->data, "two");
}

} // namespace
