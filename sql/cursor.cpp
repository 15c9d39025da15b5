// Cursors (cursor.h): DECLARE over a SELECT or a prepared SELECT, OPEN,
// FETCH in portions, CLOSE, the call of a prepared SELECT into a cursor,
// and the session's cursor list.
#include "sql/cursor.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "catalog/cscan.h"
#include "catalog/quota.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "catalog/table.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec_change.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/plan_int.h"
#include "sql/prepare.h"
#include "sql/query.h"
#include "sql/parser.h"
#include "sql/raw_nodes.h"
#include "charset/charset.h"
#include "storage/buffer.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

// Error rows without a name in the error table.
enum {
    ERR_CURSOR_QUOTA = 1037,    // 3104 创建的Cursor数超过配额
    ERR_PREP_NOT_FOUND = 523,   // 19096 找不到预定义语句%s
    ERR_CURSOR_MISSING = 536,   // 19099 游标%s不存在
    ERR_CURSOR_ARGS = 537,      // 10023 游标%s形实参数个数不相等
    ERR_CURSOR_ARG_TYPE = 538,  // 10024 游标%s的形实参数类型不兼容
    ERR_CURSOR_NOT_OPEN = 542,  // 19102 游标%s未打开
    ERR_CURSOR_READ_ONLY = 657, // 19148 游标%s是只读游标
    ERR_CURSOR_NOT_POSITIONED = 666, // 5143: UPDATE at a cursor not over the table
    ERR_CURSOR_NOT_MADE = 1071, // a procedural cursor's text is no query
};

constexpr NodeTag T_Cursor = (NodeTag)879;
// Declared cursors: binned contexts of 2,048-byte blocks, owner tag 104.
constexpr uint32_t CURSOR_BLOCK = 2048;
constexpr int32_t CURSOR_MEM_TAG = 104;

DBC* session() {
    DBC* d = curr_thd()->dbc;
    if (!d || !d->mem) lm_raise(3, ERR_NO_SUPPORT);
    return d;
}

Cursor* cursor_of(XList* l) { return XLIST_ENTRY(l, Cursor, link); }

int32_t cursor_count(DBC* d) {
    int32_t n = 0;
    for (XList* l = d->cursors.next; l && l != &d->cursors; l = l->next) n++;
    return n;
}

// The parameter values of the request, copied into the cursor's context
// (names copied, values with buffers of their own).
void copy_params(Cursor* c) {
    Thd* t = curr_thd();
    auto* src = (LMParam*)t->params;
    int32_t n = src ? t->param_num : 0;
    c->params = nullptr;
    c->param_num = n;
    if (n <= 0) return;
    c->params = (LMParam*)mc_alloc0(c->mem, (uint32_t)(sizeof(LMParam) * (size_t)n));
    for (int32_t i = 0; i < n; i++) {
        LMParam* p = &c->params[i];
        p->type = src[i].type;
        p->decl_type = src[i].decl_type;  // the procedure's type, alive as long as its image
        p->kind = src[i].kind;
        p->data_len = src[i].data_len;
        p->name = mc_strdup(c->mem, src[i].name);
        if (!var_is_null(&src[i].value)) CopyVar(c->mem, &p->value, &src[i].value);
    }
}

// A formal parameter of a declaration: its name, type and mode, kept in
// the cursor's context for the arguments of each OPEN.
struct CursorFormal {
    char* name;
    TType* type;
    int32_t len;
    int32_t mode;
};

void keep_formals(Cursor* c, List* params) {
    c->formals = nullptr;
    for (List* l = params; l; l = l->next) {
        auto* f = (FuncArg*)l->datum.ptr;
        auto* k = (CursorFormal*)mc_alloc0(c->mem, sizeof(CursorFormal));
        k->name = mc_strdup(c->mem, f->name);
        k->len = -1;
        k->type = f->type ? parse_typenam(curr_thd()->db_id, f->type, &k->len) : nullptr;
        k->mode = f->mode;
        c->formals = mc_lappend(c->mem, c->formals, k);
    }
}

