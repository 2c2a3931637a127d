/*
 * kmalloc over every class from 8 bytes to the page-backed blocks: usable
 * sizes, alignment, where the memory comes from and how it is counted,
 * and the helpers krealloc, kzfree and ksize.
 */
#include "slab_test_helpers.h"
#include <vemro/string.h>
#include "../../mm/slab.h"
#include "memory_room.h"

namespace {

VTEST(kmalloc, every_class_and_the_page_backed_path)
{
	REQUIRE_SLAB();
	/* Requests and what serves them: a class size, or a block of 2^order pages. */
	static const struct {
		size_t size;
		unsigned int serves;
	} cases[] = {
		{1, 8},	      {7, 8},	      {8, 8},	    {9, 16},	    {16, 16},	    {17, 32},
		{32, 32},     {33, 64},	      {64, 64},	    {65, 96},	    {96, 96},	    {97, 128},
		{128, 128},   {129, 192},     {192, 192},   {193, 256},	    {256, 256},	    {257, 512},
		{512, 512},   {513, 1024},    {1024, 1024}, {1025, 2048},   {2048, 2048},   {2049, 4096},
		{4096, 4096}, {4097, 8192},   {8191, 8192}, {8192, 8192},   {8193, 16384},  {12288, 16384},
		{16384, 16384}, {16385, 32768}, {65536, 65536}, {100000, 131072}, {1 << 20, 1 << 20},
		{4 << 20, 4 << 20},
	};

	bool left_out = false;

	for (const auto &c : cases) {
		size_t size = c.size;
		int nid = numa_node_id();
		long before = test_node_count(nid, NR_SLAB_UNRECLAIMABLE);

		if (size > KMALLOC_MAX_CACHE_SIZE && !free_block_of_order(get_order(size))) {
			left_out = true;
			continue;
		}
		unsigned char *p = (unsigned char *)kmalloc(size, GFP_KERNEL | __GFP_NOWARN);

		VASSERT_TRUE(p != nullptr) << size;
		struct page *page = virt_to_head_page(p);
		size_t usable = ksize(p);

		VEXPECT_EQ((size_t)c.serves, usable) << size;
		if (size <= KMALLOC_MAX_CACHE_SIZE) {
			unsigned int cs = c.serves;

			VEXPECT_TRUE(PageSlab(page)) << size;
			VEXPECT_EQ(cs, page->slab_cache->object_size) << size;
			/* Powers of two are naturally aligned, 96 and 192 by 8. */
			unsigned long align = (cs == 96 || cs == 192) ? 8 : cs;
			VEXPECT_EQ(0UL, (unsigned long)p & (align - 1)) << size;
		} else {
			long pages = (long)(c.serves / PAGE_SIZE);

			VEXPECT_FALSE(PageSlab(page)) << size;
			VEXPECT_TRUE(PageHead(page)) << size;
			VEXPECT_TRUE(page == virt_to_page(p)) << size;
			VEXPECT_EQ(pages, 1L << compound_order(page)) << size;
			VEXPECT_EQ(before + pages, test_node_count(nid, NR_SLAB_UNRECLAIMABLE)) << size;
		}
		/* All of the usable size is the caller's. */
		memset(p, 0xa5, usable);
		VEXPECT_EQ(0xa5, p[usable - 1]);
		kfree(p);
		/* A page-backed block goes back at once; a slab object leaves its slab in place. */
		if (size > KMALLOC_MAX_CACHE_SIZE) {
			VEXPECT_EQ(before, test_node_count(nid, NR_SLAB_UNRECLAIMABLE)) << size;
		}
	}
	if (left_out)
		VSKIP("page-backed sizes without a free block of their order left out: too little memory");
}

VTEST(kmalloc, zero_size_and_null)
{
	REQUIRE_SLAB();
	void *z = kmalloc(0, GFP_KERNEL);

	VEXPECT_TRUE(z == ZERO_SIZE_PTR);
	VEXPECT_EQ(0u, ksize(z));
	VEXPECT_EQ(0u, ksize((void *)8));
	kfree(z);
	kfree(nullptr);
	kfree((void *)1);
	kzfree(z);
	kzfree(nullptr);
	VEXPECT_TRUE(__kmalloc(0, GFP_KERNEL) == ZERO_SIZE_PTR);
	VEXPECT_TRUE(kcalloc(SIZE_MAX / 2, 4, GFP_KERNEL) == nullptr);
}

VTEST(kmalloc, kinds_zeroing_and_nodes)
{
	REQUIRE_SLAB();
	void *d = kmalloc(100, GFP_KERNEL | GFP_DMA);
	VASSERT_TRUE(d != nullptr);
	VEXPECT_STREQ("dma-kmalloc-128", virt_to_head_page(d)->slab_cache->name);
	VEXPECT_EQ(ZONE_DMA, page_zonenum(virt_to_page(d)));
	kfree(d);

	void *r = kmalloc(3000, GFP_KERNEL | __GFP_RECLAIMABLE);
	VASSERT_TRUE(r != nullptr);
	VEXPECT_STREQ("kmalloc-rcl-4k", virt_to_head_page(r)->slab_cache->name);
	kfree(r);

	/* A dirtied object comes back cleared with __GFP_ZERO. */
	unsigned char *a = (unsigned char *)kmalloc(200, GFP_KERNEL);
	VASSERT_TRUE(a != nullptr);
	memset(a, 0xff, 200);
	kfree(a);
	unsigned char *b = (unsigned char *)kzalloc(200, GFP_KERNEL);
	VASSERT_TRUE(b != nullptr);
	VEXPECT_TRUE(memchr_inv(b, 0, 200) == nullptr);
	kfree(b);

	size_t n = 40;	/* not a constant: the out-of-line path */
	unsigned char *c = (unsigned char *)kmalloc_node(n, GFP_KERNEL | __GFP_ZERO, numa_node_id());
	VASSERT_TRUE(c != nullptr);
	VEXPECT_EQ(numa_node_id(), page_to_nid(virt_to_page(c)));
	VEXPECT_TRUE(memchr_inv(c, 0, n) == nullptr);
	kfree(c);

	void *big = kmalloc_node(20000, GFP_KERNEL, numa_node_id());
	VASSERT_TRUE(big != nullptr);
	VEXPECT_EQ(3u, compound_order(virt_to_head_page(big)));
	kfree(big);
}

VTEST(kmalloc, krealloc_kzfree_and_ksize)
{
	REQUIRE_SLAB();
	unsigned char *p = (unsigned char *)kmalloc(100, GFP_KERNEL);
	VASSERT_TRUE(p != nullptr);
	VEXPECT_EQ(128u, ksize(p));
	for (int i = 0; i < 128; i++)
		p[i] = (unsigned char)i;

	/* Room enough: the same object. */
	VEXPECT_TRUE(krealloc(p, 120, GFP_KERNEL) == p);
	VEXPECT_TRUE(krealloc(p, 10, GFP_KERNEL) == p);

	/* Growth moves to kmalloc-256 with all 128 old bytes. */
	unsigned char *q = (unsigned char *)krealloc(p, 200, GFP_KERNEL);
	VASSERT_TRUE(q != nullptr);
	VEXPECT_TRUE(q != p);
	VEXPECT_EQ(256u, ksize(q));
	bool same = true;
	for (int i = 0; i < 128; i++)
		same &= q[i] == (unsigned char)i;
	VEXPECT_TRUE(same);

	/* __krealloc leaves the old object to the caller. */
	unsigned char *r = (unsigned char *)__krealloc(q, 5000, GFP_KERNEL);
	VASSERT_TRUE(r != nullptr && r != q);
	VEXPECT_EQ(8192u, ksize(r));
	VEXPECT_EQ(127, q[127]);
	VEXPECT_EQ(127, r[127]);
	VEXPECT_TRUE(__krealloc(q, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
	kfree(q);

	/* Into and out of the page-backed range. */
	unsigned char *s = (unsigned char *)krealloc(r, 40000, GFP_KERNEL);
	VASSERT_TRUE(s != nullptr);
	VEXPECT_FALSE(PageSlab(virt_to_head_page(s)));
	VEXPECT_EQ(65536u, ksize(s));
	VEXPECT_EQ(127, s[127]);

	/* Size 0 frees; null behaves as kmalloc. */
	VEXPECT_TRUE(krealloc(s, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
	void *t = krealloc(nullptr, 40, GFP_KERNEL);
	VASSERT_TRUE(t != nullptr);
	VEXPECT_EQ(64u, ksize(t));

	/* kzfree clears the whole usable size, not only the request. */
	unsigned char *u = (unsigned char *)kmalloc(90, GFP_KERNEL);
	VASSERT_TRUE(u != nullptr);
	VEXPECT_EQ(96u, ksize(u));
	memset(u, 0xee, 96);
	kzfree(u);
	/* The first word is the free pointer now; the rest stays cleared. */
	VEXPECT_TRUE(memchr_inv(u + 8, 0, 88) == nullptr);
	kfree(t);
}

} // namespace
