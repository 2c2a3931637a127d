/* The kernel log, its text forms, the consoles and the printk-safe buffers. */
#include <vtest.h>
#include <new>
#include <string>
#include <vector>
#include <vemro/printk.h>
#include <vemro/console.h>
#include <vemro/cpumask.h>
#include <vemro/kernel.h>
#include <vemro/preempt.h>
#include <vemro/ratelimit.h>
#include <vemro/memblock.h>

extern "C" unsigned long page_offset_base;
#include <vemro/errno.h>
#include <vemro/string.h>
#include "printk_host.h"

extern "C" unsigned long preset_lpj;

namespace {

struct rec {
	u64 seq;
	u32 idx, len;
	std::string text, dict;
	int level, flags, facility;
	u64 ts;
};

constexpr int NEWLINE = 2, CONT = 8;

std::vector<rec> records()
{
	printk_host_state st;
	printk_host_get_state(&st);
	std::vector<rec> v;
	for (u64 s = st.first_seq; s < st.next_seq; s++) {
		printk_host_record r;
		if (!printk_host_get_record(s, &r))
			break;
		v.push_back({s, r.idx, r.len, std::string(r.text, r.text_len), std::string(r.dict, r.dict_len),
			     r.level, r.flags, r.facility, r.ts_nsec});
	}
	return v;
}

std::vector<std::string> texts()
{
	std::vector<std::string> v;
	for (auto &r : records())
		v.push_back(r.text);
	return v;
}

printk_host_state state()
{
	printk_host_state st;
	printk_host_get_state(&st);
	return st;
}

__printf(5, 6) int emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk_emit(facility, level, dict, dictlen, fmt, ap);
	va_end(ap);
	return r;
}

/* Runs f with logbuf_lock held, as a report raised inside the store would. */
template <typename F> void under_logbuf_lock(F f)
{
	printk_host_under_logbuf_lock([](void *p) { (*static_cast<F *>(p))(); }, &f);
}

/* A console that collects what it is given. */
struct fake_console {
	console con{};
	std::string out, opts;
	int setups = 0;
	int unblanks = 0;

	fake_console(const char *name, short index, short flags, bool device = false)
	{
		snprintf(con.name, sizeof(con.name), "%s", name);
		con.index = index;
		con.flags = flags;
		con.data = this;
		con.write = [](console *c, const char *s, unsigned int n) {
			static_cast<fake_console *>(c->data)->out.append(s, n);
		};
		con.setup = [](console *c, char *o) {
			auto *f = static_cast<fake_console *>(c->data);
			f->setups++;
			f->opts = o ? o : "(none)";
			return 0;
		};
		if (device)
			con.device = [](console *c, int *i) {
				*i = c->index;
				return (tty_driver *)c;
			};
	}
};

std::vector<console *> console_list()
{
	std::vector<console *> v;
	for (console *c = console_drivers; c; c = c->next)
		v.push_back(c);
	return v;
}

int param(const char *name, const char *value)
{
	/* Boot options are parsed in place, in a buffer that outlives the call. */
	static char bufs[16][64];
	static int next;
	if (!value)
		return printk_host_param(name, nullptr);
	char *b = bufs[next++ % 16];
	snprintf(b, 64, "%s", value);
	return printk_host_param(name, b);
}

class printk_fixture : public ::testing::Test {
protected:
	void SetUp() override
	{
		printk_host_reset();
		vemro_host_clock_ns = 0;
		jiffies = 0;
		preset_lpj = 0;
		oops_in_progress = 0;
		preempt_count_set(0);
		__cpu_possible_mask = cpumask{{1}};
		__cpu_online_mask = cpumask{{1}};
		/* No boot memory: log buffer moves fail. Host addresses are physical ones. */
		page_offset_base = 0;
		memblock_remove(0, PHYS_ADDR_MAX);
		memblock_free(0, PHYS_ADDR_MAX);
	}
	void TearDown() override { SetUp(); }
};

class printk_store : public printk_fixture {};
class printk_cont : public printk_fixture {};
class printk_ring : public printk_fixture {};
class printk_sizing : public printk_fixture {};
class printk_text : public printk_fixture {};
class printk_console : public printk_fixture {};
class printk_options : public printk_fixture {};
class printk_safe : public printk_fixture {};
class printk_limits : public printk_fixture {};

/* ---- storing ---- */

TEST_F(printk_store, level_markers_are_parsed_and_stripped)
{
	struct {
		const char *in;
		const char *text;
		int level, flags;
	} cases[] = {
		{"plain\n", "plain", 4, NEWLINE},
		{KERN_ERR "err\n", "err", 3, NEWLINE},
		{KERN_WARNING KERN_CONT "x\n", "x", 4, CONT | NEWLINE},
		{KERN_ERR KERN_NOTICE "first digit wins\n", "first digit wins", 3, NEWLINE},
		{KERN_DEBUG "\n", "", 7, NEWLINE},
		{"\n", "", 4, NEWLINE},
		{"\001zkept\n", "\001zkept", 4, NEWLINE},
		{KERN_INFO "\001" "9x\n", "\001" "9x", 6, NEWLINE},
		{"inner\nnewline\n", "inner\nnewline", 4, NEWLINE},
		{KERN_EMERG "no newline, ends the line\n", "no newline, ends the line", 0, NEWLINE},
	};
	for (auto &c : cases) {
		printk_host_reset();
		int n = printk("%s", c.in);
		auto r = records();
		ASSERT_EQ(1u, r.size()) << c.in;
		EXPECT_EQ(c.text, r[0].text) << c.in;
		EXPECT_EQ((int)strlen(c.text), n) << c.in;
		EXPECT_EQ(c.level, r[0].level) << c.in;
		EXPECT_EQ(c.flags, r[0].flags) << c.in;
		EXPECT_EQ(0, r[0].facility) << c.in;
	}
}

