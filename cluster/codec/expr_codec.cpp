// Expressions in call messages (plan_codec.h).
//
// Fields after the i16 tag and i16 result type, per tag:
//   890 column of one row of a two-input job's pair: i16 column, u16 side
//       (1 or 2)
//   891 current-row column: i16 column, i32 length, i16 0 (no attached
//       expression), u32 and u32 character sets (from, to)
//   892 index-entry key column: i16 key count, i16 key column, i32 aux,
//       u32 and u32 character sets
//   895 896 897 hierarchy columns: i16 column; 898: i16 column, the
//       separator's value record
//   899 operator output: i16 serial index, i16 column; 900 (the operator is
//       not in the message): i16 column, u16 its step
//   902 function call: i16 0 and i16 method number, or i16 1, u32 database
//       and u32 object of the routine; i16 n; n times i32 argument type (0:
//       none) and the argument. Without arguments: sent as a constant.
//   904 905 CAST, XMLCAST: operand, i32 from type, i32 to type, i32
//       modifier, data: the sender's date-time format (this server has no
//       session format: empty)
//   906 operator: i16 operator number, three operands (possibly null)
//   908 boolean test: i16 test, operand; 909 910 913: operand; 911 912,
//       914 915: two operands; 916 917 918: i16 n, n operands
//   928 ROWNUM: nothing (bound to its operator by the reader of the plan)
//   930 sublink, correlated or with operands (otherwise a constant): i16
//       serial index, i32 link kind, u8 correlated, u8 zero-when-empty, u8
//       hash-bound flag, u8 hash-bound byte, i32 mode, i32 comparison, the
//       sub-plan, i32 m and (m > 0) data of m i32 output columns, i32 and
//       the operands, i32 and the outputs, i32 and the key expressions, the
//       row filter
//   931 sublink column: i16 serial index, i16 column (of a sublink written
//       before it in the message; any other is refused)
//   932 CASE: i16 n, n times condition and result, the ELSE
//   933 934 NVL, IF: three expressions
//   935 constant: value record
//   938 IN: u8 NOT, i32 operand type, operand, u32 items c, u32 NULL items z,
//       the c - z other items as value records (every item, also for NOT IN
//       with a NULL, so that a match still gives FALSE)
//   939 row IN: u8 NOT, i32 width w, w operands, i32 rows r, r x w items
//       (an item that reads no row state is sent computed, as a constant)
//   940 941 GROUPING: u32 mask, i32 n, data of n i32 bits, operand
//   949 JSON_VALUE: i32 length, i32 document type, i32 path type, document,
//       path, ON EMPTY, ON ERROR
//   950 MEMBER OF: i32 value type, the JSON operand, the value
// Computed on the sending node and sent as a constant (935): 894 (the OLD
// row register), 926 927 (array members and constructors), 936 (COUNT(*)
// of a table), 937 (parameters), a call without arguments, an uncorrelated
// sublink; 926 and 927 only when they read no row state. Object values
// (951-953) are refused.
#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/routine.h"
#include "charset/charset.h"
#include "cluster/codec/codec_int.h"
#include "cluster/msg.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec/sublink.h"
#include "transaction/lock_mode.h"
#include "types/core/registry.h"
#include "types/datetime/dt_types.h"
#include "types/numeric/double.h"
#include "types/numeric/integer.h"
#include "types/numeric/numeric.h"

namespace codec {

namespace {
struct Wait {
    int32_t index;
    void** place;
    Eval* node;
};
struct ObjTab {
    void* slot[MSG_OBJ_MAX];
    uint8_t kind[MSG_OBJ_MAX];
    int32_t count;
    int32_t depth;
    std::vector<Wait> waits;
};
thread_local ObjTab tab;
}  // namespace

void bad() { lm_raise(3, ERR_DATA_FORMAT); __builtin_unreachable(); }

int32_t obj_register(void* obj) {
    if (tab.count >= MSG_OBJ_MAX) lm_raise(3, ERR_NO_SUPPORT);
    tab.slot[tab.count] = obj;
    tab.kind[tab.count] = OBJ_NONE;
    return tab.count++;
}

int32_t obj_find(void* obj) {
    for (int32_t i = 0; i < tab.count; i++)
        if (tab.slot[i] == obj) return i;
    return -1;
}

void obj_put(int32_t i, void* obj, ObjKind kind) {
    check(i >= 0 && i < MSG_OBJ_MAX && !tab.slot[i]);
    tab.slot[i] = obj;
    tab.kind[i] = kind;
    if (i >= tab.count) tab.count = i + 1;
}

void obj_map(int32_t i, void** place, Eval* node) {
    check(i >= 0 && i < MSG_OBJ_MAX);
    *place = nullptr;
    tab.waits.push_back({i, place, node});
}

Nest::Nest() {
    if (++tab.depth > MSG_NEST_MAX) {
        tab.depth--;
        bad();
    }
}
Nest::~Nest() { tab.depth--; }

int32_t count(MsgReader& r, int64_t n, int32_t max, int32_t min_bytes) {
    check(n >= 0 && n <= max && n * min_bytes <= r.left());
    return (int32_t)n;
}

TType* type_of(int32_t id, bool need_cmp, bool zero_ok) {
    if (id == 0 && zero_ok) return nullptr;
    check(id > 0);
    TType* t = get_type(id);
    check(t && (!need_cmp || t->cmp));
    return t;
}

int32_t charset(uint32_t n) {
    check(n == 0 || get_charset(n));
    return (int32_t)n;
}

Eval* need(Eval* e) {
    check(e != nullptr);
    return e;
}

void get_value(MsgReader& r, LMVar* cell, int32_t type) {
    r.var(cell);
    cell->flags2 = 0;
    if (var_is_null(cell)) {
        cell->flags = 0;
        cell->len = 0;
        cell->value.u8 = 0;
        return;
    }
    TType* t = type > 0 ? get_type(type) : nullptr;
    if (t && t->length > 0 && t->length <= 8) check(cell->len == (uint32_t)t->length);
}

void put_value(MsgWriter& w, const LMVar* cell) { w.put_var(cell); }

}  // namespace codec

