// Steps the UPDATE, DELETE and MERGE executors share (exec_update.cpp,
// exec_delete.cpp, exec_merge.cpp): the statement's work area, the
// session's result, the count replies, the transaction's change limit, the
// ROWID of a source row, the map of changed rows and the error slot kept
// across the clean-up of a failed statement.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/error.h"
#include "runtime/thd.h"

struct DBC;
struct Eval;
struct ROWID;
struct Table;
struct DMLNode;
struct UpdateGroup;
struct SRow;
struct Record;
struct List;
struct LMVar;
struct MemCtx;
class Scan;
struct Cursor;
struct CursorRows;
struct KeptLock;

struct LMEx;

namespace chg {

// Levels of try_run_trigger.
enum { TRIG_STMT = 2 };

// The node's work area, zeroed: on the stack of the caller when small
// (stack is its alloca of size()), else a block of the current context
// freed with the guard.
struct Work {
    char* area = nullptr;
    bool heap = false;
    static int32_t size(DMLNode* node);
    Work(DMLNode* node, char* stack);
    ~Work();
};
constexpr int32_t STACK_WORK = 16384;

// The thread's error slot, kept while a failed statement cleans up.
using ErrSlot = ::ErrSlot;

void set_result(DBC* dbc, int64_t rows);
// "tag" and the count as 4 bytes big-endian, to clients of protocol 200 on.
void send_count(DBC* dbc, char tag, uint32_t count);
// Before a row change: 14024 once the transaction's change counter is past
// max_trans_modify (0: no limit), unless statement flag 2 exempts it.
void check_change_limit(int32_t stmt_flags);
// Counts one change of the transaction.
void count_change();
// The ROWID a source row gives; false for NULL or a value of another size.
bool eval_rowid(Eval* e, char* work, ROWID& out);
// The table of a target: the descriptor, or a temporary table reopened by
// its ids (5021 with an empty name when it is gone).
Table* target_table(Table* t, int32_t db_id, int32_t table_id);
// Refuses a system table outside system maintenance mode (always in bulk
// execution) and file, external and remote tables, with err naming it.
void refuse_target(Table* t, bool bulk, int32_t err);
// Releases every cell of a record to NULL, keeping nothing.
void release_row(Record* r);
// A copy of a row in the current context, each cell owning its value; a
// view's INSTEAD OF triggers get the rows once the source has stopped, so
// that what they change is never under an open scan of the statement.
Record* copy_row(Record* r);
// Releases and frees a row of copy_row.
void free_row(Record* r);
// Frees the rows of copy_row a list holds (a null entry is one already
// freed) and the list.
void free_rows(List* rows);
// Stops and cleans the source after an error, keeping the error slot.
void abort_source(Scan* root, char* work);
// The intent lock of the transaction on the database as a whole.
void release_db_lock();
// A value of column col that failed to cast or compute: 1211 naming the
// column with the failure's text; an error above a statement's level passes
// unchanged.
[[noreturn]] void column_value_error(const LMEx& e, Table* t, int32_t col);
// Rows a statement changed, by position: where the source read each one,
// where it is now, whether it is gone, and a tag of the caller's. Entries
// live in mem (null: the current context) until it ends.
struct RowMap {
    MemCtx* mem = nullptr;
    struct Ent {
        Ent* next;
        uint64_t from[2];
        uint64_t now[2];
        uint64_t tag;
        bool gone;
    };
    Ent** buckets = nullptr;
    uint32_t nbuckets = 0;
    uint32_t count = 0;
    Ent* find(const ROWID& from) const;
    // Adds the entry of from, or changes it.
    Ent* put(const ROWID& from, const ROWID& now, bool gone, uint64_t tag = 0);

