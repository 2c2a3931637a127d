/* The tick counter. It stays still until the tick runs. */
#include <vemro/jiffies.h>

volatile unsigned long jiffies;
