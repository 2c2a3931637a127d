/*
 * Scatter-gather lists: a buffer that is contiguous for its user but
 * scattered in memory, described as (page, offset, length) entries.
 *
 * An entry's page_link holds its page, or for a chain entry the address of
 * the next array of entries; bit 0 marks a chain entry (it carries no
 * data), bit 1 the last entry of the list. Tables grow by chaining arrays
 * of at most SG_MAX_SINGLE_ALLOC entries, so entries never move.
 *
 * Lists belong to their user: nothing here locks.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>
#include <vemro/bug.h>
#include <vemro/mm.h>
#include <asm/page_types.h>

struct scatterlist {
	unsigned long page_link;
	unsigned int offset;   /* from the start of the page; may pass 4096 */
	unsigned int length;
	dma_addr_t dma_address; /* filled by the DMA mapping layer */
	unsigned int dma_length;
};
static_assert(sizeof(struct scatterlist) == 32, "scatterlist is 32 bytes");
static_assert(__builtin_offsetof(struct scatterlist, page_link) == 0 &&
		      __builtin_offsetof(struct scatterlist, offset) == 8 &&
		      __builtin_offsetof(struct scatterlist, length) == 12 &&
		      __builtin_offsetof(struct scatterlist, dma_address) == 16 &&
		      __builtin_offsetof(struct scatterlist, dma_length) == 24,
	      "scatterlist layout");

#define SG_CHAIN 0x01UL
#define SG_END   0x02UL
#define SG_PAGE_LINK_MASK (SG_CHAIN | SG_END)

/* One page of entries. */
#define SG_MAX_SINGLE_ALLOC (PAGE_SIZE / sizeof(struct scatterlist))
static_assert(SG_MAX_SINGLE_ALLOC == 128, "a page holds 128 entries");
/* The largest chunk the chained-table pools hand out. */
#define SG_CHUNK_SIZE 128u
/* Default segment limit of page-array builds. */
#define SCATTERLIST_MAX_SEGMENT 0xfffff000u

struct sg_table {
	struct scatterlist *sgl;
	unsigned int nents;      /* after DMA mapping */
	unsigned int orig_nents; /* data entries allocated */
};

#define sg_dma_address(sg) ((sg)->dma_address)
#define sg_dma_len(sg) ((sg)->dma_length)

