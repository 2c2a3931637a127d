/* The old-style mount data behind the generic legacy context. */
#pragma once

#include <vemro/fs_context.h>

enum legacy_fs_param {
	LEGACY_FS_UNSET_PARAMS = 0,
	LEGACY_FS_MONOLITHIC_PARAMS = 1,
	LEGACY_FS_INDIVIDUAL_PARAMS = 2,
};

/* The accumulated text lives in one page and keeps its NUL and one spare byte. */
#define LEGACY_DATA_PAGE 4096
#define LEGACY_DATA_MAX (LEGACY_DATA_PAGE - 2)

struct legacy_fs_context {
	char *legacy_data;
	size_t data_size;
	enum legacy_fs_param param_type;
};

__BEGIN_DECLS
int legacy_parse_param(struct fs_context *fc, struct fs_parameter *param);
int legacy_parse_monolithic(struct fs_context *fc, void *data);
__END_DECLS
