// The type families of the server in their fixed order (registry.h). Append a
// new family at the end, never in between, and update the golden order file
// of tests/types/core in the same change.
#include "types/core/registry.h"

extern const TypeFamily integer_family;
extern const TypeFamily numeric_family;
extern const TypeFamily string_family;
extern const TypeFamily datetime_family;
extern const TypeFamily binary_family;
extern const TypeFamily interval_family;
extern const TypeFamily sysfunc_family;
extern const TypeFamily array_family;
extern const TypeFamily crypto_family;
extern const TypeFamily datetime_interval_family;
extern const TypeFamily binary_ext_family;
extern const TypeFamily json_family;
extern const TypeFamily xml_family;
extern const TypeFamily geometry_family;

const TypeFamily* const type_families[] = {
    &integer_family,
    &numeric_family,
    &string_family,
    &datetime_family,
    &binary_family,
    &interval_family,
    &sysfunc_family,
    &array_family,
    &crypto_family,
    &datetime_interval_family,
    &binary_ext_family,
    &json_family,
    &xml_family,
    &geometry_family,
};
const int32_t type_family_num = sizeof type_families / sizeof type_families[0];
