/*
 * The ELF program loader: 64-bit x86-64 executables at fixed addresses
 * or position-independent, with or without a program interpreter. The
 * header checks live in exec_headers.cpp; this maps the segments, sets
 * up the break and builds the initial stack.
 *
 * File mappings do not exist yet, so a segment is mapped as anonymous
 * private memory, filled from the file and then given its protection;
 * the program sees the same bytes and protections as with a mapping.
 */
#include <vemro/binfmts.h>
#include <vemro/fs.h>
#include <vemro/mm.h>
#include <vemro/mm_struct.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/cred.h>
#include <vemro/uaccess.h>
#include <vemro/random.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <uapi/vemro/mman.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/cpufeature.h>
#include <asm/switch_to.h>

int randomize_va_space = 2;

/* Where position-independent programs with an interpreter load: two thirds of the user space. */
#define ELF_ET_DYN_BASE 0x555555554aaaUL
#define ELF_PLATFORM    "x86_64"

#define ELF_PAGESTART(v)  ((v) & ~(unsigned long)(ELF_MIN_ALIGN - 1))
#define ELF_PAGEOFFSET(v) ((v) & (ELF_MIN_ALIGN - 1))
#define ELF_PAGEALIGN(v)  (((v) + ELF_MIN_ALIGN - 1) & ~(unsigned long)(ELF_MIN_ALIGN - 1))

static int load_elf_binary(struct vemro_binprm *bprm);

struct vemro_binfmt elf_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_elf_binary,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = ELF_MIN_ALIGN,
};

static bool bad_addr(unsigned long x)
{
	return x >= TASK_SIZE_MAX;
}

static unsigned long make_prot(u32 p_flags)
{
	unsigned long prot = 0;

	if (p_flags & PF_R)
		prot |= PROT_READ;
	if (p_flags & PF_W)
		prot |= PROT_WRITE;
	if (p_flags & PF_X)
		prot |= PROT_EXEC;
	return prot;
}

static int set_brk(unsigned long start, unsigned long end, unsigned long prot)
{
	start = ELF_PAGEALIGN(start);
	end = ELF_PAGEALIGN(end);
	if (end > start) {
		int error = vm_brk_flags(start, end - start, (prot & PROT_EXEC) ? VM_EXEC : 0);

		if (error)
			return error;
	}
	current->mm->start_brk = current->mm->brk = end;
	return 0;
}

/* Zeroes the rest of the page after the file-backed part. */
static int padzero(unsigned long elf_bss)
{
	unsigned long nbyte = ELF_PAGEOFFSET(elf_bss);

	if (nbyte) {
		nbyte = ELF_MIN_ALIGN - nbyte;
		if (clear_user((void __user *)elf_bss, nbyte))
			return -EFAULT;
	}
	return 0;
}

/*
 * One segment at @addr: anonymous pages reserved for @total_size (the
 * whole image, when given), the file part read in, then the protection.
 */
static unsigned long elf_map(struct file *filep, unsigned long addr, const struct elf64_phdr *eppnt,
			     unsigned long prot, unsigned long type, unsigned long total_size)
{
	unsigned long size = eppnt->p_filesz + ELF_PAGEOFFSET(eppnt->p_vaddr);
	unsigned long off = eppnt->p_offset - ELF_PAGEOFFSET(eppnt->p_vaddr);
	unsigned long map_addr, map_size;
	ssize_t got;

	addr = ELF_PAGESTART(addr);
	size = ELF_PAGEALIGN(size);
	if (!size)
		return addr;
	map_size = total_size ? ELF_PAGEALIGN(total_size) : size;
	type &= ~(unsigned long)(MAP_DENYWRITE | MAP_EXECUTABLE);
	map_addr = vm_mmap_pgoff(nullptr, addr, map_size, PROT_READ | PROT_WRITE, type | MAP_ANONYMOUS, 0);
	if (map_addr == (unsigned long)-EEXIST && (type & MAP_FIXED_NOREPLACE))
		pr_info("%d (%s): Uhuuh, elf segment at %px requested but the memory is mapped already\n",
			task_pid_nr(current), current->comm, (void *)addr);
	if (IS_ERR_VALUE(map_addr))
		return map_addr;
	if (total_size && map_size > size)
		vm_munmap(map_addr + size, map_size - size);

	got = read_code(filep, map_addr, (loff_t)off, eppnt->p_filesz + ELF_PAGEOFFSET(eppnt->p_vaddr));
	if (got < 0 || (size_t)got != eppnt->p_filesz + ELF_PAGEOFFSET(eppnt->p_vaddr)) {
		vm_munmap(map_addr, size);
		return got < 0 ? (unsigned long)got : (unsigned long)-EIO;
	}
	if (prot != (PROT_READ | PROT_WRITE)) {
		int err = do_mprotect_pkey(map_addr, size, prot, -1);

		if (err) {
			vm_munmap(map_addr, size);
			return (unsigned long)err;
		}
	}
	return map_addr;
}

