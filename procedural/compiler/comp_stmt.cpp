// Statements and control flow. Conditions leave TRUE and FALSE exits that
// are patched here: IF sends TRUE to its THEN part and FALSE past the arm's
// closing GOTO; loops jump back with REP (which the interpreter's loop
// guard counts); EXIT, CONTINUE and forward GOTOs are pending slots patched
// when their target is known.
//
// Numeric FOR: the bounds are evaluated once into the loop variable V and a
// hidden slot H; the body runs while V has not passed H, and the loop
// leaves after the iteration where V equals H, before stepping: stepping
// past the largest value of V's type would wrap round and never end.
//   start STO V; end STO H
//   head: LOAD_VAR H; LOAD_VAR V; CMPJGEI body exit     (REVERSE: CMPJLEI)
//   body: ...
//   step: LOAD_VAR V; LOAD_VAR H; CMPJGEI exit next     (REVERSE: CMPJLEI)
//         INC_I V; REP head                             (DEC_I; _L for BIGINT)
//   exit:
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler/comp_int.h"
#include "runtime/error.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "types/core/cast.h"
#include "types/core/udt.h"

// The scope of a statement list that is no node of its own (an IF, ELSIF,
// ELSE, CASE or handler arm).
constexpr NodeTag T_ArmScope = (NodeTag)9901;
// Stands in for a statement node so that an arm can sit in c->scopes beside blocks and loops. Its
// tag is what lets scope_stmts find the arm's statements, so a GOTO can reach a label written
// inside the arm.
struct ArmScope : RawNode {
    List* stmts;
};

static Node* arm(List* stmts) {
    ArmScope* a = (ArmScope*)mc_alloc0(curr_mem(), sizeof(ArmScope));
    a->type = T_ArmScope;
    a->stmts = stmts;
    return (Node*)a;
}

// The declarations are read from the top scope while sp is still alive, because that entry is the
// arm's own. The range registered for its variables starts at the arm's first instruction.
void compile_arm(Compiler* c, List* stmts) {
    SmartSp sp(c, arm(stmts));
    int32_t start = c->code_len;
    compile_stmt_list(c, stmts);
    reg_local_var_info(c, start, c->scope_decls[c->scope_depth - 1]);
}

// Finds the record by node address or makes a zeroed one. compile_label calls this before the loop
// itself is compiled, to store the name; the loop's compiler then gets the same record back and
// must leave that name alone.
LoopInfo* loop_info(Compiler* c, Node* stmt) {
    for (List* l = c->loops; l; l = l->next)
        if (((LoopInfo*)l->datum.ptr)->stmt == stmt) return (LoopInfo*)l->datum.ptr;
    LoopInfo* i = (LoopInfo*)mc_alloc0(curr_mem(), sizeof(LoopInfo));
    i->stmt = stmt;
    c->loops = lappend(c->loops, i);
    return i;
}

static List* scope_stmts(Node* s) {
    switch ((int)nodeTag(s)) {
    case T_ProcDef: return ((ProcDef*)s)->stmts;
    case T_StmtBlock: return ((StmtBlock*)s)->stmts;
    case T_LoopStmt: return ((LoopStmt*)s)->stmts;
    case T_ForStmt: return ((ForStmt*)s)->stmts;
    case T_ArmScope: return ((ArmScope*)s)->stmts;
    // A scope with no list here simply offers no labels; get_label moves on to the next scope
    // outward.
    default: return nullptr;
    }
}

