// Row-level policies and auditing of the relations a statement names.
//
// A policy's predicate is the text its function returns: the function is
// called through an internal SELECT, the text read back as a WHERE clause,
// and the raw conditions of every policy of the object are AND-ed into the
// relation's pending filter (analysed once the relation is in scope).
//
// Auditing registers one event per audited relation through the audit
// service; without it (or with `enable_audit` off, while procedural code is
// compiled, or before every service runs) nothing is audited. The analysis
// of a prepared statement registers nothing: its events are kept on the
// plan (PrepAuditScope) and registered by each call, under the definitions
// in force then, so every execution leaves its row and the PREPARE none.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/ddl_seams.h"
#include "catalog/ident.h"
#include "catalog/schema.h"
#include "catalog/vpd_policy.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/analyse_int.h"
#include "sql/gram_support.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/thd_identity.h"

namespace {

// Audit actions and operations of the statement kinds.
struct AuditKind {
    int32_t action;
    int32_t operation;
};

AuditKind audit_kind(int32_t kind) {
    switch (kind) {
    case REL_INSERT: return {16, 1};
    case REL_UPDATE: return {17, 2};
    case REL_DELETE: return {18, 3};
    default: return {19, 0};
    }
}

// The predicate text of one policy: its function's result as a text of
// the current context; null for a NULL result. The function is called as
// the owner of its schema, whoever runs the query: the policy needs no
// right of the querying user, and its names resolve in the owner's schema.
char* policy_predicate(VpdPolicy* p) {
    Thd* t = curr_thd();
    ThdIdentity as_owner(t);
    if (p->func_owner && p->func_owner[0] && get_schema_id) {
        int32_t schema = get_schema_id(t->db_id, p->func_owner);
        if (schema <= 0) lm_raise(3, SCHEMA_NOT_EXIST, p->func_owner);
        t->schema_id = schema;
        if (get_schema_owner) t->user_id = get_schema_owner(t->db_id, schema);
    }
    char* text = vpd_policy_call_text(p);
    List* stmts = parse_str(text, false, 0);
    auto* sel = (SelectStmt*)stmts->datum.ptr;
    if (nodeTag(sel) != T_SelectStmt) lm_raise(3, E_SYNTAX);
    Query* q = parse_select(nullptr, sel, PREPARE_DIRECT, nullptr);
    int len = 0;
    return compute_expr_text(q, (Expr*)q->targets->datum.ptr, &len);
}

}  // namespace

char* vpd_policy_call_text(VpdPolicy* p) {
    // Names are quoted, so a policy's names can only name a function.
    const char* parts[3] = {p->func_owner && p->func_owner[0] ? p->func_owner : nullptr, p->package, p->function};
    size_t n = 32;
    for (const char* s : parts) n += s ? 3 * strlen(s) + 4 : 0;
    char* text = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    size_t at = (size_t)snprintf(text, n, "SELECT ");
    bool first = true;
    for (const char* s : parts) {
        if (!s) continue;
        if (!first) text[at++] = '.';
        std_name(s, text + at);
        at += strlen(text + at);
        first = false;
    }
    snprintf(text + at, n - at, "();");
    return text;
}

namespace {

// Whether a policy guards a relation used as kind. INSERT targets are
// never filtered: an insert reads no row.
bool applies(const VpdPolicy* p, int32_t kind) {
    switch (kind) {
    case REL_FROM: return p->select;
    case REL_UPDATE: return p->update;
    case REL_DELETE: return p->del;
    case REL_MERGE: return p->update || p->del;
    default: return false;
    }
}

}  // namespace

