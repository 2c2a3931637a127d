/* Descriptor-table layout of every CPU. */
#pragma once

#define GDT_ENTRY_KERNEL32_CS     1
#define GDT_ENTRY_KERNEL_CS       2
#define GDT_ENTRY_KERNEL_DS       3
#define GDT_ENTRY_DEFAULT_USER32_CS 4
#define GDT_ENTRY_DEFAULT_USER_DS 5
#define GDT_ENTRY_DEFAULT_USER_CS 6
#define GDT_ENTRY_TSS             8
#define GDT_ENTRY_LDT             10
#define GDT_ENTRY_TLS_MIN         12
#define GDT_ENTRY_CPUNODE         15
#define GDT_ENTRIES               16

#define __KERNEL32_CS   (GDT_ENTRY_KERNEL32_CS * 8)
#define __KERNEL_CS     (GDT_ENTRY_KERNEL_CS * 8)
#define __KERNEL_DS     (GDT_ENTRY_KERNEL_DS * 8)
#define __USER32_CS     (GDT_ENTRY_DEFAULT_USER32_CS * 8 + 3)
#define __USER_DS       (GDT_ENTRY_DEFAULT_USER_DS * 8 + 3)
#define __USER_CS       (GDT_ENTRY_DEFAULT_USER_CS * 8 + 3)

/* Segment descriptor words: flat 4 GiB limit with the given type bits. */
#define GDT_ENTRY(flags, base, limit)                     \
	((((base) & 0xff000000ULL) << (56 - 24)) |        \
	 (((flags) & 0x0000f0ffULL) << 40) |              \
	 (((limit) & 0x000f0000ULL) << (48 - 16)) |       \
	 (((base) & 0x00ffffffULL) << 16) |               \
	 (((limit) & 0x0000ffffULL)))
