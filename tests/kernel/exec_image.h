/*
 * Small ELF programs for exec tests and benchmarks, built in memory, and
 * files of a RAM file system to hold them.
 */
#pragma once

#include <vemro/fs.h>
#include <vemro/namei.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <uapi/vemro/fcntl.h>
#include <uapi/vemro/elf.h>

namespace exec_image {

inline int write_file(const char *name, const void *data, size_t len, umode_t mode = 0755)
{
	struct file *f = filp_open(name, O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, mode);
	loff_t pos = 0;
	ssize_t n;

	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	n = kernel_write(f, data, len, &pos);
	/* The writer must be gone before an exec of the file. */
	__fput_sync(f);
	return n == (ssize_t)len ? 0 : -EIO;
}

inline int write_str(const char *name, const char *s) { return write_file(name, s, strlen(s)); }

/* exit_group(@code) */
inline void exit_code(unsigned char *p, unsigned char code)
{
	static const unsigned char insn[] = {0xb8, 0xe7, 0, 0, 0, 0xbf, 0, 0, 0, 0, 0x0f, 0x05};

	memcpy(p, insn, sizeof(insn));
	p[6] = code;
}

#define IMAGE_BASE  0x400000UL
#define CODE_OFFSET 0x200UL

struct elf_image {
	unsigned char bytes[0x400];
	size_t len;
};

/*
 * One program: a header, @nph program headers (the first a PT_LOAD of
 * the whole file), and code that exits with @code. Callers edit headers.
 */
inline void make_elf(struct elf_image *img, unsigned short type, unsigned char code, unsigned int nph = 1)
{
	memset(img, 0, sizeof(*img));
	img->len = CODE_OFFSET + 16;
	struct elf64_hdr *h = (struct elf64_hdr *)img->bytes;
	struct elf64_phdr *ph = (struct elf64_phdr *)(h + 1);
	unsigned long base = type == ET_EXEC ? IMAGE_BASE : 0;

	memcpy(h->e_ident, "\177ELF\2\1\1", 7);
	h->e_type = type;
	h->e_machine = EM_X86_64;
	h->e_version = 1;
	h->e_entry = base + CODE_OFFSET;
	h->e_phoff = sizeof(*h);
	h->e_ehsize = sizeof(*h);
	h->e_phentsize = sizeof(*ph);
	h->e_phnum = (unsigned short)nph;
	ph->p_type = PT_LOAD;
	ph->p_flags = PF_R | PF_W | PF_X;
	ph->p_offset = 0;
	ph->p_vaddr = ph->p_paddr = base;
	ph->p_filesz = img->len;
	ph->p_memsz = img->len + 0x2000;
	ph->p_align = 0x1000;
	exit_code(img->bytes + CODE_OFFSET, code);
}

inline struct elf64_phdr *phdr(struct elf_image *img, unsigned int i)
{
	return (struct elf64_phdr *)(img->bytes + sizeof(struct elf64_hdr)) + i;
}

} // namespace exec_image