// The label of that name in an enclosing statement list, with the number
// of block frames a jump to it leaves; null when none (or error 708 when
// the list holds it twice).
static LabelStmt* get_label(Compiler* c, const char* name, int32_t* frames) {
    // Only StmtBlock scopes count as frames; arms and loops do not. A GOTO in an IF arm of an
    // inner block, aimed at a label of the outer block, passes the arm (0) and the inner block
    // (1), then finds the label: frames is 1.
    int32_t blocks = 0;
    for (int32_t i = c->scope_depth - 1; i >= 0; i--) {
        Node* s = c->scopes[i];
        if (!s) continue;
        LabelStmt* found = nullptr;
        for (List* l = scope_stmts(s); l; l = l->next) {
            Node* x = (Node*)l->datum.ptr;
            // Only direct members of the list are compared. A label nested deeper in a sibling
            // statement is not seen, so a GOTO cannot jump into a block, loop or arm from outside
            // it.
            if (!x || nodeTag(x) != T_LabelStmt || !pl_name_eq(((LabelStmt*)x)->label, name)) continue;
            // The check for duplicates covers one list at a time. The same name in an inner and an
            // outer list is allowed, and the inner one wins because the walk runs outward.
            if (found) {
                add_parse_error(708, name);
                return nullptr;
            }
            found = (LabelStmt*)x;
        }
        if (found) {
            *frames = blocks;
            return found;
        }
        // Counted after the block's own list was searched, so a label in the same block costs no
        // frame.
        if (nodeTag(s) == T_StmtBlock) blocks++;
        // The procedure's own statements have been searched by now; stopping here keeps a jump
        // from leaving the routine.
        if (nodeTag(s) == T_ProcDef) break;
    }
    return nullptr;
}

// Walks outward like get_label and stops at the procedure. Without a label the innermost loop is
// taken; with one, the loop must carry the name that compile_label gave it.
static LoopInfo* find_loop(Compiler* c, const char* label) {
    for (int32_t i = c->scope_depth - 1; i >= 0; i--) {
        Node* s = c->scopes[i];
        if (!s) continue;
        if (nodeTag(s) == T_ProcDef) break;
        if (nodeTag(s) != T_LoopStmt && nodeTag(s) != T_ForStmt) continue;
        LoopInfo* li = loop_info(c, s);
        if (!label || (li->name && pl_name_eq(li->name, label))) return li;
    }
    return nullptr;
}

static void compile_label(Compiler* c, LabelStmt* l) {
    LabelInfo* li = (LabelInfo*)mc_alloc0(curr_mem(), sizeof(LabelInfo));
    li->label = (Node*)l;
    // Taken before the labelled statement is compiled, so a jump lands on its first instruction.
    // Backward GOTOs read this index through label_index, while forward ones are patched just
    // below.
    li->index = c->code_len;
    li->level = c->block_level;
    c->labels = lappend(c->labels, li);
    if (ProcInfo* p = innermost_proc(c))
        for (List* f = p->fwd; f; f = f->next) {
            WriteBack* w = (WriteBack*)f->datum.ptr;
            // The pending list serves all labels of the procedure, so entries are picked by target
            // node. Two labels of the same name in different lists therefore never take each
            // other's jumps.
            if (w->target == (Node*)l) patch(c, w->slot, li->index);
        }
    if (l->stmt) {
        int tag = nodeTag(l->stmt);
        // The name has to be set before the body is compiled, or an EXIT or CONTINUE naming this
        // loop from inside would not find it.
        if (tag == T_LoopStmt || tag == T_ForStmt || tag == T_ForallStmt) loop_info(c, l->stmt)->name = l->label;
        compile_stmt(c, l->stmt);
    }
}

static int32_t label_index(Compiler* c, LabelStmt* l) {
    for (List* x = c->labels; x; x = x->next)
        if (((LabelInfo*)x->datum.ptr)->label == (Node*)l) return ((LabelInfo*)x->datum.ptr)->index;
    // Zero tells compile_goto that the label has not been reached yet.
    return 0;
}

static void compile_goto(Compiler* c, GotoStmt* g) {
    int32_t frames = 0;
    LabelStmt* l = get_label(c, g->label, &frames);
    if (!l) {
        add_parse_error(1137, g->label ? g->label : "");
        return;
    }
    int32_t at = label_index(c, l);
    // The instruction takes three words: opcode, target at go + 1, frames at go + 2. The frame
    // count is already known for a forward jump, so only the target has to wait.
    int32_t go = emit3(c, OP_GOTO, at, frames);
    if (!at) {
        ProcInfo* p = innermost_proc(c);
        // A probe records no pending slot. Otherwise the label node is stored as the key by which
        // compile_label later recognises this jump.
        if (p && !c->probe_only) p->fwd = add_write_back(p->fwd, (Node*)l, -1, go + 1);
    }
}

