/* Host stand-ins for state that the image keeps in hardware or per CPU. */
#include <vemro/types.h>

extern "C" {
unsigned long vemro_host_eflags = 0x200;
int __preempt_count;
}
