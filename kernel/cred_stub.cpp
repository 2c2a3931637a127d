/* Credentials, until they are built: a child shares its creator's pointers; nothing is counted. */
#include <vemro/cred.h>
#include <vemro/sched.h>

__stub int copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	p->real_cred = current->real_cred;
	p->cred = current->cred;
	return 0;
}

__stub void exit_creds(struct task_struct *tsk)
{
	tsk->real_cred = nullptr;
	tsk->cred = nullptr;
}