static void compile_break(Compiler* c, BreakStmt* b) {
    // The condition's code comes first and the GOTO after it. Its TRUE exits are sent to the GOTO
    // and its FALSE exits just past it, so a false condition carries on with the next statement.
    List* cond = b->cond ? compile_cond(c, b->cond) : nullptr;
    LoopInfo* li = find_loop(c, b->label);
    if (!li) {
        add_parse_error(774, b->label ? b->label : "");
        return;
    }
    if (nodeTag(li->stmt) == T_ForallStmt) return;
    // The frames to leave are those opened since the loop began. With the loop at block level 2
    // and the EXIT in a block at level 3, one frame is dropped.
    int32_t go = emit3(c, OP_GOTO, 0, c->block_level - li->level);
    li->exits = add_write_back(li->exits, nullptr, -1, go + 1);
    if (b->cond) {
        write_back_true(c, cond, go);
        write_back_false(c, cond, c->code_len);
    }
}

static void compile_continue(Compiler* c, ContinueStmt* s) {
    LoopInfo* li = find_loop(c, s->label);
    if (!li) {
        add_parse_error(775, s->label ? s->label : "");
        return;
    }
    int32_t n = c->block_level - li->level;
    // The step code of a numeric FOR lies after the body, so its address is unknown here and the
    // slot waits in conts. In the other case li->head is the target and can be written at once.
    if (li->numeric_for) {
        int32_t go = emit3(c, OP_GOTO, 0, n);
        li->conts = add_write_back(li->conts, nullptr, -1, go + 1);
    } else {
        emit3(c, OP_GOTO, li->head, n);
    }
}

static void patch_all(Compiler* c, List* wbs, int32_t index) {
    for (List* l = wbs; l; l = l->next) patch(c, ((WriteBack*)l->datum.ptr)->slot, index);
}

static void compile_loop(Compiler* c, LoopStmt* s) {
    LoopInfo* li = loop_info(c, (Node*)s);
    // The head lies before the condition, so each REP evaluates the condition again.
    li->head = c->code_len;
    li->level = c->block_level;
    // Only the exits are cleared; the name may already have been set by compile_label.
    li->exits = nullptr;
    SmartSp sp(c, (Node*)s);
    // Stays null for a loop without a condition. Such a loop ends only through an EXIT or another
    // jump out of its body.
    List* cond = nullptr;
    if (s->cond) {
        cond = compile_cond(c, s->cond);
        reg_stmt_info(c, li->head, s->cond);
    }
    int32_t body = c->code_len;
    compile_stmt_list(c, s->stmts);
    // REP must be emitted before the exits are patched, since they have to land behind it. With
    // REP at 40 taking two words, the FALSE exits and every EXIT go to 42, while TRUE goes to the
    // start of the body.
    emit2(c, OP_REP, li->head);
    write_back_true(c, cond, body);
    write_back_false(c, cond, c->code_len);
    patch_all(c, li->exits, c->code_len);
    reg_local_var_info(c, body, c->scope_decls[c->scope_depth - 1]);
}