// OPEN's arguments: each analysed on its own, cast to its formal's type
// (538 when it cannot be), computed, and kept as the cursor's parameters
// under the formal's name and position, which the cursor's plan reads.
void bind_args(Cursor* c, List* args) {
    int32_t n = length(args);
    auto* vals = (LMParam*)mc_alloc0(c->mem, (uint32_t)(sizeof(LMParam) * (size_t)(n > 0 ? n : 1)));
    Query* q = make_query(nullptr, CMD_SELECT);
    q->wait = -1;
    int32_t i = 0;
    for (List *a = args, *f = c->formals; a && f; a = a->next, f = f->next, i++) {
        auto* fm = (CursorFormal*)f->datum.ptr;
        if (!fm->type) lm_raise(3, ERR_CURSOR_ARG_TYPE, c->name);
        Expr* e = parse_expr(q, (Node*)a->datum.ptr);
        try {
            e = cast_expr(q, e, fm->type, fm->len);
        } catch (LMEx& x) {
            if (x.level > 3) throw;
            clear_thd_error();
            lm_raise(3, ERR_CURSOR_ARG_TYPE, c->name);
        }
        int32_t size = 0;
        Eval* ev = plan_expr_sized(curr_mem(), e, &size);
        char* work = (char*)mc_alloc0(curr_mem(), (uint32_t)size);
        LMVar cell{};
        struct Release {
            LMVar* v;
            ~Release() { ReleaseVar(v); }
        } release{&cell};
        if (ev) compute_expr(ev, &cell, work);
        LMParam* p = &vals[i];
        p->type = fm->type->type_id;
        p->kind = fm->mode;
        p->name = mc_strdup(c->mem, fm->name);
        if (!var_is_null(&cell)) CopyVar(c->mem, &p->value, &cell);
        p->data_len = var_is_null(&cell) ? 0 : (int32_t)p->value.len;
    }
    c->params = vals;
    c->param_num = n;
}

void release_res(ThdRes& r) {
    if (r.kind == RES_MUTEX) {
        pthread_mutex_unlock((pthread_mutex_t*)r.ptr);
    } else if (r.kind == RES_BUFFER) {
        auto* b = (Buffer*)r.ptr;
        if (b->is_swap) nochk_unlock_lbuff(b, 1);
        else nochk_unlock_buff(b, 1);
    }
    r.kind = 0;
    r.ptr = nullptr;
}

// The frame of one run of a cursor's operators (invariant 1 and 2 of
// cursor.h): the thread's statement context, request parameters and held
// resources are set aside and the cursor's made current. done() keeps what
// the run left in the cursor; so does leaving without it (an error passes):
// the cursor's operators still count on what they hold, and left on the
// thread a pin outlived the cursor (nothing released it), stopping every
// later writer of its block.
class CursorRun {
public:
    explicit CursorRun(Cursor* c) : t_(curr_thd()), c_(c) {
        saved_mem_ = t_->curr_mem;
        saved_params_ = t_->params;
        saved_num_ = t_->param_num;
        t_->curr_mem = c->mem;
        t_->params = c->params;
        t_->param_num = c->param_num;
        mark_ = t_->res_num;
        for (int32_t i = 0; i < c->res_num && t_->res_num < THD_RES_MAX; i++) t_->res_stack[t_->res_num++] = c->res[i];
        c->res_num = 0;
    }
    void done() {
        done_ = true;
        int32_t n = t_->res_num - mark_;
        int32_t keep = n < CURSOR_RES_MAX ? n : CURSOR_RES_MAX;
        for (int32_t i = 0; i < keep; i++) c_->res[i] = t_->res_stack[mark_ + i];
        c_->res_num = keep;
        // More than a cursor keeps: released at once (a paused operator
        // should hold none).
        for (int32_t i = keep; i < n; i++) release_res(t_->res_stack[mark_ + i]);
        t_->res_num = mark_;
    }
    ~CursorRun() {
        if (!done_) done();
        t_->curr_mem = saved_mem_;
        t_->params = saved_params_;
        t_->param_num = saved_num_;
    }
    CursorRun(const CursorRun&) = delete;
    CursorRun& operator=(const CursorRun&) = delete;

private:
    Thd* t_;
    Cursor* c_;
    MemCtx* saved_mem_;
    void* saved_params_;
    int32_t saved_num_;
    int32_t mark_;
    bool done_ = false;
};

List* callbacks_of(Cursor* c) { return c->node ? c->node->callbacks : c->callbacks; }

// The plan's LIMIT of a plan without operators (SELECT without FROM).
bool rootless_has_row(Cursor* c) {
    auto* s = c->node ? (SelectNode*)c->node : c->own;
    return !s || s->limit != 0;
}

void compute_positions(Cursor* c) {
    for (int32_t k = 0; k < c->pos_num; k++) {
        CursorPos* p = &c->pos[k];
        LMVar v{};
        compute_expr(p->rowid, &v, c->work);
        p->valid = !var_is_null(&v) && v.len == sizeof p->at;
        if (p->valid) memcpy(p->at, var_data(&v), sizeof p->at);
        ReleaseVar(&v);
    }
}

void compute_row(Cursor* c) {
    for (int32_t i = 0; i < c->target_num; i++) {
        ReleaseVar(&c->cells[i]);
        memset(&c->cells[i], 0, sizeof(LMVar));
        compute_expr(c->targets[i].eval, &c->cells[i], c->work);
    }
    compute_positions(c);
}

