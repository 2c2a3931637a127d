/*
 * Accounting of committed virtual memory: every address space's private
 * writable mappings add to one system-wide count, checked against the
 * overcommit policy.
 */
#pragma once

#include <vemro/types.h>

struct mm_struct;

/* "overcommit_memory": 0 heuristic, 1 always grant, 2 strict (within the commit limit). */
#define OVERCOMMIT_GUESS  0
#define OVERCOMMIT_ALWAYS 1
#define OVERCOMMIT_NEVER  2

__BEGIN_DECLS
extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;

/* Pages the strict policy grants: by kbytes when set, else by ratio of RAM; plus swap. */
unsigned long vm_commit_limit(void);
/* Pages committed now (never negative). */
unsigned long vm_memory_committed(void);
/* Adds pages to the count and keeps them when the policy grants them: 0, or -ENOMEM (nothing kept). */
int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin);
void vm_acct_memory(long pages);
void vm_unacct_memory(long pages);
__END_DECLS
