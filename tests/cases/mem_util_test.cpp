/*
 * Kernel copies of strings and buffers: bounds, terminators, null sources,
 * and the sharing of read-only strings by the const variants; the commit
 * limit and the three overcommit policies.
 */
#include <vtest.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/mm.h>
#include <vemro/mm_struct.h>
#include <vemro/mman.h>

namespace {
bool slab_ready()
{
	return slab_is_available();
}
} // namespace

VTEST(mem_util, string_and_buffer_copies)
{
	if (!slab_ready())
		VSKIP("no object allocator yet");
	static const struct {
		const char *src;
		size_t max;
		const char *want;
	} ndup[] = {
		{"abcdef", 3, "abc"},
		{"abc", 10, "abc"},
		{"abc", 0, ""},
		{"", 5, ""},
	};
	for (const auto &c : ndup) {
		char *p = kstrndup(c.src, c.max, GFP_KERNEL);
		VASSERT_TRUE(p != nullptr);
		VEXPECT_STREQ(c.want, p);
		kfree(p);
	}
	VEXPECT_TRUE(kstrndup(nullptr, 3, GFP_KERNEL) == nullptr);
	VEXPECT_TRUE(kstrdup(nullptr, GFP_KERNEL) == nullptr);
	VEXPECT_TRUE(kmemdup_nul(nullptr, 3, GFP_KERNEL) == nullptr);

	/* Exactly len bytes, embedded zeros included, then a terminator. */
	static const char bytes[] = {'a', 0, 'b', 'c', 'd'};
	char *m = (char *)kmemdup(bytes, sizeof(bytes), GFP_KERNEL);
	VASSERT_TRUE(m != nullptr);
	VEXPECT_EQ(0, memcmp(m, bytes, sizeof(bytes)));
	kfree(m);
	char *n = kmemdup_nul(bytes + 2, 2, GFP_KERNEL);
	VASSERT_TRUE(n != nullptr);
	VEXPECT_STREQ("bc", n);
	kfree(n);

	char writable[] = "on the stack";
	char *d = kstrdup(writable, GFP_KERNEL);
	VASSERT_TRUE(d != nullptr);
	VEXPECT_TRUE(d != writable);
	VEXPECT_STREQ(writable, d);
	kfree(d);
}

VTEST(mem_util, const_copies_share_read_only_strings)
{
	if (!slab_ready())
		VSKIP("no object allocator yet");
	static const char *const literal = "a read-only string";
	const char *c = kstrdup_const(literal, GFP_KERNEL);
	VASSERT_TRUE(c != nullptr);
	VEXPECT_STREQ(literal, c);
#if !VTEST_ON_HOST
	/* In the image the literal lies in the read-only data: shared, and never freed. */
	VEXPECT_TRUE(c == literal);
	kfree_const(literal);
	VEXPECT_STREQ("a read-only string", literal);
#endif
	kfree_const(c);

	/* Writable strings are always copied, and the copy is freed. */
	char writable[] = "writable";
	const char *w = kstrdup_const(writable, GFP_KERNEL);
	VASSERT_TRUE(w != nullptr);
	VEXPECT_TRUE(w != writable);
	kfree_const(w);
}

namespace {
/* Pretends the machine has ram pages of RAM and the given policy; restores everything after. */
struct overcommit_fixture {
	long ram;
	int mode, ratio;
	unsigned long kbytes, admin, user;
	overcommit_fixture(unsigned long pages)
		: ram(atomic_long_read(&_totalram_pages)), mode(sysctl_overcommit_memory),
		  ratio(sysctl_overcommit_ratio), kbytes(sysctl_overcommit_kbytes),
		  admin(sysctl_admin_reserve_kbytes), user(sysctl_user_reserve_kbytes)
	{
		atomic_long_set(&_totalram_pages, (long)pages);
	}
	~overcommit_fixture()
	{
		atomic_long_set(&_totalram_pages, ram);
		sysctl_overcommit_memory = mode;
		sysctl_overcommit_ratio = ratio;
		sysctl_overcommit_kbytes = kbytes;
		sysctl_admin_reserve_kbytes = admin;
		sysctl_user_reserve_kbytes = user;
	}
};
} // namespace

VTEST(mem_util, commit_limit_follows_ratio_or_kbytes)
{
	overcommit_fixture f(1000);
	sysctl_overcommit_kbytes = 0;
	sysctl_overcommit_ratio = 50;
	VEXPECT_EQ(500UL, vm_commit_limit());
	sysctl_overcommit_ratio = 150;
	VEXPECT_EQ(1500UL, vm_commit_limit());
	/* Kilobytes, when set, win: a quarter of them in pages. */
	sysctl_overcommit_kbytes = 4000;
	VEXPECT_EQ(1000UL, vm_commit_limit());
}

VTEST(mem_util, overcommit_policies_grant_and_refuse)
{
	overcommit_fixture f(1000);
	unsigned long base = vm_memory_committed();

	/* Heuristic: only a single request beyond RAM and swap is refused, and not kept. */
	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	VEXPECT_EQ(-ENOMEM, __vm_enough_memory(nullptr, 1001, 0));
	VEXPECT_EQ(base, vm_memory_committed());
	VEXPECT_EQ(0, __vm_enough_memory(nullptr, 1000, 0));
	VEXPECT_EQ(base + 1000, vm_memory_committed());
	vm_unacct_memory(1000);

	/* Always: anything, and it is kept. */
	sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
	VEXPECT_EQ(0, __vm_enough_memory(nullptr, 1L << 40, 0));
	vm_unacct_memory(1L << 40);

	/*
	 * Strict, ratio 50 of 1000 pages: 500, less the administrator's
	 * reserve for others; the committed total counts the request itself.
	 */
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	sysctl_overcommit_ratio = 50;
	sysctl_overcommit_kbytes = 0;
	sysctl_admin_reserve_kbytes = 400;	/* 100 pages */
	sysctl_user_reserve_kbytes = 40;	/* 10 pages */
	long room = 500 - (long)base;
	VEXPECT_EQ(-ENOMEM, __vm_enough_memory(nullptr, room, 1));
	VEXPECT_EQ(0, __vm_enough_memory(nullptr, room - 1, 1));
	vm_unacct_memory(room - 1);
	VEXPECT_EQ(-ENOMEM, __vm_enough_memory(nullptr, room - 100, 0));
	VEXPECT_EQ(0, __vm_enough_memory(nullptr, room - 101, 0));
	vm_unacct_memory(room - 101);

	/* An address space's own reserve: the smaller of its size / 32 and the user reserve. */
	static struct mm_struct mm;
	mm.total_vm = 160;	/* 5 pages */
	VEXPECT_EQ(-ENOMEM, __vm_enough_memory(&mm, room - 5, 1));
	VEXPECT_EQ(0, __vm_enough_memory(&mm, room - 6, 1));
	vm_unacct_memory(room - 6);
	mm.total_vm = 3200;	/* 100 pages, capped by the 10-page user reserve */
	VEXPECT_EQ(-ENOMEM, __vm_enough_memory(&mm, room - 10, 1));
	VEXPECT_EQ(0, __vm_enough_memory(&mm, room - 11, 1));
	vm_unacct_memory(room - 11);
	VEXPECT_EQ(base, vm_memory_committed());
}
