// Sequences: registration, opening, the next value and the session's last
// value, removal of a serial column's hidden sequence, TRUNCATE's restart.
// The statements' option handling (CREATE from options, ALTER, DROP by
// name) lives in sequence_ddl.cpp.
//
// Batch states of a cached Sequence (all under its mutex):
//
//   used up (used_num == cache_val) --get_next_seq_val: reserve--> in batch
//   in batch (used_num < cache_val) --get_next_seq_val--> in batch | used up
//   any --ALTER of start/step/cache, TRUNCATE, bound reached--> used up
//
// A reservation (alloc_seq_cache on the store's major copy) moves the stored
// CURR_VAL forward by cache_val x step_val in place, logged and never undone.
// Invariants:
//   1. Every value handed out lies in [min_val, max_val] and was reserved
//      by this node's last reservation: curr_val + step_val is computed in
//      checked arithmetic, and a step that overflows or leaves the bounds
//      marks the batch used up instead of handing out a wrapped value.
//   2. A built object starts used up, so its first value comes from a new
//      reservation, never from a stale in-memory value.
//   3. A temporary sequence (is_local) has no stored row, takes no lock and
//      counts without bounds; it dies with its table's memory.
//   4. No value of a batch is handed out before the reservation's redo
//      record is written: after a crash the replayed CURR_VAL lies past
//      every value handed out, so none is handed out twice.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/sequence.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/id.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "types/core/hashtab.h"
#include "types/core/lmvar.h"
#include "cluster/ddl_notice.h"


namespace {

enum {
    ERR_SEQ_OVER = 1204,       // 7011 序列值%s.NEXTVAL越界
    ERR_NOT_MAJOR = 1132,      // 5238 被操作存贮体不是主版本
    ERR_STORE_SWITCH = 847,    // 19198 数据存贮体正在进行切换操作
    ERR_SEQ_FAILED = 895,      // 7009 序列值发生器操作失败
    ERR_SEQ_MAX_MIN = 862,     // 7006
    ERR_SEQ_START = 958,       // 7010
    ST_NOT_MAJOR = 1132,       // answers of the in-place row routines
    ST_OVER = 1204,
    ACTION_CREATE = 10,
    SEQ_NAME_MAX = 128,
    SEQ_COLS = 18,
};

uint64_t db_lock_id(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

struct MutexGuard {
    pthread_mutex_t* m;
    explicit MutexGuard(pthread_mutex_t* mm) : m(mm) { pthread_mutex_lock(m); }
    ~MutexGuard() { pthread_mutex_unlock(m); }
};

// Loads of one node are serialised, so that two threads missing the cache
// at once cache one object, not two.
pthread_mutex_t seq_load_mutex = PTHREAD_MUTEX_INITIALIZER;

Sequence* new_sequence(MemCtx* mem) {
    Sequence* s = (Sequence*)mc_alloc0(mem, sizeof(Sequence));
    pthread_mutex_init(&s->mutex, nullptr);
    s->head.obj_type = OBJ_SEQUENCE;
    return s;
}

// The object of the scan's current SYS_SEQUENCES row (catalog memory).
Sequence* build_from_row(CScan* scan, bool with_sys) {
    Sequence* s = new_sequence(cata_mem);
    s->head.obj_id = get_field_i4(scan, "SEQ_ID");
    s->row_addr = cata_scan_rowid(scan).w[0];
    char* name = get_field_str(scan, "SEQ_NAME");
    s->head.name = mc_strdup(cata_mem, name ? name : "");
    s->head.db_id = get_field_i4(scan, "DB_ID");
    s->head.schema_id = get_field_i4(scan, "SCHEMA_ID");
    s->head.owner_id = get_field_i4(scan, "USER_ID");
    s->is_cycle = get_field_bool(scan, "IS_CYCLE");
    s->curr_val = get_field_i8(scan, "CURR_VAL");
    s->max_val = get_field_i8(scan, "MAX_VAL");
    s->min_val = get_field_i8(scan, "MIN_VAL");
    s->step_val = get_field_i8(scan, "STEP_VAL");
    s->cache_val = get_field_i4(scan, "CACHE_VAL");
    s->used_num = s->cache_val;
    if (with_sys) s->head.is_sys = get_field_bool(scan, "IS_SYS");
    return s;
}

void free_sequence(Sequence* s) {
    pthread_mutex_destroy(&s->mutex);
    if (s->head.name) mc_free(s->head.name);
    mc_free(s);
}

// Caches s unless another thread cached the id first; returns the cached one.
Sequence* cache_or_take(int32_t db, Sequence* s) {
    if (Sequence* o = (Sequence*)cache_get_obj(db, s->head.obj_id)) {
        free_sequence(s);
        return o->head.obj_type == OBJ_SEQUENCE ? o : nullptr;
    }
    cache_add_obj(db, s->head.schema_id, s->head.name, s);
    return s;
}

// A record with room for a SYS_SEQUENCES row, every cell NULL.
Record* seq_record() {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + SEQ_COLS * sizeof(LMVar)));
    r->col_num = SEQ_COLS;
    return r;
}

