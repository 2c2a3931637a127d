/*
 * CPU masks: one bit per possible CPU number, 512 in all. Searches run
 * over all 512 bits; the iteration helpers stop at nr_cpu_ids.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>
#include <vemro/bitmap.h>

struct cpumask {
	unsigned long bits[NR_CPUS / BITS_PER_LONG];
};

#define nr_cpumask_bits ((unsigned int)NR_CPUS)
#define cpumask_bits(maskp) ((maskp)->bits)

__BEGIN_DECLS
extern struct cpumask __cpu_possible_mask, __cpu_online_mask, __cpu_present_mask, __cpu_active_mask;
extern unsigned int __num_online_cpus;
extern unsigned int __boot_cpu_id;
/* The number of possible CPU ids; set at start-up. */
extern unsigned int nr_cpu_ids;
void set_cpu_online(unsigned int cpu, bool online);
void set_cpu_possible(unsigned int cpu, bool possible);
void set_cpu_present(unsigned int cpu, bool present);
void set_cpu_active(unsigned int cpu, bool active);
void boot_cpu_init(void);
/* Whole masks replaced at once; the online count follows the new mask. */
void init_cpu_possible(const struct cpumask *src);
void init_cpu_present(const struct cpumask *src);
void init_cpu_online(const struct cpumask *src);

/* The next set CPU after n (n = -1 starts at 0), 512 when none. */
unsigned int cpumask_next(int n, const struct cpumask *srcp);
/* The same in the intersection of two masks. */
int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p);
/* The first set CPU other than cpu; a result >= nr_cpu_ids means none. */
unsigned int cpumask_any_but(const struct cpumask *mask, unsigned int cpu);
/*
 * The next set CPU after n, wrapping round once: 512 when the walk that
 * began at start has come round to it again.
 */
int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap);
/* The i-th online CPU (modulo their number), counting node's CPUs first (node -1: none). */
unsigned int cpumask_local_spread(unsigned int i, int node);
__END_DECLS

#define cpu_possible_mask ((const struct cpumask *)&__cpu_possible_mask)
#define cpu_online_mask ((const struct cpumask *)&__cpu_online_mask)
#define cpu_present_mask ((const struct cpumask *)&__cpu_present_mask)
#define cpu_active_mask ((const struct cpumask *)&__cpu_active_mask)

static inline bool cpumask_test_cpu(int cpu, const struct cpumask *m)
{
	return test_bit(cpu, m->bits);
}
#define cpu_online(cpu) cpumask_test_cpu((cpu), cpu_online_mask)
#define cpu_possible(cpu) cpumask_test_cpu((cpu), cpu_possible_mask)
#define cpu_present(cpu) cpumask_test_cpu((cpu), cpu_present_mask)
#define cpu_active(cpu) cpumask_test_cpu((cpu), cpu_active_mask)
static inline unsigned int num_online_cpus(void) { return __num_online_cpus; }

static inline unsigned int cpumask_first(const struct cpumask *srcp)
{
	return (unsigned int)find_first_bit(srcp->bits, nr_cpumask_bits);
}
static inline unsigned int cpumask_last(const struct cpumask *srcp)
{
	return (unsigned int)find_last_bit(srcp->bits, nr_cpumask_bits);
}
static inline unsigned int cpumask_next_zero(int n, const struct cpumask *srcp)
{
	return (unsigned int)find_next_zero_bit(srcp->bits, nr_cpumask_bits, (unsigned long)(n + 1));
}
static inline unsigned int cpumask_any(const struct cpumask *srcp) { return cpumask_first(srcp); }

#define for_each_cpu(cpu, mask)                                                  \
	for ((cpu) = -1; (cpu) = (int)cpumask_next((cpu), (mask)), (unsigned int)(cpu) < nr_cpu_ids;)
#define for_each_cpu_not(cpu, mask)                                              \
	for ((cpu) = -1; (cpu) = (int)cpumask_next_zero((cpu), (mask)), (unsigned int)(cpu) < nr_cpu_ids;)
#define for_each_cpu_and(cpu, mask1, mask2)                                      \
	for ((cpu) = -1; (cpu) = cpumask_next_and((cpu), (mask1), (mask2)), (unsigned int)(cpu) < nr_cpu_ids;)
/* Every CPU of the mask once, beginning at start and wrapping round. */
#define for_each_cpu_wrap(cpu, mask, start)                                      \
	for ((cpu) = cpumask_next_wrap((start) - 1, (mask), (start), false);      \
	     (unsigned int)(cpu) < nr_cpumask_bits;                                \
	     (cpu) = cpumask_next_wrap((cpu), (mask), (start), true))
