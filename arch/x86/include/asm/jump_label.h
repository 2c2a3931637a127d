/*
 * The x86 jump sites (<asm/jump_label_site.h>) and their rewriting.
 */
#pragma once

#include <vemro/types.h>

#include <asm/jump_label_site.h>

__BEGIN_DECLS
/* All with jump_label_mutex held, in process context. */
void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type)
	__requires(jump_label_mutex);
bool arch_jump_label_transform_queue(struct jump_entry *entry, enum jump_label_type type)
	__requires(jump_label_mutex);
void arch_jump_label_transform_apply(void) __requires(jump_label_mutex);
void arch_jump_label_transform_static(struct jump_entry *entry, enum jump_label_type type)
	__requires(jump_label_mutex);
__END_DECLS
