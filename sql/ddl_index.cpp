// CREATE INDEX: the statement handler in the DDL frame, the worker that
// builds one B-tree index of an existing table (also for the key
// constraints of CREATE TABLE and ALTER TABLE), and the partition step that
// creates the index's stores.
//
// Order of the worker, and why: every refusal that needs no catalog row
// (kind, ONLINE, partition clauses, the key parts, a same-key index) comes
// before the index id is allocated, so a refused statement writes nothing,
// not even the id counter. Then the id (apart from the statement, so it
// stays allocated), the stores (registered with the frame, dropped when the
// statement fails), the SYS_INDEXES row, the descriptor on the table's list,
// the build over the rows already there, and VALID 1.
//
// A failure after the descriptor exists takes it off the table's list and
// frees it; the statement's rollback removes its rows and the frame drops
// its stores.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_index.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/col_stats.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/id.h"
#include "catalog/index.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/table_seams.h"
#include "catalog/temp_table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/ddl_online.h"
#include "sql/ddl_parti.h"
#include "catalog/partition.h"
#include "types/core/ttype.h"
#include "sql/ddl_truncate.h"
#include "sql/dispatch.h"
#include "sql/exec_change.h"
#include "sql/raw_nodes.h"
#include "session/thd_status.h"
#include "storage/index/ftidx.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/checkpoint.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "cluster/ddl_notice.h"
#include "cluster/clu_config.h"


