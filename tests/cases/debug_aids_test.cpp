/* Error sequences, run-once sites, the text-search registry and the oops-time switches. */
#include <vtest.h>
#include <vemro/errseq.h>
#include <vemro/once.h>
#include <vemro/textsearch.h>
#include <vemro/debug_locks.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/string.h>

VTEST(errseq, counter_moves_only_after_a_look)
{
	errseq_t e = 0;
	VEXPECT_EQ(0u, errseq_sample(&e));
	VEXPECT_EQ(0x5u, errseq_set(&e, -EIO));
	VEXPECT_EQ(0x5u, e);
	/* nobody looked: a second error replaces the first, the counter stays */
	VEXPECT_EQ(0x1cu, errseq_set(&e, -ENOSPC));
	VEXPECT_EQ(0x1cu, errseq_set(&e, -ENOSPC));
	/* a never-seen error samples as 0, so the sampler learns of it */
	errseq_t since = errseq_sample(&e);
	VEXPECT_EQ(0u, since);
	VEXPECT_EQ(-ENOSPC, errseq_check(&e, since));
	VEXPECT_EQ(-ENOSPC, errseq_check_and_advance(&e, &since));
	VEXPECT_EQ(0x1cu | ERRSEQ_SEEN, e);
	VEXPECT_EQ(e, since);
	VEXPECT_EQ(0, errseq_check(&e, since));
	VEXPECT_EQ(0, errseq_check_and_advance(&e, &since));
	VEXPECT_EQ(e, errseq_sample(&e));
	/* after a look, the next error moves the counter and clears the flag */
	VEXPECT_EQ(0x2000u | 0x5u, errseq_set(&e, -EIO));
	VEXPECT_EQ(-EIO, errseq_check(&e, since));
	VEXPECT_EQ(-EIO, errseq_check_and_advance(&e, &since));
	VEXPECT_EQ(0x2005u | ERRSEQ_SEEN, since);
	VEXPECT_EQ(0x4000u | 0x5u, errseq_set(&e, -EIO));
	/* the counter wraps within its 19 bits */
	e = 0xffffe000u | ERRSEQ_SEEN | 5;
	VEXPECT_EQ(0x5u, errseq_set(&e, -EIO));
}

namespace {

int once_calls;
void count_once(int n)
{
	once_calls += n;
}

bool run_site(int n)
{
	return DO_ONCE(count_once, n);
}

} // namespace

VTEST(run_once, each_site_runs_its_call_once)
{
	once_calls = 0;
	VEXPECT_TRUE(run_site(5));
	for (int i = 0; i < 3; i++)
		VEXPECT_FALSE(run_site(7));
	VEXPECT_EQ(5, once_calls);
	/* another site has its own flag */
	VEXPECT_TRUE(DO_ONCE(count_once, 1));
	VEXPECT_EQ(6, once_calls);
}

namespace {

/* A plain scan over the blocks the reader hands out: matches within one block only. */
struct naive_priv {
	unsigned int len;
	u8 pattern[16];
};

struct ts_config *naive_init(const void *pattern, unsigned int len, gfp_t gfp, int flags);

unsigned int naive_find(struct ts_config *conf, struct ts_state *state)
{
	naive_priv *priv = (naive_priv *)ts_config_priv(conf);
	unsigned int consumed = state->offset;
	const u8 *text;
	unsigned int len;

	while ((len = conf->get_next_block(consumed, &text, conf, state)) != 0) {
		for (unsigned int i = 0; i + priv->len <= len; i++) {
			if (!memcmp(text + i, priv->pattern, priv->len)) {
				state->offset = consumed + i + 1;
				return consumed + i;
			}
		}
		consumed += len;
	}
	return UINT_MAX;
}

void *naive_get_pattern(struct ts_config *conf)
{
	return ((naive_priv *)ts_config_priv(conf))->pattern;
}

unsigned int naive_get_pattern_len(struct ts_config *conf)
{
	return ((naive_priv *)ts_config_priv(conf))->len;
}

int destroyed, finished;
void naive_destroy(struct ts_config *conf)
{
	destroyed++;
}
void naive_finish(struct ts_config *conf, struct ts_state *state)
{
	finished++;
}

struct ts_ops naive_ops = {"naive", naive_init, naive_find, naive_destroy, naive_get_pattern,
			   naive_get_pattern_len, nullptr, {nullptr, nullptr}};

struct ts_config *naive_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	if (len > 16)
		return (struct ts_config *)ERR_PTR(-EINVAL);
	struct ts_config *conf = alloc_ts_config(sizeof(naive_priv), gfp);
	if (IS_ERR(conf))
		return conf;
	naive_priv *priv = (naive_priv *)ts_config_priv(conf);
	priv->len = len;
	memcpy(priv->pattern, pattern, len);
	conf->finish = naive_finish;
	return conf;
}

} // namespace

