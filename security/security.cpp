/*
 * The security-module framework: ordering and starting the built-in
 * modules, their hook lists, and the wrappers every other subsystem calls.
 */
#include <vemro/lsm_hooks.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <vemro/panic.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/mman.h>
#include <vemro/sched.h>
#include <uapi/vemro/mman.h>

struct security_hook_heads security_hook_heads __ro_after_init;
char *lsm_names;
struct lsm_blob_sizes blob_sizes __ro_after_init;

extern struct lsm_info __start_lsm_info[], __end_lsm_info[];
extern struct lsm_info __start_early_lsm_info[], __end_early_lsm_info[];

static __initdata int lsm_enabled_true = 1;
static __initdata int lsm_enabled_false = 0;
static __initdata struct lsm_info **ordered_lsms;
static __initdata int last_lsm;
static __initdata const char *chosen_lsm_order;
static __initdata const char *chosen_major_lsm;
static __initdata struct lsm_info *exclusive;
static __initdata bool debug;

/* The order modules start in when "lsm=" does not say: names not built in are skipped. */
static const char builtin_lsm_order[] __initconst =
	"lockdown,yama,loadpin,safesetid,integrity,pelgard,sevemro,smack,zelmor";

#define init_debug(...)                              \
	do {                                         \
		if (debug)                           \
			pr_info(__VA_ARGS__);        \
	} while (0)

static bool __init is_enabled(struct lsm_info *lsm)
{
	return lsm->enabled && *lsm->enabled;
}

static void __init set_enabled(struct lsm_info *lsm, bool enabled)
{
	if (!lsm->enabled) {
		lsm->enabled = enabled ? &lsm_enabled_true : &lsm_enabled_false;
	} else if (lsm->enabled == &lsm_enabled_true) {
		if (!enabled)
			lsm->enabled = &lsm_enabled_false;
	} else if (lsm->enabled == &lsm_enabled_false) {
		if (enabled)
			lsm->enabled = &lsm_enabled_true;
	} else {
		*lsm->enabled = enabled;
	}
}

static bool __init exists_ordered_lsm(struct lsm_info *lsm)
{
	for (struct lsm_info **check = ordered_lsms; *check; check++)
		if (*check == lsm)
			return true;
	return false;
}

static void __init append_ordered_lsm(struct lsm_info *lsm, const char *from)
{
	if (exists_ordered_lsm(lsm))
		return;
	if (WARN(last_lsm == __end_lsm_info - __start_lsm_info, "%s: out of LSM slots!?\n", from))
		return;
	if (!lsm->enabled)
		lsm->enabled = &lsm_enabled_true;
	ordered_lsms[last_lsm++] = lsm;
	init_debug("LSM: %s ordering: %s (%sabled)\n", from, lsm->name, is_enabled(lsm) ? "en" : "dis");
}

static void __init lsm_set_blob_size(int *need, int *lbs)
{
	int offset;

	if (*need > 0) {
		offset = *lbs;
		*lbs += *need;
		*need = offset;
	}
}

static void __init lsm_set_blob_sizes(struct lsm_blob_sizes *needed)
{
	if (!needed)
		return;
	lsm_set_blob_size(&needed->lbs_cred, &blob_sizes.lbs_cred);
	lsm_set_blob_size(&needed->lbs_file, &blob_sizes.lbs_file);
	/* The first inode user leaves room for the RCU head the blob is freed through. */
	if (needed->lbs_inode && blob_sizes.lbs_inode == 0)
		blob_sizes.lbs_inode = 16;
	lsm_set_blob_size(&needed->lbs_inode, &blob_sizes.lbs_inode);
	lsm_set_blob_size(&needed->lbs_ipc, &blob_sizes.lbs_ipc);
	lsm_set_blob_size(&needed->lbs_msg_msg, &blob_sizes.lbs_msg_msg);
	lsm_set_blob_size(&needed->lbs_task, &blob_sizes.lbs_task);
}

static void __init prepare_lsm(struct lsm_info *lsm)
{
	bool enabled = is_enabled(lsm);

	if (enabled && (lsm->flags & LSM_FLAG_EXCLUSIVE) && exclusive) {
		init_debug("LSM: exclusive disabled: %s\n", lsm->name);
		enabled = false;
	}
	set_enabled(lsm, enabled);
	if (enabled) {
		if ((lsm->flags & LSM_FLAG_EXCLUSIVE) && !exclusive) {
			exclusive = lsm;
			init_debug("LSM: exclusive chosen: %s\n", lsm->name);
		}
		lsm_set_blob_sizes(lsm->blobs);
	}
}

static void __init initialize_lsm(struct lsm_info *lsm)
{
	if (is_enabled(lsm)) {
		int ret;

		init_debug("LSM: initializing %s\n", lsm->name);
		ret = lsm->init();
		WARN(ret, "%s failed to initialize: %d\n", lsm->name, ret);
	}
}

