/* Host stand-in: configuration reads answer from the test's table (tests/host/shim/cpu_shim.cpp). */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset);
__END_DECLS
