/* Huge-page pools. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Pages held by all huge-page pools. */
unsigned long hugetlb_total_pages(void);
__END_DECLS
