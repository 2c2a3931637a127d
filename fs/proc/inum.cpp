/* Dynamic inode numbers of proc entries and namespaces. */
#include <vemro/proc_ns.h>
#include <vemro/idr.h>
#include <vemro/gfp.h>

static constinit DEFINE_IDA(proc_inum_ida);

int proc_alloc_inum(unsigned int *inum)
{
	int i = ida_alloc_range(&proc_inum_ida, 0, 0x0FFFFFFF, GFP_KERNEL);

	if (i < 0)
		return i;
	*inum = PROC_DYNAMIC_FIRST + (unsigned int)i;
	return 0;
}

void proc_free_inum(unsigned int inum)
{
	ida_free(&proc_inum_ida, inum - PROC_DYNAMIC_FIRST);
}