// The root's next row, past the rows the cursor's own updates moved
// (CursorPos::moved): each row comes once. Through a view kept whole
// (KeptLock) the base row is locked and read, made current in cur for
// compute_row; a row that no longer meets the view's conditions is passed
// over.
bool next_row(Cursor* c, std::optional<chg::CurrentRow>& cur) {
    bool any = false;
    for (int32_t k = 0; k < c->pos_num; k++) any |= c->pos[k].moved != nullptr;
    auto* s = c->node ? (SelectNode*)c->node : c->own;
    const KeptLock* kept = s ? s->kept_lock : nullptr;
    for (;;) {
        cur.reset();
        if (!c->root->next(c->work)) return false;
        if (any) {
            compute_positions(c);
            bool seen = false;
            for (int32_t k = 0; k < c->pos_num && !seen; k++) {
                CursorPos* p = &c->pos[k];
                seen = p->moved && p->valid && chg::moved_here(*p->moved, ROWID{{p->at[0], p->at[1]}});
            }
            if (seen) continue;
        }
        if (kept && !chg::lock_kept_row(kept, c->root, c->work, &c->kept_mem, cur)) continue;
        return true;
    }
}

CursorPos* position_of(Cursor* c, Table* t) {
    for (int32_t k = 0; k < c->pos_num; k++) {
        Table* pt = c->pos[k].table;
        if (pt == t || (pt && t && pt->head.db_id == t->head.db_id && pt->head.obj_id == t->head.obj_id))
            return &c->pos[k];
    }
    return nullptr;
}

// The base tables of a FROM item, joins entered.
void base_relations(Relation* r, List*& out) {
    if (r->tag == T_RSubJoin) {
        base_relations(r->left, out);
        base_relations(r->right, out);
    } else if (r->tag == T_RTable && r->object) {
        out = lappend(out, r);
    }
}

// Init and begin of the operators of an opened cursor (inside its frame).
void start_rows(Cursor* c) {
    // The cursor's tables were opened and locked at its declaration: a read
    // committed command's clock is drawn at its first open (no later open
    // of the command draws another).
    tm_command_reads();
    dml_prepare_compute(c->mem, callbacks_of(c));
    memset(c->work, 0, (size_t)c->work_size + 8);
    c->fetched = 0;
    for (int32_t k = 0; k < c->pos_num; k++) {  // a new open reads every row
        if (chg::PosSet* m = c->pos[k].moved) {
            m->release();
            mc_free(m);
        }
        c->pos[k].moved = nullptr;
    }
    if (!c->root) {
        c->state = rootless_has_row(c) ? CUR_FRESH : (CUR_FRESH | CUR_DONE);
        return;
    }
    c->root->init(c->work);
    c->state = c->root->begin(c->work) ? CUR_FRESH : (CUR_FRESH | CUR_DONE);
    c->root->pause(c->work);
}

// Up to limit rows as "R" (FETCH and the call into a cursor).
void send_rows(DBC* d, Cursor* c, int64_t limit) {
    try {
        for (int64_t sent = 0; sent < limit && !(c->state & CUR_DONE);) {
            std::optional<chg::CurrentRow> cur;
            if (c->root) {
                if (!next_row(c, cur)) {
                    c->state |= CUR_DONE;
                    break;
                }
            } else if (!(c->state & CUR_FRESH)) {
                c->state |= CUR_DONE;
                break;
            }
            c->fetched++;
            c->state = c->root ? 0 : CUR_DONE;
            compute_row(c);
            cur.reset();
            send_result_row(d, c->targets, c->target_num, c->cells);
            sent++;
        }
    } catch (...) {
        // A failed fetch pauses too: between statements the operators hold
        // no buffer (a writer of the block in this session would wait for
        // its own cursor). The fetch's error is the one that goes on.
        if (c->root) try {
                c->root->pause(c->work);
            } catch (...) {
            }
        throw;
    }
    if (c->root) c->root->pause(c->work);
}

// Cursor serials of the process: a value names a cursor by it.
std::atomic<uint64_t> cursor_serial{0};

// A new record with its own context, listed nowhere yet.
Cursor* new_cursor(DBC* d, const char* name) {
    MemCtx* mem = create_bin_mem(d->mem, CURSOR_BLOCK, false, CURSOR_MEM_TAG);
    auto* c = (Cursor*)mcNewNode(d->mem, sizeof(Cursor), T_Cursor);
    c->mem = mem;
    c->name = mc_strdup(mem, name);
    c->last_fetch = 255;
    c->kind = 1;
    c->serial = cursor_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    return c;
}

