/*
 * The bitmap text forms read from user memory.
 *
 * Built where user copies exist: for now only the host build has them.
 */
#include <vemro/uaccess.h>
#ifdef VEMRO_HAVE_USER_COPY
#include <vemro/bitmap.h>
#include <vemro/err.h>
#include <vemro/slab.h>
#include <vemro/string.h>

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	/* each character is read with its own fault check */
	return __bitmap_parse(ubuf, ulen, 1, maskp, nmaskbits);
}

int bitmap_parselist_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = (char *)memdup_user_nul(ubuf, ulen);

	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}
#endif