static void __init ordered_lsm_parse(const char *order, const char *origin)
{
	struct lsm_info *lsm;
	char *sep, *name, *next;

	for (lsm = __start_lsm_info; lsm < __end_lsm_info; lsm++)
		if (lsm->order == LSM_ORDER_FIRST)
			append_ordered_lsm(lsm, "first");

	if (chosen_major_lsm) {
		for (lsm = __start_lsm_info; lsm < __end_lsm_info; lsm++) {
			if ((lsm->flags & LSM_FLAG_LEGACY_MAJOR) && strcmp(lsm->name, chosen_major_lsm) != 0) {
				set_enabled(lsm, false);
				init_debug("LSM: security=%s disabled: %s\n", chosen_major_lsm, lsm->name);
			}
		}
	}

	sep = kstrdup(order, GFP_KERNEL);
	if (!sep)
		panic("%s - Cannot get early memory.\n", __func__);
	next = sep;
	while ((name = strsep(&next, ",")) != nullptr) {
		bool found = false;

		for (lsm = __start_lsm_info; lsm < __end_lsm_info; lsm++) {
			if (lsm->order == LSM_ORDER_MUTABLE && strcmp(lsm->name, name) == 0) {
				append_ordered_lsm(lsm, origin);
				found = true;
			}
		}
		if (!found)
			init_debug("LSM: %s ignored: %s\n", origin, name);
	}

	if (chosen_major_lsm) {
		for (lsm = __start_lsm_info; lsm < __end_lsm_info; lsm++) {
			if (exists_ordered_lsm(lsm))
				continue;
			if (strcmp(lsm->name, chosen_major_lsm) == 0)
				append_ordered_lsm(lsm, "security=");
		}
	}

	for (lsm = __start_lsm_info; lsm < __end_lsm_info; lsm++) {
		if (exists_ordered_lsm(lsm))
			continue;
		set_enabled(lsm, false);
		init_debug("LSM: %s disabled: %s\n", origin, lsm->name);
	}
	kfree(sep);
}

/* Whether @lsm is already the last name of the list (a module registering several tables in a row). */
static bool match_last_lsm(const char *list, const char *lsm)
{
	const char *last;

	if (WARN_ON(!list || !lsm))
		return false;
	last = strrchr(list, ',');
	last = last ? last + 1 : list;
	return strcmp(last, lsm) == 0;
}

static int lsm_append(const char *new_, char **result)
{
	char *cp;

	if (!*result) {
		*result = kstrdup(new_, GFP_KERNEL);
		return *result ? 0 : -ENOMEM;
	}
	if (match_last_lsm(*result, new_))
		return 0;
	cp = kasprintf(GFP_KERNEL, "%s,%s", *result, new_);
	if (!cp)
		return -ENOMEM;
	kfree(*result);
	*result = cp;
	return 0;
}

void __init security_add_hooks(struct security_hook_list *hooks, int count, const char *lsm)
{
	for (int i = 0; i < count; i++) {
		struct hlist_node **pprev = &hooks[i].head->first;

		hooks[i].lsm = lsm;
		/* At the tail: modules answer in the order they registered. */
		while (*pprev)
			pprev = &(*pprev)->next;
		hooks[i].list.next = nullptr;
		hooks[i].list.pprev = pprev;
		WRITE_ONCE(*pprev, &hooks[i].list);
	}
	if (slab_is_available() && lsm_append(lsm, &lsm_names) < 0)
		panic("%s - Cannot get early memory.\n", __func__);
}

int __init security_init(void)
{
	struct lsm_info *lsm;

	pr_info("LSM: Security Framework initializing\n");
	for (lsm = __start_early_lsm_info; lsm < __end_early_lsm_info; lsm++)
		if (lsm->enabled)
			lsm_append(lsm->name, &lsm_names);

	ordered_lsms = (struct lsm_info **)kcalloc(__end_lsm_info - __start_lsm_info + 1, sizeof(*ordered_lsms),
						   GFP_KERNEL);
	if (!ordered_lsms)
		panic("%s - Cannot get early memory.\n", __func__);
	if (chosen_lsm_order) {
		if (chosen_major_lsm) {
			pr_info("LSM: security= is ignored because it is superseded by lsm=\n");
			chosen_major_lsm = nullptr;
		}
		ordered_lsm_parse(chosen_lsm_order, "cmdline");
	} else {
		ordered_lsm_parse(builtin_lsm_order, "builtin");
	}
	for (struct lsm_info **l = ordered_lsms; *l; l++)
		prepare_lsm(*l);

	init_debug("LSM: cred blob size     = %d\n", blob_sizes.lbs_cred);
	init_debug("LSM: file blob size     = %d\n", blob_sizes.lbs_file);
	init_debug("LSM: inode blob size    = %d\n", blob_sizes.lbs_inode);
	init_debug("LSM: ipc blob size      = %d\n", blob_sizes.lbs_ipc);
	init_debug("LSM: msg_msg blob size  = %d\n", blob_sizes.lbs_msg_msg);
	init_debug("LSM: task blob size     = %d\n", blob_sizes.lbs_task);
	/* No built-in module keeps data in credentials or tasks: the boot task's blobs stay empty. */
	BUG_ON(blob_sizes.lbs_cred || blob_sizes.lbs_task);

	for (struct lsm_info **l = ordered_lsms; *l; l++)
		initialize_lsm(*l);
	kfree(ordered_lsms);
	ordered_lsms = nullptr;
	return 0;
}

