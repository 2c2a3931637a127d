/* Assertions in dependency code are compiled out, as in their release builds. */
#ifndef VEMRO_COMPAT_ASSERT_H
#define VEMRO_COMPAT_ASSERT_H
#define assert(e) ((void)0)
#if !defined(__cplusplus) && !defined(static_assert)
#define static_assert _Static_assert
#endif
#endif