// Frees a record that is listed nowhere: its plan references, resources,
// context and the record.
void free_cursor(Cursor* c) {
    if (c->node) {
        oper_lock_ref(c->node, false);
        release_pstmt(c->node);
        c->node = nullptr;
    } else if (c->own) {
        oper_lock_ref(static_cast<DMLNode*>(c->own), false);
        c->own = nullptr;
    }
    for (int32_t i = 0; i < c->res_num; i++) release_res(c->res[i]);
    c->res_num = 0;
    chg::free_locked(c->kept_mem);
    clr_bin_mem_context(c->mem);
    mc_free(c->mem);
    mc_free(c);
}

// Allocates the work area and the cells of a planned cursor.
void make_room(Cursor* c) {
    c->work = (char*)mc_alloc0(c->mem, (uint32_t)c->work_size + 8);
    c->cells = (LMVar*)mc_alloc0(c->mem, (uint32_t)(sizeof(LMVar) * (size_t)(c->target_num > 0 ? c->target_num : 1)));
}

void take_plan(Cursor* c, SelectNode* s) {
    c->root = s->root;
    c->targets = s->targets;
    c->target_num = s->target_num;
    c->work_size = s->work_size;
    make_room(c);
}

// The current plan node of the thread while a cursor is planned: the
// planner registers prepare-compute callbacks on it.
struct PlanNodeGuard {
    Thd* t;
    void* saved;
    explicit PlanNodeGuard(void* node) : t(curr_thd()), saved(t->plan_node) { t->plan_node = node; }
    ~PlanNodeGuard() { t->plan_node = saved; }
};

// DECLARE's checks of the name and the limits.
void check_new_cursor(DBC* d, const char* name) {
    if (find_cursor(d, name)) lm_raise(3, ERR_CURSOR_EXIST, name);
    int32_t n = cursor_count(d);
    int32_t quota = d->quota.slot[QUOTA_CURSOR];
    if (quota >= 0 && n >= quota) lm_raise(3, ERR_CURSOR_QUOTA);
    if (n >= max_cursor_num) lm_raise(3, ERR_19243, max_cursor_num);
}

// The prepared SELECT a declaration names, planned and locked; the node
// and its FOR UPDATE flag.
DMLNode* prepared_select(DBC* d, const char* name, bool* for_update) {
    DMLNode* rec = find_prepare(d, name, nullptr);
    DMLNode* node = nullptr;
    if (rec && rec->tag == PREP_TEXT) {
        node = parse_and_plan(d->mem, rec->text, true, true);
        *for_update = !rec->read_only;
    } else if (rec && rec->tag == T_SelectNode) {
        lock_dml_objs(rec);
        node = check_objs_cache_change(rec) ? reprepare_stmt(rec) : rec;
        *for_update = node && !node->read_only;
    }
    if (!node || node->tag != T_SelectNode) {
        // A node planned for this cursor alone is nobody else's.
        if (node && node->ref_count == 0) {
            MemCtx* m = node->mem;
            clear_link_mem(m);
            mc_free(m);
        }
        lm_raise(3, ERR_PREP_NOT_FOUND, name);
    }
    return node;
}

// DECLARE over a prepared statement (also the call into a cursor): the
// record holds the shared plan and a copy of the request's parameters.
Cursor* declare_prepared(DBC* d, const char* name, const char* prepared) {
    bool for_update = false;
    DMLNode* node = prepared_select(d, prepared, &for_update);
    node->ref_count++;
    Cursor* c = nullptr;
    try {
        tx_model->begin_command(!for_update);
        reg_prepared_audits(node->audits);
        c = new_cursor(d, name);
        c->node = node;
        c->for_update = for_update;
        oper_lock_ref(node, true);
    } catch (...) {
        if (c) free_cursor(c);
        else release_pstmt(node);
        throw;
    }
    try {
        PlanNodeGuard g(c);
        take_plan(c, (SelectNode*)node);
        copy_params(c);
        tm_command_reads();  // its plan's objects are locked: the clock, before it computes
        dml_prepare_compute(node->mem, node->callbacks);
    } catch (...) {
        free_cursor(c);
        throw;
    }
    return c;
}

