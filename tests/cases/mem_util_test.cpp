/*
 * Kernel copies of strings and buffers: bounds, terminators, null sources,
 * and the sharing of read-only strings by the const variants.
 */
#include <vtest.h>
#include <vemro/slab.h>
#include <vemro/string.h>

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
