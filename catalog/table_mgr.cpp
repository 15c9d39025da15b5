// Opening and closing tables (states and invariants: table_mgr.h).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "capture/modi.h"
#include "catalog/table_mgr.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "catalog/cache.h"
#include "catalog/ddl_recv.h"
#include "catalog/vpd_policy.h"
#include "charset/charset.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "catalog/ident.h"
#include "catalog/index.h"
#include "catalog/partition.h"
#include "catalog/registry.h"
#include "catalog/col_stats.h"
#include "catalog/constraint.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_seams.h"
#include "catalog/temp_table.h"
#include "cluster/ddl_notice.h"
#include "procedural/pl_objects.h"
#include "storage/index/idx_kinds.h"
#include "storage/rows/table_row.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_OBJ_LOCK_TIMEOUT = 900 };  // 资源忙(%s加锁超时)
enum { NAME_MAX = 392 };

Table* cached_table(int32_t db, int32_t id) {
    LMDBObj* o = (LMDBObj*)cache_get_obj(db, id);
    return o && o->obj_type == OBJ_TABLE ? (Table*)o : nullptr;
}

// A cached descriptor handed out: never one the cluster layer flagged.
Table* hand_out(Table* t) {
    if (t->cache_error) lm_raise(3, ERR_TAB_CACHE_ERROR);  // 表缓存信息错误，请重新开表
    if (t->reg_modify && !t->modify_key_num && build_modify_key) build_modify_key(t, false);
    return t;
}

void loading_add(Table* t) {
    Thd* thd = curr_thd();
    if (thd) thd->loading_objs = mc_lcons(cata_mem, t, thd->loading_objs);
}
void loading_remove(Table* t) {
    Thd* thd = curr_thd();
    if (thd) thd->loading_objs = lremove(t, thd->loading_objs);
}

// Loads a table under the database's table-loading lock, unless another
// thread cached it meanwhile. A load may wait for a let split under way
// (open_table_indexes), so the wait for another thread's load is bounded by
// the statement's lock time-out too (below 10 ms counting as 10 ms, as for
// the object lock).
Table* load_locked(int32_t db, int32_t schema, int32_t id, const char* name) {
    int32_t ms = thd_lock_timeout();
    if (ms >= 0 && ms < 10) ms = 10;
    LoadLockGuard load_lock(table_load_lock_id(db), ms);
    Table* t = cached_table(db, id);
    if (!t) t = disk_open_table(db, schema, id, name);
    return t;
}

// A name that the registry does not know: a session-local temporary table,
// else only a system table may answer.
Table* open_unregistered(int32_t db, const char* name) {
    if (strlen(name) >= NAME_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_MAX);  // 名字超长(超过%d字节)
    char* sname = nullptr;
    const char* tab = split_schema_name(name, &sname);
    int32_t schema = 0;
    if (sname) {
        schema = get_schema_id(db, sname);
        if (schema < 1) lm_raise(3, SCHEMA_NOT_EXIST, sname);  // 模式%s不存在
    }
    if (has_temp_tables()) {
        Thd* thd = curr_thd();
        if (Table* t = find_temp_table(db, sname ? schema : thd->schema_id, tab)) {
            if (t->temp_type == TEMP_LOCAL || t->proc_built) return t;
            // An instance whose definition the registry no longer knows
            // (dropped by another session) goes now.
            close_table(t, 0);
        }
    }
    bool sys = strncasecmp(tab, "SYS_", 4) == 0 || strcasecmp(tab, "DUAL") == 0;
    return sys ? get_sys_table(schema, tab) : nullptr;
}

}  // namespace

