// Partitioned tables and indexes: the loading of a table's partitions, the
// partition and sub-partition of a row or a key, and the pruning tests of a
// scan (catalog/partition.cpp). The routing and pruning members are
// declared LM_UP (runtime/seam.h): a caller below this layer holds a weak
// reference, bound when the catalog is linked.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct Index;
struct Key;
struct PartiClip;
struct Record;
struct Table;

// The partition and sub-partition of a row or an index key, -1 when none
// fits.
LM_UP int get_parti_no(Table* table, Record* rec);
LM_UP int get_subparti_no(Table* table, Record* rec);
LM_UP int get_parti_no(Index* index, Record* rec);
LM_UP int get_subparti_no(Index* index, Record* rec);
LM_UP int get_parti_no(Index* index, Key* key);
LM_UP int get_subparti_no1(Index* index, Key* key);
// Key routing with values only (markers count as NULL): table pruning.
int get_parti_no(Table* table, Key* key);
int get_subparti_no(Table* table, Key* key);
int get_subparti_no(Index* index, Key* key);

// Fills the partition arrays of a table whose SYS_TABLES row (partition
// type and count, key columns) is read, from SYS_PARTIS and SYS_SUBPARTIS.
// A row numbered outside the partitions, a duplicate, or a partition no row
// describes raises 422 naming the table.
void load_table_partis(Table* table);
// Evaluates a bound text (MINVALUES, MAXVALUES, OTHERVALUES or a list of
// expressions) into key, one cell per given key column, cast to the
// column's type (the table's modifier; none for an index).
void set_parti_key_vals(Table* table, const int32_t* cols, int32_t count, Key* key, const char* text);
void set_parti_key_vals(Index* index, const int32_t* cols, int32_t count, Key* key, const char* text);

// ALTER TABLE name PARTITION parti ONLINE / OFFLINE: the partition's
// SYS_PARTIS row (catalog/table_cata.cpp): 191, 168, 321.
void set_parti_online(int32_t db, const char* name, const char* parti, bool online);

// Automatic interval partitions (catalog/interval_parti.cpp). The caller
// holds the table's partition-extension lock in S. chk_ext_part returns the
// partition of key (one cell, the row's value) given its routing p, first
// creating the partition it needs: 1142 for a NULL key.
int chk_ext_part(Table* table, int p, Key* key);
// Creates the partition holding value k before partition f (after the last
// when f < 0): catalog rows and stores in an autonomous transaction, then
// the cached descriptor.
struct LMVar;
void extend_table_parti(Table* table, int f, LMVar* k);
// Applies an extension to the cached descriptor of this node: false when the
// table is not cached, has no interval or another partition count than n
// (traced), or a listed index is not found.
bool on_extend_parti(uint16_t node, int32_t db, int32_t table_id, int32_t s, int32_t n, const char* name,
                     const char* val, const int32_t* idx_ids, int32_t idx_num, const uint32_t* stores,
                     int32_t store_num);
// Another node's notice of an extension (the bytes extend_table_parti
// sends): checked, then applied by on_extend_parti; false when the bytes
// are not a whole notice (nothing changed).
bool on_ext_parti_notice(uint16_t node, int32_t db, int32_t table_id, const char* bytes, uint32_t len);

// Pruning: whether a clip names a (sub-)partition and whether a
// (sub-)partition can hold a key of one of count ranges.
LM_UP bool test_parti_name(Table* t, int partition, PartiClip* clip);
LM_UP bool test_subparti_name(Table* t, int sub_partition, PartiClip* clip);
LM_UP bool test_parti_cond(Table* t, Key** low, Key** high, int count, int partition);
LM_UP bool test_subparti_cond(Table* t, Key** low, Key** high, int count, int sub_partition);
// Sets in map (bit p % 8 of byte p / 8, cleared by the caller) every
// (sub-)partition some range [low i, high i] can reach.
void clip_partitions(Table* t, Key** low, Key** high, int count, uint8_t* map);
void clip_subpartitions(Table* t, Key** low, Key** high, int count, uint8_t* map);
void clip_partitions(Index* index, Key** low, Key** high, int count, uint8_t* map);
void clip_subpartitions(Index* index, Key** low, Key** high, int count, uint8_t* map);
// Whether the index's (sub-)partition of an equal key can be found from the
// key (true for RANGE and LIST, and for HASH over types whose equal values
// have equal bytes); otherwise an equal key is looked for in every member.
bool parti_found_by_key(Index* index, bool sub);
