// Expression analysis: the dispatch of parse_expr, constants and casts,
// operators with their implicit casts and folding, the boolean connectives
// (NOT pushed down), CASE and the NULL-handling forms, IN lists and BETWEEN.
// Every sharing builder looks for an equal node in the block's shared
// expression list before it makes one, so a condition written twice is one
// node the planner evaluates once.
#include <cstdarg>
#include <cstdlib>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "transaction/lock_mode.h"
#include "procedural/compiler.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "session/request.h"
#include "session/user_vars.h"
#include "sql/analyse_int.h"
#include "sql/analyse_names.h"
#include "sql/expr_walk.h"
#include "sql/node_print.h"
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"
#include "types/numeric/decimal.h"
#include "types/numeric/float_text.h"
#include "types/numeric/numeric.h"
#include "types/xml/xml.h"

// ---- small helpers ----

char* an_strdup(const char* s) { return mc_strdup(curr_mem(), s); }

// Two null names are equal and a null differs from a non-null one, so callers may pass an absent
// name. Otherwise g_cata_caps decides whether letter case counts; placeholder names, bind texts
// and operator names all follow that one setting.
bool name_eq(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// Resets the thread's error slot when its level is 2 or higher and leaves a lower level as it
// stands. The list in parse_errors is not touched. parse_expr calls it after a name was resolved,
// since an earlier failed lookup of the same name may have left an error that no longer applies.
void clear_pending_err() {
    Thd* t = curr_thd();
    if (t->err_level >= 2) {
        t->err_level = 0;
        t->err_index = 0;
        t->err_code = 0;
        t->err_text[0] = 0;
    }
}

// An error already waiting in the slot at level 2 or higher is raised instead of idx, so the
// reason a failed lookup noted reaches the user rather than the general "not found". A null text
// is passed on as an empty string.
void raise_pending_or(int32_t idx, const char* text) {
    if (curr_thd()->err_level >= 2) lm_raise0();
    lm_raise(3, idx, text ? text : "");
    lm_raise0();
}

const char* raw_text(Node* raw) { return raw ? strof(raw) : ""; }

// The base of the node builders here. The size must be that of the concrete struct belonging to
// the tag, because the tag alone later decides which struct a node is cast to.
static Expr* new_expr(int32_t size, NodeTag tag, TType* type, int32_t len) {
    auto* e = (Expr*)newNode(size, tag);
    e->type = type;
    e->len = len;
    return e;
}

// A constant fresh from here stands for SQL NULL of its type until a value is set: make_const_null
// returns it just like this, and param2const does the same for a parameter without a value.
static ExprConst* new_const(TType* type, int32_t len) {
    return (ExprConst*)new_expr(sizeof(ExprConst), T_ExprConst, type, len);
}

// A null node and a node without a type both give TYPE_NONE, so callers can compare kinds without
// testing the pointer first.
static TypeID tid(Expr* e) { return e && e->type ? e->type->type_id : TYPE_NONE; }
static const char* tname(Expr* e) { return e && e->type && e->type->name ? e->type->name : ""; }
static bool is_const(Expr* e) { return e && e->tag == T_ExprConst; }
static bool is_param(Expr* e) { return e && e->tag == T_ExprParam; }
static bool is_field(Expr* e) { return e && e->tag == T_ExprField; }
// An absent type counts the same as TYPE_NULL. This is the state of a placeholder before its first
// typed use, which settle_param and cast_needed then fill in.
static bool is_null_type(Expr* e) { return tid(e) == TYPE_NULL || tid(e) == TYPE_NONE; }

bool type_has_cmp(TType* t) { return t && t->cmp; }

Query* top_query(Query* q) {
    while (q && q->parent) q = q->parent;
    return q;
}

// Marks the block and its whole chain of parents, not just the block itself: parse_and_plan looks
// at the flag of the query it gets back, where a mark left on a nested block alone would not show.
void set_defer_plan(Query* q) {
    plan_per_call();
    for (; q; q = q->parent) q->defer_plan = 1;
}

// Without a thread or a connection the mode is 0, which equals neither constant below, so the code
// that asks takes its general branch.
static int32_t compat_mode() {
    Thd* t = curr_thd();
    return t && t->dbc ? dbc_compat_mode(t->dbc) : 0;
}
enum { COMPAT_ORACLE = 1, COMPAT_MYSQL = 2 };

// ---- parameters ----

// Set while a statement is analysed for reuse: its parameters stay
// parameters, whatever values the request that prepares it carries.
static thread_local int keep_params_depth = 0;
// A counter and not a flag, so that guards may nest: params_one_row allows folding again only when
// the depth is back at zero.
KeepParams::KeepParams() { keep_params_depth++; }
KeepParams::~KeepParams() { keep_params_depth--; }
int keep_params_level() { return keep_params_depth; }
void set_keep_params_level(int depth) { keep_params_depth = depth; }

// True when a parameter stands for one known value during this analysis. With param_groups of 3
// the same tree has to serve three rows of values, so parameters must stay parameters; a count of
// 0 or 1 is one row. Each fold of a parameter into a constant depends on this test.
bool params_one_row() {
    Thd* t = curr_thd();
    return !keep_params_depth && t->params && t->param_num > 0 && t->param_groups <= 1;
}

static bool is_composite_kind(TypeID t) {
    return t == TYPE_OBJECT || t == TYPE_VARRAY || t == TYPE_NESTED_TAB || t == TYPE_INDEX_TAB || t == TYPE_RECORD_DECL;
}

static LMParam* thd_param(int32_t no);
static LMParam* thd_param_named(const char* name);

// The value a placeholder reads while the statement runs: by name, else
// by position (a routine's name without a value of its own).
static LMParam* bound_value(ExprParam* p) {
    // A named placeholder whose name has no value falls through to its position, so the result is
    // null only when both lookups fail.
    LMParam* v = p->pname ? thd_param_named(p->pname) : nullptr;
    return v ? v : thd_param(p->no);
}

// A procedural record or collection bound into a statement holds a value
// no constant can: it is never folded. Its node is untyped while the
// statement runs (a local type names nothing the analysis resolves), and a
// cast of one use is typed as the cast's target, so the bound value's own
// kind is what tells.
static bool is_composite_param(Expr* e) {
    // A type already on the node answers first. Then binds with a declaring identifier are ruled
    // out before any value is read, since a value found at their number would be the block's own.
    // Ids below 65536 are compared with bit 0x8000 removed, as param_type_of does.
    if (is_composite_kind(tid(e))) return true;
    if (!is_param(e) || ((ExprParam*)e)->decl) return false;
    LMParam* v = bound_value((ExprParam*)e);
    return v && v->type < 65536 && is_composite_kind((TypeID)(v->type & ~0x8000));
}

// A procedural bind (one with a declaring identifier) has no value while
// its block is compiled: the request's parameters at its position belong
// to the block, not to it.
bool is_foldable_param(Expr* e) {
    // An untyped placeholder is refused as well: param2const converts the value to the type of the
    // node, so there has to be one.
    return is_param(e) && !((ExprParam*)e)->decl && !is_null_type(e) && !is_composite_param(e) && params_one_row();
}

// Hands back e itself when it cannot be folded, so callers test the result with is_const. The
// constant is a new node on each call and the placeholder is unchanged, which lets callers fold
// just to look at a value and still keep the placeholder in the tree.
Expr* fold_param(Expr* e) { return is_foldable_param(e) ? param2const((ExprParam*)e) : e; }

// Finds the type of a bound object or collection from the value itself, and only while a routine
// runs. The declared type comes first, then the catalog type the value is stamped with, and last a
// descriptor built from the element kind. Null means that none of these gave a type.
TType* bound_composite_type(Expr* e) {
    if (!is_param(e) || ((ExprParam*)e)->decl || curr_thd()->analyse_mode != ANALYSE_RUN) return nullptr;
    LMParam* v = bound_value((ExprParam*)e);
    // A collection of a record type of the block: the type it was bound as.
    if (v && v->decl_type) return v->decl_type;
    // The pointer may be read as a procedural object only if the value is not NULL, carries
    // VAR_DESC and has a pointer; these tests must stay ahead of the cast below.
    if (!v || var_is_null(&v->value) || !(v->value.flags & VAR_DESC) || !v->value.value.ptr) return nullptr;
    auto* o = (const PlsObj*)v->value.value.ptr;
    int32_t db = 0, id = 0;
    if (pls_stamp_of(o, &db, &id)) return get_udt(id, db);
    // A collection of a type of the block records only its members' kind:
    // a scalar kind is all its rows need.
    if (o->tag != PLS_TAB && o->tag != PLS_VARRAY) return nullptr;
    int32_t elem = o->tag == PLS_TAB ? ((const PlsTab*)o)->elem_type : ((const PlsVarray*)o)->elem_type;
    // An element kind outside this range, or one get_type does not know, yields no descriptor, and
    // the caller sees null as for a value that is no collection.
    if (elem < 1 || elem > 78) return nullptr;
    TType* et = get_type((TypeID)elem);
    if (!et) return nullptr;
    if (o->tag == PLS_VARRAY) {
        // The descriptor lives in the current memory context and has no catalog id. same_udt asks
        // for an id above zero, so in cast_needed this type matches another user-defined type only
        // by being the very same descriptor.
        auto* t = (TVarray*)mc_alloc0(curr_mem(), sizeof(TVarray));
        t->tag = 13;
        t->type_id = TYPE_VARRAY;
        t->name = "VARRAY";
        t->length = -1;
        t->elem = et;
        t->elem_typmod = -1;
        t->limit = ((const PlsVarray*)o)->limit;
        return t;
    }
    auto* t = (TTable*)mc_alloc0(curr_mem(), sizeof(TTable));
    t->tag = 13;
    t->type_id = TYPE_NESTED_TAB;
    t->name = "TABLE";
    t->length = -1;
    t->elem = et;
    t->elem_typmod = -1;
    t->count = 1000;
    return t;
}

// Falls back to SysTypeNull for an unknown id, so the result is not null and callers read its
// type_id and name directly. Bit 0x8000 is removed only from ids below 65536; larger ids are
// looked up unchanged.
static TType* param_type_of(int32_t type_id) {
    if (type_id < 65536) type_id &= ~0x8000;
    TType* t = get_type(type_id);
    return t ? t : SysTypeNull;
}

// The index is zero-based while placeholders are written from 1, so :1 is index 0. A negative or
// too large index, or a request without parameters, gives null; callers rely on this and pass
// number - 1 unchecked.
static LMParam* thd_param(int32_t no) {
    Thd* t = curr_thd();
    if (!t->params || no < 0 || no >= t->param_num) return nullptr;
    return &((LMParam*)t->params)[no];
}

// Scans in order and takes the first parameter of that name. Parameters without a name are
// skipped, as a null name would otherwise be compared.
static LMParam* thd_param_named(const char* name) {
    Thd* t = curr_thd();
    for (int32_t i = 0; t->params && i < t->param_num; i++) {
        LMParam* p = &((LMParam*)t->params)[i];
        if (p->name && name_eq(p->name, name)) return p;
    }
    return nullptr;
}

// Enters a placeholder on the outermost block, ordered by number.
static void add_query_param(Query* q, ExprParam* p) {
    Query* top = top_query(q);
    if (p->no >= top->param_count) {
        top->req_params = lappend(top->req_params, p);
    } else {
        List* out = nullptr;
        bool done = false;
        for (List* c = top->req_params; c; c = c->next) {
            auto* x = (ExprParam*)c->datum.ptr;
            if (!done && x->no > p->no) {
                out = lappend(out, p);
                done = true;
            }
            out = lappend(out, x);
        }
        if (!done) out = lappend(out, p);
        top->req_params = out;
    }
    top->param_count++;
}

// Returns the one node of a placeholder, making it on first sight. A name that starts with a digit
// is a position: the name "3" gives n = 3 and no = 2. Repeated uses must get the same node,
// because an untyped placeholder receives its type in place from its first typed use and the
// others have to see it.
Expr* parse_qry_param(Query* q, Ident* ph) {
    Thd* t = curr_thd();
    Query* top = top_query(q);
    // Parameter values are consulted for types when the statement is prepared directly or the
    // request carries parameters. Otherwise the node stays SysTypeNull until a typed neighbour in
    // the expression settles it.
    bool typed = q->prepare_kind == PREPARE_DIRECT || t->param_num > 0;
    bool named = ph->name && ph->name[0] && !(ph->name[0] >= '0' && ph->name[0] <= '9');
    if (named) {
        for (List* c = top->req_params; c; c = c->next) {
            auto* x = (ExprParam*)c->datum.ptr;
            if (x->pname && name_eq(x->pname, ph->name)) return x;
        }
        auto* p = (ExprParam*)new_expr(sizeof(ExprParam), T_ExprParam, SysTypeNull, -1);
        p->pname = an_strdup(ph->name);
        p->no = ph->number - 1;
        // While a routine runs, a name without a value of its own takes
        // the value at its position.
        bool running = t->analyse_mode == ANALYSE_RUN;
        if (typed || running) {
            LMParam* v = thd_param_named(ph->name);
            if (!v && running) v = thd_param(p->no);
            if (!v) lm_raise(3, E_PARAM_NO, ph->name);
            p->type = param_type_of(v->type);
        }
        add_query_param(q, p);
        return p;
    }
    int32_t n = ph->number;
    if (ph->name && ph->name[0]) n = atoi(ph->name);
    // Positions count from 1, so the text "0" is refused here before it could become index -1.
    if (n < 1) lm_raise(3, E_PARAM_LT1);
    for (List* c = top->req_params; c; c = c->next) {
        auto* x = (ExprParam*)c->datum.ptr;
        // A named placeholder may hold the same number, but it is matched by name only, so it is
        // passed over here and the positional one gets its own node.
        if (!x->pname && x->no == n - 1) return x;
    }
    auto* p = (ExprParam*)new_expr(sizeof(ExprParam), T_ExprParam, SysTypeNull, -1);
    p->no = n - 1;
    if (typed) {
        LMParam* v = thd_param(n - 1);
        if (!v) lm_raise(3, E_PARAM_NUM, n);
        p->type = param_type_of(v->type);
    }
    add_query_param(q, p);
    return p;
}

// A name that is no procedural variable: an error a lookup left is
// cleared, but never the compile errors the body has collected so far
// (clearing them let a body whose earlier statement failed to analyse
// compile without it, and run with that statement left out).
static void keep_compile_errors_clear_slot(Thd* t) {
    if (t->err_level <= 1) return;
    void* kept = t->parse_errors;
    clear_thd_error();
    t->parse_errors = kept;
}

// The run's side of a bind made by bind_subscripted_collection: a positional placeholder followed
// by more parts, as in :1(ID).S. When the bound value has a declared collection or object type,
// the placeholder's node takes that type and parse_member resolves what follows. Null means
// another form and lets the caller go on; once the type fits, a rest that does not resolve is an
// error.
Expr* parse_bound_collection(Query* q, Ident* ph) {
    if (ph->name && ph->name[0]) return nullptr;
    LMParam* v = thd_param(ph->number - 1);
    TType* t = v ? v->decl_type : nullptr;
    TypeID k = t ? t->type_id : TYPE_NONE;
    if (k != TYPE_NESTED_TAB && k != TYPE_VARRAY && k != TYPE_INDEX_TAB && k != TYPE_OBJECT) return nullptr;
    Expr* p = parse_qry_param(q, ph);
    p->type = t;
    p->len = -1;
    Expr* m = parse_member(q, p, ph->next, t, false);
    if (!m || !m->type) lm_raise(3, E_EXPR, raw_text((Node*)ph));
    return m;
}

// The compile errors noted after last (null: all of them) are dropped.
static ParseError* last_parse_error(Thd* t) {
    ParseError* e = (ParseError*)t->parse_errors;
    while (e && e->next) e = e->next;
    return e;
}

// Works together with last_parse_error: the caller takes the tail before an attempt and cuts
// behind it afterwards, which removes just what the attempt added. This relies on new errors being
// linked at the end of the list.
static void cut_parse_errors(Thd* t, ParseError* last) {
    if (last) last->next = nullptr;
    else t->parse_errors = nullptr;
}

// The bind of the variable a chain's text names (one bind per text).
static ExprParam* find_bind(Query* top, const char* text) {
    for (List* c = top->proc_binds; c; c = c->next) {
        auto* b = (ExprParam*)c->datum.ptr;
        if (b->decl && name_eq(strof((Node*)b->decl), text)) return b;
    }
    return nullptr;
}

// A collection or object variable of the block subscripted, or a method
// of it called, with a value of the row (v(ID), r.L(ID).S, v(ID).F,
// p.M(ID)): the procedural compiler cannot compute it, so the variable is
// bound whole with its declared type and the statement reads the rest of
// the chain per row. The bind is the longest run of the chain's leading
// name parts that names a collection followed by a subscript, or an
// object; the chain prints as that bind followed by the rest (`:1(ID).S`,
// `:1.M(ID)`), which the run's analysis types from the bound value's
// declared type. Null (and nothing kept) when the chain is no such form.
static Expr* bind_subscripted_collection(Query* q, Ident* id, Compiler* comp, DType (*expr_type)(Compiler*, Node*)) {
    // Counts the name parts before the first call part. For r.L(ID).S the loop passes r and L,
    // stops at (ID) and leaves names at 2. A chain without a call part, or one that does not start
    // with a name, is not this form. The limit of 64 also keeps the count within the uint8_t
    // stored at the end.
    int32_t names = 0;
    Ident* call = id;
    while (call && call->kind != IDENT_CALL) call = call->next, names++;
    if (!call || id->kind != IDENT_NAME || names > 64) return nullptr;
    Ident* head = nullptr;
    Ident* rest = nullptr;
    DType d{TYPE_NONE, nullptr, 0};
    int32_t taken = 0;
    // Tries the longest prefix first. For r.L(ID) the prefix r.L is a collection and the part
    // after it is the call, so it is taken with length 2. For p.M(ID), if p.M has no fitting type,
    // the prefix p is tried next and taken as an object, leaving M(ID) as the rest.
    for (int32_t len = names; len >= 1 && !head; len--) {
        // The first len parts, copied.
        Ident* copy = nullptr;
        Ident** link = &copy;
        Ident* x = id;
        for (int32_t i = 0; i < len; i++, x = x->next) {
            // The prefix is built from new parts because it has to end after len names, while the
            // original chain must stay linked for printing and for error texts. The source
            // positions are carried over so that errors still point into the statement.
            auto* part = (Ident*)newNode(sizeof(Ident), T_Ident);
            part->kind = IDENT_NAME;
            part->name = x->name;
            part->start_off = x->start_off;
            part->end_off = x->end_off;
            part->start_pos = x->start_pos;
            part->end_pos = x->end_pos;
            *link = part;
            link = &part->next;
        }
        d = expr_type(comp, (Node*)copy);
        TypeID k = d.type ? d.type->type_id : TYPE_NONE;
        bool coll = k == TYPE_VARRAY || k == TYPE_NESTED_TAB || k == TYPE_INDEX_TAB;
        // A collection counts only if the subscript follows it directly, whereas an object may be
        // followed by an attribute or a method name. x is at this moment the first part behind the
        // prefix.
        if ((coll && x == call) || k == TYPE_OBJECT) {
            head = copy;
            rest = x;
            taken = len;
        }
    }
    if (!head) return nullptr;
    Query* top = top_query(q);
    // The number of binds before this attempt serves twice: as the number of the new bind and as
    // the length the list is cut back to if the rest cannot be resolved.
    int32_t kept = length(top->proc_binds);
    std::string text = strof((Node*)head);
    ExprParam* p = find_bind(top, text.c_str());
    if (!p) {
        p = (ExprParam*)new_expr(sizeof(ExprParam), T_ExprParam, d.type, d.typmod);
        p->decl = head;
        p->no = kept;
        top->proc_binds = lappend(top->proc_binds, p);
    }
    Expr* m = nullptr;
    // A failure in the rest is caught and turned into null, because the caller can still treat the
    // chain as an ordinary variable. The catch covers LMEx1 only; other exceptions pass through.
    try {
        m = parse_member(q, p, rest, d.type, false);
    } catch (LMEx1&) {
        m = nullptr;
    }
    if (!m || !m->type) {
        // Binds the subscripts added go too.
        if (kept == 0) {
            top->proc_binds = nullptr;
        } else {
            // Steps to the last bind to keep and cuts behind it: with kept = 2 the loop moves once
            // and c is the second cell. The tail pointer of the head cell has to be moved back
            // too, or the next append would go behind a cell that is no longer in the list.
            List* c = top->proc_binds;
            for (int32_t i = 1; i < kept; i++) c = c->next;
            c->next = nullptr;
            top->proc_binds->tail = c;
        }
        return nullptr;
    }
    // Whether the bind was found or new, and whatever the analysis of the rest did to it, it
    // leaves here with the declared type. The identifier gets the negated number, so bind 0 is
    // marked -1, and bind_prefix says how many leading parts the bind stands for: 2 for r.L(ID).S.
    p->type = d.type;
    p->decl->typed_bind = 1;
    id->number = -(p->no + 1);
    id->bind_prefix = (uint8_t)taken;
    return m;
}

// Turns a name into a bind when a routine is being compiled and the name is one of its variables.
// Null means it is no variable and the caller may look elsewhere. The first part alone decides
// whether there is a variable; the type of the full chain is asked for after that.
Expr* parse_plsql_param(Query* q, Ident* id) {
    Thd* t = curr_thd();
    if (t->analyse_mode != ANALYSE_COMPILE || !id->name) return nullptr;
    // The procedural compiler is reached through function pointers. Each is tested before use, so
    // with none set the name is simply not a variable.
    Compiler* (*running)() = curr_compiler;
    DType (*var_type)(Compiler*, const char*) = get_var_dtype;
    DType (*expr_type)(Compiler*, Node*) = get_expr_dtype;
    Compiler* comp = running ? running() : nullptr;
    DType d = comp && var_type ? var_type(comp, id->name) : DType{TYPE_NONE, nullptr, 0};
    if (!d.type) {
        keep_compile_errors_clear_slot(t);
        return nullptr;
    }
    if (expr_type) {
        // The end of the error list and the error slot are recorded before the full chain is
        // tried, since that attempt may add to both. If the subscript form then succeeds, both are
        // put back; if it fails too, the noted errors stay and the type of the leading variable is
        // used.
        ParseError* last = last_parse_error(t);
        ErrSlot before;
        DType full = expr_type(comp, (Node*)id);
        if (full.type) {
            d = full;
        } else if (Expr* e = bind_subscripted_collection(q, id, comp, expr_type)) {
            // The procedural compiler could not compute it (a subscript
            // reads the row): what it noted is not the statement's error.
            cut_parse_errors(t, last);
            before.restore();
            return e;
        }
    }
    // One bind per variable written: the same text names the same bind.
    Query* top = top_query(q);
    std::string text = strof((Node*)id);
    // Every use is marked with its bind's number (negated, apart from the
    // placeholders' own numbers) so that strof_binds prints it as one.
    for (List* c = top->proc_binds; c; c = c->next) {
        auto* b = (ExprParam*)c->datum.ptr;
        if (b->decl && name_eq(strof((Node*)b->decl), text.c_str())) {
            // Numbers are stored as -(no + 1), so bind 0 becomes -1 and bind 2 becomes -3. Zero is
            // not produced, which keeps bind 0 apart from an identifier with no number.
            id->number = -(b->no + 1);
            return b;
        }
    }
    auto* p = (ExprParam*)new_expr(sizeof(ExprParam), T_ExprParam, d.type, d.typmod);
    p->decl = id;
    p->no = length(top->proc_binds);
    id->number = -(p->no + 1);
    top->proc_binds = lappend(top->proc_binds, p);
    return p;
}

// Accepts a chain only if its first part is a record or collection variable of the routine, and
// then leaves the work to parse_plsql_param. Scalars and objects give null here, so the caller can
// try the chain as something else.
Expr* parse_plsql_member(Query* q, Ident* id) {
    Thd* t = curr_thd();
    if (t->analyse_mode != ANALYSE_COMPILE || !id->name) return nullptr;
    Compiler* (*running)() = curr_compiler;
    DType (*var_type)(Compiler*, const char*) = get_var_dtype;
    Compiler* comp = running ? running() : nullptr;
    DType d = comp && var_type ? var_type(comp, id->name) : DType{TYPE_NONE, nullptr, 0};
    if (!d.type) {
        keep_compile_errors_clear_slot(t);
        return nullptr;
    }
    TypeID k = d.type->type_id;
    if (k != TYPE_RECORD_DECL && k != TYPE_VARRAY && k != TYPE_NESTED_TAB && k != TYPE_INDEX_TAB) return nullptr;
    return parse_plsql_param(q, id);
}

// Looks the name up among the declared parameters of the statement. The index i advances over
// skipped entries as well, because it is the parameter's position in the declaration. A new node
// is made per use and is not entered among the request's placeholders; expr_equiv matches two uses
// by their name.
Expr* parse_cursor_param(Query* q, Ident* id) {
    if (!id->name) return nullptr;
    int32_t i = 0;
    for (List* c = q->stmt_params; c; c = c->next, i++) {
        auto* f = (FuncArg*)c->datum.ptr;
        if (!f || nodeTag(f) != T_FuncArg || !f->name || !name_eq(f->name, id->name)) continue;
        int32_t len = -1;
        // The declared type is resolved against the current database. A declaration without a
        // type, or with one that cannot be found, is an error and not an untyped parameter.
        TType* type = f->type ? parse_typenam(curr_thd()->db_id, f->type, &len) : nullptr;
        if (!type) lm_raise(3, E_PARAM_DECL_TYPE, raw_text((Node*)f));
        auto* p = (ExprParam*)new_expr(sizeof(ExprParam), T_ExprParam, type, len);
        p->pname = an_strdup(f->name);
        p->no = i;
        return p;
    }
    return nullptr;
}

// Reads the value a placeholder has now and makes it a constant of the node's type. The name is
// tried first, then the number; a negative number without a named value is an error. A parameter
// with no value at all becomes a NULL constant.
Expr* param2const(ExprParam* p) {
    LMParam* v = p->pname ? thd_param_named(p->pname) : nullptr;
    if (!v) {
        if (p->no < 0) {
            if (p->pname) lm_raise(3, 533, p->pname);
            lm_raise(3, 534, p->no + 1);
        }
        v = thd_param(p->no);
    }
    ExprConst* c = new_const(p->type, p->len);
    c->col_flags = p->col_flags;
    if (!v) return c;
    TypeID from = param_type_of(v->type)->type_id;
    // With equal types the value cell is taken over as it is, but its buffer fields are cleared:
    // that buffer belongs to the request's parameter, and the constant must not treat it as its
    // own. With different types the value is converted and the constant gets its own result.
    if (from == tid(p)) {
        c->value = v->value;
        c->value.buf = nullptr;
        c->value.buf_size = 0;
        c->value.flags2 = 0;
    } else if (!convert_data(&v->value, from, &c->value, tid(p), p->len)) {
        lm_raise(3, E_NO_CONVERT, tname(p), param_type_of(v->type)->name);
    }
    return c;
}

// ---- sharing ----

bool expr_equiv(Expr* a, Expr* b) {
    // Besides being the same node, only constants, parameters and casts can be equal, since these
    // may be made afresh for each use. Two separate nodes of another kind count as different, so
    // the sharing builders must return the existing node for a larger expression to be recognised
    // as equal.
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->tag == T_ExprConst && b->tag == T_ExprConst) {
        auto* x = (ExprConst*)a;
        auto* y = (ExprConst*)b;
        if (var_is_null(&x->value) != var_is_null(&y->value)) return false;
        return x->value.len == y->value.len &&
               memcmp(var_data(&x->value), var_data(&y->value), x->value.len) == 0;
    }
    if (a->tag == T_ExprParam && b->tag == T_ExprParam) {
        auto* x = (ExprParam*)a;
        auto* y = (ExprParam*)b;
        if (x->decl && y->decl) return name_eq(x->decl->name, y->decl->name);
        if (x->pname && y->pname) return name_eq(x->pname, y->pname);
        return x->no == y->no;
    }
    // A cast the analyser added (a call's argument cast to its parameter's
    // type) is made afresh each time: two casts of one operand to one type
    // are the same value.
    if (a->tag == T_ExprCast && b->tag == T_ExprCast)
        return tid(a) == tid(b) && a->len == b->len && expr_equiv(((ExprUnary*)a)->arg, ((ExprUnary*)b)->arg);
    return false;
}

