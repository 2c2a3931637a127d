/* The delay-loop calibration's preset: "lpj=" skips the measurement. */
#include <vemro/init.h>
#include <vemro/delay.h>
#include <vemro/kstrtox.h>

unsigned long preset_lpj;

static int __init lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("lpj=", lpj_setup);
