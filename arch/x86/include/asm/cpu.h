/* Small processor-level helpers. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* The family, model and stepping fields of a CPUID leaf 1 signature, extended fields included. */
unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
unsigned int x86_stepping(unsigned int sig);

/* Write back and invalidate the caches of one CPU, or of every online CPU (returns 0). */
void wbinvd_on_cpu(int cpu);
int wbinvd_on_all_cpus(void);
__END_DECLS

__BEGIN_DECLS
/* Characters of @val in decimal, a minus sign included. */
int num_digits(int val);
__END_DECLS
