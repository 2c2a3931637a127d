/*
 * Files, inodes, super blocks and file-system types, and the page cache
 * record. The file-system core owns everything here except
 * `address_space` and its operations, which the page cache owns.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/llist.h>
#include <vemro/rbtree.h>
#include <vemro/rwsem.h>
#include <vemro/mutex.h>
#include <vemro/spinlock.h>
#include <vemro/wait.h>
#include <vemro/xarray.h>
#include <vemro/errseq.h>
#include <vemro/migrate_mode.h>
#include <vemro/uidgid.h>
#include <vemro/errno.h>
#include <vemro/time64.h>
#include <vemro/path.h>
#include <uapi/vemro/stat.h>
#include <uapi/vemro/fcntl.h>

struct dentry;
struct inode;
struct page;
struct file;
struct kiocb;
struct iov_iter;
struct writeback_control;
struct super_block;
struct vfsmount;
struct cred;
struct module;
struct seq_file;
struct poll_table_struct;
struct vm_area_struct;
struct fs_context;
struct fs_parameter_description;
struct file_system_type;
struct user_namespace;
struct kstatfs;
struct pipe_inode_info;
struct cdev;
struct block_device;
struct dentry_operations;
struct xattr_handler;
struct pid;
typedef unsigned int isolate_mode_t;
typedef unsigned int fmode_t;

/* No single read or write moves more: the largest int, page-aligned. */
#define MAX_RW_COUNT (INT_MAX & ~4095)
#define MAX_LFS_FILESIZE ((loff_t)LLONG_MAX)
#define OFFSET_MAX       MAX_LFS_FILESIZE

/* Directions of a transfer. */
#define READ  0
#define WRITE 1

/* Bits of file.f_mode. */
#define FMODE_READ            ((fmode_t)0x1)
#define FMODE_WRITE           ((fmode_t)0x2)
#define FMODE_LSEEK           ((fmode_t)0x4)
#define FMODE_PREAD           ((fmode_t)0x8)
#define FMODE_PWRITE          ((fmode_t)0x10)
#define FMODE_EXEC            ((fmode_t)0x20)
#define FMODE_NDELAY          ((fmode_t)0x40)
#define FMODE_EXCL            ((fmode_t)0x80)
#define FMODE_NOCMTIME        ((fmode_t)0x800) /* writes leave the times alone */
#define FMODE_RANDOM          ((fmode_t)0x1000)
#define FMODE_UNSIGNED_OFFSET ((fmode_t)0x2000)
#define FMODE_PATH            ((fmode_t)0x4000)
#define FMODE_ATOMIC_POS      ((fmode_t)0x8000)
#define FMODE_WRITER          ((fmode_t)0x10000)
#define FMODE_CAN_READ        ((fmode_t)0x20000)
#define FMODE_CAN_WRITE       ((fmode_t)0x40000)
#define FMODE_OPENED          ((fmode_t)0x80000)
#define FMODE_CREATED         ((fmode_t)0x100000)
#define FMODE_STREAM          ((fmode_t)0x200000)
#define FMODE_NONOTIFY        ((fmode_t)0x4000000)
#define FMODE_NOWAIT          ((fmode_t)0x8000000)
#define FMODE_NEED_UNMOUNT    ((fmode_t)0x10000000)
#define FMODE_NOACCOUNT       ((fmode_t)0x20000000)

/* Access requests of permission checks. */
#define MAY_EXEC   0x1
#define MAY_WRITE  0x2
#define MAY_READ   0x4
#define MAY_APPEND 0x8
#define MAY_ACCESS 0x10
#define MAY_OPEN   0x20

enum rw_hint {
	WRITE_LIFE_NOT_SET = 0,
	WRITE_LIFE_NONE = 1,
	WRITE_LIFE_SHORT = 2,
	WRITE_LIFE_MEDIUM = 3,
	WRITE_LIFE_LONG = 4,
	WRITE_LIFE_EXTREME = 5,
};

/* The owner of signal-driven I/O; its lock comes with the code that sets it. */
struct fown_struct {
	struct pid *pid;
	int pid_type;
	kuid_t uid, euid;
	int signum;
};

