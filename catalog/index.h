// Index descriptors of opened tables: the KEYS text written and read back,
// the look-ups of a table's indexes by key text and by column set, the clip
// flag, and opening and closing the descriptors from SYS_INDEXES.
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct CScan;

// The KEYS text of an index in the current context: quoted column names
// joined by ",", " DESC" after descending parts.
char* index_key2str(Index* index);
// Fills the key parts from a KEYS text (plain columns; error 220 for a name
// that is no column of the table). The index's name, mem and index_type
// must be set.
void parse_index_keys(Table* table, Index* index, const char* keys);
// The first primary or unique index whose KEYS text equals keys by the
// catalog case rule; null when none or keys is null.
Index* find_puk_index(Table* table, const char* keys);
// The same over every index.
Index* find_index_by_keys(Table* table, const char* keys);
// The index whose leading key parts cover most of the given columns (the
// earlier on a tie); null when none covers one.
Index* find_index(Table* table, const int32_t* columns, int32_t count);
void pre_set_clip_flag(Index* index);
// The estimated key length of an index (NUMERIC: its precision, CHAR: its
// length, other types their fixed length or 32): breaks ties between the
// candidates of a table's modify key (catalog/modify_key.cpp).
int32_t compute_idx_key_len(Index* index);

// (invalid indexes << 16) | valid indexes, all attached to the table. A
// partition's locks wait as long as the statement waits for a lock: one not
// granted raises the lock time-out, and the table's loader gives up the
// half-built descriptor.
int32_t open_table_indexes(Table* table, int32_t table_id);
// Opens one index of a cached table (nothing when its row is missing).
void open_table_index(Table* table, int32_t index_id);
// Removes one index from the table and frees it.
void close_table_index(Table* table, int32_t index_id);
// Opens one partition slot of an index from the store chain at head, under
// the S lock of the head store and the IX lock of the table; false when it
// could not be opened (no error of the opener is passed on). Each lock waits
// at most lock_ms (-1: without limit); one not granted in time raises the
// lock time-out, and a kill or cancel during the wait raises, with nothing
// of the slot loaded.
bool open_index_parti(Index* index, int32_t slot, uint32_t head, int32_t lock_ms = -1);
// Marks the columns the index reads (key parts, function key columns,
// partition keys) as in a key.
void mark_index_columns(Table* table, Index* index);
// Builds the let tables of one index again from its heads; its valid state
// becomes 0 with mark_invalid, else 1 when every slot opened. Returns the
// new state (0 when the table has no such index); all_opened (may be null)
// says whether every slot opened.
int32_t reopen_table_index(Table* table, int32_t index_id, bool mark_invalid, bool* all_opened);
// The same for every index of the table's list (not the organising index).
void reopen_table_indexes(Table* table);

// ---- SYS_INDEXES rows (the writers change the first row found, nothing
// when there is none) ----------------------------------------------------------------
// Inserts the row of a new index (VALID 0, build state "not built").
struct ROWID;
ROWID reg_index_info(int32_t db, int32_t table_id, int32_t index_id, const char* name, int32_t index_type,
                     uint32_t gsto_no, int32_t field_num, const char* keys, int32_t copy_num, const char* filter,
                     const char* vocable, const char* lexer, int32_t word_len, bool enable_trans, bool is_primary,
                     bool is_unique, bool nologging, bool is_local, int32_t parti_type, int32_t parti_num,
                     const char* parti_key, int32_t subparti_type, int32_t subparti_num, const char* subparti_key);
// The id of the table's index of that name (catalog name rule); 0 when none.
int32_t get_index_id(int32_t db, int32_t table_id, const char* name);
// The table of an index; 0 when none.
int32_t get_index_table_oid(int32_t db, int32_t index_id);
void set_index_valid(int32_t db, int32_t index_id, int8_t state);
void cata_set_index_type(int32_t db, int32_t index_id, bool is_primary, bool is_unique);
void set_index_onlinelogid(int32_t db, int32_t index_id, int32_t log_table_id);
// KEYS := index_key2str(index), after a column of the table was renamed.
void rebuild_index_keys(Index* index);

// ---- dropping and renaming ------------------------------------------------------------
// Removes the index's SYS_INDEXES, SYS_IDX_PARTIS and SYS_IDX_SUBPARTIS rows
// and queues its stores for dropping when the transaction ends.
void disk_drop_index(int32_t db, int32_t index_id);
// Drops an index of a cached table: its P/U constraint rows and entry, the
// node duplicates of its stores, its catalog rows and the descriptor (taken
// off the table's list here). The caller holds the table's X object lock.
void drop_index(Index* index);
// DROP INDEX [schema.]table.index; errors 239, 191, 1318, 1115, 168, 240
// (a notice with if_exists), 993, 415. name is split in place.
void drop_index(int32_t db, char* name, bool if_exists);
// Drops the table's index whose KEYS text is keys (a removed P/U constraint).
void drop_uk_index(Table* table, const char* keys);
// Clears IS_PRIMARY and IS_UNIQUE of the table's index row with that KEYS text.
void set_index_not_uk(Table* table, const char* keys);
// Purge of an index of a table in the recycle bin (293 for a primary key).
void recyclebin_drop_index(int32_t db, int32_t index_id);
// Renames the descriptor's index; the new name, or null when the table has
// no such index or new_name is null.
char* rename_table_index(Table* table, int32_t index_id, const char* new_name);

// ---- CREATE INDEX --------------------------------------------------------------------
struct IndexStmt;
struct IndexElem;
struct IndexKeyPart;
struct MemCtx;
struct TType;
// Fills index_type, the key parts, table and the full-text options from the
// statement (key_num and mem set by the caller; R-tree and full-text
// indexes get key_num 1). Errors 220, 235-238, 288-290, 443, 917, 90 and
// those of the function keys.
void form_index(Table* table, Index* index, IndexStmt* stmt);
// A function key element analysed against the table and planned in mem:
// errors 1052 (not a function), 1053 (an argument that is neither column,
// cast nor constant), 1054 (no column), 1055 (more than 8), 1315 (LOB result).
IndexKeyPart parse_func_idx_elem(MemCtx* mem, Table* table, IndexElem* elem);
// The result type of a function key element (current context).
TType* get_func_idx_type(Table* table, IndexElem* elem);
// Hands the index to the build routine of its kind (a bitmap index only
// over a heap table).
void build_index(Index* index, Table* table, bool online, int32_t p1, int32_t p2);