static void compile_for(Compiler* c, ForStmt* s) {
    if (s->cursor_loop || s->query) {
        compile_cursor_for(c, s);
        return;
    }
    if (!s->first || !s->last) {
        add_parse_error(ERR_NO_SUPPORT);
        return;
    }
    LoopInfo* li = loop_info(c, (Node*)s);
    li->numeric_for = 1;
    li->level = c->block_level;
    li->exits = li->conts = nullptr;
    SmartSp sp(c, (Node*)s);
    int32_t first = c->code_len;
    // The types are probed before any loop code is emitted, because the common type of both bounds
    // decides the type of V and H and the width of the compare and step instructions.
    DType a = probe_type(c, s->first), b = probe_type(c, s->last);
    if (!a.type || !b.type) return;
    DType common = get_common_dtype(a, b);
    if (!common.type) {
        set_pos(s->last);
        add_parse_error(771);
        return;
    }
    bool big = common.type->type_id > 5;
    DType lt = dtype_of(get_sys_type(big ? TYPE_I8 : TYPE_I4), -1);
    VarDecl* v = declare_var(c, s->var, lt.type, -1, true, (Node*)s);
    if (!compile_value_as(c, s->first, lt)) {
        set_pos(s->first);
        add_parse_error(770);
        return;
    }
    emit2(c, OP_STO, v->addr);
    if (!compile_value_as(c, s->last, lt)) {
        set_pos(s->last);
        add_parse_error(771);
        return;
    }
    // The slot has no name, so the body cannot assign to it. Changing a variable used in the end
    // bound does not alter the number of iterations.
    int32_t h = take_slot(c);
    emit2(c, OP_STO, h);
    set_pos((Node*)s);
    li->head = c->code_len;
    const char* rel = s->reverse ? "LE" : "GE";
    char name[16];
    // Gives CMPJGEI, CMPJGEL, CMPJLEI or CMPJLEL. Both comparisons of the loop use this one opcode
    // and differ only in the order of their operands.
    snprintf(name, sizeof name, "CMPJ%s%s", rel, big ? "L" : "I");
    int32_t cmpj = pl_op_by_name(name);
    emit2(c, OP_LOAD_VAR, h);
    emit2(c, OP_LOAD_VAR, v->addr);
    // H is loaded before V, so GE asks whether H >= V. The word at test + 1 is the target when
    // true, test + 2 when false. For 3..1 that is 1 >= 3, so the body never runs.
    int32_t test = emit3(c, cmpj, 0, 0);
    c->code[test + 1] = c->code_len;
    // Covers the code from the first bound through the test, mapped to the source text from the
    // start of the statement to the end of the last bound.
    reg_stmt_info(c, first, ((RawNode*)s)->start_pos, ((RawNode*)s->last)->end_pos);
    compile_stmt_list(c, s->stmts);
    // CONTINUE must land on the bound check, not on the head: jumping to the head would skip the
    // step and repeat the same value of V.
    patch_all(c, li->conts, c->code_len);
    // The bound reached: leave before stepping.
    emit2(c, OP_LOAD_VAR, v->addr);
    emit2(c, OP_LOAD_VAR, h);
    // Here V comes first, so GE asks whether V >= H, and true means leave. For 1..3 the loop steps
    // after 1 and 2 and leaves after 3 with V still 3.
    int32_t last = emit3(c, cmpj, 0, 0);
    c->code[last + 2] = c->code_len;
    emit2(c, big ? (s->reverse ? OP_DEC_L : OP_INC_L) : (s->reverse ? OP_DEC_I : OP_INC_I), v->addr);
    emit2(c, OP_REP, li->head);
    // The failed first test, the reached bound and every EXIT meet behind REP, which is why they
    // are patched only once it is emitted.
    patch(c, test + 2, c->code_len);
    patch(c, last + 1, c->code_len);
    patch_all(c, li->exits, c->code_len);
    reg_local_var_info(c, li->head, c->scope_decls[c->scope_depth - 1]);
}

static void compile_ifelse(Compiler* c, IfElseStmt* s) {
    List* ends = nullptr;
    struct Arm {
        Node* cond;
        List* stmts;
    };
    // Emits one condition, its arm and the closing GOTO. If the arm's code starts at 16 and the
    // GOTO sits at 30, its slot 31 is kept in ends, TRUE goes to 16 and FALSE to 33, where the
    // next ELSIF or ELSE begins.
    auto one = [&](Node* cond, List* stmts) {
        int32_t first = c->code_len;
        List* wb = compile_cond(c, cond);
        reg_stmt_info(c, first, cond);
        int32_t then = c->code_len;
        compile_arm(c, stmts);
        // The target waits until all arms are compiled. The frame count is 0 because an arm opens
        // no block frame.
        int32_t go = emit3(c, OP_GOTO, 0, 0);
        ends = lappendi(ends, go + 1);
        write_back_true(c, wb, then);
        write_back_false(c, wb, c->code_len);
    };
    one(s->cond, s->then_stmts);
    for (List* l = s->elsifs; l; l = l->next) {
        ElsIfItem* e = (ElsIfItem*)l->datum.ptr;
        set_pos((Node*)e);
        one(e->cond, e->stmts);
    }
    if (s->else_stmts) compile_arm(c, s->else_stmts);
    // Without an ELSE the last FALSE exit already points here too, so all paths meet at the same
    // instruction.
    for (List* l = ends; l; l = l->next) patch(c, l->datum.ival, c->code_len);
}

