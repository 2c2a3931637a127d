/* Matching the boot CPU against tables of vendor, family, model and feature. */
#include <vemro/types.h>
#include <asm/cpufeature.h>

const struct x86_cpu_id *x86_match_cpu(const struct x86_cpu_id *match)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	for (const struct x86_cpu_id *m = match; m->vendor | m->family | m->model | m->feature; m++) {
		if (m->vendor != X86_VENDOR_ANY && c->x86_vendor != m->vendor)
			continue;
		if (m->family && c->x86 != m->family)
			continue;
		if (m->model && c->x86_model != m->model)
			continue;
		if (m->feature && !cpu_has(c, m->feature))
			continue;
		return m;
	}
	return nullptr;
}

bool x86_cpu_has_min_microcode_rev(const struct x86_cpu_desc *table)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	for (const struct x86_cpu_desc *m = table; m->x86_family | m->x86_model; m++) {
		if (c->x86 == m->x86_family && c->x86_vendor == m->x86_vendor &&
		    c->x86_model == m->x86_model && c->x86_stepping == m->x86_stepping)
			return c->microcode >= m->x86_microcode_rev;
	}
	return false;
}
