// Sub-queries inside expressions: the predicate node SubLk (tag 930), the
// reference to a column of the row it keeps (tag 931), and the operator
// SubQry that wraps a sub-query's plan as a row source (kind 830).
//
// A SubLk answers EXISTS, NOT EXISTS, UNIQUE, op ANY, op ALL, IN, the
// comparison with a single-row sub-query, scalar and row sub-queries. A
// correlated one runs its sub-plan per outer row (mode 0), answers from rows
// stored once and probed by correlation keys (mode 7), or remembers the key
// tuples for which EXISTS was TRUE (mode 8). A prepared one runs its
// sub-plan once per execution and condenses the rows by its mode:
//
//   0  a verdict or one kept row          4  = ALL: one distinct row or FALSE
//   1  the smallest row (> ANY, < ALL)    5  <> ANY: one distinct row or TRUE
//   2  the largest row (< ANY, > ALL)     6  IN / NOT IN: hash table of rows
//   3  the single row of kind 5
//
// Rows with a NULL in a compared or key column are set aside: they never
// match a probe, but are tested one by one so that NULLs give UNKNOWN as the
// three-valued rules say. Stored rows are row images in a linked pool of the
// execution's context, bounded by max_hash_mem: a sub-query predicate does
// not spill, it fails with 19213. Equal keys follow the one equality rule of
// the operators (scan.h): the type's compare handler says 0, and key_hash
// gives them one hash.
#pragma once

#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec/spill.h"

struct SRow;

enum : int32_t { EV_SUBLINK = 930, EV_SUBLK_REF = 931 };

// A locking scan that waited for a row's holder (or found the row changed
// by a writer that has since ended) reads the row again as it now stands,
// and checks its conditions again: the answers sub-links of this thread
// kept from before (a sub-query's rows read once, keys remembered as TRUE)
// may no longer hold, since the holder may have changed the rows they read.
// They are made again at their next use.
void sublinks_stale();


struct SubLk : Eval {  // 930
    SubLkT kind;
    ROp op;
    int32_t key_count;
    Eval** key_exprs;
    Eval* row_filter;
    bool correlated;
    bool zero_when_empty;
    bool kind9_flag;
    uint8_t kind9_byte;
    int32_t mode;
    int32_t result_count;
    int32_t* column_map;
    int32_t operand_count;
    Eval** operands;
    int32_t output_count;
    Eval** outputs;
    Scan* subplan;
    CmpFunc* cmps;
    CmpFunc* key_cmps;
    int32_t work_off;

    void eval(char* work, LMVar* result);
    void check_prepared(char* work);
    void prev_process(char* work);
    void build_hash_table(char* work, HashRow* chain, uint64_t n);
    int math_hash(char* work);
    int link_test(char* work, SRow* row);
    int sublink_test(char* work);
    int sublink_test1(char* work, SRow* row);
    int do_sub_qry(char* work, LMVar* result);
    SRow* compute_multiexpr_sublink_row(char* work, LMVar* cell);
    bool filter_hash_test(char* work);
    void filter_add_hash(char* work);
    // Releases the stored rows and clears the preparation, so that the next
    // evaluation prepares again. Statement execution calls it when an
    // execution ends early; the work area of the next execution starts
    // zeroed.
    void pause(char* work);
};

struct SubLkRef : Eval {  // 931
    SubLk* sublk;
    int32_t column;
};

// Makes the node and reserves its slice of the work area. kind9_byte is
// the low byte of parser_int, kind9_flag whether it exceeds 65535. The
// planner fills the key fields, row_filter, column_map/result_count (the
// identity over the outputs when left null) and zero_when_empty.
SubLk* make_sublink(MemCtx* mem, SubLkT kind, ROp op, Eval** operands, Eval** outputs, CmpFunc* cmps,
                    int operand_count, int output_count, Scan* subplan, bool correlated, int parser_int,
                    int mode);
Eval* make_sublk_ref(MemCtx* mem, SubLk* sublk, int column);
void compute_sublk_ref(SubLkRef* node, LMVar* result, char* work);

// The kept row of a predicate in this execution (null when none).
SRow* sublk_kept_row(SubLk* s, char* work);

class SubQry : public Scan {
public:
    SubQry(MemCtx* mem, Scan* plan, int n, Eval** targets, Eval* filter, Eval* stop_cond, uint16_t step,
           uint16_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;

    Scan* plan;
    Eval* stop_cond;
    uint16_t input_no;
    bool single_node = false;
    // The analysed filter, kept for plan listings only.
    struct Expr* listed_filter = nullptr;
};