// Equal means pairwise equal in the same order and of the same length, so (1, 2) and (2, 1)
// differ. Two empty lists are equal.
bool list_equiv(List* a, List* b) {
    for (; a && b; a = a->next, b = b->next)
        if (!expr_equiv((Expr*)a->datum.ptr, (Expr*)b->datum.ptr)) return false;
    return !a && !b;
}

// Appends without looking for an equal node. The builder has to search the list first, or the
// expression would be held twice.
static void share(Query* q, Expr* e) { q->shared_exprs = lappend(q->shared_exprs, e); }

// ---- names and walkers ----

const char* get_expr_name(Expr* e, bool prefer_alias) {
    if (!e) return "";
    if (e->tag == T_ExprField) {
        auto* f = (ExprField*)e;
        if (prefer_alias && f->name && f->name[0]) return f->name;
        // A negative column number has no entry in the relation's column array, so it is dealt
        // with before the array is indexed. After that the column's alias goes before its name,
        // and the field's own text is the last resort. The result is an empty string and not null
        // when there is no name.
        if (f->col < 0) return f->col_name ? f->col_name : "";
        if (f->rel && f->col < f->rel->col_num) {
            RelColumn* c = f->rel->cols[f->col];
            if (c->alias) return c->alias;
            if (c->name) return c->name;
        }
        return f->col_name ? f->col_name : "";
    }
    if (e->name) return e->name;
    if (e->tag == T_ExprRownum) return "ROWNUM";
    return "";
}

