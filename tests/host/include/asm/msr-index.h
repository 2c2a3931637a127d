/* Host: the image's own header, which needs no hardware. */
#pragma once
#include "../../../../arch/x86/include/asm/msr-index.h"
