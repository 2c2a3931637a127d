/* The initial RAM disk as the architecture set-up found it (direct-map addresses). */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
extern unsigned long initrd_start, initrd_end;
/* The platform accepts an initial RAM disk below the lowest usable frame. */
extern int initrd_below_start_ok;
/*
 * Unpacks newc archives (compressed, concatenated, zero-padded) into the
 * root file system: null, or the first error's text. Process 1 only.
 */
char *unpack_to_rootfs(char *buf, unsigned long len);
__END_DECLS