// begin: a client's DECLARE begins its command; procedural code runs
// inside the command of its block or call.
Cursor* declare_select(DBC* d, CursorDef* def, bool begin = true) {
    SelectStmt* s = def->query;
    bool for_update = s->for_update != nullptr;
    if (begin) tx_model->begin_command(!for_update);
    else if (for_update) tm_command_writes();  // the rows it locks are a write
    // A formal's name in the query reads the parameter of its position.
    Query* q = s->op != SETOP_NONE ? parse_setop(nullptr, s, PREPARE_CURSOR, def->params)
                                   : parse_select(nullptr, s, PREPARE_CURSOR, def->params);
    if (!q) lm_raise(3, ERR_NO_SUPPORT);
    Cursor* c = new_cursor(d, def->name);
    try {
        PlanNodeGuard g(c);
        keep_formals(c, def->params);
        c->for_update = for_update;
        c->positioned = for_update && !q->aggrs && !q->group_keys && !q->distinct && !q->setop;
        // A positioned cursor reads the ROWID of each base table as hidden
        // outputs after the select list. A view's (or derived table's) base
        // tables whose rows are its rows are positioned through hidden
        // columns of its own, and their scans lock the rows they deliver.
        int32_t visible = length(q->targets);
        List* bases = nullptr;
        List* rowids = nullptr;
        if (c->positioned)
            for (List* l = q->from; l; l = l->next) {
                auto* item = (Relation*)l->datum.ptr;
                List* under = nullptr;
                if (item->tag == T_RSubQry) {
                    kept_base_rels(item, &under);
                    for (List* b = under; b; b = b->next) {
                        auto* base = (Relation*)b->datum.ptr;
                        base->for_update = 1;
                        bases = lappend(bases, base);
                        rowids = lappend(rowids, get_field_ref(q, item, kept_expose(item, base, PSEUDO_ROWID)));
                    }
                    continue;
                }
                base_relations(item, under);
                for (List* b = under; b; b = b->next) {
                    bases = lappend(bases, b->datum.ptr);
                    rowids = lappend(rowids, get_field_ref(q, (Relation*)b->datum.ptr, PSEUDO_ROWID));
                }
            }
        for (List* l = rowids; l; l = l->next)
            if (!member(l->datum.ptr, q->targets)) q->targets = lappend(q->targets, l->datum.ptr);
        auto* own = (SelectNode*)plan(c->mem, q);
        if (!own || own->tag != T_SelectNode) lm_raise(3, ERR_NO_SUPPORT);
        oper_lock_ref(static_cast<DMLNode*>(own), true);
        // From here on, freeing the cursor gives the references back.
        c->own = own;
        take_plan(c, own);
        c->target_num = visible;
        c->pos_num = length(bases);
        if (c->pos_num) {
            c->pos = (CursorPos*)mc_alloc0(c->mem, (uint32_t)(sizeof(CursorPos) * (size_t)c->pos_num));
            int32_t k = 0;
            for (List* l = bases, *r = rowids; l; l = l->next, r = r->next, k++) {
                c->pos[k].table = (Table*)((Relation*)l->datum.ptr)->object;
                c->pos[k].rowid = plan_expr(c->mem, (Expr*)r->datum.ptr);
            }
        }
    } catch (...) {
        free_cursor(c);
        throw;
    }
    return c;
}

// The SELECT ... FOR UPDATE of a prepared statement, parsed anew from its
// text in the current context; null for any other prepared statement. Its
// shared plan keeps no row positions: a cursor over it plans the text as a
// DECLARE over the SELECT does, with the hidden ROWID outputs that WHERE
// CURRENT OF reads.
SelectStmt* prepared_for_update(DBC* d, const char* name) {
    DMLNode* rec = find_prepare(d, name, nullptr);
    if (!rec || rec->read_only || !rec->text || (rec->tag != PREP_TEXT && rec->tag != T_SelectNode)) return nullptr;
    Thd* t = curr_thd();
    void* saved_errors = t->parse_errors;
    t->parse_errors = nullptr;
    List* stmts = nullptr;
    try {
        raw_parse(rec->text, &lm_charset_utf8_general_ci, true, &stmts);
    } catch (...) {
        t->parse_errors = saved_errors;
        throw;
    }
    bool bad = !stmts || t->parse_errors;
    t->parse_errors = saved_errors;
    if (bad) return nullptr;
    auto* n = (Node*)stmts->datum.ptr;
    if (n && nodeTag(n) == T_PrepareStmt) n = ((PrepareStmt*)n)->stmt;
    if (!n || nodeTag(n) != T_SelectStmt || !((SelectStmt*)n)->for_update) return nullptr;
    return (SelectStmt*)n;
}

// DECLARE (and the call into a cursor) over a prepared statement: a
// SELECT ... FOR UPDATE is planned with its row positions, any other keeps
// the shared plan. Either way the cursor takes the request's values and
// the formals written with the declaration.
Cursor* declare_over_prepared(DBC* d, const char* name, const char* prepared, List* formals) {
    if (SelectStmt* s = prepared_for_update(d, prepared)) {
        CursorDef def{};
        def.name = (char*)name;
        def.query = s;
        def.params = formals;
        Cursor* c = declare_select(d, &def);
        try {
            copy_params(c);
        } catch (...) {
            free_cursor(c);
            throw;
        }
        return c;
    }
    Cursor* c = declare_prepared(d, name, prepared);
    try {
        keep_formals(c, formals);
    } catch (...) {
        free_cursor(c);
        throw;
    }
    return c;
}

