/*
 * The "uevent" file's text on arbitrary input: the parser never reads past
 * the count it is given, accepts only what it can turn into variables that
 * fit the environment, and every variable it adds is one of its own kinds.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/errno.h>
#include <vemro/string.h>
#include <vemro/kobject.h>

#define CHECK(cond)                          \
	do {                                 \
		if (!(cond))                 \
			__builtin_trap();    \
	} while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* An exact-size copy: ASan catches a read past the written count. */
	char *text = (char *)std::malloc(size ? size : 1);
	memcpy(text, data, size);
	auto *env = (struct kobj_uevent_env *)std::calloc(1, sizeof(struct kobj_uevent_env));
	enum kobject_action action = KOBJ_MAX;
	const char *msg = nullptr;

	int r = kobject_synth_uevent_parse(text, size, &action, env, &msg);
	if (r == 0) {
		CHECK(action < KOBJ_MAX);
		CHECK(env->envp_idx >= 1 && env->envp_idx <= UEVENT_NUM_ENVP);
		CHECK(env->buflen <= UEVENT_BUFFER_SIZE);
		CHECK(!strncmp(env->envp[0], "SYNTH_UUID=", 11));
		for (int i = 1; i < env->envp_idx; i++)
			CHECK(!strncmp(env->envp[i], "SYNTH_ARG_", 10));
	} else {
		CHECK(r == -EINVAL || r == -ENOMEM);
		CHECK(r == -ENOMEM || msg != nullptr);
	}
	std::free(env);
	std::free(text);
	return 0;
}