struct file_ra_state {
	unsigned long start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

/* One opening of a file; counted by f_count, freed after a grace period. */
struct file {
	union {
		struct llist_node fu_llist;
		struct rcu_head fu_rcuhead;
	} f_u;
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	spinlock_t f_lock;
	enum rw_hint f_write_hint;
	atomic_long_t f_count;
	unsigned int f_flags;
	fmode_t f_mode;
	struct mutex f_pos_lock;
	loff_t f_pos;
	struct fown_struct f_owner;
	const struct cred *f_cred;
	struct file_ra_state f_ra;
	u64 f_version;
	void *f_security;
	void *private_data;
	struct list_head f_ep_links;
	struct list_head f_tfile_llink;
	struct address_space *f_mapping;
	errseq_t f_wb_err;
};

struct dir_context;
typedef int (*filldir_t)(struct dir_context *, const char *, int, loff_t, u64, unsigned int);
struct dir_context {
	filldir_t actor;
	loff_t pos;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	ssize_t (*read_iter)(struct kiocb *, struct iov_iter *);
	ssize_t (*write_iter)(struct kiocb *, struct iov_iter *);
	int (*iopoll)(struct kiocb *kiocb, bool spin);
	int (*iterate)(struct file *, struct dir_context *);
	int (*iterate_shared)(struct file *, struct dir_context *);
	unsigned int (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, struct vm_area_struct *);
	unsigned long mmap_supported_flags;
	int (*open)(struct inode *, struct file *);
	int (*flush)(struct file *, void *id);
	int (*release)(struct inode *, struct file *);
	int (*fsync)(struct file *, loff_t, loff_t, int datasync);
	int (*fasync)(int, struct file *, int);
	int (*lock)(struct file *, int, void *);
	ssize_t (*sendpage)(struct file *, struct page *, int, size_t, loff_t *, int);
	unsigned long (*get_unmapped_area)(struct file *, unsigned long, unsigned long, unsigned long,
					   unsigned long);
	int (*check_flags)(int);
	int (*setfl)(struct file *, unsigned long);
	int (*flock)(struct file *, int, void *);
	ssize_t (*splice_write)(struct pipe_inode_info *, struct file *, loff_t *, size_t, unsigned int);
	ssize_t (*splice_read)(struct file *, loff_t *, struct pipe_inode_info *, size_t, unsigned int);
	int (*setlease)(struct file *, long, void **, void **);
	long (*fallocate)(struct file *file, int mode, loff_t offset, loff_t len);
	void (*show_fdinfo)(struct seq_file *m, struct file *f);
	ssize_t (*copy_file_range)(struct file *, loff_t, struct file *, loff_t, size_t, unsigned int);
	loff_t (*remap_file_range)(struct file *file_in, loff_t pos_in, struct file *file_out,
				   loff_t pos_out, loff_t len, unsigned int remap_flags);
	int (*fadvise)(struct file *, loff_t, loff_t, int);
};

/* Bits of address_space.flags. */
enum mapping_flags {
	AS_EIO = 0,		  /* write-back saw an I/O error */
	AS_ENOSPC = 1,		  /* write-back saw an out-of-space error */
	AS_MM_ALL_LOCKS = 2,	  /* held by the take-all-locks of an address space */
	AS_UNEVICTABLE = 3,	  /* pages may not be reclaimed */
	AS_EXITING = 4,		  /* final truncation under way */
	AS_NO_WRITEBACK_TAGS = 5, /* write-back keeps no marks */
};

/*
 * A file's operations on its cached pages; every slot is optional unless
 * a caller says otherwise. `readpage` may answer AOP_TRUNCATED_PAGE: the
 * page was found truncated and is unlocked, look the index up again.
 */
#define AOP_TRUNCATED_PAGE 0x80001
#define AOP_FLAG_NOFS 0x0002 /* write_begin: allocate without file-system reclaim */

struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*readpage)(struct file *file, struct page *page);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	int (*set_page_dirty)(struct page *page);
	int (*readpages)(struct file *file, struct address_space *mapping, struct list_head *pages,
			 unsigned int nr_pages);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			   unsigned int flags, struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			 unsigned int copied, struct page *page, void *fsdata);
	sector_t (*bmap)(struct address_space *mapping, sector_t block);
	void (*invalidatepage)(struct page *page, unsigned int offset, unsigned int length);
	int (*releasepage)(struct page *page, gfp_t gfp);
	void (*freepage)(struct page *page);
	ssize_t (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*migratepage)(struct address_space *mapping, struct page *newpage, struct page *page,
			   enum migrate_mode mode);
	bool (*isolate_page)(struct page *page, isolate_mode_t mode);
	void (*putback_page)(struct page *page);
};

/*
 * The page cache of one file: page number to page (or a value entry:
 * shadow, swap or DAX), with marks 0 dirty, 1 under write-back, 2 to be
 * written. The index's spin lock is the page-cache lock, always taken
 * with interrupts disabled; `nrpages` and `nrexceptional` change under it.
 */
struct address_space {
	struct inode *host;
	struct xarray i_pages;
	gfp_t gfp_mask;
	atomic_t i_mmap_writable; /* shared writable mappings; negative while denied */
	struct rb_root_cached i_mmap __guarded_by(i_mmap_rwsem);
	struct rw_semaphore i_mmap_rwsem;
	unsigned long nrpages;
	unsigned long nrexceptional;
	unsigned long writeback_index;
	const struct address_space_operations *a_ops;
	unsigned long flags;
	errseq_t wb_err;
	spinlock_t private_lock;
	struct list_head private_list __guarded_by(private_lock);
	void *private_data;
};

