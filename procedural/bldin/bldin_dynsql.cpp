// Dynamic SQL by handle: parse a text once into a statement the session
// keeps, bind its parameters by position or name, execute it (DML) or open
// it (a query), fetch rows and read columns converted to a chosen type, and
// close it.
//
// A statement keeps its UTF-8 text, its parameter array (in its own memory
// context, a child of the session's) and the description of its output
// columns. Parse analyses the text with no parameter values to describe it;
// each execute plans it again with the bound values, so a plan never
// outlives the values it was made for. A query's rows come from a session
// cursor named after the handle ("DYN$" and the 16 hex digits); the
// statement finds it by name every time, so a cursor closed behind its back
// (database switch, session end) is simply gone.
//
// States of a query: prepared --execute--> opened --fetch 1--> opened
// --fetch 0--> prepared; execute restarts it in any state; close frees it
// in any state. The thread's parameter block is saved and restored around
// every use, on the error paths too.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_value.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/analyse.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/prepare.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/trans.h"
#include "types/core/cast.h"
#include "types/string/strconv.h"

namespace {

constexpr int32_t DYN_MEM_TAG = 0x44594e53;  // a dynamic statement's own context

struct DynStmt {
    DynStmt* next;
    uint64_t id;
    int32_t kind;  // 1 query, 2 UPDATE, 3 INSERT, 4 DELETE, 7 MERGE
    MemCtx* mem;
    char* text;
    int32_t param_num;
    LMParam* params;
    int32_t col_num;
    TypeID* col_types;
    int32_t* col_mods;
    char cursor[24];
};

struct DynTable {
    DynStmt* head;
    uint64_t last_id;
};

DBC* need_session() {
    DBC* d = bl_session();
    if (!d || !d->mem) lm_raise(3, ERR_NO_SUPPORT);
    return d;
}

DynTable* table_of(DBC* d, bool make) {
    if (!d->dyn_stmts && make) d->dyn_stmts = mc_alloc0(d->mem, sizeof(DynTable));
    return (DynTable*)d->dyn_stmts;
}

void handle_text(uint64_t id, char out[17]) {
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 15; i >= 0; i--, id >>= 4) out[i] = hex[id & 0xF];
    out[16] = 0;
}

// The statement a handle names in this session, or null (NULL handle,
// malformed text, closed or another session's).
DynStmt* lookup(SysFuncArgs* a, int i, DynStmt*** link = nullptr) {
    LMVar* v = bl_arg(a, i);
    DBC* d = bl_session();
    if (var_is_null(v) || v->len != 16 || !d) return nullptr;
    const char* p = var_data(v);
    uint64_t id = 0;
    for (int k = 0; k < 16; k++) {
        char c = p[k];
        int x = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (x < 0) return nullptr;
        id = id << 4 | (uint64_t)x;
    }
    DynTable* tab = table_of(d, false);
    if (!tab || id == 0) return nullptr;
    for (DynStmt** l = &tab->head; *l; l = &(*l)->next)
        if ((*l)->id == id) {
            if (link) *link = l;
            return *l;
        }
    return nullptr;
}

bool dyn_name_eq(const char* a, const char* b) {
    if (cata_case_sensitive) return strcmp(a, b) == 0;
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return *a == *b;
}

// The thread state a parse or a run changes, given back on every exit.
struct ThreadState {
    Thd* t;
    void* params;
    int32_t param_num;
    MemCtx* mem;
    uint8_t analyse_mode;
    uint8_t pl_text;
    ThreadState() : t(curr_thd()) {
        params = t->params;
        param_num = t->param_num;
        mem = t->curr_mem;
        analyse_mode = t->analyse_mode;
        pl_text = t->pl_text;
    }
    ~ThreadState() {
        t->params = params;
        t->param_num = param_num;
        t->curr_mem = mem;
        t->analyse_mode = analyse_mode;
        t->pl_text = pl_text;
    }
};

// A scratch context released on every exit (parse trees, plans of a run).
struct Scratch {
    MemCtx* mem;
    explicit Scratch(uint32_t block) { mem = create_bin_mem(curr_mem(), block, false, DYN_MEM_TAG); }
    ~Scratch() {
        clr_bin_mem_context(mem);
        mc_free(mem);
    }
};