// Builds the condition of a WHEN as if it had been written out in the source. The positions are
// those of the WHEN expression, so that the new node points at real text.
static Node* make_cmp(Node* l, Node* r, Node* pos, bool is_null) {
    OperNode* o = (OperNode*)mc_alloc0(curr_mem(), sizeof(OperNode));
    o->type = T_OperNode;
    o->start_pos = ((RawNode*)pos)->start_pos;
    o->end_pos = ((RawNode*)pos)->end_pos;
    // A comparison with NULL by "=" never yields true, so a literal NULL becomes an IS NULL test,
    // which has no right operand.
    o->kind = is_null ? OPER_IS_NULL : OPER_OP;
    o->op = (char*)"=";
    o->left = l;
    o->right = is_null ? nullptr : r;
    return (Node*)o;
}

// With a selector, its value is computed once into a hidden variable and each WHEN becomes a
// comparison with that variable. Without one, each WHEN is itself the condition. The jumps are
// then laid out as in compile_ifelse.
static void compile_case_stmt(Compiler* c, CaseStmt* s) {
    Node* sel = nullptr;
    if (s->selector) {
        DType d = compile_expr(c, s->selector);
        if (!d.type) return;
        char name[32];
        // The running number keeps nested statements apart: an outer CaseArg1 is not hidden by the
        // CaseArg2 of a CASE inside one of its arms.
        snprintf(name, sizeof name, "CaseArg%d", ++c->hidden_no);
        // The Ident below keeps this pointer while the WHENs are compiled, so the text is copied
        // out of the local buffer into the current memory context.
        char* n = mc_strdup(curr_mem(), name);
        VarDecl* v = declare_var(c, n, d.type, -1, true, s->selector);
        emit2(c, OP_STO, v->addr);
        Ident* id = (Ident*)mc_alloc0(curr_mem(), sizeof(Ident));
        id->type = T_Ident;
        id->name = n;
        id->start_pos = ((RawNode*)s->selector)->start_pos;
        sel = (Node*)id;
    }
    List* ends = nullptr;
    for (List* l = s->whens; l; l = l->next) {
        WhenItem* w = (WhenItem*)l->datum.ptr;
        set_pos((Node*)w);
        Node* cond = w->cond;
        // Only a constant node of kind CONST_NULL counts as NULL here. An expression that turns
        // out null at run time is still compared with "=".
        if (sel) cond = make_cmp(sel, w->cond, w->cond, is_const_node(w->cond) && ((ConstNode*)w->cond)->kind == CONST_NULL);
        int32_t first = c->code_len;
        List* wb = compile_cond(c, cond);
        reg_stmt_info(c, first, w->cond);
        int32_t then = c->code_len;
        compile_arm(c, w->stmts);
        int32_t go = emit3(c, OP_GOTO, 0, 0);
        ends = lappendi(ends, go + 1);
        write_back_true(c, wb, then);
        write_back_false(c, wb, c->code_len);
    }
    if (s->else_stmts) compile_arm(c, s->else_stmts);
    for (List* l = ends; l; l = l->next) patch(c, l->datum.ival, c->code_len);
}

static void compile_varassign(Compiler* c, VarAssign* a) {
    // A true result means the assignment has been dealt with there, errors included, so nothing
    // more may be emitted for it.
    if (compile_member_assign(c, a->target, a->value)) return;
    int32_t container = 0;
    VarRef r = compile_lvar(c, a->target, &container);
    if (!r.found) return;
    if (!r.type) {
        add_parse_error(EXPR_ERR, strof(a->target));
        return;
    }
    DType t{r.type->type_id, r.type, r.typmod};
    if (!compile_value_as(c, a->value, t)) {
        add_parse_error(759);
        return;
    }
    // The check has to stand between computing the value and storing it, so that a null is caught
    // before it reaches the variable. It applies to a plain variable, where container is 0, and
    // not to a part of a larger value.
    if (container == 0 && r.not_null && r.decl) emit_not_null_check(c, r.decl->name);
    make_sto_var(c, r.addr, r.type, r.typmod, container);
}

