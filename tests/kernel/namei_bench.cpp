/*
 * Cost of name resolution and of the name-space operations: a cached
 * lookup of a four-component path, and creating and removing a file in
 * the RAM file system.
 */
#include <vemro/kbench.h>
#include <vemro/namei.h>
#include <vemro/fs.h>
#include <vemro/err.h>
#include "ramfs_root.h"

KBENCH(namei)
{
	const u64 ops = 5000;
	ramfs_root root;
	struct path p;

	if (!root.ok())
		return;
	if (do_mkdirat(AT_FDCWD, "usr", 0755) || do_mkdirat(AT_FDCWD, "usr/lib", 0755) ||
	    do_mkdirat(AT_FDCWD, "usr/lib/x", 0755) || do_mknodat(AT_FDCWD, "usr/lib/x/file", 0644, 0))
		return;

	u64 t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		if (kern_path("/usr/lib/x/file", LOOKUP_FOLLOW, &p))
			return;
		path_put(&p);
	}
	kbench_report("lookup of a cached 4-component path", kbench_clock() - t0, ops);

	t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		if (do_mknodat(AT_FDCWD, "usr/lib/x/new", 0644, 0) || do_unlinkat(AT_FDCWD, getname("usr/lib/x/new")))
			return;
	}
	kbench_report("ramfs create+unlink", kbench_clock() - t0, ops);
}
