/* Parameter parsing: parse_args over a small table, the standard types and the records. */
#include <vtest.h>
#define MODULE_PARAM_PREFIX "ptest."
#include <vemro/moduleparam.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/irqflags.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>

#if VTEST_ON_HOST
#include "shim/printk_shim.h"
#define EXPECT_LOGGED(text) \
	VEXPECT_TRUE(strstr(vemro_host_printk_log(), text) != nullptr) << "log: " << vemro_host_printk_log()
/* Nothing above debug level was printed. */
#define EXPECT_NO_REPORT()                                                              \
	VEXPECT_TRUE(!strstr(vemro_host_printk_log(), KERN_ERR) &&                       \
		     !strstr(vemro_host_printk_log(), KERN_WARNING))                     \
		<< "log: " << vemro_host_printk_log()
#define RESET_LOG() vemro_host_printk_clear()
#else
/* The image has no log capture: messages are checked on the host only. */
#define EXPECT_LOGGED(text) do { } while (0)
#define EXPECT_NO_REPORT() do { } while (0)
#define RESET_LOG() do { } while (0)
#endif

namespace {

int p_foo, p_dash, p_late, p_danger, p_bint, p_irq;
unsigned int p_uint;
bool p_flag, p_inv, p_eo;
char *p_charp;
int p_arr[3];
unsigned int p_arr_num;
char p_cs[8];

const struct kparam_array arr_desc = {3, sizeof(int), &p_arr_num, &param_ops_int, p_arr};
const struct kparam_string cs_desc = {sizeof(p_cs), p_cs};

int set_irq_on(const char *val, const struct kernel_param *kp)
{
	local_irq_enable();
	return param_set_int(val, kp);
}
const struct kernel_param_ops irq_ops = {0, set_irq_on, param_get_int, nullptr};

const struct kernel_param table[] = {
	{"foo_bar", nullptr, &param_ops_int, 0644, -1, 0, {&p_foo}},
	{"dash-name", nullptr, &param_ops_int, 0644, -1, 0, {&p_dash}},
	{"u", nullptr, &param_ops_uint, 0644, -1, 0, {&p_uint}},
	{"flag", nullptr, &param_ops_bool, 0644, -1, 0, {&p_flag}},
	{"inv", nullptr, &param_ops_invbool, 0644, -1, 0, {&p_inv}},
	{"eo", nullptr, &param_ops_bool_enable_only, 0644, -1, 0, {&p_eo}},
	{"bint", nullptr, &param_ops_bint, 0644, -1, 0, {&p_bint}},
	{"s", nullptr, &param_ops_charp, 0644, -1, 0, {&p_charp}},
	{"arr", nullptr, &param_array_ops, 0644, -1, 0, {.arr = &arr_desc}},
	{"cs", nullptr, &param_ops_string, 0644, -1, 0, {.str = &cs_desc}},
	{"late", nullptr, &param_ops_int, 0644, 3, 0, {&p_late}},
	{"danger", nullptr, &param_ops_int, 0644, -1, KERNEL_PARAM_FL_UNSAFE, {&p_danger}},
	{"irqon", nullptr, &irq_ops, 0644, -1, 0, {&p_irq}},
};

char cmdline[4096];

char *run(const char *text, s16 min_level = -1, s16 max_level = -1,
	  int (*unknown)(char *, char *, const char *, void *) = nullptr, void *arg = nullptr)
{
	RESET_LOG();
	strscpy(cmdline, text, sizeof(cmdline));
	return parse_args("test", cmdline, table, ARRAY_SIZE(table), min_level, max_level, arg,
			  unknown);
}

long err_of(const char *ret)
{
	return IS_ERR(ret) ? PTR_ERR(ret) : 0;
}

/* The text of one parameter's getter. */
const char *get_text(const char *name, int *len = nullptr)
{
	static char page[4096];
	for (const auto &kp : table) {
		if (strcmp(kp.name, name))
			continue;
		kernel_param_lock(kp.mod);
		int n = kp.ops->get(page, &kp);
		kernel_param_unlock(kp.mod);
		if (len)
			*len = n;
		return page;
	}
	return "<none>";
}

} // namespace

