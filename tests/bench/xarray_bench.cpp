/*
 * XArray loads and stores at 10^3, 10^5 and 10^6 entries, dense (indices
 * 0 to N-1) and sparse (N random indices below 8N), visiting the present
 * indices in random order and in index order. The tree is log64 of the
 * index range deep, so the work per operation grows with the logarithm of
 * N; in random order the cache misses of a tree larger than the cache add
 * to it.
 */
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "host_names.h"
#include <vemro/xarray.h>
#include <vemro/slab.h>
/* The benchmark itself uses the host library's sort. */
#undef sort

/* The few services the XArray reaches outside its file, as the host tests provide them. */
extern "C" {
/* Only node construction and freeing clear memory: the host's memset will do. */
void *vemro_memset(void *s, int c, size_t n)
{
	return __builtin_memset(s, c, n);
}
__thread unsigned long vemro_host_eflags = 0x200;
__thread unsigned int __preempt_count = 0x80000000u;
/* No softirqs are raised here, so leaving a bottom-half section only counts. */
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	__preempt_count_sub(cnt);
}
int vemro_host_cpu_id(void)
{
	return 0;
}
void __warn_printk(const char *fmt, ...)
{
}
void __warn(const char *file, int line, void *caller, unsigned taint, void *regs, void *args)
{
	std::fprintf(stderr, "warning at %s:%d\n", file, line);
}
__attribute__((noreturn)) void __bug(const char *file, int line)
{
	std::fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	std::abort();
}
}

namespace {

struct rng64 {
	unsigned long s = 0x9e3779b97f4a7c15UL;
	unsigned long next()
	{
		s ^= s >> 12;
		s ^= s << 25;
		s ^= s >> 27;
		return s * 0x2545f4914f6cdd1dUL;
	}
};

/* An array of N entries, kept across the benchmarks of one size and layout. */
struct fixture {
	struct xarray xa = {};
	std::vector<unsigned long> present; /* the indices, in random order */
	std::vector<unsigned long> ordered; /* the same, ascending */
	unsigned long n = 0;
	bool sparse = false;
};

fixture &get(unsigned long n, bool sparse)
{
	static fixture f;

	if (f.n == n && f.sparse == sparse)
		return f;
	if (f.n)
		xa_destroy(&f.xa);
	synchronize_rcu();
	xa_init(&f.xa);
	f.present.clear();
	f.n = n;
	f.sparse = sparse;

	rng64 rng;
	for (unsigned long i = 0; f.present.size() < n; i++) {
		unsigned long index = sparse ? rng.next() % (8 * n) : i;

		if (xa_load(&f.xa, index))
			continue;
		xa_store(&f.xa, index, xa_mk_value(index), GFP_KERNEL);
		f.present.push_back(index);
	}
	f.ordered = f.present;
	std::sort(f.ordered.begin(), f.ordered.end());
	/* Random order: the walk is not helped by the previous one (the cache mostly misses). */
	for (size_t i = f.present.size() - 1; i > 0; i--)
		std::swap(f.present[i], f.present[rng.next() % (i + 1)]);
	return f;
}

/* Which indices, in which order: random order shows memory latency, index order the walk itself. */
enum layout { dense_random, dense_inorder, sparse_random, sparse_inorder };

const std::vector<unsigned long> &indices(benchmark::State &state, layout l, fixture **fp)
{
	bool sparse = l == sparse_random || l == sparse_inorder;
	fixture &f = get((unsigned long)state.range(0), sparse);

	*fp = &f;
	return l == dense_inorder || l == sparse_inorder ? f.ordered : f.present;
}

void set_counters(benchmark::State &state, const fixture &f)
{
	state.SetItemsProcessed(state.iterations());
	state.counters["depth"] = xa_is_node(f.xa.xa_head) ? xa_to_node(f.xa.xa_head)->shift / 6 + 1 : 0;
}

void BM_xa_load(benchmark::State &state, layout l)
{
	fixture *f;
	const std::vector<unsigned long> &at = indices(state, l, &f);
	size_t i = 0;

	for (auto _ : state) {
		void *e = xa_load(&f->xa, at[i]);

		benchmark::DoNotOptimize(e);
		if (++i == at.size())
			i = 0;
	}
	set_counters(state, *f);
}

/* Replaces present entries: the walk, the lock and the release store, no allocation. */
void BM_xa_store(benchmark::State &state, layout l)
{
	fixture *f;
	const std::vector<unsigned long> &at = indices(state, l, &f);
	size_t i = 0;
	unsigned long v = 0;

	for (auto _ : state) {
		void *old = xa_store(&f->xa, at[i], xa_mk_value(v++), GFP_KERNEL);

		benchmark::DoNotOptimize(old);
		if (++i == at.size())
			i = 0;
	}
	set_counters(state, *f);
}

} // namespace

#define XA_SIZES Arg(1000)->Arg(100000)->Arg(1000000)
BENCHMARK_CAPTURE(BM_xa_load, dense_random, dense_random)->XA_SIZES;
BENCHMARK_CAPTURE(BM_xa_load, dense_inorder, dense_inorder)->XA_SIZES;
BENCHMARK_CAPTURE(BM_xa_load, sparse_random, sparse_random)->XA_SIZES;
BENCHMARK_CAPTURE(BM_xa_load, sparse_inorder, sparse_inorder)->XA_SIZES;
BENCHMARK_CAPTURE(BM_xa_store, dense_random, dense_random)->XA_SIZES;
BENCHMARK_CAPTURE(BM_xa_store, dense_inorder, dense_inorder)->XA_SIZES;
BENCHMARK_CAPTURE(BM_xa_store, sparse_random, sparse_random)->XA_SIZES;
BENCHMARK_CAPTURE(BM_xa_store, sparse_inorder, sparse_inorder)->XA_SIZES;

int main(int argc, char **argv)
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct xa_node), 0,
						   SLABF_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