// The size counts the name, the relation with its dot, and the final zero: T and C1 need 2 + 2 + 1
// = 5 bytes for T.C1. An empty relation name is printed without a dot. The text belongs to the
// current memory context.
char* get_detail_expr_name(Expr* e) {
    const char* n = get_expr_name(e, true);
    const char* rel = e && e->tag == T_ExprField ? ((ExprField*)e)->rel_name : nullptr;
    size_t len = strlen(n) + (rel ? strlen(rel) + 1 : 0) + 1;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    snprintf(out, len, "%s%s%s", rel && rel[0] ? rel : "", rel && rel[0] ? "." : "", n);
    return out;
}

// Present in the interface for callers that analyse a table's stored texts;
// nothing to do.
void analyze_table(Table*, List*, int) {}

// Goes one level back from a field to the expression behind its column. A field of a real table,
// of an aliased relation or of a view is returned unchanged, as is one whose column has no base.
// Null is returned only for something that is not a field.
Expr* get_orig_expr(Expr* e) {
    if (!e || e->tag != T_ExprField) return nullptr;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (f->col < 0 || !r || f->col >= r->col_num) return e;
    if (r->tag == T_RTable) return e;
    RelColumn* c = r->cols[f->col];
    if (!c->base || r->alias || (r->tag == T_RSubQry && r->from_view)) return e;
    return c->base;
}

// A check passed to the expression walker. Like the checks below it answers 1 or 0 for a verdict
// on this node and -1 when the node alone decides nothing. A constant counts as belonging to the
// block.
int8_t expr_belong_qry(Expr* e, void* q, void*) {
    if (e->tag == T_ExprConst) return 1;
    if (e->tag == T_ExprField && ((ExprField*)e)->qry == (Query*)q) return 1;
    return -1;
}

// Looks for an aggregate that belongs to the block q. One with a star or without an argument is
// accepted on its block alone. For the others the argument is also checked for something of this
// block, through expr_belong_qry.
int8_t expr_contain_aggr(Expr* e, void* q, void*) {
    if (!e) return 0;
    if (e->tag == T_AggrRef) {
        AggrItem* it = ((AggrRef*)e)->item;
        if (it && it->qry == ((Query*)q)->scope &&
            (it->star || !it->arg || traver_check_expr(it->arg, expr_belong_qry, q, nullptr, 0) != 0))
            return 1;
    }
    return -1;
}

// Raises by itself when an aggregate or a grouping function stands in a condition. A sub-link gets
// its verdict at once, so what is inside it is not judged by the rule for this block.
int8_t is_right_where(Expr* e, void*, void*) {
    if (e->tag == T_AggrRef || e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId) lm_raise(3, E_WHERE_AGGR);
    if (e->tag == T_ExprSubLink) return 1;
    return -1;
}

// Collects the fields of one block, each once. It answers 1 in all cases because it gathers and
// does not decide; its caller needs the complete list.
static uint8_t pick_qry_expr_fields(Expr* e, void* q, void* list) {
    if (e->tag == T_ExprField && ((ExprField*)e)->qry == (Query*)q && !member(e, *(List**)list))
        *(List**)list = lappend(*(List**)list, e);
    return 1;
}

int8_t expr_not_in_group(Expr* e, void* qv, void*) {
    auto* q = (Query*)qv;
    if (!e) return 0;
    if (e->tag == T_AggrRef) {
        AggrItem* it = ((AggrRef*)e)->item;
        if (!it || !it->arg || qry_expr_relevancy(q, it->arg) <= 1) return -1;
    }
    if (e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId) return 0;
    // The whole expression is compared with the group keys before its parts are looked at. With
    // GROUP BY a + b the expression a + b is therefore accepted although neither a nor b is a key.
    // With GROUP BY a, the expression a + 1 gets -1 as a whole and its part a is then accepted
    // with 0.
    if (member_but_name(e, q->group_keys) >= 0) return 0;
    if (e->tag == T_ExprSubLink) {
        // A sub-query may use columns of this block only if they are group keys, so the fields it
        // takes from q are gathered and tested one by one. One that is missing from the keys makes
        // the whole expression invalid.
        List* fields = nullptr;
        traver_expr(e, pick_qry_expr_fields, q, &fields);
        for (List* c = fields; c; c = c->next)
            if (!member(c->datum.ptr, q->group_keys)) return 1;
        return 0;
    }
    if (e->tag == T_ExprField) return ((ExprField*)e)->qry == q->scope ? 1 : 0;
    return -1;
}

// Unlike expr_not_in_group this raises directly, so the message can name the offending field.
// Group keys are accepted first, and an aggregate accepted here is not searched further, because
// fields inside its argument need not be keys.
int8_t is_illegal_having(Expr* e, void* qv, void*) {
    auto* q = (Query*)qv;
    if (!e || member_but_name(e, q->group_keys) >= 0) return 0;
    if (e->tag == T_AggrRef) {
        AggrItem* it = ((AggrRef*)e)->item;
        if (!it || !it->arg || qry_expr_relevancy(q, it->arg) <= 1) return 0;
    }
    if (e->tag == T_ExprField && qry_expr_relevancy(q, e) <= 1) lm_raise(3, E_HAVING, get_expr_name(e, false));
    return -1;
}

// ---- constants ----

Expr* make_const_bool(bool b) {
    ExprConst* c = new_const(SysTypeBool, 1);
    set_bool(&c->value, b);
    return c;
}

Expr* make_const_null(TType* type, int32_t len) { return new_const(type ? type : SysTypeNull, len); }

// Reads the text as a decimal. Text that is no number is an error, while a number the decimal form
// cannot take is kept as a double instead of failing. The sign is applied here, so that a negated
// literal is a single constant.
static Expr* numeric_const(const char* text, bool negate) {
    uint8_t work[DEC_LEN];
    memset(work, 0, sizeof work);
    int rc = str2numeric(text, (int)strlen(text), work, -1);
    if (rc == DEC_NAN) lm_raise(3, E_DATA_FORMAT);
    if (rc != DEC_OK) {
        ExprConst* c = new_const(SysTypeR8, 0);
        double d = atof_lm(text, (int)strlen(text));
        set_r8(&c->value, negate ? -d : d);
        return c;
    }
    // The sign sits in byte 0, so zero is recognised from the bytes after it. Zero is not negated:
    // expr_equiv compares constants byte by byte, and a zero with its sign turned would differ
    // from a plain one.
    bool zero = true;
    for (int i = 1; i < DEC_LEN; i++) zero = zero && work[i] == 0;
    if (negate && !zero) work[0] ^= DEC_NEG;
    ExprConst* c = new_const(SysTypeNum, 0);
    numeric_store(&c->value, work);
    return c;
}

static Expr* hex_const(const char* text) {
    size_t n = strlen(text);
    // ABC has three digits and takes two bytes. Read from the end, C and B fill the last byte as
    // BC and A fills the first as 0A. The digits are combined with OR, so the buffer must be
    // zeroed first, and the extra byte keeps the allocation non-empty for an empty text.
    size_t bytes = (n + 1) / 2;
    auto* out = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)bytes + 1);
    memset(out, 0, bytes + 1);
    for (size_t i = 0; i < n; i++) {
        char ch = text[n - 1 - i];
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else lm_raise(3, E_HEX_CHAR);
        // Read from the end two digits at a time: an odd count leaves the
        // first digit as the low half of the first byte.
        size_t byte = bytes - 1 - i / 2;
        out[byte] |= (uint8_t)(i % 2 ? v << 4 : v);
    }
    ExprConst* c = new_const(SysTypeBin, 0);
    SetData(&c->value, out, (uint32_t)bytes);
    return c;
}

// The value starts with the number of bits in four bytes, high byte first, and the bits follow
// aligned to the right. 101 becomes 00 00 00 03 05. 100000001 has nine bits, takes two data bytes
// and gives 00 00 00 09 01 01. The count is needed because leading zero bits could not be told
// from padding.
static Expr* bit_const(const char* text) {
    size_t n = strlen(text);
    size_t bytes = (n + 7) / 8;
    auto* out = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)(4 + bytes + 1));
    memset(out, 0, 4 + bytes + 1);
    out[0] = (uint8_t)(n >> 24);
    out[1] = (uint8_t)(n >> 16);
    out[2] = (uint8_t)(n >> 8);
    out[3] = (uint8_t)n;
    for (size_t i = 0; i < n; i++) {
        char ch = text[n - 1 - i];
        if (ch != '0' && ch != '1') lm_raise(3, E_BIT_CHAR);
        if (ch == '1') out[4 + bytes - 1 - i / 8] |= (uint8_t)(1u << (i % 8));
    }
    ExprConst* c = new_const(SysTypeBit, (int32_t)n);
    SetData(&c->value, out, (uint32_t)(4 + bytes));
    return c;
}

Expr* parse_const(Query*, Node* raw) {
    auto* r = (ConstNode*)raw;
    switch (r->kind) {
    case CONST_BOOL: {
        ExprConst* c = new_const(SysTypeBool, 0);
        // The value 0xFF marks a boolean literal that is neither true nor false; the constant is
        // left without a value and so is NULL.
        if (r->val.bval != 0xFF) set_bool(&c->value, r->val.bval != 0);
        return c;
    }
    case CONST_INT: {
        int32_t v = r->val.ival;
        if (r->type_name) {
            TType* t = get_type(r->type_name);
            if (!t) lm_raise(3, E_TYPE_NO_EXIST, r->type_name);
            ExprConst* c = new_const(t, 0);
            switch (t->type_id) {
            case TYPE_TL_Y: case TYPE_TL_MON: case TYPE_TL_D: case TYPE_TL_H: case TYPE_TL_MI:
                set_i4(&c->value, v);
                break;
            // The factor is applied in 64 bits: 3000 gives 3000000000, which no longer fits a
            // 32-bit integer, so the cast must come before the multiplication.
            case TYPE_TL_S: set_i8(&c->value, (int64_t)v * 1000000); break;
            default: break;
            }
            return c;
        }
        // A plain integer takes the smallest type that holds it: 127 is I1, 128 is I2 and 32768 is
        // I4. The operator lookup later works from these types.
        if (v >= -128 && v <= 127) {
            ExprConst* c = new_const(SysTypeI1, 0);
            set_i1(&c->value, (int8_t)v);
            return c;
        }
        if (v >= -32768 && v <= 32767) {
            ExprConst* c = new_const(SysTypeI2, 0);
            set_i2(&c->value, (int16_t)v);
            return c;
        }
        ExprConst* c = new_const(SysTypeI4, 0);
        set_i4(&c->value, v);
        return c;
    }
    case CONST_NUMERIC: return numeric_const(r->val.str, false);
    case CONST_STRING: {
        const char* s = r->val.str ? r->val.str : "";
        uint32_t n = (uint32_t)strlen(s);
        ExprConst* c = new_const(SysTypeChar, (int32_t)n);
        SetRef(&c->value, s, n);
        if (!r->type_name) return c;
        TType* t = get_type(r->type_name);
        if (!t) lm_raise(3, E_TYPE_NO_EXIST, r->type_name);
        switch (t->type_id) {
        case TYPE_CHAR: return c;
        case TYPE_BOOL: {
            ExprConst* b = new_const(SysTypeBool, 0);
            // T and TRUE in any letter case are true; every other text is false and not an error.
            set_bool(&b->value, strcasecmp(s, "T") == 0 || strcasecmp(s, "TRUE") == 0);
            return b;
        }
        case TYPE_NUM: return numeric_const(s, false);
        default: {
            // For the remaining types the text is converted right here, so a literal of a wrong
            // format fails during analysis and not when the statement runs. A modifier of zero or
            // less is stored as length 0, but the conversion still gets it as written.
            ExprConst* v = new_const(t, r->typmod > 0 ? r->typmod : 0);
            if (!convert_data(&c->value, TYPE_CHAR, &v->value, t->type_id, r->typmod))
                lm_raise(3, E_NO_CONVERT, "CHAR", t->name);
            return v;
        }
        }
    }
    case CONST_HEX: return hex_const(r->val.str ? r->val.str : "");
    case CONST_BIT: return bit_const(r->val.str ? r->val.str : "");
    case CONST_NULL: return make_const_null(SysTypeNull, 0);
    default: return make_const_null(SysTypeNull, 0);  // MAXVALUE: the partition checks read only the node
    }
}

