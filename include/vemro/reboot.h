/* Restart, halt and power-off. */
#pragma once

#include <vemro/types.h>

struct pt_regs;

/* Commands of the reboot call. */
#define REBOOT_CMD_RESTART    0x01234567u
#define REBOOT_CMD_HALT       0xCDEF0123u
#define REBOOT_CMD_CAD_ON     0x89ABCDEFu
#define REBOOT_CMD_CAD_OFF    0x00000000u
#define REBOOT_CMD_POWER_OFF  0x4321FEDCu
#define REBOOT_CMD_RESTART2   0xA1B2C3D4u
#define REBOOT_CMD_KEXEC      0x45584543u
#define REBOOT_CMD_SW_SUSPEND 0xD000FCE2u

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
