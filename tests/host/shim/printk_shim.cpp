/*
 * The kernel log as one text for host tests: every record stored since the
 * last clear, each with its level marker in front and a newline after.
 */
#include <string>
#include "host_names.h"
#include "printk_shim.h"
#include "printk_host.h"

static u64 log_start_seq;
static std::string log_text;

extern "C" {

const char *vemro_host_printk_log(void)
{
	struct printk_host_state st;
	printk_host_cont_flush();
	printk_host_get_state(&st);
	log_text.clear();
	for (u64 seq = log_start_seq > st.first_seq ? log_start_seq : st.first_seq; seq < st.next_seq; seq++) {
		struct printk_host_record r;
		if (!printk_host_get_record(seq, &r))
			continue;
		log_text += '\001';
		log_text += (char)('0' + r.level);
		log_text.append(r.text, r.text_len);
		log_text += '\n';
	}
	return log_text.c_str();
}

void vemro_host_printk_clear(void)
{
	struct printk_host_state st;
	printk_host_get_state(&st);
	log_start_seq = st.next_seq;
}

}
