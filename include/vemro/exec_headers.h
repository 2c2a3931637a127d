/*
 * The checks exec makes on the start of a file before it commits to it:
 * the ELF file and program headers, and the "#!" line of a script. Pure
 * functions over the bytes already read; they never touch user memory.
 */
#pragma once

#include <vemro/types.h>
#include <uapi/vemro/elf.h>

/* The bytes of a file exec reads first (zero-padded when the file is shorter). */
#define BINPRM_BUF_SIZE 256
/* The largest program-header table, and an interpreter name's bounds. */
#define ELF_MIN_ALIGN    4096
#define ELF_PHDRS_MAX    4096
#define ELF_INTERP_MIN   2
#define ELF_INTERP_MAX   4096

__BEGIN_DECLS
/* 0 for an x86-64 executable or position-independent file, -ENOEXEC otherwise. */
int elf_check_file_header(const struct elf64_hdr *hdr);
/* The bytes of the program-header table (56-byte entries, 1 to 4096 bytes in all), 0 when it is malformed. */
size_t elf_phdrs_size(const struct elf64_hdr *hdr);
/* A PT_INTERP entry names 2 to 4096 bytes inside the file range it can address: 0 or -ENOEXEC. */
int elf_check_interp_phdr(const struct elf64_phdr *phdr);
/* The interpreter name read from the file ends in its zero byte: 0 or -ENOEXEC. */
int elf_check_interp_name(const char *name, size_t len);
/*
 * Every PT_LOAD lies below @task_size, holds no more file than memory,
 * has a file range that does not wrap, and starts at or above the end of
 * the one before it: 0 or -EINVAL.
 */
int elf_check_load_segments(const struct elf64_phdr *phdrs, unsigned int nr, unsigned long task_size);
/* From the page start of the first PT_LOAD to the end of the last one's memory; 0 without any. */
unsigned long total_mapping_size(const struct elf64_phdr *phdrs, unsigned int nr);

/*
 * Splits the "#!" line at the start of @buf (@size bytes) in place: the
 * interpreter name and the single optional argument (null when there is
 * none). -ENOEXEC when @buf is no script, names no interpreter, or the
 * name would be cut off by the end of @buf.
 */
int script_parse_line(char *buf, size_t size, char **name, char **arg);
__END_DECLS
