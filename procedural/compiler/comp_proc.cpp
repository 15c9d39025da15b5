// Procedure compilation: one definition becomes a code segment (header
// words, frame set-up, declarations, body, closing return, exception
// section, then the table and segments of its nested procedures); nested
// blocks open a frame of their own.
//
// Segment layout (word indexes from the entry):
//   entry     index of the exception section, 0 if none (patched)
//   entry+1   index of the nested-procedure table, 0 if none (patched)
//   entry+2   ADJ_SP LVAR_NUM ARG_NUM (LVAR_NUM patched at the end)
//   ...       declarations, ATRAN_BEGIN if autonomous, the body,
//             TRANS_COMMIT ATRAN_POP if autonomous, RET_NULL n, END_CODE_SEGMENT
//   section   handlers, the same closing again
//   table     n, then {number, name constant, entry} per nested procedure
//   ...       the nested procedures' segments
#include <cstring>

#include "catalog/table.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/bldin/bldin.h"
#include "procedural/compiler/comp_int.h"
#include "procedural/interpreter/image.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/request.h"
#include "sql/analyse.h"
#include "sql/auth_chk.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"

static bool ieq(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return *a == *b;
}

// The privilege requirements of what the parameters' defaults call. Every
// definition, nested ones included, records them, so the entry recheck of
// the interpreter covers them wherever the default is compiled.
static void record_default_auth(Compiler* c, ProcDef* def) {
    for (List* l = def->params; l; l = l->next) {
        FuncArg* a = (FuncArg*)l->datum.ptr;
        if (!a->def || nodeTag(a->def) != T_Ident || !a->type) continue;
        ErrSlot slot;
        void* errs = curr_thd()->parse_errors;
        try {
            Expr* e = check_default_expr(curr_thd()->db_id, a->type, a->def);
            if (AuthChk* chk = e ? collect_expr_auth(c->mem, e, 0) : nullptr)
                c->requirements = mc_lappend(c->mem, c->requirements, chk);
        } catch (LMEx1& e) {
            // A default the user may not use at all is refused here; one that
            // is no column default (a variable of the caller, say) needs
            // nothing here: it is compiled at the call.
            bool refused = e.idx == ERR_NO_AUTH;
            char text[ERR_TEXT_MAX + 1];
            memcpy(text, curr_thd()->err_text, sizeof text);
            slot.restore();
            curr_thd()->parse_errors = errs;
            if (refused) add_compile_error(ERR_NO_AUTH, text);
        }
    }
}

void proc_header(Compiler* c, ProcInfo* p) {
    if (p->header_done) return;
    p->header_done = 1;
    ProcDef* def = p->def;
    if (def->ret) {
        set_pos((Node*)def->ret);
        p->ret = compile_typenam(c, def->ret, &p->ret_typmod);
        if (def->pipelined && p->ret) check_pipelined_type(p->ret);
    }
}

// Parameters: names checked for duplicates (679), each given the next
// slot. False when the definition is abandoned.
static bool compile_params(Compiler* c, ProcInfo* p) {
    ProcDef* def = p->def;
    for (List* a = def->params; a; a = a->next)
        for (List* b = a->next; b; b = b->next) {
            FuncArg* x = (FuncArg*)a->datum.ptr;
            FuncArg* y = (FuncArg*)b->datum.ptr;
            if (pl_name_eq(x->name, y->name)) {
                set_pos((Node*)y);
                add_parse_error(679, def->name ? def->name : "");
                return false;
            }
        }
    for (List* l = def->params; l; l = l->next) {
        FuncArg* a = (FuncArg*)l->datum.ptr;
        set_pos((Node*)a);
        VarDecl* d = (VarDecl*)mc_alloc0(curr_mem(), sizeof(VarDecl));
        d->name = a->name;
        d->node = (Node*)a;
        d->typmod = -1;
        if (!a->type) {
            add_parse_error(545, a->name ? a->name : "");
        } else {
            d->type = compile_typenam(c, a->type, &d->typmod);
        }
        d->addr = p->slots++;
        d->constant = !(a->mode & FPARAM_OUT);
        p->formals = lappend(p->formals, d);
        p->modes = lappendi(p->modes, a->mode ? a->mode : FPARAM_IN);
    }
    p->arg_num = length(def->params);
    return true;
}