static void compile_return(Compiler* c, ReturnStmt* s) {
    ProcInfo* p = innermost_proc(c);
    if (!p) return;
    // Emitted ahead of every form of return below, so that no path leaves an autonomous routine
    // with its own transaction still open.
    if (p->autonomous) {
        emit1(c, OP_TRANS_COMMIT);
        emit1(c, OP_ATRAN_POP);
    }
    // All open blocks plus the routine's own frame: a RETURN at block level 2 drops 3.
    int32_t n = c->block_level + 1;
    ProcDef* def = p->def;
    // This kind of method hands back slot 0, the object itself. An expression after RETURN is not
    // compiled here.
    if (def->member == 1) {
        emit2(c, OP_RET_SELF, n);
        return;
    }
    bool tsql = def->language && strcasecmp(def->language, "TSQL") == 0;
    if (def->ret) {
        if (!s->value) {
            // A pipelined function delivers its rows through PIPE ROW and a TSQL function may
            // return nothing, so both accept a bare RETURN. Any other function gets error 779.
            if (tsql || def->pipelined) emit2(c, OP_RET_NULL, n);
            else add_parse_error(779, def->name ? def->name : "");
            return;
        }
        if (def->pipelined) add_parse_error(1342);
        if (!p->ret) return;
        if (!compile_value_as(c, s->value, DType{p->ret->type_id, p->ret, p->ret_typmod})) {
            add_parse_error(780, def->name ? def->name : "");
            return;
        }
        emit2(c, OP_RET, n);
        return;
    }
    if (!s->value) {
        emit2(c, OP_RET_NULL, n);
        return;
    }
    // A routine without a declared return type may still return a value, which is converted to
    // TYPE_I8.
    if (!compile_value_as(c, s->value, dtype_of(get_sys_type(TYPE_I8), -1))) {
        add_parse_error(778);
        return;
    }
    emit2(c, OP_RET, n);
}

// A positive udt_id marks a collection type held in the catalog. make_init_type describes a
// collection by that number alone, so one declared locally would have nothing to be found by.
static bool is_catalog_coll(TType* t) {
    if (!t) return false;
    if (t->type_id == TYPE_VARRAY) return ((TVarray*)t)->udt_id > 0;
    if (t->type_id == TYPE_NESTED_TAB) return ((TTable*)t)->udt_id > 0;
    return false;  // object types are not stored yet
}

// The built-in kinds a row message carries.
static bool is_builtin(TType* t) { return (int32_t)t->type_id <= 78; }

static bool is_record(TType* t) {
    return t && (t->type_id == TYPE_RECORD || t->type_id == TYPE_RECORD_DECL || t->type_id == TYPE_CURSOR_ROW);
}

// Accepts an array or nested table whose element is a built-in type, a catalog collection or a
// record of those. The casts further down rely on lm_raise not returning.
void check_pipelined_type(TType* type) {
    TType* elem = nullptr;
    if (type && type->type_id == TYPE_VARRAY) elem = ((TVarray*)type)->elem;
    else if (type && type->type_id == TYPE_NESTED_TAB) elem = ((TTable*)type)->elem;
    else lm_raise(3, ERR_PIPELINED_RETURN_TABLE);
    if (!elem) lm_raise(3, ERR_PIPELINED_RETURN_TABLE);
    if (is_builtin(elem) || is_catalog_coll(elem)) return;
    if (!is_record(elem)) lm_raise(3, ERR_PIPELINED_RETURN_TABLE);
    TRecord* rec = (TRecord*)elem;
    // The fields are checked one level deep: a record inside a record is refused, as is a field
    // without a type.
    for (int32_t i = 0; i < rec->field_num; i++) {
        TType* f = rec->fields[i].type;
        if (f && (is_builtin(f) || is_catalog_coll(f))) continue;
        lm_raise(3, ERR_PIPELINED_RETURN_TABLE);
    }
}

static void emit_word(Compiler* c, int32_t w) {
    emit_room(c);
    c->code[c->code_len++] = w;
}

// Writes the description depth first: a collection as its udt_id, a plain type as its type id, and
// a record as a marker, the field count and then each field. A record of a built-in type and a
// collection with udt_id 1005 gives four words: TYPE_RECORD_DECL, 2, the built-in's id, 1005.
void make_init_type(Compiler* c, TType* type) {
    if (!type) lm_raise(3, ERR_PIPELINED_RETURN_TABLE);
    if (type->type_id == TYPE_VARRAY) return emit_word(c, ((TVarray*)type)->udt_id);
    if (type->type_id == TYPE_NESTED_TAB) return emit_word(c, ((TTable*)type)->udt_id);
    if (!is_record(type)) return emit_word(c, (int32_t)type->type_id);
    // Every record kind is described as the run-time record, the one form
    // the reader of the description builds.
    TRecord* rec = (TRecord*)type;
    emit_word(c, TYPE_RECORD_DECL);
    emit_word(c, rec->field_num);
    for (int32_t i = 0; i < rec->field_num; i++) make_init_type(c, rec->fields[i].type);
}

