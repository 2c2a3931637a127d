/*
 * Memory hot-plug events: the actions a memory notifier is called with
 * and the record that describes the change.
 *
 * Until memory hot-plug exists, nothing raises these events: notifiers are
 * only kept on their chain (mm/memory_notifier.cpp).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/notifier.h>

#define MEM_ONLINE         (1 << 0)
#define MEM_GOING_OFFLINE  (1 << 1)
#define MEM_OFFLINE        (1 << 2)
#define MEM_GOING_ONLINE   (1 << 3)
#define MEM_CANCEL_ONLINE  (1 << 4)
#define MEM_CANCEL_OFFLINE (1 << 5)

struct memory_notify {
	unsigned long start_pfn;
	unsigned long nr_pages;
	int status_change_nid_normal;	/* node whose normal memory comes or goes, or -1 */
	int status_change_nid_high;
	int status_change_nid;
};

#define SLAB_CALLBACK_PRI 1

__BEGIN_DECLS
/* Adds nb to the memory chain by priority. May sleep. */
int register_memory_notifier(struct notifier_block *nb);
void unregister_memory_notifier(struct notifier_block *nb);
__END_DECLS