static void compile_pragma(Compiler* c, ProcInfo* p, PragmaDef* pr) {
    if (ieq(pr->name, "AUTONOMOUS_TRANSACTION") || ieq(pr->name, "AUTONOMOUS")) {
        p->autonomous = 1;
        return;
    }
    if (ieq(pr->name, "EXCEPTION_INIT")) compile_exception_init(c, (Node*)pr);
    // Every other pragma is accepted and has no effect.
}

static void compile_decls(Compiler* c, ProcInfo* p, List* decls) {
    for (List* l = decls; l; l = l->next) {
        Node* d = (Node*)l->datum.ptr;
        if (!d) continue;
        set_pos(d);
        switch ((int)nodeTag(d)) {
        case T_VarDef: compile_vardef(c, (VarDef*)d); break;
        case T_TypeDef: compile_typedef(c, d); break;
        case T_CursorDef: compile_cursordef(c, d); break;
        case T_ExceptionDef: compile_exception_def(c, d); break;
        case T_PragmaDef: compile_pragma(c, p, (PragmaDef*)d); break;
        default: break;
        }
    }
}

static void emit_closing(Compiler* c, ProcInfo* p) {
    // A client's stop of a PIPELINED function ends it as its RETURN would:
    // the autonomous transaction commits and is left, then the return. Every
    // segment patches its own slots, a nested function's as well.
    for (List* l = p->pipe_slots; l; l = l->next) patch(c, l->datum.ival, c->code_len);
    p->pipe_slots = nullptr;
    if (p->autonomous) {
        emit1(c, OP_TRANS_COMMIT);
        emit1(c, OP_ATRAN_POP);
    }
    emit2(c, p->def->member == 1 ? OP_RET_SELF : OP_RET_NULL, c->block_level + 1);
    emit1(c, OP_END_CODE_SEGMENT);
}

// Nested procedure definitions among the statements: numbered in order of
// discovery across the whole compilation.
static void collect_nested(Compiler* c, ProcInfo* p, List* stmts) {
    for (List* l = stmts; l; l = l->next) {
        Node* s = (Node*)l->datum.ptr;
        if (!s || nodeTag(s) != T_ProcDef) continue;
        ProcDef* d = (ProcDef*)s;
        if (!d->name) {
            set_pos(s);
            lm_raise(3, ERR_FUNC_10116);
        }
        ProcInfo* n = proc_info(c, d);
        if (n->parent) continue;
        n->parent = p;
        n->number = ++c->subproc_count;
        p->nested = lappend(p->nested, n);
    }
}

// A native routine: its body is the handler of the built-in row that its
// external name names, bound here once; the image holds the handler itself.
// The arguments are the top cells after ADJ_SP, their formals' type
// numbers given by SYS_ARG_TYPES (a handler taking a value of any type
// reads which one it got); SYS_CALL leaves the result in the first
// argument's place, where RET finds it.
static void compile_native_body(Compiler* c, ProcInfo* p) {
    ProcDef* def = p->def;
    SysFunc h = def->ext_name ? get_buildin_func(def->ext_name) : nullptr;
    if (!h) {
        add_parse_error(681, def->ext_name ? def->ext_name : "");
        return;
    }
    emit3(c, OP_ADJ_SP, 0, p->arg_num);
    if (p->arg_num > 0) {
        TypeID* ids = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (size_t)p->arg_num));
        int32_t i = 0;
        for (List* l = p->formals; l && i < p->arg_num; l = l->next, i++) {
            VarDecl* d = (VarDecl*)l->datum.ptr;
            ids[i] = d && d->type ? d->type->type_id : TYPE_NULL;
        }
        emit2(c, OP_SYS_ARG_TYPES, make_const_utfstr(c, (const char*)ids, 4 * p->arg_num));
    }
    emit_ptr(c, OP_SYS_CALL, (const void*)h, p->arg_num, p->ret ? p->ret->type_id : TYPE_NULL);
    if (p->def->member == 1) emit2(c, OP_RET_SELF, 1);
    else emit2(c, p->ret ? OP_RET : OP_RET_NULL, 1);
    emit1(c, OP_END_CODE_SEGMENT);
    reg_proc_para_info(c, p->entry, p);
}

