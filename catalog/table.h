// The descriptors of opened tables and their indexes: Table (one per opened
// table, shared by every thread of the node while it is cached), Field (one
// column), LobColumn, the sorted column-name table Name2Fn, Index with its
// key parts and let tables, and the search key Key. Column look-up by name
// and index look-up by name or id.
//
// Ownership: a Table is a zero-filled block of cata_mem; everything it owns
// (names, the column array, key arrays, partition arrays, its indexes) lives
// in its own linked pool `mem`, so freeing a descriptor is one clear of
// `mem` plus the free of the block. An Index is a block of its table's `mem`
// with its own pool `mem` (a child of the table's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/cata_obj.h"

struct List;
struct LMVar;
struct TType;
struct Expr;
struct Eval;
struct Sequence;
struct SGACtl;
struct Histo;
struct ColumnMcv;
struct Index;
struct Key;
struct CScan;
struct Record;

// Pseudo-columns, as get_field_no and get_pseudo_field_no answer them.
enum PseudoCol {
    PSEUDO_ROWID = -1,
    PSEUDO_ROWVER = -2,
    PSEUDO_ROWPOS = -3,
    PSEUDO_TRANID = -4,
    PSEUDO_ISDEL = -5,
    PSEUDO_F = -6,
    NO_SUCH_FIELD = -101,
};

// Table organisation (org_kind) and temporary kind (temp_type). A file
// table (ORG_FILE: the log tables, external tables) is a FileTable.
enum { ORG_HEAP = 0, ORG_INDEX = 1, ORG_FILE = 2 };
enum { TEMP_NONE = 0, TEMP_LOCAL = 1, TEMP_GLOBAL = 2 };

// ACL_MASK bits: what the table allows.
enum { ACL_READ = 1, ACL_UPDATE = 2, ACL_INSERT = 4, ACL_DELETE = 8 };

// One column.
struct Field {
    char* name;
    char* type_name;
    TType* type;
    Eval* def_val;     // the planned default, or null
    char* def_text;    // the default's catalog text (kept for the parser), or null
    uint8_t varying;
    uint8_t not_null;  // also for serial columns and NOT NULL domains
    uint8_t is_serial;
    uint8_t is_lob;
    uint8_t is_pkey;
    uint8_t is_label;
    uint8_t is_virtual;
    uint8_t deleted;   // keeps its number, skipped by name look-up
    uint8_t hidden;    // a system table's secret: never a column of a query (nor of a star)
    uint8_t in_key;    // in an index key, a partition key, a constraint, the modify key or the label
    uint8_t trig_used; // a trigger of the table reads the column's OLD value (set when its body is analysed)
    char timestamp_t;  // 'n' when the catalog holds none
    int32_t label_pid;
    int32_t scale;       // type modifier
    int32_t preset_len;  // storage length for the modifier; 0 when varying
    Sequence* serial_seq;
    LMVar* max_val;      // null when absent or not convertible
    LMVar* min_val;
    double repet_rate;
    double dispersion;
    Histo* histogram;
    int8_t ana_flag;
    int8_t on_null;
    double non_null_rate;
    ColumnMcv* mcv;
};

// One LOB column: its store, and for a partitioned table one store per
// partition and sub-partition (stores points at gsto_no when unpartitioned).
struct LobColumn {
    int32_t col_no;
    uint8_t valid;
    uint32_t gsto_no;
    uint32_t* gsto_nos;
};

// One entry of the sorted column-name table.
struct Name2Fn {
    const char* name;  // shared with the Field
    int32_t field_no;
};

// The partition field group shared by Table and Index.
struct PartiGroup {
    int32_t parti_type;  // 0 none, 1 RANGE, 2 LIST, 3 HASH
    int32_t parti_num;   // 1 when unpartitioned
    int32_t parti_key_num;
    int32_t* parti_keys;
    char** parti_names;
    Key** parti_vals;
    uint8_t* parti_online;
    int32_t subparti_type;
    int32_t subparti_num;  // at least 1
    int32_t subparti_key_num;
    int32_t* subparti_keys;
    char** subparti_names;
    Key** subparti_vals;
};

struct Table {
    LMDBObj head;  // obj_type 5

