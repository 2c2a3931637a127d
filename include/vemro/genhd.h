/*
 * Disks and partitions: so far only the fields that device-name printing
 * reads ("%pg") and the random generator's timing of completions; the
 * block layer owns the records and completes them.
 */
#pragma once

#include <vemro/types.h>

#define DISK_NAME_LEN 32

struct timer_rand_state;

struct gendisk {
	char disk_name[DISK_NAME_LEN];	/* NUL-terminated */
	int major;
	int first_minor;
	/* Completion timing for the random pool (rand_initialize_disk); may be null. */
	struct timer_rand_state *random;
};

struct hd_struct {
	int partno;	/* 0 for the whole disk */
};

struct block_device {
	struct gendisk *bd_disk;
	struct hd_struct *bd_part;
};
