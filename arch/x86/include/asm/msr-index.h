/* Model-specific register numbers used by the kernel. */
#pragma once

#define MSR_EFER            0xc0000080
#define MSR_STAR            0xc0000081
#define MSR_LSTAR           0xc0000082
#define MSR_CSTAR           0xc0000083
#define MSR_SYSCALL_MASK    0xc0000084
#define MSR_IA32_SYSENTER_CS  0x00000174
#define MSR_IA32_SYSENTER_ESP 0x00000175
#define MSR_IA32_SYSENTER_EIP 0x00000176
#define MSR_FS_BASE         0xc0000100
#define MSR_GS_BASE         0xc0000101
#define MSR_KERNEL_GS_BASE  0xc0000102
#define MSR_IA32_MISC_ENABLE 0x000001a0
#define MSR_IA32_MISC_ENABLE_XD_DISABLE_BIT 34
#define MSR_K7_HWCR         0xc0010015
#define MSR_K7_HWCR_SSE_DISABLE_BIT 15
#define MSR_IA32_CR_PAT     0x00000277
#define MSR_IA32_APICBASE   0x0000001b
