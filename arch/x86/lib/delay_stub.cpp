/* Busy-waiting, until the calibrated delay loop is built. */
#include <vemro/delay.h>
#include <vemro/compiler.h>

/* Nothing has measured a delay loop, so it returns at once. */
__stub void mdelay(unsigned long ms)
{
}
