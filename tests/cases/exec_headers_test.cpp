/*
 * The checks on ELF headers and "#!" lines over crafted files, good and
 * bad. On the host every "#!" buffer sits in a heap block of exactly its
 * size, so a read past its end is caught.
 */
#include <vtest.h>
#include <vemro/exec_headers.h>
#include <vemro/errno.h>
#include <vemro/string.h>
#include <vemro/slab.h>

namespace {

struct elf64_hdr good_header(u16 type = ET_EXEC)
{
	struct elf64_hdr h = {};

	h.e_ident[0] = ELFMAG0;
	h.e_ident[1] = ELFMAG1;
	h.e_ident[2] = ELFMAG2;
	h.e_ident[3] = ELFMAG3;
	h.e_type = type;
	h.e_machine = EM_X86_64;
	h.e_phoff = 64;
	h.e_phentsize = sizeof(struct elf64_phdr);
	h.e_phnum = 2;
	return h;
}

struct elf64_phdr load(u64 vaddr, u64 filesz, u64 memsz, u64 offset = 0)
{
	struct elf64_phdr p = {};

	p.p_type = PT_LOAD;
	p.p_flags = PF_R;
	p.p_vaddr = vaddr;
	p.p_filesz = filesz;
	p.p_memsz = memsz;
	p.p_offset = offset;
	return p;
}

constexpr unsigned long TASK_TOP = 0x7ffffffff000UL;

} // namespace

VTEST(exec_headers, file_headers)
{
	struct elf64_hdr h = good_header();
	VEXPECT_EQ(0, elf_check_file_header(&h));
	h = good_header(ET_DYN);
	VEXPECT_EQ(0, elf_check_file_header(&h));

	/* Each field on its own spoils the header. */
	const struct {
		int field;
		u64 value;
	} bad[] = {
		{0, 0x7e}, {1, 'e'}, {2, 'l'}, {3, 0}, {4, 1 /* ET_REL */}, {4, 4 /* ET_CORE */}, {4, 0},
		{5, 3 /* i386 */}, {5, 0},
	};
	for (const auto &b : bad) {
		h = good_header();
		if (b.field < 4)
			h.e_ident[b.field] = (unsigned char)b.value;
		else if (b.field == 4)
			h.e_type = (u16)b.value;
		else
			h.e_machine = (u16)b.value;
		VEXPECT_EQ(-ENOEXEC, elf_check_file_header(&h));
	}
	/* The other identification bytes are not looked at. */
	h = good_header();
	h.e_ident[4] = 1;
	h.e_ident[5] = 2;
	VEXPECT_EQ(0, elf_check_file_header(&h));
}

VTEST(exec_headers, program_header_table_bounds)
{
	const struct {
		u16 entsize, num;
		u64 phoff;
		size_t expect;
	} cases[] = {
		{56, 1, 64, 56},
		{56, 73, 64, 73 * 56},
		/* 74 entries no longer fit in 4096 bytes. */
		{56, 74, 64, 0},
		{56, 0, 64, 0},
		{56, 0xffff, 64, 0},
		{32, 2, 64, 0},
		{64, 2, 64, 0},
		/* A table past the end of every file. */
		{56, 2, ~0ULL - 8, 0},
		{56, 2, (u64)LLONG_MAX - 111, 0},
		{56, 2, (u64)LLONG_MAX - 112, 112},
	};
	for (const auto &c : cases) {
		struct elf64_hdr h = good_header();
		h.e_phentsize = c.entsize;
		h.e_phnum = c.num;
		h.e_phoff = c.phoff;
		VEXPECT_EQ(c.expect, elf_phdrs_size(&h));
	}
}

