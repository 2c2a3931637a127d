/* Kernel copies of user memory. */
#include <vemro/uaccess.h>
#ifdef VEMRO_HAVE_USER_COPY
#include <vemro/err.h>
#include <vemro/slab.h>
#include <vemro/string.h>

void *memdup_user_nul(const void __user *src, size_t len)
{
	char *p = (char *)kmalloc_track_caller(len + 1, GFP_KERNEL);

	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}
#endif
