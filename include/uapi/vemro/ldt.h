/* A segment as user space describes it to set_thread_area and modify_ldt. */
#pragma once

struct user_desc {
	unsigned int entry_number;
	unsigned int base_addr;
	unsigned int limit;
	unsigned int seg_32bit : 1;
	/* 0 data, 1 expand-down data, 2 code, 3 conforming code */
	unsigned int contents : 2;
	unsigned int read_exec_only : 1;
	unsigned int limit_in_pages : 1;
	unsigned int seg_not_present : 1;
	unsigned int useable : 1;
	unsigned int lm : 1;
};
static_assert(sizeof(struct user_desc) == 16, "user_desc ABI");
