/*
 * Scatter-gather lists over crafted entries and real pages: chain walks,
 * table building and its failure paths (through an allocator that counts
 * and fails on request), page-array builds, both cursors, copies checked
 * byte by byte against a model of the list, lists with their own pages,
 * and chained tables from the pools.
 */
#if defined(VEMRO_HOST)
#include <cstdlib>
#endif
#include <vtest.h>
#include <vemro/scatterlist.h>
#include <vemro/errno.h>
#include <vemro/mm.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include "test_pages.h"

/*
 * Free-page counts around object allocations: exact on the host, where
 * objects come from the heap; in the image the object allocator takes and
 * keeps pages of its own.
 */
#if VTEST_ON_HOST
#define PAGES_IF_EXACT(want, got) VEXPECT_EQ(want, got)
#else
#define PAGES_IF_EXACT(want, got) ((void)(want))
#endif

namespace {

/*
 * A flat buffer of exactly n bytes: on the host from the heap, so that
 * the sanitizer sees any access past either end; in the image, pages.
 */
struct flat_buf {
	u8 *p = nullptr;
	size_t n = 0;

	explicit flat_buf(size_t len) : n(len)
	{
#if VTEST_ON_HOST
		p = (u8 *)std::malloc(len ? len : 1);
#else
		p = (u8 *)__get_free_pages(GFP_KERNEL, get_order(len ? len : 1));
#endif
	}
	~flat_buf()
	{
#if VTEST_ON_HOST
		std::free(p);
#else
		free_pages((unsigned long)p, get_order(n ? n : 1));
#endif
	}
	flat_buf(const flat_buf &) = delete;
	flat_buf &operator=(const flat_buf &) = delete;
};

/* A page that is only named, never touched. */
struct page *frame(unsigned long pfn)
{
	return pfn_to_page(pfn);
}

/*
 * A chunk allocator over static arrays that records every allocation and
 * free, and fails the allocation numbered fail_at (counting from 0).
 */
struct chunk_log {
	static constexpr int max = 5;
	struct scatterlist store[max][SG_MAX_SINGLE_ALLOC];
	unsigned int alloc_nents[max];
	unsigned int free_nents[max];
	int allocs, frees, fail_at;
	bool bad_free;

	void reset(int fail)
	{
		allocs = frees = 0;
		fail_at = fail;
		bad_free = false;
		for (int i = 0; i < max; i++)
			alloc_nents[i] = free_nents[i] = 0;
	}
	int live() const { return allocs - frees; }
};
constinit chunk_log chunks{};

struct scatterlist *log_alloc(unsigned int nents, gfp_t gfp)
{
	if (chunks.allocs == chunks.fail_at || chunks.allocs == chunk_log::max || nents > SG_MAX_SINGLE_ALLOC)
		return nullptr;
	int i = chunks.allocs++;
	chunks.alloc_nents[i] = nents;
	/* Garbage in fresh chunks: the table must initialise them itself. */
	memset(chunks.store[i], 0x5c, sizeof(chunks.store[i]));
	return chunks.store[i];
}

void log_free(struct scatterlist *sgl, unsigned int nents)
{
	int i = (int)((struct scatterlist(*)[SG_MAX_SINGLE_ALLOC])sgl - chunks.store);

	if (i < 0 || i >= chunks.allocs || chunks.free_nents[i] || (void *)sgl != chunks.store[i])
		chunks.bad_free = true;
	else
		chunks.free_nents[i] = nents;
	chunks.frees++;
}

/* Walks a list by sg_next: the entries seen, or -1 when one is a chain entry or repeats. */
int walk_data_entries(struct scatterlist *sgl, int limit)
{
	int n = 0;

	for (struct scatterlist *sg = sgl; sg; sg = sg_next(sg)) {
		if (sg_is_chain(sg) || sg->page_link & ~SG_PAGE_LINK_MASK)
			return -1;
		/* Mark each data entry so a revisit shows. */
		sg->page_link |= 0x40;
		if (++n > limit)
			return -1;
	}
	for (struct scatterlist *sg = sgl; sg; sg = sg_next(sg))
		sg->page_link &= ~0x40UL;
	return n;
}

} // namespace

