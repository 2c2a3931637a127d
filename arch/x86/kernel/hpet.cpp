/*
 * The HPET: its main counter as the clock source "hpet", channel 0 in the
 * legacy replacement route as the device behind IRQ 0, channel 1 as the
 * CMOS clock's periodic, alarm and update interrupts, and the channels
 * nobody takes left to the character device. A block that fails any
 * start-up check is dropped whole: no mapping and no address remain.
 */
#include <vemro/clockchips.h>
#include <vemro/clocksource.h>
#include <vemro/cpumask.h>
#include <vemro/delay.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/irqflags.h>
#include <vemro/preempt.h>
#include <vemro/printk.h>
#include <vemro/ratelimit.h>
#include <vemro/slab.h>
#include <vemro/smp.h>
#include <vemro/bcd.h>
#include <vemro/rtc.h>
#include <vemro/irqreturn.h>
#include <vemro/string.h>
#include <vemro/time64.h>
#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/time.h>
#include <asm/timex.h>

struct hpet_channel {
	struct clock_event_device evt;
	unsigned int num;
	unsigned int cpu;
	unsigned int irq;
	unsigned int in_use;
	enum hpet_mode mode;
	unsigned int boot_cfg;
	char name[10];
};

struct hpet_base {
	unsigned int nr_channels;
	unsigned int nr_clockevents;
	unsigned int boot_cfg;
	struct hpet_channel *channels;
};

unsigned long hpet_freq;
bool hpet_force_user;
bool hpet_msi_disable;

static void *hpet_virt_address;
static struct hpet_base hpet_base;
static bool hpet_legacy_int_enabled;
static bool boot_hpet_disable;
static bool hpet_verbose;
static struct clock_event_device *hpet_legacy_evt;

static inline struct hpet_channel *clockevent_to_channel(struct clock_event_device *evt)
{
	return container_of(evt, struct hpet_channel, evt);
}

u32 hpet_readl(unsigned int a)
{
	return readl((char *)hpet_virt_address + a);
}

static inline void hpet_writel(u32 d, unsigned int a)
{
	writel(d, (char *)hpet_virt_address + a);
}

static inline void hpet_set_mapping(void)
{
	hpet_virt_address = ioremap(hpet_address, HPET_MMAP_SIZE);
}

static inline void hpet_clear_mapping(void)
{
	iounmap(hpet_virt_address);
	hpet_virt_address = nullptr;
}

/* "hpet=disable,force,verbose": each word matched on its leading characters. */
static int __init hpet_setup(char *str)
{
	while (str) {
		char *next = strchr(str, ',');

		if (next)
			*next++ = 0;
		if (!strncmp("disable", str, 7))
			boot_hpet_disable = true;
		if (!strncmp("force", str, 5))
			hpet_force_user = true;
		if (!strncmp("verbose", str, 7))
			hpet_verbose = true;
		str = next;
	}
	return 1;
}
__setup("hpet=", hpet_setup);

static int __init disable_hpet(char *str)
{
	boot_hpet_disable = true;
	return 1;
}
__setup("nohpet", disable_hpet);

static inline bool is_hpet_capable(void)
{
	return !boot_hpet_disable && hpet_address;
}

bool is_hpet_enabled(void)
{
	return is_hpet_capable() && hpet_legacy_int_enabled;
}

