/*
 * Mount parameters as text: the table-driven parser (number bases,
 * negation, flags against values, the message a bad value leaves), the
 * common flag words, option text split at commas, and the old-style
 * accumulated option text with its size and comma limits.
 */
#include <vtest.h>
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/fs_parser.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include "../../fs/fs_context_internal.h"

namespace {

enum { Opt_size = 1, Opt_mode, Opt_mask, Opt_acl, Opt_quota, Opt_name, Opt_count, Opt_big };

const struct fs_parameter_spec test_specs[] = {
	fsparam_u32("size", Opt_size),	   fsparam_u32oct("mode", Opt_mode), fsparam_u32hex("mask", Opt_mask),
	fsparam_flag_no("acl", Opt_acl),   fsparam_bool("quota", Opt_quota), fsparam_string("name", Opt_name),
	fsparam_s32("count", Opt_count),   fsparam_u64("big", Opt_big),	     {},
};

const struct fs_parameter_description test_desc = {"tfs", test_specs, nullptr};

/* A context whose messages land in a ring the test reads. */
struct logged_context {
	struct fc_log log;
	struct fs_context fc;

	logged_context()
	{
		memset(&log, 0, sizeof(log));
		memset(&fc, 0, sizeof(fc));
		fc.log = &log;
	}
	~logged_context()
	{
		for (unsigned int i = 0; i < ARRAY_SIZE(log.buffer); i++)
			if (log.need_free & (1 << i))
				kfree(log.buffer[i]);
	}
	/* The newest message, or "" when none was logged. */
	const char *last() const
	{
		if (log.head == log.tail)
			return "";
		return log.buffer[(log.head - 1) & (ARRAY_SIZE(log.buffer) - 1)];
	}
};

int parse_one(struct fs_context *fc, const char *key, const char *value, struct fs_parse_result *res)
{
	struct fs_parameter param = {};
	char buf[64];

	param.key = key;
	if (value) {
		strscpy(buf, value, sizeof(buf));
		param.type = fs_value_is_string;
		param.string = buf;
		param.size = strlen(buf);
	} else {
		param.type = fs_value_is_flag;
	}
	return fs_parse(fc, &test_desc, &param, res);
}

} // namespace

VTEST(fs_param, numbers_follow_the_base_of_their_type)
{
	static const struct {
		const char *key, *value;
		int opt;
		unsigned long long v;
	} cases[] = {
		{"size", "16", Opt_size, 16},	    {"size", "0x10", Opt_size, 16},
		{"size", "010", Opt_size, 8},	    {"mode", "10", Opt_mode, 8},
		{"mode", "0755", Opt_mode, 0755},   {"mask", "10", Opt_mask, 16},
		{"mask", "ff", Opt_mask, 255},	    {"size", "4294967295", Opt_size, 4294967295ULL},
		{"big", "4294967296", Opt_big, 4294967296ULL},
	};

	for (const auto &c : cases) {
		logged_context ctx;
		struct fs_parse_result res;

		VEXPECT_EQ(parse_one(&ctx.fc, c.key, c.value, &res), c.opt);
		if (c.opt == Opt_big)
			VEXPECT_EQ(res.uint_64, c.v);
		else
			VEXPECT_EQ((unsigned long long)res.uint_32, c.v);
		VEXPECT_FALSE(res.negated);
		VEXPECT_STREQ(ctx.last(), "");
	}
	logged_context ctx;
	struct fs_parse_result res;

	VEXPECT_EQ(parse_one(&ctx.fc, "count", "-5", &res), Opt_count);
	VEXPECT_EQ(res.int_32, -5);
}

VTEST(fs_param, bad_values_are_refused_with_a_message)
{
	static const struct {
		const char *key, *value, *message;
	} cases[] = {
		{"size", "4294967296", "e tfs: Bad value for 'size'"},
		{"size", "12abc", "e tfs: Bad value for 'size'"},
		{"mode", "9", "e tfs: Bad value for 'mode'"},
		{"quota", "maybe", "e tfs: Bad value for 'quota'"},
		{"quota", "on", "e tfs: Bad value for 'quota'"},
		{"acl", "yes", "e tfs: Unexpected value for 'acl'"},
		{"size", nullptr, "e tfs: Bad value for 'size'"},
	};

	for (const auto &c : cases) {
		logged_context ctx;
		struct fs_parse_result res;

		VEXPECT_EQ(parse_one(&ctx.fc, c.key, c.value, &res), -EINVAL);
		VEXPECT_STREQ(ctx.last(), c.message);
	}
}

VTEST(fs_param, no_prefix_negates_only_where_allowed)
{
	logged_context ctx;
	struct fs_parse_result res;

	VEXPECT_EQ(parse_one(&ctx.fc, "noacl", nullptr, &res), Opt_acl);
	VEXPECT_TRUE(res.negated);
	VEXPECT_FALSE(res.boolean);

	VEXPECT_EQ(parse_one(&ctx.fc, "acl", nullptr, &res), Opt_acl);
	VEXPECT_FALSE(res.negated);
	VEXPECT_TRUE(res.boolean);

	VEXPECT_EQ(parse_one(&ctx.fc, "noquota", nullptr, &res), -ENOPARAM);
	VEXPECT_EQ(parse_one(&ctx.fc, "noacl", "1", &res), -ENOPARAM);
	VEXPECT_EQ(parse_one(&ctx.fc, "no", nullptr, &res), -ENOPARAM);
	VEXPECT_EQ(parse_one(&ctx.fc, "unknown", "1", &res), -ENOPARAM);

	static const struct {
		const char *value;
		bool b;
	} bools[] = {{"1", true}, {"yes", true}, {"true", true},
		     {"0", false}, {"no", false}, {"false", false}};
	for (const auto &c : bools) {
		VEXPECT_EQ(parse_one(&ctx.fc, "quota", c.value, &res), Opt_quota);
		VEXPECT_EQ(res.boolean, c.b);
	}
	VEXPECT_STREQ(ctx.last(), "");
}

