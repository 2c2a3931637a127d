/*
 * Patching the kernel's own code: alternatives at start-up, writes into
 * live text through a private address space, and the breakpoint protocol
 * that lets other CPUs keep running the code while it changes.
 */
#include <asm/alternative.h>
#include <asm/text-patching.h>
#include <asm/cpufeature.h>
#include <asm/sync_core.h>
#include <asm/insn.h>
#include <asm/ptrace.h>
#include <asm/kdebug.h>
#include <asm/sections.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vemro/mm_struct.h>
#include <vemro/kernel.h>
#include <vemro/extable.h>
#include <vemro/init.h>
#include <vemro/mutex.h>
#include <vemro/notifier.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/irqflags.h>
#include <vemro/smp.h>
#include <vemro/sort.h>
#include <vemro/mm.h>
#include <vemro/pgtable.h>
#include <vemro/slab.h>
#include <vemro/vmalloc.h>
#include <vemro/barrier.h>
#include <asm/setup.h>
#include <asm/nmi.h>

/* The patching page sits in the user half, away from the lowest and highest pages. */
#define POKING_BASE 0x10000000UL
#define POKING_SPAN (0x7f0000000000UL - POKING_BASE)

DEFINE_MUTEX(text_mutex);

int alternatives_patched;
static int debug_alternative __initdata;

static int __init debug_alt(char *str)
{
	debug_alternative = 1;
	return 1;
}
__setup("debug-alternative", debug_alt);

static int noreplace_smp;

static int __init setup_noreplace_smp(char *str)
{
	noreplace_smp = 1;
	return 1;
}
__setup("noreplace-smp", setup_noreplace_smp);

