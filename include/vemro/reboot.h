/* Restart, halt and power-off. */
#pragma once

#include <vemro/types.h>

struct pt_regs;

enum reboot_mode {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

enum reboot_type {
	BOOT_TRIPLE = 't',
	BOOT_KBD = 'k',
	BOOT_BIOS = 'b',
	BOOT_ACPI = 'a',
	BOOT_EFI = 'e',
	BOOT_CF9_FORCE = 'p',
	BOOT_CF9_SAFE = 'q',
};

__BEGIN_DECLS
extern enum reboot_type reboot_type;
extern enum reboot_mode reboot_mode;
extern int reboot_default;
extern int reboot_force;
extern void (*pm_power_off)(void);

void machine_restart(char *cmd);
void machine_halt(void);
void machine_power_off(void);
void machine_shutdown(void);
void machine_crash_shutdown(struct pt_regs *regs);
void machine_emergency_restart(void);
__END_DECLS
