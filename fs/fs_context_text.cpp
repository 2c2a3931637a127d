/*
 * The text side of mount contexts: offering parameters (the common flag
 * words, the file system, "source"), splitting option text at commas,
 * the old-style accumulated option text, and the message log. All of it
 * takes user text, so it is also built for the host and fuzzed there.
 */
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/fs_parser.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <stdarg.h>
#include "fs_context_internal.h"

struct fs_flag_word {
	const char *name;
	unsigned int sb_flag;
};

/* Per-mount and propagation words of mount(2): not super-block parameters. */
static const char *const refused_words[] = {
	"bind",	   "dev",	  "exec",	 "move",   "noatime", "nodev",	 "nodiratime",
	"noexec",  "norelatime",  "nostrictatime", "nosuid", "private", "rec",	 "relatime",
	"remount", "shared",	  "slave",	 "strictatime", "suid",	 "unbindable",
};

static const struct fs_flag_word set_words[] = {
	{"dirsync", SBF_DIRSYNC}, {"lazytime", SBF_LAZYTIME}, {"mand", SBF_MANDLOCK},
	{"posixacl", SBF_POSIXACL}, {"ro", SBF_RDONLY},	     {"sync", SBF_SYNCHRONOUS},
};

static const struct fs_flag_word clear_words[] = {
	{"async", SBF_SYNCHRONOUS}, {"nolazytime", SBF_LAZYTIME}, {"nomand", SBF_MANDLOCK},
	{"rw", SBF_RDONLY},	    {"silent", SBF_SILENT},
};

/* The common flag words: 0 when applied, -EINVAL for a refused one, -ENOPARAM otherwise. */
static int vfs_parse_sb_flag(struct fs_context *fc, const char *key)
{
	for (const char *w : refused_words)
		if (strcmp(key, w) == 0)
			return -EINVAL;
	for (const auto &w : set_words) {
		if (strcmp(key, w.name) == 0) {
			fc->sb_flags |= w.sb_flag;
			fc->sb_flags_mask |= w.sb_flag;
			return 0;
		}
	}
	for (const auto &w : clear_words) {
		if (strcmp(key, w.name) == 0) {
			fc->sb_flags &= ~w.sb_flag;
			fc->sb_flags_mask |= w.sb_flag;
			return 0;
		}
	}
	return -ENOPARAM;
}

int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param)
{
	int ret;

	if (!param->key)
		return invalf(fc, "Unnamed parameter\n");
	ret = vfs_parse_sb_flag(fc, param->key);
	if (ret != -ENOPARAM)
		return ret;
	if (fc->ops->parse_param) {
		ret = fc->ops->parse_param(fc, param);
		if (ret != -ENOPARAM)
			return ret;
	}
	if (strcmp(param->key, "source") == 0) {
		if (param->type != fs_value_is_string)
			return invalf(fc, "VFS: Non-string source");
		if (fc->source)
			return invalf(fc, "VFS: Multiple sources");
		fc->source = param->string;
		param->string = nullptr;
		return 0;
	}
	return invalf(fc, "%s: Unknown parameter '%s'", fc->fs_type->name, param->key);
}

int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size)
{
	int ret;
	struct fs_parameter param = {};

	param.key = key;
	param.type = fs_value_is_flag;
	if (value) {
		param.type = fs_value_is_string;
		if (v_size > 0) {
			param.string = kmemdup_nul(value, v_size, GFP_KERNEL);
			if (!param.string)
				return -ENOMEM;
		}
		param.size = v_size;
	}
	ret = vfs_parse_fs_param(fc, &param);
	kfree(param.string);
	return ret;
}

int vfs_parse_option_text(struct fs_context *fc, char *options)
{
	char *key;

	while ((key = strsep(&options, ",")) != nullptr) {
		if (*key) {
			size_t v_len = 0;
			char *value = strchr(key, '=');

			if (value) {
				if (value == key)
					continue;
				*value++ = 0;
				v_len = strlen(value);
			}
			int ret = vfs_parse_fs_string(fc, key, value, v_len);
			if (ret < 0)
				return ret;
		}
	}
	return 0;
}

