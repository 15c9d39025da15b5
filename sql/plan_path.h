// Access paths of base tables: the path and key nodes the planner weighs for
// one table, the selectivity estimates that price them, the B-tree keys a
// table's conditions give, and the choice between a full scan and an index
// range scan. Shared by the planner files only.
//
// Conditions are never evaluated here: a key bound is an expression planned
// into the index scan and computed at each begin. A bound that is weaker
// than its condition only widens the range, because the scan's filter keeps
// the table's whole condition (the fetch tests it on every row).
#pragma once

#include <cstdint>

#include "memory/node.h"

struct Query;
struct Relation;
struct Expr;
struct Index;
struct Table;
struct List;
struct Eval;
struct PlanCtx;
class Scan;

constexpr NodeTag T_KeyListNode = (NodeTag)314;
constexpr NodeTag T_BKey = (NodeTag)315;
constexpr NodeTag T_RtKeyNode = (NodeTag)316;
constexpr NodeTag T_FtKeyNode = (NodeTag)317;

// Columns whose selectivity a path has applied (bit n: column n of the
// scanned table; columns from 128 up are never marked).
struct BitMask {
    uint64_t w[2] = {0, 0};
    void set_bit(int n) {
        if (n >= 0 && n < 128) w[n / 64] |= 1ull << (n % 64);
    }
    bool test(int n) const { return n >= 0 && n < 128 && (w[n / 64] >> (n % 64) & 1); }
};

// Bounds of one key column: both the same expression for equality, null
// for an open side.
struct KeyBound {
    Expr* low;
    Expr* high;
};

// The ranges of a B-tree scan on one index (315): bounds per key column;
// bound_num leading columns have at least one bound.
struct BKey {
    NodeTag tag;
    Index* index;
    int32_t bound_num;
    KeyBound* bounds;  // index->key_num entries
};

// Alternatives of one index, OR-ed (314): a list of BKeys. In a bitmap key
// tree the same node also combines two members (keys holds both): op '&'
// both, '|' either, '-' the first without the second.
struct KeyListNode {
    NodeTag tag;
    char op;  // 0: a list
    List* keys;
};

// A spatial key of an R-tree index (316): a leaf holds the search kind of
// its operator (the indexed column on the left) and the value; an inner node
// kind 5 (AND) or 6 (OR) and both children.
struct RtKeyNode {
    NodeTag tag;
    int32_t kind;
    RtKeyNode* left;
    RtKeyNode* right;
    Expr* value;
};

// The word patterns a full-text index answers (317): pattern is the first
// CONTAINS condition's, conds every CONTAINS condition of the filter's
// top-level ANDs on the index's column with a pattern known at the scan's
// begin (the scan answers them all, and they leave the row filter).
struct FtKeyNode {
    NodeTag tag;
    Index* index;
    Expr* pattern;
    List* conds;
};

// The common head of the path nodes.
struct Path {
    NodeTag tag;
    BitMask rels;
    BitMask counted;
    Expr* join_cond;
    Expr* filter;
    List* exports;
    double startup_cost;
    double run_cost;
    double hash_weight;
    double rows;
    double total() const { return startup_cost + run_cost; }
};

// A base-table scan (301): sequential without an index, key or ROWID list;
// scan kind 0 a B-tree key scan over `index` with `key` (a BKey or a
// KeyListNode), kind 4 a B-tree union (`key` a KeyListNode of BKeys over
// several indexes, `index` null); a ROWID look-up holds its constants in
// `tid_keys`. order_mark: 1 the scan delivers the block's ORDER BY in
// index order, -1 in reverse index order, 0 no order.
enum { SCAN_BTREE = 0, SCAN_RTREE = 1, SCAN_FULLTEXT = 2, SCAN_BITMAP = 3, SCAN_BTREE_UNION = 4 };
struct PathTabScan : Path {
    Relation* rel;
    int32_t scan_kind;
    int32_t order_mark;
    Index* index;
    Node* key;
    List* tid_keys;
    // Sequential scans of partitioned tables: the partition and
    // sub-partition restraints of the filter (sql/plan_parti.h), or null.
    List* parti_keys;
    List* subparti_keys;
};