TEST_F(printk_store, caller_level_and_facility)
{
	/* An explicit level wins over the marker, which is still stripped. */
	emit(0, 2, nullptr, 0, KERN_INFO "explicit\n");
	/* Lines with a facility keep their markers as text and get the default level. */
	emit(1, -1, nullptr, 0, KERN_ERR "user\n");
	/* A dictionary ends the line and is stored after the text. */
	static const char dict[] = "SUBSYSTEM=pci\0DEVICE=+pci:0000:00:01.0";
	emit(0, -1, dict, sizeof(dict) - 1, "with dict");
	auto r = records();
	ASSERT_EQ(3u, r.size());
	EXPECT_EQ("explicit", r[0].text);
	EXPECT_EQ(2, r[0].level);
	EXPECT_EQ(KERN_ERR "user", r[1].text);
	EXPECT_EQ(4, r[1].level);
	EXPECT_EQ(1, r[1].facility);
	EXPECT_EQ("with dict", r[2].text);
	EXPECT_EQ(NEWLINE, r[2].flags);
	EXPECT_EQ(std::string(dict, sizeof(dict) - 1), r[2].dict);
	/* Record sizes are 16 + text + dictionary, padded to 4. */
	EXPECT_EQ(16u + 8, r[0].len);
	EXPECT_EQ(16u + 8, r[1].len);
	EXPECT_EQ(16u + 9 + 38 + 1, r[2].len);
	EXPECT_EQ(r[0].len, r[1].idx - r[0].idx);
}

TEST_F(printk_store, suppressed_and_time_stamped)
{
	vemro_host_clock_ns = 42;
	printk("stamped\n");
	suppress_printk = 1;
	EXPECT_EQ(0, printk("dropped\n"));
	auto r = records();
	ASSERT_EQ(1u, r.size());
	EXPECT_EQ(42u, r[0].ts);
}

/* ---- continuation lines ---- */

TEST_F(printk_cont, fragments_join_only_for_the_same_caller)
{
	struct step {
		int preempt;	/* the context the fragment comes from */
		const char *text;
	};
	const int irq = 1 << HARDIRQ_SHIFT;
	struct {
		const char *name;
		std::vector<step> steps;
		std::vector<std::string> out;
		std::vector<int> flags;
		size_t cont_left;
	} cases[] = {
		{"same caller joins", {{0, "a"}, {0, KERN_CONT "b"}, {0, KERN_CONT "c\n"}}, {"abc"}, {NEWLINE}, 0},
		{"other caller flushes", {{0, "a"}, {irq, KERN_CONT "b\n"}}, {"a", "b"}, {0, CONT | NEWLINE}, 0},
		{"interrupt fragments join", {{irq, "a"}, {irq, KERN_CONT "b\n"}}, {"ab"}, {NEWLINE}, 0},
		{"no continuation marker flushes", {{0, "a"}, {0, "b\n"}}, {"a", "b"}, {0, NEWLINE}, 0},
		{"empty continuation only flushes", {{0, "a"}, {irq, KERN_CONT ""}}, {"a"}, {0}, 0},
		{"empty continuation line only flushes", {{0, "a"}, {irq, KERN_CONT "\n"}}, {"a"}, {0}, 0},
		{"unfinished line stays buffered", {{0, "a"}, {0, KERN_CONT "b"}}, {}, {}, 2},
		{"level comes from the first fragment",
		 {{0, KERN_ERR "a"}, {0, KERN_CONT KERN_INFO "b\n"}}, {"ab"}, {NEWLINE}, 0},
	};
	for (auto &c : cases) {
		printk_host_reset();
		for (auto &s : c.steps) {
			preempt_count_set(s.preempt);
			printk("%s", s.text);
		}
		preempt_count_set(0);
		auto r = records();
		ASSERT_EQ(c.out.size(), r.size()) << c.name;
		for (size_t i = 0; i < r.size(); i++) {
			EXPECT_EQ(c.out[i], r[i].text) << c.name << " " << i;
			EXPECT_EQ(c.flags[i], r[i].flags) << c.name << " " << i;
		}
		EXPECT_EQ(c.cont_left, state().cont_len) << c.name;
	}
	printk_host_reset();
	printk(KERN_ERR "a");
	printk(KERN_CONT KERN_INFO "b\n");
	EXPECT_EQ(3, records()[0].level);
}

TEST_F(printk_cont, joined_line_keeps_first_time_and_overflow_starts_a_record)
{
	vemro_host_clock_ns = 1000;
	printk("a");
	vemro_host_clock_ns = 5000;
	printk(KERN_CONT "b\n");
	auto r = records();
	ASSERT_EQ(1u, r.size());
	EXPECT_EQ(1000u, r[0].ts);

	/* 900 + 200 bytes exceed the 992-byte buffer: the fragment is a record of its own. */
	printk_host_reset();
	std::string a(900, 'a'), b(200, 'b');
	printk("%s", a.c_str());
	EXPECT_EQ(200, printk(KERN_CONT "%s\n", b.c_str()));
	EXPECT_EQ((std::vector<std::string>{a, b}), texts());
	EXPECT_EQ(CONT | NEWLINE, records()[1].flags);

	/* The formatting buffer keeps at most 991 characters. */
	printk_host_reset();
	std::string big(2000, 'x');
	EXPECT_EQ(991, printk("%s", big.c_str()));
	EXPECT_EQ(991u, state().cont_len);
}

/* ---- the ring ---- */