// Serves parse_oper for a minus written directly before a literal. An integer becomes I4 whatever
// its size, where parse_const would pick the smallest type. A quoted number is read as a numeric
// as well, so -'1.5' works; other kinds of literal are refused.
Expr* parse_neg_const(Query*, Node* raw) {
    auto* r = (ConstNode*)raw;
    if (r->kind == CONST_INT) {
        ExprConst* c = new_const(SysTypeI4, 0);
        set_i4(&c->value, -r->val.ival);
        return c;
    }
    if (r->kind == CONST_NUMERIC || r->kind == CONST_STRING) return numeric_const(r->val.str ? r->val.str : "", true);
    lm_raise(3, 303);
    return nullptr;
}

// Evaluates over boolean constants in three-valued logic: FALSE AND NULL is FALSE, TRUE AND NULL
// is NULL, and TRUE OR NULL is TRUE. The second operand is read only for AND and OR, which is why
// a null pointer may be passed for NOT.
Expr* compute_const_bool(NodeTag op, Expr* a, Expr* b) {
    // 1 TRUE, 0 FALSE, -1 NULL.
    auto val = [](Expr* e) -> int {
        auto* c = (ExprConst*)e;
        return var_is_null(&c->value) ? -1 : (c->value.value.u8 & 0xFF) != 0;
    };
    int x = val(a);
    int r;
    if (op == T_ExprAnd) {
        int y = val(b);
        r = (x == 0 || y == 0) ? 0 : (x < 0 || y < 0) ? -1 : 1;
    } else if (op == T_ExprOr) {
        int y = val(b);
        r = (x == 1 || y == 1) ? 1 : (x < 0 || y < 0) ? -1 : 0;
    } else if (op == T_ExprNot) {
        r = x < 0 ? -1 : !x;
    } else {
        r = -1;
    }
    return r < 0 ? make_const_null(SysTypeBool, 0) : make_const_bool(r == 1);
}

// ---- casts ----

Expr* make_expr_cast(Expr* e, TType* t, int32_t len) {
    // A constant is converted at once into a new node, so a failing conversion is reported during
    // analysis and the old constant keeps its type. A NULL is not converted; it just becomes a
    // NULL of the new type.
    if (e->tag == T_ExprConst) {
        auto* src = (ExprConst*)e;
        ExprConst* c = new_const(t, len);
        c->col_flags = e->col_flags;
        if (!var_is_null(&src->value) && !convert_data(&src->value, tid(e), &c->value, t->type_id, len))
            lm_raise(3, E_NO_CONVERT, tname(e), t->name);
        return c;
    }
    if (e->tag == T_ExprParam) {
        // A placeholder gets no cast node. A copy typed as the target is enough, because
        // param2const converts the bound value to the type of the node it is given. The original
        // stays as it is for its other uses.
        auto* p = (ExprParam*)newNode(sizeof(ExprParam), T_ExprParam);
        memcpy((void*)p, (void*)e, sizeof(ExprParam));
        p->type = t;
        p->len = len;
        return p;
    }
    if (e->tag == T_ExprSubLink) {
        auto* s = (ExprSubLink*)e;
        // For a sub-query the cast goes into its first result column, and the sub-link itself is
        // then given the new type. Here the existing node is changed and returned, not a copy.
        if (s->subq && s->subq->targets) {
            s->subq->targets->datum.ptr = cast_expr((Expr*)s->subq->targets->datum.ptr, t, len);
        }
        s->type = t;
        s->len = len;
        return s;
    }
    auto* c = (ExprUnary*)new_expr(sizeof(ExprUnary), T_ExprCast, t, len);
    c->arg = e;
    c->name = e->name;
    return c;
}

// The catalog id of a user-defined type, 0 for a local one, and the
// database it is of (0 for the current one).
static int32_t udt_id_of(TType* t, int32_t* db = nullptr) {
    int32_t id = 0, in = 0;
    if (t && t->type_id == TYPE_OBJECT) id = ((TObject*)t)->udt_id, in = ((TObject*)t)->udt_db;
    else if (t && t->type_id == TYPE_VARRAY) id = ((TVarray*)t)->udt_id, in = ((TVarray*)t)->udt_db;
    else if (t && t->type_id == TYPE_NESTED_TAB) id = ((TTable*)t)->udt_id, in = ((TTable*)t)->udt_db;
    // Database 0 is replaced by the current one, so that a type recorded without a database and
    // the same type recorded with the current one compare equal in same_udt.
    if (db) *db = in ? in : curr_thd()->db_id;
    return id;
}

// Whether two descriptors are one type of the catalog: one type may be
// reached through two descriptors (a type's attribute kept the one loaded
// when it was built), and ids are given per database.
static bool same_udt(TType* a, TType* b) {
    int32_t da = 0, db = 0;
    int32_t ia = udt_id_of(a, &da), ib = udt_id_of(b, &db);
    // An id of zero means a type without a catalog entry. Two such types would agree in their ids,
    // so the test for an id above zero is what keeps them apart.
    return a->type_id == b->type_id && ia > 0 && ia == ib && da == db;
}

// Whether a cast is needed; null when e is returned as it is.
static Expr* cast_needed(Expr* e, TType* t, int32_t len, bool sharing) {
    // The order of the tests matters: untyped operands first, then pairs that need no conversion,
    // and last the check that a conversion exists at all, which raises if it does not. A null
    // result is therefore a promise to the caller that the cast may be built. The sharing flag is
    // set by the cast_expr overload that has a block.
    TypeID from = tid(e);
    TypeID to = t->type_id;
    if (from == TYPE_NULL || (sharing && from == TYPE_ARR_BASE + 1)) {
        if (sharing && to == TYPE_ARRAY) return e;
        // An untyped placeholder takes the type of its first typed use, and
        // every use of it sees that type. A procedural object or collection
        // bound into the statement keeps its own kind instead: each cast of
        // it is its own use (a copy of the node typed as the cast's target),
        // and its other uses go on reading the value as it is.
        if (from == TYPE_NULL && is_composite_param(e)) return nullptr;
        e->type = t;
        // The length is taken over only if the operand has none yet, so a later use with another
        // length does not change it.
        if (len > 0 && e->len < 1) e->len = len;
        return e;
    }
    // A value that is no LOB passes for BINARY with its own bytes. Bit strings are the exception:
    // their stored form starts with a four-byte bit count, as bit_const builds it, so they go on
    // to a real conversion.
    if (to == TYPE_BIN && !(e->type && e->type->is_lob) && from != TYPE_BIT && from != TYPE_VARBIT) return e;
    if (to == TYPE_BLOB && e->type && e->type->is_lob) return e;
    bool udt_from = from == TYPE_OBJECT || from == TYPE_VARRAY || from == TYPE_NESTED_TAB;
    bool udt_to = to == TYPE_OBJECT || to == TYPE_VARRAY || to == TYPE_NESTED_TAB;
    if (udt_from && udt_to) {
        // Between user-defined types there is no conversion: it is the same type or an error.
        if (e->type == t || same_udt(e->type, t)) return e;
        lm_raise(3, E_NO_CONVERT, tname(e), t->name);
    }
    if (from == to) {
        // A target length below 1 means no length was asked for. A CHAR of length 5 also passes
        // unchanged where length 10 is wanted, since it fits, whereas length 10 to length 5 needs
        // the cast.
        if (e->len == len || len < 1) return e;
        if (to == TYPE_CHAR && e->len > 0 && e->len < len) return e;
    }
    if (e->type && e->type->base_type == to && to != TYPE_NONE && (e->len == len || len < 1)) return e;
    if (!sharing && from == TYPE_STREAM && (to == TYPE_BLOB || to == TYPE_CLOB)) return e;
    if (sharing && is_array_type(from) && to == TYPE_ARRAY) return e;
    if (!e->type || !can_convert(e->type, t)) lm_raise(3, E_NO_CONVERT, tname(e), t->name);
    return nullptr;
}

// The variant without a block: the result is not looked up among the shared nodes nor entered
// there. Without an operand or a target type it returns e, which lets callers pass the declared
// types of an operator without testing them.
Expr* cast_expr(Expr* e, TType* t, int32_t len) {
    if (!e || !t) return e;
    if (Expr* same = cast_needed(e, t, len, false)) return same;
    return make_expr_cast(e, t, len);
}

Expr* cast_expr(Query* q, Expr* e, TType* t, int32_t len) {
    if (!e || !t) return e;
    if (Expr* same = cast_needed(e, t, len, true)) return same;
    // Looks for a cast already made of this very operand, compared by pointer, to the same type
    // and length. Only real cast nodes are entered below; the constants, placeholder copies and
    // sub-links that make_expr_cast can also return are not searched for here and would lengthen
    // the list for nothing.
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (Expr*)c->datum.ptr;
        if (x->tag == T_ExprCast && ((ExprUnary*)x)->arg == e && tid(x) == t->type_id && x->len == len) return x;
    }
    Expr* r = make_expr_cast(e, t, len);
    if (r->tag == T_ExprCast) share(q, r);
    return r;
}

// Builds a record type with a field for each column that is neither deleted nor hidden. All of it
// is allocated in mem, so the caller chooses how long it lives. The name is derived from the
// table's id: id 1050 gives T1050%ROWTYPE.
TType* table_row_type(Table* tab, MemCtx* mem) {
    TRecord* r = (TRecord*)mc_alloc0(mem, sizeof(TRecord));
    r->tag = 12;
    r->type_id = TYPE_RECORD_DECL;
    r->length = -1;
    char buf[64];
    snprintf(buf, sizeof buf, "T%d%%ROWTYPE", tab->head.obj_id);
    r->name = mc_strdup(mem, buf);
    int32_t n = tab->field_num;
    // Room is made for all columns, and for one if there are none. The skipped ones leave k behind
    // i, so the used entries are contiguous at the front and field_num is set to k, not n.
    r->fields = (TField*)mc_alloc0(mem, (uint32_t)(sizeof(TField) * (size_t)(n ? n : 1)));
    // The columns a star selects, in their order.
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++) {
        const Field& f = tab->fields[i];
        if (f.deleted || f.hidden) continue;
        r->fields[k].name = mc_strdup(mem, f.name);
        r->fields[k].type = f.type;
        r->fields[k].typmod = f.scale;
        r->fields[k].flags[1] = f.not_null;
        k++;
    }
    r->field_num = k;
    return r;
}

constexpr int32_t E_TYPE_FIELD_NO = 675;  // 找不到类型字段%s

// The table of a %ROWTYPE or %TYPE name, or a view's table-shaped
// descriptor made in the current context; null when neither exists.
static Table* typenam_table(int32_t db, const char* name) {
    if (Table* t = open_table(db, name, LOCK_IS, -1)) return t;
    View* v = open_view(db, name, LOCK_S, -1);
    return v ? view2table(v, curr_mem()) : nullptr;
}

// Resolves a written type name and stores its modifier in len if len is given; -1 stands for none.
// An unknown type, table or column yields null, so that the caller can raise the error that fits
// its place. Only a %TYPE name without a dot is raised here.
TType* parse_typenam(int32_t db, Typenam* tn, int32_t* len) {
    if (tn && tn->kind == TYPENAM_REF_CURSOR) {
        if (len) *len = -1;
        return SysTypeRefCur;
    }
    if (!tn) return nullptr;
    switch (tn->kind) {
    case TYPENAM_ROWTYPE: {
        // table%ROWTYPE: a record of the table's (or view's) columns.
        Table* tab = tn->name ? typenam_table(db, tn->name) : nullptr;
        if (!tab) return nullptr;
        if (len) *len = -1;
        return table_row_type(tab, curr_mem());
    }
    case TYPENAM_TYPE: {
        // [schema.]table.column%TYPE: the column's type and modifier.
        const char* dot = tn->name ? strrchr(tn->name, '.') : nullptr;
        // The split is made at the last dot: S.T.C is column C of the table name S.T, and the
        // schema stays part of what is looked up.
        if (!dot) lm_raise(3, E_TYPE_FIELD_NO, tn->name ? tn->name : "");
        std::string table(tn->name, (size_t)(dot - tn->name));
        Table* tab = typenam_table(db, table.c_str());
        int32_t no = tab ? get_field_no(tab, dot + 1) : -1;
        if (!tab || no < 0 || no >= tab->field_num || !tab->fields[no].type) return nullptr;
        if (len) *len = tab->fields[no].scale;
        return tab->fields[no].type;
    }
    case TYPENAM_TABLE: {
        // TABLE OF element: a nested table of the element type.
        int32_t em = -1;
        TType* e = parse_typenam(db, tn->elem_type, &em);
        // The element type is resolved by the same function, so it may itself be a %TYPE or a
        // nested TABLE OF. If it is unknown the whole type is, and its modifier is kept beside it
        // in elem_typmod.
        if (!e) return nullptr;
        TTable* t = (TTable*)mc_alloc0(curr_mem(), sizeof(TTable));
        t->tag = 13;
        t->type_id = TYPE_NESTED_TAB;
        t->name = "TABLE";
        t->length = -1;
        t->elem = e;
        t->elem_typmod = em;
        t->count = 1000;
        if (len) *len = -1;
        return t;
    }
    default: break;
    }
    if (!tn->name) return nullptr;
    TType* t = tn->array_bounds ? get_arr_type(tn->name) : get_type(tn->name);
    int32_t m = tn->typmod;
    // Fills in the modifier a declaration leaves out. For numerics the precision is in the upper
    // 16 bits and the scale in the lower, so 12 << 16 is twelve digits with scale 0. CHAR alone
    // has length 1, while a varying one stays unlimited at -1.
    if (t && m < 0) {
        switch (t->type_id) {
        case TYPE_NUM: m = 12 << 16; break;
        case TYPE_TIME: case TYPE_TIMEZ: m = 3; break;
        case TYPE_DATETIME: case TYPE_DATETIMEZ: m = 6; break;
        case TYPE_CHAR: m = tn->varying ? -1 : 1; break;
        case TYPE_BIT: m = 1; break;
        default: break;
        }
    }
    if (len) *len = m;
    return t;
}