// ---- selectivity ----
double get_field_select_rate(Table* t, int32_t col, bool& known);
double compute_select_rate(Table* t, Expr* cond, BitMask& mask);
double compute_ikey_select_rate(Node* key);
double compute_range_select_rate(int32_t type_id, const void* min, const void* max, const void* low,
                                 const void* high);

// ---- keys and candidates ----
// The B-tree keys the filter gives on index (alternatives, OR-ed), or null.
List* get_btscan_ikeys(Relation* rel, Index* index, Expr* filter);
// Whether key column k of ix holds text of another encoding than the
// statement reads (the catalog's UTF-8 read from a database of another set).
// Such a column's bounds are converted into the table's set when the scan
// begins, so only an equality may bound it: the two sets order their texts
// differently, so a range, a LIKE prefix, an index order or a probe key
// computed in the reader's set would miss rows the full scan finds.
bool text_key_converted(Index* ix, int k);
// Whether such a column's text reads lossily in the statement's set (the
// catalog's UTF-8 read from a GBK database): characters the reader's set
// lacks are dropped, so texts that differ stored read the same, and even an
// equality bound converted back would miss rows the full scan finds. Such a
// column takes no bound at all.
bool text_key_lossy(Index* ix, int k);
// The bitmap key tree the filter gives over the table's bitmap indexes
// (bitmaps: a list of Index*), or null. A leaf is the BKey of the first
// index that binds a leading column; an IN list gives a list node; AND gives
// '&', OR '|', and AND with one negated side '-'. exact tells whether the
// tree names exactly the rows whose indexed columns meet the condition (no
// bound widened, no conjunct left out): only such a tree may be taken away
// from another, since a row it names wrongly would be lost, not filtered.
Node* get_bmpscan_ikeys(Relation* rel, List* bitmaps, Expr* filter, bool& exact);
// The spatial key the filter gives on an R-tree index, or null: a comparison
// of the index's column with a value known at the scan's begin whose
// operator (commuted when the column is on the right) carries a search
// kind; AND keeps either side, OR needs both.
RtKeyNode* get_rtscan_ikeys(Relation* rel, Index* index, Expr* filter);
// The pattern of the first CONTAINS(column, pattern) in the filter's AND tree
// whose column is the full-text index's and whose pattern is text known at
// the scan's begin, or null; the full-text key wraps every such condition.
Expr* pick_ftscan_patt(Relation* rel, Index* index, Expr* filter);
FtKeyNode* get_ftscan_ikeys(Relation* rel, Index* index, Expr* filter);
// Whether e is one of the conditions a full-text key answers.
bool ft_key_answers(const FtKeyNode* key, const Expr* e);
// The count kept in the descriptor is the one read when the table was
// opened; this takes the stores' current counts (a store that cannot be
// counted now leaves the count as it was).
void refresh_row_count(Table* t);
PathTabScan* path_seqscan(Relation* rel, Expr* filter);
PathTabScan* make_btscan_path(Query* q, Relation* rel, Index* index, List* keys, Expr* filter);
PathTabScan* path_idx_scan(Query* q, Relation* rel, Expr* filter);
// Whether t is read whole instead of through any of its indexes (every
// index path: B-tree, union, ordered, bitmap, R-tree, full-text, index
// joins and index links): the running transaction reads from a snapshot
// that may miss a removal of its index entries, so an index could miss rows
// the snapshot still sees (transaction/trans.h). Each refusal is counted
// (plan_snapshot_refusals), so that a kept plan made under one is made
// again for a later execution.
bool snapshot_refuses_indexes(Table* t);
int32_t plan_snapshot_refusals();
// 1: the block's first hint asks for this path's index, -1: it refuses it
// (or every index of the table), 0: no hint applies.
int have_hint_idx_path(Query* q, PathTabScan* path);
// The ROWID look-up of a filter naming constant ROWIDs, or null.
bool pick_tidscan_keys(Relation* rel, Expr* e, List** keys);
PathTabScan* path_tidscan(Query* q, Relation* rel, Expr* filter);
// An OR at the top of the filter or inside its top-level ANDs.
bool have_or_expr(Expr* e);
// The filter as a list of conjunctions (AND distributed over OR); null when
// it would exceed a bounded number of them.
List* and_to_or(Expr* e);
PathTabScan* make_btree_union_path(Query* q, Relation* rel, Expr* filter);
// The index filter of a B-tree scan over key: the conjuncts of the AND tree
// of filter that an index entry answers alone (comparisons of key columns
// beyond the key's bound prefix with values known at begin or with each
// other, BETWEEN of such a column with such values, IN on such a column),
// each a copy whose columns read the entry; null when none qualifies.
Expr* pick_idx_filter(Relation* rel, Index* index, Node* key, Expr* filter);
// Whether the filter is an AND tree of comparisons and BETWEENs only.
bool check_scan_filters_for_orderby(Expr* filter);
// One key that serves both the filter and the ORDER BY items (SortItem) on
// index, with direction 1 (index order) or -1 (reverse); null otherwise.
List* get_btscan_orderby_ikeys(Relation* rel, Index* index, Expr* filter, List* order_by, int& direction);
// Whether re-running the correlated scalar sub-query sub (one base table)
// through an index for each row of the outer path beats hashing its rows
// under the uncorrelated filter local once.
bool can_use_idx_path(Query* sub, List* inner_keys, Expr* local, Path* outer);
// The chosen path of a base table under the AND of its conditions.
PathTabScan* path_one_table(Query* q, Relation* rel, Expr* filter);

