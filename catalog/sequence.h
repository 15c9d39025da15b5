// Sequences: the catalog object that hands out 64-bit values, cached per
// node, its stored row in SYS_SEQUENCES, the session's last values, the
// hidden sequences of serial columns and the in-memory sequences of
// temporary tables. See catalog/sequence.cpp for the batch states.
#pragma once

#include "runtime/seam.h"

#include <cstdint>
#include <pthread.h>

#include "catalog/cata_obj.h"

struct MemCtx;
struct Table;

// A cached sequence. curr_val .. are guarded by mutex; the head is written
// once when the object is built.
struct Sequence {
    LMDBObj head;          // obj_type 8; obj_id 0 for a temporary sequence
    int64_t create_tid;    // local id of the creating transaction (creation only)
    pthread_mutex_t mutex;
    uint64_t row_addr;     // first word of the SYS_SEQUENCES row's ROWID
    int64_t curr_val;      // the next value this node hands out
    int64_t max_val;
    int64_t min_val;
    int64_t step_val;
    int32_t cache_val;     // values per batch
    int32_t used_num;      // handed out of the current batch; == cache_val: used up
    uint8_t is_cycle;
    uint8_t is_local;      // temporary sequence, memory only
};

// The options of CREATE and ALTER SEQUENCE as written (null: absent).
struct SeqProp {
    char* start;
    char* increment;
    char* minvalue;
    char* maxvalue;
    char* cache;
    uint8_t cycle;       // 0 not given, 1 CYCLE, 2 NOCYCLE
    uint8_t order;       // 0 not given, 1 ORDER, 2 NOORDER (not used)
    uint8_t nomaxvalue;
    uint8_t nominvalue;
};

// MINVALUE / MAXVALUE texts: outside the 64-bit range the smallest (min)
// or largest (max) value, whatever the sign; a malformed text raises 17003.
int64_t seq_get_minvalue(const char* text);
int64_t seq_get_maxvalue(const char* text);

// Raises on the first rule a definition breaks (7006, 7010, 7015, 7012).
void check_sequence(const char* name, int64_t start, int64_t min, int64_t max, int64_t step, int32_t cache,
                    bool cycle);

// CREATE SEQUENCE in the session's database; -1 after the notice of an
// existing name with if_not_exists.
int32_t cmd_create_sequence(const char* name, SeqProp* prop, const char* comments, bool if_not_exists);
// Registers a sequence with final values. A null name makes the hidden
// sequence of a serial column ("$SYS_SEQ_<id>" in schema 1, no checks);
// user 0 is the session's user. Returns the id, or -1 (see above).
int32_t cmd_create_sequence(int32_t db, const char* name, int32_t user, bool is_cycle, int64_t curr, int64_t min,
                            int64_t max, int64_t step, int32_t cache, bool is_sys, const char* comments,
                            bool if_not_exists);
// An in-memory sequence of a temporary table (not cached, freed with ctx).
Sequence* create_temp_sequence(MemCtx* ctx, int64_t start, int64_t step);

// By name under the object lock in mode (LockT; LOCK_NONE takes none), or
// null. By id without locks, or null when the id is no sequence.
Sequence* open_sequence(int32_t db, int32_t schema, const char* name, int32_t mode);
LM_UP Sequence* open_sequence(int32_t db, int32_t seq_id);

int32_t cmd_alt_sequence(int32_t db, const char* name, SeqProp* prop);
// CURR_VAL and STEP_VAL of the stored row (both 1 when there is none);
// true when the row exists.
bool get_sequence_attr(int32_t db, int32_t seq_id, int64_t& curr, int64_t& step);

// DROP SEQUENCE: mode 0 restricts, 1 cascades.
void drop_sequence(int32_t db, const char* name, int32_t mode, bool if_exists);
// Removes a sequence that has passed the statement's checks.
void drop_sequence(int32_t db, const ObjInfo& info);
// Removes the SYS_SEQUENCES and SYS_OBJECTS rows of a serial column's
// hidden sequence (the cache is left alone).
void cata_drop_serial(int32_t db, int32_t seq_id);
// Removes the object from the cache and frees it (only when the cache
// held this very object).
void close_sequence(Sequence* seq);

// NEXTVAL: 1204 (7011) past a non-cycling bound.
LM_UP int64_t get_next_seq_val(Sequence* seq);
// CURRVAL of the running session: 1331 (7019) before its first NEXTVAL.
LM_UP int64_t get_last_seq_val(ObjInfo* info);

// TRUNCATE: restarts every serial column of the table (ascending at 1, a
// descending one at its maximum).
void reset_table_serial_field(Table* table);
