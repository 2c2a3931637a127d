/*
 * Early microcode loading on the boot CPU. Updates come from the initial
 * RAM disk's cpio, which is not read this early yet: the CPU keeps the
 * revision the firmware loaded.
 */
#include <vemro/init.h>
#include <asm/microcode.h>

void __init load_ucode_bsp(void)
{
}
