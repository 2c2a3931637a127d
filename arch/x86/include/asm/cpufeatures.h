/*
 * Feature and bug numbers: word * 32 + bit in the capability words of
 * struct cpuinfo_x86 (words by CPUID leaf, the bug word last). Only the
 * numbers the tree uses so far are named here.
 */
#pragma once

#define NCAPINTS 19 /* feature words */
#define NBUGINTS 1  /* bug words */

/* Word 0: CPUID 1 EDX. */
#define X86_FEATURE_FPU  (0 * 32 + 0)
#define X86_FEATURE_PSE  (0 * 32 + 3)
#define X86_FEATURE_TSC  (0 * 32 + 4)
#define X86_FEATURE_MSR  (0 * 32 + 5)
#define X86_FEATURE_PAE  (0 * 32 + 6)
#define X86_FEATURE_APIC (0 * 32 + 9)
#define X86_FEATURE_PGE  (0 * 32 + 13)
#define X86_FEATURE_CMOV (0 * 32 + 15)
#define X86_FEATURE_PAT  (0 * 32 + 16)
#define X86_FEATURE_CLFLUSH (0 * 32 + 19)
#define X86_FEATURE_FXSR (0 * 32 + 24)
#define X86_FEATURE_XMM  (0 * 32 + 25)
#define X86_FEATURE_XMM2 (0 * 32 + 26)

/* Word 1: CPUID 0x80000001 EDX. */
#define X86_FEATURE_SYSCALL (1 * 32 + 11)
#define X86_FEATURE_NX      (1 * 32 + 20)
#define X86_FEATURE_GBPAGES (1 * 32 + 26)
#define X86_FEATURE_RDTSCP  (1 * 32 + 27)
#define X86_FEATURE_LM      (1 * 32 + 29)

/* Word 3: set by kernel code. */
#define X86_FEATURE_CONSTANT_TSC (3 * 32 + 8)
#define X86_FEATURE_UP       (3 * 32 + 9)
#define X86_FEATURE_REP_GOOD (3 * 32 + 16)
#define X86_FEATURE_TSC_KNOWN_FREQ (3 * 32 + 17)
#define X86_FEATURE_NOPL     (3 * 32 + 20)
#define X86_FEATURE_TSC_RELIABLE (3 * 32 + 23)
#define X86_FEATURE_NONSTOP_TSC (3 * 32 + 24)

/* Word 4: CPUID 1 ECX. */
#define X86_FEATURE_XMM3       (4 * 32 + 0)
#define X86_FEATURE_PCID       (4 * 32 + 17)
#define X86_FEATURE_X2APIC     (4 * 32 + 21)
#define X86_FEATURE_POPCNT     (4 * 32 + 23)
#define X86_FEATURE_XSAVE      (4 * 32 + 26)
#define X86_FEATURE_AVX        (4 * 32 + 28)
#define X86_FEATURE_RDRAND     (4 * 32 + 30)
#define X86_FEATURE_HYPERVISOR (4 * 32 + 31)

/* Word 6: CPUID 0x80000001 ECX. */
#define X86_FEATURE_LAHF_LM (6 * 32 + 0)

/* Word 9: CPUID 7.0 EBX. */
#define X86_FEATURE_FSGSBASE (9 * 32 + 0)
#define X86_FEATURE_SMEP     (9 * 32 + 7)
#define X86_FEATURE_ERMS     (9 * 32 + 9)
#define X86_FEATURE_INVPCID  (9 * 32 + 10)
#define X86_FEATURE_SMAP     (9 * 32 + 20)

/* Word 16: CPUID 7.0 ECX. */
#define X86_FEATURE_UMIP (16 * 32 + 2)
#define X86_FEATURE_PKU  (16 * 32 + 3)
