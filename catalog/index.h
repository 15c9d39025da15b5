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

// (invalid indexes << 16) | valid indexes, all attached to the table.
int32_t open_table_indexes(Table* table, int32_t table_id);
// Opens one index of a cached table (nothing when its row is missing).
void open_table_index(Table* table, int32_t index_id);
// Removes one index from the table and frees it.
void close_table_index(Table* table, int32_t index_id);
