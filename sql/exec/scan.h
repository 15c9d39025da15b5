// The executor operator base class and the conventions every relational
// operator shares: the work-area slice, the sort-key items, the join and
// sub-query link kinds, the cancel check, the one equality rule of keys.
//
// An operator object is built once per plan and never changed while the plan
// runs (apart from its matched count): all run-time state lies in the
// execution's work area, at the operator's offset, and begins with ScanWork.
// Calling order per execution: init; passes of begin, next.., stop; clean.
// begin always restarts a pass, whether or not stop came first.
#pragma once

#include <cstdint>

#include "types/core/ttype.h"

struct Eval;
struct MemCtx;
struct PE;
struct EjeNode;
template <class T>
struct XVector;

// Header of every operator's slice.
struct ScanWork {
    int64_t row_cnt;   // next calls since the last begin (ROWNUM, LIMIT read it)
    uint8_t null_row;  // a parent outer join delivers a row without this side
    uint8_t end_mark;
    uint8_t pad[6];
    LMVar* cells;      // one output cell per target
};
static_assert(sizeof(ScanWork) == 24, "cells at offset 16");

class Scan {
public:
    int32_t kind = 0;
    int32_t work_off = 0;
    int32_t target_num = 0;
    uint16_t degree = 1;
    uint16_t step = 0;
    uint16_t dispatch = 0;
    uint8_t in_place = 0;
    uint8_t lock_flag = 0;
    uint8_t dirty_read = 0;
    double row_num = 0;
    double cost = 0;
    void* path = nullptr;
    // Joins of a MERGE statement (merge_mode set by the planner): for the
    // row just delivered, how many target rows its source row has matched
    // so far, this one included; 0 for a source row without a partner.
    uint32_t matched = 0;
    uint8_t merge_mode = 0;
    Eval** targets = nullptr;
    // One byte per target, 0 for a target no reader above computes from
    // this operator's cells (its cell stays NULL); null: every target is
    // read. Set by the planner only where it has seen every reader (a
    // grouping's expressions over a table scan); a plan rebuilt on another
    // node has none and computes them all.
    const uint8_t* reads = nullptr;
    Eval* join_cond = nullptr;
    Eval* filter = nullptr;

    // Reserves `size` bytes of the work area (the thread's counter).
    Scan(int32_t kind, int32_t size);

    virtual void init(char* work);
    virtual bool begin(char* work);
    virtual bool next(char* work);
    virtual bool marked(char* work);
    virtual void mark(char* work);
    virtual void label(char* work);
    virtual void rewind(char* work);
    virtual void pause(char* work);
    // The pause a join makes over each outer row before its inner loop:
    // pause, but for an operator whose pause costs a row copy and its
    // targets made again for every row (a hash join, DISTINCT, UNION ALL),
    // which keeps its input's block to the cursor's pause instead.
    virtual void pause_row(char* work);
    virtual void stop(char* work);
    virtual void clean(char* work);
    virtual bool is_tab_scan();
    // The distributed form: fans the operator out into execution jobs placed
    // on the pe_num processing elements `pes` (the first one takes the
    // single-instance jobs), whose rows go to step aim_step on `aim` by
    // distribution mode `mode` over the key_num keys. Appends every job that
    // needs the start signal to `jobs`, and to `producers` (when given) each
    // job that sends rows to the target; returns the number of those
    // producers. The base refuses (ERR_NO_SUPPORT): an operator without a
    // distributed form never silently makes no jobs.
    virtual int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers);
    uint32_t get_matched() { return matched; }

    // Computes target i into output cell i (the targets `reads` leaves out
    // are not computed).
    void eval_targets(char* work);
    ScanWork* wk(char* work) { return (ScanWork*)(work + work_off); }

protected:
    // The common parts of init and clean: output cells made / freed.
    void init_cells(char* work);
    void free_cells(char* work);
    // Reads the thread's pending signal; 101 stops this operator and raises
    // 19001 at level 4.
    void check_cancel(char* work);
};

// Operator kinds.
enum ScanKind : int32_t {
    K_NEST_JOIN = 825, K_HASH_JOIN = 826, K_SET_OPER = 829, K_SUB_QRY = 830,
    K_HASH_LINK = 831, K_SORT_GROUP = 833, K_HASH_GROUP = 834, K_AGGR = 835,
    K_ORDER_BY = 836, K_DISTINCT = 837, K_EJ_COLLECTOR = 847, K_LIMIT = 848,
};

// Join kinds: 0 inner, 1 left (every first-input row), 2 full, 3 right
// (every second-input row).
enum JType : int32_t { J_INNER = 0, J_LEFT = 1, J_FULL = 2, J_RIGHT = 3 };

enum SubLkT : int32_t {
    LK_EXISTS = 0, LK_EXISTS_OP = 1, LK_NOT_EXISTS = 2, LK_ALL = 3, LK_ANY = 4, LK_SINGLE = 5,
    LK_ROW = 6, LK_SCALAR = 7, LK_UNIQUE = 8, LK_MULTI_IN = 9
};

enum ROp : int32_t { R_NONE = 0, R_EQ = 1, R_GT = 2, R_LT = 3, R_GE = 4, R_LE = 5, R_NE = 6 };

struct CmpItem {
    CmpItem* next;
    int32_t column;
    int32_t direction;  // 1 ascending, -1 descending
    TypeID type;
    CmpFunc compare;
    uint8_t nulls_first;
    // A window ORDER BY key: how a RANGE frame bound of another type is
    // compared with it (range_func of cluster/codec/plan_codec.h by
    // number; 0 and null: compare).
    int32_t range_fn = 0;
    CmpFunc range_cmp = nullptr;
};

// Rows of cells compared key by key: two NULLs are equal, one NULL goes
// first or last by its item's flag alone.
int cmp_rows(CmpItem* keys, const LMVar* a, const LMVar* b);

// A condition accepts a row only when TRUE (a NULL cell or byte 255 rejects).
bool cond_true(Eval* cond, char* work);

// Three-valued comparison of two operand rows under a sub-query comparison
// operator: 1 TRUE, 0 FALSE, -1 UNKNOWN (pair by pair, as the row rules say).
int row_compare(ROp op, int n, const LMVar* left, const LMVar* right, const CmpFunc* cmps);

// ---- the one equality rule ------------------------------------------------------
// Two non-NULL keys are equal exactly when their type's compare handler says
// 0. key_hash gives every pair of equal keys the same hash: NUMERIC by its
// value whatever its scale, text by the session collation's sort weights with
// the padding that comparison ignores dropped, -0.0 as 0.0; a NULL leaves the
// hash unchanged.
int32_t key_hash(int32_t h, TypeID type, const LMVar* v);
// Equality of two key cells under the rule; nulls_equal decides whether two
// NULLs are one value (grouping, DISTINCT, set operations) or never match
// (joins, IN probes, sub-query links).
bool keys_equal(TypeID type, const LMVar* a, const LMVar* b, bool nulls_equal);

// Whether any of n cells is NULL.
bool cells_have_null(const LMVar* cells, int n);

// Reading column i of a stored row image into a cell: NULL for a set null
// bit, values up to 8 bytes inline, longer ones referenced in place.
void srow_get_col(const void* srow, int i, LMVar* cell);
// Whether the len bytes at p hold a stored row image that srow_get_col may
// read: its header, NULL map and offset table inside, the data as long as
// the offset table says, the columns' starts in order within the data. The
// check for bytes from outside (a file, another node) before any column is
// read; the compressed flag is the caller's to refuse.
bool srow_image_fits(const uint8_t* p, uint32_t len);