VTEST(kernel_params, names_match_across_dash_and_underscore)
{
	p_foo = p_dash = 0;
	VEXPECT_TRUE(run("foo-bar=1 dash_name=2") == nullptr);
	VEXPECT_EQ(1, p_foo);
	VEXPECT_EQ(2, p_dash);

	static const struct {
		const char *a, *b;
		bool eq;
	} cases[] = {
		{"a-b_c", "a_b-c", true}, {"abc", "abc", true}, {"abc", "abd", false},
		{"ab", "abc", false},     {"abc", "ab", false}, {"", "", true},
		{"-", "_", true},         {"-", ".", false},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.eq, parameq(c.a, c.b)) << c.a << " / " << c.b;
	VEXPECT_TRUE(parameqn("ab-x", "ab_y", 3));
	VEXPECT_FALSE(parameqn("ab-x", "ab_y", 4));
	VEXPECT_TRUE(parameqn("x", "y", 0));
}

VTEST(kernel_params, double_dash_ends_parsing)
{
	p_foo = 0;
	char *rest = run("foo_bar=5 -- rest of=line");
	VASSERT_FALSE(IS_ERR_OR_NULL(rest));
	VEXPECT_STREQ("rest of=line", rest);
	VEXPECT_EQ(5, p_foo);

	/* "--" with a value is an ordinary, unknown, name. */
	char *ret = run("--=x");
	VEXPECT_EQ(-ENOENT, err_of(ret));
	EXPECT_LOGGED("test: Unknown parameter `--'\n");

	/* An earlier failure wins over the text after "--". */
	ret = run("nosuch=1 -- tail");
	VEXPECT_EQ(-ENOENT, err_of(ret));
	EXPECT_LOGGED("\0013test: Unknown parameter `nosuch'\n");

	VEXPECT_TRUE(run("   ") == nullptr);
	VEXPECT_STREQ("", run("--"));
}

VTEST(kernel_params, quotes_protect_spaces)
{
	VEXPECT_TRUE(run("s=\"a b c\" foo_bar=3") == nullptr);
	VEXPECT_STREQ("a b c", p_charp);
	VEXPECT_EQ(3, p_foo);
	VEXPECT_TRUE(run("\"s=d e\"") == nullptr);
	VEXPECT_STREQ("d e", p_charp);
	destroy_params(table, ARRAY_SIZE(table));
	p_charp = nullptr;
}

VTEST(kernel_params, bare_names_need_a_noarg_type)
{
	p_flag = false;
	p_foo = 9;
	VEXPECT_TRUE(run("flag") == nullptr);
	VEXPECT_TRUE(p_flag);

	VEXPECT_EQ(-EINVAL, err_of(run("foo_bar")));
	VEXPECT_EQ(9, p_foo);
	EXPECT_LOGGED("test: `' invalid for parameter `foo_bar'\n");
	/* invbool takes no bare name. */
	VEXPECT_EQ(-EINVAL, err_of(run("inv")));
}

VTEST(kernel_params, integer_values)
{
	static const struct {
		const char *text;
		long err;
		int val;
	} cases[] = {
		{"foo_bar=0x10", 0, 16},
		{"foo_bar=010", 0, 8},
		{"foo_bar=-2147483648", 0, INT_MIN},
		{"foo_bar=+7", 0, 7},
		{"foo_bar=12abc", -EINVAL, 99},
		{"foo_bar=", -EINVAL, 99},
		{"foo_bar=2147483648", -ERANGE, 99},
		{"foo_bar=08", -EINVAL, 99},
	};
	for (const auto &c : cases) {
		p_foo = 99;
		VEXPECT_EQ(c.err, err_of(run(c.text))) << c.text;
		VEXPECT_EQ(c.val, p_foo) << c.text;
	}
	run("foo_bar=2147483648");
	EXPECT_LOGGED("test: `2147483648' invalid for parameter `foo_bar'\n");

	p_uint = 5;
	VEXPECT_EQ(-EINVAL, err_of(run("u=-1")));
	VEXPECT_EQ(5u, p_uint);
	VEXPECT_TRUE(run("u=4294967295") == nullptr);
	VEXPECT_STREQ("4294967295\n", get_text("u"));
	p_foo = -12;
	VEXPECT_STREQ("-12\n", get_text("foo_bar"));
}

VTEST(kernel_params, arrays_and_their_capacity)
{
	p_arr[0] = p_arr[1] = p_arr[2] = 0;
	VEXPECT_EQ(-EINVAL, err_of(run("arr=1,2,3,4")));
	VEXPECT_EQ(3u, p_arr_num);
	VEXPECT_EQ(1, p_arr[0]);
	VEXPECT_EQ(3, p_arr[2]);
	EXPECT_LOGGED("arr: can only take 3 arguments\n");
	EXPECT_LOGGED("test: `1' invalid for parameter `arr'\n");
	VEXPECT_STREQ("1,2,3\n", get_text("arr"));

	/* A bad element stops the list; the elements before it stay set. */
	VEXPECT_EQ(-EINVAL, err_of(run("arr=5,x,7")));
	VEXPECT_EQ(1u, p_arr_num);
	VEXPECT_EQ(5, p_arr[0]);
	VEXPECT_STREQ("5\n", get_text("arr"));

	VEXPECT_TRUE(run("arr=-1,0x10") == nullptr);
	VEXPECT_EQ(2u, p_arr_num);
	VEXPECT_STREQ("-1,16\n", get_text("arr"));
}

