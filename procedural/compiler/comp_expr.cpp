// Expressions and conditions: a raw expression becomes code that leaves one
// value on the operand stack, typed from the operand types known here; a
// raw condition becomes compare-and-jumps whose exits the statement
// compilers patch (AND, OR and NOT cost no instruction: they route exits).
//
// Operand order: the left operand, its conversion, the right operand, its
// conversion, the operator. The operand types are learnt first by probes
// (compiled in probe mode, nothing kept; each node's probed type is cached
// for the compilation), so no emitted code is ever moved.
#include <strings.h>

#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler/comp_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "types/core/cast.h"
#include "types/core/registry.h"

// Compiles expression trees by recursive descent: compile_expr picks a routine by node tag, and
// that routine emits the operands before its own instruction. Where operand types decide the code,
// probe_type supplies them first; arith_op and compile_rop then build an instruction name from
// operator and type family, and get_operator's function is the fallback. cond returns lists of
// unfilled jump targets, which CASE and IF here, or an outside caller of compile_cond, fill in
// once the positions are known. Failure travels upwards as a DType whose type is null, or as a
// null list from cond, so callers test for that before using a result.
enum { EXPR_DEPTH_MAX = 1000 };

// ---- the probe cache ---------------------------------------------------------------

struct ProbeCache {
    // cap has to stay a power of two, because slots are taken with the mask cap - 1. A null key
    // marks a free slot, and cache_put keeps at least half of the slots free.
    int32_t cap, used;
    Node** keys;
    DType* vals;
};
// Counts the compile_expr calls now nested on this thread, across probes as well, since a probe
// runs inside the compilation that asked for it. DepthGuard maintains it.
static thread_local int32_t tls_expr_depth;

// The cache lives with the compilation (its nodes and its memory die with
// the request), never beyond it.
static ProbeCache* probes(Compiler* c) {
    if (!c->probes) {
        ProbeCache* p = (ProbeCache*)mc_alloc0(curr_mem(), sizeof(ProbeCache));
        p->cap = 1024;
        p->keys = (Node**)mc_alloc0(curr_mem(), sizeof(Node*) * 1024);
        p->vals = (DType*)mc_alloc0(curr_mem(), sizeof(DType) * 1024);
        c->probes = p;
    }
    return c->probes;
}

// Node addresses tend to share their low bits through alignment, so the slot comes from the high
// bits of the product instead. The shift leaves 24 bits, and the mask keeps as many as cap needs:
// ten for 1024 slots.
static uint32_t slot_of(ProbeCache* p, Node* n) {
    uint64_t h = (uint64_t)(uintptr_t)n * 0x9E3779B97F4A7C15ull;
    return (uint32_t)(h >> 40) & (uint32_t)(p->cap - 1);
}

// Linear probing; the loop has no other bound than a free slot, which the load limit in cache_put
// guarantees. True means that the node was probed before, not that it compiled: a failed probe is
// stored too, with a null type.
static bool cache_get(Compiler* c, Node* n, DType* out) {
    ProbeCache* p = probes(c);
    for (uint32_t i = slot_of(p, n);; i = (i + 1) & (uint32_t)(p->cap - 1)) {
        if (!p->keys[i]) return false;
        if (p->keys[i] == n) {
            *out = p->vals[i];
            return true;
        }
    }
}

static void cache_put(Compiler* c, Node* n, DType d) {
    ProbeCache* p = probes(c);
    // Keeps the table at most half full. With 1024 slots the 512th key still fits, and the next
    // call doubles the table to 2048.
    if ((p->used + 1) * 2 > p->cap) {
        ProbeCache old = *p;
        p->cap *= 2;
        // The recursive calls below count the moved entries again, so used has to restart at zero.
        // They cannot trigger another doubling, because the old entries fill at most a quarter of
        // the new table.
        p->used = 0;
        p->keys = (Node**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Node*) * (size_t)p->cap));
        p->vals = (DType*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DType) * (size_t)p->cap));
        for (int32_t i = 0; i < old.cap; i++)
            if (old.keys[i]) cache_put(c, old.keys[i], old.vals[i]);
        mc_free(old.keys);
        mc_free(old.vals);
    }
    uint32_t i = slot_of(p, n);
    while (p->keys[i] && p->keys[i] != n) i = (i + 1) & (uint32_t)(p->cap - 1);
    if (!p->keys[i]) p->used++;
    p->keys[i] = n;
    p->vals[i] = d;
}

// Finds the type of a node by really compiling it and then undoing the effects on code, constants,
// slots and scope depth. Errors met on the way are still recorded. Because compile_expr stores the
// subexpressions in the cache as well, a later probe of an operand is a lookup; without that, each
// nesting level would compile its operands again for the probe and for the code, and the work
// would multiply with depth.
DType probe_type(Compiler* c, Node* node) {
    DType d;
    if (cache_get(c, node, &d)) return d;
    ProcInfo* p = innermost_proc(c);
    int32_t code_len = c->code_len, depth = c->scope_depth, const_len = c->const_len;
    int32_t slots = p ? p->slots : 0;
    // The old flag is saved rather than cleared afterwards because probes nest: an inner probe
    // must leave the outer one still in probe mode.
    uint8_t probe = c->probe_only;
    c->probe_only = 1;
    try {
        // An LMEx1 becomes a recorded compile error and an untyped result, and control goes on to
        // the normal rollback below. Any other exception rolls back here and travels on, and
        // nothing is cached for the node.
        d = compile_expr(c, node);
    } catch (LMEx1&) {
        add_compile_error(curr_thd()->err_index, curr_thd()->err_text);
        d = no_type();
    } catch (...) {
        c->probe_only = probe;
        take_back_code(c, code_len);
        c->const_len = const_len;
        if (p) p->slots = slots;
        throw;
    }
    c->probe_only = probe;
    if (c->scope_depth != depth) c->scope_depth = depth;
    // Code words are four bytes, hence the factor. Clearing happens before code_len is taken back,
    // while the length of the discarded part can still be computed.
    memset(c->code + code_len, 0, (size_t)(c->code_len - code_len) * 4);
    take_back_code(c, code_len);
    memset(c->consts + const_len, 0, (size_t)(c->const_len - const_len));
    c->const_len = const_len;
    if (p) p->slots = slots;
    cache_put(c, node, d);
    return d;
}


