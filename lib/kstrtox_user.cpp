/*
 * The strict parsers on text in user memory.
 *
 * Built where user copies exist: for now only the host build has them.
 */
#include <vemro/uaccess.h>
#ifdef VEMRO_HAVE_USER_COPY
#include <vemro/kstrtox.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>

/* Room for a sign, a base-2 representation of the type, a line feed and the NUL. */
template <typename T, int (*parse)(const char *, unsigned int, T *)>
static int kstrto_from_user(const char __user *s, size_t count, unsigned int base, T *res)
{
	char buf[1 + sizeof(T) * 8 + 1 + 1];

	count = min(count, sizeof(buf) - 1);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf, base, res);
}

int kstrtoull_from_user(const char *s, size_t count, unsigned int base, unsigned long long *res)
{
	return kstrto_from_user<unsigned long long, kstrtoull>(s, count, base, res);
}

int kstrtoll_from_user(const char *s, size_t count, unsigned int base, long long *res)
{
	return kstrto_from_user<long long, kstrtoll>(s, count, base, res);
}

int kstrtoul_from_user(const char *s, size_t count, unsigned int base, unsigned long *res)
{
	return kstrto_from_user<unsigned long, _kstrtoul>(s, count, base, res);
}

int kstrtol_from_user(const char *s, size_t count, unsigned int base, long *res)
{
	return kstrto_from_user<long, _kstrtol>(s, count, base, res);
}

int kstrtouint_from_user(const char *s, size_t count, unsigned int base, unsigned int *res)
{
	return kstrto_from_user<unsigned int, kstrtouint>(s, count, base, res);
}

int kstrtoint_from_user(const char *s, size_t count, unsigned int base, int *res)
{
	return kstrto_from_user<int, kstrtoint>(s, count, base, res);
}

int kstrtou16_from_user(const char *s, size_t count, unsigned int base, u16 *res)
{
	return kstrto_from_user<u16, kstrtou16>(s, count, base, res);
}

int kstrtos16_from_user(const char *s, size_t count, unsigned int base, s16 *res)
{
	return kstrto_from_user<s16, kstrtos16>(s, count, base, res);
}

int kstrtou8_from_user(const char *s, size_t count, unsigned int base, u8 *res)
{
	return kstrto_from_user<u8, kstrtou8>(s, count, base, res);
}

int kstrtos8_from_user(const char *s, size_t count, unsigned int base, s8 *res)
{
	return kstrto_from_user<s8, kstrtos8>(s, count, base, res);
}

int kstrtobool_from_user(const char __user *s, size_t count, bool *res)
{
	/* longest word "off", the NUL */
	char buf[4];

	count = min(count, sizeof(buf) - 1);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return kstrtobool(buf, res);
}
#endif
