// Prepared statements (prepare.h). A record of the session's list is a
// planned statement (a DMLNode of tags 884-889 whose plan context hangs
// under the session's context), a DML statement kept as text (880) or any
// other statement kept as text (882). Cells and records of kinds 880 and
// 882 live in the session's context.
//
// Life of a planned record: PREPARE makes it with one reference (the
// list's); each cursor opened on it adds one; DEALLOCATE, the session's end
// or a re-preparation drops the list's; the last reference frees the plan
// context, and the record with it.
//
// A call re-prepares a planned record when an object it depends on was
// (re)loaded after its plan time, or when a privilege of the database
// changed after its analysis: the analyser then checks the rights again,
// so that a revoked right is never exercised through an old plan.
#include "sql/prepare.h"
#include "catalog/registry.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/table.h"
#include "catalog/temp_table.h"
#include "catalog/table_int.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "session/results.h"
#include "sql/analyse.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "sql/exec/scan.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/idx_join.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/merge_join.h"
#include "sql/exec/sublink.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

// Error rows without a name in the error table.
enum {
    ERR_PREP_EXISTS = 544,   // 19104 存在同名的预编译语句%s
    ERR_PREP_TOO_MANY = 1118,  // 19218 PreparedStatement个数超过限制%d
    ERR_PREP_UNDEFINED = 547,  // 19106 语句%s未预定义
    ERR_PREP_NO_NAME = 546,    // 19105 预定义变量%s不存在
    ERR_DDL_WITH_PARAMS = 1218,  // 10111 不支持DDL带参数执行
    ERR_LOCK_BUSY = 874,     // 14011 资源忙(加锁超时)
};

constexpr uint64_t OBJ_LOCK_KIND = 2ull << 60;

const CharSet* utf8() { return &lm_charset_utf8_general_ci; }
const CharSet* session_cs(DBC* d) { return d && d->client_charset ? d->client_charset : utf8(); }

DBC* session() {
    DBC* d = curr_thd()->dbc;
    // Prepared statements belong to a session; internal work has none.
    if (!d || !d->mem) lm_raise(3, ERR_NO_SUPPORT);
    return d;
}

PrepCell* cell_of(XList* l) { return XLIST_ENTRY(l, PrepCell, link); }

int32_t list_count(DBC* d) {
    int32_t n = 0;
    for (XList* l = d->prepares.next; l && l != &d->prepares; l = l->next) n++;
    return n;
}

bool is_planned(const DMLNode* n) { return n->tag >= 884 && n->tag <= 889; }

// The thread's running prepared statement, changed under its block's mutex
// (the status reports read it).
void set_running(DMLNode* node) {
    Thd* t = curr_thd();
    pthread_mutex_lock(&t->mutex);
    t->exec_prepare = node;
    pthread_mutex_unlock(&t->mutex);
}

void clear_running_if(DMLNode* node) {
    Thd* t = curr_thd();
    pthread_mutex_lock(&t->mutex);
    if (t->exec_prepare == node) t->exec_prepare = nullptr;
    pthread_mutex_unlock(&t->mutex);
}

// The record's stored UTF-8 text in the session's character set, a text of
// the current context.
char* text_for_session(DBC* d, const char* text) {
    int n = 0;
    return strconv(curr_mem(), utf8(), session_cs(d), text, (int)strlen(text), &n);
}

// Parses a stored PREPARE text again in the current context; the PREPARE
// it holds (the first statement of its text).
PrepareStmt* reparse(DBC* d, const DMLNode* rec) {
    List* stmts = parse_request(d, text_for_session(d, rec->text));
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || nodeTag(first) != T_PrepareStmt) lm_raise(3, ERR_PREP_UNDEFINED, rec->name);
    return (PrepareStmt*)first;
}

bool has_null_param(Query* q) {
    for (List* c = q->req_params; c; c = c->next) {
        auto* p = (Expr*)c->datum.ptr;
        if (!p->type || p->type->type_id == TYPE_NULL) return true;
    }
    return false;
}

void free_plan(DMLNode* node) {
    if (!node) return;
    MemCtx* m = node->mem;
    clear_link_mem(m);
    mc_free(m);
}

