// FROM items to relations (base tables, joins, derived tables, WITH
// references) and the resolution of column names against them: the rank of
// a match makes a name unambiguous within a block, and a block sees the
// columns of its enclosing blocks (correlation) when its own do not answer.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>

#include "catalog/cata_seams.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "links/db_link.h"
#include "links/dblink/link.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "catalog/registry.h"
#include "sql/analyse_int.h"
#include "sql/analyse_names.h"
#include "sql/dispatch.h"
#include "sql/expr_walk.h"
#include "sql/exec/func_scan.h"
#include "runtime/err_names.h"
#include "transaction/lock_mode.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

// ---- records ----

Query* make_query(Query* parent, int32_t command) {
    auto* q = (Query*)newNode(sizeof(Query), T_Query);
    q->command = command;
    q->parent = parent;
    q->scope = q;
    q->limit = -1;
    q->wait = -2;
    if (parent) {
        q->prepare_kind = parent->prepare_kind;
        q->stmt_params = parent->stmt_params;
        q->param_count = parent->param_count;
        q->wait = parent->wait;
        q->read_only = parent->read_only;
    }
    return q;
}

Relation* make_relation(NodeTag tag, int32_t ncols) {
    auto* r = (Relation*)newNode(sizeof(Relation), tag);
    r->col_num = 0;
    if (ncols > 0) r->cols = (RelColumn**)mc_alloc0(curr_mem(), (uint32_t)(ncols * sizeof(RelColumn*)));
    return r;
}

RelColumn* make_relcol(TType* type, int32_t len, const char* name, const char* alias) {
    auto* c = (RelColumn*)newNode(sizeof(RelColumn), T_RelColumn);
    c->type = type;
    c->len = len;
    c->name = (char*)name;
    c->alias = (char*)alias;
    return c;
}

// The alias clause's name list renames columns in order from the first.
static void apply_alias_names(Relation* r, AliasNode* alias) {
    if (!alias) return;
    r->alias = alias->name;
    int32_t i = 0;
    for (List* c = alias->names; c && i < r->col_num; c = c->next, i++) r->cols[i]->alias = (char*)c->datum.ptr;
}

Relation* make_subqry_rel(Query* sub, AliasNode* alias) {
    Relation* r = make_relation(T_RSubQry, length(sub->targets));
    r->subq = sub;
    for (List* c = sub->targets; c; c = c->next) {
        auto* t = (Expr*)c->datum.ptr;
        const char* n = get_expr_name(t, true);
        RelColumn* col = make_relcol(t->type, t->len, n, n);
        col->expr = t;
        col->base = get_orig_expr(t);
        r->cols[r->col_num++] = col;
    }
    apply_alias_names(r, alias);
    return r;
}

// ---- field references ----

Expr* make_expr_attr(const char* name, Relation* r, int32_t index) {
    static const char* const pseudo_names[] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL", "#F"};
    auto* f = (ExprField*)newNode(sizeof(ExprField), T_ExprField);
    f->name = (char*)name;
    f->rel = r;
    f->col = index;
    f->schema_id = r->schema_id;
    f->rel_name = r->name ? r->name : r->alias;
    r->referenced = 1;
    if (index < 0) {
        int32_t k = -index - 1;
        if (k > 5) k = 5;
        f->col_name = (char*)pseudo_names[k];
        f->type = k == 0 ? SysTypeRowID : k == 5 ? SysTypeChar : SysTypeI8;
        f->len = k == 0 ? 16 : -1;
        return f;
    }
    RelColumn* c = r->cols[index];
    f->col_name = c->alias ? c->alias : c->name;
    f->type = c->type;
    f->len = c->len;
    if (r->tag == T_RTable && c->type && (c->type->type_id == TYPE_CHAR || c->type->type_id == TYPE_CLOB)) {
        f->charset_id = ((Table*)r->object)->charset_id;
    }
    return f;
}

Expr* find_field_ref(Query* q, Relation* r, int32_t index) {
    for (List* c = q->fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        // A NEW or OLD row's column of RETURNING is another reference.
        if (f->rel == r && f->col == index && f->row_kind == ROW_PLAIN) return f;
    }
    return nullptr;
}

Expr* get_field_ref(Query* q, Relation* r, int32_t index) {
    if (Expr* f = find_field_ref(q, r, index)) return f;
    auto* f = (ExprField*)make_expr_attr(nullptr, r, index);
    f->qry = q->scope;
    q->fields = lcons(f, q->fields);
    return f;
}

// Whether a name reaches the column: not a dropped one (a system table's
// secret answers, and reads as NULL).
static bool named(const RelColumn* c) { return !c->hidden || c->secret; }

// ---- base tables ----

static const char* last_part(const char* name) {
    const char* p = strrchr(name, '.');
    return p ? p + 1 : name;
}

Relation* table_relation(Table* tab, const char* name) {
    Relation* r = make_relation(T_RTable, tab->field_num);
    r->object = tab;
    r->db_id = tab->head.db_id;
    r->schema_id = tab->head.schema_id;
    r->obj_id = tab->head.obj_id;
    r->name = an_strdup(name);
    for (int32_t i = 0; i < tab->field_num; i++) {
        Field* f = &tab->fields[i];
        RelColumn* c = make_relcol(f->type, f->scale, f->name, f->name);
        // A hidden column (a link's password, an encryptor's keys) is read
        // by the catalog code alone: a star, a join and a view leave it out,
        // and a query that names it reads NULL, never the secret.
        c->hidden = f->deleted || f->hidden;
        c->secret = !f->deleted && f->hidden;
        // A hidden label column is named by those who read or set labels;
        // a star leaves it out.
        c->starless = f->is_label || c->secret;
        r->cols[r->col_num++] = c;
    }
    return r;
}

// ---- table functions ----

// The column search's miss notice is cleared once another rule answers;
// the compile errors a procedural body collected so far stay (clearing them
// let a body whose earlier statement failed to analyse compile without it).
static void clear_miss_notice(Thd* t) {
    void* kept = t->parse_errors;
    clear_thd_error();
    t->parse_errors = kept;
}

namespace {

void add_func_column(Table* t, const char* name, TType* type, int32_t typmod) {
    Field* f = &t->fields[t->field_num++];
    f->name = (char*)name;
    f->type = type;
    f->type_name = (char*)(type && type->name ? type->name : "");
    f->scale = typmod;
}

// The columns of a record or object type into t; false for another type.
bool add_member_columns(Table* t, TType* type) {
    if (!type) return false;
    if (type->type_id == 1001) {
        auto* o = (TObject*)type;
        t->fields = (Field*)mc_alloc0(curr_mem(), (uint32_t)((o->attr_num + 1) * sizeof(Field)));
        for (int32_t i = 0; i < o->attr_num; i++) add_func_column(t, o->attrs[i].name, o->attrs[i].type, o->attrs[i].typmod);
        return true;
    }
    if (type->type_id == 1002 || type->type_id == 1003 || type->type_id == 1011) {
        auto* r = (TRecord*)type;
        t->fields = (Field*)mc_alloc0(curr_mem(), (uint32_t)((r->field_num + 1) * sizeof(Field)));
        for (int32_t i = 0; i < r->field_num; i++) add_func_column(t, r->fields[i].name, r->fields[i].type, r->fields[i].typmod);
        return true;
    }
    return false;
}

}  // namespace

