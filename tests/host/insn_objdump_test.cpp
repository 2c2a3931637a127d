/*
 * The decoder against objdump: every instruction of the built image's code,
 * and a large set of generated encodings across the opcode maps, must get
 * the length objdump gives them.
 */
#include "tool_streams.h"
#include <vtest.h>
#include <asm/insn.h>
#include <cstring>
#include <map>
#include <sstream>

namespace {

struct dis_line {
	unsigned long addr;
	tool::bytes raw;
	std::string text;
};

/* objdump's listing, one entry per instruction, in address order per section. */
std::vector<std::vector<dis_line>> objdump(const std::string &args)
{
	std::vector<std::vector<dis_line>> sections;
	std::string cmd = "objdump --insn-width=16 -w " + args + " 2>/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return sections;
	char line[4096];
	while (fgets(line, sizeof(line), p)) {
		if (!strncmp(line, "Disassembly of section", 22)) {
			sections.emplace_back();
			continue;
		}
		char *colon = strchr(line, ':');
		if (sections.empty() || !colon || colon[1] != '\t')
			continue;
		dis_line d;
		char *end;
		d.addr = strtoul(line, &end, 16);
		if (end != colon)
			continue;
		char *hexs = colon + 2, *tab = strchr(hexs, '\t');
		std::string h(hexs, tab ? tab - hexs : strlen(hexs));
		std::istringstream in(h);
		std::string byte;
		while (in >> byte)
			d.raw.push_back((unsigned char)strtoul(byte.c_str(), nullptr, 16));
		d.text = tab ? tab + 1 : "";
		while (!d.text.empty() && (d.text.back() == '\n' || d.text.back() == ' '))
			d.text.pop_back();
		if (!d.raw.empty())
			sections.back().push_back(d);
	}
	pclose(p);
	return sections;
}

bool objdump_gave_up(const dis_line &d)
{
	return d.text.find("(bad)") != std::string::npos || d.text.empty();
}

std::string hex_spaced(const unsigned char *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
		s += ' ';
	}
	return s;
}

VTEST(insn_objdump, whole_image_text)
{
	auto sections = objdump("-d " VEMRO_KERNIMAGE);
	size_t checked = 0, mismatches = 0;
	std::string report;

	ASSERT_FALSE(sections.empty()) << "objdump gave nothing for " VEMRO_KERNIMAGE;
	for (const auto &sec : sections) {
		for (size_t i = 0; i < sec.size(); i++) {
			const dis_line &d = sec[i];
			if (objdump_gave_up(d))
				continue;
			/* The decoder sees what follows too, as it would in memory. */
			tool::bytes buf = d.raw;
			for (size_t j = i + 1; j < sec.size() && buf.size() < MAX_INSN_SIZE; j++) {
				if (sec[j].addr != sec[j - 1].addr + sec[j - 1].raw.size())
					break;
				buf.insert(buf.end(), sec[j].raw.begin(), sec[j].raw.end());
			}
			struct insn insn;
			kernel_insn_init(&insn, buf.data(), (int)buf.size());
			insn_get_length(&insn);
			checked++;
			if (!insn_complete(&insn) || insn.length != d.raw.size()) {
				if (mismatches++ < 20)
					report += hex_spaced(d.raw.data(), d.raw.size()) + " (" + d.text + "): decoded " +
						  std::to_string(insn.length) +
						  (insn_complete(&insn) ? "" : " incomplete") + "\n";
			}
		}
	}
	EXPECT_GT(checked, 50000u) << "too little of the image was decoded to mean anything";
	EXPECT_EQ(mismatches, 0u) << "of " << checked << " instructions:\n" << report;
}

/*
 * Generated encodings: one instruction per 31-byte slot, padded with NOPs so
 * objdump is back in step at every slot. Prefixes are at most one per kind,
 * as objdump prints conflicting ones on their own, and a SIMD prefix comes
 * last, as assemblers put it (the decoder picks the variant by the last
 * prefix). Two rules of the decoder differ from objdump on purpose and are
 * left out: 0x66 does not shrink a forced-64 operand (branches, push), and
 * MOV to or from control and debug registers reads its ModRM like any other.
 */
struct generated {
	tool::bytes image;
	size_t count;
};

constexpr size_t slot = 31;

