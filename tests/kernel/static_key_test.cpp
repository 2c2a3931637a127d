/*
 * Static keys in the running image: the sites of a false and a true key
 * in both test forms, flipped both ways with nested counts, at start-up
 * and through breakpoint batches.
 */
#include <vtest.h>
#include <vemro/jump_label.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <asm/text-patching.h>

namespace {

unsigned long rel32_target(const u8 *at)
{
	s32 d;

	memcpy(&d, at + 1, 4);
	return (unsigned long)at + 5 + d;
}

} // namespace

namespace {

DEFINE_STATIC_KEY_FALSE(tk_false);
DEFINE_STATIC_KEY_TRUE(tk_true);

noinline bool tk_false_unlikely(void) { return static_branch_unlikely(&tk_false); }
noinline bool tk_false_likely(void) { return static_branch_likely(&tk_false); }
noinline bool tk_true_unlikely(void) { return static_branch_unlikely(&tk_true); }
noinline bool tk_true_likely(void) { return static_branch_likely(&tk_true); }

/* Each site of the key, as the table after start-up sorting finds them. */
int for_each_site(struct static_key *key, bool (*fn)(struct jump_entry *, void *), void *arg)
{
	int n = 0;

	for (struct jump_entry *e = __start___jump_table; e < __stop___jump_table; e++) {
		if (jump_entry_key(e) != key)
			continue;
		n++;
		if (!fn(e, arg))
			break;
	}
	return n;
}

/* The site holds the jump exactly when (enabled XOR branch). */
bool site_consistent(struct jump_entry *e, void *arg)
{
	bool *ok = (bool *)arg;
	const u8 *code = (const u8 *)jump_entry_code(e);
	bool want_jump = (static_key_count(jump_entry_key(e)) > 0) ^ jump_entry_is_branch(e);

	if (want_jump)
		*ok &= code[0] == 0xe9 && rel32_target(code) == jump_entry_target(e);
	else
		*ok &= memcmp(code, ideal_nops[NOP_ATOMIC5], 5) == 0;
	return true;
}

bool sites_consistent(struct static_key *key)
{
	bool ok = true;

	return for_each_site(key, site_consistent, &ok) > 0 && ok;
}

bool all_four(bool f, bool t)
{
	return tk_false_unlikely() == f && tk_false_likely() == f && tk_true_unlikely() == t &&
	       tk_true_likely() == t;
}

void flip_both_ways(void)
{
	VEXPECT_TRUE(all_four(false, true));

	static_branch_inc(&tk_false);
	VEXPECT_TRUE(all_four(true, true));
	static_branch_inc(&tk_false);
	VEXPECT_EQ(static_key_count(&tk_false.key), 2);
	static_branch_dec(&tk_false);
	VEXPECT_TRUE(all_four(true, true));
	VEXPECT_TRUE(sites_consistent(&tk_false.key));
	static_branch_dec(&tk_false);
	VEXPECT_TRUE(all_four(false, true));
	VEXPECT_TRUE(sites_consistent(&tk_false.key));

	static_branch_disable(&tk_true);
	VEXPECT_TRUE(all_four(false, false));
	VEXPECT_TRUE(sites_consistent(&tk_true.key));
	static_branch_enable(&tk_true);
	VEXPECT_TRUE(all_four(false, true));

	/* Boolean use on a counted key: enabling twice is once. */
	static_branch_enable(&tk_false);
	static_branch_enable(&tk_false);
	VEXPECT_EQ(static_key_count(&tk_false.key), 1);
	static_branch_disable(&tk_false);
	VEXPECT_TRUE(all_four(false, true));
	VEXPECT_TRUE(sites_consistent(&tk_false.key));
	VEXPECT_TRUE(sites_consistent(&tk_true.key));
}

} // namespace

VTEST(static_keys, flips_take_effect)
{
	VASSERT_TRUE(static_key_initialized);
	VEXPECT_TRUE(sites_consistent(&tk_false.key));
	VEXPECT_TRUE(sites_consistent(&tk_true.key));
	flip_both_ways();
}

/* Once start-up is past its one-CPU stage the sites change through breakpoint batches. */
VTEST(static_keys, flips_through_batches)
{
	enum system_states saved = system_state;

	VASSERT_TRUE(saved == SYSTEM_BOOTING || saved == SYSTEM_SCHEDULING);
	system_state = SYSTEM_SCHEDULING;
	flip_both_ways();
	system_state = saved;
}

VTEST(static_keys, counts_and_misuse)
{
	static DEFINE_STATIC_KEY_FALSE(unused);

	/* No sites: changing the key patches nothing and still counts. */
	static_branch_inc(&unused);
	VEXPECT_TRUE(static_key_enabled(&unused));
	static_branch_dec(&unused);
	VEXPECT_FALSE(static_key_enabled(&unused));

	/* Disabling a key held twice warns once and leaves it held twice. */
	static_branch_inc(&tk_false);
	static_branch_inc(&tk_false);
	static_branch_disable(&tk_false);
	VEXPECT_EQ(static_key_count(&tk_false.key), 2);
	static_branch_dec(&tk_false);
	static_branch_dec(&tk_false);
	VEXPECT_TRUE(all_four(false, true));

	/* A range touching a site's last byte conflicts; one ending just before does not. */
	struct jump_entry *e = (struct jump_entry *)(tk_false.key.type & ~JUMP_TYPE_MASK);
	VASSERT_TRUE(e != nullptr);
	u8 *code = (u8 *)jump_entry_code(e);
	VEXPECT_EQ(jump_label_text_reserved(code + 4, code + 10), 1);
	VEXPECT_EQ(jump_label_text_reserved(code - 10, code - 1), 0);
}