// Frees a record that is no longer listed.
void free_record(DMLNode* node) {
    if (is_planned(node)) {
        release_pstmt(node);
        return;
    }
    mc_free(node->name);
    mc_free(node->text);
    mc_free(node);
}

// Unlinks the cell under the list's mutex and frees it with its record.
void drop_cell(DBC* d, PrepCell* cell) {
    DMLNode* node = cell->node;
    clear_running_if(node);
    {
        pthread_mutex_t* m = prep_list_mutex(d);
        pthread_mutex_lock(m);
        xlist_remove(&cell->link);
        pthread_mutex_unlock(m);
    }
    mc_free(cell);
    free_record(node);
}

// "A" of a SELECT that was not planned: names and types of its analysed
// targets.
void send_query_descr(Query* q) {
    int32_t n = 0;
    Target* t = get_target_out_infos(curr_mem(), q->targets, &n);
    send_field_descri(t, n);
}

// "$": the statement's parameters in the order of their positions.
void send_param_descr(DBC* d, Query* q) {
    d->send(d, "$", 1);
    send_be32(d, (uint32_t)length(q->req_params));
    for (List* c = q->req_params; c; c = c->next) {
        auto* p = (ExprParam*)c->datum.ptr;
        if (p->pname && p->pname[0]) {
            send_client_text(d, p->pname);
        } else {
            send_be32(d, 1);
            d->send(d, "", 1);
        }
        send_be32(d, (uint32_t)p->no);
        send_be32(d, (uint32_t)(p->type ? p->type->type_id : TYPE_NULL));
        send_be32(d, (uint32_t)p->len);
    }
}

void lock_table_ref(int32_t db, int32_t id, Table* table, bool add) {
    if (table) {
        uint64_t lid = OBJ_LOCK_KIND | (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
        if (add) inc_lock_ref(lid);
        else dec_lock_ref(lid);
    } else if (id) {
        oper_temp_table_ref(db, id, add);
    }
}

// The error branch of a call that found no plan: an error the failed
// preparation recorded, else "not prepared".
[[noreturn]] void no_plan(const char* name) {
    if (curr_thd()->err_index > 0) lm_raise0();
    lm_raise(3, ERR_PREP_UNDEFINED, name);
    __builtin_unreachable();
}

}  // namespace

pthread_mutex_t* prep_list_mutex(DBC* dbc) { return op_stripe(dbc->session_id & 127); }

DMLNode* find_prepare(DBC* d, const char* name, PrepCell** cell) {
    if (cell) *cell = nullptr;
    if (!name) return nullptr;
    for (XList* l = d->prepares.next; l && l != &d->prepares; l = l->next) {
        PrepCell* c = cell_of(l);
        if (name_eq(c->node->name, name)) {
            if (cell) *cell = c;
            return c->node;
        }
    }
    return nullptr;
}

void release_pstmt(DMLNode* node) {
    if (--node->ref_count > 0) return;
    free_plan(node);
}

DMLNode* try_plan_prepare(Query* q) {
    if (q->defer_plan || has_null_param(q)) return nullptr;
    return plan(session()->mem, q);
}