static void begin_param_slots(Compiler* c, ProcInfo* p);
static void end_param_slots(Compiler* c, ProcInfo* p, int32_t adj);

static void compile_segment(Compiler* c, ProcInfo* p, bool outermost) {
    ProcDef* def = p->def;
    SmartSp sp(c, (Node*)def);
    c->block_level = 0;
    p->entry = c->code_len;
    emit_room(c);
    c->code[c->code_len++] = 0;
    c->code[c->code_len++] = 0;
    set_pos((Node*)def);
    proc_header(c, p);
    if (!compile_params(c, p)) {
        set_src_pos(0);
        return;
    }
    record_default_auth(c, def);
    if (def->language) {
        bool proc_lang = ieq(def->language, "PLSQL") || ieq(def->language, "TSQL");
        if (!proc_lang) {
            if (outermost && ieq(def->language, "C")) {
                if (def->library) add_parse_error(680);
                else compile_native_body(c, p);
            } else {
                add_parse_error(682, def->language);
            }
            set_src_pos(0);
            return;
        }
    }
    collect_nested(c, p, def->stmts);
    int32_t adj = emit3(c, OP_ADJ_SP, 0, p->arg_num);
    if (outermost) begin_param_slots(c, p);
    if (outermost && c->pack_init) {
        // "$INIT": the package variables' declaration code first.
        List* inits = c->pack_init;
        c->pack_init = nullptr;
        for (List* l = inits; l; l = l->next) compile_pack_vardef(c, (VarDecl*)l->datum.ptr);
    }
    compile_decls(c, p, def->decls);
    if (p->autonomous) emit1(c, OP_ATRAN_BEGIN);
    // A nested procedure's return type is known before any call of it.
    for (List* l = def->stmts; l; l = l->next)
        if (l->datum.ptr && nodeTag((Node*)l->datum.ptr) == T_ProcDef)
            proc_header(c, proc_info(c, (ProcDef*)l->datum.ptr));
    compile_stmt_list(c, def->stmts);
    c->code[adj + 1] = p->slots - p->arg_num;
    emit_closing(c, p);
    if (def->handlers) {
        c->code[p->entry] = c->code_len;
        compile_exception(c, def->handlers);
        emit_closing(c, p);
    }
    c->code[adj + 1] = p->slots - p->arg_num;
    reg_proc_para_info(c, p->entry, p);
    reg_local_var_info(c, p->entry, c->scope_decls[c->scope_depth - 1]);
    int32_t n = length(p->nested);
    if (n > 0) {
        c->code[p->entry + 1] = c->code_len;
        for (int32_t i = 0; i < 1 + 3 * n; i++) {
            emit_room(c);
            c->code[c->code_len++] = 0;
        }
        int32_t tab = c->code[p->entry + 1];
        c->code[tab] = n;
        int32_t k = 0;
        for (List* l = p->nested; l; l = l->next, k++) {
            ProcInfo* s = (ProcInfo*)l->datum.ptr;
            c->code[tab + 1 + 3 * k] = s->number;
            c->code[tab + 2 + 3 * k] = make_const_str(c, s->def->name);
            c->code[tab + 3 + 3 * k] = c->code_len;
            compile_sub_procedure(c, s);
            for (List* f = p->fwd; f; f = f->next) {
                WriteBack* w = (WriteBack*)f->datum.ptr;
                if (w->target == (Node*)s->def) patch(c, w->slot, s->entry);
            }
        }
    }
    if (outermost) end_param_slots(c, p, adj);
    set_src_pos(0);
}

void compile_procedure(Compiler* c, ProcDef* def) {
    for (int32_t i = 0; i < PL_SCOPE_MAX; i++) c->scope_decls[i] = nullptr;
    // Each member of a package or type compiled with the same Compiler
    // answers for its own statements only.
    c->local_temp_tables = nullptr;
    compile_segment(c, proc_info(c, def), true);
    // A local temporary table is the session's own: a named routine (its
    // nested procedures included, compiled above) runs in other sessions
    // too, where the name means another table or none. Only anonymous
    // blocks use one.
    if (def->name && c->local_temp_tables) add_parse_error(1245, (const char*)c->local_temp_tables->datum.ptr);
}

