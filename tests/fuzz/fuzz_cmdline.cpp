/*
 * Command-line splitting and parameter setting on arbitrary text (a
 * writable copy, as the boot code has), then the option-table matcher.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include "shim/printk_shim.h"
#include <vemro/err.h>
#include <vemro/kernel.h>
#include <vemro/kstrtox.h>
#include <vemro/moduleparam.h>
#include <vemro/parser.h>
#include <vemro/slab.h>
#include <vemro/string.h>

#define CHECK(cond)                          \
	do {                                 \
		if (!(cond))                 \
			__builtin_trap();    \
	} while (0)

static int v_int;
static unsigned long v_ulong;
static bool v_bool, v_inv, v_eo;
static int v_bint;
static char *v_charp;
static int v_arr[3];
static unsigned int v_arr_num;
static char *v_strs[2];
static char v_str[8];
static const struct kparam_array arr_desc = {3, sizeof(int), &v_arr_num, &param_ops_int, v_arr};
static const struct kparam_array strs_desc = {2, sizeof(char *), nullptr, &param_ops_charp, v_strs};
static const struct kparam_string str_desc = {sizeof(v_str), v_str};

static const struct kernel_param table[] = {
	{"int", nullptr, &param_ops_int, 0644, -1, 0, {&v_int}},
	{"ul", nullptr, &param_ops_ulong, 0644, -1, 0, {&v_ulong}},
	{"b", nullptr, &param_ops_bool, 0644, -1, 0, {&v_bool}},
	{"inv", nullptr, &param_ops_invbool, 0644, -1, 0, {&v_inv}},
	{"eo", nullptr, &param_ops_bool_enable_only, 0644, -1, 0, {&v_eo}},
	{"bint", nullptr, &param_ops_bint, 0644, -1, 0, {&v_bint}},
	{"s", nullptr, &param_ops_charp, 0644, -1, 0, {&v_charp}},
	{"arr", nullptr, &param_array_ops, 0644, -1, 0, {.arr = &arr_desc}},
	{"strs", nullptr, &param_array_ops, 0644, -1, 0, {.arr = &strs_desc}},
	{"str", nullptr, &param_ops_string, 0644, 2, 0, {.str = &str_desc}},
};

static int unknown_result;
static int on_unknown(char *param, char *val, const char *doing, void *arg)
{
	return unknown_result;
}

enum { Opt_a, Opt_b, Opt_c, Opt_d, Opt_e, Opt_err };
static const match_table_t tokens = {
	{Opt_a, "a=%d,%u"}, {Opt_b, "b=%o:%x"}, {Opt_c, "c=%3s%s"},
	{Opt_d, "d%%%d"},   {Opt_e, "e=%u:%u:%u:%u"}, {Opt_err, nullptr},
};

static char *dup_text(const uint8_t *p, size_t n)
{
	char *s = (char *)std::malloc(n + 1);
	memcpy(s, p, n);
	s[n] = '\0';
	return s;
}

static void split_words(char *buf)
{
	char *end = buf + strlen(buf);
	for (char *args = buf; *args;) {
		char *param, *val;
		char *next = next_arg(args, &param, &val);
		CHECK(next > args && next <= end);
		CHECK(param >= buf && param <= end);
		CHECK(!val || (val >= buf && val <= end));
		args = next;
	}
}

static void set_params(char *buf, uint8_t mode)
{
	static const int results[] = {0, -EINVAL, -ENOENT, -ENOSPC, 1};
	unknown_result = results[mode % 5];
	s16 level = (mode >> 3) & 1 ? 2 : -1;
	char *end = buf + strlen(buf);
	char *ret = parse_args("fuzz", buf, table, ARRAY_SIZE(table), -1, level,
			       nullptr, (mode >> 4) & 1 ? on_unknown : nullptr);
	CHECK(!ret || IS_ERR(ret) || (ret >= buf && ret <= end));

	/* Print every value back, as the sysfs files would. */
	static char page[4096];
	kernel_param_lock(nullptr);
	for (const auto &kp : table) {
		int n = kp.ops->get(page, &kp);
		CHECK(n >= 0 && n < (int)sizeof(page));
	}
	kernel_param_unlock(nullptr);

	/* Strings set from this text must not outlive it. */
	destroy_params(table, ARRAY_SIZE(table));
	v_charp = nullptr;
	v_strs[0] = v_strs[1] = nullptr;
	vemro_host_printk_clear();
}

static void match_options(char *s)
{
	substring_t args[MAX_OPT_ARGS];
	int token = match_token(s, tokens, args);
	int argc = token == Opt_a || token == Opt_b || token == Opt_c ? 2 : token == Opt_d ? 1 : 0;
	for (int i = 0; i < argc; i++) {
		CHECK(args[i].from <= args[i].to);
		int v;
		u64 u;
		(void)match_int(&args[i], &v);
		(void)match_octal(&args[i], &v);
		(void)match_hex(&args[i], &v);
		(void)match_u64(&args[i], &u);
		char small[4];
		CHECK(match_strlcpy(small, &args[i], sizeof(small)) == (size_t)(args[i].to - args[i].from));
		kfree(match_strdup(&args[i]));
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	uint8_t mode = data[0];

	char *buf = dup_text(data + 1, size - 1);
	char *copy = dup_text(data + 1, size - 1);
	split_words(buf);
	set_params(copy, mode);
	std::free(copy);
	std::free(buf);

	char *s = dup_text(data + 1, size - 1);
	match_options(s);
	/* A wildcard pattern and a string: the text split at its middle. */
	size_t len = strlen(s);
	char *str = dup_text((const uint8_t *)s + len / 2, len - len / 2);
	s[len / 2] = '\0';
	(void)match_wildcard(s, str);
	std::free(str);
	std::free(s);
	return 0;
}
