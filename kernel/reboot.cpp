/* The generic restart state the architecture's reboot methods read. */
#include <vemro/reboot.h>

enum reboot_type reboot_type = BOOT_ACPI;
enum reboot_mode reboot_mode = REBOOT_COLD;
int reboot_default = 1;
int reboot_force;
void (*pm_power_off)(void);
