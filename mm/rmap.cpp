/*
 * Anonymous reverse mapping: the roots ranges share, their chains, and the
 * map counts of anonymous pages.
 */
#include <vemro/rmap.h>
#include <vemro/mm.h>
#include <vemro/slab.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/init.h>
#include <vemro/page-flags.h>

static struct kmem_cache *anon_vma_cachep;
static struct kmem_cache *anon_vma_chain_cachep;

static struct anon_vma *anon_vma_alloc(void)
{
	struct anon_vma *anon_vma = (struct anon_vma *)kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL);

	if (!anon_vma)
		return nullptr;
	init_rwsem(&anon_vma->rwsem);
	atomic_set(&anon_vma->refcount, 1);
	anon_vma->degree = 1;
	anon_vma->parent = anon_vma;
	anon_vma->root = anon_vma;
	INIT_LIST_HEAD(&anon_vma->rb_root);
	return anon_vma;
}

static void put_anon_vma(struct anon_vma *anon_vma)
{
	if (atomic_dec_and_test(&anon_vma->refcount)) {
		struct anon_vma *root = anon_vma->root;

		kmem_cache_free(anon_vma_cachep, anon_vma);
		if (root != anon_vma)
			put_anon_vma(root);
	}
}

static void anon_vma_chain_link(struct vm_area_struct *vma, struct anon_vma_chain *avc,
				struct anon_vma *anon_vma) __requires(&anon_vma->root->rwsem)
{
	avc->vma = vma;
	avc->anon_vma = anon_vma;
	list_add(&avc->same_vma, &vma->anon_vma_chain);
	list_add_tail(&avc->same_anon_vma, &anon_vma->rb_root);
}

int __anon_vma_prepare(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;
	struct anon_vma *anon_vma, *allocated = nullptr;

	avc = (struct anon_vma_chain *)kmem_cache_alloc(anon_vma_chain_cachep, GFP_KERNEL);
	if (!avc)
		return -ENOMEM;
	anon_vma = find_mergeable_anon_vma(vma);
	if (!anon_vma) {
		anon_vma = allocated = anon_vma_alloc();
		if (!anon_vma) {
			kmem_cache_free(anon_vma_chain_cachep, avc);
			return -ENOMEM;
		}
	}
	down_write(&anon_vma->root->rwsem);
	spin_lock(&vma->vm_mm->page_table_lock);
	if (likely(!vma->anon_vma)) {
		vma->anon_vma = anon_vma;
		anon_vma_chain_link(vma, avc, anon_vma);
		if (!allocated)
			atomic_inc(&anon_vma->refcount);
		anon_vma->degree++;
		avc = nullptr;
		allocated = nullptr;
	}
	spin_unlock(&vma->vm_mm->page_table_lock);
	up_write(&anon_vma->root->rwsem);
	if (allocated)
		put_anon_vma(allocated);
	if (avc)
		kmem_cache_free(anon_vma_chain_cachep, avc);
	return 0;
}

int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src)
{
	struct anon_vma_chain *pavc;

	list_for_each_entry_reverse(pavc, &src->anon_vma_chain, same_vma) {
		struct anon_vma_chain *avc =
			(struct anon_vma_chain *)kmem_cache_alloc(anon_vma_chain_cachep, GFP_KERNEL);

		if (!avc) {
			dst->anon_vma = nullptr;
			unlink_anon_vmas(dst);
			return -ENOMEM;
		}
		struct anon_vma *anon_vma = pavc->anon_vma;

		down_write(&anon_vma->root->rwsem);
		anon_vma_chain_link(dst, avc, anon_vma);
		atomic_inc(&anon_vma->refcount);
		/*
		 * A root no range uses any more, with at most one child root,
		 * may serve the new range. Never @src's own: each fork child
		 * would land in it.
		 */
		if (!dst->anon_vma && src->anon_vma && anon_vma != src->anon_vma && anon_vma->degree < 2)
			dst->anon_vma = anon_vma;
		up_write(&anon_vma->root->rwsem);
	}
	if (dst->anon_vma)
		dst->anon_vma->degree++;
	return 0;
}