// PIPE ROW (v): v as the element of the function's result, then PIPE_ROW,
// its exit target (patched with the closing return of the function, nested
// functions included), then the element's type description.
static void compile_pipe_row(Compiler* c, PipeRowStmt* s) {
    ProcInfo* p = innermost_proc(c);
    if (!p || !p->def->pipelined) {
        add_parse_error(ERR_PIPELINED_PIPEROW);
        return;
    }
    if (!p->ret) return;  // the return type was refused already
    TType* elem = nullptr;
    int32_t elem_mod = -1;
    if (p->ret->type_id == TYPE_VARRAY) elem = ((TVarray*)p->ret)->elem, elem_mod = ((TVarray*)p->ret)->elem_typmod;
    else if (p->ret->type_id == TYPE_NESTED_TAB) elem = ((TTable*)p->ret)->elem, elem_mod = ((TTable*)p->ret)->elem_typmod;
    if (!elem) lm_raise(3, ERR_PIPELINED_RETURN_TABLE);
    if (!compile_value_as(c, s->row, DType{elem->type_id, elem, elem_mod})) {
        add_parse_error(780, p->def->name ? p->def->name : "");
        return;
    }
    // The target at at + 1 is still 0, and its slot is kept in pipe_slots for the closing return.
    // The type description must follow directly, so nothing may be emitted in between.
    int32_t at = emit2(c, OP_PIPE_ROW, 0);
    p->pipe_slots = lappendi(p->pipe_slots, at + 1);
    make_init_type(c, elem);
}

// EXECUTE and CALL write the routine's name as one dotted text
// (schema.routine, package.routine, schema.package.routine): it is cut into
// the parts of a name written in an expression.
Ident* split_call_name(Ident* call) {
    // A name without a dot comes back unchanged. That also makes a second pass over an already
    // split call harmless, since compile_execute stores the result back in the node.
    if (!call || call->kind != IDENT_NAME || !call->name || !strchr(call->name, '.')) return call;
    // Only a name standing alone or followed by a single argument list is cut; a longer chain
    // already has its parts.
    if (call->next && (call->next->kind != IDENT_CALL || call->next->next)) return call;
    Ident* head = nullptr;
    Ident** tail = &head;
    // For "S.P.R" with arguments the loop makes three nodes S, P and R, and the argument list is
    // hung behind R. The tail pointer spares a special case for the first part.
    for (const char* p = call->name;;) {
        const char* dot = strchr(p, '.');
        size_t n = dot ? (size_t)(dot - p) : strlen(p);
        auto* part = (Ident*)newNode((int32_t)sizeof(Ident), T_Ident);
        part->kind = IDENT_NAME;
        part->name = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
        memcpy(part->name, p, n);
        part->name[n] = 0;
        // Each part carries the position of the whole name, so an error in any of them points at
        // the full text.
        part->start_pos = call->start_pos;
        part->end_pos = call->end_pos;
        *tail = part;
        tail = &part->next;
        if (!dot) break;
        p = dot + 1;
    }
    *tail = call->next;
    return head;
}

static void compile_execute(Compiler* c, ExecuteStmt* e) {
    if (!e->call) {
        compile_immediate_execute(c, e);
        return;
    }
    e->call = split_call_name(e->call);
    DType d = compile_ident(c, (Node*)e->call);
    // A type means the call left a result on the stack. A statement has no use for it, and leaving
    // it there would unbalance the stack.
    if (d.type) emit1(c, OP_POP);
}

static void compile_trans(Compiler* c, TransactionStmt* t) {
    // Raised before anything is emitted, and for every kind of transaction statement, savepoints
    // included.
    if (c->in_trigger) lm_raise(3, ERR_TRIG_NO_DDL);
    switch (t->kind) {
    case TRANS_BEGIN: emit1(c, OP_TRANS_BEGIN); break;
    case TRANS_COMMIT: emit1(c, OP_TRANS_COMMIT); break;
    case TRANS_ROLLBACK:
        if (t->savepoint) emit2(c, OP_TRANS_RB_TO, make_const_utfstr(c, t->savepoint, 0));
        else emit1(c, OP_TRANS_ABORT);
        break;
    case TRANS_SAVEPOINT: emit2(c, OP_TRANS_SAVEPOINT, make_const_utfstr(c, t->savepoint, 0)); break;
    case TRANS_RELEASE: emit2(c, OP_TRANS_RELEASE, make_const_utfstr(c, t->savepoint, 0)); break;
    default: break;
    }
}