Table* open_table(int32_t db, const char* name, int32_t mode, int32_t timeout_ms) {
    if (!name) return nullptr;
    if (timeout_ms >= 0 && timeout_ms < 10) timeout_ms = 10;
    // The name is looked up before the lock, so a DDL that held the lock
    // meanwhile (a drop into the recycle bin, a flashback, a rename, a drop
    // and a new table of the name) may have moved it. Under the lock the
    // name must still reach the same table with the same dropped mark;
    // otherwise the lock goes and the name is looked up afresh. Each new
    // try follows a DDL that committed on this name, so a few are enough.
    enum { OPEN_TRIES = 8 };
    for (int tries = 0;; tries++) {
        ObjInfo info = get_obj_info(db, 0, name);
        if (info.obj_type != OBJ_TABLE) return open_unregistered(db, name);
        uint64_t lid = table_obj_lock_id(db, info.obj_id);
        if (applying_notice_on(db, info.obj_id)) mode = LOCK_NONE;
        int got = glock(lid, mode, timeout_ms);
        if (got == LOCK_REFUSED) lm_raise(3, ERR_OBJ_LOCK_TIMEOUT, name);  // 资源忙(%s加锁超时)
        // The row as it is now: its dropped mark may differ from the one
        // the name's look-up saw before the lock.
        ObjInfo now = get_obj_info(db, info.obj_id);
        ObjInfo again = get_obj_info(db, 0, name);
        if (now.obj_type != OBJ_TABLE || now.dropped != info.dropped || now.schema_id != info.schema_id ||
            again.obj_type != OBJ_TABLE || again.obj_id != info.obj_id) {
            // Released only when this call took it: a lock the transaction
            // held before stays.
            if (got == LOCK_GRANTED || got == LOCK_WAITED) gunlock(lid, mode);
            if (tries + 1 < OPEN_TRIES) continue;
            lm_raise(3, ERR_OBJ_LOCK_TIMEOUT, name);  // 资源忙(%s加锁超时)
        }
        // The session's own instance of a global temporary table comes first.
        if (has_temp_tables()) {
            Table* t = find_temp_table(db, info.schema_id, info.obj_name);
            if (t && t->temp_type == TEMP_GLOBAL) return t;
        }
        if (Table* t = cached_table(db, info.obj_id)) return hand_out(t);
        // The descriptor loaded now is cached with the mark of the row as it is.
        Table* t = load_locked(db, now.schema_id, info.obj_id, now.obj_name);
        if (t && now.dropped) {
            t->dropped = 1;
            cache_set_obj_dropped(db, info.obj_id, 1);
            cache_set_obj_dropped(db, now.schema_id, t->head.name, 1);
        }
        return t;
    }
}

Table* open_table(int32_t db, int32_t id, int32_t mode) {
    if (Table* t = get_temp_table(db, id)) return t;
    uint64_t lid = table_obj_lock_id(db, id);
    if (applying_notice_on(db, id)) mode = LOCK_NONE;
    glock(lid, mode, -1);
    if (LMDBObj* o = (LMDBObj*)cache_get_obj(db, id)) {
        if (o->obj_type == OBJ_TABLE) return hand_out((Table*)o);
        gunlock(lid, mode);
        return nullptr;
    }
    ObjInfo info = get_obj_info(db, id);
    if (info.obj_type != OBJ_TABLE) {
        gunlock(lid, mode);
        return nullptr;
    }
    Table* t = load_locked(db, info.schema_id, id, info.obj_name);
    if (t && info.dropped) {
        t->dropped = 1;
        cache_set_obj_dropped(db, id, 1);
        cache_set_obj_dropped(db, info.schema_id, t->head.name, 1);
    }
    return t;
}

Table* open_cached_table(int32_t db, int32_t id, int32_t mode) {
    uint64_t lid = table_obj_lock_id(db, id);
    glock(lid, mode, -1);
    Table* t = cached_table(db, id);
    if (!t) gunlock(lid, mode);
    return t;
}

static thread_local int32_t restoring_db, restoring_id;

void set_restoring_table(int32_t db, int32_t id) {
    restoring_db = db;
    restoring_id = id;
}

bool restoring_table(int32_t db, int32_t id) { return id != 0 && restoring_db == db && restoring_id == id; }

bool using_table(int32_t db, int32_t id) {
    if (restoring_table(db, id)) return false;
    LockOwner* o = trans_get_owner(table_obj_lock_id(db, id) | GLOCK_BIT);
    return o != nullptr;
}