using namespace codec;


const CmpFunc range_func[RANGE_FUNC_NUM] = {
    nullptr,
    w_date_cmp_datetime_op,
    w_int_cmp_int_op,
    w_doule_cmp_float_op,
    w_doule_cmp_int_op,
    w_numeric_cmp_int_op,
    w_int_cmp_numeric_op,
    w_numeric_cmp_r_op,
    w_r_cmp_numeric_op,
};

void msg_objs_reset() {
    memset(tab.slot, 0, sizeof tab.slot);
    memset(tab.kind, 0, sizeof tab.kind);
    tab.count = 0;
    tab.depth = 0;
    tab.waits.clear();
}

void msg_objs_finish() {
    for (const Wait& wt : tab.waits) {
        void* obj = tab.slot[wt.index];
        uint8_t k = tab.kind[wt.index];
        check(obj != nullptr);
        if (wt.node->tag == EV_SCAN_DATA) {
            check(k == OBJ_SCAN);
            auto* d = (ScanData*)wt.node;
            check(d->column >= 0 && d->column < ((Scan*)obj)->target_num);
        } else {
            check(k == OBJ_SUBLINK);
            auto* d = (SubLkRef*)wt.node;
            check(d->column >= 0 && d->column < ((SubLk*)obj)->output_count);
        }
        *wt.place = obj;
    }
    tab.waits.clear();
}

// ---- writing ------------------------------------------------------------------------

namespace {

// Whether the value of e depends on nothing but the execution's parameters
// and constants: it may be computed on the sending node.
int8_t reads_row(Eval* e, void*, void*) {
    switch (e->tag) {
        case EV_CUR_COL: case EV_PAIR_COL: case EV_KEY_COL: case EV_OLD_COL: case EV_PRIOR_COL: case EV_LTREE_COL:
        case EV_CBY_ROOT: case EV_CBY_PATH: case EV_SCAN_DATA: case EV_ROWNUM: case EV_SUBLINK:
        case EV_SUBLK_REF: case EV_GROUPING: case EV_GROUPING_ID: case EV_STEP_DATA:
            return 1;
        default: return -1;
    }
}
bool row_free(Eval* e) { return traver_check_eval(e, reads_row, nullptr, nullptr) < 0; }

void put_head(MsgWriter& w, int32_t tag, int32_t type) {
    if (type < INT16_MIN || type > INT16_MAX) lm_raise(3, ERR_NO_SUPPORT);
    w.put_i2((int16_t)tag);
    w.put_i2((int16_t)type);
}

void put_computed(char* work, MsgWriter& w, Eval* e) {
    LMVar v{};
    compute_expr(e, &v, work);
    try {
        put_head(w, EV_CONST, e->type);
        put_value(w, &v);
    } catch (...) {
        free_temp(&v);
        throw;
    }
    free_temp(&v);
}

void put_list(char* work, MsgWriter& w, Eval** list, int32_t n, bool i16) {
    if (i16) {
        if (n > INT16_MAX) lm_raise(3, ERR_NO_SUPPORT);
        w.put_i2((int16_t)n);
    } else {
        w.put_i4(n);
    }
    for (int32_t i = 0; i < n; i++) msg_put_eval(work, w, list[i]);
}

void put_sublink(char* work, MsgWriter& w, SubLk* s) {
    put_head(w, EV_SUBLINK, s->type);
    w.put_i2((int16_t)obj_register(s));
    w.put_i4(s->kind);
    w.put_u1(s->correlated);
    w.put_u1(s->zero_when_empty);
    w.put_u1(s->kind9_flag);
    w.put_u1(s->kind9_byte);
    w.put_i4(s->mode);
    w.put_i4(s->op);
    msg_put_plan(work, w, s->subplan);
    int32_t m = s->column_map ? s->result_count : 0;
    w.put_i4(m);
    if (m > 0) w.put_data(s->column_map, m * 4);
    put_list(work, w, s->operands, s->operand_count, false);
    put_list(work, w, s->outputs, s->output_count, false);
    put_list(work, w, s->key_exprs, s->key_exprs ? s->key_count : 0, false);
    msg_put_eval(work, w, s->row_filter);
}

void put_in(char* work, MsgWriter& w, InNode* n) {
    put_head(w, EV_IN, n->type);
    w.put_u1(n->not_in);
    w.put_i4(n->arg_type);
    msg_put_eval(work, w, n->arg);
    // The parameter items of this execution, read now.
    std::vector<LMVar> params;
    uint32_t nulls = n->const_null ? 1 : 0;
    try {
        for (List* c = n->params; c; c = c->next) {
            LMVar v{};
            compute_expr((Eval*)c->datum.ptr, &v, work);
            if (var_is_null(&v)) {
                nulls++;
                free_temp(&v);
            } else {
                params.push_back(v);
            }
        }
        std::vector<const LMVar*> vals;
        if (n->const_hash)
            for (uint32_t b = 0; b < n->bucket_count; b++)
                for (List* c = n->const_hash[b]; c; c = c->next) vals.push_back((LMVar*)c->datum.ptr);
        for (LMVar& v : params) vals.push_back(&v);
        w.put_u4((uint32_t)vals.size() + nulls);
        w.put_u4(nulls);
        for (const LMVar* v : vals) put_value(w, v);
    } catch (...) {
        for (LMVar& v : params) free_temp(&v);
        throw;
    }
    for (LMVar& v : params) free_temp(&v);
}

}  // namespace

