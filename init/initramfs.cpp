/*
 * Unpacking the initial RAM file system: cpio "newc" archives, possibly
 * compressed, concatenated and zero-padded, written into the root file
 * system through the ordinary file-system calls: first the archive built
 * into the image, then the boot loader's image if there is one.
 *
 * Faults of the plain format handled here: an entry whose name lacks its
 * NUL at name_len - 1 is refused (names are used in place); an archive cut
 * off inside a file body is reported and the file closed; the hard-link
 * bucket is computed unsigned.
 */
#include <vemro/init.h>
#include <vemro/initrd.h>
#include <vemro/namei.h>
#include <vemro/fs.h>
#include <vemro/file.h>
#include <vemro/fdtable.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/ctype.h>
#include <vemro/sched.h>
#include <vemro/printk.h>
#include <vemro/panic.h>
#include <vemro/uaccess.h>
#include <vemro/list.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/decompress/generic.h>
#include <uapi/vemro/fcntl.h>
#include <uapi/vemro/stat.h>
#include <vemro/mm.h>
#include <vemro/mount.h>
#include <generated/build_time.h>

#define N_ALIGN(len) ((((len) + 1) & ~3UL) + 2)
#define HASH_BUCKETS 32

static __initdata char *message;
static __initdata char msg_buf[64];

static void __init error(const char *x)
{
	if (!message)
		message = (char *)x;
}

struct hash {
	unsigned long ino, minor, major;
	umode_t mode;
	struct hash *next;
	char name[N_ALIGN(PATH_MAX)];
};
static __initdata struct hash *head[HASH_BUCKETS];

static inline unsigned hash_bucket(unsigned long major, unsigned long minor, unsigned long ino)
{
	/* Unsigned: a sign-widened sum would index outside the table. */
	unsigned t = (unsigned)(ino + minor + (major << 3));

	t += t >> 5;
	return t & (HASH_BUCKETS - 1);
}

static __initdata unsigned long ino, major, minor, nlink;
static __initdata umode_t mode;
static __initdata unsigned long body_len, name_len;
static __initdata uid_t uid;
static __initdata gid_t gid;
static __initdata unsigned rdev;
static __initdata s64 mtime;

static char __init *find_link(unsigned long maj, unsigned long min, unsigned long in, umode_t md, const char *name)
{
	struct hash **p, *q;

	for (p = head + hash_bucket(maj, min, in); *p; p = &(*p)->next) {
		if ((*p)->ino != in || (*p)->minor != min || (*p)->major != maj)
			continue;
		if (((*p)->mode ^ md) & S_IFMT)
			continue;
		return (*p)->name;
	}
	q = (struct hash *)kmalloc(sizeof(struct hash), GFP_KERNEL);
	if (!q)
		panic("can't allocate link hash entry");
	q->major = maj;
	q->minor = min;
	q->ino = in;
	q->mode = md;
	strcpy(q->name, name);
	q->next = nullptr;
	*p = q;
	return nullptr;
}

static void __init free_hash(void)
{
	for (struct hash **p = head; p < head + HASH_BUCKETS; p++) {
		while (*p) {
			struct hash *q = *p;

			*p = q->next;
			kfree(q);
		}
	}
}

/* Access and modification time of @filename (a final link itself) to @t seconds. */
static void __init do_utime(const char *filename, s64 t)
{
	struct iattr attr = {};
	struct path p;
	struct inode *inode;

	if (kern_path(filename, 0, &p))
		return;
	attr.ia_valid = IA_ATIME | IA_MTIME | IA_ATIME_SET | IA_MTIME_SET | IA_CTIME;
	attr.ia_atime = attr.ia_mtime = (struct timespec64){t, 0};
	inode = p.dentry->d_inode;
	if (!mnt_want_write(p.mnt)) {
		inode_lock(inode);
		notify_change(p.dentry, &attr, nullptr);
		inode_unlock(inode);
		mnt_drop_write(p.mnt);
	}
	path_put(&p);
}