/* Old-style types: parameters are collected into one option text. */
int legacy_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct legacy_fs_context *ctx = (struct legacy_fs_context *)fc->fs_private;
	unsigned int size = ctx->data_size;
	size_t len = 0;

	if (strcmp(param->key, "source") == 0) {
		if (param->type != fs_value_is_string)
			return invalf(fc, "VFS: Legacy: Non-string source");
		if (fc->source)
			return invalf(fc, "VFS: Legacy: Multiple sources");
		fc->source = param->string;
		param->string = nullptr;
		return 0;
	}
	if (ctx->param_type == LEGACY_FS_MONOLITHIC_PARAMS)
		return invalf(fc, "VFS: Legacy: Can't mix monolithic and individual options");

	switch (param->type) {
	case fs_value_is_string:
		len = 1 + param->size;
		[[fallthrough]];
	case fs_value_is_flag:
		len += strlen(param->key);
		break;
	default:
		return invalf(fc, "VFS: Legacy: Parameter type for '%s' not supported", param->key);
	}
	/* Written as a sum: the difference underflows once the text is full. */
	if (size + len + 2 > LEGACY_DATA_PAGE)
		return invalf(fc, "VFS: Legacy: Cumulative options too large");
	if (strchr(param->key, ',') || (param->type == fs_value_is_string && param->string &&
					memchr(param->string, ',', param->size)))
		return invalf(fc, "VFS: Legacy: Option '%s' contained comma", param->key);
	if (!ctx->legacy_data) {
		ctx->legacy_data = (char *)kmalloc(LEGACY_DATA_PAGE, GFP_KERNEL);
		if (!ctx->legacy_data)
			return -ENOMEM;
	}
	ctx->legacy_data[size++] = ',';
	len = strlen(param->key);
	memcpy(ctx->legacy_data + size, param->key, len);
	size += len;
	if (param->type == fs_value_is_string) {
		ctx->legacy_data[size++] = '=';
		if (param->size)
			memcpy(ctx->legacy_data + size, param->string, param->size);
		size += param->size;
	}
	ctx->legacy_data[size] = '\0';
	ctx->data_size = size;
	ctx->param_type = LEGACY_FS_INDIVIDUAL_PARAMS;
	return 0;
}

int legacy_parse_monolithic(struct fs_context *fc, void *data)
{
	struct legacy_fs_context *ctx = (struct legacy_fs_context *)fc->fs_private;

	if (ctx->param_type != LEGACY_FS_UNSET_PARAMS) {
		pr_warn("fs_context: VFS: Can't mix monolithic and individual options\n");
		return -EINVAL;
	}
	ctx->legacy_data = (char *)data;
	ctx->param_type = LEGACY_FS_MONOLITHIC_PARAMS;
	return 0;
}

static const char oom_message[] = "OOM: Can't store error string";

/*
 * Store a message in the context's ring, or print it when there is none.
 * The first two characters of the text give its class: "e ", "w ", "i ".
 */
void logfc(struct fs_context *fc, const char *fmt, ...)
{
	struct fc_log *log = fc ? fc->log : nullptr;
	char *q = nullptr;
	const char *p;
	bool freeable;
	va_list va;

	va_start(va, fmt);
	if (!strchr(fmt, '%')) {
		p = fmt;
	} else if (strcmp(fmt, "%s") == 0) {
		p = va_arg(va, const char *);
	} else {
		q = kvasprintf(GFP_KERNEL, fmt, va);
		p = q ? q : oom_message;
	}
	va_end(va);
	freeable = q != nullptr;

	if (!log) {
		const char *text = strnlen(p, 2) == 2 ? p + 2 : p;

		switch (p[0]) {
		case 'e':
			pr_err("%s\n", text);
			break;
		case 'w':
			pr_warn("%s\n", text);
			break;
		default:
			pr_notice("%s\n", text);
			break;
		}
		kfree(q);
		return;
	}
	if (!freeable && p != fmt && p != oom_message) {
		/* A caller's string may not outlive the call: keep a copy. */
		q = kstrdup(p, GFP_KERNEL);
		if (q) {
			p = q;
			freeable = true;
		} else {
			p = oom_message;
		}
	}
	unsigned int logsize = ARRAY_SIZE(log->buffer);
	u8 index = log->head & (logsize - 1);

	if ((u8)(log->head - log->tail) == logsize) {
		if (log->need_free & (1 << index))
			kfree(log->buffer[index]);
		log->tail++;
	}
	log->buffer[index] = (char *)p;
	log->need_free &= ~(1 << index);
	log->need_free |= freeable ? (1 << index) : 0;
	log->head++;
}
