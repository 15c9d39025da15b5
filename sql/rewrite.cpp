// The rewrite of a SELECT before its operators are built: plans change,
// rows never.
//
// 1. Sub-query pull-up: a FROM sub-query that only filters and projects
//    (no aggregate, grouping, DISTINCT, ORDER BY, LIMIT, ROWNUM, set
//    operation, hierarchy or window, no sub-link) is merged into the block
//    that reads it: its relations join the block's FROM list, its WHERE the
//    block's WHERE, and every reference to one of its columns becomes the
//    expression behind that column.
// 2. WHERE pretreatment, per block: common conjuncts are factored out of a
//    top OR; constraints (a column against a constant, a BETWEEN, an IN
//    list; an OR of equalities of one column becomes an IN list) are split
//    off, carried through column equalities and orderings to the related
//    columns, and merged per column, so that a = 1 AND a = 2 becomes FALSE,
//    a >= 5 AND a <= 5 becomes a = 5 and a > 1 AND a < 9 one BETWEEN with
//    open ends; each constraint and each other condition that reads one
//    relation is pushed down into that relation (rewrite_pushdown.cpp);
//    column equalities are gathered into families and put back as their
//    transitive closure, so that each pair of equal columns can serve as a
//    join key.
// Nodes are compared by identity, as the analyser shares them; every new
// node is made in the current context.
#include "sql/rewrite.h"

#include <atomic>
#include <cstring>
#include <string>
#include <strings.h>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/expr_walk.h"
#include "sql/query.h"
#include "sql/rewrite_int.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

bool is_const(Expr* e) { return e && e->tag == T_ExprConst; }
bool is_const_or_param(Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }
bool is_op(Expr* e, const char* name) {
    return e && e->tag == T_ExprOp && ((ExprOp*)e)->oname && !strcmp(((ExprOp*)e)->oname, name);
}
bool same_type(Expr* a, Expr* b) { return a && b && a->type && b->type && a->type->type_id == b->type->type_id; }

uint8_t find_sublink(Expr* e, void* a, void*) {
    if (e->tag == T_ExprSubLink || e->tag == T_ExprRownum) {
        *(bool*)a = true;
        return 0;
    }
    return 1;
}

Expr* make_or_expr(Expr* a, Expr* b) {
    if (!a) return b;
    if (!b) return a;
    auto* o = (ExprOp*)newNode(sizeof(ExprOp), (NodeTag)T_ExprOr);
    o->oname = (char*)"OR";
    o->left = a;
    o->right = b;
    o->type = a->type;
    o->len = -1;
    return o;
}

void flatten(Expr* e, int32_t tag, List*& out) {
    if (!e) return;
    if ((int32_t)e->tag == tag) {
        flatten(((ExprOp*)e)->left, tag, out);
        flatten(((ExprOp*)e)->right, tag, out);
        return;
    }
    out = lappend(out, e);
}

// ---- constraints ----

// The mirror of a comparison whose constant stands on the left.
const char* mirrored(const char* op) {
    static const char* const pairs[][2] = {{"=", "="}, {"<", ">"}, {"<=", ">="}, {">", "<"}, {">=", "<="}};
    for (auto& p : pairs)
        if (!strcmp(op, p[0])) return p[1];
    return nullptr;
}

// An operator constraint x op c with the constant normalised to the right.
struct Cons {
    Expr* node;
    Expr* x;
    const char* op;  // null: another shape
    Expr* c;
};

Cons shape_of(Expr* e) {
    Cons k{e, nullptr, nullptr, nullptr};
    if (!e || e->tag != T_ExprOp) return k;
    auto* o = (ExprOp*)e;
    if (!o->oname || !o->left || !o->right) return k;
    if (is_const_or_param(o->right) && !is_const_or_param(o->left)) {
        k.x = o->left;
        k.op = o->oname;
        k.c = o->right;
    } else if (is_const_or_param(o->left) && !is_const_or_param(o->right)) {
        k.x = o->right;
        k.op = mirrored(o->oname);
        k.c = o->left;
    }
    return k;
}

