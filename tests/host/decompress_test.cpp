/*
 * The decompressors of compressed initial RAM disk segments, over streams
 * made by the real tools: every format in every buffer/callback mode, and
 * corrupt, truncated, concatenated and oversized streams. Output buffers
 * are exactly sized heap blocks, so any write past the capacity or read
 * past the input is caught by the address checker.
 */
#include "tool_streams.h"
#include <cstring>
#include <memory>
#include <vtest.h>
#include <vemro/decompress/generic.h>

using tool::bytes;

namespace {

std::string last_error;
int error_calls;
void on_error(const char *msg)
{
	last_error = msg;
	error_calls++;
}

struct format_case {
	const char *name;     /* as decompress_method names it */
	const char *command;  /* the tool, reading stdin */
};

const format_case formats[] = {
	{"gzip", "gzip -c -n -6"},
	{"bzip2", "bzip2 -c -9"},
	{"xz", "xz --format=xz -c"},
	{"xz", "xz --format=xz --x86 --lzma2=preset=6 -c"},
	{"xz", "xz --format=xz --check=sha256 -c"},
	{"lzma", "xz --format=lzma -c"},
	{"lz4", "lz4 -l -c"},
	{"lzo", "lzop -c"},
};

/* Exactly sized heap copies, so the address checker sees the ends. */
struct exact {
	unsigned char *p;
	size_t n;
	explicit exact(const bytes &b) : p((unsigned char *)malloc(b.size() ? b.size() : 1)), n(b.size())
	{
		if (n)
			__builtin_memcpy(p, b.data(), n);
	}
	explicit exact(size_t size) : p((unsigned char *)malloc(size ? size : 1)), n(size) {}
	~exact() { free(p); }
	exact(const exact &) = delete;
};

/* Callback state: one source of input, one sink of output. */
struct io {
	const bytes *src = nullptr;
	size_t src_pos = 0, piece = 4096;
	bytes sink;
	long accept_short = -1; /* flush accepts one byte less once the sink holds this much */
} cb;

long fill_cb(void *buf, unsigned long size)
{
	size_t n = std::min({(size_t)size, cb.piece, cb.src->size() - cb.src_pos});
	__builtin_memcpy(buf, cb.src->data() + cb.src_pos, n);
	cb.src_pos += n;
	return (long)n;
}

long flush_cb(void *buf, unsigned long len)
{
	const unsigned char *b = (const unsigned char *)buf;
	cb.sink.insert(cb.sink.end(), b, b + len);
	if (cb.accept_short >= 0 && (long)cb.sink.size() >= cb.accept_short)
		return (long)len - 1;
	return (long)len;
}

struct outcome {
	int rc;
	bytes out;
	long pos;
};

enum class mode { buffers, buffer_to_flush, fill_to_flush, fill_to_buffer };

/* Fill pieces: lzop and lz4 expect each fill to deliver all it asks for. */
size_t piece_for(decompress_fn fn)
{
	return fn == unlzo || fn == unlz4 ? SIZE_MAX : 4096;
}

outcome unpack(decompress_fn fn, const bytes &stream, mode m, size_t capacity, size_t piece = 0)
{
	if (!piece)
		piece = piece_for(fn);
	outcome r{-2, {}, -7};
	cb = io();
	cb.src = &stream;
	cb.piece = piece;
	last_error.clear();
	exact in(stream), out(capacity);
	switch (m) {
	case mode::buffers:
		r.rc = fn(in.p, in.n, nullptr, nullptr, out.p, out.n, &r.pos, on_error);
		r.out.assign(out.p, out.p + std::min(out.n, capacity));
		break;
	case mode::buffer_to_flush:
		r.rc = fn(in.p, in.n, nullptr, flush_cb, nullptr, 0, &r.pos, on_error);
		r.out = cb.sink;
		break;
	case mode::fill_to_flush:
		r.rc = fn(nullptr, 0, fill_cb, flush_cb, nullptr, 0, &r.pos, on_error);
		r.out = cb.sink;
		break;
	case mode::fill_to_buffer:
		r.rc = fn(nullptr, 0, fill_cb, nullptr, out.p, out.n, &r.pos, on_error);
		r.out.assign(out.p, out.p + out.n);
		break;
	}
	return r;
}

decompress_fn method_for(const bytes &stream, const char **name)
{
	return decompress_method(stream.data(), (long)stream.size(), name);
}

bytes make(const format_case &f, const bytes &data)
{
	int st = -1;
	bytes s = tool::run(f.command, data, &st);
	EXPECT_EQ(0, st) << f.command;
	return s;
}

std::vector<std::pair<const char *, bytes>> inputs()
{
	return {{"text", tool::text(300000)},
		{"binary", tool::binary(200000)},
		{"noise", tool::noise(70000)},
		{"empty", {}},
		{"one byte", {'x'}}};
}

} // namespace

