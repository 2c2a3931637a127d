/* PCI configuration access through the legacy I/O mechanism, usable before the PCI core. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset);
void write_pci_config(u8 bus, u8 slot, u8 func, u8 offset, u32 val);
__END_DECLS
