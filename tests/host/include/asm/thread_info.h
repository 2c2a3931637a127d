/* Host: the thread-flag word is plain C, the image's own header serves. */
#pragma once
#include "../../../../arch/x86/include/asm/thread_info.h"