// -1, 0, 1, or 2 when the two constants cannot be compared under x's type.
int compare_consts(Expr* x, Expr* a, Expr* b) {
    if (!is_const(a) || !is_const(b) || !x->type || !x->type->cmp || !a->type || !b->type) return 2;
    if (a->type->type_id != x->type->type_id || b->type->type_id != x->type->type_id) return 2;
    LMVar* va = &((ExprConst*)a)->value;
    LMVar* vb = &((ExprConst*)b)->value;
    if (var_is_null(va) || var_is_null(vb)) return 2;
    int r = x->type->cmp(var_data(va), (int)va->len, var_data(vb), (int)vb->len);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The set of values a constraint admits, as an interval; a null end is
// unbounded.
struct Iv {
    Expr* x = nullptr;
    Expr* lo = nullptr;
    bool lo_in = false;
    Expr* hi = nullptr;
    bool hi_in = false;
    bool ok = false;
};

Iv interval_of(Expr* e) {
    Iv v;
    if (e->tag == T_ExprBetween) {
        auto* b = (ExprBetween*)e;
        int k = between_kind(b);
        if (k < 0 || !is_const(b->a2) || !is_const(b->a3)) return v;
        v.x = b->a1;
        v.lo = b->a2;
        v.hi = b->a3;
        v.lo_in = k & 1;
        v.hi_in = k & 2;
        v.ok = true;
        return v;
    }
    Cons k = shape_of(e);
    if (!k.op || !is_const(k.c)) return v;
    v.x = k.x;
    std::string p = k.op;
    if (p == "=") {
        v.lo = v.hi = k.c;
        v.lo_in = v.hi_in = true;
    } else if (p == "<" || p == "<=") {
        v.hi = k.c;
        v.hi_in = p == "<=";
    } else if (p == ">" || p == ">=") {
        v.lo = k.c;
        v.lo_in = p == ">=";
    } else {
        return v;
    }
    v.ok = true;
    return v;
}

bool same_end(Expr* x, Expr* a, bool ain, Expr* b, bool bin) {
    if (!a || !b) return !a && !b;
    return ain == bin && compare_consts(x, a, b) == 0;
}
bool same_iv(const Iv& a, const Iv& b) {
    return same_end(a.x, a.lo, a.lo_in, b.lo, b.lo_in) && same_end(a.x, a.hi, a.hi_in, b.hi, b.hi_in);
}

Expr* const CONTRADICTION = (Expr*)(intptr_t)1;

// The merge of two constraints on one tested node: the node to keep (one
// of the two or a new one), CONTRADICTION, or null (no merge).
Expr* merge_pair(Expr* n, Expr* e) {
    Iv a = interval_of(n), b = interval_of(e);
    if (!a.ok || !b.ok || a.x != b.x) return nullptr;
    Expr* x = a.x;
    Iv r;
    r.x = x;
    // The greater lower end; at equal values the excluded end wins.
    if (!a.lo || !b.lo) {
        r.lo = a.lo ? a.lo : b.lo;
        r.lo_in = a.lo ? a.lo_in : b.lo_in;
    } else {
        int c = compare_consts(x, a.lo, b.lo);
        if (c == 2) return nullptr;
        r.lo = c >= 0 ? a.lo : b.lo;
        r.lo_in = c > 0 ? a.lo_in : c < 0 ? b.lo_in : a.lo_in && b.lo_in;
    }
    if (!a.hi || !b.hi) {
        r.hi = a.hi ? a.hi : b.hi;
        r.hi_in = a.hi ? a.hi_in : b.hi_in;
    } else {
        int c = compare_consts(x, a.hi, b.hi);
        if (c == 2) return nullptr;
        r.hi = c <= 0 ? a.hi : b.hi;
        r.hi_in = c < 0 ? a.hi_in : c > 0 ? b.hi_in : a.hi_in && b.hi_in;
    }
    if (r.lo && r.hi) {
        int c = compare_consts(x, r.lo, r.hi);
        if (c == 2) return nullptr;
        if (c > 0 || (c == 0 && !(r.lo_in && r.hi_in))) return CONTRADICTION;
    }
    if (same_iv(r, a)) return n;
    if (same_iv(r, b)) return e;
    if (r.lo && r.hi && compare_consts(x, r.lo, r.hi) == 0) return make_expr_op("=", x, r.lo, nullptr);
    if (!r.lo || !r.hi) return nullptr;
    return (Expr*)make_between((r.lo_in ? 1 : 0) | (r.hi_in ? 2 : 0), x, r.lo, r.hi);
}

bool is_lob(TType* t) {
    return t && (t->is_lob || t->type_id == TYPE_CLOB || t->type_id == TYPE_BLOB);
}

// One side of "column = constant or parameter" (either order).
bool eq_col_value(Expr* e, ExprField*& col, Expr*& val) {
    if (!is_op(e, "=")) return false;
    auto* o = (ExprOp*)e;
    if (o->left && o->left->tag == T_ExprField && is_const_or_param(o->right)) {
        col = (ExprField*)o->left;
        val = o->right;
        return true;
    }
    if (o->right && o->right->tag == T_ExprField && is_const_or_param(o->left)) {
        col = (ExprField*)o->right;
        val = o->left;
        return true;
    }
    return false;
}

// An OR of equalities of one column with constants as one IN list, or
// null. Values of another type than the column's keep the OR: a cast could
// change what they match.
Expr* or_to_in(Expr* e) {
    List* disj = or_to_list(e);
    ExprField* col = nullptr;
    Expr* val = nullptr;
    if (!eq_col_value((Expr*)disj->datum.ptr, col, val) || is_lob(col->type)) return nullptr;
    if (!col->type || !col->type->cmp) lm_raise(3, E_IN_CMP, col->type ? col->type->name : "");
    List* values = nullptr;
    for (List* d = disj; d; d = d->next) {
        ExprField* c = nullptr;
        Expr* v = nullptr;
        if (!eq_col_value((Expr*)d->datum.ptr, c, v) || c != col || !same_type(v, col)) return nullptr;
        values = lappend(values, v);
    }
    auto* in = (ExprIn*)newNode(sizeof(ExprIn), T_ExprIn);
    in->type = SysTypeBool;
    in->len = -1;
    in->is_not = 0;
    in->arg = col;
    in->values = values;
    return in;
}

Expr* between_copy(ExprBetween* b, Expr* y) {
    auto* n = (ExprBetween*)newNode(sizeof(ExprBetween), T_ExprBetween);
    *n = *b;
    n->planned = nullptr;
    n->name = nullptr;
    n->a1 = y;
    return n;
}

Expr* in_copy(ExprIn* in, Expr* y) {
    auto* n = (ExprIn*)newNode(sizeof(ExprIn), T_ExprIn);
    *n = *in;
    n->planned = nullptr;
    n->name = nullptr;
    n->arg = y;
    return n;
}

// The related expressions of x in one direction, of x's own type only: no
// cast changes what a constant means.
List* same_typed(List* l, Expr* x) {
    List* out = nullptr;
    for (List* c = l; c; c = c->next)
        if (same_type((Expr*)c->datum.ptr, x)) out = lappend(out, c->datum.ptr);
    return out;
}

}  // namespace