VTEST(textsearch, registry_and_contiguous_search)
{
	struct ts_ops incomplete = naive_ops;
	incomplete.get_pattern_len = nullptr;
	VEXPECT_EQ(-EINVAL, textsearch_register(&incomplete));
	VEXPECT_EQ(0, textsearch_register(&naive_ops));
	struct ts_ops twin = naive_ops;
	VEXPECT_EQ(-EEXIST, textsearch_register(&twin));
	VEXPECT_EQ(-ENOENT, textsearch_unregister(&twin));

	VEXPECT_EQ(-EINVAL, PTR_ERR(textsearch_prepare("naive", "x", 0, GFP_KERNEL, 0)));
	VEXPECT_EQ(-ENOENT, PTR_ERR(textsearch_prepare("other", "x", 1, GFP_KERNEL, TS_AUTOLOAD)));
	VEXPECT_EQ(-EINVAL, PTR_ERR(textsearch_prepare("naive", "0123456789abcdefg", 17, GFP_KERNEL, 0)));

	struct ts_config *conf = textsearch_prepare("naive", "needle", 6, GFP_KERNEL, 0);
	if (IS_ERR(conf) && PTR_ERR(conf) == -ENOMEM) {
		VEXPECT_EQ(0, textsearch_unregister(&naive_ops));
		VSKIP("no allocator yet");
	}
	VASSERT_FALSE(IS_ERR(conf));
	VEXPECT_EQ(&naive_ops, conf->ops);
	VEXPECT_EQ(6u, textsearch_get_pattern_len(conf));
	VEXPECT_EQ(0, memcmp("needle", textsearch_get_pattern(conf), 6));
	struct ts_state state;
	static const char hay[] = "haystack with a needle and another needle";
	finished = 0;
	VEXPECT_EQ(16u, textsearch_find_continuous(conf, &state, hay, sizeof(hay) - 1));
	VEXPECT_EQ(1, finished);
	VEXPECT_EQ(35u, textsearch_next(conf, &state));
	VEXPECT_EQ(UINT_MAX, textsearch_next(conf, &state));
	VEXPECT_EQ(UINT_MAX, textsearch_find_continuous(conf, &state, hay, 20));
	destroyed = 0;
	textsearch_destroy(conf);
	VEXPECT_EQ(1, destroyed);
	VEXPECT_EQ(0, textsearch_unregister(&naive_ops));
	VEXPECT_EQ(-ENOENT, PTR_ERR(textsearch_prepare("naive", "x", 1, GFP_KERNEL, 0)));
}

VTEST(oops_switches, debug_locks_off_reports_once)
{
	const int saved = debug_locks, saved_silent = debug_locks_silent, saved_level = console_loglevel;
	debug_locks = 1;
	debug_locks_silent = 0;
	console_loglevel = 7;
	VEXPECT_EQ(1, debug_locks_off());
	VEXPECT_EQ(0, debug_locks);
	VEXPECT_EQ(15, console_loglevel);
	VEXPECT_EQ(0, debug_locks_off());
	debug_locks = 1;
	debug_locks_silent = 1;
	console_loglevel = 7;
	VEXPECT_EQ(0, debug_locks_off());
	VEXPECT_EQ(0, debug_locks);
	VEXPECT_EQ(7, console_loglevel);
	debug_locks = 1;
	debug_locks_silent = 0;
	console_loglevel = 0;
	VEXPECT_EQ(1, debug_locks_off());
	VEXPECT_EQ(0, console_loglevel);
	debug_locks = saved;
	debug_locks_silent = saved_silent;
	console_loglevel = saved_level;

	const int oops = oops_in_progress;
	bust_spinlocks(1);
	bust_spinlocks(1);
	VEXPECT_EQ(oops + 2, oops_in_progress);
	bust_spinlocks(0);
	bust_spinlocks(0);
	VEXPECT_EQ(oops, oops_in_progress);
}
