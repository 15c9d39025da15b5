// Dropping and renaming indexes: the catalog rows and stores of an index
// (disk_drop_index), the descriptor of a cached table (drop_index), DROP
// INDEX by name, and the index of a removed primary or unique key.
//
// Stores are never dropped here: they go on the thread's delayed-drop list
// and are dropped when the transaction ends, so a rollback keeps them.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cata_seams.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/depend.h"
#include "catalog/ident.h"
#include "catalog/index.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_mgr.h"
#include "catalog/table_seams.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"
#include "cluster/ddl_notice.h"

namespace {

enum {
    ERR_PK_FK_REFERENCED = 415,  // 不能删除作为外键引用的主键或唯一值约束
    ERR_IOT_INDEX = 993,         // 不能删除IOT表的索引%s
    ERR_TABLE_IN_USE = 1115,     // 不能对当前事务使用的表%s进行更改或增删索引或触发器
    ACTION_DROP_INDEX = 13,      // the right, and the DDL notice that closes the index
    MODI_DROP_INDEX = 12,
};

bool name_is(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

uint64_t owner_key(int32_t db, int32_t table_id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)table_id; }

// The SYS_INDEXES row of the table whose KEYS text is keys; its INDEX_ID, or 0.
int32_t index_of_keys(Table* t, const char* keys, bool clear_uk) {
    Table* sys = get_sys_table(0, "SYS_INDEXES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_INDEXES");  // 表或视图%s不存在
    LMVar tv{}, kv{};
    set_i4(&tv, t->head.obj_id);
    SetRef(&kv, keys, (uint32_t)strlen(keys));
    CScan scan(t->head.db_id, sys, "TABLE_ID", &tv, clear_uk);
    scan.add_key("KEYS", &kv);
    if (!scan.begin() || !scan.next()) return 0;
    if (clear_uk) {
        Record* r = copy_current_row(&scan);
        set_field_bool(r, sys, "IS_PRIMARY", false);
        set_field_bool(r, sys, "IS_UNIQUE", false);
        scan.update(r);
    }
    return get_field_i4(&scan, "INDEX_ID");
}

}  // namespace

void queue_parti_stores(CScan* scan, bool sub, int32_t subparti_num, uint64_t owner) {
    if (!sub) {
        uint32_t no = (uint32_t)get_field_i4(scan, "GSTO_NOS");
        if (no) delay_drop_gstores(no, owner);
        return;
    }
    const char* bytes = get_field_bin(scan, "GSTO_NOS");
    int32_t len = get_field_len(scan, "GSTO_NOS");
    // The array is trusted only as far as the row holds it.
    for (int32_t s = 0; bytes && s < subparti_num && (s + 1) * 4 <= len; s++) {
        uint32_t no;
        memcpy(&no, bytes + s * 4, 4);
        if (no) delay_drop_gstores(no, owner);
    }
}

void disk_drop_index(int32_t db, int32_t index_id) {
    Table* sys = get_sys_table(0, "SYS_INDEXES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_INDEXES");  // 表或视图%s不存在
    LMVar iv{};
    set_i4(&iv, index_id);
    int32_t parti_type = 0, subparti_type = 0, subparti_num = 0;
    uint64_t owner = 0;
    {
        CScan scan(db, sys, "INDEX_ID", &iv, true);
        if (scan.begin() && scan.next()) {
            parti_type = get_field_i4(&scan, "PARTI_TYPE");
            subparti_type = get_field_i4(&scan, "SUBPARTI_TYPE");
            subparti_num = get_field_i4(&scan, "SUBPARTI_NUM");
            owner = owner_key(db, get_field_i4(&scan, "TABLE_ID"));
            uint32_t no = (uint32_t)get_field_i4(&scan, "GSTO_NO");
            if (no) delay_drop_gstores(no, owner);
            scan.remove();
        }
    }
    if (parti_type) {
        if (Table* parts = get_sys_table(0, "SYS_IDX_PARTIS")) {
            CScan scan(db, parts, "INDEX_ID", &iv, true);
            if (scan.begin())
                while (scan.next()) {
                    queue_parti_stores(&scan, subparti_type != 0, subparti_num, owner);
                    scan.remove();
                }
        }
    }
    if (subparti_type) {
        if (Table* subs = get_sys_table(0, "SYS_IDX_SUBPARTIS")) {
            CScan scan(db, subs, "INDEX_ID", &iv, true);
            if (scan.begin())
                while (scan.next()) scan.remove();
        }
    }
}

