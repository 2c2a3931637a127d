/* Machine-check handling comes with the machine-check subsystem; until then a machine check stops. */
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <asm/traps.h>
#include <asm/kdebug.h>

__stub void do_mce(struct pt_regs *regs, long error_code)
{
	printk(KERN_EMERG "mce: machine check without a handler\n");
	die("machine check", regs, error_code);
	panic("Machine check");
}