static inline bool sg_is_chain(const struct scatterlist *sg) { return sg->page_link & SG_CHAIN; }
static inline bool sg_is_last(const struct scatterlist *sg) { return sg->page_link & SG_END; }
static inline struct scatterlist *sg_chain_ptr(const struct scatterlist *sg)
{
	return (struct scatterlist *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}

/* Keeps the flag bits; a page pointer with either low bit set is fatal. */
static inline void sg_assign_page(struct scatterlist *sg, struct page *page)
{
	unsigned long page_link = sg->page_link & SG_PAGE_LINK_MASK;

	BUG_ON((unsigned long)page & SG_PAGE_LINK_MASK);
	sg->page_link = page_link | (unsigned long)page;
}

static inline void sg_set_page(struct scatterlist *sg, struct page *page, unsigned int len,
			       unsigned int offset)
{
	sg_assign_page(sg, page);
	sg->offset = offset;
	sg->length = len;
}

static inline struct page *sg_page(const struct scatterlist *sg)
{
	return (struct page *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}

/* buf must be a direct-map address. */
static inline void sg_set_buf(struct scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_set_page(sg, virt_to_page(buf), buflen, (unsigned int)((unsigned long)buf & ~PAGE_MASK));
}

static inline phys_addr_t sg_phys(const struct scatterlist *sg)
{
	return page_to_phys(sg_page(sg)) + sg->offset;
}

static inline void *sg_virt(const struct scatterlist *sg)
{
	return (char *)page_address(sg_page(sg)) + sg->offset;
}

/* Turns slot prv_nents - 1 of prv into a chain entry to sgl. */
static inline void sg_chain(struct scatterlist *prv, unsigned int prv_nents, struct scatterlist *sgl)
{
	struct scatterlist *link = &prv[prv_nents - 1];

	link->offset = 0;
	link->length = 0;
	link->page_link = ((unsigned long)sgl | SG_CHAIN) & ~SG_END;
}

static inline void sg_mark_end(struct scatterlist *sg)
{
	sg->page_link = (sg->page_link | SG_END) & ~SG_CHAIN;
}

static inline void sg_unmark_end(struct scatterlist *sg) { sg->page_link &= ~SG_END; }

/* nr entries from sgl, following chain entries. */
#define for_each_sg(sglist, sg, nr, __i) \
	for (__i = 0, sg = (sglist); __i < (nr); __i++, sg = sg_next(sg))

typedef struct scatterlist *(sg_alloc_fn)(unsigned int nents, gfp_t gfp_mask);
typedef void(sg_free_fn)(struct scatterlist *sgl, unsigned int nents);

__BEGIN_DECLS
/* Zeroes nents entries and marks the last as the end. */
void sg_init_table(struct scatterlist *sgl, unsigned int nents);
/* A one-entry list over a direct-map buffer. */
void sg_init_one(struct scatterlist *sg, const void *buf, unsigned int buflen);
/* The next entry, null after the end entry. */
struct scatterlist *sg_next(struct scatterlist *sg);
/* Entries up to and including the end entry; 0 for null. */
int sg_nents(struct scatterlist *sg);
/* Entries needed to cover len bytes; 0 for 0; -EINVAL when the list is shorter. */
int sg_nents_for_len(struct scatterlist *sg, u64 len);
/* Entry nents of the list (nents >= 1); it must carry the end mark. */
struct scatterlist *sg_last(struct scatterlist *sgl, unsigned int nents);

/*
 * Builds a table of nents entries from arrays of at most max_ents slots;
 * the first array may be the caller's (first_chunk with nents_first_chunk
 * slots). On -ENOMEM the partial table is left for __sg_free_table with
 * the same arguments. May sleep if gfp_mask allows.
 */
[[nodiscard]] int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents,
				   struct scatterlist *first_chunk, unsigned int nents_first_chunk,
				   gfp_t gfp_mask, sg_alloc_fn *alloc_fn);
/* Page-sized chunks; a failure frees what was built. */
[[nodiscard]] int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask);
/* nents_first_chunk: slots of a caller-owned first array, which is not freed (0: none). */
void __sg_free_table(struct sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn *free_fn);
void sg_free_table(struct sg_table *table);
/* The default chunk allocator: a whole page for SG_MAX_SINGLE_ALLOC entries. */
struct scatterlist *sg_kmalloc(unsigned int nents, gfp_t gfp_mask);
void sg_kfree(struct scatterlist *sg, unsigned int nents);

/*
 * A table over n_pages pages (n_pages >= 1), size bytes from offset in the
 * first page, merging physically consecutive pages into entries of at most
 * max_segment bytes (a non-zero multiple of 4096). The pages must hold
 * offset + size bytes.
 */
[[nodiscard]] int __sg_alloc_table_from_pages(struct sg_table *sgt, struct page **pages,
					      unsigned int n_pages, unsigned int offset,
					      unsigned long size, unsigned int max_segment,
					      gfp_t gfp_mask);
[[nodiscard]] int sg_alloc_table_from_pages(struct sg_table *sgt, struct page **pages,
					    unsigned int n_pages, unsigned int offset,
					    unsigned long size, gfp_t gfp_mask);

/* Lists with freshly allocated pages of 2^order each; null on any failure. */
struct scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable,
				    gfp_t gfp, unsigned int *nent_p);
struct scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p);
void sgl_free_n_order(struct scatterlist *sgl, int nents, int order);
void sgl_free_order(struct scatterlist *sgl, int order);
void sgl_free(struct scatterlist *sgl);

/*
 * Tables whose chunks come from the sgpool-* memory pools, allocated
 * without sleeping (atomic flags); a caller-owned first chunk of
 * nents_first_chunk slots is used when table->sgl points at it. 0 or -ENOMEM.
 */
