// The pipe expression format (pexpr.h). Node fields after the u16 code and
// the u16 result type:
//   891  u16 column; i32 length; i32 from charset; i32 to charset
//   892  i16 key count; i16 key column; i32 from charset; i32 to charset
//   895, 896, 897  u16 column
//   898  u16 column; the separator's value record
//   900  u16 column; u16 the operator's step (written with freeze clear)
//   902  built-in: u16 method number; u16 n; n times i32 argument type
//        (0 none) and the argument
//   904, 905  the operand; i32 from type; i32 to type; i32 type modifier
//   906  u16 operator number; three operands (each possibly absent)
//   908  u16 test; the operand
//   909, 910, 913  the operand
//   911, 912, 914, 915, 950  two operands (950: i32 value type first)
//   916, 917, 918  u16 n; n expressions
//   932  u16 n; n times condition and result; the ELSE expression
//   933, 934  three expressions
//   938  NOT-IN byte; i32 operand type; the operand; i32 value count c; c
//        value records (constants and this execution's parameter values;
//        a NULL among them stands for every NULL element)
//   939  NOT-IN byte; i16 width w; w times i32 type and left expression;
//        i32 rows r; r x w items
//   940, 941  u32 mask; i16 n; n u32 bits; the operand
//   949  i32 document type; i32 path type; i32 return length; four
//        expressions
//   935  the value record (every other node that reads no row)
// Comparison routines are never sent: the reader takes them from the types.
#include "cluster/pipe/pexpr.h"

#include <cstring>

#include "catalog/table.h"
#include "charset/charset.h"
#include "cluster/marshal.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "memory/list.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// The wire code for an EV_SCAN_DATA node that is sent as a reference. Reader::body refuses it, so
// rpc_read_eval cannot rebuild such a tree.
enum : uint16_t { CODE_FROZEN_REF = 900 };

// The integer helpers send the bytes as they lie in memory, so both ends must share one byte
// order. Only the low 16 bits of v travel: a column of -2 goes out as 0xFFFE.
void put2(RpcPipe* p, int v) {
    uint16_t x = (uint16_t)v;
    rpc_send(p, &x, 2);
}
void put4(RpcPipe* p, int32_t v) { rpc_send(p, &v, 4); }
void put1(RpcPipe* p, int v) {
    uint8_t x = (uint8_t)v;
    rpc_send(p, &x, 1);
}
// The result is unsigned. A caller whose field may be negative casts it to int16_t, which turns
// 0xFFFE back into -2.
uint16_t get2(RpcPipe* p) {
    uint16_t x = 0;
    rpc_read(p, &x, 2);
    return x;
}
int32_t get4(RpcPipe* p) {
    int32_t x = 0;
    rpc_read(p, &x, 4);
    return x;
}
uint8_t get1(RpcPipe* p) {
    uint8_t x = 0;
    rpc_read(p, &x, 1);
    return x;
}
// Callers rely on this not returning: cmp_of, for one, follows the pointer it has just tested
// right after the call.
void bad() { lm_raise(3, ERR_PEXPR_BAD); }

// A count read from the stream, refused outside 0..max.
int32_t count_of(int32_t n, int32_t max) {
    // The sign test matters for counts sent as i32: 0xFFFFFFFF arrives as -1 and would otherwise
    // turn into a huge allocation size.
    if (n < 0 || n > max) bad();
    return n;
}

// The compare handler of a type read from the stream: a node that compares
// its values (MAX, MIN, LEAST, GREATEST, a row IN's columns) calls it without
// a check, so a type with none is refused here.
CmpFunc cmp_of(int32_t type) {
    TType* t = get_type(type);
    if (!t || !t->cmp) bad();
    return t->cmp;
}

// The memory is zeroed and comes from the current context, so a field the stream does not carry
// stays 0 or null until the caller fills it.
template <class T>
T* node_of(int32_t tag, int32_t type) {
    T* n = (T*)mc_alloc0(curr_mem(), sizeof(T));
    n->tag = tag;
    n->type = type;
    return n;
}

// ---- which subtrees read the current row -------------------------------------

bool is_row_col(int32_t tag) {
    // The middle test is a range over tag numbers, so a new tag numbered between EV_PRIOR_COL and
    // EV_CBY_PATH would count as a row column too.
    return tag == EV_CUR_COL || tag == EV_KEY_COL || (tag >= EV_PRIOR_COL && tag <= EV_CBY_PATH) ||
           tag == EV_SCAN_DATA;
}

// The callback for traver_check_eval: 1 reports a row column, -1 reports none, and reads_row takes
// a result of 0 or more as a hit.
int8_t row_col_fn(Eval* e, void*, void*) { return is_row_col(e->tag) ? 1 : -1; }