static void _hpet_print_config(const char *function, int line)
{
	u32 i, id, period, cfg, status, channels, l, h;

	pr_info("hpet: %s(%d):\n", function, line);

	id = hpet_readl(HPET_ID);
	period = hpet_readl(HPET_PERIOD);
	pr_info("hpet: ID: 0x%x, PERIOD: 0x%x\n", id, period);

	cfg = hpet_readl(HPET_CFG);
	status = hpet_readl(HPET_STATUS);
	pr_info("hpet: CFG: 0x%x, STATUS: 0x%x\n", cfg, status);

	l = hpet_readl(HPET_COUNTER);
	h = hpet_readl(HPET_COUNTER + 4);
	pr_info("hpet: COUNTER_l: 0x%x, COUNTER_h: 0x%x\n", l, h);

	channels = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	for (i = 0; i < channels; i++) {
		l = hpet_readl(HPET_Tn_CFG(i));
		h = hpet_readl(HPET_Tn_CFG(i) + 4);
		pr_info("hpet: T%d: CFG_l: 0x%x, CFG_h: 0x%x\n", i, l, h);

		l = hpet_readl(HPET_Tn_CMP(i));
		h = hpet_readl(HPET_Tn_CMP(i) + 4);
		pr_info("hpet: T%d: CMP_l: 0x%x, CMP_h: 0x%x\n", i, l, h);

		l = hpet_readl(HPET_Tn_ROUTE(i));
		h = hpet_readl(HPET_Tn_ROUTE(i) + 4);
		pr_info("hpet: T%d ROUTE_l: 0x%x, ROUTE_h: 0x%x\n", i, l, h);
	}
}

#define hpet_print_config()                                          \
	do {                                                         \
		if (hpet_verbose)                                    \
			_hpet_print_config(__func__, __LINE__);      \
	} while (0)

/* ---- The main counter ---- */

static void hpet_stop_counter(void)
{
	u32 cfg = hpet_readl(HPET_CFG);

	cfg &= ~HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}

static void hpet_reset_counter(void)
{
	hpet_writel(0, HPET_COUNTER);
	hpet_writel(0, HPET_COUNTER + 4);
}

static void hpet_start_counter(void)
{
	unsigned int cfg = hpet_readl(HPET_CFG);

	cfg |= HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}

static void hpet_restart_counter(void)
{
	hpet_stop_counter();
	hpet_reset_counter();
	hpet_start_counter();
}

static void hpet_resume_counter(struct clocksource *cs)
{
	hpet_restart_counter();
}

static void hpet_enable_legacy_int(void)
{
	unsigned int cfg = hpet_readl(HPET_CFG);

	cfg |= HPET_CFG_LEGACY;
	hpet_writel(cfg, HPET_CFG);
	hpet_legacy_int_enabled = true;
}

/* ---- Clock-event operations of any channel ---- */

static int hpet_clkevt_set_state_periodic(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg, cmp, now;
	u64 delta;

	hpet_stop_counter();
	delta = ((u64)TICK_NSEC * evt->mult) >> evt->shift;

	now = hpet_readl(HPET_COUNTER);
	cmp = now + (unsigned int)delta;
	cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg |= HPET_TN_ENABLE | HPET_TN_PERIODIC | HPET_TN_SETVAL | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	hpet_writel(cmp, HPET_Tn_CMP(channel));
	udelay(1);
	/*
	 * With the accumulator bit set the first write loads the comparator
	 * and the second the period; some blocks ignore the second write
	 * unless it comes a little later.
	 */
	hpet_writel((unsigned int)delta, HPET_Tn_CMP(channel));
	hpet_start_counter();
	hpet_print_config();
	return 0;
}

static int hpet_clkevt_set_state_oneshot(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg;

	cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	return 0;
}

static int hpet_clkevt_set_state_shutdown(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg;

	cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	return 0;
}

static int hpet_clkevt_legacy_resume(struct clock_event_device *evt)
{
	hpet_enable_legacy_int();
	hpet_print_config();
	return 0;
}

static int hpet_clkevt_set_next_event(unsigned long delta, struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	u32 cnt;
	s32 res;

	cnt = hpet_readl(HPET_COUNTER);
	cnt += (u32)delta;
	hpet_writel(cnt, HPET_Tn_CMP(channel));

	/*
	 * The comparator matches on equality: if the counter went past the
	 * target while it was written, the event would come only after a
	 * full wrap. Too close counts as missed, and the caller retries
	 * with a longer delta.
	 */
	res = (s32)(cnt - hpet_readl(HPET_COUNTER));
	return res < HPET_MIN_CYCLES ? -ETIME : 0;
}

