/* The hardware layouts of the FPU save areas and the per-task FPU record. */
#pragma once

#include <vemro/types.h>

/* FNSAVE image. */
struct fregs_state {
	u32 cwd, swd, twd, fip, fcs, foo, fos;
	u32 st_space[20];
	u32 status;
};
static_assert(sizeof(struct fregs_state) == 112, "FNSAVE image");

/* FXSAVE image, 64-bit form. */
struct fxregs_state {
	u16 cwd;
	u16 swd;
	u16 twd;
	u16 fop;
	u64 rip;
	u64 rdp;
	u32 mxcsr;
	u32 mxcsr_mask;
	u32 st_space[32];
	u32 xmm_space[64];
	u32 padding[12];
	u32 sw_reserved[12];
} __attribute__((aligned(16)));
static_assert(sizeof(struct fxregs_state) == 512, "FXSAVE image");

struct xstate_header {
	u64 xfeatures;
	u64 xcomp_bv;
	u64 reserved[6];
} __attribute__((packed));
static_assert(sizeof(struct xstate_header) == 64, "XSAVE header");

struct xregs_state {
	struct fxregs_state i387;
	struct xstate_header header;
	u8 extended_state_area[];
} __attribute__((packed, aligned(64)));

struct swregs_state {
	u32 cwd, swd, twd, fip, fcs, foo, fos;
	u32 st_space[20];
	u8 ftop, changed, lookahead, no_update, rm, alimit;
	struct math_emu_info *info;
	u32 entry_eip;
};

/* The record is declared at its largest; only fpu_kernel_xstate_size bytes of it are used. */
union fpregs_state {
	struct fregs_state fsave;
	struct fxregs_state fxsave;
	struct swregs_state soft;
	struct xregs_state xsave;
	u8 __padding[4096];
};

struct fpu {
	unsigned int last_cpu;	/* CPU whose registers hold this state; ~0 for none */
	unsigned long avx512_timestamp;
	union fpregs_state state __attribute__((aligned(64)));
};

/* Components of the XSAVE area. */
enum xfeature {
	XFEATURE_FP,
	XFEATURE_SSE,
	XFEATURE_YMM,
	XFEATURE_BNDREGS,
	XFEATURE_BNDCSR,
	XFEATURE_OPMASK,
	XFEATURE_ZMM_Hi256,
	XFEATURE_Hi16_ZMM,
	XFEATURE_PT_UNIMPLEMENTED_SO_FAR,
	XFEATURE_PKRU,
	XFEATURE_MAX,
};

#define XFEATURE_MASK_FP         (1ULL << XFEATURE_FP)
#define XFEATURE_MASK_SSE        (1ULL << XFEATURE_SSE)
#define XFEATURE_MASK_YMM        (1ULL << XFEATURE_YMM)
#define XFEATURE_MASK_FPSSE      (XFEATURE_MASK_FP | XFEATURE_MASK_SSE)
#define XFEATURE_MASK_AVX512     0xe0ULL
#define XFEATURE_MASK_SUPERVISOR (1ULL << XFEATURE_PT_UNIMPLEMENTED_SO_FAR)
#define XFEATURE_MASK_PKRU       (1ULL << XFEATURE_PKRU)
#define XCNTXT_MASK              0x2ffULL

struct pkru_state {
	u32 pkru;
	u32 pad;
};
