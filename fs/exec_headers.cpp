/*
 * The checks exec makes on the headers of a file it is given, kept apart
 * from the loaders so that the host tests and the fuzz targets run them
 * over arbitrary bytes. Every length and offset comes from the file and
 * is checked with arithmetic that cannot wrap.
 */
#include <vemro/exec_headers.h>
#include <vemro/errno.h>
#include <vemro/string.h>

int elf_check_file_header(const struct elf64_hdr *hdr)
{
	if (hdr->e_ident[0] != ELFMAG0 || hdr->e_ident[1] != ELFMAG1 || hdr->e_ident[2] != ELFMAG2 ||
	    hdr->e_ident[3] != ELFMAG3)
		return -ENOEXEC;
	if (hdr->e_type != ET_EXEC && hdr->e_type != ET_DYN)
		return -ENOEXEC;
	if (hdr->e_machine != EM_X86_64)
		return -ENOEXEC;
	return 0;
}

size_t elf_phdrs_size(const struct elf64_hdr *hdr)
{
	size_t size;

	if (hdr->e_phentsize != sizeof(struct elf64_phdr))
		return 0;
	size = (size_t)hdr->e_phnum * sizeof(struct elf64_phdr);
	if (size == 0 || size > ELF_PHDRS_MAX)
		return 0;
	/* The table must lie inside what a file offset can address. */
	if (hdr->e_phoff > (u64)LLONG_MAX - size)
		return 0;
	return size;
}

int elf_check_interp_phdr(const struct elf64_phdr *phdr)
{
	if (phdr->p_filesz < ELF_INTERP_MIN || phdr->p_filesz > ELF_INTERP_MAX)
		return -ENOEXEC;
	if (phdr->p_offset > (u64)LLONG_MAX - phdr->p_filesz)
		return -ENOEXEC;
	return 0;
}

int elf_check_interp_name(const char *name, size_t len)
{
	if (len < ELF_INTERP_MIN || name[len - 1] != '\0')
		return -ENOEXEC;
	return 0;
}

int elf_check_load_segments(const struct elf64_phdr *phdrs, unsigned int nr, unsigned long task_size)
{
	const struct elf64_phdr *prev = nullptr;

	for (unsigned int i = 0; i < nr; i++) {
		const struct elf64_phdr *p = &phdrs[i];

		if (p->p_type != PT_LOAD)
			continue;
		if (p->p_vaddr >= task_size || p->p_filesz > p->p_memsz || p->p_memsz > task_size ||
		    task_size - p->p_memsz < p->p_vaddr)
			return -EINVAL;
		if (p->p_offset > (u64)LLONG_MAX - p->p_filesz)
			return -EINVAL;
		/* Loadable segments come in address order and share no byte: a later one would overwrite. */
		if (prev && p->p_vaddr < prev->p_vaddr + prev->p_memsz)
			return -EINVAL;
		prev = p;
	}
	return 0;
}

unsigned long total_mapping_size(const struct elf64_phdr *phdrs, unsigned int nr)
{
	int first = -1, last = -1;

	for (unsigned int i = 0; i < nr; i++) {
		if (phdrs[i].p_type != PT_LOAD)
			continue;
		if (first < 0)
			first = (int)i;
		last = (int)i;
	}
	if (first < 0)
		return 0;
	return phdrs[last].p_vaddr + phdrs[last].p_memsz - (phdrs[first].p_vaddr & ~(u64)(ELF_MIN_ALIGN - 1));
}

static bool spacetab(char c)
{
	return c == ' ' || c == '\t';
}

int script_parse_line(char *buf, size_t size, char **name, char **arg)
{
	char *last = buf + size - 1, *end, *cp;

	if (size < 3 || buf[0] != '#' || buf[1] != '!')
		return -ENOEXEC;
	end = (char *)memchr(buf, '\n', size);
	if (!end) {
		/* No newline in the buffer: the arguments may be cut, the name may not. */
		for (cp = buf + 2; cp <= last && spacetab(*cp); cp++)
			;
		if (cp > last)
			return -ENOEXEC;
		for (; cp <= last && *cp && !spacetab(*cp); cp++)
			;
		if (cp > last)
			return -ENOEXEC;
		end = last;
	}
	*end = '\0';
	while (end > buf + 2) {
		end--;
		if (!spacetab(*end))
			break;
		*end = '\0';
	}
	for (cp = buf + 2; spacetab(*cp); cp++)
		;
	if (*cp == '\0')
		return -ENOEXEC;
	*name = cp;
	for (; *cp && !spacetab(*cp); cp++)
		;
	while (spacetab(*cp))
		*cp++ = '\0';
	*arg = *cp ? cp : nullptr;
	return 0;
}
