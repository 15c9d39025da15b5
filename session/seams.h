// Services of the users' layer and the catalog access core that the session
// variables call. Declarations only, weak, until their owners land; every
// caller tests the address and treats an absent one as "no such user or
// schema" (a switch of user is then refused).
#pragma once

#include <cstdint>

#define SESSION_SEAM __attribute__((weak))

// Users (users, privileges and audit).
SESSION_SEAM int32_t get_user_id(int32_t db, const char* name);
SESSION_SEAM char* get_user_name(int32_t db, int32_t user_id);
// Clears from *mask the rights the grantee holds on (obj_id, obj_type);
// true when no requested bit is left. (0, 0) is the database level.
SESSION_SEAM bool check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask);
SESSION_SEAM int64_t cache_get_usr_policy(int32_t db, const char* user);
SESSION_SEAM int32_t cache_get_usr_encry_id(int32_t db, const char* user);

// Databases and schemas (catalog access core).
struct DBInfo;
SESSION_SEAM int32_t get_schema_id(int32_t db, const char* name);
SESSION_SEAM char* get_schema_name(int32_t db, int32_t schema_id);
