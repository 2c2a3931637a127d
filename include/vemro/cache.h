/* Processor cache geometry the allocators align to. */
#pragma once

#define L1_CACHE_SHIFT 6
#define L1_CACHE_BYTES (1 << L1_CACHE_SHIFT)
#define SMP_CACHE_BYTES L1_CACHE_BYTES

/*
 * The boot CPU's cache alignment. Every x86-64 processor the kernel runs
 * on has 64-byte lines; the CPU identification code will report the
 * detected value.
 */
static inline int cache_line_size(void) { return L1_CACHE_BYTES; }
