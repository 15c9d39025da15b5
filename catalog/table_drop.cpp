// DROP TABLE: the statement's checks by name, and the drop of a registered
// table with everything that hangs on it: its descriptor on every node, its
// dependants, constraints, synonyms, audit definitions, dependencies, the
// catalog rows of the table, its partitions, LOB columns, indexes and
// columns, its serial sequences, triggers, grants and registry entry.
//
// Stores are queued on the thread's delayed-drop list, never dropped here:
// the statement drops them once the transaction has committed, and a
// rollback keeps them with the catalog rows.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/notice_at_commit.h"
#include "catalog/vpd_policy.h"
#include "catalog/analyze_auto.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/col_stats.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/temp_table.h"
#include "catalog/depend.h"
#include "memory/list.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_mgr.h"
#include "catalog/sequence.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "cluster/ddl_notice.h"

namespace {

// Whether an object other than the table's own triggers (which go with the
// table) depends on the table.
bool depended_on(int32_t db, int32_t table_id) {
    if (!check_depend(db, table_id)) return false;
    ObjInfo (*trig_base)(int32_t, int32_t) = get_trig_obj_info;
    for (List* l = get_depend_list(db, table_id); l; l = l->next) {
        auto* o = (DependObj*)l->datum.ptr;
        if (o->id1 != table_id) continue;
        if (o->type2 == OBJ_TRIGGER && trig_base && trig_base(db, o->id2).obj_id == table_id) continue;
        return true;
    }
    return false;
}

enum {
    ERR_SYS_OBJ = 1001,          // 不能更改或删除系统%s对象%s
    ERR_TABLE_USED = 1114,       // 不能刪除当前事务或当前连接使用的表%s
    ACTION_DROP = 32,            // the DROP right
    NOTICE_CLOSE = 32,           // every node closes the object
    MODI_DROP_TABLE = 10,
};

uint64_t ddl_lock_id(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }
uint64_t owner_key(int32_t db, int32_t t) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)t; }

bool may_drop(int32_t db, int32_t id, int32_t schema, int32_t owner) {
    Thd* thd = curr_thd();
    return sys_check_auth(db, thd->user_id, id, schema, owner, OBJ_TABLE, ACTION_DROP);
}

// Runs fn on every row of a system table with key = id (for change).
template <typename Fn>
void each_row(int32_t db, const char* table, const char* key, int32_t id, Fn fn) {
    Table* sys = get_sys_table(0, table);
    if (!sys) return;
    LMVar v{};
    set_i4(&v, id);
    CScan scan(db, sys, key, &v, true);
    if (!scan.begin()) return;
    while (scan.next()) fn(&scan);
}

}  // namespace

void drop_table(int32_t db, const char* name, int32_t behaviour, bool if_exists, bool purge) {
    Thd* thd = curr_thd();
    bool ddl_locked = false;
    if (Table* tmp = get_temp_table(name)) {
        if (tmp->ref_count > 0) lm_raise(3, ERR_TABLE_USED, name);
        if (tmp->temp_type == TEMP_GLOBAL) {
            glock(ddl_lock_id(thd->db_id), LOCK_X, -1);
            if (behaviour < 2 && !may_drop(db, tmp->head.obj_id, tmp->head.schema_id, tmp->head.owner_id))
                lm_raise(3, ERR_NO_AUTH);  // 权限不够
        }
        bool local = tmp->temp_type == TEMP_LOCAL;
        close_table(tmp, 0);
        if (local) return;
        ddl_locked = true;
    }
    if (!ddl_locked) glock(ddl_lock_id(thd->db_id), LOCK_X, -1);
    ObjInfo info = get_obj_info(db, 0, name);
    if (info.obj_type != OBJ_TABLE) {
        if (!if_exists) lm_raise(3, ERR_TAB_NO_EXIST, name);  // 表或视图%s不存在
        // Nothing was changed, so the DDL lock need not wait for the end.
        gunlock(ddl_lock_id(thd->db_id), LOCK_X);
        lm_raise(1, ERR_TAB_NO_EXIST, name);
        return;
    }
    if (info.is_sys) lm_raise(3, ERR_SYS_OBJ, obj_type_name(OBJ_TABLE), name);
    if (behaviour < 2 && !may_drop(db, info.obj_id, info.schema_id, info.user_id)) lm_raise(3, ERR_NO_AUTH);
    if (info.dropped) lm_raise(3, ERR_RECYCLE_DDL);  // 无法对回收站中的对象执行 DDL/DML
    if (behaviour == 0 && depended_on(db, info.obj_id)) lm_raise(3, ERR_TAB_DEPEND, name);  // 存在对表%s依赖的对象
    if (!enable_recycle || purge)
        drop_table(db, info);
    else
        recycle_table(db, info);
}