void list_cursor(DBC* d, Cursor* c) {
    pthread_mutex_t* m = prep_list_mutex(d);
    pthread_mutex_lock(m);
    xlist_append(&d->cursors, &c->link);
    pthread_mutex_unlock(m);
}

void unlist_cursor(DBC* d, Cursor* c) {
    if (d->cursor_hit == c) d->cursor_hit = nullptr;
    if (!c->link.next) return;
    pthread_mutex_t* m = prep_list_mutex(d);
    pthread_mutex_lock(m);
    xlist_remove(&c->link);
    pthread_mutex_unlock(m);
}

}  // namespace

Cursor* find_cursor(DBC* d, const char* name) {
    if (!name) return nullptr;
    for (XList* l = d->cursors.next; l && l != &d->cursors; l = l->next)
        if (name_eq(cursor_of(l)->name, name)) return cursor_of(l);
    return nullptr;
}

void create_cursor(CursorDef* def) {
    DBC* d = session();
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    check_new_cursor(d, def->name);
    Cursor* c = def->prepared ? declare_over_prepared(d, def->name, def->prepared, def->params) : declare_select(d, def);
    c->kind = def->kind;
    list_cursor(d, c);
    send_field_descri(c->targets, c->target_num);
}

void open_cursor(OpenCursorStmt* stmt) {
    DBC* d = session();
    Cursor* c = find_cursor(d, stmt->name);
    if (!c) lm_raise(3, ERR_CURSOR_MISSING, stmt->name);
    if (c->is_open) return;
    // OPEN ... FOR a statement belongs to procedural code.
    if (stmt->sql || stmt->query) lm_raise(3, ERR_NO_SUPPORT);
    if (stmt->args && length(stmt->args) != length(c->formals)) lm_raise(3, ERR_CURSOR_ARGS, c->name);
    Thd* t = curr_thd();
    if (stmt->args) bind_args(c, stmt->args);
    else if (t->params && t->param_num > 0) copy_params(c);
    CursorRun run(c);
    start_rows(c);
    run.done();
    c->is_open = 1;
    c->last_fetch = 255;
}

bool cursor_next(Cursor* c, bool pause) {
    DBC* d = curr_thd()->dbc;
    CursorRun run(c);
    bool row = !(c->state & CUR_DONE);
    std::optional<chg::CurrentRow> cur;
    if (row && c->root) row = next_row(c, cur);
    if (row && !c->root && !(c->state & CUR_FRESH)) row = false;
    if (!row) {
        c->last_fetch = 0;
        c->state |= CUR_DONE;
        if (d) d->found = 0;
    } else {
        compute_row(c);
        cur.reset();
        c->last_fetch = 1;
        c->state = c->root ? 0 : CUR_DONE;
        c->fetched++;
        if (d) {
            d->row_count = c->fetched;
            d->found = 1;
        }
    }
    if (pause && c->root) c->root->pause(c->work);
    run.done();
    return row;
}

void cursor_fetch(FetchStmt* stmt) {
    DBC* d = session();
    Cursor* c = find_cursor(d, stmt->cursor);
    if (!c) lm_raise(3, ERR_CURSOR_NO_EXIST, stmt->cursor);
    if (!c->is_open) lm_raise(3, ERR_CURSOR_NOT_OPEN, c->name);
    // FETCH ... INTO belongs to procedural code.
    if (stmt->into_list) lm_raise(3, ERR_NO_SUPPORT);
    int64_t limit = stmt->rows == 0 ? INT_MAX : stmt->rows;
    {
        CursorRun run(c);
        send_field_descri(c->targets, c->target_num);
        if (limit > 0) send_rows(d, c, limit);
        run.done();
    }
    if (c->state & CUR_DONE) {
        close_cursor(d, c);
        tx_model->end_command();
    }
}

void dml_prepare_call_as_cursor(ExePrepareStmt* stmt) {
    DBC* d = session();
    if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
    if (stmt->args) lm_raise(3, ERR_NO_SUPPORT);
    check_new_cursor(d, stmt->cursor);
    Cursor* c = declare_over_prepared(d, stmt->cursor, stmt->name, nullptr);
    list_cursor(d, c);
    send_field_descri(c->targets, c->target_num);
    {
        CursorRun run(c);
        start_rows(c);
        if (stmt->rows > 0) send_rows(d, c, stmt->rows);
        run.done();
    }
    c->is_open = 1;
    if (c->state & CUR_DONE) {
        close_cursor(d, c);
        tx_model->end_command();
    }
}

void close_cursor(DBC* d, const char* name) {
    if (Cursor* c = find_cursor(d, name)) close_cursor(d, c);
}