struct dir_entry {
	struct list_head list;
	char *name;
	s64 mtime;
};
static __initdata LIST_HEAD(dir_list);

static void __init dir_add(const char *name, s64 t)
{
	struct dir_entry *de = (struct dir_entry *)kmalloc(sizeof(*de), GFP_KERNEL);

	if (!de)
		panic("can't allocate dir_entry buffer");
	INIT_LIST_HEAD(&de->list);
	de->name = kstrdup(name, GFP_KERNEL);
	if (!de->name)
		panic("can't allocate dir_entry buffer");
	de->mtime = t;
	list_add(&de->list, &dir_list);
}

static void __init dir_utime(void)
{
	struct dir_entry *de, *tmp;

	list_for_each_entry_safe(de, tmp, &dir_list, list) {
		list_del(&de->list);
		do_utime(de->name, de->mtime);
		kfree(de->name);
		kfree(de);
	}
}

/* Header fields: eight hexadecimal digits each, stopping at the first other character. */
static unsigned long __init parse_hex8(const char *s)
{
	unsigned long v = 0;

	for (int i = 0; i < 8; i++) {
		int d = hex_to_bin(s[i]);

		if (d < 0)
			break;
		v = (v << 4) | (unsigned)d;
	}
	return v;
}

static void __init parse_header(const char *s)
{
	unsigned long parsed[12];

	for (int i = 0; i < 12; i++, s += 8)
		parsed[i] = parse_hex8(s);
	ino = parsed[0];
	mode = (umode_t)parsed[1];
	uid = (uid_t)parsed[2];
	gid = (gid_t)parsed[3];
	nlink = parsed[4];
	mtime = (s64)parsed[5];
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	rdev = MKDEV((unsigned)parsed[9], (unsigned)parsed[10]);
	name_len = parsed[11];
}

enum state { Start, Collect, GotHeader, SkipIt, GotName, CopyFile, GotSymlink, Reset };
static __initdata enum state state, next_state;
static __initdata char *victim;
static __initdata unsigned long byte_count;
static __initdata u64 this_header, next_header;

static inline void __init eat(unsigned long n)
{
	victim += n;
	this_header += n;
	byte_count -= n;
}

static __initdata char *collected;
static __initdata long remains;
static __initdata char *collect;

static void __init read_into(char *buf, unsigned size, enum state next)
{
	if (byte_count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = size;
		next_state = next;
		state = Collect;
	}
}

static __initdata char *header_buf, *symlink_buf, *name_buf;
static __initdata int wfd = -1;
static __initdata char *vcollected;

static int __init do_start(void)
{
	read_into(header_buf, 110, GotHeader);
	return 0;
}

static int __init do_collect(void)
{
	unsigned long n = remains;

	if (byte_count < n)
		n = byte_count;
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	if ((remains -= n) != 0)
		return 1;
	state = next_state;
	return 0;
}

static int __init do_header(void)
{
	if (memcmp(collected, "070707", 6) == 0) {
		error("incorrect cpio method used: use -H newc option");
		return 1;
	}
	if (memcmp(collected, "070701", 6)) {
		error("no cpio magic");
		return 1;
	}
	parse_header(collected + 6);
	next_header = this_header + N_ALIGN(name_len) + body_len;
	next_header = (next_header + 3) & ~3ULL;
	state = SkipIt;
	/* A record that is skipped whole goes on to the next one, never to a step left over from before. */
	next_state = Reset;
	if (name_len <= 0 || name_len > PATH_MAX) {
		if (name_len > PATH_MAX)
			error("name longer than the path limit");
		return 0;
	}
	if (S_ISLNK(mode)) {
		if (body_len > PATH_MAX)
			return 0;
		collect = collected = symlink_buf;
		remains = N_ALIGN(name_len) + body_len;
		next_state = GotSymlink;
		state = Collect;
		return 0;
	}
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, N_ALIGN(name_len), GotName);
	return 0;
}

