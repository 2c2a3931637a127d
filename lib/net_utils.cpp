/* Text forms of network addresses. */
#include <vemro/etherdevice.h>
#include <vemro/ctype.h>
#include <vemro/string.h>

#define MAC_ADDR_STR_LEN (3 * ETH_ALEN - 1)

bool mac_pton(const char *s, u8 *mac)
{
	if (strnlen(s, MAC_ADDR_STR_LEN) < MAC_ADDR_STR_LEN)
		return false;
	for (int i = 0; i < ETH_ALEN; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return false;
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return false;
	}
	/* checked whole before anything is written */
	for (int i = 0; i < ETH_ALEN; i++)
		mac[i] = (u8)((hex_to_bin((unsigned char)s[i * 3]) << 4) |
			      hex_to_bin((unsigned char)s[i * 3 + 1]));
	return true;
}
