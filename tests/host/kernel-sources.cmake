# Kernel sources that are also built for the host tests and fuzz targets.
# They must include no arch/ header; tests/host/include stands in for <asm/...>.
set(VEMRO_HOST_KERNEL_SOURCES
  lib/string.cpp
  lib/sort.cpp
  kernel/locking/semaphore.cpp
  kernel/cpu.cpp
  lib/crc32.cpp
  lib/crc-t10dif.cpp
  crypto/crc_t10dif_generic.cpp
  lib/siphash.cpp
  lib/random32.cpp
  drivers/char/random_early.cpp
  fs/nls/nls_base.cpp
)
