/*
 * Line disciplines on a terminal of a small fake driver: the registry's
 * bounds and counts, switching with its fall-backs when an open fails,
 * the inert N_NULL discipline, input through the port while the
 * discipline is halted, hangup and flushing.
 */
#include <vtest.h>
#include <vemro/tty.h>
#include <vemro/tty_ldisc.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/err.h>

namespace {

/* What the fake disciplines saw; one record per discipline number. */
struct disc_log {
	int opens, closes, flushes, hangups;
	int open_result;	/* what open answers */
	char got[64];
	int ngot;
};

disc_log logs[NR_LDISCS];

int disc_of(struct tty_struct *tty)
{
	rwsem_read_guard guard(&tty->termios_rwsem);

	return tty->termios.c_line;
}

int fake_open(struct tty_struct *tty)
{
	disc_log *l = &logs[disc_of(tty)];

	l->opens++;
	if (!l->open_result)
		tty->receive_room = 4;
	return l->open_result;
}

void fake_close(struct tty_struct *tty)
{
	logs[disc_of(tty)].closes++;
}

void fake_flush(struct tty_struct *tty)
{
	logs[disc_of(tty)].flushes++;
}

int fake_hangup(struct tty_struct *tty)
{
	logs[disc_of(tty)].hangups++;
	return 0;
}

void fake_receive(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count)
{
	disc_log *l = &logs[disc_of(tty)];

	for (int i = 0; i < count && l->ngot < (int)sizeof(l->got) - 1; i++)
		l->got[l->ngot++] = (char)cp[i];
	/* Like a real discipline, it reports less room as it fills. */
	tty->receive_room -= (unsigned int)count;
}

/* Stands in for the default discipline, which these tests do not exercise. */
struct tty_ldisc_ops fake_tty = {
	.magic = TTY_LDISC_MAGIC, .name = "fake_tty", .open = fake_open, .close = fake_close,
	.flush_buffer = fake_flush, .hangup = fake_hangup, .receive_buf = fake_receive,
};
struct tty_ldisc_ops fake_a = {
	.magic = TTY_LDISC_MAGIC, .name = "fake_a", .open = fake_open, .close = fake_close,
	.flush_buffer = fake_flush, .receive_buf = fake_receive,
};
struct tty_ldisc_ops fake_b = {
	.magic = TTY_LDISC_MAGIC, .name = nullptr, .open = fake_open, .close = fake_close,
	.receive_buf = fake_receive,
};

#define DISC_A 20
#define DISC_B 21

int set_ldisc_calls;
int driver_flushes;

void drv_set_ldisc(struct tty_struct *tty)
{
	set_ldisc_calls++;
}

void drv_flush_buffer(struct tty_struct *tty)
{
	driver_flushes++;
}

int driver_throttles, driver_unthrottles;

void drv_throttle(struct tty_struct *tty)
{
	driver_throttles++;
}

void drv_unthrottle(struct tty_struct *tty)
{
	driver_unthrottles++;
}

const struct tty_operations fake_ops = {
	.throttle = drv_throttle,
	.unthrottle = drv_unthrottle,
	.flush_buffer = drv_flush_buffer,
	.set_ldisc = drv_set_ldisc,
};

#ifdef VEMRO_HOST
extern "C" int n_null_init(void);
#endif

/* A terminal of a one-line driver, its discipline opened. */
struct fixture {
	struct tty_driver *driver;
	struct tty_port port;
	struct tty_struct *tty;
	bool ok;

