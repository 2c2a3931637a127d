/*
 * Mount contexts: creation for a mount, a reconfiguration or a submount,
 * release, duplication, cleaning for reuse, and the generic wrapper for
 * types that only have the old mount entry.
 */
#include <vemro/fs.h>
#include <vemro/fs_context.h>
#include <vemro/dcache.h>
#include <vemro/mount.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/cred.h>
#include <vemro/user_namespace.h>
#include <vemro/sched.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include "internal.h"
#include "fs_context_internal.h"

static void legacy_fs_context_free(struct fs_context *fc)
{
	struct legacy_fs_context *ctx = (struct legacy_fs_context *)fc->fs_private;

	if (ctx) {
		if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS)
			kfree(ctx->legacy_data);
		kfree(ctx);
	}
}

static int legacy_fs_context_dup(struct fs_context *fc, struct fs_context *src_fc)
{
	struct legacy_fs_context *ctx;
	struct legacy_fs_context *src_ctx = (struct legacy_fs_context *)src_fc->fs_private;

	ctx = (struct legacy_fs_context *)kmemdup(src_ctx, sizeof(*src_ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS) {
		ctx->legacy_data = (char *)kmalloc(LEGACY_DATA_PAGE, GFP_KERNEL);
		if (!ctx->legacy_data) {
			kfree(ctx);
			return -ENOMEM;
		}
		memcpy(ctx->legacy_data, src_ctx->legacy_data, src_ctx->data_size);
		ctx->legacy_data[src_ctx->data_size] = '\0';
	}
	fc->fs_private = ctx;
	return 0;
}

static int legacy_get_tree(struct fs_context *fc)
{
	struct legacy_fs_context *ctx = (struct legacy_fs_context *)fc->fs_private;
	struct super_block *sb;
	struct dentry *root;

	root = fc->fs_type->mount(fc->fs_type, fc->sb_flags, fc->source, ctx->legacy_data);
	if (IS_ERR(root))
		return PTR_ERR(root);
	sb = root->d_sb;
	BUG_ON(!sb);
	fc->root = root;
	return 0;
}

static int legacy_reconfigure(struct fs_context *fc)
{
	struct legacy_fs_context *ctx = (struct legacy_fs_context *)fc->fs_private;
	struct super_block *sb = fc->root->d_sb;
	int flags = (int)fc->sb_flags;
	int ret;

	if (!sb->s_op->remount_fs)
		return 0;
	ret = sb->s_op->remount_fs(sb, &flags, ctx ? ctx->legacy_data : nullptr);
	fc->sb_flags = (unsigned int)flags;
	return ret;
}

static const struct fs_context_operations legacy_fs_context_ops = {
	.free = legacy_fs_context_free,
	.dup = legacy_fs_context_dup,
	.parse_param = legacy_parse_param,
	.parse_monolithic = legacy_parse_monolithic,
	.get_tree = legacy_get_tree,
	.reconfigure = legacy_reconfigure,
};

int legacy_init_fs_context(struct fs_context *fc)
{
	fc->fs_private = kzalloc(sizeof(struct legacy_fs_context), GFP_KERNEL);
	if (!fc->fs_private)
		return -ENOMEM;
	fc->ops = &legacy_fs_context_ops;
	return 0;
}

static int init_context(struct fs_context *fc)
{
	int (*init_fs_context)(struct fs_context *) = fc->fs_type->init_fs_context;

	if (!init_fs_context)
		init_fs_context = legacy_init_fs_context;
	return init_fs_context(fc);
}

static struct fs_context *alloc_fs_context(struct file_system_type *fs_type, struct dentry *reference,
					   unsigned int sb_flags, unsigned int sb_flags_mask,
					   enum fs_context_purpose purpose)
{
	struct fs_context *fc;
	int ret;

	fc = (struct fs_context *)kzalloc(sizeof(struct fs_context), GFP_KERNEL);
	if (!fc)
		return (struct fs_context *)ERR_PTR(-ENOMEM);
	fc->purpose = purpose;
	fc->sb_flags = sb_flags;
	fc->sb_flags_mask = sb_flags_mask;
	fc->fs_type = get_filesystem(fs_type);
	fc->cred = get_cred(current_cred());
	fc->net_ns = nullptr;

	switch (purpose) {
	case FS_CONTEXT_FOR_MOUNT:
		fc->user_ns = get_user_ns(fc->cred->user_ns);
		break;
	case FS_CONTEXT_FOR_SUBMOUNT:
		fc->user_ns = get_user_ns(reference->d_sb->s_user_ns);
		break;
	case FS_CONTEXT_FOR_RECONFIGURE:
		atomic_inc(&reference->d_sb->s_active);
		fc->user_ns = get_user_ns(reference->d_sb->s_user_ns);
		fc->root = dget(reference);
		break;
	}

	ret = init_context(fc);
	if (ret < 0) {
		put_fs_context(fc);
		return (struct fs_context *)ERR_PTR(ret);
	}
	fc->need_free = true;
	return fc;
}

struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags)
{
	return alloc_fs_context(fs_type, nullptr, sb_flags, 0, FS_CONTEXT_FOR_MOUNT);
}

