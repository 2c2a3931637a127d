/* Host stand-in: the end of the "image" is the end of the test program. */
#pragma once

extern "C" char _end[];
/* No read-only data of the image: every string counts as writable. */
extern "C" char __start_rodata[];
#define __end_rodata __start_rodata
/* The text of the symbol-table fixture (tests/host/kallsyms_fixture.syms). */
extern "C" char _stext[], _etext[], _sinittext[], _einittext[];
/* The out-of-line lock functions' section, bounded by the linker. */
extern "C" char __start_vemro_lock_text[], __stop_vemro_lock_text[];
#define __lock_text_start __start_vemro_lock_text
#define __lock_text_end __stop_vemro_lock_text
