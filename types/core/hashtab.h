// Value hash tables. HashTable remembers which values an ordered DISTINCT
// aggregate has already accumulated; SeqHashTable holds, per client session,
// the last value each sequence produced in that session (for CURRVAL).
// Neither locks: a value table belongs to one operator execution, a sequence
// table to one session. Bucket counts are fixed at creation (no growth).
#pragma once

#include <cstdint>

#include "types/core/lmvar.h"

struct MemCtx;

struct HashItem {
    HashItem* next;
    uint32_t hash;
    LMVar value;  // the entry's own copy
};

struct HashTable {
    int64_t count;
    HashItem** buckets;
};

struct SeqItem {
    SeqItem* next;
    uint32_t hash;
    int32_t seq_id;
    uint8_t has_value;  // 1 once the session has drawn a value
    int64_t value;
};

struct SeqHashTable {
    int64_t count;
    SeqItem** buckets;
};

// Largest bucket array of a table (32 MiB of pointers): a larger expected
// count only makes the chains longer. Keeps the array's byte size well
// inside a 32-bit allocation whatever row estimate a caller passes.
enum : int64_t { HASH_TABLE_MAX_BUCKETS = int64_t(1) << 22 };

// From the current memory context. A table of 0 buckets takes no values;
// count is capped at HASH_TABLE_MAX_BUCKETS.
HashTable* create_hash_table(int64_t count);
// True when the value was new (and is now kept), false when an equal value
// (same length and bytes) is already there.
bool add_hash_item(HashTable* t, LMVar* value);
void delete_hash_table(HashTable* t);

// count is capped at HASH_TABLE_MAX_BUCKETS.
SeqHashTable* create_seq_hash_table(MemCtx* mem, int64_t count);
// The entry of seq_id, created zeroed in mem when absent; the sequence
// routines set has_value and value, CURRVAL reads them.
SeqItem* search_seq_hash_item(MemCtx* mem, SeqHashTable* t, int32_t seq_id);
void delete_seq_hash_table(SeqHashTable* t);
