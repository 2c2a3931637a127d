/*
 * Flip buffers: drivers append received bytes and their flags to a chain
 * of segments in any context; a work item hands what was pushed to the
 * port's client in process context. One producer and one consumer meet
 * only at commit, next and head, through release stores and acquire loads.
 */
#include <vemro/tty.h>
#include <vemro/barrier.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/slab.h>
#include <vemro/string.h>

static void flush_to_ldisc(struct work_struct *work);

static void tty_buffer_reset(struct tty_buffer *p, size_t size)
{
	p->used = 0;
	p->size = (int)size;
	p->next = nullptr;
	p->commit = 0;
	p->read = 0;
	p->flags = 0;
}

void tty_buffer_init(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	mutex_init(&buf->lock);
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	init_llist_head(&buf->free);
	atomic_set(&buf->mem_used, 0);
	atomic_set(&buf->priority, 0);
	INIT_WORK(&buf->work, flush_to_ldisc);
	buf->mem_limit = TTYB_DEFAULT_MEM_LIMIT;
}

int tty_buffer_space_avail(struct tty_port *port)
{
	int space = port->buf.mem_limit - atomic_read(&port->buf.mem_used);

	return space > 0 ? space : 0;
}

int tty_buffer_set_limit(struct tty_port *port, int limit)
{
	if (limit < TTYB_SMALL_MIN)
		return -EINVAL;
	port->buf.mem_limit = limit;
	return 0;
}

/* A segment of at least size bytes: recycled when small, else allocated within the limit. */
static struct tty_buffer *tty_buffer_alloc(struct tty_port *port, size_t size)
{
	struct llist_node *free;
	struct tty_buffer *p;

	size = round_up(size, (size_t)TTYB_SMALL_MIN);

	if (size <= TTYB_SMALL_MIN) {
		free = llist_del_first(&port->buf.free);
		if (free) {
			p = container_of(free, struct tty_buffer, free);
			goto found;
		}
	}

	/* The check comes before the allocation, so the one that crosses the limit succeeds. */
	if (atomic_read(&port->buf.mem_used) > port->buf.mem_limit)
		return nullptr;
	p = (struct tty_buffer *)kmalloc(sizeof(struct tty_buffer) + 2 * size, GFP_ATOMIC | __GFP_NOWARN);
	if (p == nullptr)
		return nullptr;

found:
	tty_buffer_reset(p, size);
	atomic_add((int)size, &port->buf.mem_used);
	return p;
}

static void tty_buffer_free(struct tty_port *port, struct tty_buffer *b)
{
	struct tty_bufhead *buf = &port->buf;

	WARN_ON(atomic_sub_return(b->size, &buf->mem_used) < 0);

	if (b->size > TTYB_SMALL_MIN)
		kfree(b);
	else if (b->size > 0)
		llist_add(&b->free, &buf->free);
}

void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld)
{
	struct tty_port *port = tty->port;
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *next;

	atomic_inc(&buf->priority);
	{
		mutex_guard guard(&buf->lock);

		/* The last segment stays: the producer may still be filling it. */
		while ((next = smp_load_acquire(&buf->head->next)) != nullptr) {
			tty_buffer_free(port, buf->head);
			buf->head = next;
		}
		buf->head->read = smp_load_acquire(&buf->head->commit);
		if (ld && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		atomic_dec(&buf->priority);
	}
}

void tty_buffer_free_all(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *p;
	struct llist_node *llist;
	int freed = 0;
	int still_used;

	while ((p = buf->head) != nullptr) {
		buf->head = p->next;
		freed += p->size;
		if (p->size > 0)
			kfree(p);
	}
	llist = llist_del_all(&buf->free);
	while (llist) {
		p = container_of(llist, struct tty_buffer, free);
		llist = llist->next;
		kfree(p);
	}

	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;

	/* Nobody produces any more: the port is going away. */
	still_used = atomic_read(&buf->mem_used);
	atomic_set(&buf->mem_used, 0);
	WARN(still_used != freed, "we still have not freed %d bytes!", still_used - freed);
}

static int __tty_buffer_request_room(struct tty_port *port, size_t size, int flags)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *b, *n;
	int left, change;

	b = buf->tail;
	if (b->flags & TTYBUF_NORMAL)
		left = 2 * b->size - b->used;
	else
		left = b->size - b->used;

	/* Flagged bytes cannot go into a segment that has no flag half. */
	change = (b->flags & TTYBUF_NORMAL) && (~flags & TTYBUF_NORMAL);
	if (change || left < (int)size) {
		n = tty_buffer_alloc(port, size);
		if (n != nullptr) {
			n->flags = flags;
			buf->tail = n;
			/* The consumer sees the old segment complete before it sees the new one. */
			smp_store_release(&b->commit, b->used);
			smp_store_release(&b->next, n);
		} else if (change) {
			size = 0;
		} else {
			size = left;
		}
	}
	return (int)size;
}

int tty_buffer_request_room(struct tty_port *port, size_t size)
{
	return __tty_buffer_request_room(port, size, 0);
}

