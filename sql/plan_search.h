// The path search of a query block (plan_search.cpp): one access path per
// FROM item, joined pairwise level by level by total cost (or by start-up
// cost and total cost together in first-rows mode), with the block's
// WHERE-level sub-links applied as further join partners. The plan builder
// (plan.cpp) follows the winning tree.
//
// Item masks: every leaf relation of the block (FROM order, explicit joins
// expanded left first) has one bit; the WHERE-level sub-links take the bits
// after the last leaf.
#pragma once

#include <cstdint>

#include "sql/exec/scan.h"
#include "sql/plan_path.h"
#include "sql/query.h"

struct MemCtx;
struct Query;
struct Relation;
struct ExprSubLink;
struct List;

struct Expr;

// Whether a block at or below s reads a column of q (also through the FROM
// items of its own sub-queries and sub-links, which an expression walk does
// not enter).
bool refers_to(Query* s, Query* q, int depth = 0);
// Whether a sub-link in e (at any depth) reads a column of q or of a block
// enclosing q.
bool sublink_reads(Expr* e, Query* q);

constexpr NodeTag T_PathNestJoin = (NodeTag)302;
constexpr NodeTag T_PathHashJoin = (NodeTag)304;
constexpr NodeTag T_PathIdxJoin = (NodeTag)305;
constexpr NodeTag T_PathSubQry = (NodeTag)307;
constexpr NodeTag T_PathJoinRel = (NodeTag)308;
constexpr NodeTag T_PathHashSublk = (NodeTag)309;
constexpr NodeTag T_PathSetOp = (NodeTag)311;
constexpr NodeTag T_PathWithRef = (NodeTag)313;

// A nested-loop join (302: outer, inner) or a hash join (304: outer the
// probe side, inner the hashed build side; the keys pairwise of one type).
// kind reads outer against inner: LEFT keeps the outer rows. An index join
// (305): outer the driving side, inner the table scan probed through
// `index` with the driving rows' values of its leading key columns.
struct PathJoin : Path {
    JType kind;
    Path* outer;
    Path* inner;
    List* outer_keys;
    List* inner_keys;
    Index* index;
};
// The kind of the block's first hint when its first two table names are
// the two table scans' relations (either order): 9 asks for an index
// join, 13 forbids it; 0 otherwise.
int have_hint_join_type(Query* query, Path* a, Path* b);
// The index of an explicit INNER or LEFT join's right table (a base table)
// that an index join driven by the left side should probe: when a hint
// asks for it or it costs strictly less than the hash join; else null.
Index* explicit_idx_join(MemCtx* ctx, Query* query, RSubJoin* join);

// A FROM item that is not a base table: a sub-query (307, sub its path), an
// explicit join (308, sub the join path), a set operation (311) or a WITH
// reference (313).
struct PathRel : Path {
    Relation* rel;
    Path* sub;
};

// A WHERE-level sub-link applied on top of outer by hashing its sub-query
// once (309).
struct PathSublk : Path {
    Path* outer;
    ExprSubLink* link;
};

// For one set of items: the path with the lowest start-up cost and the one
// with the lowest total cost (they may be the same).
struct PathPair {
    Path* first;
    Path* second;
};

// ---- the search ----

// The searched path of a query block; null without FROM items or when the
// stored row count answers the block. Stores the path in the block.
Path* path_one_qry(MemCtx* ctx, Query* query);
Path* path_setop(MemCtx* ctx, RSetOp* setop);
// Searches the sub-query of every WHERE-level sub-link.
void path_sublks_qry(MemCtx* ctx, Query* query);
Path* path_scan(MemCtx* ctx, Query* query);
Path* path_scan2(MemCtx* ctx, Query* query);
// The conditions of the block that connect the two paths (each equality
// between the same two columns once).
List* pick_join_cond_exprs(Query* query, Path* a, Path* b);
// The column references of the block its clauses and its sub-queries read.
List* pick_qry_export_expr_list(Query* query);
// Numbers the leaves of an explicit join from next_bit on.
void init_join_mask(RSubJoin* join, int& next_bit);
// Error 1252 when n items (FROM items and WHERE-level sub-links) exceed
// select_table_num (at most 64).
void check_join_item_count(int n);
// The WHERE-level sub-links of the block: those the sub-link pull-up
// prepared as join-like links.
List* where_sublinks(Query* query);
// The path of one FROM item.
Path* path_one_rel(MemCtx* ctx, Query* query, Relation* rel, List* export_list);

// ---- join and sub-link paths ----

// The join of two paths under the conditions: a hash join when equalities
// connect them (the side with fewer rows is hashed), else a nested loop.
Path* path_join(MemCtx* ctx, Query* query, Path* left, Path* right, List* conditions, JType kind,
                List* export_list, bool filter_exports);
PathPair path_join2(MemCtx* ctx, Query* query, PathPair* left, PathPair* right, List* conditions, JType kind,
                    List* export_list);
Path* make_nest_join_path(Query* query, Path* left, Path* right, List* exports, JType kind);
Path* make_hash_join_path(Query* query, Path* left, Path* right, List* keys_left, List* keys_right, List* exports,
                          JType kind);
// Splits the equalities between a column set of a and one of b into the
// key lists (pairwise, cast to their common type); the other conditions are
// returned. An equality of large objects raises 1301.
List* get_join_keys(List* conditions, Path* a, Path* b, List*& keys_a, List*& keys_b);
// The sub-link applied on top of outer; null when outer does not deliver
// what the sub-link reads.
Path* path_sublk(MemCtx* ctx, Query* query, Path* outer, ExprSubLink* link, List* export_list);
PathPair path_sublk2(MemCtx* ctx, Query* query, PathPair* outer, ExprSubLink* link, List* export_list);
Path* make_hash_sublk(MemCtx* ctx, Query* query, Path* outer, ExprSubLink* link, List* export_list);

// Whether every column reference of the block in e lies under the path
// (references of other blocks count as available).
bool is_path_expr(Query* query, Expr* e, Path* path);
// Casts the operands of a join equality to their common type (the hash of
// a value depends on its type); false when they have none.
bool common_keys(Expr*& x, Expr*& y);
// Whether the join of an explicit JOIN relation hashes its left side (it
// has fewer rows than the right one).
bool join_builds_left(MemCtx* ctx, Query* query, RSubJoin* join);
// LEFT for RIGHT and back: the kind seen from the other side.
JType mirror_join(JType kind);