// ---- families --------------------------------------------------------------------------

enum Fam { F_NONE, F_B, F_I1, F_I2, F_I, F_L, F_F, F_D, F_N, F_S, F_BIT, F_TZ, F_DTZ, F_LOB, F_GUID, F_UDT };

// Groups types that use the same typed instructions, so DATE and TIME compare with the I4 forms
// and DATETIME with the I8 forms. Sharing a family does not imply arithmetic: arith_op checks the
// type id again before it picks ADD_I or ADD_L.
static Fam family(TypeID t) {
    switch (t) {
    case TYPE_BOOL: return F_B;
    case TYPE_I1: return F_I1;
    case TYPE_I2: return F_I2;
    case TYPE_I4: case TYPE_DATE: case TYPE_TIME: return F_I;
    case TYPE_I8: case TYPE_DATETIME: return F_L;
    case TYPE_R4: return F_F;
    case TYPE_R8: return F_D;
    case TYPE_NUM: return F_N;
    case TYPE_CHAR: case TYPE_NULL: return F_S;
    case TYPE_BIT: case TYPE_VARBIT: return F_BIT;
    case TYPE_TIMEZ: return F_TZ;
    case TYPE_DATETIMEZ: return F_DTZ;
    case TYPE_CLOB: case TYPE_BLOB: case TYPE_JSON: case TYPE_XML: return F_LOB;
    case TYPE_GUID: return F_GUID;
    case TYPE_OBJECT: case TYPE_VARRAY: case TYPE_NESTED_TAB: return F_UDT;
    default:
        if (t >= 15 && t <= 23) return F_I;
        if (t >= 24 && t <= 27) return F_L;
        return F_NONE;
    }
}

// The table is indexed by Fam, so its entries must stay in the order of the enum. A family added
// to one and not at the same place in the other would select instructions of the wrong type.
static const char* fam_suffix(Fam f) {
    static const char* const s[] = {"", "B", "I1", "I2", "I", "L", "F", "D", "N", "S", "BIT", "TZ", "DTZ", "LOB", "GUID", "UDT"};
    return s[f];
}

static const char* rel_code(const char* op) {
    if (!strcmp(op, ">")) return "G";
    if (!strcmp(op, ">=")) return "GE";
    if (!strcmp(op, "<")) return "L";
    if (!strcmp(op, "<=")) return "LE";
    if (!strcmp(op, "=")) return "E";
    if (!strcmp(op, "<>") || !strcmp(op, "!=")) return "NE";
    return nullptr;
}

// Instructions are found by their spelled name, so the prefixes and suffixes used in this file
// must join into names that pl_op_by_name knows. Callers take a negative number as meaning that
// there is no such instruction.
static int32_t op_named(const char* a, const char* b) {
    char name[40];
    snprintf(name, sizeof name, "%s%s", a, b);
    return pl_op_by_name(name);
}

static DType common_of(DType a, DType b) {
    if (!a.type || !b.type) return no_type();
    return get_common_dtype(a, b);
}

// Emits value converted to target; a literal directly as target. False
// when it cannot be converted (error 75 recorded).
static bool emit_as(Compiler* c, Node* value, DType have, DType target) {
    // A literal is built in the target type at compile time and needs no conversion instruction.
    // Anything else is compiled in its own type and converted while its value is on top of the
    // stack, before the next operand is emitted.
    if (is_const_node(value)) {
        compile_const_as(c, value, target);
        return true;
    }
    DType d = compile_expr(c, value);
    if (!d.type) return false;
    if (!compile_type_convert(c, d, target)) {
        add_parse_error(ERR_TYPE_CONVER, type_name_of(d.type), type_name_of(target.type));
        return false;
    }
    (void)have;
    return true;
}

// ---- operators ------------------------------------------------------------------------

static int32_t arith_op(const char* op, DType t) {
    TypeID id = t.type ? t.type->type_id : TYPE_NONE;
    Fam f = family(id);
    bool plain_i = id == TYPE_I4 || (id >= 15 && id <= 23);
    bool plain_l = id == TYPE_I8 || (id >= 24 && id <= 27);
    const char* base = !strcmp(op, "+") ? "ADD_" : !strcmp(op, "-") ? "SUB_" : !strcmp(op, "*") ? "MUL_"
                     : !strcmp(op, "/") ? "DIV_" : !strcmp(op, "%") ? "MOD_" : nullptr;
    if (base) {
        // The first letter separates the groups: M covers MUL_ and MOD_, which take exactly I4 or
        // I8, while ADD_ and SUB_ also take the ids 15 to 27 of the two integer families. DATE +
        // DATE is in family F_I but fails plain_i, so it gets no ADD_I. D is DIV_, which has no I,
        // L or F form here; compile_oper has already turned such operands into R8.
        bool mul_mod = base[0] == 'M';
        if (f == F_I && (mul_mod ? id == TYPE_I4 : plain_i) && base[0] != 'D') return op_named(base, "I");
        if (f == F_L && (mul_mod ? id == TYPE_I8 : plain_l) && base[0] != 'D') return op_named(base, "L");
        if (!strcmp(base, "MOD_")) return -1;
        if (f == F_F && base[0] != 'D') return op_named(base, "F");
        if (f == F_D) return op_named(base, "D");
        if (f == F_N) return op_named(base, "N");
        return -1;
    }
    const char* rel = rel_code(op);
    if (!rel) return -1;
    if (f == F_I || f == F_L || f == F_F || f == F_D || f == F_N || f == F_S || f == F_BIT) {
        if (f == F_S && id == TYPE_NULL) return -1;
        // For >= on I4 the parts are CMP, GE and I, which gives CMPGEI.
        char name[24];
        snprintf(name, sizeof name, "CMP%s%s", rel, fam_suffix(f));
        return pl_op_by_name(name);
    }
    return -1;
}

