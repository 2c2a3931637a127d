/* Assembly linkage helpers. */
#pragma once

#ifdef __ASSEMBLER__
#define ENTRY(name) \
	.globl name; \
	.type name, @function; \
	name:
#define SYM_CODE_START(name) ENTRY(name)
#define END(name) .size name, . - name
#define SYM_CODE_END(name) .type name, @function; END(name)
#define SYM_DATA_START(name) .globl name; .type name, @object; name:
#define SYM_DATA_END(name) .size name, . - name
#endif

#define asmlinkage extern "C"