static void hpet_init_clockevent(struct hpet_channel *hc, unsigned int rating)
{
	struct clock_event_device *evt = &hc->evt;

	evt->rating = (int)rating;
	evt->irq = (int)hc->irq;
	evt->name = hc->name;
	evt->cpumask = cpumask_of(hc->cpu);
	evt->set_state_oneshot = hpet_clkevt_set_state_oneshot;
	evt->set_next_event = hpet_clkevt_set_next_event;
	evt->set_state_shutdown = hpet_clkevt_set_state_shutdown;

	evt->features = CLOCK_EVT_FEAT_ONESHOT;
	if (hc->boot_cfg & HPET_TN_PERIODIC) {
		evt->features |= CLOCK_EVT_FEAT_PERIODIC;
		evt->set_state_periodic = hpet_clkevt_set_state_periodic;
	}
}

static void __init hpet_legacy_clockevent_register(struct hpet_channel *hc)
{
	/* Channel 0 in the legacy route serves the boot CPU through IRQ 0. */
	hc->cpu = smp_processor_id();
	strscpy(hc->name, "hpet", sizeof(hc->name));
	hpet_init_clockevent(hc, 50);

	hc->evt.tick_resume = hpet_clkevt_legacy_resume;
	/* The legacy channel always runs periodic when asked, whatever its boot set-up said. */
	hc->evt.features |= CLOCK_EVT_FEAT_PERIODIC;
	hc->evt.set_state_periodic = hpet_clkevt_set_state_periodic;

	hpet_enable_legacy_int();
	clockevents_config_and_register(&hc->evt, (u32)hpet_freq, HPET_MIN_PROG_DELTA, 0x7FFFFFFF);
	global_clock_event = &hc->evt;
	hpet_legacy_evt = &hc->evt;
	pr_debug("hpet: Clockevent registered\n");
}

/* ---- The clock source ---- */

/*
 * Reading the counter is slow (an uncached bus access), and under
 * contention every CPU would queue for it: concurrent readers share one
 * read. The low half of the word is a lock, the high half the value read
 * under it; who finds the lock taken waits for a new value instead.
 */
static u64 hpet_cache_word __aligned(8);

#define HPET_CACHE_LOCK(w)  ((u32)(w))
#define HPET_CACHE_VALUE(w) ((u32)((w) >> 32))

static u64 read_hpet(struct clocksource *cs)
{
	unsigned long flags;
	u64 old, w;

	if (in_nmi())
		return (u64)hpet_readl(HPET_COUNTER);

	old = __atomic_load_n(&hpet_cache_word, __ATOMIC_RELAXED);
	if (!HPET_CACHE_LOCK(old)) {
		u64 locked = old | 1;

		local_irq_save(flags);
		if (__atomic_compare_exchange_n(&hpet_cache_word, &old, locked, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED)) {
			u32 value = hpet_readl(HPET_COUNTER);

			__atomic_store_n(&hpet_cache_word, (u64)value << 32, __ATOMIC_RELEASE);
			local_irq_restore(flags);
			return (u64)value;
		}
		local_irq_restore(flags);
	}

	/* Someone else reads: their value is fresh enough once it is new or the lock is free. */
	do {
		cpu_relax();
		w = __atomic_load_n(&hpet_cache_word, __ATOMIC_ACQUIRE);
	} while (HPET_CACHE_VALUE(w) == HPET_CACHE_VALUE(old) && HPET_CACHE_LOCK(w));
	return (u64)HPET_CACHE_VALUE(w);
}

static struct clocksource clocksource_hpet = {
	.read = read_hpet,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "hpet",
	.rating = 250,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	.resume = hpet_resume_counter,
};

/*
 * The counter must move within 200,000 TSC cycles; the TSC is read
 * directly because the clock-source machinery is not running yet.
 */
static bool __init hpet_counting(void)
{
	u64 start, now, t1;

	hpet_restart_counter();

	t1 = hpet_readl(HPET_COUNTER);
	start = rdtsc();

	do {
		if (t1 != hpet_readl(HPET_COUNTER))
			return true;
		now = rdtsc();
	} while ((now - start) < 200000UL);

	return false;
}

