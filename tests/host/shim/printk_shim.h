/*
 * Host stand-in for the kernel log: every printk line is appended to one
 * text that host tests can read and clear.
 */
#pragma once

extern "C" {
/* Everything logged since the last clear, level markers included. */
const char *vemro_host_printk_log(void);
void vemro_host_printk_clear(void);
/* Warnings reported and the taint flags added since the last clear. */
extern int vemro_host_warn_total;
extern unsigned long vemro_host_taint_mask;
}