TEST_F(printk_ring, wrap_marker_when_a_record_would_end_within_16_bytes)
{
	struct {
		const char *name;
		u32 ring;
		std::vector<int> texts;
		u32 last_idx;		/* where the last record went */
		u64 first_seq;		/* oldest record kept */
		int marker_at;		/* offset of the wrap marker, -1 for none */
	} cases[] = {
		{"fits exactly 16 before the end", 256, {100, 80, 12}, 212, 0, -1},
		{"would end 4 before the end", 256, {100, 100, 4}, 0, 1, 232},
		{"does not fit before the end", 128, {40, 36, 8}, 0, 1, 108},
		{"oldest kept record follows the marker", 256, {100, 100, 4, 80}, 20, 2, 232},
	};
	for (auto &c : cases) {
		printk_host_reset();
		alignas(8) static char ring[4096];
		printk_host_use_ring(ring, c.ring);
		/* Stale bytes everywhere: markers and padding must be written, not assumed. */
		memset(ring, 0xff, c.ring);
		for (int n : c.texts)
			printk("%s\n", std::string(n, 'a' + n % 26).c_str());
		auto st = state();
		auto r = records();
		ASSERT_FALSE(r.empty()) << c.name;
		EXPECT_EQ(c.last_idx, r.back().idx) << c.name;
		EXPECT_EQ(c.first_seq, st.first_seq) << c.name;
		EXPECT_EQ(c.texts.size(), st.next_seq) << c.name;
		for (auto &x : r)
			EXPECT_EQ(std::string(x.text.size(), 'a' + x.text.size() % 26), x.text) << c.name;
		if (c.marker_at >= 0) {
			static const char zero[16] = {};
			EXPECT_EQ(0, memcmp(ring + c.marker_at, zero, 16)) << c.name;
		}
		EXPECT_LE(st.next_idx + 16, c.ring) << c.name;
	}
}

TEST_F(printk_ring, full_ring_drops_oldest_and_moves_clear_seq)
{
	alignas(8) static char ring[512];
	printk_host_use_ring(ring, sizeof(ring));
	for (int i = 0; i < 40; i++)
		printk("record %02d %s\n", i, std::string(20, 'z').c_str());
	auto st = state();
	auto r = records();
	EXPECT_EQ(40u, st.next_seq);
	EXPECT_GT(st.first_seq, 0u);
	EXPECT_EQ(st.first_seq, st.clear_seq);
	EXPECT_EQ(st.first_idx, st.clear_idx);
	ASSERT_EQ(40 - st.first_seq, r.size());
	for (auto &x : r) {
		char want[64];
		snprintf(want, sizeof(want), "record %02d %s", (int)x.seq, std::string(20, 'z').c_str());
		EXPECT_EQ(want, x.text);
	}
	/* 48-byte records in 512 bytes, one header kept free. */
	EXPECT_GE(r.size(), 9u);
}

TEST_F(printk_ring, message_without_room_is_truncated)
{
	alignas(8) static char ring[256];
	printk_host_use_ring(ring, sizeof(ring));
	std::string text(300, 't');
	static const char dict[] = "KEY=value";
	EXPECT_EQ(64 + 11, emit(0, -1, dict, sizeof(dict) - 1, "%s\n", text.c_str()));
	auto r = records();
	ASSERT_EQ(1u, r.size());
	EXPECT_EQ(std::string(64, 't') + "<truncated>", r[0].text);
	EXPECT_EQ("", r[0].dict);

	/* A ring too small even for the cut message stores nothing. */
	printk_host_reset();
	alignas(8) static char tiny[32];
	printk_host_use_ring(tiny, sizeof(tiny));
	EXPECT_EQ(0, printk("%s\n", text.c_str()));
	EXPECT_EQ(0u, state().next_seq);
}

TEST_F(printk_ring, dictionary_too_large_for_the_length_field_is_dropped)
{
	/* 16 + 3 + 70000 bytes fit the 128 KiB ring but not a 16-bit record length. */
	std::string dict(70000, 'd');
	printk("before\n");
	EXPECT_EQ(3 + 11, emit(0, -1, dict.data(), dict.size(), "big\n"));
	printk("after\n");
	auto r = records();
	ASSERT_EQ(3u, r.size());
	EXPECT_EQ("big<truncated>", r[1].text);
	EXPECT_EQ("", r[1].dict);
	EXPECT_EQ("after", r[2].text);
}

/* ---- sizing ---- */

TEST_F(printk_sizing, log_buf_len_rounds_and_limits)
{
	struct {
		const char *value;
		int ret;
		unsigned long new_len;
		const char *message;
	} cases[] = {
		{"3M", 0, 4ul << 20, nullptr},
		{"129K", 0, 256ul << 10, nullptr},
		{"128K", 0, 0, nullptr},
		{"64K", 0, 0, nullptr},
		{"0", 0, 0, nullptr},
		{"3G", 0, 2ul << 30, "printk: log_buf over 2G is not supported."},
		{nullptr, -EINVAL, 0, nullptr},
	};
	for (auto &c : cases) {
		printk_host_reset();
		EXPECT_EQ(c.ret, param("log_buf_len", c.value)) << (c.value ? c.value : "(none)");
		EXPECT_EQ(c.new_len, state().new_buf_len) << (c.value ? c.value : "(none)");
		auto t = texts();
		if (c.message) {
			ASSERT_EQ(1u, t.size());
			EXPECT_EQ(c.message, t[0]);
			EXPECT_EQ(3, records()[0].level);
		} else {
			EXPECT_TRUE(t.empty()) << c.value;
		}
	}
}