DMLNode* parse_and_plan_prepare(PrepareStmt* stmt, Query** out, bool reprepare) {
    *out = nullptr;
    Node* inner = stmt->stmt;
    if (!inner) return nullptr;
    bool now = prepare_reuse || reprepare;
    KeepParams keep;
    // The audit events go onto the plan, for its calls; a record kept as
    // text is analysed again by each call, which registers them then.
    PrepAuditScope audits;
    Query* q = nullptr;
    DMLNode* node = nullptr;
    switch ((int)nodeTag(inner)) {
    case 404:
        q = parse_insert((InsertStmt*)inner, PREPARE_REUSE, nullptr);
        if (!now) break;
        if (q->source) {
            if (q->defer_plan) break;
            node = plan(session()->mem, q);
            if (has_null_param(q)) {
                free_plan(node);
                node = nullptr;
            }
        } else {
            node = plan(session()->mem, q);
            if (q->defer_plan) {
                free_plan(node);
                node = nullptr;
            }
        }
        break;
    case 405:
        q = parse_insert_multi_tab((InsertMultiTabStmt*)inner, PREPARE_REUSE, nullptr);
        if (now) node = try_plan_prepare(q);
        break;
    case 406:
        q = parse_mergeinto((MergeIntoStmt*)inner, PREPARE_REUSE, nullptr);
        if (now) node = try_plan_prepare(q);
        break;
    case 407:
        q = parse_delete((DeleteStmt*)inner, PREPARE_REUSE, nullptr);
        if (now) node = try_plan_prepare(q);
        break;
    case 408:
        q = parse_update((UpdateStmt*)inner, PREPARE_REUSE, nullptr);
        if (!now || q->defer_plan) break;
        node = plan(session()->mem, q);
        if (has_null_param(q)) {
            free_plan(node);
            node = nullptr;
        }
        break;
    case 409: {
        auto* s = (SelectStmt*)inner;
        // SELECT ... INTO a table makes a table: not DML for PREPARE.
        if (s->into_table) return nullptr;
        q = s->op != SETOP_NONE ? parse_setop(nullptr, s, PREPARE_REUSE, nullptr)
                                : parse_select(nullptr, s, PREPARE_REUSE, nullptr);
        if (now) node = try_plan_prepare(q);
        break;
    }
    default: return nullptr;
    }
    *out = q;
    if (node) node->audits = audits.take(node->mem);
    return node;
}

DMLNode* prepare_stmt(PrepareStmt* stmt) {
    DBC* d = session();
    Thd* t = curr_thd();
    if (find_prepare(d, stmt->name, nullptr)) lm_raise(3, ERR_PREP_EXISTS, stmt->name);
    int32_t count = list_count(d);
    if (count >= max_prepare_num) lm_raise(3, ERR_PREP_TOO_MANY, count);
    uint64_t gen = auth_generation(t->db_id);
    int64_t analysed = sys_time_us;
    Query* q = nullptr;
    DMLNode* node = parse_and_plan_prepare(stmt, &q, false);
    // A plan made here belongs to the session until it is listed.
    struct Drop {
        DMLNode* node;
        ~Drop() {
            if (node) free_plan(node);
        }
    } drop{node};
    Node* inner = stmt->stmt;
    bool is_select = q && inner && nodeTag(inner) == T_SelectStmt;
    bool read_only = is_select && !((SelectStmt*)inner)->for_update;
    if (is_select) {
        if (node) send_field_descri(((SelectNode*)node)->targets, ((SelectNode*)node)->target_num);
        else send_query_descr(q);
    }
    if (q && q->req_params) send_param_descr(d, q);

    const char* raw = t->sql_text ? t->sql_text : "";
    int n = 0;
    DMLNode* rec;
    if (node) {
        rec = node;
        rec->name = mc_strdup(node->mem, stmt->name);
        rec->text = strconv(node->mem, session_cs(d), utf8(), raw, (int)strlen(raw), &n);
        rec->ref_count = 1;
        rec->plan_time = sys_time_us;
        rec->analysed_time = analysed;
        rec->auth_gen = gen;
    } else {
        rec = (DMLNode*)mcNewNode(d->mem, sizeof(DMLNode), q ? PREP_TEXT : PREP_OTHER);
        rec->name = mc_strdup(d->mem, stmt->name);
        rec->text = strconv(d->mem, session_cs(d), utf8(), raw, (int)strlen(raw), &n);
    }
    rec->read_only = read_only;
    auto* cell = (PrepCell*)mc_alloc0(d->mem, sizeof(PrepCell));
    cell->node = rec;
    drop.node = nullptr;
    pthread_mutex_t* m = prep_list_mutex(d);
    pthread_mutex_lock(m);
    xlist_append(&d->prepares, &cell->link);
    pthread_mutex_unlock(m);
    return rec;
}

