/* Host stand-in for the initial host names, which the random pools mix in at start-up. */
#include "host_names.h"
#include <vemro/utsname.h>

struct uts_namespace init_uts_ns = {
	.kref = KREF_INIT(2),
	.name = {"Vemro", "(none)", "host", "#1", "x86_64", "(none)"},
	.user_ns = nullptr,
	.ucounts = nullptr,
};