/* The program-header table of @hdr, checked and read; null on any failure. */
static struct elf64_phdr *load_elf_phdrs(const struct elf64_hdr *hdr, struct file *file)
{
	size_t size = elf_phdrs_size(hdr);
	struct elf64_phdr *phdrs;
	loff_t pos = (loff_t)hdr->e_phoff;
	ssize_t got;

	if (!size)
		return nullptr;
	phdrs = (struct elf64_phdr *)kmalloc(size, GFP_KERNEL);
	if (!phdrs)
		return nullptr;
	got = kernel_read(file, phdrs, size, &pos);
	if (got < 0 || (size_t)got != size) {
		kfree(phdrs);
		return nullptr;
	}
	return phdrs;
}

static bool elf_mappable(struct file *file)
{
	/* Segments are filled by reads until files can be mapped. */
	return file->f_op && file->f_op->read_iter;
}

static unsigned long load_elf_interp(const struct elf64_hdr *interp_elf_ex, struct file *interpreter,
				     unsigned long no_base, const struct elf64_phdr *interp_elf_phdata)
{
	const struct elf64_phdr *eppnt;
	unsigned long load_addr = 0;
	int load_addr_set = 0;
	unsigned long last_bss = 0, elf_bss = 0;
	unsigned long bss_prot = 0;
	unsigned long error = ~0UL;
	unsigned long total_size;
	int i;

	if (interp_elf_ex->e_type != ET_EXEC && interp_elf_ex->e_type != ET_DYN)
		return -ENOEXEC;
	if (interp_elf_ex->e_machine != EM_X86_64 || !elf_mappable(interpreter))
		return -ENOEXEC;
	total_size = total_mapping_size(interp_elf_phdata, interp_elf_ex->e_phnum);
	if (!total_size)
		return -EINVAL;

	eppnt = interp_elf_phdata;
	for (i = 0; i < interp_elf_ex->e_phnum; i++, eppnt++) {
		if (eppnt->p_type != PT_LOAD)
			continue;
		unsigned long elf_type = MAP_PRIVATE | MAP_DENYWRITE;
		unsigned long elf_prot = make_prot(eppnt->p_flags);
		unsigned long vaddr = eppnt->p_vaddr, map_addr, k;

		if (interp_elf_ex->e_type == ET_EXEC || load_addr_set)
			elf_type |= MAP_FIXED_NOREPLACE;
		else if (no_base && interp_elf_ex->e_type == ET_DYN)
			load_addr = -vaddr;

		map_addr = elf_map(interpreter, load_addr + vaddr, eppnt, elf_prot, elf_type, total_size);
		total_size = 0;
		error = map_addr;
		if (bad_addr(map_addr))
			return error;
		if (!load_addr_set && interp_elf_ex->e_type == ET_DYN) {
			load_addr = map_addr - ELF_PAGESTART(vaddr);
			load_addr_set = 1;
		}

		k = load_addr + eppnt->p_vaddr;
		if (bad_addr(k) || eppnt->p_filesz > eppnt->p_memsz || eppnt->p_memsz > TASK_SIZE_MAX ||
		    TASK_SIZE_MAX - eppnt->p_memsz < k)
			return -ENOMEM;
		k = load_addr + eppnt->p_vaddr + eppnt->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		k = load_addr + eppnt->p_vaddr + eppnt->p_memsz;
		if (k > last_bss) {
			last_bss = k;
			bss_prot = elf_prot;
		}
	}

	if (padzero(elf_bss))
		return -EFAULT;
	elf_bss = ELF_PAGEALIGN(elf_bss);
	last_bss = ELF_PAGEALIGN(last_bss);
	if (last_bss > elf_bss) {
		int err = vm_brk_flags(elf_bss, last_bss - elf_bss, (bss_prot & PROT_EXEC) ? VM_EXEC : 0);

		if (err)
			return (unsigned long)err;
	}
	return load_addr;
}

