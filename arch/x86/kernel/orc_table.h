/*
 * Searching and sorting unwind tables: an array of 32-bit offsets, each
 * relative to itself, giving the first address a record covers, and the
 * parallel array of records. Pure table code, also built for the host.
 */
#pragma once

#include <vemro/compiler.h>
#include "../include/asm/orc_types.h"

__BEGIN_DECLS
static inline unsigned long orc_ip(const int *ip)
{
	return (unsigned long)ip + *ip;
}

/*
 * The record in force at @ip: the rightmost entry whose address is at most
 * @ip (entry 0 when @ip is below all of them), or null for an empty table.
 */
struct orc_entry *__orc_find(int *ip_table, struct orc_entry *u_table, unsigned int num, unsigned long ip);

/*
 * Sorts the pair by address. At equal addresses a terminator (undefined
 * base register, not an end) sorts first, so the real record wins the
 * search. Callers serialise: the sort works through shared pointers.
 */
void orc_sort_tables(int *ip_table, struct orc_entry *u_table, unsigned int num);
__END_DECLS