// XMLSEQUENCE(text) and XMLTABLE(...) in FROM: calls of the XML table
// functions (every argument but XMLTABLE's leading column count taken as
// CHAR), typed as a nested table of a transient object type whose
// attributes are the result columns: COLUMN_VALUE CHAR, or XMLTABLE's
// COLUMNS with their types.
static Expr* parse_xml_table_call(Query* q, Ident* id, bool table) {
    Ident* call = id->next;
    List* args = nullptr;
    int32_t n = 0;
    for (List* c = call->args; c; c = c->next, n++) {
        Expr* e = parse_expr(q, (Node*)c->datum.ptr);
        if (!e) raise_pending_or(E_TABLE_NO_EXIST, raw_text((Node*)c->datum.ptr));
        if (!(table && n == 0)) e = cast_expr(q, e, SysTypeChar, -1);
        args = lappend(args, e);
    }
    List* cols = table && call->aux ? ((AliasNode*)call->aux)->names : nullptr;
    // Another argument count is no usable operand.
    if (table ? n < 5 || (n - 3) % 2 != 0 || length(cols) != (n - 3) / 2 : n != 1)
        lm_raise(3, E_TABLE_NO_EXIST, raw_text((Node*)id));
    MemCtx* m = curr_mem();
    auto* obj = (TObject*)mc_alloc0(m, sizeof(TObject));
    obj->type_id = 1001;
    obj->name = (char*)(table ? "XMLTABLE" : "XMLSEQUENCE");
    obj->attr_num = table ? length(cols) : 1;
    obj->attrs = (TField*)mc_alloc0(m, (uint32_t)(sizeof(TField) * (size_t)obj->attr_num));
    if (!table) {
        obj->attrs[0].name = "COLUMN_VALUE";
        obj->attrs[0].type = SysTypeChar;
        obj->attrs[0].typmod = -1;
    }
    int32_t i = 0;
    for (List* c = cols; c; c = c->next, i++) {
        auto* col = (XmlTableColumn*)c->datum.ptr;
        int32_t len = -1;
        TType* t = parse_typenam(curr_thd()->db_id, col->type, &len);
        if (!t) lm_raise(3, ERR_TYPE_NO_EXIST, col->type && col->type->name ? col->type->name : "");
        obj->attrs[i].name = col->name;
        obj->attrs[i].type = t;
        obj->attrs[i].typmod = len;
    }
    auto* tab = (TTable*)mc_alloc0(m, sizeof(TTable));
    tab->type_id = 1005;
    tab->name = obj->name;
    tab->elem = obj;
    tab->elem_typmod = -1;
    auto* f = (ExprFunc*)newNode(sizeof(ExprFunc), T_ExprFunc);
    f->type = tab;
    f->len = -1;
    f->name = an_strdup(obj->name);
    f->fname = f->name;
    f->argc = n;
    f->args = args;
    f->arg_types = (TType**)mc_alloc0(m, (uint32_t)(sizeof(TType*) * (size_t)(n ? n : 1)));
    i = 0;
    for (List* c = args; c; c = c->next) f->arg_types[i++] = ((Expr*)c->datum.ptr)->type;
    f->callee = table ? &xmltable_method : &xmlsequence_method;
    f->call_kind = CALL_BUILTIN;
    return f;
}

// TABLE(operand): a transient table descriptor whose columns the operand's
// type gives: an object's attributes; a collection's record fields or
// object attributes; COLUMN_VALUE for a collection of scalars or of
// collections.
static Relation* parse_table_func(Query* q, TabNode* raw) {
    Expr* e = nullptr;
    if (raw->table_expr && nodeTag(raw->table_expr) == T_Ident) {
        auto* id = (Ident*)raw->table_expr;
        const char* fn = id->next && id->next->kind == IDENT_CALL && !id->next->next ? id->name : nullptr;
        if (fn && (name_eq(fn, "XMLTABLE") || name_eq(fn, "XMLSEQUENCE")))
            e = parse_xml_table_call(q, id, name_eq(fn, "XMLTABLE"));
    }
    if (!e) e = parse_expr(q, raw->table_expr);
    TType* type = e ? e->type : nullptr;
    // A routine's collection variable reaches the statement as a
    // placeholder whose number type says only its kind: the bound value
    // tells the rest.
    if (TType* bound = bound_composite_type(e)) {
        type = bound;
        e->type = bound;
    }
    auto* t = (Table*)mc_alloc0(curr_mem(), sizeof(Table));
    t->head.db_id = curr_thd()->db_id;
    t->head.obj_type = OBJ_TABLE;
    t->head.name = (char*)"TABLE";
    t->org_kind = ORG_TABLE_FUNC;
    t->acl_mask = ACL_READ;
    bool ok = add_member_columns(t, type);
    if (!ok && type && (type->type_id == 1004 || type->type_id == 1005)) {
        TType* elem = type->type_id == 1004 ? ((TVarray*)type)->elem : ((TTable*)type)->elem;
        int32_t typmod = type->type_id == 1004 ? ((TVarray*)type)->elem_typmod : ((TTable*)type)->elem_typmod;
        ok = add_member_columns(t, elem);
        if (!ok && elem && (elem->type_id <= 78 || elem->type_id == 1004 || elem->type_id == 1005)) {
            t->fields = (Field*)mc_alloc0(curr_mem(), sizeof(Field));
            add_func_column(t, "COLUMN_VALUE", elem, typmod);
            ok = true;
        }
    }
    if (!ok) raise_pending_or(E_TABLE_NO_EXIST, raw_text(raw->table_expr));
    Relation* r = make_relation(T_RTable, t->field_num);
    r->object = t;
    r->db_id = t->head.db_id;
    r->func_expr = e;
    for (int32_t i = 0; i < t->field_num; i++) {
        Field* f = &t->fields[i];
        r->cols[r->col_num++] = make_relcol(f->type, f->scale, f->name, f->name);
    }
    apply_alias_names(r, raw->alias);
    return r;
}

// Most remote tables a query counts.
constexpr uint8_t MAX_REMOTE_COUNT = 100;
constexpr int32_t E_LINK_NO_DML = 1327;  // DBLINK VOZA不支持DML操作

Relation* parse_rtable(Query* q, TabNode* raw, int32_t kind) {
    clear_pending_err();
    if (raw->table_expr) return parse_table_func(q, raw);
    Thd* t = curr_thd();
    LockT mode = q->read_only ? LOCK_IS : LOCK_IX;
    Table* tab;
    if (raw->link) {
        tab = open_remote_table(t->db_id, raw->link, raw->name, mode);
        if (!tab) return nullptr;
        // Changes to a remote table: the native link takes none (1327);
        // the forwarded DML of the other link types is not built.
        if (kind == REL_INSERT || kind == REL_UPDATE || kind == REL_DELETE || kind == REL_MERGE)
            lm_raise(3, ((RemoteTable*)tab)->conf.type == DBLINK_NATIVE ? E_LINK_NO_DML : E_UNSUPPORTED);
        if (q->remote_tables < MAX_REMOTE_COUNT) q->remote_tables++;
        tab->acl_mask |= ACL_INSERT | ACL_UPDATE | ACL_DELETE;
        set_defer_plan(q);
    } else {
        tab = open_table(t->db_id, raw->name, mode, stmt_lock_wait_ms(q->wait));
    }
    if (!tab) return nullptr;
    if (tab->dropped && (kind == REL_INSERT || kind == REL_UPDATE || kind == REL_DELETE || kind == REL_MERGE))
        lm_raise(3, E_RECYCLED);
    parse_collect_prepare_dep_obj(q, tab->head.db_id, tab->head.obj_id, true);
    if (tab->temp_type != TEMP_NONE || tab->hash_key_num > 0) q->serial_only = 1;
    Relation* r = table_relation(tab, last_part(raw->name));
    if (raw->alias) {
        r->alias = raw->alias->name;
        int32_t i = 0;
        for (List* c = raw->alias->names; c && i < r->col_num; c = c->next, i++) {
            while (i < r->col_num && r->cols[i]->hidden) i++;
            if (i < r->col_num) r->cols[i]->alias = (char*)c->datum.ptr;
        }
    }
    if (raw->clip) {
        for (List* c = raw->clip->names; c; c = c->next) {
            auto* n = (const char*)c->datum.ptr;
            bool sub = raw->clip->kind == 1;
            int32_t num = sub ? tab->parti.subparti_num : tab->parti.parti_num;
            char** names = sub ? tab->parti.subparti_names : tab->parti.parti_names;
            bool found = false;
            for (int32_t i = 0; names && i < num && !found; i++) found = names[i] && name_eq(names[i], n);
            if (!found) lm_raise(3, 321, n);
        }
        r->clip = raw->clip;
    }
    // Audit, then the protection marks of the DML kinds.
    const char* tn = tab->head.name ? tab->head.name : r->name;
    audit_relation(r->db_id, r->schema_id, r->obj_id, OBJ_TABLE, kind, tn);
    if (kind == REL_INSERT && !(tab->acl_mask & ACL_INSERT)) lm_raise(3, E_PROTECT_INSERT, tn);
    if (kind == REL_UPDATE && !(tab->acl_mask & ACL_UPDATE)) lm_raise(3, E_PROTECT_UPDATE, tn);
    if (kind == REL_DELETE && !(tab->acl_mask & ACL_DELETE)) lm_raise(3, E_PROTECT_DELETE, tn);
    r->pending_filter = parse_vpd_filter(tab->vpd_policies, kind);
    return r;
}

