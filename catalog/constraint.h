// The constraint entries of an opened table (its `constraints` list): kind 0
// unique-key check, 1 foreign key held by the referencing table
// (CheckFKey), 2 foreign key held by the referenced table (FkeyCons), 3
// CHECK; their loading from SYS_CONSTRAINTS and the foreign-key texts.
//
// Sharing: row operations of every session walk a table's list without a
// lock. Invariants: (1) an entry is complete before it is linked, and the
// link is published with a release store; (2) an entry leaves a list by
// being unlinked, never freed on its own: its memory belongs to the pool of
// the table that holds it and goes with that descriptor, so a walk that
// still holds it never reads freed memory.
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct Eval;
struct Scan;
struct List;
struct MemCtx;

enum ConsKind { CONS_UKEY = 0, CONS_CHECK_FKEY = 1, CONS_FKEY = 2, CONS_CHECK = 3 };

struct Constraint {
    int32_t kind;
    uint8_t enable;
    uint8_t valid;
    uint8_t deferred;
    char* name;
};

struct UKeyCons {
    Constraint head;
    Index* index;
    int32_t org_kind;
    int32_t key_num;
    int32_t* key_cols;
};

struct CheckCons {
    Constraint head;
    Eval* expr;
    int32_t col_num;
    int32_t* cols;
};

struct CheckFKey {
    Constraint head;
    int32_t ref_table_id;
    int32_t ref_org_kind;
    int32_t key_num;
    int32_t* fk_cols;
    Index* ref_index;
    int32_t* ref_cols;
    char match_type;
};

struct FkeyCons {
    Constraint head;
    int32_t fk_table_id;
    int32_t key_num;
    int32_t scan_area_size;
    int32_t* ref_cols;
    Table* fk_table;
    int32_t* fk_cols;
    Scan* fk_scan;
    char delete_action;
    char update_action;
};

// Appends a complete entry to the table's list (release store).
void publish_constraint(Table* table, Constraint* cons);
// Unlinks an entry; its memory stays with its table (invariant 2).
void unlink_constraint(Table* table, Constraint* cons);

// "(a,b)(x,y)": the referencing and referenced column numbers, count
// returned; 0 and both arrays null when a name is no column. Without a
// referenced table the referenced array stays zero.
int32_t parse_fk_fields(MemCtx* mem, Table* fk_table, Table* ref_table, const char* text, int32_t** fk_cols,
                        int32_t** ref_cols);
// The referenced table's index whose leading count key columns are the
// referenced columns in any order; both arrays reordered into key order.
Index* pick_fk_index(Table* ref_table, int32_t* fk_cols, int32_t* ref_cols, int32_t count);

// A CHECK text planned against its table into mem: null when it does not
// parse, does not analyse (a parameter, 1271, or a sub-query, 1283, among
// them: recorded on the thread, not raised) or is not boolean.
Eval* parse_check_val(MemCtx* mem, Table* table, const char* text);
// The CHECK entry of a text (never null; valid when the text planned); the
// columns it reads are marked in_key.
CheckCons* make_check_val(Table* table, const char* text);
struct Record;
struct LMVar;
// Computes a planned condition with its column nodes reading rec (the
// thread's row registers are restored on every exit).
void eval_over_record(Eval* expr, Record* rec, LMVar* result);
// CHECK OPTION of a view: true when cond is TRUE for rec; 939 otherwise
// (NULL fails).
bool check_view_cond(Table* table, Eval* cond, Record* rec);

// The unique-key entry of an index, in the table's pool.
UKeyCons* make_check_ukey(Table* table, const char* name, Index* index);

