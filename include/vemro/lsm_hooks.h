/*
 * For security modules: the hook lists and how a module joins them. A
 * module keeps a static table of security_hook_list entries, made with
 * LSM_HOOK_INIT, and registers it from its init function with
 * security_add_hooks.
 */
#pragma once

#include <vemro/security.h>
#include <vemro/list.h>

/* Every hook: its name, result type and parameters. */
#define LSM_HOOKS(X)                                                                                       \
	X(capable, int, const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts)    \
	X(vm_enough_memory, int, struct mm_struct *mm, long pages)                                          \
	X(mmap_addr, int, unsigned long addr)                                                               \
	X(mmap_file, int, struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags) \
	X(file_mprotect, int, struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot)       \
	X(task_setscheduler, int, struct task_struct *p)                                                    \
	X(task_getscheduler, int, struct task_struct *p)                                                    \
	X(task_setnice, int, struct task_struct *p, int nice)                                               \
	X(task_kill, int, struct task_struct *p, struct kernel_siginfo *info, int sig, const struct cred *cred) \
	X(cred_prepare, int, struct cred *new_cred, const struct cred *old, gfp_t gfp)                      \
	X(cred_alloc_blank, int, struct cred *cred, gfp_t gfp)                                              \
	X(cred_free, void, struct cred *cred)                                                               \
	X(kernel_act_as, int, struct cred *new_cred, u32 secid)                                             \
	X(kernel_create_files_as, int, struct cred *new_cred, struct inode *inode)                          \
	X(secctx_to_secid, int, const char *secdata, u32 seclen, u32 *secid)                                \
	X(locked_down, int, enum lockdown_reason what)                                                      \
	X(bprm_set_creds, int, struct vemro_binprm *bprm)                                                   \
	X(bprm_check_security, int, struct vemro_binprm *bprm)                                              \
	X(bprm_committing_creds, void, struct vemro_binprm *bprm)                                           \
	X(bprm_committed_creds, void, struct vemro_binprm *bprm)                                            \
	X(kernel_read_file, int, struct file *file, enum kernel_read_file_id id)                            \
	X(kernel_post_read_file, int, struct file *file, char *buf, long long size, enum kernel_read_file_id id)

union security_list_options {
#define __LSM_MEMBER(name, ret, ...) ret (*name)(__VA_ARGS__);
	LSM_HOOKS(__LSM_MEMBER)
#undef __LSM_MEMBER
};

struct security_hook_heads {
#define __LSM_HEAD(name, ret, ...) struct hlist_head name;
	LSM_HOOKS(__LSM_HEAD)
#undef __LSM_HEAD
};

struct security_hook_list {
	struct hlist_node list;
	struct hlist_head *head;
	union security_list_options hook;
	const char *lsm;
};

/* Sizes each module needs in the shared per-object blobs; offsets once prepared. */
struct lsm_blob_sizes {
	int lbs_cred;
	int lbs_file;
	int lbs_inode;
	int lbs_ipc;
	int lbs_msg_msg;
	int lbs_task;
};

enum lsm_order {
	LSM_ORDER_FIRST = -1,
	LSM_ORDER_MUTABLE = 0,
};

#define LSM_FLAG_LEGACY_MAJOR 1UL
#define LSM_FLAG_EXCLUSIVE    2UL

struct lsm_info {
	const char *name;
	enum lsm_order order;
	unsigned long flags;
	int *enabled;
	int (*init)(void);
	struct lsm_blob_sizes *blobs;
};

#define LSM_HOOK_INIT(HEAD, HOOK)                                                                 \
	{                                                                                         \
		.list = {}, .head = &security_hook_heads.HEAD, .hook = {.HEAD = HOOK}, .lsm = nullptr \
	}

/* A built-in module's descriptor, in the start-up table security_init reads. */
#define DEFINE_LSM(lsm) static struct lsm_info __lsm_##lsm __used __section(".lsm_info.init") __aligned(sizeof(void *))

__BEGIN_DECLS
extern struct security_hook_heads security_hook_heads;
extern char *lsm_names;
extern struct lsm_blob_sizes blob_sizes;
void security_add_hooks(struct security_hook_list *hooks, int count, const char *lsm);
__END_DECLS