// ---- relations ----

static Relation* parse_with_ref(Query* q, TabNode* raw) {
    Query* top = top_query(q);
    for (List* c = top->with_rels; c; c = c->next) {
        auto* w = (Relation*)c->datum.ptr;
        if (!name_eq(w->name, raw->name)) continue;
        Relation* r = make_relation(T_RWithRef, w->col_num);
        r->object = w;
        r->name = w->name;
        r->db_id = w->db_id;
        for (int32_t i = 0; i < w->col_num; i++) {
            RelColumn* wc = w->cols[i];
            const char* n = wc->alias ? wc->alias : wc->name;
            r->cols[r->col_num++] = make_relcol(wc->type, wc->len, n, n);
        }
        apply_alias_names(r, raw->alias);
        w->with_refs++;
        q->serial_only = 1;
        return r;
    }
    return nullptr;
}

static Relation* parse_join(Query* q, JoinNode* raw);

Relation* parse_relation(Query* q, Node* raw, int32_t kind) {
    switch ((int32_t)nodeTag(raw)) {
    case 100: {
        auto* t = (TabNode*)raw;
        clear_pending_err();
        if (!t->link && !t->table_expr && t->name) {
            if (Relation* w = parse_with_ref(q, t)) return w;
        }
        if (curr_thd()->err_level >= 2) lm_raise0();
        // The synonyms the name goes through are dependencies of a plan kept
        // for reuse, as the table or view they reach: one pointed elsewhere
        // makes the plan again.
        SynonymTrail trail;
        auto note = [&](Relation* r) {
            // Too many to keep: the statement is analysed again at each call.
            parse_collect_prepare_dep_trail(q, curr_thd()->db_id, trail);
            return r;
        };
        if (Relation* r = parse_rtable(q, t, kind)) return note(r);
        if (q->command == CMD_MERGE) lm_raise(3, E_TABLE_NO_EXIST, t->name ? t->name : "");
        if (curr_thd()->err_level >= 2) lm_raise0();
        if (Relation* v = parse_view_rel(q, t, kind)) return note(v);
        raise_pending_or(E_TABLE_NO_EXIST, t->name ? t->name : "");
    }
    case 101: return parse_join(q, (JoinNode*)raw);
    case 102: {
        auto* s = (SubqryNode*)raw;
        Query* sub = s->query->op ? parse_setop(q, s->query, (PrepareType)q->prepare_kind, nullptr)
                                  : parse_select(q, s->query, (PrepareType)q->prepare_kind, nullptr);
        if (sub->command != CMD_SELECT) lm_raise(3, E_SUB_SELECT);
        if (sub->outer_refs) lm_raise(3, E_FROM_OUTER);
        if (!sub->from) lm_raise(3, E_SUB_NO_FROM);
        return make_subqry_rel(sub, s->alias);
    }
    default: return nullptr;
    }
}

static bool same_place(Relation* a, Relation* b) { return a->db_id == b->db_id && a->schema_id == b->schema_id; }

void analyse_pending_filter(Query* q, Relation* r) {
    if (!r || !r->pending_filter) return;
    // The predicate is written for the policy's own table or view: its
    // names see that relation alone, so a column of the same name in
    // another FROM item neither makes it ambiguous nor captures it.
    struct Scope {
        Query* q;
        List* from;
        ~Scope() { q->from = from; }
    } scope{q, q->from};
    q->from = lcons(r, nullptr);
    r->filter = parse_expr(q, r->pending_filter);
    r->pending_filter = nullptr;
    // A policy's predicate is a condition: any other value refuses the
    // statement rather than filtering by it.
    if (r->filter && (!r->filter->type || r->filter->type->type_id != TYPE_BOOL)) lm_raise(3, E_MUST_BOOL);
}

void parse_from_clause(Query* q, List* items, int32_t kind) {
    for (List* c = items; c; c = c->next) {
        Relation* r;
        {
            PosGuard g(c->datum.ptr);
            r = parse_relation(q, (Node*)c->datum.ptr, kind);
        }
        if (!r) continue;
        for (List* o = q->from; o; o = o->next) {
            auto* e = (Relation*)o->datum.ptr;
            bool clash;
            if (r->alias && r->alias[0])
                clash = (e->alias && name_eq(e->alias, r->alias)) ||
                        (!e->alias && e->name && name_eq(e->name, r->alias) && same_place(e, r));
            else
                clash = !e->alias && e->name && r->name && name_eq(e->name, r->name) && same_place(e, r);
            if (clash) lm_raise(3, E_DUP_TABLE, r->alias && r->alias[0] ? r->alias : r->name);
        }
        q->from = lappend(q->from, r);
        analyse_pending_filter(q, r);
    }
}

// ---- joins ----

// The aliases a join side shows, as (relation column index) per visible
// column.
static const char* col_alias(RelColumn* c) { return c->alias ? c->alias : c->name; }

static Expr* join_col_ref(Query* scope_q, Relation* side, int32_t i) { return get_field_ref(scope_q, side, i); }

static Expr* merged_entry(Query* jq, int32_t kind, Expr* l, Expr* r, RelColumn* lc) {
    if (kind == JOIN_INNER || kind == JOIN_LEFT) return l;
    if (kind == JOIN_RIGHT) return r;
    auto* test = (ExprUnary*)newNode(sizeof(ExprUnary), T_ExprIsNotNull);
    test->type = SysTypeBool;
    test->arg = l;
    auto* w = (ExprWhen*)newNode(sizeof(ExprWhen), T_ExprWhen);
    w->cond = test;
    w->result = l;
    w->type = lc->type;
    auto* cs = (ExprCase*)newNode(sizeof(ExprCase), T_ExprCase);
    cs->type = lc->type;
    cs->len = -1;
    cs->name = (char*)col_alias(lc);
    cs->whens = lappend(nullptr, w);
    cs->else_expr = r;
    (void)jq;
    return cs;
}

Expr* parse_join_using_clause(Query* q, List* lf, List* rf) {
    Expr* result = nullptr;
    for (List *a = lf, *b = rf; a && b; a = a->next, b = b->next) {
        auto* l = (Expr*)a->datum.ptr;
        auto* r = (Expr*)b->datum.ptr;
        if (l->type != r->type) unify_operand_dtype(q, l, r);
        Expr* eq;
        try {
            eq = make_expr_op("=", l, r, nullptr);
        } catch (LMEx1&) {
            clear_thd_error();
            lm_raise(3, E_JOIN_EQ);
            throw;
        }
        result = result ? make_and_or(q, T_ExprAnd, result, eq) : eq;
    }
    return result;
}

