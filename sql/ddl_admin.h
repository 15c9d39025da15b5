// RECOMPILE, PURGE, FLASHBACK TABLE and KILL SESSION (DROP SESSION n).
#pragma once

struct RecompileStmt;
struct RecyclePurgeStmt;
struct RecycleFlashBackStmt;
struct DropSessionStmt;

// Compiles a stored object again; a compile error fails the statement, a
// notice does not.
void ddl_recompile(RecompileStmt* stmt);
void ddl_purge_obj(RecyclePurgeStmt* stmt);
void ddl_flashback_table(RecycleFlashBackStmt* stmt);
// Ends another session of the current database (of any database for the
// system database's SYSDBA); the own session id is ignored.
void ddl_kill_session(DropSessionStmt* stmt);
