/*
 * What the option passes hand to the init program. Runs on a boot whose
 * command line carries the marker word "boot_args_test" and a fixed set of
 * words (see scripts/run-tests.py); skipped elsewhere.
 */
#include <vtest.h>
#include <vemro/init.h>
#include <vemro/string.h>
#include <asm/setup.h>

const char *const *init_argv_for_test(void);
const char *const *init_envp_for_test(void);
const char *init_panic_later_for_test(void);

namespace {

bool marked(void)
{
	return strstr(saved_command_line, "boot_args_test") != nullptr;
}

} // namespace

VTEST(boot_args, words_and_environment)
{
	if (!marked())
		VSKIP("no boot_args_test marker");
	const char *const *argv = init_argv_for_test();
	const char *const *envp = init_envp_for_test();
	/* Unclaimed words in order, then the words after "--"; an early option's
	 * longer namesake ("quietly") is an ordinary word; module parameters are dropped. */
	const char *want_argv[] = {"init", "boot_args_test", "foo", "quietly", "-s", "x=1", nullptr};
	for (int i = 0; want_argv[i]; i++)
		VEXPECT_STREQ(want_argv[i], argv[i]) << "argv[" << i << "]";
	VEXPECT_EQ(nullptr, argv[6]);
	/* Later values replace earlier ones of the same name, the defaults included. */
	const char *want_envp[] = {"HOME=/root", "TERM=vemro", "LANG=en", "rootwait=1", nullptr};
	for (int i = 0; want_envp[i]; i++)
		VEXPECT_STREQ(want_envp[i], envp[i]) << "envp[" << i << "]";
	VEXPECT_EQ(nullptr, envp[4]);
	VEXPECT_EQ(nullptr, init_panic_later_for_test());
}

/* A boot with an initial RAM disk of 512 KiB and a command line near its size limit. */
VTEST(boot_args, long_command_line_and_ramdisk)
{
	if (!strstr(saved_command_line, "long_cmdline_test"))
		VSKIP("no long_cmdline_test marker");
	size_t len = strlen(saved_command_line);
	VEXPECT_GT(len, (size_t)1900);
	VEXPECT_EQ(0, strcmp(saved_command_line + len - strlen("long_cmdline_test"), "long_cmdline_test"));
	VEXPECT_STREQ(saved_command_line, boot_command_line);
	/* Every module word was a parameter of a module that is not built in: none reached init. */
	VEXPECT_EQ(nullptr, strstr(saved_command_line, "mod.word0080"));
	VEXPECT_NE(0u, boot_params.hdr.ramdisk_image);
	VEXPECT_EQ(512u * 1024, boot_params.hdr.ramdisk_size);
	VEXPECT_EQ(0u, boot_params.ext_ramdisk_size);
	VEXPECT_EQ(0xb0, boot_params.hdr.type_of_loader);
	VEXPECT_EQ(0x020c, boot_params.hdr.version);
}
