/*
 * Wound/wait mutexes: a task may take several mutexes of one class in any
 * order under one acquire context. Contexts are ordered by age (the
 * class's stamp counter); when two collide, the younger one backs off:
 * its lock call returns -EDEADLK and it must release every ww mutex of
 * the context and start again. Under wait-die the younger context backs
 * off when it would wait on an older one; under wound-wait an older
 * context marks the younger holder wounded, which backs off at its next
 * wait.
 */
#pragma once

#include <vemro/mutex.h>

struct task_struct;

struct ww_class {
	atomic_long_t stamp;
	const char *acquire_name;
	const char *mutex_name;
	unsigned int is_wait_die;
};

struct ww_acquire_ctx {
	struct task_struct *task;
	unsigned long stamp; /* smaller is older, and wins */
	u32 acquired;        /* ww mutexes held under this context */
	u16 wounded;         /* an older context asked this one to back off */
	u16 is_wait_die;
};

struct __capability("mutex") ww_mutex {
	struct mutex base;
	/* The context it is held under; null when free or held without one. */
	struct ww_acquire_ctx *ctx;
};

#define __WW_CLASS_INITIALIZER(ww_class, _is_wait_die) \
	{ATOMIC_LONG_INIT(0), #ww_class "_acquire", #ww_class "_mutex", (_is_wait_die)}
#define DEFINE_WD_CLASS(classname) struct ww_class classname = __WW_CLASS_INITIALIZER(classname, 1)
#define DEFINE_WW_CLASS(classname) struct ww_class classname = __WW_CLASS_INITIALIZER(classname, 0)

static inline void ww_mutex_init(struct ww_mutex *lock, struct ww_class *ww_class)
{
	__mutex_init(&lock->base, ww_class->mutex_name, nullptr);
	lock->ctx = nullptr;
}

#include <asm/current.h>

/* Starts an acquisition: a fresh context, younger than every earlier one of the class. */
static inline void ww_acquire_init(struct ww_acquire_ctx *ctx, struct ww_class *ww_class)
{
	ctx->task = current;
	ctx->stamp = (unsigned long)__atomic_add_fetch(&ww_class->stamp.counter, 1, __ATOMIC_SEQ_CST);
	ctx->acquired = 0;
	ctx->wounded = 0;
	ctx->is_wait_die = ww_class->is_wait_die;
}

/* Ends an acquisition; every ww mutex of the context has been released. */
static inline void ww_acquire_fini(struct ww_acquire_ctx *ctx)
{
#ifdef VEMRO_DEBUG_LOCKS
	WARN_ON(ctx->acquired);
#endif
}

static inline bool ww_mutex_is_locked(const struct ww_mutex *lock)
{
	return mutex_is_locked(&lock->base);
}

__BEGIN_DECLS
/*
 * 0 once held; -EALREADY if @ctx already holds it; -EDEADLK when @ctx must
 * back off (nothing taken). A null @ctx takes it as a plain mutex. May sleep.
 */
[[nodiscard]] int ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) __try_acquires(0, lock);
/* As ww_mutex_lock, or -EINTR when a signal ended the wait. */
[[nodiscard]] int ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
	__try_acquires(0, lock);
void ww_mutex_unlock(struct ww_mutex *lock) __releases(lock);
__END_DECLS