// ---- shared insides ----

bool has_sublink(Expr* e) {
    bool found = false;
    if (e) traver_expr(e, find_sublink, &found, nullptr);
    return found;
}

bool is_constraint(Expr* e) {
    if (!e) return false;
    switch ((int32_t)e->tag) {
    case T_ExprOp: {
        Cons k = shape_of(e);
        return k.x && !has_sublink(k.x) && !has_sublink(k.c);
    }
    case T_ExprBetween: {
        auto* b = (ExprBetween*)e;
        return is_const_or_param(b->a2) && is_const_or_param(b->a3) && b->a1 && !has_sublink(b->a1);
    }
    case T_ExprIn:
        return ((ExprIn*)e)->arg && !has_sublink(((ExprIn*)e)->arg);
    default:
        return false;
    }
}

Expr* constraint_tested(Expr* e) {
    switch ((int32_t)e->tag) {
    case T_ExprOp: return shape_of(e).x;
    case T_ExprBetween: return ((ExprBetween*)e)->a1;
    case T_ExprIn: return ((ExprIn*)e)->arg;
    default: return nullptr;
    }
}

bool rel_contains(Relation* r, Relation* leaf) {
    if (!r || !leaf) return false;
    if (r == leaf) return true;
    if (r->tag == T_RSubJoin) return rel_contains(r->left, leaf) || rel_contains(r->right, leaf);
    return false;
}

Relation* owner_in(Relation* leaf, List* scope) {
    for (List* c = scope; c; c = c->next)
        if (rel_contains((Relation*)c->datum.ptr, leaf)) return (Relation*)c->datum.ptr;
    return nullptr;
}

namespace {

struct RefWalk {
    Query* q;
    List* scope;
    RelRefs* out;
};

bool belongs_here(Query* q, ExprField* f) { return !f->qry || f->qry == q || f->qry == q->scope; }

uint8_t refs_walk(Expr* e, void* a, void*) {
    auto* w = (RefWalk*)a;
    switch ((int32_t)e->tag) {
    case T_ExprField: {
        auto* f = (ExprField*)e;
        Relation* o = owner_in(f->rel, w->scope);
        if (o) {
            if (!member(o, w->out->rels)) w->out->rels = lappend(w->out->rels, o);
        } else if (belongs_here(w->q, f)) {
            w->out->unplaced = true;
        }
        return 0;
    }
    case T_ExprSubLink:
    case T_ExprRownum:
    case T_AggrRef:
    case T_ExprWindow:
        w->out->special = true;
        return 0;
    default:
        return 1;
    }
}

}  // namespace

RelRefs rel_refs(Query* q, Expr* e, List* scope) {
    RelRefs r;
    RefWalk w{q, scope, &r};
    if (e) traver_expr(e, refs_walk, &w, nullptr);
    return r;
}

Relation* single_rel(Query* q, Expr* e, List* scope) {
    RelRefs r = rel_refs(q, e, scope);
    if (r.unplaced || r.special || length(r.rels) != 1) return nullptr;
    return (Relation*)r.rels->datum.ptr;
}

// ---- AND / OR ----

Expr* make_and_expr(Expr* a, Expr* b) {
    if (!a) return b;
    if (!b) return a;
    auto* o = (ExprOp*)newNode(sizeof(ExprOp), (NodeTag)T_ExprAnd);
    o->oname = (char*)"AND";
    o->left = a;
    o->right = b;
    o->type = a->type && a->type->type_id == TYPE_BOOL ? a->type : b->type;
    o->len = -1;
    return o;
}

List* expand_and_expr(Expr* e) {
    List* out = nullptr;
    flatten(e, T_ExprAnd, out);
    return out;
}

List* or_to_list(Expr* e) {
    List* out = nullptr;
    flatten(e, T_ExprOr, out);
    return out;
}

List* expand_or_expr(Expr* e) {
    List* out = nullptr;
    for (List* c = or_to_list(e); c; c = c->next) out = lappend(out, expand_and_expr((Expr*)c->datum.ptr));
    return out;
}

Expr* or_to_and(Expr* e) {
    if (!e) return e;
    if (e->tag == T_ExprAnd) {
        auto* o = (ExprOp*)e;
        Expr* l = or_to_and(o->left);
        Expr* r = or_to_and(o->right);
        // The analyser shares nodes: a changed AND is a new node.
        if (l == o->left && r == o->right) return e;
        return make_and_expr(l, r);
    }
    if (e->tag != T_ExprOr) return e;
    List* disj = expand_or_expr(e);
    Expr* common = nullptr;
    List* first = (List*)disj->datum.ptr;
    List* kept_first = nullptr;
    for (List* c = first; c; c = c->next) {
        Expr* x = (Expr*)c->datum.ptr;
        bool everywhere = true;
        for (List* d = disj->next; d && everywhere; d = d->next) everywhere = member(x, (List*)d->datum.ptr);
        if (everywhere && !member(x, kept_first)) {
            common = make_and_expr(common, x);
            kept_first = lappend(kept_first, x);
        }
    }
    if (!common) return e;
    Expr* ors = nullptr;
    bool emptied = false;
    for (List* d = disj; d; d = d->next) {
        Expr* rest = nullptr;
        for (List* c = (List*)d->datum.ptr; c; c = c->next)
            if (!member(c->datum.ptr, kept_first)) rest = make_and_expr(rest, (Expr*)c->datum.ptr);
        if (!rest) emptied = true;
        ors = make_or_expr(ors, rest);
    }
    return emptied ? common : make_and_expr(common, ors);
}

