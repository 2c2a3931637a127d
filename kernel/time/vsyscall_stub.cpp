/* The vDSO's time data, until the vDSO exists: nothing reads it. */
#include <vemro/timekeeping.h>
#include <vemro/compiler.h>

__stub void update_vsyscall(struct timekeeper *tk)
{
}

__stub void update_vsyscall_tz(void)
{
}
