/* Boot options, start-up function levels and the command-line buffers. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define COMMAND_LINE_SIZE 2048

/* One boot option. Records are collected at link time into one start-up table. */
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

typedef int (*initcall_t)(void);
/* A start-up function, stored as an offset relative to the entry itself. */
typedef int initcall_entry_t;

static inline initcall_t initcall_from_entry(const initcall_entry_t *entry)
{
	return (initcall_t)((unsigned long)entry + *entry);
}

#define __setup_param(str, unique_id, fn, early)                                   \
	static const char __setup_str_##unique_id[] __initconst __aligned(1) = str;  \
	static const struct obs_kernel_param __setup_##unique_id __used              \
		__section(".init.setup") __aligned(8) = {__setup_str_##unique_id, fn, early}

#define __setup(str, fn)     __setup_param(str, fn, fn, 0)
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

/*
 * Start-up functions. The function must have C linkage: the table entry is
 * emitted by the assembler as a self-relative offset to its plain name.
 */
#define ___define_initcall(fn, id)                                      \
	__asm__(".pushsection .initcall" #id ".init, \"a\"\n"           \
		".balign 4\n"                                           \
		".long " #fn " - .\n"                                   \
		".popsection\n")

#define early_initcall(fn)        ___define_initcall(fn, early)
#define pure_initcall(fn)         ___define_initcall(fn, 0)
#define core_initcall(fn)         ___define_initcall(fn, 1)
#define postcore_initcall(fn)     ___define_initcall(fn, 2)
#define arch_initcall(fn)         ___define_initcall(fn, 3)
#define subsys_initcall(fn)       ___define_initcall(fn, 4)
#define fs_initcall(fn)           ___define_initcall(fn, 5)
#define rootfs_initcall(fn)       ___define_initcall(fn, rootfs)
#define device_initcall(fn)       ___define_initcall(fn, 6)
#define late_initcall(fn)         ___define_initcall(fn, 7)
#define console_initcall(fn)      ___define_initcall(fn, con)

__BEGIN_DECLS

extern char boot_command_line[COMMAND_LINE_SIZE];
extern char *saved_command_line;
extern const struct obs_kernel_param __setup_start[], __setup_end[];
extern initcall_entry_t __initcall_start[], __initcall0_start[], __initcall1_start[],
	__initcall2_start[], __initcall3_start[], __initcall4_start[], __initcall5_start[],
	__initcall6_start[], __initcall7_start[], __initcall_end[];
extern initcall_entry_t __con_initcall_start[], __con_initcall_end[];

void parse_early_param(void);
void parse_early_options(char *cmdline);
int do_one_initcall(initcall_t fn);
void start_kernel(void) __noreturn;
/* Frees the start-up memory and write-protects the image; once, at the end of start-up. */
void kernel_init_free_startup(void);
/* Whether that happened, and the RAM pages counted just before it. */
bool startup_memory_freed(void);
extern unsigned long startup_totalram_before_free;
extern int console_loglevel_from_cmdline;

__END_DECLS
