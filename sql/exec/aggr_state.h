// The aggregate-state protocol shared by the aggregating operators: one
// AggrVar per aggregate and group, an input sort where the call needs one
// (DISTINCT or a sorted-input aggregate: a sort of the values; an ORDER BY
// of its own: a sort of whole rows), start, feed, finish, dispose.
#pragma once

#include "sql/exec/scan.h"
#include "types/core/registry.h"

struct List;
struct SRow;

// The states of n aggregates with their input sorts (made once per
// execution). arg_types gives each aggregate's argument type (the key of a
// value sort); orders, when not null, each call's own ORDER BY.
AggrVar** aggr_vars_make(int n, Aggre** aggrs, const bool* distincts, CmpItem** orders, const TypeID* arg_types);
// Start of a group: state zeroed, ini, the sort emptied, further arguments.
void aggr_var_start(Aggre* a, AggrVar* v, List* extra, char* work);
// Whether the aggregate takes whole rows (an ORDER BY of its own).
bool aggr_var_takes_rows(AggrVar* v);
// Feeds one value (no sort or a value sort): a NULL is not fed and records
// the notice 17091.
void aggr_var_feed(Aggre* a, AggrVar* v, LMVar* value);
// Adds a stored row to the row sort.
void aggr_var_feed_row(AggrVar* v, SRow* row);
// End of a group: the sorted input fed (column: the argument's column in
// the sorted rows), then final.
void aggr_var_finish(Aggre* a, AggrVar* v, int column);
// Disposal: ini releases what the states hold, the sorts are deleted.
void aggr_vars_free(int n, Aggre** aggrs, AggrVar** vars);
