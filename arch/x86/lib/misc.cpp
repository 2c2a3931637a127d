/* Counting the characters of a decimal number, for aligned bring-up messages. */
#include <vemro/kernel.h>
#include <asm/cpu.h>

int num_digits(int val)
{
	/* The magnitude as unsigned: the most negative int has no positive counterpart. */
	unsigned int v = val < 0 ? 0U - (unsigned int)val : (unsigned int)val;
	unsigned int m = 10;
	int d = 1;

	if (val < 0)
		d++;
	for (int i = 0; i < 9 && m <= v; i++) {
		d++;
		m *= 10;
	}
	return d;
}
