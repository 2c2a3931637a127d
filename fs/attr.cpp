/*
 * Attribute changes: owner, group, mode, size and times all go through
 * notify_change, which checks the request, fills in the times and turns
 * the "drop set-id bits" requests into mode changes before the file
 * system's setattr applies it.
 */
#include <vemro/fs.h>
#include <vemro/namei.h>
#include <vemro/cred.h>
#include <vemro/capability.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/signal.h>
#include <vemro/user_namespace.h>
#include <vemro/bug.h>
#include <vemro/errno.h>

static bool chown_ok(const struct inode *inode, kuid_t uid)
{
	if (uid_eq(current_fsuid(), inode->i_uid) && uid_eq(uid, inode->i_uid))
		return true;
	if (capable_wrt_inode_uidgid(inode, CAP_CHOWN))
		return true;
	if (uid_eq(inode->i_uid, INVALID_UID) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN))
		return true;
	return false;
}

static bool chgrp_ok(const struct inode *inode, kgid_t gid)
{
	if (uid_eq(current_fsuid(), inode->i_uid) && (in_group_p(gid) || gid_eq(gid, inode->i_gid)))
		return true;
	if (capable_wrt_inode_uidgid(inode, CAP_CHOWN))
		return true;
	if (gid_eq(inode->i_gid, INVALID_GID) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN))
		return true;
	return false;
}

int setattr_prepare(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & IA_SIZE) {
		int error = inode_newsize_ok(inode, attr->ia_size);

		if (error)
			return error;
	}
	if (ia_valid & IA_FORCE)
		return 0;
	if ((ia_valid & IA_UID) && !chown_ok(inode, attr->ia_uid))
		return -EPERM;
	if ((ia_valid & IA_GID) && !chgrp_ok(inode, attr->ia_gid))
		return -EPERM;
	if (ia_valid & IA_MODE) {
		if (!inode_owner_or_capable(inode))
			return -EPERM;
		if (!in_group_p((ia_valid & IA_GID) ? attr->ia_gid : inode->i_gid) &&
		    !capable_wrt_inode_uidgid(inode, CAP_FSETID))
			attr->ia_mode &= ~S_ISGID;
	}
	if (ia_valid & (IA_MTIME_SET | IA_ATIME_SET | IA_TIMES_SET)) {
		if (!inode_owner_or_capable(inode))
			return -EPERM;
	}
	return 0;
}

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (inode->i_size < offset) {
		unsigned long limit = task_rlimit(current, RLIMIT_FSIZE);

		if (limit != RLIM_INFINITY && (unsigned long long)offset > limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else {
		if (IS_SWAPFILE(inode))
			return -ETXTBSY;
	}
	return 0;
}

void setattr_copy(struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & IA_UID)
		inode->i_uid = attr->ia_uid;
	if (ia_valid & IA_GID)
		inode->i_gid = attr->ia_gid;
	if (ia_valid & IA_ATIME)
		inode->i_atime = attr->ia_atime;
	if (ia_valid & IA_MTIME)
		inode->i_mtime = attr->ia_mtime;
	if (ia_valid & IA_CTIME)
		inode->i_ctime = attr->ia_ctime;
	if (ia_valid & IA_MODE) {
		umode_t mode = attr->ia_mode;

		if (!in_group_p(inode->i_gid) && !capable_wrt_inode_uidgid(inode, CAP_FSETID))
			mode &= ~S_ISGID;
		inode->i_mode = mode;
	}
}

int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	umode_t mode = inode->i_mode;
	struct timespec64 now;
	unsigned int ia_valid = attr->ia_valid;

	(void)delegated_inode;
	WARN_ON_ONCE(!rwsem_is_locked(&inode->i_rwsem));
	if (ia_valid & (IA_MODE | IA_UID | IA_GID | IA_TIMES_SET)) {
		if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
			return -EPERM;
	}
	if ((ia_valid & IA_TOUCH) && !inode_owner_or_capable(inode)) {
		int error;

		if (IS_IMMUTABLE(inode))
			return -EPERM;
		error = inode_permission(inode, MAY_WRITE);
		if (error)
			return error;
	}
	if ((ia_valid & IA_MODE)) {
		umode_t amode = attr->ia_mode;

		if (is_sxid(amode))
			inode->i_flags &= ~INODE_NOSEC;
	}
	now = current_time(inode);
	attr->ia_ctime = now;
	if (!(ia_valid & IA_ATIME_SET))
		attr->ia_atime = now;
	else
		attr->ia_atime = timestamp_truncate(attr->ia_atime, inode);
	if (!(ia_valid & IA_MTIME_SET))
		attr->ia_mtime = now;
	else
		attr->ia_mtime = timestamp_truncate(attr->ia_mtime, inode);

	if (ia_valid & IA_KILL_PRIV) {
		/* No security module strips privileges here. */
		ia_valid = attr->ia_valid &= ~IA_KILL_PRIV;
	}
	BUG_ON((ia_valid & (IA_KILL_SUID | IA_KILL_SGID)) && (ia_valid & IA_MODE));
	if (ia_valid & IA_KILL_SUID) {
		if (mode & S_ISUID) {
			ia_valid = attr->ia_valid |= IA_MODE;
			attr->ia_mode = (inode->i_mode & ~S_ISUID);
		}
	}
	if (ia_valid & IA_KILL_SGID) {
		if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
			if (!(ia_valid & IA_MODE)) {
				ia_valid = attr->ia_valid |= IA_MODE;
				attr->ia_mode = inode->i_mode;
			}
			attr->ia_mode &= ~S_ISGID;
		}
	}
	if (!(attr->ia_valid & ~(IA_KILL_SUID | IA_KILL_SGID)))
		return 0;

	if ((ia_valid & IA_UID) && !kuid_has_mapping(inode->i_sb->s_user_ns, attr->ia_uid))
		return -EOVERFLOW;
	if ((ia_valid & IA_GID) && !kgid_has_mapping(inode->i_sb->s_user_ns, attr->ia_gid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_UID) && !uid_valid(inode->i_uid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_GID) && !gid_valid(inode->i_gid))
		return -EOVERFLOW;

	if (inode->i_op->setattr)
		return inode->i_op->setattr(dentry, attr);
	return simple_setattr(dentry, attr);
}

int simple_setattr(struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	int error = setattr_prepare(dentry, iattr);

	if (error)
		return error;
	if (iattr->ia_valid & IA_SIZE)
		truncate_setsize(inode, iattr->ia_size);
	setattr_copy(inode, iattr);
	mark_inode_dirty(inode);
	return 0;
}
