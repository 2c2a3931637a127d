/*
 * Kernel and module parameters: the command-line loop that sets them,
 * name matching, the standard value types and the parameter lock.
 */
#include <vemro/moduleparam.h>
#include <vemro/bug.h>
#include <vemro/ctype.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/irqflags.h>
#include <vemro/kernel.h>
#include <vemro/kstrtox.h>
#include <vemro/panic.h>
#include <vemro/printk.h>
#include <vemro/security.h>
#include <vemro/slab.h>
#include <vemro/spinlock.h>
#include <vemro/string.h>

/* Getters print into one page. */
#define PARAM_BUF_SIZE 4096

/* Longest string a char-pointer parameter takes. */
#define CHARP_MAX_LEN 1024

/*
 * The values of all built-in parameters. A spin lock stands in for the
 * mutex until sleeping locks exist; modules will bring a lock of their own.
 */
static DEFINE_SPINLOCK(param_lock);

static spinlock_t *kparam_lock_of(struct module *mod) __returns_capability(param_lock)
{
	return &param_lock;
}

void kernel_param_lock(struct module *mod) __acquires(param_lock)
{
	spin_lock(kparam_lock_of(mod));
}

void kernel_param_unlock(struct module *mod) __releases(param_lock)
{
	spin_unlock(kparam_lock_of(mod));
}

static void check_kparam_locked(struct module *mod) __assert_capability(param_lock)
{
	WARN_ON(!raw_spin_is_locked(kparam_lock_of(mod)));
}

/*
 * Strings that param_set_charp allocated. Only these are ever freed: a
 * value set before the allocator existed points into the command line.
 */
struct kmalloced_param {
	struct list_head list;
	char val[];
};

static DEFINE_SPINLOCK(kmalloced_params_lock);
static struct list_head kmalloced_params __guarded_by(kmalloced_params_lock) = {
	&kmalloced_params, &kmalloced_params};

static void *kmalloc_parameter(size_t size)
{
	struct kmalloced_param *p =
		(struct kmalloced_param *)kmalloc(sizeof(*p) + size, GFP_KERNEL);
	if (!p)
		return nullptr;

	spin_lock(&kmalloced_params_lock);
	p->list.next = kmalloced_params.next;
	p->list.prev = &kmalloced_params;
	kmalloced_params.next->prev = &p->list;
	kmalloced_params.next = &p->list;
	spin_unlock(&kmalloced_params_lock);
	return p->val;
}

/* Frees param if, and only if, kmalloc_parameter handed it out. */
static void maybe_kfree_parameter(void *param)
{
	spin_lock(&kmalloced_params_lock);
	for (struct list_head *pos = kmalloced_params.next; pos != &kmalloced_params;
	     pos = pos->next) {
		struct kmalloced_param *p = container_of(pos, struct kmalloced_param, list);
		if (p->val == param) {
			pos->prev->next = pos->next;
			pos->next->prev = pos->prev;
			kfree(p);
			break;
		}
	}
	spin_unlock(&kmalloced_params_lock);
}

static char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	}
	return true;
}

bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

/* A hardware parameter is refused under lockdown; an unsafe one taints. */
static bool param_check_unsafe(const struct kernel_param *kp)
{
	if ((kp->flags & KERNEL_PARAM_FL_HWPARAM) &&
	    security_locked_down(LOCKDOWN_MODULE_PARAMETERS))
		return false;

	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
	return true;
}

