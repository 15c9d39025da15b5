// Scans of stored tables: the common part of every table scan (TabScan),
// the partition key ranges evaluated per execution, the storage-level heap
// store scan (USeqScan) and the sequential table scan (SeqScan) that walks a
// table's partitions and store chains and drives the heap scan store by store.
//
// A USeqScan reading a local store holds at most one block lock at a time
// (S; upgraded to X only to stamp a row lock). Its states per pass:
//   OPEN (begin) -> ROW (next returned true) -> ... -> DONE (next false)
//   ROW with in_place: the block stays locked, rows point into it; pause or
//   the next call releases it.
// Invariants:
//   1. A row handed out without in_place lies in the scan's own row cell.
//   2. A locking scan holds the store's IX lock from begin; stop releases it
//      only when no row was returned (the rows' locks need it until the
//      transaction ends).
//   3. Rows added to the store after begin (past the recorded last block
//      and last slot) are not read.
// A positional pass (the row fetch of index scans, UIdxScan) reads the rows
// of a given position list instead of walking one store; it examines each
// row as the walk does (visibility, filter, row lock) and skips a position
// whose slot holds no row; a position in a block of another kind fails the
// statement with error 329 (trace line "UIdxScan Scan Error"), as the walk
// does, so an index read never returns fewer rows than the full scan.
#pragma once
#include <string>

#include <cstdint>

#include "runtime/seam.h"
#include "sql/exec/rowpos.h"
#include "sql/exec/scan.h"

struct Table;
struct Index;
struct Key;
struct PartiClip;
struct Store;
struct Buffer;
struct Row;
struct RpcPipe;
class USeqScan;
namespace chg {
struct PosSet;
}

// Key bounds of a scan: entries laid one after another, each an i32 column
// count, an i32 pad and that many pointers: an Eval computing the bound of
// the column, or the markers IKEY_MAX / IKEY_MIN.
struct IKey {
    int32_t num;
    int32_t pad;
    void* cols[1];
};
#define IKEY_MAX ((void*)(intptr_t)1)
#define IKEY_MIN ((void*)(intptr_t)-1)
// The entry after e.
inline IKey* ikey_next(IKey* e) { return (IKey*)((char*)e + 8 + 8 * (e->num > 0 ? e->num : 0)); }

// Disjoint ascending key ranges computed from a scan's bounds.
struct KeyRanges {
    int32_t num;
    Key** low;
    Key** high;
};

// One key entry computed for this execution (cells in the current context;
// an open side gives its marker with type 0).
Key* eval_ikey(IKey* entry, char* work);

// Column-by-column key order: a marker decides at once (minus the second
// key's marker when only it has one), a descending column reverses.
int key_range_cmp(const Key* a, const Key* b);
// Inserts [low, high] into the sorted disjoint list (room for one more).
void add_key_range(KeyRanges& r, Key* low, Key* high);

class TabScan : public Scan {
public:
    int32_t db_id = 0;
    int32_t table_id = 0;
    Table* table = nullptr;  // null: reopened by its ids at every execution
    int32_t pkey_num = 0;
    IKey* pkey_low = nullptr;
    IKey* pkey_high = nullptr;
    int32_t spkey_num = 0;
    IKey* spkey_low = nullptr;
    IKey* spkey_high = nullptr;
    Eval* filter2 = nullptr;  // applied after the filter (filter jobs when parallel)
    PartiClip* clip = nullptr;
    // The index an index-driven scan reads (0 and null for a heap scan);
    // null: found again by id at every execution.
    int32_t index_id = 0;
    Index* index = nullptr;