/* Writes the addresses of @n strings starting at *p, and a null, at *sp; both advance. */
static int put_string_pointers(unsigned long __user **sp, unsigned long *p, int n)
{
	while (n-- > 0) {
		long len;

		if (put_user(*p, (*sp)++))
			return -EFAULT;
		len = strnlen_user((const char __user *)*p, MAX_ARG_STRLEN);
		if (!len || len > (long)MAX_ARG_STRLEN)
			return -EINVAL;
		*p += (unsigned long)len;
	}
	return put_user(0UL, (*sp)++) ? -EFAULT : 0;
}

static int create_elf_tables(struct vemro_binprm *bprm, const struct elf64_hdr *exec, unsigned long load_addr,
			     unsigned long interp_load_addr)
{
	struct mm_struct *mm = current->mm;
	const struct cred *cred = current_cred();
	unsigned long p = bprm->p;
	int argc = bprm->argc;
	int envc = bprm->envc;
	unsigned long __user *sp;
	unsigned long __user *u_platform, *u_rand_bytes;
	unsigned char k_rand_bytes[16];
	unsigned long *elf_info;
	int ei_index, items, retval;
	struct vm_area_struct *vma;

	p = arch_align_stack(p);
	u_platform = (unsigned long __user *)(p - sizeof(ELF_PLATFORM));
	if (copy_to_user(u_platform, ELF_PLATFORM, sizeof(ELF_PLATFORM)))
		return -EFAULT;
	get_random_bytes(k_rand_bytes, sizeof(k_rand_bytes));
	u_rand_bytes = (unsigned long __user *)((unsigned long)u_platform - sizeof(k_rand_bytes));
	if (copy_to_user(u_rand_bytes, k_rand_bytes, sizeof(k_rand_bytes)))
		return -EFAULT;

	elf_info = mm->saved_auxv;
	ei_index = 0;
#define NEW_AUX_ENT(id, val)                        \
	do {                                        \
		elf_info[ei_index++] = (id);        \
		elf_info[ei_index++] = (val);       \
	} while (0)
	NEW_AUX_ENT(AT_HWCAP, boot_cpu_data.x86_capability[0]);
	NEW_AUX_ENT(AT_PAGESZ, ELF_MIN_ALIGN);
	NEW_AUX_ENT(AT_CLKTCK, 100);
	NEW_AUX_ENT(AT_PHDR, load_addr + exec->e_phoff);
	NEW_AUX_ENT(AT_PHENT, sizeof(struct elf64_phdr));
	NEW_AUX_ENT(AT_PHNUM, exec->e_phnum);
	NEW_AUX_ENT(AT_BASE, interp_load_addr);
	NEW_AUX_ENT(AT_FLAGS, 0);
	NEW_AUX_ENT(AT_ENTRY, exec->e_entry);
	NEW_AUX_ENT(AT_UID, from_kuid_munged(cred->user_ns, cred->uid));
	NEW_AUX_ENT(AT_EUID, from_kuid_munged(cred->user_ns, cred->euid));
	NEW_AUX_ENT(AT_GID, from_kgid_munged(cred->user_ns, cred->gid));
	NEW_AUX_ENT(AT_EGID, from_kgid_munged(cred->user_ns, cred->egid));
	NEW_AUX_ENT(AT_SECURE, bprm->secureexec);
	NEW_AUX_ENT(AT_RANDOM, (unsigned long)u_rand_bytes);
	NEW_AUX_ENT(AT_HWCAP2, 0);
	NEW_AUX_ENT(AT_EXECFN, bprm->exec);
	NEW_AUX_ENT(AT_PLATFORM, (unsigned long)u_platform);
	if (bprm->interp_flags & BINPRM_FLAGS_EXECFD)
		NEW_AUX_ENT(AT_EXECFD, bprm->interp_data);
#undef NEW_AUX_ENT
	memset(&elf_info[ei_index], 0, sizeof(mm->saved_auxv) - (size_t)ei_index * sizeof(elf_info[0]));
	ei_index += 2;

	sp = (unsigned long __user *)((unsigned long)u_rand_bytes - (unsigned long)ei_index * sizeof(unsigned long));
	items = (argc + 1) + (envc + 1) + 1;
	bprm->p = ((unsigned long)sp - (unsigned long)items * sizeof(unsigned long)) & ~15UL;
	sp = (unsigned long __user *)bprm->p;

	down_write(&mm->mmap_sem);
	vma = find_extend_vma(mm, bprm->p);
	up_write(&mm->mmap_sem);
	if (!vma)
		return -EFAULT;

	if (put_user((unsigned long)argc, sp++))
		return -EFAULT;
	p = mm->arg_start;
	retval = put_string_pointers(&sp, &p, argc);
	if (retval)
		return retval;
	mm->arg_end = p;
	mm->env_start = p;
	retval = put_string_pointers(&sp, &p, envc);
	if (retval)
		return retval;
	mm->env_end = p;
	if (copy_to_user(sp, elf_info, (unsigned long)ei_index * sizeof(unsigned long)))
		return -EFAULT;
	return 0;
}

