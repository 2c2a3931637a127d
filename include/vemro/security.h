/*
 * The security hooks: each `security_*` wrapper walks the callbacks the
 * security modules registered for its hook, in registration order. An int
 * hook's answer is the first non-zero callback result, or the hook's
 * default when every callback returns 0 or none is registered. The lists
 * are filled during start-up (security_init) and never change afterwards,
 * so the wrappers take no lock.
 */
#pragma once

#include <vemro/compiler.h>
#include <vemro/types.h>
#include <vemro/gfp.h>

enum lockdown_reason {
	LOCKDOWN_NONE = 0,
	LOCKDOWN_MODULE_PARAMETERS = 12,
	LOCKDOWN_IOPORT = 13,
};

struct task_struct;
struct cred;
struct user_namespace;
struct inode;
struct file;
struct mm_struct;
struct vm_area_struct;
struct kernel_siginfo;
struct vemro_binprm;
enum kernel_read_file_id : int;

__BEGIN_DECLS
/* 0 when the action is allowed, a negative error when lockdown forbids it. */
int security_locked_down(enum lockdown_reason what);
/* Whether every module grants @cap in @ns: 0 or -EPERM. */
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
/* The overcommit check for @pages more pages, with the administrator reserve if every module allows it. */
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);
int security_mmap_addr(unsigned long addr);
int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
/* Whether a range may change to @prot (@reqprot as asked, before read-implies-exec): 0 or an error. */
int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot);
int security_task_setscheduler(struct task_struct *p);
int security_task_getscheduler(struct task_struct *p);
int security_task_setnice(struct task_struct *p, int nice);
int security_task_kill(struct task_struct *p, struct kernel_siginfo *info, int sig, const struct cred *cred);
int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp);
int security_cred_alloc_blank(struct cred *cred, gfp_t gfp);
void security_cred_free(struct cred *cred);
int security_kernel_act_as(struct cred *new_cred, u32 secid);
int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode);
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid);
/* Exec: the new credentials, the check of each file tried, and the commit around them. */
int security_bprm_set_creds(struct vemro_binprm *bprm);
int security_bprm_check(struct vemro_binprm *bprm);
void security_bprm_committing_creds(struct vemro_binprm *bprm);
void security_bprm_committed_creds(struct vemro_binprm *bprm);
/* A whole-file kernel read, before it starts and with the bytes read. */
int security_kernel_read_file(struct file *file, enum kernel_read_file_id id);
int security_kernel_post_read_file(struct file *file, char *buf, long long size, enum kernel_read_file_id id);

/* Orders and starts the security modules; once, at start-up, after the slab and credentials exist. */
int security_init(void);

/* The capability module's rules. */
int cap_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
int cap_vm_enough_memory(struct mm_struct *mm, long pages);
int cap_mmap_addr(unsigned long addr);
int cap_mmap_file(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags);
__END_DECLS