Table* disk_open_table(int32_t db, int32_t schema, int32_t id, const char* name) {
    Table* sys_tables = get_sys_table(0, "SYS_TABLES");
    if (!sys_tables) return nullptr;
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    auto position = [&](CScan& s) {
        s.add_key("SCHEMA_ID", &sv);
        return s.begin() && s.next();
    };
    CScan scan(db, sys_tables, "TABLE_NAME", &nv, false);
    if (!position(scan)) return nullptr;
    int32_t type = get_field_i4(&scan, "TABLE_TYPE");
    bool online = get_field_bool(&scan, "ONLINE");
    int32_t auto_parti = get_field_i4(&scan, "AUTO_PARTI_TYPE");
    int32_t found = get_field_i4(&scan, "TABLE_ID");
    if (found != id) {
        reg_sys_trace("TABLE", "table %s not exist oid=%d,nid=%d", name, id, found);
        lm_raise(3, ERR_TAB_NO_EXIST, name);  // 表或视图%s不存在
    }
    if (!online) return nullptr;
    int32_t encry = get_field_i4(&scan, "ENCRY_ID");
    int32_t zone = get_field_i4(&scan, "STO_ZONE");
    Table* t = nullptr;
    if (type == ORG_HEAP || type == ORG_INDEX) {
        if (!auto_parti) {
            t = open_heap_table(&scan);
        } else {
            // A partition extension in progress completes before the
            // partitions are read.
            uint64_t ext = 0xC000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
            glock(ext, LOCK_S, -1);
            struct Release {
                uint64_t id;
                ~Release() { gunlock(id, LOCK_S); }
            } release{ext};
            CScan again(db, sys_tables, "TABLE_NAME", &nv, false);
            if (position(again)) t = open_heap_table(&again);
        }
    }
    if (t) {
        t->encry_id = encry;
        t->sto_zone = zone;
    }
    return t;
}

namespace {

// The database's character set; an unregistered database fails the open.
int32_t db_charset_id(int32_t db) {
    DBInfo info{};
    bool found = cache_get_dbinfo(db, info) || (get_db_info && get_db_info(db, info));
    if (!found) {
        char id[16];
        snprintf(id, sizeof id, "%d", db);
        lm_raise(3, OPEN_DB_ERR, id);  // 打开数据库失败%s
    }
    return info.charset ? (int32_t)info.charset->index : 0;
}

}  // namespace

// Resolves a comma-separated column list into column numbers (error 220
// for a name that is no column).
int32_t* resolve_columns(Table* t, const char* text, int32_t* count) {
    *count = 0;
    if (!text || !*text) return nullptr;
    int32_t n = 1;
    for (const char* p = text; *p; p++)
        if (*p == ',') n++;
    int32_t* cols = (int32_t*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
    int32_t pos = 0;
    char buf[TOKEN_BUF];
    char* tok;
    while ((tok = next_token(text, pos, buf)) && *count < n) {
        int32_t no = get_field_no(t, tok);
        if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, tok);  // 字段%s不存在
        cols[(*count)++] = no;
    }
    return cols;
}

namespace {

void mark_in_key(Table* t, const int32_t* cols, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (cols[i] >= 0 && cols[i] < t->field_num) t->fields[cols[i]].in_key = 1;
}

// Undoes the registration of a half-built descriptor and frees it.
void discard_opening(Table* t, bool registered) {
    if (registered) {
        {
            StripeGuard g(op_stripe(t->head.obj_id));
            cache_remove_opening_tab(t->head.db_id, t->head.obj_id);
        }
        unreg_listener(t->head.db_id, t->head.obj_id);
    }
    loading_remove(t);
    free_table(t);
}

}  // namespace