VTEST(kernel_params, boolean_types)
{
	p_eo = false;
	VEXPECT_TRUE(run("eo=n") == nullptr);
	VEXPECT_FALSE(p_eo);
	VEXPECT_TRUE(run("eo") == nullptr);
	VEXPECT_TRUE(p_eo);
	VEXPECT_EQ(-EROFS, err_of(run("eo=N")));
	VEXPECT_TRUE(p_eo);
	VEXPECT_TRUE(run("eo=Y") == nullptr);
	VEXPECT_EQ(-EINVAL, err_of(run("eo=maybe")));
	VEXPECT_STREQ("Y\n", get_text("eo"));

	int len;
	VEXPECT_TRUE(run("inv=1") == nullptr);
	VEXPECT_FALSE(p_inv);
	VEXPECT_STREQ("Y\n", get_text("inv", &len));
	VEXPECT_EQ(2, len);
	p_inv = true;
	VEXPECT_STREQ("N\n", get_text("inv"));
	VEXPECT_TRUE(run("inv=off") == nullptr);
	VEXPECT_TRUE(p_inv);

	VEXPECT_TRUE(run("flag=off") == nullptr);
	VEXPECT_STREQ("N\n", get_text("flag", &len));
	VEXPECT_EQ(2, len);

	p_bint = 7;
	VEXPECT_TRUE(run("bint") == nullptr);
	VEXPECT_EQ(1, p_bint);
	VEXPECT_TRUE(run("bint=no") == nullptr);
	VEXPECT_EQ(0, p_bint);
	VEXPECT_EQ(-EINVAL, err_of(run("bint=2")));
	VEXPECT_EQ(0, p_bint);
	VEXPECT_STREQ("0\n", get_text("bint"));
}

VTEST(kernel_params, string_length_limits)
{
	/* 1024 characters are taken, 1025 are too many. */
	char text[1100] = "s=";
	memset(text + 2, 'a', 1024);
	text[2 + 1024] = '\0';
	VEXPECT_TRUE(run(text) == nullptr);
	VASSERT_TRUE(p_charp != nullptr);
	VEXPECT_EQ(1024u, strlen(p_charp));
	int len;
	get_text("s", &len);
	VEXPECT_EQ(1025, len);

	/* A refused value leaves the parameter as it was. */
	const char *before = p_charp;
	static char longer[1100] = "s=";
	memset(longer + 2, 'a', 1025);
	longer[2 + 1025] = '\0';
	VEXPECT_EQ(-ENOSPC, err_of(run(longer)));
	EXPECT_LOGGED("s: string parameter too long\n");
	/* The report quotes the value; the log cuts a line that long. */
	EXPECT_LOGGED("test: `aaaaaaaaaaaaaaaa");
	VEXPECT_EQ(before, p_charp);

	destroy_params(table, ARRAY_SIZE(table));
	p_charp = nullptr;
	VEXPECT_STREQ("(null)\n", get_text("s"));

	/* A copied string must fit its buffer with the terminator. */
	VEXPECT_TRUE(run("cs=1234567") == nullptr);
	VEXPECT_STREQ("1234567", p_cs);
	VEXPECT_STREQ("1234567\n", get_text("cs"));
	VEXPECT_EQ(-ENOSPC, err_of(run("cs=12345678")));
	EXPECT_LOGGED("cs: string doesn't fit in 7 chars.\n");
	EXPECT_LOGGED("test: `12345678' too large for parameter `cs'\n");
	VEXPECT_STREQ("1234567", p_cs);
}

VTEST(kernel_params, levels_filter_silently)
{
	p_late = 0;
	p_foo = 0;
	VEXPECT_TRUE(run("late=5") == nullptr);
	VEXPECT_EQ(0, p_late);
	EXPECT_NO_REPORT();
	VEXPECT_TRUE(run("late=6 foo_bar=1", 3, 3) == nullptr);
	VEXPECT_EQ(6, p_late);
	VEXPECT_EQ(0, p_foo);
	/* Even a bad value is not looked at outside the pass. */
	VEXPECT_TRUE(run("late=bad") == nullptr);
	VEXPECT_EQ(6, p_late);
}

