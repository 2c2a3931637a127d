/* Host: the entry types and memory types are plain data; the image's header serves. */
#pragma once

#include "../../../../arch/x86/include/asm/pgtable_types.h"
