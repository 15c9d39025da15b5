// Table triggers: the compiled trigger a cached table carries in its
// trigger list, and the entries the CREATE and DROP TRIGGER handlers call
// (procedural/trig_cata.cpp). Declared LM_UP (runtime/seam.h) for the SQL
// layer below.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct Eval;
struct MemCtx;
struct Procedure;
struct Record;
struct Table;
struct View;

// One trigger as its table's list holds it (catalog pool). Timing 1 BEFORE,
// 2 INSTEAD OF, 4 AFTER; events 1 INSERT, 2 UPDATE, 4 DELETE; level 1 row,
// 2 statement. body is null when the stored text did not compile (valid
// is then false).
struct Trigger {
    int32_t id;
    int32_t schema_id;
    int32_t owner_id;
    char* name;
    int32_t obj_type;  // 11
    MemCtx* mem;       // the WHEN expression and the column numbers
    int32_t timing;
    int32_t events;
    int32_t level;
    int32_t col_num;
    int32_t* cols;  // UPDATE OF columns
    int32_t tsql;
    Eval* when;
    Procedure* body;
    bool enabled;
    bool valid;
};

// Compiles the trigger from its stored texts against table (the WHEN
// condition and the wrapper procedure); false when it does not compile
// (the error stays recorded on the thread).
LM_UP bool compile_trigger(int32_t db, Table* table, Trigger* trigger, const char* cond_text, const char* define_text);
// Creates a table trigger: compiles it, writes its SYS_TRIGGERS row, its
// registry entry and dependency, and appends it to the table's list.
// Raises 597 listing the compile errors when the body does not compile
// (the error that stopped it when it collected none: 483, 1273); nothing
// is written then. replaced_id (0: none) is the trigger a CREATE OR
// REPLACE replaces: dropped only once the new one compiled, so a refused
// replacement leaves it in its table's list.
LM_UP void cata_cre_tab_trig(int32_t db, Table* table, int32_t schema_id, int32_t owner_id, int32_t trig_id,
                             const char* trig_name, int32_t timing, int32_t events, int32_t level,
                             const char* cond_text, const char* define_text, const char* comments,
                             int32_t replaced_id);
// Removes a trigger by id without checks (CREATE OR REPLACE).
LM_UP void drop_trigger_by_id(int32_t db, int32_t trig_id);
// Frees every trigger of a table leaving the cache.
LM_UP void close_table_triggers(Table* table);
// ALTER TRIGGER name ENABLE | DISABLE (204, 1318, 168).
LM_UP void enable_trigger(int32_t db, const char* name, bool enable);
// ALTER TRIGGER name RECOMPILE (204, 1318, 168): the trigger compiled again
// from its row in its table's list; one that does not compile stays listed
// invalid, VALID false is written in a transaction of its own, and 899 is
// raised.
LM_UP void recompile_trigger(int32_t db, const char* name);
// DROP TRIGGER [IF EXISTS] name (204, 1001, 168, 1318).
LM_UP void drop_trigger(int32_t db, const char* name, int32_t unused, bool if_exists);

// ---- triggers of views (INSTEAD OF only) ----------------------------------------
// Creates an INSTEAD OF trigger of a view as cata_cre_tab_trig does for a
// table; the trigger goes to the view's list.
LM_UP void cata_cre_view_trig(int32_t db, View* view, int32_t schema_id, int32_t owner_id, int32_t trig_id,
                              const char* trig_name, int32_t events, int32_t level, const char* define_text,
                              const char* comments, int32_t replaced_id);
// The triggers of a view opened into the cache, and their release when it
// leaves.
LM_UP void load_view_triggers(View* view);
LM_UP void close_view_triggers(View* view);
// Fires the enabled INSTEAD OF triggers of a view for one event at row
// (type 1, with the row images) or statement level (type 2); true when one
// ran. An enabled trigger that does not compile raises 899.
LM_UP bool try_run_view_trigger(View* view, int type, int event, Record* nw, Record* old);

// ---- triggers on the database (AFTER LOGON) ----------------------------------------
// Creates a logon trigger of the database: compiles it as its owner (597,
// 483 and 926/927 as for a table trigger), writes its row (OBJ_ID the
// database's id) and registry entry. Nothing is cached: logins load them.
LM_UP void cata_cre_db_trig(int32_t db, int32_t schema_id, int32_t owner_id, int32_t trig_id,
                            const char* trig_name, const char* define_text, const char* comments,
                            int32_t replaced_id);
// Before rows of database triggers are written other than by the trigger
// statements (a restore): takes the database's DDL lock in X until the
// transaction ends, and logins look for such triggers again.
LM_UP void logon_triggers_changing(int32_t db);
// Whether a SYS_TRIGGERS row of database db (its OBJ_ID and TRIG_EVENT)
// is a trigger on the database itself.
LM_UP bool is_db_trigger_row(int32_t db, int32_t obj_id, int32_t events);
// Whether trigger trig_id is a trigger on the database (false when it has
// no row).
LM_UP bool is_db_trigger(int32_t db, int32_t trig_id);
// False only when db is known to hold no enabled logon trigger: read by the
// receive thread for every login, it takes no lock and reads no catalogue.
LM_UP bool logon_triggers_due(int32_t db);
// Runs the enabled AFTER LOGON triggers of db, in stored order, for the
// session bound to the thread, as one command of its transaction, which is
// committed when they succeed and rolled back when one fails (its error is
// raised again). One whose body does not compile is passed over with an
// ERROR.LOG line. False when the nesting rules stopped one.
LM_UP bool run_logon_trigger(int32_t db);