/* Bits of inode.i_state. */
#define I_DIRTY_SYNC         (1UL << 0)
#define I_DIRTY_DATASYNC     (1UL << 1)
#define I_DIRTY_PAGES        (1UL << 2)
#define __I_NEW              3
#define I_NEW                (1UL << __I_NEW)
#define I_WILL_FREE          (1UL << 4)
#define I_FREEING            (1UL << 5)
#define I_CLEAR              (1UL << 6)
#define I_SYNC               (1UL << 7)
#define I_REFERENCED         (1UL << 8)
#define I_DIO_WAITERS        (1UL << 9)
#define I_RELINKABLE         (1UL << 10)
#define I_DIRTY_TIME         (1UL << 11)
#define I_DIRTY_TIME_EXPIRED (1UL << 12)
#define I_CREATE_PENDING     (1UL << 15)
#define I_DIRTY_INODE        (I_DIRTY_SYNC | I_DIRTY_DATASYNC)
#define I_DIRTY              (I_DIRTY_INODE | I_DIRTY_PAGES)
#define I_DIRTY_ALL          (I_DIRTY | I_DIRTY_TIME)

/* Bits of inode.i_flags. */
#define INODE_SYNC      0x1
#define INODE_NOATIME   0x2
#define INODE_APPEND    0x4
#define INODE_IMMUTABLE 0x8
#define INODE_DEAD      0x10
#define INODE_DIRSYNC   0x40
#define INODE_NOCMTIME  0x80
#define INODE_SWAPFILE  0x100
#define INODE_PRIVATE   0x200
#define INODE_AUTOMOUNT 0x800
#define INODE_NOSEC     0x1000

/* Cached facts about an inode's operations (i_opflags). */
#define IOPF_FASTPERM         0x1
#define IOPF_LOOKUP           0x2
#define IOPF_NOFOLLOW         0x4
#define IOPF_XATTR            0x8
#define IOPF_DEFAULT_READLINK 0x10

/* The value of an ACL slot the file system has not been asked about yet. */
#define ACL_NOT_CACHED ((struct posix_acl *)~0UL)


/* A change of attributes: which fields (ia_valid) and their new values. */
struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_uid;
	kgid_t ia_gid;
	loff_t ia_size;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	struct file *ia_file;
};

#define IA_MODE      0x1
#define IA_UID       0x2
#define IA_GID       0x4
#define IA_SIZE      0x8
#define IA_ATIME     0x10
#define IA_MTIME     0x20
#define IA_CTIME     0x40
#define IA_ATIME_SET 0x80
#define IA_MTIME_SET 0x100
#define IA_FORCE     0x200
#define IA_KILL_SUID 0x800
#define IA_KILL_SGID 0x1000
#define IA_FILE      0x2000
#define IA_KILL_PRIV 0x4000
#define IA_OPEN      0x8000
#define IA_TIMES_SET 0x10000
#define IA_TOUCH     0x20000
struct kstat;
struct posix_acl;
struct delayed_call;
struct fiemap_extent_info;
struct file_lock_context;

struct inode_operations {
	struct dentry *(*lookup)(struct inode *, struct dentry *, unsigned int);
	const char *(*get_link)(struct dentry *, struct inode *, struct delayed_call *);
	int (*permission)(struct inode *, int);
	struct posix_acl *(*get_acl)(struct inode *, int);
	int (*readlink)(struct dentry *, char __user *, int);
	int (*create)(struct inode *, struct dentry *, umode_t, bool);
	int (*link)(struct dentry *, struct inode *, struct dentry *);
	int (*unlink)(struct inode *, struct dentry *);
	int (*symlink)(struct inode *, struct dentry *, const char *);
	int (*mkdir)(struct inode *, struct dentry *, umode_t);
	int (*rmdir)(struct inode *, struct dentry *);
	int (*mknod)(struct inode *, struct dentry *, umode_t, dev_t);
	int (*rename)(struct inode *, struct dentry *, struct inode *, struct dentry *, unsigned int);
	int (*setattr)(struct dentry *, struct iattr *);
	int (*getattr)(const struct path *, struct kstat *, u32, unsigned int);
	ssize_t (*listxattr)(struct dentry *, char *, size_t);
	int (*fiemap)(struct inode *, struct fiemap_extent_info *, u64 start, u64 len);
	int (*update_time)(struct inode *, struct timespec64 *, int);
	int (*atomic_open)(struct inode *, struct dentry *, struct file *, unsigned open_flag, umode_t create_mode);
	int (*tmpfile)(struct inode *, struct dentry *, umode_t);
	int (*set_acl)(struct inode *, struct posix_acl *, int);
};

