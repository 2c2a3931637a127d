/* Modules, until module loading is built: none is ever loaded, so a report lists none. */
#include <vemro/module.h>

__stub void print_modules(void)
{
}
