/*
 * Capabilities: 38 numbered privileges held in the sets of a credential
 * record, and the checks that ask whether a task may use one in a user
 * namespace.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

/* Capability numbers the kernel asks for by name. */
#define CAP_CHOWN            0	/* change file owners */
#define CAP_DAC_OVERRIDE     1	/* bypass file permission checks */
#define CAP_DAC_READ_SEARCH  2	/* bypass read and search permission checks */
#define CAP_FOWNER           3	/* act as the owner of any file */
#define CAP_FSETID           4	/* keep set-id bits on changes */
#define CAP_KILL         5	/* send signals to any process */
#define CAP_SETGID       6	/* change group ids */
#define CAP_SETUID       7	/* change user ids */
#define CAP_SETPCAP      8	/* change capabilities */
#define CAP_IPC_LOCK     14	/* lock memory */
#define CAP_SYS_MODULE   16	/* load and unload modules */
#define CAP_SYS_RAWIO    17	/* raw I/O: ports, low mappings */
#define CAP_SYS_CHROOT   18	/* change the root directory */
#define CAP_SYS_PTRACE   19	/* trace other processes */
#define CAP_SYS_ADMIN    21	/* system administration */
#define CAP_SYS_NICE     23	/* scheduling control: priorities, policies, others' affinity */
#define CAP_SYS_RESOURCE 24	/* resource control: limits */
#define CAP_SYS_TIME     25	/* set the system clock */
#define CAP_MKNOD        27	/* create device nodes */
#define CAP_LAST_CAP     37

#define cap_valid(x) ((x) >= 0 && (x) <= CAP_LAST_CAP)

/* Two words: capabilities 0-31 in word 0, 32-63 in word 1 (only the low 6 bits used). */
#define _KERNEL_CAPABILITY_U32S 2
#define CAP_LAST_U32 (_KERNEL_CAPABILITY_U32S - 1)
#define CAP_LAST_U32_VALID_MASK (((1u << (CAP_LAST_CAP + 1 - 32)) - 1))
#define CAP_TO_INDEX(x) ((x) >> 5)
#define CAP_TO_MASK(x) (1u << ((x) & 31))

typedef struct kernel_cap_struct {
	u32 cap[_KERNEL_CAPABILITY_U32S];
} kernel_cap_t;

#define CAP_EMPTY_SET (kernel_cap_t{{0, 0}})
#define CAP_FULL_SET (kernel_cap_t{{~0u, CAP_LAST_U32_VALID_MASK}})

/* Options of a check, passed on to the security modules. */
#define CAP_OPT_NONE    0x0u
#define CAP_OPT_NOAUDIT 0x2u	/* do not audit the check */
#define CAP_OPT_INSETID 0x4u	/* the check is made while changing user ids */

static inline void cap_raise(kernel_cap_t &c, int flag) { c.cap[CAP_TO_INDEX(flag)] |= CAP_TO_MASK(flag); }
static inline void cap_lower(kernel_cap_t &c, int flag) { c.cap[CAP_TO_INDEX(flag)] &= ~CAP_TO_MASK(flag); }
static inline bool cap_raised(const kernel_cap_t &c, int flag)
{
	return c.cap[CAP_TO_INDEX(flag)] & CAP_TO_MASK(flag);
}

static inline kernel_cap_t cap_combine(const kernel_cap_t a, const kernel_cap_t b)
{
	return kernel_cap_t{{a.cap[0] | b.cap[0], a.cap[1] | b.cap[1]}};
}
static inline kernel_cap_t cap_intersect(const kernel_cap_t a, const kernel_cap_t b)
{
	return kernel_cap_t{{a.cap[0] & b.cap[0], a.cap[1] & b.cap[1]}};
}
static inline kernel_cap_t cap_drop(const kernel_cap_t a, const kernel_cap_t drop)
{
	return kernel_cap_t{{a.cap[0] & ~drop.cap[0], a.cap[1] & ~drop.cap[1]}};
}
static inline bool cap_isclear(const kernel_cap_t a) { return !(a.cap[0] | a.cap[1]); }
/* Whether every capability of @a is also in @set. */
static inline bool cap_issubset(const kernel_cap_t a, const kernel_cap_t set)
{
	return cap_isclear(cap_drop(a, set));
}

struct task_struct;
struct user_namespace;
struct cred;

__BEGIN_DECLS
extern const kernel_cap_t __cap_empty_set;

/*
 * Checks on the current task's subjective credentials; a granted check
 * marks the task as having used privileges (PF_SUPERPRIV). A number
 * outside 0-37 is a caller's bug and stops the system. Any context that
 * may read the current task.
 */
bool capable(int cap);
struct inode;
/* Whether the caller holds @cap over the inode: in its own namespace, with the owner and group mapped there. */
bool privileged_wrt_inode_uidgid(struct user_namespace *ns, const struct inode *inode);
bool capable_wrt_inode_uidgid(const struct inode *inode, int cap);
bool ns_capable(struct user_namespace *ns, int cap);
bool ns_capable_noaudit(struct user_namespace *ns, int cap);
bool ns_capable_setid(struct user_namespace *ns, int cap);

/* Checks on another task's objective credentials; they do not mark it. */
bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_capability(struct task_struct *t, int cap);
bool has_capability_noaudit(struct task_struct *t, int cap);

/* True when @tsk has no recorded tracer, or its tracer held CAP_SYS_PTRACE in @ns. */
bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns);
__END_DECLS
