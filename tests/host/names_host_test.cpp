/*
 * Path-name records and the name hash on the host: the hash of a
 * component read a word at a time agrees with the counted hash and never
 * reads past the name's allocation (the sanitizer would report it), and
 * the copy-in keeps to its limits and stops at the terminator.
 */
#include <cstdlib>
#include <cstring>
#include <vector>
#include <vtest.h>
#include "host_hooks.h"
#include <vemro/namei.h>
#include <vemro/slab.h>
#include <vemro/err.h>
#include <vemro/errno.h>

struct kmem_cache *names_cachep;

namespace {

struct names_cache {
	names_cache() { names_cachep = kmem_cache_create("names_cache", PATH_MAX, 64, 0, nullptr); }
	~names_cache() { kmem_cache_destroy(names_cachep); }
};

struct fault_guard {
	~fault_guard() { vemro_host_user_fault_at(nullptr); }
};

/* @s copied to the very end of its own allocation. */
struct tight {
	char *p;
	explicit tight(const char *s, size_t n) : p((char *)malloc(n))
	{
		memcpy(p, s, n);
	}
	~tight() { free(p); }
};

/* A user buffer padded to whole 64-byte chunks, as user pages are whole. */
struct user_buf {
	char *p;
	size_t size;
	explicit user_buf(size_t len) : size((len + 1 + 63) & ~63UL)
	{
		p = (char *)aligned_alloc(64, size);
		memset(p, 'a', size);
		p[len] = '\0';
	}
	~user_buf() { free(p); }
};

} // namespace

TEST(name_hash, components_hash_like_counted_names_and_stop_at_their_end)
{
	const void *salts[] = {nullptr, (void *)0x1234, (void *)~0UL};
	char name[48];

	for (const void *salt : salts) {
		for (unsigned len = 0; len < 40; len++) {
			for (unsigned i = 0; i < len; i++)
				name[i] = (char)('a' + (i * 7 + len) % 26);
			for (char end : {'\0', '/'}) {
				name[len] = end;
				/* Exactly the component and its terminator, at the end of the allocation. */
				tight t(name, len + 1);
				u64 hl = hash_name(salt, t.p);

				EXPECT_EQ(len, hashlen_len(hl)) << len;
				EXPECT_EQ(full_name_hash(salt, name, len), hashlen_hash(hl)) << len;
				if (end == '\0') {
					EXPECT_EQ(hl, hashlen_string(salt, t.p)) << len;
				}
			}
		}
	}
}

TEST(name_hash, bytes_after_the_terminator_and_the_salt)
{
	const char a[] = "lib/x86_64", b[] = "lib/zzzzzzzzz";

	EXPECT_EQ(hash_name(nullptr, a), hash_name(nullptr, b));
	EXPECT_EQ(hashlen_create(full_name_hash(nullptr, "lib", 3), 3), hash_name(nullptr, a));
	/* Equal names under different parents go to different chains. */
	EXPECT_NE(full_name_hash((void *)0x1000, "lib", 3), full_name_hash((void *)0x2000, "lib", 3));
	EXPECT_NE(full_name_hash(nullptr, "ab", 2), full_name_hash(nullptr, "ba", 2));
	/* A counted name ignores what follows its count. */
	EXPECT_EQ(full_name_hash(nullptr, "abcdefghij", 9), full_name_hash(nullptr, "abcdefghiX", 9));
}

TEST(getname, limits_of_the_two_shapes)
{
	names_cache cache;
	static const struct {
		size_t len;
		int err;
		bool inline_name;
	} cases[] = {
		{1, 0, true}, {4063, 0, true}, {4064, 0, false}, {4095, 0, false}, {4096, -ENAMETOOLONG, false},
		{6000, -ENAMETOOLONG, false},
	};
	for (const auto &c : cases) {
		user_buf u(c.len);
		struct filename *f = getname(u.p);

		if (c.err) {
			EXPECT_EQ(c.err, PTR_ERR(f)) << c.len;
			continue;
		}
		ASSERT_FALSE(IS_ERR(f)) << c.len;
		EXPECT_EQ(c.inline_name, f->name == f->iname) << c.len;
		EXPECT_EQ(c.len, strlen(f->name)) << c.len;
		EXPECT_EQ(u.p, f->uptr);
		putname(f);
	}
	EXPECT_EQ(0, vemro_host_cache_live_objects(names_cachep));
}

TEST(getname, empty_names_and_faults)
{
	names_cache cache;
	fault_guard g;
	user_buf empty(0);
	int was_empty = 0;

	EXPECT_EQ(-ENOENT, PTR_ERR(getname_flags(empty.p, 0, &was_empty)));
	EXPECT_EQ(1, was_empty);
	struct filename *f = getname_flags(empty.p, LOOKUP_EMPTY, nullptr);
	ASSERT_FALSE(IS_ERR(f));
	putname(f);

	/* A fault before the terminator fails, in either shape (the long one copies twice). */
	static const struct {
		size_t len, fault;
	} faults[] = {{100, 99}, {100, 0}, {4080, 4070}, {5000, 4090}};
	for (const auto &c : faults) {
		user_buf u(c.len);

		vemro_host_user_fault_at(u.p + c.fault);
		EXPECT_EQ(-EFAULT, PTR_ERR(getname(u.p))) << c.len << " " << c.fault;
	}
	/* A fault past the terminator's chunk is never reached. */
	user_buf shortname(10);
	vemro_host_user_fault_at(shortname.p + 64);
	f = getname(shortname.p);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_STREQ("aaaaaaaaaa", f->name);
	putname(f);
	EXPECT_EQ(0, vemro_host_cache_live_objects(names_cachep));
}

TEST(getname, kernel_names)
{
	names_cache cache;
	std::vector<char> s(4097, 'k');

	for (size_t len : {0UL, 4063UL, 4064UL, 4095UL, 4096UL}) {
		s[len] = '\0';
		struct filename *f = getname_kernel(s.data());

		if (len == 4096) {
			EXPECT_EQ(-ENAMETOOLONG, PTR_ERR(f));
		} else {
			ASSERT_FALSE(IS_ERR(f)) << len;
			EXPECT_EQ(len < 4064, f->name == f->iname) << len;
			EXPECT_EQ(len, strlen(f->name));
			EXPECT_EQ(nullptr, f->uptr);
			f->refcnt++;
			putname(f);
			EXPECT_EQ(len, strlen(f->name)) << "still held";
			putname(f);
		}
		s[len] = 'k';
	}
	EXPECT_EQ(0, vemro_host_cache_live_objects(names_cachep));
}
