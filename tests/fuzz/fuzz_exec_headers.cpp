/*
 * The exec header checks and the "#!" parser over arbitrary files. The
 * input is an ELF file image: the file header, its program-header table
 * where the header says, and the first bytes as a "#!" line. Nothing may
 * be read outside the input (each piece is copied to a heap block of
 * exactly its size), and what the checks accept must hold up: the table
 * lies inside the file, accepted segments stay below the top, and the
 * script name and argument lie inside the line buffer.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include "host_hooks.h"
#include <vemro/exec_headers.h>

static constexpr unsigned long TASK_TOP = 0x7ffffffff000UL;

static void check_script(const uint8_t *data, size_t size)
{
	size_t n = size < BINPRM_BUF_SIZE ? size : BINPRM_BUF_SIZE;
	/* Exactly the buffer's size: the parser must stay inside it. */
	char *buf = (char *)calloc(1, BINPRM_BUF_SIZE);
	char *name = nullptr, *arg = nullptr;

	__builtin_memcpy(buf, data, n);
	if (script_parse_line(buf, BINPRM_BUF_SIZE, &name, &arg) == 0) {
		if (name < buf + 2 || name >= buf + BINPRM_BUF_SIZE || !*name)
			abort();
		if (!__builtin_memchr(name, 0, buf + BINPRM_BUF_SIZE - name))
			abort();
		if (arg && (arg <= name || arg >= buf + BINPRM_BUF_SIZE || !*arg))
			abort();
	}
	free(buf);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vemro_host_set_quiet(1);
	check_script(data, size);
	if (size < sizeof(struct elf64_hdr))
		return 0;

	struct elf64_hdr *hdr = (struct elf64_hdr *)malloc(sizeof(*hdr));
	__builtin_memcpy(hdr, data, sizeof(*hdr));
	if (elf_check_file_header(hdr) == 0 && data[0] != 0x7f)
		abort();
	size_t tsize = elf_phdrs_size(hdr);
	if (tsize && (tsize % sizeof(struct elf64_phdr) || tsize > ELF_PHDRS_MAX))
		abort();
	/* The loader reads the table from the file: a short read refuses it. */
	if (!tsize || hdr->e_phoff > size || size - hdr->e_phoff < tsize) {
		free(hdr);
		return 0;
	}
	unsigned int nr = (unsigned int)(tsize / sizeof(struct elf64_phdr));
	struct elf64_phdr *ph = (struct elf64_phdr *)malloc(tsize);
	__builtin_memcpy(ph, data + hdr->e_phoff, tsize);

	for (unsigned int i = 0; i < nr; i++) {
		if (ph[i].p_type != PT_INTERP || elf_check_interp_phdr(&ph[i]))
			continue;
		if (ph[i].p_filesz < ELF_INTERP_MIN || ph[i].p_filesz > ELF_INTERP_MAX)
			abort();
		if (ph[i].p_offset > size || size - ph[i].p_offset < ph[i].p_filesz)
			continue;
		char *name = (char *)malloc(ph[i].p_filesz);
		__builtin_memcpy(name, data + ph[i].p_offset, ph[i].p_filesz);
		if (elf_check_interp_name(name, ph[i].p_filesz) == 0 && name[ph[i].p_filesz - 1])
			abort();
		free(name);
		break;
	}
	if (elf_check_load_segments(ph, nr, TASK_TOP) == 0) {
		unsigned long total = total_mapping_size(ph, nr);
		for (unsigned int i = 0; i < nr; i++) {
			if (ph[i].p_type != PT_LOAD)
				continue;
			if (ph[i].p_vaddr + ph[i].p_memsz > TASK_TOP || ph[i].p_filesz > ph[i].p_memsz)
				abort();
		}
		if (total > TASK_TOP)
			abort();
	}
	free(ph);
	free(hdr);
	return 0;
}
