/*
 * Is an address kernel code? Used by the fault handlers, the unwinder and
 * the trace printers; lock-free, any context. Ranges are half-open.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct exception_table_entry;

__BEGIN_DECLS
/* The image's own exception table only. */
const struct exception_table_entry *search_kernel_exception_table(unsigned long addr);
int init_kernel_text(unsigned long addr);
/* The image's text, and its start-up text until that is freed. */
int core_kernel_text(unsigned long addr);
int core_kernel_data(unsigned long addr);
int kernel_text_address(unsigned long addr);
/* As kernel_text_address(), and start-up text always: old traces still resolve. */
int __kernel_text_address(unsigned long addr);
int func_ptr_is_kernel_text(void *ptr);
__END_DECLS
