/*
 * Text search: a registry of named search algorithms, and searching text
 * handed over in blocks by a reader the caller installs. A configuration
 * made by textsearch_prepare() belongs to one user at a time.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/err.h>
#include <vemro/slab.h>

struct module;
struct ts_config;

#define TS_AUTOLOAD   1	/* load the algorithm's module "ts_<name>" when missing */
#define TS_IGNORECASE 2

/* Search state; cb is scratch for the block reader. */
struct ts_state {
	unsigned int offset;	/* offset of the last match */
	char cb[40] __aligned(8);
};

/* One algorithm. */
struct ts_ops {
	const char *name;
	/* a configuration for the pattern, or an error pointer */
	struct ts_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp, int flags);
	/* the offset of the next match, or UINT_MAX */
	unsigned int (*find)(struct ts_config *conf, struct ts_state *state);
	void (*destroy)(struct ts_config *conf);	/* optional */
	void *(*get_pattern)(struct ts_config *conf);
	unsigned int (*get_pattern_len)(struct ts_config *conf);
	struct module *owner;
	struct list_head list;
};

/* A prepared search; the algorithm's private data follows it. */
struct ts_config {
	struct ts_ops *ops;
	int flags;
	/* the length of the next block of text and its address in *dst; 0 at the end */
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst, struct ts_config *conf,
				       struct ts_state *state);
	void (*finish)(struct ts_config *conf, struct ts_state *state);	/* optional */
};

/* The state of the reader of one contiguous buffer. */
struct ts_linear_state {
	unsigned int len;
	const void *data;
};
static_assert(sizeof(struct ts_linear_state) <= sizeof(((struct ts_state *)nullptr)->cb),
	      "the linear reader's state fits the scratch");

#define TS_PRIV_ALIGNTO 8
#define TS_PRIV_ALIGN(len) (((len) + TS_PRIV_ALIGNTO - 1) & ~(TS_PRIV_ALIGNTO - 1))

__BEGIN_DECLS
/* 0, -EINVAL for an incomplete ops, -EEXIST for a name already registered. */
int textsearch_register(struct ts_ops *ops);
/* 0 or -ENOENT. */
int textsearch_unregister(struct ts_ops *ops);
/* A configuration for pattern with the named algorithm, or an error pointer. May sleep with gfp. */
struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp,
				     int flags);
void textsearch_destroy(struct ts_config *conf);
/* The first match in len bytes of data, or UINT_MAX. */
unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state, const void *data,
					unsigned int len);
__END_DECLS

/* The first match from the start of the text the reader hands out. */
static inline unsigned int textsearch_find(struct ts_config *conf, struct ts_state *state)
{
	state->offset = 0;
	return conf->ops->find(conf, state);
}

/* The next match after the last one. */
static inline unsigned int textsearch_next(struct ts_config *conf, struct ts_state *state)
{
	return conf->ops->find(conf, state);
}

static inline void *textsearch_get_pattern(struct ts_config *conf)
{
	return conf->ops->get_pattern(conf);
}

static inline unsigned int textsearch_get_pattern_len(struct ts_config *conf)
{
	return conf->ops->get_pattern_len(conf);
}

/* For algorithms: a zeroed configuration with payload bytes of private data. */
static inline struct ts_config *alloc_ts_config(size_t payload, gfp_t gfp)
{
	struct ts_config *conf = (struct ts_config *)kzalloc(TS_PRIV_ALIGN(sizeof(*conf)) + payload, gfp);
	if (!conf)
		return (struct ts_config *)ERR_PTR(-ENOMEM);
	return conf;
}

static inline void *ts_config_priv(struct ts_config *conf)
{
	return (u8 *)conf + TS_PRIV_ALIGN(sizeof(struct ts_config));
}