static Relation* parse_join(Query* q, JoinNode* raw) {
    Query* jq = make_query(q, q->command);
    jq->prepare_kind = q->prepare_kind;
    jq->wait = q->wait;
    jq->scope = q->scope;
    jq->setop = q->setop;
    jq->read_only = q->read_only;
    Relation* l = parse_relation(jq, raw->left, REL_FROM);
    if (!l) raise_pending_or(E_TABLE_NO_EXIST, "");
    jq->from = lappend(jq->from, l);
    Relation* r = parse_relation(jq, raw->right, REL_FROM);
    if (!r) raise_pending_or(E_TABLE_NO_EXIST, "");
    jq->from = lappend(jq->from, r);
    analyse_pending_filter(jq, l);
    analyse_pending_filter(jq, r);
    Relation* j = make_relation(T_RSubJoin, l->col_num + r->col_num);
    j->kind = raw->jointype;
    j->join_merge = raw->merge;
    j->left = l;
    j->right = r;
    auto add = [&](Expr* e, RelColumn* src, uint8_t right_side) {
        const char* n = col_alias(src);
        RelColumn* c = make_relcol(e->type, e->len, n, n);
        c->expr = e;
        c->base = get_orig_expr(e);
        c->right_side = right_side;
        c->starless = src->starless;
        c->secret = src->secret;  // named through the join, it still reads NULL
        j->cols[j->col_num++] = c;
    };
    bool* lused = (bool*)mc_alloc0(curr_mem(), (uint32_t)l->col_num + 1);
    bool* rused = (bool*)mc_alloc0(curr_mem(), (uint32_t)r->col_num + 1);
    List* lf = nullptr;
    List* rf = nullptr;
    auto pair = [&](int32_t li, int32_t ri) {
        lused[li] = rused[ri] = true;
        Expr* le = join_col_ref(jq, l, li);
        Expr* re = join_col_ref(jq, r, ri);
        lf = lappend(lf, le);
        rf = lappend(rf, re);
        add(merged_entry(jq, j->kind, le, re, l->cols[li]), j->kind == JOIN_RIGHT ? r->cols[ri] : l->cols[li],
            j->kind == JOIN_RIGHT);
    };
    if (raw->natural) {
        for (int32_t i = 0; i < l->col_num; i++) {
            if (l->cols[i]->hidden) continue;
            for (int32_t k = 0; k < r->col_num; k++)
                if (!r->cols[k]->hidden && !rused[k] && name_eq(col_alias(l->cols[i]), col_alias(r->cols[k]))) {
                    pair(i, k);
                    break;
                }
        }
    } else if (raw->using_list) {
        for (List* c = raw->using_list; c; c = c->next) {
            auto* n = (const char*)c->datum.ptr;
            int32_t li = -1, ri = -1;
            for (int32_t i = 0; i < l->col_num; i++)
                if (!l->cols[i]->hidden && name_eq(col_alias(l->cols[i]), n)) {
                    if (li >= 0) lm_raise(3, E_USING_TWICE_L, n);
                    li = i;
                }
            if (li < 0) lm_raise(3, E_USING_NO_L);
            for (int32_t k = 0; k < r->col_num; k++)
                if (!r->cols[k]->hidden && name_eq(col_alias(r->cols[k]), n)) {
                    if (ri >= 0) lm_raise(3, E_USING_TWICE_R, n);
                    ri = k;
                }
            if (ri < 0) lm_raise(3, E_USING_NO_R);
            pair(li, ri);
        }
    }
    for (int32_t i = 0; i < l->col_num; i++)
        if (!lused[i] && named(l->cols[i])) add(join_col_ref(jq, l, i), l->cols[i], 0);
    for (int32_t k = 0; k < r->col_num; k++)
        if (!rused[k] && named(r->cols[k])) add(join_col_ref(jq, r, k), r->cols[k], 0);
    if (raw->natural || raw->using_list) {
        j->join_cond = parse_join_using_clause(jq, lf, rf);
    } else if (raw->on) {
        chg_ora_join_attr(raw->on);
        int32_t stage = jq->stage;
        jq->stage = STAGE_WHERE;
        j->join_cond = parse_expr(jq, raw->on);
        jq->stage = stage;
        if (j->join_cond && j->join_cond->type && j->join_cond->type->type_id != TYPE_BOOL) lm_raise(3, E_MUST_BOOL);
    }
    if (raw->alias) {
        j->alias = raw->alias->name;
        int32_t i = 0;
        for (List* c = raw->alias->names; c && i < j->col_num; c = c->next, i++) j->cols[i]->alias = (char*)c->datum.ptr;
    }
    j->join_rownum = jq->uses_rownum;
    if (jq->serial_only) top_query(q)->serial_only = 1;
    // The join scope's outer references count for the enclosing block.
    for (List* c = jq->outer_refs; c; c = c->next)
        if (c->datum.ptr != q && !member(c->datum.ptr, q->outer_refs)) q->outer_refs = lappend(q->outer_refs, c->datum.ptr);
    return j;
}

// ---- relation look-up by name ----

static int32_t split_name(const char* dotted, char parts[3][128]) {
    int32_t n = 0;
    const char* p = dotted;
    while (true) {
        const char* dot = strchr(p, '.');
        size_t len = dot ? (size_t)(dot - p) : strlen(p);
        if (n >= 3) lm_raise(3, E_OBJ_NAME, dotted);
        if (len >= 128) lm_raise(3, E_NAME_LONG, 128);
        memcpy(parts[n], p, len);
        parts[n][len] = 0;
        n++;
        if (!dot) break;
        p = dot + 1;
    }
    return n;
}

bool cmp_rela_name(Relation* r, const char* dotted) {
    char parts[3][128];
    int32_t n = split_name(dotted, parts);
    const char* name = parts[n - 1];
    if (n >= 2) {
        int32_t schema = get_schema_id(curr_thd()->db_id, parts[n - 2]);
        if (schema < 0) lm_raise(3, E_SCHEMA_NO_EXIST, parts[n - 2]);
        if (schema != r->schema_id) return false;
    }
    if (r->name && name_eq(r->name, name)) return true;
    return r->alias && name_eq(r->alias, name);
}

Relation* get_join_member(Relation* left, Relation* right, const char* name) {
    for (Relation* r : {left, right}) {
        if (!r) continue;
        if (cmp_rela_name(r, name)) return r;
        if (r->tag == T_RSubJoin)
            if (Relation* m = get_join_member(r->left, r->right, name)) return m;
    }
    return nullptr;
}

static Relation* get_member_relation(Relation* r, int32_t schema_id, const char* name, int32_t kind) {
    if (!r) return nullptr;
    bool answers = r->schema_id == schema_id &&
                   ((r->alias && name_eq(r->alias, name)) || (r->name && name_eq(r->name, name)));
    if (answers) {
        if (kind == REL_UPDATE || kind == REL_DELETE) r->for_update = 1;
        return r;
    }
    if (r->tag == T_RSubJoin) {
        if (Relation* m = get_member_relation(r->left, schema_id, name, kind)) return m;
        return get_member_relation(r->right, schema_id, name, kind);
    }
    if (r->tag == T_RSubQry && r->subq)
        for (List* c = r->subq->from; c; c = c->next)
            if (Relation* m = get_member_relation((Relation*)c->datum.ptr, schema_id, name, kind)) return m;
    return nullptr;
}

Relation* find_parsed_relation(Query* q, TabNode* raw, int32_t kind) {
    char parts[3][128];
    int32_t n = split_name(raw->name, parts);
    int32_t schema = curr_thd()->schema_id;
    if (n >= 2) {
        schema = get_schema_id(curr_thd()->db_id, parts[n - 2]);
        if (schema < 0) lm_raise(3, E_SCHEMA_NO_EXIST, parts[n - 2]);
    }
    const char* name = parts[n - 1];
    for (List* c = q->from; c; c = c->next)
        if (Relation* r = get_member_relation((Relation*)c->datum.ptr, schema, name, kind)) return r;
    return nullptr;
}

// ---- name resolution ----

static const char* col_name_of(RelColumn* c) { return c->name; }

// True when x is a member of the join j, at any depth of its nested joins
// (never a relation inside a derived table or a view body).
static bool join_tree_member(Relation* j, Relation* x) {
    if (!j || j->tag != T_RSubJoin) return false;
    for (Relation* m : {j->left, j->right})
        if (m == x || join_tree_member(m, x)) return true;
    return false;
}

// Whether two columns of a join read one column of one relation.
static bool same_base(const RelColumn* a, const RelColumn* b) {
    auto* x = (const ExprField*)a->base;
    auto* y = (const ExprField*)b->base;
    return x && y && x->tag == T_ExprField && y->tag == T_ExprField && x->rel == y->rel && x->col == y->col;
}