    TabScan(int32_t kind, int32_t size) : Scan(kind, size) {}
    bool is_tab_scan() override { return true; }
    // A deletion in a change set (snapshot scans).
    virtual bool isdel(char* work) { return false; }
    // A snapshot scan takes end as its end mark (before init): true; any
    // other scan has none.
    virtual bool set_end_mark(uint64_t end) { return false; }
    virtual uint64_t start_mark() const { return 0; }
    // Computes the partition and sub-partition key bounds of this execution.
    void init_parti_keys(char* work, KeyRanges& parti, KeyRanges& subparti);
    // The table for this execution: the kept one, or reopened by id (1126).
    Table* exec_table();
    // Makes this execution pass over the rows at the heap positions of skip
    // (kept by the caller; its later additions count): a MERGE's single read
    // of its target must not meet again, as a match of another source row,
    // a row its own changes moved to a place the read has not reached. Set
    // after init; false when the scan's rows do not come from a heap row
    // walk or position fetch, so that the caller keeps its own check.
    virtual bool skip_positions(char* work, const chg::PosSet* skip) { return false; }

protected:
    // next() of a scan that reads its table group by group (a store, a run
    // of row positions) through its embedded heap scan half: the next row of
    // the group that passes filter2; at a group's end the half is stopped
    // and next_group begins it on the next group.
    bool next_in_groups(char* work, USeqScan& half);
    // Begins the half on the next group; false when none is left.
    virtual bool next_group(char* work) { return false; }
};

class USeqScan : public Scan {
public:
    // Standalone on the node that holds a store (pipe handler, table export).
    USeqScan(Eval** targets, int target_num, Eval* filter, bool lock, bool in_place);
    // Embedded in a table scan, which sets the fields.
    USeqScan();
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // The store to read next, all of it; set by the caller before begin.
    void set_store(char* work, uint16_t node, uint32_t store_no);
    // After set_store, a local store only (a remote one refuses, 19067):
    // the walk reads blocks first..last only, last -1 meaning up to the
    // store's last block at begin (invariant 3 then holds as for the whole
    // store); a range ending before that block reads its blocks whole.
    // Block ranges that cover a store once give every row once.
    void set_block_range(char* work, int16_t first, int16_t last);
    // In a walk: the block and slot of the row last read (block << 16 |
    // slot), which grows in the walk's read order.
    int32_t walk_at(char* work);
    // A positional pass instead: the rows at list[first..last], all on node
    // (with the lock flag all in one local store); set before begin. The
    // list stays the caller's.
    void set_positions(char* work, const XVector1K<LPos>* list, int32_t first, int32_t last, uint16_t node);
    // In a positional pass: the index in the list of the row last read.
    int32_t list_at(char* work);
    // Status of the last begin: 1148 when the store is no longer the major copy.
    int32_t status(char* work);
    // With status 1148: the global store of the store that moved.
    uint32_t moved_gstore(char* work);
    // Rows at these positions are passed over (TabScan::skip_positions);
    // set after init, kept across begins.
    void skip_positions(char* work, const chg::PosSet* skip);
    // The next begin of a positional pass on another node reads the rows
    // from this pipe, already asked for them (a position lookup that
    // fetched its rows on the let's node, rpc_bt_fetch), instead of asking
    // with op 19; the scan owns the pipe from here (stop aborts one never
    // read).
    void adopt_pipe(char* work, RpcPipe* pipe);

private:
    bool next_local(char* work);
    bool step_walk(char* work);
    bool step_pos(char* work);
    bool next_remote(char* work);
    bool lock_row(char* work);
    void publish(char* work, Row* row);
};

// The row fetch by row position (index scans embed one and drive it group
// by group): a positional heap store scan.
class UIdxScan : public USeqScan {
public:
    UIdxScan() { kind = 801; }
};

class SeqScan : public TabScan {
public:
    USeqScan half;

