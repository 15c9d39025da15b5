// Label security: policies with their levels and categories (SYS_POLICIES,
// SYS_LEVELS, SYS_CATEGORIES), labels and their text form, and the label a
// user holds (SYS_USERS LLS_*). Tables are bound to a policy by
// sql/ddl_policy.h.
//
// A label is a 64-bit value: the level number in bits 48 to 63, category c
// in bit c (0..47). Label A dominates label B when A's level is at least B's
// and A holds every category of B; a session reads and writes only the rows
// whose label its own label dominates.
//
// Every routine raises on error and writes in the caller's transaction; the
// statement handlers (sql/ddl_policy.cpp) check the security officer's
// right and hold the policy lock of the database around them.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct List;

// The running session's label (0 for work without a session): the value
// the row checks of storage compare with, and the read filter's.
LM_UP int64_t dbc_security_label();

constexpr int64_t LABEL_CATEGORY_BITS = (int64_t(1) << 48) - 1;

// ---- look-ups ----
int32_t get_policy_id(int32_t db, const char* name);  // 0: none
bool check_exist_policy(int32_t db, const char* name);
bool policy_in_use(int32_t db, int32_t pid);
int32_t get_level_id(int32_t db, int32_t pid, const char* name);  // -1: none
bool check_exist_level(int32_t db, int32_t pid, const char* name);
int32_t get_cate_id(int32_t db, int32_t pid, const char* name);  // -1: none
bool check_exist_category(int32_t db, int32_t pid, const char* name);

// ---- policies, levels, categories ----
void create_policy(int32_t db, const char* name);
void rename_policy(int32_t db, const char* old_name, const char* new_name);
// Checks the security officer's right itself.
void drop_policy(int32_t db, const char* name);
void add_policy_level(int32_t db, const char* policy, const char* name, int32_t number);
void rename_level(int32_t db, const char* policy, const char* old_name, const char* new_name);
void drop_policy_level(int32_t db, const char* policy, const char* name);
void add_policy_category(int32_t db, const char* policy, const char* name);
void rename_category(int32_t db, const char* policy, const char* old_name, const char* new_name);
void drop_policy_category(int32_t db, const char* policy, const char* name);

// ---- labels and user labels ----
// A label text of the policy: "LEVEL:CAT1,CAT2", "CAT1,CAT2" (level 0) or
// "LEVEL:"; an unknown (or the 0-numbered) level raises 299, an unknown
// category 301. The text is not changed.
LM_UP int64_t str_to_label(int32_t db, int32_t pid, const char* text);
// Gives the user a label of the policy (replacing a label of another
// policy); a level or category list not given keeps the stored one.
void set_user_policy(int32_t db, const char* user, const char* policy, const char* level, List* categories);
void drop_user_policy(int32_t db, const char* user, const char* policy);
// Applies a user-label notice (47 set, 48 dropped) to this node's cache and
// sessions.
void on_policy_notify(int32_t action, int32_t db, int32_t uid, int32_t pid, int64_t label);