namespace {

enum {
    ERR_TAB_NOT_INDEXABLE = 999,  // 不能在虚拟表,文件表,外部表等上面建立索引
    ERR_IOT_HAS_INDEX = 449,      // 唯索引表或簇集表上不能创建其它索引
    ERR_TAB_NO_PARTI = 422,       // 表%s无分区
    ERR_TABLE_IN_USE = 1115,      // 不能对当前事务使用的表%s进行更改或增删索引或触发器
    ERR_NODE_FAILED = 1125,       // 集群节点失效导致任务失败
    ACTION_INDEX = 11,            // the right to index a table
    AUDIT_INDEX = 8,
    AUDIT_CREATE = 10,
    NOTICE_INDEX_ADDED = 11,
    NOTICE_INDEX_ONLINE = 72,
    MODI_CRE_INDEX = 11,
    ERR_PUK_PARTI_KEY = 420,      // 主键或唯一值索引的分区键应是索引字段
    ERR_PARTI_DUP_VAL = 445,      // 分区条件值出现重复
    ERR_SUBPARTI_DUP_NAME = 462,  // 子分区名%s出现重复
    ERR_PARTI_DUP_NAME = 463,     // 分区名%s出现重复
    ERR_PARTI_KEY = 464,          // 分区键%s错误(不存在或不可比较或不可Hash化)
    ERR_INTERVAL_KEY = 1141,      // 按时段自动分区分区键个数只能为1且类型必须是date或datetime类型
    ERR_ROW_PARTI = 1142,         // 查找记录所在分区失败
};

// How a new index is laid out over stores.
enum Layout { LAYOUT_NONE, LAYOUT_LOCAL, LAYOUT_OWN };

// The counter of the names this module generates.
uint32_t name_counter = 0;

int32_t node_count() { return &clu_node_num && clu_node_num > 0 ? clu_node_num : 1; }

// The index id, allocated in a transaction of its own so that it stays
// allocated whatever becomes of the statement.
int32_t alloc_index_id(int32_t db) {
    struct Arg {
        int32_t db, id;
    } arg{db, 0};
    chg::run_autonomously([](void* p) { ((Arg*)p)->id = alloc_oid(((Arg*)p)->db); }, &arg);
    return arg.id;
}

// Takes a descriptor that never became usable off its table and frees it.
void discard_index(Table* t, Index* ix, UKeyCons* uk) {
    t->indexes = lremove(ix, t->indexes);
    if (t->org_index == ix) t->org_index = nullptr;
    if (uk) unlink_constraint(t, &uk->head);
    if (ix->let_tabs && free_idx_lets)
        for (int32_t s = 0; s < ix->parti.parti_num * ix->parti.subparti_num; s++) free_idx_lets(ix, s);
    if (ix->let_tabs && t->temp_type != TEMP_NONE) {
        uint64_t key = (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
        for (int32_t s = 0; s < ix->parti.parti_num * ix->parti.subparti_num; s++)
            if (ix->let_tabs[s].head_gsto) delay_drop_gstores(ix->let_tabs[s].head_gsto, key);
    }
    if (t->temp_type != TEMP_NONE && (uint32_t)ix->index_id >= 0xC0000000u) release_temp_oid(t->head.db_id, ix->index_id);
    clear_link_mem(ix->mem);
    mc_free(ix->mem);
    mc_free(ix);
}

// Builds the index over the table's rows. A failed build empties the
// index; a node failure of a cluster is tried again, at most
// major_retry_num times and not after a cancel, then answers 1125.
void build_loop(Index* ix, Table* t, IndexStmt* s, bool online) {
    Thd* thd = curr_thd();
    int32_t tries = 0;
    for (;;) {
        ix->build_flag = 0;
        // The index insert checks uniqueness only on a usable index: a unique
        // index built in state 0 would take duplicates. Nobody else reaches
        // the index under the table's X lock, and SYS_INDEXES keeps VALID 0
        // until the build is done. An online build stays in state 2, where
        // the check runs too and the writers log their changes.
        ix->valid = online ? 2 : 1;
        try {
            build_index(ix, t, online, s->parallel, s->parallel2);
            return;
        } catch (LMEx1& e) {
            chg::ErrSlot err;
            truncate_index(ix);
            ix->valid = 0;
            bool retry = !online && node_count() > 1 && e.idx == ERR_NODE_FAILED;
            if (!retry) {
                err.restore();
                throw;
            }
            if (++tries >= (major_retry_num > 0 ? major_retry_num : 1) || thd->intr_code) {
                err.restore();
                lm_raise(3, ERR_NODE_FAILED);
            }
            printf("Retry build index %s.%s\r\n", t->head.name, ix->name);
            clear_thd_error();
        }
    }
}

// An online build. The log table exists before the index goes to state 2
// (every writer then logs its row changes into it) and the table's object
// lock is lowered to IS, which lets writers (IX) in and keeps other DDL out.
// After the bulk build the lock goes back to X: that waits for every writer
// that may have logged to end, so the log holds only committed changes when
// it is merged in state 3; the log table is dropped and the statement goes
// on to state 1 under X. A failure drops nothing itself: the statement's
// rollback removes the log table's rows and the frame drops its stores.
struct OnlineBuild {
    Table* t;
    Index* ix;
    Table* log;
    int32_t db;
    uint64_t lock_id;
    OnlineBuild(Table* table, Index* index, IndexStmt* s) : t(table), ix(index), db(curr_thd()->db_id) {
        lock_id = table_obj_lock_id(db, t->head.obj_id);
        log = create_online_log(t, s, ix);
        set_index_valid(db, ix->index_id, 2);
        ix->valid = 2;
        notify_other_nodes(db, t->head.obj_id, NOTICE_INDEX_ADDED, ix->index_id, nullptr);
        degrade_glock(lock_id, LOCK_IS);
    }
    void merge() {
        if (glock(lock_id, LOCK_X, -1) == LOCK_REFUSED) lm_raise(3, ERR_IDX_12022);
        set_index_valid(db, ix->index_id, 3);
        ix->valid = 3;
        LMVar v{};
        uint8_t three = 3;
        SetRef(&v, &three, 1);
        notify_other_nodes(db, t->head.obj_id, NOTICE_INDEX_ONLINE, ix->index_id, &v);
        merge_btree_index(ix, log, t);
        // Nobody else reaches the log table now; the statement's own hold
        // on it (from its creation) is all that keeps the drop out.
        uint64_t log_lock = table_obj_lock_id(db, log->head.obj_id);
        for (int i = 0; i < 8; i++) {
            LockOwner* o = trans_get_owner(log_lock | GLOCK_BIT);
            if (!o) break;
            gunlock(log_lock, o->mode);
        }
        char name[64];
        snprintf(name, sizeof name, "%s", log->head.name);
        drop_table(db, name, 2, false, true);
        set_index_onlinelogid(db, ix->index_id, 0);
        ix->onlinelog_id = 0;
    }
};

}  // namespace

void exists_index(Table* t, const char* name, const char* keys) {
    Table* sys = get_sys_table(0, "SYS_INDEXES");
    if (!sys || !keys) return;
    LMVar tv{};
    set_i4(&tv, t->head.obj_id);
    CScan scan(t->head.db_id, sys, "TABLE_ID", &tv, false);
    if (!scan.begin()) return;
    while (scan.next()) {
        const char* other = get_field_str(&scan, "KEYS");
        if (other && !strcasecmp(other, keys)) lm_raise(3, ERR_IDX_EXIST, name);
    }
}

namespace {

bool same_name(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

// Whether the index's leading keys are the table's partition key columns
// followed by its sub-partition key columns.
bool leads_with_table_keys(Table* t, Index* ix) {
    const PartiGroup& g = t->parti;
    int32_t a = g.parti_key_num, b = g.subparti_type ? g.subparti_key_num : 0;
    if (ix->key_num < a + b) return false;
    for (int32_t i = 0; i < a; i++)
        if (ix->keys[i].expr || ix->keys[i].col_no != g.parti_keys[i]) return false;
    for (int32_t i = 0; i < b; i++)
        if (ix->keys[a + i].expr || ix->keys[a + i].col_no != g.subparti_keys[i]) return false;
    return true;
}

// The checks of an index's own partition clauses; nothing is written.
void check_own_partis(Table* t, Index* ix, IndexStmt* s) {
    auto* p = (PartiProp*)s->parti;
    auto* sp = (PartiProp*)s->subparti;
    if (ix->is_primary || ix->is_unique) {
        int32_t a = length(p->keys), b = sp ? length(sp->keys) : 0;
        if (a + b > ix->key_num) lm_raise(3, ERR_PUK_PARTI_KEY);
        List* l = p->keys;
        for (int32_t i = 0; i < a + b; i++, l = l->next) {
            if (i == a) l = sp->keys;
            IndexKeyPart& k = ix->keys[i];
            const char* col = k.col_no >= 0 && k.col_no < t->field_num ? t->fields[k.col_no].name : nullptr;
            if (k.expr || !same_name(col, (const char*)l->datum.ptr)) lm_raise(3, ERR_PUK_PARTI_KEY);
        }
    }
    if (p->method == 3 && sp) lm_raise(3, ERR_ROW_PARTI);
    PartiKeyCols kc, skc;
    check_parti_keys(t, p, kc);
    if (sp) check_parti_keys(t, sp, skc);
    if (p->interval) {
        if (kc.n != 1 || !kc.types[0] || (kc.types[0]->type_id != TYPE_DATE && kc.types[0]->type_id != TYPE_DATETIME))
            lm_raise(3, ERR_INTERVAL_KEY);
    }
    name_partitions(p, "IDX_PART", ERR_PARTI_DUP_NAME);
    if (sp) name_partitions(sp, "IDX_SUBPART", ERR_SUBPARTI_DUP_NAME);
}

// The layout of a new index (its key parts are formed).
Layout decide_layout(Table* t, Index* ix, IndexStmt* s) {
    if (t->temp_type != TEMP_NONE) return LAYOUT_NONE;
    bool table_parted = t->parti.parti_type != 0;
    switch (s->scope) {
    case 1:
        if (!s->parti) return LAYOUT_NONE;
        check_own_partis(t, ix, s);
        return LAYOUT_OWN;
    case -1:
        if (!table_parted) return LAYOUT_NONE;
        if ((ix->is_primary || ix->is_unique) && !leads_with_table_keys(t, ix)) return LAYOUT_NONE;
        return LAYOUT_LOCAL;
    case 0:
        if (!table_parted) return LAYOUT_NONE;
        if ((ix->is_primary || ix->is_unique) && !leads_with_table_keys(t, ix)) lm_raise(3, ERR_PUK_PARTI_KEY);
        return LAYOUT_LOCAL;
    default:
        return LAYOUT_NONE;
    }
}

int32_t clause_count(PartiProp* p) { return p->method == 3 ? p->count : length(p->items); }

Layout layout_of(Index* ix) {
    if (ix->is_local) return LAYOUT_LOCAL;
    return ix->parti.parti_type ? LAYOUT_OWN : LAYOUT_NONE;
}

}  // namespace

void process_idx_partis(IndexStmt* s, Index* ix) {
    Table* t = ix->table;
    bool temp = t->temp_type != TEMP_NONE;
    Layout layout = temp ? LAYOUT_NONE : layout_of(ix);
    // The one-copy rule for the let kinds the global-store master cannot
    // tell from a B-tree's (storage/store.h).
    int32_t kind = t->org_kind == ORG_INDEX              ? GSK_IOT
                   : ix->index_type == IDX_BITMAP   ? GSK_BITMAP
                   : ix->index_type == IDX_FULLTEXT ? GSK_FTEXT
                   : ix->index_type == IDX_RTREE    ? GSK_RTREE
                                                    : GSK_BTREE;
    ix->copy_num = temp ? 1 : gstore_copy_limit(t->copy_num, kind);
    uint64_t owner_key = (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
    if (layout == LAYOUT_NONE) {
        ix->is_local = 0;
        ix->parti.parti_type = 0;
        ix->parti.parti_num = 1;
        ix->parti.subparti_type = 0;
        ix->parti.subparti_num = 1;
        ix->let_tabs = (LetTab*)mc_alloc0(ix->mem, sizeof(LetTab));
        int32_t zone = t->sto_zone >= 0 ? t->sto_zone : 0;
        uint32_t g = create_gstore(owner_key, ix->copy_num, temp ? STYPE_TMP_ROWS : STYPE_ROWS, t->encry_id, zone);
        if (!g) lm_raise(3, ERR_DISK_SPACE);
        // A temporary table's stores belong to its descriptor, which drops them
        // when it closes (or discard_index, when the index fails); they never
        // outlive the process, so there is nothing to undo after a restart.
        if (!temp) reg_new_ddl_gstore(g, owner_key);
        ix->let_tabs[0].head_gsto = g;
        return;
    }

    int32_t db = t->head.db_id;
    PartiGroup& g = ix->parti;
    auto* p = (PartiProp*)s->parti;
    auto* sp = (PartiProp*)s->subparti;
    PartiKeyInfo* sorted = nullptr;
    char** names = nullptr;
    if (layout == LAYOUT_LOCAL) {
        g = t->parti;
    } else {
        PartiKeyCols kc;
        check_parti_keys(t, p, kc);
        g.parti_type = p->method;
        g.parti_num = clause_count(p);
        g.parti_key_num = kc.n;
        g.parti_keys = (int32_t*)mc_alloc0(ix->mem, (uint32_t)(sizeof(int32_t) * (size_t)(kc.n > 0 ? kc.n : 1)));
        memcpy(g.parti_keys, kc.cols, sizeof(int32_t) * (size_t)kc.n);
        names = name_partitions(p, "IDX_PART", ERR_PARTI_DUP_NAME);
        if (p->method != 3) sorted = sorted_partitions(p, names, kc, ERR_PARTI_DUP_VAL);
        g.subparti_type = sp ? sp->method : 0;
        g.subparti_num = sp ? clause_count(sp) : 1;
        g.subparti_key_num = 0;
        if (sp) {
            PartiKeyCols skc;
            check_parti_keys(t, sp, skc);
            g.subparti_key_num = skc.n;
            g.subparti_keys = (int32_t*)mc_alloc0(ix->mem, (uint32_t)(sizeof(int32_t) * (size_t)skc.n));
            memcpy(g.subparti_keys, skc.cols, sizeof(int32_t) * (size_t)skc.n);
        }
        g.parti_names = (char**)mc_alloc0(ix->mem, (uint32_t)(sizeof(char*) * (size_t)g.parti_num));
        if (g.parti_type != 3) g.parti_vals = (Key**)mc_alloc0(ix->mem, (uint32_t)(sizeof(Key*) * (size_t)g.parti_num));
        g.parti_online = nullptr;
        g.subparti_names = nullptr;
        g.subparti_vals = nullptr;
    }
    int32_t np = g.parti_num, ns = g.subparti_type ? g.subparti_num : 1;
    if (ns < 1) ns = 1;
    ix->let_tabs = (LetTab*)mc_alloc0(ix->mem, (uint32_t)(sizeof(LetTab) * (size_t)np * (size_t)ns));
    Table* sys = get_sys_table(0, "SYS_IDX_PARTIS");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_IDX_PARTIS");
    char buf[16];
    for (int32_t pn = 0; pn < np; pn++) {
        Record* r = new_record(sys);
        set_field_i4(r, sys, "DB_ID", db);
        set_field_i4(r, sys, "INDEX_ID", ix->index_id);
        set_field_i4(r, sys, "PARTI_NO", pn);
        if (layout == LAYOUT_OWN) {
            const char* name = sorted ? sorted[pn].name : names[pn];
            const char* text = sorted ? sorted[pn].text : nullptr;
            if (!sorted) {
                snprintf(buf, sizeof buf, "%d", pn);
                text = buf;
            }
            set_field_str(r, sys, "PARTI_NAME", name);
            set_field_str(r, sys, "PARTI_VAL", text);
            g.parti_names[pn] = mc_strdup(ix->mem, name);
            if (sorted) {
                int32_t n = g.parti_key_num;
                Key* k = (Key*)mc_alloc0(ix->mem,
                                         (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 1 ? n - 1 : 0)));
                for (int32_t i = 0; i < n; i++) k->cells[i].val = (LMVar*)mc_alloc0(ix->mem, sizeof(LMVar));
                // Evaluated from the text, as the loader will.
                set_parti_key_vals(ix, g.parti_keys, n, k, text);
                g.parti_vals[pn] = k;
            }
        }
        for (int32_t sn = 0; sn < ns; sn++) {
            int32_t slot = pn * ns + sn;
            // A table spread over the zones spreads its index slots too.
            int32_t zone = slot_zone(t->sto_zone, 0, slot, 1);
            uint32_t gs = create_gstore(owner_key, ix->copy_num, STYPE_ROWS, t->encry_id, zone);
            if (!gs) lm_raise(3, ERR_DISK_SPACE);
            reg_new_ddl_gstore(gs, owner_key);
            ix->let_tabs[slot].head_gsto = gs;
        }
        if (ns > 1 || g.subparti_type) {
            uint32_t* arr = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(4 * (size_t)ns));
            for (int32_t sn = 0; sn < ns; sn++) arr[sn] = ix->let_tabs[pn * ns + sn].head_gsto;
            set_field_data(r, sys, "GSTO_NOS", arr, 4 * ns);
        } else {
            set_field_i4(r, sys, "GSTO_NOS", (int32_t)ix->let_tabs[pn].head_gsto);
        }
        insert_cata_row(sys, r);
    }
    if (layout != LAYOUT_OWN || !sp) return;