namespace {

struct unknown_log {
	char words[128];
	int result;
};

int record_unknown(char *param, char *val, const char *doing, void *arg)
{
	auto *log = (unknown_log *)arg;
	strlcat(log->words, param, sizeof(log->words));
	strlcat(log->words, val ? "=" : "", sizeof(log->words));
	strlcat(log->words, val ? val : "", sizeof(log->words));
	strlcat(log->words, doing, sizeof(log->words));
	strlcat(log->words, "|", sizeof(log->words));
	return log->result;
}

} // namespace

VTEST(kernel_params, unknown_names_go_to_the_handler)
{
	unknown_log log = {"", 0};
	p_foo = 0;
	VEXPECT_TRUE(run("x=1 foo_bar=4 y", -1, -1, record_unknown, &log) == nullptr);
	VEXPECT_STREQ("x=1test|ytest|", log.words);
	VEXPECT_EQ(4, p_foo);

	log = {"", -EINVAL};
	VEXPECT_EQ(-EINVAL, err_of(run("x=2", -1, -1, record_unknown, &log)));

	/* A positive result is a failure too, and must not come back as a text pointer. */
	log = {"", 1};
	char *ret = run("x=3", -1, -1, record_unknown, &log);
	VEXPECT_TRUE(IS_ERR(ret));
	VEXPECT_EQ(-EINVAL, err_of(ret));
	EXPECT_LOGGED("test: `3' invalid for parameter `x'\n");
}

VTEST(kernel_params, unsafe_parameter_taints)
{
	p_danger = 0;
	VEXPECT_TRUE(run("danger=1") == nullptr);
	VEXPECT_EQ(1, p_danger);
	EXPECT_LOGGED("\0015Setting dangerous option danger - tainting kernel\n");
#if VTEST_ON_HOST
	VEXPECT_EQ(1UL << 6, vemro_host_taint_mask);
#endif
}

VTEST(kernel_params, option_that_enables_interrupts_is_reported)
{
	/* In the image nothing is ready to take an interrupt yet. */
	if (!VTEST_ON_HOST)
		VSKIP("interrupts cannot be enabled this early");
	unsigned long flags;
	local_irq_save(flags);
	VEXPECT_TRUE(run("irqon=1") == nullptr);
	local_irq_restore(flags);
	VEXPECT_EQ(1, p_irq);
	EXPECT_LOGGED("\0014test: option 'irqon' enabled irq's!\n");
}

namespace {

/* A page for the getters with a guard on both sides. */
struct guarded_page {
	char before[16];
	char page[4096];
	char after[16];
};
guarded_page gp;

void fill_guards()
{
	memset(gp.before, 0x5a, sizeof(gp.before));
	memset(gp.after, 0x5a, sizeof(gp.after));
}

bool guards_intact()
{
	for (size_t i = 0; i < sizeof(gp.before); i++)
		if (gp.before[i] != 0x5a || gp.after[i] != 0x5a)
			return false;
	return true;
}

int get_nothing(char *buffer, const struct kernel_param *kp)
{
	return 0;
}
const struct kernel_param_ops empty_ops = {0, param_set_int, get_nothing, nullptr};

} // namespace

VTEST(kernel_params, array_output_stays_within_the_page)
{
	/* Five strings of 1000 characters print more than a page. */
	static char *strs[5];
	static char text[5 * 1001];
	for (int i = 0; i < 5; i++) {
		memset(text + i * 1001, 'A' + i, 1000);
		text[i * 1001 + 1000] = ',';
	}
	text[5 * 1001 - 1] = '\0';
	const struct kparam_array desc = {5, sizeof(char *), nullptr, &param_ops_charp, strs};
	const struct kernel_param kp = {"strs", nullptr, &param_array_ops, 0, -1, 0, {.arr = &desc}};

	kernel_param_lock(nullptr);
	VEXPECT_EQ(0, kp.ops->set(text, &kp));
	fill_guards();
	int n = kp.ops->get(gp.page, &kp);
	kernel_param_unlock(nullptr);
	VEXPECT_EQ(4095, n);
	VEXPECT_EQ('\0', gp.page[4095]);
	VEXPECT_EQ('A', gp.page[0]);
	VEXPECT_EQ(',', gp.page[1000]);
	VEXPECT_EQ('E', gp.page[4094]);
	VEXPECT_TRUE(guards_intact());
	destroy_params(&kp, 1);

	/* Elements that print nothing leave no separator before the buffer. */
	int vals[2] = {1, 2};
	const struct kparam_array edesc = {2, sizeof(int), nullptr, &empty_ops, vals};
	const struct kernel_param ekp = {"e", nullptr, &param_array_ops, 0, -1, 0, {.arr = &edesc}};
	fill_guards();
	kernel_param_lock(nullptr);
	VEXPECT_EQ(0, ekp.ops->get(gp.page, &ekp));
	kernel_param_unlock(nullptr);
	VEXPECT_TRUE(guards_intact());
}