// ---- building ----
// The ranges of a B-tree key node as start and end key entries of the
// index's column count (open sides marked); the number of ranges.
struct IKey;
int plan_btree_scan_keys(PlanCtx& pc, Index* index, Node* key, IKey** start, IKey** end);
// The index scan of an index path: outputs cols, scan filter the table's
// whole condition planned.
Scan* plan_index_scan(PlanCtx& pc, Query* q, PathTabScan* path, Eval** cols, int32_t n, Eval* filter);
// The executor's key set of a bitmap key tree (sql/exec/idx_scan.h): look-ups
// of planned bounds over all key columns (no bound swapped: bitmap lets
// order every column ascending) and their combinations.
void* plan_bmp_scan_set(PlanCtx& pc, Node* key);
// The executor's search key (sql/exec/rt_scan.h) of a spatial key: the same
// tree with each leaf's value planned.
struct RKey;
RKey* plan_rtscan_key(PlanCtx& pc, RtKeyNode* key);
// The index link of a correlated sub-link: the index of its sub-query's one
// base table whose leading key columns its correlation keys fill (key_of[j]:
// the key filling column j, n columns), when probing it with the outer
// rows' keys costs less than hashing the sub-query's rows (idx_join_cost
// per outer row, 10 per index entry expected); null otherwise.
struct ExprSubLink;
Index* idx_link_index(ExprSubLink* link, double outer_rows, Relation*& rel, int32_t*& key_of, int& n);
// The other index link: the index of the outer base table rel whose leading
// key columns the correlation keys' outer side fills (key_of[j]: the key
// filling column j), probed with the sub-query's rows' keys, when that
// costs less than hashing; only for link kinds that never deliver an outer
// row without a candidate. Null otherwise.
Index* idx_link_outer_index(ExprSubLink* link, Relation* rel, double outer_rows, int32_t*& key_of, int& n);
// The index scan an index join probes with its batches' keys: the table's
// rows through ix, outputs cols, scan filter the table's own conditions.
Scan* plan_probe_scan(PlanCtx& pc, Relation* rel, Index* ix, Eval** cols, int32_t n, Eval* filter);
// The scan of a base table when an index path serves its conditions
// (pushed: the conjuncts on the table alone), else null.
Scan* plan_table_index_path(PlanCtx& pc, Query* q, Relation* rel, List* pushed, Eval** cols, int32_t n,
                            Eval* filter);
