/* The die chain: trap handlers, the oops path and NMI code tell its callbacks first. */
#include <vemro/notifier.h>
#include <vemro/vmalloc.h>
#include <asm/kdebug.h>

static ATOMIC_NOTIFIER_HEAD(die_chain);

int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	struct die_args args = {regs, str, err, trap, sig};

	return atomic_notifier_call_chain(&die_chain, val, &args);
}

int register_die_notifier(struct notifier_block *nb)
{
	/* A callback in vmalloc space must be reachable from a fault or NMI without a page fault. */
	vmalloc_sync_mappings();
	return atomic_notifier_chain_register(&die_chain, nb);
}

int unregister_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}
