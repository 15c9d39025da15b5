// Inside of the users' and privileges' layer: shared by catalog/auth*.cpp.
#pragma once

#include <cstdint>

// The local time in microseconds since the epoch, as DATETIME holds it.
int64_t auth_now_us();

// Visited role ids of one walk through nested roles: a revisit adds nothing,
// and a walk deeper than AUTH_ROLE_DEPTH levels stops.
enum { AUTH_ROLE_DEPTH = 64 };

// An existing SYS_USERS row of that name (USER_NAME or ALIAS, any IS_ROLE).
bool user_row_exists(int32_t db, const char* name);

// The cached entry of a name: its id and role flag; false when not cached.
bool cache_find_user(int32_t db, const char* name, int32_t* id, bool* is_role);
// Label and encryption fields of one cached name (nothing when not cached).
void cache_set_user_label(int32_t db, const char* name, int32_t policy_id, int32_t level, int64_t categories);
void cache_set_user_encry_of(int32_t db, const char* name, int32_t encry_id);