// Best rank of (qualifier, column) in one relation: 0 at once, 1 to 6 as
// the ranks of the name rule, 99 no match. `col` receives the column.
static int32_t rank_in(Relation* r, const char* qual, const char* column, int32_t* col, bool* qual_matched) {
    int32_t best = 99;
    if (qual) {
        if (r->alias && name_eq(r->alias, qual)) {
            *qual_matched = true;
            for (int32_t i = 0; i < r->col_num; i++)
                if (named(r->cols[i]) && name_eq(col_alias(r->cols[i]), column)) {
                    *col = i;
                    return 0;
                }
        }
        if (r->name && name_eq(r->name, qual)) {
            *qual_matched = true;
            for (int32_t i = 0; i < r->col_num; i++)
                if (named(r->cols[i]) && name_eq(col_name_of(r->cols[i]), column)) {
                    *col = i;
                    return r->alias ? 2 : 1;
                }
        }
        // Through the base column of a join or derived-table column. A view
        // answers to its name only as a member of this join: the view of a
        // derived table's body is not seen from outside it.
        if (r->tag != T_RTable) {
            for (int32_t i = 0; i < r->col_num; i++) {
                auto* b = (ExprField*)r->cols[i]->base;
                if (!b || b->tag != T_ExprField || !b->rel) continue;
                if (b->rel->tag == T_RSubQry && b->rel->from_view && !join_tree_member(r, b->rel)) continue;
                Relation* br = b->rel;
                bool hit = (br->alias && name_eq(br->alias, qual)) || (!br->alias && br->name && name_eq(br->name, qual));
                if (!hit) continue;
                *qual_matched = true;
                if (name_eq(get_expr_name(b, false), column)) {
                    int32_t rk = br->alias ? 5 : 4;
                    if (rk == best && *col != i) lm_raise(3, E_AMBIGUOUS, column);
                    if (rk < best) {
                        best = rk;
                        *col = i;
                    }
                }
            }
        }
        return best;
    }
    int32_t found = -1;
    for (int32_t i = 0; i < r->col_num; i++) {
        if (!named(r->cols[i]) || !name_eq(col_alias(r->cols[i]), column)) continue;
        if (found < 0) {
            found = i;
            // A join shows the columns of both sides: a name two of them
            // answer (not one column merged by USING or NATURAL) is
            // ambiguous, never the first side's. MERGE's own join of target
            // and source keeps the target's column for a name both have
            // (SET B = B + 1), as its statements have always read it.
            if (r->tag != T_RSubJoin || r->join_merge) break;
        } else if (!same_base(r->cols[found], r->cols[i])) {
            lm_raise(3, E_AMBIGUOUS, column);
        }
    }
    if (found >= 0) {
        *col = found;
        return 3;
    }
    if (r->tag != T_RTable) {
        for (int32_t i = 0; i < r->col_num; i++) {
            auto* b = (ExprField*)r->cols[i]->base;
            if (b && b->tag == T_ExprField && b->rel && b->rel->tag == T_RTable && b->col >= 0 &&
                name_eq(get_expr_name(b, false), column)) {
                if (best == 6) lm_raise(3, E_AMBIGUOUS, column);
                best = 6;
                *col = i;
            }
        }
    }
    return best;
}

// The name a relation shows in its block: its alias, else its own name.
static bool shows_as(Relation* r, const char* qual) {
    return r && (r->alias ? name_eq(r->alias, qual) : r->name && name_eq(r->name, qual));
}

Expr* find_parsed_attr(List* refs, int32_t, const char* qual, const char* column) {
    Expr* best = nullptr;
    int32_t best_rank = 99;
    for (List* c = refs; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->tag != T_ExprField || !f->rel) continue;
        Relation* r = f->rel;
        int32_t rank = 99;
        const char* cn = f->col_name;
        if (!qual && f->name && name_eq(f->name, column)) return f;
        if (qual) {
            if ((r->alias && name_eq(r->alias, qual)) || (!r->alias && r->name && name_eq(r->name, qual))) {
                if (cn && name_eq(cn, column)) rank = f->name ? 2 : 0;
            } else if (r->alias && r->name && name_eq(r->name, qual) && cn && name_eq(cn, column)) {
                rank = f->name ? 4 : 3;
            }
        } else if (cn && name_eq(cn, column)) {
            rank = f->name ? 6 : 5;
        }
        if (rank == 0) return f;
        if (rank < best_rank) {
            best_rank = rank;
            best = f;
        } else if (rank == best_rank && rank < 99 && ((ExprField*)best)->rel != r) {
            if (qual) lm_raise(3, E_AMBIGUOUS, (std::string(qual) + "." + column).c_str());
            lm_raise(3, E_AMBIGUOUS, column);
        }
    }
    return best;
}

static Expr* register_ref(Query* q, Relation* r, int32_t index) { return get_field_ref(q, r, index); }

// A column of rel seen as the NEW (2) or OLD (3) row, registered once.
static Expr* row_ref(Query* q, Relation* r, const char* column, int32_t row_kind) {
    for (int32_t i = 0; i < r->col_num; i++) {
        if (r->cols[i]->hidden || !name_eq(r->cols[i]->name, column)) continue;
        for (List* c = q->fields; c; c = c->next) {
            auto* f = (ExprField*)c->datum.ptr;
            if (f->rel == r && f->col == i && f->row_kind == row_kind) return f;
        }
        auto* f = (ExprField*)make_expr_attr(nullptr, r, i);
        f->qry = q->scope;
        f->row_kind = row_kind;
        q->fields = lcons(f, q->fields);
        return f;
    }
    return nullptr;
}

// ROWID of a base table's changed row (NEW: the row the change made, OLD:
// the row before it), when the name is no column of the table.
static Expr* row_pseudo_ref(Query* q, Relation* r, const char* column, int32_t row_kind) {
    if (r->tag != T_RTable || get_pseudo_field_no(column) != PSEUDO_ROWID) return nullptr;
    for (List* c = q->fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->rel == r && f->col == PSEUDO_ROWID && f->row_kind == row_kind) return f;
    }
    auto* f = (ExprField*)make_expr_attr(nullptr, r, PSEUDO_ROWID);
    f->qry = q->scope;
    f->row_kind = row_kind;
    q->fields = lcons(f, q->fields);
    return f;
}

// RETURNING: names are columns of the NEW row (INSERT, UPDATE) or, with the
// qualifier OLD, of the row before the update; ROWID is the changed row's.
static Expr* returning_attr(Query* q, const char* qual, const char* column, bool* handled) {
    *handled = true;
    if (q->command == CMD_INSERT) {
        Relation* r = q->dml_target;
        // Through a view: its columns, which the planner maps onto the
        // inserted row (or reads from the row its triggers are given).
        bool view = r && r->tag == T_RSubQry && r->from_view;
        Expr* e = r && (r->tag == T_RTable || view) ? row_ref(q, r, column, ROW_NEW) : nullptr;
        if (!e && r && !qual) e = row_pseudo_ref(q, r, column, ROW_NEW);
        if (!e) lm_raise(3, E_FIELD_NO_EXIST, column);
        return e;
    }
    if (q->command == CMD_UPDATE) {
        bool is_new = !qual || trigger_row_kind(qual) == ROW_NEW;
        bool is_old = qual && trigger_row_kind(qual) == ROW_OLD;
        for (List* c = q->update_targets; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            bool named = qual && ((r->alias && name_eq(r->alias, qual)) || (r->name && name_eq(r->name, qual)));
            if (!is_new && !is_old && !named) continue;
            if (Expr* e = row_ref(q, r, column, is_old ? ROW_OLD : ROW_NEW)) return e;
        }
        for (List* c = q->update_targets; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            bool named = qual && ((r->alias && name_eq(r->alias, qual)) || (r->name && name_eq(r->name, qual)));
            if (!is_new && !is_old && !named) continue;
            if (Expr* e = row_pseudo_ref(q, r, column, is_old ? ROW_OLD : ROW_NEW)) return e;
        }
        set_error(1, E_FIELD_NO_EXIST, column);
        return nullptr;
    }
    *handled = false;
    return nullptr;
}

int32_t trigger_row_kind(const char* qual) {
    if (!qual) return 0;
    Thd* t = curr_thd();
    if (name_eq(qual, "NEW") || (t->trig_new_alias && name_eq(qual, t->trig_new_alias))) return ROW_NEW;
    if (name_eq(qual, "OLD") || (t->trig_old_alias && name_eq(qual, t->trig_old_alias))) return ROW_OLD;
    return 0;
}