TEST(decompress_wrappers, every_format_and_mode_gives_back_the_original)
{
	for (const auto &f : formats) {
		for (const auto &[kind, data] : inputs()) {
			bytes s = make(f, data);
			ASSERT_FALSE(s.empty()) << f.command;
			const char *name = nullptr;
			decompress_fn fn = method_for(s, &name);
			ASSERT_NE(nullptr, fn) << f.command;
			EXPECT_STREQ(f.name, name);

			outcome r = unpack(fn, s, mode::buffers, data.size());
			EXPECT_EQ(0, r.rc) << f.command << " " << kind << ": " << last_error;
			EXPECT_TRUE(r.out == data) << f.command << " " << kind;
			EXPECT_EQ((long)s.size(), r.pos) << f.command << " " << kind;

			r = unpack(fn, s, mode::buffer_to_flush, 0);
			EXPECT_EQ(0, r.rc) << f.command << " " << kind << ": " << last_error;
			EXPECT_TRUE(r.out == data) << f.command << " " << kind;

			/* lzop and lz4 expect each fill to deliver all it asks for. */
			bool whole = std::string(f.name) == "lzo" || std::string(f.name) == "lz4";
			for (size_t piece : {size_t(4096), size_t(1000), size_t(1) << 20}) {
				if (whole)
					piece = SIZE_MAX;
				r = unpack(fn, s, mode::fill_to_flush, 0, piece);
				EXPECT_EQ(0, r.rc) << f.command << " " << kind << " piece " << piece << ": "
						   << last_error;
				EXPECT_TRUE(r.out == data) << f.command << " " << kind << " piece " << piece;
			}
		}
	}
}

TEST(decompress_wrappers, truncated_streams_fail_with_a_message)
{
	bytes data = tool::text(100000, 9);
	for (const auto &f : formats) {
		bytes s = make(f, data);
		decompress_fn fn = method_for(s, nullptr);
		ASSERT_NE(nullptr, fn);
		std::vector<size_t> cuts = {1, 2, 3, 5, 9, 10, 11, 20, 40, s.size() / 3, s.size() / 2,
					    s.size() - 40, s.size() - 9, s.size() - 8, s.size() - 4,
					    s.size() - 1};
		for (size_t cut : cuts) {
			bytes t(s.begin(), s.begin() + (long)(s.size() - cut));
			for (mode m : {mode::buffers, mode::buffer_to_flush}) {
				error_calls = 0;
				outcome r = unpack(fn, t, m, data.size());
				EXPECT_LE(r.pos, (long)t.size()) << f.command << " cut " << cut;
				/* gzip's trailer is not checked: losing only it still unpacks. */
				if (std::string(f.name) == "gzip" && cut <= 8 && r.rc == 0)
					continue;
				/* The lz4 magic alone is an empty stream. */
				if (std::string(f.name) == "lz4" && t.size() == 4)
					continue;
				EXPECT_EQ(-1, r.rc) << f.command << " cut " << cut;
				EXPECT_EQ(1, error_calls) << f.command << " cut " << cut;
			}
		}
	}
}

TEST(decompress_wrappers, corrupted_streams_never_overrun)
{
	bytes data = tool::binary(120000, 4);
	for (const auto &f : formats) {
		bytes s = make(f, data);
		decompress_fn fn = method_for(s, nullptr);
		ASSERT_NE(nullptr, fn);
		tool::rng r(77);
		int failed = 0, trials = 0;
		for (int i = 0; i < 60; i++) {
			bytes c = s;
			size_t at = 2 + r.next() % (c.size() - 2);
			c[at] ^= (unsigned char)(1 + r.next() % 255);
			for (mode m : {mode::buffers, mode::buffer_to_flush}) {
				error_calls = 0;
				outcome o = unpack(fn, c, m, data.size());
				trials++;
				EXPECT_LE(o.pos, (long)c.size()) << f.command << " byte " << at;
				if (o.rc) {
					failed++;
					EXPECT_EQ(1, error_calls) << f.command << " byte " << at;
				}
			}
		}
		/* The formats with a checksum over the data notice nearly every change. */
		if (std::string(f.name) == "xz" || std::string(f.name) == "bzip2") {
			EXPECT_GT(failed, trials * 3 / 4) << f.command;
		}
	}
}