// Whether the tree of a node that travels only as a value reads a row (it
// could then not be computed on the sending node).
bool reads_row(Eval* e) {
    // An absent subtree reads no row, so optional operands need no test by the caller.
    if (!e) return false;
    switch (e->tag) {
        // Object constructors, record members and object forms are descended here by hand; other
        // nodes are left to traver_check_eval.
        case EV_OBJ_CONS: {
            auto* o = (ObjConsEval*)e;
            for (int i = 0; i < o->argc; i++)
                if (reads_row(o->args[i])) return true;
            return false;
        }
        case EV_REC_MEMBER: return reads_row(((RecMemberEval*)e)->base);
        case EV_UDT_FORM: return reads_row(((UdtFormEval*)e)->arg);
        default: return traver_check_eval(e, row_col_fn, nullptr, nullptr) >= 0;
    }
}

// ---- writing ---------------------------------------------------------------

struct Writer {
    // Passed to compute_expr whenever a node is replaced by its value.
    char* work;
    RpcPipe* p;
    // Set, a scan column is computed here and sent as a constant; clear, it is sent as a reference
    // to its operator's step.
    bool freeze;
    // The nesting of the node being written. An exception leaves it raised, which does no harm
    // because rpc_send_eval makes a new Writer for each call.
    int depth = 0;

    // Both halves are 16 bits wide. The reader sign-extends the type, so a type number has to fit
    // a signed 16-bit integer to arrive unchanged.
    void head(int code, int32_t type) {
        put2(p, code);
        put2(p, type);
    }

    // Evaluates the node on this side and sends the result as an EV_CONST, so the original tag is
    // lost to the reader. The value is computed before the head is written, so a failing
    // evaluation puts nothing of this node on the pipe.
    void value_of(Eval* e) {
        LMVar v{};
        compute_expr(e, &v, work);
        try {
            head(EV_CONST, e->type);
            rpc_send_var(p, &v);
        } catch (...) {
            // The result may hold temporary memory, so it is freed on the failing path as well as
            // after a good send.
            free_temp(&v);
            throw;
        }
        free_temp(&v);
    }

    // Writes a u16 count and then that many nodes. A null element still takes its place as an
    // absent node, so positions are kept.
    void list(Eval** a, int32_t n) {
        if (n < 0 || n > PEXPR_LIST_MAX) lm_raise(3, ERR_NO_SUPPORT);
        put2(p, n);
        for (int32_t i = 0; i < n; i++) node(a[i]);
    }

    void node(Eval* e) {
        // An absent node is four zero bytes, code 0 and type 0. Reader::node turns them back into
        // a null pointer.
        if (!e) {
            head(0, 0);
            return;
        }
        // Counts as Reader::node does, absent nodes excluded, so a tree that is too deep is
        // refused here and not halfway through the peer's reading.
        if (++depth > PEXPR_DEPTH_MAX) lm_raise(3, ERR_NO_SUPPORT);
        body(e);
        depth--;
    }

