// LOCK TABLE: the statement's lock on each named table, kept by the
// transaction until it ends.
#pragma once

#include <cstdint>

struct LockStmt;

// Takes the locks in statement order; a table locked before a failing one
// keeps its lock. Errors 18012 (no right on the table, asked before its
// lock), 5021 (no such table) and the lock time-out 14012.
void dml_do_lock(LockStmt* stmt);

// The right a lock mode asks for: a shared mode (SHARE, ROW SHARE) needs
// SELECT, any other one of INSERT, UPDATE or DELETE. True when the user
// holds it on the table.
bool lock_right_ok(int32_t db, int32_t user, int32_t table_id, int32_t schema_id, int32_t owner_id,
                   int32_t mode);
