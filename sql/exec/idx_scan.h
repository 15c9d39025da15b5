// The B-tree index range scan: the rows of a table whose index keys fall in
// one or more key ranges. A pass runs in two phases: begin collects the row
// positions of every matching index entry from the index lets (each range
// evaluated into start and end keys for this execution), converts them into
// local positions sorted in (node, store, block, slot) order without
// duplicates, and next fetches the rows group by group through the embedded
// positional heap scan (UIdxScan), which applies the scan filter, the
// snapshot's visibility and, for DML row sources, the row locks.
//
// States per pass:
//   COLLECT (begin) -> FETCH (a group begun on the fetch) -> ... -> DONE
// Invariants:
//   1. Every matching row is fetched once: positions are deduplicated, and a
//      random start (a large unlocked read) only rotates the order.
//   2. The scan filter is the whole condition of the table: an index entry
//      whose row no longer matches (a newer key, a stale entry) is dropped by
//      the fetch, never returned.
//   3. With the lock flag a group lies in one local store, whose IX lock the
//      fetch takes.
#pragma once

#include <atomic>
#include <cstdint>

#include "sql/exec/tab_scan.h"

struct Index;
struct IdxLetOps;
struct List;
struct BtJobLets;

// The index layer's lets under every range scan (storage/index/btidx.h):
// set by the server's start, and by the test programs that scan real
// indexes. Without them a range scan raises ERR_NO_SUPPORT and the catalog
// scan reads the table instead of its index.
void set_idx_let_ops(const IdxLetOps* ops);
const IdxLetOps* idx_let_ops();

class BtIdxScan : public TabScan {
public:
    UIdxScan half;
    int32_t range_num = 0;
    IKey* key_low = nullptr;  // range_num entries each
    IKey* key_high = nullptr;
    Eval* idx_filter = nullptr;  // tested on index entries
    // 0: positions collected at once and read in position order; 1: read in
    // index order, -1: in reverse index order (one let at a time).
    int32_t index_order = 0;
    uint8_t uncommitted = 0;
    // Set by the planner, which chose the index for a snapshot only when no
    // removal its snapshot misses was known: each read of entries is
    // checked again (check_snapshot_entries). The scans of foreign-key,
    // catalogue and change-capture look-ups read the index as it is and
    // have no other path.
    uint8_t snapshot_checked = 0;
    // Set by the planner to the reader's character set (the one the plan's
    // column reads convert into): CHAR bounds computed in it are converted
    // into the set the table holds its text in, when the two encodings
    // differ (the planner lets only equalities bound such a column). It is
    // fixed at plan time because the thread that runs the scan may not be
    // the session's. 0: the foreign-key, catalogue and change-capture
    // look-ups build their keys in the index's own set and read it as it
    // stands.
    int32_t text_charset = 0;

    BtIdxScan(MemCtx* mem, Index* index, Eval** targets, int target_num, IKey* plow, IKey* phigh, int pkey_num,
              IKey* slow, IKey* shigh, int skey_num, PartiClip* clip, IKey* low, IKey* high, int range_num,
              Eval* idx_filter, Eval* filter, Eval* filter2, bool lock, bool uncommitted, uint16_t step,
              uint16_t dispatch);
    void init(char* work) override;
    bool begin(char* work) override;
    // Begins a pass over the rows whose leading key columns equal one of the
    // probe keys (index joins): the keys are sorted and each distinct one is
    // looked up once; the rows come each once, in position order. The keys
    // stay the caller's (their cells are typed as the index's columns).
    bool begin_keys(char* work, XVector<Key*>& keys);
    // begin_keys for a scan that its parent begins later (a sub-query's
    // scan under an index link): the next plain begin keeps these
    // positions and returns what begin_keys returned; stop forgets them.
    void preset_keys(char* work, XVector<Key*>& keys);
    // What the distributed run hands its jobs (BtJobLets): the keys of
    // this execution and the lets that meet them, picked as the serial
    // begin picks them; the scan is left clean. No let for a constant
    // filter that is not true.
    void job_lets(char* work, BtJobLets& out);
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    bool skip_positions(char* work, const chg::PosSet* skip) override;

private:
    void collect(char* work, bool fetch_ok = false);
    // Begins the fetch on the collected positions (with the random start
    // rule of an unordered read); false when there is none.
    bool start_fetch(char* work, bool rand_ok);
    // The positions of the next let that has any (index order); false when
    // no let is left.
    bool next_let(char* work);
    bool next_group(char* work) override;
};

// The distributed run's share of a range scan: the keys evaluated for this
// execution (typed as the index's key columns, CHAR bounds in the table's
// set), range_num low and high keys of key_cols cells each, in the
// statement's memory; the lets of every reachable partition that meet a
// range, sorted by node and store, each once; whether the rows' fetch must
// check the snapshot once the entries are read (check_snapshot_entries).
struct BtJobLets {
    XVector<Tablet> lets;
    Key** low = nullptr;
    Key** high = nullptr;
    int32_t range_num = 0;
    int32_t key_cols = 0;
    Table* table = nullptr;
    Index* index = nullptr;
    bool check_snapshot = false;
};

// A scan that fetches the rows of one position list, collected at begin
// (the union and ROWID scans): the list is sorted in (node, store, block,
// slot) order with every position once, and fetched group by group (a run
// on one node, with the lock flag in one local store) through the embedded
// positional heap scan, which applies the scan filter, visibility and the
// row locks. No random start.
class PosListScan : public TabScan {
public:
    UIdxScan half;

    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    bool skip_positions(char* work, const chg::PosSet* skip) override;

protected:
    PosListScan(int32_t kind, Table* t, Eval** targets, int target_num, Eval* filter, Eval* filter2, bool lock,
                uint16_t step, uint16_t dispatch);
    // Every group in one local store, with or without the lock flag.
    bool group_by_store = false;
    // The positions come from index entries, which a snapshot's pass
    // checks once collected (check_snapshot_entries).
    bool reads_entries = true;
    // The positions of this pass, sorted, each once.
    virtual void collect(char* work, Table* t, XVector1K<LPos>& out) = 0;
    // The copy-pick mode of the position conversion.
    int pick_mode(Table* t) const;

private:
    bool next_group(char* work) override;
};

