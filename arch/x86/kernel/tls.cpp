/*
 * Thread-local storage: each thread's three GDT slots (entries 12-14,
 * selectors 0x63, 0x6b, 0x73), set and read by 32-bit programs with
 * set_thread_area and get_thread_area.
 */
#include <vemro/sched.h>
#include <vemro/errno.h>
#include <vemro/string.h>
#include <vemro/uaccess.h>
#include <vemro/syscalls.h>
#include <vemro/nospec.h>
#include <vemro/preempt.h>
#include <vemro/smp.h>
#include <uapi/vemro/ldt.h>
#include <asm/desc.h>
#include <asm/desc_defs.h>
#include <asm/segment.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/tls.h>

/* The low seven flag bits: everything but lm. */
static unsigned int user_desc_flags(const struct user_desc *info)
{
	return info->seg_32bit | info->contents << 1 | info->read_exec_only << 3 | info->limit_in_pages << 4 |
	       info->seg_not_present << 5 | info->useable << 6;
}

bool ldt_desc_empty(const struct user_desc *info)
{
	return !info->base_addr && !info->limit && user_desc_flags(info) == 0x28;
}

bool ldt_desc_zero(const struct user_desc *info)
{
	return !info->base_addr && !info->limit && !user_desc_flags(info);
}

struct desc_struct fill_ldt(const struct user_desc *info)
{
	struct desc_struct d = {};

	d.limit0 = (u16)(info->limit & 0xffff);
	d.limit1 = (u16)((info->limit >> 16) & 0xf);
	d.base0 = (u16)(info->base_addr & 0xffff);
	d.base1 = (u16)((info->base_addr >> 16) & 0xff);
	d.base2 = (u16)(info->base_addr >> 24);
	/* Accessed from the start: the processor never writes the table. */
	d.type = (u16)((!info->read_exec_only) << 1 | info->contents << 2 | 1);
	d.s = 1;
	d.dpl = 3;
	d.p = !info->seg_not_present;
	d.avl = info->useable;
	d.d = info->seg_32bit;
	d.g = info->limit_in_pages;
	/* Never a 64-bit code segment: user mode cannot make one. */
	d.l = 0;
	return d;
}

void fill_user_desc(struct user_desc *info, int idx, const struct desc_struct *d)
{
	memset(info, 0, sizeof(*info));
	info->entry_number = (unsigned int)idx;
	info->base_addr = d->base0 | (unsigned int)d->base1 << 16 | (unsigned int)d->base2 << 24;
	info->limit = d->limit0 | (unsigned int)d->limit1 << 16;
	info->seg_32bit = d->d;
	info->contents = d->type >> 2;
	info->read_exec_only = !(d->type & 2);
	info->limit_in_pages = d->g;
	info->seg_not_present = !d->p;
	info->useable = d->avl;
	info->lm = d->l;
}

/* Only present 32-bit data segments: a 16-bit one would need the espfix return. */
static bool tls_desc_okay(const struct user_desc *info)
{
	if (ldt_desc_empty(info) || ldt_desc_zero(info))
		return true;
	return info->seg_32bit && info->contents <= 1 && !info->seg_not_present;
}

static struct desc_struct *tls_slot(struct task_struct *p, int idx)
{
	return (struct desc_struct *)&p->thread.tls_array[idx - GDT_ENTRY_TLS_MIN];
}

static int get_free_idx(void)
{
	for (int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++)
		if (!current->thread.tls_array[i])
			return i + GDT_ENTRY_TLS_MIN;
	return -ESRCH;
}

/* The current thread's slots into this CPU's GDT; preemption off. */
static void load_current_tls(void)
{
	struct desc_struct *gdt = get_cpu_gdt_rw(smp_processor_id());

	memcpy(&gdt[GDT_ENTRY_TLS_MIN], current->thread.tls_array, sizeof(current->thread.tls_array));
}

static void set_tls_desc(struct task_struct *p, int idx, const struct user_desc *info)
{
	struct desc_struct *d = tls_slot(p, idx);

	if (ldt_desc_empty(info) || ldt_desc_zero(info))
		memset(d, 0, sizeof(*d));
	else
		*d = fill_ldt(info);
	if (p == current) {
		preempt_disable();
		load_current_tls();
		preempt_enable();
	}
}

int do_set_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info, int can_allocate)
{
	struct user_desc info;

	if (copy_from_user(&info, u_info, sizeof(info)))
		return -EFAULT;
	if (!tls_desc_okay(&info))
		return -EINVAL;
	if (idx == -1)
		idx = (int)info.entry_number;
	if (idx == -1 && can_allocate) {
		idx = get_free_idx();
		if (idx < 0)
			return idx;
		if (put_user((unsigned int)idx, &u_info->entry_number))
			return -EFAULT;
	}
	if (idx < GDT_ENTRY_TLS_MIN || idx > GDT_ENTRY_TLS_MAX)
		return -EINVAL;

	set_tls_desc(p, idx, &info);

	/* Segment registers holding the selector would keep the old descriptor: reload them. */
	unsigned short sel = (unsigned short)(idx * 8 + 3);
	if (p == current) {
		/* A cleared slot cannot be loaded: the registers that used it become null. */
		unsigned short load = (ldt_desc_empty(&info) || ldt_desc_zero(&info)) ? 0 : sel;
		unsigned short v;

		savesegment(ds, v);
		if (v == sel)
			loadsegment(ds, load);
		savesegment(es, v);
		if (v == sel)
			loadsegment(es, load);
		savesegment(fs, v);
		if (v == sel)
			loadsegment(fs, load);
		savesegment(gs, v);
		if (v == sel)
			native_load_gs_index(load);
	} else {
		if (p->thread.fsindex == sel)
			p->thread.fsbase = info.base_addr;
		if (p->thread.gsindex == sel)
			p->thread.gsbase = info.base_addr;
	}
	return 0;
}

int do_get_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info)
{
	struct user_desc info;

	if (idx == -1 && get_user(idx, &u_info->entry_number))
		return -EFAULT;
	if (idx < GDT_ENTRY_TLS_MIN || idx > GDT_ENTRY_TLS_MAX)
		return -EINVAL;
	/* Clamped, so a mispredicted check cannot index past the slots. */
	unsigned long slot = array_index_nospec((unsigned long)(idx - GDT_ENTRY_TLS_MIN), GDT_ENTRY_TLS_ENTRIES);
	fill_user_desc(&info, idx, (const struct desc_struct *)&p->thread.tls_array[slot]);
	if (copy_to_user(u_info, &info, sizeof(info)))
		return -EFAULT;
	return 0;
}

SYSCALL_DEFINE1(set_thread_area, struct user_desc __user *, u_info)
{
	return do_set_thread_area(current, -1, u_info, 1);
}

SYSCALL_DEFINE1(get_thread_area, struct user_desc __user *, u_info)
{
	return do_get_thread_area(current, -1, u_info);
}
