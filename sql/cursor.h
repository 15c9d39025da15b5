// Cursors: a planned SELECT kept open across statements and read in
// portions (DECLARE, OPEN, FETCH, CLOSE, and the call of a prepared SELECT
// into a named cursor). A cursor belongs to its session and is used by the
// session's task thread only; the session's list of cursors is read by other
// threads (SHOW CURSORS of the session itself, the sessions view's count).
//
// States (Cursor::state, Cursor::is_open):
//   declared (closed) --OPEN, call into a cursor--> open, state CUR_FRESH
//     --FETCH / cursor_next with a row--> open, state 0
//     --no more rows--> open, state CUR_DONE --FETCH--> closed and freed
//   any state --CLOSE, close_all_cursor, session end--> freed
// Invariants:
//   1. While a cursor's operators run, its context is the thread's statement
//      context and its parameters are the request's; both are given back on
//      every exit.
//   2. Between statements the operators hold no buffer and no mutex: the
//      root is paused after every run; whatever a run left on the thread's
//      held-resource stack moves into the cursor and is released at close.
//   3. A cursor over a prepared statement holds one reference of its plan
//      and one lock reference per table of it; close gives both back.
#pragma once

#include <cstdint>

#include "memory/node.h"
#include "memory/xlist.h"
#include "runtime/thd.h"

struct DBC;
struct DMLNode;
struct MemCtx;
struct List;
struct LMVar;
struct LMParam;
struct Target;
struct SelectNode;
struct CursorDef;
namespace chg {
struct PosSet;
}
struct OpenCursorStmt;
struct FetchStmt;
struct ExePrepareStmt;
struct Eval;
struct Table;
struct Relation;
class Scan;

enum : uint8_t { CUR_FRESH = 0x1, CUR_DONE = 0x2 };

// The most held resources a cursor keeps between statements.
enum { CURSOR_RES_MAX = 16 };

// One base table of a positioned cursor (SELECT ... FOR UPDATE without
// grouping): its table, the reader of its hidden ROWID output and the ROWID
// of the current row, taken with every row the cursor reads, so WHERE
// CURRENT OF finds the row whatever the paused operators hold.
struct CursorPos {
    Table* table;
    Eval* rowid;
    uint64_t at[2];
    uint8_t valid;
    // The new places of the rows the cursor's own UPDATE ... WHERE CURRENT
    // OF moved to another partition since the open (cursor_moved): its
    // scan would meet them again in a partition it has not read yet, and
    // they are passed over. Null until a row moves.
    chg::PosSet* moved;
};

struct Cursor {
    NodeTag tag;          // 879
    MemCtx* mem;          // the cursor's own context
    char* name;
    int32_t fetched;      // rows read since the open
    uint8_t state;        // CUR_FRESH, CUR_DONE
    uint8_t positioned;   // FOR UPDATE without grouping
    uint8_t is_open;
    uint8_t last_fetch;   // 255 after open, 1 a row, 0 none
    DMLNode* node;        // a prepared statement's plan, shared
    Scan* root;
    Target* targets;
    List* formals;        // formal parameters of the declaration
    int32_t target_num;
    int32_t param_num;
    LMParam* params;      // the cursor's own parameter values
    LMVar* cells;         // one per target
    int32_t pos_num;
    CursorPos* pos;       // pos_num entries, in FROM order
    int32_t work_size;
    char* work;           // work_size + 8 bytes
    SelectNode* own;      // its own plan (null over a prepared statement)
    int32_t res_num;
    ThdRes res[CURSOR_RES_MAX];
    List* callbacks;      // prepare-compute callbacks of its own plan
    int32_t kind;         // as declared (SHOW CURSORS)
    uint8_t for_update;
    uint8_t proc;         // opened by procedural code (closed by close_proc_cursors)
    XList link;           // DBC::cursors
    uint64_t serial;      // its identity as a value, never given twice
    MemCtx* kept_mem;     // the base row a FOR UPDATE through a view kept whole locked last (KeptLock)
};

