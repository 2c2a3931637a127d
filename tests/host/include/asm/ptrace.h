/*
 * Host stand-in: the kernel's own register frame (plain data, no
 * instructions), so that system-call entries built for the host read the
 * same fields as in the image.
 */
#pragma once

#include "../../../../arch/x86/include/asm/ptrace.h"
