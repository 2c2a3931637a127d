/* Fuzz targets: a failed property aborts with its text, so libFuzzer keeps the input. */
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                                          \
	do {                                                                                 \
		if (!(cond)) {                                                               \
			fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
			abort();                                                             \
		}                                                                            \
	} while (0)
