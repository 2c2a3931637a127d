/*
 * Dropping a file's pages from the page cache when it shrinks or dies.
 * Nothing here writes back: the mappings in the image live only in
 * memory, so a page past the end is simply removed, and the tail of the
 * last partial page is zeroed so that growing the file again reads zeros.
 */
#include <vemro/fs.h>
#include <vemro/mm.h>
#include <vemro/pagemap.h>
#include <vemro/page-flags.h>
#include <vemro/string.h>
#include <vemro/xarray.h>

#define TRUNCATE_BATCH 16

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	unsigned long start = (lstart + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long end = lend == -1 ? ULONG_MAX : (unsigned long)((lend + 1) >> PAGE_SHIFT);
	unsigned partial_start = lstart & (PAGE_SIZE - 1);
	struct page *pages[TRUNCATE_BATCH];
	unsigned long indices[TRUNCATE_BATCH];
	unsigned long index = start;

	if (!mapping->nrpages)
		return;
	if (partial_start) {
		struct page *page = find_lock_page(mapping, start - 1);

		if (page) {
			memset((char *)page_address(page) + partial_start, 0, PAGE_SIZE - partial_start);
			unlock_page(page);
			put_page(page);
		}
	}
	while (index < end) {
		unsigned n = find_get_entries(mapping, index, TRUNCATE_BATCH, pages, indices);

		if (!n)
			break;
		for (unsigned i = 0; i < n; i++) {
			struct page *page = pages[i];

			index = indices[i];
			if (index >= end) {
				if (!xa_is_value(page))
					put_page(page);
				continue;
			}
			if (xa_is_value(page))
				continue;
			lock_page(page);
			if (page->mapping == mapping) {
				ClearPageDirty(page);
				delete_from_page_cache(page);
			}
			unlock_page(page);
			put_page(page);
		}
		if (index >= end)
			break;
		index++;
	}
}

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, -1);
}

void truncate_inode_pages_final(struct address_space *mapping) { truncate_inode_pages(mapping, 0); }

void truncate_pagecache(struct inode *inode, loff_t newsize)
{
	truncate_inode_pages(inode->i_mapping, newsize);
}

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	i_size_write(inode, newsize);
	truncate_pagecache(inode, newsize);
}
