/* The random-number instruction's self-test comes with the smaller CPU features. */
#include <asm/cpufeature.h>

__stub void x86_init_rdrand(struct cpuinfo_x86 *c)
{
}