/* One file-system object in memory. */
struct inode {
	umode_t i_mode;
	unsigned short i_opflags;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	struct posix_acl *i_acl;
	struct posix_acl *i_default_acl;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	void *i_security;
	unsigned long i_ino;
	union {
		const unsigned int i_nlink;
		unsigned int __i_nlink;
	};
	dev_t i_rdev;
	loff_t i_size;
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	spinlock_t i_lock;
	unsigned short i_bytes;
	u8 i_blkbits;
	u8 i_write_hint;
	u64 i_blocks;
	unsigned long i_state __guarded_by(i_lock);
	struct rw_semaphore i_rwsem;
	unsigned long dirtied_when;
	unsigned long dirtied_time_when;
	struct hlist_node i_hash;
	struct list_head i_io_list;
	void *i_wb;
	int i_wb_frn_winner;
	u16 i_wb_frn_avg_time;
	u16 i_wb_frn_history;
	struct list_head i_lru;
	struct list_head i_sb_list;
	struct list_head i_wb_list;
	union {
		struct hlist_head i_dentry;
		struct rcu_head i_rcu;
	};
	atomic64_t i_version;
	atomic64_t i_sequence;
	atomic_t i_count;
	atomic_t i_dio_count;
	atomic_t i_writecount;
	atomic_t i_readcount;
	union {
		const struct file_operations *i_fop;
		void (*free_inode)(struct inode *);
	};
	struct file_lock_context *i_flctx;
	struct address_space i_data;
	struct list_head i_devices;
	union {
		struct pipe_inode_info *i_pipe;
		struct block_device *i_bdev;
		struct cdev *i_cdev;
		char *i_link;
		unsigned i_dir_seq;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	void *i_fsnotify_marks;
	void *i_crypt_info;
	void *i_private;
};

static inline bool inode_unhashed(const struct inode *inode) { return hlist_unhashed(&inode->i_hash); }

/* The super block's flags (s_flags); the same values are mount(2)'s. */
#define SBF_RDONLY      0x1
#define SBF_NOSUID      0x2
#define SBF_NODEV       0x4
#define SBF_NOEXEC      0x8
#define SBF_SYNCHRONOUS 0x10
#define SBF_MANDLOCK    0x40
#define SBF_DIRSYNC     0x80
#define SBF_NOATIME     0x400
#define SBF_NODIRATIME  0x800
#define SBF_SILENT      0x8000
#define SBF_POSIXACL    0x10000
#define SBF_KERNMOUNT   0x400000
#define SBF_I_VERSION   0x800000
#define SBF_LAZYTIME    0x2000000
#define SBF_SUBMOUNT    0x4000000
#define SBF_FORCE       0x8000000
#define SBF_NOSEC       0x10000000
#define SBF_BORN        0x20000000
#define SBF_ACTIVE      0x40000000
#define SBF_NOUSER      0x80000000
/* The flags a remount may change. */
#define SBF_RMT_MASK (SBF_RDONLY | SBF_SYNCHRONOUS | SBF_MANDLOCK | SBF_I_VERSION | SBF_LAZYTIME)

/* Internal super-block flags (s_iflags). */
#define SB_I_NOEXEC         0x2
#define SB_I_NODEV          0x4
#define SB_I_MULTIROOT      0x8
#define SB_I_USERNS_VISIBLE 0x10

enum {
	SB_UNFROZEN = 0,
	SB_FREEZE_WRITE = 1,
	SB_FREEZE_PAGEFAULT = 2,
	SB_FREEZE_FS = 3,
	SB_FREEZE_COMPLETE = 4,
};
#define SB_FREEZE_LEVELS (SB_FREEZE_COMPLETE - 1)

/*
 * Freeze state: writers at each level are counted; a freezer raises
 * frozen level by level and waits for that level's writers to leave,
 * and new writers of a frozen level wait on wait_unfrozen.
 */
struct sb_writers {
	int frozen;
	wait_queue_head_t wait_unfrozen;
	atomic_t writers[SB_FREEZE_LEVELS];
};

struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *);
	void (*free_inode)(struct inode *);
	void (*dirty_inode)(struct inode *, int flags);
	int (*write_inode)(struct inode *, struct writeback_control *wbc);
	int (*drop_inode)(struct inode *);
	void (*evict_inode)(struct inode *);
	void (*put_super)(struct super_block *);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *);
	int (*freeze_fs)(struct super_block *);
	int (*thaw_super)(struct super_block *);
	int (*unfreeze_fs)(struct super_block *);
	int (*statfs)(struct dentry *, struct kstatfs *);
	int (*remount_fs)(struct super_block *, int *, char *);
	void (*umount_begin)(struct super_block *);
	int (*show_options)(struct seq_file *, struct dentry *);
	int (*show_devname)(struct seq_file *, struct dentry *);
	int (*show_path)(struct seq_file *, struct dentry *);
	int (*show_stats)(struct seq_file *, struct dentry *);
	ssize_t (*quota_read)(struct super_block *, int, char *, size_t, loff_t);
	ssize_t (*quota_write)(struct super_block *, int, const char *, size_t, loff_t);
	void **(*get_dquots)(struct inode *);
	int (*bdev_try_to_free_page)(struct super_block *, struct page *, gfp_t);
	long (*nr_cached_objects)(struct super_block *, void *);
	long (*free_cached_objects)(struct super_block *, void *);
};

