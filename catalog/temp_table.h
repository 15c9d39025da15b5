// Session temporary tables: the local temporary tables a session made (in
// memory only, never in the catalog) and the session's instances of global
// temporary tables (the definition in the catalog, the rows private to the
// session). Both are Table descriptors on the session's list (DBC::
// open_tables, cells from cata_mem), with their rows and index entries in
// temporary stores of this node.
//
// States of a temporary descriptor:
//   made    -- a local table built by CREATE TABLE (make_local_temp_table in
//              the DDL), or an instance loaded from the catalog by
//              open_heap_table (open_temp_instance: its private row store,
//              LOB store and index stores made here)
//   listed  -- on the session's list (add_temp_table): get_temp_table and
//              both open_table entries find it before the catalog cache
//   closed  -- close_table: its stores dropped at once (temporary stores are
//              never logged nor replicated), off the list, freed
//              (close_temp_table_stores, then the common close)
// A session closes every table of its list when it ends and when it
// switches database (close_session_temp_tables). At every transaction end
// the tables created ON COMMIT DELETE ROWS are emptied
// (truncate_trans_temp_tables).
//
// Invariants:
//   1. Only the session's own thread touches its list, or the thread that
//      ends the session once it runs no request.
//   2. An instance of a global temporary table that keeps its rows over
//      commits holds a reference on the table's lock 0xD in S for as long as
//      it is listed; so another session's DROP TABLE (X within ddl_timeout)
//      fails with 1268 while any session keeps such rows, and the
//      reference goes when the instance closes.
//   3. A temporary table that an open cursor's plan holds (ref_count above
//      0) is neither dropped (1114) nor truncated (1116). Only cursors
//      count, one over a prepared statement included: a prepared
//      statement's own plan holds no use and is planned again once the
//      table has gone.
//   4. A local table a block made goes when the block ends, or, while a
//      cursor handed to the client reads it, at the end of the request in
//      which the last such cursor closed (drop_released). A client's
//      cursors close only inside a request or with the session, so no
//      marked table outlives the request that let it go.
//   5. Nothing of a temporary table outlives the server process: its stores
//      are temporary stores, and a local one has no catalog row.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct Table;
struct CScan;
struct DBC;

// The session's temporary table of that (schema.)name, of either kind, or
// null; the schema defaults to the current one (errors 305, 279, 280).
Table* get_temp_table(const char* name);
// The session's temporary table with that database and id, or null (also
// without a session).
Table* get_temp_table(int32_t db, int32_t table_id);
// The listed table of that database, schema and name (catalog case rule),
// or null; no checks.
Table* find_temp_table(int32_t db, int32_t schema, const char* name);

// The name (a copy in the current context) of the first local temporary
// table an analysed query refers to: its FROM items, the sub-queries of its
// expressions, the branches of a set operation, the targets of an UPDATE,
// INSERT or MERGE; null when there is none. Views and stored procedures
// refuse such references.
struct Query;
const char* check_local_temp_table(Query* query);

// Puts the table on the running session's list (stamps change_time); takes
// it off again. A thread without a session has no list: add raises 191.
void add_temp_table(Table* table);
void remove_temp_table(Table* table);
// True when the running session lists a temporary table.
bool has_temp_tables();

// The lock of a global temporary table that instances hold in S.
uint64_t temp_tab_lock_id(int32_t db, int32_t table_id);

// The temporary half of loading a table from its SYS_TABLES row (temp_type
// 1 or 2, the columns loaded): takes the table lock of a global one, makes
// the private stores, lists the instance, opens its indexes and loads its
// constraints. Null without a session (the descriptor is freed then).
Table* open_temp_instance(Table* table, CScan* scan);
// The temporary half of close_table: drops the private stores (clearing
// them in the descriptor), takes the table off the session's list and, for
// an instance that keeps its rows over commits, drops its reference on the
// table lock.
void close_temp_table_stores(Table* table);

// Marks a local temporary table of the running session to be dropped once
// no plan refers to it (drop_released), counted on the session.
void mark_temp_released(Table* table);
// Drops the running session's local temporary tables marked drop_released
// that no plan refers to any more (the last cursor reading one closed).
// Called by the request handler once a request's reply is sent, so no
// statement of the session is running.
// Nothing for another session's dbc. A failed drop is traced and leaves the
// table to the session's end; the thread's recorded error is kept.
void drop_released_temp_tables(DBC* dbc);
// Closes every temporary table of the session (its end, a database switch).
// Errors are traced, never passed on.
void close_session_temp_tables(DBC* dbc);
// At a transaction's end (commit and rollback): empties the session's
// temporary tables created ON COMMIT DELETE ROWS when ctl is the session's
// own transaction (an autonomous one inside it does not count).
struct TransCtl;
LM_UP void truncate_trans_temp_tables(DBC* dbc, TransCtl* ctl);
