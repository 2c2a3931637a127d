/* The table-driven parser of mount parameters. */
#pragma once

#include <vemro/fs_context.h>

struct path;

enum fs_parameter_type {
	__fs_param_wasnt_defined = 0,
	fs_param_is_flag = 1,
	fs_param_is_bool = 2,
	fs_param_is_u32 = 3,
	fs_param_is_u32_octal = 4,
	fs_param_is_u32_hex = 5,
	fs_param_is_s32 = 6,
	fs_param_is_u64 = 7,
	fs_param_is_enum = 8,
	fs_param_is_string = 9,
	fs_param_is_blob = 10,
	fs_param_is_blockdev = 11,
	fs_param_is_path = 12,
	fs_param_is_fd = 13,
	nr__fs_parameter_type = 14,
};

struct fs_parameter_spec {
	const char *name;
	u8 opt;
	enum fs_parameter_type type : 8;
	unsigned short flags;
#define fs_param_v_optional     0x0001
#define fs_param_neg_with_no    0x0002
#define fs_param_neg_with_empty 0x0004
#define fs_param_deprecated     0x0008
};

struct fs_parameter_enum {
	u8 opt;
	char name[14];
	u8 value;
};

struct fs_parameter_description {
	char name[16];
	const struct fs_parameter_spec *specs;
	const struct fs_parameter_enum *enums;
};

struct fs_parse_result {
	bool negated;
	bool has_value;
	union {
		bool boolean;
		int int_32;
		unsigned int uint_32;
		u64 uint_64;
	};
};

struct constant_table {
	const char *name;
	int value;
};

__BEGIN_DECLS
int fs_parse(struct fs_context *fc, const struct fs_parameter_description *desc, struct fs_parameter *param,
	     struct fs_parse_result *result);
int fs_lookup_param(struct fs_context *fc, struct fs_parameter *param, bool want_bdev, struct path *_path);
int __lookup_constant(const struct constant_table tbl[], size_t tbl_size, const char *name, int not_found);
__END_DECLS

#define lookup_constant(t, n, nf) __lookup_constant(t, ARRAY_SIZE(t), (n), (nf))

#define __fsparam(TYPE, NAME, OPT, FLAGS) {NAME, OPT, TYPE, FLAGS}
#define fsparam_flag(NAME, OPT)      __fsparam(fs_param_is_flag, NAME, OPT, 0)
#define fsparam_flag_no(NAME, OPT)   __fsparam(fs_param_is_flag, NAME, OPT, fs_param_neg_with_no)
#define fsparam_bool(NAME, OPT)      __fsparam(fs_param_is_bool, NAME, OPT, 0)
#define fsparam_u32(NAME, OPT)       __fsparam(fs_param_is_u32, NAME, OPT, 0)
#define fsparam_u32oct(NAME, OPT)    __fsparam(fs_param_is_u32_octal, NAME, OPT, 0)
#define fsparam_u32hex(NAME, OPT)    __fsparam(fs_param_is_u32_hex, NAME, OPT, 0)
#define fsparam_s32(NAME, OPT)       __fsparam(fs_param_is_s32, NAME, OPT, 0)
#define fsparam_u64(NAME, OPT)       __fsparam(fs_param_is_u64, NAME, OPT, 0)
#define fsparam_enum(NAME, OPT)      __fsparam(fs_param_is_enum, NAME, OPT, 0)
#define fsparam_string(NAME, OPT)    __fsparam(fs_param_is_string, NAME, OPT, 0)
#define fsparam_blob(NAME, OPT)      __fsparam(fs_param_is_blob, NAME, OPT, 0)
#define fsparam_bdev(NAME, OPT)      __fsparam(fs_param_is_blockdev, NAME, OPT, 0)
#define fsparam_path(NAME, OPT)      __fsparam(fs_param_is_path, NAME, OPT, 0)
#define fsparam_fd(NAME, OPT)        __fsparam(fs_param_is_fd, NAME, OPT, 0)
