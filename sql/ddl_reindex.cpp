// REINDEX and the rebuild of one index by id.
//
// States of a rebuilt index, each with the function that enters it:
//   valid (1) --mark_index_invalid_now--> marked 0, committed
//             --truncate_index / truncate_index_parti--> emptied
//             --build--> built --set_index_valid(1) in the statement--> valid
// Invariants:
//   1. The invalid mark is committed (an autonomous transaction) before any
//      store of the index is cut, so no failure, rollback or crash after the
//      cut can leave SYS_INDEXES calling an emptied index valid.
//   2. A failed build empties the index again and leaves it at 0; the
//      statement's error passes on and the index stays unusable (13015 on
//      a unique check) until a later REINDEX succeeds.
//   3. A node failure of a cluster is tried again, at most major_retry_num
//      times and not after a cancel, then answers 1125 (22001).
//   4. A system table is rebuilt only in maintenance mode. Its indexes have
//      no SYS_INDEXES row: the mark is the descriptor's alone, held at 0
//      until the build is whole, so other sessions' catalogue reads take
//      the table scan meanwhile. Invariant 1 does not cover them: the start
//      opens system indexes as usable, so after a crash in the middle of
//      such a rebuild the index must be rebuilt again before it is trusted.
// REINDEX of one partition empties and builds that partition's slot only,
// from the rows of the table's partition of the same number.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_reindex.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "catalog/auth.h"
#include "catalog/index.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl_truncate.h"
#include "sql/dispatch.h"
#include "sql/exec_change.h"
#include "sql/raw_nodes.h"
#include "sql/sys_vars.h"
#include "storage/index/btidx.h"
#include "transaction/checkpoint.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    ERR_SYS_TABLE = 402,      // 不能更改系统表%s
    ERR_NOT_HEAP = 1059,      // %s不是堆表,不能重建索引
    ERR_NO_INDEX_NAME = 516,  // 未指定索引名
    ERR_TABLE_IN_USE = 1115,  // 不能对当前事务使用的表%s进行更改或增删索引或触发器
    ERR_NODE_FAILED = 1125,   // 集群节点失效导致任务失败
    ERR_NO_PARTI = 1142,      // 查找记录所在分区失败
    ACTION_REINDEX = 12,
    NOTICE_INDEX_RELOAD = 12,
    CLUSTER_PAUSE_US = 3000000,
};

int32_t node_count() { return &clu_node_num && clu_node_num > 0 ? clu_node_num : 1; }

bool same_name(const char* a, const char* b) {
    if (!a || !b) return false;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

struct Marks {
    int32_t db;
    Index** ix;
    int32_t n;
};

// A system table's indexes have no SYS_INDEXES row: their state is the
// descriptor's alone.
bool catalogued(Table* t) { return !t->head.is_sys; }

// Empties what a rebuild builds: the whole index (parti < 0) or one
// partition of a local index.
void empty(Index* ix, int32_t parti) {
    if (parti < 0)
        truncate_index(ix);
    else
        truncate_index_parti(ix, parti);
}

// Builds the index (or its partition parti) until it works, a node failure
// of a cluster tried again within its bounds (invariant 3).
void build_loop(Table* t, Index* ix, int32_t parti, bool online) {
    Thd* thd = curr_thd();
    int32_t tries = 0;
    for (;;) {
        ix->build_flag = 0;
        // The insert checks uniqueness on a usable index only. A system
        // index is never unique and stays unusable until it is whole: the
        // catalogue readers of other sessions take no lock and would read
        // a half-built index.
        ix->valid = catalogued(t) ? 1 : 0;
        try {
            if (parti < 0)
                build_index(ix, t, online, -1, para_eje_seqscan_num);
            else
                build_btidx_lparti(ix, t, parti, online);
            return;
        } catch (LMEx1& e) {
            chg::ErrSlot err;
            empty(ix, parti);
            ix->valid = 0;
            bool retry = node_count() > 1 && e.idx == ERR_NODE_FAILED;
            if (!retry) {
                err.restore();
                throw;
            }
            if (++tries >= (major_retry_num > 0 ? major_retry_num : 1) || thd->intr_code) {
                err.restore();
                lm_raise(3, ERR_NODE_FAILED);
            }
            if (parti < 0)
                printf("Retry build index %s.%s\r\n", t->head.name, ix->name);
            else
                printf("Retry build index partition %s.%s.%s\r\n", t->head.name, ix->name,
                       ix->parti.parti_names && ix->parti.parti_names[parti] ? ix->parti.parti_names[parti] : "");
            clear_thd_error();
        }
    }
}

// The invalid mark committed (invariant 1), the index or its partition
// parti emptied and built again, the index valid again.
void rebuild(Table* t, Index* ix, int32_t parti, bool online) {
    if (catalogued(t)) {
        Index* one[1] = {ix};
        mark_index_invalid_now(t, one, 1);
    }
    ix->valid = 0;
    if (node_count() > 1) usleep(CLUSTER_PAUSE_US);
    empty(ix, parti);
    build_loop(t, ix, parti, online);
    if (catalogued(t)) set_index_valid(t->head.db_id, ix->index_id, 1);
    ix->valid = 1;
}

// One partition of a local B-tree index without sub-partitions: only that
// partition is emptied and built from the rows of the table's partition of
// the same number; the others keep their entries.
void reindex_parti(Table* t, Index* ix, const char* name, bool online) {
    if (!ix->is_local || ix->index_type != IDX_BTREE || ix->parti.parti_type == 0 ||
        (ix->parti.subparti_type != 0 && ix->parti.subparti_num > 1))
        lm_raise(3, ERR_NO_SUPPORT);
    int32_t p = -1;
    for (int32_t i = 0; i < ix->parti.parti_num && p < 0; i++)
        if (ix->parti.parti_names && same_name(ix->parti.parti_names[i], name)) p = i;
    if (p < 0) lm_raise(3, ERR_NO_PARTI);
    rebuild(t, ix, p, online);
}

void notice(int32_t db, int32_t table_id, int32_t index_id) {
    notify_at_commit(db, table_id, NOTICE_INDEX_RELOAD, index_id, nullptr);
}

// The checks of a table to reindex.
Table* open_for_reindex(int32_t db, const char* name, int32_t wait) {
    Thd* thd = curr_thd();
    Table* t = open_table(db, name, LOCK_X, wait);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (t->head.is_sys && !g_sys_maint_mode) lm_raise(3, ERR_SYS_TABLE, name);
    if (t->temp_type != TEMP_NONE) lm_raise(3, ERR_TAB_TEMP_NO_REINDEX, name);
    if (!sys_check_auth(db, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE,
                        ACTION_REINDEX))
        lm_raise(3, ERR_NO_AUTH);
    if (t->org_kind != ORG_HEAP) lm_raise(3, ERR_NOT_HEAP, name);
    return t;
}

}  // namespace