// ---- constraints ----

Expr* split_constraints(Expr* cond, List*& constraints) {
    if (!cond) return nullptr;
    if (cond->tag == T_ExprAnd) {
        auto* o = (ExprOp*)cond;
        Expr* l = split_constraints(o->left, constraints);
        Expr* r = split_constraints(o->right, constraints);
        return make_and_expr(l, r);
    }
    if (cond->tag == T_ExprOr) {
        if (Expr* in = or_to_in(cond)) {
            constraints = lappend(constraints, in);
            return nullptr;
        }
        return cond;
    }
    if (is_constraint(cond)) {
        constraints = lappend(constraints, cond);
        return nullptr;
    }
    return cond;
}

int between_kind(ExprBetween* b) {
    const char* n = b && b->method ? b->method->name : nullptr;
    if (!n || strncasecmp(n, "BETWEEN", 7) || strlen(n) != 9) return -1;
    if ((n[7] != '0' && n[7] != '1') || (n[8] != '0' && n[8] != '1')) return -1;
    return (n[7] == '1' ? 1 : 0) | (n[8] == '1' ? 2 : 0);
}

namespace {

// The overload of a BETWEEN method for the tested type. For a built-in type
// the choice is fixed once the registry is sorted at boot when the
// overloads' parameters name built-in types only (a name lookup finds
// those first), so it is then looked for once per kind, type and name
// folding and kept by number:
// the search scores every overload and is a good part of planning a range.
// 0 unknown, -1 none, else the method's number.
std::atomic<int32_t> between_memo[2][4][SYS_TYPE_NUM];

// Whether every overload of the name takes built-in types only: a name
// that is not a built-in type's would be looked up among the database's
// own types, and the choice could differ between databases.
bool params_are_builtin(const char* name) {
    for (int i = 0; i < buildin_mthd_num; i++) {
        Method* m = buildin_mthds[i];
        if (!m || !m->name || strcmp(m->name, name)) continue;
        for (MethodParam* p = m->params; p; p = p->next) {
            TType* t = get_type(p->type_name);
            if (!t || t->type_id < 0 || t->type_id >= SYS_TYPE_NUM || sys_dtypes[t->type_id] != t) return false;
        }
    }
    return true;
}

Method* between_method(int kind, const char* name, TType* type) {
    TType* args[3] = {type, type, type};
    TypeID id = type->type_id;
    bool builtin = id >= 0 && id < SYS_TYPE_NUM && sys_dtypes[id] == type;
    if (!builtin) return get_method(name, args, 3, true);
    std::atomic<int32_t>& slot = between_memo[g_cata_caps != 0][kind][id];
    int32_t no = slot.load(std::memory_order_relaxed);
    if (no > 0 && no <= buildin_mthd_num) {
        Method* m = buildin_mthds[no - 1];
        if (m && m->name && !strcmp(m->name, name)) return m;
    }
    if (no < 0) return nullptr;
    Method* m = get_method(name, args, 3, true);
    if ((m || buildin_mthd_num > 0) && params_are_builtin(name))
        slot.store(m ? m->number : -1, std::memory_order_relaxed);
    return m;
}

}  // namespace

ExprBetween* make_between(int kind, Expr* tested, Expr* lower, Expr* upper) {
    if (!tested || !tested->type || kind < 0 || kind > 3) return nullptr;
    char name[10] = "BETWEEN00";
    name[7] = (kind & 1) ? '1' : '0';
    name[8] = (kind & 2) ? '1' : '0';
    Method* m = between_method(kind, name, tested->type);
    // Only a method of the tested type's own: no conversion on the way.
    if (!m || m->argc != 3) return nullptr;
    for (MethodParam* p = m->params; p; p = p->next)
        if (!p->type_name || strcasecmp(p->type_name, tested->type->name)) return nullptr;
    auto* b = (ExprBetween*)newNode(sizeof(ExprBetween), T_ExprBetween);
    b->type = SysTypeBool;
    b->len = -1;
    b->argc = 3;
    b->a1 = tested;
    b->a2 = lower;
    b->a3 = upper;
    b->method = m;
    return b;
}

List* merge_constraints(List* constraints, bool& contradiction) {
    contradiction = false;
    List* merged = nullptr;
    for (List* c = constraints; c; c = c->next) {
        auto* n = (Expr*)c->datum.ptr;
        bool done = false;
        for (List* m = merged; m && !done; m = m->next) {
            Expr* r = merge_pair(n, (Expr*)m->datum.ptr);
            if (!r) continue;
            if (r == CONTRADICTION) {
                contradiction = true;
                return nullptr;
            }
            m->datum.ptr = r;
            done = true;
        }
        if (!done && !member(n, merged)) merged = lappend(merged, n);
    }
    return merged;
}

bool append_transfer_list(List** list, int direction, Expr* conds) {
    if (!conds) return false;
    if (conds->tag == T_ExprAnd) {
        auto* o = (ExprOp*)conds;
        return append_transfer_list(list, direction, o->left) || append_transfer_list(list, direction, o->right);
    }
    if (conds->tag != T_ExprOp) return false;
    auto* o = (ExprOp*)conds;
    if (!o->oname || !o->left || !o->right || has_sublink(o->left) || has_sublink(o->right)) return false;
    std::string op = o->oname;
    bool l_in = member(o->left, *list), r_in = member(o->right, *list);
    Expr* add = nullptr;
    if (direction == 0) {
        if (op != "=") return false;
        if (l_in && !r_in) add = o->right;
        else if (r_in && !l_in) add = o->left;
    } else if (direction > 0) {
        if (l_in && !r_in && (op == "<" || op == "<=")) add = o->right;
        else if (r_in && !l_in && (op == ">" || op == ">=")) add = o->left;
    } else {
        if (l_in && !r_in && (op == ">" || op == ">=")) add = o->right;
        else if (r_in && !l_in && (op == "<" || op == "<=")) add = o->left;
    }
    if (!add || is_const_or_param(add)) return false;
    *list = lappend(*list, add);
    return true;
}

