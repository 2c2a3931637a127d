/*
 * Flip buffers against a reference queue: random mixes of insert kinds,
 * pushes and deliveries to a client that sometimes takes only part or
 * nothing; the client sees the inserted bytes with their flags, in order,
 * at least up to the last push, and every segment is accounted for.
 */
#include <vtest.h>
#include <vemro/tty.h>
#include <vemro/slab.h>
#include <vemro/string.h>

namespace {

struct rec {
	unsigned char ch, flag;
};

/* The client: takes at most `room` bytes per call (0: refuses). */
struct test_client {
	struct tty_port port;
	rec *got;
	size_t ngot, cap;
	size_t room;
	int calls;
};

test_client *client_of(struct tty_port *port)
{
	return container_of(port, test_client, port);
}

int client_receive(struct tty_port *port, const unsigned char *p, const unsigned char *f, size_t count)
{
	test_client *c = client_of(port);
	size_t n = count < c->room ? count : c->room;

	c->calls++;
	for (size_t i = 0; i < n && c->ngot < c->cap; i++)
		c->got[c->ngot++] = {p[i], f ? f[i] : (unsigned char)TTY_NORMAL};
	return (int)n;
}

const struct tty_port_client_operations client_ops = {client_receive, nullptr};

struct rng {
	u64 s;
	u32 next()
	{
		s ^= s << 13;
		s ^= s >> 7;
		s ^= s << 17;
		return (u32)s;
	}
	u32 below(u32 n) { return next() % n; }
};

test_client *new_client(size_t cap)
{
	test_client *c = (test_client *)kzalloc(sizeof(*c), GFP_KERNEL);

	if (!c)
		return nullptr;
	tty_port_init(&c->port);
	c->port.client_ops = &client_ops;
	c->got = (rec *)kcalloc(cap, sizeof(rec), GFP_KERNEL);
	c->cap = cap;
	c->room = (size_t)-1;
	return c;
}

void free_client(test_client *c)
{
	tty_port_destroy(&c->port);
	VEXPECT_EQ(0, atomic_read(&c->port.buf.mem_used));
	kfree(c->got);
	kfree(c);
}

VTEST(tty_buffer, random_inserts_and_deliveries_match_a_reference_queue)
{
	enum { CAP = 60000 };
	rec *ref = (rec *)kcalloc(CAP, sizeof(rec), GFP_KERNEL);
	unsigned char data[3000];
	char flags[3000];

	VASSERT_TRUE(ref != nullptr);
	for (u64 seed = 1; seed <= 6; seed++) {
		test_client *c = new_client(CAP);
		rng r = {seed * 0x9e3779b97f4a7c15ull};
		size_t nref = 0, pushed = 0;

		VASSERT_TRUE(c != nullptr);
		for (int step = 0; step < 400 && nref < CAP - 3000; step++) {
			u32 kind = r.below(6);
			size_t len = 1 + r.below(r.below(4) == 0 ? 2500 : 40);
			int stored = 0;

			for (size_t i = 0; i < len; i++) {
				data[i] = (unsigned char)r.next();
				flags[i] = r.below(8) == 0 ? (char)(1 + r.below(4)) : TTY_NORMAL;
			}
			switch (kind) {
			case 0: /* per-byte flags */
				stored = tty_insert_flip_string_flags(&c->port, data, flags, len);
				break;
			case 1: /* one flag for all, often normal */
				for (size_t i = 0; i < len; i++)
					flags[i] = flags[0];
				stored = tty_insert_flip_string_fixed_flag(&c->port, data, flags[0], len);
				break;
			case 2:
				stored = tty_insert_flip_char(&c->port, data[0], flags[0]);
				len = 1;
				break;
			case 3: { /* space reserved, then filled */
				unsigned char *dst;

				stored = tty_prepare_flip_string(&c->port, &dst, len);
				memcpy(dst, data, stored);
				for (size_t i = 0; i < len; i++)
					flags[i] = TTY_NORMAL;
				break;
			}
			case 4:
				tty_flip_buffer_push(&c->port);
				pushed = nref;
				break;
			case 5: /* a client with little or no room, then delivery */
				c->room = r.below(3) == 0 ? 0 : 1 + r.below(100);
				tty_buffer_flush_work(&c->port);
				/* Refusing keeps the data; a restart delivers it. */
				c->room = (size_t)-1;
				tty_buffer_restart_work(&c->port);
				tty_buffer_flush_work(&c->port);
				/* Everything pushed, and at most what a segment switch committed besides. */
				VEXPECT_LE(pushed, c->ngot) << "seed " << seed << " step " << step;
				VEXPECT_GE(nref, c->ngot) << "seed " << seed << " step " << step;
				break;
			}
			if (kind <= 3) {
				VEXPECT_EQ(len, (size_t)stored) << "seed " << seed << " step " << step;
				for (int i = 0; i < stored; i++)
					ref[nref++] = {data[i], (unsigned char)flags[i]};
			}
		}
		tty_buffer_flush_work(&c->port);
		VEXPECT_LE(pushed, c->ngot);
		tty_flip_buffer_push(&c->port);
		tty_buffer_flush_work(&c->port);
		VASSERT_EQ(nref, c->ngot) << "seed " << seed;
		for (size_t i = 0; i < nref; i++) {
			VASSERT_EQ(ref[i].ch, c->got[i].ch) << "seed " << seed << " byte " << i;
			VASSERT_EQ(ref[i].flag, c->got[i].flag) << "seed " << seed << " byte " << i;
		}
		free_client(c);
	}
	kfree(ref);
}

VTEST(tty_buffer, segments_sizes_and_the_memory_limit)
{
	test_client *c = new_client(4096);
	unsigned char data[2048];

	VASSERT_TRUE(c != nullptr);
	memset(data, 'x', sizeof(data));

	/* Ten normal bytes: one 256-byte segment without flags, room for 512. */
	VEXPECT_EQ(10, tty_insert_flip_string(&c->port, data, 10));
	struct tty_buffer *first = c->port.buf.tail;
	VEXPECT_EQ(256, first->size);
	VEXPECT_EQ(TTYBUF_NORMAL, first->flags);
	VEXPECT_EQ(502, tty_insert_flip_string(&c->port, data, 502));
	VEXPECT_EQ(first, c->port.buf.tail);

	/* A flagged byte needs a flag half: a new segment although room is left. */
	tty_buffer_free_all(&c->port);
	VEXPECT_EQ(10, tty_insert_flip_string(&c->port, data, 10));
	first = c->port.buf.tail;
	VEXPECT_EQ(1, tty_insert_flip_char(&c->port, 'p', TTY_PARITY));
	VEXPECT_NE(first, c->port.buf.tail);
	VEXPECT_EQ(0, c->port.buf.tail->flags);
	VEXPECT_EQ(10, first->commit);
	/* Committed by the switch: delivered without a push; the new segment's byte is not. */
	tty_buffer_restart_work(&c->port);
	tty_buffer_flush_work(&c->port);
	VEXPECT_EQ(10u, c->ngot);
	tty_flip_buffer_push(&c->port);
	tty_buffer_flush_work(&c->port);
	VEXPECT_EQ(11u, c->ngot);
	VEXPECT_EQ(TTY_PARITY, c->got[10].flag);
	c->ngot = 0;

	VEXPECT_EQ(-EINVAL, tty_buffer_set_limit(&c->port, 255));
	VEXPECT_EQ(0, tty_buffer_set_limit(&c->port, 256));

	/* Over the limit: what fits in the tail, then nothing. */
	tty_buffer_free_all(&c->port);
	int total = 0, got;
	while ((got = tty_insert_flip_string_fixed_flag(&c->port, data, TTY_FRAME, 700)) > 0)
		total += got;
	VEXPECT_GT(total, 0);
	VEXPECT_LT(total, 2000);
	VEXPECT_EQ(0, tty_buffer_space_avail(&c->port));
	tty_flip_buffer_push(&c->port);
	tty_buffer_flush_work(&c->port);
	VEXPECT_EQ((size_t)total, c->ngot);
	for (size_t i = 0; i < c->ngot; i++)
		VASSERT_EQ(TTY_FRAME, c->got[i].flag);

	/* An exclusive user holds delivery off; unlocking restarts it. */
	tty_buffer_set_limit(&c->port, TTYB_DEFAULT_MEM_LIMIT);
	c->ngot = 0;
	tty_buffer_lock_exclusive(&c->port);
	VEXPECT_EQ(5, tty_insert_flip_string(&c->port, data, 5));
	tty_flip_buffer_push(&c->port);
	tty_buffer_unlock_exclusive(&c->port);
	tty_buffer_flush_work(&c->port);
	VEXPECT_EQ(5u, c->ngot);
	free_client(c);
}

} // namespace
