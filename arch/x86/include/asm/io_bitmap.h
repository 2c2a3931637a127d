/*
 * A thread's I/O-port permissions: a bitmap of the 65536 ports (a set bit
 * means no access, as the processor reads it), shared copy-on-write by
 * the threads forked from its owner.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/refcount.h>
#include <asm/processor.h>

struct task_struct;

struct io_bitmap {
	/* Changes with every edit, so a CPU copies the map only when its copy is stale. */
	u64 sequence;
	refcount_t refcnt;
	/* The bytes of @bitmap that open any port: up to the last word not all ones. */
	unsigned int max;
	unsigned long bitmap[IO_BITMAP_LONGS];
};

/* What the processor reads when a task has all ports (iopl 3) or its own map. */
#define IO_BITMAP_OFFSET_VALID_ALL __builtin_offsetof(struct tss_struct, io_bitmap.mapall)
static_assert(IO_BITMAP_OFFSET_VALID_MAP == 0x78, "the TSS's I/O map");
static_assert(IO_BITMAP_OFFSET_VALID_ALL == 0x2080, "the TSS's all-ports map");

__BEGIN_DECLS
/* A new thread @tsk shares the creator's permissions. */
void io_bitmap_share(struct task_struct *tsk);
/* The current thread gives up its bitmap (at exit, or when it drops the last port). */
void io_bitmap_exit(void);
/* Recomputes TF_IO_BITMAP for the current thread; without it the CPU's map is closed at once. */
void task_update_io_bitmap(void);
/* Brings this CPU's TSS map up to the current thread's permissions; interrupts off. */
void native_tss_update_io_bitmap(void);
long ksys_ioperm(unsigned long from, unsigned long num, int turn_on);
__END_DECLS