// A prefix minus on a literal folds into the literal (a copy: the node is
// compiled more than once).
static Node* negate_const(Node* n) {
    ConstNode* k = (ConstNode*)n;
    ConstNode* m = (ConstNode*)mc_alloc(curr_mem(), sizeof(ConstNode));
    *m = *k;
    if (k->kind == CONST_INT) {
        // The subtraction is done unsigned because negating the smallest int32 value as a signed
        // number would overflow. 5 becomes -5, and the smallest value stays itself.
        m->val.ival = (int32_t)(0u - (uint32_t)k->val.ival);
        return (Node*)m;
    }
    if (k->kind == CONST_NUMERIC && k->val.str) {
        const char* s = k->val.str;
        size_t n2 = strlen(s);
        char* t = (char*)mc_alloc(curr_mem(), (uint32_t)n2 + 2);
        // Both copies bring the terminating zero along. "-1.5" has length 4, and the four bytes
        // after its sign are "1.5" and the zero; "1.5" needs the new sign plus four bytes, which
        // fits the n2 + 2 allocated.
        if (s[0] == '-') memcpy(t, s + 1, n2);
        else {
            t[0] = '-';
            memcpy(t + 1, s, n2 + 1);
        }
        m->val.str = t;
        return (Node*)m;
    }
    return nullptr;
}

static DType compile_unary(Compiler* c, OperNode* o) {
    // The caller comes here when left is null, so the operand is normally the right one.
    Node* arg = o->right ? o->right : o->left;
    if (!strcmp(o->op, "+")) return compile_expr(c, arg);
    if (!strcmp(o->op, "-")) {
        if (is_const_node(arg)) {
            Node* n = negate_const(arg);
            if (!n) {
                add_parse_error(712);
                return no_type();
            }
            return compile_const(c, n);
        }
        DType d = compile_expr(c, arg);
        if (!d.type) return d;
        TypeID t = d.type->type_id;
        // Chosen by type id and not through family, which would also give DATE, TIME and DATETIME
        // an integer negation. A type outside this list is refused with error 712.
        const char* s = t == TYPE_I1 ? "I1" : t == TYPE_I2 ? "I2" : (t == TYPE_I4 || (t >= 15 && t <= 23)) ? "I"
                      : (t == TYPE_I8 || (t >= 24 && t <= 27)) ? "L" : t == TYPE_R4 ? "F" : t == TYPE_R8 ? "D"
                      : t == TYPE_NUM ? "N" : nullptr;
        if (!s) {
            add_parse_error(712);
            return no_type();
        }
        emit1(c, op_named("NEG_", s));
        return d;
    }
    // The remaining prefix operators are looked up as functions with no left type. That needs the
    // operand type before any code is emitted, hence the probe; the operand is compiled once the
    // function's parameter type is known to be reachable.
    DType a = probe_type(c, arg);
    if (!a.type) return a;
    if (a.type->type_id > 79) {
        add_parse_error(712);
        return no_type();
    }
    Operator* op = get_operator(o->op, nullptr, a.type);
    if (!op || !op->right) {
        add_parse_error(EXPR_ERR, strof((Node*)o));
        return no_type();
    }
    if (!can_convert(a.type->type_id, -1, op->right->type_id, -1))
        lm_raise(3, ERR_TYPE_CONVER, type_name_of(a.type), type_name_of(op->right));
    compile_expr(c, arg);
    emit_convert(c, a.type->type_id, -1, op->right->type_id, -1);
    emit_ptr(c, OP_SYS_CALL, (const void*)op->fn, 1, op->right->type_id);
    return dtype_of(op->ret, -1);
}

static DType compile_oper(Compiler* c, OperNode* o) {
    if (!o->op) {
        add_parse_error(712);
        return no_type();
    }
    if (!o->left) return compile_unary(c, o);
    if (!strcmp(o->op, "||")) {
        // Both sides go to CHAR whatever they are, so no probe is needed. Each side is converted
        // straight after it is compiled, since the conversion works on the top of the stack and
        // the right operand would otherwise cover the left one.
        DType ch = dtype_of(SysTypeChar, -1);
        for (Node* side : {o->left, o->right}) {
            if (is_const_node(side)) {
                compile_const_as(c, side, ch);
                continue;
            }
            DType d = compile_expr(c, side);
            if (!d.type) return d;
            if (!compile_type_convert(c, d, ch)) {
                add_parse_error(ERR_TYPE_CONVER, type_name_of(d.type), type_name_of(ch.type));
                return no_type();
            }
        }
        emit1(c, OP_ADD_STR);
        return ch;
    }
    // Both sides are probed before either result is tested, so an error on the right is recorded
    // even when the left has failed as well.
    DType l = probe_type(c, o->left);
    DType r = probe_type(c, o->right);
    if (!l.type) return l;
    if (!r.type) return r;
    // LIKE skips the typed instructions by leaving common empty, and so reaches the operator
    // function below, which takes the escape value as a third argument.
    bool like = strcasecmp(o->op, "LIKE") == 0 || strcasecmp(o->op, "NOT LIKE") == 0;
    DType common = like ? no_type() : common_of(l, r);
    // Division outside NUM is done in R8, so two I4 operands such as 7 / 2 are both converted, use
    // DIV_D and give an R8 result. NUM operands keep their type and use DIV_N.
    if (common.type && !strcmp(o->op, "/") && common.type->type_id != TYPE_NUM)
        common = dtype_of(get_sys_type(TYPE_R8), -1);
    int32_t ins = common.type ? arith_op(o->op, common) : -1;
    if (ins > 0) {
        if (!emit_as(c, o->left, l, common) || !emit_as(c, o->right, r, common)) return no_type();
        emit1(c, ins);
        if (rel_code(o->op)) return dtype_of(SysTypeBool, -1);
        return common;
    }
    Operator* op = get_operator(o->op, l.type, r.type);
    if (!op || !op->left || !op->right) {
        add_parse_error(EXPR_ERR, strof((Node*)o));
        return no_type();
    }
    // The function fixes its own parameter types, and these can differ from both the operand types
    // and their common type.
    if (!emit_as(c, o->left, l, dtype_of(op->left, -1)) || !emit_as(c, o->right, r, dtype_of(op->right, -1)))
        return no_type();
    int32_t argc = 2;
    if (like) {
        // Without ESCAPE a NULL is pushed, because argc is 3 for LIKE either way and the call must
        // find three values on the stack.
        if (o->escape) compile_expr(c, o->escape);
        else emit1(c, OP_CONST_NULL);
        argc = 3;
    }
    emit_ptr(c, OP_SYS_CALL, (const void*)op->fn, argc, op->ret ? op->ret->type_id : 0);
    return dtype_of(op->ret, -1);
}

