/*
 * Host builds only: kernel functions and types whose names the host C
 * library also uses get a prefix, so the kernel's versions are the ones
 * tested and the host library stays intact for the test framework.
 * Test sources include this after every system header.
 */
#pragma once

#define memcpy vemro_memcpy
#define memmove vemro_memmove
#define memset vemro_memset
#define memcmp vemro_memcmp
#define memchr vemro_memchr
#define memscan vemro_memscan
#define strlen vemro_strlen
#define strnlen vemro_strnlen
#define strcmp vemro_strcmp
#define strncmp vemro_strncmp
#define strcasecmp vemro_strcasecmp
#define strncasecmp vemro_strncasecmp
#define strcpy vemro_strcpy
#define strncpy vemro_strncpy
#define strlcpy vemro_strlcpy
#define strlcat vemro_strlcat
#define strcat vemro_strcat
#define strncat vemro_strncat
#define strchr vemro_strchr
#define strchrnul vemro_strchrnul
#define strrchr vemro_strrchr
#define strnchr vemro_strnchr
#define strstr vemro_strstr
#define strnstr vemro_strnstr
#define strpbrk vemro_strpbrk
#define strsep vemro_strsep
#define strspn vemro_strspn
#define strcspn vemro_strcspn
#define strdup vemro_strdup
#define strndup vemro_strndup
#define strscpy vemro_strscpy
#define strreplace vemro_strreplace
#define sprintf vemro_sprintf
#define snprintf vemro_snprintf
#define vsprintf vemro_vsprintf
#define vsnprintf vemro_vsnprintf
#define sscanf vemro_sscanf
#define vsscanf vemro_vsscanf
#define bsearch vemro_bsearch
#define sort vemro_sort
#define sort_r vemro_sort_r
#define simple_strtoul vemro_simple_strtoul
#define simple_strtol vemro_simple_strtol
#define simple_strtoull vemro_simple_strtoull
#define simple_strtoll vemro_simple_strtoll
#define isalnum vemro_isalnum
#define isalpha vemro_isalpha
#define iscntrl vemro_iscntrl
#define isdigit vemro_isdigit
#define isgraph vemro_isgraph
#define islower vemro_islower
#define isprint vemro_isprint
#define ispunct vemro_ispunct
#define isspace vemro_isspace
#define isupper vemro_isupper
#define isxdigit vemro_isxdigit
#define isascii vemro_isascii
#define toascii vemro_toascii
#define tolower vemro_tolower
#define toupper vemro_toupper
#define printk vemro_printk
#define vprintk vemro_vprintk
#define panic vemro_panic
#define dev_t vemro_dev_t
#define loff_t vemro_loff_t
#define random vemro_random
#define abs vemro_abs
#define crc32 vemro_crc32
#define ffs vemro_ffs
#define fls vemro_fls
#define kmalloc vemro_kmalloc
#define kfree vemro_kfree
#define lzo1x_1_compress vemro_lzo1x_1_compress
#define lzorle1x_1_compress vemro_lzorle1x_1_compress
#define lzo1x_decompress_safe vemro_lzo1x_decompress_safe
#define sched_param vemro_sched_param
#define sched_setscheduler vemro_sched_setscheduler
#define sched_attr vemro_sched_attr