[[nodiscard]] int sg_alloc_table_chained(struct sg_table *table, int nents,
					 struct scatterlist *first_chunk, unsigned nents_first_chunk);
void sg_free_table_chained(struct sg_table *table, unsigned nents_first_chunk);
/* A chunk of 1 to SG_CHUNK_SIZE entries from the smallest pool that fits. */
struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp_mask);
void sg_pool_free(struct scatterlist *sgl, unsigned int nents);
/* Start-up: the five pools; 0 or -ENOMEM with nothing left behind. May sleep. */
int sg_pool_init(void);
void sg_pool_exit(void);
__END_DECLS

/* Page-by-page cursor over a list. */
struct sg_page_iter {
	struct scatterlist *sg;
	unsigned int sg_pgoffset; /* page index within the entry, from the page of page_link */
	unsigned int __nents;     /* entries left, the current one included */
	int __pg_advance;         /* 0 before the first step */
};

/* The same over the DMA lengths. */
struct sg_dma_page_iter {
	struct sg_page_iter base;
};

__BEGIN_DECLS
void __sg_page_iter_start(struct sg_page_iter *piter, struct scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset);
bool __sg_page_iter_next(struct sg_page_iter *piter);
bool __sg_page_iter_dma_next(struct sg_dma_page_iter *dma_iter);
__END_DECLS

static inline struct page *sg_page_iter_page(struct sg_page_iter *piter)
{
	return sg_page(piter->sg) + piter->sg_pgoffset;
}

static inline dma_addr_t sg_page_iter_dma_address(struct sg_dma_page_iter *dma_iter)
{
	return sg_dma_address(dma_iter->base.sg) + ((dma_addr_t)dma_iter->base.sg_pgoffset << PAGE_SHIFT);
}

#define for_each_sg_page(sglist, piter, nents, pgoffset)                  \
	for (__sg_page_iter_start((piter), (sglist), (nents), (pgoffset)); \
	     __sg_page_iter_next(piter);)

#define for_each_sg_dma_page(sglist, dma_iter, dma_nents, pgoffset)                  \
	for (__sg_page_iter_start(&(dma_iter)->base, (sglist), (dma_nents), (pgoffset)); \
	     __sg_page_iter_dma_next(dma_iter);)

/* Mapping flags. */
#define SG_MITER_ATOMIC  (1u << 0) /* the caller does not sleep between steps */
#define SG_MITER_TO_SG   (1u << 1) /* the caller writes into the list */
#define SG_MITER_FROM_SG (1u << 2) /* the caller reads from the list */

/*
 * Mapping cursor: each step maps a piece of at most one page. The caller
 * may lower `consumed` before the next step to continue inside the piece.
 */
struct sg_mapping_iter {
	struct page *page;
	void *addr;
	size_t length;
	size_t consumed;
	struct sg_page_iter piter;
	unsigned int __offset;   /* of the current piece within its page */
	unsigned int __remaining; /* bytes left in the current page of the entry */
	unsigned int __flags;
};

__BEGIN_DECLS
void sg_miter_start(struct sg_mapping_iter *miter, struct scatterlist *sgl, unsigned int nents,
		    unsigned int flags);
/* Stops the previous piece and maps the next; false at the end of the list. */
bool sg_miter_next(struct sg_mapping_iter *miter);
/* Skips offset bytes; false if the list ended first. */
bool sg_miter_skip(struct sg_mapping_iter *miter, size_t offset);
void sg_miter_stop(struct sg_mapping_iter *miter);

/*
 * Copies between a list and a flat buffer, after skipping skip bytes of
 * the list; the result is the bytes copied. Atomic mapping: any context.
 */
size_t sg_copy_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen,
		      size_t skip, bool to_buffer);
size_t sg_copy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen);
size_t sg_copy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
size_t sg_pcopy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf,
			    size_t buflen, size_t skip);
size_t sg_pcopy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen,
			  size_t skip);
/* Zeroes up to buflen bytes of the list after skip; the result is the bytes zeroed. */
size_t sg_zero_buffer(struct scatterlist *sgl, unsigned int nents, size_t buflen, size_t skip);
__END_DECLS
