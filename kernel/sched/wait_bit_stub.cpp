/* Bit waits, until they are built: their table needs no set-up yet. */
#include <vemro/wait_bit.h>

__stub void wait_bit_init(void)
{
}