// ---- conditions --------------------------------------------------------------------------

static List* two_target(Compiler* c, int32_t op) {
    emit3(c, op, 0, 0);
    return make_write_back_list(c->code_len);
}

// Compiles a comparison straight into a compare-and-jump, with no BOOLEAN on the stack in between.
// Its node may be a temporary copy made by cond, so it must not be handed to probe_type or
// compile_expr, which can store its address in the cache.
static List* compile_rop(Compiler* c, OperNode* o) {
    DType l = probe_type(c, o->left);
    DType r = probe_type(c, o->right);
    if (!l.type || !r.type) return nullptr;
    DType common = common_of(l, r);
    if (!common.type) {
        add_parse_error(710, type_name_of(l.type), o->op, type_name_of(r.type));
        return nullptr;
    }
    Fam f = family(common.type->type_id);
    const char* rel = rel_code(o->op);
    int32_t op = -1;
    // BOOL, LOB, GUID and UDT have just the E and NE jumps; the other families may use any of the
    // six relations. < on two BOOL values therefore leaves op at -1 and goes on to the operator
    // function.
    if (f != F_NONE && (f != F_B && f != F_LOB && f != F_GUID && f != F_UDT ? true : (!strcmp(rel, "E") || !strcmp(rel, "NE"))))
        {
        char nm[24];
        snprintf(nm, sizeof nm, "CMPJ%s%s", rel, fam_suffix(f));
        op = pl_op_by_name(nm);
    }
    if (op < 0) {
        // No typed compare-and-jump for this family (ROWID, BINARY and the
        // like): the operator function that the same comparison uses as a
        // value decides it, as a BOOLEAN tested by JTRUE. Refusing it would
        // make `IF r = s` fail where `b := r = s` compiles.
        Operator* fn = get_operator(o->op, l.type, r.type);
        if (fn && fn->left && fn->right && fn->ret && fn->ret->type_id == TYPE_BOOL) {
            if (!compile_oper(c, o).type) return nullptr;
            return two_target(c, OP_JTRUE);
        }
        int32_t err = !strcmp(rel, "G") ? 713 : !strcmp(rel, "GE") ? 714 : !strcmp(rel, "L") ? 715
                    : !strcmp(rel, "LE") ? 716 : !strcmp(rel, "E") ? 718 : 717;
        add_parse_error(err, type_name_of(l.type), type_name_of(r.type));
        return nullptr;
    }
    // The probes above emitted nothing that was kept, so the operands are compiled for real here,
    // each one converted before the next starts.
    for (Node* side : {o->left, o->right}) {
        if (is_const_node(side)) compile_const_as(c, side, common);
        else {
            DType d = compile_expr(c, side);
            if (d.type) compile_type_convert(c, d, common);
        }
    }
    return two_target(c, op);
}


static DType compile_test(Compiler* c, Node* tested, List* values, int32_t op, int32_t n);

// The test a condition ends in, as a two-target jump: IF_IS kind, or the
// value's JTRUE.
static List* if_is(Compiler* c, int32_t kind) {
    // The words are written by hand because the instruction has four of them: the opcode, the
    // kind, and the two targets.
    emit_room(c);
    int32_t* w = c->code + c->code_len;
    w[0] = OP_IF_IS;
    w[1] = kind;
    w[2] = w[3] = 0;
    c->code_len += 4;
    return make_write_back_list(c->code_len);
}

// Expects an operator that rel_code accepts. The two spellings of not-equal are the ones that
// reach the last line.
static const char* negated_rel(const char* op) {
    if (!strcmp(op, ">")) return "<=";
    if (!strcmp(op, ">=")) return "<";
    if (!strcmp(op, "<")) return ">=";
    if (!strcmp(op, "<=")) return ">";
    if (!strcmp(op, "=")) return "<>";
    return "=";
}