Table* open_heap_table(CScan* scan) {
    int32_t db = get_field_i4(scan, "DB_ID");
    char* name = get_field_str(scan, "TABLE_NAME");
    Table* t = alloc_table(db, get_field_i4(scan, "SCHEMA_ID"), get_field_i4(scan, "TABLE_ID"), name ? name : "", true);
    bool registered = false;
    try {
        t->head.is_sys = get_field_bool(scan, "IS_SYS");
        t->head.owner_id = get_field_i4(scan, "USER_ID");
        t->head.row_ver = get_field_i8(scan, "ROWVER");
        // An index-organised table keeps its rows in the iotlets of its
        // key index (loaded with the indexes); it has no store of its own.
        t->org_kind = get_field_i4(scan, "TABLE_TYPE") == ORG_INDEX ? ORG_INDEX : ORG_HEAP;
        t->charset_id = db_charset_id(db);
        int32_t field_num = get_field_i4(scan, "FIELD_NUM");
        t->temp_type = get_field_i4(scan, "TEMP_TYPE");
        t->acl_mask = get_field_i4(scan, "ACL_MASK");
        t->parti.parti_type = get_field_i4(scan, "PARTI_TYPE");
        t->parti.parti_num = get_field_i4(scan, "PARTI_NUM");
        t->parti.subparti_type = get_field_i4(scan, "SUBPARTI_TYPE");
        t->parti.subparti_num = get_field_i4(scan, "SUBPARTI_NUM");
        t->copy_num = get_field_i4(scan, "COPY_NUM");
        t->pctfree = get_field_i4(scan, "PCTFREE");
        t->hotspot_num = get_field_i4(scan, "HOTSPOT_NUM");
        t->record_num = get_field_i8(scan, "RECORD_NUM");
        t->slow_modify = get_field_bool(scan, "SLOW_MODIFY");
        t->auto_parti_type = get_field_i4(scan, "AUTO_PARTI_TYPE");
        t->auto_parti_span = get_field_i4(scan, "AUTO_PARTI_SPAN");
        t->auto_parti_no = get_field_i4(scan, "AUTO_PARTI_NO");
        t->ana_policy = get_field_i4(scan, "ANA_POLICY");
        t->ana_period = get_field_i4(scan, "ANA_PERIOD");
        t->ana_threshold = get_field_i4(scan, "ANA_THRESHOLD");
        t->ana_level = get_field_i4(scan, "ANA_LEVEL");
        t->reg_modify = get_field_bool(scan, "REG_MODIFY") ? 1 : 0;
        t->compress_level = get_field_i4(scan, "COMPRESS_LEVEL");
        if (t->temp_type != TEMP_NONE || t->hotspot_num < 1) t->hotspot_num = 1;
        if (t->parti.subparti_num < 1) t->parti.subparti_num = 1;
        if (t->pctfree < 0) t->pctfree = 0;
        if (t->pctfree > 99) t->pctfree = 99;
        if (!load_table_fields(t, field_num)) {
            free_table(t);
            return nullptr;
        }

        t->lls_pid = get_field_i4(scan, "LLS_PID");
        t->lls_col_no = get_field_i4(scan, "LLS_COL_NO");
        t->lls_col_opt = get_field_i4(scan, "LLS_COL_OPT");
        if (t->lls_pid || t->lls_col_no) {
            // A label column outside the table fails the load like a bad COL_NO.
            if (t->lls_col_no < 0 || t->lls_col_no >= t->field_num) {
                reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->head.name);
                free_table(t);
                return nullptr;
            }
            Field* f = &t->fields[t->lls_col_no];
            if (t->lls_pid) {
                f->label_pid = t->lls_pid;
                f->is_label = t->lls_col_opt != 0;
            } else {
                f->is_label = 1;
            }
        }
        for (int32_t i = 0; i < t->field_num; i++)
            if (t->fields[i].is_lob) t->lob_num++;
        // A temporary table's rows are the session's: its own instance.
        if (t->temp_type != TEMP_NONE) return open_temp_instance(t, scan);

        {
            StripeGuard g(op_stripe(t->head.obj_id));
            cache_add_opening_tab(db, t->head.schema_id, t->head.name, t);
        }
        registered = true;
        // A registration the active master does not take fails the open:
        // no notice would reach the cached table.
        reg_listener(db, t->head.obj_id);
        loading_add(t);

        if (t->parti.parti_type == 0) {
            t->gsto_no = (uint32_t)get_field_i4(scan, "GSTO_NO");
            t->parti.parti_num = 1;
            t->parti.subparti_num = 1;
            t->gsto_nos = &t->gsto_no;
            if (t->gsto_no) load_gstores(t->gsto_no);
            t->parti_rows = &t->record_num;
        } else {
            t->parti.parti_keys = resolve_columns(t, get_field_str(scan, "PARTI_KEY"), &t->parti.parti_key_num);
            if (t->parti.subparti_type != 0)
                t->parti.subparti_keys =
                    resolve_columns(t, get_field_str(scan, "SUBPARTI_KEY"), &t->parti.subparti_key_num);
            load_table_partis(t);
        }

        char* hash_keys = get_field_str(scan, "CACHE_HASH_KEY");
        mark_in_key(t, t->parti.parti_keys, t->parti.parti_key_num);
        mark_in_key(t, t->parti.subparti_keys, t->parti.subparti_key_num);
        if (t->lls_pid > 0) t->fields[t->lls_col_no].in_key = 1;

        if (t->lob_num) {
            t->lob_cols = (LobColumn*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(LobColumn) * (size_t)t->lob_num));
            Table* sys_lobs = get_sys_table(0, "SYS_LOBS");
            int32_t k = 0;
            for (int32_t i = 0; i < t->field_num; i++) {
                if (!t->fields[i].is_lob) continue;
                LobColumn* lc = &t->lob_cols[k++];
                lc->col_no = i;
                lc->valid = 1;
                lc->gsto_nos = &lc->gsto_no;
                int32_t slots = t->parti.parti_type ? t->parti.parti_num * t->parti.subparti_num : 1;
                // A partitioned table's column has one chain per (sub-)partition; a slot
                // no SYS_LOBS row fills stays 0 and its LOB writes are refused.
                if (slots > 1 || t->parti.parti_type)
                    lc->gsto_nos = (uint32_t*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(uint32_t) * (size_t)slots));
                if (!sys_lobs) continue;
                LMVar tv{}, cv{};
                set_i4(&tv, t->head.obj_id);
                set_i4(&cv, i);
                CScan ls(db, sys_lobs, "TABLE_ID", &tv, false);
                ls.add_key("COL_NO", &cv);
                if (!ls.begin()) continue;
                while (ls.next()) {
                    if (lc->gsto_nos == &lc->gsto_no) {
                        lc->gsto_no = (uint32_t)get_field_i4(&ls, "LOB_GSTOS");
                        load_gstores(lc->gsto_no);
                        continue;
                    }
                    int32_t p = get_field_i4(&ls, "PARTI_NO");
                    if (p < 0 || p >= t->parti.parti_num) continue;
                    int32_t ns = t->parti.subparti_num;
                    if (ns > 1) {
                        // Sub-partitioned: the stores of the partition's sub-partitions, raw.
                        if (get_field_len(&ls, "LOB_GSTOS") != ns * 4) continue;
                        memcpy(&lc->gsto_nos[p * ns], get_field_bin(&ls, "LOB_GSTOS"), (size_t)ns * 4);
                    } else {
                        lc->gsto_nos[p] = (uint32_t)get_field_i4(&ls, "LOB_GSTOS");
                    }
                    for (int32_t s = 0; s < ns; s++)
                        if (lc->gsto_nos[p * ns + s]) load_gstores(lc->gsto_nos[p * ns + s]);
                    if (p == 0) lc->gsto_no = lc->gsto_nos[0];
                }
            }
        }

        open_table_indexes(t, t->head.obj_id);
        load_constraints(t);
        t->record_num = get_table_row_num(t, false, false);
        build_insert_ctls(t);
        compute_field_repeat(t);

        if (schema_exists) schema_exists(db, t->head.schema_id);
        if (cache_get_schema_reg_modify(db, t->head.schema_id)) t->reg_modify |= 2;
        if (cache_get_db_reg_modify(db)) t->reg_modify |= 4;
        if (t->reg_modify && build_modify_key) build_modify_key(t, false);

        if (hash_keys && *hash_keys) {
            t->hash_keys = resolve_columns(t, hash_keys, &t->hash_key_num);
            // Harmless when absent: a table with hash-cache keys reads through its indexes without the cache.
            if (t->hash_key_num && build_hash_cache) build_hash_cache(t);
        }

        // Harmless when absent: CREATE TRIGGER is refused, so the table has none to load.
        if (load_table_triggers) load_table_triggers(t);
        load_obj_vpd_policies(t);
    } catch (LMEx&) {
        discard_opening(t, registered);
        throw;
    }
    add_opened_table(t);
    loading_remove(t);
    {
        StripeGuard g(op_stripe(t->head.obj_id));
        merge_cached_idxlets(t);
    }
    usleep(10000);
    {
        // Lets split while the first merge ran are merged before the
        // descriptor becomes visible.
        StripeGuard g(op_stripe(t->head.obj_id));
        if (t->cached_idxlets) {
            printf("do second merge idxlets\r");
            merge_cached_idxlets(t);
        }
        cache_remove_opening_tab(db, t->head.obj_id);
        // Registered at the start of the open.
        cache_add_obj(db, t->head.schema_id, t->head.name, t, false);
    }
    return t;
}


void reopen_table_stores(Table* t) {
    if (t->org_kind == ORG_HEAP) {
        int32_t slots = (t->parti.parti_num > 0 ? t->parti.parti_num : 1) *
                        (t->parti.subparti_num > 0 ? t->parti.subparti_num : 1);
        // A temporary table's chains live on this node only.
        if (t->temp_type == TEMP_NONE)
            for (int32_t s = 0; s < slots; s++)
                if (t->gsto_nos[s]) load_gstores(t->gsto_nos[s]);
        if (t->temp_type == TEMP_NONE) build_insert_ctls(t);
    }
    reopen_table_indexes(t);
    t->record_num = 0;
}
