/*
 * LZO1X-1 compression and safe decompression: ours against liblzo2 on the
 * same data (text, structured binary, already compressed). Prints the
 * compressed sizes, then the timings, then ours/liblzo2 throughput ratios.
 */
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <cstdio>
#include <map>
#include <string>
#include "tool_streams.h"

/* Ours, under the names the host build gives them (tests/host/host_names.h). */
extern "C" int vemro_lzo1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst,
				      size_t *dst_len, void *wrkmem);
extern "C" int vemro_lzo1x_decompress_safe(const unsigned char *src, size_t src_len,
					   unsigned char *dst, size_t *dst_len);
#define OUR_MEM_COMPRESS (8192 * sizeof(unsigned short))
#define worst_compress(x) ((x) + (x) / 16 + 64 + 3 + 2)

using tool::bytes;

namespace {

constexpr size_t size = 4 << 20;

struct dataset {
	const char *name;
	bytes data, ours, theirs;
};

std::vector<dataset> &sets()
{
	static std::vector<dataset> s;
	if (s.empty()) {
		s.push_back({"text", tool::text(size), {}, {}});
		s.push_back({"binary", tool::binary(size), {}, {}});
		bytes gz = tool::run("gzip -c -6", tool::text(size * 2, 5));
		gz.resize(std::min(gz.size(), size));
		s.push_back({"compressed", gz, {}, {}});
	}
	return s;
}

alignas(16) unsigned char wrk_ours[OUR_MEM_COMPRESS];
alignas(16) unsigned char wrk_theirs[LZO1X_1_MEM_COMPRESS];

size_t ours_compress(const bytes &in, bytes &out)
{
	out.resize(worst_compress(in.size()));
	size_t len = 0;
	vemro_lzo1x_1_compress(in.data(), in.size(), out.data(), &len, wrk_ours);
	return len;
}

size_t theirs_compress(const bytes &in, bytes &out)
{
	out.resize(worst_compress(in.size()));
	lzo_uint len = 0;
	lzo1x_1_compress(in.data(), in.size(), out.data(), &len, wrk_theirs);
	return len;
}

void compress(benchmark::State &st, int which, bool ours)
{
	dataset &d = sets()[which];
	bytes out;
	size_t len = 0;
	for (auto _ : st)
		benchmark::DoNotOptimize(len = ours ? ours_compress(d.data, out) : theirs_compress(d.data, out));
	st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)d.data.size());
	st.counters["ratio"] = (double)len / (double)d.data.size();
}

/* Both decoders on the same stream: the one liblzo2 made. */
void decompress(benchmark::State &st, int which, bool ours)
{
	dataset &d = sets()[which];
	bytes out(d.data.size());
	for (auto _ : st) {
		size_t len = out.size();
		lzo_uint tlen = out.size();
		int rc = ours ? vemro_lzo1x_decompress_safe(d.theirs.data(), d.theirs.size(), out.data(), &len)
			      : lzo1x_decompress_safe(d.theirs.data(), d.theirs.size(), out.data(), &tlen,
							nullptr);
		if (rc != 0)
			st.SkipWithError("decompression failed");
		benchmark::DoNotOptimize(out.data());
	}
	st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)d.data.size());
}

/* Remembers each benchmark's median throughput for the ratio table. */
class ratio_reporter : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> rate;
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs) {
			auto it = r.counters.find("bytes_per_second");
			if (it != r.counters.end() && r.aggregate_name == "median")
				rate[r.run_name.function_name] = it->second;
		}
		ConsoleReporter::ReportRuns(runs);
	}
};

} // namespace

int main(int argc, char **argv)
{
	if (lzo_init() != LZO_E_OK)
		return 1;
	std::printf("%-11s %10s %12s %12s %9s\n", "data", "bytes", "ours", "liblzo2", "size diff");
	for (auto &d : sets()) {
		d.ours.resize(ours_compress(d.data, d.ours));
		d.theirs.resize(theirs_compress(d.data, d.theirs));
		size_t len = d.data.size();
		bytes back(len);
		if (vemro_lzo1x_decompress_safe(d.ours.data(), d.ours.size(), back.data(), &len) || back != d.data)
			return 1;
		std::printf("%-11s %10zu %12zu %12zu %+8.2f%%\n", d.name, d.data.size(), d.ours.size(),
			    d.theirs.size(), 100.0 * ((double)d.ours.size() / (double)d.theirs.size() - 1));
	}
	for (int i = 0; i < 3; i++) {
		std::string n = sets()[i].name;
		benchmark::RegisterBenchmark(("compress/ours/" + n).c_str(), compress, i, true);
		benchmark::RegisterBenchmark(("compress/liblzo2/" + n).c_str(), compress, i, false);
		benchmark::RegisterBenchmark(("decompress/ours/" + n).c_str(), decompress, i, true);
		benchmark::RegisterBenchmark(("decompress/liblzo2/" + n).c_str(), decompress, i, false);
	}
	/* Medians of several runs: single timings vary by several percent here. */
	std::vector<char *> args(argv, argv + argc);
	static char reps[] = "--benchmark_repetitions=5", aggr[] = "--benchmark_report_aggregates_only=true";
	args.insert(args.begin() + 1, {reps, aggr});
	int nargs = (int)args.size();
	benchmark::Initialize(&nargs, args.data());
	ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	std::printf("\nthroughput, ours / liblzo2:\n");
	for (const char *op : {"compress", "decompress"})
		for (auto &d : sets()) {
			double a = rep.rate[std::string(op) + "/ours/" + d.name];
			double b = rep.rate[std::string(op) + "/liblzo2/" + d.name];
			if (b > 0)
				std::printf("  %-10s %-11s %.2f\n", op, d.name, a / b);
		}
	return 0;
}
