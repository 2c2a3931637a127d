/* Host stand-in: the end of the "image" is the end of the test program. */
#pragma once

extern "C" char _end[];
