/* Cost of the generator's two kernel paths: a batched 32-bit value, and 4096 bytes. */
#include <vemro/kbench.h>
#include <vemro/random.h>

namespace {

u32 sink;

u64 u32_rounds(int rounds)
{
	u64 t0 = kbench_clock();

	for (int i = 0; i < rounds; i++)
		sink ^= get_random_u32();
	return kbench_clock() - t0;
}

u64 page_rounds(int rounds)
{
	static u8 buf[4096];
	u64 t0 = kbench_clock();

	for (int i = 0; i < rounds; i++)
		get_random_bytes(buf, sizeof(buf));
	sink ^= buf[7];
	return kbench_clock() - t0;
}

} // namespace

/* The long run less the short one: the loop's set-up cancels out. A batch lasts 16 values. */
KBENCH(random_u32)
{
	constexpr int SHORT = 160, LONG = 16160;

	u64 short_ticks = u32_rounds(SHORT);
	u64 long_ticks = u32_rounds(LONG);
	kbench_report("get_random_u32", long_ticks - short_ticks, LONG - SHORT);
}

KBENCH(random_bytes_4096)
{
	constexpr int SHORT = 4, LONG = 204;

	u64 short_ticks = page_rounds(SHORT);
	u64 long_ticks = page_rounds(LONG);
	kbench_report("get_random_bytes of 4096 bytes", long_ticks - short_ticks, LONG - SHORT);
}
