/*
 * FIFO rings: sizing, transfers across the wrap point and the counters'
 * own wrap, and records (headers that wrap, cut lengths, short reads,
 * corrupted headers).
 */
#include <vtest.h>
#include <vemro/kfifo.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>

namespace {

/* A buffer of exactly n bytes: on the host from the heap, so reads past it are caught. */
u8 static_ring[256];
u8 *ring_buffer(size_t n)
{
	void *p = kmalloc(n, GFP_KERNEL);
	return p ? (u8 *)p : static_ring;
}
void ring_release(u8 *p)
{
	if (p != static_ring)
		kfree(p);
}

} // namespace

VTEST(kfifo, sizes_round_to_powers_of_two)
{
	__kfifo f;
	u8 buf[100];

	VEXPECT_EQ(0, __kfifo_init(&f, buf, 100, 1));
	VEXPECT_EQ(63u, f.mask);
	VEXPECT_EQ(0, __kfifo_init(&f, buf, 100, 4)); /* 25 elements: 16 */
	VEXPECT_EQ(15u, f.mask);
	VEXPECT_EQ(0, __kfifo_init(&f, buf, 64, 1));
	VEXPECT_EQ(63u, f.mask);
	VEXPECT_EQ(-EINVAL, __kfifo_init(&f, buf, 1, 1));
	VEXPECT_EQ(0u, f.mask);
	VEXPECT_EQ(-EINVAL, __kfifo_init(&f, buf, 7, 4));
	VEXPECT_EQ(-EINVAL, __kfifo_init(&f, buf, 100, 0));

	VEXPECT_EQ(-EINVAL, __kfifo_alloc(&f, 0, 1, GFP_KERNEL));
	VEXPECT_TRUE(f.data == nullptr);
	VEXPECT_EQ(-EINVAL, __kfifo_alloc(&f, 1, 1, GFP_KERNEL));
	VEXPECT_EQ(-EINVAL, __kfifo_alloc(&f, 0x80000001u, 1, GFP_KERNEL));
	/* The byte size overflows: no allocation is attempted. */
	VEXPECT_EQ(-ENOMEM, __kfifo_alloc(&f, 0x80000000u, (size_t)1 << 34, GFP_KERNEL));
	VEXPECT_EQ(0u, f.mask);

	int err = __kfifo_alloc(&f, 100, 1, GFP_KERNEL);
	if (err == -ENOMEM)
		VSKIP("no allocator yet");
	VASSERT_EQ(0, err);
	VEXPECT_EQ(127u, f.mask);
	VEXPECT_EQ(0u, f.in);
	__kfifo_free(&f);
	VEXPECT_TRUE(f.data == nullptr);
	VEXPECT_EQ(0u, f.mask);
}