/* One instance of a file system. */
struct super_block {
	struct list_head s_list;
	dev_t s_dev;
	unsigned char s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	struct file_system_type *s_type;
	const struct super_operations *s_op;
	const void *dq_op;
	const void *s_qcop;
	const void *s_export_op;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count;
	atomic_t s_active;
	void *s_security;
	const struct xattr_handler **s_xattr;
	struct hlist_head s_roots;
	struct list_head s_mounts;
	struct block_device *s_bdev;
	void *s_bdi;
	struct hlist_node s_instances;
	struct sb_writers s_writers;
	void *s_fs_info;
	u32 s_time_gran;
	s64 s_time_min;
	s64 s_time_max;
	char s_id[32];
	u8 s_uuid[16];
	unsigned int s_max_links;
	fmode_t s_mode;
	const char *s_subtype;
	const struct dentry_operations *s_d_op;
	int cleancache_poolid;
	atomic_long_t s_remove_count;
	int s_readonly_remount;
	struct hlist_head s_pins;
	struct user_namespace *s_user_ns;
	/* Unused entries and inodes, oldest first. */
	spinlock_t s_lru_lock;
	struct list_head s_dentry_lru __guarded_by(s_lru_lock);
	long s_dentry_lru_nr __guarded_by(s_lru_lock);
	struct list_head s_inode_lru __guarded_by(s_lru_lock);
	long s_inode_lru_nr __guarded_by(s_lru_lock);
	struct rcu_head rcu;
	int s_stack_depth;
	spinlock_t s_inode_list_lock;
	struct list_head s_inodes __guarded_by(s_inode_list_lock);
	spinlock_t s_inode_wblist_lock;
	struct list_head s_inodes_wb __guarded_by(s_inode_wblist_lock);
	/* Serialises renames between directories (their ancestor tests). */
	struct mutex s_vfs_rename_mutex;
};

/* Type flags of file_system_type.fs_flags. */
#define FS_REQUIRES_DEV     0x1
#define FS_BINARY_MOUNTDATA 0x2
#define FS_HAS_SUBTYPE      0x4
#define FS_USERNS_MOUNT     0x8
#define FS_RENAME_DOES_D_MOVE 0x8000

struct file_system_type {
	const char *name;
	int fs_flags;
	int (*init_fs_context)(struct fs_context *);
	const struct fs_parameter_description *parameters;
	struct dentry *(*mount)(struct file_system_type *, int, const char *, void *);
	void (*kill_sb)(struct super_block *);
	struct module *owner;
	struct file_system_type *next;
	struct hlist_head fs_supers;
};

/* Directory-entry file types and their conversions. */
#define FT_UNKNOWN 0
#define FT_REG_FILE 1
#define FT_DIR 2
#define FT_CHRDEV 3
#define FT_BLKDEV 4
#define FT_FIFO 5
#define FT_SOCK 6
#define FT_SYMLINK 7
#define FT_MAX 8

/* The synchronous request of one read or write. */
#define IOCB_APPEND 0x2
#define IOCB_DIRECT 0x4
#define IOCB_HIPRI  0x8
#define IOCB_DSYNC  0x10
#define IOCB_SYNC   0x20
#define IOCB_NOWAIT 0x80

struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	void (*ki_complete)(struct kiocb *iocb, long ret, long ret2);
	void *private_data;
	int ki_flags;
	u16 ki_hint;
	u16 ki_ioprio;
	unsigned int ki_cookie;
};

__BEGIN_DECLS
/* Inode cache. */
void inode_init_early(void);
void inode_init(void);
struct inode *alloc_inode(struct super_block *sb);
int inode_init_always(struct super_block *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
struct inode *new_inode_pseudo(struct super_block *sb);
struct inode *new_inode(struct super_block *sb);
void inode_sb_list_add(struct inode *inode);
void destroy_inode(struct inode *inode);
void __destroy_inode(struct inode *inode);
void free_inode_nonrcu(struct inode *inode);
void clear_inode(struct inode *inode);
void ihold(struct inode *inode);
void __iget(struct inode *inode) __requires(inode->i_lock);
struct inode *igrab(struct inode *inode);
void iput(struct inode *inode);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
void __remove_inode_hash(struct inode *inode);
struct inode *iget_locked(struct super_block *sb, unsigned long ino);
struct inode *iget5_locked(struct super_block *sb, unsigned long hashval,
			   int (*test)(struct inode *, void *), int (*set)(struct inode *, void *), void *data);
struct inode *inode_insert5(struct inode *inode, unsigned long hashval,
			    int (*test)(struct inode *, void *), int (*set)(struct inode *, void *), void *data);
struct inode *ilookup(struct super_block *sb, unsigned long ino);
struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
		       void *data);
struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval,
			      int (*test)(struct inode *, void *), void *data);
struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data);
int insert_inode_locked(struct inode *inode);
int insert_inode_locked4(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			 void *data);
void unlock_new_inode(struct inode *inode);
void discard_new_inode(struct inode *inode);
void iget_failed(struct inode *inode);
int generic_drop_inode(struct inode *inode);
int generic_delete_inode(struct inode *inode);
void evict_inodes(struct super_block *sb);
int invalidate_inodes(struct super_block *sb, bool kill_dirty);
long prune_icache_sb(struct super_block *sb, unsigned long nr_to_scan);
unsigned int get_next_ino(void);
void set_nlink(struct inode *inode, unsigned int nlink);
void inc_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void clear_nlink(struct inode *inode);
void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev);
void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask);
long get_nr_inodes(void);
long get_nr_inodes_unused(void);
int no_open(struct inode *inode, struct file *file);
extern const struct file_operations def_chr_fops;
extern const struct file_operations pipefifo_fops;

static inline void insert_inode_hash(struct inode *inode) { __insert_inode_hash(inode, inode->i_ino); }
static inline void remove_inode_hash(struct inode *inode)
{
	if (!inode_unhashed(inode) && inode->i_hash.pprev != &inode->i_hash.next)
		__remove_inode_hash(inode);
}
static inline void inode_lock(struct inode *inode) __acquires(inode->i_rwsem) { down_write(&inode->i_rwsem); }
static inline void inode_unlock(struct inode *inode) __releases(inode->i_rwsem) { up_write(&inode->i_rwsem); }
static inline void inode_lock_shared(struct inode *inode) __acquires_shared(inode->i_rwsem)
{
	down_read(&inode->i_rwsem);
}
static inline void inode_unlock_shared(struct inode *inode) __releases_shared(inode->i_rwsem)
{
	up_read(&inode->i_rwsem);
}
static inline void inode_lock_nested(struct inode *inode, unsigned subclass) __acquires(inode->i_rwsem)
{
	(void)subclass;
	down_write(&inode->i_rwsem);
}
static inline bool IS_IMMUTABLE(const struct inode *inode) { return inode->i_flags & INODE_IMMUTABLE; }
static inline bool IS_APPEND(const struct inode *inode) { return inode->i_flags & INODE_APPEND; }
static inline bool IS_SWAPFILE(const struct inode *inode) { return inode->i_flags & INODE_SWAPFILE; }
static inline bool IS_DEADDIR(const struct inode *inode) { return inode->i_flags & INODE_DEAD; }
static inline bool IS_NOCMTIME(const struct inode *inode) { return inode->i_flags & INODE_NOCMTIME; }
static inline bool IS_POSIXACL(const struct inode *inode) { return inode->i_sb->s_flags & SBF_POSIXACL; }
static inline bool HAS_UNMAPPED_ID(const struct inode *inode)
{
	return !uid_valid(inode->i_uid) || !gid_valid(inode->i_gid);
}
/* Writers count up, executing mappings count down; the two exclude each other. */
static inline int get_write_access(struct inode *inode)
{
	int v = atomic_read(&inode->i_writecount);

	for (;;) {
		int old;

		if (v < 0)
			return -ETXTBSY;
		old = atomic_cmpxchg(&inode->i_writecount, v, v + 1);
		if (old == v)
			return 0;
		v = old;
	}
}
static inline void put_write_access(struct inode *inode) { atomic_dec(&inode->i_writecount); }
static inline int deny_write_access(struct file *file)
{
	struct inode *inode = file->f_inode;
	int v = atomic_read(&inode->i_writecount);

	for (;;) {
		int old;

		if (v > 0)
			return -ETXTBSY;
		old = atomic_cmpxchg(&inode->i_writecount, v, v - 1);
		if (old == v)
			return 0;
		v = old;
	}
}
static inline void allow_write_access(struct file *file)
{
	if (file)
		atomic_inc(&file->f_inode->i_writecount);
}
static inline void i_readcount_inc(struct inode *inode) { atomic_inc(&inode->i_readcount); }
static inline void i_readcount_dec(struct inode *inode) { atomic_dec(&inode->i_readcount); }
__BEGIN_DECLS
void __mark_inode_dirty(struct inode *inode, int flags);
__END_DECLS
static inline void mark_inode_dirty(struct inode *inode) { __mark_inode_dirty(inode, I_DIRTY); }
static inline bool is_sxid(umode_t mode) { return (mode & S_ISUID) || ((mode & S_ISGID) && (mode & S_IXGRP)); }
static inline loff_t i_size_read(const struct inode *inode) { return READ_ONCE(inode->i_size); }
static inline void i_size_write(struct inode *inode, loff_t i_size) { WRITE_ONCE(inode->i_size, i_size); }
static inline unsigned int iminor(const struct inode *inode) { return inode->i_rdev & 0xfffff; }
static inline unsigned int imajor(const struct inode *inode) { return inode->i_rdev >> 20; }

