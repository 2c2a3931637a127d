/* Backing devices, until they are built: no device is ever congested. */
#include <vemro/backing-dev.h>
#include <vemro/compiler.h>

__stub long congestion_wait(int sync, long timeout)
{
	return timeout;
}
