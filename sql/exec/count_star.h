// COUNT(*) of a whole table without reading its rows: when the table's
// stored row count may stand for a scan, and the evaluation of the count
// node (936). The planner's short cut (sql/plan_count.cpp) puts the node in
// place of the aggregate; the node checks again when it runs, since a plan
// outlives the transaction state it was made under.
#pragma once

struct Table;

// Whether the table's kind lets its stored count stand for its rows: a
// user heap table (not temporary, not a system table) that no row policy
// and no label protects (every read of those goes through their filter).
bool count_table_kind_ok(const Table* t);

// Whether the stored count, with the running transaction's own changes,
// is exactly what a scan of the table would give this transaction now: the
// table's kind allows it and the transaction reads at READ COMMITTED the
// latest committed rows. The counters change at commit, so a snapshot taken
// earlier (REPEATABLE READ, SERIALIZABLE, read-only transactions, and the
// statement clock of a read committed statement on a cluster) may see fewer
// or more rows. They change before the commit's rows are visible: a count
// read meanwhile is made by a scan (settled_table_row_num).
bool stored_count_exact(const Table* t);

// Whether the running command reads at a clock (a snapshot's, or the
// statement clock of read committed on a cluster): no stored count stands
// for its rows, and its COUNT(*) is planned as the scan it is.
bool reads_at_clock();
