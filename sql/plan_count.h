// The stored row-count short cut of a query block: SELECT COUNT(*) (or
// COUNT of a non-NULL constant) of one table, nothing else, is answered
// from the table's stored row count instead of a scan.
#pragma once

struct MemCtx;
struct Query;
class Scan;

// When the block qualifies, replaces every reference to its aggregate in
// the select list by a row-count node (224) of the table, clears the FROM
// and aggregate lists and returns true; otherwise leaves the block as it is.
bool count_star_short_cut(Query* query);
// Whether the block's select list was answered by the short cut (it then
// has no FROM item).
bool answered_by_row_count(Query* query);
// The one row, of no columns, that the select list of such a block is
// computed over.
Scan* row_count_source(MemCtx* mem);
