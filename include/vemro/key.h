/*
 * Keys and keyrings, as credential records hold them. The key service does
 * not exist yet: no record ever holds a key, so these have nothing to do.
 */
#pragma once

#include <vemro/compiler.h>

struct key;
struct cred;

/* Drops a reference; null allowed. */
static inline __stub void key_put(struct key *key)
{
}
static inline __stub struct key *key_get(struct key *key)
{
	return key;
}
/* The thread keyring, if any, follows the record's new fsuid / fsgid. */
static inline __stub void key_fsuid_changed(struct cred *new_cred)
{
}
static inline __stub void key_fsgid_changed(struct cred *new_cred)
{
}
/* Gives the record a thread keyring of its own; 0 or a negative error. */
static inline __stub int install_thread_keyring_to_cred(struct cred *new_cred)
{
	return 0;
}