    // The index's own sub-partitions: their rows, names and bounds.
    Table* ssys = get_sys_table(0, "SYS_IDX_SUBPARTIS");
    if (!ssys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_IDX_SUBPARTIS");
    char** snames = name_partitions(sp, "IDX_SUBPART", ERR_SUBPARTI_DUP_NAME);
    PartiKeyInfo* ssorted = nullptr;
    if (sp->method != 3) {
        PartiKeyCols skc;
        check_parti_keys(t, sp, skc);
        ssorted = sorted_partitions(sp, snames, skc, ERR_PARTI_DUP_VAL);
    }
    g.subparti_names = (char**)mc_alloc0(ix->mem, (uint32_t)(sizeof(char*) * (size_t)ns));
    if (ssorted) g.subparti_vals = (Key**)mc_alloc0(ix->mem, (uint32_t)(sizeof(Key*) * (size_t)ns));
    for (int32_t sn = 0; sn < ns; sn++) {
        const char* name = ssorted ? ssorted[sn].name : snames[sn];
        const char* text = ssorted ? ssorted[sn].text : nullptr;
        if (!ssorted) {
            snprintf(buf, sizeof buf, "%d", sn);
            text = buf;
        }
        Record* r = new_record(ssys);
        set_field_i4(r, ssys, "DB_ID", db);
        set_field_i4(r, ssys, "INDEX_ID", ix->index_id);
        set_field_i4(r, ssys, "SUBPARTI_NO", sn);
        set_field_str(r, ssys, "SUBPARTI_NAME", name);
        set_field_str(r, ssys, "SUBPARTI_VAL", text);
        insert_cata_row(ssys, r);
        g.subparti_names[sn] = mc_strdup(ix->mem, name);
        if (ssorted) {
            int32_t n = g.subparti_key_num;
            Key* k = (Key*)mc_alloc0(ix->mem, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 1 ? n - 1 : 0)));
            for (int32_t i = 0; i < n; i++) k->cells[i].val = (LMVar*)mc_alloc0(ix->mem, sizeof(LMVar));
            set_parti_key_vals(ix, g.subparti_keys, n, k, text);
            g.subparti_vals[sn] = k;
        }
    }
}