struct fs_context *fs_context_for_reconfigure(struct dentry *dentry, unsigned int sb_flags,
					      unsigned int sb_flags_mask)
{
	return alloc_fs_context(dentry->d_sb->s_type, dentry, sb_flags, sb_flags_mask, FS_CONTEXT_FOR_RECONFIGURE);
}

struct fs_context *fs_context_for_submount(struct file_system_type *type, struct dentry *reference)
{
	return alloc_fs_context(type, reference, 0, 0, FS_CONTEXT_FOR_SUBMOUNT);
}

static void put_fc_log(struct fs_context *fc)
{
	struct fc_log *log = fc->log;

	if (log && refcount_dec_and_test(&log->usage)) {
		for (unsigned i = 0; i < ARRAY_SIZE(log->buffer); i++)
			if (log->need_free & (1 << i))
				kfree(log->buffer[i]);
		kfree(log);
	}
	fc->log = nullptr;
}

void put_fs_context(struct fs_context *fc)
{
	if (fc->root) {
		struct super_block *sb = fc->root->d_sb;

		dput(fc->root);
		fc->root = nullptr;
		deactivate_super(sb);
	}
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	if (fc->user_ns)
		put_user_ns(fc->user_ns);
	if (fc->cred)
		put_cred(fc->cred);
	put_fc_log(fc);
	put_filesystem(fc->fs_type);
	kfree(fc->source);
	kfree(fc);
}

struct fs_context *vfs_dup_fs_context(struct fs_context *src_fc)
{
	struct fs_context *fc;
	int ret;

	if (!src_fc->ops->dup)
		return (struct fs_context *)ERR_PTR(-EOPNOTSUPP);
	fc = (struct fs_context *)kmemdup(src_fc, sizeof(struct fs_context), GFP_KERNEL);
	if (!fc)
		return (struct fs_context *)ERR_PTR(-ENOMEM);
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->source = nullptr;
	fc->security = nullptr;
	/* The duplicate takes its own references, on the root too. */
	if (fc->root) {
		atomic_inc(&fc->root->d_sb->s_active);
		dget(fc->root);
	}
	get_filesystem(fc->fs_type);
	get_user_ns(fc->user_ns);
	get_cred(fc->cred);
	if (fc->log)
		refcount_inc(&fc->log->usage);
	ret = fc->ops->dup(fc, src_fc);
	if (ret < 0) {
		fc->need_free = false;
		put_fs_context(fc);
		return (struct fs_context *)ERR_PTR(ret);
	}
	return fc;
}

int generic_parse_monolithic(struct fs_context *fc, void *data)
{
	if (!data)
		return 0;
	return vfs_parse_option_text(fc, (char *)data);
}

int parse_monolithic_mount_data(struct fs_context *fc, void *data)
{
	int (*monolithic_mount_data)(struct fs_context *, void *) = fc->ops->parse_monolithic;

	if (!monolithic_mount_data)
		monolithic_mount_data = generic_parse_monolithic;
	return monolithic_mount_data(fc, data);
}

void vfs_clean_context(struct fs_context *fc)
{
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	fc->need_free = false;
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->sb_flags = 0;
	kfree(fc->source);
	fc->source = nullptr;
	fc->purpose = FS_CONTEXT_FOR_RECONFIGURE;
	fc->phase = FS_CONTEXT_AWAITING_RECONF;
}

int finish_clean_context(struct fs_context *fc)
{
	int error;

	if (fc->phase != FS_CONTEXT_AWAITING_RECONF)
		return 0;
	error = init_context(fc);
	if (unlikely(error)) {
		fc->phase = FS_CONTEXT_FAILED;
		return error;
	}
	fc->need_free = true;
	fc->phase = FS_CONTEXT_RECONF_PARAMS;
	return 0;
}

void fc_drop_locked(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;

	dput(fc->root);
	fc->root = nullptr;
	deactivate_locked_super(sb);
}
