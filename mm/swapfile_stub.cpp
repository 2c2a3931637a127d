/* Swap areas, until they are built: there is no swap space. */
#include <vemro/swap.h>
#include <vemro/compiler.h>

__stub long total_swap_pages;
