/* Only the type and prototype that thread-aware headers name; never called. */
#ifndef VEMRO_COMPAT_SIGNAL_H
#define VEMRO_COMPAT_SIGNAL_H
typedef struct {
	unsigned long sig[1];
} sigset_t;
#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2
#ifdef __cplusplus
extern "C" {
#endif
int sigprocmask(int how, const sigset_t *set, sigset_t *old);
#ifdef __cplusplus
}
#endif
#endif