/* Super blocks. */
extern struct list_head super_blocks;
extern spinlock_t sb_lock;
struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *));
struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data);
int set_anon_super(struct super_block *s, void *data);
int set_anon_super_fc(struct super_block *s, struct fs_context *fc);
int test_keyed_super(struct super_block *sb, struct fs_context *fc);
int test_single_super(struct super_block *s, struct fs_context *fc);
int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
void put_super(struct super_block *sb);
void deactivate_locked_super(struct super_block *sb);
void deactivate_super(struct super_block *sb);
void generic_shutdown_super(struct super_block *sb);
void kill_anon_super(struct super_block *sb);
void kill_litter_super(struct super_block *sb);
bool trylock_super(struct super_block *sb) __try_acquires_shared(true, sb->s_umount);
void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg);
void drop_super(struct super_block *sb);
void drop_super_exclusive(struct super_block *sb);
struct super_block *user_get_super(dev_t dev);
int reconfigure_super(struct fs_context *fc);
int freeze_super(struct super_block *sb);
int thaw_super(struct super_block *sb);
int __sb_start_write(struct super_block *sb, int level, bool wait);
void __sb_end_write(struct super_block *sb, int level);
int vfs_get_tree(struct fs_context *fc);
enum vfs_get_super_keying {
	vfs_get_single_super = 0,
	vfs_get_single_reconf_super = 1,
	vfs_get_keyed_super = 2,
	vfs_get_independent_super = 3,
};
int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_single_reconf(struct fs_context *fc,
			   int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
		   void *key);
struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int));
struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
			    int (*fill_super)(struct super_block *, void *, int));
bool mount_capable(struct fs_context *fc);
int sync_filesystem(struct super_block *sb);

static inline void sb_start_write(struct super_block *sb) { __sb_start_write(sb, SB_FREEZE_WRITE, true); }
static inline bool sb_start_write_trylock(struct super_block *sb)
{
	return __sb_start_write(sb, SB_FREEZE_WRITE, false);
}
static inline void sb_end_write(struct super_block *sb) { __sb_end_write(sb, SB_FREEZE_WRITE); }
static inline bool sb_rdonly(const struct super_block *sb) { return sb->s_flags & SBF_RDONLY; }

/* File-system types. */
int register_filesystem(struct file_system_type *fs);
int unregister_filesystem(struct file_system_type *fs);
struct file_system_type *get_fs_type(const char *name);
struct file_system_type *get_filesystem(struct file_system_type *fs);
void put_filesystem(struct file_system_type *fs);
int get_filesystem_list(char *buf);
unsigned char fs_umode_to_ftype(umode_t mode);
unsigned char fs_umode_to_dtype(umode_t mode);
unsigned char fs_ftype_to_dtype(unsigned int filetype);

/* Open files. */
struct file *alloc_empty_file(int flags, const struct cred *cred);
struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred);
struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
			       const struct file_operations *fops);
struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops);
void fput(struct file *file);
void fput_many(struct file *file, unsigned int refs);
void __fput_sync(struct file *file);
void flush_delayed_fput(void);
void files_init(void);
void files_maxfiles_init(void);
unsigned long get_max_files(void);
long get_nr_files(void);
int filp_close(struct file *filp, void *id);
extern unsigned long files_stat_max_files;

static inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}
static inline long file_count(const struct file *f) { return atomic_long_read(&f->f_count); }
static inline struct inode *file_inode(const struct file *f) { return f->f_inode; }

/* Reading, writing and seeking. */
loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof);
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size);
loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence);
loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size);
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
loff_t no_llseek(struct file *file, loff_t offset, int whence);
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize);
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);
int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count);
/* A synchronous request on @filp, its flags taken from the open flags. */
void init_sync_kiocb(struct kiocb *kiocb, struct file *filp);
ssize_t new_sync_read(struct file *filp, char __user *buf, size_t len, loff_t *ppos);
ssize_t new_sync_write(struct file *filp, const char __user *buf, size_t len, loff_t *ppos);
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);
/* Reads and writes through the page cache, for file systems that keep their data there. */
ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos);
/* The bytes the write may do (the iterator is cut to them), 0, or an error. */
ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from);
int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count);
struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index, unsigned flags);
ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
ssize_t __vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t __vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count);
ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count);
long ksys_lseek(unsigned int fd, long offset, unsigned int whence);
int stream_open(struct inode *inode, struct file *filp);
extern const struct file_operations generic_ro_fops;
int nonseekable_open(struct inode *inode, struct file *filp);