List* get_transfer_list(Expr* conds, int direction, Expr* x) {
    List* l = lappend(nullptr, x);
    while (append_transfer_list(&l, direction, conds)) {
    }
    return l->next;
}

List* transfer_constraint(List* out, List* targets, const char* op, Expr* c) {
    for (List* t = targets; t; t = t->next) out = lappend(out, make_expr_op(op, (Expr*)t->datum.ptr, c, nullptr));
    return out;
}

List* transfer_constraints(Expr* conds, List* constraints) {
    List* out = nullptr;
    if (!conds) return nullptr;
    for (List* c = constraints; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        Expr* x = constraint_tested(e);
        if (!x || !is_constraint(e)) continue;
        List* eq = same_typed(get_transfer_list(conds, 0, x), x);
        List* ge = same_typed(get_transfer_list(conds, 1, x), x);
        List* le = same_typed(get_transfer_list(conds, -1, x), x);
        if (e->tag == T_ExprBetween) {
            auto* b = (ExprBetween*)e;
            for (List* y = eq; y; y = y->next) out = lappend(out, between_copy(b, (Expr*)y->datum.ptr));
            out = transfer_constraint(out, ge, ">=", b->a2);
            out = transfer_constraint(out, le, "<=", b->a3);
            continue;
        }
        if (e->tag == T_ExprIn) {
            for (List* y = eq; y; y = y->next) out = lappend(out, in_copy((ExprIn*)e, (Expr*)y->datum.ptr));
            continue;
        }
        Cons k = shape_of(e);
        if (!k.op) continue;
        std::string p = k.op;
        if (p == "=") {
            out = transfer_constraint(out, eq, "=", k.c);
            out = transfer_constraint(out, ge, ">=", k.c);
            out = transfer_constraint(out, le, "<=", k.c);
        } else if (p == "<" || p == "<=") {
            // Strict comparisons travel in their non-strict form.
            out = transfer_constraint(out, eq, "<=", k.c);
            out = transfer_constraint(out, le, "<=", k.c);
        } else if (p == ">" || p == ">=") {
            out = transfer_constraint(out, eq, ">=", k.c);
            out = transfer_constraint(out, ge, ">=", k.c);
        }
    }
    return out;
}

void transfer_constraints_into_subqry(Query* sub, List* outer_keys, List* constraints) {
    if (!sub || !outer_keys || !constraints) return;
    Expr* eqs = nullptr;
    List* t = sub->targets;
    for (List* k = outer_keys; k && t; k = k->next, t = t->next) {
        auto* ok = (Expr*)k->datum.ptr;
        auto* te = (Expr*)t->datum.ptr;
        if (!same_type(ok, te)) continue;
        eqs = make_and_expr(eqs, make_expr_op("=", ok, te, nullptr));
    }
    for (List* d = transfer_constraints(eqs, constraints); d; d = d->next) {
        // Only what reads the sub-query alone goes in.
        Expr* x = constraint_tested((Expr*)d->datum.ptr);
        bool inner = false;
        for (List* c = sub->targets; c && !inner; c = c->next) inner = c->datum.ptr == x;
        if (inner) sub->where = make_and_expr(sub->where, (Expr*)d->datum.ptr);
    }
}

Expr* pick_equal_family(Expr* e, List*& families) {
    if (!e) return nullptr;
    if (e->tag == T_ExprAnd) {
        auto* o = (ExprOp*)e;
        Expr* l = pick_equal_family(o->left, families);
        Expr* r = pick_equal_family(o->right, families);
        return make_and_expr(l, r);
    }
    if (!is_op(e, "=")) return e;
    auto* o = (ExprOp*)e;
    if (!o->left || !o->right || o->left->tag != T_ExprField || o->right->tag != T_ExprField) return e;
    // Members of one family are compared pairwise: one type only.
    if (!o->left->type || !o->right->type || o->left->type->type_id != o->right->type->type_id) return e;
    for (List* f = families; f; f = f->next) {
        auto*& fam = *(List**)&f->datum.ptr;
        bool has_l = member(o->left, fam), has_r = member(o->right, fam);
        if (!has_l && !has_r) continue;
        if (!has_l) fam = lappend(fam, o->left);
        if (!has_r) fam = lappend(fam, o->right);
        return nullptr;
    }
    families = lappend(families, lappend(lappend(nullptr, o->left), o->right));
    return nullptr;
}

// ---- bounds ----

namespace {

bool null_const(Expr* e) { return is_const(e) && var_is_null(&((ExprConst*)e)->value); }

int cmp_values(CmpFunc cmp, Expr* a, Expr* b) {
    LMVar* va = &((ExprConst*)a)->value;
    LMVar* vb = &((ExprConst*)b)->value;
    return cmp(var_data(va), (int)va->len, var_data(vb), (int)vb->len);
}

Expr* make_minmax(NodeTag tag, Expr* a, Expr* b) {
    auto* o = (ExprOp*)newNode(sizeof(ExprOp), tag);
    o->oname = (char*)(tag == T_ExprMax2 ? "MAX" : "MIN");
    o->left = a;
    o->right = b;
    o->type = a->type;
    o->len = a->len;
    return o;
}

}  // namespace

