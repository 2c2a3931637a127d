/* Clone flags: what a new task shares with its creator. */
#pragma once

#define CLN_THREAD  0x00010000	/* same thread group */
#define CLN_NEWUSER 0x10000000	/* new user namespace */