VTEST(exec_headers, interpreter_names)
{
	const struct {
		u64 filesz, offset;
		int expect;
	} entries[] = {
		{1, 0, -ENOEXEC}, {2, 0, 0}, {4096, 0x1000, 0}, {4097, 0, -ENOEXEC}, {0, 0, -ENOEXEC},
		{~0ULL, 0, -ENOEXEC}, {16, ~0ULL - 4, -ENOEXEC},
	};
	for (const auto &e : entries) {
		struct elf64_phdr p = {};
		p.p_type = PT_INTERP;
		p.p_filesz = e.filesz;
		p.p_offset = e.offset;
		VEXPECT_EQ(e.expect, elf_check_interp_phdr(&p));
	}
	static const char good[] = "/lib/ld.so";
	VEXPECT_EQ(0, elf_check_interp_name(good, sizeof(good)));
	/* Without its zero byte the name would run on into whatever follows. */
	VEXPECT_EQ(-ENOEXEC, elf_check_interp_name(good, sizeof(good) - 1));
	VEXPECT_EQ(-ENOEXEC, elf_check_interp_name(good, 1));
}

VTEST(exec_headers, loadable_segments)
{
	const struct {
		struct elf64_phdr a, b;
		int expect;
	} cases[] = {
		{load(0x400000, 0x1000, 0x1000), load(0x401000, 0x100, 0x2000, 0x1000), 0},
		/* Sharing a page but no byte is fine. */
		{load(0x400000, 0x800, 0x800), load(0x400800, 0x100, 0x100, 0x800), 0},
		/* More file than memory. */
		{load(0x400000, 0x2000, 0x1000), load(0x402000, 0, 0), -EINVAL},
		/* Overlapping, or out of address order. */
		{load(0x400000, 0x1000, 0x2000), load(0x401000, 0x100, 0x100), -EINVAL},
		{load(0x402000, 0x1000, 0x1000), load(0x400000, 0x100, 0x100), -EINVAL},
		/* Huge, or reaching the top of the user range. */
		{load(0x400000, 0, TASK_TOP + 1), load(0, 0, 0), -EINVAL},
		{load(0x400000, 0, TASK_TOP - 0x3ff000), load(0, 0, 0), -EINVAL},
		{load(0x400000, 0, TASK_TOP - 0x400000), load(TASK_TOP, 0, 0), -EINVAL},
		{load(~0ULL - 0xfff, 0, 0x1000), load(0, 0, 0), -EINVAL},
		/* A file range that wraps. */
		{load(0x400000, 0x1000, 0x1000, ~0ULL - 0x10), load(0x401000, 0, 0), -EINVAL},
	};
	for (const auto &c : cases) {
		struct elf64_phdr ph[3] = {c.a, {}, c.b};
		ph[1].p_type = PT_GNU_STACK;
		/* A zero-sized second entry stands for none. */
		unsigned int nr = c.b.p_memsz || c.b.p_vaddr ? 3 : 1;
		VEXPECT_EQ(c.expect, elf_check_load_segments(ph, nr, TASK_TOP));
	}
}

VTEST(exec_headers, total_mapping_size)
{
	struct elf64_phdr ph[4] = {{}, load(0x400123, 0x100, 0x200), {}, load(0x600000, 0x10, 0x3000)};
	ph[0].p_type = PT_INTERP;
	ph[2].p_type = PT_GNU_STACK;
	VEXPECT_EQ(0x203000UL, total_mapping_size(ph, 4));
	VEXPECT_EQ(0x323UL, total_mapping_size(ph, 2));
	VEXPECT_EQ(0UL, total_mapping_size(ph, 1));
}