// After a read of t's index entries: raises the serialisation failure
// (14008) when the running transaction's snapshot may miss a removal of
// entries made since its plan chose the index (transaction/trans.h).
void check_snapshot_entries(Table* t);

// The last index (at most end; -1: the list's last) of the fetch group that
// starts at first: the run of positions on first's node and, when by_store
// or the node is another one (which serves one store a request), in
// first's store.
int32_t pos_group_last(XVector1K<LPos>& pos, int32_t first, bool by_store, int32_t end = -1);

// One look-up of a union scan: one key range on one B-tree index of the
// table, start and end keys over all the index's key columns.
struct UniItem {
    int32_t index_id;
    Index* index;  // null: found by id at every execution
    IKey* low;
    IKey* high;
};

// The B-tree union scan: the rows matching any of several index look-ups
// (an OR of indexed conditions, over one or several indexes), each once.
// Only the planner builds it: its CHAR bounds are converted as a planned
// BtIdxScan's.
// Positions are converted and united in batches of at least 2000 so that
// memory follows the distinct positions rather than every entry found.
class BtUniScan : public PosListScan {
public:
    int32_t item_num = 0;
    UniItem* items = nullptr;
    int32_t text_charset = 0;  // as BtIdxScan's

    BtUniScan(MemCtx* mem, Table* t, Eval** targets, int target_num, UniItem* items, int item_num, Eval* filter,
              Eval* filter2, bool lock, uint16_t step, uint16_t dispatch);

protected:
    void collect(char* work, Table* t, XVector1K<LPos>& out) override;
};

// The bitmap scan's key set, a tree of two node kinds: a look-up (821), one
// key range on one bitmap index, start and end keys over all the index's
// key columns; and a combination (820), either a list of members (their
// union) or two members under op: '|' union, '&' intersection, '-' the
// left's positions that are not the right's.
enum : int32_t { BMP_ITEM_TAG = 821, BMP_SET_TAG = 820 };
struct BmpItem {
    int32_t tag;  // BMP_ITEM_TAG
    int32_t index_id;
    Index* index;  // null: found by id at every execution
    IKey* low;
    IKey* high;
};
struct BmpSet {
    int32_t tag;  // BMP_SET_TAG
    char op;      // 0: the union of members
    List* members;
    void* left;   // a BmpItem or a BmpSet
    void* right;
};

// The bitmap index scan: the rows whose positions a boolean combination of
// key ranges over the table's bitmap indexes gives. Every range is read
// from its lets (a local index only in the partitions the partition key
// ranges reach), the sets are combined as the key set says (both members
// are always collected), and the result is fetched group by group. The
// scan filter holds the table's whole condition: the key set may name
// more rows than match, never fewer.
class BmpIdxScan : public PosListScan {
public:
    void* key_set = nullptr;  // a BmpItem or a BmpSet

    BmpIdxScan(MemCtx* mem, Table* t, Eval** targets, int target_num, IKey* plow, IKey* phigh, int pkey_num,
               IKey* slow, IKey* shigh, int skey_num, void* key_set, Eval* filter, Eval* filter2, bool lock,
               uint16_t step, uint16_t dispatch);
    // The global positions of a key set, sorted, each once, with the
    // partition and sub-partition ranges of this execution.
    XVector1K<long long> collect_rowpos(char* work, Table* t, void* key_set, KeyRanges& parti,
                                        KeyRanges& subparti);

protected:
    void collect(char* work, Table* t, XVector1K<LPos>& out) override;

private:
    XVector1K<long long> item_rowpos(char* work, Table* t, BmpItem* item, KeyRanges& parti, KeyRanges& subparti);
    XVector1K<long long> set_rowpos(char* work, Table* t, void* node, KeyRanges& parti, KeyRanges& subparti);
};

// Passes begun by bitmap index scans in this process (tests and benchmarks
// read it to tell the bitmap path from a full scan).
extern std::atomic<int64_t> bmp_idx_scan_begins;

// Raw positions at which the union scan converts and unites its batch.
constexpr int32_t kUniBatch = 2000;

// The ROWID scan: the rows whose ROWIDs the query names as constants.
// ROWIDs of another table's stores, and positions past a local store's
// used blocks, name no row of this table and give none.
class TidScan : public PosListScan {
public:
    XVector1K<long long> gpos;  // sorted, each once

    TidScan(MemCtx* mem, Table* t, Eval** targets, int target_num, List* rowids, Eval* filter, Eval* filter2,
            bool lock, uint16_t step, uint16_t dispatch);

protected:
    void collect(char* work, Table* t, XVector1K<LPos>& out) override;
};

// Converts every CHAR cell of k (bounds computed in the reading thread's
// character set) into the set t holds its text in, when the two encodings
// differ; the cells' values are replaced in place.
void key_text_to_table(Key* k, Table* t, int from);

// The probe-key order of the key-list begin: column by column up to a's
// count; a marker decides, a NULL compares as an empty value, a descending
// column (bit 15 of the cell's type) reverses.
int probe_key_cmp(const Key* a, const Key* b);

// Passes begun by B-tree index range scans in this process (tests and
// benchmarks read it to tell an index path from a full scan).
extern std::atomic<int64_t> bt_idx_scan_begins;
