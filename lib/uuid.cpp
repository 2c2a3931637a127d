/* UUID and GUID generation and parsing. */
#include <vemro/uuid.h>
#include <vemro/ctype.h>
#include <vemro/errno.h>
#include <vemro/prandom.h>
#include <vemro/random.h>

const u8 guid_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
const u8 uuid_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

/* Version 4 in the high nibble of byte @ver, the variant bits in byte 8. */
static void mark_random(u8 *b, unsigned int ver)
{
	b[ver] = (u8)((b[ver] & 0x0f) | 0x40);
	b[8] = (u8)((b[8] & 0x3f) | 0x80);
}

void generate_random_uuid(unsigned char uuid[16])
{
	get_random_bytes(uuid, 16);
	mark_random(uuid, 6);
}

void uuid_gen(uuid_t *u)
{
	prandom_bytes(u->b, sizeof(u->b));
	mark_random(u->b, 6);
}

void guid_gen(guid_t *u)
{
	prandom_bytes(u->b, sizeof(u->b));
	mark_random(u->b, 7);
}

bool uuid_is_valid(const char *uuid)
{
	/* in order, so a short text stops at its NUL */
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}

static int __uuid_parse(const char *uuid, u8 b[16], const u8 ei[16])
{
	static const u8 si[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

	if (!uuid_is_valid(uuid))
		return -EINVAL;
	for (unsigned int i = 0; i < 16; i++) {
		int hi = hex_to_bin((unsigned char)uuid[si[i]]);
		int lo = hex_to_bin((unsigned char)uuid[si[i] + 1]);
		b[ei[i]] = (u8)((hi << 4) | lo);
	}
	return 0;
}

int uuid_parse(const char *uuid, uuid_t *u)
{
	return __uuid_parse(uuid, u->b, uuid_index);
}

int guid_parse(const char *uuid, guid_t *u)
{
	return __uuid_parse(uuid, u->b, guid_index);
}
