/*
 * The RAM-disk unpacker over arbitrary archives, plain or with compressed
 * segments, into the recording file tree: it reads nothing outside the
 * archive (an exactly sized heap copy), and whatever it makes of the
 * input, it leaves no descriptor open and no lookup held.
 */
#include "../host/rootfs_record.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include "host_hooks.h"
#include <vemro/initrd.h>
#include <vemro/namei.h>
#include <vemro/slab.h>

struct kmem_cache *names_cachep;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!names_cachep)
		names_cachep = kmem_cache_create("names_cache", PATH_MAX, 64, 0, nullptr);
	vemro_host_set_quiet(1);
	rootfs_record::reset();
	/* Some lengths leave little room, so the write failures are taken too. */
	if (size % 7 == 3)
		rootfs_record::set_space(64);

	char *buf = (char *)malloc(size ? size : 1);
	memcpy(buf, data, size);
	unpack_to_rootfs(buf, size);
	free(buf);
	if (rootfs_record::open_files() || rootfs_record::paths_held())
		abort();
	return 0;
}