static int __init do_skip(void)
{
	if (this_header + byte_count < next_header) {
		eat(byte_count);
		return 1;
	}
	eat(next_header - this_header);
	state = next_state;
	return 0;
}

static int __init do_reset(void)
{
	while (byte_count && *victim == '\0')
		eat(1);
	if (byte_count && (this_header & 3))
		error("broken padding");
	return 1;
}

/* The name must end at its stated length: it is used in place. */
static bool __init name_terminated(const char *name)
{
	if (name[name_len - 1] != '\0' || strnlen(name, name_len) != name_len - 1) {
		error("name without its terminating NUL");
		return false;
	}
	return true;
}

/* Whether something of another type is at @path: remove it first. */
static void __init clean_path(const char *path, umode_t fmode)
{
	struct path p;

	if (kern_path(path, 0, &p))
		return;
	umode_t existing = p.dentry->d_inode->i_mode;

	path_put(&p);
	if (!fmode || ((existing ^ fmode) & S_IFMT)) {
		if (S_ISDIR(existing))
			do_rmdir(AT_FDCWD, path);
		else
			do_unlinkat(AT_FDCWD, getname(path));
	}
}

static int __init maybe_link(void)
{
	if (nlink >= 2) {
		char *old = find_link(major, minor, ino, mode, collected);

		if (old) {
			clean_path(collected, 0);
			if (do_linkat(AT_FDCWD, old, AT_FDCWD, collected, 0) < 0) {
				error("hard link to a missing target");
				return -1;
			}
			return 1;
		}
	}
	return 0;
}

static int __init do_name(void)
{
	state = SkipIt;
	next_state = Reset;
	if (!name_terminated(collected))
		return 1;
	if (strcmp(collected, "TRAILER!!!") == 0) {
		free_hash();
		return 0;
	}
	clean_path(collected, mode);
	if (S_ISREG(mode)) {
		int ml = maybe_link();

		if (ml >= 0) {
			int openflags = O_WRONLY | O_CREAT | O_LARGEFILE;

			if (ml != 1)
				openflags |= O_TRUNC;
			wfd = (int)do_sys_open(AT_FDCWD, collected, openflags, mode);
			if (wfd >= 0) {
				ksys_fchown(wfd, uid, gid);
				ksys_fchmod(wfd, mode);
				vcollected = kstrdup(collected, GFP_KERNEL);
				state = CopyFile;
			}
		}
	} else if (S_ISDIR(mode)) {
		do_mkdirat(AT_FDCWD, collected, mode);
		do_fchownat(AT_FDCWD, collected, uid, gid, 0);
		do_fchmodat(AT_FDCWD, collected, mode);
		dir_add(collected, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link() == 0) {
			/* User encoding of the device number: minor bits 0-7 and 20-31. */
			unsigned dev = (MINOR(rdev) & 0xff) | (MAJOR(rdev) << 8) | ((MINOR(rdev) & ~0xffu) << 12);

			do_mknodat(AT_FDCWD, collected, mode, dev);
			do_fchownat(AT_FDCWD, collected, uid, gid, 0);
			do_fchmodat(AT_FDCWD, collected, mode);
			do_utime(collected, mtime);
		}
	}
	return 0;
}

static ssize_t __init xwrite(int fd, const char *p, size_t count)
{
	ssize_t out = 0;

	while (count) {
		ssize_t rv = ksys_write(fd, p, count);

		if (rv < 0) {
			if (rv == -EINTR || rv == -EAGAIN)
				continue;
			return out ? out : rv;
		} else if (rv == 0) {
			break;
		}
		p += rv;
		out += rv;
		count -= rv;
	}
	return out;
}

