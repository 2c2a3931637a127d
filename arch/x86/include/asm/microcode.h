/* Early microcode loading on the boot CPU. */
#pragma once

__BEGIN_DECLS
void load_ucode_bsp(void);
__END_DECLS