Expr* get_max_const(CmpFunc cmp, Expr* a, Expr* b) {
    if (null_const(a)) return b;
    if (null_const(b)) return a;
    return cmp_values(cmp, a, b) < 0 ? b : a;
}

Expr* get_min_const(CmpFunc cmp, Expr* a, Expr* b) {
    if (null_const(a)) return b;
    if (null_const(b)) return a;
    return cmp_values(cmp, a, b) > 0 ? b : a;
}

// The compare function is the operands' type's (the node's type).
Expr* make_max_expr(CmpFunc, Expr* a, Expr* b) { return make_minmax(T_ExprMax2, a, b); }
Expr* make_min_expr(CmpFunc, Expr* a, Expr* b) { return make_minmax(T_ExprMin2, a, b); }

Expr* make_const_str_expr(const char* text) {
    auto* c = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
    c->type = SysTypeChar;
    c->len = -1;
    uint32_t n = (uint32_t)strlen(text);
    SetRef(&c->value, mc_strdup(curr_mem(), text), n);
    return c;
}

// ---- WHERE pretreatment ----

Expr* pretreat_cond_in(Query* q, Expr* cond, List* scope) {
    if (!cond) return nullptr;
    cond = or_to_and(cond);
    List* constraints = nullptr;
    Expr* rest = split_constraints(cond, constraints);
    if (rest) {
        List* derived = transfer_constraints(rest, constraints);
        for (List* d = derived; d; d = d->next) constraints = lappend(constraints, d->datum.ptr);
    }
    bool contradiction = false;
    if (length(constraints) > 1) constraints = merge_constraints(constraints, contradiction);
    if (contradiction) return make_const_bool(false);
    if (constraints) transfer_constraints_sublk(q, constraints);
    for (List* c = constraints; c; c = c->next)
        if (!push_down_constraint_in(q, (Expr*)c->datum.ptr, scope)) rest = make_and_expr(rest, (Expr*)c->datum.ptr);
    List* families = nullptr;
    rest = pick_equal_family(rest, families);
    for (List* f = families; f; f = f->next) {
        auto* fam = (List*)f->datum.ptr;
        for (List* i = fam; i; i = i->next)
            for (List* j = i->next; j; j = j->next)
                rest = make_and_expr(rest, make_expr_op("=", (Expr*)i->datum.ptr, (Expr*)j->datum.ptr, nullptr));
    }
    return rest;
}

Expr* pretreat_cond_expr(Query* q, Expr* cond) { return pretreat_cond_in(q, cond, q->from); }

Expr* simplify_where_clause(Query* q, Expr* cond) {
    if (!cond) return nullptr;
    cond = or_to_and(cond);
    List* constraints = nullptr;
    Expr* rest = split_constraints(cond, constraints);
    if (!constraints) return rest;
    bool contradiction = false;
    if (length(constraints) > 1) constraints = merge_constraints(constraints, contradiction);
    if (contradiction) return make_const_bool(false);
    for (List* c = constraints; c; c = c->next) rest = make_and_expr(rest, (Expr*)c->datum.ptr);
    transfer_constraints_sublk(q, constraints);
    return rest;
}

bool push_down_constraint_in(Query* q, Expr* c, List* scope) {
    if (!is_constraint(c)) return false;
    Expr* x = constraint_tested(c);
    Relation* r = single_rel(q, x, scope);
    // The bound side must not read another relation of the block either.
    if (!r || single_rel(q, c, scope) != r) return false;
    push_down_relation_cons(q, r, c);
    return true;
}

bool push_down_constraint(Query* q, Expr* c) { return push_down_constraint_in(q, c, q->from); }

Expr* split_where_in(Query* q, Expr* cond, List* scope) {
    if (!cond) return nullptr;
    if (cond->tag == T_ExprAnd) {
        auto* o = (ExprOp*)cond;
        Expr* l = split_where_in(q, o->left, scope);
        Expr* r = split_where_in(q, o->right, scope);
        // The analyser shares nodes: a changed AND is a new node.
        if (l == o->left && r == o->right) return o;
        return make_and_expr(l, r);
    }
    // Conditions on two relations stay: the joins take their keys and
    // filters from the WHERE clause.
    if (Relation* r = single_rel(q, cond, scope)) {
        push_down_relation_cons(q, r, cond);
        return nullptr;
    }
    return cond;
}

Expr* split_where_clause(Query* q, Expr* cond) { return split_where_in(q, cond, q->from); }

void pretreat_where_clause(Query* q) {
    if (!q->from || !q->where) return;
    if (q->connect_by) {
        // The WHERE of a hierarchical query filters the finished
        // hierarchy (a removed row keeps its descendants): nothing of it
        // goes down to the relations.
        q->where = simplify_where_clause(q, q->where);
        return;
    }
    if (!q->from->next) {
        auto* r = (Relation*)q->from->datum.ptr;
        if (!q->uses_rownum && !q->parent && r->tag == T_RTable && !r->filter && !has_sublink(q->where)) {
            // One table: the whole condition filters its scan.
            r->filter = simplify_where_clause(q, q->where);
            q->where = nullptr;
            return;
        }
    }
    q->where = pretreat_cond_expr(q, q->where);
    q->where = split_where_clause(q, q->where);
}

// ---- sub-query pull-up ----