static bool __init hpet_cfg_working(void)
{
	for (int i = 0; i < 1000; i++) {
		if (hpet_readl(HPET_CFG) != 0xFFFFFFFF)
			return true;
	}
	pr_warn("hpet: Config register invalid. Disabling HPET\n");
	return false;
}

int __init hpet_enable(void)
{
	u32 id, period, cfg;
	unsigned int i, channels;
	struct hpet_channel *hc;
	u64 freq;

	if (!is_hpet_capable())
		return 0;

	hpet_set_mapping();
	if (!hpet_virt_address)
		return 0;

	if (!hpet_cfg_working())
		goto out_nohpet;

	/* The period is in femtoseconds; a value outside the sane range means a broken block. */
	period = hpet_readl(HPET_PERIOD);
	if (period < HPET_MIN_PERIOD || period > HPET_MAX_PERIOD)
		goto out_nohpet;

	freq = FSEC_PER_SEC;
	freq /= period;
	hpet_freq = (unsigned long)freq;

	id = hpet_readl(HPET_ID);
	hpet_print_config();

	channels = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	/* Fewer than two channels cannot stand in for both legacy interrupts. */
	if (channels < 2)
		goto out_nohpet;

	hc = (struct hpet_channel *)kcalloc(channels, sizeof(*hc), GFP_KERNEL);
	if (!hc) {
		pr_warn("hpet: Disabling HPET.\n");
		goto out_nohpet;
	}
	hpet_base.channels = hc;
	hpet_base.nr_channels = channels;

	/* Put the block into a known state: counter stopped, no legacy route. */
	cfg = hpet_readl(HPET_CFG);
	hpet_base.boot_cfg = cfg;
	cfg &= ~(HPET_CFG_ENABLE | HPET_CFG_LEGACY);
	hpet_writel(cfg, HPET_CFG);
	if (cfg)
		pr_warn("hpet: Global config: Unknown bits %#x\n", cfg);

	for (i = 0; i < channels; i++, hc++) {
		hc->num = i;

		cfg = hpet_readl(HPET_Tn_CFG(i));
		hc->boot_cfg = cfg;
		hc->irq = (cfg & HPET_TN_ROUTE) >> HPET_TN_ROUTE_SHIFT;

		cfg &= ~(HPET_TN_ENABLE | HPET_TN_LEVEL | HPET_TN_FSB);
		hpet_writel(cfg, HPET_Tn_CFG(i));

		cfg &= ~(HPET_TN_PERIODIC | HPET_TN_PERIODIC_CAP | HPET_TN_64BIT_CAP | HPET_TN_32BIT |
			 HPET_TN_ROUTE | HPET_TN_FSB | HPET_TN_FSB_CAP);
		/* The high half holds the routing capabilities: not configuration. */
		if (cfg)
			pr_warn("hpet: Channel #%u config: Unknown bits %#x\n", i, cfg);
	}
	hpet_print_config();

	if (!hpet_counting()) {
		pr_warn("hpet: Counter not counting. HPET disabled\n");
		goto out_nohpet;
	}

	clocksource_register_hz(&clocksource_hpet, (u32)hpet_freq);

	if (id & HPET_ID_LEGSUP) {
		hpet_legacy_clockevent_register(&hpet_base.channels[0]);
		hpet_base.channels[0].mode = HPET_MODE_LEGACY;
		hpet_base.channels[1].mode = HPET_MODE_LEGACY;
		return 1;
	}
	return 0;

out_nohpet:
	kfree(hpet_base.channels);
	hpet_base.channels = nullptr;
	hpet_base.nr_channels = 0;
	hpet_clear_mapping();
	hpet_address = 0;
	return 0;
}

/*
 * The channels the kernel does not use go to the character device; the
 * per-CPU channels need message-signalled interrupts, which have no
 * domain here yet, so none is reserved.
 */
