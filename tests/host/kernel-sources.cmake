# Kernel sources that are also built for the host tests and fuzz targets.
# They must include no arch/ header; tests/host/include stands in for <asm/...>.
set(VEMRO_HOST_KERNEL_SOURCES
  lib/string.cpp
  lib/sort.cpp
  kernel/locking/semaphore.cpp
  lib/ratelimit.cpp
  kernel/printk/printk.cpp
  kernel/printk/printk_safe.cpp
  lib/ctype.cpp
  lib/hexdump.cpp
  lib/string_helpers.cpp
  lib/kstrtox.cpp
  lib/vsscanf.cpp
  lib/cmdline.cpp
  lib/parser.cpp
  kernel/params.cpp
  lib/vsprintf.cpp
  kernel/kallsyms.cpp
  kernel/cpu.cpp
  lib/crc32.cpp
  lib/crc-t10dif.cpp
  crypto/crc_t10dif_generic.cpp
  lib/siphash.cpp
  lib/random32.cpp
  drivers/char/random_early.cpp
  fs/nls/nls_base.cpp
)
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/argv_split.cpp
  lib/glob.cpp
  lib/uuid.cpp
  lib/net_utils.cpp
)
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/bitmap.cpp
  lib/find_bit.cpp
  lib/cpumask.cpp
)
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/errname.cpp
  mm/debug.cpp
)
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/list_debug.cpp
)
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/errseq.cpp
  lib/once.cpp
  lib/textsearch.cpp
  lib/debug_locks.cpp
  lib/bust_spinlocks.cpp
)