int32_t kind_of(Node* raw) {
    switch ((int)nodeTag(raw)) {
    case 404: case 405: return 3;
    case 406: return 7;
    case 407: return 4;
    case 408: return 2;
    case 409: return ((SelectStmt*)raw)->into_table ? 0 : 1;
    default: return 0;
    }
}

// The description tables: a nested table of records, written into the
// caller's variable (in its place: the package pool or the current
// context).
void write_param_table(LMVar* t, DynStmt* s) {
    if (s->param_num == 0) return bl_out_null(t);
    if (s->param_num > PLS_TAB_MAX_NEW) lm_raise(3, 1294, PLS_TAB_MAX_NEW);
    bool pkg = t->flags2 & PV_PKG;
    int mode = pkg ? 1 : 0;
    PlsObj* tab = make_pls_tab(0, pkg, PLS_RECORD);
    LMVar own;
    pv_own(&own, tab, pkg);
    try {
        for (int32_t i = 0; i < s->param_num; i++) {
            PlsObj* rec = tab_append_r(tab, 5, 1, pkg);
            LMParam* p = &s->params[i];
            char name[160];
            if (p->name && p->name[0] == ':') snprintf(name, sizeof name, "%s", p->name);
            else if (p->name && p->name[0]) snprintf(name, sizeof name, ":%s", p->name);
            else snprintf(name, sizeof name, ":%d", i + 1);
            LMVar c;
            memset((void*)&c, 0, sizeof c);
            SetData(&c, name, (uint32_t)strlen(name));
            set_rec_member(rec, 0, &c, mode);
            ReleaseVar(&c);
            int32_t vals[4] = {i + 1, p->type ? p->type : TYPE_NULL, p->data_len > 0 ? p->data_len : 0, 0};
            for (int k = 0; k < 4; k++) {
                set_i4(&c, vals[k]);
                set_rec_member(rec, k + 1, &c, mode);
            }
        }
    } catch (...) {
        ReleaseVar(&own);
        throw;
    }
    bl_out_obj(t, tab);
}

void write_col_table(LMVar* t, DynStmt* s, Target* cols) {
    if (s->col_num == 0) return bl_out_null(t);
    if (s->col_num > PLS_TAB_MAX_NEW) lm_raise(3, 1294, PLS_TAB_MAX_NEW);
    bool pkg = t->flags2 & PV_PKG;
    int mode = pkg ? 1 : 0;
    PlsObj* tab = make_pls_tab(0, pkg, PLS_RECORD);
    LMVar own;
    pv_own(&own, tab, pkg);
    try {
        for (int32_t i = 0; i < s->col_num; i++) {
            PlsObj* rec = tab_append_r(tab, 6, 1, pkg);
            LMVar c;
            memset((void*)&c, 0, sizeof c);
            const char* nm = cols[i].name ? cols[i].name : "";
            SetData(&c, nm, (uint32_t)strlen(nm));
            set_rec_member(rec, 0, &c, mode);
            ReleaseVar(&c);
            int32_t vals[5] = {s->col_types[i], s->col_mods[i], cols[i].col_flags, 0, 0};
            for (int k = 0; k < 5; k++) {
                set_i4(&c, vals[k]);
                set_rec_member(rec, k + 1, &c, mode);
            }
        }
    } catch (...) {
        ReleaseVar(&own);
        throw;
    }
    bl_out_obj(t, tab);
}

bool has_out(SysFuncArgs* a, int i) { return i < a->argc && (a->args[i].flags & PL_ARG_REF); }

}  // namespace

