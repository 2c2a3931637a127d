/*
 * Hash-table lookups, hits and misses, at 10^3, 10^5 and 10^6 entries:
 * the cost per lookup should stay flat as the table grows. Probes over
 * all the keys also measure the caches (a big table does not fit); the
 * "hot" probes revisit 64 of its keys, which leaves the table's own
 * cost. The same keys in std::unordered_map give a reference, printed as
 * ratios at the end.
 */
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>
#include "host_names.h"
#include <vemro/rhashtable.h>
#include <vemro/workqueue.h>

namespace {

struct entry {
	u32 key;
	u32 value;
	struct rhash_head node;
};

constexpr struct rhashtable_params params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(entry, key),
	.head_offset = offsetof(entry, node),
	.automatic_shrinking = true,
};

/* Probes visited in a scattered order, so that the larger tables miss the caches as callers would. */
constexpr size_t PROBES = 1 << 16;

struct population {
	size_t n = 0;
	std::vector<entry> entries;
	struct rhashtable ht;
	std::unordered_map<u32, entry *> peer;
	std::vector<u32> hits, misses, hot;
};

u32 mix(u32 x)
{
	x ^= x >> 16;
	x *= 0x7feb352d;
	x ^= x >> 15;
	x *= 0x846ca68b;
	return x ^ (x >> 16);
}

population &table(size_t n)
{
	static std::map<size_t, population> tables;
	population &p = tables[n];

	if (p.n)
		return p;
	p.n = n;
	p.entries.resize(n);
	if (rhashtable_init(&p.ht, &params))
		std::abort();
	/* Present keys are odd, missing ones even. */
	for (size_t i = 0; i < n; i++) {
		p.entries[i].key = mix((u32)i) | 1;
		p.entries[i].value = (u32)i;
		if (rhashtable_lookup_insert_fast(&p.ht, &p.entries[i].node, params) == 0)
			p.peer[p.entries[i].key] = &p.entries[i];
		if (i % 4096 == 0)
			flush_workqueue(system_wq);
	}
	/* One flat table, sized for its load, as a long-lived table would be. */
	for (int i = 0; i < 64; i++) {
		unsigned int size = p.ht.tbl->size;
		schedule_work(&p.ht.run_work);
		flush_workqueue(system_wq);
		if (!p.ht.tbl->future_tbl && p.ht.tbl->size == size)
			break;
	}
	for (size_t i = 0; i < PROBES; i++) {
		p.hits.push_back(p.entries[mix((u32)i * 2654435761u) % n].key);
		p.misses.push_back(mix((u32)(i + n)) & ~1u);
		p.hot.push_back(p.hits[i % 64]);
	}
	std::printf("%8zu entries: %u buckets\n", n, p.ht.tbl->size);
	return p;
}

enum probe_kind { HIT, MISS, HOT };
const char *const kind_names[] = {"hit", "miss", "hot"};

void lookup(benchmark::State &st, size_t n, probe_kind kind, bool ours)
{
	population &p = table(n);
	const std::vector<u32> &keys = kind == HIT ? p.hits : kind == MISS ? p.misses : p.hot;
	bool hit = kind != MISS;
	size_t i = 0, found = 0;

	for (auto _ : st) {
		u32 key = keys[i++ & (PROBES - 1)];
		void *e;
		if (ours) {
			e = rhashtable_lookup_fast(&p.ht, &key, params);
		} else {
			auto it = p.peer.find(key);
			e = it == p.peer.end() ? nullptr : it->second;
		}
		benchmark::DoNotOptimize(e);
		found += e != nullptr;
	}
	if (found != (hit ? (size_t)st.iterations() : 0))
		st.SkipWithError("wrong lookup result");
}

/* Remembers each benchmark's median time for the ratio table. */
class ratio_reporter : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> ns;
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs)
			if (r.aggregate_name == "median")
				ns[r.run_name.function_name] = r.GetAdjustedRealTime();
		ConsoleReporter::ReportRuns(runs);
	}
};

const size_t sizes[] = {1000, 100000, 1000000};

} // namespace

int main(int argc, char **argv)
{
	for (size_t n : sizes)
		for (probe_kind kind : {HIT, MISS, HOT}) {
			std::string what = std::string(kind_names[kind]) + "/" + std::to_string(n);
			benchmark::RegisterBenchmark(("lookup/rhashtable/" + what).c_str(), lookup, n, kind, true);
			benchmark::RegisterBenchmark(("lookup/unordered_map/" + what).c_str(), lookup, n, kind, false);
		}
	std::vector<char *> args(argv, argv + argc);
	static char reps[] = "--benchmark_repetitions=5", aggr[] = "--benchmark_report_aggregates_only=true";
	args.insert(args.begin() + 1, {reps, aggr});
	int nargs = (int)args.size();
	benchmark::Initialize(&nargs, args.data());
	ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	std::printf("\nns per lookup (median); in brackets, rhashtable / std::unordered_map:\n");
	std::printf("  %-8s %16s %16s %16s\n", "entries", "hit", "miss", "hot hit");
	for (size_t n : sizes) {
		std::printf("  %-8zu", n);
		for (const char *kind : kind_names) {
			std::string what = std::string(kind) + "/" + std::to_string(n);
			double ours = rep.ns["lookup/rhashtable/" + what], peer = rep.ns["lookup/unordered_map/" + what];
			std::printf(" %8.1f (%4.2f)", ours, peer > 0 ? ours / peer : 0.0);
		}
		std::printf("\n");
	}
	return 0;
}
