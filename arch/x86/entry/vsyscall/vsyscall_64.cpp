/*
 * The legacy vsyscall page at 0xffffffffff600000. This system never
 * executes it: it is offered only as an emulation (its three entries
 * turned into system calls), or, by default, not at all.
 */
#include <vemro/mm.h>
#include <vemro/init.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <vemro/sched.h>
#include <asm/ptrace.h>

#define VSYSCALL_ADDR 0xffffffffff600000UL

enum vsyscall_mode { EMULATE, XONLY, NONE };
static enum vsyscall_mode vsyscall_mode = NONE;

static int __init vsyscall_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp("emulate", str))
		vsyscall_mode = EMULATE;
	else if (!strcmp("xonly", str))
		vsyscall_mode = XONLY;
	else if (!strcmp("none", str))
		vsyscall_mode = NONE;
	else
		return -EINVAL;
	return 0;
}
early_param("vsyscall", vsyscall_setup);

static const char *gate_vma_name(struct vm_area_struct *vma)
{
	return "[vsyscall]";
}

static const struct vm_operations_struct gate_vma_ops = {
	.name = gate_vma_name,
};

static struct vm_area_struct gate_vma __ro_after_init = {
	.vm_start = VSYSCALL_ADDR,
	.vm_end = VSYSCALL_ADDR + PAGE_SIZE,
	.vm_page_prot = {__PAGE_KERNEL_RO & ~_PAGE_GLOBAL},
	.vm_flags = VM_READ | VM_EXEC,
	.vm_ops = &gate_vma_ops,
};

struct vm_area_struct *get_gate_vma(struct mm_struct *mm)
{
	if (!mm || mm->context.ia32_compat)
		return nullptr;
	if (vsyscall_mode == NONE)
		return nullptr;
	return &gate_vma;
}

int in_gate_area(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = get_gate_vma(mm);

	return vma && addr >= vma->vm_start && addr < vma->vm_end;
}

int in_gate_area_no_mm(unsigned long addr)
{
	return vsyscall_mode != NONE && (addr & PAGE_MASK) == VSYSCALL_ADDR;
}

/*
 * A user fault at the page. The emulation of the three entries comes with
 * the time calls; until then every use is refused and the caller sends
 * SIGSEGV.
 */
bool emulate_vsyscall(unsigned long error_code, struct pt_regs *regs, unsigned long address)
{
	/* User-mode reads and fetches only. */
	if ((error_code & 0x6) != 0x4)
		return false;
	if (!(error_code & 0x10)) {
		if (vsyscall_mode != EMULATE)
			pr_info("vsyscall read attempt denied -- look up the vsyscall kernel parameter if you need a workaround\n");
		return false;
	}
	if (vsyscall_mode == NONE)
		pr_info("vsyscall attempted with vsyscall=none\n");
	return false;
}

void __init map_vsyscall(void)
{
	if (vsyscall_mode == XONLY)
		gate_vma.vm_flags = VM_EXEC;
}
