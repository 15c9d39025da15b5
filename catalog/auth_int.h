// Inside of the users' and privileges' layer: shared by catalog/auth*.cpp.
#pragma once

#include <cstdint>

#include "catalog/auth.h"
#include "types/core/lmvar.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"

struct Table;
struct Record;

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

// The system table of that name (raises when it is missing) and an empty
// catalog record in the current context.
Table* auth_sys_table(const char* name);
Record* auth_new_row();
// Key cells of a catalog scan: an INT, and a text referring to the caller's
// string.
LMVar int_key(int32_t v);
LMVar text_key(const char* s);
// A user or role by name: the role first, then the user; 0 when neither.
int32_t principal_id(int32_t db, const char* name);
// The statement text with its secrets masked (current context).
char* masked_sql_text(const char* sql);
// Reports a principal's change to change capture with the running
// statement's text, masked.
void report_principal(int32_t action, int32_t db, int32_t kind, int32_t id);
// The writer of the audit trail's rows (insert_audit_row of audit_trail.cpp,
// which sets it when it is part of the program); null in a program without
// the trail, which then records nothing.
extern void (*audit_row_writer)(int32_t kind, int32_t db, int32_t schema, int32_t obj, const char* name, int16_t type,
                                int16_t action, int32_t user, bool success, uint32_t addr);

// Removes every cached audit definition of a user (a dropped principal told
// by another node).
void cache_remove_user_audit(int32_t db, int32_t user);

// The user-name lock held exclusively for the life of the guard, or until
// release().
struct NameLock {
    uint64_t id;
    bool held = true;
    NameLock(int32_t db, const char* name) : id(user_name_lock_id(db, name)) { glock(id, LOCK_X, -1); }
    ~NameLock() { release(); }
    void release() {
        if (held) gunlock(id, LOCK_X);
        held = false;
    }
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;
};
