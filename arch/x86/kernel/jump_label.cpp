/*
 * The x86 side of static keys: the five bytes a site must hold, checked
 * against what it holds before anything is written, and the batch of
 * pending rewrites for one key.
 */
#include <vemro/jump_label.h>
#include <vemro/kernel.h>
#include <vemro/mutex.h>
#include <vemro/bug.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <asm/text-patching.h>
#include <asm/page_types.h>

static const unsigned char default_nop[JUMP_LABEL_NOP_SIZE] = {STATIC_KEY_INIT_NOP};

union jump_code_union {
	unsigned char code[JUMP_LABEL_NOP_SIZE];
	struct {
		unsigned char jump;
		s32 offset;
	} __attribute__((packed));
};

static void bug_at(const unsigned char *ip, int line)
{
	pr_crit("jump_label: Fatal kernel bug, unexpected op at %pS [%p] (%5ph) %d\n", ip, ip, ip, line);
	BUG();
}

/* The numbers in the report say which expectation failed. */
enum { JL_BUG_FIRST = 53, JL_BUG_NOP_TO_JMP = 55, JL_BUG_JMP_TO_NOP = 57 };

static void __jump_label_set_jump_code(struct jump_entry *entry, enum jump_label_type type,
				       union jump_code_union *code, int init)
{
	const unsigned char *ideal_nop = ideal_nops[NOP_ATOMIC5];
	const void *expect;
	int line;

	code->jump = JMP32_INSN_OPCODE;
	code->offset = (s32)(jump_entry_target(entry) - (jump_entry_code(entry) + JUMP_LABEL_NOP_SIZE));

	if (init) {
		expect = default_nop;
		line = JL_BUG_FIRST;
	} else if (type == JUMP_LABEL_JMP) {
		expect = ideal_nop;
		line = JL_BUG_NOP_TO_JMP;
	} else {
		expect = code->code;
		line = JL_BUG_JMP_TO_NOP;
	}

	if (memcmp((void *)jump_entry_code(entry), expect, JUMP_LABEL_NOP_SIZE))
		bug_at((const unsigned char *)jump_entry_code(entry), line);

	if (type == JUMP_LABEL_NOP)
		memcpy(code, ideal_nop, JUMP_LABEL_NOP_SIZE);
}

static void __jump_label_transform(struct jump_entry *entry, enum jump_label_type type, int init)
{
	union jump_code_union code;

	__jump_label_set_jump_code(entry, type, &code, init);

	/* One CPU and writable text: a plain copy is safe. */
	if (init || system_state == SYSTEM_BOOTING) {
		text_poke_early((void *)jump_entry_code(entry), &code, JUMP_LABEL_NOP_SIZE);
		return;
	}
	text_poke_bp((void *)jump_entry_code(entry), &code, JUMP_LABEL_NOP_SIZE, nullptr);
}

void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type)
{
	mutex_lock(&text_mutex);
	__jump_label_transform(entry, type, 0);
	mutex_unlock(&text_mutex);
}

#define TP_VEC_MAX (PAGE_SIZE / sizeof(struct text_poke_loc))
static struct text_poke_loc tp_vec[TP_VEC_MAX];
static int tp_vec_nr;

bool arch_jump_label_transform_queue(struct jump_entry *entry, enum jump_label_type type)
{
	struct text_poke_loc *tp;
	void *entry_code;

	if (system_state == SYSTEM_BOOTING) {
		arch_jump_label_transform(entry, type);
		return true;
	}

	if (tp_vec_nr == (int)TP_VEC_MAX)
		return false;

	entry_code = (void *)jump_entry_code(entry);
	/* The breakpoint handler searches the batch by address. */
	if (tp_vec_nr) {
		struct text_poke_loc *prev = &tp_vec[tp_vec_nr - 1];

		if (WARN_ON_ONCE(prev->addr > entry_code))
			return false;
	}

	tp = &tp_vec[tp_vec_nr];
	__jump_label_set_jump_code(entry, type, (union jump_code_union *)tp->text, 0);
	text_poke_loc_init(tp, entry_code, nullptr, JUMP_LABEL_NOP_SIZE, nullptr);
	tp_vec_nr++;
	return true;
}

void arch_jump_label_transform_apply(void)
{
	if (!tp_vec_nr)
		return;
	mutex_lock(&text_mutex);
	text_poke_bp_batch(tp_vec, tp_vec_nr);
	mutex_unlock(&text_mutex);
	tp_vec_nr = 0;
}

static enum {
	JL_STATE_START,
	JL_STATE_NO_UPDATE,
	JL_STATE_UPDATE,
} jlstate = JL_STATE_START;

void arch_jump_label_transform_static(struct jump_entry *entry,
				      enum jump_label_type type)
{
	/* When the build's NOP already is the ideal one, nothing is ever written. */
	if (jlstate == JL_STATE_START) {
		if (memcmp(ideal_nops[NOP_ATOMIC5], default_nop, JUMP_LABEL_NOP_SIZE))
			jlstate = JL_STATE_UPDATE;
		else
			jlstate = JL_STATE_NO_UPDATE;
	}
	if (jlstate == JL_STATE_UPDATE)
		__jump_label_transform(entry, type, 1);
}