void compile_sub_procedure(Compiler* c, ProcInfo* p) { compile_segment(c, p, false); }

void compile_stmt_block(Compiler* c, Node* node) {
    StmtBlock* b = (StmtBlock*)node;
    SmartSp sp(c, node);
    c->block_level++;
    BlockInfo* bi = (BlockInfo*)mc_alloc0(curr_mem(), sizeof(BlockInfo));
    bi->block = node;
    bi->level = c->block_level;
    c->blocks = lappend(c->blocks, bi);
    int32_t push = emit2(c, OP_PUSH_FRAME, 0);
    ProcInfo* p = innermost_proc(c);
    if (p) collect_nested(c, p, b->stmts);
    compile_stmt_list(c, b->stmts);
    if (b->handlers) {
        int32_t go = emit3(c, OP_GOTO, 0, 0);
        c->code[push + 1] = c->code_len;
        compile_exception(c, b->handlers);
        patch(c, go + 1, c->code_len);
    }
    emit1(c, OP_POP_FRAME);
    reg_local_var_info(c, push + 2, c->scope_decls[c->scope_depth - 1]);
}

// A request parameter that the block assigns (SET_PARAM, an OUT argument by
// PARA_REF) must read back what was assigned, so an anonymous block reads
// its parameters at run time, not as constants of the values the client
// sent: each parameter read gets a slot of the block's frame holding a
// reference to the parameter's value cell, which LOAD_VAR follows. The
// slots are filled on entry, before the declarations, by code placed after
// the whole block (the parameters a nested routine or a handler reads are
// known only once they are compiled): the entry GOTO jumps there and back.
struct ParamSlot {
    int32_t index;
    int32_t slot;
};

static bool by_reference(int32_t tid) {
    return tid == TYPE_BOOL || tid == TYPE_I1 || tid == TYPE_I2 || tid == TYPE_I4 || tid == TYPE_I8 ||
           tid == TYPE_R4 || tid == TYPE_R8 || tid == TYPE_DATE || tid == TYPE_TIME || tid == TYPE_DATETIME ||
           (tid >= 15 && tid <= 27) || tid == TYPE_CHAR || tid == TYPE_CLOB || tid == TYPE_BLOB;
}

static void begin_param_slots(Compiler* c, ProcInfo* p) {
    Thd* t = curr_thd();
    c->param_owner = nullptr;
    c->param_slots = nullptr;
    if (p->def->name || c->package || c->object_type || !t->params || t->param_num <= 0) return;
    c->param_owner = p;
    c->param_init = emit3(c, OP_GOTO, 0, 0);
}

static void end_param_slots(Compiler* c, ProcInfo* p, int32_t adj) {
    if (!c->param_owner || c->param_owner != p) return;
    int32_t back = c->param_init + 3;
    if (!c->param_slots) {
        patch(c, c->param_init + 1, back);
    } else {
        patch(c, c->param_init + 1, c->code_len);
        for (List* l = c->param_slots; l; l = l->next) {
            ParamSlot* s = (ParamSlot*)l->datum.ptr;
            emit2(c, OP_PARA_REF, s->index);
            emit2(c, OP_STO, s->slot);
        }
        emit3(c, OP_GOTO, back, 0);
        emit1(c, OP_END_CODE_SEGMENT);
    }
    c->code[adj + 1] = p->slots - p->arg_num;
    c->param_owner = nullptr;
    c->param_slots = nullptr;
}

