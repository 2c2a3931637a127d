# Kernel sources that are also built for the host tests and fuzz targets.
# They must include no arch/ header; tests/host/include stands in for <asm/...>.
set(VEMRO_HOST_KERNEL_SOURCES
  lib/string.cpp
  lib/sort.cpp
  kernel/locking/semaphore.cpp
  lib/list_debug.cpp
  lib/rbtree.cpp
  lib/interval_tree.cpp
  lib/plist.cpp
  lib/timerqueue.cpp
  lib/llist.cpp
  lib/list_sort.cpp
  lib/refcount.cpp
  lib/lockref.cpp
  lib/dec_and_lock.cpp
  lib/kfifo.cpp
)