Table* seq_table() {
    Table* t = get_sys_table(0, "SYS_SEQUENCES");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_SEQUENCES");  // 表或视图%s不存在
    return t;
}

// The store routine's answer for a sequence row: on the own node directly,
// else through the remote call; the major copy is looked up again after
// 5238, at most major_retry_num times 50 ms apart, then 847.
template <typename Local, typename Remote>
int on_major_copy(uint64_t row_addr, Local local, Remote remote) {
    uint32_t gsto = (uint32_t)(row_addr >> 32);
    short block = pos_blk(row_addr), slot = pos_slot(row_addr);
    for (int32_t tries = 0;; tries++) {
        uint16_t node = 0;
        uint32_t store_no = 0, split = 0;
        get_major_info(gsto, node, store_no, split);
        int rc;
        if (node == (uint16_t)my_node_id)
            rc = local(get_store(store_no), block, slot);
        else
            rc = remote(node, store_no, block, slot);
        if (rc != ST_NOT_MAJOR) return rc;
        if (tries >= major_retry_num) lm_raise(3, ERR_STORE_SWITCH);
        usleep(50000);
        reget_gstore(gsto);
    }
}

// Reserves a batch into s->curr_val (s->mutex held).
void reserve_batch(Sequence* s) {
    int64_t start = 0;
    int rc = on_major_copy(
        s->row_addr,
        [&](Store* st, short b, short sl) {
            int rc = alloc_seq_cache(st, b, sl, start);
            // No value of the batch goes out before its reservation is on
            // disk: a crash before the redo writer's next cycle would
            // replay the row's older value and hand the batch out again.
            if (rc == 0) flush_redo_log(0);
            return rc;
        },
        [&](uint16_t node, uint32_t store, short b, short sl) {
            if (!rfc_alloc_seq_cache) lm_raise(3, ERR_SEQ_FAILED);
            return rfc_alloc_seq_cache(node, store, b, sl, start);
        });
    if (rc == ST_OVER) lm_raise(3, ERR_SEQ_OVER, s->head.name);
    if (rc != 0) lm_raise(3, ERR_SEQ_FAILED);
    s->curr_val = start;
}

char* copy_part(const char* p, size_t n) {
    char* c = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(c, p, n);
    c[n] = 0;
    return c;
}

// A sequence created by the running transaction, withdrawn from the cache
// if it aborts.
struct CreatedSeq {
    int32_t db, id;
    Sequence* seq;
};

void uncache_created(void* data, bool) {
    CreatedSeq* c = (CreatedSeq*)data;
    if (cache_get_obj(c->db, c->id) == c->seq) close_sequence(c->seq);
}

// The session's last-value table, made with the first value it draws.
SeqHashTable* session_seq_table(DBC* dbc, bool make) {
    if (!dbc->seq_cache && make) dbc->seq_cache = create_seq_hash_table(dbc->mem, 16);
    return (SeqHashTable*)dbc->seq_cache;
}

}  // namespace

// ---- validation -------------------------------------------------------------