namespace {

struct RowCopy {
    MemCtx* mem;
    Expr* root;
    int32_t kind;
    Query* scope;
    Relation* only;
    bool* other;
};

Expr* row_copy_walk(Expr* e, void* a, void*) {
    auto* w = (RowCopy*)a;
    if (e == w->root) return e;
    if (e->tag == T_ExprField) {
        auto* f = (ExprField*)e;
        Relation* r = f->rel;
        if (r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr)
            return copy_with_row_kind(r->cols[f->col]->expr, w->kind, w->scope, w->only, w->other);
        if (!r || r->tag != T_RTable || (w->only && r != w->only)) {
            if (w->other) *w->other = true;
            return e;
        }
        auto* c = (ExprField*)dup_expr(w->mem, e);
        c->row_kind = w->kind;
        c->qry = w->scope;
        return c;
    }
    Expr* c = dup_expr(w->mem, e);
    if (c == e) return e;
    Expr* saved = w->root;
    w->root = c;
    Expr* out = traver_modify_expr(c, row_copy_walk, w, nullptr);
    w->root = saved;
    return out;
}

}  // namespace

Expr* copy_with_row_kind(Expr* e, int32_t kind, Query* scope, Relation* only, bool* other) {
    if (!e) return nullptr;
    RowCopy w{curr_mem(), nullptr, kind, scope, only, other};
    // The walk rewrites argument lists in place, and a node's shallow copy
    // shares them with the view's select entry: the walk goes over a deep
    // copy, or one RETURNING entry's mark would land on every other use.
    return row_copy_walk(Copy_Expr(e), &w, nullptr);
}

namespace {

struct Redirect {
    Query* parent;
    Relation* rel;
    Query* sub;
    List* from;  // old nodes
    List* to;    // their replacements, same positions
};

Expr* redirect_walk(Expr* e, void* a, void*) {
    auto* r = (Redirect*)a;
    if (e->tag != T_ExprField || ((ExprField*)e)->rel != r->rel) return e;
    int i = 0;
    for (List* c = r->from; c; c = c->next, i++)
        if (c->datum.ptr == e) return (Expr*)nth(i, r->to);
    auto* f = (ExprField*)e;
    auto* t = (Expr*)nth(f->col, r->sub->targets);
    // A NEW or OLD column of RETURNING reads that row of the base columns
    // behind it: the select entry is copied with its references so marked.
    if (t && f->row_kind != ROW_PLAIN) t = copy_with_row_kind(t, f->row_kind, r->parent->scope, nullptr, nullptr);
    // A named reference keeps its name on its own copy; so does an
    // expression seen under the derived column's name.
    const char* name = e->name ? e->name : t && t->tag != T_ExprField && !t->name ? get_expr_name(e, true) : nullptr;
    if (name && *name && t && (!t->name || strcmp(t->name, name))) {
        t = dup_expr(curr_mem(), t);
        t->name = (char*)name;
    }
    r->from = lappend(r->from, e);
    r->to = lappend(r->to, t);
    return t;
}

Expr* redirect(Expr* e, Redirect& r) { return e ? traver_modify_expr(e, redirect_walk, &r, nullptr) : e; }

void redirect_list(List* l, Redirect& r) {
    for (List* c = l; c; c = c->next) c->datum.ptr = redirect((Expr*)c->datum.ptr, r);
}

void redirect_joins(Relation* j, Redirect& r) {
    if (!j || j->tag != T_RSubJoin) return;
    j->join_cond = redirect(j->join_cond, r);
    j->filter = redirect(j->filter, r);
    for (int i = 0; i < j->col_num; i++)
        if (j->cols[i]->expr) j->cols[i]->expr = redirect(j->cols[i]->expr, r);
    redirect_joins(j->left, r);
    redirect_joins(j->right, r);
}

bool simple_subquery(Query* s) {
    return s && !s->aggrs && !s->group_keys && !s->grouping_items && !s->distinct && !s->sort_items && !s->setop &&
           !s->uses_rownum && !s->connect_by && !s->windows && !s->has_limit && s->offset <= 0 && !s->sublinks && !s->pulled_sublinks &&
           !s->with_rels && !s->having && !s->outer_refs && s->from;
}

void merge_qry(Query* parent, Relation* rel, Query* sub) {
    redirect_rel_refs(parent, rel, sub);
    parent->where = make_and_expr(parent->where, sub->where);
}

}  // namespace

// Whether the block reads the relation anywhere but through its column
// references that can be redirected: a pseudo column, or a sub-link (whose
// own references are not redirected here).
bool reads_rel_otherwise(Query* q, Relation* rel) {
    if (q->sublinks) return true;
    for (List* c = q->fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->rel == rel && (f->col < 0 || f->row_kind != ROW_PLAIN)) return true;
    }
    return false;
}

void redirect_rel_refs(Query* parent, Relation* rel, Query* sub) {
    Redirect r{parent, rel, sub, nullptr, nullptr};
    redirect_list(parent->targets, r);
    redirect_list(parent->group_keys, r);
    for (List* c = parent->sort_items; c; c = c->next) {
        auto* s = (SortItem*)c->datum.ptr;
        s->expr = redirect(s->expr, r);
    }
    for (List* c = parent->aggrs; c; c = c->next) {
        auto* a = (AggrItem*)c->datum.ptr;
        a->arg = redirect(a->arg, r);
    }
    parent->where = redirect(parent->where, r);
    parent->having = redirect(parent->having, r);
    // The RETURNING list of a change written against a view.
    redirect_list(parent->returning, r);
    // The SET items of a change written against a view.
    for (List* c = parent->set_items; c; c = c->next) {
        auto* u = (UpdateItem*)c->datum.ptr;
        u->col = redirect(u->col, r);
        u->value = redirect(u->value, r);
    }
    for (List* c = parent->from; c; c = c->next) redirect_joins((Relation*)c->datum.ptr, r);
    // The sub-query's column references now belong to the parent.
    for (List* c = sub->fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->qry == sub || f->qry == sub->scope) f->qry = parent->scope;
        parent->fields = lappend(parent->fields, f);
    }
    List* kept = nullptr;
    for (List* c = parent->fields; c; c = c->next)
        if (((ExprField*)c->datum.ptr)->rel != rel) kept = lappend(kept, c->datum.ptr);
    parent->fields = kept;
}

