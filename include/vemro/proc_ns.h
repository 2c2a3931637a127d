/* Inode numbers of namespaces, shown through /proc and the namespace file system. */
#pragma once

#include <vemro/compiler.h>

/* The fixed numbers of the initial namespaces; dynamic ones come after. */
#define PROC_DYNAMIC_FIRST 0xF0000000U

__BEGIN_DECLS
int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);
__END_DECLS