#define DPRINTK(fmt, args...)                                               \
	do {                                                                \
		if (debug_alternative)                                      \
			printk(KERN_DEBUG "%s: " fmt "\n", __func__, ##args); \
	} while (0)

#define DUMP_BYTES(buf, len, fmt, args...)                                   \
	do {                                                                 \
		if (unlikely(debug_alternative)) {                           \
			const u8 *__b = (const u8 *)(buf);                   \
			int __j;                                             \
			if (!(len))                                          \
				break;                                       \
			printk(KERN_DEBUG fmt, ##args);                      \
			for (__j = 0; __j < (len) - 1; __j++)                \
				printk(KERN_CONT "%02hhx ", __b[__j]);       \
			printk(KERN_CONT "%02hhx\n", __b[__j]);              \
		}                                                            \
	} while (0)

/* NOP tables: the long forms (0F 1F) and the operand-size-prefix forms. */
static const unsigned char p6nops[] = {
	0x90,
	0x66, 0x90,
	0x0f, 0x1f, 0x00,
	0x0f, 0x1f, 0x40, 0x00,
	0x0f, 0x1f, 0x44, 0x00, 0x00,
	0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00,
	0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00,
	0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00,
	0x0f, 0x1f, 0x44, 0x00, 0x00,
};
static const unsigned char k8nops[] = {
	0x90,
	0x66, 0x90,
	0x66, 0x66, 0x90,
	0x66, 0x66, 0x66, 0x90,
	0x66, 0x66, 0x90, 0x66, 0x90,
	0x66, 0x66, 0x90, 0x66, 0x66, 0x90,
	0x66, 0x66, 0x66, 0x90, 0x66, 0x66, 0x90,
	0x66, 0x66, 0x66, 0x90, 0x66, 0x66, 0x66, 0x90,
	0x66, 0x66, 0x66, 0x66, 0x90,
};

/* Entry n starts after the n - 1 shorter ones: 1 + 2 + ... + (n - 1) bytes in. */
#define NOP_AT(table, n) ((table) + (n) * ((n) - 1) / 2)

static const unsigned char *const p6_nops[ASM_NOP_MAX + 2] = {
	nullptr, NOP_AT(p6nops, 1), NOP_AT(p6nops, 2), NOP_AT(p6nops, 3), NOP_AT(p6nops, 4),
	NOP_AT(p6nops, 5), NOP_AT(p6nops, 6), NOP_AT(p6nops, 7), NOP_AT(p6nops, 8),
	NOP_AT(p6nops, 9),
};
static const unsigned char *const k8_nops[ASM_NOP_MAX + 2] = {
	nullptr, NOP_AT(k8nops, 1), NOP_AT(k8nops, 2), NOP_AT(k8nops, 3), NOP_AT(k8nops, 4),
	NOP_AT(k8nops, 5), NOP_AT(k8nops, 6), NOP_AT(k8nops, 7), NOP_AT(k8nops, 8),
	NOP_AT(k8nops, 9),
};
static_assert(sizeof(p6nops) == 41 && sizeof(k8nops) == 41, "eight NOPs and the atomic 5-byte one");

const unsigned char *const *ideal_nops = p6_nops;

void __init arch_init_ideal_nops(void)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	switch (c->x86_vendor) {
	case X86_VENDOR_INTEL:
		/* Some older Intel models decode the long NOP slowly. */
		if (c->x86 == 6 && c->x86_model >= 0x0f && c->x86_model <= 0x2f &&
		    c->x86_model != 0x1c && c->x86_model != 0x26 && c->x86_model != 0x27)
			ideal_nops = k8_nops;
		else
			ideal_nops = p6_nops;
		break;
	case X86_VENDOR_AMD:
		ideal_nops = c->x86 > 0xf ? p6_nops : k8_nops;
		break;
	case X86_VENDOR_HYGON:
		ideal_nops = p6_nops;
		break;
	default:
		ideal_nops = k8_nops;
		break;
	}
}

void add_nops(void *insns, unsigned int len)
{
	u8 *p = (u8 *)insns;

	while (len > 0) {
		unsigned int noplen = len > ASM_NOP_MAX ? ASM_NOP_MAX : len;

		memcpy(p, ideal_nops[noplen], noplen);
		p += noplen;
		len -= noplen;
	}
}

void text_poke_early(void *addr, const void *opcode, size_t len)
{
	unsigned long flags;

	/* Module text that is not executable yet would be copied plainly; there are no modules. */
	local_irq_save(flags);
	memcpy(addr, opcode, len);
	local_irq_restore(flags);
	sync_core();
}

/* A jump moved from the replacement: re-aim it, in its short form when that reaches. */
static void recompute_jump(struct alt_instr *a, u8 *orig_insn, u8 *repl_insn, u8 *insn_buff)
{
	u8 *next_rip, *tgt_rip;
	s32 n_dspl, o_dspl;
	int repl_len = a->replacementlen;

	if (a->replacementlen != 5)
		return;

	memcpy(&o_dspl, &insn_buff[1], 4);
	next_rip = repl_insn + repl_len;
	tgt_rip = next_rip + o_dspl;
	n_dspl = (s32)(tgt_rip - orig_insn);

	DPRINTK("target RIP: %px, new_displ: 0x%x", tgt_rip, n_dspl);

	if (n_dspl - 2 >= -128 && n_dspl - 2 <= 127) {
		insn_buff[0] = JMP8_INSN_OPCODE;
		insn_buff[1] = (s8)(n_dspl - 2);
		add_nops(insn_buff + 2, 3);
		n_dspl -= 2;
	} else {
		n_dspl -= 5;
		insn_buff[0] = JMP32_INSN_OPCODE;
		memcpy(&insn_buff[1], &n_dspl, 4);
	}
	DPRINTK("final displ: 0x%08x, JMP 0x%lx", n_dspl, (unsigned long)orig_insn + n_dspl + repl_len);
}

/* Padding the build left as single 0x90s becomes the ideal NOPs. */
static void optimize_nops(struct alt_instr *a, u8 *instr)
{
	unsigned long flags;

	for (int i = 0; i < a->padlen; i++)
		if (instr[i] != 0x90)
			return;

	local_irq_save(flags);
	add_nops(instr + (a->instrlen - a->padlen), a->padlen);
	local_irq_restore(flags);

	DUMP_BYTES(instr, a->instrlen, "%px: [%d:%d) optimized NOPs: ", instr,
		   a->instrlen - a->padlen, a->padlen);
}

#define MAX_PATCH_LEN (255 - 1)

void apply_alternatives(struct alt_instr *start, struct alt_instr *end)
{
	u8 insn_buff[MAX_PATCH_LEN];

	DPRINTK("alt table %px, -> %px", start, end);
	for (struct alt_instr *a = start; a < end; a++) {
		u8 *instr = (u8 *)&a->instr_offset + a->instr_offset;
		u8 *replacement = (u8 *)&a->repl_offset + a->repl_offset;
		int insn_buff_sz = a->replacementlen;

		/* Only a broken build or module makes these. */
		BUG_ON(a->instrlen > sizeof(insn_buff));
		BUG_ON(a->cpuid >= (NCAPINTS + NBUGINTS) * 32);
		if (!boot_cpu_has(a->cpuid)) {
			if (a->padlen > 1)
				optimize_nops(a, instr);
			continue;
		}

		DPRINTK("feat: %d*32+%d, old: (%pS (%px) len: %d), repl: (%px, len: %d), pad: %d",
			a->cpuid >> 5, a->cpuid & 0x1f, instr, instr, a->instrlen, replacement,
			a->replacementlen, a->padlen);
		DUMP_BYTES(instr, a->instrlen, "%px: old_insn: ", instr);
		DUMP_BYTES(replacement, a->replacementlen, "%px: rpl_insn: ", replacement);

		if (a->replacementlen > sizeof(insn_buff))
			fortify_panic("memcpy");
		memcpy(insn_buff, replacement, a->replacementlen);

		/* A call keeps its target from its new place. */
		if (a->replacementlen == 5 && insn_buff[0] == CALL_INSN_OPCODE) {
			s32 disp;

			memcpy(&disp, insn_buff + 1, 4);
			disp += (s32)(replacement - instr);
			memcpy(insn_buff + 1, &disp, 4);
			DPRINTK("Fix CALL offset: 0x%x, CALL 0x%lx", disp,
				(unsigned long)instr + disp + 5);
		}

		/*
		 * Only a rel32 jump is re-aimed: a short jump in the replacement
		 * stays inside it and moves with it.
		 */
		if (a->replacementlen && replacement[0] == JMP32_INSN_OPCODE)
			recompute_jump(a, instr, replacement, insn_buff);

		if (a->instrlen > a->replacementlen) {
			add_nops(insn_buff + a->replacementlen, a->instrlen - a->replacementlen);
			insn_buff_sz += a->instrlen - a->replacementlen;
		}
		DUMP_BYTES(insn_buff, insn_buff_sz, "%px: final_insn: ", instr);

		text_poke_early(instr, insn_buff, insn_buff_sz);
	}
}

/* ---- the boot self-test of breakpoint emulation ---- */

static void int3_emulate_push(struct pt_regs *regs, unsigned long val)
{
	/* The breakpoint entry leaves a gap below the interrupted stack for this. */
	regs->sp -= sizeof(unsigned long);
	*(unsigned long *)regs->sp = val;
}

static void int3_emulate_jmp(struct pt_regs *regs, unsigned long ip)
{
	regs->ip = ip;
}

static void int3_emulate_call(struct pt_regs *regs, unsigned long func)
{
	int3_emulate_push(regs, regs->ip - 1 + 5);
	int3_emulate_jmp(regs, func);
}

extern "C" void int3_selftest_ip(void);
extern "C" void int3_magic(unsigned int *ptr);

extern "C" __visible noinline void int3_magic(unsigned int *ptr)
{
	*ptr = 1;
}

static int __init int3_exception_notify(struct notifier_block *self, unsigned long val, void *data)
{
	struct die_args *args = (struct die_args *)data;
	struct pt_regs *regs = args->regs;

	if (!regs || (regs->cs & 3))
		return NOTIFY_DONE;
	if (val != DIE_INT3)
		return NOTIFY_DONE;
	if (regs->ip - 1 != (unsigned long)&int3_selftest_ip)
		return NOTIFY_DONE;

	int3_emulate_call(regs, (unsigned long)&int3_magic);
	return NOTIFY_STOP;
}

/*
 * A breakpoint in front of four one-byte NOPs (a CALL's length) must come
 * back as a call of int3_magic with the argument register intact.
 */
static noinline void __init int3_selftest(void)
{
	static __initdata struct notifier_block int3_exception_nb = {
		.notifier_call = int3_exception_notify,
		.next = nullptr,
		.priority = INT_MAX - 1,
	};
	unsigned int val = 0;

	unsigned int *ptr = &val;

	BUG_ON(register_die_notifier(&int3_exception_nb));

	/* The emulated call clobbers what any call may. */
	asm volatile(".globl int3_selftest_ip\n"
		     "int3_selftest_ip:\n\t"
		     "int3\n\t"
		     "nop\n\tnop\n\tnop\n\tnop\n\t"
		     : "+D"(ptr)
		     :
		     : "rax", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "cc", "memory");
	BUG_ON(val != 1);
	unregister_die_notifier(&int3_exception_nb);
}

void __init alternative_instructions(void)
{
	int3_selftest();

	/* An NMI handler must not run half-patched code; machine checks are not held off. */
	stop_nmi();
	apply_alternatives(__alt_instructions, __alt_instructions_end);

	/* Lock prefixes and paravirtual sites: this build records none. */
	restart_nmi();
	alternatives_patched = 1;
}

/* ---- writes into live text ---- */

struct mm_struct *poking_mm __ro_after_init;
unsigned long poking_addr __ro_after_init;

/* Address-space ids count up from 1 when processes get them; this one never collides. */
#define POKING_MM_CTX_ID (~0ULL)

static pte_t *poking_pte(void)
{
	pgd_t *pgd = poking_mm->pgd + pgd_index(poking_addr);
	pud_t *pud = pud_offset(pgd, poking_addr);
	pmd_t *pmd = pmd_offset(pud, poking_addr);

	return pte_offset_kernel(pmd, poking_addr);
}

void __init poking_init(void)
{
	pgd_t *pgd;
	pud_t *pud;
	pmd_t *pmd;

	poking_mm = (struct mm_struct *)kzalloc(sizeof(*poking_mm), GFP_KERNEL);
	BUG_ON(!poking_mm);
	spin_lock_init(&poking_mm->page_table_lock);
	poking_mm->context.ctx_id = POKING_MM_CTX_ID;
	BUG_ON(!pgd_alloc(poking_mm));

	/* Somewhere in the user half, with the next page under the same page table. */
	poking_addr = POKING_BASE + (kaslr_get_random_long("Poking") % POKING_SPAN & PAGE_MASK);
	if (((poking_addr + PAGE_SIZE) & ~PMD_MASK) == 0)
		poking_addr += PAGE_SIZE;

	/* Supervisor-only leaf: the tables are made now so patching never allocates. */
	pgd = poking_mm->pgd + pgd_index(poking_addr);
	pud = pud_alloc(poking_mm, pgd, poking_addr);
	BUG_ON(!pud);
	pmd = pmd_alloc(poking_mm, pud, poking_addr);
	BUG_ON(!pmd);
	BUG_ON(!pte_alloc_kernel(pmd, poking_addr));
}

static struct mm_struct *use_temporary_mm(struct mm_struct *mm)
{
	struct mm_struct *prev = this_tlbstate()->loaded_mm;

	switch_mm_irqs_off(nullptr, mm, nullptr);
	return prev;
}

static void unuse_temporary_mm(struct mm_struct *prev)
{
	switch_mm_irqs_off(nullptr, prev, nullptr);
}

static struct page *text_page(void *addr)
{
	if (core_kernel_text((unsigned long)addr)) {
		struct page *page = virt_to_page(addr);

		WARN_ON(!PageReserved(page));
		return page;
	}
	return vmalloc_to_page(addr);
}

static void *__text_poke(void *addr, const void *opcode, size_t len)
{
	bool cross = offset_in_page(addr) + len > PAGE_SIZE;
	struct page *pages[2] = {nullptr, nullptr};
	pgprot_t pgprot = __pgprot(pgprot_val(PAGE_KERNEL) & ~_PAGE_GLOBAL);
	struct mm_struct *prev;
	unsigned long flags;
	pte_t *ptep;

	/* Page descriptors, and the patching tables, exist only from here on. */
	BUG_ON(!slab_is_available() || !poking_mm);
	BUG_ON(len > PAGE_SIZE);

	pages[0] = text_page(addr);
	if (cross)
		pages[1] = text_page((u8 *)addr + PAGE_SIZE);
	BUG_ON(!pages[0] || (cross && !pages[1]));

	local_irq_save(flags);
	spin_lock(&poking_mm->page_table_lock);
	ptep = poking_pte();
	native_set_pte(ptep, pfn_pte(page_to_pfn(pages[0]), pgprot));
	if (cross)
		native_set_pte(ptep + 1, pfn_pte(page_to_pfn(pages[1]), pgprot));

	/* No hardware breakpoints exist yet that could fire on the patching address. */
	prev = use_temporary_mm(poking_mm);
	memcpy((u8 *)poking_addr + offset_in_page(addr), opcode, len);
	barrier();
	pte_clear(ptep);
	if (cross)
		pte_clear(ptep + 1);
	/* Loading the old address space serialises this CPU. */
	unuse_temporary_mm(prev);

	flush_tlb_mm_range(poking_mm, poking_addr, poking_addr + (cross ? 2 : 1) * PAGE_SIZE,
			   PAGE_SHIFT, false);

	/* What the kernel's own mapping reads back must be what was written. */
	BUG_ON(memcmp(addr, opcode, len));
	spin_unlock(&poking_mm->page_table_lock);
	local_irq_restore(flags);
	return addr;
}

void *text_poke(void *addr, const void *opcode, size_t len)
{
	lockdep_assert_held(&text_mutex);
	return __text_poke(addr, opcode, len);
}

void *text_poke_kgdb(void *addr, const void *opcode, size_t len)
{
	return __text_poke(addr, opcode, len);
}

/* ---- the breakpoint protocol ---- */

static struct bp_patching_desc {
	struct text_poke_loc *vec;
	int nr_entries;
} bp_patching;

static int patch_cmp(const void *key, const void *elt)
{
	const struct text_poke_loc *tp = (const struct text_poke_loc *)elt;

	if (key < tp->addr)
		return -1;
	if (key > tp->addr)
		return 1;
	return 0;
}

int poke_int3_handler(struct pt_regs *regs)
{
	struct text_poke_loc *tp;
	void *ip;
	int nr;

	nr = READ_ONCE(bp_patching.nr_entries);
	if (likely(!nr))
		return 0;
	if (regs->cs & 3)
		return 0;
	/* nr_entries was stored after vec. */
	smp_rmb();

	ip = (void *)(regs->ip - 1);
	if (nr > 1) {
		tp = (struct text_poke_loc *)bsearch(ip, bp_patching.vec, nr, sizeof(*tp), patch_cmp);
		if (!tp)
			return 0;
	} else {
		tp = bp_patching.vec;
		if (tp->addr != ip)
			return 0;
	}

	switch (tp->opcode) {
	case INT3_INSN_OPCODE:
		/* A real breakpoint is wanted there: the usual handlers take it. */
		return 0;
	case CALL_INSN_OPCODE:
		int3_emulate_call(regs, (unsigned long)ip + tp->len + tp->rel32);
		break;
	case JMP32_INSN_OPCODE:
	case JMP8_INSN_OPCODE:
		int3_emulate_jmp(regs, (unsigned long)ip + tp->len + tp->rel32);
		break;
	default:
		BUG();
	}
	return 1;
}

static bool sync_all_cond(int cpu, void *info)
{
	return true;
}

static void do_sync_core(void *info)
{
	sync_core();
}

static void text_poke_sync(void)
{
	on_each_cpu_cond(sync_all_cond, do_sync_core, nullptr, true, GFP_KERNEL);
}

void text_poke_bp_batch(struct text_poke_loc *tp, unsigned int nr_entries)
{
	unsigned char int3 = INT3_INSN_OPCODE;
	unsigned int i;
	int do_sync;

	lockdep_assert_held(&text_mutex);

	WRITE_ONCE(bp_patching.vec, tp);
	smp_wmb();
	WRITE_ONCE(bp_patching.nr_entries, (int)nr_entries);

	/* Every site first becomes a breakpoint, which emulates the new instruction. */
	for (i = 0; i < nr_entries; i++)
		text_poke(tp[i].addr, &int3, 1);
	text_poke_sync();

	for (do_sync = 0, i = 0; i < nr_entries; i++) {
		if (tp[i].len > 1) {
			text_poke((u8 *)tp[i].addr + 1, tp[i].text + 1, tp[i].len - 1);
			do_sync++;
		}
	}
	if (do_sync)
		text_poke_sync();

	for (do_sync = 0, i = 0; i < nr_entries; i++) {
		if (tp[i].text[0] != INT3_INSN_OPCODE) {
			text_poke(tp[i].addr, tp[i].text, 1);
			do_sync++;
		}
	}
	if (do_sync)
		text_poke_sync();

	/* After the last synchronisation: no CPU can still be in the handler for these. */
	WRITE_ONCE(bp_patching.nr_entries, 0);
	smp_wmb();
	WRITE_ONCE(bp_patching.vec, nullptr);
}

void text_poke_loc_init(struct text_poke_loc *tp, void *addr, const void *opcode, size_t len,
			const void *emulate)
{
	struct insn insn;

	BUG_ON(len > POKE_MAX_OPCODE_SIZE);
	if (opcode)
		memcpy(tp->text, opcode, len);
	if (!emulate)
		emulate = tp->text;

	/* Decoded within the caller's length: a bad instruction cannot make it read further. */
	kernel_insn_init(&insn, emulate, (int)len);
	insn_get_length(&insn);
	BUG_ON(!insn_complete(&insn));
	BUG_ON(len != insn.length);

	tp->addr = addr;
	tp->len = (int)len;
	tp->opcode = insn.opcode.bytes[0];

	switch (tp->opcode) {
	case INT3_INSN_OPCODE:
		break;
	case CALL_INSN_OPCODE:
	case JMP32_INSN_OPCODE:
	case JMP8_INSN_OPCODE:
		tp->rel32 = insn.immediate.value;
		break;
	default:
		/* Anything else must be one of the two NOPs, emulated as a jump to the next instruction. */
		switch (len) {
		case 2:
			BUG_ON(memcmp(emulate, ideal_nops[len], len));
			tp->opcode = JMP8_INSN_OPCODE;
			tp->rel32 = 0;
			break;
		case 5:
			BUG_ON(memcmp(emulate, ideal_nops[NOP_ATOMIC5], len));
			tp->opcode = JMP32_INSN_OPCODE;
			tp->rel32 = 0;
			break;
		default:
			BUG();
		}
		break;
	}
}

void text_poke_bp(void *addr, const void *opcode, size_t len, const void *emulate)
{
	struct text_poke_loc tp;

	text_poke_loc_init(&tp, addr, opcode, len, emulate);
	text_poke_bp_batch(&tp, 1);
}