namespace {

struct parsed {
	int ret;
	char name[BINPRM_BUF_SIZE];
	char arg[BINPRM_BUF_SIZE];
	bool has_arg;
};

/* Parses the first @size bytes of @bytes (@len of them given, the rest zero) in a buffer of exactly @size. */
parsed parse(const char *bytes, size_t len, size_t size = BINPRM_BUF_SIZE)
{
	parsed out = {};
	char *buf = (char *)kzalloc(size, GFP_KERNEL);
	char *name = nullptr, *arg = nullptr;

	if (!buf) {
		out.ret = -ENOMEM;
		return out;
	}
	memcpy(buf, bytes, len < size ? len : size);
	out.ret = script_parse_line(buf, size, &name, &arg);
	if (out.ret == 0) {
		strscpy(out.name, name, sizeof(out.name));
		out.has_arg = arg != nullptr;
		if (arg)
			strscpy(out.arg, arg, sizeof(out.arg));
	}
	kfree(buf);
	return out;
}

bool parse_matches(const char *text, int ret, const char *name = nullptr, const char *arg = nullptr)
{
	parsed p = parse(text, strlen(text));

	if (p.ret != ret)
		return false;
	if (ret)
		return true;
	return !strcmp(p.name, name) && p.has_arg == (arg != nullptr) && (!arg || !strcmp(p.arg, arg));
}

} // namespace

VTEST(exec_headers, script_lines)
{
	const struct {
		const char *text;
		int ret;
		const char *name, *arg;
	} cases[] = {
		{"#!/bin/sh\n", 0, "/bin/sh", nullptr},
		{"#! /bin/sh -e\necho", 0, "/bin/sh", "-e"},
		/* One argument, inner blanks kept; trailing blanks trimmed. */
		{"#!/usr/bin/env python3 -u  \t\n", 0, "/usr/bin/env", "python3 -u"},
		/* A carriage return stays part of what it ends. */
		{"#!/bin/sh\r\n", 0, "/bin/sh\r", nullptr},
		{"#!/bin/sh -x\r\n", 0, "/bin/sh", "-x\r"},
		/* No newline: the zero padding ends the line. */
		{"#!/bin/sh", 0, "/bin/sh", nullptr},
		{"#!\t/bin/sh\t-x", 0, "/bin/sh", "-x"},
		{"#!", -ENOEXEC},
		{"#!   \t \n/bin/sh", -ENOEXEC},
		{"#!\n", -ENOEXEC},
		{"#/bin/sh\n", -ENOEXEC},
		{"!#/bin/sh\n", -ENOEXEC},
		{"\x7f" "ELF", -ENOEXEC},
		{"", -ENOEXEC},
	};
	for (const auto &c : cases)
		VEXPECT_TRUE(parse_matches(c.text, c.ret, c.name, c.arg));
	/* Buffers too small to hold a marker and a name. */
	VEXPECT_EQ(-ENOEXEC, parse("#!", 2, 2).ret);
	VEXPECT_EQ(0, parse("#!a", 3, 4).ret);
}

VTEST(exec_headers, script_lines_that_fill_the_buffer)
{
	char line[BINPRM_BUF_SIZE + 64];

	/* Only blanks to the end of the buffer. */
	memset(line, ' ', sizeof(line));
	line[0] = '#';
	line[1] = '!';
	VEXPECT_EQ(-ENOEXEC, parse(line, sizeof(line)).ret);

	/* The name ends inside the buffer, the argument runs past it: cut before the last byte. */
	memcpy(line + 2, "/bin/sh ", 8);
	memset(line + 10, 'a', sizeof(line) - 10);
	parsed p = parse(line, sizeof(line));
	VEXPECT_EQ(0, p.ret);
	VEXPECT_STREQ("/bin/sh", p.name);
	VEXPECT_TRUE(p.has_arg);
	VEXPECT_EQ((size_t)BINPRM_BUF_SIZE - 11, strlen(p.arg));

	/* A name that reaches the end of the buffer would be cut: refused. */
	memset(line + 2, 'b', sizeof(line) - 2);
	VEXPECT_EQ(-ENOEXEC, parse(line, sizeof(line)).ret);
	/* A name ending on the very last byte of the buffer still fits. */
	line[BINPRM_BUF_SIZE - 1] = ' ';
	p = parse(line, sizeof(line));
	VEXPECT_EQ(0, p.ret);
	VEXPECT_EQ((size_t)BINPRM_BUF_SIZE - 3, strlen(p.name));
	VEXPECT_FALSE(p.has_arg);
}
