/*
 * Mount option text from anywhere: split at commas into parameters for a
 * table-driven type, then the same text accumulated old-style. No read
 * or write outside the text and the one-page legacy buffer, and the
 * accumulated text stays NUL-terminated within its page.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "fuzz_check.h"
#include "host_names.h"
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/fs_parser.h>
#include <vemro/slab.h>
#include <vemro/errno.h>
#include "../../fs/fs_context_internal.h"

static const struct fs_parameter_spec specs[] = {
	fsparam_u32("size", 1),	    fsparam_u32oct("mode", 2), fsparam_u32hex("mask", 3),
	fsparam_flag_no("acl", 4),  fsparam_bool("quota", 5),  fsparam_string("name", 6),
	fsparam_s32("count", 7),    fsparam_u64("big", 8),     {},
};
static const struct fs_parameter_description desc = {"fuzz", specs, nullptr};

static int typed_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct fs_parse_result res;
	int opt = fs_parse(fc, &desc, param, &res);

	return opt < 0 ? opt : 0;
}

static const struct fs_context_operations typed_ops = {
	nullptr, nullptr, typed_parse_param, nullptr, nullptr, nullptr,
};
static const struct fs_context_operations legacy_ops = {
	nullptr, nullptr, legacy_parse_param, legacy_parse_monolithic, nullptr, nullptr,
};
static struct file_system_type fuzz_type = {.name = "fuzz"};

static void drop_log(struct fc_log *log)
{
	for (unsigned int i = 0; i < 8; i++)
		if (log->need_free & (1 << i))
			kfree(log->buffer[i]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *text = (char *)malloc(size + 1);
	struct fc_log log;
	struct fs_context fc;

	memcpy(text, data, size);
	text[size] = '\0';
	memset(&log, 0, sizeof(log));
	memset(&fc, 0, sizeof(fc));
	fc.log = &log;
	fc.fs_type = &fuzz_type;
	fc.ops = &typed_ops;
	vfs_parse_option_text(&fc, text);
	kfree((void *)fc.source);

	memcpy(text, data, size);
	text[size] = '\0';
	struct legacy_fs_context legacy = {};

	memset(&fc, 0, sizeof(fc));
	fc.log = &log;
	fc.fs_type = &fuzz_type;
	fc.ops = &legacy_ops;
	fc.fs_private = &legacy;
	vfs_parse_option_text(&fc, text);
	if (legacy.legacy_data) {
		CHECK(legacy.data_size < LEGACY_DATA_PAGE);
		CHECK(legacy.legacy_data[legacy.data_size] == '\0');
		CHECK(strlen(legacy.legacy_data) == legacy.data_size);
		kfree(legacy.legacy_data);
	}
	kfree((void *)fc.source);
	drop_log(&log);
	free(text);
	return 0;
}
