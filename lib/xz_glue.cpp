/* The kernel's XZ and LZMA decoders over liblzma. */
#include <vemro/xz.h>
#include <vemro/dep_alloc.h>
#include <vemro/kernel.h>

namespace lz {
extern "C" {
#include "lzma.h"
}
} // namespace lz

/* Room for the decoder's state beside its dictionary under a dict_max limit. */
#define XZ_STATE_ALLOWANCE (1UL << 20)

struct xz_dec {
	lz::lzma_stream strm;
	lz::lzma_allocator allocator;
	struct dep_arena arena;
	struct dep_arena *ws; /* &arena for a workspace decoder, else null */
	size_t ws_mark;       /* arena use before the first init */
	enum xz_container container;
	enum xz_mode mode;
	u64 memlimit;
	bool started;
};

namespace {

void *xz_alloc(void *opaque, size_t n, size_t size)
{
	return dep_alloc(((xz_dec *)opaque)->ws, n, size);
}

void xz_free(void *opaque, void *p)
{
	dep_free(((xz_dec *)opaque)->ws, p);
}

enum xz_ret map_ret(lz::lzma_ret ret)
{
	switch (ret) {
	case lz::LZMA_OK:
		return XZ_OK;
	case lz::LZMA_STREAM_END:
		return XZ_STREAM_END;
	case lz::LZMA_UNSUPPORTED_CHECK:
		return XZ_UNSUPPORTED_CHECK;
	case lz::LZMA_MEM_ERROR:
		return XZ_MEM_ERROR;
	case lz::LZMA_MEMLIMIT_ERROR:
		return XZ_MEMLIMIT_ERROR;
	case lz::LZMA_FORMAT_ERROR:
		return XZ_FORMAT_ERROR;
	case lz::LZMA_OPTIONS_ERROR:
		return XZ_OPTIONS_ERROR;
	case lz::LZMA_BUF_ERROR:
		return XZ_BUF_ERROR;
	default:
		return XZ_DATA_ERROR;
	}
}

lz::lzma_ret start(xz_dec *s)
{
	__builtin_memset(&s->strm, 0, sizeof(s->strm));
	s->strm.allocator = &s->allocator;
	if (s->container == XZ_CONTAINER_LZMA)
		return lz::lzma_alone_decoder(&s->strm, s->memlimit);
	return lz::lzma_stream_decoder(&s->strm, s->memlimit, 0);
}

xz_dec *setup(xz_dec *s, struct dep_arena *ws, enum xz_container container, enum xz_mode mode,
	      u32 dict_max)
{
	s->allocator.alloc = xz_alloc;
	s->allocator.free = xz_free;
	s->allocator.opaque = s;
	s->ws = ws;
	s->ws_mark = ws ? ws->used : 0;
	s->container = container;
	s->mode = mode;
	s->memlimit = mode == XZ_SINGLE || dict_max == (u32)-1 ? UINT64_MAX
							      : (u64)dict_max + XZ_STATE_ALLOWANCE;
	s->started = false;
	/* liblzma checks the settings here and takes the rest at the first headers. */
	return s;
}

xz_dec *init_kernel(enum xz_container container, enum xz_mode mode, u32 dict_max)
{
	auto *s = (xz_dec *)dep_alloc(nullptr, 1, sizeof(xz_dec));
	if (!s)
		return nullptr;
	return setup(s, nullptr, container, mode, dict_max);
}

} // namespace

struct xz_dec *xz_dec_init(enum xz_mode mode, u32 dict_max)
{
	return init_kernel(XZ_CONTAINER_XZ, mode, dict_max);
}

struct xz_dec *xz_dec_lzma_init(enum xz_mode mode, u32 dict_max)
{
	return init_kernel(XZ_CONTAINER_LZMA, mode, dict_max);
}

struct xz_dec *xz_dec_init_workspace(enum xz_container container, enum xz_mode mode, u32 dict_max,
				     void *ws, size_t size)
{
	struct dep_arena arena;
	dep_arena_init(&arena, ws, size);
	auto *s = (xz_dec *)dep_alloc(&arena, 1, sizeof(xz_dec));
	if (!s)
		return nullptr;
	s->arena = arena;
	return setup(s, &s->arena, container, mode, dict_max);
}

enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b)
{
	if (!s->started) {
		lz::lzma_ret ret = start(s);
		if (ret != lz::LZMA_OK)
			return map_ret(ret);
		s->started = true;
	}
	if (b->in_pos > b->in_size || b->out_pos > b->out_size)
		return XZ_BUF_ERROR;
	s->strm.next_in = b->in + b->in_pos;
	s->strm.avail_in = b->in_size - b->in_pos;
	s->strm.next_out = b->out + b->out_pos;
	s->strm.avail_out = b->out_size - b->out_pos;
	if (s->mode != XZ_SINGLE) {
		lz::lzma_ret ret = lz::lzma_code(&s->strm, lz::LZMA_RUN);
		b->in_pos = b->in_size - s->strm.avail_in;
		b->out_pos = b->out_size - s->strm.avail_out;
		return map_ret(ret);
	}
	/*
	 * One call is all a single-call decoder gets. liblzma may stop early
	 * with a full output, so it runs until it ends or stalls; with no room
	 * at all it gets a byte of scratch, which must stay unused.
	 */
	u8 scratch;
	bool no_room = s->strm.avail_out == 0;
	if (no_room) {
		s->strm.next_out = &scratch;
		s->strm.avail_out = 1;
	}
	lz::lzma_ret ret;
	do
		ret = lz::lzma_code(&s->strm, lz::LZMA_FINISH);
	while (ret == lz::LZMA_OK);
	b->in_pos = b->in_size - s->strm.avail_in;
	if (no_room) {
		if (!s->strm.avail_out)
			return XZ_BUF_ERROR;
	} else {
		b->out_pos = b->out_size - s->strm.avail_out;
	}
	return map_ret(ret);
}

void xz_dec_reset(struct xz_dec *s)
{
	if (s->started)
		lz::lzma_end(&s->strm);
	if (s->ws)
		s->ws->used = s->ws_mark;
	s->started = false;
}

void xz_dec_end(struct xz_dec *s)
{
	if (!s)
		return;
	if (s->started)
		lz::lzma_end(&s->strm);
	if (!s->ws)
		dep_free(nullptr, s);
}
