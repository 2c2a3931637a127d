# Kernel sources that are also built for the host tests and fuzz targets.
# They must include no arch/ header; tests/host/include stands in for <asm/...>.
set(VEMRO_HOST_KERNEL_SOURCES
  lib/string.cpp
  lib/sort.cpp
  kernel/locking/semaphore.cpp
  lib/dep_alloc.cpp
  lib/zlib_glue.cpp
  lib/lz4_glue.cpp
  lib/xz_glue.cpp
  lib/bzip2_glue.cpp
  lib/mpi_glue.cpp
  lib/xxhash_glue.cpp
  lib/lzo/lzo1x_compress.cpp
  lib/lzo/lzo1x_decompress_safe.cpp
  lib/decompress.cpp
  lib/decompress_inflate.cpp
  lib/decompress_unxz.cpp
  lib/decompress_bunzip2.cpp
  lib/decompress_unlzo.cpp
  lib/decompress_unlz4.cpp
)
# The dependencies' own objects join the host libraries (cmake/deps.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)