  private:
    void grow();
};
// The rows one run of an UPDATE's or MERGE's source moved (a change of
// partition gives a row a new ROWID in another partition's store; a row
// that no longer fits its block goes to another), by their new positions:
// the source's scan reaches that place later when it has not read it yet
// and meets the row again, and must not change it a second time (nor, as
// long as each new value lands in a partition still to be read, again and
// again). Only heap rows are kept: an index-organised table's scan passes
// over rows moved to new keys by itself (their record ids are new).
//
// A set of heap positions (ROWID word 0), open addressing: 8 bytes a slot,
// at most half the slots used. Nothing is allocated before the first add;
// the slots live in mem (null: the current context at the first add) until
// release.
struct PosSet {
    MemCtx* mem = nullptr;
    uint64_t* slots = nullptr;
    uint64_t cap = 0;  // a power of two, or 0
    uint64_t count = 0;
    bool has(uint64_t pos) const;
    void add(uint64_t pos);
    // Empties the set, keeping its slots.
    void clear();
    // Frees the slots; the set is empty and allocates again at its next add.
    void release();
};
bool moved_here(const PosSet& moved, const ROWID& at);
// The stored rows of the tables of cr at the cursor's current row, side by
// side in one record of the current context (CursorRows); null when the
// cursor has no current row or no position in one of them, or another
// table's row than the changed one's is gone. The changed table's row gone
// raises err.
Record* cursor_rows(Cursor* c, const CursorRows* cr, int32_t err);
void note_move(PosSet& moved, const ROWID& from, const ROWID& now);
// One target group of UPDATE (or of MERGE's matched branch) while a source
// row is processed: the record, its table, and whether a statement-level
// INSTEAD OF trigger took its rows.
struct GroupRun {
    UpdateGroup* g;
    Table* table;
    bool skip;
    List* held;  // a view group: its new and old rows (copy_row), in pairs
    MemCtx* locked;  // the row locked and read at the change (lock_and_read)
};
// A change through a view kept whole: locks the row at rowid for the
// transaction (waiting for another holder) and reads it as stored, into
// *mem (made a context of the current one at the first call, emptied at
// each next). Null when the row is gone.
// *lock takes what unlock_unchanged needs.
struct RowLock {
    uint32_t prior = 0;
    bool taken = false;
};
Record* lock_and_read(Table* t, const ROWID& rowid, MemCtx** mem, RowLock* lock);
// A row lock_and_read locked that the change then leaves (it no longer
// meets its conditions): its lock goes unless this transaction held the
// row before, as a locking scan leaves a row its filter drops.
void unlock_unchanged(Table* t, const ROWID& rowid, const RowLock& lock);
// Frees the context of lock_and_read (null: none was made).
void free_locked(MemCtx*& mem);
// Whether rowid is the cursor's current position in table t.
bool at_cursor_row(Cursor* c, Table* t, const ROWID& rowid);
// The new row of a group over the old one: SET values computed (an error
// of a statement's level names the column), DEFAULT and automatic columns
// filled, every other cell a shallow copy of the old one that owns nothing.
// multi: the row of SET (a, b) = (SELECT ...), or null.
void make_new_row(GroupRun& r, Record* old, Record* nw, LMVar* multi, char* work);
// The old row of a group as the source read it: each cell its old value,
// null where the group reads none.
void read_old_row(GroupRun& r, Record* old, char* work);
// Makes rec the row that readers of the current row read (column
// references planned over a change's target: RETURNING, DELETE WHERE, the
// values at a cursor's row) until the guard goes.
struct CurrentRow {
    Thd* t;
    SRow* srow;
    Record* rec;
    int64_t rowpos;
    uint64_t rec_id;
    // rowid: the row's position, read as its ROWID (null: unchanged).
    explicit CurrentRow(Record* r, const ROWID* rowid = nullptr);
    ~CurrentRow();
    CurrentRow(const CurrentRow&) = delete;
    CurrentRow& operator=(const CurrentRow&) = delete;
};
// The relock step of a change through a view kept whole, before the row
// at rowid is changed: the row is locked and read as it now stands, which a
// writer may have changed since the source read it, and made the current
// row in cur (the stored row is kept in *mem, as lock_and_read's). No scan
// of the source may keep a block while the lock waits for the row's
// holder, who may need that block: root pauses first. False, cur left
// empty, when the row is gone or no longer meets recheck: the change leaves
// it alone, its lock let go as unlock_unchanged says.
bool relock_row(Scan* root, char* work, Table* t, const ROWID& rowid, Eval* recheck, MemCtx** mem,
                std::optional<CurrentRow>& cur);
// SELECT ... FOR UPDATE through a view kept whole (KeptLock, plan.h): the
// base row behind the row root delivered is locked and read as relock_row
// does, made the current row in cur for the select list. True when the
// row is to be delivered (also when it shows no base row: a NULL ROWID);
// false when the base row is gone or no longer meets the view's
// conditions, its lock let go.
bool lock_kept_row(const KeptLock* k, Scan* root, char* work, MemCtx** mem, std::optional<CurrentRow>& cur);
// Runs fn(arg) in an autonomous transaction committed apart from the
// statement's, the thread's error slot kept across it. When fn fails, the
// autonomous transaction is rolled back and fn's error passes on.
void run_autonomously(void (*fn)(void* arg), void* arg);

}  // namespace chg