// Fills the table's list from SYS_CONSTRAINTS (own rows, then foreign keys
// of other tables that refer to it, then the referenced-side scans).
void load_constraints(Table* table);
// Binds a CheckFKey found without a referenced index again; false when it
// cannot be.
bool load_check_fkey(Table* table, CheckFKey* fk);
// Removes from partner tables the entries that point at a closing table.
void close_table_constraints(Table* table);
// The unique-key entry of a primary or unique index being closed.
void drop_index_constraint(Table* table, Index* index);
// Removes the first FkeyCons of the referenced table whose referencing
// table has that id.
void remove_fkey_cons(Table* ref_table, int32_t fk_table_id);
// True when a cached table's CheckFKey uses the index as its referenced index.
bool have_fk_depend(Index* index);

// SYS_CONSTRAINTS: VALID of the table's constraint of that name.
void set_cons_valid(int32_t db, int32_t table_id, const char* name, bool valid);

// ---- SYS_CONSTRAINTS rows ---------------------------------------------------------
// "PREFIX_S<random><seconds><counter>": a generated object name.
char* make_cons_name(const char* prefix, uint32_t* counter);
// Raises 333 for the name of an existing constraint of that type on the
// table, 975 for one with the same definition (and referenced table when
// ref_table_id > 0); false otherwise.
bool check_exist_cons(int32_t db, int32_t table_id, int32_t ref_table_id, const char* name, char type,
                      const char* define);
// Inserts the 'F' row of a foreign key of table_id (owned by owner_id) and
// its dependency on the referenced table, opened S; errors 1136, 1235,
// 229, 333, 975, 191. An unnamed key gets a generated name, written into
// fk->name.
struct FkConstraint;
void reg_fkconstraint(int32_t db, int32_t owner_id, int32_t unused, int32_t table_id, FkConstraint* fk);
// Deletes the rows of the constraints a dropped column takes part in (a
// CHECK naming it in brackets, its NOT NULL, a key naming it) and clears its
// NOT NULL with a dropped NOT NULL or primary key.
void check_invalid_cons(Table* table, const char* column);
// Inserts a P, U, C, N or D row (name null: a generated one).
void reg_constraint(int32_t db, int32_t table_id, const char* name, char type, const char* define);
// A key text (or a foreign-key text's first group) and a foreign-key text's
// referenced group with a column renamed; names written back by std_name,
// so texts keep matching the index key texts.
char* replace_pk_str(const char* text, const char* old_name, const char* new_name);
char* replace_fk_str(const char* text, const char* old_name, const char* new_name);
// Renames a column in the table's key, foreign-key and NOT NULL texts and in
// the foreign keys that refer to the table (CHECK texts: the SQL layer).
void update_cons_col_name(int32_t db, int32_t table_id, const char* old_name, const char* new_name);
// Deletes the table's rows and those of the foreign keys that refer to it.
void remove_constraints(int32_t db, int32_t table_id);
// True when a foreign key refers to that key text of the table.
bool have_fk_depend(int32_t db, int32_t table_id, const char* keys);
// Drops the foreign keys that refer to a key of the table; a cached
// referencing table loses its entries under its X object lock (ddl_timeout;
// 900 when refused).
void drop_fk_constraints(int32_t db, Table* ref_table, const char* keys);
// Drops the foreign keys that a dropped or retyped column of the table
// takes with it: the table's own whose referencing columns name it and
// those of other tables whose referenced columns name it (a cached
// referencing table loses its entry under its X object lock: ddl_timeout,
// 900 when refused). The table's own cached entries stay until it closes,
// which takes their twins out of the other tables.
void drop_column_fkeys(int32_t db, Table* table, const char* column);
// Deletes every foreign-key row of the table and of those referring to it.
void remove_fk_constraints(int32_t db, int32_t table_id);
// ENABLE of the foreign keys that refer to a key of the table.
void cata_enable_fk_constraints(int32_t db, Table* ref_table, const char* keys, bool flag);
// Deletes the first row of the table with that name.
void drop_cons_def(int32_t db, int32_t table_id, const char* name);
// DEFINE of the table's constraint of that name (current context), or null.
char* get_check_define(int32_t db, int32_t table_id, const char* name);
// CONS_NAME of the table's P or U row with that key text, or null.
char* get_puk_cons_name(int32_t db, int32_t table_id, const char* keys);