VTEST(scatterlist, flags_chains_and_counts)
{
	struct scatterlist a[3], b[4];
	struct page *p = frame(5);

	sg_init_table(a, 3);
	sg_init_table(b, 4);
	VEXPECT_EQ(SG_END, a[2].page_link);
	VEXPECT_EQ(0ul, a[1].page_link);

	sg_set_page(&a[2], p, 10, 0);
	VEXPECT_EQ((unsigned long)p | SG_END, a[2].page_link) << "the end mark survives a page store";
	VEXPECT_EQ(p, sg_page(&a[2]));

	sg_chain(a, 3, b);
	VEXPECT_EQ((unsigned long)b | SG_CHAIN, a[2].page_link);
	VEXPECT_EQ(0u, a[2].length);
	VEXPECT_TRUE(sg_is_chain(&a[2]));
	VEXPECT_FALSE(sg_is_last(&a[2]));

	/* Data entries: a[0], a[1], then b[0..3]. */
	const unsigned int lens[] = {100, 200, 300, 400, 500, 600};
	sg_set_page(&a[0], p, lens[0], 0);
	sg_set_page(&a[1], p, lens[1], 0);
	for (int i = 0; i < 4; i++)
		sg_set_page(&b[i], p, lens[2 + i], 0);

	VEXPECT_EQ(&a[1], sg_next(&a[0]));
	VEXPECT_EQ(&b[0], sg_next(&a[1])) << "the chain entry is stepped over";
	VEXPECT_EQ(nullptr, sg_next(&b[3]));
	VEXPECT_EQ(6, sg_nents(a));
	VEXPECT_EQ(0, sg_nents(nullptr));
	VEXPECT_EQ(&b[3], sg_last(a, 6));

	static const struct {
		u64 len;
		int nents;
	} for_len[] = {
		{0, 0}, {1, 1}, {100, 1}, {101, 2}, {300, 2}, {301, 3}, {2100, 6}, {2101, -EINVAL},
	};
	for (const auto &c : for_len)
		VEXPECT_EQ(c.nents, sg_nents_for_len(a, c.len)) << "length " << c.len;

	/* An end mark in the middle cuts the list; moving it back restores it. */
	sg_mark_end(&b[1]);
	VEXPECT_EQ(4, sg_nents(a));
	VEXPECT_EQ(&b[1], sg_last(a, 4));
	sg_unmark_end(&b[1]);
	VEXPECT_EQ(6, sg_nents(a));
}

VTEST(scatterlist, tables_chain_full_arrays)
{
	static const unsigned int counts[] = {1, 2, 127, 128, 129, 254, 255, 256, 300, 508};
	for (unsigned int count : counts) {
		struct sg_table t;

		chunks.reset(-1);
		VASSERT_EQ(0, __sg_alloc_table(&t, count, SG_MAX_SINGLE_ALLOC, nullptr, 0, GFP_KERNEL, log_alloc))
			<< "count " << count;
		VEXPECT_EQ(count, t.orig_nents);
		VEXPECT_EQ(count, t.nents);
		VEXPECT_EQ(chunks.store[0], t.sgl);
		VEXPECT_EQ((int)count, walk_data_entries(t.sgl, (int)count)) << "count " << count;
		VEXPECT_TRUE(sg_is_last(sg_last(t.sgl, count)));

		/* Every full array holds 127 entries and a link; the last the rest. */
		unsigned int left = count;
		int n = 0;
		for (; left > SG_MAX_SINGLE_ALLOC; n++, left -= SG_MAX_SINGLE_ALLOC - 1) {
			VEXPECT_EQ(SG_MAX_SINGLE_ALLOC, chunks.alloc_nents[n]) << "count " << count << " array " << n;
			VEXPECT_TRUE(sg_is_chain(&chunks.store[n][SG_MAX_SINGLE_ALLOC - 1]));
			VEXPECT_EQ(chunks.store[n + 1], sg_chain_ptr(&chunks.store[n][SG_MAX_SINGLE_ALLOC - 1]));
		}
		VEXPECT_EQ(left, chunks.alloc_nents[n]) << "count " << count;
		VEXPECT_EQ(n + 1, chunks.allocs) << "count " << count;

		__sg_free_table(&t, SG_MAX_SINGLE_ALLOC, 0, log_free);
		VEXPECT_EQ(nullptr, t.sgl);
		VEXPECT_EQ(0, chunks.live()) << "count " << count;
		VEXPECT_FALSE(chunks.bad_free);
		for (int i = 0; i < chunks.allocs; i++)
			VEXPECT_EQ(chunks.alloc_nents[i], chunks.free_nents[i]) << "count " << count << " array " << i;
	}

	struct sg_table t;
	VEXPECT_EQ(-EINVAL, __sg_alloc_table(&t, 0, SG_MAX_SINGLE_ALLOC, nullptr, 0, GFP_KERNEL, log_alloc));
	VEXPECT_EQ(nullptr, t.sgl);
}

