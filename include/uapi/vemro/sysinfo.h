/* The record filled by the sysinfo system call. */
#pragma once

#include <vemro/types.h>

struct sysinfo {
	long uptime;			/* seconds since boot */
	unsigned long loads[3];		/* 1, 5 and 15 minute load averages */
	unsigned long totalram;		/* in units of mem_unit */
	unsigned long freeram;
	unsigned long sharedram;
	unsigned long bufferram;
	unsigned long totalswap;
	unsigned long freeswap;
	u16 procs;			/* number of tasks */
	u16 pad;
	unsigned long totalhigh;
	unsigned long freehigh;
	u32 mem_unit;			/* bytes per unit */
	char _f[20 - 2 * sizeof(long) - sizeof(int)];
};
static_assert(sizeof(struct sysinfo) == 112, "sysinfo ABI size");
static_assert(__builtin_offsetof(struct sysinfo, mem_unit) == 104, "sysinfo ABI layout");
