/*
 * The local APIC driver: every register access, end of interrupt and
 * inter-processor interrupt goes through the one selected record.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/cpumask.h>
#include <vemro/percpu-defs.h>

#define APIC_DEFAULT_PHYS_BASE 0xfee00000UL
#define APIC_ID 0x20
#define APIC_LVR 0x30
#define APIC_TASKPRI 0x80
#define APIC_EOI 0xb0
#define APIC_EOI_ACK 0x0
#define APIC_LDR 0xd0
#define APIC_LDR_MASK (0xffu << 24)
#define APIC_DFR 0xe0
#define APIC_DFR_FLAT 0xffffffffu
#define APIC_SPIV 0xf0
#define APIC_ISR 0x100
#define APIC_TMR 0x180
#define APIC_IRR 0x200
#define APIC_ICR 0x300
#define APIC_ICR2 0x310
#define APIC_ICR_BUSY 0x01000
#define APIC_DEST_SELF 0x40000
#define APIC_DEST_ALLINC 0x80000
#define APIC_DEST_ALLBUT 0xc0000
#define APIC_DEST_LOGICAL 0x00800
#define APIC_DEST_PHYSICAL 0x00000
#define APIC_DM_FIXED 0x00000
#define APIC_ARBPRI 0x90
#define APIC_ARBPRI_MASK 0xffu
#define APIC_PROCPRI 0xa0
#define APIC_RRR 0xc0
#define APIC_TPRI_MASK 0xffu
#define APIC_VECTOR_MASK 0xffu
#define APIC_SPIV_APIC_ENABLED (1u << 8)
#define APIC_SPIV_FOCUS_DISABLED (1u << 9)
#define APIC_ESR 0x280
#define APIC_LVTCMCI 0x2f0
#define APIC_LVTT 0x320
#define APIC_LVTTHMR 0x330
#define APIC_LVTPC 0x340
#define APIC_LVT0 0x350
#define APIC_LVT1 0x360
#define APIC_LVTERR 0x370
#define APIC_TMICT 0x380
#define APIC_TMCCT 0x390
#define APIC_TDCR 0x3e0
#define APIC_TDR_DIV_TMBASE (1u << 2)
#define APIC_TDR_DIV_1 0xbu
#define APIC_TDR_DIV_16 0x3u
#define APIC_EFEAT 0x400
#define APIC_ECTRL 0x410
#define APIC_EILVTn(n) (0x500 + 0x10 * (n))
#define APIC_EILVT_NR_MAX 4
#define APIC_EILVT_MASKED (1u << 16)
#define APIC_IR_REGS 8
#define APIC_LVT_MASKED (1u << 16)
#define APIC_LVT_LEVEL_TRIGGER (1u << 15)
#define APIC_LVT_REMOTE_IRR (1u << 14)
#define APIC_INPUT_POLARITY (1u << 13)
#define APIC_SEND_PENDING (1u << 12)
#define APIC_MODE_MASK 0x700u
#define APIC_DM_NMI 0x00400u
#define APIC_DM_INIT 0x00500u
#define APIC_DM_EXTINT 0x00700u
#define APIC_INT_LEVELTRIG 0x08000u
#define APIC_LVT_TIMER_PERIODIC (1u << 17)
#define APIC_LVT_TIMER_TSCDEADLINE (1u << 18)
#define GET_APIC_VERSION(x) ((x) & 0xffu)
#define GET_APIC_MAXLVT(x) (((x) >> 16) & 0xffu)
#define XAPIC_ENABLE (1UL << 11)
#define APIC_BASE_MSR 0x800
#define X2APIC_ENABLE (1UL << 10)

#define MAX_LOCAL_APIC 32768

/* Message levels of "apic=verbose" and "apic=debug". */
#define APIC_QUIET 0
#define APIC_VERBOSE 1
#define APIC_DEBUG 2
#define apic_printk(v, s, a...)                \
	do {                                    \
		if ((v) <= apic_verbosity)     \
			printk(s, ##a);        \
	} while (0)

/* Who takes the external NMI on LINT1. */
#define APIC_EXTNMI_BSP 0
#define APIC_EXTNMI_ALL 1
#define APIC_EXTNMI_NONE 2

enum apic_intr_mode_id {
	APIC_PIC,
	APIC_VIRTUAL_WIRE,
	APIC_VIRTUAL_WIRE_NO_CONFIG,
	APIC_SYMMETRIC_IO,
	APIC_SYMMETRIC_IO_NO_ROUTING,
};

/* Remapping modes an interrupt-remapping unit may enable. */
#define IRQ_REMAP_XAPIC_MODE 0
#define IRQ_REMAP_X2APIC_MODE 1
#define BAD_APICID 0xFFFFu

typedef struct physid_mask {
	unsigned long mask[MAX_LOCAL_APIC / (8 * sizeof(long))];
} physid_mask_t;

struct pt_regs;

struct apic {
	void (*eoi_write)(u32 reg, u32 v);
	void (*native_eoi_write)(u32 reg, u32 v);
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);
	void (*wait_icr_idle)(void);
	u32 (*safe_wait_icr_idle)(void);
	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *msk, int vec);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);
	u32 dest_logical;
	u32 disable_esr;
	u32 irq_delivery_mode;
	u32 irq_dest_mode;
	u32 (*calc_dest_apicid)(unsigned int cpu);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);
	int (*probe)(void);
	int (*acpi_madt_oem_check)(char *oem_id, char *oem_table_id);
	int (*apic_id_valid)(u32 apicid);
	int (*apic_id_registered)(void);
	bool (*check_apicid_used)(physid_mask_t *map, int apicid);
	void (*init_apic_ldr)(void);
	void (*ioapic_phys_id_map)(physid_mask_t *phys_map, physid_mask_t *retmap);
	void (*setup_apic_routing)(void);
	int (*cpu_present_to_apicid)(int mps_cpu);
	void (*apicid_to_cpu_present)(int phys_apicid, physid_mask_t *retmap);
	int (*check_phys_apicid_present)(int phys_apicid);
	int (*phys_pkg_id)(int cpuid_apic, int index_msb);
	u32 (*get_apic_id)(unsigned long x);
	u32 (*set_apic_id)(unsigned int id);
	int (*wakeup_secondary_cpu)(int apicid, unsigned long start_eip);
	void (*inquire_remote_apic)(int apicid);
	const char *name;
};