VTEST(scatterlist, table_failures_leave_what_was_built_freeable)
{
	/* count, caller's first chunk (0: none), failing allocation, orig_nents left. */
	static const struct {
		unsigned int count, first, fail_at, orig;
	} cases[] = {
		{300, 0, 0, 0},   /* nothing built */
		{300, 0, 1, 128}, /* first array whole: 127 entries and its would-be link */
		{300, 0, 2, 255},
		{129, 0, 1, 128},
		{300, 10, 0, 10}, /* only the caller's chunk, which is not freed */
		{300, 10, 1, 137},
		{5, 10, 0, 5},    /* fits the caller's chunk: no allocation at all */
	};
	for (const auto &c : cases) {
		struct scatterlist first[10];
		struct sg_table t;
		chunks.reset((int)c.fail_at);
		int ret = __sg_alloc_table(&t, c.count, SG_MAX_SINGLE_ALLOC, c.first ? first : nullptr, c.first,
					   GFP_KERNEL, log_alloc);
		bool fits = c.first && c.count <= c.first;
		VEXPECT_EQ(fits ? 0 : -ENOMEM, ret) << "count " << c.count << " fail " << c.fail_at;
		VEXPECT_EQ(c.orig, t.orig_nents) << "count " << c.count << " fail " << c.fail_at;
		VEXPECT_EQ(t.orig_nents, t.nents);
		int built = chunks.allocs;

		__sg_free_table(&t, SG_MAX_SINGLE_ALLOC, c.first, log_free);
		VEXPECT_EQ(0, chunks.live()) << "count " << c.count << " fail " << c.fail_at;
		VEXPECT_EQ(built, chunks.frees);
		VEXPECT_FALSE(chunks.bad_free) << "count " << c.count << " fail " << c.fail_at;
		for (int i = 0; i < built; i++)
			VEXPECT_EQ(chunks.alloc_nents[i], chunks.free_nents[i]) << "count " << c.count << " array " << i;
	}
}

VTEST(scatterlist, table_with_caller_first_chunk)
{
	struct scatterlist first[10];
	struct sg_table t;

	chunks.reset(-1);
	VASSERT_EQ(0, __sg_alloc_table(&t, 300, SG_MAX_SINGLE_ALLOC, first, 10, GFP_KERNEL, log_alloc));
	VEXPECT_EQ(first, t.sgl);
	VEXPECT_EQ(300u, t.orig_nents);
	VEXPECT_EQ(chunks.store[0], sg_chain_ptr(&first[9]));
	/* 9 in the caller's chunk, 127 + 127 in full arrays, 37 in the last. */
	VEXPECT_EQ(3, chunks.allocs);
	VEXPECT_EQ(37u, chunks.alloc_nents[2]);
	VEXPECT_EQ(300, walk_data_entries(t.sgl, 300));
	__sg_free_table(&t, SG_MAX_SINGLE_ALLOC, 10, log_free);
	VEXPECT_EQ(3, chunks.frees);
	VEXPECT_FALSE(chunks.bad_free);

	/* Chunks of one slot cannot chain: refused rather than looping. */
	chunks.reset(-1);
	VEXPECT_EQ(-EINVAL, __sg_alloc_table(&t, 3, 1, nullptr, 0, GFP_KERNEL, log_alloc));
	VEXPECT_EQ(0, chunks.allocs);
	VEXPECT_EQ(-EINVAL, __sg_alloc_table(&t, 30, 1, first, 10, GFP_KERNEL, log_alloc));
	__sg_free_table(&t, 1, 10, log_free);
	VEXPECT_EQ(0, chunks.frees);
}