static void __init close_wfd(void)
{
	__close_fd(current->files, wfd);
	wfd = -1;
	kfree(vcollected);
	vcollected = nullptr;
}

static int __init do_copy(void)
{
	if (byte_count >= body_len) {
		if (xwrite(wfd, victim, body_len) != (ssize_t)body_len)
			error("write error");
		if (vcollected)
			do_utime(vcollected, mtime);
		close_wfd();
		eat(body_len);
		state = SkipIt;
		return 0;
	}
	if (xwrite(wfd, victim, byte_count) != (ssize_t)byte_count)
		error("write error");
	body_len -= byte_count;
	eat(byte_count);
	return 1;
}

static int __init do_symlink(void)
{
	if (!name_terminated(collected)) {
		state = SkipIt;
		next_state = Reset;
		return 1;
	}
	collected[N_ALIGN(name_len) + body_len] = '\0';
	clean_path(collected, 0);
	do_symlinkat(collected + N_ALIGN(name_len), AT_FDCWD, collected);
	do_fchownat(AT_FDCWD, collected, uid, gid, AT_SYMLINK_NOFOLLOW);
	do_utime(collected, mtime);
	state = SkipIt;
	next_state = Reset;
	return 0;
}

static __initdata int (*actions[])(void) = {
	do_start, do_collect, do_header, do_skip, do_name, do_copy, do_symlink, do_reset,
};

static long __init write_buffer(char *buf, unsigned long len)
{
	byte_count = len;
	victim = buf;
	while (!actions[state]())
		;
	return len - byte_count;
}

static long __init flush_buffer(void *bufv, unsigned long len)
{
	char *buf = (char *)bufv;
	long written;
	long origLen = len;

	if (message)
		return -1;
	while ((written = write_buffer(buf, len)) < (long)len && !message) {
		char c = buf[written];

		if (c == '0') {
			buf += written;
			len -= written;
			state = Start;
		} else if (c == 0) {
			buf += written;
			len -= written;
			state = Reset;
		} else {
			error("junk within compressed archive");
		}
	}
	return origLen;
}

static __initdata long my_inptr;

