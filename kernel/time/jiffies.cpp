/* The tick counter. It stays still until the tick runs. */
#include <vemro/ratelimit.h>

volatile unsigned long jiffies;
