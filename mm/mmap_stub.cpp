/* Address spaces, until user ones exist: only the kernel's, whose last reference is never dropped. */
#include <vemro/mm_struct.h>
#include <vemro/bug.h>

__stub void __mmdrop(struct mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
}
