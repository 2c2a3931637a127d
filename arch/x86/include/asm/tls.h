/* Thread-local-storage slots and the descriptors user space describes. */
#pragma once

#include <vemro/compiler.h>
#include <vemro/types.h>
#include <asm/desc_defs.h>

struct task_struct;
struct user_desc;

__BEGIN_DECLS
/* Sets slot @idx (-1: the one the record names, or with @can_allocate the first free one). */
int do_set_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info, int can_allocate);
int do_get_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info);
/* The processor's descriptor for a user description, and back. */
struct desc_struct fill_ldt(const struct user_desc *info);
void fill_user_desc(struct user_desc *info, int idx, const struct desc_struct *d);
/* Descriptions that clear a slot: all zero, or only read-exec-only and not-present. */
bool ldt_desc_empty(const struct user_desc *info);
bool ldt_desc_zero(const struct user_desc *info);
__END_DECLS
