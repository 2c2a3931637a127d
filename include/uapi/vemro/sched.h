/* Clone flags: what a new task shares with its creator; the clone3 argument. */
#pragma once

#include <vemro/types.h>

/* The legacy call carries the exit signal in the low byte. */
#define CLN_SIGNAL_MASK       0x000000ffULL
#define CLN_VM                0x00000100ULL
#define CLN_FS                0x00000200ULL
#define CLN_FILES             0x00000400ULL
#define CLN_SIGHAND           0x00000800ULL
#define CLN_PIDFD             0x00001000ULL
#define CLN_PTRACE            0x00002000ULL
#define CLN_VFORK             0x00004000ULL
#define CLN_PARENT            0x00008000ULL
#define CLN_THREAD            0x00010000ULL
#define CLN_NEWMNT            0x00020000ULL
#define CLN_SYSVSEM           0x00040000ULL
#define CLN_SETTLS            0x00080000ULL
#define CLN_PARENT_SETTID     0x00100000ULL
#define CLN_CHILD_CLEARTID    0x00200000ULL
#define CLN_DETACHED          0x00400000ULL
#define CLN_UNTRACED          0x00800000ULL
#define CLN_CHILD_SETTID      0x01000000ULL
#define CLN_NEWCGROUP         0x02000000ULL
#define CLN_NEWUTS            0x04000000ULL
#define CLN_NEWIPC            0x08000000ULL
#define CLN_NEWUSER           0x10000000ULL
#define CLN_NEWPID            0x20000000ULL
#define CLN_NEWNET            0x40000000ULL
#define CLN_IO                0x80000000ULL
#define CLN_CLEAR_SIGHAND     0x100000000ULL

/* The clone3 argument as user space lays it out. */
struct clone_args {
	u64 flags;
	u64 pidfd;
	u64 child_tid;
	u64 parent_tid;
	u64 exit_signal;
	u64 stack;
	u64 stack_size;
	u64 tls;
	u64 set_tid;
	u64 set_tid_size;
};
#define CLONE_ARGS_SIZE_VER0 64
#define CLONE_ARGS_SIZE_VER1 80
static_assert(sizeof(struct clone_args) == CLONE_ARGS_SIZE_VER1, "clone_args layout");

