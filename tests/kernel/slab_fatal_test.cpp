/*
 * A double free caught by the free-pointer check stops the system. Runs
 * only when "ktest=" names the suite; the boot is expected to end in the
 * BUG report and the panic.
 */
#include <vtest.h>
#include <vemro/slab.h>

namespace {

VTEST(slab_double_free, second_free_of_the_first_free_object)
{
	if (!ktest_suite_named("slab_double_free"))
		VSKIP("stops the system: runs only when named");
	if (!slab_is_available())
		VSKIP("no allocator yet");

	struct kmem_cache *s = kmem_cache_create("slab_test_double_free", 64, 8, 0, nullptr);
	VASSERT_TRUE(s != nullptr);
	void *o = kmem_cache_alloc(s, GFP_KERNEL);
	VASSERT_TRUE(o != nullptr);
	kmem_cache_free(s, o);
	/* o heads the CPU's free list: linking it to itself is the BUG. */
	kmem_cache_free(s, o);
	VEXPECT_TRUE(false) << "the second free returned";
}

} // namespace
