/*
 * The table-driven parser of mount parameters: one parameter against a
 * file system's description, its value checked and converted, problems
 * logged into the mount context. Takes user text; built for the host too.
 */
#include <vemro/fs_parser.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/errno.h>

static const struct constant_table bool_names[] = {
	{"0", false}, {"1", true}, {"false", false}, {"no", false}, {"true", true}, {"yes", true},
};

int __lookup_constant(const struct constant_table *tbl, size_t tbl_size, const char *name, int not_found)
{
	for (size_t i = 0; i < tbl_size; i++)
		if (strcmp(name, tbl[i].name) == 0)
			return tbl[i].value;
	return not_found;
}

static const struct fs_parameter_spec *fs_lookup_key(const struct fs_parameter_description *desc,
						     const char *name)
{
	const struct fs_parameter_spec *p;

	if (!desc->specs)
		return nullptr;
	for (p = desc->specs; p->name; p++)
		if (strcmp(p->name, name) == 0)
			return p;
	return nullptr;
}

int fs_parse(struct fs_context *fc, const struct fs_parameter_description *desc, struct fs_parameter *param,
	     struct fs_parse_result *result)
{
	const struct fs_parameter_spec *p;
	const struct fs_parameter_enum *e;
	int ret = -ENOPARAM, b;

	result->negated = false;
	result->uint_64 = 0;
	result->has_value = !!param->string;

	p = fs_lookup_key(desc, param->key);
	if (!p) {
		/* "nofoo" is the negation of foo when foo allows it; "no" alone is a key. */
		if (result->has_value || param->key[0] != 'n' || param->key[1] != 'o' || !param->key[2])
			return -ENOPARAM;
		p = fs_lookup_key(desc, param->key + 2);
		if (!p || !(p->flags & fs_param_neg_with_no))
			return -ENOPARAM;
		result->boolean = false;
		result->negated = true;
		if (p->flags & fs_param_deprecated)
			warnf(fc, "%s: Deprecated parameter '%s'", desc->name, param->key);
		return p->opt;
	}

	if (p->flags & fs_param_deprecated)
		warnf(fc, "%s: Deprecated parameter '%s'", desc->name, param->key);

	switch (p->type) {
	case __fs_param_wasnt_defined:
		return -EINVAL;
	case fs_param_is_u32:
	case fs_param_is_u32_octal:
	case fs_param_is_u32_hex:
	case fs_param_is_s32:
	case fs_param_is_u64:
	case fs_param_is_enum:
	case fs_param_is_string:
		if (param->type != fs_value_is_string)
			goto bad_value;
		if (!result->has_value) {
			if (p->flags & fs_param_v_optional)
				return p->opt;
			goto bad_value;
		}
		break;
	default:
		break;
	}

	switch (p->type) {
	case fs_param_is_flag:
		if (param->type != fs_value_is_flag && (param->type != fs_value_is_string || result->has_value))
			return invalf(fc, "%s: Unexpected value for '%s'", desc->name, param->key);
		result->boolean = true;
		return p->opt;
	case fs_param_is_bool:
		switch (param->type) {
		case fs_value_is_flag:
			result->boolean = true;
			return p->opt;
		case fs_value_is_string:
			if (param->size == 0) {
				result->boolean = true;
				return p->opt;
			}
			b = lookup_constant(bool_names, param->string, -1);
			if (b == -1)
				goto bad_value;
			result->boolean = b;
			return p->opt;
		default:
			goto bad_value;
		}
	case fs_param_is_u32:
		ret = kstrtouint(param->string, 0, &result->uint_32);
		goto maybe_okay;
	case fs_param_is_u32_octal:
		ret = kstrtouint(param->string, 8, &result->uint_32);
		goto maybe_okay;
	case fs_param_is_u32_hex:
		ret = kstrtouint(param->string, 16, &result->uint_32);
		goto maybe_okay;
	case fs_param_is_s32:
		ret = kstrtoint(param->string, 0, &result->int_32);
		goto maybe_okay;
	case fs_param_is_u64: {
		unsigned long long v;

		ret = kstrtoull(param->string, 0, &v);
		result->uint_64 = v;
		goto maybe_okay;
	}
	case fs_param_is_enum:
		for (e = desc->enums; e && e->name[0]; e++) {
			if (e->opt == p->opt && strcmp(e->name, param->string) == 0) {
				result->uint_32 = e->value;
				return p->opt;
			}
		}
		goto bad_value;
	case fs_param_is_string:
		return p->opt;
	case fs_param_is_blob:
		if (param->type != fs_value_is_blob)
			goto bad_value;
		return p->opt;
	case fs_param_is_blockdev:
	case fs_param_is_path:
		return p->opt;
	case fs_param_is_fd:
		if (param->type != fs_value_is_string || !result->has_value)
			goto bad_value;
		ret = kstrtouint(param->string, 0, &result->uint_32);
		if (ret == 0 && result->uint_32 > INT_MAX)
			goto bad_value;
		goto maybe_okay;
	default:
		BUG();
	}

maybe_okay:
	if (ret < 0)
		goto bad_value;
	return p->opt;

bad_value:
	return invalf(fc, "%s: Bad value for '%s'", desc->name, param->key);
}