void dbms_parse(SysFuncArgs* a, LMVar* r) {
    DBC* d = need_session();
    if (bl_null(a, 0)) return set_i4(r, -1);
    ThreadState saved;
    Thd* t = saved.t;
    Scratch scratch(1024);
    t->curr_mem = scratch.mem;
    int n = 0;
    char* text = bl_utf8_arg(a, 0, &n);
    List* stmts = parse_str(text, false, 0);
    if (!stmts) lm_raise(3, ERR_PARSE);
    if (stmts->next) lm_raise(3, ERR_NO_SUPPORT);
    Node* raw = (Node*)stmts->datum.ptr;
    int32_t kind = raw ? kind_of(raw) : 0;
    if (kind == 0) return set_i4(r, 0);
    // Analysed without values: the parameters of the calling statement
    // play no part, and placeholders stay placeholders.
    t->params = nullptr;
    t->param_num = 0;
    t->analyse_mode = 0;
    Query* q;
    {
        KeepParams keep;
        q = analyse_stmt(raw, PREPARE_REUSE, nullptr);
    }
    if (!q) lm_raise(3, ERR_NO_SUPPORT);
    int32_t pn = 0;
    for (List* l = q->req_params; l; l = l->next) pn++;
    int32_t cn = 0;
    Target* cols = kind == 1 ? get_target_out_infos(scratch.mem, q->targets, &cn) : nullptr;

    DynTable* tab = table_of(d, true);
    MemCtx* mem = create_bin_mem(d->mem, 1024, false, DYN_MEM_TAG);
    DynStmt* s = (DynStmt*)mc_alloc0(mem, sizeof(DynStmt));
    s->mem = mem;
    s->kind = kind;
    s->text = (char*)mc_alloc(mem, (uint32_t)strlen(text) + 1);
    strcpy(s->text, text);
    s->param_num = pn;
    s->params = pn ? (LMParam*)mc_alloc0(mem, (uint32_t)(sizeof(LMParam) * (size_t)pn)) : nullptr;
    for (List* l = q->req_params; l; l = l->next) {
        ExprParam* p = (ExprParam*)l->datum.ptr;
        int32_t k = p->no >= 0 && p->no < pn ? p->no : 0;
        LMParam* e = &s->params[k];
        e->type = p->type ? p->type->type_id : TYPE_NULL;
        e->data_len = p->len > 0 ? p->len : 0;
        if (p->pname && p->pname[0] && !(p->pname[0] >= '0' && p->pname[0] <= '9')) e->name = mc_strdup(mem, p->pname);
    }
    s->col_num = cn;
    if (cn) {
        s->col_types = (TypeID*)mc_alloc0(mem, (uint32_t)(sizeof(TypeID) * (size_t)cn));
        s->col_mods = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)cn));
        for (int32_t i = 0; i < cn; i++) {
            s->col_types[i] = cols[i].type ? cols[i].type->type_id : TYPE_NULL;
            s->col_mods[i] = cols[i].len;
        }
    }
    s->id = ++tab->last_id;
    char h[17];
    handle_text(s->id, h);
    snprintf(s->cursor, sizeof s->cursor, "DYN$%s", h);
    try {
        t->curr_mem = saved.mem;
        if (has_out(a, 2)) write_param_table(bl_out(a, 2), s);
        if (has_out(a, 3)) write_col_table(bl_out(a, 3), s, cols);
        if (has_out(a, 1)) bl_out_bytes(bl_out(a, 1), h, 16);
    } catch (...) {
        clr_bin_mem_context(mem);
        mc_free(mem);
        throw;
    }
    s->next = tab->head;
    tab->head = s;
    // The entry's data_len held the inferred modifier only for the
    // description; a bound value sets it again.
    for (int32_t i = 0; i < pn; i++) s->params[i].data_len = 0;
    set_i4(r, kind);
}