Expr* trigger_row_ref(Query* q, int32_t row_kind, int32_t col) {
    Table* tab = curr_thd()->trig_table;
    if (!tab) lm_raise(3, E_TRIG_ROW);
    // The row change keeps the OLD values a trigger of the table reads.
    if (row_kind == ROW_OLD && col >= 0 && col < tab->field_num) tab->fields[col].trig_used = 1;
    for (List* c = q->fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->rel && f->rel->object == tab && !member(f->rel, q->from) && f->col == col && f->row_kind == row_kind)
            return f;
    }
    // The trigger's table is no FROM item: its rows are the one the trigger
    // fires for, reached through a relation of their own.
    Relation* r = nullptr;
    for (List* c = q->fields; c && !r; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->rel && f->rel->object == tab && f->row_kind != ROW_PLAIN) r = f->rel;
    }
    if (!r) r = table_relation(tab, tab->head.name);
    auto* f = (ExprField*)make_expr_attr(nullptr, r, col);
    f->qry = q->scope;
    f->row_kind = row_kind;
    q->fields = lcons(f, q->fields);
    return f;
}

// Whether an enclosing block of q shows a relation under the qualifier qual
// itself (its alias, or the name of a relation without alias) holding the
// column (any pseudo column of a base table when pseudo). A relation of q
// that answers qual only through its table name behind an alias yields to
// such a block: in EXISTS (SELECT 1 FROM T J WHERE J.A <= T.A), T.A is the
// column of the outer T.
static bool outer_shows(Query* q, int32_t schema_id, const char* qual, const char* column, bool pseudo) {
    for (Query* p = q->parent; p; p = p->parent)
        for (List* c = p->from; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            if (schema_id > 0 && r->schema_id != schema_id) continue;
            if (pseudo) {
                if (r->tag == T_RTable && shows_as(r, qual)) return true;
                continue;
            }
            int32_t col = -1;
            bool matched = false;
            int32_t rank = rank_in(r, qual, column, &col, &matched);
            if (rank < 99 && rank != 2) return true;
        }
    return false;
}

Expr* parse_attr(Query* q, int32_t, int32_t schema_id, const char* qual, const char* column) {
    clear_pending_err();
    if (q->in_returning) {
        bool handled;
        Expr* e = returning_attr(q, qual, column, &handled);
        if (handled) return e;
    }
    // A trigger body names the columns of the row it fires for.
    if (int32_t kind = curr_thd()->analyse_mode == ANALYSE_TRIGGER ? trigger_row_kind(qual) : 0) {
        Table* tab = curr_thd()->trig_table;
        if (!tab) lm_raise(3, E_TRIG_ROW);
        int32_t col = get_field_no(tab, column);
        if (col < 0) lm_raise(3, E_REL_NO_FIELD, qual, column);
        return trigger_row_ref(q, kind, col);
    }
    if (q->stage == STAGE_ORDER && !qual) {
        for (List* c = q->targets; c; c = c->next) {
            auto* t = (Expr*)c->datum.ptr;
            if (t->name && name_eq(t->name, column)) return t;
        }
    }
    if (q->stage != STAGE_TARGETS) {
        if (Expr* f = find_parsed_attr(q->targets, schema_id, qual, column)) {
            // Only a select-list item named by its output name (or a
            // column reference) answers here. A qualifier must be the name
            // its relation shows in this block: in SELECT T.A, V.B FROM T,
            // T V, the T of T.B is the unaliased table, never V (whose table
            // is also named T); the FROM ranking below decides that case.
            if (f->tag == T_ExprField && (!qual || shows_as(((ExprField*)f)->rel, qual))) return f;
        }
    }
    Relation* best = nullptr;
    int32_t best_rank = 99, best_col = -1;
    bool qual_matched = false;
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (schema_id > 0 && r->schema_id != schema_id) continue;
        int32_t col = -1;
        int32_t rank = rank_in(r, qual, column, &col, &qual_matched);
        if (rank == 0) {
            best = r;
            best_col = col;
            best_rank = 0;
            break;
        }
        if (rank < best_rank) {
            best_rank = rank;
            best = r;
            best_col = col;
        } else if (rank == best_rank && rank < 99) {
            if (qual) lm_raise(3, E_AMBIGUOUS, (std::string(qual) + "." + column).c_str());
            lm_raise(3, E_AMBIGUOUS, column);
        }
    }
    if (best && best_rank == 2 && outer_shows(q, schema_id, qual, column, false)) {
        set_error(1, E_FIELD_NO_EXIST, column);
        return nullptr;
    }
    if (best && best->cols[best_col]->secret) {
        RelColumn* c = best->cols[best_col];
        Expr* e = make_const_null(c->type, c->len);
        e->name = an_strdup(c->name);
        return e;
    }
    if (best) return register_ref(q, best, best_col);
    // Pseudo columns of a base table.
    int32_t pseudo = get_pseudo_field_no(column);
    if (pseudo < 0 && pseudo != NO_SUCH_FIELD) {
        Relation* pr = nullptr;
        if (qual) {
            for (List* c = q->from; c && !pr; c = c->next) {
                auto* r = (Relation*)c->datum.ptr;
                if (r->tag == T_RTable && ((r->alias && name_eq(r->alias, qual)) || (r->name && name_eq(r->name, qual))))
                    pr = r;
            }
            if (pr && !shows_as(pr, qual) && outer_shows(q, schema_id, qual, column, true)) {
                set_error(1, E_FIELD_NO_EXIST, column);
                return nullptr;
            }
        } else if (length(q->from) == 1 && ((Relation*)q->from->datum.ptr)->tag == T_RTable) {
            pr = (Relation*)q->from->datum.ptr;
        }
        if (pr) return register_ref(q, pr, pseudo);
    }
    if (qual_matched) lm_raise(3, E_REL_NO_FIELD, qual, column);
    set_error(1, E_FIELD_NO_EXIST, column);
    return nullptr;
}

// Registers every enclosing block that a reference found outside q
// belongs to.
static uint8_t pick_above_qry(Expr* e, void* qv, void*) {
    auto* q = (Query*)qv;
    if (e->tag == T_ExprField) {
        Query* owner = ((ExprField*)e)->qry;
        for (Query* p = q->parent; p; p = p->parent)
            if (p == owner || p->scope == owner) {
                if (!member(owner, q->outer_refs)) q->outer_refs = lappend(q->outer_refs, owner);
                break;
            }
    }
    return 1;
}

Expr* pqry_parse_attr(Query* q, int32_t db, int32_t schema_id, const char* qual, const char* column) {
    if (!q) return nullptr;
    if (Expr* e = parse_attr(q, db, schema_id, qual, column)) return e;
    for (Query* p = q->parent; p; p = p->parent) {
        if (Expr* e = parse_attr(p, db, schema_id, qual, column)) {
            for (Query* s = q; s && s != p; s = s->parent) traver_expr(e, pick_above_qry, s, nullptr);
            return e;
        }
    }
    return nullptr;
}

static Expr* parse_pqry_ident(Query* q, Ident* name) {
    if (!q->parent) return nullptr;
    Query* p = q->parent;
    // The join scope's level is the enclosing block's.
    Expr* e = parse_ident(p, name);
    if (e)
        for (Query* s = q; s && s != p; s = s->parent) traver_expr(e, pick_above_qry, s, nullptr);
    if (e) traver_expr(e, pick_above_qry, q, nullptr);
    return e;
}

static Expr* resolve_ident(Query* q, Ident* id);

// A name that resolves leaves no notice of the searches that missed on the
// way (a correlated column tried in the inner block first, a package's
// member tried as a column): those are not the statement's errors.
Expr* parse_ident(Query* q, Ident* id) {
    Expr* e = resolve_ident(q, id);
    Thd* t = curr_thd();
    if (e && t->err_level == 1 && t->err_index == E_FIELD_NO_EXIST) clear_miss_notice(t);
    return e;
}