    void body(Eval* e) {
        switch (e->tag) {
            case EV_CUR_COL: {
                auto* f = (FieldVal*)e;
                head(e->tag, e->type);
                put2(p, f->column);
                put4(p, f->length);
                put4(p, f->from_charset);
                put4(p, f->to_charset);
                return;
            }
            case EV_KEY_COL: {
                auto* k = (KeyRowCol*)e;
                head(e->tag, e->type);
                put2(p, k->key_count);
                put2(p, k->key_column);
                put4(p, k->from_charset);
                put4(p, k->to_charset);
                return;
            }
            case EV_PRIOR_COL:
            case EV_LTREE_COL:
            case EV_CBY_ROOT:
                head(e->tag, e->type);
                put2(p, ((HierCol*)e)->column);
                return;
            case EV_CBY_PATH:
                head(e->tag, e->type);
                put2(p, ((HierCol*)e)->column);
                rpc_send_var(p, &((HierCol*)e)->separator);
                return;
            case EV_SCAN_DATA: {
                auto* s = (ScanData*)e;
                // Without a scan there is no step to refer to, so the value is sent even when
                // freeze is clear.
                if (freeze || !s->scan) return value_of(e);
                head(CODE_FROZEN_REF, e->type);
                put2(p, s->column);
                put2(p, s->scan->step);
                return;
            }
            case EV_FUNCALL: {
                auto* f = (FuncCall*)e;
                // A call without arguments is computed here, and the reader sees a plain constant.
                // This test stands before the one for stored functions, so a stored function
                // without arguments is sent as its value and not refused.
                if (f->argc <= 0) return value_of(e);
                // A stored function would be opened again on the serving node
                // by its ids, which its node does not keep.
                if (f->is_user) lm_raise(3, ERR_NO_SUPPORT);
                head(e->tag, e->type);
                put2(p, f->method_no);
                if (f->argc > PEXPR_LIST_MAX) lm_raise(3, ERR_NO_SUPPORT);
                put2(p, f->argc);
                for (int32_t i = 0; i < f->argc; i++) {
                    put4(p, f->arg_types ? f->arg_types[i] : 0);
                    node(f->args[i]);
                }
                return;
            }
            case EV_CAST:
            case EV_XMLCAST: {
                auto* c = (CastNode*)e;
                head(e->tag, e->type);
                node(c->arg);
                put4(p, c->from_type);
                put4(p, c->to_type);
                put4(p, c->typmod);
                return;
            }
            case EV_OPER: {
                auto* o = (OperEval*)e;
                // The number travels in 16 bits and the reader looks the operator up by it, so a
                // number outside 1..65535 is refused before it could be cut to another operator's.
                if (o->op_no <= 0 || o->op_no > 0xFFFF) lm_raise(3, ERR_PEXPR_OPER);
                head(e->tag, e->type);
                put2(p, o->op_no);
                // All three operands are written whatever the operator takes. A missing one
                // becomes an absent node, which keeps the others in their positions.
                node(o->left);
                node(o->right);
                node(o->third);
                return;
            }
            case EV_BOOL_TEST:
                head(e->tag, e->type);
                put2(p, ((BoolTest*)e)->test);
                node(((BoolTest*)e)->arg);
                return;
            case EV_ISNULL:
            case EV_NOTNULL:
            case EV_NOT:
                head(e->tag, e->type);
                node(((UnaryNode*)e)->arg);
                return;
            case EV_AND:
            case EV_OR:
                head(e->tag, e->type);
                node(((BinaryNode*)e)->left);
                node(((BinaryNode*)e)->right);
                return;
            case EV_MAX:
            case EV_MIN:
                head(e->tag, e->type);
                node(((MaxMinNode*)e)->left);
                node(((MaxMinNode*)e)->right);
                return;
            case EV_COALESCE:
            case EV_LEAST:
            case EV_GREATEST:
                head(e->tag, e->type);
                list(((ListNode*)e)->args, ((ListNode*)e)->argc);
                return;
            case EV_CASE: {
                auto* c = (CaseEval*)e;
                // The list is linked, and its length must go out before its members, hence a first
                // pass to count. Two WHEN branches give n = 2, then four nodes, then the ELSE
                // node, which may be absent.
                int32_t n = 0;
                for (WhenNode* w = c->whens; w; w = w->next) n++;
                if (n > PEXPR_LIST_MAX) lm_raise(3, ERR_NO_SUPPORT);
                head(e->tag, e->type);
                put2(p, n);
                for (WhenNode* w = c->whens; w; w = w->next) {
                    node(w->cond);
                    node(w->result);
                }
                node(c->else_arg);
                return;
            }
            case EV_NVL: {
                auto* v = (NvlEval*)e;
                head(e->tag, e->type);
                node(v->arg);
                node(v->if_null);
                node(v->if_not_null);
                return;
            }
            case EV_IF: {
                auto* v = (IfNode*)e;
                head(e->tag, e->type);
                node(v->cond);
                node(v->then_arg);
                node(v->else_arg);
                return;
            }
            case EV_IN: return in_list((InNode*)e);
            case EV_VIN: return vin((VInNode*)e);
            case EV_GROUPING:
            case EV_GROUPING_ID: {
                auto* g = (GroupingEval*)e;
                // The reader applies the same limit of 64 to the number of bit words.
                if (g->argc < 0 || g->argc > 64) lm_raise(3, ERR_NO_SUPPORT);
                head(e->tag, e->type);
                put4(p, (int32_t)g->mask);
                put2(p, g->argc);
                for (int32_t i = 0; i < g->argc; i++) put4(p, (int32_t)g->bits[i]);
                node(g->arg);
                return;
            }
            case EV_JSON_VALUE: {
                auto* j = (JsonValueEval*)e;
                head(e->tag, e->type);
                put4(p, j->doc_type);
                put4(p, j->path_type);
                put4(p, j->ret_len);
                node(j->doc);
                node(j->path);
                node(j->on_empty);
                node(j->on_error);
                return;
            }
            case EV_MEMBER_OF: {
                auto* m = (MemberOfEval*)e;
                head(e->tag, e->type);
                put4(p, m->value_type);
                node(m->value);
                node(m->json);
                return;
            }
            default:
                // Constants, parameters, ROWNUM, sub-query values, trigger
                // rows, array and object values: what they yield here.
                if (reads_row(e)) lm_raise(3, ERR_NO_SUPPORT);
                return value_of(e);
        }
    }

