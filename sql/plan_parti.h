// Partition pruning restraints (sql/plan_parti.cpp): the key ranges that a
// scan's condition gives on a table's (or an index's) partition and
// sub-partition key columns, turned into the scan's partition key bounds,
// and the number of rows in the partitions they reach.
//
// A restraint is a BKey whose bounds array has one entry per key column of
// its family (index null); a restraint list means the rows of any of its
// ranges, and no list means every partition.
#pragma once

#include <cstdint>

struct BKey;
struct Expr;
struct IKey;
struct Index;
struct List;
struct PlanCtx;
struct Table;

void pick_parti_restrain(Table* table, Expr* cond, BKey* key);
List* pick_parti_restrains(Table* table, Expr* cond);
void pick_subparti_restrain(Table* table, Expr* cond, BKey* key);
List* pick_subparti_restrains(Table* table, Expr* cond);
void pick_parti_restrain(Index* index, Expr* cond, BKey* key);
List* pick_parti_restrains(Index* index, Expr* cond);
void pick_subparti_restrain(Index* index, Expr* cond, BKey* key);
List* pick_subparti_restrains(Index* index, Expr* cond);

// Rows in the partitions the restraints reach; a restraint bound by a
// parameter (known only at run time) counts as an average partition.
int64_t count_visit_parti_rown(Table* table, List* parti_restraints, List* subparti_restraints);

// The scan bounds of a restraint list over key_num key columns: one entry
// per restraint in *low and *high (open sides as markers); the count.
int plan_parti_keys(PlanCtx& pc, List* restraints, int key_num, IKey** low, IKey** high);