Expr* parse_typecast(Query* q, Node* raw) {
    auto* r = (TypeCastNode*)raw;
    Typenam* tn = r->type;
    TType* t = nullptr;
    if (tn && tn->name) t = tn->array_bounds ? get_arr_type(tn->name) : get_type(tn->name);
    if (!t) lm_raise(3, E_TYPE_NO_EXIST, tn && tn->name ? tn->name : "");
    int32_t len = tn->typmod;
    // CHAR without a length means length 1 except in MySQL mode, so CAST('abc' AS CHAR) has length
    // 1 there and an open length in MySQL mode. A varying type is left open in both. The other
    // defaults of parse_typenam are not applied to a cast.
    if (t->type_id == TYPE_CHAR && compat_mode() != COMPAT_MYSQL && len < 0 && !tn->varying) len = 1;
    Expr* arg = parse_expr(q, r->arg);
    // A CAST to BINARY that the cast table converts goes through the table
    // (the text '4142' is the two bytes 41 42): the rule that keeps a value
    // as it is for BINARY serves the implicit casts of arguments, which take
    // text as its own bytes, not a cast the statement writes.
    TypeID from = arg && arg->type ? arg->type->type_id : TYPE_NULL;
    if (t->type_id == TYPE_BIN && from != TYPE_NULL && from != TYPE_BIN && can_convert(arg->type, t))
        return make_expr_cast(arg, t, len);
    return cast_expr(arg, t, len);
}

// XMLCAST(value AS type): the text of the XML value's text nodes cast from
// CHAR. Folded over a constant (or a parameter that may be folded); else one
// shared node per operand, target type and modifier, so two XMLCASTs of one
// operand to different types each keep their own.
Expr* parse_xmlcast(Query* q, Node* raw) {
    auto* r = (XmlCastNode*)raw;
    Typenam* tn = r->type;
    TType* t = nullptr;
    if (tn && tn->name) t = tn->array_bounds ? get_arr_type(tn->name) : get_type(tn->name);
    if (!t) lm_raise(3, E_TYPE_NO_EXIST, tn && tn->name ? tn->name : "");
    int32_t len = tn->typmod;
    if (t->type_id == TYPE_CHAR && compat_mode() != COMPAT_MYSQL && len < 0 && !tn->varying) len = 1;
    Expr* arg = parse_expr(q, r->arg);
    // The type is checked before folding, so a placeholder that has no type yet is refused too: it
    // is not assumed to be XML.
    if (tid(arg) != TYPE_XML) lm_raise(3, E_XMLCAST_TYPE);
    arg = fold_param(arg);
    if (is_const(arg)) {
        ExprConst* c = new_const(t, len);
        c->col_flags = arg->col_flags;
        xmlcast(t->type_id, len, &((ExprConst*)arg)->value, &c->value);
        return c;
    }
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (Expr*)c->datum.ptr;
        if (x->tag == T_ExprXmlCast && ((ExprUnary*)x)->arg == arg && x->type == t && x->len == len) return x;
    }
    auto* e = (ExprUnary*)new_expr(sizeof(ExprUnary), T_ExprXmlCast, t, len);
    e->arg = arg;
    e->name = arg->name;
    share(q, e);
    return e;
}

// ---- operators ----

static bool is_comparison(const char* n) {
    return !strcmp(n, "=") || !strcmp(n, ">") || !strcmp(n, "<") || !strcmp(n, ">=") || !strcmp(n, "<=") ||
           !strcmp(n, "<>");
}

static bool is_geo(TypeID t) { return t >= 48 && t <= 61; }
static bool is_udt(TypeID t) { return t == TYPE_OBJECT || t == TYPE_VARRAY || t == TYPE_NESTED_TAB; }

// Computes an operator over constants during analysis. A minus without a left operand is handled
// first, in place for the integer and float types. The other cases go through the operator's own
// function, so the result is the same as the one the operator gives at run time. Both operands
// must already be constants.
Expr* compute_const_op(const char* name, Expr* left, Expr* right) {
    if (!left && !strcmp(name, "-") && is_const(right)) {
        auto* c = (ExprConst*)right;
        if (var_is_null(&c->value)) return right;
        LMVar* v = &c->value;
        switch (tid(right)) {
        // The smallest value of a type has no positive counterpart in it: for I1, -(-128) would be
        // 128, past the maximum of 127. It raises a range error instead of wrapping round; the
        // wider integer types below do the same.
        case TYPE_I1: if (v->value.i1 == INT8_MIN) lm_raise(3, E_NUM_RANGE); set_i1(v, (int8_t)-v->value.i1); return right;
        case TYPE_I2: if (v->value.i2 == INT16_MIN) lm_raise(3, E_NUM_RANGE); set_i2(v, (int16_t)-v->value.i2); return right;
        case TYPE_I4: case TYPE_TL_Y: case TYPE_TL_MON: case TYPE_TL_D: case TYPE_TL_H: case TYPE_TL_MI:
            if (v->value.i4 == INT32_MIN) lm_raise(3, E_NUM_RANGE);
            set_i4(v, -v->value.i4);
            return right;
        case TYPE_I8: case TYPE_TL_D2S: case TYPE_TL_S:
            if (v->value.i8 == INT64_MIN) lm_raise(3, E_NUM_RANGE);
            set_i8(v, -v->value.i8);
            return right;
        case TYPE_R4: set_r4(v, -v->value.r4); return right;
        case TYPE_R8: set_r8(v, -v->value.r8); return right;
        case TYPE_NUM: {
            uint8_t work[DEC_LEN];
            memset(work, 0, sizeof work);
            // A stored numeric may be shorter than the full form, so it is copied into a zeroed
            // buffer and no more than DEC_LEN bytes are taken. Zero keeps its sign, as in
            // numeric_const.
            memcpy(work, var_data(v), v->len < DEC_LEN ? v->len : DEC_LEN);
            bool zero = true;
            for (int i = 1; i < DEC_LEN; i++) zero = zero && work[i] == 0;
            if (!zero) work[0] ^= DEC_NEG;
            ExprConst* n = new_const(right->type, right->len);
            numeric_store(&n->value, work);
            return n;
        }
        case TYPE_BOOL: case TYPE_CHAR: case 67: break;
        default: return right;
        }
    }
    Operator* op = get_operator(name, left ? left->type : nullptr, right ? right->type : nullptr);
    if (!op) lm_raise(3, E_OP_NO_EXIST, left ? tname(left) : "", name, right ? tname(right) : "");
    // The operands are cast to the types the operator declares before its function runs, since the
    // function reads the cells in that form. These are constants, so make_expr_cast gives
    // constants again and the casts to ExprConst below hold.
    if (left && op->left && tid(left) != op->left->type_id) left = cast_expr(left, op->left, -1);
    if (right && op->right && tid(right) != op->right->type_id) right = cast_expr(right, op->right, -1);
    LMVar cells[2];
    TypeID types[2];
    // The cells are filled from the left. A unary operator finds its operand in the first cell
    // with n = 1, a binary one has left and right in that order.
    int n = 0;
    if (left) {
        cells[n] = ((ExprConst*)left)->value;
        types[n++] = tid(left);
    }
    cells[n] = ((ExprConst*)right)->value;
    types[n++] = tid(right);
    TType* rt = op->ret ? op->ret : get_type(op->ret_name);
    ExprConst* c = new_const(rt, -1);
    SysFuncArgs args{n, types, cells};
    op->fn(&args, &c->value);
    c->len = -1;
    return c;
}

// Brings both operands to their common type, changing the caller's pointers. If there is no common
// type, or one operand cannot be converted, both are left alone without an error, so callers
// compare the types afterwards and raise themselves.
void unify_operand_dtype(Query* q, Expr*& a, Expr*& b) {
    TType* ct = get_common_type(a->type, b->type);
    if (!ct || !can_convert(a->type, ct) || !can_convert(b->type, ct)) return;
    if (ct->type_id == TYPE_NUM) {
        int32_t scale = -1;
        for (Expr* e : {a, b})
            if (tid(e) == TYPE_NUM) {
                // For numerics the larger scale wins, so no digits behind the point are lost:
                // scales 2 and 4 give precision 38 with scale 4, and only the operand with scale 2
                // is cast. A numeric without a modifier counts as scale 6, and 6 is also used when
                // neither operand is a numeric yet.
                int32_t s = e->len > 0 ? (e->len & 0xFFFF) : 6;
                if (s > scale) scale = s;
            }
        if (scale < 0) scale = 6;
        int32_t m = 38 << 16 | scale;
        if (!(tid(a) == TYPE_NUM && a->len > 0 && (a->len & 0xFFFF) == scale)) a = cast_expr(q, a, ct, m);
        if (!(tid(b) == TYPE_NUM && b->len > 0 && (b->len & 0xFFFF) == scale)) b = cast_expr(q, b, ct, m);
        return;
    }
    a = cast_expr(q, a, ct, -1);
    b = cast_expr(q, b, ct, -1);
}

// Searches for an operator node of the same name with equal operands in the same places, so a = b
// and b = a are different nodes. The tag is tested first because the list holds nodes of many
// kinds.
Expr* find_parsed_op(List* shared, const char* name, Expr* left, Expr* right, Expr* third) {
    for (List* c = shared; c; c = c->next) {
        auto* x = (Expr*)c->datum.ptr;
        if (x->tag != T_ExprOp) continue;
        auto* o = (ExprOp*)x;
        if (name_eq(o->oname, name) && expr_equiv(o->left, left) && expr_equiv(o->right, right) &&
            expr_equiv(o->third, third))
            return x;
    }
    return nullptr;
}

// Resolution and casts of both builders.
static ExprOp* build_op(Query* q, const char* name, Expr* left, Expr* right, Expr* third) {
    Operator* op = get_operator(name, left ? left->type : nullptr, right ? right->type : nullptr);
    // For + and * a second lookup is made with the operand types exchanged, so an operator defined
    // for one order serves the other as well. Usually the operands are then swapped to match it.
    // For two geometry operands in a block the commutator is used instead and the operands keep
    // their places.
    if (!op && left && right && (!strcmp(name, "+") || !strcmp(name, "*"))) {
        op = get_operator(name, right->type, left->type);
        if (op) {
            if (q && is_geo(tid(left)) && is_geo(tid(right))) {
                if (!op->commutator) lm_raise(3, E_OP_NO_EXIST, tname(left), name, tname(right));
                op = op->commutator;
            } else {
                Expr* t = left;
                left = right;
                right = t;
            }
        }
    }
    if (!op) lm_raise(3, E_OP_NO_EXIST, left ? tname(left) : "", name, right ? tname(right) : "");
    // If either operand is a user-defined type no cast is made, as cast_needed would raise for any
    // two such types that are not the same.
    if (!(left && right && (is_udt(tid(left)) || is_udt(tid(right))))) {
        TType* lt = op->left;
        TType* rt = op->right;
        if (left && lt) left = q ? cast_expr(q, left, lt, -1) : cast_expr(left, lt, -1);
        if (right && rt) right = q ? cast_expr(q, right, rt, -1) : cast_expr(right, rt, -1);
    }
    auto* e = (ExprOp*)newNode(sizeof(ExprOp), T_ExprOp);
    e->oname = an_strdup(name);
    e->left = left;
    e->right = right;
    e->third = third;
    e->op = op;
    e->type = op->ret ? op->ret : get_type(op->ret_name);
    // In a block, a CHAR result is as long as both operands together: lengths 3 and 5 give 8. This
    // needs both lengths to be known.
    if (tid(e) == TYPE_CHAR && left && right && left->len > 0 && right->len > 0)
        e->len = q ? left->len + right->len : left->len;
    return e;
}

Expr* make_expr_op(const char* name, Expr* left, Expr* right, Expr* third) {
    return build_op(nullptr, name, left, right, third);
}

Expr* find_make_expr_op(Query* q, const char* name, Expr* left, Expr* right, Expr* third) {
    // The node is built before the search, because choosing the operator may swap the operands or
    // put casts on them, and only that final form can be compared with the nodes on the list. If
    // an equal one exists the new node is dropped.
    ExprOp* e = build_op(q, name, left, right, third);
    if (Expr* old = find_parsed_op(q->shared_exprs, e->oname, e->left, e->right, e->third)) return old;
    share(q, e);
    return e;
}