TEST(decompress_wrappers, concatenated_streams_stop_after_the_first)
{
	bytes a = tool::text(50000, 5), b = tool::text(30000, 6);
	for (const auto &f : formats) {
		bytes sa = make(f, a), sb = make(f, b), both = sa;
		both.insert(both.end(), sb.begin(), sb.end());
		decompress_fn fn = method_for(both, nullptr);
		bool lz4 = std::string(f.name) == "lz4";
		/* A second lz4 legacy magic continues the same stream. */
		bytes want = a;
		if (lz4)
			want.insert(want.end(), b.begin(), b.end());
		outcome r = unpack(fn, both, mode::buffer_to_flush, 0);
		EXPECT_EQ(0, r.rc) << f.command << ": " << last_error;
		EXPECT_TRUE(r.out == want) << f.command;
		EXPECT_EQ(lz4 ? (long)both.size() : (long)sa.size(), r.pos) << f.command;
	}
}

TEST(decompress_wrappers, output_beyond_the_capacity_fails)
{
	bytes data = tool::text(100000, 8);
	for (const auto &f : formats) {
		bytes s = make(f, data);
		decompress_fn fn = method_for(s, nullptr);
		for (size_t cap : {data.size() - 1, data.size() / 2, size_t(0)}) {
			for (mode m : {mode::buffers, mode::fill_to_buffer}) {
				error_calls = 0;
				outcome r = unpack(fn, s, m, cap);
				EXPECT_EQ(-1, r.rc) << f.command << " capacity " << cap;
				EXPECT_EQ(1, error_calls) << f.command << " capacity " << cap;
			}
		}
		outcome r = unpack(fn, s, mode::fill_to_buffer, data.size());
		EXPECT_EQ(0, r.rc) << f.command << ": " << last_error;
		EXPECT_TRUE(r.out == data) << f.command;
	}
	/* The message is the wrapper's own. */
	bytes s = make(formats[0], data);
	unpack(gunzip, s, mode::buffers, 100);
	EXPECT_EQ("uncompression error", last_error);
	s = make(formats[2], data);
	unpack(unxz, s, mode::buffers, 100);
	EXPECT_EQ("XZ-compressed data is corrupt", last_error);
	s = make(formats[6], data);
	unpack(unlz4, s, mode::buffers, 100);
	EXPECT_EQ("Decoding failed", last_error);
	s = make(formats[7], data);
	unpack(unlzo, s, mode::buffers, 100);
	EXPECT_EQ("Compressed data violation", last_error);
}

TEST(decompress_wrappers, a_short_flush_fails)
{
	bytes data = tool::text(200000, 10);
	for (const auto &f : formats) {
		bytes s = make(f, data);
		decompress_fn fn = method_for(s, nullptr);
		cb = io();
		cb.src = &s;
		cb.accept_short = 1;
		exact in(s);
		long pos = 0;
		EXPECT_EQ(-1, fn(in.p, in.n, nullptr, flush_cb, nullptr, 0, &pos, on_error)) << f.command;
	}
}

TEST(decompress_method, recognises_formats_by_two_bytes)
{
	const char *name = "unset";
	const unsigned char one[] = {0x1f};
	EXPECT_EQ(nullptr, decompress_method(one, 1, &name));
	EXPECT_EQ(nullptr, name);
	const unsigned char none[] = {0x1f, 0x8c};
	EXPECT_EQ(nullptr, decompress_method(none, 2, &name));
	EXPECT_EQ(nullptr, name);
	struct {
		unsigned char magic[2];
		const char *name;
		decompress_fn fn;
	} table[] = {{{0x1f, 0x8b}, "gzip", gunzip}, {{0x1f, 0x9e}, "gzip", gunzip},
		     {{0x42, 0x5a}, "bzip2", bunzip2}, {{0x5d, 0x00}, "lzma", unlzma},
		     {{0xfd, 0x37}, "xz", unxz},       {{0x89, 0x4c}, "lzo", unlzo},
		     {{0x02, 0x21}, "lz4", unlz4}};
	for (auto &t : table) {
		EXPECT_EQ(t.fn, decompress_method(t.magic, 2, &name));
		EXPECT_STREQ(t.name, name);
	}
	EXPECT_EQ(unxz, decompress_method(table[4].magic, 2, nullptr));
}

