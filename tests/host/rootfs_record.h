/*
 * Host tests only: the file calls the RAM-disk unpacker makes, answered by
 * an in-memory tree that records what was made. Names resolve from the
 * root ("/", "./" and ".." as the path walk treats them); a missing parent
 * gives -ENOENT and a non-directory on the way -ENOTDIR, as on the real
 * tree. Hard links share one node.
 */
#pragma once

#include <map>
#include <memory>
#include <string>

namespace rootfs_record {

struct node {
	unsigned mode = 0;
	unsigned uid = 0, gid = 0;
	unsigned dev = 0;      /* user encoding, as mknod gets it */
	std::string data;      /* a file's bytes or a link's target */
	long long mtime = -1;  /* -1: never set */
};

/* Path without a leading "/" ("" is the root) to its node. */
using tree_map = std::map<std::string, std::shared_ptr<node>>;

tree_map &tree();
/* Empties the tree (the root stays) and closes every descriptor. */
void reset();
/* Descriptors still open, and lookups not yet put back. */
int open_files();
int paths_held();
/* Stop writes to any file after this many bytes in all (-ENOSPC), or -1 for no limit. */
void set_space(long bytes);

} // namespace rootfs_record