// A condition, negated when neg is set. A two-target jump sends a NULL
// (unknown) outcome to its FALSE exit, so NOT is pushed down to the tests
// instead of swapping exits: NOT over AND and OR by De Morgan, a negated
// comparison as the opposite comparison, a negated boolean value as IS
// FALSE. An unknown condition therefore takes the FALSE exit under NOT as
// well, and NOT costs no instruction.
static List* cond(Compiler* c, Node* node, bool neg) {
    if (!node) return nullptr;
    switch ((int)nodeTag(node)) {
    case T_OperNode: {
        OperNode* o = (OperNode*)node;
        switch (o->kind) {
        case OPER_OP:
            // Just the six comparisons with a left operand are handled here. Other operators, LIKE
            // among them, leave the switch and are evaluated as a value below.
            if (o->op && o->left && rel_code(o->op)) {
                if (!neg) return compile_rop(c, o);
                // The copy lives on the stack so that the parsed node keeps its operator; a node
                // is compiled more than once, and changing it in place would flip the test again
                // the next time.
                OperNode n = *o;
                n.op = (char*)negated_rel(o->op);
                return compile_rop(c, &n);
            }
            break;
        case OPER_AND:
        case OPER_OR: {
            // conj tells whether both sides must hold once the negation is applied. For NOT (a AND
            // b), neg is true and conj becomes false: a TRUE exit of the negated a leaves the
            // condition, and its FALSE exit goes on to the negated b. For plain a AND b it is the
            // TRUE exit that goes on.
            bool conj = (o->kind == OPER_AND) != neg;
            List* l = cond(c, o->left, neg);
            if (conj) write_back_true(c, l, c->code_len);
            else write_back_false(c, l, c->code_len);
            List* r = cond(c, o->right, neg);
            // The left side still has one kind of exit open. Joining the lists lets the caller
            // fill those in together with both exits of the right side.
            return lconc(l, r);
        }
        case OPER_NOT:
            return cond(c, o->right ? o->right : o->left, !neg);
        case OPER_IS_NULL:
        case OPER_NOT_NULL: {
            // A null test has no unknown outcome, so the negated form can simply use the opposite
            // instruction.
            DType d = compile_expr(c, o->left ? o->left : o->right);
            if (!d.type) return nullptr;
            return two_target(c, (o->kind == OPER_IS_NULL) != neg ? OP_IF_NULL : OP_IF_NOTNULL);
        }
        default:
            add_parse_error(712);
            return nullptr;
        }
        break;
    }
    case T_BoolTestNode: {
        // IS [NOT] TRUE, FALSE, NULL are two-valued: NOT flips the kind.
        BoolTestNode* b = (BoolTestNode*)node;
        if (!compile_expr(c, b->arg).type) return nullptr;
        // Kinds are paired so that they differ in the lowest bit, and the XOR picks the opposite:
        // 2 becomes 3 and 3 becomes 2.
        return if_is(c, neg ? (b->test ^ 1) : b->test);
    }
    case T_Ident:
    case T_CursorAttrNode:
        if (!compile_expr(c, node).type) return nullptr;
        // Kind 2 tests for FALSE, so a NULL value takes the FALSE exit here just as it does with
        // JTRUE.
        return neg ? if_is(c, 2) : two_target(c, OP_JTRUE);
    case T_InListNode: {
        // IN decides as "NOT IN is FALSE", which keeps a NULL in the list
        // (or a NULL tested value) unknown; NOT IN is TEST_NOT_IN itself.
        InListNode* in = (InListNode*)node;
        // The two negations cancel: NOT (x NOT IN (...)) has both flags set, gives not_in = false
        // and is tested as IN.
        bool not_in = (in->is_not != 0) != neg;
        if (!compile_test(c, in->arg, in->values, OP_TEST_NOT_IN, length(in->values)).type) return nullptr;
        return not_in ? two_target(c, OP_JTRUE) : if_is(c, 2);
    }
    case T_BetweenNode: {
        BetweenNode* b = (BetweenNode*)node;
        bool not_between = (b->is_not != 0) != neg;
        // The bounds are passed as a two-element value list, low first, so that compile_test can
        // handle BETWEEN and IN in the same way.
        List* bounds = lappend(lappend(nullptr, b->low), b->high);
        if (!compile_test(c, b->arg, bounds, not_between ? OP_TEST_NOT_BETWEEN : OP_TEST_BETWEEN, 2).type) return nullptr;
        return two_target(c, OP_JTRUE);
    }
    default:
        break;
    }
    // Any other expression is evaluated as a value and has to be a BOOLEAN, otherwise error 750 is
    // recorded.
    DType d = compile_expr(c, node);
    if (!d.type) return nullptr;
    if (d.type->type_id != TYPE_BOOL) {
        add_parse_error(750);
        return nullptr;
    }
    return neg ? if_is(c, 2) : two_target(c, OP_JTRUE);
}

// Entry point for conditions. The returned list holds exits that are still open, and the caller
// must fill both the TRUE and the FALSE ones. A null list means that no condition was compiled.
List* compile_cond(Compiler* c, Node* node) { return cond(c, node, false); }

// ---- CASE, IF, NVL, COALESCE, IN, BETWEEN -----------------------------------------------

static OperNode* make_oper(int32_t kind, const char* op, Node* l, Node* r, Node* pos) {
    OperNode* o = (OperNode*)mc_alloc0(curr_mem(), sizeof(OperNode));
    o->type = T_OperNode;
    // The synthetic node borrows the source range of pos, so an error in it can point at the WHEN
    // it was made from.
    if (pos) {
        o->start_pos = ((RawNode*)pos)->start_pos;
        o->end_pos = ((RawNode*)pos)->end_pos;
    }
    o->kind = kind;
    o->op = (char*)op;
    o->left = l;
    o->right = r;
    return o;
}

static bool is_null_const(Node* n) { return is_const_node(n) && ((ConstNode*)n)->kind == CONST_NULL; }

// The common result type is known only after the last branch, yet the branches are emitted in a
// single pass. So room is left after each WHEN result for a conversion and a jump, and both are
// filled in at the end by moving code_len back. No compiled branch has to be moved or compiled
// twice.
static DType compile_case(Compiler* c, CaseNode* k) {
    int32_t n = length(k->whens);
    TType** types = (TType**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType*) * (size_t)(n + 1)));
    int32_t* at = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(n + 1)));
    int32_t i = 0;
    for (List* l = k->whens; l; l = l->next, i++) {
        WhenClause* w = (WhenClause*)l->datum.ptr;
        Node* cond = w->cond;
        // With a CASE operand, each WHEN becomes a comparison with it, so the operand is compiled
        // again for each WHEN. A literal NULL becomes an IS NULL test, because an equality with
        // NULL is unknown and would never select the branch.
        if (k->arg)
            cond = is_null_const(w->cond) ? (Node*)make_oper(OPER_IS_NULL, nullptr, k->arg, nullptr, (Node*)w)
                                          : (Node*)make_oper(OPER_OP, "=", k->arg, w->cond, (Node*)w);
        List* wb = compile_cond(c, cond);
        write_back_true(c, wb, c->code_len);
        DType d = compile_expr(c, w->result);
        if (!d.type) {
            add_parse_error(ERR_CASE_WHEN_TYPE);
            return no_type();
        }
        types[i] = d.type;
        at[i] = c->code_len;
        // Reserves eight words: five for a conversion and three for a GOTO. What is written here
        // later must fit in them, or it would run into the code of the next WHEN.
        emit_room(c);
        int32_t* r = c->code + c->code_len;
        r[0] = OP_TYPE_CONVERT;
        r[1] = r[3] = 0;
        r[2] = r[4] = -1;
        r[5] = OP_GOTO;
        r[6] = r[7] = 0;
        c->code_len += 8;
        // A failed test continues after the reserved words, at the next WHEN or at the ELSE part.
        write_back_false(c, wb, c->code_len);
    }
    DType e;
    if (k->def) {
        e = compile_expr(c, k->def);
        if (!e.type) {
            add_parse_error(ERR_CASE_WHEN_TYPE);
            return no_type();
        }
        types[n] = e.type;
    } else {
        // Without ELSE the result is NULL. It is left out of the common type, which is why n and
        // not n + 1 types are passed below.
        emit1(c, OP_CONST_NULL);
    }
    TType* common = get_common_type(types, k->def ? n + 1 : n);
    if (!common) {
        add_parse_error(ERR_CASE_WHEN_TYPE);
        return no_type();
    }
    // The ELSE value is the last code emitted, so its conversion can simply follow it. end is
    // taken after that, and the branches jump past it.
    if (k->def && !compile_type_convert(c, e.type, common)) {
        add_parse_error(ERR_CASE_WHEN_TYPE);
        return no_type();
    }
    int32_t end = c->code_len;
    for (i = 0; i < n; i++) {
        // Writes over the reserved words from their start. If no conversion is needed, the GOTO
        // comes first and jumps over whatever remains of the eight words.
        c->code_len = at[i];
        if (!compile_type_convert(c, types[i], common)) add_parse_error(ERR_CASE_WHEN_TYPE);
        emit3(c, OP_GOTO, end, 0);
    }
    // Without this, code emitted later would overwrite the code after the last filled branch.
    c->code_len = end;
    return dtype_of(common, -1);
}

