/*
 * Parameters of the kernel and its modules. Each one is a kernel_param
 * record: built-in ones are collected by the linker into the read-only
 * table between __start___param and __stop___param.
 *
 * A file that defines built-in parameters names its prefix first:
 *	#define MODULE_PARAM_PREFIX "rcutree."
 *	#include <vemro/moduleparam.h>
 * core_param() names carry no prefix.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#ifndef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX ""
#endif

/* Built-in parameters belong to no loaded module. */
#ifndef THIS_MODULE
#define THIS_MODULE ((struct module *)nullptr)
#endif

struct module;
struct kernel_param;

/* The parameter may be given as a bare name, without "=" and a value. */
#define KERNEL_PARAM_OPS_FL_NOARG (1U << 0)

struct kernel_param_ops {
	unsigned int flags;
	/* Parses val (null for a bare name) into the variable: 0 or -errno. */
	int (*set)(const char *val, const struct kernel_param *kp);
	/* Prints the value into a one-page buffer: characters written or -errno. */
	int (*get)(char *buffer, const struct kernel_param *kp);
	/* Releases what set allocated; optional. */
	void (*free)(void *arg);
};

/* Setting it taints the kernel. */
#define KERNEL_PARAM_FL_UNSAFE  (1U << 0)
/* It configures hardware: refused under lockdown. */
#define KERNEL_PARAM_FL_HWPARAM (1U << 1)

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	u16 perm;
	s8 level; /* -1: the main pass over the command line; else an initcall level */
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};
static_assert(sizeof(struct kernel_param) == 40, "kernel_param is a section record");

/* A string copied into a caller's buffer of maxlen bytes, terminator included. */
struct kparam_string {
	unsigned int maxlen;
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num; /* receives the element count, or null */
	const struct kernel_param_ops *ops;
	void *elem;
};

__BEGIN_DECLS
extern const struct kernel_param __start___param[], __stop___param[];

/*
 * Cuts args (writable) into param[=value] words and sets the matching
 * entries of params whose level lies in [min_level, max_level]; other
 * names go to unknown (or are an error without it). Returns null when all
 * words were handled, the text after a "--" word, or an error pointer
 * holding the last failure.
 */
char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num,
		 s16 min_level, s16 max_level, void *arg,
		 int (*unknown)(char *param, char *val, const char *doing, void *arg));

/* Names are equal when "-" and "_" count as the same character. */
bool parameq(const char *a, const char *b);
bool parameqn(const char *a, const char *b, size_t n);

/* Guards the values of the parameters of mod (null: the built-in ones). */
void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);

/* Calls each entry's free slot on its variable. */
void destroy_params(const struct kernel_param *params, unsigned num);