// DECLARE name CURSOR FOR a SELECT or a prepared SELECT; sends "A".
void create_cursor(CursorDef* def);
// OPEN name [(arguments)].
void open_cursor(OpenCursorStmt* stmt);
// FETCH [n FROM] name: "A" and up to n rows (all when n is 0); an exhausted
// cursor is closed and its command ended.
void cursor_fetch(FetchStmt* stmt);
// The call of a prepared SELECT into a named cursor, reading its first rows.
void dml_prepare_call_as_cursor(ExePrepareStmt* stmt);
// Reads one row into the cursor's cells; false at the end.
bool cursor_next(Cursor* cur, bool pause);
Cursor* find_cursor(DBC* dbc, const char* name);
void close_cursor(DBC* dbc, const char* name);
void close_cursor(DBC* dbc, Cursor* cur);
// Closes every cursor of the session (database switch, session end).
void close_all_cursor(DBC* dbc);

// Procedural cursors. create_proc_cursor plans the UTF-8 text of one SELECT
// with the thread's query parameters (their values are copied into the
// cursor, whose every row step binds them again), lists the cursor on the
// session and returns it, or null when the text holds no statement; a text
// that is no query raises 1071. open_proc_cursor begins its rows;
// close_proc_cursors closes every cursor procedural code opened (after a
// block, a call from a client, a function called from SQL).
Cursor* create_proc_cursor(const char* name, const char* text);
void open_proc_cursor(Cursor* cur);
void close_proc_cursors(DBC* dbc);
// The newest of the session's cursors now (a mark), and the closing of the
// procedure cursors opened after a mark (those a call opened).
XList* proc_cursor_mark(DBC* dbc);
void close_proc_cursors_after(DBC* dbc, XList* mark);
// The number of cursors the session holds.
int32_t session_cursor_count(DBC* dbc);
// A cursor as a value (a cursor variable, a REF CURSOR result or output
// parameter): set_cursor_value makes v name c (NULL for none), and
// cursor_value gives the session's cursor v names, or null when v names
// none or one no longer listed (closed meanwhile). The value holds the
// cursor's serial in line, not its address: a copy of a closed cursor's
// value never names a cursor made later at the same address, and the bytes
// a client sent are never followed.
void set_cursor_value(LMVar* v, Cursor* c);
Cursor* cursor_value(DBC* dbc, const LMVar* v);
// The cursor a reply hands to the client (named by v) leaves the procedure
// cursors, so the end of the call or block does not close it.
void keep_cursor(LMVar* v);
// For a run that takes turns with its caller (a PIPELINED function read as
// a table): the procedure cursors listed now, oldest first, at most cap of
// them in out (the count listed is returned), and the closing of those of
// cs still listed (one closed meanwhile is passed over).
int32_t list_proc_cursors(DBC* dbc, Cursor** out, int32_t cap);
void close_listed_cursors(DBC* dbc, Cursor* const* cs, int32_t n);

// WHERE CURRENT OF name, analysed for a change of `target`: the session's
// cursor (208 when none). DELETE needs a cursor that keeps row positions
// (250); UPDATE one declared FOR UPDATE (657); both one positioned in the
// target's table (check_cursor_table), which for a view the planner checks
// once the view is merged.
Cursor* current_of_cursor(const char* name, Relation* target, bool for_delete);
// 251 (DELETE) or 666 (UPDATE) unless c keeps a position in the table of
// base relation target.
void check_cursor_table(Cursor* c, Relation* target, bool for_delete);
// The ROWID of the cursor's current row in table t; false when the cursor
// has no current row or no position in t.
bool cursor_position(Cursor* cur, Table* t, uint64_t out[2]);
// A change at the cursor's row moved the row: the position follows it.
void cursor_moved(Cursor* cur, Table* t, const uint64_t now[2]);