void replace_pstmt(PrepCell* cell, DMLNode* node, const char* name) {
    DMLNode* old = cell->node;
    node->name = mc_strdup(node->mem, name);
    node->text = mc_strdup(node->mem, old->text);
    node->ref_count = 1;
    node->plan_time = sys_time_us;
    // Readers of other threads see the old record or the new one.
    pthread_mutex_t* m = prep_list_mutex(session());
    pthread_mutex_lock(m);
    cell->node = node;
    pthread_mutex_unlock(m);
    clear_running_if(old);
    release_pstmt(old);
}

DMLNode* reprepare_stmt(DMLNode* node) {
    DBC* d = session();
    Thd* t = curr_thd();
    int32_t saved_num = t->param_num;
    char* saved_text = t->sql_text;
    auto restore = [&] {
        t->param_num = saved_num;
        pthread_mutex_lock(&t->mutex);
        t->sql_text = saved_text;
        pthread_mutex_unlock(&t->mutex);
    };
    t->param_num = 0;
    DMLNode* fresh = nullptr;
    Query* q = nullptr;
    uint64_t gen = auth_generation(t->db_id);
    int64_t analysed = sys_time_us;
    PrepCell* cell = nullptr;
    try {
        char* text = text_for_session(d, node->text);
        pthread_mutex_lock(&t->mutex);
        t->sql_text = text;
        pthread_mutex_unlock(&t->mutex);
        List* stmts = parse_request(d, text);
        Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
        if (!first || nodeTag(first) != T_PrepareStmt) lm_raise(3, ERR_PREP_UNDEFINED, node->name);
        // The last cell of the name: the one a re-preparation replaces.
        for (XList* l = d->prepares.next; l && l != &d->prepares; l = l->next)
            if (name_eq(cell_of(l)->node->name, node->name)) cell = cell_of(l);
        if (!cell) lm_raise(3, ERR_PREP_UNDEFINED, node->name);
        auto* stmt = (PrepareStmt*)first;
        fresh = parse_and_plan_prepare(stmt, &q, true);
        if (fresh) {
            fresh->auth_gen = gen;
            fresh->analysed_time = analysed;
            if (nodeTag(stmt->stmt) == T_SelectStmt) fresh->read_only = !((SelectStmt*)stmt->stmt)->for_update;
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    if (!fresh) return nullptr;
    replace_pstmt(cell, fresh, cell->node->name);
    return fresh;
}

void lock_dml_objs(DMLNode* node) {
    bool ro_select = node->tag == T_SelectNode && node->read_only;
    int32_t timeout = stmt_lock_wait_ms(node->lock_wait);
    for (List* c = node->deps; c; c = c->next) {
        auto* dep = (PlanDep*)c->datum.ptr;
        // A synonym is looked at, not locked: the statement's analysis
        // takes no lock on it either; a name that hides none names nothing.
        if (dep->is_synonym || dep->is_shadow) continue;
        uint64_t lid = OBJ_LOCK_KIND | (uint64_t)dep->db_id << 32 | dep->obj_id;
        int32_t mode = dep->is_table ? (ro_select ? LOCK_IS : LOCK_IX) : LOCK_S;
        if (glock(lid, mode, timeout) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_BUSY);
    }
}

bool check_objs_cache_change(DMLNode* node) {
    // A plan that reads a table through an index cannot serve a snapshot
    // that may miss a removal of its entries, and one planned without a
    // table's indexes for such a snapshot is planned again for the next.
    if (node->snap_refused) return true;
    for (List* c = node->deps; c; c = c->next) {
        auto* dep = (PlanDep*)c->datum.ptr;
        if (dep->is_shadow) {
            // An object made under the name in that schema hides the
            // public synonym the statement went through. The name is looked
            // up only when names have moved in the database since it was
            // last found free: the generation read before the look-up is
            // the one a miss records, so a name that lands while it runs
            // moves the generation again once it can be seen.
            uint64_t gen = name_generation((int32_t)dep->db_id);
            if (__atomic_load_n(&dep->name_gen, __ATOMIC_ACQUIRE) == gen) continue;
            if (get_obj_info_nosyo((int32_t)dep->db_id, dep->schema_id, dep->name).obj_type != 0) return true;
            __atomic_store_n(&dep->name_gen, gen, __ATOMIC_RELEASE);
            continue;
        }
        if (dep->obj_id == DUAL_OBJ_ID) continue;
        if (dep->is_synonym) {
            // Dropped, replaced or pointed elsewhere: no longer cached, or
            // cached again since the analysis began (it holds no lock on
            // them, so a replacement may land while it runs).
            int64_t loaded = 0;
            if (!cache_synonym_time((int32_t)dep->db_id, (int32_t)dep->obj_id, &loaded) ||
                loaded >= node->analysed_time)
                return true;
            continue;
        }
        // The session's own temporary table, the cached definition of a
        // global temporary table, or the cached object. Only a global
        // temporary table has a cached definition (cache_stub), so the
        // object is looked up first and the definitions only for an object
        // that is not a plain one: a call through a plain table looks
        // nothing up in vain.
        auto* o = (LMDBObj*)get_temp_table((int32_t)dep->db_id, (int32_t)dep->obj_id);
        if (!o) {
            o = (LMDBObj*)cache_get_obj((int32_t)dep->db_id, (int32_t)dep->obj_id);
            if (!o || (o->obj_type == OBJ_TABLE && ((Table*)o)->temp_type != TEMP_NONE))
                if (auto* def = (LMDBObj*)cache_get_temp_tab((int32_t)dep->db_id, (int32_t)dep->obj_id)) o = def;
        }
        if (!o || o->change_time >= node->plan_time) return true;
        if (dep->is_table && snapshot_misses_removals((int32_t)dep->db_id, (int32_t)dep->obj_id)) return true;
    }
    return auth_generation(curr_thd()->db_id) != node->auth_gen;
}

void oper_temp_table_ref(int32_t db, int32_t table_id, bool add) {
    Table* t = get_temp_table(db, table_id);
    if (!t) return;
    if (add)
        t->ref_count++;
    else if (t->ref_count > 0)
        t->ref_count--;
}

void oper_lock_ref(Scan* s, bool add) {
    while (s) {
        Scan* in[2];
        if (s->kind == 823) {
            s = ((WithRef*)s)->wq->plan;  // the tables the WITH query reads
            continue;
        }
        if (int k = analytic_inputs(s, in); k >= 0) {
            for (int i = 0; i + 1 < k; i++) oper_lock_ref(in[i], add);
            s = k ? in[k - 1] : nullptr;
            continue;
        }
        switch (s->kind) {
        case 811: case 813: case 814: case 815: case 816: case 817: case 818: case 819: case 822: {
            auto* ts = (TabScan*)s;
            Table* tab = ts->table;
            lock_table_ref(tab ? tab->head.db_id : ts->db_id, tab ? tab->head.obj_id : ts->table_id, tab, add);
            return;
        }
        case K_NEST_JOIN:
            oper_lock_ref(((NestJoin*)s)->outer, add);
            s = ((NestJoin*)s)->inner;
            break;
        case K_HASH_JOIN:
            oper_lock_ref(((HashJoin*)s)->outer, add);
            s = ((HashJoin*)s)->inner;
            break;
        case K_SET_OPER:
            oper_lock_ref(((SetOper*)s)->left, add);
            s = ((SetOper*)s)->right;
            break;
        case K_HASH_LINK:
        case K_IDX_LINK:
            oper_lock_ref(((HashLink*)s)->outer, add);
            s = ((HashLink*)s)->subquery;
            break;
        case K_IDX_JOIN:
            oper_lock_ref(((IndexJoin*)s)->outer, add);
            s = (Scan*)((IndexJoin*)s)->inner;
            break;
        case K_MERGE_JOIN:
            oper_lock_ref(((MergeJoin*)s)->outer, add);
            s = ((MergeJoin*)s)->inner;
            break;
        case K_SUB_QRY: s = ((SubQry*)s)->plan; break;
        case K_SORT_GROUP: s = ((SortGroup*)s)->input; break;
        case K_HASH_GROUP: s = ((HashGroup*)s)->input; break;
        case K_AGGR: s = ((Aggr*)s)->input; break;
        case K_ORDER_BY: s = ((OrderBy*)s)->child; break;
        case K_DISTINCT: s = ((Distinct*)s)->input; break;
        case K_LIMIT: s = ((LimitScan*)s)->input; break;
        default: return;
        }
    }
}

void oper_lock_ref(DMLNode* node, bool add) {
    // Only SELECT plans are held by cursors; the DML plans' own targets
    // join here with their planners.
    if (node->tag != T_SelectNode) return;
    oper_lock_ref(((SelectNode*)node)->root, add);
    // A table that only an expression reads (a scalar sub-query in the
    // select list, a sub-link left in a filter) is on no operator of the
    // tree, yet the open cursor reads it at every fetch: the plan's
    // dependencies hold it too, or it could be dropped under the cursor.
    for (List* c = node->deps; c; c = c->next) {
        auto* dep = (PlanDep*)c->datum.ptr;
        if (!dep->is_table || dep->obj_id == DUAL_OBJ_ID) continue;
        // A session's temporary table has no lock: its use count holds it,
        // counted for the plan's dependency as for each operator reading it.
        if (get_temp_table((int32_t)dep->db_id, (int32_t)dep->obj_id)) {
            oper_temp_table_ref((int32_t)dep->db_id, (int32_t)dep->obj_id, add);
            continue;
        }
        uint64_t lid = OBJ_LOCK_KIND | (uint64_t)dep->db_id << 32 | dep->obj_id;
        // A table of the catalog is locked by the transaction that planned
        // or called the plan.
        if (!add) dec_lock_ref(lid);
        else if (trans_get_owner(lid | GLOCK_BIT)) inc_lock_ref(lid);
    }
}

void dml_prepare_call(ExePrepareStmt* stmt) {
    DBC* d = session();
    Thd* t = curr_thd();
    // Values come from the request's parameter block only.
    if (stmt->args) lm_raise(3, ERR_NO_SUPPORT);
    DMLNode* rec = find_prepare(d, stmt->name, nullptr);
    if (!rec) no_plan(stmt->name);
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    tx_model->begin_command(rec->read_only);
    if (rec->tag == PREP_TEXT) {
        DMLNode* node = parse_and_plan(curr_mem(), rec->text, true, true);
        if (!node) no_plan(stmt->name);
        set_running(rec);
        exec_dml(node, true);
        return;
    }
    if (rec->tag == PREP_OTHER) {
        if (t->params && t->param_num > 0) lm_raise(3, ERR_DDL_WITH_PARAMS);
        set_running(rec);
        PrepareStmt* again = reparse(d, rec);
        run_command(again->stmt);
        return;
    }
    // The call is audited from here on, so a failure to lock or to
    // re-prepare leaves its row too; a re-preparation registers nothing.
    set_running(rec);
    reg_prepared_audits(rec->audits);
    lock_dml_objs(rec);
    DMLNode* node = rec;
    if (check_objs_cache_change(rec)) {
        node = reprepare_stmt(rec);
        if (!node) no_plan(stmt->name);
        set_running(node);  // the re-prepared plan runs in its place
    }
    exec_dml(node, true);
}

void deallocate(DeallocateStmt* stmt) {
    DBC* d = session();
    PrepCell* cell = nullptr;
    if (!find_prepare(d, stmt->name, &cell)) lm_raise(3, ERR_PREP_NO_NAME, stmt->name);
    drop_cell(d, cell);
}

void close_all_prepares(DBC* d) {
    while (d->prepares.next && d->prepares.next != &d->prepares) drop_cell(d, cell_of(d->prepares.next));
}

// ---- the statements as the dispatcher runs them ---------------------------------

void run_prepare_stmt(PrepareStmt* stmt) {
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    tx_model->begin_command(true);
    prepare_stmt(stmt);
    tx_model->end_command();
}

void run_call_prepare(ExePrepareStmt* stmt) {
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    if (stmt->cursor) dml_prepare_call_as_cursor(stmt);
    else dml_prepare_call(stmt);
    tx_model->end_command();
}

void run_close_cursor(CloseCursorStmt* stmt) {
    close_cursor(session(), stmt->name);
    if (tx_model) tx_model->end_command();
}