extern "C" int __init hpet_late_init(void)
{
	unsigned int i;

	if (!hpet_address)
		return -ENODEV;
	if (!hpet_virt_address)
		return -ENODEV;

	hpet_base.nr_clockevents = 0;
	for (i = 0; i < hpet_base.nr_channels; i++) {
		if (hpet_base.channels[i].mode == HPET_MODE_UNUSED)
			hpet_base.channels[i].mode = HPET_MODE_DEVICE;
	}
	hpet_print_config();
	return 0;
}
fs_initcall(hpet_late_init);

void hpet_disable(void)
{
	unsigned int i;
	u32 cfg;

	if (!is_hpet_capable() || !hpet_virt_address)
		return;

	/* Restore the boot set-up with the counter stopped, then start it if it ran. */
	cfg = hpet_base.boot_cfg;
	cfg &= ~HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);

	for (i = 0; i < hpet_base.nr_channels; i++)
		hpet_writel(hpet_base.channels[i].boot_cfg, HPET_Tn_CFG(i));

	if (hpet_base.boot_cfg & HPET_CFG_ENABLE)
		hpet_writel(hpet_base.boot_cfg, HPET_CFG);
}

/* ---- The CMOS clock's interrupts on channel 1 ---- */

#define DEFAULT_RTC_INT_FREQ 64
#define DEFAULT_RTC_SHIFT    6
#define RTC_NUM_INTS         1

static unsigned long hpet_rtc_flags;
static int hpet_prev_update_sec;
static struct rtc_time hpet_alarm_time;
static unsigned long hpet_pie_count;
static u32 hpet_t1_cmp;
static u32 hpet_default_delta;
static u32 hpet_pie_delta;
static unsigned long hpet_pie_limit;
static rtc_irq_handler irq_handler;

/* The counter wraps: compare by the sign of the difference. */
static inline int hpet_cnt_ahead(u32 c1, u32 c2)
{
	return (s32)(c2 - c1) < 0;
}

int hpet_register_irq_handler(rtc_irq_handler handler)
{
	if (!is_hpet_enabled())
		return -ENODEV;
	if (irq_handler)
		return -EBUSY;

	irq_handler = handler;
	return 0;
}

void hpet_unregister_irq_handler(rtc_irq_handler handler)
{
	if (!is_hpet_enabled())
		return;

	irq_handler = nullptr;
	hpet_rtc_flags = 0;
}

/* The cycles between two channel-1 interrupts. */
static u32 hpet_rtc_delta(void)
{
	if ((hpet_rtc_flags & RTC_PF) && !hpet_pie_limit)
		return hpet_pie_delta;
	return hpet_default_delta;
}

int hpet_rtc_timer_init(void)
{
	unsigned int cfg, cnt;
	unsigned long flags;

	if (!is_hpet_enabled())
		return 0;

	if (!hpet_default_delta) {
		struct clock_event_device *evt = hpet_legacy_evt;
		u64 clc;

		clc = (u64)evt->mult * NSEC_PER_SEC;
		clc >>= evt->shift + DEFAULT_RTC_SHIFT;
		hpet_default_delta = (u32)clc;
	}

	u32 delta = hpet_rtc_delta();

	local_irq_save(flags);
	cnt = delta + hpet_readl(HPET_COUNTER);
	hpet_writel(cnt, HPET_Tn_CMP(1));
	hpet_t1_cmp = cnt;

	cfg = hpet_readl(HPET_Tn_CFG(1));
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(1));
	local_irq_restore(flags);
	return 1;
}

static void hpet_disable_rtc_channel(void)
{
	u32 cfg = hpet_readl(HPET_Tn_CFG(1));

	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_Tn_CFG(1));
}

int hpet_mask_rtc_irq_bit(unsigned long bit_mask)
{
	if (!is_hpet_enabled())
		return 0;

	hpet_rtc_flags &= ~bit_mask;
	if (!hpet_rtc_flags)
		hpet_disable_rtc_channel();
	return 1;
}

int hpet_set_rtc_irq_bit(unsigned long bit_mask)
{
	unsigned long oldbits = hpet_rtc_flags;

	if (!is_hpet_enabled())
		return 0;

	hpet_rtc_flags |= bit_mask;
	if ((bit_mask & RTC_UF) && !(oldbits & RTC_UF))
		hpet_prev_update_sec = -1;
	if (!oldbits)
		hpet_rtc_timer_init();
	return 1;
}

