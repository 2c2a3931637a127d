/*
 * Build configuration of the multi-precision integer code inside the
 * kernel: 64-bit x86 type sizes, portable C limb routines (no assembly
 * modules), compiler built-ins for bit scans.
 */
#ifndef _GCRYPT_CONFIG_H_INCLUDED
#define _GCRYPT_CONFIG_H_INCLUDED

#define SIZEOF_UNSIGNED_SHORT 2
#define SIZEOF_UNSIGNED_INT 4
#define SIZEOF_UNSIGNED_LONG 8
#define SIZEOF_UNSIGNED_LONG_LONG 8
#define SIZEOF_UINT64_T 8
#define SIZEOF_UNSIGNED_INT128 16
#define SIZEOF_VOID_P 8
#define SIZEOF_TIME_T 8
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_GCC_ASM_VOLATILE_MEMORY 1
#define HAVE_BUILTIN_CTZ 1
#define HAVE_BUILTIN_CTZL 1
#define HAVE_BUILTIN_CLZ 1
#define HAVE_BUILTIN_CLZL 1
#define HAVE_MEMMOVE 1
#define HAVE_STPCPY 1
#define HAVE_STRCASECMP 1
#define HAVE_STRTOUL 1
#define HAVE_ATEXIT 1
#define HAVE_RAISE 1
#define HAVE_GETPID 1
#define HAVE_CLOCK 1
#define _GCRYPT_IN_LIBGCRYPT 1
#define PACKAGE "libgcrypt"
#define PACKAGE_VERSION "1.10.1"
#define VERSION "1.10.1"
#define NAME_OF_DEV_RANDOM "/dev/random"
#define NAME_OF_DEV_URANDOM "/dev/urandom"
#endif
