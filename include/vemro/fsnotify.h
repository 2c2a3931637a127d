/*
 * File-notification entry points the file-system code calls. With no
 * watchers anywhere every event goes nowhere and nothing is vetoed.
 */
#pragma once

#include <vemro/types.h>

struct inode;
struct path;
struct dentry;
struct qstr;

#define FS_ACCESS     0x00000001
#define FS_MODIFY     0x00000002
#define FS_ATTRIB     0x00000004
#define FS_OPEN       0x00000020
#define FS_OPEN_EXEC  0x00001000
#define FS_ISDIR      0x40000000

/* What @data of fsnotify is. */
#define FSNOTIFY_EVENT_NONE  0
#define FSNOTIFY_EVENT_PATH  1
#define FSNOTIFY_EVENT_INODE 2

__BEGIN_DECLS
/* 0, or a permission event's veto. */
int fsnotify(struct inode *to_tell, u32 mask, const void *data, int data_is, const struct qstr *file_name,
	     u32 cookie);
int __fsnotify_parent(const struct path *path, struct dentry *dentry, u32 mask);
__END_DECLS