VTEST(scatterlist, default_tables_use_a_page_per_full_array)
{
	test_boot_pages();
	unsigned long before = test_free_pages();
	struct sg_table t;

	/* 128 entries are exactly one page: no object allocation needed. */
	VASSERT_EQ(0, sg_alloc_table(&t, 128, GFP_KERNEL));
	VEXPECT_EQ(before - 1, test_free_pages());
	VEXPECT_EQ(0ul, (unsigned long)t.sgl & (PAGE_SIZE - 1));
	VEXPECT_EQ(128, sg_nents(t.sgl));
	VEXPECT_FALSE(sg_is_chain(&t.sgl[127]));
	sg_free_table(&t);
	VEXPECT_EQ(before, test_free_pages());

	if (!slab_is_available())
		VSKIP("no object allocator: shorter arrays come from it");
	VASSERT_EQ(0, sg_alloc_table(&t, 129, GFP_KERNEL));
	VEXPECT_TRUE(sg_is_chain(&t.sgl[127]));
	struct scatterlist *second = sg_chain_ptr(&t.sgl[127]);
	VEXPECT_EQ(second, sg_next(&t.sgl[126]));
	VEXPECT_EQ(&second[1], sg_last(t.sgl, 129));
	VEXPECT_EQ(129, sg_nents(t.sgl));
	PAGES_IF_EXACT(before - 1, test_free_pages());
	sg_free_table(&t);
	PAGES_IF_EXACT(before, test_free_pages());
}

VTEST(scatterlist, tables_from_pages_merge_consecutive_frames)
{
	if (!slab_is_available())
		VSKIP("no object allocator for the entry arrays");
	struct page *frames[] = {frame(10), frame(11), frame(12), frame(20)};
	struct sg_table t;

	VASSERT_EQ(0, sg_alloc_table_from_pages(&t, frames, 4, 100, 16000, GFP_KERNEL));
	VASSERT_EQ(2u, t.orig_nents);
	VEXPECT_EQ(frames[0], sg_page(&t.sgl[0]));
	VEXPECT_EQ(100u, t.sgl[0].offset);
	VEXPECT_EQ(12188u, t.sgl[0].length);
	VEXPECT_EQ(frames[3], sg_page(&t.sgl[1]));
	VEXPECT_EQ(0u, t.sgl[1].offset);
	VEXPECT_EQ(3812u, t.sgl[1].length);
	VEXPECT_TRUE(sg_is_last(&t.sgl[1]));
	sg_free_table(&t);

	/* A segment limit cuts runs of consecutive frames. */
	struct page *run[] = {frame(30), frame(31), frame(32), frame(33), frame(34)};
	static const struct {
		unsigned int max_segment, n_pages;
		unsigned long size;
		unsigned int nents, first_len, last_len;
	} limits[] = {
		{8192, 4, 16384, 2, 8192, 8192},
		{4096, 4, 16384, 4, 4096, 4096},
		{8192, 5, 20000, 3, 8192, 3616},
		{SCATTERLIST_MAX_SEGMENT, 5, 20480, 1, 20480, 20480},
	};
	for (const auto &c : limits) {
		VASSERT_EQ(0, __sg_alloc_table_from_pages(&t, run, c.n_pages, 0, c.size, c.max_segment, GFP_KERNEL));
		VEXPECT_EQ(c.nents, t.orig_nents) << "max " << c.max_segment;
		VEXPECT_EQ(c.first_len, t.sgl[0].length) << "max " << c.max_segment;
		VEXPECT_EQ(c.last_len, sg_last(t.sgl, t.orig_nents)->length) << "max " << c.max_segment;
		if (c.nents > 1) {
			VEXPECT_EQ(run[c.max_segment / PAGE_SIZE], sg_page(&t.sgl[1])) << "max " << c.max_segment;
		}
		sg_free_table(&t);
	}

	static const unsigned int bad_segments[] = {0, 1000, 4097};
	for (unsigned int max : bad_segments) {
		VEXPECT_EQ(-EINVAL, __sg_alloc_table_from_pages(&t, run, 4, 0, 16384, max, GFP_KERNEL)) << max;
		VEXPECT_EQ(nullptr, t.sgl);
	}
	VEXPECT_EQ(-EINVAL, sg_alloc_table_from_pages(&t, run, 0, 0, 0, GFP_KERNEL));
}