void unlink_anon_vmas(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc, *next;

	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;

		down_write(&anon_vma->root->rwsem);
		list_del(&avc->same_anon_vma);
		/* The last range gone: the root no longer counts for its parent's reuse. */
		if (list_empty(&anon_vma->rb_root))
			anon_vma->parent->degree--;
		up_write(&anon_vma->root->rwsem);
		list_del(&avc->same_vma);
		kmem_cache_free(anon_vma_chain_cachep, avc);
		put_anon_vma(anon_vma);
	}
	if (vma->anon_vma)
		vma->anon_vma->degree--;
}

/*
 * A fork child's copy of @pvma: linked to every root the parent's range
 * is, then given a root of its own under the parent's, so that pages it
 * copies on write stay out of the parent's walks. Only a root found by
 * the clone's reuse rule is shared; the copy's list neighbours, still the
 * parent's, are never looked at.
 */
int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma)
{
	struct anon_vma_chain *avc;
	struct anon_vma *anon_vma;
	int error;

	if (!pvma->anon_vma)
		return 0;
	vma->anon_vma = nullptr;
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	error = anon_vma_clone(vma, pvma);
	if (error)
		return error;
	if (vma->anon_vma)
		return 0;

	anon_vma = anon_vma_alloc();
	avc = anon_vma ? (struct anon_vma_chain *)kmem_cache_alloc(anon_vma_chain_cachep, GFP_KERNEL) : nullptr;
	if (!avc) {
		if (anon_vma)
			put_anon_vma(anon_vma);
		unlink_anon_vmas(vma);
		return -ENOMEM;
	}
	anon_vma->root = pvma->anon_vma->root;
	anon_vma->parent = pvma->anon_vma;
	/* The child root keeps the tree's root alive; put_anon_vma drops it with the child. */
	atomic_inc(&anon_vma->root->refcount);
	vma->anon_vma = anon_vma;
	down_write(&anon_vma->root->rwsem);
	anon_vma_chain_link(vma, avc, anon_vma);
	anon_vma->parent->degree++;
	up_write(&anon_vma->root->rwsem);
	return 0;
}

/* A neighbour's root is shared only when the neighbour was never cloned (one chain entry). */
static struct anon_vma *reusable_anon_vma(struct vm_area_struct *old, struct vm_area_struct *a,
					  struct vm_area_struct *b)
{
	unsigned long diff = (a->vm_flags ^ b->vm_flags) & ~(VM_READ | VM_WRITE | VM_EXEC | VM_SOFTDIRTY);

	if (a->vm_end != b->vm_start || diff || a->vm_file != b->vm_file || a->vm_policy != b->vm_policy ||
	    b->vm_pgoff != a->vm_pgoff + vma_pages(a))
		return nullptr;
	if (old->anon_vma && list_is_singular(&old->anon_vma_chain))
		return old->anon_vma;
	return nullptr;
}

struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = nullptr;

	if (vma->vm_next) {
		anon_vma = reusable_anon_vma(vma->vm_next, vma, vma->vm_next);
		if (anon_vma)
			return anon_vma;
	}
	if (vma->vm_prev)
		anon_vma = reusable_anon_vma(vma->vm_prev, vma->vm_prev, vma);
	return anon_vma;
}

void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound)
{
	__SetPageSwapBacked(page);
	atomic_set(&page->_mapcount, 0);
	page->mapping = (struct address_space *)((unsigned long)vma->anon_vma | PAGE_MAPPING_ANON);
	page->index = ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

void page_add_file_rmap(struct page *page, bool compound)
{
	atomic_inc(&page->_mapcount);
}

void page_remove_rmap(struct page *page, bool compound)
{
	atomic_dec(&page->_mapcount);
}

void __init anon_vma_init(void)
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0, SLABF_PANIC, nullptr);
	anon_vma_chain_cachep =
		kmem_cache_create("anon_vma_chain", sizeof(struct anon_vma_chain), 0, SLABF_PANIC, nullptr);
}
