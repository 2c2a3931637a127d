/* msleep before there is anything to sleep on (see <vemro/delay.h>). */
#include <vemro/delay.h>
#include <vemro/interrupt.h>
#include <asm/processor.h>

void msleep(unsigned int msecs)
{
	do_softirq();
	cpu_relax();
}
