/*
 * The UTF conversions over arbitrary input. Every buffer is allocated to its
 * exact size, so a read past the input or a write past the room is caught
 * by the address checker; results are checked against the room, and valid
 * text must survive UTF-8 -> UTF-16 -> UTF-8 unchanged.
 *
 * Input: byte 0 picks the byte order, byte 1 the room (signed: a negative
 * room must write nothing), the rest is the text.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/nls.h>
#include <vemro/errno.h>

namespace {

/*
 * n elements ending exactly at the end of their allocation. The allocator
 * hands out usable bytes even for an empty request, so an empty buffer
 * starts just past one element.
 */
template <typename T> T *exact_buffer(size_t n)
{
	char *p = (char *)std::malloc(n ? n * sizeof(T) : sizeof(T));
	return (T *)(n ? p : p + sizeof(T));
}

template <typename T> void free_buffer(T *p, size_t n)
{
	std::free(n ? (void *)p : (void *)((char *)p - sizeof(T)));
}

template <typename T> T *exact_copy(const void *src, size_t n)
{
	T *p = exact_buffer<T>(n);
	if (n)
		__builtin_memcpy(p, src, n * sizeof(T));
	return p;
}

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 4096)
		return 0;
	const enum utf16_endian endian = (enum utf16_endian)(data[0] % 3);
	const int room = (int8_t)data[1];
	const size_t room_bytes = room > 0 ? (size_t)room : 0;
	const int len = (int)(size - 2);
	u8 *text = exact_copy<u8>(data + 2, len);

	/* One sequence: within the bytes given, and a valid one is at most four. */
	unicode_t cp;
	int n = utf8_to_utf32(text, len, &cp);
	check(n == -1 || (n >= 1 && n <= len && n <= 4 && cp <= 0x10ffff));

	/* UTF-8 to UTF-16 into exactly room units. */
	u16 *units = exact_buffer<u16>(room_bytes);
	int nu = utf8s_to_utf16s(text, len, endian, units, room);
	check(nu == -EINVAL || (nu >= 0 && nu <= (int)room_bytes));

	/* The text read as UTF-16 units, into exactly room bytes. */
	int nunits = len / 2;
	u16 *in16 = exact_copy<u16>(text, nunits);
	u8 *bytes = exact_buffer<u8>(room_bytes);
	int nb = utf16s_to_utf8s(in16, nunits, endian, bytes, room);
	check(nb >= 0 && nb <= (int)room_bytes);

	/* One code point into exactly room bytes (room may be 0). */
	if (len >= 4) {
		u32 v;
		__builtin_memcpy(&v, text, 4);
		u8 *enc = exact_buffer<u8>(room_bytes);
		int ne = utf32_to_utf8(v, (data[0] & 4) ? nullptr : enc, room);
		check(ne == -1 || (ne >= 0 && ne <= (int)room_bytes && ne <= 4));
		free_buffer(enc, room_bytes);
	}

	/* Valid text without a NUL, given enough room, comes back unchanged. */
	if (len > 0 && !__builtin_memchr(text, 0, len)) {
		u16 *all = exact_buffer<u16>(len);
		int na = utf8s_to_utf16s(text, len, endian, all, len);
		if (na >= 0) {
			u8 *back = exact_buffer<u8>(len);
			int nback = utf16s_to_utf8s(all, na, endian, back, len);
			check(nback == len && __builtin_memcmp(back, text, len) == 0);
			free_buffer(back, len);
		}
		free_buffer(all, len);
	}

	free_buffer(bytes, room_bytes);
	free_buffer(in16, nunits);
	free_buffer(units, room_bytes);
	free_buffer(text, len);
	return 0;
}