TEST_F(printk_sizing, per_cpu_growth_only_late_and_only_above_17_cpus)
{
	struct {
		int cpus, early;
		unsigned long new_len;
		size_t messages;
	} cases[] = {
		{17, 0, 0, 0},
		{18, 1, 0, 0},
		{18, 0, 262144, 4},
		{64, 0, 524288, 4},
	};
	for (auto &c : cases) {
		printk_host_reset();
		__cpu_possible_mask = cpumask{};
		for (int i = 0; i < c.cpus; i++)
			__cpu_possible_mask.bits[i / 64] |= 1ul << (i % 64);
		setup_log_buf(c.early);
		auto st = state();
		EXPECT_EQ(c.new_len, st.new_buf_len) << c.cpus;
		EXPECT_EQ(131072u, st.buf_len) << c.cpus;
		auto t = texts();
		ASSERT_EQ(c.messages, t.size()) << c.cpus;
		if (c.messages) {
			EXPECT_EQ("printk: log_buf_len individual max cpu contribution: 4096 bytes", t[0]);
			char want[96];
			snprintf(want, sizeof(want), "printk: log_buf_len total cpu_extra contributions: %d bytes",
				 (c.cpus - 1) * 4096);
			EXPECT_EQ(want, t[1]);
			EXPECT_EQ("printk: log_buf_len min size: 131072 bytes", t[2]);
			/* The boot allocator has nothing yet. */
			snprintf(want, sizeof(want), "printk: log_buf_len: %lu bytes not available", c.new_len);
			EXPECT_EQ(want, t[3]);
			EXPECT_EQ(3, records()[3].level);
		}
	}
}

TEST_F(printk_sizing, moved_log_keeps_its_records)
{
	alignas(8) static char big[1 << 20];
	printk("kept %d\n", 1);
	printk("kept %d\n", 2);
	EXPECT_EQ(0, param("log_buf_len", "1M"));
	u32 used = state().next_idx;
	/* Boot memory holding exactly the buffer: the move must land on it. */
	memblock_add((phys_addr_t)(unsigned long)big, sizeof(big));
	setup_log_buf(1);
	auto st = state();
	EXPECT_EQ(big, st.buf);
	EXPECT_EQ(1u << 20, st.buf_len);
	EXPECT_EQ(0u, st.new_buf_len);
	EXPECT_EQ(big, log_buf_addr_get());
	EXPECT_EQ(1u << 20, log_buf_len_get());
	auto t = texts();
	ASSERT_EQ(4u, t.size());
	EXPECT_EQ("kept 1", t[0]);
	EXPECT_EQ("kept 2", t[1]);
	EXPECT_EQ("printk: log_buf_len: 1048576 bytes", t[2]);
	char want[64];
	u32 free = 131072 - used;
	snprintf(want, sizeof(want), "printk: early log buf free: %u(%u%%)", free, free * 100 / 131072);
	EXPECT_EQ(want, t[3]);
	/* Once moved, never again. */
	EXPECT_EQ(0, param("log_buf_len", "4M"));
	setup_log_buf(0);
	EXPECT_EQ(big, state().buf);
}

/* ---- text forms ---- */

TEST_F(printk_text, syslog_and_time_prefixes_and_the_fit_rule)
{
	vemro_host_clock_ns = 1234567890123ull;
	printk(KERN_INFO "a\nbc\n");
	vemro_host_clock_ns = 0;
	printk(KERN_ERR "z\n");
	struct {
		u64 seq;
		bool syslog, time;
		size_t size;
		const char *out;
	} cases[] = {
		{0, false, false, 64, "a\nbc\n"},
		{0, true, false, 64, "<6>a\n<6>bc\n"},
		{0, false, true, 64, "[ 1234.567890] a\n[ 1234.567890] bc\n"},
		{0, true, true, 64, "<6>[ 1234.567890] a\n<6>[ 1234.567890] bc\n"},
		{1, false, true, 64, "[    0.000000] z\n"},
		/* A line is written only if it leaves at least one byte. */
		{0, false, false, 6, "a\nbc\n"},
		{0, false, false, 5, "a\n"},
		{0, false, false, 3, "a\n"},
		{0, false, false, 2, ""},
		{0, true, false, 5, ""},
		{0, false, false, 0, ""},
	};
	for (auto &c : cases) {
		char buf[64];
		memset(buf, '#', sizeof(buf));
		size_t n = printk_host_print_text(c.seq, c.syslog, c.time, buf, c.size);
		EXPECT_EQ(std::string(c.out), std::string(buf, n)) << c.seq << c.syslog << c.time << " " << c.size;
		for (size_t i = max(n, c.size); i < sizeof(buf); i++) {
			EXPECT_EQ('#', buf[i]) << "written past the size " << c.size;
		}
		/* Counting gives what the whole record takes. */
		if (c.size == 64) {
			EXPECT_EQ(strlen(c.out), printk_host_print_text(c.seq, c.syslog, c.time, nullptr, 0));
		}
	}
}

TEST_F(printk_text, structured_form_escapes_and_lists_the_dictionary)
{
	vemro_host_clock_ns = 5000000;
	static const char dict[] = "K=v\0X=\001\\";
	emit(0, -1, dict, sizeof(dict) - 1, KERN_INFO "a\tb\\c\x7f" "d");
	vemro_host_clock_ns = 0;
	printk(KERN_CONT "cont\n");
	emit(3, 5, nullptr, 0, "daemon\n");
	char buf[128];
	size_t n = printk_host_print_ext(0, buf, sizeof(buf));
	EXPECT_EQ("6,0,5000,-;a\\x09b\\x5cc\\x7fd\n K=v\n X=\\x01\\x5c\n", std::string(buf, n));
	n = printk_host_print_ext(1, buf, sizeof(buf));
	EXPECT_EQ("4,1,0,c;cont\n", std::string(buf, n));
	n = printk_host_print_ext(2, buf, sizeof(buf));
	EXPECT_EQ("29,2,0,-;daemon\n", std::string(buf, n));
	/* Output stops at the end of the buffer. */
	memset(buf, '#', sizeof(buf));
	n = printk_host_print_ext(0, buf, 16);
	EXPECT_LE(n, 16u);
	EXPECT_EQ('#', buf[16]);
}