// A parameter beside a typed operand takes its type; with one row of
// values it becomes its value.
static Expr* settle_param(Expr* p, Expr* other) {
    if (!is_param(p)) return p;
    // An untyped placeholder takes the other operand's type, in place and without its length, so a
    // longer value is not bound to the length of a column. It stays a placeholder for now; only
    // one that already had a type is folded. In ID = :1 the placeholder gets the type of ID.
    if (is_null_type(p)) {
        if (other && !is_null_type(other)) {
            p->type = other->type;
            p->len = -1;
        }
        return p;
    }
    return fold_param(p);
}

Expr* parse_oper(Query* q, Node* raw) {
    auto* r = (OperNode*)raw;
    const char* name = r->op;
    bool cmp = is_comparison(name);
    // A minus before a literal is taken as part of the literal, ahead of the general path, so no
    // operator lookup is needed for it.
    if (!r->left && !strcmp(name, "-") && r->right && nodeTag(r->right) == T_ConstNode)
        return parse_neg_const(q, r->right);
    // Taken before the operands are analysed, so parse_ora_join learns how long the shared list
    // was without the nodes they added.
    int32_t n_shared = length(q->shared_exprs);
    Expr* left = r->left ? parse_expr(q, r->left) : nullptr;
    Expr* right = parse_expr(q, r->right);
    if (r->outer) return parse_ora_join(q, r, left, right, n_shared);
    if (cmp && left && right) {
        // At most one side is settled, the right one first. If both are placeholders, the right
        // one takes the type of the left and the left stays as it is.
        if (is_param(right)) right = settle_param(right, left);
        else if (is_param(left)) left = settle_param(left, right);
    }
    Expr* third = r->escape ? parse_expr(q, r->escape) : nullptr;
    if (cmp && left && right) {
        if (tid(left) != tid(right)) {
            // Between a column and a constant it is the constant that is converted to the column's
            // type, and the column stays bare. Only if the types still differ after this are both
            // sides brought to a common type, and if that fails too the comparison is an error.
            if (is_field(left) && (is_const(right) || right->tag == T_ExprArray)) right = cast_expr(right, left->type, -1);
            else if (is_const(left) && is_field(right)) left = cast_expr(left, right->type, -1);
            if (tid(left) != tid(right)) {
                unify_operand_dtype(q, left, right);
                if (tid(left) != tid(right)) lm_raise(3, E_OP_NO_EXIST, tname(left), name, tname(right));
            }
        } else if (tid(left) == TYPE_NUM && left->len != right->len && !is_const(left) && !is_param(left) &&
                   !is_const(right) && !is_param(right)) {
            unify_operand_dtype(q, left, right);
        }
    }
    if (left && right) {
        bool lc = tid(left) == TYPE_CHAR, rc = tid(right) == TYPE_CHAR;
        // A + with one CHAR operand is arithmetic if the other one is a number: in '5' + 1 the
        // literal 1 is I1, so the text is cast to I8. Floating operands take the text as R8 and
        // numerics as NUM. With other types the text is left for the operator lookup to judge.
        if (!strcmp(name, "+") && lc != rc) {
            Expr*& c = lc ? left : right;
            TypeID o = lc ? tid(right) : tid(left);
            if (o >= TYPE_I1 && o <= TYPE_I8) c = cast_expr(q, c, SysTypeI8, -1);
            else if (o == TYPE_R4 || o == TYPE_R8) c = cast_expr(q, c, SysTypeR8, -1);
            else if (o == TYPE_NUM) c = cast_expr(q, c, SysTypeNum, -1);
        } else if ((!strcasecmp(name, "LIKE") || !strcasecmp(name, "ILIKE") || !strcmp(name, "||")) && (lc || rc)) {
            left = cast_expr(q, left, SysTypeChar, -1);
            right = cast_expr(q, right, SysTypeChar, -1);
        }
    }
    // Constants are computed now and no node remains. An expression with ESCAPE is left out,
    // because compute_const_op takes two operands only.
    if (is_const(right) && (!left || is_const(left)) && !third) return compute_const_op(name, left, right);
    // One constant and one placeholder with a known value can be computed as well, but not for
    // comparisons: those keep their placeholder in the tree.
    if (!cmp && left && right && !third && params_one_row()) {
        if (is_const(left) && is_foldable_param(right)) return compute_const_op(name, left, param2const((ExprParam*)right));
        if (is_const(right) && is_foldable_param(left)) return compute_const_op(name, param2const((ExprParam*)left), right);
    }
    if (name[0] == '<' || name[0] == '>') set_defer_plan(q);
    // When no operand has a type yet, the operator cannot be settled for good before values are
    // bound, so the plan is put off for this block and its parents.
    if (is_param(right) && is_null_type(right) && (!left || (is_param(left) && is_null_type(left)))) set_defer_plan(q);
    return find_make_expr_op(q, name, left, right, third);
}

// ---- boolean logic ----

static void must_bool(Expr* e) {
    if (tid(e) != TYPE_BOOL) lm_raise(3, E_MUST_BOOL);
}

static int const_truth(Expr* e) {
    auto* c = (ExprConst*)e;
    return var_is_null(&c->value) ? -1 : (c->value.value.u8 & 0xFF) != 0;
}

// Operands are compared by pointer, which works because equal conditions already share a node. x
// AND x is simply x, and since order does not matter to the result, a AND b also finds an earlier
// b AND a.
Expr* make_and_or(Query* q, NodeTag tag, Expr* a, Expr* b) {
    if (a == b) return a;
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprOp*)c->datum.ptr;
        if (x->tag == tag && ((x->left == a && x->right == b) || (x->left == b && x->right == a))) return x;
    }
    auto* e = (ExprOp*)new_expr(sizeof(ExprOp), tag, SysTypeBool, 0);
    e->oname = (char*)(tag == T_ExprAnd ? "AND" : "OR");
    e->left = a;
    e->right = b;
    share(q, e);
    return e;
}

// Returns the negation of e with the NOT moved inwards as far as it goes: NOT (a = 1 AND b < 2)
// becomes a <> 1 OR b >= 2 if the operators have these negators. An operator, AND, OR or EXISTS is
// not altered itself but answered with another node, since it may be shared with a place where it
// is not negated.
Expr* push_not(Query* q, Expr* e) {
    if (is_const(e)) return compute_const_bool(T_ExprNot, e, nullptr);
    switch (e->tag) {
    case T_ExprOp: {
        auto* o = (ExprOp*)e;
        if (o->op && o->op->negator) {
            const char* nn = o->op->negator->name;
            // The operands were cast when the first operator was built, so they are reused as they
            // are with the negating operator and no new lookup or cast is made.
            if (Expr* old = find_parsed_op(q->shared_exprs, nn, o->left, o->right, o->third)) return old;
            auto* n = (ExprOp*)new_expr(sizeof(ExprOp), T_ExprOp, SysTypeBool, 0);
            n->oname = an_strdup(nn);
            n->left = o->left;
            n->right = o->right;
            n->third = o->third;
            n->op = o->op->negator;
            share(q, n);
            return n;
        }
        break;
    }
    case T_ExprAnd: case T_ExprOr: {
        auto* o = (ExprOp*)e;
        Expr* l = push_not(q, o->left);
        Expr* r = push_not(q, o->right);
        return make_and_or(q, e->tag == T_ExprAnd ? T_ExprOr : T_ExprAnd, l, r);
    }
    case T_ExprNot: return ((ExprOp*)e)->right;
    case T_ExprSubLink: {
        auto* s = (ExprSubLink*)e;
        if (s->kind == SUBLINK_EXISTS) {
            // EXISTS is negated by a copy with the opposite kind. The block's list of sub-links
            // has to follow, with the old one taken out and the copy put in, so that the list
            // names the node that stands in the expression.
            auto* n = (ExprSubLink*)newNode(sizeof(ExprSubLink), T_ExprSubLink);
            memcpy((void*)n, (void*)s, sizeof(ExprSubLink));
            n->kind = SUBLINK_NOT_EXISTS;
            q->sublinks = lremove(s, q->sublinks);
            q->sublinks = lappend(q->sublinks, n);
            return n;
        }
        break;
    }
    default: break;
    }
    // What has no negated form of its own, such as IS NULL, an IN list or an operator without a
    // negator, is wrapped in a NOT node, again shared by pointer.
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprOp*)c->datum.ptr;
        if (x->tag == T_ExprNot && x->right == e) return x;
    }
    auto* n = (ExprOp*)new_expr(sizeof(ExprOp), T_ExprNot, SysTypeBool, 0);
    n->oname = (char*)"NOT";
    n->right = e;
    share(q, n);
    return n;
}

Expr* parse_bool_expr(Query* q, Node* raw) {
    auto* r = (OperNode*)raw;
    if (r->kind == OPER_NOT) {
        Expr* a = parse_expr(q, r->right);
        if (!a) return nullptr;
        must_bool(a);
        if (is_const(a)) return compute_const_bool(T_ExprNot, a, nullptr);
        return push_not(q, a);
    }
    NodeTag tag = r->kind == OPER_AND ? T_ExprAnd : T_ExprOr;
    Expr* a = parse_expr(q, r->left);
    Expr* b = parse_expr(q, r->right);
    // An operand for which the analysis gave no expression drops out and the other one stands for
    // the whole condition; if both are missing the result is null. The one that remains must still
    // be boolean.
    if (!a || !b) {
        Expr* x = a ? a : b;
        if (x) must_bool(x);
        return x;
    }
    must_bool(a);
    must_bool(b);
    if (is_const(a) && is_const(b)) return compute_const_bool(tag, a, b);
    // One constant: TRUE OR x is TRUE, FALSE OR x is x, TRUE AND x is x,
    // FALSE AND x is FALSE. A NULL constant is no FALSE: the node stays for
    // three-valued evaluation (NOT (x AND NULL) must not become TRUE).
    if (is_const(a) || is_const(b)) {
        Expr* c = is_const(a) ? a : b;
        Expr* other = c == a ? b : a;
        int v = const_truth(c);
        if (v >= 0) {
            if (tag == T_ExprOr) return v ? make_const_bool(true) : other;
            return v ? other : make_const_bool(false);
        }
    }
    return make_and_or(q, tag, a, b);
}

// ---- BETWEEN, CASE, NVL, IF, COALESCE ----

static Expr* parse_expr_between(Query* q, Node* raw) {
    auto* r = (BetweenNode*)raw;
    // The number of sub-links before and after the tested operand shows whether it holds a
    // sub-query; this decides further down whether it is analysed a second time.
    int32_t links_before = length(q->sublinks);
    Expr* x = parse_expr(q, r->arg);
    bool x_links = length(q->sublinks) != links_before;
    Expr* lo = parse_expr(q, r->low);
    Expr* hi = parse_expr(q, r->high);
    // An untyped placeholder as the tested value takes its type from the bounds, after these have
    // been brought to one type. If the bounds are untyped as well, nothing can be chosen yet, and
    // a single BETWEEN node carries the three operands with a method for that case.
    if (is_param(x) && is_null_type(x)) {
        TType* ct = get_common_type(lo->type, hi->type);
        if (!ct && tid(lo) != tid(hi)) lm_raise(3, E_NO_CONVERT, tname(lo), tname(hi));
        if (ct && ct->type_id == TYPE_NULL) {
            auto* b = (ExprBetween*)new_expr(sizeof(ExprBetween), T_ExprBetween, SysTypeBool, 0);
            b->argc = 3;
            b->a1 = lo;
            b->a2 = x;
            b->a3 = hi;
            b->method = get_method("BETWEEN11", (List*)nullptr, false);
            return b;
        }
        unify_operand_dtype(q, lo, hi);
        if (tid(lo) != tid(hi)) lm_raise(3, E_NO_CONVERT, tname(lo), tname(hi));
        x->type = lo->type;
        x->len = -1;
    } else {
        lo = settle_param(lo, x);
        hi = settle_param(hi, x);
    }
    for (Expr** b : {&lo, &hi}) {
        // A constant bound is first converted to the type and length of a tested column. A failure
        // here is not an error of the statement: the error level is put back and the common type
        // is tried next, as for other bounds.
        if ((tid(*b) != tid(x) || (*b)->len != x->len) && is_field(x) && is_const(*b)) {
            Thd* t = curr_thd();
            int32_t lvl = t->err_level;
            try {
                *b = cast_expr(*b, x->type, x->len);
            } catch (LMEx1&) {
                t->err_level = lvl;  // a bound that does not fit the column is unified below
            }
        }
        if (tid(*b) != tid(x) || (tid(x) == TYPE_NUM && (*b)->len != x->len)) {
            unify_operand_dtype(q, *b, x);
            if (tid(*b) != tid(x)) lm_raise(3, E_NO_CONVERT, tname(*b), tname(x));
        }
    }
    // An operand holding a sub-query is analysed once per comparison, as
    // the two comparisons written out are: one sub-link node shared by
    // both sides of NOT BETWEEN's OR gave wrong answers (an EXISTS reading
    // a column in its select list, an IN), the separate ones do not.
    Expr* x2 = x;
    if (x_links) {
        x2 = parse_expr(q, r->arg);
        // The loop above may have given x a cast, which the freshly analysed operand lacks, so it
        // is brought to the same type and length before it is compared.
        if (tid(x2) != tid(x) || x2->len != x->len) x2 = cast_expr(x2, x->type, x->len);
    }
    // x BETWEEN 1 AND 5 becomes x >= 1 AND x <= 5, and x NOT BETWEEN 1 AND 5 becomes x < 1 OR x >
    // 5. The negated form is written out directly, so no NOT is left to push down.
    Expr* c1 = find_make_expr_op(q, r->is_not ? "<" : ">=", x, lo, nullptr);
    Expr* c2 = find_make_expr_op(q, r->is_not ? ">" : "<=", x2, hi, nullptr);
    must_bool(c1);
    must_bool(c2);
    set_defer_plan(q);
    return make_and_or(q, r->is_not ? T_ExprOr : T_ExprAnd, c1, c2);
}

