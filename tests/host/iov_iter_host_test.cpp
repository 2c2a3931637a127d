/*
 * Buffer iterators over user ranges on the host, where one chosen user
 * byte can be made to fault: a walk stops exactly at the fault with the
 * cursor after the bytes done, steps over empty segments, leaves a
 * finished segment behind, and reverts to where it was.
 */
#include <cstring>
#include <vtest.h>
#include "host_hooks.h"
#include <vemro/uio.h>
#include <vemro/uaccess.h>
#include <vemro/errno.h>

namespace {

struct fault_guard {
	~fault_guard() { vemro_host_user_fault_at(nullptr); }
};

/* Three user ranges of 10, 0 and 20 bytes over one backing array. */
struct three_segs {
	char mem[30];
	struct iovec iov[3];
	struct iov_iter it;

	explicit three_segs(unsigned dir = READ)
	{
		memset(mem, '.', sizeof(mem));
		iov[0] = {mem, 10};
		iov[1] = {mem + 10, 0};
		iov[2] = {mem + 10, 20};
		iov_iter_init(&it, dir, iov, 3, 30);
	}
	/* Which segment the cursor is in, by index. */
	long seg() const { return it.iov - iov; }
};

} // namespace

TEST(iov_iter, copies_stop_at_a_fault_with_the_cursor_after_the_bytes_done)
{
	static const struct {
		size_t bytes;
		long fault_at; /* offset into the backing array, -1 for none */
		size_t done;
		long seg;
		size_t offset;
	} cases[] = {
		{30, -1, 30, 3, 0},  /* everything: all segments behind */
		{10, -1, 10, 1, 0},  /* exactly the first segment: it is left behind */
		{12, -1, 12, 2, 2},  /* over the empty segment into the third */
		{30, 13, 13, 2, 3},  /* a fault in the third segment */
		{30, 0, 0, 0, 0},    /* a fault on the very first byte */
		{30, 10, 10, 2, 0},  /* a fault on the first byte after the first segment: the empty one is passed */
		{40, -1, 30, 3, 0},  /* more than the count */
		{0, -1, 0, 0, 0},
	};
	char src[40];

	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (char)('A' + i);
	for (const auto &c : cases) {
		fault_guard g;
		three_segs t;

		if (c.fault_at >= 0)
			vemro_host_user_fault_at(t.mem + c.fault_at);
		EXPECT_EQ(c.done, _copy_to_iter(src, c.bytes, &t.it)) << c.bytes << " " << c.fault_at;
		EXPECT_EQ(c.seg, t.seg()) << c.bytes << " " << c.fault_at;
		EXPECT_EQ(c.offset, t.it.iov_offset) << c.bytes << " " << c.fault_at;
		EXPECT_EQ(30 - c.done, iov_iter_count(&t.it));
		EXPECT_EQ(3ul - c.seg, t.it.nr_segs);
		EXPECT_EQ(0, memcmp(t.mem, src, c.done));
		if (c.done < 30) {
			EXPECT_EQ('.', t.mem[c.done]) << "nothing written past the bytes reported";
		}
	}
}

TEST(iov_iter, copies_out_and_the_all_or_nothing_form)
{
	fault_guard g;
	three_segs t(WRITE);
	char dst[40];

	memcpy(t.mem, "0123456789abcdefghijklmnopqrst", 30);
	EXPECT_EQ(12ul, _copy_from_iter(dst, 12, &t.it));
	EXPECT_EQ(0, memcmp(dst, "0123456789ab", 12));
	EXPECT_EQ(2ul, t.it.iov_offset);

	/* More than is left: refused, nothing moves. */
	struct iov_iter before = t.it;
	EXPECT_FALSE(_copy_from_iter_full(dst, 19, &t.it));
	EXPECT_EQ(before.count, t.it.count);
	/* A fault part way: refused, and the cursor is put back. */
	vemro_host_user_fault_at(t.mem + 20);
	EXPECT_FALSE(_copy_from_iter_full(dst, 10, &t.it));
	EXPECT_EQ(before.count, t.it.count);
	EXPECT_EQ(before.iov, t.it.iov);
	EXPECT_EQ(before.iov_offset, t.it.iov_offset);
	vemro_host_user_fault_at(nullptr);
	EXPECT_TRUE(_copy_from_iter_full(dst, 10, &t.it));
	EXPECT_EQ(0, memcmp(dst, "cdefghijkl", 10));
	EXPECT_EQ(8ul, iov_iter_count(&t.it));
	EXPECT_EQ(8ul, iov_iter_single_seg_count(&t.it));
}

