/*
 * Reports of the undefined-behaviour checks the compiler inserts in the
 * debug image. This file itself is built without them. Each report names
 * the check and the source position; a site reports once.
 */
#include <vemro/kernel.h>
#include <vemro/printk.h>

namespace {

struct source_location {
	const char *file_name;
	u32 line;
	u32 column;
};

struct type_descriptor {
	u16 type_kind;
	u16 type_info;
	char type_name[1];
};

struct type_mismatch_data_v1 {
	struct source_location location;
	struct type_descriptor *type;
	unsigned char log_alignment;
	unsigned char type_check_kind;
};

struct overflow_data {
	struct source_location location;
	struct type_descriptor *type;
};

struct shift_out_of_bounds_data {
	struct source_location location;
	struct type_descriptor *lhs_type;
	struct type_descriptor *rhs_type;
};

struct out_of_bounds_data {
	struct source_location location;
	struct type_descriptor *array_type;
	struct type_descriptor *index_type;
};

struct unreachable_data {
	struct source_location location;
};

struct invalid_value_data {
	struct source_location location;
	struct type_descriptor *type;
};

struct nonnull_arg_data {
	struct source_location location;
	struct source_location attr_location;
	int arg_index;
};

struct vla_bound_data {
	struct source_location location;
	struct type_descriptor *type;
};

struct pointer_overflow_data {
	struct source_location location;
};

struct invalid_builtin_data {
	struct source_location location;
	unsigned char kind;
};

/* The column's top bit marks a location that already reported. */
bool first_report(struct source_location *loc)
{
	u32 old = __atomic_fetch_or(&loc->column, 0x80000000u, __ATOMIC_RELAXED);
	return !(old & 0x80000000u);
}

void report(struct source_location *loc, const char *what, const char *detail = nullptr)
{
	if (!first_report(loc))
		return;
	pr_err("UBSAN: %s in %s:%u:%u%s%s\n", what, loc->file_name, loc->line, loc->column & 0x7fffffffu,
	       detail ? ": " : "", detail ? detail : "");
}

} // namespace

extern "C" {

void __ubsan_handle_type_mismatch_v1(struct type_mismatch_data_v1 *data, void *ptr)
{
	static const char *const kinds[] = {"load of", "store to", "reference binding to",
					    "member access within", "member call on", "constructor call on",
					    "downcast of", "downcast of", "upcast of", "cast to virtual base of",
					    "_Nonnull binding to", "dynamic operation on"};
	char detail[160];
	const char *kind = data->type_check_kind < ARRAY_SIZE(kinds) ? kinds[data->type_check_kind] : "access to";
	if (!ptr)
		snprintf(detail, sizeof(detail), "%s null pointer of type %s", kind, data->type->type_name);
	else if (data->log_alignment && ((unsigned long)ptr & ((1UL << data->log_alignment) - 1)))
		snprintf(detail, sizeof(detail), "%s misaligned address %px for type %s", kind, ptr,
			 data->type->type_name);
	else
		snprintf(detail, sizeof(detail), "%s address %px with insufficient space for type %s", kind, ptr,
			 data->type->type_name);
	report(&data->location, "type mismatch", detail);
}

void __ubsan_handle_add_overflow(struct overflow_data *data, void *lhs, void *rhs)
{
	report(&data->location, "signed integer overflow (+)", data->type->type_name);
}

void __ubsan_handle_sub_overflow(struct overflow_data *data, void *lhs, void *rhs)
{
	report(&data->location, "signed integer overflow (-)", data->type->type_name);
}

void __ubsan_handle_mul_overflow(struct overflow_data *data, void *lhs, void *rhs)
{
	report(&data->location, "signed integer overflow (*)", data->type->type_name);
}

void __ubsan_handle_negate_overflow(struct overflow_data *data, void *old)
{
	report(&data->location, "negation overflow", data->type->type_name);
}

void __ubsan_handle_divrem_overflow(struct overflow_data *data, void *lhs, void *rhs)
{
	report(&data->location, "division overflow or by zero", data->type->type_name);
}

void __ubsan_handle_shift_out_of_bounds(struct shift_out_of_bounds_data *data, void *lhs, void *rhs)
{
	report(&data->location, "shift out of bounds", data->lhs_type->type_name);
}

void __ubsan_handle_out_of_bounds(struct out_of_bounds_data *data, void *index)
{
	report(&data->location, "array index out of bounds", data->array_type->type_name);
}

void __ubsan_handle_load_invalid_value(struct invalid_value_data *data, void *val)
{
	report(&data->location, "load of invalid value", data->type->type_name);
}

void __ubsan_handle_nonnull_arg(struct nonnull_arg_data *data)
{
	report(&data->location, "null passed as a non-null argument");
}

void __ubsan_handle_nonnull_return_v1(struct unreachable_data *data, struct source_location *loc)
{
	report(&data->location, "null returned from a non-null function");
}

void __ubsan_handle_vla_bound_not_positive(struct vla_bound_data *data, void *bound)
{
	report(&data->location, "variable-length array bound not positive");
}

void __ubsan_handle_pointer_overflow(struct pointer_overflow_data *data, void *base, void *result)
{
	report(&data->location, "pointer arithmetic overflow");
}

void __ubsan_handle_invalid_builtin(struct invalid_builtin_data *data)
{
	report(&data->location, "invalid argument to a builtin");
}

__noreturn void __ubsan_handle_builtin_unreachable(struct unreachable_data *data)
{
	report(&data->location, "unreachable code reached");
	panic("UBSAN: unreachable code reached");
}

__noreturn void __ubsan_handle_missing_return(struct unreachable_data *data)
{
	report(&data->location, "end of a value-returning function reached");
	panic("UBSAN: missing return");
}

} // extern "C"