    void in_list(InNode* n) {
        // The values: constants, this execution's parameter values, and one
        // NULL for every NULL element.
        int32_t c = 0;
        // Must walk the buckets just as send does below: the count goes out ahead of the values,
        // and a difference would shift the rest of the stream. A hash that was not built is a null
        // pointer and adds nothing.
        auto count = [&](List** b) {
            if (b)
                for (uint32_t i = 0; i < n->bucket_count; i++)
                    for (List* l = b[i]; l; l = l->next) c++;
        };
        count(n->const_hash);
        count(n->param_hash);
        // NULL elements are kept as marks and counters outside the hashes, so they are gathered
        // here into one flag.
        bool has_null = n->const_null || n->null_count > 0;
        head(EV_IN, n->type);
        put1(p, n->not_in);
        put4(p, n->arg_type);
        node(n->arg);
        // With three constants, one parameter value and two NULL elements, c is 4 and 5 is sent:
        // the four values, then a single NULL.
        put4(p, c + (has_null ? 1 : 0));
        auto send = [&](List** b) {
            if (b)
                for (uint32_t i = 0; i < n->bucket_count; i++)
                    for (List* l = b[i]; l; l = l->next) rpc_send_var(p, (LMVar*)l->datum.ptr);
        };
        send(n->const_hash);
        send(n->param_hash);
        if (has_null) {
            // A zeroed cell lacks VAR_NOT_NULL, which is what makes it NULL.
            LMVar null{};
            rpc_send_var(p, &null);
        }
    }

    void vin(VInNode* n) {
        if (n->width <= 0 || n->width > PEXPR_LIST_MAX || n->row_count < 0) lm_raise(3, ERR_NO_SUPPORT);
        head(EV_VIN, n->type);
        put1(p, n->not_in);
        put2(p, n->width);
        for (int32_t i = 0; i < n->width; i++) {
            // The type goes ahead of its expression so that the reader can check that it has a
            // compare handler before it reads on.
            put4(p, n->args[i] ? n->args[i]->type : 0);
            node(n->args[i]);
        }
        put4(p, n->row_count);
        // Items go row by row as constants with their own heads: a width of 2 and 3 rows give six
        // of them. The reader takes them back with one list call per row.
        for (int32_t r = 0; r < n->row_count; r++)
            for (int32_t i = 0; i < n->width; i++) {
                Eval* item = n->rows[r][i];
                // An item is computed here, so it must exist and must not depend on a row.
                if (!item || reads_row(item)) lm_raise(3, ERR_NO_SUPPORT);
                value_of(item);
            }
    }
};

// ---- reading ---------------------------------------------------------------

struct Reader {
    RpcPipe* p;
    // Counts nested nodes as the Writer does and bounds the recursion, since the depth is set by
    // the incoming stream.
    int depth = 0;

    // Expects n to have passed count_of already. At least one slot is allocated, so an empty list
    // still has a valid array.
    Eval** list(int32_t n) {
        Eval** a = (Eval**)mc_alloc0(curr_mem(), (uint32_t)sizeof(Eval*) * (n > 0 ? n : 1));
        for (int32_t i = 0; i < n; i++) a[i] = node();
        return a;
    }

    // Reads a bare value record without a head. The type comes from the node's head, or from the
    // operand type for the elements of an IN list.
    Eval* constant(int32_t type) {
        auto* c = node_of<ConstEval>(EV_CONST, type);
        rpc_read_var(p, &c->value);
        return c;
    }

    Eval* node() {
        uint16_t code = get2(p);
        // The type is read even when the code is 0, because an absent node also takes four bytes;
        // returning earlier would leave two of them for the next read.
        int32_t type = (int16_t)get2(p);
        if (code == 0) return nullptr;
        if (++depth > PEXPR_DEPTH_MAX) bad();
        Eval* e = body(code, type);
        depth--;
        return e;
    }

    // An operand the evaluator computes without a null test: absent, it
    // would be followed as a null pointer.
    Eval* operand() {
        Eval* e = node();
        if (!e) bad();
        return e;
    }