void drop_table(int32_t db, const ObjInfo& info) {
    int32_t t = info.obj_id;
    const char* n = info.obj_name;
    uint64_t k = owner_key(db, t);
    if (using_table(db, t)) lm_raise(3, ERR_TABLE_USED, n);
    uint8_t reg_modify = 0;
    // A session's own instance of a global temporary table (kept over
    // commits) goes first; another session's instance holds the lock below.
    if (Table* tmp = get_temp_table(db, t)) {
        if (tmp->temp_type == TEMP_GLOBAL && !tmp->on_commit_del) {
            reg_modify = tmp->reg_modify;
            if (tmp->ref_count > 0) lm_raise(3, ERR_TAB_TEMP_TAB_IN_USE, n);
            close_table(tmp, 0);
        }
    }
    if (glock(0xD000000000000000ull | k, LOCK_X, ddl_timeout) == LOCK_REFUSED)
        lm_raise(3, ERR_TAB_TEMP_TAB_IN_USE, n);  // 临时表%s正在使用,不能更改
    invalidate_depend_objs(db, OBJ_TABLE, t, ddl_timeout, true, true, true);
    notify_at_commit(db, t, NOTICE_CLOSE, 0, nullptr);
    if (LMDBObj* o = (LMDBObj*)cache_get_obj(db, t); o && o->obj_type == OBJ_TABLE) {
        reg_modify = ((Table*)o)->reg_modify;
        close_table((Table*)o, 0);
    }
    remove_constraints(db, t);
    drop_synonym_of(db, info.schema_id, n);
    del_obj_audits(db, t);
    // Its row-level policies go with it: their names are free again and a
    // new table of the name has none.
    drop_obj_vpd_policies(db, t);
    remove_depend(db, t);
    remove_depended(db, t, true);

    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_TABLES");
    int32_t parti_type = 0, subparti_type = 0, subparti_num = 1;
    {
        LMVar tv{}, sv{};
        set_i4(&tv, t);
        set_i4(&sv, info.schema_id);
        CScan scan(db, sys, "TABLE_ID", &tv, true);
        scan.add_key("SCHEMA_ID", &sv);
        if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TAB_NO_EXIST, n);
        int32_t table_type = get_field_i4(&scan, "TABLE_TYPE");
        parti_type = get_field_i4(&scan, "PARTI_TYPE");
        subparti_type = get_field_i4(&scan, "SUBPARTI_TYPE");
        subparti_num = get_field_i4(&scan, "SUBPARTI_NUM");
        int32_t temp_type = get_field_i4(&scan, "TEMP_TYPE");
        if (get_field_i4(&scan, "AUTO_PARTI_TYPE")) {
            // A running partition extension finishes first.
            uint64_t ext = 0xC000000000000000ull | k;
            glock(ext, LOCK_X, -1);
            gunlock(ext, LOCK_X);
        }
        uint32_t gsto = (uint32_t)get_field_i4(&scan, "GSTO_NO");
        if (table_type == ORG_HEAP && !parti_type && gsto) delay_drop_gstores(gsto, k);
        if (temp_type == TEMP_GLOBAL) {
            if (auto* stub = (Table*)cache_remove_temp_tab(db, t)) free_table(stub);
        }
        scan.remove();
    }
    bool sub = subparti_type != 0;
    if (parti_type) {
        each_row(db, "SYS_PARTIS", "TABLE_ID", t, [&](CScan* s) {
            queue_parti_stores(s, sub, subparti_num, k);
            s->remove();
        });
        if (sub) each_row(db, "SYS_SUBPARTIS", "TABLE_ID", t, [](CScan* s) { s->remove(); });
    }
    each_row(db, "SYS_LOBS", "TABLE_ID", t, [&](CScan* s) {
        if (!sub) {
            uint32_t no = (uint32_t)get_field_i4(s, "LOB_GSTOS");
            if (no) delay_drop_gstores(no, k);
        } else {
            const char* bytes = get_field_bin(s, "LOB_GSTOS");
            int32_t len = get_field_len(s, "LOB_GSTOS");
            for (int32_t i = 0; bytes && i < subparti_num && (i + 1) * 4 <= len; i++) {
                uint32_t no;
                memcpy(&no, bytes + i * 4, 4);
                if (no) delay_drop_gstores(no, k);
            }
        }
        s->remove();
    });
    each_row(db, "SYS_INDEXES", "TABLE_ID", t, [&](CScan* s) {
        int32_t index_id = get_field_i4(s, "INDEX_ID");
        int32_t ipt = get_field_i4(s, "PARTI_TYPE"), ist = get_field_i4(s, "SUBPARTI_TYPE");
        int32_t isn = get_field_i4(s, "SUBPARTI_NUM");
        uint32_t gsto = (uint32_t)get_field_i4(s, "GSTO_NO");
        s->remove();
        if (!ipt) {
            if (gsto) delay_drop_gstores(gsto, k);
        } else {
            each_row(db, "SYS_IDX_PARTIS", "INDEX_ID", index_id, [&](CScan* p) {
                queue_parti_stores(p, ist != 0, isn, k);
                p->remove();
            });
            if (ist) each_row(db, "SYS_IDX_SUBPARTIS", "INDEX_ID", index_id, [](CScan* p) { p->remove(); });
        }
        remove_depend(db, index_id);
    });
    each_row(db, "SYS_COLUMNS", "TABLE_ID", t, [&](CScan* s) {
        int32_t serial = get_field_i4(s, "SERIAL_ID");
        if (serial > 0) cata_drop_serial(db, serial);
        if (get_field_i4(s, "DOMAIN_ID") > 0) remove_depend(db, (int32_t)((uint32_t)t << 10 | (uint32_t)get_field_i4(s, "COL_NO")));
        s->remove();
    });
    // harmless where absent: CREATE TRIGGER is refused.
    if (delete_trig_defines) delete_trig_defines(db, t);
    remove_acls(db, t, OBJ_TABLE);
    delete_obj_info(db, t);
    unreg_statis(db, t);
    if (reg_modify) {
        Thd* thd = curr_thd();
        const char* text = thd && thd->sql_text ? thd->sql_text : "";
        modi_send_ddl(MODI_DROP_TABLE, thd ? thd->db_id : db, info.schema_id, OBJ_TABLE, t, text, nullptr, true);
    }
}