namespace {

/* A type that takes "size" and "name" and refuses everything else. */
struct seen_params {
	unsigned int size;
	char name[16];
	int calls;
};
seen_params seen;

int test_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct fs_parse_result res;
	int opt = fs_parse(fc, &test_desc, param, &res);

	seen.calls++;
	if (opt < 0)
		return opt;
	if (opt == Opt_size)
		seen.size = res.uint_32;
	else if (opt == Opt_name)
		strscpy(seen.name, param->string, sizeof(seen.name));
	else
		return -ENOPARAM;
	return 0;
}

const struct fs_context_operations test_ops = {
	.free = nullptr,
	.dup = nullptr,
	.parse_param = test_parse_param,
	.parse_monolithic = nullptr,
	.get_tree = nullptr,
	.reconfigure = nullptr,
};

const struct fs_context_operations legacy_ops = {
	.free = nullptr,
	.dup = nullptr,
	.parse_param = legacy_parse_param,
	.parse_monolithic = legacy_parse_monolithic,
	.get_tree = nullptr,
	.reconfigure = nullptr,
};

struct file_system_type test_type = {.name = "tfs"};

} // namespace

VTEST(fs_param, option_text_splits_at_commas_and_takes_flag_words)
{
	logged_context ctx;
	char text[] = "size=0x20,ro,,name=abc,=skipped,sync";

	seen = {};
	ctx.fc.ops = &test_ops;
	ctx.fc.fs_type = &test_type;
	VEXPECT_EQ(vfs_parse_option_text(&ctx.fc, text), 0);
	VEXPECT_EQ(seen.size, 32u);
	VEXPECT_STREQ(seen.name, "abc");
	/* The flag words never reach the type. */
	VEXPECT_EQ(seen.calls, 2);
	VEXPECT_EQ(ctx.fc.sb_flags & (SBF_RDONLY | SBF_SYNCHRONOUS), (unsigned int)(SBF_RDONLY | SBF_SYNCHRONOUS));
	VEXPECT_EQ(ctx.fc.sb_flags_mask & (SBF_RDONLY | SBF_SYNCHRONOUS), (unsigned int)(SBF_RDONLY | SBF_SYNCHRONOUS));

	char rw[] = "rw";
	VEXPECT_EQ(vfs_parse_option_text(&ctx.fc, rw), 0);
	VEXPECT_EQ(ctx.fc.sb_flags & SBF_RDONLY, 0u);

	char bad[] = "size=1,bogus=2";
	VEXPECT_LT(vfs_parse_option_text(&ctx.fc, bad), 0);
	VEXPECT_STREQ(ctx.last(), "e tfs: Unknown parameter 'bogus'");
}

VTEST(fs_param, legacy_text_collects_options_up_to_its_limit)
{
	logged_context ctx;
	struct legacy_fs_context legacy = {};

	ctx.fc.ops = &legacy_ops;
	ctx.fc.fs_type = &test_type;
	ctx.fc.fs_private = &legacy;
	VEXPECT_EQ(vfs_parse_fs_string(&ctx.fc, "size", "10", 2), 0);
	VEXPECT_EQ(vfs_parse_fs_string(&ctx.fc, "noatime2", nullptr, 0), 0);
	VEXPECT_STREQ(legacy.legacy_data, ",size=10,noatime2");
	VEXPECT_EQ(legacy.data_size, (size_t)17);

	VEXPECT_EQ(vfs_parse_fs_string(&ctx.fc, "opt", "a,b", 3), -EINVAL);
	VEXPECT_STREQ(ctx.last(), "e VFS: Legacy: Option 'opt' contained comma");

	/*
	 * The text and its NUL fit one page with a byte to spare; a full
	 * text refuses even the shortest option.
	 */
	static char big[LEGACY_DATA_PAGE];
	size_t room = LEGACY_DATA_MAX - legacy.data_size - 2;

	memset(big, 'x', room + 1);
	big[room + 1] = '\0';
	VEXPECT_EQ(vfs_parse_fs_string(&ctx.fc, "k", big, room + 1), -EINVAL);
	VEXPECT_STREQ(ctx.last(), "e VFS: Legacy: Cumulative options too large");
	VEXPECT_EQ(legacy.data_size, (size_t)17);
	big[room] = '\0';
	VEXPECT_EQ(vfs_parse_fs_string(&ctx.fc, "k", big, room), 0);
	VEXPECT_EQ(legacy.data_size, (size_t)LEGACY_DATA_MAX + 1);
	VEXPECT_EQ(legacy.legacy_data[legacy.data_size], '\0');
	VEXPECT_EQ(vfs_parse_fs_string(&ctx.fc, "z", nullptr, 0), -EINVAL);
	VEXPECT_EQ(legacy.data_size, (size_t)LEGACY_DATA_MAX + 1);

	char *source = kstrdup("dev0", GFP_KERNEL);
	struct fs_parameter param = {};

	param.key = "source";
	param.type = fs_value_is_string;
	param.string = source;
	param.size = 4;
	VEXPECT_EQ(vfs_parse_fs_param(&ctx.fc, &param), 0);
	VEXPECT_STREQ(ctx.fc.source, "dev0");
	kfree((void *)ctx.fc.source);
	kfree(legacy.legacy_data);
}