static Expr* resolve_ident(Query* q, Ident* id) {
    Thd* t = curr_thd();
    if (id->kind == IDENT_PLACEHOLDER) {
        if (Expr* e = parse_plsql_param(q, id)) return e;
        if (id->next)
            if (Expr* e = parse_bound_collection(q, id)) return e;
        if (id->next) lm_raise(3, 621, raw_text((Node*)id));
        return parse_qry_param(q, id);
    }
    // A call: name(args), maybe followed by member parts.
    if (id->next && id->next->kind == IDENT_CALL) {
        // An element of a collection variable of the procedure being compiled.
        if (Expr* e = parse_plsql_member(q, id)) return e;
        if (!id->next->next) {
            if (Expr* e = parse_sys_func(q, id)) return e;
            if (Expr* e = parse_ltree_psedu(q, id)) return e;
        }
        // An element of a varray or nested-table column of the block:
        // column(subscript), maybe followed by member parts. A name that is
        // no such column leaves no notice behind.
        if (id->name && id->name[0]) {
            ErrSlot before;
            Expr* c = parse_attr(q, t->db_id, 0, nullptr, id->name);
            TypeID k = c && c->type ? c->type->type_id : TYPE_NONE;
            if (k == TYPE_VARRAY || k == TYPE_NESTED_TAB) {
                before.restore();
                Expr* m = parse_member(q, c, id->next, c->type, false);
                if (!m || !m->type) lm_raise(3, E_EXPR, raw_text((Node*)id));
                return m;
            }
            before.restore();
        }
        return parse_routine_ident(q, t->db_id, 0, id);
    }
    if (!id->next) {
        if (!id->name || !id->name[0]) lm_raise(3, E_EXPR, raw_text((Node*)id));
        if (Expr* e = parse_attr(q, t->db_id, 0, nullptr, id->name)) return e;
        // The column search's miss is no notice once another rule answers.
        auto answered = [t](Expr* e) {
            if (e && t->err_level == 1 && t->err_index == E_FIELD_NO_EXIST) clear_miss_notice(t);
            return e;
        };
        for (List* c = q->targets; c; c = c->next) {
            auto* x = (Expr*)c->datum.ptr;
            if (x->name && name_eq(x->name, id->name)) return answered(x);
        }
        if (Expr* e = parse_sys_func(q, id)) return answered(e);
        if (name_eq(id->name, "ROWNUM")) {
            if (q->stage != STAGE_TARGETS && q->stage != STAGE_WHERE) lm_raise(3, E_ROWNUM);
            auto* r = (ExprRownum*)newNode(sizeof(ExprRownum), T_ExprRownum);
            r->name = (char*)"ROWNUM";
            r->type = SysTypeI4;
            r->scan = q;
            q->uses_rownum = 1;
            return answered(r);
        }
        if (Expr* e = parse_plsql_param(q, id)) return answered(e);
        if (Expr* e = parse_routine_ident(q, t->db_id, 0, id)) return answered(e);
        if (Expr* e = parse_cursor_param(q, id)) return answered(e);
        if (Expr* e = parse_ltree_psedu(q, id)) return answered(e);
        Expr* e = parse_pqry_ident(q, id);
        if (!e && t->err_level < 2) set_error(1, E_FIELD_NO_EXIST, id->name);
        return answered(e);
    }
    // Dotted names: [database.][schema.]qualifier.column.
    Ident* p = id;
    int32_t n = 0;
    for (Ident* x = id; x && x->kind != IDENT_CALL; x = x->next) n++;
    int32_t schema = 0;
    // The first part is a schema only when it names one (get_schema_id
    // gives 0 for a name that is none): PKG.F(1) is the package's F, never
    // a stand-alone F of the current schema.
    if (n >= 3) {
        int32_t s = get_schema_id(t->db_id, p->name);
        if (s > 0) {
            schema = s;
            p = p->next;
            n--;
        }
    }
    if (!p->name || !p->name[0]) lm_raise(3, E_EXPR, raw_text((Node*)id));
    if (p->next && p->next->kind == IDENT_CALL) return parse_routine_ident(q, t->db_id, schema, p);
    Expr* e = parse_attr(q, t->db_id, schema, p->name, p->next->name);
    if (!e) e = pqry_parse_attr(q->parent, t->db_id, schema, p->name, p->next->name);
    if (e && is_nextval_member(p->next->next)) return parse_serial_nextval(q, e, p, p->next->next);
    if (e && q->parent && ((ExprField*)e)->tag == T_ExprField && ((ExprField*)e)->qry != q->scope)
        traver_expr(e, pick_above_qry, q, nullptr);
    // qualifier.column.member...: the column's value walked part by part.
    bool member_failed = false;
    if (e && p->next->next) {
        Expr* m = parse_member(q, e, p->next->next, e->type, false);
        if (m && m->type) return m;
        member_failed = true;
        e = nullptr;
    }
    if (e) return e;
    // column.NEXTVAL: the column's own sequence, before a sequence of that name.
    if (schema == 0 && is_nextval_member(p->next))
        if (Expr* c = parse_attr(q, t->db_id, 0, nullptr, p->name)) {
            if (t->err_level == 1 && t->err_index == E_FIELD_NO_EXIST) clear_miss_notice(t);
            return parse_serial_nextval(q, c, p, p->next);
        }
    // column.member...: a column of this block whose value is walked part
    // by part.
    if (schema == 0 && !member_failed)
        if (Expr* c = parse_attr(q, t->db_id, 0, nullptr, p->name)) {
            if (t->err_level == 1 && t->err_index == E_FIELD_NO_EXIST) clear_miss_notice(t);
            Expr* m = parse_member(q, c, p->next, c->type, false);
            if (m && m->type) return m;
            member_failed = true;
        }
    if (Expr* s = parse_seq_ident(q, schema, p)) return s;
    if (schema == 0)
        if (Expr* v = parse_plsql_param(q, p)) {
            // A record variable's field (NEW.ID in a trigger body): the
            // column search's miss is no notice.
            if (t->err_level == 1 && t->err_index == E_FIELD_NO_EXIST) clear_miss_notice(t);
            return v;
        }
    // Routines: schema.function, package.member, type.method, each maybe
    // followed by member parts.
    if (schema > 0) {
        if (Expr* r = parse_proc_call(q, t->db_id, schema, p)) return r;
    } else if (n == 2) {
        int32_t s = get_schema_id(t->db_id, p->name);
        if (s > 0) {
            if (Expr* r = parse_proc_call(q, t->db_id, s, p->next)) return r;
            if (Expr* r = parse_udt_call(q, t->db_id, s, p->next)) return r;
        }
    }
    if (Expr* r = parse_pack_call(q, t->db_id, schema, p)) return r;
    if (Expr* r = parse_udt_call(q, t->db_id, schema, p)) return r;
    if (member_failed && t->err_level < 2) lm_raise(3, E_EXPR, raw_text((Node*)id));
    return nullptr;
}

Expr* parse_routine_ident(Query* q, int32_t db, int32_t schema, Ident* name) {
    if (Expr* e = parse_proc_call(q, db, schema, name)) return e;
    if (Expr* e = parse_pack_call(q, db, schema, name)) return e;
    return parse_udt_call(q, db, schema, name);
}

// ---- outer joins written with the (+) mark ----