char *__init unpack_to_rootfs(char *buf, unsigned long len)
{
	long written;
	decompress_fn decompress;
	const char *compress_name;
	mm_segment_t oldfs = get_fs();

	header_buf = (char *)kmalloc(110, GFP_KERNEL);
	symlink_buf = (char *)kmalloc(PATH_MAX + N_ALIGN(PATH_MAX) + 1, GFP_KERNEL);
	name_buf = (char *)kmalloc(N_ALIGN(PATH_MAX), GFP_KERNEL);
	if (!header_buf || !symlink_buf || !name_buf)
		panic("can't allocate buffers");
	/* The calls below take names from this buffer as if from user memory. */
	set_fs(KERNEL_DS);
	state = Start;
	this_header = 0;
	message = nullptr;
	while (!message && len) {
		u64 saved_offset = this_header;

		if (*buf == '0' && !(this_header & 3)) {
			state = Start;
			written = write_buffer(buf, len);
			buf += written;
			len -= written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		this_header = 0;
		decompress = decompress_method((const unsigned char *)buf, len, &compress_name);
		pr_debug("Detected %s compressed data\n", compress_name);
		if (decompress) {
			int res = decompress((unsigned char *)buf, len, nullptr, flush_buffer, nullptr, 0, &my_inptr,
					     error);

			if (res)
				error("decompressor failed");
		} else if (compress_name) {
			if (!message) {
				snprintf(msg_buf, sizeof(msg_buf), "compression method %s not configured",
					 compress_name);
				message = msg_buf;
			}
		} else {
			error("invalid magic at start of compressed archive");
		}
		if (state != Reset)
			error("junk at the end of compressed archive");
		this_header = saved_offset + my_inptr;
		buf += my_inptr;
		len -= my_inptr;
	}
	/* Cut off inside a body: the file is complete as far as it goes, and said so. */
	if (wfd >= 0) {
		error("truncated archive");
		close_wfd();
	} else if (!message && state != Reset && state != Start) {
		error("truncated archive");
	}
	/* Links join names of one archive only; one that ended early must not leave its names to the next. */
	free_hash();
	dir_utime();
	set_fs(oldfs);
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	return message;
}

/*
 * The built-in archive: "dev", "dev/console" (character device 5,1) and
 * "root", owned by 0:0, stamped with the build time, zero-padded to 512
 * bytes. Built at compile time from the table below.
 */
namespace {

struct builtin_entry {
	const char *name;
	unsigned mode, rmajor, rminor, nlink;
};

constexpr builtin_entry builtin_entries[] = {
	{"dev", S_IFDIR | 0755, 0, 0, 2},
	{"dev/console", S_IFCHR | 0600, 5, 1, 1},
	{"root", S_IFDIR | 0700, 0, 0, 2},
	{"TRAILER!!!", 0, 0, 0, 1},
};

constexpr unsigned long builtin_size = 512;

struct builtin_archive {
	char bytes[builtin_size];
};

constexpr void put_hex8(char *p, unsigned long v)
{
	for (int i = 7; i >= 0; i--, v >>= 4)
		p[i] = "0123456789abcdef"[v & 15];
}

constexpr unsigned long cstrlen(const char *s)
{
	unsigned long n = 0;

	while (s[n])
		n++;
	return n;
}

consteval builtin_archive build_archive()
{
	builtin_archive a{};
	unsigned long at = 0, ino = 721;

	for (const auto &e : builtin_entries) {
		char *h = a.bytes + at;
		unsigned long namesize = cstrlen(e.name) + 1;
		const unsigned long fields[13] = {
			e.mode ? ino++ : 0, e.mode, 0, 0, e.nlink, e.mode ? (unsigned long)VEMRO_BUILD_EPOCH : 0, 0, 0, 0,
			e.rmajor, e.rminor, namesize, 0,
		};

		for (int i = 0; i < 6; i++)
			h[i] = "070701"[i];
		for (int i = 0; i < 13; i++)
			put_hex8(h + 6 + 8 * i, fields[i]);
		for (unsigned long i = 0; i < namesize; i++)
			h[110 + i] = e.name[i];
		at += (110 + namesize + 3) & ~3UL;
	}
	return a;
}

consteval unsigned long archive_used()
{
	unsigned long at = 0;

	for (const auto &e : builtin_entries)
		at += (110 + cstrlen(e.name) + 1 + 3) & ~3UL;
	return at;
}
static_assert(archive_used() <= builtin_size, "the built-in archive outgrew its 512 bytes");

} // namespace

static __initdata builtin_archive initramfs_builtin = build_archive();
char *const __initramfs_start = initramfs_builtin.bytes;
const unsigned long __initramfs_size = builtin_size;

static __initdata int do_retain_initrd;

static int __init retain_initrd_param(char *str)
{
	/* Only the bare word. */
	if (*str)
		return 0;
	do_retain_initrd = 1;
	return 1;
}
__setup("retain_initrd", retain_initrd_param);

extern "C" int __init populate_rootfs(void)
{
	char *err = unpack_to_rootfs(__initramfs_start, __initramfs_size);

	if (err)
		panic("%s", err);
	if (initrd_start) {
		printk(KERN_INFO "Trying to unpack rootfs image as initramfs...\n");
		err = unpack_to_rootfs((char *)initrd_start, initrd_end - initrd_start);
		if (err)
			printk(KERN_EMERG "Initramfs unpacking failed: %s\n", err);
		if (!do_retain_initrd)
			free_initrd_mem(initrd_start, initrd_end);
		initrd_start = 0;
		initrd_end = 0;
	}
	flush_delayed_fput();
	return 0;
}
rootfs_initcall(populate_rootfs);