Index* create_index(IndexStmt* s, bool internal) {
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    Table* t = open_table(db, s->table, LOCK_X, ddl_lock_wait(s->wait));
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, s->table);
    if (t->org_kind > ORG_INDEX) lm_raise(3, ERR_TAB_NOT_INDEXABLE);
    if (t->org_kind == ORG_INDEX && t->org_index) lm_raise(3, ERR_IOT_HAS_INDEX);
    bool local_temp = t->temp_type == TEMP_LOCAL;
    bool exists = local_temp ? get_index(t, s->name) != nullptr : get_index_id(db, t->head.obj_id, s->name) != 0;
    if (exists) {
        if (!s->if_not_exists) lm_raise(3, ERR_IDX_EXIST, s->name);
        lm_raise(1, ERR_IDX_EXIST, s->name);
        return nullptr;
    }
    if (s->subparti && !s->parti) lm_raise(3, ERR_TAB_NO_PARTI, t->head.name);
    if (!local_temp && !internal &&
        !sys_check_auth(db, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE, ACTION_INDEX))
        lm_raise(3, ERR_NO_AUTH);
    // A session's temporary table has no other writer to keep going.
    bool online = s->online && t->temp_type == TEMP_NONE;
    // The index layer's merge of the log must be there before anything is written.
    if (online && !merge_btree_index) lm_raise(3, ERR_NO_SUPPORT);

    int32_t n = length(s->elems);
    Index* ix = (Index*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart) * (size_t)(n > 1 ? n - 1 : 0)));
    ix->mem = create_link_mem(t->head.mem, false);
    ix->name = mc_strdup(ix->mem, s->name);
    ix->key_num = n;
    ix->key_types = (uint16_t*)mc_alloc0(ix->mem, (uint32_t)(sizeof(uint16_t) * (size_t)(n + 1)));
    ix->is_unique = s->unique;
    ix->is_primary = s->primary;
    ix->db_id = db;
    ix->table_id = t->head.obj_id;
    ix->temp_type = t->temp_type;
    UKeyCons* uk = nullptr;
    try {
        ix->valid = 0;
        form_index(t, ix, s);
        // DEFAULT over a geometric column chooses an R-tree.
        if (ix->index_type != IDX_BTREE && (online || (ix->index_type != IDX_BITMAP && ix->index_type != IDX_FULLTEXT &&
                                                       ix->index_type != IDX_RTREE)))
            lm_raise(3, online ? ERR_IDX_12021 : ERR_NO_SUPPORT);
        if (online)
            for (int32_t i = 0; i < ix->key_num; i++)
                if (ix->keys[i].expr) lm_raise(3, ERR_NO_SUPPORT);  // the log holds no function key
        char* keys = index_key2str(ix);
        if (!local_temp) exists_index(t, s->name, keys);
        bool desc_bits = t->org_kind == ORG_HEAP && t->temp_type == TEMP_NONE && !t->head.is_sys;
        for (int32_t i = 0; i < ix->key_num; i++)
            ix->key_types[i] = (uint16_t)(ix->keys[i].type_id | (desc_bits && ix->keys[i].desc ? 0x8000 : 0));
        // The layout, and every check of the index's own partition clauses,
        // before the id is allocated.
        Layout layout = decide_layout(t, ix, s);
        ix->is_local = layout == LAYOUT_LOCAL;
        ix->parti.parti_type = layout == LAYOUT_OWN ? ((PartiProp*)s->parti)->method : 0;

        // The key indexes of a table being created take their ids in the
        // statement's transaction: it holds an uncommitted change of the id
        // counter (the table's id, its identity sequences) that a transaction
        // of their own would not see, and would hand those ids out again.
        ix->index_id = local_temp ? alloc_temp_oid(db) : internal ? alloc_oid(db) : alloc_index_id(db);
        process_idx_partis(s, ix);
        pre_set_clip_flag(ix);

        char* cons_name = nullptr;
        if (!local_temp) {
            bool parted = ix->parti.parti_type != 0;
            bool own = parted && !ix->is_local;
            const char* pkey = own ? form_parti_key_str(((PartiProp*)s->parti)->keys) : "";
            const char* spkey = own && s->subparti ? form_parti_key_str(((PartiProp*)s->subparti)->keys) : "";
            reg_index_info(db, t->head.obj_id, ix->index_id, ix->name, ix->index_type,
                           t->temp_type || parted ? 0 : ix->let_tabs[0].head_gsto, ix->key_num, keys, ix->copy_num,
                           s->filter, ix->vocable ? s->vocable : nullptr, s->lexer,
                           ix->index_type == IDX_FULLTEXT ? ix->word_len : 0, ix->enable_trans, ix->is_primary, ix->is_unique, s->nologging,
                           ix->is_local, ix->parti.parti_type, parted ? ix->parti.parti_num : 1, pkey,
                           parted ? ix->parti.subparti_type : 0, parted && ix->parti.subparti_type ? ix->parti.subparti_num : 1,
                           spkey);
            if (ix->is_unique && !internal) {
                cons_name = make_cons_name("IDX_UK", &name_counter);
                reg_constraint(db, t->head.obj_id, cons_name, 'U', keys);
            }
        }
        for (int32_t slot = 0; slot < ix->parti.parti_num * ix->parti.subparti_num; slot++)
            open_index_parti(ix, slot, ix->let_tabs[slot].head_gsto);
        pre_set_clip_flag(ix);
        ix->valid = 0;
        mark_index_columns(t, ix);
        if (t->org_kind == ORG_INDEX)
            t->org_index = ix;
        else
            t->indexes = mc_lappend(t->head.mem, t->indexes, ix);

        if (online) {
            OnlineBuild ob(t, ix, s);
            build_loop(ix, t, s, true);
            ob.merge();
        } else {
            build_loop(ix, t, s, false);
        }

        if (!local_temp) set_index_valid(db, ix->index_id, 1);
        ix->valid = 1;
        if (cons_name) {
            uk = make_check_ukey(t, cons_name, ix);
            publish_constraint(t, &uk->head);
        }
        compute_field_repeat(t);
        if (internal || local_temp) return ix;

        reopen_table_index(t, ix->index_id, false, nullptr);
        {
            LMVar v{};
            if (cons_name) SetRef(&v, cons_name, (uint32_t)strlen(cons_name) + 1);
            notify_at_commit(db, t->head.obj_id, NOTICE_INDEX_ADDED, ix->index_id, cons_name ? &v : nullptr);
        }
        if (t->reg_modify) {
            modi_send_ddl(MODI_CRE_INDEX, db, t->head.schema_id, OBJ_TABLE, t->head.obj_id,
                          thd->sql_text ? thd->sql_text : "", nullptr, false);
            // Harmless when absent: no table is registered for change capture.
            if (build_modify_key) build_modify_key(t, true);
        }
        return ix;
    } catch (LMEx&) {
        chg::ErrSlot err;
        discard_index(t, ix, uk);
        err.restore();
        throw;
    }
}