	fixture()
	{
#ifdef VEMRO_HOST
		/* The image registers it at start-up. */
		static bool null_registered = n_null_init() == 0;
		(void)null_registered;
#endif
		memset(logs, 0, sizeof(logs));
		set_ldisc_calls = driver_flushes = driver_throttles = driver_unthrottles = 0;
		ok = tty_register_ldisc(N_TTY, &fake_tty) == 0 && tty_register_ldisc(DISC_A, &fake_a) == 0 &&
		     tty_register_ldisc(DISC_B, &fake_b) == 0;
		driver = tty_alloc_driver(1, 0);
		if (IS_ERR(driver)) {
			driver = nullptr;
			ok = false;
			tty = nullptr;
			return;
		}
		driver->name = "fake";
		driver->init_termios = tty_std_termios;
		tty_set_operations(driver, &fake_ops);
		tty_port_init(&port);
		tty = alloc_tty_struct(driver, 0);
		if (!tty) {
			ok = false;
			return;
		}
		tty_standard_install(driver, tty);
		tty->port = &port;
		port.itty = tty;
		ok = ok && tty_ldisc_setup(tty, nullptr) == 0;
	}
	~fixture()
	{
		if (tty) {
			tty_ldisc_release(tty);
			port.itty = nullptr;
			driver->ttys[0] = nullptr;
			tty_kref_put(tty);
			flush_scheduled_work();
		}
		tty_port_destroy(&port);
		if (driver)
			tty_driver_kref_put(driver);
		tty_unregister_ldisc(DISC_A);
		tty_unregister_ldisc(DISC_B);
		tty_unregister_ldisc(N_TTY);
	}
	int disc_now() const { return tty->ldisc ? tty->ldisc->ops->num : -1; }
};

/* Input from the driver, pushed and delivered as far as the discipline takes it. */
void feed(fixture &f, const char *bytes)
{
	tty_insert_flip_string(&f.port, (const unsigned char *)bytes, strlen(bytes));
	tty_flip_buffer_push(&f.port);
	tty_buffer_flush_work(&f.port);
}

/* Delivery started again, as a discipline does once it has room. */
void redeliver(fixture &f)
{
	tty_buffer_restart_work(&f.port);
	tty_buffer_flush_work(&f.port);
}

} // namespace

VTEST(tty_ldisc, numbers_outside_the_table_are_refused)
{
	static const int bad[] = {-1, NR_LDISCS, 1000, -1000};

	for (int n : bad) {
		VEXPECT_EQ(-EINVAL, tty_register_ldisc(n, &fake_a)) << n;
		VEXPECT_EQ(-EINVAL, tty_unregister_ldisc(n)) << n;
	}

	fixture f;
	VASSERT_TRUE(f.ok);
	for (int n : bad)
		VEXPECT_EQ(-EINVAL, tty_set_ldisc(f.tty, n)) << n;
	/* Unregistered: nothing can load it, so it is refused and nothing changed. */
	VEXPECT_EQ(-EINVAL, tty_set_ldisc(f.tty, 25));
	VEXPECT_EQ(N_TTY, f.disc_now());
	VEXPECT_EQ(1, logs[N_TTY].opens);
	VEXPECT_EQ(0, logs[N_TTY].closes);
}

VTEST(tty_ldisc, live_instances_keep_their_discipline_registered)
{
	fixture f;
	VASSERT_TRUE(f.ok);

	VEXPECT_EQ(-EBUSY, tty_unregister_ldisc(N_TTY));
	VEXPECT_EQ(0, tty_set_ldisc(f.tty, DISC_A));
	VEXPECT_EQ(0, fake_tty.refcount);
	VEXPECT_EQ(1, fake_a.refcount);
	VEXPECT_EQ(-EBUSY, tty_unregister_ldisc(DISC_A));
	VEXPECT_EQ(0, tty_unregister_ldisc(DISC_B));
	VEXPECT_EQ(0, tty_register_ldisc(DISC_B, &fake_b));
}

VTEST(tty_ldisc, switching_closes_the_old_and_opens_the_new)
{
	fixture f;
	VASSERT_TRUE(f.ok);

	VEXPECT_EQ(0, tty_set_ldisc(f.tty, DISC_A));
	VEXPECT_EQ(DISC_A, f.disc_now());
	VEXPECT_EQ(DISC_A, f.tty->termios.c_line);
	VEXPECT_EQ(1, logs[N_TTY].closes);
	VEXPECT_EQ(1, logs[DISC_A].opens);
	VEXPECT_EQ(1, set_ldisc_calls);
	VEXPECT_FALSE(test_bit(TTYF_LDISC_CHANGING, &f.tty->flags));
	VEXPECT_FALSE(test_bit(TTYF_LDISC_HALTED, &f.tty->flags));

	/* The same number again: success, and nothing is reopened. */
	VEXPECT_EQ(0, tty_set_ldisc(f.tty, DISC_A));
	VEXPECT_EQ(1, logs[DISC_A].opens);
	VEXPECT_EQ(0, logs[DISC_A].closes);
	VEXPECT_EQ(1, set_ldisc_calls);
	VEXPECT_EQ(1, fake_a.refcount);
}