static DType compile_ifexpr(Compiler* c, IfExprNode* x) {
    List* l = compile_cond(c, x->cond);
    if (!l) return no_type();
    int32_t t = c->code_len;
    // Both types are needed before either branch is emitted, because the THEN value has to be
    // converted before the GOTO that leaves it.
    DType a = probe_type(c, x->then_val), b = probe_type(c, x->else_val);
    if (!a.type || !b.type) {
        add_parse_error(738);
        return no_type();
    }
    DType common = get_common_dtype_for_if_ifnull(a, b);
    if (!common.type) {
        add_parse_error(626);
        return no_type();
    }
    emit_as(c, x->then_val, a, common);
    int32_t go = emit3(c, OP_GOTO, 0, 0);
    // The FALSE exits can be filled in only now that the GOTO has been emitted, since the ELSE
    // value starts right behind it; the TRUE exits go to t, the start of the THEN value.
    for (List* w = l; w; w = w->next) write_back_cond(c, (WriteBack*)w->datum.ptr, t, c->code_len);
    emit_as(c, x->else_val, b, common);
    patch(c, go + 1, c->code_len);
    return common;
}

// CHAR wins over any type that can be converted to it, whichever side it is on. Other pairs go to
// the general rule in common_of, and false means that they have no common type.
static bool set_common_type(DType* out, DType a, DType b) {
    if (a.type && a.type->type_id == TYPE_CHAR && b.type && can_convert(b.type->type_id, -1, TYPE_CHAR, -1)) {
        *out = dtype_of(SysTypeChar, -1);
        return true;
    }
    if (b.type && b.type->type_id == TYPE_CHAR && a.type && can_convert(a.type->type_id, -1, TYPE_CHAR, -1)) {
        *out = dtype_of(SysTypeChar, -1);
        return true;
    }
    *out = common_of(a, b);
    return out->type != nullptr;
}

static DType compile_nvl(Compiler* c, NvlNode* n) {
    bool nvl2 = n->if_not_null != nullptr;
    // A literal first argument decides the branch at compile time, so just the chosen value is
    // emitted, in its own type. The other one is still probed, so that an error in it is reported.
    if (is_const_node(n->arg)) {
        bool null = ((ConstNode*)n->arg)->kind == CONST_NULL;
        if (!null) {
            if (!probe_type(c, n->if_null).type) return no_type();
            return compile_expr(c, nvl2 ? n->if_not_null : n->arg);
        }
        if (nvl2 && !probe_type(c, n->if_not_null).type) return no_type();
        return compile_expr(c, n->if_null);
    }
    if (!nvl2) {
        DType a = probe_type(c, n->arg), b = probe_type(c, n->if_null), common;
        if (!a.type || !b.type) return no_type();
        if (!set_common_type(&common, a, b)) {
            add_parse_error(626);
            return no_type();
        }
        emit_as(c, n->arg, a, common);
        // The tested value stays on the stack. If it is not NULL, the jump goes straight to the
        // end and that value is the result; if it is NULL, the code at t + 1 pops it before the
        // replacement is pushed. Both paths leave one value.
        int32_t t = emit3(c, OP_IF_NULL_NOPOP, 0, 0);
        c->code[t + 1] = c->code_len;
        emit1(c, OP_POP);
        emit_as(c, n->if_null, b, common);
        c->code[t + 2] = c->code_len;
        return common;
    }
    // For the three-argument form the first argument is only tested, so its type takes no part in
    // the common type of the two results.
    DType x = probe_type(c, n->arg);
    DType a = probe_type(c, n->if_not_null), b = probe_type(c, n->if_null), common;
    if (!x.type || !a.type || !b.type) return no_type();
    if (!set_common_type(&common, a, b)) {
        add_parse_error(626);
        return no_type();
    }
    compile_expr(c, n->arg);
    // This test consumes its value, so neither branch needs a POP. The NULL branch comes first and
    // ends with a GOTO over the other branch.
    int32_t t = emit3(c, OP_IF_NULL, 0, 0);
    c->code[t + 1] = c->code_len;
    emit_as(c, n->if_null, b, common);
    int32_t go = emit3(c, OP_GOTO, 0, 0);
    c->code[t + 2] = c->code_len;
    emit_as(c, n->if_not_null, a, common);
    c->code[go + 1] = c->code_len;
    return common;
}

