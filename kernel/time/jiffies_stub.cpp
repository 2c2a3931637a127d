/* Jiffies conversions, until the time code that owns them is built. */
#include <vemro/jiffies.h>
#include <vemro/compiler.h>

__stub unsigned long __msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return (m + (1000 / HZ) - 1) / (1000 / HZ);
}
