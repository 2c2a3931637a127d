/*
 * Calls this kernel does not have. Unassigned table slots point at
 * sys_ni_syscall; a call whose code is left out of the build falls back to
 * its weak default entry here, which answers the same.
 */
#include <vemro/syscalls.h>
#include <vemro/errno.h>

struct pt_regs;

long sys_ni_syscall(void)
{
	return -ENOSYS;
}

/* The entry every unassigned slot of the 64-bit and x32 tables holds; the 32-bit table's shares its code. */
extern "C" long __x64_sys_ni_syscall(const struct pt_regs *)
{
	return sys_ni_syscall();
}
extern "C" long __ia32_sys_ni_syscall(const struct pt_regs *) __attribute__((alias("__x64_sys_ni_syscall")));

/* Weak defaults of the 64-bit and 32-bit entries, used only where nothing defines the call. */
#define COND_SYSCALL(name)                                                              \
	extern "C" __weak long __x64_sys_##name(const struct pt_regs *) { return sys_ni_syscall(); } \
	extern "C" __weak long __ia32_sys_##name(const struct pt_regs *) { return sys_ni_syscall(); }

COND_SYSCALL(io_pgetevents_time32)
COND_SYSCALL(ipc)
COND_SYSCALL(old_msgctl)
COND_SYSCALL(old_semctl)
COND_SYSCALL(old_shmctl)
COND_SYSCALL(pciconfig_iobase)
COND_SYSCALL(pciconfig_read)
COND_SYSCALL(pciconfig_write)
COND_SYSCALL(ppoll_time32)
COND_SYSCALL(pselect6_time32)
COND_SYSCALL(rtas)
COND_SYSCALL(s390_ipc)
COND_SYSCALL(s390_pci_mmio_read)
COND_SYSCALL(s390_pci_mmio_write)
COND_SYSCALL(spu_create)
COND_SYSCALL(spu_run)
COND_SYSCALL(subpage_prot)
COND_SYSCALL(vm86)
COND_SYSCALL(vm86old)