/* ---- consoles ---- */

TEST_F(printk_console, new_console_alone_replays_the_log)
{
	printk_host_set_time(false);
	fake_console a("a", -1, CON_PRINTBUFFER);
	printk("early\n");
	register_console(&a.con);
	EXPECT_EQ("early\nprintk: console [a0] enabled\n", a.out);
	printk("one\n");

	fake_console b("b", -1, CON_PRINTBUFFER);
	register_console(&b.con);
	printk("two\n");
	EXPECT_EQ("early\nprintk: console [a0] enabled\none\nprintk: console [b0] enabled\ntwo\n", a.out);
	EXPECT_EQ(a.out, b.out);
	EXPECT_EQ((std::vector<console *>{&a.con, &b.con}), console_list());

	/* Without the print-buffer flag only new records reach the console. */
	fake_console c("c", -1, 0);
	register_console(&c.con);
	EXPECT_EQ("printk: console [c0] enabled\n", c.out);
}

TEST_F(printk_console, command_line_selects_and_orders_consoles)
{
	printk_host_set_time(false);
	EXPECT_EQ(1, param("console=", "ttyS0,115200"));
	EXPECT_EQ(1, param("console=", "tty0"));
	EXPECT_EQ(1, console_set_on_cmdline);
	fake_console serial("ttyS", -1, CON_PRINTBUFFER, true);
	fake_console vt("tty", -1, CON_PRINTBUFFER, true);
	fake_console other("lp", -1, CON_PRINTBUFFER, true);
	register_console(&serial.con);
	register_console(&vt.con);
	register_console(&other.con);	/* not named: not registered */
	EXPECT_EQ((std::vector<console *>{&vt.con, &serial.con}), console_list());
	EXPECT_EQ("115200", serial.opts);
	EXPECT_EQ("(none)", vt.opts);
	EXPECT_EQ(0, serial.con.index);
	EXPECT_EQ(CON_CONSDEV, vt.con.flags & CON_CONSDEV);
	EXPECT_EQ(0, serial.con.flags & CON_CONSDEV);
	EXPECT_EQ(0, other.con.flags & CON_ENABLED);
	printk("both\n");
	EXPECT_NE(std::string::npos, serial.out.find("both\n"));
	EXPECT_NE(std::string::npos, vt.out.find("both\n"));
	int idx = -1;
	EXPECT_EQ((tty_driver *)&vt.con, console_device(&idx));
	EXPECT_EQ(0, idx);

	/* Unregistering the preferred console passes the flag on. */
	EXPECT_EQ(0, unregister_console(&vt.con));
	EXPECT_EQ(1, unregister_console(&vt.con));
	EXPECT_EQ((std::vector<console *>{&serial.con}), console_list());
	EXPECT_EQ(CON_CONSDEV, serial.con.flags & CON_CONSDEV);
}

TEST_F(printk_console, console_option_forms)
{
	struct {
		const char *value, *name;
		int index;
		const char *opts;
	} cases[] = {
		{"0,9600", "ttyS", 0, "9600"},
		{"ttyS1,57600n8", "ttyS", 1, "57600n8"},
		{"tty0", "tty", 0, "(none)"},
		{"lp", "lp", 0, "(none)"},
		{"netcon12,a,b", "netcon", 12, "a,b"},
	};
	for (auto &c : cases) {
		printk_host_reset();
		param("console=", c.value);
		fake_console f(c.name, -1, 0);
		register_console(&f.con);
		EXPECT_EQ(&f.con, console_drivers) << c.value;
		EXPECT_EQ(c.index, f.con.index) << c.value;
		EXPECT_EQ(c.opts, f.opts) << c.value;
		EXPECT_EQ(1, f.setups) << c.value;
	}
}

TEST_F(printk_console, ninth_command_line_console_is_refused)
{
	char names[9][8];
	for (int i = 0; i < 9; i++) {
		snprintf(names[i], sizeof(names[i]), "con%c", 'a' + i);
		EXPECT_EQ(i < 8 ? 0 : -E2BIG, add_preferred_console(names[i], 0, nullptr)) << i;
	}
	/* Naming an existing entry again makes it preferred and takes no slot. */
	EXPECT_EQ(0, add_preferred_console(names[2], 0, nullptr));
	fake_console ninth("coni", 0, 0), third("conc", 0, 0, true), eighth("conh", 0, 0, true);
	register_console(&ninth.con);
	register_console(&eighth.con);
	register_console(&third.con);
	EXPECT_EQ((std::vector<console *>{&third.con, &eighth.con}), console_list());

	/* The same through "console=". */
	printk_host_reset();
	for (int i = 0; i < 9; i++)
		param("console=", names[i]);
	fake_console ninth2("coni", 0, 0);
	register_console(&ninth2.con);
	EXPECT_EQ(nullptr, console_drivers);
}

TEST_F(printk_console, console_level_and_ignore_loglevel)
{
	for (bool ignore : {false, true}) {
		printk_host_reset();
		printk_host_set_time(false);
		if (ignore)
			param("ignore_loglevel", nullptr);
		fake_console f("f", -1, 0);
		register_console(&f.con);
		f.out.clear();
		console_loglevel = 4;
		printk(KERN_WARNING "w\n");
		printk(KERN_ERR "e\n");
		printk("default level 4\n");
		EXPECT_EQ(ignore ? "w\ne\ndefault level 4\n" : "e\n", f.out) << ignore;
	}
}

