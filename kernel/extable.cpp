/*
 * Kernel text and exception-table queries. Only the image exists as code
 * today; module, trampoline, probe-slot and JIT text join the checks when
 * their subsystems do.
 */
#include <vemro/kernel.h>
#include <vemro/extable.h>
#include <asm/extable.h>
#include <asm/sections.h>

const struct exception_table_entry *search_kernel_exception_table(unsigned long addr)
{
	return search_extable(__start___ex_table, __stop___ex_table - __start___ex_table, addr);
}

int init_kernel_text(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext;
}

int core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr < (unsigned long)_etext)
		return 1;
	/* Start-up text is code until it is freed, which happens once the system runs. */
	return system_state < SYSTEM_RUNNING && init_kernel_text(addr);
}

int core_kernel_data(unsigned long addr)
{
	return addr >= (unsigned long)_sdata && addr < (unsigned long)_edata;
}

int kernel_text_address(unsigned long addr)
{
	return core_kernel_text(addr);
}

int __kernel_text_address(unsigned long addr)
{
	return kernel_text_address(addr) || init_kernel_text(addr);
}

int func_ptr_is_kernel_text(void *ptr)
{
	return core_kernel_text((unsigned long)ptr);
}
