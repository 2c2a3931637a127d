/* Signal information codes as user space sees them (si_code). */
#pragma once

/* Sent from user space: zero or below. */
#define SI_USER     0
#define SIC_KERNEL   0x80
#define SI_QUEUE    (-1)
#define SI_TIMER    (-2)
#define SI_ASYNCIO  (-4)
#define SIC_SIGIO    (-5)
#define SIC_TKILL    (-6)
#define SIC_DETHREAD (-7)
#define SIC_ASYNCNL  (-60)

/* SIGSEGV codes: no mapping at the address, or a mapping that refuses the access. */
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
/* SIGBUS code of an address beyond the object mapped. */
#define BUS_ADRERR  2

/* SIGBUS codes of a machine-check error. */
#define BUS_MCEERR_AR 4
#define BUS_MCEERR_AO 5

/* SIGSEGV codes with extra fields. */
#define SEGV_BNDERR 3
#define SEGV_PKUERR 4

/* SIGTRAP code of a ptrace errno trap. */
#define TRAP_UNK 5

/* SIGCHLD codes. */
#define CLD_EXITED    1
#define CLD_KILLED    2
#define CLD_DUMPED    3
#define CLD_TRAPPED   4
#define CLD_STOPPED   5
#define CLD_CONTINUED 6
