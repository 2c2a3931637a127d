/*
 * The core-dump driver. No dump destination or format writer exists yet,
 * so a dumping task writes nothing and goes on to exit with its signal.
 */
#include <vemro/coredump.h>

void do_coredump(const kernel_siginfo_t *)
{
}
