/*
 * Host tests only: running a check in a newly started copy of the test
 * program (where no once-only warning has fired yet), and counting the
 * warnings a step gave.
 */
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vtest.h>
#include "host_hooks.h"

/* In a body for in_fresh_process: reports the condition that failed and ends the body with false. */
#define FRESH_CHECK(cond)                                                                    \
	do {                                                                                 \
		if (!(cond)) {                                                               \
			fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);   \
			return false;                                                        \
		}                                                                            \
	} while (0)

/* Runs body in a newly started copy of this program, so every once flag is unset. */
inline void in_fresh_process(bool (*body)())
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			vemro_host_reset_reports();
			bool ok = body();
			fflush(stderr);
			_exit(ok ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

/* Whether a step gave exactly expect_new warnings, the last with text (if given); reports a mismatch on stderr. */
inline bool warned(const char *what, int before, int expect_new, const char *text)
{
	int got = vemro_host_warn_count() - before;

	if (got != expect_new || (text && std::string(vemro_host_last_warning()) != text)) {
		fprintf(stderr, "%s: %d new warnings (expected %d), last \"%s\"\n", what, got, expect_new,
			vemro_host_last_warning());
		return false;
	}
	return true;
}