static DType compile_minmax(Compiler* c, ArgsNode* a, int32_t which) {
    // which: 0 COALESCE, 1 LEAST, 2 GREATEST
    static const char* const base[] = {"COALESCE_", "MIN_", "MAX_"};
    static const int32_t no_common[] = {ERR_COALESCE_NO_COMM_TYPE, 611, 614};
    static const int32_t no_op[] = {ERR_COALESCE_NO_COMPARE_FUNC, 612, 615};
    int32_t n = length(a->args);
    TType* common = nullptr;
    bool same = true, numeric = true, to_char = true;
    TypeID first = TYPE_NONE;
    int32_t i = 0;
    for (List* l = a->args; l; l = l->next, i++) {
        DType d = probe_type(c, (Node*)l->datum.ptr);
        if (!d.type) {
            set_pos((Node*)l->datum.ptr);
            lm_raise(3, 597);
        }
        TypeID t = d.type->type_id;
        if (i == 0) first = t;
        else if (t != first) same = false;
        if (t < 1 || t > 9) numeric = false;
        if (t != TYPE_CHAR && !can_convert(t, -1, TYPE_CHAR, -1)) to_char = false;
        // Once two arguments have no common type, common stays null for the rest of the loop, and
        // the error is recorded after it.
        common = i == 0 ? d.type : (common ? get_common_type(common, d.type) : nullptr);
    }
    if (n == 0 || !common) {
        add_parse_error(no_common[which]);
        return no_type();
    }
    // Mixed types that are not all numeric are compared as CHAR when each of them can be converted
    // to it, even if the general rule found another common type.
    if (!same && !numeric && to_char) common = SysTypeChar;
    Fam f = family(common->type_id);
    // These instructions use suffixes of their own, such as STR, BOOL and NUM, so fam_suffix
    // cannot be used here.
    const char* sfx = f == F_S ? "STR" : f == F_B ? "BOOL" : f == F_I1 ? "I1" : f == F_I2 ? "I2" : f == F_I ? "I"
                    : f == F_L ? "L" : f == F_F ? "F" : f == F_D ? "D" : f == F_N ? "NUM" : nullptr;
    if (!sfx) {
        add_parse_error(no_op[which], type_name_of(common));
        return no_type();
    }
    int32_t op = op_named(base[which], sfx);
    DType target = dtype_of(common, -1);
    i = 0;
    for (List* l = a->args; l; l = l->next, i++) {
        Node* v = (Node*)l->datum.ptr;
        if (!emit_as(c, v, no_type(), target)) return no_type();
        // The instruction combines two values into one, so three arguments give a, b, op, c, op,
        // and a single argument needs none. The arguments are all evaluated, for COALESCE too,
        // since no jump skips the later ones.
        if (i > 0) emit1(c, op);
    }
    return target;
}

// Leaves the tested value and then the n listed values on the stack, and the instruction carries
// the type id and n. For x IN (1, 2, 3) that is four values and n = 3, so n must match the length
// of the list. The values are converted to the type of the tested one, not to a common type,
// because the comparison belongs to that type.
static DType compile_test(Compiler* c, Node* tested, List* values, int32_t op, int32_t n) {
    DType x = compile_expr(c, tested);
    if (!x.type) return no_type();
    if (!x.type->cmp) {
        add_parse_error(ERR_EXPR);
        return no_type();
    }
    for (List* l = values; l; l = l->next) {
        Node* v = (Node*)l->datum.ptr;
        DType d = compile_expr(c, v);
        if (!d.type) {
            add_parse_error(ERR_EXPR);
            return no_type();
        }
        if (!compile_type_convert(c, d, dtype_of(x.type, -1))) {
            add_parse_error(ERR_TYPE_CONVER, type_name_of(d.type), type_name_of(x.type));
            return no_type();
        }
    }
    emit3(c, op, x.type->type_id, n);
    return dtype_of(SysTypeBool, -1);
}

static DType compile_cast(Compiler* c, Node* arg, Typenam* tn) {
    int32_t m = -1;
    // The type is resolved before the operand is compiled, so an unknown type name leaves no code
    // behind. m receives the modifier, which the conversion and the returned type both carry.
    TType* t = compile_typenam(c, tn, &m);
    if (!t) return no_type();
    DType d = compile_expr(c, arg);
    if (d.type && !compile_type_convert(c, d, DType{t->type_id, t, m}))
        add_parse_error(ERR_TYPE_CONVER, type_name_of(d.type), type_name_of(t));
    return DType{t->type_id, t, m};
}

// An ON EMPTY or ON ERROR clause as JSON_VALUE's instruction takes it: the
// ERROR flag, then the DEFAULT value converted to the RETURNING type (NULL
// ON EMPTY is a DEFAULT NULL; ERROR pushes a NULL).
static void compile_json_behavior(Compiler* c, JsonBehavior* b, DType ret) {
    // A missing clause is handled like ERROR. Either way the clause contributes a flag and a
    // value, so the stack layout does not depend on which clauses were written.
    if (!b || !b->value) {
        emit2(c, OP_CONST_BOOL, 1);
        emit1(c, OP_CONST_NULL);
        return;
    }
    emit2(c, OP_CONST_BOOL, 0);
    DType d = compile_expr(c, b->value);
    if (d.type && !compile_type_convert(c, d, ret))
        add_parse_error(ERR_TYPE_CONVER, type_name_of(d.type), type_name_of(ret.type));
}

// The types JSON_VALUE can return: BOOLEAN to TIME, DATETIME, CHAR and
// JSON (no time-zone forms).
static bool json_returning_allowed(TypeID t) {
    return (t >= TYPE_BOOL && t <= TYPE_TIME) || t == TYPE_DATETIME || t == TYPE_CHAR || t == TYPE_JSON;
}

