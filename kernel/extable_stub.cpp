/* Until the kernel-text queries land: the image's own text is the only code there is. */
#include <vemro/kernel.h>
#include <asm/sections.h>

__stub int core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr < (unsigned long)_etext)
		return 1;
	return system_state < SYSTEM_RUNNING && addr >= (unsigned long)_sinittext &&
	       addr < (unsigned long)_einittext;
}

__stub int kernel_text_address(unsigned long addr)
{
	return core_kernel_text(addr);
}
