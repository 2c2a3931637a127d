/*
 * The kernel's zlib entry points over zlib itself. zlib's stream record
 * and every allocation it makes live in the caller's workspace: the record
 * first, then an arena its allocator carves. The caller's stream record is
 * copied in and out around each call.
 */
#include <vemro/zlib.h>
#include <vemro/dep_alloc.h>
#include <vemro/kernel.h>

namespace zdep {
extern "C" {
#include "zutil.h"
#include "inftrees.h"
#include "inflate.h"
#include "deflate.h"
}
} // namespace zdep

namespace {

struct zlib_workspace {
	zdep::z_stream zs;
	struct dep_arena arena;
	alignas(16) u8 mem[];
};

constexpr size_t piece(size_t n)
{
	return (n + 15) & ~(size_t)15;
}

constexpr size_t inflate_size = sizeof(zlib_workspace) + 16 +
	piece(sizeof(zdep::inflate_state)) + piece(1UL << MAX_WBITS);

zdep::voidpf ws_alloc(zdep::voidpf opaque, unsigned items, unsigned size)
{
	return dep_alloc(&((zlib_workspace *)opaque)->arena, items, size);
}

void ws_free(zdep::voidpf opaque, zdep::voidpf p)
{
}

zlib_workspace *ws_setup(z_streamp strm, size_t size)
{
	auto *ws = (zlib_workspace *)strm->workspace;
	if (!ws)
		return nullptr;
	__builtin_memset(&ws->zs, 0, sizeof(ws->zs));
	dep_arena_init(&ws->arena, ws->mem, size - sizeof(*ws));
	ws->zs.zalloc = ws_alloc;
	ws->zs.zfree = ws_free;
	ws->zs.opaque = ws;
	strm->state = ws;
	return ws;
}

void sync_in(z_streamp strm, zdep::z_stream *zs)
{
	zs->next_in = (zdep::Bytef *)strm->next_in;
	zs->avail_in = strm->avail_in;
	zs->total_in = strm->total_in;
	zs->next_out = strm->next_out;
	zs->avail_out = strm->avail_out;
	zs->total_out = strm->total_out;
}

int sync_out(z_streamp strm, zdep::z_stream *zs, int ret)
{
	strm->next_in = zs->next_in;
	strm->avail_in = zs->avail_in;
	strm->total_in = zs->total_in;
	strm->next_out = zs->next_out;
	strm->avail_out = zs->avail_out;
	strm->total_out = zs->total_out;
	strm->msg = zs->msg;
	strm->data_type = zs->data_type;
	strm->adler = zs->adler;
	return ret;
}

zdep::z_stream *stream_of(z_streamp strm)
{
	if (!strm || !strm->state)
		return nullptr;
	return &((zlib_workspace *)strm->state)->zs;
}

/* Deflate's pieces, as deflateInit2 sizes them. */
size_t deflate_size(int windowBits, int memLevel)
{
	if (windowBits < 0)
		windowBits = -windowBits;
	else if (windowBits > 15)
		windowBits -= 16;
	windowBits = clamp(windowBits, 9, 15);
	memLevel = clamp(memLevel, 1, MAX_MEM_LEVEL);
	size_t w_size = 1UL << windowBits;
	size_t hash_size = 1UL << (memLevel + 7);
	size_t lit_bufsize = 1UL << (memLevel + 6);
	return sizeof(zlib_workspace) + 16 + piece(sizeof(zdep::deflate_state)) + piece(2 * w_size) +
	       piece(w_size * sizeof(zdep::Pos)) + piece(hash_size * sizeof(zdep::Pos)) +
	       piece(lit_bufsize * 4);
}

} // namespace

int zlib_inflate_workspacesize(void)
{
	return inflate_size;
}

int zlib_inflateInit2(z_streamp strm, int windowBits)
{
	zlib_workspace *ws = strm ? ws_setup(strm, inflate_size) : nullptr;
	if (!ws)
		return Z_STREAM_ERROR;
	sync_in(strm, &ws->zs);
	int ret = zdep::inflateInit2_(&ws->zs, windowBits, ZLIB_VERSION, (int)sizeof(ws->zs));
	return sync_out(strm, &ws->zs, ret);
}

int zlib_inflate(z_streamp strm, int flush)
{
	zdep::z_stream *zs = stream_of(strm);
	if (!zs)
		return Z_STREAM_ERROR;
	sync_in(strm, zs);
	return sync_out(strm, zs, zdep::inflate(zs, flush));
}

int zlib_inflateReset(z_streamp strm)
{
	zdep::z_stream *zs = stream_of(strm);
	if (!zs)
		return Z_STREAM_ERROR;
	sync_in(strm, zs);
	return sync_out(strm, zs, zdep::inflateReset(zs));
}

int zlib_inflateEnd(z_streamp strm)
{
	zdep::z_stream *zs = stream_of(strm);
	if (!zs)
		return Z_STREAM_ERROR;
	int ret = zdep::inflateEnd(zs);
	strm->state = nullptr;
	return ret;
}

int zlib_deflate_workspacesize(int windowBits, int memLevel)
{
	return deflate_size(windowBits, memLevel);
}

int zlib_deflateInit2(z_streamp strm, int level, int method, int windowBits, int memLevel,
		      int strategy)
{
	zlib_workspace *ws = strm ? ws_setup(strm, deflate_size(windowBits, memLevel)) : nullptr;
	if (!ws)
		return Z_STREAM_ERROR;
	sync_in(strm, &ws->zs);
	int ret = zdep::deflateInit2_(&ws->zs, level, method, windowBits, memLevel, strategy,
				      ZLIB_VERSION, (int)sizeof(ws->zs));
	return sync_out(strm, &ws->zs, ret);
}

int zlib_deflate(z_streamp strm, int flush)
{
	zdep::z_stream *zs = stream_of(strm);
	if (!zs)
		return Z_STREAM_ERROR;
	sync_in(strm, zs);
	return sync_out(strm, zs, zdep::deflate(zs, flush));
}

int zlib_deflateReset(z_streamp strm)
{
	zdep::z_stream *zs = stream_of(strm);
	if (!zs)
		return Z_STREAM_ERROR;
	sync_in(strm, zs);
	return sync_out(strm, zs, zdep::deflateReset(zs));
}

int zlib_deflateEnd(z_streamp strm)
{
	zdep::z_stream *zs = stream_of(strm);
	if (!zs)
		return Z_STREAM_ERROR;
	int ret = zdep::deflateEnd(zs);
	strm->state = nullptr;
	return ret;
}