    int32_t org_kind;
    int32_t temp_type;
    int32_t charset_id;
    int32_t acl_mask;
    int32_t copy_num;
    int32_t field_num;  // deleted columns included
    int32_t lob_num;
    int32_t pctfree;
    int32_t hotspot_num;
    int32_t lls_pid, lls_col_no, lls_col_opt;
    int32_t encry_id;
    int32_t sto_zone;
    Name2Fn* name_tab;  // built on request (build_name2fno_tab)
    Field* fields;      // field_num entries, indexed by column number
    LobColumn* lob_cols;
    int64_t record_num;
    int64_t* parti_rows;  // points at record_num when unpartitioned
    uint8_t on_commit_del;
    int32_t ref_count;  // temporary instance: plans of the session's cursors that refer to it
    // A local temporary table whose block ended while a cursor handed to the
    // client still read it: dropped at the end of the request in which the
    // last such plan let it go (drop_released_temp_tables).
    uint8_t drop_released;
    uint8_t proc_built;
    uint8_t slow_modify;
    int32_t compress_level;
    uint8_t reg_modify;  // bit 0 the table's own, bit 1 the schema's, bit 2 the database's
    int32_t modify_key_num;
    int32_t* modify_key;
    PartiGroup parti;
    uint32_t gsto_no;
    uint32_t* gsto_nos;  // points at gsto_no when unpartitioned
    void* insert_ctls;
    Table* next;  // opened_tables
    Table* prev;
    List* indexes;
    Index* org_index;
    List* constraints;
    List* triggers;
    List* vpd_policies;
    int32_t auto_parti_no, auto_parti_type, auto_parti_span;
    int32_t ana_policy, ana_period, ana_threshold, ana_level;
    List* cached_idxlets;
    SGACtl* sga_ctl;
    int32_t hash_key_num;
    int32_t* hash_keys;
    void* hash_buckets;
    uint8_t transferring;
    uint8_t cache_error;  // every later open raises 1280
    uint8_t dropped;      // lies in the recycle bin
    // The row hash cache is a snapshot of the rows at the load: the first row
    // change on this node sets this (never cleared: the next load builds a
    // new cache), and a stale cache is never read.
    uint8_t hash_stale;
};

// The table's rows change: its row hash cache, when it has one, no longer
// matches them.
inline void mark_hash_stale(Table* t) {
    if (t && t->hash_buckets) __atomic_store_n(&t->hash_stale, (uint8_t)1, __ATOMIC_RELEASE);
}

// A table whose rows live in an operating-system file (kind 2): the log
// tables read the server's log files back as rows, an external table (a
// session's own, never in the catalog) reads a file of a mapped directory.
// Begins with its Table, so a FileTable* is used as the Table* of its kind.
enum { FILE_FMT_FRAMED = 1, FILE_FMT_TEXT = 2 };
struct FileTable {
    Table table;
    int32_t format;           // FILE_FMT_*
    const char* file_path;    // the OS path (a log table's fixed path)
    // An external table's database path: mapped again through the checked
    // mapping at every scan, so a link put in its way later is refused;
    // null for the log tables.
    const char* db_path;
    const char* row_sep;      // NUL-terminated bytes
    const char* col_sep;
    CharSet* charset;         // of the file, null: the database's
    const char* time_format;  // of date-time columns
};

// Index kinds (index_type) and build states (valid).
enum { IDX_BTREE = 0, IDX_RTREE = 1, IDX_FULLTEXT = 2, IDX_BITMAP = 3 };

// One key part.
struct IndexKeyPart {
    int32_t col_no;   // 0 for a function key part
    int32_t type_id;
    void* cmp;        // the type's compare routine
    Expr* expr;       // the function of a function key part
    Eval* eval;
    uint8_t desc;
    uint8_t ref_num;
    int16_t ref_cols[8];
};

// The let table of one index partition.
struct LetTab {
    uint32_t head_gsto;
    int32_t let_num;
    void** lets;
};

struct Index {
    int32_t db_id;
    int32_t table_id;
    int32_t index_id;
    int32_t index_type;
    int32_t temp_type;
    char* name;
    Table* table;
    int32_t onlinelog_id;
    MemCtx* mem;
    uint16_t* key_types;  // bit 15: descending part of a B-tree index
    int32_t key_num;
    int8_t valid;
    uint8_t is_local;
    uint8_t is_primary;
    uint8_t is_unique;
    uint8_t enable_trans;
    PartiGroup parti;
    LetTab* let_tabs;  // parti_num x subparti_num entries
    int32_t copy_num;
    int32_t word_len;
    void* vocable;
    void* filter;
    void* lexer;
    uint8_t build_flag;
    uint8_t clip;
    uint8_t slow_modify;
    IndexKeyPart keys[1];  // key_num entries
};

// One cell of a search key: bound -1 MINVALUE, 0 a value, +1 MAXVALUE.
struct KeyCell {
    int32_t type_id;
    int32_t bound;
    LMVar* val;
};
struct Key {
    int32_t num;
    KeyCell cells[1];  // num entries
};

// ---- life of a descriptor -----------------------------------------------------
// A zeroed descriptor from cata_mem (obj_type 5, no partitions) with its own
// linked pool and a copy of the name in it.
// size: of the whole descriptor, for a larger one that begins with a Table.
Table* alloc_table(int32_t db, int32_t schema, int32_t id, const char* name, bool locked_mem,
                   size_t size = sizeof(Table));
// Clears and frees the pool and returns the zeroed block to cata_mem.
void free_table(Table* table);

// ---- columns ------------------------------------------------------------------
// The column number of name; a pseudo-column number when it names one;
// NO_SUCH_FIELD otherwise (also for a null table or name).
int32_t get_field_no(Table* table, const char* name);
int32_t get_pseudo_field_no(const char* name);
// Builds the sorted name table of the columns (in the table's mem).
void build_name2fno_tab(Table* table);