void ddl_cre_index(IndexStmt* s) {
    DdlFrame frame;
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    if (enable_audit && sys_state == 1) {
        int64_t mode = find_audit_def(db, thd->user_id, 0, AUDIT_INDEX);
        if (mode) audit_reg(AUDIT_INDEX, db, thd->schema_id, 0, s->name, OBJ_INDEX, AUDIT_CREATE, mode);
    }
    // A session-local temporary table has no catalog object: the session's
    // own list names it (and create_index opens it from there first).
    Table* local = get_temp_table(s->table);
    if (local && local->temp_type == TEMP_LOCAL) {
        if (using_table(db, local->head.obj_id)) lm_raise(3, ERR_TABLE_IN_USE, s->table);
    } else {
        ObjInfo info = get_obj_info(db, -1, s->table);
        if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, s->table);
        if (info.is_sys) lm_raise(3, ERR_NO_SUPPORT);
        if (info.dropped) lm_raise(3, ERR_RECYCLE_DDL);
        if (using_table(db, info.obj_id)) lm_raise(3, ERR_TABLE_IN_USE, s->table);
    }
    Index* ix = create_index(s, false);
    frame.commit();
    if (ix) sys_checkpoint();
}

namespace {
void need_dba() {
    Thd* t = curr_thd();
    if (!t || !t->dbc || !dbc_is_dba(t->dbc)) lm_raise(3, ERR_NO_AUTH);
}
}  // namespace

void ddl_load_vocable(LoadVocableStmt* s) {
    need_dba();
    if (!voc_name_ok(s->name)) lm_raise(3, ERR_DATA_FORMAT);
    if (!load_vocable_table_of(s->name)) lm_raise0();
}

void ddl_compile_vocable(CompileVocableStmt* s) {
    need_dba();
    if (!voc_name_ok(s->name)) lm_raise(3, ERR_DATA_FORMAT);
    compile_vocable_table(s->name, s->auto_load != 0);
}
