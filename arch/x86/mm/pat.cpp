/*
 * Memory types: the translation between cache modes and page-table bits,
 * filled from the processor's page attribute table. Programming PAT comes
 * with the MTRR set-up; until then the tables follow what the register
 * holds (or what PWT and PCD do without PAT).
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <asm/pgtable.h>
#include <asm/msr.h>
#include "mm_internal.h"

#define MSR_IA32_CR_PAT 0x00000277

/* Hardware type codes of the PAT slots. */
enum {
	PAT_UC = 0,
	PAT_WC = 1,
	PAT_WT = 4,
	PAT_WP = 5,
	PAT_WB = 6,
	PAT_UC_MINUS = 7,
};

#define PAT(x, y) ((u64)PAT_##y << ((x) * 8))

static bool pat_initialized;
static bool init_cm_done;

bool pat_enabled(void)
{
	return pat_initialized;
}

static void __init __init_cache_modes(u64 pat)
{
	enum page_cache_mode cache;
	char pat_msg[33];
	int i;

	pat_msg[32] = 0;
	for (i = 7; i >= 0; i--) {
		const char *cache_mode;

		switch ((pat >> (i * 8)) & 7) {
		case PAT_UC:
			cache = _PAGE_CACHE_MODE_UC;
			cache_mode = "UC  ";
			break;
		case PAT_WC:
			cache = _PAGE_CACHE_MODE_WC;
			cache_mode = "WC  ";
			break;
		case PAT_WT:
			cache = _PAGE_CACHE_MODE_WT;
			cache_mode = "WT  ";
			break;
		case PAT_WP:
			cache = _PAGE_CACHE_MODE_WP;
			cache_mode = "WP  ";
			break;
		case PAT_UC_MINUS:
			cache = _PAGE_CACHE_MODE_UC_MINUS;
			cache_mode = "UC- ";
			break;
		case PAT_WB:
		default:
			/* The reserved codes 2 and 3 count as write-back. */
			cache = _PAGE_CACHE_MODE_WB;
			cache_mode = "WB  ";
			break;
		}
		/* From slot 7 down: a mode in two slots ends up at the lower one. */
		update_cache_mode_entry((unsigned int)i, cache);
		for (int k = 0; k < 4; k++)
			pat_msg[4 * i + k] = cache_mode[k];
	}
	pr_info("x86/PAT: Configuration [0-7]: %s\n", pat_msg);
	init_cm_done = true;
}

void __init init_cache_modes(void)
{
	u64 pat = 0;

	if (init_cm_done)
		return;

	if (cpu_has_pat())
		rdmsrl(MSR_IA32_CR_PAT, pat);

	/* Without PAT (or with an empty register) only PWT and PCD act. */
	if (!pat)
		pat = PAT(0, WB) | PAT(1, WT) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WT) |
		      PAT(6, UC_MINUS) | PAT(7, UC);

	__init_cache_modes(pat);
}