void close_cursor(DBC* d, Cursor* c) {
    unlist_cursor(d, c);
    // The record is freed whatever the stop raises; the error goes on.
    struct Free {
        Cursor* c;
        ~Free() { free_cursor(c); }
    } release{c};
    if (c->is_open && c->root) {
        c->is_open = 0;
        CursorRun run(c);
        c->root->stop(c->work);
        c->root->clean(c->work);
        run.done();
    }
    c->is_open = 0;
}

void close_all_cursor(DBC* d) {
    while (d->cursors.next && d->cursors.next != &d->cursors) {
        Cursor* c = cursor_of(d->cursors.next);
        try {
            close_cursor(d, c);
        } catch (const LMEx& e) {
            reg_sys_trace("CURSOR", "closing cursor of session %d raised %d", d->session_id, e.idx);
            clear_thd_error();
        }
    }
}

int32_t session_cursor_count(DBC* d) { return d ? cursor_count(d) : 0; }

void set_cursor_value(LMVar* v, Cursor* c) {
    memset((void*)v, 0, sizeof *v);
    if (!c) return;
    v->flags = VAR_NOT_NULL;
    v->len = 8;
    v->value.u8 = c->serial;
}

Cursor* cursor_value(DBC* d, const LMVar* v) {
    if (!d || !v || var_is_null(v) || !d->cursors.next) return nullptr;
    if ((v->flags & (VAR_OUT_LINE | VAR_DESC)) || v->len != 8 || !v->value.u8) return nullptr;
    // A FETCH into n targets asks n times for one cursor in every row: the
    // one found last answers without a walk while it is listed.
    Cursor* hit = d->cursor_hit;
    if (hit && hit->serial == v->value.u8) return hit;
    for (XList* l = d->cursors.next; l && l != &d->cursors; l = l->next)
        if (cursor_of(l)->serial == v->value.u8) {
            d->cursor_hit = cursor_of(l);
            return d->cursor_hit;
        }
    return nullptr;
}

void keep_cursor(LMVar* v) {
    if (Cursor* c = cursor_value(curr_thd()->dbc, v)) c->proc = 0;
}

Cursor* create_proc_cursor(const char* name, const char* text) {
    DBC* d = session();
    Thd* t = curr_thd();
    void* saved_errors = t->parse_errors;
    t->parse_errors = nullptr;
    List* stmts = nullptr;
    try {
        raw_parse(text, &lm_charset_utf8_general_ci, false, &stmts);
    } catch (...) {
        t->parse_errors = saved_errors;
        throw;
    }
    bool bad = t->parse_errors != nullptr;
    t->parse_errors = saved_errors;
    if (bad) lm_raise(3, E_SYNTAX);
    if (!stmts) return nullptr;
    Node* n = (Node*)stmts->datum.ptr;
    if (!n || (int)nodeTag(n) != 409 || stmts->next) lm_raise(3, ERR_CURSOR_NOT_MADE);
    CursorDef def;
    memset((void*)&def, 0, sizeof def);
    def.name = (char*)(name && *name ? name : "$CURSOR");
    def.kind = 1;
    def.query = (SelectStmt*)n;
    // Later statements of the body see what earlier ones changed.
    if (t->curr_trans) t->curr_trans->curr_cid++;
    Cursor* c = declare_select(d, &def, false);
    c->proc = 1;
    try {
        copy_params(c);
    } catch (...) {
        free_cursor(c);
        throw;
    }
    list_cursor(d, c);
    return c;
}

void open_proc_cursor(Cursor* c) {
    DBC* d = session();
    {
        CursorRun run(c);
        start_rows(c);
        run.done();
    }
    c->is_open = 1;
    c->last_fetch = 255;
    d->found = 0;
    d->row_count = 0;
}

XList* proc_cursor_mark(DBC* d) {
    if (!d || !d->cursors.next) return nullptr;
    return d->cursors.prev;
}

void close_proc_cursors_after(DBC* d, XList* mark) {
    if (!d || !d->cursors.next || !mark) return;
    // Newer cursors follow the mark in the list. A mark that was closed
    // meanwhile no longer tells which are newer: then nothing is closed, so
    // a caller's cursor is never closed by its callee's end (the session's
    // end closes what is left).
    bool listed = mark == &d->cursors;
    for (XList* l = d->cursors.next; !listed && l != &d->cursors; l = l->next) listed = l == mark;
    if (!listed) return;
    for (;;) {
        Cursor* found = nullptr;
        for (XList* l = mark->next; l && l != &d->cursors; l = l->next)
            if (cursor_of(l)->proc) {
                found = cursor_of(l);
                break;
            }
        if (!found) return;
        try {
            close_cursor(d, found);
        } catch (const LMEx& e) {
            reg_sys_trace("CURSOR", "closing procedure cursor of session %d raised %d", d->session_id, e.idx);
            clear_thd_error();
        }
    }
}

