/*
 * The text-search algorithm registry and the contiguous-buffer reader.
 *
 * Algorithms are found by name. Lookups take the registry's lock rather
 * than an RCU read side: changes are rare and the lock is short. Owners
 * are not pinned: until modules can be loaded, only built-in algorithms
 * register, and nothing can be loaded on demand.
 */
#include <vemro/textsearch.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>
#include <vemro/string.h>

static DEFINE_SPINLOCK(ts_mod_lock);
static struct list_head ts_ops __guarded_by(ts_mod_lock) = LIST_HEAD_INIT(ts_ops);

static struct ts_ops *lookup_ts_algo_locked(const char *name) __requires(ts_mod_lock)
{
	struct ts_ops *o;

	list_for_each_entry(o, &ts_ops, list)
		if (!strcmp(name, o->name))
			return o;
	return nullptr;
}

static struct ts_ops *lookup_ts_algo(const char *name)
{
	unsigned long flags;

	spin_lock_irqsave(&ts_mod_lock, flags);
	struct ts_ops *o = lookup_ts_algo_locked(name);
	spin_unlock_irqrestore(&ts_mod_lock, flags);
	return o;
}

int textsearch_register(struct ts_ops *ops)
{
	int err = -EEXIST;
	unsigned long flags;

	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;
	spin_lock_irqsave(&ts_mod_lock, flags);
	if (!lookup_ts_algo_locked(ops->name)) {
		list_add_tail(&ops->list, &ts_ops);
		err = 0;
	}
	spin_unlock_irqrestore(&ts_mod_lock, flags);
	return err;
}

int textsearch_unregister(struct ts_ops *ops)
{
	int err = -ENOENT;
	unsigned long flags;
	struct ts_ops *o;

	spin_lock_irqsave(&ts_mod_lock, flags);
	list_for_each_entry(o, &ts_ops, list) {
		if (o == ops) {
			list_del(&o->list);
			err = 0;
			break;
		}
	}
	spin_unlock_irqrestore(&ts_mod_lock, flags);
	return err;
}

struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp,
				     int flags)
{
	if (len == 0)
		return (struct ts_config *)ERR_PTR(-EINVAL);
	/* TS_AUTOLOAD has nothing to load until modules exist */
	struct ts_ops *ops = lookup_ts_algo(algo);
	if (!ops)
		return (struct ts_config *)ERR_PTR(-ENOENT);
	struct ts_config *conf = ops->init(pattern, len, gfp, flags);
	if (IS_ERR(conf))
		return conf;
	conf->ops = ops;
	return conf;
}

/* Hands out the buffer from consumed on, then the end. */
static unsigned int get_linear_data(unsigned int consumed, const u8 **dst, struct ts_config *conf,
				    struct ts_state *state)
{
	struct ts_linear_state *st = (struct ts_linear_state *)state->cb;

	if (likely(consumed < st->len)) {
		*dst = (const u8 *)st->data + consumed;
		return st->len - consumed;
	}
	return 0;
}

unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state, const void *data,
					unsigned int len)
{
	struct ts_linear_state *st = (struct ts_linear_state *)state->cb;

	conf->get_next_block = get_linear_data;
	st->data = data;
	st->len = len;
	unsigned int ret = textsearch_find(conf, state);
	if (conf->finish)
		conf->finish(conf, state);
	return ret;
}

void textsearch_destroy(struct ts_config *conf)
{
	if (conf->ops && conf->ops->destroy)
		conf->ops->destroy(conf);
	kfree(conf);
}
