// Planned MERGE INTO: the statement node the MERGE executor runs and the
// planner that builds it.
//
// The row source is the statement's join of target and source, planned as
// a SELECT block whose select list is what the executor reads per row (the
// target's ROWID and the columns its indexes need, as for UPDATE). The join
// runs in MERGE mode: per row it tells how often the source row has
// matched a target row so far (0: none, the target's columns read NULL).
// The WHEN MATCHED branch is planned as UPDATE's update records, the WHEN
// NOT MATCHED branch as an INSERT node with one value row reading the
// source row; the branch conditions and DELETE WHERE are the node's own.
#pragma once

#include <cstdint>

#include "sql/plan.h"

struct Table;
struct Query;
struct MemCtx;
struct List;
struct Eval;
class Scan;
class TabScan;

// Clause bits of a MERGE.
enum : int32_t { MERGE_MATCHED = 1, MERGE_NOT_MATCHED = 2 };

struct MergeIntoNode : DMLNode {  // 889
    int32_t clause_flags;    // MERGE_MATCHED | MERGE_NOT_MATCHED
    Table* table;            // null for a temporary table: reopened by its ids
    int32_t db_id;
    int32_t table_id;
    Scan* join;              // the join in MERGE mode, under root
    // The join's read of the target when it is one table scan, else null
    // (the executor makes it pass over the rows the statement moved).
    TabScan* target_scan;
    List* update_groups;     // UpdateGroup of WHEN MATCHED (one: the target)
    Eval* matched_cond;      // WHEN MATCHED ... WHERE, or null
    Eval* delete_cond;       // DELETE WHERE over the updated row, or null
    InsertNode* insert_part; // WHEN NOT MATCHED, or null
    Eval* not_matched_cond;  // WHEN NOT MATCHED ... WHERE, or null
};

MergeIntoNode* plan_merge_into(MemCtx* ctx, Query* query);
// The executor (exec_merge.cpp).
void do_merge_into(MergeIntoNode* node);
