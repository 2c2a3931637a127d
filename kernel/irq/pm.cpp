/*
 * What the interrupt core keeps for system suspend: per line, how many of
 * its actions must stay enabled, may stay enabled, or must be enabled
 * again at resume; and the wake-up check of an armed line.
 */
#include "internals.h"
#include <vemro/bug.h>

void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions++;
	if (action->flags & IRQR_FORCE_RESUME)
		desc->force_resume_depth++;
	WARN_ON_ONCE(desc->force_resume_depth && desc->force_resume_depth != desc->nr_actions);

	if (action->flags & IRQR_NO_SUSPEND)
		desc->no_suspend_depth++;
	else if (action->flags & IRQR_COND_SUSPEND)
		desc->cond_suspend_depth++;
	/* A line kept on through suspend may only be shared with actions that tolerate it. */
	WARN_ON_ONCE(desc->no_suspend_depth &&
		     (desc->no_suspend_depth + desc->cond_suspend_depth) != desc->nr_actions);
}

void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions--;
	if (action->flags & IRQR_FORCE_RESUME)
		desc->force_resume_depth--;
	if (action->flags & IRQR_NO_SUSPEND)
		desc->no_suspend_depth--;
	else if (action->flags & IRQR_COND_SUSPEND)
		desc->cond_suspend_depth--;
}

/*
 * An armed wake-up line fired: it runs no handler, stays pending for the
 * resume and is disabled one more level until then.
 */
bool irq_pm_check_wakeup(struct irq_desc *desc)
{
	if (irqd_test(&desc->irq_data, IRQD_WAKEUP_ARMED)) {
		irqd_clear(&desc->irq_data, IRQD_WAKEUP_ARMED);
		irqs_set(desc, IRQS_SUSPENDED | IRQS_PENDING);
		desc->depth++;
		irq_disable(desc);
		return true;
	}
	return false;
}