VTEST(kfifo, transfers_wrap_around_the_ring)
{
	__kfifo f;
	u8 *ring = ring_buffer(8);
	u8 out[16];
	const u8 in[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

	VASSERT_EQ(0, __kfifo_init(&f, ring, 8, 1));
	f.in = f.out = 6;
	VEXPECT_EQ(4u, __kfifo_in(&f, in, 4));
	VEXPECT_EQ(10u, f.in);
	VEXPECT_EQ(1, ring[6]);
	VEXPECT_EQ(2, ring[7]);
	VEXPECT_EQ(3, ring[0]);
	VEXPECT_EQ(4, ring[1]);

	/* Only the free space is taken, only the used space given. */
	VEXPECT_EQ(4u, __kfifo_in(&f, in + 4, 6));
	VEXPECT_EQ(0u, __kfifo_in(&f, in, 1));
	VEXPECT_EQ(3u, __kfifo_out_peek(&f, out, 3));
	VEXPECT_EQ(6u, f.out);
	VEXPECT_EQ(8u, __kfifo_out(&f, out, 16));
	for (int i = 0; i < 8; i++)
		VEXPECT_EQ(in[i], out[i]) << "byte " << i;
	VEXPECT_EQ(0u, __kfifo_out(&f, out, 1));

	/* Counters that pass 2^32 keep used = in - out. */
	f.in = f.out = 0xfffffffeu;
	VEXPECT_EQ(5u, __kfifo_in(&f, in, 5));
	VEXPECT_EQ(3u, f.in);
	VEXPECT_EQ(5u, __kfifo_out(&f, out, 8));
	for (int i = 0; i < 5; i++)
		VEXPECT_EQ(in[i], out[i]) << "byte " << i;
	ring_release(ring);
}

VTEST(kfifo, elements_of_several_bytes)
{
	__kfifo f;
	u8 *ring = ring_buffer(32);
	u32 in[6] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
	u32 out[8] = {};

	VASSERT_EQ(0, __kfifo_init(&f, ring, 32, 4)); /* 8 elements */
	f.in = f.out = 5;
	VEXPECT_EQ(6u, __kfifo_in(&f, in, 6));
	VEXPECT_EQ(6u, __kfifo_out(&f, out, 8));
	for (int i = 0; i < 6; i++)
		VEXPECT_EQ(in[i], out[i]) << "element " << i;
	ring_release(ring);
}

VTEST(kfifo, records_with_headers_that_wrap)
{
	__kfifo f;
	u8 *ring = ring_buffer(16);
	u8 data[20], out[20];
	for (int i = 0; i < 20; i++)
		data[i] = 0xa0 + i;

	VASSERT_EQ(0, __kfifo_init(&f, ring, 16, 1));
	/* A 2-byte header split by the wrap: low byte at 15, high byte at 0. */
	f.in = f.out = 15;
	VEXPECT_EQ(5u, __kfifo_in_r(&f, data, 5, 2));
	VEXPECT_EQ(5, ring[15]);
	VEXPECT_EQ(0, ring[0]);
	VEXPECT_EQ(5u, __kfifo_len_r(&f, 2));
	VEXPECT_EQ(22u, f.in);

	/* Does not fit (7 + 2 > 9 free): nothing changes. */
	VEXPECT_EQ(0u, __kfifo_in_r(&f, data, 8, 2));
	VEXPECT_EQ(22u, f.in);

	VEXPECT_EQ(5u, __kfifo_out_peek_r(&f, out, 20, 2));
	VEXPECT_EQ(15u, f.out);
	VEXPECT_EQ(5u, __kfifo_out_r(&f, out, 20, 2));
	VEXPECT_EQ(0, memcmp(out, data, 5));
	VEXPECT_EQ(f.in, f.out);
	VEXPECT_EQ(0u, __kfifo_out_r(&f, out, 20, 2));

	/* A short destination still removes the whole record. */
	VEXPECT_EQ(10u, __kfifo_in_r(&f, data, 10, 1));
	VEXPECT_EQ(1u, __kfifo_in_r(&f, data + 10, 1, 1));
	VEXPECT_EQ(4u, __kfifo_out_r(&f, out, 4, 1));
	VEXPECT_EQ(0, memcmp(out, data, 4));
	VEXPECT_EQ(1u, __kfifo_len_r(&f, 1));
	__kfifo_skip_r(&f, 1);
	VEXPECT_EQ(f.in, f.out);
	__kfifo_skip_r(&f, 1); /* empty: nothing to skip */
	VEXPECT_EQ(f.in, f.out);
	ring_release(ring);
}

VTEST(kfifo, record_lengths_are_cut_to_the_header)
{
	static u8 ring[1024];
	static u8 data[300], out[300];
	__kfifo f;
	for (int i = 0; i < 300; i++)
		data[i] = (u8)(i * 7);

	VASSERT_EQ(0, __kfifo_init(&f, ring, sizeof(ring), 1));
	VEXPECT_EQ(255u, __kfifo_max_r(300, 1));
	VEXPECT_EQ(300u, __kfifo_max_r(300, 2));
	VEXPECT_EQ(65535u, __kfifo_max_r(70000, 2));

	/* 300 = 0x012c, little-endian. */
	VEXPECT_EQ(300u, __kfifo_in_r(&f, data, 300, 2));
	VEXPECT_EQ(0x2c, ring[0]);
	VEXPECT_EQ(0x01, ring[1]);
	VEXPECT_EQ(0, memcmp(ring + 2, data, 300));
	VEXPECT_EQ(300u, __kfifo_out_r(&f, out, 300, 2));

	/*
	 * Under a 1-byte header the record is cut to 255, so the header still
	 * tells where the next record starts.
	 */
	VEXPECT_EQ(255u, __kfifo_in_r(&f, data, 300, 1));
	VEXPECT_EQ(3u, __kfifo_in_r(&f, data + 100, 3, 1));
	VEXPECT_EQ(255u, __kfifo_len_r(&f, 1));
	VEXPECT_EQ(255u, __kfifo_out_r(&f, out, 300, 1));
	VEXPECT_EQ(0, memcmp(out, data, 255));
	VEXPECT_EQ(3u, __kfifo_out_r(&f, out, 300, 1));
	VEXPECT_EQ(0, memcmp(out, data + 100, 3));
	VEXPECT_EQ(f.in, f.out);
}

VTEST(kfifo, corrupted_header_reads_only_what_is_queued)
{
	__kfifo f;
	u8 *ring = ring_buffer(16);
	u8 data[3] = {7, 8, 9};
	static u8 out[256];

	VASSERT_EQ(0, __kfifo_init(&f, ring, 16, 1));
	f.in = f.out = 10;
	VASSERT_EQ(3u, __kfifo_in_r(&f, data, 3, 1));
	ring[10] = 200; /* the header now claims more than the ring holds */
	VEXPECT_EQ(3u, __kfifo_len_r(&f, 1));
	VEXPECT_EQ(3u, __kfifo_out_peek_r(&f, out, 255, 1));
	VEXPECT_EQ(3u, __kfifo_out_r(&f, out, 255, 1));
	VEXPECT_EQ(0, memcmp(out, data, 3));
	VEXPECT_EQ(f.in, f.out);

	VASSERT_EQ(3u, __kfifo_in_r(&f, data, 3, 2));
	ring[14] = 0xff;
	ring[15] = 0xff;
	__kfifo_skip_r(&f, 2);
	VEXPECT_EQ(f.in, f.out);
	ring_release(ring);
}
