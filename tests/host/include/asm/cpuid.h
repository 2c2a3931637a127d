/* Host stand-in: CPUID answers from the table a test loads (tests/host/shim/cpu_shim.cpp). */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
void native_cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx);
__END_DECLS
#define VEMRO_NATIVE_CPUID_DEFINED
#include "../../../../arch/x86/include/asm/cpuid.h"
