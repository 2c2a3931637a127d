/*
 * Scripts: a file starting with "#!" runs under the interpreter its first
 * line names. The arguments are rewritten to name the interpreter, its
 * optional argument and the script, and the format search starts again
 * on the interpreter, which may itself be a script.
 */
#include <vemro/binfmts.h>
#include <vemro/fs.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/init.h>

static int load_script(struct vemro_binprm *bprm)
{
	const char *i_name, *i_arg;
	char *name, *arg;
	struct file *file;
	int retval;

	if (bprm->buf[0] != '#' || bprm->buf[1] != '!')
		return -ENOEXEC;
	/* The interpreter could not open the script by the path it would be given. */
	if (bprm->interp_flags & BINPRM_FLAGS_PATH_INACCESSIBLE)
		return -ENOENT;

	allow_write_access(bprm->file);
	fput(bprm->file);
	bprm->file = nullptr;

	if (script_parse_line(bprm->buf, sizeof(bprm->buf), &name, &arg))
		return -ENOEXEC;
	i_name = name;
	i_arg = arg;

	/* Pushed below the strings already there, so in reverse order. */
	retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_strings_kernel(1, &bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	if (i_arg) {
		retval = copy_strings_kernel(1, &i_arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	}
	retval = copy_strings_kernel(1, &i_name, bprm);
	if (retval)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(i_name, bprm);
	if (retval < 0)
		return retval;

	file = open_exec(i_name);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	bprm->file = file;
	retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	return search_binary_handler(bprm);
}

struct vemro_binfmt script_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_script,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

/* Scripts are tried before ELF files, whichever of the two starts first. */
extern "C" int __init init_script_binfmt(void)
{
	__register_binfmt(&script_format, 1);
	return 0;
}
core_initcall(init_script_binfmt);
