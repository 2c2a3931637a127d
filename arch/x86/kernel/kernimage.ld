/*
 * Layout of the kernel image: linked at the kernel map, loaded at physical
 * 16 MiB. Start-up code and data sit together between the data and the
 * uninitialised data so they can be freed as one range. The text, the
 * read-only data and the data each start on a 2 MiB boundary: write
 * protection and no-execute then apply to whole large pages, and the gaps
 * before the read-only data and before the data are freed after start-up.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)

__START_KERNEL_map = 0xffffffff80000000;
ENTRY(phys_startup_64)
phys_startup_64 = startup_64 - __START_KERNEL_map;

PHDRS {
	text PT_LOAD FLAGS(5);
	rodata PT_LOAD FLAGS(4);
	data PT_LOAD FLAGS(7);
	percpu PT_LOAD FLAGS(6);
	bss PT_LOAD FLAGS(6);
	note PT_NOTE FLAGS(0);
}

SECTIONS
{
	. = 0xffffffff81000000;
	_text = .;

	.text : AT(ADDR(.text) - __START_KERNEL_map) {
		_stext = .;
		KEEP(*(.head.text))
		/* Code a sleeping task's location skips, the idle wait, the lock bodies. */
		. = ALIGN(8);
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		__cpuidle_text_start = .;
		*(.cpuidle.text)
		__cpuidle_text_end = .;
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		*(.text.hot .text.hot.*)
		*(.text .text.fixup .text.unlikely .text.unlikely.* .text.startup .text.exit)
		*(.text.[0-9a-zA-Z_]*)
		. = ALIGN(16);
		_etext = .;
	} :text

	. = ALIGN(0x200000);
	.rodata : AT(ADDR(.rodata) - __START_KERNEL_map) {
		__start_rodata = .;
		*(.rodata .rodata.*)
		. = ALIGN(8);
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
		. = ALIGN(8);
		__start_ktest_cases = .;
		KEEP(*(.ktest_cases))
		__stop_ktest_cases = .;
		. = ALIGN(8);
		__start_kbench_cases = .;
		KEEP(*(.kbench_cases))
		__stop_kbench_cases = .;
		/* Written during start-up only: write-protected with the rest. */
		. = ALIGN(64);
		__start_ro_after_init = .;
		*(.data..ro_after_init)
		/* Sorted by the start-up code, read-only afterwards. */
		. = ALIGN(8);
		__start___jump_table = .;
		KEEP(*(__jump_table))
		__stop___jump_table = .;
		__end_ro_after_init = .;
	} :rodata

	/* The PVH loader reads the note segment with 4-byte alignment. */
	.notes : AT(ADDR(.notes) - __START_KERNEL_map) ALIGN(4) {
		__start_notes = .;
		KEEP(*(.note.Xen))
		KEEP(*(.note.gnu.build-id))
		KEEP(*(.note.vemro))
		__stop_notes = .;
	} :rodata :note

	__ex_table : AT(ADDR(__ex_table) - __START_KERNEL_map) ALIGN(4) {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	} :rodata

	/* The unwind tables (scripts/orc.py) and the lookup index start-up fills. */
	.orc_unwind_ip : AT(ADDR(.orc_unwind_ip) - __START_KERNEL_map) ALIGN(4) {
		__start_orc_unwind_ip = .;
		KEEP(*(.orc_unwind_ip))
		__stop_orc_unwind_ip = .;
	} :rodata
	.orc_unwind : AT(ADDR(.orc_unwind) - __START_KERNEL_map) ALIGN(2) {
		__start_orc_unwind = .;
		KEEP(*(.orc_unwind))
		__stop_orc_unwind = .;
	} :rodata
	.orc_lookup : AT(ADDR(.orc_lookup) - __START_KERNEL_map) ALIGN(4) {
		orc_lookup = .;
		. += ((_etext - _stext + 255) / 256 + 1) * 4;
		orc_lookup_end = .;
	} :rodata

	. = ALIGN(4096);
	__end_rodata = .;
	. = ALIGN(0x200000);
	__end_rodata_hpage_align = .;

	.data : AT(ADDR(.data) - __START_KERNEL_map) {
		_sdata = .;
		*(.data..page_aligned)
		/* Not .data.* whole: the per-CPU sections go to their own output section. */
		*(.data .data.[!.]*)
		*(.data..read_mostly)
		/* Written at run time: the done bits of once-only warnings. */
		. = ALIGN(4);
		__start___bug_table = .;
		KEEP(*(__bug_table))
		__stop___bug_table = .;
		. = ALIGN(8);
		_edata = .;
	} :data

	. = ALIGN(4096);
	__init_begin = .;
	.init.text : AT(ADDR(.init.text) - __START_KERNEL_map) {
		_sinittext = .;
		*(.init.text .init.text.*)
		/* Replacement code is copied into place, never run here. */
		KEEP(*(.altinstr_replacement))
		_einittext = .;
	} :data

	.init.data : AT(ADDR(.init.data) - __START_KERNEL_map) {
		/* The built-in security modules, ordered and started once by security_init. */
		. = ALIGN(8);
		__start_lsm_info = .;
		KEEP(*(.lsm_info.init))
		__end_lsm_info = .;
		__start_early_lsm_info = .;
		KEEP(*(.early_lsm_info.init))
		__end_early_lsm_info = .;
		*(.init.data .init.data.*)
		*(.init.rodata .init.rodata.*)
		/* Alternatives are applied during start-up only. */
		__alt_instructions = .;
		KEEP(*(.altinstructions))
		__alt_instructions_end = .;
		. = ALIGN(8);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		. = ALIGN(4);
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init))
		KEEP(*(.initcallrootfs.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(.initcallcon.init))
		__con_initcall_end = .;
	} :data

	/* Global constructors would run in no defined order: there must be none. */
	.init_array : AT(ADDR(.init_array) - __START_KERNEL_map) {
		KEEP(*(.init_array .init_array.* .ctors .ctors.*))
	} :data
	ASSERT(SIZEOF(.init_array) == 0, "global constructors are not allowed in the image")

	/*
	 * The static per-CPU data, linked at 0 so that a variable's address is
	 * its offset in every CPU's copy. The copy loaded here serves the boot
	 * CPU until the per-CPU areas exist, then goes with the start-up memory.
	 */
	. = ALIGN(4096);
	__per_cpu_load = .;
	.data..percpu 0 : AT(__per_cpu_load - __START_KERNEL_map) {
		__per_cpu_start = .;
		*(.data..percpu..first)
		. = ALIGN(4096);
		*(.data..percpu..page_aligned)
		. = ALIGN(64);
		*(.data..percpu..read_mostly)
		. = ALIGN(64);
		*(.data..percpu)
		*(.data..percpu..shared_aligned)
		__per_cpu_end = .;
	} :percpu
	. = __per_cpu_load + SIZEOF(.data..percpu);
	/* The boot CPU's descriptor table before the per-CPU areas exist. */
	init_per_cpu__gdt_page = gdt_page + __per_cpu_load;

	. = ALIGN(4096);
	__init_end = .;

	.bss : AT(ADDR(.bss) - __START_KERNEL_map) {
		__bss_start = .;
		*(.bss..page_aligned)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4096);
		__bss_stop = .;
	} :bss

	.brk (NOLOAD) : AT(ADDR(.brk) - __START_KERNEL_map) {
		__brk_base = .;
		. += 64 * 1024;
		*(.brk_reservation)
		__brk_limit = .;
	} :bss

	. = ALIGN(4096);
	_end = .;

	.comment 0 : { *(.comment) }
	.debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line) }
	.debug_str 0 : { *(.debug_str) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_frame 0 : { *(.debug_frame) }
	.unwind_hints 0 : { KEEP(*(.unwind_hints)) }
	.symtab 0 : { *(.symtab) }
	.strtab 0 : { *(.strtab) }
	.shstrtab 0 : { *(.shstrtab) }

	/DISCARD/ : {
		*(.eh_frame .eh_frame_hdr)
		*(.note.GNU-stack)
		*(.note.gnu.property)
		*(.dynamic .dynsym .dynstr .hash .gnu.hash .interp)
	}
}

ASSERT(_end - _text <= 1024 * 1024 * 1024 - 16 * 1024 * 1024, "kernel image too big")