// Copies a value into parameter entry e, in the statement's context. The
// value comes as the routine's formal declares it (LM_SQL's VALUE is
// VARCHAR); a value of another built-in type than the type number given is
// converted to it first, since the statement reads the entry as that type
// (the text '7' bound as INTEGER is the number 7, not its bytes): 75 when
// no conversion exists, the conversion's own error for a text that does
// not read as that type. The type number of a parameter whose type the
// description could not tell (NULL, 1) takes the value's own.
static void bind_entry(DynStmt* s, LMParam* e, int32_t type, SysFuncArgs* a, int i) {
    LMVar* v = bl_arg(a, i);
    TypeID from = a->types && i < a->argc ? a->types[i] : TYPE_NULL;
    if (type <= TYPE_NULL && from > TYPE_NULL && from <= 78) type = from;
    // The conversion reads a copy: it may move its source's buffer.
    LMVar src{}, conv{};
    struct Free {
        LMVar *s, *c;
        ~Free() {
            ReleaseVar(s);
            ReleaseVar(c);
        }
    } release{&src, &conv};
    if (!var_is_null(v) && !(v->flags & VAR_DESC) && type != from && type > TYPE_NULL && type <= 78 &&
        from > TYPE_NULL && from <= 78) {
        CopyVar(curr_mem(), &src, v);
        if (!convert_data(&src, from, &conv, (TypeID)type, -1)) {
            TType* ft = get_type(from);
            TType* tt = get_type((TypeID)type);
            lm_raise(3, ERR_TYPE_CONVER, ft && ft->name ? ft->name : "", tt && tt->name ? tt->name : "");
        }
        v = &conv;
    }
    e->type = type;
    e->kind = 1;
    ReleaseVar(&e->value);
    CopyVar(s->mem, &e->value, v);
    e->data_len = (int32_t)e->value.len;
}

void dbms_bind(SysFuncArgs* a, LMVar* r) {
    DynStmt* s = lookup(a, 0);
    if (!s) lm_raise(3, 1124);
    int32_t pos = bl_null(a, 1) ? 0 : bl_i4(a, 1);
    if (pos < 1 || pos > s->param_num) lm_raise(3, 1229);
    bind_entry(s, &s->params[pos - 1], bl_i4(a, 2), a, 3);
    set_i4(r, 0);
}

void dbms_bind_by_name(SysFuncArgs* a, LMVar* r) {
    DynStmt* s = lookup(a, 0);
    if (!s) lm_raise(3, 1124);
    char* name = bl_utf8_arg(a, 1);
    if (!name) lm_raise(3, 1229, "");
    const char* n = name[0] == ':' ? name + 1 : name;
    long no = strtol(n, nullptr, 10);
    int32_t hit = -1;
    if (no != 0) {
        if (no < 1 || no > s->param_num) lm_raise(3, 1229);
        hit = (int32_t)no - 1;
    } else {
        for (int32_t i = 0; i < s->param_num && hit < 0; i++) {
            const char* pn = s->params[i].name;
            if (!pn) continue;
            if (pn[0] == ':') pn++;
            if (dyn_name_eq(pn, n)) hit = i;
        }
    }
    if (hit < 0) lm_raise(3, 1229, n);
    mc_free(name);
    bind_entry(s, &s->params[hit], bl_i4(a, 2), a, 3);
    set_i4(r, 0);
}

void dbms_execute(SysFuncArgs* a, LMVar* r) {
    DBC* d = need_session();
    DynStmt* s = lookup(a, 0);
    if (!s) lm_raise(3, 1124);
    ThreadState saved;
    Thd* t = saved.t;
    t->params = s->params;
    t->param_num = s->param_num;
    t->analyse_mode = 0;
    if (s->kind == 1) {
        // A new run starts the query anew: the old cursor goes first.
        if (Cursor* old = find_cursor(d, s->cursor)) close_cursor(d, old);
        Cursor* c = create_proc_cursor(s->cursor, s->text);
        if (!c) lm_raise(3, ERR_NO_SUPPORT);
        // The statement owns it until close, not the block that opened it.
        c->proc = 0;
        open_proc_cursor(c);
        return set_i4(r, 0);
    }
    // Every DML kind, the multi-table INSERT included, runs through the DML
    // executor.
    Scratch scratch(8192);
    t->curr_mem = scratch.mem;
    clear_thd_error();
    LockMark mark = lock_mark();
    DMLNode* node = parse_and_plan(scratch.mem, s->text, true, false);
    if (!node) {
        if (t->err_index > 0) lm_raise0();
        lm_raise(3, ERR_NO_SUPPORT);
    }
    if (t->curr_trans) t->curr_trans->curr_cid++;
    // Refused in a read-only command: what the analysis locked goes back.
    check_and_lock(node, mark);
    exec_dml(node, false);
    set_i4(r, d->row_count);
}

void dbms_exec_sql(SysFuncArgs* a, LMVar* r) {
    set_i4(r, 0);
    if (bl_null(a, 0)) return;
    char* text = bl_utf8_arg(a, 0);
    bool ok = exec_sql(text, 0);
    mc_free(text);
    if (!ok) lm_raise0();
}