void mark_index_invalid_now(Table* t, Index** ix, int32_t n) {
    for (int32_t i = 0; i < n; i++) ix[i]->valid = 0;
    Marks m{t->head.db_id, ix, n};
    chg::run_autonomously(
        [](void* arg) {
            auto* mk = (Marks*)arg;
            for (int32_t i = 0; i < mk->n; i++) set_index_valid(mk->db, mk->ix[i]->index_id, 0);
        },
        &m);
}

void rebuild_idx_by_id(int32_t db, int32_t table_id, int32_t index_id) {
    Table* t = open_table(db, table_id, LOCK_X);
    if (!t) return;
    Index* ix = get_index(t, index_id);
    if (!ix) return;
    rebuild(t, ix, -1, true);
}

void ddl_reindex(ReindexStmt* s) {
    DdlFrame frame;
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    int32_t wait = ddl_lock_wait(s->wait);
    // The table stays under X throughout: ONLINE only paces the build.
    bool online = s->online != 0;
    if (s->scope == 2) {
        ObjInfo info = get_obj_info(db, -1, s->name);
        if (info.obj_type == OBJ_TABLE && using_table(db, info.obj_id)) lm_raise(3, ERR_TABLE_IN_USE, s->name);
        Table* t = open_for_reindex(db, s->name, wait);
        for (List* c = t->indexes; c; c = c->next) rebuild(t, (Index*)c->datum.ptr, -1, online);
        if (t->indexes) {
            reopen_table_indexes(t);
            notice(db, t->head.obj_id, 0);
        }
    } else {
        // "table.index": the index name follows the last full stop that is
        // not the first character.
        char* text = mc_strdup(curr_mem(), s->name);
        char* dot = strrchr(text, '.');
        if (!dot || dot == text) lm_raise(3, ERR_NO_INDEX_NAME);
        *dot = 0;
        const char* index_name = dot + 1;
        ObjInfo info = get_obj_info(db, -1, text);
        if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, text);
        if (info.is_sys && !g_sys_maint_mode) lm_raise(3, ERR_SYS_TABLE, text);
        if (using_table(db, info.obj_id)) lm_raise(3, ERR_TABLE_IN_USE, text);
        Table* t = open_for_reindex(db, text, wait);
        Index* found = nullptr;
        for (List* c = t->indexes; c && !found; c = c->next)
            if (same_name(((Index*)c->datum.ptr)->name, index_name)) found = (Index*)c->datum.ptr;
        if (!found) lm_raise(3, ERR_IDX_NO_EXIST, s->name);
        if (s->partition)
            reindex_parti(t, found, s->partition, online);
        else
            rebuild(t, found, -1, online);
        reopen_table_index(t, found->index_id, false, nullptr);
        notice(db, t->head.obj_id, found->index_id);
    }
    frame.commit();
    sys_checkpoint();
}