void check_sequence(const char* name, int64_t start, int64_t min, int64_t max, int64_t step, int32_t cache,
                    bool cycle) {
    if (max < min) lm_raise(3, ERR_SEQ_MAX_MIN);      // 序列值最大值小于最小值
    if (start > max || start < min) lm_raise(3, ERR_SEQ_START);  // 序列值初值不在最大最小值之间
    // The span and the step's size in unsigned 64 bits: exact for every pair
    // of bounds, including bounds more than the largest BIGINT apart.
    uint64_t span = (uint64_t)max - (uint64_t)min;
    uint64_t abs_step = step < 0 ? 0 - (uint64_t)step : (uint64_t)step;
    if (abs_step > span) lm_raise(3, ERR_SEQ_7015);
    if (cycle && abs_step > 0 && cache > 0 && (uint64_t)(cache - 1) > span / abs_step)
        lm_raise(3, ERR_SEQ_7012, name);
}

// ---- registration -----------------------------------------------------------

int32_t cmd_create_sequence(int32_t db, const char* name, int32_t user, bool is_cycle, int64_t curr, int64_t min,
                            int64_t max, int64_t step, int32_t cache, bool is_sys, const char* comments,
                            bool if_not_exists) {
    Thd* thd = curr_thd();
    if (user == 0) user = thd->user_id;
    int32_t owner = user;
    int32_t schema = 1;
    const char* seq_name = name;
    char hidden[32];
    if (name) {
        // db.schema.name, each part shorter than 128 bytes.
        const char* parts[3] = {};
        size_t lens[3] = {};
        int n = 0;
        const char* p = name;
        for (;;) {
            const char* dot = strchr(p, '.');
            size_t len = dot ? (size_t)(dot - p) : strlen(p);
            if (n == 3) {
                char first[SEQ_NAME_MAX];
                snprintf(first, sizeof first, "%.*s", (int)lens[0], parts[0]);
                lm_raise(3, OBJ_NAME_ERR, first);  // 对象名%s错误
            }
            if (len >= SEQ_NAME_MAX) lm_raise(3, NAME_TOO_LONG, (int)SEQ_NAME_MAX);  // 名字超长(超过%d字节)
            parts[n] = p;
            lens[n++] = len;
            if (!dot) break;
            p = dot + 1;
        }
        seq_name = copy_part(parts[n - 1], lens[n - 1]);
        char* schema_name = nullptr;
        if (n >= 2) {
            schema_name = copy_part(parts[n - 2], lens[n - 2]);
            schema = get_schema_id(db, schema_name);
            if (schema == 0) lm_raise(3, SCHEMA_NOT_EXIST, schema_name);  // 模式%s不存在
        } else {
            schema = thd->schema_id;
        }
        if (!sys_check_auth(db, thd->user_id, 0, schema, 0, OBJ_SEQUENCE, ACTION_CREATE))
            lm_raise(3, ERR_NO_AUTH);  // 权限不够
        // A user's default schema is made on its first object.
        if (!schema_exists(db, schema)) {
            const char* sname = schema_name ? schema_name : get_user_name(db, schema);
            create_schema(db, sname, schema, true, false, nullptr, 0);
        }
        if (schema != user) {
            int32_t so = get_schema_owner(db, schema);
            if (so > 0) owner = so;
        }
        glock(db_lock_id(db), LOCK_X, -1);
        ObjInfo found = get_obj_info(db, schema, seq_name);
        if (found.obj_type != 0) {
            gunlock(db_lock_id(db), LOCK_X);
            if (if_not_exists) {
                lm_raise(1, OBJ_EXIST, seq_name);  // 同名对象%s已存在
                return -1;
            }
            lm_raise(3, OBJ_EXIST, seq_name);
        }
    }
    int32_t id = alloc_oid(db);
    if (!name) {
        snprintf(hidden, sizeof hidden, "$SYS_SEQ_%d", id);
        seq_name = hidden;
        schema = 1;
    }
    glock(0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id, LOCK_X, -1);

    Table* t = seq_table();
    Record* r = seq_record();
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "SEQ_ID", id);
    set_field_str(r, t, "SEQ_NAME", seq_name);
    set_field_bool(r, t, "IS_CYCLE", is_cycle);
    set_field_i4(r, t, "CACHE_VAL", cache);
    set_field_i8(r, t, "CURR_VAL", curr);
    set_field_i8(r, t, "MAX_VAL", max);
    set_field_i8(r, t, "MIN_VAL", min);
    set_field_i8(r, t, "STEP_VAL", step);
    set_field_i8(r, t, "CREATE_TIME", sys_time_us);
    set_field_bool(r, t, "IS_SYS", is_sys);
    if (comments && *comments) set_field_dbstr(r, t, "COMMENTS", comments);
    ROWID rid = insert_cata_row(t, r);
    reg_obj_info(db, owner, schema, id, seq_name, OBJ_SEQUENCE, is_sys);

    Sequence* s = new_sequence(cata_mem);
    s->head.obj_id = id;
    s->head.db_id = db;
    s->head.schema_id = schema;
    s->head.owner_id = owner;
    s->head.name = mc_strdup(cata_mem, seq_name);
    s->head.is_sys = is_sys;
    TransCtl* tr = curr_trans();
    s->create_tid = tr ? (int64_t)tr->l_tid : 0;
    s->row_addr = rid.w[0];
    s->curr_val = curr;
    s->min_val = min;
    s->max_val = max;
    s->step_val = step;
    s->cache_val = s->used_num = cache;
    s->is_cycle = is_cycle;
    cache_add_obj(db, schema, s->head.name, s);
    // The id goes back to the counter when the transaction aborts: the
    // object must not stay cached under it.
    CreatedSeq c{db, id, s};
    on_trans_abort_copy(uncache_created, &c, sizeof c);
    return id;
}

