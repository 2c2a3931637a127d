/* Values whose misuse the compiler refuses: embedded members, page protections. */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/list.h>
#include <vemro/rbtree.h>
#include <asm/pgtable_types.h>

namespace {

struct holder {
	long tag;
	struct list_head link;
	struct rb_node node;
	const char *name;
};

using container_of_detail::fits;
/* The member's own type, with or without qualifiers, and void *, are taken... */
static_assert(fits<struct list_head, struct list_head *>);
static_assert(fits<struct list_head, const struct list_head *>);
static_assert(fits<struct list_head, struct list_head *const &>);
static_assert(fits<struct list_head, volatile struct list_head *>);
static_assert(fits<struct list_head, void *>);
static_assert(fits<const char *, const char **>);
/* ...anything else, even of the same size or layout, is not. */
static_assert(!fits<struct list_head, struct rb_node *>);
static_assert(!fits<struct list_head, struct hlist_node *>);
static_assert(!fits<long, int *>);
static_assert(!fits<long, unsigned long *>);
static_assert(!fits<const char *, char **>);
static_assert(!fits<struct list_head, struct list_head **>);

} // namespace

VTEST(checked_values, container_of_finds_the_enclosing_object)
{
	struct holder h = {};
	const struct list_head *cl = &h.link;
	struct rb_node *n = &h.node;
	void *v = &h.name;

	VEXPECT_TRUE(container_of(cl, struct holder, link) == &h);
	VEXPECT_TRUE(container_of(n, struct holder, node) == &h);
	VEXPECT_TRUE(container_of(v, struct holder, name) == &h);
	/* The pointer expression is read once, and may be a reference. */
	struct rb_node *const &ref = n;
	VEXPECT_TRUE(rb_entry(ref, struct holder, node) == &h);
	VEXPECT_TRUE(list_entry(h.link.next = &h.link, struct holder, link) == &h);
}

VTEST(checked_values, page_protections_combine_as_their_bits)
{
	constexpr pgprot_t rw = __pgprot(_PAGE_PRESENT | _PAGE_RW);
	static_assert((rw | _PAGE_NX) == __pgprot(_PAGE_PRESENT | _PAGE_RW | _PAGE_NX));
	static_assert((rw & ~_PAGE_RW) == __pgprot(_PAGE_PRESENT));
	static_assert((rw & __pgprot(_PAGE_RW | _PAGE_USER)) == __pgprot(_PAGE_RW));
	static_assert(pgprot_val(~rw) == ~(_PAGE_PRESENT | _PAGE_RW));
	static_assert(rw != __pgprot(_PAGE_PRESENT));
	static_assert(pgprot_has(rw, _PAGE_RW | _PAGE_NX) && !pgprot_has(rw, _PAGE_NX));

	/* A change request applied as set and clear masks, the way attribute changes are. */
	pgprot_t prot = __pgprot(__PAGE_KERNEL), set = __pgprot(_PAGE_PCD), clr = __pgprot(_PAGE_RW | _PAGE_NX);
	prot &= ~clr;
	prot |= set;
	VEXPECT_EQ(pgprot_val(prot), (__PAGE_KERNEL & ~(_PAGE_RW | _PAGE_NX)) | _PAGE_PCD);
	prot |= _PAGE_RW;
	prot &= _PAGE_RW | _PAGE_PCD;
	VEXPECT_EQ(pgprot_val(prot), _PAGE_RW | _PAGE_PCD);

	/* The PAT bit moves between the 4 KiB and the large position, and back, with nothing else. */
	pgprot_t small = __pgprot(_PAGE_PRESENT | _PAGE_PAT | _PAGE_PWT);
	pgprot_t large = pgprot_4k_2_large(small);
	VEXPECT_EQ(pgprot_val(large), _PAGE_PRESENT | _PAGE_PAT_LARGE | _PAGE_PWT);
	VEXPECT_TRUE(pgprot_large_2_4k(large) == small);
}