// Puts a type on a value without converting it. The caller has to cast the value to t first, as
// parse_case_when does with its results.
static Expr* const_as(Expr* v, TType* t) {
    ExprConst* c = new_const(t, -1);
    c->value = ((ExprConst*)v)->value;
    return c;
}

static Expr* parse_case_when(Query* q, Node* raw) {
    auto* r = (CaseNode*)raw;
    List* whens = nullptr;
    List* types = nullptr;
    for (List* c = r->whens; c; c = c->next) {
        auto* w = (WhenClause*)c->datum.ptr;
        PosGuard g(w);
        Node* cond = w->cond;
        // CASE x WHEN v is rewritten as the condition x = v for each branch. WHEN NULL becomes x
        // IS NULL, because x = NULL would be NULL and the branch could not be chosen. Copying the
        // raw header gives the new node the source position for errors, but it also copies the
        // tag, so the tag must be set again after it.
        if (r->arg) {
            if (nodeTag(cond) == T_ConstNode && ((ConstNode*)cond)->kind == CONST_NULL) {
                auto* o = (OperNode*)newNode(sizeof(OperNode), (NodeTag)105);
                memcpy((void*)o, (void*)w, sizeof(RawNode));
                o->type = (NodeTag)105;
                o->kind = OPER_IS_NULL;
                o->left = r->arg;
                cond = (Node*)o;
            } else {
                auto* o = (OperNode*)newNode(sizeof(OperNode), (NodeTag)105);
                memcpy((void*)o, (void*)cond, sizeof(RawNode));
                o->type = (NodeTag)105;
                o->kind = OPER_OP;
                o->op = (char*)"=";
                o->left = r->arg;
                o->right = w->cond;
                cond = (Node*)o;
            }
        }
        auto* we = (ExprWhen*)newNode(sizeof(ExprWhen), T_ExprWhen);
        we->cond = parse_expr(q, cond);
        we->result = parse_expr(q, w->result);
        // The types of all results are gathered before any is cast, as the common type depends on
        // the last branch and the ELSE as much as on the first.
        types = lappend(types, we->result->type);
        whens = lappend(whens, we);
    }
    Expr* els = r->def ? parse_expr(q, r->def) : nullptr;
    if (els) types = lappend(types, els->type);
    TType* ct = get_common_type(types);
    if (!ct) lm_raise(3, E_CASE_TYPES);
    for (List* c = whens; c; c = c->next) {
        auto* we = (ExprWhen*)c->datum.ptr;
        we->result = cast_expr(we->result, ct, -1);
        we->cond = cast_expr(we->cond, SysTypeBool, -1);
        we->type = ct;
        we->len = -1;
    }
    if (els) els = cast_expr(els, ct, -1);
    // Folding while the conditions are constants.
    Expr* chosen = nullptr;
    bool folded = true;
    for (List* c = whens; c; c = c->next) {
        auto* we = (ExprWhen*)c->datum.ptr;
        // Branches are followed in order while their conditions are constants. A false or NULL one
        // is passed over, the first true one ends the search, and a condition that is not constant
        // stops the folding. In CASE WHEN 1 = 2 THEN 'a' WHEN 1 = 1 THEN 'b' END the result is
        // 'b'.
        Expr* cond = fold_param(we->cond);
        if (!is_const(cond)) {
            folded = false;
            break;
        }
        if (const_truth(cond) == 1) {
            chosen = we->result;
            break;
        }
    }
    if (folded) {
        // No condition was true: the ELSE value is taken, or a NULL of the common type if there is
        // none. A chosen value that is not constant is returned as the expression itself, without
        // the CASE around it.
        if (!chosen) chosen = els ? els : make_const_null(ct, -1);
        Expr* v = fold_param(chosen);
        return is_const(v) ? const_as(v, ct) : chosen;
    }
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprCase*)c->datum.ptr;
        // The ELSE value matches as a result does: a constant is a new node
        // each time it is written.
        if (x->tag != T_ExprCase || length(x->whens) != length(whens) || !expr_equiv(x->else_expr, els)) continue;
        bool same = true;
        for (List *a = x->whens, *b = whens; a && same; a = a->next, b = b->next) {
            auto* wa = (ExprWhen*)a->datum.ptr;
            auto* wb = (ExprWhen*)b->datum.ptr;
            // Conditions are compared by pointer and results by value. A condition that is not
            // shared therefore makes two CASE expressions different, even if they were written
            // alike.
            same = wa->cond == wb->cond && expr_equiv(wa->result, wb->result);
        }
        if (same) return x;
    }
    auto* e = (ExprCase*)new_expr(sizeof(ExprCase), T_ExprCase, ct, -1);
    e->whens = whens;
    e->else_expr = els;
    share(q, e);
    return e;
}

static Expr* parse_nvl(Query* q, Node* raw) {
    auto* r = (NvlNode*)raw;
    Expr* e = parse_expr(q, r->arg);
    Expr* v = parse_expr(q, r->if_null);
    // One function serves both forms. With two arguments the not-null value p is the tested value
    // itself; with three it is an expression of its own and nvl2 is set.
    Expr* p = r->if_not_null ? parse_expr(q, r->if_not_null) : e;
    bool nvl2 = r->if_not_null != nullptr;
    Expr* ef = fold_param(e);
    if (is_const(ef) && !is_null_type(ef)) {
        // A typed constant decides at once which value is taken. The result has the type of the
        // side it came from. An untyped NULL is left out here because it gives no type to work
        // with.
        bool null = var_is_null(&((ExprConst*)ef)->value);
        Expr* pick = null ? v : (nvl2 ? p : ef);
        Expr* pf = fold_param(pick);
        if (!is_const(pf)) return pick;
        Expr* typ = null ? v : p;
        ExprConst* c = new_const(typ->type, typ->len);
        c->value = ((ExprConst*)pf)->value;
        return c;
    }
    // A placeholder that gets this far was not folded, so whether it is NULL is known only when a
    // value is bound, and the plan is made per call.
    if (is_param(e)) {
        q->defer_plan = 1;
        plan_per_call();
    }
    TType* rt;
    int32_t len = -1;
    if (tid(v) == tid(p)) {
        rt = v->type;
        // Two CHAR values give the greater of their lengths, so lengths 3 and 10 give 10 and
        // either value fits. If just one side is CHAR, the other is converted to CHAR and the
        // result length stays open.
        if (tid(v) == TYPE_CHAR) len = v->len > p->len ? v->len : p->len;
    } else if (tid(v) == TYPE_CHAR) {
        p = cast_expr(p, SysTypeChar, -1);
        rt = SysTypeChar;
    } else if (tid(p) == TYPE_CHAR) {
        v = cast_expr(v, p->type, -1);
        rt = SysTypeChar;
    } else {
        rt = get_common_type(v->type, p->type);
        if (!rt) lm_raise(3, E_NVL_TYPE, tname(v), tname(p));
        len = rt->type_id == TYPE_NUM ? -1 : rt->type_id == tid(v) ? v->len : p->len;
        v = cast_expr(v, rt, len);
        p = cast_expr(p, rt, len);
    }
    // In the two-argument form the tested value is also the result, so the version with the cast
    // is stored and if_not_null stays null. In the three-argument form the operand is tested as
    // written, since its type has no part in the result.
    Expr* tested = nvl2 ? e : p;
    Expr* not_null = nvl2 ? p : nullptr;
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprNvl*)c->datum.ptr;
        if (x->tag == T_ExprNvl && expr_equiv(x->arg, tested) && expr_equiv(x->if_null, v) &&
            expr_equiv(x->if_not_null, not_null))
            return x;
    }
    auto* n = (ExprNvl*)new_expr(sizeof(ExprNvl), T_ExprNvl, rt, len);
    n->ifnull = r->ifnull;
    n->arg = tested;
    n->if_null = v;
    n->if_not_null = not_null;
    share(q, n);
    return n;
}

static Expr* parse_if(Query* q, Node* raw) {
    auto* r = (IfExprNode*)raw;
    Expr* cond = parse_expr(q, r->cond);
    Expr* a = parse_expr(q, r->then_val);
    Expr* b = parse_expr(q, r->else_val);
    // The result type follows a rule of its own, not the one CASE uses. Both values are cast to it
    // before the search for an equal node, so that the comparison sees them in their final form.
    TType* ct = get_common_type_for_if_ifnull(a->type, b->type);
    if (!ct) lm_raise(3, E_CASE_TYPES);
    a = cast_expr(a, ct, -1);
    b = cast_expr(b, ct, -1);
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprIf*)c->datum.ptr;
        if (x->tag == T_ExprIf && expr_equiv(x->cond, cond) && expr_equiv(x->then_expr, a) && expr_equiv(x->else_expr, b))
            return x;
    }
    auto* n = (ExprIf*)new_expr(sizeof(ExprIf), T_ExprIf, ct, -1);
    n->cond = cond;
    n->then_expr = a;
    n->else_expr = b;
    share(q, n);
    return n;
}

// The common type of COALESCE, LEAST and GREATEST: CHAR when the arguments
// mix kinds beyond the numbers and every one converts to CHAR.
static TType* args_common_type(List* args) {
    bool all_num = true, all_same = true;
    TypeID first = args ? tid((Expr*)args->datum.ptr) : TYPE_NONE;
    bool to_char = true;
    List* types = nullptr;
    for (List* c = args; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        TypeID t = tid(e);
        all_num = all_num && t >= 1 && t <= 9;
        all_same = all_same && t == first;
        to_char = to_char && e->type && can_convert(e->type, SysTypeChar);
        types = lappend(types, e->type);
    }
    // I4 with CHAR gives CHAR, since the two are neither all numbers nor of one type and both
    // convert. Numbers of different types, or arguments that share one type, go to the general
    // rule instead.
    if (!all_num && !all_same && to_char) return SysTypeChar;
    return get_common_type(types);
}

static Expr* parse_coalesce(Query* q, Node* raw) {
    auto* r = (ArgsNode*)raw;
    List* args = nullptr;
    for (List* c = r->args; c; c = c->next) {
        Expr* a = parse_expr(q, (Node*)c->datum.ptr);
        if (!a) {
            PosGuard g(c->datum.ptr);
            lm_raise(3, E_COALESCE_ARG);
        }
        args = lappend(args, a);
    }
    TType* ct = args_common_type(args);
    if (!ct) lm_raise(3, E_COALESCE_TYPE);
    bool all_const = true;
    for (List* c = args; c; c = c->next) {
        // The cast replaces the argument in the list itself, so the folding below and the finished
        // node both work on values of the common type.
        c->datum.ptr = cast_expr((Expr*)c->datum.ptr, ct, -1);
        Expr* f = fold_param((Expr*)c->datum.ptr);
        all_const = all_const && is_const(f);
    }
    if (all_const) {
        for (List* c = args; c; c = c->next) {
            auto* f = (ExprConst*)fold_param((Expr*)c->datum.ptr);
            // The first value that is not NULL is the result. In Oracle mode a value of length
            // zero counts as NULL and is passed over. This is reached only if all arguments are
            // constant, so a single column among them keeps the whole expression for run time.
            if (var_is_null(&f->value)) continue;
            if (compat_mode() == COMPAT_ORACLE && f->value.len == 0) continue;
            ExprConst* v = new_const(f->type, -1);
            v->value = f->value;
            return v;
        }
        return make_const_null(ct, -1);
    }
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprCoalesce*)c->datum.ptr;
        if (x->tag == T_ExprCoalesce && list_equiv(x->args, args)) return x;
    }
    auto* n = (ExprCoalesce*)new_expr(sizeof(ExprCoalesce), T_ExprCoalesce, ct, -1);
    n->args = args;
    share(q, n);
    return n;
}

// ---- IN lists ----

