/*
 * The generated system-call tables against the description they come
 * from: every slot the description names holds that call's entry, every
 * other slot the -ENOSYS entry, and a malformed description stops the build.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

/* The slots each table should have, read from the description with its stated rules. */
struct expected_tables {
	std::map<std::string, std::map<unsigned, std::string>> slots;
};

expected_tables read_description(const char *path)
{
	expected_tables t;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line)) {
		line = line.substr(0, line.find('#'));
		std::istringstream fields(line);
		std::string abi, name, entry;
		unsigned nr;
		if (!(fields >> abi >> nr >> name))
			continue;
		fields >> entry;
		if (abi == "common") {
			t.slots["64"][nr] = "__x64_sys_" + name;
			t.slots["x32"][nr] = "__x64_sys_" + name;
		} else if (abi == "64") {
			t.slots["64"][nr] = "__x64_sys_" + name;
		} else if (abi == "x32") {
			t.slots["x32"][nr] = entry.empty() ? "__x32_compat_sys_" + name : entry;
		} else if (abi == "i386") {
			t.slots["i386"][nr] = (entry == "compat" ? "__ia32_compat_sys_" : "__ia32_sys_") + name;
		}
	}
	return t;
}

/* The entries of one generated table, in slot order, as the generated source names them. */
std::vector<std::string> generated_slots(const char *var)
{
	std::ifstream in(VEMRO_SYSCALL_TABLES);
	std::string line, head = std::string("const sys_call_ptr_t ") + var + "[";
	std::vector<std::string> out;
	bool inside = false;
	while (std::getline(in, line)) {
		if (!inside) {
			inside = line.rfind(head, 0) == 0;
			continue;
		}
		if (line == "};")
			break;
		out.push_back(line.substr(1, line.size() - 2));
	}
	return out;
}

struct table_case {
	const char *abi, *var;
	unsigned size, named;
};

const table_case tables[] = {
	{"64", "sys_call_table", 436, 332},
	{"i386", "ia32_sys_call_table", 436, 405},
	{"x32", "x32_sys_call_table", 548, 295 + 36},
};

} // namespace

TEST(syscall_tables, every_slot_follows_the_description)
{
	expected_tables want = read_description(VEMRO_SYSCALL_TBL);
	for (const auto &tc : tables) {
		SCOPED_TRACE(tc.abi);
		const auto &named = want.slots[tc.abi];
		EXPECT_EQ(tc.named, named.size());
		std::vector<std::string> got = generated_slots(tc.var);
		ASSERT_EQ(tc.size, got.size());
		for (unsigned nr = 0; nr < tc.size; nr++) {
			auto it = named.find(nr);
			bool hole = it == named.end();
			EXPECT_EQ(hole ? "__ia32_sys_ni_syscall" : it->second, got[nr]) << "slot " << nr;
		}
	}
	/* The native table's 436 slots: 104 of them have no call. */
	EXPECT_EQ(104u, 436 - want.slots["64"].size());
	/* Every entry a slot names has a weak -ENOSYS default, so a call without code links. */
	std::ifstream in(VEMRO_SYSCALL_TABLES);
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	for (const auto &[abi, slots] : want.slots)
		for (const auto &[nr, sym] : slots)
			EXPECT_NE(std::string::npos,
				  text.find("long " + sym + "(const struct pt_regs *) __attribute__((weak, alias(\"__syscall_absent\")));"))
				<< sym;
}

TEST(syscall_tables, a_malformed_description_stops_the_build)
{
	const struct {
		const char *text, *message;
		const char *where = "bad.tbl:3:";
	} cases[] = {
		{"common 0 read\ncommon 0 write\n", "slot 0 of the 64 table is taken twice", "bad.tbl:4:"},
		{"64 436 late\n", "number 436 beyond the 64 table's 436 slots"},
		{"x32 548 late\n", "beyond the x32 table's 548 slots"},
		{"arm 1 read\n", "unknown abi 'arm'"},
		{"common x read\n", "bad number 'x'"},
		{"common 1\n", "expected <abi> <number> <name>"},
		{"common 1 Read\n", "bad name"},
		{"common 1 read my_entry\n", "64-bit entries take their name from the call"},
		{"i386 1 exit odd\n", "a 32-bit entry is plain or compat"},
	};
	char dir[] = "/tmp/syscall-tbl-XXXXXX";
	ASSERT_NE(nullptr, mkdtemp(dir));
	std::string tbl = std::string(dir) + "/bad.tbl", out = std::string(dir) + "/out.cpp",
		    err = std::string(dir) + "/err";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		std::ofstream(tbl) << "# a comment line\n\n" << c.text;
		std::remove(out.c_str());
		std::string cmd = std::string(VEMRO_PYTHON) + " " + VEMRO_GEN_SYSCALLS + " " + tbl + " " + out +
				  " 2>" + err;
		EXPECT_NE(0, std::system(cmd.c_str()));
		std::ifstream e(err);
		std::string msg((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
		EXPECT_NE(std::string::npos, msg.find(c.message)) << msg;
		/* The line is named, counting the comment and the blank line. */
		EXPECT_NE(std::string::npos, msg.find(c.where)) << msg;
		EXPECT_FALSE(std::ifstream(out).good());
	}
	std::remove(tbl.c_str());
	std::remove(err.c_str());
	rmdir(dir);
}