Sequence* create_temp_sequence(MemCtx* ctx, int64_t start, int64_t step) {
    Sequence* s = new_sequence(ctx);
    Thd* thd = curr_thd();
    s->head.db_id = thd ? thd->db_id : 0;
    s->is_local = 1;
    s->curr_val = start;
    s->step_val = step;
    s->max_val = -1;
    s->cache_val = 2147483647;
    return s;
}

// ---- opening ----------------------------------------------------------------

Sequence* open_sequence(int32_t db, int32_t schema, const char* name, int32_t mode) {
    ObjInfo info = get_obj_info(db, schema, name);
    if (info.obj_type != OBJ_SEQUENCE) return nullptr;
    uint64_t olid = 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)info.obj_id;
    if (mode != LOCK_NONE) glock(olid, mode, -1);
    if (Sequence* s = (Sequence*)cache_get_obj(db, info.schema_id, info.obj_name)) return s;

    LoadLockGuard load_lock(db_lock_id(db));
    if (Sequence* s = (Sequence*)cache_get_obj(db, info.schema_id, info.obj_name)) return s;

    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    MutexGuard g(&seq_load_mutex);
    CScan scan(db, seq_table(), "SEQ_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) {
        if (mode != LOCK_NONE) gunlock(olid, mode);
        return nullptr;
    }
    return cache_or_take(db, build_from_row(&scan, false));
}

Sequence* open_sequence(int32_t db, int32_t seq_id) {
    if (LMDBObj* o = (LMDBObj*)cache_get_obj(db, seq_id))
        return o->obj_type == OBJ_SEQUENCE ? (Sequence*)o : nullptr;
    Table* t = get_sys_table(0, "SYS_SEQUENCES");
    if (!t) return nullptr;
    LMVar iv{};
    set_i4(&iv, seq_id);
    MutexGuard g(&seq_load_mutex);
    CScan scan(db, t, "SEQ_ID", &iv, false);
    if (!scan.begin() || !scan.next()) return nullptr;
    return cache_or_take(db, build_from_row(&scan, true));
}

bool get_sequence_attr(int32_t db, int32_t seq_id, int64_t& curr, int64_t& step) {
    curr = step = 1;
    Table* t = get_sys_table(0, "SYS_SEQUENCES");
    if (!t) return false;
    LMVar iv{};
    set_i4(&iv, seq_id);
    CScan scan(db, t, "SEQ_ID", &iv, false);
    if (!scan.begin() || !scan.next()) return false;
    curr = get_field_i8(&scan, "CURR_VAL");
    step = get_field_i8(&scan, "STEP_VAL");
    return true;
}