static int parse_one(char *param, char *val, const char *doing,
		     const struct kernel_param *params, unsigned num_params, s16 min_level,
		     s16 max_level, void *arg,
		     int (*handle_unknown)(char *param, char *val, const char *doing, void *arg))
{
	for (unsigned i = 0; i < num_params; i++) {
		const struct kernel_param *kp = &params[i];
		int err;

		if (!parameq(param, kp->name))
			continue;
		/* Set in another pass. */
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		if (!val && !(kp->ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		pr_debug("handling %s with %p\n", param, (void *)kp->ops->set);
		kernel_param_lock(kp->mod);
		if (param_check_unsafe(kp))
			err = kp->ops->set(val, kp);
		else
			err = -EPERM;
		kernel_param_unlock(kp->mod);
		return err;
	}

	if (handle_unknown) {
		pr_debug("doing %s: %s='%s'\n", doing, param, val);
		return handle_unknown(param, val, doing, arg);
	}
	pr_debug("Unknown argument '%s'\n", param);
	return -ENOENT;
}

char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num,
		 s16 min_level, s16 max_level, void *arg,
		 int (*unknown)(char *param, char *val, const char *doing, void *arg))
{
	char *param, *val, *err = nullptr;

	args = skip_spaces(args);
	if (*args)
		pr_debug("doing %s, parsing ARGS: '%s'\n", doing, args);

	while (*args) {
		args = next_arg(args, &param, &val);
		/* "--" ends the parameters; the rest belongs to the caller. */
		if (!val && strcmp(param, "--") == 0)
			return err ? err : args;

		bool irq_was_disabled = irqs_disabled();
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg,
				    unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ? val : "",
			       param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ? val : "",
			       param);
			break;
		}
		/*
		 * A handler's positive result is a failure too, but as a pointer
		 * it would pass for text after "--".
		 */
		err = (char *)ERR_PTR(ret < 0 ? ret : -EINVAL);
	}
	return err;
}

/* The integer types: a strict parse with automatic base, and one format to print. */
#define STANDARD_PARAM_DEF(name, type, format, strtolfn)                                 \
	int param_set_##name(const char *val, const struct kernel_param *kp)              \
	{                                                                                 \
		return strtolfn(val, 0, (type *)kp->arg);                                 \
	}                                                                                 \
	int param_get_##name(char *buffer, const struct kernel_param *kp)                 \
	{                                                                                 \
		return scnprintf(buffer, PARAM_BUF_SIZE, format "\n", *((type *)kp->arg)); \
	}                                                                                 \
	const struct kernel_param_ops param_ops_##name = {                                \
		0, param_set_##name, param_get_##name, nullptr};

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", kstrtou8)
STANDARD_PARAM_DEF(short, short, "%hi", kstrtos16)
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", kstrtou16)
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint)
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint)
STANDARD_PARAM_DEF(long, long, "%li", kstrtol)
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", kstrtoul)
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", kstrtoull)

int param_set_charp(const char *val, const struct kernel_param *kp)
{
	size_t len = strnlen(val, CHARP_MAX_LEN + 1);
	char **slot = (char **)kp->arg;

	if (len > CHARP_MAX_LEN) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}

	maybe_kfree_parameter(*slot);

	/* Before the allocator exists the text stays where it is: in the command line. */
	if (slab_is_available()) {
		*slot = (char *)kmalloc_parameter(len + 1);
		if (!*slot)
			return -ENOMEM;
		memcpy(*slot, val, len + 1);
	} else {
		*slot = (char *)val;
	}
	return 0;
}

int param_get_charp(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PARAM_BUF_SIZE, "%s\n", *((char **)kp->arg));
}

void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*((char **)arg));
}

const struct kernel_param_ops param_ops_charp = {0, param_set_charp, param_get_charp,
						   param_free_charp};

int param_set_bool(const char *val, const struct kernel_param *kp)
{
	/* A bare name means yes. */
	if (!val)
		val = "1";
	return kstrtobool(val, (bool *)kp->arg);
}

int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(bool *)kp->arg ? 'Y' : 'N');
}

const struct kernel_param_ops param_ops_bool = {KERNEL_PARAM_OPS_FL_NOARG, param_set_bool,
						  param_get_bool, nullptr};

/* Parses a boolean word into a temporary, for the types that store it their own way. */
static int parse_bool_word(const char *val, const struct kernel_param *kp, bool *out)
{
	struct kernel_param tmp = *kp;

	tmp.arg = out;
	return param_set_bool(val, &tmp);
}

int param_set_bool_enable_only(const char *val, const struct kernel_param *kp)
{
	bool new_value;
	int err = parse_bool_word(val, kp, &new_value);

	if (err)
		return err;
	/* Once on, it stays on. */
	if (!new_value && *(bool *)kp->arg)
		return -EROFS;
	if (new_value)
		*(bool *)kp->arg = true;
	return 0;
}

const struct kernel_param_ops param_ops_bool_enable_only = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool_enable_only, param_get_bool, nullptr};