__BEGIN_DECLS
extern struct apic *apic;
extern struct apic apic_noop;
extern struct apic apic_flat;
extern struct apic apic_physflat;
extern struct apic apic_x2apic_phys;
extern struct apic apic_x2apic_cluster;
extern int apic_verbosity;
extern int x2apic_mode;
extern int x2apic_phys;
extern physid_mask_t phys_cpu_present_map;
/* The local APIC is not used ("nolapic", or the CPU lacks one). */
extern int disable_apic;

DECLARE_PER_CPU(u16, x86_cpu_to_apicid);
DECLARE_PER_CPU(u16, x86_bios_cpu_apicid);
DECLARE_PER_CPU(u32, x86_cpu_to_logical_apicid);

u32 native_apic_mem_read(u32 reg);
void native_apic_mem_write(u32 reg, u32 v);
void native_apic_wait_icr_idle(void);
u32 native_safe_apic_wait_icr_idle(void);
void native_apic_icr_write(u32 low, u32 id);
u64 native_apic_icr_read(void);
int default_cpu_present_to_apicid(int mps_cpu);
int default_check_phys_apicid_present(int phys_apicid);
int default_apic_id_valid(u32 apicid);
bool default_check_apicid_used(physid_mask_t *map, int apicid);
void default_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap);
void physid_set_mask_of_physid(int physid, physid_mask_t *map);
u32 apic_default_calc_apicid(unsigned int cpu);
u32 apic_flat_calc_apicid(unsigned int cpu);
void default_inquire_remote_apic(int apicid);
int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id);
void default_setup_apic_routing(void);
void apic_set_eoi_write(void (*eoi_write)(u32 reg, u32 v));

/* Inter-processor interrupts through the selected driver's command register. */
void apic_send_IPI(int cpu, int vector);
void apic_send_IPI_mask(const struct cpumask *mask, int vector);
void apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector);
void apic_send_IPI_allbutself(int vector);
void apic_send_IPI_all(int vector);
void apic_send_IPI_self(int vector);

/* Start-up of the local APIC, from the APIC set-up code. */
void init_apic_mappings(void);
void init_bsp_APIC(void);
void enable_IR_x2apic(void);
extern unsigned long apic_phys;
extern u32 boot_cpu_physical_apicid;
extern u8 boot_cpu_apic_version;
extern enum apic_intr_mode_id apic_intr_mode;
extern int pic_mode;
extern unsigned int max_physical_apicid;
int lapic_get_maxlvt(void);
void apic_intr_mode_select(void);
void apic_intr_mode_init(void);
void setup_local_APIC(void);
void lapic_setup_esr(void);
void apic_ap_setup(void);
void clear_local_APIC(void);
void apic_soft_disable(void);
void disable_local_APIC(void);
void lapic_shutdown(void);
void disconnect_bsp_APIC(int virt_wire_setup);
void sync_Arb_IDs(void);
int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask);
bool apic_is_x2apic_enabled(void);
void check_x2apic(void);
void x2apic_setup(void);
int generic_processor_info(int apicid, int version);
bool apic_id_is_primary_thread(unsigned int apicid);
void smp_error_interrupt(struct pt_regs *regs);

/* The firmware's FADT asks for physical destination mode (revision above 2, flag bit 19). */
bool acpi_fadt_apic_physical(void);
__END_DECLS

static inline void apic_wait_icr_idle(void) { apic->wait_icr_idle(); }
static inline u32 apic_read(u32 reg) { return apic->read(reg); }
static inline void apic_write(u32 reg, u32 val) { apic->write(reg, val); }
static inline void apic_eoi(void) { apic->eoi_write(APIC_EOI, APIC_EOI_ACK); }
static inline u32 read_apic_id(void) { return apic->get_apic_id(apic_read(APIC_ID)); }
static inline u32 hard_smp_processor_id(void) { return read_apic_id(); }
static inline void ack_APIC_irq(void) { apic_eoi(); }