static DType compile_json_value(Compiler* c, JsonValueExpr* j) {
    DType doc = compile_expr(c, j->doc);
    if (!doc.type) {
        set_pos(j->doc ? j->doc : (Node*)j);
        lm_raise(3, 597);
    }
    DType path = compile_expr(c, j->path);
    if (!path.type) {
        set_pos(j->path ? j->path : (Node*)j);
        lm_raise(3, 597);
    }
    int32_t m = -1;
    TType* rt = nullptr;
    // Compiling the operands may have moved the error position, so it is set back to the whole
    // expression for the errors about RETURNING.
    set_pos((Node*)j);
    try {
        rt = parse_typenam(curr_thd()->db_id, j->returning, &m);
    } catch (LMEx1&) {
        // Whatever the type parser raised as LMEx1 is replaced by the single error that the type
        // does not exist.
        rt = nullptr;
    }
    if (!rt) lm_raise(3, ERR_TYPE_NO_EXIST, j->returning && j->returning->name ? j->returning->name : "");
    if (!json_returning_allowed(rt->type_id)) lm_raise(3, ERR_FUNC_RET_TYPE, "JSON_VALUE");
    DType ret{rt->type_id, rt, m};
    compile_json_behavior(c, j->on_empty, ret);
    compile_json_behavior(c, j->on_error, ret);
    // The instruction has no operands of its own and finds its input on the stack: document, path,
    // two values for ON EMPTY, two for ON ERROR, then these four numbers. That makes ten values,
    // and their order must not change.
    emit2(c, OP_CONST_I, doc.type->type_id);
    emit2(c, OP_CONST_I, path.type->type_id);
    emit2(c, OP_CONST_I, rt->type_id);
    emit2(c, OP_CONST_I, m);
    emit1(c, OP_JSON_VALUE);
    return ret;
}

// value MEMBER OF (json): the JSON operand first, as JSON; then the value
// and its type id.
static DType compile_member_of(Compiler* c, MemberOfExpr* mo) {
    DType js = compile_expr(c, mo->collection);
    if (!js.type) return no_type();
    TType* jt = get_sys_type(TYPE_JSON);
    if (!compile_type_convert(c, js, dtype_of(jt, -1))) {
        add_parse_error(ERR_TYPE_CONVER, type_name_of(js.type), type_name_of(jt));
        return no_type();
    }
    DType v = compile_expr(c, mo->value);
    if (!v.type) return no_type();
    // The value keeps its own type, so its type id is pushed on top of it to tell the instruction
    // what it is looking at.
    emit2(c, OP_CONST_I, v.type->type_id);
    emit1(c, OP_MEMBER_OF);
    return dtype_of(SysTypeI4, -1);
}

struct DepthGuard {
    DepthGuard() {
        if (++tls_expr_depth > EXPR_DEPTH_MAX) {
            // The destructor does not run for an object whose constructor throws, so the count is
            // reset here. The outer guards then unwind with the count at zero, and the test in the
            // destructor keeps it from going negative. The 1000th nested level still passes; the
            // 1001st raises the error.
            tls_expr_depth = 0;
            lm_raise(3, TANTO_NEST_LEVEL, EXPR_DEPTH_MAX);
        }
    }
    ~DepthGuard() {
        if (tls_expr_depth > 0) tls_expr_depth--;
    }
};

// Emits code that leaves the value of node on the stack and returns its type. A null node gives an
// untyped result without recording an error, so a caller that requires the operand has to report
// its absence.
DType compile_expr(Compiler* c, Node* node) {
    if (!node) return no_type();
    DType cached;
    // In probe mode a known type is enough, so nothing is emitted for the node. Outside it the
    // cache is ignored, because the code itself is wanted.
    if (c->probe_only && cache_get(c, node, &cached)) return cached;
    DepthGuard guard;
    DType d = no_type();
    switch ((int)nodeTag(node)) {
    case T_RParam: {
        RParam* p = (RParam*)node;
        d = compile_expr(c, p->value);
        break;
    }
    case T_OperNode: {
        OperNode* o = (OperNode*)node;
        // AND, OR, NOT and the null tests are compiled by cond as jumps; used as a value they are
        // refused with error 712.
        if (o->kind != OPER_OP) add_parse_error(712);
        else d = compile_oper(c, o);
        break;
    }
    case T_ConstNode: d = compile_const(c, node); break;
    case T_Ident: d = compile_ident(c, node); break;
    case T_TypeCastNode: d = compile_cast(c, ((TypeCastNode*)node)->arg, ((TypeCastNode*)node)->type); break;
    case T_XmlCastNode: d = compile_cast(c, ((XmlCastNode*)node)->arg, ((XmlCastNode*)node)->type); break;
    case T_CaseNode: d = compile_case(c, (CaseNode*)node); break;
    case T_IfExprNode: d = compile_ifexpr(c, (IfExprNode*)node); break;
    case T_NvlNode: d = compile_nvl(c, (NvlNode*)node); break;
    case T_CoalesceNode: d = compile_minmax(c, (ArgsNode*)node, 0); break;
    case T_LeastNode: d = compile_minmax(c, (ArgsNode*)node, 1); break;
    case T_GreatestNode: d = compile_minmax(c, (ArgsNode*)node, 2); break;
    case T_InListNode: {
        InListNode* in = (InListNode*)node;
        // As a value: TEST IN; conditions test IN through TEST_NOT_IN.
        d = compile_test(c, in->arg, in->values, in->is_not ? OP_TEST_NOT_IN : OP_TEST_IN, length(in->values));
        break;
    }
    case T_CursorAttrNode: d = compile_sql_attr(c, node); break;
    case 952: d = compile_sess_var_ref(c, node); break;  // @name
    case T_ArrayExpr: d = compile_array_ctor(c, node); break;
    case T_BetweenNode: {
        BetweenNode* b = (BetweenNode*)node;
        List* bounds = lappend(lappend(nullptr, b->low), b->high);
        d = compile_test(c, b->arg, bounds, b->is_not ? OP_TEST_NOT_BETWEEN : OP_TEST_BETWEEN, 2);
        break;
    }
    case T_JsonValueExpr: d = compile_json_value(c, (JsonValueExpr*)node); break;
    case T_MemberOfExpr: d = compile_member_of(c, (MemberOfExpr*)node); break;
    case T_SubLinkNode: d = compile_sublink(c, node); break;
    default:
        // Forms the procedural language does not evaluate.
        add_parse_error(ERR_NO_SUPPORT);
        break;
    }
    // A failed node is stored as well, so probing it again returns the untyped result without
    // recording its error a second time.
    if (c->probe_only) cache_put(c, node, d);
    return d;
}
