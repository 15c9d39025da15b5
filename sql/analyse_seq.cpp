// Sequence expressions: seq.NEXTVAL and seq.CURRVAL written as names,
// NEXTVAL('[schema.]name') written as a call, and the call node all of them
// become. The sequence is opened under a shared object lock, so ALTER and
// DROP wait until the statement's transaction ends.
#include <cstring>
#include <string>
#include <strings.h>

#include "catalog/auth.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse_int.h"
#include "catalog/registry.h"
#include "sql/analyse_names.h"
#include "types/core/registry.h"
#include "transaction/lock_mode.h"
#include "types/core/ttype.h"

namespace {

enum {
    E_SEQ_EXPR = 633,  // 7005 序列值表达式%s错误
    OBJ_KIND_TABLE = 5,
    ACTION_TABLE_READ = 1,
    OBJ_KIND_SEQUENCE = 8,
    ACTION_SELECT = 2,
    NAME_MAX = 128,
};

Expr* int_const(int32_t v) {
    auto* c = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
    c->type = SysTypeI4;
    c->len = -1;
    set_i4(&c->value, v);
    return c;
}

Expr* text_const(const char* s) {
    auto* c = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
    c->type = SysTypeChar;
    c->len = -1;
    char* copy = an_strdup(s);
    SetRef(&c->value, copy, (uint32_t)strlen(copy));
    return c;
}

// The right to draw from (or read) the sequence.
void check_seq_right(Sequence* s) {
    Thd* t = curr_thd();
    if (!sys_check_auth(s->head.db_id, t->user_id, s->head.obj_id, s->head.schema_id, s->head.owner_id,
                        OBJ_KIND_SEQUENCE, ACTION_SELECT))
        lm_raise(3, ERR_NO_AUTH);  // 权限不够
}

ExprFunc* call_node(Query* q, const char* fn, Method* m, List* args, int32_t argc) {
    auto* f = (ExprFunc*)newNode(sizeof(ExprFunc), T_ExprFunc);
    f->type = SysTypeI8;
    f->len = -1;
    f->name = an_strdup(fn);
    f->fname = f->name;
    f->argc = argc;
    f->args = args;
    f->arg_types = (TType**)mc_alloc0(curr_mem(), (uint32_t)((argc + 1) * sizeof(TType*)));
    int32_t i = 0;
    for (List* c = args; c; c = c->next) f->arg_types[i++] = ((Expr*)c->datum.ptr)->type;
    f->callee = m;
    f->call_kind = CALL_BUILTIN;
    q->shared_exprs = lappend(q->shared_exprs, f);
    q->seqs = lappend(q->seqs, f);
    return f;
}

// Only an empty call may follow NEXTVAL or CURRVAL: seq.NEXTVAL or
// seq.NEXTVAL().
void check_after_member(Ident* first, Ident* member) {
    if (Ident* after = member->next) {
        if (after->kind != IDENT_CALL || after->args || after->next) lm_raise(3, E_SEQ_EXPR, ident2names(first));
    }
}

// seq.CURRVAL: the CURRVAL built-in over the sequence's "schema.name".
Expr* make_currval_expr(Query* q, Sequence* s) {
    TType* ch = SysTypeChar;
    Method* m = get_method("CURRVAL", &ch, 1, false);
    if (!m) lm_raise(3, E_SEQ_EXPR, "CURRVAL");
    char* schema = get_schema_name(s->head.db_id, s->head.schema_id);
    std::string text = std::string(schema ? schema : "") + "." + s->head.name;
    return call_node(q, "CURRVAL", m, lappend(nullptr, text_const(text.c_str())), 1);
}

}  // namespace

Expr* make_seq_expr(Query* q, Sequence* s, const char* fn) {
    TType* ints[2] = {SysTypeI4, SysTypeI4};
    Method* m = get_method("NEXTVAL", ints, 2, false);
    if (!m) lm_raise(3, E_SEQ_EXPR, fn);
    List* args = lappend(lappend(nullptr, int_const(s->head.db_id)), int_const(s->head.obj_id));
    return call_node(q, fn, m, args, 2);
}