void msg_put_evals(char* work, MsgWriter& w, Eval** list, int32_t n) { put_list(work, w, list, n, false); }

void msg_put_eval(char* work, MsgWriter& w, Eval* e) {
    if (!e) {
        w.put_i2(0);
        return;
    }
    switch (e->tag) {
        case EV_CUR_COL: {
            auto* n = (FieldVal*)e;
            put_head(w, e->tag, e->type);
            w.put_i2((int16_t)n->column);
            w.put_i4(n->length);
            w.put_i2(0);
            w.put_u4((uint32_t)n->from_charset);
            w.put_u4((uint32_t)n->to_charset);
            return;
        }
        case EV_KEY_COL: {
            auto* n = (KeyRowCol*)e;
            put_head(w, e->tag, e->type);
            w.put_i2(n->key_count);
            w.put_i2(n->key_column);
            w.put_i4(n->aux);
            w.put_u4((uint32_t)n->from_charset);
            w.put_u4((uint32_t)n->to_charset);
            return;
        }
        case EV_PRIOR_COL: case EV_LTREE_COL: case EV_CBY_ROOT: case EV_CBY_PATH: {
            auto* n = (HierCol*)e;
            put_head(w, e->tag, e->type);
            w.put_i2((int16_t)n->column);
            if (e->tag == EV_CBY_PATH) put_value(w, &n->separator);
            return;
        }
        case EV_SCAN_DATA: {
            auto* n = (ScanData*)e;
            int32_t i = obj_find(n->scan);
            if (i >= 0) {
                put_head(w, EV_SCAN_DATA, e->type);
                w.put_i2((int16_t)i);
                w.put_i2((int16_t)n->column);
            } else {
                put_head(w, EV_STEP_DATA, e->type);
                w.put_i2((int16_t)n->column);
                w.put_u2(n->scan ? n->scan->step : 0);
            }
            return;
        }
        case EV_PAIR_COL: {
            auto* n = (PairCol*)e;
            put_head(w, e->tag, e->type);
            w.put_i2((int16_t)n->column);
            w.put_u2(n->side);
            return;
        }
        case EV_STEP_DATA: {
            auto* n = (StepData*)e;
            put_head(w, e->tag, e->type);
            w.put_i2((int16_t)n->column);
            w.put_u2(n->step);
            return;
        }
        case EV_FUNCALL: {
            auto* n = (FuncCall*)e;
            if (n->argc <= 0) return put_computed(work, w, e);
            put_head(w, e->tag, e->type);
            if (n->is_user) {
                auto* p = (Procedure*)n->func;
                // A package member is known by its ordinal only. An
                // invoker's-rights function named in a view's text runs as
                // the view's owner, which the peer would not know: it would
                // run as the reader.
                if (!p || p->package || (n->rights_user && p->rights == 2)) lm_raise(3, ERR_NO_SUPPORT);
                w.put_i2(1);
                w.put_u4((uint32_t)p->head.db_id);
                w.put_u4((uint32_t)p->head.obj_id);
            } else {
                w.put_i2(0);
                w.put_i2((int16_t)n->method_no);
            }
            if (n->argc > INT16_MAX) lm_raise(3, ERR_NO_SUPPORT);
            w.put_i2((int16_t)n->argc);
            for (int i = 0; i < n->argc; i++) {
                w.put_i4(n->arg_types ? n->arg_types[i] : 0);
                msg_put_eval(work, w, n->args[i]);
            }
            return;
        }
        case EV_CAST: case EV_XMLCAST: {
            auto* n = (CastNode*)e;
            put_head(w, e->tag, e->type);
            msg_put_eval(work, w, n->arg);
            w.put_i4(n->from_type);
            w.put_i4(n->to_type);
            w.put_i4(n->typmod);
            w.put_data("", 0);
            return;
        }
        case EV_OPER: {
            auto* n = (OperEval*)e;
            put_head(w, e->tag, e->type);
            w.put_i2((int16_t)n->op_no);
            msg_put_eval(work, w, n->left);
            msg_put_eval(work, w, n->right);
            msg_put_eval(work, w, n->third);
            return;
        }
        case EV_BOOL_TEST: {
            auto* n = (BoolTest*)e;
            put_head(w, e->tag, e->type);
            w.put_i2((int16_t)n->test);
            msg_put_eval(work, w, n->arg);
            return;
        }
        case EV_ISNULL: case EV_NOTNULL: case EV_NOT:
            put_head(w, e->tag, e->type);
            msg_put_eval(work, w, ((UnaryNode*)e)->arg);
            return;
        case EV_AND: case EV_OR:
            put_head(w, e->tag, e->type);
            msg_put_eval(work, w, ((BinaryNode*)e)->left);
            msg_put_eval(work, w, ((BinaryNode*)e)->right);
            return;
        case EV_MAX: case EV_MIN:
            put_head(w, e->tag, e->type);
            msg_put_eval(work, w, ((MaxMinNode*)e)->left);
            msg_put_eval(work, w, ((MaxMinNode*)e)->right);
            return;
        case EV_COALESCE: case EV_LEAST: case EV_GREATEST: {
            auto* n = (ListNode*)e;
            put_head(w, e->tag, e->type);
            put_list(work, w, n->args, n->argc, true);
            return;
        }
        case EV_ARRAY_MEMBER: case EV_ARRAY_COMMON:
            // Computed here only when that gives the value every row would.
            if (!row_free(e)) lm_raise(3, ERR_NO_SUPPORT);
            return put_computed(work, w, e);
        case EV_OLD_COL: case EV_COUNT_STAR: case EV_PARAM: return put_computed(work, w, e);
        case EV_ROWNUM: put_head(w, e->tag, e->type); return;
        case EV_SUBLINK: {
            auto* s = (SubLk*)e;
            if (!s->correlated && s->operand_count == 0) return put_computed(work, w, e);
            return put_sublink(work, w, s);
        }
        case EV_SUBLK_REF: {
            auto* n = (SubLkRef*)e;
            // Only a sublink written before it in the message can be named.
            int32_t i = obj_find(n->sublk);
            if (i < 0) lm_raise(3, ERR_NO_SUPPORT);
            put_head(w, e->tag, e->type);
            w.put_i2((int16_t)i);
            w.put_i2((int16_t)n->column);
            return;
        }
        case EV_CASE: {
            auto* n = (CaseEval*)e;
            int32_t k = 0;
            for (WhenNode* x = n->whens; x; x = x->next) k++;
            if (k > INT16_MAX) lm_raise(3, ERR_NO_SUPPORT);
            put_head(w, e->tag, e->type);
            w.put_i2((int16_t)k);
            for (WhenNode* x = n->whens; x; x = x->next) {
                msg_put_eval(work, w, x->cond);
                msg_put_eval(work, w, x->result);
            }
            msg_put_eval(work, w, n->else_arg);
            return;
        }
        case EV_NVL: {
            auto* n = (NvlEval*)e;
            put_head(w, e->tag, e->type);
            msg_put_eval(work, w, n->arg);
            msg_put_eval(work, w, n->if_null);
            msg_put_eval(work, w, n->if_not_null);
            return;
        }
        case EV_IF: {
            auto* n = (IfNode*)e;
            put_head(w, e->tag, e->type);
            msg_put_eval(work, w, n->cond);
            msg_put_eval(work, w, n->then_arg);
            msg_put_eval(work, w, n->else_arg);
            return;
        }
        case EV_CONST:
            put_head(w, e->tag, e->type);
            put_value(w, &((ConstEval*)e)->value);
            return;
        case EV_IN: return put_in(work, w, (InNode*)e);
        case EV_VIN: {
            auto* n = (VInNode*)e;
            put_head(w, e->tag, e->type);
            w.put_u1(n->not_in);
            put_list(work, w, n->args, n->width, false);
            w.put_i4(n->row_count);
            for (int i = 0; i < n->row_count; i++)
                for (int j = 0; j < n->width; j++) {
                    Eval* x = n->rows[i][j];
                    if (x && x->tag != EV_CONST && row_free(x))
                        put_computed(work, w, x);
                    else
                        msg_put_eval(work, w, x);
                }
            return;
        }
        case EV_GROUPING: case EV_GROUPING_ID: {
            auto* n = (GroupingEval*)e;
            put_head(w, e->tag, e->type);
            w.put_u4(n->mask);
            w.put_i4(n->argc);
            w.put_data(n->bits, n->argc * 4);
            msg_put_eval(work, w, n->arg);
            return;
        }
        case EV_JSON_VALUE: {
            auto* n = (JsonValueEval*)e;
            put_head(w, e->tag, e->type);
            w.put_i4(n->ret_len);
            w.put_i4(n->doc_type);
            w.put_i4(n->path_type);
            msg_put_eval(work, w, n->doc);
            msg_put_eval(work, w, n->path);
            msg_put_eval(work, w, n->on_empty);
            msg_put_eval(work, w, n->on_error);
            return;
        }
        case EV_MEMBER_OF: {
            auto* n = (MemberOfEval*)e;
            put_head(w, e->tag, e->type);
            w.put_i4(n->value_type);
            msg_put_eval(work, w, n->json);
            msg_put_eval(work, w, n->value);
            return;
        }
        default:
            // Object values (951-953) and anything newer have no layout.
            lm_raise(3, ERR_NO_SUPPORT);
    }
}