#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_online_cpu(cpu) for_each_cpu((cpu), cpu_online_mask)
#define for_each_present_cpu(cpu) for_each_cpu((cpu), cpu_present_mask)

static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp) { set_bit(cpu, dstp->bits); }
static inline void cpumask_clear_cpu(int cpu, struct cpumask *dstp) { clear_bit(cpu, dstp->bits); }
static inline void __cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp) { __set_bit(cpu, dstp->bits); }
static inline void __cpumask_clear_cpu(int cpu, struct cpumask *dstp) { __clear_bit(cpu, dstp->bits); }
static inline bool cpumask_test_and_set_cpu(int cpu, struct cpumask *m) { return test_and_set_bit(cpu, m->bits); }
static inline bool cpumask_test_and_clear_cpu(int cpu, struct cpumask *m) { return test_and_clear_bit(cpu, m->bits); }
static inline void cpumask_setall(struct cpumask *dstp) { bitmap_fill(dstp->bits, nr_cpumask_bits); }
static inline void cpumask_clear(struct cpumask *dstp) { bitmap_zero(dstp->bits, nr_cpumask_bits); }
static inline void cpumask_copy(struct cpumask *dstp, const struct cpumask *srcp)
{
	bitmap_copy(dstp->bits, srcp->bits, nr_cpumask_bits);
}
static inline bool cpumask_and(struct cpumask *dstp, const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_and(dstp->bits, a->bits, b->bits, nr_cpumask_bits);
}
static inline void cpumask_or(struct cpumask *dstp, const struct cpumask *a, const struct cpumask *b)
{
	bitmap_or(dstp->bits, a->bits, b->bits, nr_cpumask_bits);
}
static inline void cpumask_xor(struct cpumask *dstp, const struct cpumask *a, const struct cpumask *b)
{
	bitmap_xor(dstp->bits, a->bits, b->bits, nr_cpumask_bits);
}
static inline bool cpumask_andnot(struct cpumask *dstp, const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_andnot(dstp->bits, a->bits, b->bits, nr_cpumask_bits);
}
static inline void cpumask_complement(struct cpumask *dstp, const struct cpumask *srcp)
{
	bitmap_complement(dstp->bits, srcp->bits, nr_cpumask_bits);
}
static inline bool cpumask_equal(const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_equal(a->bits, b->bits, nr_cpumask_bits);
}
static inline bool cpumask_intersects(const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_intersects(a->bits, b->bits, nr_cpumask_bits);
}
static inline bool cpumask_subset(const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_subset(a->bits, b->bits, nr_cpumask_bits);
}
static inline bool cpumask_empty(const struct cpumask *srcp) { return bitmap_empty(srcp->bits, nr_cpumask_bits); }
static inline bool cpumask_full(const struct cpumask *srcp) { return bitmap_full(srcp->bits, nr_cpumask_bits); }
static inline unsigned int cpumask_weight(const struct cpumask *srcp)
{
	return (unsigned int)bitmap_weight(srcp->bits, nr_cpumask_bits);
}

/* The arguments of "%*pb" and "%*pbl" for a mask. */
#define cpumask_pr_args(maskp) (int)nr_cpu_ids, cpumask_bits(maskp)

/* The text forms, over nr_cpu_ids bits. */
static inline int cpumask_parse(const char *buf, struct cpumask *dstp)
{
	const char *nl = strchr(buf, '\n');
	unsigned int len = nl ? (unsigned int)(nl - buf) : (unsigned int)strlen(buf);
	return bitmap_parse(buf, len, dstp->bits, (int)nr_cpu_ids);
}
static inline int cpulist_parse(const char *buf, struct cpumask *dstp)
{
	return bitmap_parselist(buf, dstp->bits, (int)nr_cpu_ids);
}
static inline int cpumask_parse_user(const char *buf, int len, struct cpumask *dstp)
{
	return bitmap_parse_user(buf, (unsigned int)len, dstp->bits, (int)nr_cpu_ids);
}
static inline int cpumask_parselist_user(const char *buf, int len, struct cpumask *dstp)
{
	return bitmap_parselist_user(buf, (unsigned int)len, dstp->bits, (int)nr_cpu_ids);
}
static inline int cpumap_print_to_pagebuf(bool list, char *buf, const struct cpumask *mask)
{
	return bitmap_print_to_pagebuf(list, buf, mask->bits, (int)nr_cpu_ids);
}

/* The mask of one CPU: a view into a table of single-bit masks. */
__BEGIN_DECLS
const struct cpumask *cpumask_of(unsigned int cpu);
__END_DECLS

/* Any CPU set in both masks; >= nr_cpu_ids when none. */
static inline unsigned int cpumask_any_and(const struct cpumask *a, const struct cpumask *b)
{
	return (unsigned int)cpumask_next_and(-1, a, b);
}