VTEST(kernel_params, array_helpers_check_the_lock)
{
	int vals[2];
	const struct kparam_array desc = {2, sizeof(int), nullptr, &param_ops_int, vals};
	const struct kernel_param kp = {"v", nullptr, &param_array_ops, 0, -1, 0, {.arr = &desc}};
	char text[] = "3,4";

	RESET_LOG();
#if VTEST_ON_HOST
	/* The count runs over the whole process: earlier tests may have warned. */
	const int warned_before = vemro_host_warn_total;
#endif
	kernel_param_lock(nullptr);
	VEXPECT_EQ(0, kp.ops->set(text, &kp));
	kernel_param_unlock(nullptr);
	VEXPECT_EQ(3, vals[0]);
	VEXPECT_EQ(4, vals[1]);
#if VTEST_ON_HOST
	VEXPECT_EQ(warned_before, vemro_host_warn_total);
	/* Without the lock each element access warns. */
	VEXPECT_GE(kp.ops->get(gp.page, &kp), 0);
	VEXPECT_EQ(warned_before + 2, vemro_host_warn_total);
#endif
}

namespace {

int freed;
void count_free(void *arg)
{
	freed += *(int *)arg;
}
const struct kernel_param_ops freeing_ops = {0, param_set_int, param_get_int, count_free};

} // namespace

VTEST(kernel_params, destroy_params_calls_free_slots)
{
	int a = 3, b = 40;
	const struct kernel_param list[] = {
		{"a", nullptr, &freeing_ops, 0, -1, 0, {&a}},
		{"b", nullptr, &param_ops_int, 0, -1, 0, {&b}},
		{"c", nullptr, &freeing_ops, 0, -1, 0, {&b}},
	};
	freed = 0;
	destroy_params(list, ARRAY_SIZE(list));
	VEXPECT_EQ(43, freed);
}

/* Built-in parameters defined the usual way land in the parameter section. */
static int ptest_level = 3;
module_param_named(level, ptest_level, int, 0644);
static unsigned int ptest_list[4], ptest_list_num;
module_param_array_named(list, ptest_list, uint, &ptest_list_num, 0444);
static char ptest_word[8];
module_param_string(word, ptest_word, sizeof(ptest_word), 0600);
static bool ptest_core_flag;
core_param(ptest_core_flag, ptest_core_flag, bool, 0644);

VTEST(kernel_params, section_records)
{
	const struct kernel_param *level = nullptr, *list = nullptr, *word = nullptr, *core = nullptr;
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (!strcmp(kp->name, "ptest.level"))
			level = kp;
		else if (!strcmp(kp->name, "ptest.list"))
			list = kp;
		else if (!strcmp(kp->name, "ptest.word"))
			word = kp;
		else if (!strcmp(kp->name, "ptest_core_flag"))
			core = kp;
	}
	VASSERT_TRUE(level && list && word && core);
	VEXPECT_TRUE(level->ops == &param_ops_int);
	VEXPECT_TRUE(level->arg == &ptest_level);
	VEXPECT_EQ(0644, level->perm);
	VEXPECT_EQ(-1, level->level);
	VEXPECT_TRUE(level->mod == nullptr);
	VEXPECT_TRUE(list->ops == &param_array_ops);
	VEXPECT_EQ(4u, list->arr->max);
	VEXPECT_TRUE(word->ops == &param_ops_string);
	VEXPECT_EQ(8u, word->str->maxlen);

	char text[] = "ptest.level=7 ptest.list=1,2 ptest.word=hi ptest_core_flag";
	unsigned num = (unsigned)(__stop___param - __start___param);
	VEXPECT_TRUE(parse_args("test", text, __start___param, num, -1, -1, nullptr,
				[](char *, char *, const char *, void *) { return 0; }) == nullptr);
	VEXPECT_EQ(7, ptest_level);
	VEXPECT_EQ(2u, ptest_list_num);
	VEXPECT_EQ(2u, ptest_list[1]);
	VEXPECT_STREQ("hi", ptest_word);
	VEXPECT_TRUE(ptest_core_flag);
}