TEST_F(printk_console, lagging_console_reports_dropped_records)
{
	alignas(8) static char ring[512];
	printk_host_use_ring(ring, sizeof(ring));
	printk_host_set_time(false);
	fake_console f("f", -1, 0);
	register_console(&f.con);
	f.out.clear();
	u64 printed = state().console_seq;
	console_lock();
	for (int i = 0; i < 30; i++)
		printk("message %02d %s\n", i, std::string(24, 'm').c_str());
	auto st = state();
	EXPECT_EQ(printed, st.console_seq);
	console_unlock();
	char want[128];
	snprintf(want, sizeof(want), "** %llu printk messages dropped **\n",
		 (unsigned long long)(st.first_seq - printed));
	ASSERT_GT(st.first_seq, printed);
	EXPECT_EQ(0u, f.out.find(want)) << f.out;
	std::string rest;
	for (u64 s = st.first_seq; s < st.next_seq; s++) {
		snprintf(want, sizeof(want), "message %02d %s\n", (int)s - (int)printed,
			 std::string(24, 'm').c_str());
		rest += want;
	}
	EXPECT_EQ(rest, f.out.substr(f.out.find('\n') + 1));
	EXPECT_EQ(st.next_seq, state().console_seq);
}

TEST_F(printk_console, message_formats_on_the_consoles)
{
	vemro_host_clock_ns = 3000001000ull;
	param("console_msg_format=", "bogus");
	fake_console plain("p", -1, 0);
	fake_console ext("x", -1, CON_EXTENDED);
	register_console(&plain.con);
	register_console(&ext.con);
	plain.out.clear();
	ext.out.clear();
	printk(KERN_ERR "e\n");
	EXPECT_EQ("[    3.000001] e\n", plain.out);
	char want[64];
	snprintf(want, sizeof(want), "3,%llu,3000001,-;e\n", (unsigned long long)state().next_seq - 1);
	EXPECT_EQ(want, ext.out);

	plain.out.clear();
	param("console_msg_format=", "syslog");
	printk_host_set_time(false);
	printk(KERN_NOTICE "n\n");
	EXPECT_EQ("<5>n\n", plain.out);
	param("console_msg_format=", "default");
	printk(KERN_NOTICE "d\n");
	EXPECT_EQ("<5>n\nd\n", plain.out);
}

TEST_F(printk_console, offline_cpu_prints_only_on_any_time_consoles)
{
	printk_host_set_time(false);
	fake_console f("f", -1, 0);
	register_console(&f.con);
	f.out.clear();
	__cpu_online_mask = cpumask{};
	printk("held back\n");
	EXPECT_EQ("", f.out);
	/* The lock was given back. */
	ASSERT_EQ(1, console_trylock());
	console_unlock();

	fake_console any("any", -1, CON_ANYTIME);
	register_console(&any.con);
	printk("any time\n");
	EXPECT_EQ("any time\n", any.out.substr(any.out.size() - 9));
	EXPECT_EQ("", f.out);

	__cpu_online_mask = cpumask{{1}};
	printk("online\n");
	EXPECT_EQ("online\n", f.out);
	EXPECT_EQ("any time\nonline\n", any.out.substr(any.out.size() - 16));
}

TEST_F(printk_console, boot_consoles_give_way_to_the_real_one)
{
	for (bool keep : {false, true}) {
		printk_host_reset();
		printk_host_set_time(false);
		if (keep) {
			EXPECT_EQ(0, param("keep_bootcon", nullptr));
		}
		fake_console boot("early", -1, CON_BOOT | CON_PRINTBUFFER);
		fake_console real("ttyS", -1, CON_PRINTBUFFER, true);
		register_console(&boot.con);
		printk("from boot\n");
		register_console(&real.con);
		/* The boot console showed the log already: no replay. */
		EXPECT_EQ(std::string::npos, real.out.find("from boot")) << keep;
		EXPECT_EQ(0, real.out.find("printk: console [ttyS0] enabled\n")) << keep;
		if (keep) {
			EXPECT_EQ((std::vector<console *>{&real.con, &boot.con}), console_list());
		} else {
			EXPECT_EQ((std::vector<console *>{&real.con}), console_list());
			EXPECT_NE(std::string::npos, real.out.find("printk: bootconsole [early0] disabled\n"));
		}

		fake_console late("late", -1, CON_BOOT);
		register_console(&late.con);
		EXPECT_EQ("printk: Too late to register bootconsole late-1", texts().back()) << keep;
	}
}

TEST_F(printk_console, registering_twice_warns)
{
	fake_console f("f", -1, 0);
	register_console(&f.con);
	int warnings = vemro_host_warnings;
	register_console(&f.con);
	EXPECT_EQ(warnings + 1, vemro_host_warnings);
	EXPECT_EQ("console 'f0' already registered", texts().back());
	EXPECT_EQ((std::vector<console *>{&f.con}), console_list());
}

TEST_F(printk_console, deferred_records_wait_for_the_deferred_work)
{
	printk_host_set_time(false);
	fake_console f("f", -1, 0);
	register_console(&f.con);
	f.out.clear();
	EXPECT_EQ(8, printk_deferred("deferred\n"));
	EXPECT_EQ("", f.out);
	EXPECT_EQ("deferred", texts().back());
	wake_up_klogd_work_func(nullptr);
	EXPECT_EQ("deferred\n", f.out);
}

