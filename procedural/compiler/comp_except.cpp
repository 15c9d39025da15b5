// Exceptions: declarations and their ids, RAISE and THROW, and the
// exception section of a block or procedure (its table of {id, handler}
// pairs with OTHERS last, the handlers, the FINALLY part).
//
// Ids: a predefined exception is the external code of its error-table row
// (or of one of the five compatibility names); a declared one its number
// above 50000, or one more than the largest declared so far (50001 first);
// PRAGMA EXCEPTION_INIT may set it to any number from 1 to 99999.
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler/comp_int.h"
#include "runtime/error.h"
#include "sql/raw_nodes.h"

static bool ascii_ieq(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return *a == *b;
}

static ExceptDecl* find_declared(Compiler* c, const char* name) {
    for (List* l = c->exceptions; l; l = l->next) {
        ExceptDecl* e = (ExceptDecl*)l->datum.ptr;
        if (pl_name_eq(e->name, name)) return e;
    }
    return nullptr;
}

// The first match wins: both system tables come before the declared list, and a dotted name
// reaches pack_except_id only when the whole text matched nothing earlier. Callers take a negative
// result as an unknown name.
int32_t get_except_id(Compiler* c, const char* name) {
    if (!name) return -1;
    if (const ErrInfo* e = get_sys_err_info(name)) return e->code;
    if (const ErrInfo* e = get_sys_err_info4orcl(name)) return e->code;
    if (ExceptDecl* d = find_declared(c, name)) return d->id;
    if (strchr(name, '.')) return pack_except_id(c, name);
    return -1;
}

void compile_exception_def(Compiler* c, Node* node) {
    ExceptionDef* def = (ExceptionDef*)node;
    set_pos(node);
    // A negative errcode stands for a declaration without a number; it passes here and gets its id
    // below. Of written numbers, 50000 is refused and 50001 is the lowest accepted.
    if (def->errcode >= 0 && def->errcode <= 50000) {
        add_parse_error(667, 50000);
        return;
    }
    if (get_sys_err_info(def->name)) {
        add_parse_error(668, def->name);
        return;
    }
    if (find_declared(c, def->name)) {
        add_parse_error(669, def->name);
        return;
    }
    int32_t top = 50000;
    for (List* l = c->exceptions; l; l = l->next) {
        ExceptDecl* e = (ExceptDecl*)l->datum.ptr;
        if (def->errcode > 0 && e->id == def->errcode) {
            add_parse_error(670, def->errcode);
            return;
        }
        if (e->id > top) top = e->id;
    }
    ExceptDecl* e = (ExceptDecl*)mc_alloc0(curr_mem(), sizeof(ExceptDecl));
    e->name = def->name;
    e->id = def->errcode > 0 ? def->errcode : top + 1;
    e->node = node;
    c->exceptions = lappend(c->exceptions, e);
}

// PRAGMA EXCEPTION_INIT(e, n), in outermost and nested procedures alike.
void compile_exception_init(Compiler* c, Node* node) {
    PragmaDef* p = (PragmaDef*)node;
    set_pos(node);
    ExceptionItem* arg = p->args ? (ExceptionItem*)p->args->datum.ptr : nullptr;
    // The code below dereferences arg, and later e, without another test, so it relies on lm_raise
    // not returning.
    if (!arg || !arg->name) lm_raise(3, 1227);
    if (arg->errcode < 1 || arg->errcode > 99999) lm_raise(3, 1228);
    ExceptDecl* e = find_declared(c, arg->name);
    if (!e) lm_raise(3, 1226, arg->name);
    e->id = arg->errcode;
}

void compile_throw(Compiler* c, Node* node) {
    ThrowStmt* t = (ThrowStmt*)node;
    if (!t->name) {
        emit1(c, OP_CONST_NULL);
        emit2(c, OP_THROW, 0);
        return;
    }
    int32_t id = get_except_id(c, t->name);
    if (id < 0) {
        add_parse_error(786, t->name);
        return;
    }
    if (t->message) {
        DType d = compile_expr(c, t->message);
        if (!d.type) return;
        if (!compile_type_convert(c, d.type, SysTypeChar)) {
            add_parse_error(ERR_TYPE_CONVER, type_name_of(d.type), type_name_of(SysTypeChar));
            return;
        }
    } else {
        emit1(c, OP_CONST_NULL);
    }
    emit2(c, OP_THROW, id);
}

void compile_exception(Compiler* c, List* handlers) {
    int32_t n = 0;
    for (List* l = handlers; l; l = l->next) {
        ExceptionItem* h = (ExceptionItem*)l->datum.ptr;
        if (h->name || h->errcode > 0) n++;
    }
    // tab is an offset rather than a pointer, so it stays valid if the code buffer moves while
    // handlers are compiled. Two named handlers plus OTHERS give n = 3 and seven words: with tab
    // at 10, the count is at 10, the pairs at 11 to 16, and the first handler starts at 17.
    int32_t tab = c->code_len;
    for (int32_t i = 0; i < 1 + 2 * n; i++) {
        emit_room(c);
        c->code[c->code_len++] = 0;
    }
    c->code[tab] = n;
    int32_t pair = 0;
    List* joins = nullptr;
    ExceptionItem* others = nullptr;
    ExceptionItem* finally = nullptr;
    auto handler = [&](ExceptionItem* h, int32_t id) {
        set_pos((Node*)h);
        c->code[tab + 1 + 2 * pair] = id;
        c->code[tab + 2 + 2 * pair] = c->code_len;
        pair++;
        compile_arm(c, h->stmts);
        // The GOTO target is not known yet; joins keeps the offset of its first operand until the
        // last handler has been compiled.
        int32_t go = emit3(c, OP_GOTO, 0, 0);
        joins = lappendi(joins, go + 1);
    };
    for (List* l = handlers; l; l = l->next) {
        ExceptionItem* h = (ExceptionItem*)l->datum.ptr;
        int32_t id;
        if (h->errcode > 0) {
            id = h->errcode;
        } else if (h->name && ascii_ieq(h->name, "OTHERS")) {
            others = h;
            continue;
        } else if (!h->name) {
            finally = h;
            continue;
        } else {
            id = get_except_id(c, h->name);
            if (id < 0) {
                set_pos((Node*)h);
                add_parse_error(786, h->name);
                return;
            }
        }
        h->errcode = id;
        handler(h, id);
    }
    set_src_pos(0);
    if (others) handler(others, -1);
    // The handlers rejoin here, so the FINALLY statements and OP_CLR_EX follow whichever handler
    // ran.
    for (List* l = joins; l; l = l->next) patch(c, l->datum.ival, c->code_len);
    if (finally) compile_stmt_list(c, finally->stmts);
    emit1(c, OP_CLR_EX);
}
