/* Architecture start-up entry points and the brk area. */
#pragma once

#include <vemro/types.h>
#include <uapi/asm/bootparam.h>

__BEGIN_DECLS
extern struct boot_params boot_params;
extern unsigned long _brk_start, _brk_end;
extern int bootloader_type, bootloader_version;
/* The loader's command line did not fit in boot_command_line and was cut. */
extern bool boot_command_line_truncated;

__noreturn void x86_64_start_kernel(char *real_mode_data);
__noreturn void x86_64_start_reservations(char *real_mode_data);
void setup_arch(char **cmdline_p);
void *extend_brk(size_t size, size_t align);
void x86_early_init_platform_quirks(void);
int cmdline_find_option_bool(const char *cmdline, const char *option);
int cmdline_find_option(const char *cmdline, const char *option, char *buffer, int bufsize);
unsigned long kaslr_get_random_long(const char *purpose);
__END_DECLS