    Eval* body(uint16_t code, int32_t type) {
        MemCtx* mem = curr_mem();
        // Fields must be read in the order in which Writer::body wrote them. Nodes that come from
        // a make_ function get their type set afterwards, so that the sender's result type holds.
        switch (code) {
            case EV_CONST: return constant(type);
            case EV_CUR_COL: {
                auto* f = node_of<FieldVal>(EV_CUR_COL, type);
                f->column = (int16_t)get2(p);
                f->length = get4(p);
                f->from_charset = get4(p);
                f->to_charset = get4(p);
                // Pseudo-columns are negative (catalog/table.h).
                if (f->column < PSEUDO_F || f->column > MAX_ROW_COLS_PEXPR) bad();
                return f;
            }
            case EV_KEY_COL: {
                auto* k = node_of<KeyRowCol>(EV_KEY_COL, type);
                k->key_count = (int16_t)get2(p);
                k->key_column = (int16_t)get2(p);
                k->from_charset = get4(p);
                k->to_charset = get4(p);
                // The key column counts from 0: a key of 3 columns admits 0 to 2, and a key count
                // of 0 is refused because no column lies below it.
                if (k->key_count < 0 || k->key_count > PEXPR_KEY_MAX || k->key_column < 0 ||
                    k->key_column >= k->key_count)
                    bad();
                return k;
            }
            case EV_PRIOR_COL:
            case EV_LTREE_COL:
            case EV_CBY_ROOT:
            case EV_CBY_PATH: {
                auto* h = node_of<HierCol>(code, type);
                h->column = (int16_t)get2(p);
                // Unlike a current-row column, a hierarchical column may not be a pseudo-column,
                // so negative numbers are refused.
                if (h->column < 0 || h->column > MAX_ROW_COLS_PEXPR) bad();
                // The separator is on the wire for this code alone. Reading it for the others
                // would consume bytes of the next node.
                if (code == EV_CBY_PATH) rpc_read_var(p, &h->separator);
                return h;
            }
            case CODE_FROZEN_REF:
                // An operator of the sender's plan: only a job rebuilt with
                // that plan knows it.
                lm_raise(3, ERR_NO_SUPPORT);
                return nullptr;
            case EV_FUNCALL: {
                int32_t no = get2(p);
                int32_t n = count_of(get2(p), PEXPR_LIST_MAX);
                // Methods travel as numbers and are looked up in this node's registry, so both
                // nodes must number them alike. An unknown number is refused before the arguments
                // are read.
                Method* m = get_method(no);
                if (!m) bad();
                TypeID* types = (TypeID*)mc_alloc0(mem, (uint32_t)sizeof(TypeID) * (n > 0 ? n : 1));
                Eval** args = (Eval**)mc_alloc0(mem, (uint32_t)sizeof(Eval*) * (n > 0 ? n : 1));
                for (int32_t i = 0; i < n; i++) {
                    // Types and arguments alternate on the wire, so the two arrays are filled in
                    // one loop.
                    types[i] = get4(p);
                    args[i] = node();
                }
                Eval* f = make_funcall_node(mem, m, args, n, 0, types);
                f->type = type;
                return f;
            }
            case EV_CAST:
            case EV_XMLCAST: {
                Eval* arg = node();
                // These reads stay separate statements. As arguments of the make_ call they would
                // run in an order the language does not fix, and the fields could be swapped.
                TypeID from = get4(p), to = get4(p);
                int32_t mod = get4(p);
                Eval* c = code == EV_CAST ? make_cast_node(mem, arg, from, to, mod)
                                          : make_xmlcast_node(mem, arg, from, to, mod);
                c->type = type;
                return c;
            }
            case EV_OPER: {
                int32_t no = get2(p);
                Operator* op = get_operator(no);
                if (!op) bad();
                // Read one by one for the same reason: left, right and third must leave the pipe
                // in that order. Any of them may be null, as for an operator with one operand.
                Eval* l = node();
                Eval* r = node();
                Eval* t = node();
                Eval* o = make_oper_node(mem, op, l, r, t);
                o->type = type;
                return o;
            }
            case EV_BOOL_TEST: {
                int32_t test = (int16_t)get2(p);
                auto* b = node_of<BoolTest>(EV_BOOL_TEST, type);
                b->test = test;
                b->arg = operand();
                return b;
            }
            case EV_ISNULL:
            case EV_NOTNULL:
            case EV_NOT: {
                auto* u = node_of<UnaryNode>(code, type);
                u->arg = operand();
                return u;
            }
            case EV_AND:
            case EV_OR: {
                auto* b = node_of<BinaryNode>(code, type);
                b->left = operand();
                b->right = operand();
                return b;
            }
            case EV_MAX:
            case EV_MIN: {
                auto* m = node_of<MaxMinNode>(code, type);
                m->left = operand();
                m->right = operand();
                // The handler comes from the node's result type, the type both sides are compared
                // in.
                m->cmp = cmp_of(type);
                return m;
            }
            case EV_COALESCE:
            case EV_LEAST:
            case EV_GREATEST: {
                auto* l = node_of<ListNode>(code, type);
                l->argc = count_of(get2(p), PEXPR_LIST_MAX);
                l->args = list(l->argc);
                // COALESCE compares nothing, so it accepts a type without a compare handler, which
                // LEAST and GREATEST refuse.
                l->cmp = code == EV_COALESCE ? nullptr : cmp_of(type);
                return l;
            }
            case EV_CASE: {
                int32_t n = count_of(get2(p), PEXPR_LIST_MAX);
                WhenNode* first = nullptr;
                // Points at the link to fill next, so branches are appended in stream order. The
                // order matters, since a CASE takes the first branch whose condition holds.
                WhenNode** at = &first;
                for (int32_t i = 0; i < n; i++) {
                    auto* w = (WhenNode*)mc_alloc0(mem, sizeof(WhenNode));
                    w->cond = node();
                    w->result = node();
                    *at = w;
                    at = &w->next;
                }
                Eval* else_arg = node();
                Eval* c = make_case_node(mem, first, else_arg);
                c->type = type;
                return c;
            }
            case EV_NVL: {
                auto* v = node_of<NvlEval>(code, type);
                v->arg = node();
                v->if_null = node();
                v->if_not_null = node();
                return v;
            }
            case EV_IF: {
                auto* v = node_of<IfNode>(code, type);
                v->cond = node();
                v->then_arg = node();
                v->else_arg = node();
                return v;
            }
            case EV_IN: {
                bool not_in = get1(p) != 0;
                TypeID arg_type = get4(p);
                Eval* arg = node();
                // The limit is sixteen times that of an ordinary list; the rows of a row IN have
                // the same one.
                int32_t c = count_of(get4(p), PEXPR_LIST_MAX * 16);
                Eval** elems = (Eval**)mc_alloc0(mem, (uint32_t)sizeof(Eval*) * (c > 0 ? c : 1));
                // The elements carry no heads of their own. Parameter values of the sender arrive
                // as plain constants, so the rebuilt list is right for that one execution only.
                for (int32_t i = 0; i < c; i++) elems[i] = constant(arg_type);
                Eval* n = make_in_list(mem, arg, arg_type, elems, c, not_in);
                n->type = type;
                return n;
            }
            case EV_VIN: {
                bool not_in = get1(p) != 0;
                int32_t w = count_of(get2(p), PEXPR_LIST_MAX);
                // A row without columns has nothing to compare. Refusing it also keeps the
                // allocations below from being empty.
                if (w == 0) bad();
                TypeID* types = (TypeID*)mc_alloc0(mem, (uint32_t)sizeof(TypeID) * w);
                Eval** args = (Eval**)mc_alloc0(mem, (uint32_t)sizeof(Eval*) * w);
                for (int32_t i = 0; i < w; i++) {
                    types[i] = get4(p);
                    // Called for its refusal only; the handler it returns is not kept here.
                    cmp_of(types[i]);
                    args[i] = node();
                }
                int32_t r = count_of(get4(p), PEXPR_LIST_MAX * 16);
                Eval*** rows = (Eval***)mc_alloc0(mem, (uint32_t)sizeof(Eval**) * (r > 0 ? r : 1));
                for (int32_t k = 0; k < r; k++) rows[k] = list(w);
                Eval* v = make_vin_rows(mem, args, types, w, rows, r, not_in);
                v->type = type;
                return v;
            }
            case EV_GROUPING:
            case EV_GROUPING_ID: {
                uint32_t mask = (uint32_t)get4(p);
                int32_t n = count_of((int16_t)get2(p), 64);
                uint32_t* bits = (uint32_t*)mc_alloc0(mem, (uint32_t)sizeof(uint32_t) * (n > 0 ? n : 1));
                for (int32_t i = 0; i < n; i++) bits[i] = (uint32_t)get4(p);
                auto* g = node_of<GroupingEval>(code, type);
                g->mask = mask;
                g->argc = n;
                g->bits = bits;
                // The operand follows the bit words on the wire, so it is read after them.
                g->arg = node();
                return g;
            }
            case EV_JSON_VALUE: {
                auto* j = node_of<JsonValueEval>(code, type);
                j->doc_type = get4(p);
                j->path_type = get4(p);
                j->ret_len = get4(p);
                j->doc = node();
                j->path = node();
                j->on_empty = node();
                j->on_error = node();
                return j;
            }
            case EV_MEMBER_OF: {
                auto* m = node_of<MemberOfEval>(code, type);
                m->value_type = get4(p);
                m->value = node();
                m->json = node();
                return m;
            }
            default:
                bad();
                return nullptr;
        }
    }

