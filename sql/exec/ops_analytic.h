// The analytic operators: grouping sets (HashGrouping), hierarchical
// queries (LevelTree), window functions (Window) and the rows of a WITH
// query kept once per execution (WithStore, read by WithRef). Each keeps
// its run-time state in its slice of the work area (scan.h); rows live in
// the statement's memory context, except the WITH rows, which go to one
// temporary file past the hash memory budget.
#pragma once

#include "sql/exec/ops.h"

struct Aggre;
struct List;

// The inputs of an analytic operator in printing order (its count), or -1
// for any other operator. Plan walks (listings, table locks) ask it first:
// grouping sets share the kind code of hash grouping.
int analytic_inputs(Scan* op, Scan** in);

// ---- grouping sets ----------------------------------------------------------------

// One chain of nested grouping sets sharing one column order: set j is the
// first set_cols[j] entries of cols (largest set first; 0 the grand total).
struct GroupingCore {
    uint32_t col_count;
    int32_t set_count;
    int32_t* cols;
    int32_t* set_cols;
};

// GROUP BY ROLLUP / CUBE / GROUPING SETS: the input grouped once by every
// key (the finest groups, partial aggregate states kept), then per core the
// finest groups sorted by the core's columns and swept once, every set of
// the core merging the partial states and emitting a row when its prefix of
// keys changes. Output: keys (NULL outside the row's set), carried values,
// aggregates, then the grouping mask (bit key_count - 1 - k set when key k
// is aggregated away). Keys are equal under the one equality rule; a NULL
// and a zero-length key are one group. Memory past max_hash_mem is refused
// (19213): the finest groups do not spill.
class HashGrouping : public Scan {
public:
    HashGrouping(MemCtx* mem, Scan* input, int key_count, int carried_count, int aggr_count, Eval** targets,
                 TypeID* key_types, CmpFunc* key_cmps, Aggre** aggrs, int core_count, GroupingCore* cores,
                 double rows, uint16_t step, uint8_t input_no, List** extra_args);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;

    Scan* input;
    int32_t key_count;
    int32_t carried_count;
    int32_t aggr_count;
    Eval** exprs;  // keys, carried values, aggregate arguments
    TypeID* key_types;
    CmpFunc* key_cmps;
    Aggre** aggrs;
    int32_t core_count;
    GroupingCore* cores;
    int32_t max_sets;
    Eval* having = nullptr;
    uint16_t input_no;

private:
    void prepare(char* work);
    bool next_core(char* work);
    bool emit(char* work, int set, struct RowEnt* e, char* states);
};

// The sets of a grouping-set vector expanded and cut into cores (planner).
// items are the analyser's GROUP BY items (GroupKeyItem and GroupingNode).
GroupingCore* plan_grouping_sets(MemCtx* ctx, List* items, int& count);

// ---- hierarchical queries ---------------------------------------------------------

// A row of the hierarchy: cells 1 to 4 hold LEVEL, CONNECT_BY_ISCYCLE,
// CONNECT_BY_ISLEAF and CONNECT_BY_SIBLINGS (always 0), cell 5 the input row
// number (the identity the cycle test compares), cells 6 and up the stored
// columns. An input row is kept once; every place it takes in the hierarchy
// is a copy whose stored cells refer to the input row's values. The
// thread's ltree_srow and prior_srow point at such rows.
struct HierRow {
    HierRow* parent;  // null at a root
    HierRow* first_child;  // input rows: the next kept input row (their owned objects)
    HierRow* last_child;
    HierRow* next;    // input rows: the bucket chain; copies: the next sibling
    uint32_t hash;
    int32_t ncols;
    LMVar cells[];
};
enum : int32_t { HIER_LEVEL = 1, HIER_ISCYCLE = 2, HIER_ISLEAF = 3, HIER_SIBLINGS = 4, HIER_ROWNO = 5, HIER_COLS = 6 };

// START WITH ... CONNECT BY [NOCYCLE] ... [ORDER SIBLINGS BY]: begin reads
// the whole input into rows hashed on the child keys, builds the hierarchy
// level by level from the roots (children found by the parent keys' hash,
// confirmed by the whole CONNECT BY condition), and lays it out depth first;
// next walks that result, filtered by the hierarchy filter. The rows live
// in the statement's memory context (no spill). Errors: 19229 past level
// 1022, 19228 for a row equal to one of its own ancestors (with PRIOR in
// the condition; NOCYCLE marks the parent instead), 19001 on cancel.
class LevelTree : public Scan {
public:
    LevelTree(Scan* child, Eval** fields, int field_count, Eval** parent_keys, Eval** child_keys, int key_count,
              Eval* connect_by, Eval* start_with, Eval* hier_filter, CmpItem* sibling_keys, Eval** targets,
              int target_count, Eval* base_filter, bool nocycle, uint16_t step, uint16_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char*) override {}
    void stop(char* work) override;
    void clean(char* work) override;

    Scan* child;
    Eval** fields;
    int32_t field_count;
    Eval** parent_keys;
    Eval** child_keys;
    int32_t key_count;
    Eval* connect_by;
    Eval* start_with;
    Eval* hier_filter;
    CmpItem* sibling_keys;
    bool nocycle;
    bool has_prior = true;  // the condition reads the parent row: the cycle test applies
    uint16_t input_no;

private:
    void build(char* work);
};