void compile_stmt(Compiler* c, Node* stmt) {
    if (!stmt) return;
    set_pos(stmt);
    int32_t first = c->code_len;
    // Cleared for statements that register their own ranges, such as IF, CASE and the loops, and
    // for some that register none here. One range over a whole loop would also cover the
    // statements inside it.
    bool reg = true;
    switch ((int)nodeTag(stmt)) {
    case T_VarDef: compile_vardef(c, (VarDef*)stmt); reg = false; break;
    case T_LabelStmt: compile_label(c, (LabelStmt*)stmt); reg = false; break;
    case T_StmtBlock: compile_stmt_block(c, stmt); reg = false; break;
    case T_VarAssign: compile_varassign(c, (VarAssign*)stmt); break;
    case T_IfElseStmt: compile_ifelse(c, (IfElseStmt*)stmt); reg = false; break;
    case T_LoopStmt: compile_loop(c, (LoopStmt*)stmt); reg = false; break;
    case T_ForStmt: compile_for(c, (ForStmt*)stmt); reg = false; break;
    case T_ExceptionDef: compile_exception_def(c, stmt); reg = false; break;
    case T_ThrowStmt: compile_throw(c, stmt); break;
    case T_CaseStmt: compile_case_stmt(c, (CaseStmt*)stmt); reg = false; break;
    case T_GotoStmt: compile_goto(c, (GotoStmt*)stmt); break;
    case T_BreakStmt: compile_break(c, (BreakStmt*)stmt); break;
    case T_ReturnStmt: compile_return(c, (ReturnStmt*)stmt); break;
    case T_ContinueStmt: compile_continue(c, (ContinueStmt*)stmt); break;
    case T_ExecuteStmt: compile_execute(c, (ExecuteStmt*)stmt); break;
    case T_NullStmt: break;
    case 409: compile_select(c, stmt); break;  // SELECT
    case T_InsertStmt:
    case T_InsertMultiTabStmt:
    case T_MergeIntoStmt:
    case T_UpdateStmt:
    case T_DeleteStmt: compile_dmlstmt(c, stmt); break;
    case T_ProcDef: reg = false; break;  // compiled after the body of its procedure
    case 718: compile_cursordef(c, stmt); reg = false; break;  // CURSOR ... IS
    case 416: compile_open_cursor(c, stmt); break;              // OPEN
    case 425: compile_fetch(c, stmt); break;                    // FETCH
    case T_CloseCursorStmt: compile_close_cursor(c, stmt); break;
    case T_TransactionStmt: compile_trans(c, (TransactionStmt*)stmt); reg = false; break;
    case 727: compile_forall(c, stmt); break;  // FORALL
    case 951: compile_sess_vars(c, stmt); break;  // SET @x = ...
    case T_PipeRowStmt: compile_pipe_row(c, (PipeRowStmt*)stmt); break;
    default: {
        int tag = (int)nodeTag(stmt);
        // FORALL, session variables and the other
        // procedural statements come with their own compilers.
        if ((tag >= 700 && tag <= 799) || tag == 951 || tag == 952) {
            add_parse_error(ERR_NO_SUPPORT);
            break;
        }
        // A statement with tag 420 is refused in a trigger before any code is emitted for it.
        if (tag == 420 && c->in_trigger) lm_raise(3, ERR_TRIG_NO_DDL);
        if (tag == 420) shape_created_table(c, (CreateTabStmt*)stmt);
        compile_sql(c, stmt);
        break;
    }
    }
    if (reg) reg_stmt_info(c, first, stmt);
    set_src_pos(0);
}

// An empty list emits nothing, so an empty arm or loop body is valid and its jumps simply meet at
// the next instruction.
void compile_stmt_list(Compiler* c, List* stmts) {
    for (List* l = stmts; l; l = l->next) compile_stmt(c, (Node*)l->datum.ptr);
}