    // The highest column number accepted from the stream, for current-row and hierarchical columns
    // alike.
    static constexpr int MAX_ROW_COLS_PEXPR = 2047;
};

}  // namespace

namespace {

// A LOB-form value (BLOB, CLOB, JSON, arrays): the cell of a 16-byte
// descriptor, the descriptor in the owned form without an address (kind '+',
// the character set, the body length, a zero data word), then the body; a
// stored LOB's body is read from its store first. The marshalling's form.
void send_lob_value(RpcPipe* p, const LMVar* v) {
    uint32_t n = 0;
    uint8_t charset = 0;
    // Receives the body when it has to be read from its store. The body may then lie in it, so it
    // is released only after the last send, or on an error.
    LMVar loaded{};
    const char* body = lob_cell_body(v, &n, &charset, &loaded);
    try {
        // Tested before the first byte is sent, so a refused value leaves no partial record on the
        // pipe.
        if (n > (uint32_t)PEXPR_VAL_MAX) lm_raise(3, ERR_NO_SUPPORT);
        LMVar img{};
        // The cell's length is that of the descriptor, not of the body. A body of 300 bytes goes
        // as a cell with length 16, a descriptor with length 300 and then the 300 bytes.
        img.len = sizeof(Blob);
        img.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        // Zeroed so that the data word carries no address of this process; read_lob_value refuses
        // any descriptor where it is not 0.
        Blob wire{};
        wire.kind[0] = LOB_OWNED;
        wire.charset = charset;
        wire.length = n;
        rpc_send(p, &img, (int)sizeof img);
        rpc_send(p, &wire, (int)sizeof wire);
        if (n) rpc_send(p, body, (int)n);
    } catch (...) {
        ReleaseVar(&loaded);
        throw;
    }
    ReleaseVar(&loaded);
}

// Only the form send_lob_value writes: a 16-byte out-of-line descriptor
// cell, the owned kind without an address, a body within the value bound.
void read_lob_value(RpcPipe* p, const LMVar& img, LMVar* v) {
    if (!(img.flags & VAR_OUT_LINE) || img.len != sizeof(Blob)) bad();
    Blob d;
    rpc_read(p, &d, (int)sizeof d);
    // The length is checked before it sizes the allocation, which also keeps n + 1 from
    // overflowing.
    if (blob_kind(&d) != LOB_OWNED || d.lob_id != 0 || d.length > (uint32_t)PEXPR_VAL_MAX) bad();
    uint32_t n = d.length;
    // One byte more than the body, for the closing zero. It also makes the allocation non-empty
    // for an empty body.
    char* body = (char*)mc_alloc(curr_mem(), n + 1);
    try {
        rpc_read(p, body, (int)n);
    } catch (...) {
        mc_free(body);
        throw;
    }
    body[n] = 0;
    // The old value is dropped only after the whole body has arrived, so a failed read leaves v as
    // it was.
    ReleaseVar(v);
    memset(v, 0, sizeof *v);
    set_lob_taken(v, body, n);
    // Set last, because set_lob_taken is not given the character set.
    lob_of(v)->charset = d.charset;
}

}  // namespace