static int load_elf_binary(struct vemro_binprm *bprm)
{
	struct file *interpreter = nullptr;
	unsigned long load_addr = 0, load_bias = 0;
	int load_addr_set = 0;
	unsigned long error;
	struct elf64_phdr *elf_ppnt, *elf_phdata, *interp_elf_phdata = nullptr;
	unsigned long elf_bss, elf_brk;
	unsigned long bss_prot = 0;
	int retval, i;
	unsigned long elf_entry;
	unsigned long interp_load_addr = 0;
	unsigned long start_code, end_code, start_data, end_data;
	int executable_stack = EXSTACK_DEFAULT;
	struct pt_regs *regs = task_pt_regs(current);
	struct {
		struct elf64_hdr elf_ex;
		struct elf64_hdr interp_elf_ex;
	} *loc;
	struct mm_struct *mm;

	loc = (decltype(loc))kmalloc(sizeof(*loc), GFP_KERNEL);
	if (!loc)
		return -ENOMEM;
	memcpy(&loc->elf_ex, bprm->buf, sizeof(loc->elf_ex));

	retval = -ENOEXEC;
	if (elf_check_file_header(&loc->elf_ex) || !elf_mappable(bprm->file))
		goto out;
	elf_phdata = load_elf_phdrs(&loc->elf_ex, bprm->file);
	if (!elf_phdata)
		goto out;

	elf_ppnt = elf_phdata;
	for (i = 0; i < loc->elf_ex.e_phnum; i++, elf_ppnt++) {
		char *elf_interpreter;
		loff_t pos;
		ssize_t got;

		if (elf_ppnt->p_type != PT_INTERP)
			continue;
		retval = -ENOEXEC;
		if (elf_check_interp_phdr(elf_ppnt))
			goto out_free_ph;
		retval = -ENOMEM;
		elf_interpreter = (char *)kmalloc(elf_ppnt->p_filesz, GFP_KERNEL);
		if (!elf_interpreter)
			goto out_free_ph;
		pos = (loff_t)elf_ppnt->p_offset;
		got = kernel_read(bprm->file, elf_interpreter, elf_ppnt->p_filesz, &pos);
		if (got < 0 || (size_t)got != elf_ppnt->p_filesz) {
			retval = got < 0 ? (int)got : -EIO;
			kfree(elf_interpreter);
			goto out_free_ph;
		}
		retval = -ENOEXEC;
		if (elf_check_interp_name(elf_interpreter, elf_ppnt->p_filesz)) {
			kfree(elf_interpreter);
			goto out_free_ph;
		}
		interpreter = open_exec(elf_interpreter);
		kfree(elf_interpreter);
		retval = (int)PTR_ERR(interpreter);
		if (IS_ERR(interpreter)) {
			interpreter = nullptr;
			goto out_free_ph;
		}
		would_dump(bprm, interpreter);
		pos = 0;
		got = kernel_read(interpreter, &loc->interp_elf_ex, sizeof(loc->interp_elf_ex), &pos);
		if (got < 0 || (size_t)got != sizeof(loc->interp_elf_ex)) {
			retval = got < 0 ? (int)got : -EIO;
			goto out_free_dentry;
		}
		break;
	}

	elf_ppnt = elf_phdata;
	for (i = 0; i < loc->elf_ex.e_phnum; i++, elf_ppnt++)
		if (elf_ppnt->p_type == PT_GNU_STACK)
			executable_stack = (elf_ppnt->p_flags & PF_X) ? EXSTACK_ENABLE_X : EXSTACK_DISABLE_X;

	if (interpreter) {
		retval = -ELIBBAD;
		if (memcmp(loc->interp_elf_ex.e_ident, "\177ELF", SELFMAG) != 0 ||
		    loc->interp_elf_ex.e_machine != EM_X86_64)
			goto out_free_dentry;
		interp_elf_phdata = load_elf_phdrs(&loc->interp_elf_ex, interpreter);
		if (!interp_elf_phdata)
			goto out_free_dentry;
	}

	retval = flush_old_exec(bprm);
	if (retval)
		goto out_free_dentry;

	/* Past the point of no return: an error from here kills the task. */
	set_personality_64bit();
	if (executable_stack != EXSTACK_DISABLE_X)
		current->personality |= READ_IMPLIES_EXEC;
	if (!(current->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		current->flags |= PF_RANDOMIZE;

	setup_new_exec(bprm);
	install_exec_creds(bprm);
	retval = setup_arg_pages(bprm, randomize_stack_top(TASK_SIZE_MAX), executable_stack);
	if (retval < 0)
		goto out_free_dentry;

	retval = -EINVAL;
	if (elf_check_load_segments(elf_phdata, loc->elf_ex.e_phnum, TASK_SIZE_MAX))
		goto out_free_dentry;

	elf_bss = 0;
	elf_brk = 0;
	start_code = ~0UL;
	end_code = 0;
	start_data = 0;
	end_data = 0;
	mm = current->mm;

	elf_ppnt = elf_phdata;
	for (i = 0; i < loc->elf_ex.e_phnum; i++, elf_ppnt++) {
		unsigned long elf_prot, elf_flags;
		unsigned long k, vaddr;
		unsigned long total_size = 0;

		if (elf_ppnt->p_type != PT_LOAD)
			continue;

		if (unlikely(elf_brk > elf_bss)) {
			retval = set_brk(elf_bss + load_bias, elf_brk + load_bias, bss_prot);
			if (retval)
				goto out_free_dentry;
			unsigned long nbyte = ELF_PAGEOFFSET(elf_bss);
			if (nbyte) {
				nbyte = ELF_MIN_ALIGN - nbyte;
				if (nbyte > elf_brk - elf_bss)
					nbyte = elf_brk - elf_bss;
				/* A read-only bss page has nothing to clear; ignore the fault. */
				if (clear_user((void __user *)(elf_bss + load_bias), nbyte)) {
				}
			}
		}

		elf_prot = make_prot(elf_ppnt->p_flags);
		elf_flags = MAP_PRIVATE | MAP_DENYWRITE | MAP_EXECUTABLE;
		vaddr = elf_ppnt->p_vaddr;
		if (loc->elf_ex.e_type == ET_EXEC || load_addr_set) {
			elf_flags |= MAP_FIXED;
		} else if (loc->elf_ex.e_type == ET_DYN) {
			if (interpreter) {
				load_bias = ELF_ET_DYN_BASE;
				if (current->flags & PF_RANDOMIZE)
					load_bias += arch_mmap_rnd();
				elf_flags |= MAP_FIXED;
			} else {
				load_bias = 0;
			}
			load_bias = ELF_PAGESTART(load_bias - vaddr);
			total_size = total_mapping_size(elf_phdata, loc->elf_ex.e_phnum);
			if (!total_size) {
				retval = -EINVAL;
				goto out_free_dentry;
			}
		}

		error = elf_map(bprm->file, load_bias + vaddr, elf_ppnt, elf_prot, elf_flags, total_size);
		if (bad_addr(error)) {
			retval = IS_ERR_VALUE(error) ? (int)(long)error : -EINVAL;
			goto out_free_dentry;
		}

		if (!load_addr_set) {
			load_addr_set = 1;
			load_addr = (elf_ppnt->p_vaddr - elf_ppnt->p_offset);
			if (loc->elf_ex.e_type == ET_DYN) {
				load_bias += error - ELF_PAGESTART(load_bias + vaddr);
				load_addr += load_bias;
			}
		}
		k = elf_ppnt->p_vaddr;
		if (k < start_code)
			start_code = k;
		if (start_data < k)
			start_data = k;

		if (bad_addr(k) || elf_ppnt->p_filesz > elf_ppnt->p_memsz || elf_ppnt->p_memsz > TASK_SIZE_MAX ||
		    TASK_SIZE_MAX - elf_ppnt->p_memsz < k) {
			retval = -EINVAL;
			goto out_free_dentry;
		}

		k = elf_ppnt->p_vaddr + elf_ppnt->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		if ((elf_ppnt->p_flags & PF_X) && end_code < k)
			end_code = k;
		if (end_data < k)
			end_data = k;
		k = elf_ppnt->p_vaddr + elf_ppnt->p_memsz;
		if (k > elf_brk) {
			bss_prot = elf_prot;
			elf_brk = k;
		}
	}

	loc->elf_ex.e_entry += load_bias;
	elf_bss += load_bias;
	elf_brk += load_bias;
	start_code += load_bias;
	end_code += load_bias;
	start_data += load_bias;
	end_data += load_bias;

	retval = set_brk(elf_bss, elf_brk, bss_prot);
	if (retval)
		goto out_free_dentry;
	if (likely(elf_bss != elf_brk) && unlikely(padzero(elf_bss))) {
		retval = -EFAULT;
		goto out_free_dentry;
	}

	if (interpreter) {
		elf_entry = load_elf_interp(&loc->interp_elf_ex, interpreter, load_bias, interp_elf_phdata);
		if (!IS_ERR_VALUE(elf_entry)) {
			interp_load_addr = elf_entry;
			elf_entry += loc->interp_elf_ex.e_entry;
		}
		if (bad_addr(elf_entry)) {
			retval = IS_ERR_VALUE(elf_entry) ? (int)(long)elf_entry : -EINVAL;
			goto out_free_dentry;
		}
		allow_write_access(interpreter);
		fput(interpreter);
		interpreter = nullptr;
	} else {
		elf_entry = loc->elf_ex.e_entry;
		if (bad_addr(elf_entry)) {
			retval = -EINVAL;
			goto out_free_dentry;
		}
	}

	kfree(interp_elf_phdata);
	interp_elf_phdata = nullptr;
	kfree(elf_phdata);
	elf_phdata = nullptr;

	set_binfmt(&elf_format);

	retval = create_elf_tables(bprm, &loc->elf_ex, load_addr, interp_load_addr);
	if (retval < 0)
		goto out;

	mm->end_code = end_code;
	mm->start_code = start_code;
	mm->start_data = start_data;
	mm->end_data = end_data;
	mm->start_stack = bprm->p;

	if ((current->flags & PF_RANDOMIZE) && randomize_va_space > 1) {
		if (loc->elf_ex.e_type == ET_DYN && !interpreter)
			mm->brk = mm->start_brk = ELF_ET_DYN_BASE;
		mm->brk = mm->start_brk = randomize_page(mm->brk, 0x2000000UL);
	}

	if (current->personality & MMAP_PAGE_ZERO)
		vm_mmap_pgoff(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_EXEC, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, 0);

	/* Nothing of the old program's registers reaches the new one. */
	{
		struct pt_regs clean = {};

		clean.orig_ax = regs->orig_ax;
		*regs = clean;
	}
	do_arch_prctl_64(current, ARCH_SET_FS, 0);
	do_arch_prctl_64(current, ARCH_SET_GS, 0);

	finalize_exec(bprm);
	start_thread(regs, elf_entry, bprm->p);
	retval = 0;
out:
	kfree(loc);
	return retval;

out_free_dentry:
	kfree(interp_elf_phdata);
	if (interpreter) {
		allow_write_access(interpreter);
		fput(interpreter);
	}
out_free_ph:
	kfree(elf_phdata);
	goto out;
}

extern "C" int __init init_elf_binfmt(void)
{
	register_binfmt(&elf_format);
	return 0;
}
core_initcall(init_elf_binfmt);