static int __init choose_major_lsm(char *str)
{
	chosen_major_lsm = str;
	return 1;
}
__setup("security=", choose_major_lsm);

static int __init choose_lsm_order(char *str)
{
	chosen_lsm_order = str;
	return 1;
}
__setup("lsm=", choose_lsm_order);

static int __init enable_debug(char *str)
{
	debug = true;
	return 1;
}
__setup("lsm.debug", enable_debug);

/* An int hook: the first non-zero answer, or the default when all say 0. */
#define call_int_hook(FUNC, IRC, ...)                                                      \
	({                                                                                 \
		int RC = IRC;                                                              \
		struct security_hook_list *P;                                              \
		hlist_for_each_entry(P, &security_hook_heads.FUNC, list)                   \
		{                                                                          \
			RC = P->hook.FUNC(__VA_ARGS__);                                    \
			if (RC != 0)                                                       \
				break;                                                     \
		}                                                                          \
		RC;                                                                        \
	})

#define call_void_hook(FUNC, ...)                                                  \
	do {                                                                       \
		struct security_hook_list *P;                                      \
		hlist_for_each_entry(P, &security_hook_heads.FUNC, list)           \
			P->hook.FUNC(__VA_ARGS__);                                 \
	} while (0)

int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts)
{
	return call_int_hook(capable, 0, cred, ns, cap, opts);
}

int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	struct security_hook_list *hp;
	int cap_sys_admin = 1;

	/* A module that says no (0 or an error) takes the administrator reserve away. */
	hlist_for_each_entry(hp, &security_hook_heads.vm_enough_memory, list) {
		if (hp->hook.vm_enough_memory(mm, pages) <= 0) {
			cap_sys_admin = 0;
			break;
		}
	}
	return __vm_enough_memory(mm, pages, cap_sys_admin);
}

int security_mmap_addr(unsigned long addr)
{
	return call_int_hook(mmap_addr, 0, addr);
}

/* The protection that really applies: READ_IMPLIES_EXEC adds execute (no mount forbids it yet). */
static unsigned long mmap_prot(struct file *file, unsigned long prot)
{
	if ((prot & (PROT_READ | PROT_EXEC)) != PROT_READ)
		return prot;
	if (!(current->personality & READ_IMPLIES_EXEC))
		return prot;
	return prot | PROT_EXEC;
}

int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags)
{
	return call_int_hook(mmap_file, 0, file, prot, mmap_prot(file, prot), flags);
}

int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot)
{
	return call_int_hook(file_mprotect, 0, vma, reqprot, prot);
}

int security_task_setscheduler(struct task_struct *p)
{
	return call_int_hook(task_setscheduler, 0, p);
}

int security_task_getscheduler(struct task_struct *p)
{
	return call_int_hook(task_getscheduler, 0, p);
}

int security_task_setnice(struct task_struct *p, int nice)
{
	return call_int_hook(task_setnice, 0, p, nice);
}

int security_task_kill(struct task_struct *p, struct kernel_siginfo *info, int sig, const struct cred *cred)
{
	return call_int_hook(task_kill, 0, p, info, sig, cred);
}

int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp)
{
	return call_int_hook(cred_prepare, 0, new_cred, old, gfp);
}

int security_cred_alloc_blank(struct cred *cred, gfp_t gfp)
{
	return call_int_hook(cred_alloc_blank, 0, cred, gfp);
}

void security_cred_free(struct cred *cred)
{
	call_void_hook(cred_free, cred);
}

int security_kernel_act_as(struct cred *new_cred, u32 secid)
{
	return call_int_hook(kernel_act_as, 0, new_cred, secid);
}

int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode)
{
	return call_int_hook(kernel_create_files_as, 0, new_cred, inode);
}

int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	*secid = 0;
	return call_int_hook(secctx_to_secid, 0, secdata, seclen, secid);
}

int security_locked_down(enum lockdown_reason what)
{
	return call_int_hook(locked_down, 0, what);
}

int security_bprm_set_creds(struct vemro_binprm *bprm)
{
	return call_int_hook(bprm_set_creds, 0, bprm);
}

int security_bprm_check(struct vemro_binprm *bprm)
{
	return call_int_hook(bprm_check_security, 0, bprm);
}

void security_bprm_committing_creds(struct vemro_binprm *bprm)
{
	call_void_hook(bprm_committing_creds, bprm);
}

void security_bprm_committed_creds(struct vemro_binprm *bprm)
{
	call_void_hook(bprm_committed_creds, bprm);
}

int security_kernel_read_file(struct file *file, enum kernel_read_file_id id)
{
	return call_int_hook(kernel_read_file, 0, file, id);
}

int security_kernel_post_read_file(struct file *file, char *buf, long long size, enum kernel_read_file_id id)
{
	return call_int_hook(kernel_post_read_file, 0, file, buf, size, id);
}
