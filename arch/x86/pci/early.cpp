/*
 * Early PCI configuration access: type-1 cycles through the address port
 * 0xCF8 and the data port 0xCFC. Used on the boot CPU before the PCI core
 * exists, so no lock guards the address/data pair.
 */
#include <vemro/types.h>
#include <asm/io.h>
#include <asm/pci-direct.h>

#define PCI_CONF1_ADDRESS_PORT 0xcf8
#define PCI_CONF1_DATA_PORT    0xcfc

static u32 pci_conf1_address(u8 bus, u8 slot, u8 func, u8 offset)
{
	return 0x80000000U | ((u32)bus << 16) | ((u32)(slot & 0x1f) << 11) |
	       ((u32)(func & 0x7) << 8) | (offset & 0xfc);
}

u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(pci_conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS_PORT);
	return inl(PCI_CONF1_DATA_PORT);
}

void write_pci_config(u8 bus, u8 slot, u8 func, u8 offset, u32 val)
{
	outl(pci_conf1_address(bus, slot, func, offset), PCI_CONF1_ADDRESS_PORT);
	outl(val, PCI_CONF1_DATA_PORT);
}