// ---- reading ------------------------------------------------------------------------

namespace {

MemCtx* mem() { return curr_mem(); }

Eval** get_list(MsgReader& r, int32_t n, bool all_present) {
    if (n == 0) return nullptr;
    auto** a = (Eval**)mc_alloc0(mem(), (uint32_t)(sizeof(Eval*) * n));
    for (int32_t i = 0; i < n; i++) {
        a[i] = msg_get_eval(r);
        if (all_present) need(a[i]);
    }
    return a;
}

// The compare handler of an expression's type (none for a type without
// one, or for type 0), the type checked.
CmpFunc cmp_or_null(Eval* e) {
    TType* t = type_of(e->type, false, true);
    return t ? t->cmp : nullptr;
}

Eval* get_sublink(MsgReader& r, int32_t type) {
    int32_t index = r.i2();
    check(index >= 0 && index < MSG_OBJ_MAX);
    int32_t kind = r.i4();
    check(kind >= LK_EXISTS && kind <= LK_MULTI_IN);
    uint8_t correlated = r.u1();
    uint8_t zero_empty = r.u1();
    uint8_t hflag = r.u1();
    uint8_t hbyte = r.u1();
    check(correlated <= 1 && zero_empty <= 1 && hflag <= 1);
    int32_t mode = r.i4();
    check(mode >= 0 && mode <= 8);
    int32_t op = r.i4();
    check(op >= R_NONE && op <= R_NE);
    Scan* plan = msg_get_plan(r);
    check(plan != nullptr);
    int32_t m = count(r, r.i4(), 65535 / 4, 4);
    int32_t* map = nullptr;
    if (m > 0) {
        int32_t len = 0;
        map = (int32_t*)r.data(&len);
        check(len == m * 4);
    }
    int32_t nin = count(r, r.i4(), 65535, 2);
    Eval** operands = get_list(r, nin, true);
    int32_t nout = count(r, r.i4(), 65535, 2);
    Eval** outputs = get_list(r, nout, true);
    for (int32_t i = 0; i < m; i++) check(map[i] >= 0 && map[i] < nout);
    // The compare handlers, as the planner makes them: of the output each
    // slot compares (through the column map in the keyed mode), else of
    // the operand.
    int32_t nc = nin > nout ? nin : nout;
    auto* cmps = (CmpFunc*)mc_alloc0(mem(), (uint32_t)(sizeof(CmpFunc) * (nc > 0 ? nc : 1)));
    for (int32_t i = 0; i < nc; i++) {
        Eval* src = mode == 7 && i < m ? outputs[map[i]] : i < nout ? outputs[i] : operands[i];
        cmps[i] = cmp_or_null(src);
    }
    int32_t nkey = count(r, r.i4(), 65535, 2);
    Eval** keys = get_list(r, nkey, true);
    Eval* row_filter = msg_get_eval(r);
    // Kinds comparing operands with outputs need as many outputs.
    if (kind != LK_EXISTS && kind != LK_NOT_EXISTS && kind != LK_UNIQUE && kind != LK_SCALAR && kind != LK_ROW)
        check(nout >= nin);
    if (kind == LK_SCALAR) check(nout >= 1);
    int parser_int = hflag ? (0x10000 | hbyte) : hbyte;
    SubLk* s = make_sublink(mem(), (SubLkT)kind, (ROp)op, operands, outputs, cmps, nin, nout, plan, correlated,
                            parser_int, mode);
    if (mode == 6) check(nkey == 0 || nkey == nin);
    if (mode == 7) check(nkey <= nout);
    if (nkey > 0) {
        s->key_count = nkey;
        s->key_exprs = keys;
        s->key_cmps = (CmpFunc*)mc_alloc0(mem(), (uint32_t)(sizeof(CmpFunc) * (nkey + 1)));
        for (int32_t i = 0; i < nkey; i++) s->key_cmps[i] = cmp_or_null(keys[i]);
    }
    s->row_filter = row_filter;
    s->column_map = map;
    s->result_count = m;
    s->zero_when_empty = zero_empty;
    if (type != 0) type_of(type, false);
    s->type = type;
    obj_put(index, s, OBJ_SUBLINK);
    return s;
}

Eval* get_in(MsgReader& r) {
    uint8_t not_in = r.u1();
    check(not_in <= 1);
    int32_t arg_type = r.i4();
    type_of(arg_type, true);
    Eval* arg = need(msg_get_eval(r));
    uint32_t c = r.u4();
    uint32_t z = r.u4();
    check(z <= c);
    int32_t vals = count(r, (int64_t)(c - z), INT32_MAX, 34);
    int32_t n = (int32_t)c;
    auto** elems = (Eval**)mc_alloc0(mem(), (uint32_t)(sizeof(Eval*) * (n > 0 ? n : 1)));
    for (int32_t i = 0; i < vals; i++) {
        LMVar v{};
        get_value(r, &v, arg_type);
        check(!var_is_null(&v));
        elems[i] = make_const_node(mem(), &v, arg_type);
    }
    LMVar null_cell{};
    for (int32_t i = vals; i < n; i++) elems[i] = make_const_node(mem(), &null_cell, arg_type);
    return make_in_list(mem(), arg, arg_type, elems, n, not_in);
}

}  // namespace