    // Plain: catalog scans, foreign-key and NULL checks, change capture.
    SeqScan(MemCtx* mem, Table* table, Eval** targets, int target_num, Eval* filter, Eval* filter2, bool lock,
            bool dirty_read);
    // The planner's form.
    SeqScan(MemCtx* mem, Table* table, Eval** targets, int target_num, IKey* low, IKey* high, int key_num,
            IKey* slow, IKey* shigh, int skey_num, PartiClip* clip, Eval* filter, Eval* filter2, bool lock,
            uint16_t step, uint16_t dispatch);
    // Rebuilt from a call message on another node: the table by its ids,
    // opened again at every execution (1126 once it is gone), no clip.
    SeqScan(MemCtx* mem, int32_t db_id, int32_t table_id, Eval** targets, int target_num, IKey* low, IKey* high,
            int key_num, IKey* slow, IKey* shigh, int skey_num, Eval* filter, Eval* filter2, bool lock,
            uint16_t step, uint16_t dispatch);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;
    // The partitions this execution has entered so far (those its key
    // bounds, clip and online bits left to read, each counted once).
    int32_t partitions_opened(char* work);
    bool skip_positions(char* work, const chg::PosSet* skip) override;

private:
    // The fields every form sets; t may be null (the ids form).
    void setup(int32_t db_id, int32_t table_id, Table* t, Eval** targets, int target_num, Eval* filter, bool lock,
               bool dirty);
    bool switch_parti(char* work);
    // Chooses the copy of the current global store and begins the half on
    // it, with the skipping of stores being switched and the retries of
    // moved stores; false when nothing is left.
    bool open_store(char* work);
    // The next store of the chain or of the next partition.
    bool next_group(char* work) override;
};

// The copy a read takes of a global store: lock or dirty read use the major
// copy; otherwise the pick mode chooses (see the sequential scan).
void choose_copy(uint32_t gsto, bool lock, bool dirty, bool slow_modify, uint16_t& node, uint32_t& store);

// The sampling side of ANALYZE on one slice of a table's tablets (pipe
// operation 54; sample_scan.cpp): samples the stores with the sampling scan
// and answers the sorted values as catalog/analyze.h describes. Tablets of
// another node are sampled there over the pipe (rpc_sample_tablets_at,
// cluster/rfc.h); without it they refuse with 19067.
struct SampleStream;
struct Eval;
struct Tablet;
LM_UP SampleStream* rpc_auto_analyze_tablets(uint16_t node, int32_t ncols, const int32_t* type_ids, Eval** exprs,
                                             int32_t interval, int32_t mode, const Tablet* tablets, int32_t count);
// The index side of the fast index analysis on one node's lets of an index
// (pipe operation 55; sample_scan.cpp): the request catalog/analyze.cpp
// writes (character set, key count k, column count c, c key positions, c
// type ids, read mode, sampling interval, all-entries flag, store count n, n
// local stores), checked field by field (ERR_PARAM); the answer per column
// in request order: an int64 value count, the values ascending as uint16
// length and bytes, uint16 0. With the flag every non-NULL value of every
// entry, else each store's smallest and largest; a store not in use here is
// passed over. Lets of another node are read there over the pipe
// (rpc_idx_analyze_at, cluster/rfc.h); without it they refuse with 19067.
LM_UP SampleStream* rpc_idx_analyze_tablets(uint16_t node, const char* request, int32_t length);
// The serving halves of both, on this node's stores (the pipe handlers of
// cluster/pipe/pipe_stat.cpp): the reply bytes are appended to out. The
// stores are taken as this node's whatever the tablets' node says.
void sample_tablets(int32_t ncols, const int32_t* type_ids, Eval** exprs, int32_t interval, int32_t mode,
                    const Tablet* tablets, int32_t count, std::string& out);
void idx_analyze_here(const char* request, int32_t length, std::string& out);
// The calling halves for another node's stores: the pipe stubs, or 19067
// in a program without the pipe operations (sample_remote.cpp).
SampleStream* sample_tablets_there(uint16_t node, int32_t ncols, const int32_t* type_ids, Eval** exprs,
                                   int32_t interval, int32_t mode, const Tablet* tablets, int32_t count);
SampleStream* idx_analyze_there(uint16_t node, const char* request, int32_t length);