// Writes the cell image and then, for out-of-line data, the bytes themselves. An integer is the
// cell alone; a text of 20 bytes is a cell with length 20 and a zero value, followed by the 20
// bytes.
void rpc_send_var(RpcPipe* p, const LMVar* v) {
    // A copy, so that clearing the addresses below does not touch the caller's value.
    LMVar img = *v;
    bool null = !(img.flags & VAR_NOT_NULL);
    // A NULL may still carry old flags or a length. They are wiped so that the reader expects no
    // data after the cell.
    if (null) {
        img.flags = 0;
        img.len = 0;
        img.value.u8 = 0;
    } else if (img.flags & VAR_DESC) {
        if (lob_form_cell(v)) return send_lob_value(p, v);
        // An object value (a procedural object, varray or nested table) is
        // a graph of this process's memory: it does not travel as a cell.
        lm_raise(3, ERR_NO_SUPPORT);
    }
    bool out = !null && (img.flags & VAR_OUT_LINE);
    if (out && img.len > (uint32_t)PEXPR_VAL_MAX) lm_raise(3, ERR_NO_SUPPORT);
    // The value of an out-of-line cell is a pointer into this process, so it is cleared; the
    // reader sets its own.
    if (out) img.value.u8 = 0;
    img.buf = nullptr;
    img.buf_size = 0;
    img.flags2 = 0;
    rpc_send(p, &img, (int)sizeof img);
    if (out && img.len) rpc_send(p, var_data(v), (int)img.len);
}