static Expr* parse_expr_in(Query* q, Node* raw) {
    auto* r = (InListNode*)raw;
    Expr* x = parse_expr(q, r->arg);
    List* vals = nullptr;
    // The common type starts with the tested operand and is widened value by value, so one value
    // can change the type in which all of them are compared.
    DType ct{tid(x), x->type, x->len};
    for (List* c = r->values; c; c = c->next) {
        Expr* v = parse_expr(q, (Node*)c->datum.ptr);
        vals = lappend(vals, v);
        DType vt{tid(v), v->type, v->len};
        DType nt = get_common_dtype(ct, vt);
        if (!nt.type) lm_raise(3, E_NO_COMMON, tname(v), tname(x));
        ct = nt;
    }
    if (!type_has_cmp(ct.type)) lm_raise(3, E_IN_CMP, ct.type->name);
    // The common descriptor leaves its type_id 0: compare with its type. A
    // tested operand of the common type stays as it is, so ROWID IN
    // ('text', ...) keeps the ROWID and compares ROWID values.
    TypeID common = ct.type->type_id;
    // Numerics are cast even if the type already agrees, because the common modifier may have a
    // different precision or scale; cast_expr returns the operand unchanged if it fits.
    if (tid(x) != common || common == TYPE_NUM) x = cast_expr(x, ct.type, ct.typmod);
    List* list = nullptr;
    List* cmps = nullptr;
    int32_t ncmp = 0;
    for (List* c = vals; c; c = c->next) {
        Expr* v = fold_param((Expr*)c->datum.ptr);
        v = cast_expr(v, ct.type, ct.typmod);
        // Constants and placeholders go into one list node, other values become comparisons of
        // their own. x IN (1, 2, c + 1) turns into (x IN (1, 2)) OR x = c + 1, and the NOT IN form
        // joins <> comparisons with AND.
        if (is_const(v) || is_param(v)) {
            // A NULL stays in the list as a NULL element: the evaluator's
            // truth table makes x IN (1, NULL) NULL for x <> 1 and x NOT IN
            // (1, NULL) never TRUE.
            list = lappend(list, v);
            continue;
        }
        // The comparisons form a chain that gets one level deeper with each of them, so their
        // number is held to the same limit as the nesting of expressions. Elements of the list
        // node do not count.
        if (++ncmp > MAX_EXPR_DEPTH) lm_raise(3, E_IN_TOO_MANY, MAX_EXPR_DEPTH);
        cmps = lappend(cmps, make_expr_op(r->is_not ? "<>" : "=", x, v, nullptr));
    }
    Expr* result = nullptr;
    if (list) {
        for (List* c = q->shared_exprs; c && !result; c = c->next) {
            auto* e = (ExprIn*)c->datum.ptr;
            if (e->tag == T_ExprIn && e->is_not == r->is_not && expr_equiv(e->arg, x) && list_equiv(e->values, list))
                result = e;
        }
        if (!result) {
            auto* e = (ExprIn*)new_expr(sizeof(ExprIn), T_ExprIn, SysTypeBool, 0);
            e->is_not = r->is_not;
            e->arg = x;
            e->values = list;
            share(q, e);
            result = e;
        }
    }
    for (List* c = cmps; c; c = c->next) {
        auto* cmp = (Expr*)c->datum.ptr;
        if (!result) {
            result = cmp;
            continue;
        }
        // The result so far is the left operand, so the list node, if there is one, stands deepest
        // and the comparisons follow in the order they were written. These nodes are built
        // directly and not entered among the shared ones.
        auto* e = (ExprOp*)new_expr(sizeof(ExprOp), r->is_not ? T_ExprAnd : T_ExprOr, SysTypeBool, 0);
        e->oname = (char*)(r->is_not ? "AND" : "OR");
        e->left = result;
        e->right = cmp;
        result = e;
    }
    return result ? result : make_const_bool(false);
}

static Expr* parse_expr_vin(Query* q, Node* raw) {
    auto* r = (RowInListNode*)raw;
    List* args = nullptr;
    for (List* c = r->row; c; c = c->next) {
        Expr* a = parse_expr(q, (Node*)c->datum.ptr);
        if (!type_has_cmp(a->type)) lm_raise(3, E_IN_CMP, tname(a));
        args = lappend(args, a);
    }
    int32_t n = length(args);
    List* rows = nullptr;
    for (List* c = r->rows; c; c = c->next) {
        auto* raw_row = (List*)c->datum.ptr;
        // Each row needs as many values as the left side has, which is what allows the loop below
        // to step through both lists together. Its values must be constants or placeholders.
        if (length(raw_row) != n) lm_raise(3, 784);
        List* row = nullptr;
        List* a = args;
        for (List* v = raw_row; v; v = v->next, a = a->next) {
            Expr* e = parse_expr(q, (Node*)v->datum.ptr);
            if (!is_const(e) && !is_param(e)) lm_raise(3, 1047);
            auto* at = (Expr*)a->datum.ptr;
            // Values are cast by position: in (a, b) IN ((1, 2), (3, 4)) the values 1 and 3 take
            // the type of a, and 2 and 4 that of b. No common type is sought, so the left side
            // stays as written.
            row = lappend(row, cast_expr(q, e, at->type, at->len));
        }
        rows = lappend(rows, row);
    }
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* e = (ExprVIn*)c->datum.ptr;
        if (e->tag != T_ExprVIn || e->is_not != r->is_not || length(e->args) != n || length(e->rows) != length(rows))
            continue;
        bool same = true;
        // The left operands must be the same nodes, while the rows are compared by value, since
        // their constants are new nodes each time they are written.
        for (List *x = e->args, *y = args; x && same; x = x->next, y = y->next) same = x->datum.ptr == y->datum.ptr;
        for (List *x = e->rows, *y = rows; x && same; x = x->next, y = y->next)
            same = list_equiv((List*)x->datum.ptr, (List*)y->datum.ptr);
        if (same) return e;
    }
    auto* e = (ExprVIn*)new_expr(sizeof(ExprVIn), T_ExprVIn, SysTypeBool, 0);
    e->is_not = r->is_not;
    e->args = args;
    e->rows = rows;
    share(q, e);
    return e;
}

static Expr* parse_least_greatest(Query* q, Node* raw, bool least) {
    auto* r = (ArgsNode*)raw;
    List* args = nullptr;
    for (List* c = r->args; c; c = c->next) {
        Expr* a = parse_expr(q, (Node*)c->datum.ptr);
        if (!a) {
            PosGuard g(c->datum.ptr);
            lm_raise(3, least ? 610 : 613);
        }
        args = lappend(args, a);
    }
    TType* ct = args_common_type(args);
    if (!ct) lm_raise(3, least ? 611 : 614);
    // Checked before the folding, which calls the comparison function of the common type directly.
    if (!type_has_cmp(ct)) lm_raise(3, least ? 612 : 615, ct->name);
    bool all_const = true;
    for (List* c = args; c; c = c->next) {
        c->datum.ptr = cast_expr((Expr*)c->datum.ptr, ct, -1);
        all_const = all_const && is_const(fold_param((Expr*)c->datum.ptr));
    }
    if (all_const) {
        bool oracle = compat_mode() == COMPAT_ORACLE;
        ExprConst* best = nullptr;
        for (List* c = args; c; c = c->next) {
            auto* v = (ExprConst*)fold_param((Expr*)c->datum.ptr);
            // One NULL makes the whole result NULL, unlike COALESCE, which passes over it. In
            // Oracle mode a value of length zero counts as NULL here too.
            if (var_is_null(&v->value) || (oracle && v->value.len == 0)) return make_const_null(ct, -1);
            if (!best) {
                best = v;
                continue;
            }
            int cmp = ct->cmp(var_data(&v->value), (int)v->value.len, var_data(&best->value), (int)best->value.len);
            // The comparison is strict, so of equal values the earlier one stays. LEAST(3, 1, 2)
            // starts with 3, changes to 1 and keeps it against 2.
            if (least ? cmp < 0 : cmp > 0) best = v;
        }
        ExprConst* out = new_const(ct, -1);
        out->value = best->value;
        return out;
    }
    NodeTag tag = least ? T_ExprLeast : T_ExprGreatest;
    for (List* c = q->shared_exprs; c; c = c->next) {
        // LEAST and GREATEST use the node struct of COALESCE, as all three hold just a list of
        // arguments; the tag tells them apart, so it has to match before the lists are compared.
        auto* x = (ExprCoalesce*)c->datum.ptr;
        if (x->tag == tag && list_equiv(x->args, args)) return x;
    }
    auto* n = (ExprCoalesce*)new_expr(sizeof(ExprCoalesce), tag, ct, -1);
    n->args = args;
    share(q, n);
    return n;
}

// ---- session variables ----

// @name: a constant holding a copy of the variable's current value (a
// later assignment in the same request must not change what the statement
// sees); the plan then depends on a value known only at run time.
Expr* parse_variable_node(Query* q, Node* raw) {
    auto* v = (VariableItem*)raw;
    ExprConst* c = new_const(SysTypeNull, -1);
    // Set before the lookup, so the plan is also put off for a variable that does not exist yet.
    // Such a variable reads as an untyped NULL and is no error.
    q->defer_plan = 1;
    plan_per_call();
    Thd* t = curr_thd();
    SessionVarEntry* e = v->name ? get_session_var(t->dbc, v->name, (int)strlen(v->name), 0) : nullptr;
    if (!e) return c;
    TypeID id = e->type_id;
    if (id < 65536) id &= ~0x8000;
    TType* type = nullptr;
    // An id outside these ranges is not looked up and leaves the constant without a type, which
    // is_null_type treats like an untyped NULL.
    if (id < SYS_TYPE_NUM || (id >= TYPE_ARR_BASE && id < TYPE_ARR_BASE + SYS_TYPE_NUM) || id == TYPE_REFCUR ||
        id >= 1014)
        type = get_type(id);
    c->type = type;
    CopyVar(curr_mem(), &c->value, &e->value);
    return c;
}

// ---- the dispatch ----

static Expr* parse_star_expr(Query* q, AliasNode* a) {
    if (q->command == CMD_INSERT && a->name && !strcmp(a->name, "*")) lm_raise(3, E_UNSUPPORTED);
    const char* qual = a->name;
    // Without column names the item stands for all columns of its qualifier. The name is tried
    // with parse_attr first and with pqry_parse_attr after that; if both fail, an error they left
    // in the slot is the one reported.
    const char* col = a->names ? (const char*)a->names->datum.ptr : "*";
    Expr* e = parse_attr(q, curr_thd()->db_id, 0, qual, col);
    if (!e) e = pqry_parse_attr(q, curr_thd()->db_id, 0, qual, col);
    if (!e) raise_pending_or(E_FIELD_NO_EXIST, col);
    return e;
}

// Turns one raw node into its analysed expression and is called again for the operands. A null
// node gives null, so optional parts may be passed without a test. The guard sets the position
// used for errors and gives it back on return, so an error in an operand points at that operand.
Expr* parse_expr(Query* q, Node* raw) {
    if (!raw) return nullptr;
    PosGuard g(raw);
    if (++q->depth > MAX_EXPR_DEPTH) lm_raise(3, E_EXPR_DEPTH, "parse expr", MAX_EXPR_DEPTH);
    // The destructor lowers the depth again on each return below and also when an error is thrown.
    // Without it, expressions standing side by side would add up towards the limit meant for
    // nested ones.
    struct Depth {
        Query* q;
        ~Depth() { q->depth--; }
    } depth{q};
    switch ((int32_t)nodeTag(raw)) {
    case 105: {
        auto* r = (OperNode*)raw;
        switch (r->kind) {
        case OPER_OP: return parse_oper(q, raw);
        case OPER_AND: case OPER_OR: case OPER_NOT: return parse_bool_expr(q, raw);
        case OPER_IS_NULL: case OPER_NOT_NULL: {
            Expr* a = parse_expr(q, r->left);
            // Made anew for each use and not entered among the shared nodes, so IS NULL written
            // twice gives two nodes, and conditions built on them are not merged either.
            auto* e = (ExprUnary*)new_expr(sizeof(ExprUnary), r->kind == OPER_IS_NULL ? T_ExprIsNull : T_ExprIsNotNull,
                                           SysTypeBool, 0);
            e->arg = a;
            return e;
        }
        default: lm_raise(3, E_BAD_EXPR);
        }
        return nullptr;
    }
    case 106: {
        Expr* a = parse_expr(q, ((PriorNode*)raw)->arg);
        // PRIOR over a constant has no row to refer to and is an error. Otherwise the node has the
        // type and length of its operand.
        if (is_const(a)) lm_raise(3, E_CONNECT_BY, raw_text(((PriorNode*)raw)->arg));
        auto* e = (ExprUnary*)new_expr(sizeof(ExprUnary), T_ExprPrior, a->type, a->len);
        e->arg = a;
        return e;
    }
    case 107: return parse_star_expr(q, (AliasNode*)raw);
    case 108: return parse_const(q, raw);
    case 109: {
        Expr* e = parse_ident(q, (Ident*)raw);
        if (!e) raise_pending_or(E_IDENT_NO_EXIST, raw_text(raw));
        // The name may have been sought in several places before it was found, and the error of a
        // failed attempt must not outlive the success.
        clear_pending_err();
        return e;
    }
    case 111: {
        // A subscripted column.
        auto* a = (IdentArray*)raw;
        Expr* f = a->name ? parse_attr(q, curr_thd()->db_id, 0, nullptr, a->name) : nullptr;
        if (!f) raise_pending_or(E_IDENT_NO_EXIST, raw_text(raw));
        clear_pending_err();
        // The column is resolved first and the subscripts are then applied to its type. The
        // pending error is cleared in between, so that a failure from here on is reported as its
        // own.
        Expr* e = parse_array_member(q, f, a, f->type, false);
        if (!e) lm_raise(3, E_IDENT_NO_EXIST, raw_text(raw));
        return e;
    }
    case 113: return parse_expr_in(q, raw);
    case 114: return parse_expr_vin(q, raw);
    case 115: return parse_coalesce(q, raw);
    case 116: return parse_least_greatest(q, raw, true);
    case 117: return parse_least_greatest(q, raw, false);
    case 119: return parse_window_func(q, (WindowExpr*)raw);
    case 118: return parse_xmlcast(q, raw);
    case 122: return parse_typecast(q, raw);
    case 123: return parse_sublink(q, (SubLinkNode*)raw);
    case 124: return parse_case_when(q, raw);
    case 125: return parse_array_expr(q, (ArrayExpr*)raw);
    case 128: return parse_nvl(q, raw);
    case 129: return parse_if(q, raw);
    case 132: return parse_expr_between(q, raw);
    case 136: return parse_expr_json_value(q, (JsonValueExpr*)raw);
    case 137: return parse_expr_member_of(q, (MemberOfExpr*)raw);
    case 138: return parse_expr_json_array_agg(q, (JsonArrayAggExpr*)raw);
    case 139: return parse_expr_json_object_agg(q, (JsonObjectAggExpr*)raw);
    case 952: return parse_variable_node(q, raw);
    case 907: {
        auto* r = (BoolTestNode*)raw;
        auto* e = (ExprBoolTest*)new_expr(sizeof(ExprBoolTest), T_ExprBoolTest, SysTypeBool, 0);
        // The operand is cast to boolean before the test, so a placeholder without a type becomes
        // a boolean one here.
        e->arg = cast_expr(parse_expr(q, r->arg), SysTypeBool, -1);
        e->test = r->test;
        return e;
    }
    default: lm_raise(3, E_EXPR_KIND);
    }
    return nullptr;
}