Node* parse_vpd_filter(List* policies, int32_t kind) {
    Node* filter = nullptr;
    for (List* c = policies; c; c = c->next) {
        auto* p = (VpdPolicy*)c->datum.ptr;
        if (!applies(p, kind)) continue;
        // The predicate is made for the running session: a plan that
        // applies one is never kept for another run.
        plan_per_call();
        char* predicate;
        {
            // What the function runs is its own run, not the statement's.
            ForeignAnalysis own(nullptr);
            predicate = policy_predicate(p);
        }
        // A function that gives no predicate restricts nothing.
        if (!predicate || !predicate[0]) continue;
        size_t n = strlen(predicate) + 8;
        char* text = (char*)mc_alloc(curr_mem(), (uint32_t)n);
        snprintf(text, n, "WHERE %s", predicate);
        // The text is one condition and nothing more: a second statement
        // ("1=1; DROP TABLE t") is refused, never run nor dropped.
        List* stmts = parse_str(text, false, 0);
        if (!stmts || stmts->next) lm_raise(3, E_SYNTAX);
        auto* cond = (Node*)stmts->datum.ptr;
        filter = filter ? (Node*)make_op(OPER_AND, nullptr, filter, cond) : cond;
    }
    return filter;
}

namespace {

// One audit event of a prepared plan.
struct PrepAudit {
    int32_t db, schema, obj, obj_kind, kind;
    char* name;
};

// The innermost live scope of this thread.
thread_local PrepAuditScope* audit_scope = nullptr;

void reg_relation(int32_t db, int32_t schema, int32_t obj_id, int32_t obj_kind, int32_t kind, const char* name) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    AuditKind k = audit_kind(kind);
    int64_t setting = find_audit_def(db, t->user_id, obj_id, k.action);
    if (setting) audit_reg(k.action, db, schema, obj_id, name, obj_kind, k.operation, setting);
}

}  // namespace

PrepAuditScope::PrepAuditScope() : events(nullptr), outer(audit_scope), home(curr_mem()), per_call(false) {
    audit_scope = this;
}

PrepAuditScope::~PrepAuditScope() { audit_scope = outer; }

List* PrepAuditScope::take(MemCtx* ctx) {
    List* out = nullptr;
    for (List* c = events; c; c = c->next) {
        auto* e = (PrepAudit*)c->datum.ptr;
        auto* copy = (PrepAudit*)mc_alloc(ctx, (uint32_t)sizeof(PrepAudit));
        *copy = *e;
        copy->name = e->name ? mc_strdup(ctx, e->name) : nullptr;
        out = mc_lappend(ctx, out, copy);
    }
    return out;
}

void keep_prep_audits(MemCtx* ctx) {
    if (PrepAuditScope* s = audit_scope; s && s->home == ctx) s->events = s->take(ctx);
}

void plan_per_call() {
    if (audit_scope) audit_scope->per_call = true;
}

ForeignAnalysis::ForeignAnalysis(MemCtx* caller) : hidden(nullptr), keep_depth(-1) {
    if (audit_scope && audit_scope->home != caller) {
        hidden = audit_scope;
        audit_scope = nullptr;
    }
    if (hidden || !caller) {
        keep_depth = keep_params_level();
        set_keep_params_level(0);
    }
}

ForeignAnalysis::~ForeignAnalysis() {
    if (hidden) audit_scope = hidden;
    if (keep_depth >= 0) set_keep_params_level(keep_depth);
}

void reg_prepared_audits(List* events) {
    for (List* c = events; c; c = c->next) {
        auto* e = (PrepAudit*)c->datum.ptr;
        reg_relation(e->db, e->schema, e->obj, e->obj_kind, e->kind, e->name);
    }
}

void audit_relation(int32_t db, int32_t schema, int32_t obj_id, int32_t obj_kind, int32_t kind, const char* name) {
    if (kind == REL_MERGE) return;
    if (PrepAuditScope* s = audit_scope) {
        // Kept whatever the settings say now: they are read at each call.
        if (curr_thd()->compiling_objs) return;
        auto* e = (PrepAudit*)mc_alloc(curr_mem(), (uint32_t)sizeof(PrepAudit));
        *e = {db, schema, obj_id, obj_kind, kind, name ? mc_strdup(curr_mem(), name) : nullptr};
        s->events = lappend(s->events, e);
        return;
    }
    reg_relation(db, schema, obj_id, obj_kind, kind, name);
}
