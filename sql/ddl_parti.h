// Partition clauses of CREATE TABLE and CREATE INDEX: the key and value
// checks, the two catalog text forms (key text, value text), the bound keys,
// the partition sort and the SYS_PARTIS / SYS_SUBPARTIS rows and stores of a
// new partitioned table (sql/ddl_parti.cpp).
#pragma once

#include <cstdint>

struct Key;
struct List;
struct MemCtx;
struct PartiProp;
struct Table;
struct TType;

// The key columns of a partition clause, resolved against a column list or
// a table: types and modifiers in key order, and column numbers.
struct PartiKeyCols {
    int32_t n = 0;
    TType* types[32] = {};
    int32_t mods[32] = {};
    int32_t cols[32] = {};
};

// One partition of a RANGE or LIST clause in the partition sort: its name,
// its value text and its bound key.
struct PartiKeyInfo {
    char* name;
    char* text;
    Key* key;
};

// Key text: every name quoted, joined by "," (current context).
char* form_parti_key_str(List* names);
// Value text: every value printed back to SQL, joined by ",".
char* parti_key2str(List* values);
// The bound key of one value list (count 0 with marker 1 without values);
// 396 / 465 for a value that is no constant of a convertible type.
Key* parse_parti_key(const PartiKeyCols& kc, List* values);

// Resolves the key columns of a clause against CREATE TABLE's column
// definitions (464 naming the key when absent or not comparable) and checks
// every value list (398, 396, 465).
void check_parti_keys(int32_t db, List* column_defs, PartiProp* clause, PartiKeyCols& out);
// The same against an existing table (index partition clauses).
void check_parti_keys(Table* table, PartiProp* clause, PartiKeyCols& out);

// Names the unnamed definitions prefix1, prefix2, ... (counting the unnamed
// ones only) or, for HASH without a name list, prefix1 .. prefixN; a repeated
// name raises dup_err naming it. Returns the names in definition order.
char** name_partitions(PartiProp* clause, const char* prefix, int32_t dup_err);
// The RANGE / LIST descriptors of a clause in bound order (names from
// name_partitions); two equal bounds or a second MAXVALUES / OTHERVALUES
// partition raise dup_err.
PartiKeyInfo* sorted_partitions(PartiProp* clause, char** names, const PartiKeyCols& kc, int32_t dup_err);

// The storage zone of (sub-)partition slot (parti_no, sub_no) of a table
// whose zone is zone: the zone itself, or for -1 (spread over the zones)
// the zones in turn from 16, counted in sto_zones_num.
int32_t slot_zone(int32_t zone, int32_t parti_no, int32_t sub_no, int32_t sub_count);

// Writes the SYS_PARTIS and SYS_SUBPARTIS rows of a new table and creates
// the stores of every (sub-)partition slot, each registered for the
// statement's undo. stores (may be null) receives parti x subparti store
// numbers, partition-major, allocated in the current context.
void process_partition(int32_t db, int32_t table_id, PartiProp* parti, PartiProp* subparti, List* column_defs,
                       int32_t copy_num, int32_t encry, int32_t zone, uint32_t** stores);