// v must be a zeroed or live cell, because its old content is released before the new one is
// stored.
void rpc_read_var(RpcPipe* p, LMVar* v) {
    LMVar img;
    rpc_read(p, &img, (int)sizeof img);
    // Buffer fields from the wire mean nothing in this process. Cleared, they cannot end up in v
    // as a buffer it owns.
    img.buf = nullptr;
    img.buf_size = 0;
    img.flags2 = 0;
    if (!(img.flags & VAR_NOT_NULL)) {
        ReleaseVar(v);
        memset(v, 0, sizeof *v);
        return;
    }
    if (img.flags & VAR_DESC) return read_lob_value(p, img, v);
    if (!(img.flags & VAR_OUT_LINE)) {
        // Inline data lie in the 8 bytes of the value itself, so a larger length contradicts the
        // flags.
        if (img.len > 8) bad();
        ReleaseVar(v);
        *v = img;
        return;
    }
    if (img.len > (uint32_t)PEXPR_VAL_MAX) bad();
    ReleaseVar(v);
    memset(v, 0, sizeof *v);
    // A value marked out of line may still be short: 5 bytes are read into the cell itself and
    // VAR_OUT_LINE is left off.
    if (img.len <= 8) {
        // Short data arrive inline.
        rpc_read(p, v->value.bytes, (int)img.len);
        // Length and flags are set after the read. If the read fails, v is still the zeroed cell,
        // a NULL.
        v->len = img.len;
        v->flags = VAR_NOT_NULL;
        return;
    }
    char* b = (char*)mc_alloc(curr_mem(), img.len + 1);
    rpc_read(p, b, (int)img.len);
    b[img.len] = 0;
    // The buffer is entered in v only once it is filled. The buf field and the data pointer hold
    // the same address, and buf_size counts the closing zero that len leaves out.
    v->buf = b;
    v->buf_size = img.len + 1;
    v->value.ptr = b;
    v->len = img.len;
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
}

// A null key goes out as a count of 0 and comes back from rpc_read_key as a key without cells, not
// as a null pointer.
void rpc_send_key(RpcPipe* p, const Key* k) {
    int32_t n = k ? k->num : 0;
    if (n < 0 || n > PEXPR_KEY_MAX) lm_raise(3, ERR_NO_SUPPORT);
    put2(p, n);
    LMVar null{};
    for (int32_t i = 0; i < n; i++) {
        const KeyCell& c = k->cells[i];
        put2(p, c.type_id);
        put2(p, c.bound);
        // A value record is sent for each cell, a NULL where the cell has a bound mark or no
        // value, so that the reader needs no case of its own.
        rpc_send_var(p, c.bound || !c.val ? &null : c.val);
    }
}

Key* rpc_read_key(RpcPipe* p, int max_cols) {
    int32_t n = (int16_t)get2(p);
    // The caller's own column limit applies besides the format's.
    if (n < 0 || n > max_cols || n > PEXPR_KEY_MAX) bad();
    MemCtx* mem = curr_mem();
    // The key and its cells are one block, and the values the cells point to are a second one.
    // Both are zeroed, so rpc_read_var finds nothing to release in them.
    Key* k = (Key*)mc_alloc0(mem, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (n > 0 ? n : 1)));
    LMVar* cells = (LMVar*)mc_alloc0(mem, (uint32_t)sizeof(LMVar) * (n > 0 ? n : 1));
    k->num = n;
    for (int32_t i = 0; i < n; i++) {
        KeyCell& c = k->cells[i];
        c.type_id = get2(p);
        // Signed, since -1 is a valid mark; it arrives as 0xFFFF.
        c.bound = (int16_t)get2(p);
        if (c.bound < -1 || c.bound > 1) bad();
        // Set for every cell, so a cell sent without a value points to a NULL value here and is
        // not a null pointer itself.
        c.val = &cells[i];
        rpc_read_var(p, c.val);
    }
    return k;
}

// A null expression is allowed and is written as an absent node, which rpc_read_eval returns as a
// null pointer.
void rpc_send_eval(char* work, RpcPipe* p, Eval* e, bool freeze) {
    Writer w{work, p, freeze};
    w.node(e);
}

// The tree is built in the current memory context, so it lives no longer than that context.
Eval* rpc_read_eval(RpcPipe* p) {
    Reader r{p};
    return r.node();
}

void rpc_send_charset(RpcPipe* p) {
    Thd* t = curr_thd();
    // A thread bound to no database reads text in the catalog's set.
    uint32_t id = t && t->charset ? t->charset->index : lm_charset_utf8_general_ci.index;
    rpc_send(p, &id, 4);
}

void rpc_read_charset(RpcPipe* p) {
    uint32_t id = 0;
    rpc_read(p, &id, 4);
    CharSet* cs = get_charset(id);
    // An unknown character set is refused before the thread is changed.
    if (!cs) bad();
    // Without a current thread the id has still been taken off the pipe, so the next read starts
    // at the right place.
    if (Thd* t = curr_thd()) t->charset = cs;
}
