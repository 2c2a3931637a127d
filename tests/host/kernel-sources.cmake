# Kernel sources that are also built for the host tests and fuzz targets.
# They must include no arch/ header; tests/host/include stands in for <asm/...>.
set(VEMRO_HOST_KERNEL_SOURCES
  lib/string.cpp
  lib/sort.cpp
  lib/generic-radix-tree.cpp
  kernel/locking/semaphore.cpp
  kernel/locking/spinlock.cpp
  kernel/locking/qspinlock.cpp
  kernel/locking/qrwlock.cpp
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
  drivers/char/random.cpp
  drivers/tty/serial/8250/8250_core.cpp
  drivers/tty/serial/8250/8250_port.cpp
  drivers/tty/serial/serial_core.cpp
  drivers/tty/tty_baudrate.cpp
  drivers/tty/tty_buffer.cpp
  drivers/tty/tty_io.cpp
  drivers/tty/tty_ioctl.cpp
  drivers/tty/tty_ldisc.cpp
  drivers/tty/tty_ldsem.cpp
  drivers/tty/tty_mutex.cpp
  drivers/tty/tty_port.cpp
  drivers/tty/n_null.cpp
  lib/crypto/chacha.cpp
  lib/crypto/sha1.cpp
  crypto/fips_stub.cpp
  fs/fs_context_text.cpp
  fs/names.cpp
  init/initramfs.cpp
  lib/strncpy_from_user.cpp
  lib/iov_iter.cpp
  fs/fs_parser.cpp
  fs/exec_headers.cpp
  fs/nls/nls_base.cpp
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
  lib/earlycpio.cpp
  lib/bcd.cpp
  lib/math/gcd.cpp
  lib/math/lcm.cpp
  lib/math/int_pow.cpp
  lib/math/int_sqrt.cpp
  lib/math/div64.cpp
  lib/math/reciprocal_div.cpp
  lib/math/rational.cpp
  lib/memweight.cpp
  lib/memcat_p.cpp
  lib/check_signature.cpp
  lib/btree.cpp
  mm/mempool.cpp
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
  mm/memblock.cpp
  mm/page_alloc.cpp
  mm/mm_init.cpp
  mm/mmzone.cpp
  mm/vmstat.cpp
  mm/show_mem.cpp
  mm/debug.cpp
  mm/vma_tree.cpp
  mm/vmacache.cpp
)
# The temporary bodies of interfaces whose owners are not built yet.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  mm/vmscan_stub.cpp
  mm/swapfile_stub.cpp
  mm/compaction_stub.cpp
  mm/oom_kill_stub.cpp
  mm/page-writeback_stub.cpp
  mm/backing-dev_stub.cpp
  mm/hugetlb_stub.cpp
  mm/memory_hotplug_stub.cpp
  kernel/time/time.cpp
  kernel/time/ntp.cpp
  kernel/time/timekeeper.cpp
  kernel/time/clocksource.cpp
  kernel/watchdog_stub.cpp
  drivers/tty/tty_stub.cpp
  kernel/kmod_stub.cpp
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
  mm/vma_tree.cpp
  mm/vmacache.cpp
)
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/errseq.cpp
  lib/once.cpp
  lib/textsearch.cpp
  lib/debug_locks.cpp
  lib/bust_spinlocks.cpp
)
# User-copy users: host only until the image has its user copies.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/kstrtox_user.cpp
  lib/bitmap_user.cpp
  mm/util.cpp
)
# Grace periods and work items on the host: the stand-ins run callbacks and
# queued items at explicit points; the callback lists and the tree geometry
# are the kernel's own.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  kernel/rcu/rcu_segcblist.cpp
  kernel/rcu/tree_geometry.cpp
  tests/host/standin/rcu.cpp
  tests/host/standin/workqueue.cpp
)
# The XArray, the radix tree and the ID allocators.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/xarray.cpp
  lib/radix-tree.cpp
  lib/idr.cpp
)
# Per-CPU counts, interrupt polling and CPU reverse maps, with the softirq,
# hot-plug state and interrupt stand-ins they run on.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  kernel/softirq.cpp
  kernel/irq/matrix.cpp
  lib/percpu-refcount.cpp
  lib/percpu_counter.cpp
  lib/irq_poll.cpp
  lib/cpu_rmap.cpp
)
# The interrupt core without its request path: descriptors, chips, flow
# handlers, spurious detection and domains.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  kernel/irq/irqdesc.cpp
  kernel/irq/chip.cpp
  kernel/irq/dummychip.cpp
  kernel/irq/handle.cpp
  kernel/irq/spurious.cpp
  kernel/irq/pm.cpp
  kernel/irq/irqdomain.cpp
)
# The interval tree of memory-type reservations.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  arch/x86/mm/memtype_tree.cpp
)
# Unwind-table search and sort.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  arch/x86/kernel/orc_table.cpp
)
# Boot-time hash tables over the host machine's page allocator.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  mm/large_hash.cpp
  kernel/notifier.cpp
)
# Resizable hash tables and bucket-lock arrays.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/rhashtable.cpp
  lib/bucket_locks.cpp
)
# The sleeping locks, on the scheduler shim's threads.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  kernel/locking/osq_lock.cpp
  kernel/locking/mutex.cpp
  kernel/locking/rwsem.cpp
  kernel/locking/percpu-rwsem.cpp
  kernel/locking/rtmutex.cpp
  kernel/rcu/sync.cpp
)
# Wait queues, bit waits, completions, simple wait queues and wake queues,
# sleeping through the scheduler shim.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  kernel/sched/wait.cpp
  kernel/sched/wait_bit.cpp
  kernel/sched/completion.cpp
  kernel/sched/swait.cpp
  kernel/sched/wake_q.cpp
  kernel/sched/weights.cpp
)
# The real-time class's CPU priority map and the scheduling-domain builder.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  kernel/sched/cpupri.cpp
  kernel/sched/topology.cpp
)
# The scheduler clock over a raw clock the tests set, and the split of run time.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  kernel/sched/clock.cpp
  kernel/sched/cputime_adjust.cpp
)
# Scatter-gather lists with their pools, general-purpose pools, device resources.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  lib/scatterlist.cpp
  lib/sg_pool.cpp
  lib/genalloc.cpp
  drivers/base/devres.cpp
)
# The device model and the object file system it shows itself in.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  drivers/base/bus.cpp
  drivers/base/class.cpp
  drivers/base/cpu.cpp
  drivers/base/core.cpp
  drivers/base/dd.cpp
  drivers/base/init.cpp
  drivers/base/map.cpp
  drivers/base/platform.cpp
  fs/kernfs/dir.cpp
  fs/kernfs/file.cpp
  fs/sysfs/dir.cpp
  fs/sysfs/file.cpp
  fs/sysfs/group.cpp
  lib/klist.cpp
  lib/kobject.cpp
  lib/kobject_uevent.cpp
)
# The instruction decoder and its attribute tables.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  arch/x86/lib/insn.cpp
  arch/x86/lib/inat.cpp
)
# The deadline class's CPU heap.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  kernel/sched/cpudeadline.cpp
)
# CPU identification, vendor drivers and mitigation choice over a table-driven
# processor (tests/host/shim/cpu_shim.cpp); the ACPI subtable walk.
list(APPEND VEMRO_HOST_KERNEL_SOURCES
  arch/x86/kernel/cpu/amd.cpp
  arch/x86/kernel/cpu/bugs.cpp
  arch/x86/kernel/cpu/capflags.cpp
  arch/x86/kernel/cpu/centaur.cpp
  arch/x86/kernel/cpu/cpuid-deps.cpp
  arch/x86/kernel/cpu/identify.cpp
  arch/x86/kernel/cpu/intel.cpp
  arch/x86/kernel/cpu/match.cpp
  arch/x86/kernel/cpu/scattered.cpp
  arch/x86/lib/cmdline.cpp
  drivers/acpi/subtables.cpp
)
# The dependencies' own objects join the host libraries (cmake/deps.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/deps.cmake)
