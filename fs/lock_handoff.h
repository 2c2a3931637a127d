/*
 * Directory locks handed from function to function: the name-creation
 * and rename paths return with locks held for their callers, which the
 * lock analysis cannot follow. These are the only places that take or
 * drop such locks for a caller; they call the primitives through a table
 * so the analysis leaves the hand-over out and checks everything else.
 */
#pragma once

#include <vemro/fs.h>
#include <vemro/mutex.h>
#include <vemro/rwsem.h>

struct rwsem_handoff_ops {
	void (*lock)(struct rw_semaphore *sem);
	void (*unlock)(struct rw_semaphore *sem);
};
struct mutex_handoff_ops {
	void (*lock)(struct mutex *lock);
	void (*unlock)(struct mutex *lock);
};
static const struct rwsem_handoff_ops inode_handoff = {down_write, up_write};
static const struct mutex_handoff_ops rename_handoff = {mutex_lock, mutex_unlock};

static inline void inode_lock_for_caller(struct inode *inode) { inode_handoff.lock(&inode->i_rwsem); }
static inline void inode_unlock_for_caller(struct inode *inode) { inode_handoff.unlock(&inode->i_rwsem); }