TEST(gunzip_format, header_fields_and_trailer)
{
	bytes data = tool::text(20000, 11);
	bytes s = tool::run("gzip -c -n", data);
	/* 1f 9e is recognised, then refused. */
	bytes old = s;
	old[1] = 0x9e;
	outcome r = unpack(gunzip, old, mode::buffers, data.size());
	EXPECT_EQ(-1, r.rc);
	EXPECT_EQ("Not a gzip file", last_error);
	EXPECT_EQ(0, r.pos);

	/* The name field is skipped... */
	bytes named(s.begin(), s.begin() + 10);
	named[3] |= 0x08;
	const char fname[] = "initrd.img";
	named.insert(named.end(), fname, fname + sizeof(fname));
	named.insert(named.end(), s.begin() + 10, s.end());
	r = unpack(gunzip, named, mode::buffers, data.size());
	EXPECT_EQ(0, r.rc) << last_error;
	EXPECT_TRUE(r.out == data);
	EXPECT_EQ((long)named.size(), r.pos);
	/* ...but must end inside the input. */
	bytes cut(named.begin(), named.begin() + 14);
	r = unpack(gunzip, cut, mode::buffers, data.size());
	EXPECT_EQ("header error", last_error);

	/* A comment is not skipped: inflate meets it. */
	bytes commented = named;
	commented[3] = 0x10;
	r = unpack(gunzip, commented, mode::buffers, data.size());
	EXPECT_EQ(-1, r.rc);
	EXPECT_EQ("uncompression error", last_error);

	/* The CRC-32 of the trailer is not checked. */
	bytes bad_crc = s;
	bad_crc[bad_crc.size() - 8] ^= 0xff;
	r = unpack(gunzip, bad_crc, mode::buffers, data.size());
	EXPECT_EQ(0, r.rc);
	EXPECT_TRUE(r.out == data);

	/* A missing trailer is not counted as consumed. */
	for (size_t lost : {8, 5, 1}) {
		bytes short_trailer(s.begin(), s.end() - (long)lost);
		r = unpack(gunzip, short_trailer, mode::buffers, data.size());
		EXPECT_EQ(0, r.rc);
		EXPECT_EQ((long)short_trailer.size(), r.pos) << lost;
	}

	bytes tiny(s.begin(), s.begin() + 9);
	r = unpack(gunzip, tiny, mode::buffers, 10);
	EXPECT_EQ("Not a gzip file", last_error);
}

TEST(unxz_format, unsupported_filter_and_wrong_magic)
{
	bytes data = tool::text(20000, 12);
	bytes s = tool::run("xz --format=xz --delta=dist=4 --lzma2 -c", data);
	outcome r = unpack(unxz, s, mode::buffers, data.size());
	EXPECT_EQ(-1, r.rc);
	EXPECT_EQ("Input was encoded with settings that are not supported by this XZ decoder", last_error);
	r = unpack(unxz, s, mode::buffer_to_flush, 0);
	EXPECT_EQ("Input was encoded with settings that are not supported by this XZ decoder", last_error);

	bytes wrong = tool::run("xz --format=xz -c", data);
	wrong[2] ^= 1;
	r = unpack(unxz, wrong, mode::buffers, data.size());
	EXPECT_EQ("Input is not in the XZ format (wrong magic bytes)", last_error);
}

namespace {

void put_be32(bytes &b, uint32_t v)
{
	for (int i = 3; i >= 0; i--)
		b.push_back((unsigned char)(v >> (8 * i)));
}

/* The header of a real lzop file, and where its first block starts. */
size_t lzop_header_len(const bytes &s)
{
	size_t p = 9 + 7 + 1 + 4 + 8 + 4; /* version 0x0940 and later, no filter */
	return p + 1 + s[p] + 4;
}

} // namespace

