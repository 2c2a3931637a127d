/* Error sequences refusing values that are not errors, with their warning. */
#include <vtest.h>
#include "warn_hook.h"
#include <vemro/errseq.h>

VTEST(errseq_host, refuses_what_is_not_an_error)
{
	errseq_t e = 0x2005u;
	static const int bad[] = {0, 1, 4096, -4096, INT_MIN, INT_MAX};
	size_t before = host_warn_count_prefix("err = ");
	for (int err : bad) {
		EXPECT_EQ(0x2005u, errseq_set(&e, err)) << err;
		EXPECT_EQ(0x2005u, e);
	}
	EXPECT_EQ(before + 6, host_warn_count_prefix("err = "));
	EXPECT_GE(host_warn_count_prefix("err = 4096\n"), 1u);
	EXPECT_EQ(0x2fffu, errseq_set(&e, -4095));
}
