/* The out-of-line lock bodies' range, until they are built; nothing lies in it yet. */
#include <vemro/spinlock.h>

extern "C" char __lock_text_start[], __lock_text_end[];

__stub bool in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}