VTEST(tty_ldisc, a_discipline_that_will_not_open_leaves_the_previous_one)
{
	/* Which disciplines refuse to open, and where the terminal ends up. */
	static const struct {
		bool old_refuses, tty_refuses;
		int ends_on;
	} cases[] = {
		{false, false, DISC_A},	/* the old number, created afresh */
		{true, false, N_TTY},	/* the old one will not reopen either */
		{true, true, N_NULL},	/* the last resort */
	};

	for (const auto &c : cases) {
		fixture f;
		VASSERT_TRUE(f.ok);
		VASSERT_EQ(0, tty_set_ldisc(f.tty, DISC_A));
		logs[DISC_B].open_result = -ENOMEM;
		logs[DISC_A].open_result = c.old_refuses ? -EIO : 0;
		logs[N_TTY].open_result = c.tty_refuses ? -EIO : 0;

		VEXPECT_EQ(-ENOMEM, tty_set_ldisc(f.tty, DISC_B)) << c.ends_on;
		VEXPECT_EQ(c.ends_on, f.disc_now());
		VEXPECT_EQ(c.ends_on, f.tty->termios.c_line);
		VEXPECT_TRUE(test_bit(TTYF_LDISC_OPEN, &f.tty->flags));
		/* The failed instances are gone: only the current one counts. */
		VEXPECT_EQ(c.ends_on == DISC_A ? 1 : 0, fake_a.refcount);
		VEXPECT_EQ(0, fake_b.refcount);
		VEXPECT_EQ(c.ends_on == N_TTY ? 1 : 0, fake_tty.refcount);
		/* The driver hears of a change only when the number really changed. */
		VEXPECT_EQ(c.ends_on == DISC_A ? 1 : 2, set_ldisc_calls);
		logs[N_TTY].open_result = 0;
		logs[DISC_A].open_result = 0;
	}
}

VTEST(tty_ldisc, n_null_refuses_reads_and_writes_and_drops_input)
{
	fixture f;
	unsigned char buf[4];

	VASSERT_TRUE(f.ok);
	VASSERT_EQ(0, tty_set_ldisc(f.tty, N_NULL));
	struct tty_ldisc *ld = tty_ldisc_ref(f.tty);
	if (!ld) {
		VEXPECT_TRUE(ld != nullptr);
		return;
	}
	VEXPECT_EQ(-EOPNOTSUPP, ld->ops->read(f.tty, nullptr, buf, sizeof(buf)));
	VEXPECT_EQ(-EOPNOTSUPP, ld->ops->write(f.tty, nullptr, buf, sizeof(buf)));
	VEXPECT_STREQ("n_null", ld->ops->name);
	tty_ldisc_ref_of(f.tty, ld);
	tty_ldisc_deref(ld);

	VEXPECT_EQ(0, tty_set_ldisc(f.tty, N_TTY));
	VEXPECT_EQ(2, logs[N_TTY].opens);
}

VTEST(tty_ldisc, input_waits_while_the_discipline_is_halted)
{
	fixture f;
	VASSERT_TRUE(f.ok);

	int err = tty_ldisc_lock(f.tty, 100);
	if (err) {
		VEXPECT_EQ(0, err);
		return;
	}
	VEXPECT_TRUE(tty_ldisc_ref(f.tty) == nullptr);
	feed(f, "ab");
	VEXPECT_EQ(0, logs[N_TTY].ngot);
	tty_ldisc_unlock(f.tty);
	redeliver(f);
	VEXPECT_EQ(2, logs[N_TTY].ngot);

	/* A discipline without feedback gets at most its reported room: "ab" left two. */
	feed(f, "cdefgh");
	VEXPECT_EQ(4, logs[N_TTY].ngot);
	VEXPECT_EQ(0u, f.tty->receive_room);

	/* A flush drops what waits and asks the discipline to drop its own. */
	tty_ldisc_flush(f.tty);
	VEXPECT_EQ(1, logs[N_TTY].flushes);
	f.tty->receive_room = 4;
	redeliver(f);
	VEXPECT_EQ(4, logs[N_TTY].ngot);
	feed(f, "ij");
	VEXPECT_STREQ("abcdij", logs[N_TTY].got);
}