/* Buffer copies, transaction and attribute files. */
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from,
				size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from,
			       size_t count);
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
char *simple_transaction_get(struct file *file, const char __user *buf, size_t size);
void simple_transaction_set(struct file *file, size_t n);
ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos);
int simple_transaction_release(struct inode *inode, struct file *file);
int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos);

/* Helpers for memory-only file systems. */
int simple_statfs(struct dentry *dentry, struct kstatfs *buf);
int always_delete_dentry(const struct dentry *dentry);
int simple_open(struct inode *inode, struct file *file);
extern const struct dentry_operations simple_dentry_operations;
extern const struct super_operations simple_super_operations;
extern const struct file_operations simple_dir_operations;
extern const struct inode_operations simple_dir_inode_operations;
extern const struct inode_operations simple_symlink_inode_operations;
struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
ssize_t generic_read_dir(struct file *filp, char __user *buf, size_t siz, loff_t *ppos);
int simple_positive(const struct dentry *dentry);
int simple_empty(struct dentry *dentry);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
int simple_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry, unsigned int flags);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);
const char *simple_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
void kfree_link(void *p);
int simple_readpage(struct file *file, struct page *page);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		       unsigned flags, struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		     unsigned copied, struct page *page, void *fsdata);
int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, struct page **pagep, void **fsdata);
int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			unsigned copied, struct page *page, void *fsdata);
struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic);

/* Attribute changes; the caller holds the inode's lock. */
int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode);
int setattr_prepare(struct dentry *dentry, struct iattr *attr);
int inode_newsize_ok(const struct inode *inode, loff_t offset);
void setattr_copy(struct inode *inode, const struct iattr *attr);
int simple_setattr(struct dentry *dentry, struct iattr *iattr);
int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp);
long vfs_truncate(const struct path *path, loff_t length);
void truncate_setsize(struct inode *inode, loff_t newsize);

/* Device numbers inside the kernel: 12-bit major, 20-bit minor. */
#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))

#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)

/* A whiteout: a character node with device 0 and no permission bits. */
#define WHITEOUT_MODE 0
#define WHITEOUT_DEV 0

/* The largest size a file opened without O_LARGEFILE may have. */
#define MAX_NON_LFS ((1UL << 31) - 1)
/* f_flags mark of a file opened for execution. */
#define __FMODE_EXEC ((int)FMODE_EXEC)

static inline bool special_file(umode_t mode)
{
	return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}
bool path_noexec(const struct path *path);
void lock_two_nondirectories(struct inode *, struct inode *);
void unlock_two_nondirectories(struct inode *, struct inode *);


/* Owners and times of inodes. */
struct timespec64 current_time(struct inode *inode);
/* Which times update_time sets. */
#define S_ATIME   1
#define S_MTIME   2
#define S_CTIME   4
#define S_VERSION 8
bool atime_needs_update(const struct path *path, struct inode *inode);
void touch_atime(const struct path *path);
int update_time(struct inode *inode, struct timespec64 *time, int flags);
int generic_update_time(struct inode *inode, struct timespec64 *time, int flags);
int file_update_time(struct file *file);
int should_remove_suid(struct dentry *dentry);
int dentry_needs_remove_privs(struct dentry *dentry);
int file_remove_privs(struct file *file);
int file_modified(struct file *file);
static inline void file_accessed(struct file *file)
{
	if (!(file->f_flags & O_NOATIME))
		touch_atime(&file->f_path);
}
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode);
void inode_init_owner(struct inode *inode, const struct inode *dir, umode_t mode);
bool inode_owner_or_capable(const struct inode *inode);
struct dentry *vfs_tmpfile(struct dentry *dentry, umode_t mode, int open_flag);

/* Start-up of the caches and the character-device table. */
void vfs_caches_init_early(void);
void vfs_caches_init(void);
void chrdev_init(void);
__END_DECLS

/* Transaction files: the request and the reply share one page. */
#define SIMPLE_TRANSACTION_LIMIT (4096 - sizeof(ssize_t))
struct simple_transaction_argresp {
	ssize_t size;
	char data[];
};

#define DEFINE_SIMPLE_ATTRIBUTE(__fops, __get, __set, __fmt)                                     \
	static int __fops##_open(struct inode *inode, struct file *file)                           \
	{                                                                                          \
		return simple_attr_open(inode, file, __get, __set, __fmt);                         \
	}                                                                                          \
	static const struct file_operations __fops = {                                             \
		.owner = nullptr,                                                                  \
		.llseek = generic_file_llseek,                                                     \
		.read = simple_attr_read,                                                          \
		.write = simple_attr_write,                                                        \
		.open = __fops##_open,                                                             \
		.release = simple_attr_release,                                                    \
	}