TEST(iov_iter, revert_undoes_advance_across_segments)
{
	static const size_t steps[] = {0, 1, 9, 10, 11, 25, 30};

	for (size_t n : steps) {
		three_segs t;

		iov_iter_advance(&t.it, n);
		EXPECT_EQ(30 - n, iov_iter_count(&t.it)) << n;
		iov_iter_revert(&t.it, n);
		EXPECT_EQ(30ul, iov_iter_count(&t.it)) << n;
		/* Back in a segment that holds the byte: the first, or for 0 where it was. */
		char c = 'x';
		size_t at_before = (size_t)((char *)t.it.iov->iov_base - t.mem) + t.it.iov_offset;
		EXPECT_EQ(0ul, at_before) << n;
		EXPECT_EQ(1ul, _copy_to_iter(&c, 1, &t.it)) << n;
		EXPECT_EQ('x', t.mem[0]) << n;
	}

	/* Above the largest transfer: a warning, and nothing changes. */
	three_segs t;
	int warned = vemro_host_warn_count();
	iov_iter_advance(&t.it, 5);
	iov_iter_revert(&t.it, 0x7ffff001);
	EXPECT_EQ(warned + 1, vemro_host_warn_count());
	EXPECT_EQ(25ul, iov_iter_count(&t.it));
	EXPECT_EQ(5ul, t.it.iov_offset);
}

TEST(iov_iter, fault_in_checks_only_the_bytes_asked_for)
{
	static const struct {
		size_t skip, bytes;
		long fault_at;
		int err;
	} cases[] = {
		{0, 30, -1, 0}, {0, 30, 29, -EFAULT}, {0, 10, 15, 0}, {0, 11, 10, -EFAULT},
		{12, 5, 11, 0}, /* the fault is behind the cursor */
		{0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		fault_guard g;
		three_segs t(WRITE);

		iov_iter_advance(&t.it, c.skip);
		if (c.fault_at >= 0)
			vemro_host_user_fault_at(t.mem + c.fault_at);
		EXPECT_EQ(c.err, iov_iter_fault_in_readable(&t.it, c.bytes)) << c.skip << " " << c.bytes;
	}
}

TEST(iov_iter, kernel_ranges_and_the_kernel_address_limit)
{
	char a[4] = {}, b[4] = {};
	struct kvec kv[2] = {{a, 4}, {b, 4}};
	struct iov_iter it;

	iov_iter_kvec(&it, READ, kv, 2, 8);
	EXPECT_TRUE(iov_iter_is_kvec(&it));
	EXPECT_EQ(6ul, _copy_to_iter("abcdef", 6, &it));
	EXPECT_EQ(0, memcmp(a, "abcd", 4));
	EXPECT_EQ(0, memcmp(b, "ef", 2));

	/* With the limit widened, user-range vectors are kernel ranges. */
	mm_segment_t old = get_fs();
	set_fs(KERNEL_DS);
	struct iovec iov = {a, 4};
	iov_iter_init(&it, READ, &iov, 1, 4);
	set_fs(old);
	EXPECT_TRUE(iov_iter_is_kvec(&it));
	iov_iter_init(&it, READ, &iov, 1, 4);
	EXPECT_TRUE(iter_is_iovec(&it));
}
