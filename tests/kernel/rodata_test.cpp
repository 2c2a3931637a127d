/*
 * The end of start-up: the start-up sections are freed, the text and
 * read-only data are write-protected through every mapping, the rest of
 * the image is non-executable, and no page is writable and executable.
 *
 * A late suite: process 1 frees the start-up memory before the late
 * suites run, and nothing here may call start-up code.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/init.h>
#include <vemro/mm.h>
#include <vemro/slab.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/ptdump.h>
#include "fault_probe.h"

#undef VTEST
#define VTEST(suite, name) KTEST_LATE(suite, name)

extern "C" bool rodata_enabled;

namespace {

/* A table that stays read-only data. */
const unsigned long rodata_word[4] = {1, 2, 3, 4};
/* Written once before the protection, then never. */
unsigned long ro_after_init_word __ro_after_init = 7;
unsigned long data_word = 9;

unsigned long freed_pages, totalram_before;
bool tried, freed;

unsigned long pages_between(const void *a, const void *b)
{
	unsigned long s = PFN_ALIGN(a), e = (unsigned long)b & PAGE_MASK;

	return s < e ? (e - s) >> PAGE_SHIFT : 0;
}

/* The first case to run does the freeing; every case needs it. */
bool ensure_freed()
{
	if (tried)
		return freed;
	tried = true;
	/* The firmware map moves into object memory first. */
	void *probe = kmalloc(64, GFP_KERNEL);
	if (!probe)
		return false;
	kfree(probe);

	freed_pages = pages_between(__init_begin, __init_end);
	if (rodata_enabled)
		freed_pages += pages_between(_etext, __start_rodata) + pages_between(__end_rodata, _sdata);
	/* Process 1 frees before the late suites; freed here only when it has not. */
	if (!startup_memory_freed())
		kernel_init_free_startup();
	totalram_before = startup_totalram_before_free;
	freed = true;
	return true;
}

unsigned long entry_of(unsigned long addr)
{
	unsigned int level;
	pte_t *pte = lookup_address(addr, &level);

	return pte ? pte_val(*pte) : 0;
}

unsigned long alias_of(const void *image_addr)
{
	return (unsigned long)__va(__pa_symbol(image_addr));
}

} // namespace

#define REQUIRE_FREED()                                                                \
	do {                                                                           \
		if (!ensure_freed())                                                   \
			VSKIP("start-up memory not freed: no object allocator yet");   \
	} while (0)

/* "rodata=off": freed, but nothing write-protected. */
#define REQUIRE_PROTECTED()                                                            \
	do {                                                                           \
		REQUIRE_FREED();                                                       \
		if (!rodata_enabled)                                                   \
			VSKIP("rodata=off");                                           \
	} while (0)

VTEST(rodata, start_up_memory_goes_to_the_page_allocator)
{
	REQUIRE_FREED();
	VEXPECT_EQ(totalram_before + freed_pages, totalram_pages());
	VEXPECT_GT(freed_pages, 0ul);
	for (unsigned long a = (unsigned long)__init_begin; a < (unsigned long)__init_end; a += PAGE_SIZE) {
		VEXPECT_FALSE(PageReserved(virt_to_page((void *)a))) << (void *)a;
		/* The image still maps it, writable and not executable. */
		VEXPECT_TRUE(entry_of(a) & _PAGE_RW) << (void *)a;
		if (__supported_pte_mask & _PAGE_NX) {
			VEXPECT_TRUE(entry_of(a) & _PAGE_NX) << (void *)a;
		}
	}
	/* The gaps around the read-only data go with the write protection. */
	for (unsigned long a = PFN_ALIGN(_etext); rodata_enabled && a < (unsigned long)__start_rodata; a += PAGE_SIZE)
		VEXPECT_FALSE(PageReserved(virt_to_page((void *)a))) << (void *)a;
	/* The image proper is still reserved. */
	VEXPECT_TRUE(PageReserved(virt_to_page(_text)));
	VEXPECT_TRUE(PageReserved(virt_to_page(__start_rodata)));
	VEXPECT_TRUE(PageReserved(virt_to_page(_sdata)));
}

VTEST(rodata, text_and_read_only_data_fault_on_write_through_every_mapping)
{
	REQUIRE_PROTECTED();
	const unsigned long targets[] = {
		(unsigned long)_text + 0x1234,
		(unsigned long)_etext - 1,
		(unsigned long)rodata_word,
		(unsigned long)&ro_after_init_word,
		(unsigned long)__end_rodata - 1,
	};
	for (unsigned long t : targets) {
		VEXPECT_EQ((int)X86_TRAP_PF, probe_write(t)) << (void *)t;
		VEXPECT_EQ((int)X86_TRAP_PF, probe_write(alias_of((void *)t))) << (void *)t;
	}
	VEXPECT_EQ(7ul, ro_after_init_word);
	/* Data stays writable, through both mappings. */
	VEXPECT_EQ(0, probe_write((unsigned long)&data_word));
	VEXPECT_EQ(0, probe_write(alias_of(&data_word)));
	data_word++;
	VEXPECT_EQ(10ul, data_word);
}

VTEST(rodata, only_the_text_executes)
{
	REQUIRE_PROTECTED();
	if (!(__supported_pte_mask & _PAGE_NX))
		VSKIP("no NX");
	VEXPECT_FALSE(entry_of((unsigned long)_text) & _PAGE_NX);
	VEXPECT_FALSE(entry_of((unsigned long)_etext - 1) & _PAGE_NX);
	const unsigned long nx[] = {
		(unsigned long)rodata_word,
		(unsigned long)&data_word,
		(unsigned long)__bss_start,
		_brk_end - 1,
		/* The whole last 2 MiB page, beyond the end of the brk area. */
		round_up(_brk_end, PMD_SIZE) - PAGE_SIZE,
	};
	for (unsigned long a : nx)
		VEXPECT_TRUE(entry_of(a) & _PAGE_NX) << (void *)a;
}

VTEST(rodata, no_page_is_writable_and_executable)
{
	REQUIRE_PROTECTED();
	unsigned long wx = ptdump_walk_pgd_level_core(nullptr, nullptr, true, false);

	/* Without NX every writable page executes: counted, without a warning. */
	if (__supported_pte_mask & _PAGE_NX) {
		VEXPECT_EQ(0ul, wx);
	} else {
		VEXPECT_GT(wx, 0ul);
	}
}

VTEST(rodata, read_only_data_refuses_to_become_writable)
{
	REQUIRE_PROTECTED();
	unsigned long img = (unsigned long)rodata_word & PAGE_MASK;

	/* Accepted, but the read-only data keeps its protection under either address. */
	VEXPECT_EQ(0, set_memory_rw(alias_of((void *)img), 1));
	VEXPECT_EQ(0, set_memory_rw(img, 1));
	VEXPECT_FALSE(entry_of(img) & _PAGE_RW);
	VEXPECT_FALSE(entry_of(alias_of((void *)img)) & _PAGE_RW);
	VEXPECT_EQ((int)X86_TRAP_PF, probe_write((unsigned long)rodata_word));
}

VTEST(rodata, the_text_opens_for_patching_and_closes_again)
{
	REQUIRE_PROTECTED();
	unsigned long t = (unsigned long)_text + 0x100;

	set_kernel_text_rw();
	VEXPECT_EQ(0, probe_write(t));
	set_kernel_text_ro();
	VEXPECT_EQ((int)X86_TRAP_PF, probe_write(t));
	VEXPECT_FALSE(entry_of(t) & _PAGE_NX);
}