// ---- values -----------------------------------------------------------------

int64_t get_next_seq_val(Sequence* s) {
    int64_t v;
    if (s->is_local) {
        v = s->curr_val;
        s->curr_val = (int64_t)((uint64_t)s->curr_val + (uint64_t)s->step_val);
    } else {
        MutexGuard g(&s->mutex);
        if (s->used_num < s->cache_val) {
            s->used_num++;
        } else {
            reserve_batch(s);
            s->used_num = 1;
        }
        v = s->curr_val;
        int64_t next;
        if (!__builtin_add_overflow(v, s->step_val, &next) && next >= s->min_val && next <= s->max_val)
            s->curr_val = next;
        else
            s->used_num = s->cache_val;  // the next call reserves a new batch
    }
    Thd* thd = curr_thd();
    if (thd && thd->dbc && s->head.obj_id) {
        SeqItem* it = search_seq_hash_item(thd->dbc->mem, session_seq_table(thd->dbc, true), s->head.obj_id);
        it->has_value = 1;
        it->value = v;
    }
    return v;
}

int64_t get_last_seq_val(ObjInfo* info) {
    Thd* thd = curr_thd();
    SeqHashTable* t = thd && thd->dbc ? session_seq_table(thd->dbc, false) : nullptr;
    if (t) {
        SeqItem* it = search_seq_hash_item(thd->dbc->mem, t, info->obj_id);
        if (it->has_value) return it->value;
    }
    lm_raise(3, ERR_SESS_SEQ_CURRVAL_INVALID, info->obj_name ? info->obj_name : "");
    return 0;
}

// ---- closing and removal ----------------------------------------------------

void close_sequence(Sequence* s) {
    if (!s || s->is_local) return;
    Sequence* removed = (Sequence*)cache_remove_obj(s->head.db_id, s->head.obj_id);
    if (removed != s) {
        // Another object under the id: put it back untouched.
        if (removed) cache_add_obj(removed->head.db_id, removed->head.schema_id, removed->head.name, removed);
        return;
    }
    free_sequence(s);
}

void cata_drop_serial(int32_t db, int32_t seq_id) {
    Table* t = seq_table();
    LMVar iv{};
    set_i4(&iv, seq_id);
    CScan scan(db, t, "SEQ_ID", &iv, true);
    if (scan.begin() && scan.next()) scan.remove();
    delete_obj_info(db, seq_id);
}

// ---- TRUNCATE ---------------------------------------------------------------

void reset_table_serial_field(Table* table) {
    for (int32_t i = 0; i < table->field_num; i++) {
        Field* f = &table->fields[i];
        if (!f->is_serial || !f->serial_seq) continue;
        Sequence* s = f->serial_seq;
        if (s->is_local) {
            s->curr_val = 1;
            continue;
        }
        MutexGuard g(&s->mutex);
        // Ascending: 1 into both the current value and the minimum. A
        // descending column restarts at its maximum with its minimum kept,
        // so that its next reservation stays in range.
        int64_t value = s->step_val < 0 ? s->max_val : 1;
        int64_t min_value = s->step_val < 0 ? s->min_val : 1;
        int rc = on_major_copy(
            s->row_addr,
            [&](Store* st, short b, short sl) { return reset_seq_curval(st, b, sl, value, min_value); },
            [&](uint16_t node, uint32_t store, short b, short sl) {
                if (!rfc_reset_seq_curval) lm_raise(3, ERR_SEQ_FAILED);
                return rfc_reset_seq_curval(node, store, b, sl, value, min_value);
            });
        if (rc == ST_OVER) lm_raise(3, ERR_SEQ_OVER, s->head.name);
        if (rc != 0) lm_raise(3, ERR_SEQ_FAILED);
        s->curr_val = value;
        s->min_val = min_value;
        s->used_num = s->cache_val;
    }
    notify_other_nodes(table->head.db_id, table->head.obj_id, 26, 0, nullptr);
}