TEST_F(printk_console, suspend_stop_unblank_and_replay)
{
	printk_host_set_time(false);
	static int unblanks;
	fake_console f("f", -1, 0);
	f.con.unblank = [] { unblanks++; };
	register_console(&f.con);
	f.out.clear();
	suspend_console();
	printk("asleep\n");
	EXPECT_EQ("printk: Suspending console(s) (use no_console_suspend to debug)\n", f.out);
	resume_console();
	EXPECT_EQ("printk: Suspending console(s) (use no_console_suspend to debug)\nasleep\n", f.out);

	f.out.clear();
	console_stop(&f.con);
	printk("stopped\n");
	console_start(&f.con);
	printk("started\n");
	EXPECT_EQ("started\n", f.out);

	oops_in_progress = 1;
	console_lock();
	console_unblank();	/* busy during an oops: gives up */
	console_unlock();
	EXPECT_EQ(0, unblanks);
	console_unblank();
	oops_in_progress = 0;
	console_unblank();
	EXPECT_EQ(2, unblanks);

	f.out.clear();
	console_flush_on_panic(CONSOLE_REPLAY_ALL);
	EXPECT_EQ(0, f.out.find("printk: console [f0] enabled\n"));
	EXPECT_NE(std::string::npos, f.out.find("started\n"));

	printk_host_reset();
	param("no_console_suspend", "");
	fake_console g("g", -1, 0);
	register_console(&g.con);
	suspend_console();
	printk_host_set_time(false);
	printk("awake\n");
	EXPECT_EQ("awake\n", g.out.substr(g.out.size() - 6));
}

TEST_F(printk_console, early_printk_and_start_up)
{
	fake_console e("early", 0, CON_BOOT);
	early_printk("no console yet %d\n", 1);
	early_console = &e.con;
	early_printk("x %d\n", 5);
	EXPECT_EQ("x 5\n", e.out);
	EXPECT_TRUE(records().empty());

	int calls = vemro_host_con_initcalls;
	console_init();
	EXPECT_EQ(calls + 1, vemro_host_con_initcalls);
}

TEST_F(printk_console, boot_consoles_in_start_up_memory_are_removed_late)
{
	/* One boot console lives in start-up memory, one has its data there. */
	auto *in_init = new (__init_begin) console{};
	snprintf(in_init->name, sizeof(in_init->name), "initcon");
	in_init->flags = CON_BOOT;
	in_init->index = -1;
	fake_console data_in_init("datacon", -1, CON_BOOT), fine("fine", -1, CON_BOOT);
	data_in_init.con.write = nullptr;
	data_in_init.con.setup = nullptr;
	data_in_init.con.data = __init_end - 1;
	register_console(&fine.con);
	register_console(in_init);
	register_console(&data_in_init.con);
	EXPECT_EQ(3u, console_list().size());
	printk_late_init();
	EXPECT_EQ((std::vector<console *>{&fine.con}), console_list());
	auto t = texts();
	int warned = 0;
	for (auto &s : t)
		if (s.find("uses init memory and must be disabled even before the real one is ready") !=
		    std::string::npos)
			warned++;
	EXPECT_EQ(2, warned);
	EXPECT_NE(std::string::npos,
		  fine.out.find("printk: bootconsole [initcon0] uses init memory and must be disabled even before the real one is ready"));
}

/* ---- boot options ---- */

TEST_F(printk_options, boot_options_and_their_messages)
{
	struct {
		const char *name, *value;
		unsigned long lpj;
		int ret;
		const char *message;
		int level;
		const char *warning;	/* printed before the message, at warning level */
	} cases[] = {
		/* Out of range, above or below (which would spin for ever): no delay. */
		{"boot_delay", "20000", 0, 0,
		 "printk: boot_delay: 0, preset_lpj: 0, lpj: 1000000, HZ: 250, loops_per_msec: 250000", 7,
		 "printk: boot_delay=20000 is outside 0 to 10000 milliseconds, ignored"},
		{"boot_delay", "-1", 0, 0,
		 "printk: boot_delay: 0, preset_lpj: 0, lpj: 1000000, HZ: 250, loops_per_msec: 250000", 7,
		 "printk: boot_delay=-1 is outside 0 to 10000 milliseconds, ignored"},
		{"boot_delay", "3", 4000000, 0,
		 "printk: boot_delay: 3, preset_lpj: 4000000, lpj: 4000000, HZ: 250, loops_per_msec: 1000000", 7},
		{"ignore_loglevel", nullptr, 0, 0, "printk: debug: ignoring loglevel setting.", 6},
		{"keep_bootcon", nullptr, 0, 0, "printk: debug: skip boot console de-registration.", 6},
		{"no_console_suspend", "", 0, 1, nullptr, 0},
		{"console_msg_format=", "syslog", 0, 1, nullptr, 0},
		{"unknown", "", 0, -ENOENT, nullptr, 0},
	};
	for (auto &c : cases) {
		printk_host_reset();
		preset_lpj = c.lpj;
		EXPECT_EQ(c.ret, param(c.name, c.value)) << c.name;
		auto r = records();
		if (c.warning) {
			ASSERT_EQ(2u, r.size()) << c.value;
			EXPECT_EQ(c.warning, r[0].text);
			EXPECT_EQ(4, r[0].level);
			r.erase(r.begin());
		}
		if (c.message) {
			ASSERT_EQ(1u, r.size()) << c.name;
			EXPECT_EQ(c.message, r[0].text);
			EXPECT_EQ(c.level, r[0].level);
		} else {
			EXPECT_TRUE(r.empty()) << c.name;
		}
	}
}

/* ---- printk-safe buffers ---- */

TEST_F(printk_safe, printk_under_logbuf_lock_goes_to_the_safe_buffer)
{
	printk("before\n");
	int n = 0;
	under_logbuf_lock([&] { n = printk("inner %d\n", 1); });
	EXPECT_EQ(8, n);
	EXPECT_EQ((std::vector<std::string>{"before"}), texts());
	EXPECT_EQ(8, printk_safe_host_len());
	printk("after\n");
	EXPECT_EQ((std::vector<std::string>{"before", "inner 1", "after"}), texts());
	EXPECT_EQ(0, printk_safe_host_len());

	/* A console driver printing while it writes lands there too, and follows later. */
	printk_host_reset();
	printk_host_set_time(false);
	static fake_console *self;
	static bool fired;
	fake_console f("f", -1, 0);
	self = &f;
	fired = false;
	f.con.write = [](console *c, const char *s, unsigned int len) {
		self->out.append(s, len);
		if (self->out.find("trigger") != std::string::npos && !fired) {
			fired = true;
			printk("from the driver\n");
		}
	};
	register_console(&f.con);
	printk("trigger\n");
	printk("next\n");
	EXPECT_NE(std::string::npos, f.out.find("trigger\nfrom the driver\nnext\n")) << f.out;
}