namespace {

constexpr int32_t E_ORA_JOIN = 619;

struct OraJoin {
    Query* q;
    Relation* join;
};

// A reference to one of the join's two relations becomes a reference to
// the join's column.
Expr* redir_ora_join_expr(Expr* e, void* qv, void* jv) {
    auto* q = (Query*)qv;
    auto* j = (Relation*)jv;
    if (e->tag != T_ExprField) return e;
    auto* f = (ExprField*)e;
    if (f->rel != j->left && f->rel != j->right) return e;
    int32_t col = -1;
    for (int32_t i = 0; i < j->col_num && col < 0; i++) {
        auto* x = (ExprField*)j->cols[i]->expr;
        if (x && x->tag == T_ExprField && x->rel == f->rel && x->col == f->col) col = i;
    }
    if (col < 0) return e;
    bool other = false;
    for (List* c = q->fields; c; c = c->next) {
        auto* x = (ExprField*)c->datum.ptr;
        if (x->rel != j || x->col != col) continue;
        if ((!x->name && !f->name) || (x->name && f->name && name_eq(x->name, f->name))) return x;
        other = true;
    }
    auto* n = (ExprField*)make_expr_attr(f->name, j, col);
    n->qry = q->scope;
    if (!other) q->fields = lcons(n, q->fields);
    return n;
}

Relation* field_rel(Expr* e) { return e && e->tag == T_ExprField ? ((ExprField*)e)->rel : nullptr; }

// The join column's own reference (to a column of one of its members).
ExprField* join_member_ref(Expr* e) {
    auto* f = (ExprField*)e;
    if (!f->rel || f->rel->tag != T_RSubJoin || f->col < 0 || f->col >= f->rel->col_num) return nullptr;
    auto* x = (ExprField*)f->rel->cols[f->col]->expr;
    return x && x->tag == T_ExprField ? x : nullptr;
}

Expr* and_into(Expr* a, Expr* b) {
    if (!a) return b;
    auto* x = (ExprOp*)newNode(sizeof(ExprOp), T_ExprAnd);
    x->type = SysTypeBool;
    x->oname = (char*)"AND";
    x->left = a;
    x->right = b;
    return x;
}

// The one field reference of q that e reads (several nodes of one
// column count once); null when it reads none or two columns.
ExprField* only_field(Query* q, Expr* e) {
    struct Pick {
        Query* q;
        ExprField* found;
        bool several;
    } p{q, nullptr, false};
    traver_expr(
        e,
        [](Expr* x, void* a, void*) -> uint8_t {
            auto* p = (Pick*)a;
            auto* f = (ExprField*)x;
            if (x->tag != T_ExprField || f->qry != p->q->scope) return 1;
            if (p->found && (p->found->rel != f->rel || p->found->col != f->col)) p->several = true;
            p->found = f;
            return 1;
        },
        &p, nullptr);
    return p.several ? nullptr : p.found;
}

Expr* replace_node(Expr* e, void* old, void* with) { return e == old ? (Expr*)with : e; }

// The outer join of relations a and b on the comparison l op r (whole
// operands over a and b); the join's column names prefer the aliases when
// prefer_alias.
void build_ora_join(Query* q, int32_t mark, Relation* a, Relation* b, Expr* l, Expr* r, const char* op,
                    int32_t n_shared, bool prefer_alias) {
    if (!member(a, q->from) || !member(b, q->from)) lm_raise(3, E_ORA_JOIN);
    q->from = lremove(a, q->from);
    q->from = lremove(b, q->from);
    unify_operand_dtype(q, l, r);
    if (find_parsed_op(q->shared_exprs, op, l, r, nullptr)) lm_raise(3, E_ORA_JOIN);
    Expr* cmp = make_expr_op(op, l, r, nullptr);
    Relation* j = make_relation(T_RSubJoin, a->col_num + b->col_num);
    j->kind = mark;
    j->left = a;
    j->right = b;
    j->join_cond = cmp;
    for (Relation* side : {a, b}) {
        for (int32_t i = 0; i < side->col_num; i++) {
            Expr* ref = find_field_ref(q, side, i);
            if (!ref) {
                auto* f = (ExprField*)make_expr_attr(nullptr, side, i);
                f->qry = q->scope;
                q->fields = lappend(q->fields, f);
                ref = f;
            }
            RelColumn* c = make_relcol(ref->type, ref->len, get_expr_name(ref, prefer_alias), nullptr);
            c->expr = ref;
            c->base = get_orig_expr(ref);
            c->hidden = side->cols[i]->hidden;
            c->starless = side->cols[i]->starless;
            c->secret = side->cols[i]->secret;
            j->cols[j->col_num++] = c;
        }
    }
    q->from = lappend(q->from, j);
    for (List* c = q->targets; c; c = c->next)
        c->datum.ptr = traver_modify_expr((Expr*)c->datum.ptr, redir_ora_join_expr, q, j);
    int32_t k = 0;
    for (List* c = q->shared_exprs; c && k < n_shared; c = c->next, k++)
        c->datum.ptr = traver_modify_expr((Expr*)c->datum.ptr, redir_ora_join_expr, q, j);
}

}  // namespace

// The marked comparison is placed in an outer join of the FROM list; the
// WHERE clause keeps nothing of it.
Expr* parse_ora_join(Query* q, OperNode* r, Expr* l, Expr* rt, int32_t n_shared) {
    const char* op = r->op;
    int32_t mark = r->outer;
    bool lf = l && l->tag == T_ExprField, rf = rt && rt->tag == T_ExprField;
    if (lf && rf && field_rel(l) != field_rel(rt)) {
        build_ora_join(q, mark, field_rel(l), field_rel(rt), l, rt, op, n_shared, false);
        return nullptr;
    }
    if (lf && rf) {
        // Two columns of one join made by an earlier marked comparison.
        Relation* j = field_rel(l);
        ExprField* a = j && j->tag == T_RSubJoin ? join_member_ref(l) : nullptr;
        ExprField* b = j && j->tag == T_RSubJoin ? join_member_ref(rt) : nullptr;
        if (!a || !b || a->rel == b->rel) lm_raise(3, E_ORA_JOIN);
        auto side = [&](Relation* x) { return x == j->left || x == j->right; };
        if (!side(a->rel) || !side(b->rel)) lm_raise(3, E_ORA_JOIN);
        if (mark != j->kind && a->rel == j->left) lm_raise(3, E_ORA_JOIN);
        Expr* x = l;
        Expr* y = rt;
        unify_operand_dtype(q, x, y);
        Expr* cmp = find_parsed_op(q->shared_exprs, op, x, y, nullptr);
        if (!cmp) cmp = make_expr_op(op, x, y, nullptr);
        j->join_cond = and_into(j->join_cond, cmp);
        return nullptr;
    }
    Expr* field = lf ? l : rf ? rt : nullptr;
    Expr* other = lf ? rt : l;
    if (field && other && (other->tag == T_ExprConst || other->tag == T_ExprParam)) {
        Relation* j = field_rel(field);
        if (!j || j->tag != T_RSubJoin) lm_raise(3, E_ORA_JOIN);
        ExprField* base = join_member_ref(field);
        while (base && base->rel && base->rel->tag == T_RSubJoin) {
            j = base->rel;
            base = join_member_ref(base);
        }
        if (!base) lm_raise(3, E_ORA_JOIN);
        if (other->tag == T_ExprParam) {
            if (!other->type || other->type->type_id == TYPE_NULL) {
                other->type = base->type;
                other->len = -1;
            } else {
                other = fold_param(other);
            }
        }
        Expr* x = lf ? (Expr*)base : other;
        Expr* y = lf ? other : (Expr*)base;
        unify_operand_dtype(q, x, y);
        Expr* cmp = find_parsed_op(q->shared_exprs, op, x, y, nullptr);
        if (!cmp) cmp = make_expr_op(op, x, y, nullptr);
        Relation* optional = j->kind == 1 ? j->right : j->left;
        if (base->rel == optional) j->join_cond = and_into(j->join_cond, cmp);
        else j->filter = and_into(j->filter, cmp);
        return nullptr;
    }
    // Whole expressions: each side reads exactly one column of this block.
    ExprField* fl = only_field(q, l);
    ExprField* fr = only_field(q, rt);
    if (!fl || !fr) lm_raise(3, E_ORA_JOIN);
    if (fl->rel != fr->rel) {
        build_ora_join(q, mark, fl->rel, fr->rel, l, rt, op, n_shared, true);
        return nullptr;
    }
    // Both read one join made by an earlier marked comparison: the condition
    // joins its two members, each operand reading its member's column.
    Relation* j = fl->rel;
    if (!j || j->tag != T_RSubJoin || mark != j->kind) lm_raise(3, E_ORA_JOIN);
    ExprField* a = join_member_ref(fl);
    ExprField* b = join_member_ref(fr);
    if (!a || !b || a->rel == b->rel) lm_raise(3, E_ORA_JOIN);
    auto side = [&](Relation* x) { return x == j->left || x == j->right; };
    if (!side(a->rel) || !side(b->rel)) lm_raise(3, E_ORA_JOIN);
    Expr* x = traver_modify_expr(Copy_Expr(l), replace_node, fl, a);
    Expr* y = traver_modify_expr(Copy_Expr(rt), replace_node, fr, b);
    unify_operand_dtype(q, x, y);
    Expr* cmp = find_parsed_op(q->shared_exprs, op, x, y, nullptr);
    if (!cmp) cmp = make_expr_op(op, x, y, nullptr);
    j->join_cond = and_into(j->join_cond, cmp);
    return nullptr;
}
