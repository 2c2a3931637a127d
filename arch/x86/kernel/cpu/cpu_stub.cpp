/*
 * Until the CPU identification and the mitigation choice exist: the boot
 * CPU's vendor, family, model and the feature words read straight from
 * CPUID, and a check_bugs that only patches the alternatives.
 */
#include <asm/processor.h>
#include <asm/cpufeature.h>
#include <asm/alternative.h>
#include <vemro/string.h>
#include <vemro/init.h>

__stub void __init early_cpu_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;
	unsigned int a, b, cx, d;
	char vendor[13];

	cpuid(0, &a, &b, &cx, &d);
	c->cpuid_level = (int)a;
	memcpy(vendor, &b, 4);
	memcpy(vendor + 4, &d, 4);
	memcpy(vendor + 8, &cx, 4);
	vendor[12] = 0;
	if (!strcmp(vendor, "GenuineIntel"))
		c->x86_vendor = X86_VENDOR_INTEL;
	else if (!strcmp(vendor, "AuthenticAMD"))
		c->x86_vendor = X86_VENDOR_AMD;
	else if (!strcmp(vendor, "HygonGenuine"))
		c->x86_vendor = X86_VENDOR_HYGON;
	else
		c->x86_vendor = X86_VENDOR_UNKNOWN;

	memset(c->x86_capability, 0, sizeof(c->x86_capability));
	if (c->cpuid_level >= 1) {
		cpuid(1, &a, &b, &cx, &d);
		c->x86 = (a >> 8) & 0xf;
		c->x86_model = (a >> 4) & 0xf;
		c->x86_stepping = a & 0xf;
		if (c->x86 == 0xf)
			c->x86 += (a >> 20) & 0xff;
		if (c->x86 >= 6)
			c->x86_model += ((a >> 16) & 0xf) << 4;
		c->x86_capability[0] = d;
		c->x86_capability[4] = cx;
	}
	if (c->cpuid_level >= 7) {
		cpuid_count(7, 0, &a, &b, &cx, &d);
		c->x86_capability[9] = b;
		c->x86_capability[16] = cx;
		c->x86_capability[18] = d;
	}
	c->extended_cpuid_level = cpuid_eax(0x80000000);
	if ((c->extended_cpuid_level & 0xffff0000) == 0x80000000 &&
	    c->extended_cpuid_level >= 0x80000001) {
		cpuid(0x80000001, &a, &b, &cx, &d);
		c->x86_capability[1] = d;
		c->x86_capability[6] = cx;
	}
	/* Identification ends with the choice of the idle routine. */
	select_idle_routine(&boot_cpu_data);
}

__stub void __init check_bugs(void)
{
	alternative_instructions();
}
