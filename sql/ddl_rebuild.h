// Moving a table's rows onto new global stores (see ddl_rebuild.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct Table;
struct AlterTableStmt;

// ALTER TABLE ... REBUILD in the caller's DDL frame: 191, 402, 403, 410
// before anything changes; every table is refused with 19067 while the
// internal import is not linked.
void rebuild_table_store(AlterTableStmt* stmt);
// A descriptor (current context, never cached) of the table's current
// stores under a generated "ALT_TMP__S..." name; LOB stores with with_lobs.
Table* dup_temp_table(Table* table, bool with_lobs);
// New global stores written into the table's (or its organising index's)
// catalog row, into the SYS_INDEXES row of every other index of a heap
// table (their old stores queued for the end of the statement), and with
// with_lobs into its SYS_LOBS rows; registered with the statement's frame,
// so a failed statement drops them and the old stores stay.
void recreate_table_stores(int32_t db, int32_t table_id, int32_t index_id, int32_t encry_id, bool with_lobs);
// The internal statement "IMPORT TABLE to(targets) FROM SELECT values FROM
// from;" with every name quoted by std_name: a column of both tables whose
// type converts, or NULL when it does not (a NOT NULL column raises the
// conversion error instead); a new column with a default takes it.
char* make_transfer_text(Table* from, Table* to);
// Copies the rows in an autonomous transaction (ALT_TAB trace, the new
// stores queued and the error raised again on failure).
void transfer_table_rows(Table* from, Table* to, bool with_lobs);
// Queues the table's stores (and with with_lobs its LOB stores) for the
// end of the statement.
void drop_table_stores(Table* table, bool with_lobs);
// "ALT_TMP__S" followed by the shared random number, the clock's seconds
// and this module's counter (from 1).
void make_tmp_table_name(char* buf, size_t size);
// Appends the label column of a table put under a label policy and moves
// the rows onto new stores (in ddl_alter.cpp, beside the other row copies).
void rebld_tab_data_policy(Table* table, const char* column, int32_t col_no, const char* label_text, int32_t pid,
                           int32_t option);
