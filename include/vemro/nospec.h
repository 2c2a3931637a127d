/* Bounds checks that hold under speculation too. */
#pragma once

/* @index if it is below @size, else 0, decided without a branch a misprediction could skip. */
static inline unsigned long array_index_nospec(unsigned long index, unsigned long size)
{
	unsigned long mask;

	asm volatile("cmp %1,%2; sbb %0,%0;" : "=r"(mask) : "g"(size), "r"(index) : "cc");
	return index & mask;
}
