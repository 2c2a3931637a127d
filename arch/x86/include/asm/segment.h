/* Descriptor-table layout of every CPU; included by assembly too. */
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
#define GDT_ENTRY_TLS_ENTRIES     3
#define GDT_ENTRY_TLS_MAX         (GDT_ENTRY_TLS_MIN + GDT_ENTRY_TLS_ENTRIES - 1)
#define GDT_ENTRY_CPUNODE         15
#define GDT_ENTRIES               16

#define __KERNEL32_CS   (GDT_ENTRY_KERNEL32_CS * 8)
#define __KERNEL_CS     (GDT_ENTRY_KERNEL_CS * 8)
#define __KERNEL_DS     (GDT_ENTRY_KERNEL_DS * 8)
#define __USER32_CS     (GDT_ENTRY_DEFAULT_USER32_CS * 8 + 3)
#define __USER_DS       (GDT_ENTRY_DEFAULT_USER_DS * 8 + 3)
#define __USER_CS       (GDT_ENTRY_DEFAULT_USER_CS * 8 + 3)
#define __TSS_SEL       (GDT_ENTRY_TSS * 8)
#define __CPUNODE_SEG   (GDT_ENTRY_CPUNODE * 8 + 3)

/* Interrupt-stack-table slots (1-based, as the gates name them). */
#define IST_INDEX_DF  0
#define IST_INDEX_NMI 1
#define IST_INDEX_DB  2
#define IST_INDEX_MCE 3

#ifndef __ASSEMBLER__
/* Selector registers, read and written as they are. */
#define savesegment(seg, value) asm volatile("mov %%" #seg ",%k0" : "=r"(value))
#define loadsegment(seg, value) asm volatile("mov %k0, %%" #seg : : "r"(value) : "memory")
#endif