int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec)
{
	if (!is_hpet_enabled())
		return 0;

	hpet_alarm_time.tm_hour = hrs;
	hpet_alarm_time.tm_min = min;
	hpet_alarm_time.tm_sec = sec;
	return 1;
}

int hpet_set_periodic_freq(unsigned long freq)
{
	u64 clc;

	if (!is_hpet_enabled())
		return 0;

	if (freq <= DEFAULT_RTC_INT_FREQ) {
		hpet_pie_limit = DEFAULT_RTC_INT_FREQ / freq;
	} else {
		struct clock_event_device *evt = hpet_legacy_evt;

		clc = (u64)evt->mult * NSEC_PER_SEC;
		clc /= freq;
		clc >>= evt->shift;
		hpet_pie_delta = (u32)clc;
		hpet_pie_limit = 0;
	}
	return 1;
}

int hpet_rtc_dropped_irq(void)
{
	return is_hpet_enabled();
}

/* Steps comparator 1 past the counter; each extra step is an interrupt that came too late. */
static void hpet_rtc_timer_reinit(void)
{
	unsigned int delta;
	int lost_ints = -1;

	if (unlikely(!hpet_rtc_flags))
		hpet_disable_rtc_channel();

	delta = hpet_rtc_delta();

	do {
		hpet_t1_cmp += delta;
		hpet_writel(hpet_t1_cmp, HPET_Tn_CMP(1));
		lost_ints++;
	} while (!hpet_cnt_ahead(hpet_t1_cmp, hpet_readl(HPET_COUNTER)));

	if (lost_ints) {
		static DEFINE_RATELIMIT_STATE(lost_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

		if (hpet_rtc_flags & RTC_PF)
			hpet_pie_count += (unsigned long)lost_ints;
		if (__ratelimit(&lost_rs))
			pr_warn("hpet: Lost %d RTC interrupts\n", lost_ints);
	}
}

/* The CMOS clock's hour, minute and second, waiting out an update in progress. */
static void hpet_read_cmos_hms(struct rtc_time *t)
{
	spin_irqsave_guard guard(&rtc_lock);

	while (rtc_cmos_read(0x0a) & 0x80)
		cpu_relax();
	t->tm_sec = bcd2bin(rtc_cmos_read(0x00));
	t->tm_min = bcd2bin(rtc_cmos_read(0x02));
	t->tm_hour = bcd2bin(rtc_cmos_read(0x04));
}

irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id)
{
	struct rtc_time curr_time;
	unsigned long rtc_int_flag = 0;

	hpet_rtc_timer_reinit();
	memset(&curr_time, 0, sizeof(curr_time));

	if (hpet_rtc_flags & (RTC_UF | RTC_AF))
		hpet_read_cmos_hms(&curr_time);

	if (hpet_rtc_flags & RTC_UF) {
		if (curr_time.tm_sec != hpet_prev_update_sec) {
			if (hpet_prev_update_sec >= 0)
				rtc_int_flag = RTC_UF;
			hpet_prev_update_sec = curr_time.tm_sec;
		}
	}

	if (hpet_rtc_flags & RTC_PF) {
		if (++hpet_pie_count >= hpet_pie_limit) {
			rtc_int_flag |= RTC_PF;
			hpet_pie_count = 0;
		}
	}

	if ((hpet_rtc_flags & RTC_AF) && curr_time.tm_sec == hpet_alarm_time.tm_sec &&
	    curr_time.tm_min == hpet_alarm_time.tm_min && curr_time.tm_hour == hpet_alarm_time.tm_hour)
		rtc_int_flag |= RTC_AF;

	if (rtc_int_flag) {
		rtc_int_flag |= (RTC_IRQF | (RTC_NUM_INTS << 8));
		if (irq_handler)
			irq_handler((int)rtc_int_flag, dev_id);
	}
	return IRQ_HANDLED;
}