static DynStmt* query_stmt(SysFuncArgs* a) {
    DynStmt* s = lookup(a, 0);
    if (!s || s->kind != 1) lm_raise(3, 1068);
    return s;
}

void dbms_fetch(SysFuncArgs* a, LMVar* r) {
    DBC* d = need_session();
    DynStmt* s = query_stmt(a);
    Cursor* c = find_cursor(d, s->cursor);
    if (!c || !c->is_open) return set_i4(r, 0);
    // An error while reading is the caller's: it is raised, never taken
    // for the end of the rows.
    if (cursor_next(c, true)) return set_i4(r, 1);
    close_cursor(d, c);
    set_i4(r, 0);
}

void dbms_get(SysFuncArgs* a, LMVar* r) {
    DBC* d = need_session();
    int32_t to = bl_i4(a, 2);
    if (bl_null(a, 2) || to < 1 || to > 78) lm_raise(3, 1066);
    DynStmt* s = query_stmt(a);
    int32_t pos = bl_null(a, 1) ? 0 : bl_i4(a, 1);
    if (pos < 1 || pos > s->col_num) lm_raise(3, 1069, pos);
    Cursor* c = find_cursor(d, s->cursor);
    if (!c || !c->is_open || pos > c->target_num || !c->cells) return SetNull(r);
    LMVar* v = &c->cells[pos - 1];
    TType* ft = c->targets[pos - 1].type;
    TypeID from = ft ? ft->type_id : s->col_types[pos - 1];
    if (var_is_null(v)) return SetNull(r);
    if (from == to) {
        CopyVar(curr_mem(), r, v);
        return;
    }
    int32_t mod = bl_null(a, 3) ? -1 : bl_i4(a, 3);
    if (!convert_data(v, from, r, to, mod)) SetNull(r);
}

void dbms_define_column(SysFuncArgs* a, LMVar* r) {
    DynStmt* s = lookup(a, 0);
    if (!s) lm_raise(3, 1067);
    if (s->kind != 1) lm_raise(3, 1068);
    int32_t pos = bl_null(a, 1) ? 0 : bl_i4(a, 1);
    if (pos < 1 || pos > s->col_num) lm_raise(3, 1069, pos);
    int32_t to = bl_i4(a, 2);
    int32_t mod = bl_null(a, 3) ? -1 : bl_i4(a, 3);
    if (!can_convert(s->col_types[pos - 1], s->col_mods[pos - 1], to, mod)) lm_raise(3, 361, to);
    set_i4(r, 1);
}

void dbms_close_stmt(SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 0)) return;
    DynStmt** link = nullptr;
    DynStmt* s = lookup(a, 0, &link);
    if (!s) return set_i4(r, -1);
    DBC* d = need_session();
    if (Cursor* c = find_cursor(d, s->cursor)) close_cursor(d, c);
    *link = s->next;
    for (int32_t i = 0; i < s->param_num; i++) ReleaseVar(&s->params[i].value);
    MemCtx* mem = s->mem;
    clr_bin_mem_context(mem);
    mc_free(mem);
    set_i4(r, 1);
}

void dbms_para_name_cmp(SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 0) || bl_null(a, 1)) lm_raise(3, 578);
    LMVar* f = bl_arg(a, 0);
    char* first = (char*)mc_alloc(curr_mem(), f->len + 1);
    memcpy(first, var_data(f), f->len);
    first[f->len] = 0;
    char* second = bl_utf8_arg(a, 1);
    set_bool(r, second && dyn_name_eq(first, second));
    mc_free(first);
    if (second) mc_free(second);
}

void bld_pre_parse(SysFuncArgs* a, LMVar* r) {
    ThreadState saved;
    Scratch scratch(1024);
    saved.t->curr_mem = scratch.mem;
    char* text = bl_utf8_arg(a, 0);
    if (!text || !text[0]) lm_raise(3, ERR_PARSE);
    parse_str(text, false, 0);
    saved.t->curr_mem = saved.mem;
    SetData(r, "TRUE", 4);
}