bool compile_param_read(Compiler* c, int32_t index, DType* out) {
    ProcInfo* owner = c->param_owner;
    Thd* t = curr_thd();
    if (!owner || !t->params || index < 0 || index >= t->param_num) return false;
    LMParam* prm = &((LMParam*)t->params)[index];
    TType* type = get_type((TypeID)prm->type);
    if (!type || !by_reference(prm->type)) return false;
    int32_t slot = -1;
    for (List* l = c->param_slots; l; l = l->next)
        if (((ParamSlot*)l->datum.ptr)->index == index) slot = ((ParamSlot*)l->datum.ptr)->slot;
    if (slot < 0 && c->probe_only) {
        // A probe's code and slots are taken back: only the type counts.
        emit1(c, OP_CONST_NULL);
        *out = dtype_of(type, -1);
        return true;
    }
    if (slot < 0) {
        if (owner->slots > PL_LOCAL_MAX) lm_raise(3, ERR_FUNC_STACK_OV);
        ParamSlot* s = (ParamSlot*)mc_alloc0(curr_mem(), sizeof(ParamSlot));
        s->index = index;
        s->slot = slot = owner->slots++;
        c->param_slots = lappend(c->param_slots, s);
    }
    // A nested routine reaches the block's slot by its up-level address.
    int32_t addr = slot;
    if (innermost_proc(c) != owner)
        addr = (int32_t)(0x80000000u | ((uint32_t)owner->number << 12) | (uint32_t)(slot & PL_SLOT_MASK));
    emit2(c, OP_LOAD_VAR, addr);
    *out = dtype_of(type, -1);
    return true;
}

DType compile_qry_param(Compiler* c, void* param) {
    LMParam* p = (LMParam*)param;
    TType* t = get_type((TypeID)p->type);
    bool null = var_is_null(&p->value);
    const char* d = null ? nullptr : var_data(&p->value);
    auto i4 = [&] {
        int32_t v = 0;
        if (p->value.len >= 4) memcpy(&v, d, 4);
        return v;
    };
    auto i8 = [&] {
        int64_t v = 0;
        if (p->value.len >= 8) memcpy(&v, d, 8);
        return v;
    };
    int32_t tid = p->type;
    if ((tid == TYPE_CLOB || tid == TYPE_BLOB) && t) {
        // A LOB the request holds in memory: its bytes become a constant
        // of the block, read as a LOB value.
        Blob* b = null ? nullptr : lob_of(&p->value);
        int32_t k = b ? blob_kind(b) : 0;
        if (null) emit1(c, OP_CONST_NULL);
        else if (k == LOB_OWNED || k == LOB_REF)
            emit2(c, tid == TYPE_CLOB ? OP_CONST_CLOB : OP_CONST_BLOB, make_const_str(c, b->ptr, (int32_t)b->length));
        else if (k == LOB_INLINE)
            emit2(c, tid == TYPE_CLOB ? OP_CONST_CLOB : OP_CONST_BLOB, make_const_str(c, b->data, (int32_t)b->length));
        else
            return no_type();
        return dtype_of(t, -1);
    }
    bool ok = tid == TYPE_BOOL || tid == TYPE_I1 || tid == TYPE_I2 || tid == TYPE_I4 || tid == TYPE_I8 ||
              tid == TYPE_R4 || tid == TYPE_R8 || tid == TYPE_DATE || tid == TYPE_TIME || tid == TYPE_DATETIME ||
              (tid >= 15 && tid <= 27) || tid == TYPE_CHAR;
    if (!ok || !t) return no_type();
    if (null) {
        emit1(c, OP_CONST_NULL);
        return dtype_of(t, -1);
    }
    switch (tid) {
    case TYPE_BOOL: emit2(c, OP_CONST_BOOL, p->value.len ? (uint8_t)d[0] > 0 : 0); break;
    case TYPE_I1: emit2(c, OP_CONST_I1, p->value.len ? (int8_t)d[0] : 0); break;
    case TYPE_I2: {
        int16_t v = 0;
        if (p->value.len >= 2) memcpy(&v, d, 2);
        emit2(c, OP_CONST_I2, v);
        break;
    }
    case TYPE_R4: emit2(c, OP_CONST_F, i4()); break;
    case TYPE_R8: emit64(c, OP_CONST_D, i8()); break;
    case TYPE_I8:
    case TYPE_DATETIME: emit64(c, OP_CONST_L, i8()); break;
    case TYPE_CHAR: emit2(c, OP_CONST_STR, make_const_str(c, d, (int32_t)p->value.len)); break;
    default:
        if (tid >= 24 && tid <= 27) emit64(c, OP_CONST_L, i8());
        else emit2(c, OP_CONST_I, i4());
        break;
    }
    return dtype_of(t, -1);
}
