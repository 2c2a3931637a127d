/*
 * CRC-T10DIF for the block layer. The crypto layer's "crct10dif" transform
 * is to serve it once that layer can be asked for one (and replace it when a
 * faster implementation registers); until then no transform can be
 * obtained, the start-up call switches the fallback on for good, and every
 * call takes the table routine, before start-up as after it.
 */
#include <vemro/crc-t10dif.h>
#include <vemro/init.h>
#include <vemro/string.h>

/* On when no transform could be obtained at start-up; never turned off again. */
static bool crct10dif_fallback __ro_after_init;

u16 crc_t10dif_update(u16 crc, const void *buffer, size_t len)
{
	return crc_t10dif_generic(crc, buffer, len);
}

u16 crc_t10dif(const void *buffer, size_t len)
{
	return crc_t10dif_update(0, buffer, len);
}

int __init crc_t10dif_mod_init(void)
{
	/* There is no algorithm lookup to ask for "crct10dif" yet. */
	crct10dif_fallback = true;
	return 0;
}
device_initcall(crc_t10dif_mod_init);

int crc_t10dif_transform_show(char *buffer, const struct kernel_param *kp)
{
	/* No transform is ever in use in this build: the table routine serves. */
	static const char text[] = "fallback\n";

	memcpy(buffer, text, sizeof(text));
	return sizeof(text) - 1;
}