void drop_index(Index* ix) {
    Table* t = ix ? ix->table : nullptr;
    if (!t) return;
    if ((t->slow_modify || ix->slow_modify) && ix->let_tabs)
        for (int32_t s = 0; s < ix->parti.parti_num * ix->parti.subparti_num; s++)
            if (ix->let_tabs[s].head_gsto) drop_native_dups(ix->let_tabs[s].head_gsto);
    t->indexes = lremove(ix, t->indexes);
    if (ix->is_primary || ix->is_unique) {
        char* keys = index_key2str(ix);
        if (Table* sys = get_sys_table(0, "SYS_CONSTRAINTS")) {
            LMVar tv{}, kv{};
            set_i4(&tv, t->head.obj_id);
            SetRef(&kv, keys, (uint32_t)strlen(keys));
            CScan scan(ix->db_id, sys, "TABLE_ID", &tv, true);
            scan.add_key("DEFINE", &kv);
            if (scan.begin())
                while (scan.next()) {
                    char type = get_field_char(&scan, "CONS_TYPE");
                    if (type == 'U' || type == 'P') scan.remove();
                }
        }
        drop_index_constraint(t, ix);
        if (ix->is_primary)
            for (int32_t i = 0; i < ix->key_num; i++)
                if (ix->keys[i].col_no >= 0 && ix->keys[i].col_no < t->field_num)
                    t->fields[ix->keys[i].col_no].is_pkey = 0;
    }
    disk_drop_index(t->head.db_id, ix->index_id);
    // The caller holds the table's X object lock, so no row operation of
    // this node walks the index any more.
    clear_link_mem(ix->mem);
    mc_free(ix->mem);
    mc_free(ix);
}

void drop_index(int32_t db, char* name, bool if_exists) {
    char* dot = strrchr(name, '.');
    if (!dot) lm_raise(3, ERR_IDX_TAB_NAME, name);  // 应指定索引的表名%s
    *dot = 0;
    const char* tab_name = name;
    const char* idx_name = dot + 1;
    ObjInfo info = get_obj_info(db, -1, tab_name);
    if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, tab_name);  // 表或视图%s不存在
    if (info.dropped) lm_raise(3, ERR_RECYCLE_DDL);  // 无法对回收站中的对象执行 DDL/DML
    if (using_table(db, info.obj_id)) lm_raise(3, ERR_TABLE_IN_USE, tab_name);
    Thd* thd = curr_thd();
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_TABLE, ACTION_DROP_INDEX))
        lm_raise(3, ERR_NO_AUTH);  // 权限不够
    int32_t index_id = get_index_id(db, info.obj_id, idx_name);
    if (!index_id) {
        lm_raise(if_exists ? 1 : 3, ERR_IDX_NO_EXIST, idx_name);  // 索引%s不存在
        return;
    }
    if (!thd->compiling_objs) close_depend_objs(db, OBJ_TABLE, info.obj_id, ddl_timeout, true, true, 0);
    Table* t = open_table(db, tab_name, LOCK_X, ddl_timeout);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, tab_name);
    if (t->org_kind == ORG_INDEX) lm_raise(3, ERR_IOT_INDEX, idx_name);
    Index* ix = nullptr;
    for (List* c = t->indexes; c && !ix; c = c->next)
        if (name_is(((Index*)c->datum.ptr)->name, idx_name)) ix = (Index*)c->datum.ptr;
    if (ix) {
        if (ix->is_primary || have_fk_depend(ix)) lm_raise(3, ERR_PK_FK_REFERENCED);
        drop_index(ix);
    } else {
        disk_drop_index(db, index_id);
    }
    notify_at_commit(db, info.obj_id, ACTION_DROP_INDEX, index_id, nullptr);
    remove_depend(db, index_id);
    if (t->reg_modify) {
        char* schema = get_schema_name(db, t->head.schema_id);
        // Every name is quoted, so none can change the statement shipped.
        XString sql;
        sql += "DROP INDEX ";
        sql += std_name(curr_mem(), schema ? schema : "");
        sql += ".";
        sql += std_name(curr_mem(), t->head.name);
        sql += ".";
        sql += std_name(curr_mem(), idx_name);
        sql += ";";
        char* text = sql.tostr();
        // Harmless when absent: no table is registered for change capture.
        if (build_modify_key) build_modify_key(t, true);
        modi_send_ddl(MODI_DROP_INDEX, db, info.schema_id, OBJ_TABLE, info.obj_id, text, nullptr, false);
    }
}

void drop_uk_index(Table* t, const char* keys) {
    int32_t id = index_of_keys(t, keys, false);
    if (id < 1) return;
    if (Index* ix = get_index(t, id)) {
        if (ix == t->org_index) return;
        drop_index(ix);
    }
}

void set_index_not_uk(Table* t, const char* keys) { index_of_keys(t, keys, true); }

void recyclebin_drop_index(int32_t db, int32_t index_id) {
    Table* sys = get_sys_table(0, "SYS_INDEXES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_INDEXES");  // 表或视图%s不存在
    LMVar iv{};
    set_i4(&iv, index_id);
    char* primary = nullptr;
    {
        CScan scan(db, sys, "INDEX_ID", &iv, true);
        if (scan.begin() && scan.next() && get_field_bool(&scan, "IS_PRIMARY"))
            primary = get_field_str(&scan, "INDEX_NAME");
    }
    if (primary) lm_raise(3, DROP_PK_IDX, primary);  // 不允许删除主键索引%s
    disk_drop_index(db, index_id);
}

char* rename_table_index(Table* t, int32_t index_id, const char* new_name) {
    Index* ix = get_index(t, index_id);
    if (!ix) return nullptr;
    // The old name stays in the index's pool: a reader may still hold it.
    ix->name = new_name ? mc_strdup(ix->mem, new_name) : nullptr;
    return ix->name;
}