void pullup_subqry(Query* q, int32_t mode) {
    (void)mode;  // joins stay as they are in every mode here
    // A hierarchy reads its FROM items' rows before the WHERE clause, and
    // the redirection below does not reach CONNECT BY, window or GROUPING
    // operands: such blocks keep their derived tables.
    if (q->setop || q->connect_by || q->windows || q->grouping_calls) return;
    List* rebuilt = nullptr;
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (r->tag == T_RSubQry && !r->from_view && !r->filter && simple_subquery(r->subq) &&
            !reads_rel_otherwise(q, r)) {
            Query* sub = r->subq;
            pullup_subqry(sub, mode);
            merge_qry(q, r, sub);
            for (List* s = sub->from; s; s = s->next) rebuilt = lappend(rebuilt, s->datum.ptr);
            continue;
        }
        rebuilt = lappend(rebuilt, r);
    }
    q->from = rebuilt;
}

namespace {

void rewrite_setop(Relation* r);

// The blocks below a relation: sub-queries, set-operation branches, join
// members.
void rewrite_rel(Relation* r) {
    if (!r) return;
    switch ((int32_t)r->tag) {
    case T_RSubQry: rewrite_block(r->subq); break;
    case T_RSetOp: rewrite_setop(r); break;
    case T_RSubJoin:
        rewrite_rel(r->left);
        rewrite_rel(r->right);
        break;
    default: break;
    }
}

void pretreat_joins(Query* q, Relation* r) {
    if (!r || r->tag != T_RSubJoin) return;
    pretreat_join(q, r);
    pretreat_joins(q, r->left);
    pretreat_joins(q, r->right);
}

void rewrite_setop(Relation* r) {
    if (!r) return;
    if (r->tag == T_RSetOp) {
        rewrite_setop(r->left);
        rewrite_setop(r->right);
    } else if (r->tag == T_RSubQry) {
        rewrite_block(r->subq);
    }
}

}  // namespace

// Conditions go down before the blocks below are rewritten, so that what a
// sub-query receives is pretreated with its own WHERE clause. A sub-link's
// block is pulled up before the link is prepared (its correlation is read
// from its WHERE clause as the pull-ups leave it) and pretreated after.
void rewrite_block_from(Query* q, bool pulled_up) {
    if (!q) return;
    for (List* c = q->with_rels; c; c = c->next) rewrite_block(((Relation*)c->datum.ptr)->subq);
    if (q->setop) {
        pretreat_where_clause(q);
        rewrite_setop(q->setop);
        return;
    }
    if (!pulled_up) {
        pullup_subqry(q, 1);
        pullup_sublinks(q);
    }
    pretreat_where_clause(q);
    for (List* c = q->from; c; c = c->next) pretreat_joins(q, (Relation*)c->datum.ptr);
    for (List* c = q->from; c; c = c->next) rewrite_rel((Relation*)c->datum.ptr);
    for (List* c = q->pulled_sublinks; c; c = c->next) rewrite_block(((ExprSubLink*)c->datum.ptr)->subq);
    for (List* c = q->sublinks; c; c = c->next) {
        auto* link = (ExprSubLink*)c->datum.ptr;
        Query* sub = link->subq;
        if (!sub) continue;
        if (!sub->setop) {
            pullup_subqry(sub, 1);
            pullup_sublinks(sub);
        }
        pretreat_sublink(q, link, nullptr);
        rewrite_block_from(sub, true);
    }
}

void rewrite_block(Query* q) { rewrite_block_from(q, false); }

void rewrite_select(Query* q) { rewrite_block(q); }

// A join's column is its column-map expression, a sub-query's its target;
// a WITH reference reads its WITH query's relation. The walk is bounded so
// that a malformed chain ends in "none" rather than a loop.
Expr* get_under_attr(Relation* r, int32_t column) {
    for (int32_t depth = 0; r && depth < 4096; depth++) {
        if (column < 0) return nullptr;
        Expr* e = nullptr;
        if (r->tag == T_RWithRef) {
            r = (Relation*)r->object;
            continue;
        }
        if (r->tag == T_RSubJoin) {
            if (column >= r->col_num || !r->cols[column]) return nullptr;
            e = r->cols[column]->expr;
        } else if (r->tag == T_RSubQry) {
            if (!r->subq) return nullptr;
            List* c = r->subq->targets;
            for (int32_t i = 0; c && i < column; i++) c = c->next;
            e = c ? (Expr*)c->datum.ptr : nullptr;
        } else {
            return nullptr;
        }
        if (!e || e->tag != T_ExprField) return nullptr;
        auto* f = (ExprField*)e;
        if (f->rel && f->rel->tag == T_RTable) return f->col >= 0 ? e : nullptr;
        r = f->rel;
        column = f->col;
    }
    return nullptr;
}