Eval** msg_get_evals(MsgReader& r, int32_t& n, int32_t max) {
    n = count(r, r.i4(), max, 2);
    return get_list(r, n, false);
}

Eval* msg_get_eval(MsgReader& r) {
    Nest nest;
    int32_t tag = r.i2();
    if (tag == 0) return nullptr;
    int32_t type = r.i2();
    switch (tag) {
        case EV_CUR_COL: {
            int32_t column = r.i2();
            int32_t length = r.i4();
            check(r.i2() == 0);
            int32_t from = charset(r.u4());
            int32_t to = charset(r.u4());
            type_of(type, false);
            auto* n = (FieldVal*)make_field_val(mem(), column, type, from, to);
            n->length = length;
            return n;
        }
        case EV_KEY_COL: {
            int32_t kc = r.i2();
            int32_t col = r.i2();
            int32_t aux = r.i4();
            check(kc >= 1 && col >= 0 && col < kc);
            int32_t from = charset(r.u4());
            int32_t to = charset(r.u4());
            type_of(type, false);
            auto* n = (KeyRowCol*)make_key_row_col(mem(), col, kc, type, from, to);
            n->aux = aux;
            return n;
        }
        case EV_PRIOR_COL: case EV_LTREE_COL: case EV_CBY_ROOT: {
            int32_t column = r.i2();
            type_of(type, false, true);
            if (tag == EV_PRIOR_COL) return make_prior_col(mem(), column, type);
            if (tag == EV_LTREE_COL) return make_ltree_col(mem(), column, type);
            return make_connect_by_root(mem(), column, type);
        }
        case EV_CBY_PATH: {
            int32_t column = r.i2();
            LMVar sep{};
            get_value(r, &sep, 0);
            Eval* n = make_connect_by_path(mem(), column, &sep);
            n->type = type;
            type_of(type, false, true);
            return n;
        }
        case EV_SCAN_DATA: {
            int32_t index = r.i2();
            int32_t column = r.i2();
            type_of(type, false, true);
            auto* n = (ScanData*)make_scan_data(mem(), nullptr, column, type);
            obj_map(index, (void**)&n->scan, n);
            return n;
        }
        case EV_PAIR_COL: {
            int32_t column = r.i2();
            uint16_t side = r.u2();
            check(column >= 0 && (side == 1 || side == 2));
            type_of(type, false, true);
            return make_pair_col(mem(), side, column, type);
        }
        case EV_STEP_DATA: {
            int32_t column = r.i2();
            uint16_t step = r.u2();
            check(column >= 0);
            type_of(type, false, true);
            // Room for a column of the current row: a job binds the node in
            // place to the column of its input row (ej_bind_step_data).
            auto* n = (StepData*)mc_alloc0(mem(), (uint32_t)std::max(sizeof(StepData), sizeof(FieldVal)));
            n->tag = EV_STEP_DATA;
            n->type = type;
            n->column = column;
            n->step = step;
            return n;
        }
        case EV_FUNCALL: {
            int32_t kind = r.i2();
            check(kind == 0 || kind == 1);
            void* fn = nullptr;
            Method* m = nullptr;
            if (kind == 1) {
                int32_t db = (int32_t)r.u4();
                int32_t id = (int32_t)r.u4();
                Procedure* (*open)(int, int, LockT) = open_procedure;
                if (!open) lm_raise(3, ERR_NO_SUPPORT);
                Procedure* p = open(db, id, LOCK_S);
                check(p != nullptr && p->ret_type);
                fn = p;
            } else {
                int32_t no = r.i2();
                check(no >= 1 && no <= buildin_mthd_num);
                m = buildin_mthds[no - 1];
                check(m && m->number == no && m->fn);
            }
            int32_t argc = count(r, r.i2(), 4096, 6);
            check(argc >= 1);
            auto* types = (TypeID*)mc_alloc0(mem(), (uint32_t)(sizeof(TypeID) * argc));
            auto** args = (Eval**)mc_alloc0(mem(), (uint32_t)(sizeof(Eval*) * argc));
            for (int32_t i = 0; i < argc; i++) {
                types[i] = r.i4();
                type_of(types[i], false, true);
                args[i] = need(msg_get_eval(r));
            }
            type_of(type, false, true);
            auto* n = (FuncCall*)make_funcall_node(mem(), m, args, argc, kind, types);
            n->type = type;
            if (kind == 1) n->func = fn;
            return n;
        }
        case EV_CAST: case EV_XMLCAST: {
            Eval* arg = need(msg_get_eval(r));
            int32_t from = r.i4();
            int32_t to = r.i4();
            int32_t typmod = r.i4();
            type_of(from, false);
            type_of(to, false);
            int32_t flen = 0;
            r.data(&flen);  // the sender's date-time format: none in this server
            check(flen <= 64);
            type_of(type, false);
            Eval* n = tag == EV_CAST ? make_cast_node(mem(), arg, from, to, typmod)
                                     : make_xmlcast_node(mem(), arg, from, to, typmod);
            n->type = type;
            return n;
        }
        case EV_OPER: {
            int32_t no = r.i2();
            check(no >= 1 && no <= buildin_op_num);
            Operator* op = buildin_ops[no - 1];
            check(op && op->number == no && op->fn);
            Eval* left = msg_get_eval(r);
            Eval* right = msg_get_eval(r);
            Eval* third = msg_get_eval(r);
            bool prefix = !op->left_name || !op->left_name[0];
            if (prefix) {
                // A prefix operator (unary minus) has its operand on the
                // right, as the planner makes it (one on the left is taken
                // too).
                check((left || right) && (right || !third));
            } else {
                need(left);
                need(right);
            }
            type_of(type, false, true);
            Eval* n = make_oper_node(mem(), op, left, right, third);
            n->type = type;
            return n;
        }
        case EV_BOOL_TEST: {
            int32_t test = r.i2();
            check(test >= 0 && test <= 5);
            Eval* n = make_bool_test(mem(), need(msg_get_eval(r)), (BoolTestType)test);
            n->type = type;
            return n;
        }
        case EV_ISNULL: case EV_NOTNULL: case EV_NOT: {
            Eval* arg = need(msg_get_eval(r));
            Eval* n = tag == EV_ISNULL ? make_isnul(mem(), arg) : tag == EV_NOTNULL ? make_notnul(mem(), arg)
                                                                                    : make_bool_not(mem(), arg);
            n->type = type;
            return n;
        }
        case EV_AND: case EV_OR: {
            Eval* a = need(msg_get_eval(r));
            Eval* b = need(msg_get_eval(r));
            Eval* n = tag == EV_AND ? make_bool_and(mem(), a, b) : make_bool_or(mem(), a, b);
            n->type = type;
            return n;
        }
        case EV_MAX: case EV_MIN: {
            Eval* a = need(msg_get_eval(r));
            Eval* b = need(msg_get_eval(r));
            CmpFunc cmp = type_of(type, true)->cmp;
            Eval* n = tag == EV_MAX ? make_max(mem(), cmp, a, b) : make_min(mem(), cmp, a, b);
            n->type = type;
            return n;
        }
        case EV_COALESCE: case EV_LEAST: case EV_GREATEST: {
            int32_t n = count(r, r.i2(), INT16_MAX, 2);
            check(n >= 1);
            Eval** args = get_list(r, n, true);
            Eval* e;
            if (tag == EV_COALESCE) {
                type_of(type, false, true);
                e = make_coalesce_args(mem(), args, n);
            } else {
                e = make_least_args(mem(), type_of(type, true)->cmp, args, n, tag == EV_GREATEST);
            }
            e->type = type;
            return e;
        }
        case EV_ROWNUM: {
            Eval* n = make_rownum_node(mem(), nullptr);
            n->type = type;
            return n;
        }
        case EV_SUBLINK: return get_sublink(r, type);
        case EV_SUBLK_REF: {
            int32_t index = r.i2();
            int32_t column = r.i2();
            // -1: a sublink outside the message, which nothing here can read.
            check(index >= 0);
            type_of(type, false, true);
            auto* n = (SubLkRef*)mc_alloc0(mem(), sizeof(SubLkRef));
            n->tag = EV_SUBLK_REF;
            n->type = type;
            n->column = column;
            obj_map(index, (void**)&n->sublk, n);
            return n;
        }
        case EV_CASE: {
            int32_t k = count(r, r.i2(), INT16_MAX, 4);
            WhenNode* first = nullptr;
            WhenNode** tail = &first;
            for (int32_t i = 0; i < k; i++) {
                auto* x = (WhenNode*)mc_alloc0(mem(), sizeof(WhenNode));
                x->cond = need(msg_get_eval(r));
                x->result = need(msg_get_eval(r));
                *tail = x;
                tail = &x->next;
            }
            Eval* n = make_case_node(mem(), first, msg_get_eval(r));
            n->type = type;
            return n;
        }
        case EV_NVL: {
            Eval* a = need(msg_get_eval(r));
            Eval* b = need(msg_get_eval(r));
            Eval* c = msg_get_eval(r);
            Eval* n = make_nvl_node(mem(), a, b, c);
            n->type = type;
            return n;
        }
        case EV_IF: {
            Eval* a = need(msg_get_eval(r));
            Eval* b = need(msg_get_eval(r));
            Eval* c = need(msg_get_eval(r));
            Eval* n = make_if_node(mem(), a, b, c);
            n->type = type;
            return n;
        }
        case EV_CONST: {
            type_of(type, false, true);
            LMVar v{};
            get_value(r, &v, type);
            return make_const_node(mem(), &v, type);
        }
        case EV_IN: {
            Eval* n = get_in(r);
            n->type = type;
            return n;
        }
        case EV_VIN: {
            uint8_t not_in = r.u1();
            check(not_in <= 1);
            int32_t width = count(r, r.i4(), 4096, 2);
            check(width >= 1);
            Eval** args = get_list(r, width, true);
            auto* types = (TypeID*)mc_alloc0(mem(), (uint32_t)(sizeof(TypeID) * width));
            for (int32_t j = 0; j < width; j++) {
                types[j] = args[j]->type;
                type_of(types[j], true);
            }
            int32_t rows = count(r, r.i4(), INT32_MAX / width, 2 * width);
            auto*** rv = (Eval***)mc_alloc0(mem(), (uint32_t)(sizeof(Eval**) * (rows > 0 ? rows : 1)));
            for (int32_t i = 0; i < rows; i++) rv[i] = get_list(r, width, true);
            Eval* n = make_vin_rows(mem(), args, types, width, rv, rows, not_in);
            n->type = type;
            return n;
        }
        case EV_GROUPING: case EV_GROUPING_ID: {
            uint32_t mask = r.u4();
            int32_t argc = count(r, r.i4(), 16383, 0);
            check(argc >= 1);
            int32_t len = 0;
            auto* bits = (uint32_t*)r.data(&len);
            check(len == argc * 4);
            Eval* arg = msg_get_eval(r);
            auto* n = (GroupingEval*)make_grouping_node(mem(), tag == EV_GROUPING_ID, arg, bits, argc);
            check(n->mask == mask);
            n->type = type;
            return n;
        }
        case EV_JSON_VALUE: {
            int32_t ret_len = r.i4();
            int32_t doc_type = r.i4();
            int32_t path_type = r.i4();
            type_of(doc_type, false);
            type_of(path_type, false);
            type_of(type, false);
            Eval* doc = need(msg_get_eval(r));
            Eval* path = need(msg_get_eval(r));
            Eval* on_empty = msg_get_eval(r);
            Eval* on_error = msg_get_eval(r);
            return make_json_value_node(mem(), type, ret_len, doc, doc_type, path, path_type, on_empty, on_error);
        }
        case EV_MEMBER_OF: {
            int32_t value_type = r.i4();
            type_of(value_type, false);
            Eval* json = need(msg_get_eval(r));
            Eval* value = need(msg_get_eval(r));
            Eval* n = make_member_of_node(mem(), value, value_type, json);
            n->type = type;
            return n;
        }
        default: bad();
    }
}

