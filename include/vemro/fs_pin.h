/* Pins: a user of a mount is told when the mount or its super block goes read-only or away. */
#pragma once

#include <vemro/list.h>
#include <vemro/wait.h>

struct vfsmount;

struct fs_pin {
	wait_queue_head_t wait;
	int done; /* 0 active, -1 being killed, 1 removed; under wait.lock */
	struct hlist_node s_list, m_list;
	void (*kill)(struct fs_pin *);
};

static inline void init_fs_pin(struct fs_pin *p, void (*kill)(struct fs_pin *))
{
	init_waitqueue_head(&p->wait);
	INIT_HLIST_NODE(&p->s_list);
	INIT_HLIST_NODE(&p->m_list);
	p->done = 0;
	p->kill = kill;
}

__BEGIN_DECLS
void pin_remove(struct fs_pin *pin);
void pin_insert(struct fs_pin *pin, struct vfsmount *m);
void pin_kill(struct fs_pin *pin);
void mnt_pin_kill(struct hlist_head *pins);
void group_pin_kill(struct hlist_head *p);
__END_DECLS