Expr* parse_nextval_text(Query* q, Expr* arg, const char* fn) {
    Expr* e = fold_param(arg);
    if (!e || e->tag != T_ExprConst || !e->type || e->type->type_id != TYPE_CHAR) return nullptr;
    LMVar* v = &((ExprConst*)e)->value;
    if (var_is_null(v)) return nullptr;
    // [schema.]name; each part shorter than 128 bytes, three parts refused.
    std::string text(var_data(v), v->len);
    std::string parts[4];
    int n = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.size() >= NAME_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_MAX);  // 名字超长(超过%d字节)
        if (n == 3) lm_raise(3, OBJ_NAME_ERR, parts[0].c_str());             // 对象名%s错误
        parts[n++] = part;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (n == 3) lm_raise(3, OBJ_NAME_ERR, parts[0].c_str());
    Thd* t = curr_thd();
    int32_t schema = t->schema_id;
    if (n == 2) {
        schema = get_schema_id(t->db_id, parts[0].c_str());
        if (schema == 0) lm_raise(3, SCHEMA_NOT_EXIST, parts[0].c_str());  // 模式%s不存在
    }
    SynonymTrail trail;
    Sequence* s = open_sequence(t->db_id, schema, parts[n - 1].c_str(), LOCK_S);
    if (!s) return nullptr;
    check_seq_right(s);
    parse_collect_prepare_dep_obj(q, s->head.db_id, s->head.obj_id, false);
    parse_collect_prepare_dep_trail(q, t->db_id, trail);
    return make_seq_expr(q, s, fn);
}

Expr* parse_seq_ident(Query* q, int32_t schema, Ident* seq) {
    Ident* member = seq->next;
    if (!seq->name || !member || !member->name) return nullptr;
    bool next = name_eq(member->name, "NEXTVAL");
    if (!next && !name_eq(member->name, "CURRVAL")) return nullptr;
    Thd* t = curr_thd();
    // A sequence reached through synonyms depends on them as well.
    SynonymTrail trail;
    Sequence* s = open_sequence(t->db_id, schema > 0 ? schema : t->schema_id, seq->name, LOCK_S);
    if (!s) return nullptr;
    check_after_member(seq, member);
    check_seq_right(s);
    parse_collect_prepare_dep_obj(q, s->head.db_id, s->head.obj_id, false);
    parse_collect_prepare_dep_trail(q, t->db_id, trail);
    // The column look-up that failed before left its "no such column"
    // notice on the thread; the name did resolve, so it must not reach the
    // client.
    if (t->err_level == 1 && t->err_index == E_FIELD_NO_EXIST) clear_thd_error();
    return next ? make_seq_expr(q, s, "NEXTVAL") : make_currval_expr(q, s);
}

bool is_nextval_member(Ident* member) {
    return member && member->kind != IDENT_CALL && member->name && name_eq(member->name, "NEXTVAL");
}

Expr* parse_serial_nextval(Query* q, Expr* col, Ident* first, Ident* member) {
    Expr* base = get_orig_expr(col);
    auto* f = (ExprField*)base;
    Relation* r = f ? f->rel : nullptr;
    const char* col_name = f && f->col_name ? f->col_name : (col->name ? col->name : "");
    if (!r || r->tag != T_RTable || !r->object || f->col < 0) lm_raise(3, ERR_NOT_SERIAL, col_name);
    auto* t = (Table*)r->object;
    if (f->col >= t->field_num) lm_raise(3, ERR_NOT_SERIAL, col_name);
    Field* fd = &t->fields[f->col];
    if (!fd->is_serial || !fd->serial_seq) lm_raise(3, ERR_NOT_SERIAL, fd->name ? fd->name : col_name);  // 字段%s不是序列值
    // The in-memory sequence of a temporary table has no ids to call by.
    if (fd->serial_seq->head.obj_id == 0) lm_raise(3, E_UNSUPPORTED);
    check_after_member(first, member);
    Thd* th = curr_thd();
    if (!sys_check_auth(t->head.db_id, th->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_KIND_TABLE,
                        ACTION_TABLE_READ))
        lm_raise(3, ERR_NO_AUTH);  // 权限不够
    return make_seq_expr(q, fd->serial_seq, "NEXTVAL");
}
