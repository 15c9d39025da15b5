// Internals shared by the registry files of types/core.
#pragma once

#include "types/core/registry.h"

typedef int (*RecCmp)(const void* a, const void* b);

// Stable in-place merge sort of record pointers over positions lo..hi.
void merge_sort(void** recs, int lo, int hi, RecCmp cmp);

// The family list the registries are built from (type_families by default).
extern const TypeFamily* const* g_families;
extern int32_t g_family_num;
inline int32_t family_count() { return g_family_num < 0 ? type_family_num : g_family_num; }

// Builds every table of the type system from the given family list instead
// of the server's own (test fixtures); replaces what was built before.
void init_type_system_for(const TypeFamily* const* families, int32_t n);

// The TType pointers of a List, copied into an array of the current memory
// context (null when empty); returns the count.
int list_to_types(List* list, TType*** out);
