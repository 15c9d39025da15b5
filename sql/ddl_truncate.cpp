// Table and index truncation, and TRUNCATE TABLE.
//
// Invariant (1): an index never holds fewer rows than its table's stores
// while the index is valid. Cutting an index and the rows it points at is
// not one atomic step, so the data and LOB stores are cut first and the
// indexes last: an index cut before its rows would leave rows no index
// scan or unique check sees. Invariant (2): when any cut fails, the
// indexes no longer match the rows (some chains are cut, others are not),
// so every index of the table is marked not valid, in the descriptor and,
// committed apart from the failing statement, in SYS_INDEXES; the row
// operations then leave it alone and its unique checks answer 13015 until
// it is rebuilt.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_truncate.h"
#include "catalog/notice_at_commit.h"
#include "sql/exec_change.h"

#include <cstring>
#include <unistd.h>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/temp_table.h"
#include "catalog/ident.h"
#include "catalog/index.h"
#include "catalog/registry.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/table_seams.h"
#include "memory/list.h"
#include "runtime/cmd_log.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "cluster/ddl_notice.h"
#include "cluster/clu_config.h"


namespace {

enum {
    ERR_TRUNC_IN_USE = 1116,  // 不能截断当前事务使用的表%s
    ERR_FILE_TABLE = 410,     // 不能更改文件表或虚拟表或函数表
    ERR_FK_REFERRED = 365,    // 记录的键被其它表引用作为外键,不能更改或删除
    ACTION_DROP = 32,
    ACTION_AUDIT_ADMIN = 50,
    AUDIT_TABLE = 6,
    AUDIT_TRUNCATE = 35,
    NOTICE_INDEX_RELOAD = 12,
    NOTICE_STORES_RELOAD = 35,
    MODI_TRUNCATE = 13,
    COMPAT_MYSQL = 2,
    CLUSTER_PAUSE_US = 3000000,
};

int32_t node_count() { return &clu_node_num && clu_node_num > 0 ? clu_node_num : 1; }

int32_t slot_count(const Table* t) {
    return (t->parti.parti_num > 0 ? t->parti.parti_num : 1) * (t->parti.subparti_num > 0 ? t->parti.subparti_num : 1);
}

void truncate_slot(Index* ix, int32_t slot) {
    uint32_t head = ix->let_tabs[slot].head_gsto;
    if (!head) return;  // a slot that never opened has no chain
    truncate_gstores(head);
    if (free_idx_lets) free_idx_lets(ix, slot);
    // The let table is built again under the head's S and the table's IX
    // lock; a failure leaves the slot empty until the index is reopened.
    open_index_parti(ix, slot, head);
}

// Invariant (2): called with the failed cut's error recorded; keeps it.
void mark_indexes_invalid(Table* t) {
    Thd* thd = curr_thd();
    chg::ErrSlot failed_cut;
    // The chains that were cut are read again first (the insert controls
    // must not name stores that are gone).
    try {
        reopen_table_stores(t);
        t->record_num = get_table_row_num(t, false, false);
    } catch (LMEx1& e) {
        reg_sys_trace("TABLE", "reload of the stores of %s after a failed truncation raised %d", t->head.name, e.idx);
    }
    for (List* c = t->indexes; c; c = c->next) ((Index*)c->datum.ptr)->valid = 0;
    if (t->org_index) t->org_index->valid = 0;
    if (t->temp_type == TEMP_NONE) {
        begin_autonomous_trans();
        try {
            for (List* c = t->indexes; c; c = c->next) set_index_valid(t->head.db_id, ((Index*)c->datum.ptr)->index_id, 0);
            if (t->org_index) set_index_valid(t->head.db_id, t->org_index->index_id, 0);
        } catch (LMEx1& e) {
            reg_sys_trace("TABLE", "marking the indexes of %s not valid raised %d", t->head.name, e.idx);
            try {
                tx_model->rollback_trans(thd->curr_trans);
            } catch (LMEx1&) {
            }
        }
        pop_autonomous_trans();
        notify_other_nodes(t->head.db_id, t->head.obj_id, NOTICE_STORES_RELOAD, 0, nullptr);
        LMVar one{};
        set_i1(&one, 1);
        for (List* c = t->indexes; c; c = c->next)
            notify_other_nodes(t->head.db_id, t->head.obj_id, NOTICE_INDEX_RELOAD, ((Index*)c->datum.ptr)->index_id,
                               &one);
    }
    failed_cut.restore();
}

// The cuts in the order of invariant (1).
void cut_table(Table* t) {
    if (t->org_index) truncate_index(t->org_index);
    int32_t slots = slot_count(t);
    if (t->gsto_nos)
        for (int32_t s = 0; s < slots; s++)
            if (t->gsto_nos[s]) truncate_gstores(t->gsto_nos[s]);
    if (t->lob_cols && t->lob_num > 0) {
        if (t->temp_type != TEMP_NONE) {
            if (t->lob_cols[0].gsto_no) truncate_gstores(t->lob_cols[0].gsto_no);
        } else {
            for (int32_t k = 0; k < t->lob_num; k++)
                for (int32_t s = 0; s < slots; s++)
                    if (t->lob_cols[k].gsto_nos && t->lob_cols[k].gsto_nos[s]) truncate_gstores(t->lob_cols[k].gsto_nos[s]);
        }
    }
    for (List* c = t->indexes; c; c = c->next) {
        // Other nodes are given time to finish the index rows they route
        // before the index is cut.
        if (t->temp_type == TEMP_NONE && node_count() > 1) usleep(CLUSTER_PAUSE_US);
        truncate_index((Index*)c->datum.ptr);
    }
}

// A session temporary table of the statement's name.
void truncate_temp(DdlFrame& frame, Table* tt, const char* name, bool check_kind) {
    // An external table's rows are its file's, which the server never changes.
    if (tt->org_kind == ORG_FILE) lm_raise(3, ERR_FILE_TABLE);
    if (tt->ref_count > 0) lm_raise(3, ERR_TRUNC_IN_USE, name);
    if (check_kind && tt->temp_type == TEMP_GLOBAL) {
        close_table(tt, 0);
        lm_raise(3, ERR_TAB_NO_EXIST, name);
    }
    truncate_table(tt, false);
    DBC* dbc = curr_thd()->dbc;
    if (dbc && dbc->compatible_mode == COMPAT_MYSQL) reset_table_serial_field(tt);
    frame.commit();
}

// TEMP_TYPE of the table's SYS_TABLES row (0 when there is none).
int32_t catalog_temp_type(int32_t db, int32_t table_id) {
    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) return 0;
    LMVar tv{};
    set_i4(&tv, table_id);
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    if (!scan.begin() || !scan.next()) return 0;
    return get_field_i4(&scan, "TEMP_TYPE");
}

}  // namespace