int32_t list_proc_cursors(DBC* d, Cursor** out, int32_t cap) {
    if (!d || !d->cursors.next) return 0;
    int32_t n = 0;
    for (XList* l = d->cursors.next; l && l != &d->cursors; l = l->next) {
        if (!cursor_of(l)->proc) continue;
        if (n < cap) out[n] = cursor_of(l);
        n++;
    }
    return n;
}

void close_listed_cursors(DBC* d, Cursor* const* cs, int32_t n) {
    if (!d || !d->cursors.next) return;
    for (int32_t i = 0; i < n; i++) {
        bool listed = false;
        for (XList* l = d->cursors.next; !listed && l && l != &d->cursors; l = l->next) listed = cursor_of(l) == cs[i];
        if (!listed) continue;
        try {
            close_cursor(d, cs[i]);
        } catch (const LMEx& e) {
            reg_sys_trace("CURSOR", "closing procedure cursor of session %d raised %d", d->session_id, e.idx);
            clear_thd_error();
        }
    }
}

void close_proc_cursors(DBC* d) {
    if (!d || !d->cursors.next) return;
    for (;;) {
        Cursor* found = nullptr;
        for (XList* l = d->cursors.next; l && l != &d->cursors; l = l->next)
            if (cursor_of(l)->proc) {
                found = cursor_of(l);
                break;
            }
        if (!found) return;
        try {
            close_cursor(d, found);
        } catch (const LMEx& e) {
            reg_sys_trace("CURSOR", "closing procedure cursor of session %d raised %d", d->session_id, e.idx);
            clear_thd_error();
        }
    }
}

Cursor* current_of_cursor(const char* name, Relation* target, bool for_delete) {
    DBC* d = curr_thd()->dbc;
    Cursor* c = d && d->mem ? find_cursor(d, name) : nullptr;
    if (!c) lm_raise(3, ERR_CURSOR_NO_EXIST, name);
    if (for_delete && !c->pos_num) lm_raise(3, ERR_DEL_NO_MODI_CURSOR, c->name);
    if (!for_delete && !c->for_update) lm_raise(3, ERR_CURSOR_READ_ONLY, c->name);
    // A view names its base table once the planner has merged it; the
    // planner checks that table's position (check_cursor_table).
    if (target && target->tag == T_RSubQry && target->from_view) return c;
    check_cursor_table(c, target, for_delete);
    return c;
}

void check_cursor_table(Cursor* c, Relation* target, bool for_delete) {
    Table* t = target && target->tag == T_RTable ? (Table*)target->object : nullptr;
    if (t && position_of(c, t)) return;
    const char* tn = target ? (target->alias ? target->alias : target->name) : nullptr;
    // DELETE names a cursor not over its table with 251, UPDATE with 666.
    lm_raise(3, for_delete ? ERR_CURSOR_NO_BASE_TAB : ERR_CURSOR_NOT_POSITIONED, c->name, tn ? tn : "");
}

bool cursor_position(Cursor* c, Table* t, uint64_t out[2]) {
    // A current row: read by the last FETCH, which did not run out.
    if (!c || !c->is_open || !c->root || c->fetched == 0 || (c->state & (CUR_FRESH | CUR_DONE))) return false;
    CursorPos* p = position_of(c, t);
    if (!p || !p->valid) return false;
    out[0] = p->at[0];
    out[1] = p->at[1];
    return true;
}

void cursor_moved(Cursor* c, Table* t, const uint64_t now[2]) {
    if (CursorPos* p = c ? position_of(c, t) : nullptr) {
        // Only heap rows are kept (see chg::PosSet).
        if (p->valid && t && t->org_kind == ORG_HEAP && p->at[0] != now[0]) {
            if (!p->moved) {
                p->moved = new (mc_alloc(c->mem, sizeof(chg::PosSet))) chg::PosSet();
                p->moved->mem = c->mem;
            }
            chg::note_move(*p->moved, ROWID{{p->at[0], p->at[1]}}, ROWID{{now[0], now[1]}});
        }
        p->at[0] = now[0];
        p->at[1] = now[1];
    }
}

void add_node_callback(MemCtx* ctx, NodeCallback* cb) {
    void* n = curr_thd()->plan_node;
    if (!n) return;
    if (((Cursor*)n)->tag == T_Cursor) {
        auto* c = (Cursor*)n;
        c->callbacks = mc_lappend(ctx, c->callbacks, cb);
    } else {
        auto* node = (DMLNode*)n;
        node->callbacks = mc_lappend(ctx, node->callbacks, cb);
    }
}
