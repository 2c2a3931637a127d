/*
 * UUIDs (big-endian fields) and GUIDs (first three fields little-endian):
 * 16 bytes, written as 36 characters, groups of 8-4-4-4-12 hex digits.
 */
#pragma once

#include <vemro/types.h>

#define UUID_SIZE 16
#define UUID_STRING_LEN 36

typedef struct {
	u8 b[UUID_SIZE];
} uuid_t;

typedef struct {
	u8 b[UUID_SIZE];
} guid_t;

__BEGIN_DECLS

/* The byte printed or parsed at each of the 16 digit pairs of the text. */
extern const u8 uuid_index[UUID_SIZE];
extern const u8 guid_index[UUID_SIZE];

/* A version-4 UUID from the random pool. */
void generate_random_uuid(unsigned char uuid[16]);
/* Version-4 identifiers from the fast pseudo-random generator. */
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *u);

/* True when the first 36 characters have the UUID form; later ones are not read. */
bool uuid_is_valid(const char *uuid);
/* 0, or -EINVAL for a text that is not valid (u then untouched). */
int uuid_parse(const char *uuid, uuid_t *u);
int guid_parse(const char *uuid, guid_t *u);

__END_DECLS