TEST(unlzo_format, block_framing)
{
	bytes data = tool::text(5000, 13);
	bytes s = tool::run("lzop -c", data);
	size_t h = lzop_header_len(s);

	/* A stored block (equal lengths) is copied without decoding. */
	bytes stored(s.begin(), s.begin() + (long)h);
	put_be32(stored, 100);
	put_be32(stored, 100);
	put_be32(stored, 0); /* checksum, not checked */
	stored.insert(stored.end(), data.begin(), data.begin() + 100);
	put_be32(stored, 0);
	outcome r = unpack(unlzo, stored, mode::buffers, 100);
	EXPECT_EQ(0, r.rc) << last_error;
	EXPECT_TRUE(bytes(data.begin(), data.begin() + 100) == r.out);
	EXPECT_EQ((long)stored.size(), r.pos);

	/* Blocks carrying two checksums are misread, and fail. */
	bytes two(s.begin(), s.begin() + (long)h + 12);
	put_be32(two, 0x12345678);
	two.insert(two.end(), s.begin() + (long)h + 12, s.end());
	r = unpack(unlzo, two, mode::buffers, data.size());
	EXPECT_EQ(-1, r.rc);

	/* Header and block-length errors. */
	bytes bad_magic = s;
	bad_magic[3] = 'X';
	EXPECT_EQ(-1, unpack(unlzo, bad_magic, mode::buffers, data.size()).rc);
	EXPECT_EQ("invalid header", last_error);
	bytes big(s.begin(), s.begin() + (long)h);
	put_be32(big, 256 * 1024 + 1);
	put_be32(big, 10);
	EXPECT_EQ(-1, unpack(unlzo, big, mode::buffers, data.size()).rc);
	EXPECT_EQ("dest len longer than block size", last_error);
	bytes zero_src(s.begin(), s.begin() + (long)h);
	put_be32(zero_src, 10);
	put_be32(zero_src, 0);
	put_be32(zero_src, 0);
	EXPECT_EQ(-1, unpack(unlzo, zero_src, mode::buffers, data.size()).rc);
	EXPECT_EQ("file corrupted", last_error);

	/* Conflicting or missing buffers. */
	exact in(s), out(data.size());
	long pos;
	EXPECT_EQ(-1, unlzo(in.p, in.n, fill_cb, nullptr, out.p, out.n, &pos, on_error));
	EXPECT_EQ("Both input pointer and fill function provided, don't know what to do", last_error);
	EXPECT_EQ(-1, unlzo(nullptr, 0, nullptr, nullptr, out.p, out.n, &pos, on_error));
	EXPECT_EQ("NULL input pointer and missing fill function", last_error);
	EXPECT_EQ(-1, unlzo(in.p, in.n, nullptr, nullptr, nullptr, 0, &pos, on_error));
	EXPECT_EQ("NULL output pointer and no flush function provided", last_error);
}

TEST(unlz4_format, legacy_frames)
{
	bytes data = tool::text(60000, 14);
	bytes s = tool::run("lz4 -l -c", data);

	/* Zero padding after the stream is not accepted. */
	bytes padded = s;
	padded.insert(padded.end(), 4, 0);
	EXPECT_EQ(-1, unpack(unlz4, padded, mode::buffers, data.size()).rc);
	bytes odd = s;
	odd.push_back(0);
	EXPECT_EQ(-1, unpack(unlz4, odd, mode::buffers, data.size()).rc);
	EXPECT_EQ("data corrupted", last_error);

	/* A chunk longer than what is left of the input. */
	bytes over = s;
	over[4] = 0xff;
	over[5] = 0xff;
	EXPECT_EQ(-1, unpack(unlz4, over, mode::buffers, data.size()).rc);
	EXPECT_EQ("data corrupted", last_error);
	EXPECT_EQ(-1, unpack(unlz4, over, mode::fill_to_flush, 0).rc);

	bytes bad = s;
	bad[0] = 0x03;
	EXPECT_EQ(-1, unpack(unlz4, bad, mode::buffers, data.size()).rc);
	EXPECT_EQ("invalid header", last_error);

	exact in(s), out(data.size());
	long pos;
	EXPECT_EQ(-1, unlz4(in.p, in.n, fill_cb, nullptr, out.p, out.n, &pos, on_error));
	EXPECT_EQ("Both input pointer and fill function provided,", last_error);
}

TEST(unlz4_format, chunks_of_eight_megabytes)
{
	/* More than one 8 MiB chunk. */
	bytes data = tool::binary((8u << 20) + 300000, 15);
	bytes s = tool::run("lz4 -l -c", data);
	outcome r = unpack(unlz4, s, mode::buffers, data.size());
	EXPECT_EQ(0, r.rc) << last_error;
	EXPECT_TRUE(r.out == data);
	r = unpack(unlz4, s, mode::fill_to_flush, 0);
	EXPECT_EQ(0, r.rc) << last_error;
	EXPECT_TRUE(r.out == data);
	/* A fill that delivers less than a whole chunk. */
	r = unpack(unlz4, s, mode::fill_to_flush, 0, 1 << 16);
	EXPECT_EQ(-1, r.rc);
	EXPECT_EQ("data corrupted", last_error);
}