int tty_insert_flip_string_fixed_flag(struct tty_port *port, const unsigned char *chars, char flag,
				      size_t size)
{
	int copied = 0;

	do {
		int goal = (int)min(size - copied, (size_t)TTY_BUFFER_PAGE);
		int flags = (flag == TTY_NORMAL) ? TTYBUF_NORMAL : 0;
		int space = __tty_buffer_request_room(port, goal, flags);
		struct tty_buffer *tb = port->buf.tail;

		if (unlikely(space == 0))
			break;
		memcpy(char_buf_ptr(tb, tb->used), chars, space);
		if (~tb->flags & TTYBUF_NORMAL)
			memset(flag_buf_ptr(tb, tb->used), flag, space);
		tb->used += space;
		copied += space;
		chars += space;
	} while (unlikely((size_t)copied < size));
	return copied;
}

int tty_insert_flip_string_flags(struct tty_port *port, const unsigned char *chars, const char *flags,
				 size_t size)
{
	int copied = 0;

	do {
		int goal = (int)min(size - copied, (size_t)TTY_BUFFER_PAGE);
		int space = tty_buffer_request_room(port, goal);
		struct tty_buffer *tb = port->buf.tail;

		if (unlikely(space == 0))
			break;
		memcpy(char_buf_ptr(tb, tb->used), chars, space);
		memcpy(flag_buf_ptr(tb, tb->used), flags, space);
		tb->used += space;
		copied += space;
		chars += space;
		flags += space;
	} while (unlikely((size_t)copied < size));
	return copied;
}

int __tty_insert_flip_char(struct tty_port *port, unsigned char ch, char flag)
{
	struct tty_buffer *tb;
	int flags = (flag == TTY_NORMAL) ? TTYBUF_NORMAL : 0;

	if (!__tty_buffer_request_room(port, 1, flags))
		return 0;

	tb = port->buf.tail;
	if (~tb->flags & TTYBUF_NORMAL)
		*flag_buf_ptr(tb, tb->used) = flag;
	*char_buf_ptr(tb, tb->used++) = ch;
	return 1;
}

int tty_prepare_flip_string(struct tty_port *port, unsigned char **chars, size_t size)
{
	int space = __tty_buffer_request_room(port, size, TTYBUF_NORMAL);

	if (likely(space)) {
		struct tty_buffer *tb = port->buf.tail;

		*chars = char_buf_ptr(tb, tb->used);
		if (~tb->flags & TTYBUF_NORMAL)
			memset(flag_buf_ptr(tb, tb->used), TTY_NORMAL, space);
		tb->used += space;
	}
	return space;
}

static int receive_buf(struct tty_port *port, struct tty_buffer *head, int count)
{
	unsigned char *p = char_buf_ptr(head, head->read);
	const unsigned char *f = nullptr;
	int n;

	if (~head->flags & TTYBUF_NORMAL)
		f = (const unsigned char *)flag_buf_ptr(head, head->read);

	n = port->client_ops->receive_buf(port, p, f, count);
	if (n > 0)
		memset(p, 0, n);
	return n;
}

/* Hands committed bytes to the client until it stops taking or someone waits for the lock. */
static void __flush_to_ldisc(struct tty_port *port) __requires(&port->buf.lock)
{
	struct tty_bufhead *buf = &port->buf;

	while (1) {
		struct tty_buffer *head = buf->head;
		struct tty_buffer *next;
		int count;

		/* A flush or an exclusive user is waiting: let it in. */
		if (atomic_read(&buf->priority))
			break;

		/* next before commit: a segment with a successor is complete. */
		next = smp_load_acquire(&head->next);
		count = smp_load_acquire(&head->commit) - head->read;
		if (!count) {
			if (next == nullptr)
				break;
			buf->head = next;
			tty_buffer_free(port, head);
			continue;
		}

		count = receive_buf(port, head, count);
		if (!count)
			break;
		head->read += count;
	}
}

static void flush_to_ldisc(struct work_struct *work)
{
	struct tty_port *port = container_of(work, struct tty_port, buf.work);
	mutex_guard guard(&port->buf.lock);

	__flush_to_ldisc(port);
}

void tty_flip_buffer_push(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	smp_store_release(&buf->tail->commit, buf->tail->used);
	queue_work(system_unbound_wq, &buf->work);
}

void tty_schedule_flip(struct tty_port *port)
{
	tty_flip_buffer_push(port);
}

void tty_buffer_lock_exclusive(struct tty_port *port)
{
	atomic_inc(&port->buf.priority);
	mutex_lock(&port->buf.lock);
}

void tty_buffer_unlock_exclusive(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	int restart;

	restart = buf->head->commit != buf->head->read;

	atomic_dec(&buf->priority);
	mutex_unlock(&port->buf.lock);
	if (restart)
		queue_work(system_unbound_wq, &buf->work);
}

bool tty_buffer_restart_work(struct tty_port *port)
{
	return queue_work(system_unbound_wq, &port->buf.work);
}

bool tty_buffer_cancel_work(struct tty_port *port)
{
	return cancel_work_sync(&port->buf.work);
}

void tty_buffer_flush_work(struct tty_port *port)
{
	flush_work(&port->buf.work);
}