VTEST(scatterlist, page_cursor_counts_pages_from_page_link)
{
	struct scatterlist a[3], b[3];
	sg_init_table(a, 3);
	sg_init_table(b, 3);
	sg_set_page(&a[0], frame(100), 4096, 0);  /* one page */
	sg_set_page(&a[1], frame(200), 4096, 100); /* two pages */
	sg_chain(a, 3, b);
	sg_set_page(&b[0], frame(300), 0, 0);     /* none */
	sg_set_page(&b[1], frame(400), 10, 5000); /* pages 0 and 1 of the entry */
	sg_set_page(&b[2], frame(500), 1, 4095);  /* one */
	b[0].dma_length = 3 * 4096;               /* the DMA view differs */
	b[1].dma_length = 0;

	const unsigned long expect[] = {100, 200, 201, 400, 401, 500};
	struct sg_page_iter it;
	unsigned int n = 0;
	for_each_sg_page(a, &it, 5, 0) {
		VASSERT_LT(n, 6u);
		VEXPECT_EQ(expect[n], page_to_pfn(sg_page_iter_page(&it))) << "page " << n;
		n++;
	}
	VEXPECT_EQ(6u, n);

	/* A starting page offset carries across entries; the count limits entries. */
	n = 0;
	for_each_sg_page(a, &it, 5, 2) {
		VASSERT_LT(2 + n, 6u);
		VEXPECT_EQ(expect[2 + n], page_to_pfn(sg_page_iter_page(&it))) << "page " << n;
		n++;
	}
	VEXPECT_EQ(4u, n);
	n = 0;
	for_each_sg_page(a, &it, 2, 0)
		n++;
	VEXPECT_EQ(3u, n);

	a[0].dma_address = 0x10000;
	a[0].dma_length = 4096;
	a[1].dma_address = 0x20000;
	a[1].dma_length = 8192 - 100;
	b[0].dma_address = 0x40000;
	b[2].dma_address = 0x80000;
	b[2].dma_length = 0;
	b[1].dma_address = 0x50000;
	/* DMA pages count from the entry's page too: offset 5000 spans two even with no length. */
	const dma_addr_t dma_expect[] = {0x10000, 0x20000, 0x21000, 0x40000, 0x41000,
					 0x42000, 0x50000, 0x51000, 0x80000};
	struct sg_dma_page_iter dit;
	n = 0;
	for_each_sg_dma_page(a, &dit, 5, 0) {
		VASSERT_LT(n, 9u);
		VEXPECT_EQ(dma_expect[n], sg_page_iter_dma_address(&dit)) << "page " << n;
		n++;
	}
	VEXPECT_EQ(9u, n);
}