extern const struct kernel_param_ops param_ops_byte;
int param_set_byte(const char *val, const struct kernel_param *kp);
int param_get_byte(char *buffer, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_short;
int param_set_short(const char *val, const struct kernel_param *kp);
int param_get_short(char *buffer, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_ushort;
int param_set_ushort(const char *val, const struct kernel_param *kp);
int param_get_ushort(char *buffer, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_int;
int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_uint;
int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_long;
int param_set_long(const char *val, const struct kernel_param *kp);
int param_get_long(char *buffer, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_ulong;
int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_ullong;
int param_set_ullong(const char *val, const struct kernel_param *kp);
int param_get_ullong(char *buffer, const struct kernel_param *kp);

/* Before the allocator exists the value pointer itself is kept (it points into the command line). */
extern const struct kernel_param_ops param_ops_charp;
int param_set_charp(const char *val, const struct kernel_param *kp);
int param_get_charp(char *buffer, const struct kernel_param *kp);
void param_free_charp(void *arg);

extern const struct kernel_param_ops param_ops_bool;
int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);

/* May switch the value on, never off again. */
extern const struct kernel_param_ops param_ops_bool_enable_only;
int param_set_bool_enable_only(const char *val, const struct kernel_param *kp);

/* A bool stored inverted. */
extern const struct kernel_param_ops param_ops_invbool;
int param_set_invbool(const char *val, const struct kernel_param *kp);
int param_get_invbool(char *buffer, const struct kernel_param *kp);

/* An int that holds 0 or 1, set from a boolean word. */
extern const struct kernel_param_ops param_ops_bint;
int param_set_bint(const char *val, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_string;
int param_set_copystring(const char *val, const struct kernel_param *kp);
int param_get_string(char *buffer, const struct kernel_param *kp);

/* A comma-separated list; the text is cut at the commas in place. */
extern const struct kernel_param_ops param_array_ops;
__END_DECLS

/* Compile-time check that a variable has the parameter type's C type. */
#define __param_check(name, p, type) \
	static inline __maybe_unused type *__check_##name(void) { return (p); }

#define param_check_byte(name, p)   __param_check(name, p, unsigned char)
#define param_check_short(name, p)  __param_check(name, p, short)
#define param_check_ushort(name, p) __param_check(name, p, unsigned short)
#define param_check_int(name, p)    __param_check(name, p, int)
#define param_check_uint(name, p)   __param_check(name, p, unsigned int)
#define param_check_long(name, p)   __param_check(name, p, long)
#define param_check_ulong(name, p)  __param_check(name, p, unsigned long)
#define param_check_ullong(name, p) __param_check(name, p, unsigned long long)
#define param_check_charp(name, p)  __param_check(name, p, char *)
#define param_check_bool(name, p)   __param_check(name, p, bool)
#define param_check_bool_enable_only param_check_bool
#define param_check_invbool(name, p) __param_check(name, p, bool)
#define param_check_bint param_check_int

/*
 * One record in the "__param" section. The records form an array, so
 * each is exactly pointer-aligned, and all are constant-initialised.
 */
#define __module_param_call(prefix, name, ops, arg, perm, level, flags)              \
	static const char __param_str_##name[] = prefix #name;                        \
	static constinit const struct kernel_param __param_##name __used              \
		__section("__param") __aligned(sizeof(void *)) = {                    \
			__param_str_##name, THIS_MODULE, ops, (u16)(perm), level, flags, { arg } }

#define module_param_cb(name, ops, arg, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, 0)
#define module_param_cb_unsafe(name, ops, arg, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, KERNEL_PARAM_FL_UNSAFE)

/* Parameters set in the command-line pass of one initcall level. */
#define __level_param_cb(name, ops, arg, perm, level) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, level, 0)
#define core_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 1)
#define postcore_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 2)
#define arch_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 3)
#define subsys_param_cb(name, ops, arg, perm)   __level_param_cb(name, ops, arg, perm, 4)
#define fs_param_cb(name, ops, arg, perm)       __level_param_cb(name, ops, arg, perm, 5)
#define device_param_cb(name, ops, arg, perm)   __level_param_cb(name, ops, arg, perm, 6)
#define late_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 7)

/* A parameter name for a variable of another name. */
#define module_param_named(name, value, type, perm)  \
	param_check_##type(name, &(value));          \
	module_param_cb(name, &param_ops_##type, &(value), perm)
#define module_param_named_unsafe(name, value, type, perm) \
	param_check_##type(name, &(value));                \
	module_param_cb_unsafe(name, &param_ops_##type, &(value), perm)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#define module_param_unsafe(name, type, perm) module_param_named_unsafe(name, name, type, perm)

/* A hardware parameter, refused while the system is locked down. */
#define module_param_hw_named(name, value, type, perm)                                  \
	param_check_##type(name, &(value));                                             \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_##type, &(value), perm, \
			    -1, KERNEL_PARAM_FL_HWPARAM)
#define module_param_hw(name, type, perm) module_param_hw_named(name, name, type, perm)

/* A parameter without the file's prefix. */
#define core_param(name, var, type, perm) \
	param_check_##type(name, &(var)); \
	__module_param_call("", name, &param_ops_##type, &(var), perm, -1, 0)
#define core_param_unsafe(name, var, type, perm) \
	param_check_##type(name, &(var));        \
	__module_param_call("", name, &param_ops_##type, &(var), perm, -1, KERNEL_PARAM_FL_UNSAFE)

/* A string copied into a char array of len bytes. */
#define module_param_string(name, string, len, perm)                                    \
	static const struct kparam_string __param_string_##name = {len, string};        \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_string,               \
			    .str = &__param_string_##name, perm, -1, 0)

/* An array of up to ARRAY_SIZE(array) elements; nump (or null) receives the count. */
#define module_param_array_named(name, array, type, nump, perm)                         \
	param_check_##type(name, &(array)[0]);                                          \
	static const struct kparam_array __param_arr_##name = {                         \
		sizeof(array) / sizeof((array)[0]), sizeof((array)[0]), nump,           \
		&param_ops_##type, array};                                              \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_array_ops,                \
			    .arr = &__param_arr_##name, perm, -1, 0)
#define module_param_array(name, type, nump, perm) \
	module_param_array_named(name, name, type, nump, perm)
