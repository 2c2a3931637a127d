/*
 * Memory hot-plug, until it is built: nothing adds or removes memory
 * after start-up, so the read side has nothing to wait for.
 */
#include <vemro/memory_hotplug.h>

__stub void get_online_mems(void)
{
}

__stub void put_online_mems(void)
{
}

__stub bool movable_node_is_enabled(void)
{
	return false;
}