Eval* dup_eval(char* work, Eval* e, bool& ok) {
    ok = true;
    if (!e) return nullptr;
    MsgWriter w;
    w.begin(46);
    msg_objs_reset();
    try {
        msg_put_eval(work, w, e);
    } catch (LMEx&) {
        w.discard();
        msg_objs_reset();
        // A refusal means "cannot copy"; any other error is the tree's own.
        if (curr_thd()->err_index != ERR_NO_SUPPORT) throw;
        clear_thd_error();
        ok = false;
        return nullptr;
    }
    MsgBuff* m = w.close();
    // The payload joined over the buffers.
    int32_t total = 0;
    for (MsgBuff* b = m; b; b = b->next) total += (int32_t)(b->head.len - CALL_HEAD);
    auto* bytes = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)(total > 0 ? total : 1));
    int32_t at = 0;
    for (MsgBuff* b = m; b; b = b->next) {
        int32_t n = (int32_t)(b->head.len - CALL_HEAD);
        memcpy(bytes + at, b->data() + CALL_HEAD, (size_t)n);
        at += n;
    }
    free_udp_buff(m);
    Eval* copy = nullptr;
    try {
        MsgReader r(bytes, total);
        msg_objs_reset();
        copy = msg_get_eval(r);
        msg_objs_finish();
    } catch (...) {
        mc_free(bytes);
        msg_objs_reset();
        throw;
    }
    mc_free(bytes);
    msg_objs_reset();
    return copy;
}
