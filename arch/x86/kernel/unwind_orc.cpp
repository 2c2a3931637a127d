/*
 * The stack unwinder over the build's unwind tables. Every read goes
 * through stack_access_ok(), so corrupt records or stack contents end the
 * walk instead of making it read outside the task's known stacks.
 */
#include <vemro/kernel.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/extable.h>
#include <asm/sections.h>
#include <asm/unwind.h>
#include <asm/traps.h>
#include <asm/orc_types.h>
#include <asm/page_types.h>
#include "orc_table.h"

#define LOOKUP_BLOCK_ORDER 8
#define LOOKUP_BLOCK_SIZE  (1UL << LOOKUP_BLOCK_ORDER)


extern "C" {
extern int __start_orc_unwind_ip[], __stop_orc_unwind_ip[];
extern struct orc_entry __start_orc_unwind[], __stop_orc_unwind[];
extern unsigned int orc_lookup[], orc_lookup_end[];
}

/* Each report at most once per boot, through the printer that is safe anywhere. */
#define orc_warn(fmt, ...)                                                       \
	do {                                                                     \
		static bool __warned;                                            \
		if (!__warned) {                                                 \
			__warned = true;                                         \
			printk_deferred(KERN_WARNING fmt, ##__VA_ARGS__);        \
		}                                                                \
	} while (0)

static bool orc_init __ro_after_init;
static unsigned int lookup_num_blocks __ro_after_init;

/* Address 0: a call into nowhere; the caller's frame is one word up. */
static struct orc_entry null_orc_entry = {
	.sp_offset = sizeof(long), .bp_offset = 0, .sp_reg = ORC_REG_SP, .bp_reg = ORC_REG_UNDEFINED,
	.type = ORC_TYPE_CALL, .end = 0, .unused = 0,
};

/* Code without records: assume the frame-pointer convention. */
static struct orc_entry orc_fp_entry = {
	.sp_offset = 16, .bp_offset = -16, .sp_reg = ORC_REG_BP, .bp_reg = ORC_REG_PREV_SP,
	.type = ORC_TYPE_CALL, .end = 0, .unused = 0,
};

static struct orc_entry *orc_find(unsigned long ip)
{
	unsigned long stext = (unsigned long)_stext, etext = (unsigned long)_etext;
	unsigned int num = (unsigned int)(__stop_orc_unwind_ip - __start_orc_unwind_ip);

	if (!orc_init)
		return nullptr;
	if (ip == 0)
		return &null_orc_entry;

	/* The main text: only the records of the address's 256-byte block are searched. */
	if (ip >= stext && ip < etext) {
		unsigned int idx = (unsigned int)((ip - stext) / LOOKUP_BLOCK_SIZE), start, stop;

		if (unlikely(idx >= lookup_num_blocks - 1)) {
			orc_warn("WARNING: WARNING: bad lookup idx: idx=%u num=%u ip=%pB\n", idx,
				 lookup_num_blocks, (void *)ip);
			return nullptr;
		}
		start = orc_lookup[idx];
		stop = orc_lookup[idx + 1] + 1;
		if (unlikely(start >= num || stop > num)) {
			orc_warn("WARNING: WARNING: bad lookup value: idx=%u num=%u start=%u stop=%u ip=%pB\n",
				 idx, lookup_num_blocks, start, stop, (void *)ip);
			return nullptr;
		}
		return __orc_find(__start_orc_unwind_ip + start, __start_orc_unwind + start, stop - start, ip);
	}

	if (init_kernel_text(ip))
		return __orc_find(__start_orc_unwind_ip, __start_orc_unwind, num, ip);
	return nullptr;
}

void __init unwind_init(void)
{
	size_t orc_ip_size = (char *)__stop_orc_unwind_ip - (char *)__start_orc_unwind_ip;
	size_t orc_size = (char *)__stop_orc_unwind - (char *)__start_orc_unwind;
	size_t num_entries = orc_ip_size / sizeof(int);
	unsigned long stext = (unsigned long)_stext;
	struct orc_entry *orc;

	if (!num_entries || orc_ip_size % sizeof(int) || orc_size % sizeof(struct orc_entry) ||
	    num_entries != orc_size / sizeof(struct orc_entry)) {
		orc_warn("WARNING: WARNING: Bad or missing .orc_unwind table.  Disabling unwinder.\n");
		return;
	}

	orc_sort_tables(__start_orc_unwind_ip, __start_orc_unwind, (unsigned int)num_entries);

	lookup_num_blocks = (unsigned int)(orc_lookup_end - orc_lookup);
	for (unsigned int i = 0; i < lookup_num_blocks - 1; i++) {
		orc = __orc_find(__start_orc_unwind_ip, __start_orc_unwind, (unsigned int)num_entries,
				 stext + (unsigned long)i * LOOKUP_BLOCK_SIZE);
		if (!orc) {
			orc_warn("WARNING: WARNING: Corrupt .orc_unwind table.  Disabling unwinder.\n");
			return;
		}
		orc_lookup[i] = (unsigned int)(orc - __start_orc_unwind);
	}
	orc = __orc_find(__start_orc_unwind_ip, __start_orc_unwind, (unsigned int)num_entries,
			 (unsigned long)_etext);
	if (!orc) {
		orc_warn("WARNING: WARNING: Corrupt .orc_unwind table.  Disabling unwinder.\n");
		return;
	}
	orc_lookup[lookup_num_blocks - 1] = (unsigned int)(orc - __start_orc_unwind);

	orc_init = true;
}

unsigned long unwind_get_return_address(struct unwind_state *state)
{
	if (unwind_done(state))
		return 0;
	return __kernel_text_address(state->ip) ? state->ip : 0;
}

unsigned long *unwind_get_return_address_ptr(struct unwind_state *state)
{
	if (unwind_done(state))
		return nullptr;
	if (state->regs)
		return &state->regs->ip;
	if (state->sp)
		return (unsigned long *)state->sp - 1;
	return nullptr;
}

/* The range lies on the current stack, or on another of the task's, which becomes current. */
static bool stack_access_ok(struct unwind_state *state, unsigned long _addr, size_t len)
{
	struct stack_info *info = &state->stack_info;
	unsigned long *addr = (unsigned long *)_addr;

	if (on_stack(info, addr, len))
		return true;
	return !get_stack_info(addr, state->task, info, &state->stack_mask) && on_stack(info, addr, len);
}

static bool deref_stack_reg(struct unwind_state *state, unsigned long addr, unsigned long *val)
{
	if (!stack_access_ok(state, addr, sizeof(long)))
		return false;
	*val = READ_ONCE(*(unsigned long *)addr);
	return true;
}

static bool deref_stack_regs(struct unwind_state *state, unsigned long addr, unsigned long *ip,
			     unsigned long *sp)
{
	struct pt_regs *regs = (struct pt_regs *)addr;

	if (!stack_access_ok(state, addr, sizeof(struct pt_regs)))
		return false;
	*ip = READ_ONCE(regs->ip);
	*sp = READ_ONCE(regs->sp);
	return true;
}

static bool deref_stack_iret_regs(struct unwind_state *state, unsigned long addr, unsigned long *ip,
				  unsigned long *sp)
{
	struct pt_regs *regs = (struct pt_regs *)(addr - IRET_FRAME_OFFSET);

	if (!stack_access_ok(state, addr, IRET_FRAME_SIZE))
		return false;
	*ip = READ_ONCE(regs->ip);
	*sp = READ_ONCE(regs->sp);
	return true;
}

/* A general register from the entry registers, which must be a whole pt_regs. */
static bool get_reg(struct unwind_state *state, size_t reg_off, unsigned long *val)
{
	if (!state->regs || !state->full_regs)
		return false;
	*val = READ_ONCE(*(unsigned long *)((char *)state->regs + reg_off));
	return true;
}

#define REG_OFF(r) __builtin_offsetof(struct pt_regs, r)

bool unwind_next_frame(struct unwind_state *state)
{
	unsigned long ip_p, sp, tmp, orig_ip = state->ip, prev_sp = state->sp;
	enum stack_type prev_type = state->stack_info.type;
	struct orc_entry *orc;
	bool indirect = false;

	if (unwind_done(state))
		return false;
	if (state->regs && user_mode(state->regs))
		goto the_end;

	/*
	 * A return address may point just past a call to a function that does
	 * not return, into the next function: look up the call instead. An
	 * interrupted instruction is itself the address to look up.
	 */
	orc = orc_find(state->signal ? state->ip : state->ip - 1);
	if (!orc) {
		orc = &orc_fp_entry;
		state->error = true;
	}

	if (orc->sp_reg == ORC_REG_UNDEFINED) {
		if (!orc->end)
			goto err;
		goto the_end;
	}

	switch (orc->sp_reg) {
	case ORC_REG_SP:
		sp = state->sp + orc->sp_offset;
		break;
	case ORC_REG_BP:
		sp = state->bp + orc->sp_offset;
		break;
	case ORC_REG_SP_INDIRECT:
		sp = state->sp + orc->sp_offset;
		indirect = true;
		break;
	case ORC_REG_BP_INDIRECT:
		sp = state->bp + orc->sp_offset;
		indirect = true;
		break;
	case ORC_REG_R10:
		if (!get_reg(state, REG_OFF(r10), &sp)) {
			orc_warn("WARNING: missing regs for base reg R10 at ip %pB\n", (void *)state->ip);
			goto err;
		}
		break;
	case ORC_REG_R13:
		if (!get_reg(state, REG_OFF(r13), &sp)) {
			orc_warn("WARNING: missing regs for base reg R13 at ip %pB\n", (void *)state->ip);
			goto err;
		}
		break;
	case ORC_REG_DI:
		if (!get_reg(state, REG_OFF(di), &sp)) {
			orc_warn("WARNING: missing regs for base reg DI at ip %pB\n", (void *)state->ip);
			goto err;
		}
		break;
	case ORC_REG_DX:
		if (!get_reg(state, REG_OFF(dx), &sp)) {
			orc_warn("WARNING: missing regs for base reg DX at ip %pB\n", (void *)state->ip);
			goto err;
		}
		break;
	default:
		orc_warn("WARNING: unknown SP base reg %d for ip %pB\n", (int)orc->sp_reg, (void *)state->ip);
		goto err;
	}

	if (indirect && !deref_stack_reg(state, sp, &sp))
		goto err;

	switch (orc->type) {
	case ORC_TYPE_CALL:
		ip_p = sp - sizeof(long);
		if (!deref_stack_reg(state, ip_p, &state->ip))
			goto err;
		state->sp = sp;
		state->regs = nullptr;
		state->signal = false;
		break;
	case ORC_TYPE_REGS:
		if (!deref_stack_regs(state, sp, &state->ip, &state->sp)) {
			orc_warn("WARNING: can't dereference registers at %p for ip %pB\n", (void *)sp,
				 (void *)orig_ip);
			goto err;
		}
		state->regs = (struct pt_regs *)sp;
		state->full_regs = true;
		state->signal = true;
		break;
	case ORC_TYPE_REGS_PARTIAL:
		if (!deref_stack_iret_regs(state, sp, &state->ip, &state->sp)) {
			orc_warn("WARNING: can't dereference iret registers at %p for ip %pB\n", (void *)sp,
				 (void *)orig_ip);
			goto err;
		}
		state->regs = (struct pt_regs *)(sp - IRET_FRAME_OFFSET);
		state->full_regs = false;
		state->signal = true;
		break;
	default:
		orc_warn("WARNING: unknown .orc_unwind entry type %d for ip %pB\n", (int)orc->type,
			 (void *)orig_ip);
		return true;
	}

	switch (orc->bp_reg) {
	case ORC_REG_UNDEFINED:
		if (get_reg(state, REG_OFF(bp), &tmp))
			state->bp = tmp;
		break;
	case ORC_REG_PREV_SP:
		if (!deref_stack_reg(state, sp + orc->bp_offset, &state->bp))
			goto err;
		break;
	case ORC_REG_BP:
		if (!deref_stack_reg(state, state->bp + orc->bp_offset, &state->bp))
			goto err;
		break;
	default:
		orc_warn("WARNING: unknown BP base reg %d for ip %pB\n", (int)orc->bp_reg, (void *)orig_ip);
		goto err;
	}

	/* Corrupt data could send the walk round in circles: it must move up its stack. */
	if (state->stack_info.type == prev_type && on_stack(&state->stack_info, (void *)state->sp, sizeof(long)) &&
	    state->sp <= prev_sp) {
		orc_warn("WARNING: stack going in the wrong direction? ip=%pB\n", (void *)orig_ip);
		goto err;
	}
	return true;

err:
	state->error = true;
the_end:
	state->stack_info.type = STACK_TYPE_UNKNOWN;
	return false;
}

void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame)
{
	memset(state, 0, sizeof(*state));
	state->task = task;

	if (regs) {
		if (user_mode(regs))
			goto done;
		state->ip = regs->ip;
		state->sp = regs->sp;
		state->bp = regs->bp;
		state->regs = regs;
		state->full_regs = true;
		state->signal = true;
	} else if (!task) {
		asm volatile("lea (%%rip), %0\n\t"
			     "mov %%rsp, %1\n\t"
			     "mov %%rbp, %2\n\t"
			     : "=r"(state->ip), "=r"(state->sp), "=r"(state->bp));
	} else {
		/* Other tasks come with the scheduler: none can be walked yet. */
		goto done;
	}

	if (get_stack_info((unsigned long *)state->sp, state->task, &state->stack_info, &state->stack_mask)) {
		/* The stack pointer may have overflowed into a guard page: try the next page. */
		unsigned long *next_page = (unsigned long *)PAGE_ALIGN(state->sp);

		state->error = true;
		if (get_stack_info(next_page, state->task, &state->stack_info, &state->stack_mask))
			return;
	}

	/* From registers, skip their own frame. */
	if (regs) {
		unwind_next_frame(state);
		return;
	}
	while (!unwind_done(state) &&
	       (!on_stack(&state->stack_info, first_frame, sizeof(long)) || state->sp <= (unsigned long)first_frame))
		unwind_next_frame(state);
	return;

done:
	state->stack_info.type = STACK_TYPE_UNKNOWN;
}
