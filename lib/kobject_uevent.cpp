/*
 * Kernel-object events: the environment of KEY=value variables built for
 * each event by the object's set, the global sequence number, and the
 * events user space asks for by writing to a "uevent" file. Events are
 * delivered on netlink sockets; until those exist there is no listener,
 * so an event consumes its number and is dropped.
 */
#include <vemro/kobject.h>
#include <vemro/mutex.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/ctype.h>
#include <vemro/uuid.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/printk.h>

static DEFINE_MUTEX(uevent_sock_mutex);
u64 uevent_seqnum __guarded_by(uevent_sock_mutex);
void (*uevent_observer)(const char *action, const char *devpath, const struct kobj_uevent_env *env);

static const char *const kobject_actions[] = {
	"add", "remove", "change", "move", "online", "offline", "bind", "unbind",
};

static int kobject_action_type(const char *buf, size_t count, enum kobject_action *type, const char **args)
{
	const char *args_start;
	size_t count_first;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	args_start = strnchr(buf, count, ' ');
	if (args_start) {
		count_first = args_start - buf;
		args_start = args_start + 1;
	} else {
		count_first = count;
	}
	for (int action = 0; action < KOBJ_MAX; action++) {
		/* Compare lengths first: the word may hold a NUL, which strncmp would stop at. */
		if (strlen(kobject_actions[action]) != count_first)
			continue;
		if (memcmp(kobject_actions[action], buf, count_first) != 0)
			continue;
		if (args)
			*args = args_start;
		*type = (enum kobject_action)action;
		return 0;
	}
	return -EINVAL;
}

static const char *action_arg_word_end(const char *buf, const char *buf_end, char delim)
{
	const char *next = buf;

	while (next <= buf_end && *next != delim)
		if (!isalnum(*next++))
			return nullptr;
	if (next == buf)
		return nullptr;
	return next;
}

static int kobject_action_args(const char *buf, size_t count, struct kobj_uevent_env *env)
{
	const char *next, *buf_end, *key;
	int key_len;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	if (count < UUID_STRING_LEN || !uuid_is_valid(buf) || add_uevent_var(env, "SYNTH_UUID=%.*s", UUID_STRING_LEN, buf))
		return -EINVAL;
	buf += UUID_STRING_LEN;
	count -= UUID_STRING_LEN;
	if (!count)
		return 0;
	buf_end = buf + count - 1;
	/* Each pair: one space, a key of letters and digits, '=', a value of the same. */
	while (buf <= buf_end) {
		if (*buf != ' ')
			return -EINVAL;
		buf++;
		if (buf > buf_end)
			return -EINVAL;
		next = action_arg_word_end(buf, buf_end, '=');
		if (!next || next > buf_end || *next != '=')
			return -EINVAL;
		key = buf;
		key_len = next - buf;
		buf = ++next;
		if (buf > buf_end)
			return -EINVAL;
		next = action_arg_word_end(buf, buf_end, ' ');
		if (!next)
			return -EINVAL;
		if (add_uevent_var(env, "SYNTH_ARG_%.*s=%.*s", key_len, key, (int)(next - buf), buf))
			return -EINVAL;
		buf = next;
	}
	return 0;
}

int kobject_synth_uevent_parse(const char *buf, size_t count, enum kobject_action *action,
			       struct kobj_uevent_env *env, const char **msg)
{
	const char *action_args = nullptr;

	*msg = nullptr;
	if (kobject_action_type(buf, count, action, &action_args)) {
		*msg = "unknown uevent action string";
		return -EINVAL;
	}
	if (!action_args)
		return add_uevent_var(env, "SYNTH_UUID=0") ? -ENOMEM : 0;
	if (kobject_action_args(action_args, count - (action_args - buf), env)) {
		*msg = "incorrect uevent action arguments";
		return -EINVAL;
	}
	return 0;
}

int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count)
{
	enum kobject_action action;
	struct kobj_uevent_env *env;
	const char *msg = nullptr;
	int r;

	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env) {
		r = -ENOMEM;
		goto out;
	}
	r = kobject_synth_uevent_parse(buf, count, &action, env, &msg);
	if (r)
		goto out;
	/* The collected variables follow ACTION, DEVPATH and SUBSYSTEM. */
	{
		char *envp[UEVENT_NUM_ENVP + 1];
		int i;

		for (i = 0; i < env->envp_idx; i++)
			envp[i] = env->envp[i];
		envp[i] = nullptr;
		r = kobject_uevent_env(kobj, action, envp);
	}
