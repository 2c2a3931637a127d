/* Host: the decoder is plain data and code; the image's header serves. */
#pragma once

#include "../../../../arch/x86/include/asm/inat.h"