VTEST(scatterlist, mapping_cursor_pieces)
{
	struct scatterlist sg[4];
	struct page *p = frame(1000);
	char *base = (char *)page_address(p);

	sg_init_table(sg, 4);
	sg_set_page(&sg[0], p, 6000, 5000);  /* pages 1 and 2 of the entry */
	sg_set_page(&sg[1], p, 0, 8192);     /* empty, at a page-multiple offset */
	sg_set_page(&sg[2], p, 100, 4000);   /* crosses into page 1 */
	sg_set_page(&sg[3], p, 0, 0);        /* nothing at all */
	VEXPECT_EQ(base + 5000, sg_virt(&sg[0]));
	VEXPECT_EQ(page_to_phys(p) + 4000, sg_phys(&sg[2]));

	static const struct {
		long addr_off;
		size_t len;
	} pieces[] = {{5000, 3192}, {8192, 2808}, {8192, 0}, {4000, 96}, {4096, 4}};
	struct sg_mapping_iter m;
	size_t i = 0;
	sg_miter_start(&m, sg, 4, SG_MITER_FROM_SG);
	while (sg_miter_next(&m)) {
		VASSERT_LT(i, sizeof(pieces) / sizeof(pieces[0]));
		VEXPECT_EQ(base + pieces[i].addr_off, m.addr) << "piece " << i;
		VEXPECT_EQ(pieces[i].len, m.length) << "piece " << i;
		VEXPECT_EQ(m.length, m.consumed);
		if (m.length) {
			VEXPECT_EQ(page_to_pfn(p) + (unsigned long)pieces[i].addr_off / PAGE_SIZE,
				   page_to_pfn(m.page)) << "piece " << i;
		}
		i++;
	}
	VEXPECT_EQ(5u, i);
	VEXPECT_EQ(nullptr, m.addr);
	sg_miter_stop(&m);

	/* Consuming less continues inside the same page. */
	sg_miter_start(&m, sg, 4, SG_MITER_TO_SG | SG_MITER_ATOMIC);
	VASSERT_TRUE(sg_miter_next(&m));
	m.consumed = 1000;
	VASSERT_TRUE(sg_miter_next(&m));
	VEXPECT_EQ(base + 6000, m.addr);
	VEXPECT_EQ(2192u, m.length);
	/* A skip first ends the current piece, then lands inside the next page. */
	VASSERT_TRUE(sg_miter_skip(&m, 2000));
	VASSERT_TRUE(sg_miter_next(&m));
	VEXPECT_EQ(base + 8192 + 2000, m.addr);
	VEXPECT_EQ(808u, m.length);
	/* 100 bytes are left after this piece. */
	VEXPECT_FALSE(sg_miter_skip(&m, 101));
	sg_miter_stop(&m);

	sg_miter_start(&m, sg, 4, SG_MITER_FROM_SG);
	VEXPECT_TRUE(sg_miter_skip(&m, 6100)) << "skipping exactly the whole list";
	VEXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);
}

namespace {

/* The entries of the copy fixture, on a block of four pages. */
struct entry_desc {
	unsigned int page, offset, length;
};
constexpr entry_desc copy_entries[] = {
	{0, 100, 300},   /* inside page 0 */
	{0, 4000, 200},  /* across pages 0 and 1 */
	{1, 4146, 5000}, /* offset past a page: pages 2 and 3 */
	{3, 2000, 0},    /* empty */
	{0, 8192, 0},    /* empty at a page-multiple offset */
	{3, 3000, 1000}, /* inside page 3 */
};
constexpr size_t copy_total = 6500;
constexpr size_t block_bytes = 4 * PAGE_SIZE;

/* Two arrays, the first chaining to the second after two entries. */
struct copy_fixture {
	struct scatterlist a[3], b[4];
	struct page *pages = nullptr;
	u8 *block = nullptr;

