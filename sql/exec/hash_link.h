// The hash sub-query link (kind 831): one sub-query link evaluated for all
// rows of an outer input at once. It delivers exactly the outer rows for
// which the link holds (semi-join of EXISTS, ANY/IN and the single-row
// forms; anti-join of NOT EXISTS and ALL/NOT IN; the UNIQUE test), unchanged.
//
// Normal direction (dir 0): the sub-query's rows are hashed by their first
// key_count columns and every outer row is probed. Reversed (dir 1, when the
// sub-query is estimated at more than 1.5 times the outer rows): the outer
// rows are hashed, each sub-query row marks the outer rows it concerns, and
// the outer rows are then delivered by their marks. NOT IN (ALL over the
// compared operands as keys) always takes the normal direction: a NULL in
// an operand or a sub-query row must be tested against every row of the
// other side, which only the normal direction can do in one pass.
//
// A candidate of an outer row is a sub-query row whose key values equal the
// row's (every key non-NULL, the type's compare handler saying 0) and for
// which pair_filter is TRUE; a NULL key finds no candidate. When the shared
// area refuses the hashed input, both inputs are spilled into partitions by
// key hash (spill.h) and the link is evaluated one partition at a time.
#pragma once

#include "sql/exec/scan.h"
#include "sql/exec/spill.h"

// Operator kind of a hash link in its index form.
constexpr int32_t K_IDX_LINK = 832;
// Outer rows stored at once by the index link that reads the sub-query's
// table through its index.
constexpr int32_t kIdxLinkBatch = 10000;

class HashLink : public Scan {
public:
    HashLink(MemCtx* mem, SubLkT kind, ROp op, Scan* outer, Scan* subquery, int cmp_count, Eval** cmp_exprs,
             int* cmp_cols, TypeID* cmp_types, CmpFunc* cmp_fns, bool keys_are_cmps, int key_count,
             Eval** key_exprs, Eval* filter, Eval* pair_filter, int parser_int, int spare, uint16_t step,
             uint16_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    void prepare(char* work);
    // Stores the build input's rows (the index link: up to a batch of them)
    // and, reversed, marks and chains them.
    void fill(char* work);
    // The index link: the next batch of outer rows in place of the walked
    // one; false when none is left.
    bool next_batch(char* work);
    void build_hash_table(char* work, HashRow* entries, uint64_t n);
    int link_test(char* work);
    void start_parti_mode(char* work, HashRow* entries, uint64_t n, uint64_t bytes);
    void prepare_outer_rows(char* work);
    void load_inner_rows(char* work, VFile* file, uint32_t rows);
    bool read_outer_row(char* work);
    bool parti_begin(char* work, int n);

    bool keys_are_cmps;
    int8_t kind9_byte;
    int8_t spare_byte;
    int32_t dir;
    SubLkT link_kind;
    ROp cmp_op;
    Scan* outer;
    Scan* subquery;
    int32_t cmp_count;
    Eval** cmp_exprs;
    TypeID* cmp_types;
    CmpFunc* cmp_fns;
    int32_t* cmp_cols;
    int32_t key_count;
    Eval** key_exprs;
    Eval* pair_filter;
    uint16_t input_no;
    // Set by the planner for a comparison with a COUNT sub-query: an outer
    // row without a candidate compares with 0.
    bool zero_when_empty = false;
    // The index link (kind 832): the reversed direction, with the
    // sub-query's table read through its index for the stored outer rows'
    // keys only (probe: the sub-query's index scan; probe_key[j]: the key
    // whose value fills index key column j, probe_num columns). A
    // sub-query row whose keys equal no outer row's is no row's candidate,
    // so the verdicts are the hash link's. The outer rows are stored in
    // batches of kIdxLinkBatch, each probed and delivered before the next
    // is read (a new pass reads them again). In partition mode the probe
    // reads every row.
    class BtIdxScan* probe = nullptr;
    int32_t probe_num = 0;
    int32_t* probe_key = nullptr;
    // The other index form (normal direction): the outer input is an index
    // scan of one table begun over the hashed sub-query rows' keys
    // (outer_probe_key[j]: the key filling index column j). Only for link
    // kinds where an outer row without a candidate is never delivered.
    class BtIdxScan* outer_probe = nullptr;
    int32_t outer_probe_num = 0;
    int32_t* outer_probe_key = nullptr;
};
