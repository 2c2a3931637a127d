/* What a PVH loader hands the 32-bit entry, and the guest state it sets. */
#pragma once

#include <vemro/types.h>

#define XEN_HVM_START_MAGIC_VALUE 0x336ec578

struct hvm_start_info {
	u32 magic;
	u32 version;
	u32 flags;
	u32 nr_modules;
	u64 modlist_paddr;
	u64 cmdline_paddr;
	u64 rsdp_paddr;
	u64 memmap_paddr;
	u32 memmap_entries;
	u32 reserved;
};
static_assert(sizeof(struct hvm_start_info) == 56, "hvm_start_info layout");

struct hvm_modlist_entry {
	u64 paddr;
	u64 size;
	u64 cmdline_paddr;
	u64 reserved;
};
static_assert(sizeof(struct hvm_modlist_entry) == 32, "hvm_modlist_entry layout");

struct hvm_memmap_table_entry {
	u64 addr;
	u64 size;
	u32 type;
	u32 reserved;
};
static_assert(sizeof(struct hvm_memmap_table_entry) == 24, "hvm_memmap_table_entry layout");

enum xen_domain_type {
	XEN_NATIVE,
	XEN_PV_DOMAIN,
	XEN_HVM_DOMAIN,
};

struct boot_params;

__BEGIN_DECLS
extern struct hvm_start_info pvh_start_info;
extern unsigned int pvh_start_info_sz;
extern struct boot_params pvh_bootparams;
extern bool xen_pvh;
extern enum xen_domain_type xen_domain_type;
extern u32 xen_start_flags;

void xen_prepare_pvh(void);
void xen_pvh_init(struct boot_params *boot_params);
u64 pvh_get_root_pointer(void);
u32 xen_cpuid_base(void);
void xen_raw_printk(const char *fmt, ...) __printf(1, 2);
__END_DECLS

#define xen_domain() (xen_domain_type != XEN_NATIVE)
#define xen_pv_domain() (xen_domain_type == XEN_PV_DOMAIN)
#define xen_hvm_domain() (xen_domain_type == XEN_HVM_DOMAIN)