int param_set_invbool(const char *val, const struct kernel_param *kp)
{
	bool boolval;
	int ret = parse_bool_word(val, kp, &boolval);

	if (ret == 0)
		*(bool *)kp->arg = !boolval;
	return ret;
}

int param_get_invbool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", (*(bool *)kp->arg) ? 'N' : 'Y');
}

const struct kernel_param_ops param_ops_invbool = {0, param_set_invbool, param_get_invbool,
						     nullptr};

int param_set_bint(const char *val, const struct kernel_param *kp)
{
	bool v;
	int ret = parse_bool_word(val, kp, &v);

	if (ret == 0)
		*(int *)kp->arg = v;
	return ret;
}

const struct kernel_param_ops param_ops_bint = {KERNEL_PARAM_OPS_FL_NOARG, param_set_bint,
						  param_get_int, nullptr};

int param_set_copystring(const char *val, const struct kernel_param *kp)
{
	const struct kparam_string *kps = kp->str;

	if (strlen(val) + 1 > kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

int param_get_string(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PARAM_BUF_SIZE, "%s\n", kp->str->string);
}

const struct kernel_param_ops param_ops_string = {0, param_set_copystring, param_get_string,
						    nullptr};

static unsigned int array_count(const struct kparam_array *arr)
{
	return arr->num ? *arr->num : arr->max;
}

/*
 * Elements from a comma-separated list: each is cut off in place and
 * handed to the element type. Elements set before a failure keep their
 * values and the count says how many.
 */
static int param_array_set(const char *val, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	unsigned int temp_num;
	unsigned int *num = arr->num ? arr->num : &temp_num;
	/* The element setters see only the name, their element and the level. */
	struct kernel_param elem_kp = {};
	char save;

	elem_kp.name = kp->name;
	elem_kp.arg = arr->elem;
	elem_kp.level = kp->level;

	*num = 0;
	do {
		if (*num == arr->max) {
			pr_err("%s: can only take %i arguments\n", kp->name, (int)arr->max);
			return -EINVAL;
		}
		size_t len = 0;
		while (val[len] && val[len] != ',')
			len++;
		save = val[len];
		((char *)val)[len] = '\0';
		check_kparam_locked(kp->mod);
		int ret = arr->ops->set(val, &elem_kp);
		if (ret != 0)
			return ret;
		elem_kp.arg = (char *)elem_kp.arg + arr->elemsize;
		val += len + 1;
		(*num)++;
	} while (save == ',');
	return 0;
}

/*
 * Each element is printed into a page of its own and then appended, so a
 * long list is cut at the page's end instead of running past it.
 */
static DEFINE_SPINLOCK(array_get_lock);
static char array_get_buf[PARAM_BUF_SIZE] __guarded_by(array_get_lock);

static int param_array_get(char *buffer, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	struct kernel_param p = *kp;
	size_t off = 0;

	for (unsigned int i = 0; i < array_count(arr) && off < PARAM_BUF_SIZE - 1; i++) {
		/* The previous element's newline becomes the separator. */
		if (off)
			buffer[off - 1] = ',';
		p.arg = (char *)arr->elem + (size_t)arr->elemsize * i;
		check_kparam_locked(p.mod);

		spin_lock(&array_get_lock);
		int ret = arr->ops->get(array_get_buf, &p);
		if (ret < 0) {
			spin_unlock(&array_get_lock);
			return ret;
		}
		size_t n = min<size_t>((size_t)ret, PARAM_BUF_SIZE - 1 - off);
		memcpy(buffer + off, array_get_buf, n);
		spin_unlock(&array_get_lock);
		off += n;
	}
	buffer[off] = '\0';
	return (int)off;
}

static void param_array_free(void *arg)
{
	const struct kparam_array *arr = (const struct kparam_array *)arg;

	if (arr->ops->free) {
		for (unsigned int i = 0; i < array_count(arr); i++)
			arr->ops->free((char *)arr->elem + (size_t)arr->elemsize * i);
	}
}

const struct kernel_param_ops param_array_ops = {0, param_array_set, param_array_get,
						   param_array_free};

void destroy_params(const struct kernel_param *params, unsigned num)
{
	for (unsigned i = 0; i < num; i++) {
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
	}
}
