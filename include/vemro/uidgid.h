/* User ids as the kernel holds them: global values, mapped at the user boundary. */
#pragma once

#include <vemro/types.h>

typedef struct {
	uid_t val;
} kuid_t;

#define KUIDT_INIT(value) (kuid_t){value}
#define GLOBAL_ROOT_UID KUIDT_INIT(0)
