/*
 * Asynchronous calls: slow start-up steps run on unbound workers while
 * start-up goes on. Each call gets a cookie in scheduling order; waiting
 * for a cookie waits for every call scheduled before it, so effects that
 * must stay ordered can be made in cookie order.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

#define ASYNC_COOKIE_MAX (~(async_cookie_t)0)

struct async_domain {
	struct list_head pending;
	unsigned registered : 1;
};

/* A domain whose calls a full synchronisation waits for. */
#define ASYNC_DOMAIN(name) struct async_domain name = {LIST_HEAD_INIT(name.pending), 1}
/* An exclusive domain: only waits on the domain itself see its calls. */
#define ASYNC_DOMAIN_EXCLUSIVE(name) struct async_domain name = {LIST_HEAD_INIT(name.pending), 0}

struct device;

__BEGIN_DECLS
/*
 * Schedules func(data, cookie); returns the cookie. May sleep to wait for
 * room when too many calls are outstanding; from atomic context, with no
 * memory or no room, the call is refused with a warning and 0 returned.
 */
async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, struct async_domain *domain);
async_cookie_t async_schedule_node(async_func_t func, void *data, int node);
/* Sleep until every call of the domain (null: of every registered domain) below cookie is done. */
void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
void async_synchronize_cookie(async_cookie_t cookie);
void async_synchronize_full_domain(struct async_domain *domain);
void async_synchronize_full(void);
void async_unregister_domain(struct async_domain *domain);
bool current_is_async(void);
__END_DECLS

static inline async_cookie_t async_schedule(async_func_t func, void *data)
{
	return async_schedule_node(func, data, -1);
}

static inline async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain)
{
	return async_schedule_node_domain(func, data, -1, domain);
}
