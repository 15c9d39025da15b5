// The DDL handlers of tables and schemas: CREATE TABLE with its column and
// constraint definitions, the DROP statements, CREATE and ALTER SCHEMA. The
// dispatcher calls the ddl_ handlers; each runs in the DDL frame
// (sql/dispatch.h). The column and constraint routines also serve ALTER
// TABLE and the procedural compiler.
#pragma once

#include <cstdint>

#include "catalog/sequence.h"

struct List;
struct TType;
struct Table;
struct CreateTabStmt;
struct ConstraintDef;
struct FkConstraint;
struct DropStmt;
struct CreateSchemaStmt;
struct AlterSchemaStmt;
struct IndexStmt;
struct AlterTableStmt;
struct RenameStmt;

// ---- statement handlers ----------------------------------------------------------
void ddl_create_table(CreateTabStmt* stmt);
// CREATE TABLE inside the caller's DDL frame (its transaction and store
// registration): the table made by another statement's work.
void create_table_in_frame(CreateTabStmt* stmt);
void ddl_drop_obj(DropStmt* stmt);
void ddl_cre_schema(CreateSchemaStmt* stmt);
void ddl_alter_schema(AlterSchemaStmt* stmt);
// ALTER TABLE (every sub-command in one frame) and ALTER TABLE ... RENAME
// (ddl_alter.cpp). A column change that needs the rows copied into new
// stores is refused with 19067 before anything changes.
void ddl_alter_table(AlterTableStmt* stmt);
void ddl_rename(RenameStmt* stmt);
// The abort callback of a schema rename or owner change: the cached schema
// is read again from the catalog, so the cache shows what survived.
void undo_alt_cache_sche_name(void* record, bool committed);

// ---- column and constraint definitions ---------------------------------------------
// The LOB stores of one LOB column: a chain per (sub-)partition slot (np
// partitions of ns sub-partitions, 1 and 1 when not partitioned), recorded
// in SYS_LOBS (a sub-partitioned table's row holds its partition's chains
// raw) and registered with the DDL frame, so that a failed statement drops
// them again.
void create_lob_col_stores(int32_t db, int32_t table_id, int32_t col_no, int32_t np, int32_t ns, int32_t copy_num,
                           int32_t encry, int32_t zone);
// Separates columns from constraints: the statement's element list becomes
// its column definitions and its constraint list gathers every table and
// column constraint (CHECK, PRIMARY KEY, UNIQUE, FOREIGN KEY); returns the
// PRIMARY KEY and UNIQUE definitions in statement order.
List* process_table_elements(int32_t db, CreateTabStmt* stmt);
// The key index definitions (IndexStmt) of the key constraints, the
// primary key first.
List* make_index_list(int32_t db, CreateTabStmt* stmt, List* keys);
// Whether a column may take the type written as name: built-in and array
// types may; an object or collection type of the catalog may where udt_ok
// (a new column: its rows hold the packed form) and is refused as not
// supported otherwise (19067: no conversion retypes stored values to or
// from it), any other kind (records, cursors, procedural types) with 485.
void check_column_type(TType* type, const char* name, bool udt_ok = false);
// The table's owner holds EXECUTE on a column's catalog type too (a DBA
// making a table for another user lends no right of its own); 18012 if not.
void check_column_udt_owner(TType* type, int32_t owner);
// A table given to owner keeps its columns: the owner needs EXECUTE on
// every column type of another user's (18012), as one who created the
// table would. Every change of a table's owner checks it before anything
// changes.
void check_owner_column_types(int32_t db, int32_t table_id, int32_t owner);
// A column of a catalog user-defined type makes its table depend on the
// type (DROP TYPE then answers 362); nothing for other types.
void reg_column_udt(int32_t db, TType* type, int32_t owner, int32_t table_id);
// Pairwise and per-kind checks of the constraint list; raises.
void check_constraints(int32_t db, CreateTabStmt* stmt, const char* table_name, List* indexes);
// The referenced table's primary key becomes the foreign key's referenced
// columns (5021, 2033, 5041, 13014).
void transformFkeyGetPrimaryKey(int32_t db, FkConstraint* fk);
// A unique or primary key of the referenced table matches the referenced
// columns (5021, 2033, 18056, 5017).
bool transformFkeyCheckAttrs(int32_t db, FkConstraint* fk);
// The deferral clauses of one column's constraint list.
void transformConstraintAttrs(List* constraints);
// Copies the options of the matching constraint-state entry.
void preprocess_constraint(ConstraintDef* cons, List* states);
// The CHECK text of a definition (also kept in it): the condition printed
// back, the quoted word VALUE of a column check naming the column.
char* make_cooked_expr(ConstraintDef* cons);
// Whether a CHECK text compiles over the table's columns (none for a new
// table) and the new column definitions.
bool check_check_val(Table* table, List* columns, const char* text);
// The P, U and C rows of a constraint list (foreign keys are written by
// reg_fkconstraint).
void register_constraints(int32_t db, int32_t table_id, List* cons);