void truncate_index(Index* ix) {
    if (ix->parti.parti_num <= 0 || !ix->let_tabs) return;
    for (int32_t p = 0; p < ix->parti.parti_num; p++)
        for (int32_t s = 0; s < ix->parti.subparti_num; s++) truncate_slot(ix, p * ix->parti.subparti_num + s);
}

void truncate_index_parti(Index* ix, int32_t p) {
    if (!ix->let_tabs || p < 0 || p >= ix->parti.parti_num) return;
    int32_t n = ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
    for (int32_t s = 0; s < n; s++) truncate_slot(ix, p * n + s);
}

void truncate_table(Table* t, bool) {
    mark_hash_stale(t);
    try {
        cut_table(t);
    } catch (LMEx&) {
        mark_indexes_invalid(t);
        throw;
    }
    reopen_table_stores(t);
    t->record_num = 0;
    if (t->temp_type == TEMP_NONE) notify_at_commit(t->head.db_id, t->head.obj_id, NOTICE_STORES_RELOAD, 0, nullptr);
}

void ddl_truncate_table(TruncateStmt* s) {
    DdlFrame frame;
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    int32_t wait = ddl_lock_wait(s->wait);
    ObjInfo info = get_obj_info(db, -1, s->name);
    if (enable_audit && sys_state == 1) {
        int64_t mode = find_audit_def(db, thd->user_id, info.obj_id, AUDIT_TABLE);
        if (mode) audit_reg(AUDIT_TABLE, db, info.schema_id, info.obj_id, s->name, OBJ_TABLE, AUDIT_TRUNCATE, mode);
    }
    Table* tt = get_temp_table(s->name);
    if (info.obj_type != OBJ_TABLE) {
        if (!tt) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
        truncate_temp(frame, tt, s->name, true);
        return;
    }
    if (tt) {
        truncate_temp(frame, tt, s->name, false);
        return;
    }
    // A global temporary table holds no rows outside a session's instance.
    if (catalog_temp_type(db, info.obj_id) == TEMP_GLOBAL) {
        frame.commit();
        return;
    }
    if (info.dropped) lm_raise(3, ERR_RECYCLE_DDL);
    if (using_table(db, info.obj_id)) lm_raise(3, ERR_TRUNC_IN_USE, s->name);
    Table* t = open_table(db, s->name, LOCK_X, wait);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
    if (!sys_check_auth(db, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE, ACTION_DROP))
        lm_raise(3, ERR_NO_AUTH);
    if (t->head.is_sys) {
        // Only the audit results may be emptied, by their own schema's user
        // holding the audit administration right.
        bool audit_results = t->head.name && name_cmp(t->head.name, "SYS_AUDIT_RESULTS", g_cata_caps != 0) == 0;
        if (!audit_results || t->head.schema_id != thd->user_id)
            lm_raise(3, ERR_MODI_SYS_TAB, t->head.name ? t->head.name : s->name);
        if (!sys_check_auth(db, thd->user_id, 0, 0, 0, 0, ACTION_AUDIT_ADMIN)) lm_raise(3, ERR_NO_AUTH);
    }
    for (List* c = t->constraints; c; c = c->next) {
        Constraint* k = (Constraint*)c->datum.ptr;
        if (k->kind == CONS_FKEY && k->enable) lm_raise(3, ERR_FK_REFERRED);
    }
    truncate_table(t, false);
    if (thd->dbc && thd->dbc->compatible_mode == COMPAT_MYSQL) reset_table_serial_field(t);
    const char* text = thd->sql_text ? thd->sql_text : "";
    if (t->reg_modify) modi_send_ddl(MODI_TRUNCATE, db, info.schema_id, OBJ_TABLE, t->head.obj_id, text, nullptr, false);
    if (reg_ddl) reg_command(thd->dbc, text, (int32_t)strlen(text));
    frame.commit();
}
