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
struct PE;
struct EjeNode;
template <class T>
struct XVector;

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
    List** extra_args;  // per aggregate its further arguments (a separator), or null
    int32_t core_count;
    GroupingCore* cores;
    int32_t max_sets;
    Eval* having = nullptr;
    uint16_t input_no;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

private:
    List* extra_of(int a) const { return extra_args ? extra_args[a] : nullptr; }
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
    // The distributed form (sql/exec/ej_run_analytic.cpp): one job on the first
    // element over every input row; ORDER SIBLINGS BY is refused.

    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

private:
    void build(char* work);
};

// ---- window functions ------------------------------------------------------------

// One window function of a group. Columns are 0-based in the group row.
struct WindFun {
    int32_t kind;           // WIN_ROW_NUMBER .. WIN_AGGR (sql/query.h)
    int32_t arg_col;        // -1: none (COUNT(*) counts rows)
    int32_t default_col;    // LEAD/LAG default computed per row; -1: const_default
    LMVar const_default;    // NULL cell when no default is given
    int32_t offset;         // LEAD/LAG
    int32_t ntile;
    int32_t frame_start;    // constant ROWS offsets (rows before / after the current row)
    int32_t frame_end;
    int32_t frame_flags;    // the frame clause as written (sql/raw_nodes.h WIN_*)
    uint8_t peers;          // no frame clause and ORDER BY: the frame ends at the current row's last peer
    uint8_t distinct;
    Aggre* aggre;
    List* extra_args;       // planned further arguments of the aggregate
    // ROWS: an offset that is not a constant row count, checked per row.
    // RANGE: the bound (the window key minus or plus the offset) and the
    // offset operand alone (checked: not NULL, not negative).
    Eval* start_bound;
    Eval* end_bound;
    Eval* start_off;
    Eval* end_off;
};

// The window functions sharing one PARTITION BY and ORDER BY (the same
// expressions, directions and NULL placement). A group row holds the
// group's expressions computed over one input row: the PARTITION BY keys,
// the ORDER BY keys, then the arguments and per-row defaults.
struct WindGrp {
    Eval** exprs;
    int32_t expr_count;
    int32_t part_count;
    int32_t order_count;
    CmpItem* keys;       // the PARTITION BY keys (ascending), then the ORDER BY keys
    TypeID* key_types;   // per key
    WindFun* funs;
    int32_t fun_count;
};

// The window operator: begin reads the whole input (the pass-through
// columns of every row and, per group, its group row), sorts each group's
// rows by its keys (equal rows keep their input order), and computes every
// function of every row partition by partition; next delivers the rows,
// the function values first (groups in order), then the pass-through
// columns. With one group the rows come out in that group's order, with
// several in input order. Partitions and peers follow the one equality
// rule. Rows live in the statement's memory context (no spill). The last
// output column is the window key a RANGE bound reads (not a result).
class Window : public Scan {
public:
    Window(Scan* child, Eval** pass, int pass_count, WindGrp* groups, int group_count, uint16_t step,
           uint16_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char*) override {}
    void stop(char* work) override;
    void clean(char* work) override;

    Scan* child;
    Eval** pass;
    int32_t pass_count;
    WindGrp* groups;
    int32_t group_count;
    int32_t fun_total;
    int32_t key_col;  // the window key's output column
    uint16_t input_no;
    // The distributed form (sql/exec/ej_run_analytic.cpp): one job on the first
    // element over every input row; its rows carry every output column
    // but the window key.

    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;
};

// ---- WITH queries read by several references ---------------------------------

// A WITH query materialised once per execution: its plan's rows (the
// targets computed over each) stored as row images in the shared area;
// when the shared area refuses one, every row moves to one temporary file
// in arrival order and the rest follow there. Not an operator: its
// references read it. The slice of the work area holds the rows, so a new
// execution (a zeroed work area) computes them again; clean frees them,
// the file included, and cleans the plan.
struct SRow;
class WithQry {
public:
    WithQry(MemCtx* mem, int col_count, Eval** targets, Scan* plan, uint16_t id);
    // Materialises the rows unless this execution already did.
    void prepare(char* work);
    // The image after the cursor (an index in memory, a file position once
    // spilled), or null at the end; a row read back from the file lies in
    // `read` until the next call.
    const SRow* next_row(char* work, LMVar* read, int64_t& cursor);
    int64_t row_count(char* work);
    bool spilled(char* work);
    void clean(char* work);

    uint32_t id;
    int32_t work_off;
    int32_t col_count;
    Scan* plan;
    Eval** targets;
    const char* name = nullptr;
};

// One reference to a materialised WITH query (kind 823): its own cursor over
// the stored rows, column i of its output the row's column i. begin
// materialises the query on first use in the execution.
class WithRef : public Scan {
public:
    WithRef(MemCtx* mem, int col_count, WithQry* wq, uint16_t step, uint8_t input_no);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char*) override {}
    void stop(char*) override {}
    void clean(char* work) override;

    WithQry* wq;
    uint16_t input_no;
    // The distributed form (sql/exec/ej_run_analytic.cpp): a reference job on every
    // element, reading the WITH query kept there (the statement keeps it
    // first: do_select).

    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;
};

// The statement's clean-up of its WITH queries after the plan (also after
// an error): a query read only from sub-queries is released too.
void clean_with_qrys(List* with_qrys, char* work);