VTEST(tty_ldisc, hangup_removes_or_recreates_the_discipline)
{
	static const bool modes[] = {false, true};

	for (bool reinit : modes) {
		fixture f;
		VASSERT_TRUE(f.ok);
		VASSERT_EQ(0, tty_set_ldisc(f.tty, DISC_A));

		tty_ldisc_hangup(f.tty, reinit);
		VEXPECT_EQ(1, logs[DISC_A].flushes) << reinit;
		VEXPECT_EQ(1, driver_flushes) << reinit;
		if (reinit) {
			VEXPECT_EQ(DISC_A, f.disc_now());
			VEXPECT_EQ(2, logs[DISC_A].opens);
		} else {
			VEXPECT_EQ(-1, f.disc_now());
			VEXPECT_TRUE(tty_ldisc_ref(f.tty) == nullptr);
			VEXPECT_EQ(-EIO, tty_set_ldisc(f.tty, DISC_B));
			/* A reopen puts back the number the modes name. */
			int err = tty_ldisc_lock(f.tty, 100);
			if (err) {
				VEXPECT_EQ(0, err);
				return;
			}
			VEXPECT_EQ(0, tty_ldisc_reinit(f.tty, disc_of(f.tty)));
			tty_ldisc_unlock(f.tty);
			VEXPECT_EQ(DISC_A, f.disc_now());
		}
		VEXPECT_EQ(1, logs[DISC_A].closes) << reinit;
		VEXPECT_EQ(1, fake_a.refcount) << reinit;
		VEXPECT_EQ(0, fake_b.refcount) << reinit;
	}
}

/* A safe request the discipline has since withdrawn (flow_change moved on) must not reach the driver. */
VTEST(tty_ldisc, safe_throttling_ignores_withdrawn_requests)
{
	enum how { SAFE_THROTTLE, SAFE_UNTHROTTLE, PLAIN_UNTHROTTLE };
	static const struct {
		how call;
		int flow_change;
		bool throttled_before;
		int ret;
		bool throttled_after;
		int throttles, unthrottles;
	} cases[] = {
		{SAFE_THROTTLE, TTY_THROTTLE_SAFE, false, 0, true, 1, 0},
		{SAFE_THROTTLE, TTY_FLOW_NO_CHANGE, false, 1, false, 0, 0},
		{SAFE_THROTTLE, TTY_THROTTLE_SAFE, true, 0, true, 0, 0},
		{SAFE_UNTHROTTLE, TTY_UNTHROTTLE_SAFE, true, 0, false, 0, 1},
		{SAFE_UNTHROTTLE, TTY_THROTTLE_SAFE, true, 1, true, 0, 0},
		{PLAIN_UNTHROTTLE, TTY_UNTHROTTLE_SAFE, true, 0, false, 0, 1},
	};

	for (unsigned i = 0; i < ARRAY_SIZE(cases); i++) {
		const auto &c = cases[i];
		fixture f;
		VASSERT_TRUE(f.ok);
		if (c.throttled_before)
			set_bit(TTYF_THROTTLED, &f.tty->flags);
		tty_set_flow_change(f.tty, c.flow_change);
		int ret = 0;
		if (c.call == SAFE_THROTTLE)
			ret = tty_throttle_safe(f.tty);
		else if (c.call == SAFE_UNTHROTTLE)
			ret = tty_unthrottle_safe(f.tty);
		else
			tty_unthrottle(f.tty);
		VEXPECT_EQ(c.ret, ret) << i;
		VEXPECT_EQ(c.throttled_after, test_bit(TTYF_THROTTLED, &f.tty->flags)) << i;
		VEXPECT_EQ(c.throttles, driver_throttles) << i;
		VEXPECT_EQ(c.unthrottles, driver_unthrottles) << i;
		if (c.call == PLAIN_UNTHROTTLE) {
			VEXPECT_EQ(TTY_FLOW_NO_CHANGE, f.tty->flow_change) << i;
		}
	}
}