TEST_F(printk_safe, flush_splits_lines_at_markers_and_closes_partial_lines)
{
	under_logbuf_lock([] {
		printk(KERN_WARNING "A");
		printk(KERN_INFO "B\n");
		printk(KERN_ERR "C");
	});
	printk_safe_flush();
	auto r = records();
	ASSERT_EQ(3u, r.size());
	EXPECT_EQ("A", r[0].text);
	EXPECT_EQ(4, r[0].level);
	EXPECT_EQ("B", r[1].text);
	EXPECT_EQ(6, r[1].level);
	EXPECT_EQ("C", r[2].text);
	EXPECT_EQ(3, r[2].level);
	EXPECT_EQ(0u, state().cont_len);
}

TEST_F(printk_safe, full_buffer_counts_lost_messages)
{
	std::string line(100, 'l');
	int stored = 0, lost = 0;
	under_logbuf_lock([&] {
		for (int i = 0; i < 83; i++) {
			if (printk("%s\n", line.c_str()))
				stored++;
			else
				lost++;
		}
	});
	EXPECT_EQ(8159, printk_safe_host_len());
	EXPECT_EQ(81, stored);	/* 80 whole lines and one cut to 79 bytes */
	EXPECT_EQ(2, lost);
	printk_safe_flush();
	auto t = texts();
	ASSERT_EQ(82u, t.size());
	EXPECT_EQ(line, t[0]);
	EXPECT_EQ(std::string(79, 'l'), t[80]);
	EXPECT_EQ("Lost 2 message(s)!", t[81]);
}

TEST_F(printk_safe, inconsistent_length_is_reported_and_reset)
{
	printk_safe_host_set_len(9000);
	printk_safe_flush();
	EXPECT_EQ((std::vector<std::string>{"printk_safe_flush: internal error"}), texts());
	EXPECT_EQ(0, printk_safe_host_len());
	under_logbuf_lock([] { printk("works again\n"); });
	printk_safe_flush();
	EXPECT_EQ("works again", texts().back());
}

TEST_F(printk_safe, messages_before_init_wait_for_it)
{
	printk_safe_host_set_ready(0);
	under_logbuf_lock([] { printk("early\n"); });
	printk("ordinary\n");
	EXPECT_EQ((std::vector<std::string>{"ordinary"}), texts());
	printk_safe_init();
	EXPECT_EQ((std::vector<std::string>{"ordinary", "early"}), texts());
}

/* ---- rate limits ---- */

TEST_F(printk_limits, ratelimit_windows_bursts_and_reports)
{
	DEFINE_RATELIMIT_STATE(rs, 10, 3);
	jiffies = 1000;
	int allowed = 0;
	for (int i = 0; i < 5; i++)
		allowed += ___ratelimit(&rs, "caller");
	EXPECT_EQ(3, allowed);
	EXPECT_EQ(2, rs.missed);
	jiffies = 1010;	/* not past the window yet */
	EXPECT_EQ(0, ___ratelimit(&rs, "caller"));
	EXPECT_TRUE(records().empty());
	jiffies = 1011;
	EXPECT_EQ(1, ___ratelimit(&rs, "caller"));
	auto r = records();
	ASSERT_EQ(1u, r.size());
	EXPECT_EQ("caller: 3 callbacks suppressed", r[0].text);
	EXPECT_EQ(4, r[0].level);
	EXPECT_EQ(0, rs.missed);

	/* Report-on-release states keep counting silently. */
	DEFINE_RATELIMIT_STATE(quiet, 10, 1);
	quiet.flags = RATELIMIT_MSG_ON_RELEASE;
	___ratelimit(&quiet, "q");
	___ratelimit(&quiet, "q");
	jiffies = 2000;
	EXPECT_EQ(1, ___ratelimit(&quiet, "q"));
	EXPECT_EQ(1, quiet.missed);
	EXPECT_EQ(1u, records().size());

	/* No interval: no limit. A busy state refuses without counting. */
	DEFINE_RATELIMIT_STATE(off, 0, 0);
	EXPECT_EQ(1, ___ratelimit(&off, "o"));
	raw_spin_lock(&rs.lock);
	EXPECT_EQ(0, ___ratelimit(&rs, "caller"));
	raw_spin_unlock(&rs.lock);
	EXPECT_EQ(0, rs.missed);
}

TEST_F(printk_limits, printk_ratelimit_and_timed_ratelimit)
{
	jiffies = 1;
	int allowed = 0;
	for (int i = 0; i < 12; i++)
		allowed += printk_ratelimit();
	EXPECT_EQ(10, allowed);

	struct {
		unsigned long last, now;
		unsigned int ms;
		bool ok;
		unsigned long after;
	} cases[] = {
		{0, 500, 1000, true, 500},
		{500, 500, 1000, false, 500},
		{500, 750, 1000, false, 500},	/* 250 jiffies = 1000 ms: not more */
		{500, 751, 1000, true, 751},
		{500, 502, 5, false, 500},	/* 5 ms round up to 2 jiffies */
		{500, 503, 5, true, 503},
	};
	for (auto &c : cases) {
		unsigned long last = c.last;
		jiffies = c.now;
		EXPECT_EQ(c.ok, printk_timed_ratelimit(&last, c.ms)) << c.last << " " << c.now;
		EXPECT_EQ(c.after, last);
	}
}

} // namespace
