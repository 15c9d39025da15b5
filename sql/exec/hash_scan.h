// The row hash cache of a heap table and its two scans.
//
// SRowScan hands its consumer every stored row of a table as the thread's
// current row (cur_srow, cur_rowpos, cur_row_ver), without filter or
// targets, walking partitions, sub-partitions and store chains on the major
// copies; its storage half USRowScan reads one store. Each row is its last
// committed image: an insert of a transaction still running is skipped, an
// update or delete of one is read as its committed before image, so the
// cache never holds a change that may yet be rolled back. The scan notes
// whether it met such a change (uncommitted()).
//
// build_tab_hash_cache fills the cache when the table is loaded: 2^20
// buckets of HashRow entries (next, hash of the hash-key columns' raw bytes,
// the writer, the SRow image) in the table's shared-area blocks. States of
// a table's cache:
//   NONE (hash_buckets null) --build_tab_hash_cache--> CURRENT
//   CURRENT --first row change (mark_hash_stale)--> STALE
//   STALE --descriptor freed, table loaded again--> NONE / CURRENT
// Invariants:
//   1. A CURRENT cache holds exactly the committed rows of the table: it was
//      built when no change of the table was open (else it starts STALE),
//      and no row has changed on this node since.
//   2. A STALE cache is never read: the planner does not offer HashScan for
//      it, and a HashScan planned before the change reads the table by its
//      sequential scan instead.
//   3. The cache's blocks belong to the table, not to the thread that built
//      it: they leave the thread's clean-up list, and free_table returns
//      them.
//
// HashScan finds the rows whose hash-key columns equal the key values of
// this execution: one hash, one bucket walk; the planner's whole condition
// is its second filter, which also separates keys of one hash. It reads the
// cache only when it is CURRENT, the reader reads no snapshot (any level
// but read committed: the cache lacks rows deleted before it was built)
// and every matching entry's writer is visible to the reader; otherwise
// its fallback sequential scan runs.
#pragma once

#include <cstdint>

#include "sql/exec/tab_scan.h"

class SeqScan;

class USRowScan : public Scan {
public:
    USRowScan();
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    void set_store(char* work, uint16_t node, uint32_t store_no);
    bool uncommitted(char* work);

private:
    bool next_remote(char* work);
};

class SRowScan : public TabScan {
public:
    USRowScan half;

    SRowScan(MemCtx* mem, Table* table);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // A change of a running transaction was met (its committed image read).
    bool uncommitted(char* work) { return half.uncommitted(work); }

private:
    bool open_store(char* work);
    bool next_group(char* work) override;
};

class HashScan : public TabScan {
public:
    // keys: one bound per hash-key column of the table, in the cache's
    // order; filter2 the statement's whole condition on the table; fallback
    // reads the same targets under the same condition.
    HashScan(MemCtx* mem, Table* table, Eval** targets, int target_num, Eval** keys, int key_num, Eval* filter2,
             SeqScan* fallback, uint16_t step);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // The fallback's; the cache holds the rows as they were when it was
    // built, never a place a change of the running statement moved a row to.
    bool skip_positions(char* work, const chg::PosSet* skip) override;

    Eval** keys = nullptr;
    int32_t key_num = 0;
    SeqScan* fallback = nullptr;
};

// Builds the row hash cache of a heap table with hash-key columns (see
// above); an exhausted shared area leaves the table without one.
void build_tab_hash_cache(Table* table);
