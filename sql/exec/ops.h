// The relational operators built so far: sort, LIMIT, plain aggregation,
// hash and nested-loop joins, hash grouping, hash DISTINCT, set operations.
// Each keeps all run-time state in its slice of the work area (scan.h).
//
// Equality of keys everywhere follows one rule (scan.h): a join, a group, a
// DISTINCT or a set operation treats two keys as equal exactly when their
// type's compare handler says 0, and hashes them alike. NULL keys never match
// in joins; in grouping, DISTINCT and set operations NULLs are one value.
#pragma once

#include "sql/exec/scan.h"

struct Aggre;
struct List;

// Rows kept by an operator: value cells copied into a linked pool, chained
// by hash. Lives in an operator's slice; all of it goes at once.
struct RowEnt;
struct RowTab {
    void* pool;         // LinkMem of the entries
    RowEnt** buckets;
    uint32_t nbuckets;
    int64_t count;
    int64_t bytes;      // memory the entries take
};

class OrderBy : public Scan {
public:
    OrderBy(MemCtx* mem, Scan* child, int n, Eval** targets, CmpItem* keys, int ties, bool distinct,
            bool sort_flag, bool mark_bitmap, uint16_t step, uint16_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    bool marked(char* work) override;
    void mark(char* work) override;
    void label(char* work) override;
    void rewind(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    Scan* child;
    CmpItem* keys;
    int32_t ties;
    bool distinct;
    bool mark_bitmap;
    uint16_t input_no;
};

class LimitScan : public Scan {
public:
    LimitScan(Scan* input, int offset, int count, uint16_t step, uint16_t input_no);
    void init(char* work) override { input->init(work); }
    bool begin(char* work) override;
    bool next(char* work) override;
    bool marked(char* work) override { return input->marked(work); }
    void mark(char* work) override { input->mark(work); }
    void label(char* work) override { input->label(work); }
    void rewind(char* work) override { input->rewind(work); }
    void pause(char* work) override { input->pause(work); }
    void stop(char* work) override { input->stop(work); }
    void clean(char* work) override { input->clean(work); }
    bool is_tab_scan() override { return input->is_tab_scan(); }
    // As a job (sql/exec/ej_run_ops.cpp).
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    Scan* input;
    int32_t offset;
    int32_t count;
    uint16_t input_no;
};

class Aggr : public Scan {
public:
    Aggr(MemCtx* mem, Scan* input, Eval** args, int aggr_count, Aggre** aggrs, bool* distincts,
         uint16_t step, uint16_t input_no, CmpItem** aggr_orders, int order_expr_count, List** extra_args);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    void feed(char* work, LMVar* cells);
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    Scan* input;
    Eval** args;       // one argument per aggregate, then the ordering values
    int32_t aggr_count;
    Aggre** aggrs;
    bool* distincts;
    CmpItem** aggr_orders;  // per aggregate its own ORDER BY over args, or null
    int32_t order_expr_count;
    List** extra_args;
    uint16_t input_no;
};

class HashJoin : public Scan {
public:
    HashJoin(MemCtx* mem, int n, Eval** targets, Scan* outer, Scan* inner, int key_count,
             Eval** outer_keys, Eval** inner_keys, Eval* join_filter, Eval* filter, JType jtype,
             uint16_t step, uint16_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void pause_row(char*) override {}
    void stop(char* work) override;
    void clean(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    Scan* outer;
    Scan* inner;
    int32_t key_count;
    Eval** outer_keys;
    Eval** inner_keys;
    JType jtype;
    uint16_t input_no;
};

class NestJoin : public Scan {
public:
    NestJoin(MemCtx* mem, int n, Eval** targets, Scan* outer, Scan* inner, Eval* join_cond,
             Eval* filter, JType jtype, bool materialize, uint16_t step, uint16_t side);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    Scan* outer;
    Scan* inner;
    JType jtype;
    bool materialize;
    uint16_t side;
    bool swapped;  // a right join run as a left one: the inputs changed places
};

// SUM of an integer column takes its NUMERIC form (the plan casts each value
// to NUMERIC, whose sum is exact). Grouping sums such values in 64 bits
// instead while they fit, beside the aggregate's NUMERIC state: a sum that
// would overflow is first added into the NUMERIC state, and what is left is
// added before the state's final step (or before the state travels), so the
// result, its type and its NULL for a group of NULLs are those of the
// NUMERIC sum.
struct IntSum {
    int64_t sum;
    uint8_t any;  // sum holds values not yet in the NUMERIC state
};
// The integer argument of a NUMERIC SUM over an integer expression, or null.
Eval* int_sum_arg(const Aggre* a, Eval* e);
// Adds v (of the integer type) to s, first folding s into the state when
// the sum would overflow.
void int_sum_add(Aggre* a, char* state, IntSum* s, const LMVar* v, int32_t type);
// Adds s into the NUMERIC state and empties it.
void int_sum_fold(Aggre* a, char* state, IntSum* s);

class HashGroup : public Scan {
public:
    HashGroup(MemCtx* mem, Scan* input, int key_count, int carried_count, int aggr_count,
              Eval** targets, TypeID* key_types, CmpFunc* key_cmps, Aggre** aggrs, double rows,
              uint16_t step, uint16_t input_no, List** extra_args);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;

    Scan* input;
    int32_t key_count;
    int32_t carried_count;
    int32_t aggr_count;
    Eval** exprs;       // keys, carried values, aggregate arguments
    TypeID* key_types;
    Aggre** aggrs;
    List** extra_args;  // per aggregate its further arguments (a separator), or null
    Eval* having = nullptr;
    uint16_t input_no;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;
};

class Distinct : public Scan {
public:
    Distinct(MemCtx* mem, Scan* input, Eval** targets, int n, uint32_t buckets, uint16_t step,
             uint16_t input_no, int key_count);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void pause_row(char*) override {}
    void stop(char* work) override;
    void clean(char* work) override;

    Scan* input;
    uint32_t bucket_num;
    int32_t key_count;
    uint16_t input_no;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;
};

enum SetOpT : int32_t { SET_UNION = 1, SET_INTERSECT = 2, SET_EXCEPT = 3 };

class SetOper : public Scan {
public:
    SetOper(MemCtx* mem, Scan* left, Scan* right, SetOpT op, bool all, uint16_t step,
            uint16_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void pause_row(char*) override {}
    void stop(char* work) override;
    void clean(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    Scan* left;
    Scan* right;
    SetOpT op;
    bool all;
    uint16_t input_no;
};

// GROUP BY by sorting: every input row's targets stored in an external
// sort ordered by key_order, groups cut where the keys change (the one
// equality rule), each group aggregated and filtered by HAVING. Chosen when
// an aggregate is DISTINCT, needs sorted input or has its own ORDER BY.
// Keys that can be equal with other bytes (ej_keys_need_pos) show the
// keys and carried columns of the group's row read first (the sort does
// not keep the input order): each row keeps its read position, the
// input's ordinal or, in a job, pos_expr.
struct AggrVar;
struct Sort;
class SortGroup : public Scan {
public:
    SortGroup(MemCtx* mem, Scan* input, int key_count, int carried_count, int aggr_count, Eval** targets,
              CmpItem* key_order, Aggre** aggrs, bool* distincts, double rows, uint16_t step, uint16_t input_no,
              CmpItem** aggr_orders, List** extra_args, int order_expr_count);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    int64_t prepare(char* work);
    void do_aggrs(char* work, struct SRow* row);
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;
    void final_aggrs(char* work);

    Scan* input;
    int32_t key_count;
    int32_t carried_count;
    int32_t aggr_count;
    int32_t order_expr_count;
    CmpItem* key_order;
    Aggre** aggrs;
    bool* distincts;
    CmpItem** aggr_orders;
    List** extra_args;
    Eval* having = nullptr;
    // The read position of an input row when the input's jobs give one
    // (a sort-grouping job's last projection); null: the row's ordinal.
    Eval* pos_expr = nullptr;
    uint16_t input_no;
};