out:
	kfree(env);
	if (r) {
		char *devpath = kobject_get_path(kobj, GFP_KERNEL);

		pr_warn("synth uevent: %s: %s\n", devpath ? devpath : "unknown device",
			msg ? msg : "failed to send uevent");
		kfree(devpath);
	}
	return r;
}

static void zap_modalias_env(struct kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	size_t len;
	int i, j;

	for (i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1)) {
			i++;
			continue;
		}
		len = strlen(env->envp[i]) + 1;
		if (i != env->envp_idx - 1) {
			/* Later text moves down over the removed variable; their pointers follow. */
			memmove(env->envp[i], env->envp[i + 1], env->buf + env->buflen - env->envp[i + 1]);
			for (j = i; j < env->envp_idx - 1; j++)
				env->envp[j] = env->envp[j + 1] - len;
		}
		env->envp_idx--;
		env->buflen -= len;
	}
}

/* No netlink sockets yet: every event finds no listener, which counts as sent. */
static int kobject_uevent_net_broadcast(struct kobject *kobj, struct kobj_uevent_env *env,
					const char *action_string, const char *devpath)
	__requires(uevent_sock_mutex)
{
	if (uevent_observer)
		uevent_observer(action_string, devpath, env);
	return 0;
}

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	struct kobj_uevent_env *env;
	const char *action_string = kobject_actions[action];
	const char *devpath = nullptr;
	const char *subsystem;
	struct kobject *top_kobj;
	struct kset *kset;
	const struct kset_uevent_ops *uevent_ops;
	int i = 0;
	int retval = 0;

	/* Marked at once, so that the last put sends no second remove event. */
	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;
	pr_debug("kobject: '%s' (%p): %s\n", kobject_name(kobj), kobj, __func__);

	top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset) {
		pr_debug("kobject: '%s' (%p): %s: attempted to send uevent without kset!\n",
			 kobject_name(kobj), kobj, __func__);
		return -EINVAL;
	}
	kset = top_kobj->kset;
	uevent_ops = kset->uevent_ops;

	if (kobj->uevent_suppress) {
		pr_debug("kobject: '%s' (%p): %s: uevent_suppress caused the event to drop!\n",
			 kobject_name(kobj), kobj, __func__);
		return 0;
	}
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(kset, kobj)) {
		pr_debug("kobject: '%s' (%p): %s: filter function caused the event to drop!\n",
			 kobject_name(kobj), kobj, __func__);
		return 0;
	}
	if (uevent_ops && uevent_ops->name)
		subsystem = uevent_ops->name(kset, kobj);
	else
		subsystem = kobject_name(&kset->kobj);
	if (!subsystem) {
		pr_debug("kobject: '%s' (%p): %s: unset subsystem caused the event to drop!\n",
			 kobject_name(kobj), kobj, __func__);
		return 0;
	}

	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}
	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;
	if (envp_ext) {
		for (i = 0; envp_ext[i]; i++) {
			retval = add_uevent_var(env, "%s", envp_ext[i]);
			if (retval)
				goto exit;
		}
	}
	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(kset, kobj, env);
		if (retval) {
			pr_debug("kobject: '%s' (%p): %s: uevent() returned %d\n", kobject_name(kobj), kobj,
				 __func__, retval);
			goto exit;
		}
	}
	switch (action) {
	case KOBJ_ADD:
		kobj->state_add_uevent_sent = 1;
		break;
	case KOBJ_UNBIND:
		zap_modalias_env(env);
		break;
	default:
		break;
	}
	{
		mutex_guard g(&uevent_sock_mutex);
		retval = add_uevent_var(env, "SEQNUM=%llu", ++uevent_seqnum);
		if (!retval)
			retval = kobject_uevent_net_broadcast(kobj, env, action_string, devpath);
	}
exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...)
{
	va_list args;
	int len;

	if (env->envp_idx >= (int)ARRAY_SIZE(env->envp)) {
		WARN(1, "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	va_start(args, format);
	len = vsnprintf(&env->buf[env->buflen], sizeof(env->buf) - env->buflen, format, args);
	va_end(args);
	if (len >= (int)(sizeof(env->buf) - env->buflen)) {
		WARN(1, "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}