// Decodes a stored row into consecutive cells, one per column (an object
// the cell held is freed first; values over 8 bytes point into the image).
struct SRow;
void srow2vars(SRow* row, LMVar* cells);

// ---- indexes ------------------------------------------------------------------
Index* get_index(Table* table, const char* name);
Index* get_index(Table* table, int32_t index_id);

// ---- catalog column lists ------------------------------------------------------
enum { TOKEN_BUF = 129 };  // one identifier and its terminator
// The next token of a catalog column list ("(" and ")" alone, else a
// quoted name with doubled quotes undone, or text up to the next ","),
// copied into buf (TOKEN_BUF bytes; longer tokens are cut there); null at
// the end. pos is the byte offset to start at, moved past the token.
char* next_token(const char* text, int32_t& pos, char* buf);

// ---- defaults -----------------------------------------------------------------------
// Fills the record's cell of column col with the value the column takes
// when a row gives none (the first rule that applies: deleted column, label
// column, default expression, timestamp, serial, row version, NOT NULL left
// as the caller put it, else NULL); sets the assigned mark except for a
// NOT NULL column left alone.
void get_default_val(Table* table, Record* rec, int32_t col);
// A default text planned into mem, cast to type (when given) and scale:
// null without the analyser; errors 90 (does not parse), 1283 (a sub-query).
Eval* parse_default_val(MemCtx* mem, const char* text, TType* type, int32_t scale);
// A DEFAULT clause checked against the column's type name: null for no
// clause; 1283 a sub-query, 1271 a parameter, 406 no system type of that
// name, 407 no cast or a constant that is NULL.
struct Typenam;
struct Node;
Expr* check_default_expr(int32_t db, Typenam* typenam, Node* raw);
// The DEF_VAL text of a clause: the analysed constant for a BOOLEAN, else
// the clause as written.
char* default_to_str(Node* raw, Expr* e);

// ---- a column's row in SYS_COLUMNS (nothing happens when there is none) --------------
bool set_field_not_null(int32_t db, int32_t table_id, int32_t col_no, bool flag);
// DEF_VAL = text (null: none), with NOT_NULL and ON_NULL kept in step with
// the ON NULL option (0 none, 1 inserts, 2 also updates): setting an option
// makes the column NOT NULL, dropping it restores the NOT NULL the column
// had before the option.
bool set_field_def_val(int32_t db, int32_t table_id, int32_t col_no, const char* text, int32_t on_null);
// The DEF_VAL text in the current context, or null.
char* get_field_def_val(int32_t db, int32_t table_id, int32_t col_no);

// ---- SYS_TABLES and SYS_COLUMNS rows (the statement closes or reloads the
// descriptor; updaters that find no row change nothing) --------------------------------
bool reg_attr(int32_t db, int32_t table_id, const char* name, int32_t col_no, int32_t domain_id, const char* type_name,
              int32_t scale, bool varying, bool not_null, bool serial, int32_t serial_id, char timestamp_t,
              const char* collator, const char* def_val, const char* comment, int8_t on_null);
// Rewrites a column's row (a serial column's old sequence dropped first).
bool alt_attr(int32_t db, int32_t table_id, const char* name, int32_t col_no, int32_t domain_id, const char* type_name,
              int32_t scale, bool varying, bool not_null, bool serial, int32_t serial_id, char timestamp_t,
              const char* collator, const char* def_val);
void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no);
// FIELD_NUM; a count below 1 counts the table's SYS_COLUMNS rows.
void set_table_field_num(int32_t db, int32_t table_id, int32_t count);
void set_table_name(int32_t db, int32_t table_id, const char* name);
// The synonyms (private and public) that target old_name in schema_id
// target new_name in new_schema; their cached copies are dropped on every
// node.
void set_synonym_targets(int32_t db, int32_t schema_id, const char* old_name, int32_t new_schema,
                         const char* new_name);
// By (schema.)name: 191, 168 without the ALTER right.
void set_table_online(int32_t db, const char* name, bool online);
void set_table_acl(int32_t db, int32_t table_id, bool set, int32_t mask);
void set_slow_modify(int32_t db, const char* name, bool flag);
// ALTER TABLE ... CACHE (columns: texts; none writes NULL): 191, 402, 403,
// 410, 168, 220.
struct List;
void set_cache_heap_data(int32_t db, const char* name, List* columns);
// Moves a table to the user's schema: 158, 280, 279, 305, 929, 191.
bool chg_table_owner(int32_t db, const char* name, const char* user);
// "schema.table" (current context), null when there is no row.
char* get_table_name(int32_t db, int32_t table_id);
// COL_NO from the catalog, -100 when there is no such column.
int32_t scan_get_field_no(int32_t db, int32_t table_id, const char* column);
// Renames a column of an opened descriptor and stamps change_time.
void change_col_name(Table* table, int32_t col_no, const char* name);

// ---- loading ----------------------------------------------------------------------
// Fills fields from the table's SYS_COLUMNS rows; false when the rows do not
// match the field count (a bad COL_NO also writes an ATTR_ERR trace line) or
// a type is unknown. A default that does not parse raises.
bool load_table_fields(Table* table, int32_t field_num);
