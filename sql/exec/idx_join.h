// The index nested-loop join: a driving input (outer) joined with a table
// reached through a B-tree index (inner, a BtIdxScan). The outer rows are
// read in batches of up to 10,000 and kept in a hash table of the batch;
// one index search key is built per outer row, and the inner scan is begun
// once per batch over all of them (each distinct key looked up once). Every
// inner row the index returns is matched against the batch by the hash of
// the join keys and their equality (issue 28's rule: a NULL key never
// matches), then by the join condition.
//
// States per pass:
//   BATCH (prepare: batch loaded, inner begun over its keys)
//     -> PROBE (inner rows matched) -> SWEEP (right and full joins:
//     unmatched outer rows of the batch, the inner side null) -> BATCH ...
//     -> TAIL (left and full joins: the inner table read whole through
//     inner_all, the rows no pair matched delivered with the outer side
//     null) -> DONE
// Invariants:
//   1. Every outer row is in exactly one batch; an inner row is returned by
//      the index once per batch, so an (outer, inner) pair is joined once.
//   2. The batch table is bounded by the hash memory budget: a batch that
//      exceeds it fails with 1040 instead of spilling.
//   3. begin starts from an empty state (end mark, sweep and the matched
//      set cleared), so a re-begun join returns its rows again.
//   4. Left and full joins: the index only meets inner rows some outer row
//      looks up, so the ROWID (inner_rowid) of every inner row a pair of any
//      batch matched is kept in a position set; at the end inner_all gives
//      the table's rows and those in the set are left out. The set takes 16
//      bytes a matched row and is bounded by the hash memory budget as the
//      batch is (1040 past it).
//
// Join kinds: 0 inner, 3 right (every outer row kept, the index side null
// when nothing matched), 1 left (every index-side row kept, the outer side
// null when nothing matched), 2 full (both). Kinds 1 and 2 need inner_all
// and inner_rowid (else begin refuses them with 19067); the distributed
// form (run) serves kinds 0 and 3 only.
//
// The planner builds kinds 0 and 3 only: it drives the join from the side
// whose rows are kept and reads the index side by key, and no cost is given
// for a pass over the whole index-side table, so kinds 1 and 2 are not
// chosen on a guess (a hash join serves those joins).
#pragma once

#include "sql/exec/ops.h"

class BtIdxScan;

// Outer rows per batch.
constexpr int32_t kIdxJoinBatch = 10000;

class IndexJoin : public Scan {
public:
    IndexJoin(MemCtx* mem, int n, Eval** targets, BtIdxScan* inner, Scan* outer, int key_count, Eval** key_exprs,
              int hash_count, Eval** inner_hash, Eval** outer_hash, Eval* join_cond, Eval* filter, JType jtype,
              uint16_t step, uint16_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // As jobs (sql/exec/ej_run_ops.cpp): the outer rows dealt out over one
    // job per element, each running the index scan itself.
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    BtIdxScan* inner;
    Scan* outer;
    int32_t key_count;   // leading index key columns the keys fill
    Eval** key_exprs;    // over an outer row
    int32_t hash_count;
    Eval** inner_hash;   // over an inner row
    Eval** outer_hash;   // over an outer row, pairwise of one type with inner_hash
    JType jtype;
    uint16_t input_no;
    // Kinds 1 and 2 only, set by the builder: a scan of the whole inner
    // table with inner's filter, whose targets are inner's, one for one
    // (its rows are delivered through inner's cells); and inner's ROWID
    // over inner's cells.
    Scan* inner_all = nullptr;
    Eval* inner_rowid = nullptr;

private:
    bool prepare(char* work);
    void note_matched(char* work);
    bool start_tail(char* work);
};

// Operator kind of the index join.
constexpr int32_t K_IDX_JOIN = 827;
