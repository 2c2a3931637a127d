/* Symbols the linker script defines around the image's sections. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
extern char _text[], _stext[], _etext[];
extern char __start_rodata[], __end_rodata[];
/* The end of the read-only data rounded up to 2 MiB. */
extern char __end_rodata_hpage_align[];
extern char __start_ro_after_init[], __end_ro_after_init[];
extern char _sdata[], _edata[];
extern char __init_begin[], __init_end[];
extern char _sinittext[], _einittext[];
/* The out-of-line lock functions. */
extern char __lock_text_start[], __lock_text_end[];
extern char __bss_start[], __bss_stop[];
extern char __brk_base[], __brk_limit[];
extern char _end[];
__END_DECLS
