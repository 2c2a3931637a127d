/*
 * The FIPS-mode flag, until the crypto core with its "fips=" option is
 * built: always off.
 */
#include <vemro/compiler.h>
#include <vemro/fips.h>

int fips_enabled;
