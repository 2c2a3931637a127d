/* The kernel's bzip2 decoder over libbz2. */
#include <vemro/bzip2.h>
#include <vemro/dep_alloc.h>
#include <vemro/printk.h>

namespace bz {
extern "C" {
#include "bzlib.h"
}
} // namespace bz

struct bz2_dec {
	bz::bz_stream strm;
	struct dep_arena arena;
	struct dep_arena *ws;
	bool small;
	bool started;
	bool ended;
};

/* libbz2's internal consistency checks; not reachable from input. */
extern "C" void bz_internal_error(int errcode)
{
	pr_err("bzip2: internal error %d\n", errcode);
}

namespace {

void *bz_alloc(void *opaque, int n, int size)
{
	if (n < 0 || size < 0)
		return nullptr;
	return dep_alloc(((bz2_dec *)opaque)->ws, n, size);
}

void bz_free(void *opaque, void *p)
{
	dep_free(((bz2_dec *)opaque)->ws, p);
}

bz2_dec *setup(bz2_dec *s, struct dep_arena *ws, bool small)
{
	__builtin_memset(&s->strm, 0, sizeof(s->strm));
	s->strm.bzalloc = bz_alloc;
	s->strm.bzfree = bz_free;
	s->strm.opaque = s;
	s->ws = ws;
	s->small = small;
	s->started = false;
	s->ended = false;
	return s;
}

/* At most this much per call: libbz2 counts in unsigned int. */
constexpr size_t chunk = 1U << 30;

} // namespace

struct bz2_dec *bz2_dec_init(bool small)
{
	auto *s = (bz2_dec *)dep_alloc(nullptr, 1, sizeof(bz2_dec));
	return s ? setup(s, nullptr, small) : nullptr;
}

struct bz2_dec *bz2_dec_init_workspace(bool small, void *ws, size_t size)
{
	struct dep_arena arena;
	dep_arena_init(&arena, ws, size);
	auto *s = (bz2_dec *)dep_alloc(&arena, 1, sizeof(bz2_dec));
	if (!s)
		return nullptr;
	s->arena = arena;
	return setup(s, &s->arena, small);
}

enum bz2_ret bz2_dec_run(struct bz2_dec *s, struct bz2_buf *b)
{
	if (s->ended)
		return BZ2_DEC_STREAM_END;
	if (b->in_pos > b->in_size || b->out_pos > b->out_size)
		return BZ2_DEC_BUF_ERROR;
	if (!s->started) {
		if (bz::BZ2_bzDecompressInit(&s->strm, 0, s->small) != BZ_OK)
			return BZ2_DEC_MEM_ERROR;
		s->started = true;
	}
	size_t in_avail = b->in_size - b->in_pos, out_avail = b->out_size - b->out_pos;
	s->strm.next_in = (char *)(b->in + b->in_pos);
	s->strm.avail_in = in_avail < chunk ? in_avail : chunk;
	s->strm.next_out = (char *)(b->out + b->out_pos);
	s->strm.avail_out = out_avail < chunk ? out_avail : chunk;
	unsigned in0 = s->strm.avail_in, out0 = s->strm.avail_out;
	int ret = bz::BZ2_bzDecompress(&s->strm);
	b->in_pos += in0 - s->strm.avail_in;
	b->out_pos += out0 - s->strm.avail_out;
	switch (ret) {
	case BZ_OK:
		return in0 == s->strm.avail_in && out0 == s->strm.avail_out ? BZ2_DEC_BUF_ERROR
									     : BZ2_DEC_OK;
	case BZ_STREAM_END:
		s->ended = true;
		return BZ2_DEC_STREAM_END;
	case BZ_MEM_ERROR:
		return BZ2_DEC_MEM_ERROR;
	case BZ_DATA_ERROR_MAGIC:
		return BZ2_DEC_FORMAT_ERROR;
	default:
		return BZ2_DEC_DATA_ERROR;
	}
}

void bz2_dec_end(struct bz2_dec *s)
{
	if (!s)
		return;
	if (s->started)
		bz::BZ2_bzDecompressEnd(&s->strm);
	if (!s->ws)
		dep_free(nullptr, s);
}