	bool setup()
	{
		pages = alloc_pages(GFP_KERNEL, 2);
		if (!pages)
			return false;
		block = (u8 *)page_address(pages);
		sg_init_table(a, 3);
		sg_init_table(b, 4);
		sg_chain(a, 3, b);
		struct scatterlist *slots[] = {&a[0], &a[1], &b[0], &b[1], &b[2], &b[3]};
		for (int i = 0; i < 6; i++)
			sg_set_page(slots[i], pages + copy_entries[i].page, copy_entries[i].length,
				    copy_entries[i].offset);
		return true;
	}
	~copy_fixture()
	{
		if (pages)
			__free_pages(pages, 2);
	}
};

struct copy_case {
	size_t skip, buflen;
};
constexpr copy_case copy_cases[] = {
	{0, copy_total}, {0, 10000}, {0, 1},   {299, 2},   {300, 200}, {350, 4000},
	{500, 5000},     {5499, 2},  {6499, 1}, {6499, 9}, {6500, 10}, {7000, 5},
	{0, 0},          {4096, 4096},
};

size_t expected_copied(const copy_case &c)
{
	if (c.skip >= copy_total)
		return 0;
	return min(c.buflen, copy_total - c.skip);
}

/* The list position of a byte of the block, or -1 outside every entry. */
long list_pos(size_t off)
{
	long before = 0;

	for (const auto &e : copy_entries) {
		size_t start = e.page * PAGE_SIZE + e.offset;
		if (off >= start && off < start + e.length)
			return before + (long)(off - start);
		before += e.length;
	}
	return -1;
}

} // namespace

VTEST(scatterlist, copies_touch_exactly_the_described_bytes)
{
	test_boot_pages();
	copy_fixture f;
	VASSERT_TRUE(f.setup());

	for (const auto &c : copy_cases) {
		size_t n = expected_copied(c);
		flat_buf in(c.buflen), out(c.buflen);
		VASSERT_NE(nullptr, in.p);
		VASSERT_NE(nullptr, out.p);
		for (size_t i = 0; i < c.buflen; i++)
			in.p[i] = (u8)(i * 7 + 1);

		memset(f.block, 0xa5, block_bytes);
		VEXPECT_EQ(n, sg_pcopy_from_buffer(f.a, 6, in.p, c.buflen, c.skip))
			<< "skip " << c.skip << " len " << c.buflen;
		size_t wrong = 0;
		for (size_t off = 0; off < block_bytes; off++) {
			long p = list_pos(off);
			bool written = p >= (long)c.skip && p < (long)(c.skip + n);
			u8 want = written ? in.p[p - (long)c.skip] : 0xa5;
			wrong += f.block[off] != want;
		}
		VEXPECT_EQ(0u, wrong) << "skip " << c.skip << " len " << c.buflen;

		/* Reading back gives the same bytes; the buffer beyond them is untouched. */
		memset(out.p, 0x5a, c.buflen);
		VEXPECT_EQ(n, sg_pcopy_to_buffer(f.a, 6, out.p, c.buflen, c.skip));
		wrong = 0;
		for (size_t i = 0; i < c.buflen; i++)
			wrong += out.p[i] != (i < n ? in.p[i] : 0x5a);
		VEXPECT_EQ(0u, wrong) << "skip " << c.skip << " len " << c.buflen;

		/* Zeroing the same range. */
		memset(f.block, 0xa5, block_bytes);
		VEXPECT_EQ(n, sg_zero_buffer(f.a, 6, c.buflen, c.skip));
		wrong = 0;
		for (size_t off = 0; off < block_bytes; off++) {
			long p = list_pos(off);
			bool zeroed = p >= (long)c.skip && p < (long)(c.skip + n);
			wrong += f.block[off] != (zeroed ? 0 : 0xa5);
		}
		VEXPECT_EQ(0u, wrong) << "zero skip " << c.skip << " len " << c.buflen;
	}

	/* The entry count bounds the copy: two entries are 500 bytes. */
	flat_buf whole(copy_total);
	memset(whole.p, 0x11, copy_total);
	VEXPECT_EQ(500u, sg_copy_from_buffer(f.a, 2, whole.p, copy_total));
	VEXPECT_EQ(copy_total, sg_copy_to_buffer(f.a, 6, whole.p, copy_total));
	VEXPECT_EQ(0u, sg_copy_to_buffer(f.a, 0, whole.p, copy_total));
}

