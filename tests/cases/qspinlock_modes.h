/*
 * Tests of the queued lock: choose its slow path for a scope. The native
 * queue runs with the test-and-set fallback off; the paravirtual path
 * runs with the caller's wait and kick hooks and a private hash table.
 * Everything is put back at the end of the scope.
 */
#pragma once

#include <vemro/spinlock.h>
#include <vemro/jump_label.h>
#include <vemro/string.h>
#include <asm/qspinlock.h>
#include "../../kernel/locking/qspinlock_internal.h"

enum class lock_slowpath { test_and_set, native, paravirt };

/* Four entries for each CPU that can head a queue, with room to spare; one scope at a time. */
inline struct pv_hash_entry slowpath_test_hash[256];

class slowpath_scope {
public:
	explicit slowpath_scope(lock_slowpath mode, void (*wait)(u8 *, u8) = nullptr,
				void (*kick)(int) = nullptr)
		: key_was_on_(static_key_enabled(&virt_spin_lock_key)), saved_ops_(pv_ops.lock),
		  saved_hash_(pv_lock_hash), saved_bits_(pv_lock_hash_bits)
	{
		if (key_was_on_ && mode != lock_slowpath::test_and_set)
			static_branch_disable(&virt_spin_lock_key);
		if (!key_was_on_ && mode == lock_slowpath::test_and_set)
			static_branch_enable(&virt_spin_lock_key);
		if (mode != lock_slowpath::paravirt)
			return;
		memset(slowpath_test_hash, 0, sizeof(slowpath_test_hash));
		pv_lock_hash = slowpath_test_hash;
		pv_lock_hash_bits = 8;
		struct pv_lock_ops ops = saved_ops_;

		ops.queued_spin_lock_slowpath = __pv_queued_spin_lock_slowpath;
		ops.queued_spin_unlock = PV_CALLEE_SAVE(__raw_callee_save___pv_queued_spin_unlock);
		ops.wait = wait;
		ops.kick = kick;
		paravirt_set_lock_ops(&ops);
	}
	~slowpath_scope()
	{
		paravirt_set_lock_ops(&saved_ops_);
		pv_lock_hash = saved_hash_;
		pv_lock_hash_bits = saved_bits_;
		if (key_was_on_ != static_key_enabled(&virt_spin_lock_key)) {
			if (key_was_on_)
				static_branch_enable(&virt_spin_lock_key);
			else
				static_branch_disable(&virt_spin_lock_key);
		}
	}
	slowpath_scope(const slowpath_scope &) = delete;
	slowpath_scope &operator=(const slowpath_scope &) = delete;

	/* Whether the lock has an entry in the private table. */
	static bool hashed(const struct qspinlock *lock)
	{
		for (const auto &he : slowpath_test_hash)
			if (__atomic_load_n(&he.lock, __ATOMIC_ACQUIRE) == lock)
				return true;
		return false;
	}

private:
	bool key_was_on_;
	struct pv_lock_ops saved_ops_;
	struct pv_hash_entry *saved_hash_;
	unsigned int saved_bits_;
};