bool left_out(const tool::bytes &ins)
{
	struct insn insn;
	kernel_insn_init(&insn, ins.data(), (int)ins.size());
	insn_get_modrm(&insn);
	bool opsize = false;
	for (int i = 0; i < insn.prefixes.nbytes; i++)
		opsize |= ins[i] == 0x66;
	if (opsize && inat_is_force64(insn.attr))
		return true;
	if (insn.opcode.nbytes == 2 && insn.opcode.bytes[0] == 0x0f &&
	    (insn.opcode.bytes[1] & 0xfc) == 0x20)
		return true;
	/* A repeat prefix on an opcode with no form for it is undefined; objdump ignores the prefix. */
	int lp = insn.vex_prefix.nbytes ? 0 : insn_last_prefix_id(&insn);
	if ((lp == 2 || lp == 3) && insn.opcode.nbytes == 2 && !insn.attr) {
		insn_attr_t plain = inat_get_escape_attribute(insn.opcode.bytes[1], 0,
							      INAT_MAKE_ESCAPE(INAT_ESC_0F));
		return plain != 0;
	}
	return false;
}

generated generate(unsigned seed, size_t count)
{
	static const unsigned char segs[] = {0x2e, 0x3e, 0x26, 0x36, 0x64, 0x65};
	tool::rng r(seed);
	generated g{{}, count};

	while (g.image.size() < count * slot) {
		tool::bytes ins;
		auto rnd = [&](unsigned m) { return (unsigned)(r.next() % m); };
		bool vex = rnd(4) == 0;

		if (!vex) {
			if (rnd(12) == 0)
				ins.push_back(segs[rnd(6)]);
			if (rnd(12) == 0)
				ins.push_back(0x67);
			if (rnd(5) == 0)
				ins.push_back(0x66);
			if (rnd(6) == 0)
				ins.push_back(rnd(2) ? 0xf3 : 0xf2);
			if (rnd(3) == 0)
				ins.push_back(0x40 | rnd(16));
			unsigned op;
			switch (rnd(4)) {
			case 0:
				/* One-byte map, without prefixes, escapes and fwait (objdump joins it to what follows). */
				do
					op = rnd(256);
				while (inat_is_legacy_prefix(inat_get_opcode_attribute(op)) ||
				       inat_is_rex_prefix(inat_get_opcode_attribute(op)) ||
				       inat_is_vex_prefix(inat_get_opcode_attribute(op)) || op == 0x0f ||
				       op == 0x9b);
				ins.push_back(op);
				break;
			case 1:
				ins.push_back(0x0f);
				do
					op = rnd(256);
				while (op == 0x38 || op == 0x3a);
				ins.push_back(op);
				break;
			case 2:
				ins.push_back(0x0f);
				ins.push_back(0x38);
				ins.push_back(rnd(256));
				break;
			default:
				ins.push_back(0x0f);
				ins.push_back(0x3a);
				ins.push_back(rnd(256));
				break;
			}
		} else if (rnd(2)) {
			ins.push_back(0xc5);
			ins.push_back(rnd(256));
			ins.push_back(rnd(256));
		} else {
			ins.push_back(0xc4);
			ins.push_back((rnd(8) << 5) | (1 + rnd(3)));
			ins.push_back(rnd(256));
			ins.push_back(rnd(256));
		}
		while (ins.size() < MAX_INSN_SIZE)
			ins.push_back(rnd(256));
		ins.resize(MAX_INSN_SIZE);
		if (left_out(ins))
			continue;
		ins.resize(slot, 0x90);
		g.image.insert(g.image.end(), ins.begin(), ins.end());
	}
	return g;
}

VTEST(insn_objdump, generated_encodings)
{
	const size_t count = 40000;
	generated g = generate(13, count);
	char path[] = "/tmp/vemro-insn-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, g.image.data(), g.image.size()), (ssize_t)g.image.size());
	close(fd);
	auto sections = objdump(std::string("-D -b binary -m i386:x86-64 ") + path);
	unlink(path);
	ASSERT_EQ(sections.size(), 1u);

	std::map<unsigned long, const dis_line *> at;
	for (const dis_line &d : sections[0])
		at[d.addr] = &d;
	size_t checked = 0, mismatches = 0;
	std::string report;
	for (size_t n = 0; n < count; n++) {
		auto it = at.find(n * slot);
		ASSERT_TRUE(it != at.end()) << "objdump lost step at slot " << n;
		const dis_line &d = *it->second;
		if (objdump_gave_up(d))
			continue;
		struct insn insn;
		kernel_insn_init(&insn, &g.image[n * slot], MAX_INSN_SIZE);
		insn_get_length(&insn);
		checked++;
		if (!insn_complete(&insn) || insn.length != d.raw.size()) {
			if (mismatches++ < 40)
				report += hex_spaced(&g.image[n * slot], d.raw.size()) + " (" + d.text + "): decoded " +
					  std::to_string(insn.length) + "\n";
		}
	}
	/* objdump calls many random encodings bad; a quarter left is still thousands. */
	EXPECT_GT(checked, count / 4);
	EXPECT_EQ(mismatches, 0u) << "of " << checked << " instructions:\n" << report;
}

} // namespace