VTEST(scatterlist, lists_with_their_own_pages)
{
	test_boot_pages();
	if (!slab_is_available())
		VSKIP("no object allocator for the entry arrays");
	unsigned long before = test_free_pages();
	unsigned int nent = 0;

	struct scatterlist *sgl = sgl_alloc_order(10000, 1, false, GFP_KERNEL, &nent);
	VASSERT_NE(nullptr, sgl);
	VEXPECT_EQ(2u, nent);
	VEXPECT_EQ(8192u, sgl[0].length);
	VEXPECT_EQ(1808u, sgl[1].length);
	VEXPECT_TRUE(sg_is_last(&sgl[1]));
	VEXPECT_EQ(0u, sgl[1].offset);
	PAGES_IF_EXACT(before - 4, test_free_pages());
	/* The pages are real: a copy through the list reads back. */
	flat_buf b(10000);
	for (size_t i = 0; i < 10000; i++)
		b.p[i] = (u8)(i ^ (i >> 8));
	VEXPECT_EQ(10000u, sg_copy_from_buffer(sgl, nent, b.p, 10000));
	VEXPECT_EQ(0, memcmp(page_address(sg_page(&sgl[1])), b.p + 8192, 1808));
	sgl_free_order(sgl, 1);
	PAGES_IF_EXACT(before, test_free_pages());

	/* Chainable: one more entry, without a page, carrying the end mark. */
	sgl = sgl_alloc_order(4096 * 3, 0, true, GFP_KERNEL, &nent);
	VASSERT_NE(nullptr, sgl);
	VEXPECT_EQ(3u, nent);
	VEXPECT_EQ(nullptr, sg_page(&sgl[3]));
	VEXPECT_TRUE(sg_is_last(&sgl[3]));
	VEXPECT_EQ(4, sg_nents(sgl));
	sgl_free_n_order(sgl, 3, 0);
	PAGES_IF_EXACT(before, test_free_pages());

	/* Lengths whose bytes do not fit 32 bits, and empty lists, give nothing. */
	nent = 77;
	VEXPECT_EQ(nullptr, sgl_alloc(1ULL << 32, GFP_KERNEL, &nent));
	VEXPECT_EQ(nullptr, sgl_alloc((1ULL << 32) - 1, GFP_KERNEL, &nent));
	VEXPECT_EQ(nullptr, sgl_alloc_order(~0ULL, 0, false, GFP_KERNEL, &nent));
	VEXPECT_EQ(nullptr, sgl_alloc(0, GFP_KERNEL, &nent));
	VEXPECT_EQ(nullptr, sgl_alloc_order(4096, MAX_ORDER, false, GFP_KERNEL, &nent));
	VEXPECT_EQ(77u, nent);
	PAGES_IF_EXACT(before, test_free_pages());
}

VTEST(scatterlist, chained_tables_from_the_pools)
{
	if (!slab_is_available())
		VSKIP("no object allocator: the pools could not be set up");
#if VTEST_ON_HOST
	VASSERT_EQ(0, sg_pool_init());
#endif
	struct scatterlist first[8];
	struct sg_table t;

	/* A count that fits the caller's chunk uses it alone. */
	static const struct {
		unsigned int first_nents;
		int count;
		bool uses_first;
	} cases[] = {{1, 1, true}, {1, 2, false}, {8, 8, true}, {8, 9, true}, {8, 300, true}, {0, 5, false}};
	for (const auto &c : cases) {
		memset(first, 0x77, sizeof(first));
		t.sgl = first;
		VASSERT_EQ(0, sg_alloc_table_chained(&t, c.count, first, c.first_nents))
			<< "first " << c.first_nents << " count " << c.count;
		VEXPECT_EQ((unsigned int)c.count, t.orig_nents);
		VEXPECT_EQ(c.uses_first, t.sgl == first) << "first " << c.first_nents << " count " << c.count;
		VEXPECT_EQ(c.count, sg_nents(t.sgl));
		if (c.uses_first && (unsigned int)c.count > c.first_nents) {
			VEXPECT_TRUE(sg_is_chain(&first[c.first_nents - 1]));
		}
		sg_free_table_chained(&t, c.first_nents);
	}
#if VTEST_ON_HOST
	sg_pool_exit();
#endif
}
