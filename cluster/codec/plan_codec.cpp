// Operator trees, index keys, window groups and grouping cores in call
// messages (plan_codec.h).
//
// Fields after the 12-byte operator header, per kind ("targets": i32 n and
// n expressions; "plan": an operator tree; "keys": a key-range list;
// "items": i32 k and data of k 48-byte compare items, their pointer fields
// zero; "aggregates": data of i32 registry numbers; "extra": per aggregate
// u8 n and n further arguments):
//   811 SeqScan: u32 database, u32 table, targets, keys (partition), keys
//       (sub-partition), filter, second filter, u8 flags (1 lock, 2 dirty
//       read). A scan with a partition clip is refused.
//   825 NestJoin: i32 join type, u8 materialise, u16 side, outer plan,
//       inner plan, targets, join filter, filter
//   826 HashJoin: i32 join type, outer plan, inner plan, i32 k, k pairs of
//       keys (outer, inner), targets, join filter, filter, u16 input
//   829 SetOper: i32 operation, u8 ALL, left plan, right plan, u16 input
//   830 SubQry: plan, targets, filter, stop condition, u8 single node, u16
//       input; its ROWNUM nodes count its rows
//   833 SortGroup: plan, i32 keys, i32 carried, i32 aggregates a, i32
//       ordering values, targets, items (the group order), aggregates, data
//       of a DISTINCT bytes, f64 rows, HAVING, per aggregate its items (or
//       i32 0), extra, u16 input
//   834 HashGroup: plan, i32 keys k, i32 carried, i32 aggregates a, targets,
//       data of k i32 key types, aggregates, f64 rows, HAVING, extra, u16
//       input
//   835 Aggr: plan, i32 aggregates a, i32 ordering values, targets (the
//       arguments), aggregates, data of a DISTINCT bytes, per aggregate its
//       items (or i32 0), extra, u16 input
//   836 OrderBy: plan, targets, items, i32 ties, u8 DISTINCT, u8 mark
//       bitmap, u16 input
//   837 Distinct: plan, i32 key count, targets, u32 buckets, u16 input
//   846 LevelTree: plan, i32 n and n stored fields, i32 k and k key pairs
//       (parent, child), START WITH, CONNECT BY, hierarchy filter, filter,
//       targets, u8 NOCYCLE, u8 reads PRIOR, items (ORDER SIBLINGS BY), u16
//       input
//   847 EjCollector: plan, targets
//   848 LimitScan: plan, i32 offset, i32 count, u16 input
//   813 BtIdxScan: u32 database, u32 table, u32 index, targets, keys
//       (partition), keys (sub-partition), keys (the index ranges), index
//       filter, filter, second filter, i32 index order (-1, 0, 1), i32 text
//       character set (0 or a registered one), u8 flags (1 lock, 2
//       uncommitted, 4 snapshot checked). A scan with a partition clip or of
//       a temporary table is refused; the reader opens the table and the
//       index again (5235, 5236 when either is gone).
// Every other kind (row-id, full-text and index-organised scans,
// index joins and links, grouping sets, windows, WITH references and the
// storage-level scans among them) has no layout here: the writer refuses it
// and the reader raises on it.
#include <cstring>
#include <vector>

#include "cluster/codec/codec_int.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/sublink.h"
#include "sql/exec/tab_scan.h"
#include "sql/query.h"
#include "types/core/registry.h"

using namespace codec;

namespace {
// The kind number is the first field of an operator on the wire, and the writer and the reader
// both switch on it. Both ends of a call must agree on the value.
constexpr int32_t K_BT_IDX_SCAN = 813;
// Both are raised while a plan is read, after the scan's fields have been taken from the message,
// with the table id or the index id as the argument.
enum { ERR_TAB_DROPPED = 1126, ERR_IDX_DROPPED = 1127 };  // 5235, 5236
}  // namespace

namespace codec {

// An aggregate travels as its 1-based place in buildin_aggrs, since a pointer means nothing to the
// other process. Comparing the slot with the pointer itself proves that the number leads back to
// this very object. An Aggre that merely carries a number in range would otherwise arrive as a
// different one. Null and out-of-range numbers are refused in the same way.
int32_t aggr_number(Aggre* a) {
    if (!a || a->number < 1 || a->number > buildin_aggr_num || buildin_aggrs[a->number - 1] != a)
        lm_raise(3, ERR_NO_SUPPORT);
    return a->number;
}

// The inverse of aggr_number: number 1 is slot 0. Zero fails the check, so a caller that uses 0
// for "no aggregate", as the window functions do, must test for it before calling. A slot that
// holds no aggregate is rejected as well.
Aggre* aggr_of(int32_t number) {
    check(number >= 1 && number <= buildin_aggr_num && buildin_aggrs[number - 1]);
    return buildin_aggrs[number - 1];
}

namespace {
// The compare item record of the wire.
#pragma pack(push, 1)
struct WireItem {
    uint64_t link;  // 0
    int32_t column;
    int32_t direction;
    uint32_t type;
    uint32_t pad;
    uint64_t compare;    // 0
    uint64_t range_cmp;  // 0: rebuilt from the number
    int32_t range_fn;
    uint8_t nulls_first;
    uint8_t pad2[3];
};
#pragma pack(pop)
// The records cross the wire as raw bytes, so this layout is the format: 8 for the link, 16 for
// four 32-bit fields, 16 for two function pointers and 8 for the rest. Moving or resizing a field
// needs the same change at both ends.
static_assert(sizeof(WireItem) == 48, "compare item record");
}  // namespace

// The chain is followed through next, so its items may be allocated apart, and is flattened into
// one data block in chain order. An empty chain writes the i32 0 and no data block at all;
// get_cmp_items relies on this and returns before it asks for one.
void put_cmp_items(MsgWriter& w, CmpItem* first) {
    std::vector<WireItem> v;
    for (CmpItem* k = first; k; k = k->next) {
        // The empty braces zero the record, so the padding and the pointer fields go out as zeros
        // and not as leftover stack bytes or local addresses.
        WireItem x{};
        x.column = k->column;
        x.direction = k->direction;
        x.type = (uint32_t)k->type;
        x.range_fn = k->range_fn;
        x.nulls_first = k->nulls_first;
        v.push_back(x);
    }
    // Tested before anything is written. The limit is in bytes, 48 for each item, and
    // get_cmp_items derives its largest count from the same constant.
    if (v.size() * sizeof(WireItem) > MSG_DATA_MAX) lm_raise(3, ERR_NO_SUPPORT);
    w.put_i4((int32_t)v.size());
    if (!v.empty()) w.put_data(v.data(), (int32_t)(v.size() * sizeof(WireItem)));
}

// Returns the first element of one array whose next pointers follow array order, so callers may
// walk it as a chain; n receives the length. With n zero the result is null. max_column is an
// exclusive bound: the number of expressions the items may refer to, which each caller takes from
// its own operator.
CmpItem* get_cmp_items(MsgReader& r, int32_t& n, int32_t max_column) {
    n = count(r, r.i4(), MSG_DATA_MAX / (int32_t)sizeof(WireItem), (int32_t)sizeof(WireItem));
    if (n == 0) return nullptr;
    int32_t len = 0;
    char* d = r.data(&len);
    // The count and the block length arrive separately and must agree: 3 items need exactly 144
    // bytes. Without this the loop could read past the block.
    check(len == n * (int32_t)sizeof(WireItem));
    auto* items = (CmpItem*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpItem) * n));
    for (int32_t i = 0; i < n; i++) {
        WireItem x;
        memcpy(&x, d + i * sizeof(WireItem), sizeof x);
        // The column is used later as an index into the operator's expressions, so it is bounded
        // here, where their number is known.
        check(x.column >= 0 && x.column < max_column);
        check(x.range_fn >= 0 && x.range_fn < RANGE_FUNC_NUM);
        check(x.nulls_first <= 1);
        CmpItem& k = items[i];
        k.column = x.column;
        // Any value of 1 or more becomes 1; zero and negative values become -1. Later code thus
        // meets just these two directions, whatever was sent.
        k.direction = x.direction >= 1 ? 1 : -1;
        k.type = (TypeID)x.type;
        // The compare function is looked up from the type number in this process's own registry.
        // The pointer field of the record is ignored.
        k.compare = type_of(k.type, true)->cmp;
        k.nulls_first = x.nulls_first;
        k.range_fn = x.range_fn;
        // Number 0 means no special range function, and the plain compare function of the type
        // takes its place. msg_get_wingrp applies the same rule, and the two should stay alike.
        k.range_cmp = x.range_fn ? range_func[x.range_fn] : k.compare;
        k.next = i + 1 < n ? &items[i + 1] : nullptr;
    }
    return items;
}

// Writes one count byte per aggregate even when the whole array is null, so the reader can take n
// counts without knowing whether there were arguments. For n = 3 and a null array the output is
// three zero bytes. The list is counted first because the count precedes the arguments, and more
// than 255 would not fit the byte.
void put_extra(char* work, MsgWriter& w, List** extra, int32_t n) {
    for (int32_t a = 0; a < n; a++) {
        List* l = extra ? extra[a] : nullptr;
        int32_t k = 0;
        for (List* c = l; c; c = c->next) k++;
        if (k > 255) lm_raise(3, ERR_NO_SUPPORT);
        w.put_u1((uint8_t)k);
        for (List* c = l; c; c = c->next) msg_put_eval(work, w, (Eval*)c->datum.ptr);
    }
}

// Reads what put_extra wrote. The result is null only for n = 0; otherwise it is an array of n
// lists in which an aggregate without further arguments keeps the null of the zeroed memory. An
// argument that is present in the count but null in the message is refused by need.
List** get_extra(MsgReader& r, int32_t n) {
    if (n == 0) return nullptr;
    auto** extra = (List**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(List*) * n));
    for (int32_t a = 0; a < n; a++) {
        int32_t k = r.u1();
        for (int32_t i = 0; i < k; i++) extra[a] = mc_lappend(curr_mem(), extra[a], need(msg_get_eval(r)));
    }
    return extra;
}

namespace {
// Visitor for bind_rownum: it points a ROWNUM node at the operator given and leaves nodes with
// other tags as they are.
int8_t rownum_to(Eval* e, void* op, void*) {
    if (e->tag == EV_ROWNUM) ((RownumNode*)e)->scan = (Scan*)op;
    return -1;
}
}  // namespace

// Links the ROWNUM nodes of an expression to the operator whose rows they count. An expression is
// read before its operator is constructed, so the link can only be made afterwards. Null is
// accepted because a filter or a stop condition may be absent.
void bind_rownum(Eval* e, Scan* op) {
    if (e) traver_check_eval(e, rownum_to, op, nullptr);
}

}  // namespace codec

// ---- key ranges -----------------------------------------------------------------------

void msg_put_ikey(char* work, MsgWriter& w, IKey* key) {
    // The key's own column count goes first, as a key may be shorter than the width of its range
    // list. A key of two columns, an expression and then IKEY_MAX, is written as 2, 0, the
    // expression, 1.
    w.put_i4(key->num);
    for (int32_t i = 0; i < key->num; i++) {
        void* c = key->cols[i];
        // IKEY_MIN and IKEY_MAX are marker values stored in place of an expression pointer. They
        // have to be recognised before the cast, since msg_put_eval would follow them as if they
        // pointed to an Eval.
        if (c == IKEY_MIN) {
            w.put_i4(-1);
        } else if (c == IKEY_MAX) {
            w.put_i4(1);
        } else {
            w.put_i4(0);
            msg_put_eval(work, w, (Eval*)c);
        }
    }
}

// Writes the ranges as alternating start and end keys, after the count and a common width. With no
// ranges only the count is written, and start and end are not touched, so they may be null then.
void msg_put_ikeys(char* work, MsgWriter& w, IKey* start, IKey* end, int32_t count) {
    w.put_i4(count);
    if (count <= 0) return;
    // The first start key sets the width, which the reader uses as the upper bound for the column
    // count of each key. Shorter keys are accepted; a longer one is refused here, because the
    // reader would reject it.
    int32_t width = start->num;
    w.put_i4(width);
    IKey* s = start;
    IKey* e = end;
    for (int32_t i = 0; i < count; i++) {
        if (s->num > width || e->num > width) lm_raise(3, ERR_NO_SUPPORT);
        msg_put_ikey(work, w, s);
        msg_put_ikey(work, w, e);
        // Keys are packed back to back and each one's size depends on its own column count, so
        // ordinary pointer arithmetic on IKey would land in the wrong place.
        s = ikey_next(s);
        e = ikey_next(e);
    }
}

namespace {
// One key read into the packed array at *at (room checked by the caller).
void get_ikey(MsgReader& r, std::vector<void*>& cols, int32_t width, int32_t& num) {
    // The columns are appended to one vector shared by the keys of that side, and num tells how
    // many of them belong to this key. pack_keys later splits the vector by these numbers.
    num = count(r, r.i4(), width, 4);
    for (int32_t i = 0; i < num; i++) {
        int32_t m = r.i4();
        if (m == -1)
            cols.push_back(IKEY_MIN);
        else if (m == 1)
            cols.push_back(IKEY_MAX);
        else {
            // The marker must be -1, 0 or 1; a fourth value means the stream is out of step. After
            // 0 an expression has to follow, and a null one is refused because a null column would
            // be neither a value nor an end marker.
            check(m == 0);
            cols.push_back(need(msg_get_eval(r)));
        }
    }
}

// Builds the packed form that ikey_next walks: 8 bytes of header and 8 per column, with no gaps
// between keys. The first pass adds up the size and the second fills it. For keys of 2 and 1
// columns that is 24 + 16 = 40 bytes, with the second key at offset 24. cols holds the columns of
// the keys end to end, so c runs on from one key to the next.
IKey* pack_keys(const std::vector<int32_t>& nums, const std::vector<void*>& cols) {
    size_t bytes = 0;
    for (int32_t n : nums) bytes += 8 + 8 * (size_t)n;
    auto* base = (char*)mc_alloc0(curr_mem(), (uint32_t)(bytes ? bytes : 8));
    char* at = base;
    size_t c = 0;
    for (int32_t n : nums) {
        auto* k = (IKey*)at;
        k->num = n;
        for (int32_t i = 0; i < n; i++) k->cols[i] = cols[c++];
        at += 8 + 8 * (size_t)n;
    }
    return (IKey*)base;
}
}  // namespace

// Returns the number of ranges. With none it leaves *start and *end unchanged, so callers set them
// to null beforehand. Keys are gathered in vectors first, because the packed size is known only
// after the last one; starts and ends, interleaved on the wire, end up in two separate blocks.
int32_t msg_get_ikeys(MsgReader& r, IKey** start, IKey** end, int32_t max_cols) {
    Nest nest;
    int32_t n = count(r, r.i4(), 1 << 20, 16);
    if (n == 0) return 0;
    int32_t width = count(r, r.i4(), max_cols, 0);
    std::vector<int32_t> snum, enm;
    std::vector<void*> scols, ecols;
    for (int32_t i = 0; i < n; i++) {
        int32_t a, b;
        get_ikey(r, scols, width, a);
        get_ikey(r, ecols, width, b);
        snum.push_back(a);
        enm.push_back(b);
    }
    *start = pack_keys(snum, scols);
    *end = pack_keys(enm, ecols);
    return n;
}

// ---- window groups and grouping cores ------------------------------------------------------

void msg_put_wingrp(char* work, MsgWriter& w, WindGrp* g) {
    // The expressions go first because the reader needs their number to check the column
    // references in the keys and functions that follow.
    msg_put_evals(work, w, g->exprs, g->expr_count);
    w.put_i4(g->part_count);
    w.put_i4(g->order_count);
    int32_t k = g->part_count + g->order_count;
    // The keys are a chain (the planner allocates each item on its own).
    CmpItem* it = g->keys;
    for (int32_t i = 0; i < k; i++, it = it->next) {
        // The two counts promise k items; a chain that ends sooner contradicts them and is
        // reported before it is followed through null.
        if (!it) lm_raise(3, ERR_DATA_FORMAT);
        CmpItem& c = *it;
        w.put_i4(c.type);
        w.put_i4(c.direction);
        w.put_i4(c.column);
        w.put_u1(c.nulls_first);
        w.put_i4(c.range_fn);
        // Without a key_types array the item's own type is sent instead. The reader can therefore
        // build the array whenever there are keys, with one entry per key.
        w.put_i4(g->key_types ? g->key_types[i] : c.type);
    }
    w.put_i4(g->fun_count);
    for (int32_t i = 0; i < g->fun_count; i++) {
        WindFun& f = g->funs[i];
        w.put_i4(f.kind);
        w.put_i4(f.arg_col);
        w.put_i4(f.default_col);
        w.put_i4(f.offset);
        w.put_i4(f.ntile);
        w.put_i4(f.frame_start);
        w.put_u1(f.peers);
        w.put_i4(f.frame_end);
        w.put_i4(f.frame_flags);
        // The default: u16 length and the bytes, 0 for NULL (an empty value
        // arrives as NULL).
        if (var_is_null(&f.const_default) || f.const_default.len == 0) {
            // A zero length has the same form as an empty data field, so the reader takes it
            // through r.data like a real value and finds len = 0.
            w.put_u2(0);
        } else {
            if (f.const_default.len > MSG_DATA_MAX || (f.const_default.flags & VAR_DESC)) lm_raise(3, ERR_NO_SUPPORT);
            w.put_data(var_data(&f.const_default), (int32_t)f.const_default.len);
        }
        // Zero can stand for "no aggregate" because aggr_number never returns less than 1.
        w.put_i4(f.aggre ? aggr_number(f.aggre) : 0);
        msg_put_eval(work, w, f.start_bound);
        msg_put_eval(work, w, f.end_bound);
        w.put_u1(f.distinct);
        msg_put_eval(work, w, f.start_off);
        msg_put_eval(work, w, f.end_off);
        // The single list is passed as an array of one, so it shares the layout of the aggregates'
        // extra arguments: a count byte and then the expressions.
        put_extra(work, w, &f.extra_args, 1);
    }
}

// Fills a group supplied by the caller. The arrays come from the current memory context and are
// built again here, including the compare pointers, which are looked up from type and function
// numbers. Clearing the group first matters: a message without keys or functions leaves those
// pointers null.
void msg_get_wingrp(MsgReader& r, WindGrp* g) {
    Nest nest;
    memset(g, 0, sizeof *g);
    int32_t ne = 0;
    g->exprs = msg_get_evals(r, ne);
    g->expr_count = ne;
    for (int32_t i = 0; i < ne; i++) need(g->exprs[i]);
    g->part_count = count(r, r.i4(), 4096, 0);
    g->order_count = count(r, r.i4(), 4096, 0);
    // Each count may be as large as 4096 by itself, but the sum is held to 4096 too. Counts of
    // 3000 and 2000 pass singly and fail together.
    int32_t k = count(r, (int64_t)g->part_count + g->order_count, 4096, 17);
    check(k <= ne);
    if (k > 0) {
        g->keys = (CmpItem*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpItem) * k));
        g->key_types = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * k));
    }
    for (int32_t i = 0; i < k; i++) {
        CmpItem& c = g->keys[i];
        c.type = r.i4();
        int32_t dir = r.i4();
        c.direction = dir >= 1 ? 1 : -1;
        c.column = r.i4();
        check(c.column >= 0 && c.column < ne);
        c.nulls_first = r.u1();
        check(c.nulls_first <= 1);
        c.range_fn = r.i4();
        check(c.range_fn >= 0 && c.range_fn < RANGE_FUNC_NUM);
        g->key_types[i] = r.i4();
        // The result is dropped on purpose; the lookup is made to have an unknown type number
        // rejected now and not when the key is used.
        type_of(g->key_types[i], true);
        c.compare = type_of(c.type, true)->cmp;
        c.range_cmp = c.range_fn ? range_func[c.range_fn] : c.compare;
        // The keys sit in one array but are linked as well, since the writer and other users of
        // CmpItem follow next.
        c.next = i + 1 < k ? &g->keys[i + 1] : nullptr;
    }
    g->fun_count = count(r, r.i4(), 4096, 40);
    if (g->fun_count > 0) g->funs = (WindFun*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(WindFun) * g->fun_count));
    for (int32_t i = 0; i < g->fun_count; i++) {
        WindFun& f = g->funs[i];
        f.kind = r.i4();
        check(f.kind >= WIN_ROW_NUMBER && f.kind <= WIN_AGGR);
        f.arg_col = r.i4();
        f.default_col = r.i4();
        // Column numbers 0 to ne - 1 refer to the expressions read above. The value -1 is let
        // through as well, so code using these fields has to test for it before indexing.
        check(f.arg_col >= -1 && f.arg_col < ne && f.default_col >= -1 && f.default_col < ne);
        f.offset = r.i4();
        f.ntile = r.i4();
        f.frame_start = r.i4();
        f.peers = r.u1();
        f.frame_end = r.i4();
        f.frame_flags = r.i4();
        check(f.peers <= 1);
        int32_t len = 0;
        char* d = r.data(&len);
        if (len > 0) {
            f.const_default.flags = VAR_NOT_NULL;
            f.const_default.len = (uint32_t)len;
            // Up to 8 bytes fit in the value itself; a longer default is flagged VAR_OUT_LINE and
            // keeps the pointer that r.data returned. A 5-byte default is copied inline, while one
            // of 20 bytes gets a buf_size of 21 for the closing zero. That memory must live as
            // long as the group.
            if (len <= 8) {
                memcpy(f.const_default.value.bytes, d, (size_t)len);
            } else {
                f.const_default.flags |= VAR_OUT_LINE;
                f.const_default.buf = d;  // zero-terminated, len + 1 bytes
                f.const_default.buf_size = (uint32_t)len + 1;
                f.const_default.value.ptr = d;
            }
        }
        int32_t an = r.i4();
        if (an != 0) f.aggre = aggr_of(an);
        // An aggregate window function without its aggregate could not be run. For the other kinds
        // the field may be empty.
        check(f.kind != WIN_AGGR || f.aggre);
        f.start_bound = msg_get_eval(r);
        f.end_bound = msg_get_eval(r);
        f.distinct = r.u1();
        check(f.distinct <= 1);
        f.start_off = msg_get_eval(r);
        f.end_off = msg_get_eval(r);
        // Asking for one list always yields an array, so element 0 can be read without a null
        // test.
        List** extra = get_extra(r, 1);
        f.extra_args = extra[0];
    }
}

// The number of cores is not written here. The caller has to send it by other means, because
// msg_get_grping_cores takes it as its argument n.
void msg_put_grping_cores(MsgWriter& w, int32_t count, GroupingCore* cores) {
    for (int32_t i = 0; i < count; i++) {
        GroupingCore& c = cores[i];
        w.put_i4((int32_t)c.col_count);
        w.put_data(c.cols, (int32_t)c.col_count * 4);
        w.put_i4(c.set_count);
        w.put_data(c.set_cols, c.set_count * 4);
    }
}

// Rebuilds n cores. Their cols and set_cols arrays are the blocks returned by r.data, used in
// place without a copy here, so they must live as long as the cores. key_count is the number of
// grouping keys and bounds both the length of cols and its values.
GroupingCore* msg_get_grping_cores(MsgReader& r, int32_t n, int32_t key_count) {
    check(n >= 1 && n <= 4096 && key_count >= 0);
    auto* cores = (GroupingCore*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GroupingCore) * n));
    for (int32_t i = 0; i < n; i++) {
        GroupingCore& c = cores[i];
        int32_t cc = count(r, r.i4(), key_count, 0);
        int32_t len = 0;
        c.cols = (int32_t*)r.data(&len);
        check(len == cc * 4);
        c.col_count = (uint32_t)cc;
        for (int32_t j = 0; j < cc; j++) check(c.cols[j] >= 0 && c.cols[j] < key_count);
        c.set_count = count(r, r.i4(), 16383, 0);
        check(c.set_count >= 1);
        c.set_cols = (int32_t*)r.data(&len);
        check(len == c.set_count * 4);
        // The first value may be at most the core's column count and each later one at most the
        // value before it. With 3 columns, 3, 2, 0 passes, while 2, 3 fails at the second value.
        for (int32_t j = 0; j < c.set_count; j++)
            check(c.set_cols[j] >= 0 && c.set_cols[j] <= (j ? c.set_cols[j - 1] : cc));
    }
    return cores;
}

// ---- operators ------------------------------------------------------------------------------

namespace {

void put_targets(char* work, MsgWriter& w, Scan* op) { msg_put_evals(work, w, op->targets, op->target_num); }

// The data field is written even for n = 0, and get_aggr_numbers reads it before it looks at n.
// This differs from the compare items, where an empty list has no data field.
void put_aggr_numbers(MsgWriter& w, Aggre** aggrs, int32_t n) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; i++) v.push_back(aggr_number(aggrs[i]));
    w.put_data(v.data(), n * 4);
}

// A null array counts as all flags clear, so the reader still receives n bytes.
void put_flags(MsgWriter& w, bool* flags, int32_t n) {
    std::vector<uint8_t> v;
    for (int32_t i = 0; i < n; i++) v.push_back(flags && flags[i] ? 1 : 0);
    w.put_data(v.data(), n);
}

// The i32 0 for a missing order is exactly what put_cmp_items writes for an empty chain.
// get_orders can thus read both cases through get_cmp_items.
void put_orders(MsgWriter& w, CmpItem** orders, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (orders && orders[i])
            put_cmp_items(w, orders[i]);
        else
            w.put_i4(0);
    }
}

// The double is sent as its 64-bit pattern, so the row estimate arrives exactly and without
// rounding.
void put_f8(MsgWriter& w, double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    w.put_u8(u);
}

}  // namespace

// Gives an operator its index before its plan is written, so that parts of the message written
// earlier can refer to it. A second call changes nothing.
void msg_objs_hold(Scan* op) {
    if (obj_find(op) < 0) obj_register(op);
}

// Writes one operator and, through its children, the whole tree below it. An operator of an
// unsupported kind is refused before its own header goes out, although its parents may already be
// partly written; the caller must treat the message as unusable once an error is raised.
void msg_put_plan(char* work, MsgWriter& w, Scan* op) {
    if (!op) lm_raise(3, ERR_NO_SUPPORT);
    int32_t kind = op->kind;
    // HashGrouping objects carry the same kind number as HashGroup, so the kind alone cannot tell
    // them apart. Without the cast, a grouping-sets operator would be sent as a plain hash group.
    bool grouping_sets = kind == K_HASH_GROUP && dynamic_cast<HashGrouping*>(op);
    switch (kind) {
        case 811: case K_NEST_JOIN: case K_HASH_JOIN: case K_SET_OPER: case K_SUB_QRY: case K_SORT_GROUP:
        case K_HASH_GROUP: case K_AGGR: case K_ORDER_BY: case K_DISTINCT: case 846: case K_EJ_COLLECTOR:
        case K_LIMIT: case K_BT_IDX_SCAN:
            // Supported kinds leave the switch here, while grouping sets fall through to the
            // refusal below.
            if (!grouping_sets) break;
            [[fallthrough]];
        default: lm_raise(3, ERR_NO_SUPPORT);
    }
    w.put_i4(kind);
    // An operator held before its plan is written keeps its index.
    int32_t held = obj_find(op);
    // The index is taken before the children are written, so a parent usually gets a lower number
    // than its inputs. The reader finishes children first, which is why the index is sent
    // explicitly and not derived from arrival order.
    w.put_i2((int16_t)(held >= 0 ? held : obj_register(op)));
    // msg_get_plan accepts only the value 1 in this place.
    w.put_u2(1);
    w.put_u2(op->step);
    w.put_u2(op->dispatch);
    // Fields carry no names or tags on the wire. Each case has to write them in the order in which
    // the matching case of msg_get_plan reads them, and a change to one needs the same change to
    // the other.
    switch (kind) {
        case 811: {
            auto* s = (SeqScan*)op;
            // The partitions a clip leaves are not carried.
            if (s->clip) lm_raise(3, ERR_NO_SUPPORT);
            w.put_u4((uint32_t)s->db_id);
            w.put_u4((uint32_t)s->table_id);
            put_targets(work, w, op);
            msg_put_ikeys(work, w, s->pkey_low, s->pkey_high, s->pkey_num);
            msg_put_ikeys(work, w, s->spkey_low, s->spkey_high, s->spkey_num);
            msg_put_eval(work, w, s->filter);
            msg_put_eval(work, w, s->filter2);
            w.put_u1((uint8_t)((s->lock_flag ? 1 : 0) | (s->dirty_read ? 2 : 0)));
            return;
        }
        case K_BT_IDX_SCAN: {
            auto* s = (BtIdxScan*)op;
            // The partitions a clip leaves are not carried; a temporary
            // table is the session's own.
            if (s->clip || !s->table) lm_raise(3, ERR_NO_SUPPORT);
            w.put_u4((uint32_t)s->db_id);
            w.put_u4((uint32_t)s->table_id);
            w.put_u4((uint32_t)s->index_id);
            put_targets(work, w, op);
            msg_put_ikeys(work, w, s->pkey_low, s->pkey_high, s->pkey_num);
            msg_put_ikeys(work, w, s->spkey_low, s->spkey_high, s->spkey_num);
            msg_put_ikeys(work, w, s->key_low, s->key_high, s->range_num);
            msg_put_eval(work, w, s->idx_filter);
            msg_put_eval(work, w, s->filter);
            msg_put_eval(work, w, s->filter2);
            w.put_i4(s->index_order);
            w.put_i4(s->text_charset);
            w.put_u1((uint8_t)((s->lock_flag ? 1 : 0) | (s->uncommitted ? 2 : 0) | (s->snapshot_checked ? 4 : 0)));
            return;
        }
        case K_NEST_JOIN: {
            auto* j = (NestJoin*)op;
            w.put_i4(j->jtype);
            w.put_u1(j->materialize);
            w.put_u2(j->side);
            msg_put_plan(work, w, j->outer);
            msg_put_plan(work, w, j->inner);
            put_targets(work, w, op);
            msg_put_eval(work, w, j->join_cond);
            msg_put_eval(work, w, j->filter);
            return;
        }
        case K_HASH_JOIN: {
            auto* j = (HashJoin*)op;
            w.put_i4(j->jtype);
            msg_put_plan(work, w, j->outer);
            msg_put_plan(work, w, j->inner);
            w.put_i4(j->key_count);
            for (int32_t i = 0; i < j->key_count; i++) {
                msg_put_eval(work, w, j->outer_keys[i]);
                msg_put_eval(work, w, j->inner_keys[i]);
            }
            put_targets(work, w, op);
            msg_put_eval(work, w, j->join_cond);
            msg_put_eval(work, w, j->filter);
            w.put_u2(j->input_no);
            return;
        }
        case K_SET_OPER: {
            auto* so = (SetOper*)op;
            w.put_i4(so->op);
            w.put_u1(so->all);
            msg_put_plan(work, w, so->left);
            msg_put_plan(work, w, so->right);
            w.put_u2(so->input_no);
            return;
        }
        case K_SUB_QRY: {
            auto* q = (SubQry*)op;
            msg_put_plan(work, w, q->plan);
            put_targets(work, w, op);
            msg_put_eval(work, w, q->filter);
            msg_put_eval(work, w, q->stop_cond);
            w.put_u1(q->single_node);
            w.put_u2(q->input_no);
            return;
        }
        case K_SORT_GROUP: {
            auto* g = (SortGroup*)op;
            msg_put_plan(work, w, g->input);
            w.put_i4(g->key_count);
            w.put_i4(g->carried_count);
            w.put_i4(g->aggr_count);
            w.put_i4(g->order_expr_count);
            put_targets(work, w, op);
            put_cmp_items(w, g->key_order);
            put_aggr_numbers(w, g->aggrs, g->aggr_count);
            put_flags(w, g->distincts, g->aggr_count);
            put_f8(w, g->row_num);
            msg_put_eval(work, w, g->having);
            put_orders(w, g->aggr_orders, g->aggr_count);
            put_extra(work, w, g->extra_args, g->aggr_count);
            w.put_u2(g->input_no);
            return;
        }
        case K_HASH_GROUP: {
            auto* g = (HashGroup*)op;
            msg_put_plan(work, w, g->input);
            w.put_i4(g->key_count);
            w.put_i4(g->carried_count);
            w.put_i4(g->aggr_count);
            // The count is the sum of three parts, not target_num: first the keys, then the
            // carried columns, then the aggregate arguments. The reader compares its total with
            // the same sum.
            msg_put_evals(work, w, g->exprs, g->key_count + g->carried_count + g->aggr_count);
            w.put_data(g->key_types, g->key_count * 4);
            put_aggr_numbers(w, g->aggrs, g->aggr_count);
            put_f8(w, g->row_num);
            msg_put_eval(work, w, g->having);
            put_extra(work, w, g->extra_args, g->aggr_count);
            w.put_u2(g->input_no);
            return;
        }
        case K_AGGR: {
            auto* a = (Aggr*)op;
            msg_put_plan(work, w, a->input);
            w.put_i4(a->aggr_count);
            w.put_i4(a->order_expr_count);
            // The aggregate arguments and the ordering values share one array. The compare items
            // of an aggregate's order index into this combined array.
            msg_put_evals(work, w, a->args, a->aggr_count + a->order_expr_count);
            put_aggr_numbers(w, a->aggrs, a->aggr_count);
            put_flags(w, a->distincts, a->aggr_count);
            put_orders(w, a->aggr_orders, a->aggr_count);
            put_extra(work, w, a->extra_args, a->aggr_count);
            w.put_u2(a->input_no);
            return;
        }
        case K_ORDER_BY: {
            auto* o = (OrderBy*)op;
            msg_put_plan(work, w, o->child);
            put_targets(work, w, op);
            put_cmp_items(w, o->keys);
            w.put_i4(o->ties);
            w.put_u1(o->distinct);
            w.put_u1(o->mark_bitmap);
            w.put_u2(o->input_no);
            return;
        }
        case K_DISTINCT: {
            auto* d = (Distinct*)op;
            msg_put_plan(work, w, d->input);
            w.put_i4(d->key_count);
            put_targets(work, w, op);
            w.put_u4(d->bucket_num);
            w.put_u2(d->input_no);
            return;
        }
        case 846: {
            auto* t = (LevelTree*)op;
            msg_put_plan(work, w, t->child);
            msg_put_evals(work, w, t->fields, t->field_count);
            w.put_i4(t->key_count);
            for (int32_t i = 0; i < t->key_count; i++) {
                msg_put_eval(work, w, t->parent_keys[i]);
                msg_put_eval(work, w, t->child_keys[i]);
            }
            msg_put_eval(work, w, t->start_with);
            msg_put_eval(work, w, t->connect_by);
            msg_put_eval(work, w, t->hier_filter);
            msg_put_eval(work, w, t->filter);
            put_targets(work, w, op);
            w.put_u1(t->nocycle);
            w.put_u1(t->has_prior);
            put_cmp_items(w, t->sibling_keys);
            w.put_u2(t->input_no);
            return;
        }
        case K_EJ_COLLECTOR:
            msg_put_plan(work, w, ((EjCollector*)op)->child);
            put_targets(work, w, op);
            return;
        case K_LIMIT: {
            auto* l = (LimitScan*)op;
            msg_put_plan(work, w, l->input);
            w.put_i4(l->offset);
            w.put_i4(l->count);
            w.put_u2(l->input_no);
            return;
        }
    }
}

namespace {

MemCtx* mem() { return curr_mem(); }

// Turns the block of numbers back into aggregate pointers. The block is read and its length
// checked even when n is 0, to keep the reader in step with put_aggr_numbers; only then is null
// returned.
Aggre** get_aggr_numbers(MsgReader& r, int32_t n) {
    int32_t len = 0;
    auto* d = (int32_t*)r.data(&len);
    check(len == n * 4);
    if (n == 0) return nullptr;
    auto** a = (Aggre**)mc_alloc0(mem(), (uint32_t)(sizeof(Aggre*) * n));
    for (int32_t i = 0; i < n; i++) a[i] = aggr_of(d[i]);
    return a;
}

// Allocates at least one byte, so the result is not null even for n = 0. Bytes other than 0 and 1
// are rejected, not folded to true.
bool* get_flags(MsgReader& r, int32_t n) {
    int32_t len = 0;
    auto* d = (uint8_t*)r.data(&len);
    check(len == n);
    auto* f = (bool*)mc_alloc0(mem(), (uint32_t)(n > 0 ? n : 1));
    for (int32_t i = 0; i < n; i++) {
        check(d[i] <= 1);
        f[i] = d[i];
    }
    return f;
}

// Returns one chain per aggregate, null where the aggregate has no order of its own. The separate
// lengths are dropped, as the chains end by themselves.
CmpItem** get_orders(MsgReader& r, int32_t n, int32_t max_column) {
    if (n == 0) return nullptr;
    auto** o = (CmpItem**)mc_alloc0(mem(), (uint32_t)(sizeof(CmpItem*) * n));
    for (int32_t i = 0; i < n; i++) {
        int32_t k = 0;
        o[i] = get_cmp_items(r, k, max_column);
    }
    return o;
}

double get_f8(MsgReader& r) {
    uint64_t u = r.u8();
    double d;
    memcpy(&d, &u, 8);
    return d;
}

// A child operator that must be present.
Scan* child(MsgReader& r) {
    Scan* c = msg_get_plan(r);
    check(c != nullptr);
    return c;
}

// n receives the number of targets. Each of them must be present; the grouping and aggregate cases
// that allow null arguments call msg_get_evals directly instead.
Eval** get_targets(MsgReader& r, int32_t& n) {
    Eval** t = msg_get_evals(r, n, 32767);
    for (int32_t i = 0; i < n; i++) need(t[i]);
    return t;
}

// The range is checked while the value is still a plain integer, before the callers cast it to
// JType.
int32_t get_jtype(MsgReader& r) {
    int32_t j = r.i4();
    check(j >= J_INNER && j <= J_RIGHT);
    return j;
}

}  // namespace

// Reads an operator written by msg_put_plan, calling itself for the inputs, and returns the
// constructed object. Operators are built by placement new in memory from the current context, so
// they are not to be deleted one by one. Header values are read first and applied at the end, once
// the object exists.
Scan* msg_get_plan(MsgReader& r) {
    Nest nest;
    int32_t kind = r.i4();
    int32_t index = r.i2();
    // Tested before the fields are read, because the index selects the slot that obj_put fills at
    // the end.
    check(index >= 0 && index < MSG_OBJ_MAX);
    check(r.u2() == 1);
    uint16_t step = r.u2();
    uint16_t dispatch = r.u2();
    Scan* op = nullptr;
    int32_t n = 0;
    switch (kind) {
        case 811: {
            int32_t db = (int32_t)r.u4();
            int32_t table = (int32_t)r.u4();
            Eval** t = get_targets(r, n);
            IKey *lo = nullptr, *hi = nullptr, *slo = nullptr, *shi = nullptr;
            int32_t kn = msg_get_ikeys(r, &lo, &hi);
            int32_t skn = msg_get_ikeys(r, &slo, &shi);
            Eval* f = msg_get_eval(r);
            Eval* f2 = msg_get_eval(r);
            uint8_t flags = r.u1();
            check(flags <= 3);
            auto* sq = new (mc_alloc0(mem(), sizeof(SeqScan)))
                SeqScan(mem(), db, table, t, n, lo, hi, kn, slo, shi, skn, f, f2, flags & 1, step, dispatch);
            // Dirty read is no constructor argument and has to be set afterwards, in the scan and
            // in its half member alike. in_place is cleared along with it, so the two settings do
            // not stand together.
            if (flags & 2) {
                sq->dirty_read = sq->half.dirty_read = 1;
                sq->in_place = sq->half.in_place = 0;
            }
            op = sq;
            break;
        }
        case K_BT_IDX_SCAN: {
            int32_t db = (int32_t)r.u4();
            int32_t table = (int32_t)r.u4();
            int32_t iid = (int32_t)r.u4();
            check(table > 0 && iid > 0);
            Eval** t = get_targets(r, n);
            IKey *lo = nullptr, *hi = nullptr, *slo = nullptr, *shi = nullptr, *klo = nullptr, *khi = nullptr;
            int32_t kn = msg_get_ikeys(r, &lo, &hi);
            int32_t skn = msg_get_ikeys(r, &slo, &shi);
            int32_t rn = msg_get_ikeys(r, &klo, &khi);
            Eval* idf = msg_get_eval(r);
            Eval* f = msg_get_eval(r);
            Eval* f2 = msg_get_eval(r);
            int32_t order = r.i4();
            int32_t cs = r.i4();
            uint8_t flags = r.u1();
            // Bits 1, 2 and 4 add up to at most 7, so a larger value holds an unknown bit. The
            // order must be -1, 0 or 1.
            check(order >= -1 && order <= 1 && flags <= 7 && cs >= 0);
            // Called only to have the character set number checked; the scan stores the number
            // itself.
            charset((uint32_t)cs);
            // Everything read: the table and its index as they are now.
            Table* tab = open_table(db, table, 0);
            // The sender names the table by id, so it may no longer exist when the message is
            // read. This has its own error, separate from that of a malformed message, and carries
            // the id.
            if (!tab) lm_raise(3, ERR_TAB_DROPPED, table);
            Index* ix = get_index(tab, iid);
            if (!ix) lm_raise(3, ERR_IDX_DROPPED, iid);
            auto* bs = new (mc_alloc0(mem(), sizeof(BtIdxScan))) BtIdxScan(
                mem(), ix, t, n, lo, hi, kn, slo, shi, skn, nullptr, klo, khi, rn, idf, f, f2, flags & 1,
                (flags & 2) != 0, step, dispatch);
            // These three settings are not passed to the constructor and must be filled in before
            // the scan is used.
            bs->index_order = order;
            bs->text_charset = cs;
            bs->snapshot_checked = (flags & 4) ? 1 : 0;
            op = bs;
            break;
        }
        case K_NEST_JOIN: {
            int32_t jt = get_jtype(r);
            uint8_t mat = r.u1();
            uint16_t side = r.u2();
            check(mat <= 1);
            Scan* outer = child(r);
            Scan* inner = child(r);
            Eval** t = get_targets(r, n);
            Eval* jc = msg_get_eval(r);
            Eval* f = msg_get_eval(r);
            op = new (mc_alloc0(mem(), sizeof(NestJoin)))
                NestJoin(mem(), n, t, outer, inner, jc, f, (JType)jt, mat, step, side);
            break;
        }
        case K_HASH_JOIN: {
            int32_t jt = get_jtype(r);
            Scan* outer = child(r);
            Scan* inner = child(r);
            int32_t k = count(r, r.i4(), 4096, 4);
            // A hash join without keys has nothing to hash on and is refused, whereas a hierarchy
            // may arrive with none.
            check(k >= 1);
            auto** ok = (Eval**)mc_alloc0(mem(), (uint32_t)(sizeof(Eval*) * k));
            auto** ik = (Eval**)mc_alloc0(mem(), (uint32_t)(sizeof(Eval*) * k));
            for (int32_t i = 0; i < k; i++) {
                ok[i] = need(msg_get_eval(r));
                ik[i] = need(msg_get_eval(r));
                // Both lookups serve as checks: a key whose type is not registered is rejected
                // before the join is built.
                type_of(ok[i]->type, true);
                type_of(ik[i]->type, true);
            }
            Eval** t = get_targets(r, n);
            Eval* jc = msg_get_eval(r);
            Eval* f = msg_get_eval(r);
            uint16_t ino = r.u2();
            op = new (mc_alloc0(mem(), sizeof(HashJoin)))
                HashJoin(mem(), n, t, outer, inner, k, ok, ik, jc, f, (JType)jt, step, ino);
            break;
        }
        case K_SET_OPER: {
            int32_t so = r.i4();
            check(so >= SET_UNION && so <= SET_EXCEPT);
            uint8_t all = r.u1();
            check(all <= 1);
            Scan* left = child(r);
            Scan* right = child(r);
            // A set operation matches the columns of its two inputs by position. The message holds
            // no targets for the operator itself, so a difference in column count has to be caught
            // here.
            check(left->target_num == right->target_num);
            uint16_t ino = r.u2();
            op = new (mc_alloc0(mem(), sizeof(SetOper))) SetOper(mem(), left, right, (SetOpT)so, all, step, ino);
            break;
        }
        case K_SUB_QRY: {
            Scan* plan = child(r);
            Eval** t = get_targets(r, n);
            Eval* f = msg_get_eval(r);
            Eval* sc = msg_get_eval(r);
            uint8_t single = r.u1();
            check(single <= 1);
            uint16_t ino = r.u2();
            auto* q = new (mc_alloc0(mem(), sizeof(SubQry))) SubQry(mem(), plan, n, t, f, sc, step, ino);
            q->single_node = single;
            // Only now does the operator exist that the ROWNUM nodes must point to. The targets,
            // the filter and the stop condition can each contain such nodes, so all three are
            // bound.
            for (int32_t i = 0; i < n; i++) bind_rownum(t[i], q);
            bind_rownum(f, q);
            bind_rownum(sc, q);
            op = q;
            break;
        }
        case K_SORT_GROUP: {
            Scan* in = child(r);
            int32_t kc = count(r, r.i4(), 32767, 0);
            int32_t cc = count(r, r.i4(), 32767, 0);
            int32_t ac = count(r, r.i4(), 32767, 0);
            int32_t oec = count(r, r.i4(), 32767, 0);
            Eval** t = get_targets(r, n);
            // The constructor gets the four counts but not n, so this test ties them to the
            // array's real length. With 2 keys, 1 carried column, 1 aggregate and 1 ordering
            // value, exactly 5 targets are needed.
            check(n == kc + cc + ac + oec);
            int32_t ko_n = 0;
            CmpItem* ko = get_cmp_items(r, ko_n, n);
            Aggre** ag = get_aggr_numbers(r, ac);
            bool* d = get_flags(r, ac);
            double rows = get_f8(r);
            Eval* having = msg_get_eval(r);
            // The bound is n, the full number of targets, because an aggregate's order may refer
            // to the ordering values as well as to the other columns.
            CmpItem** ao = get_orders(r, ac, n);
            List** extra = get_extra(r, ac);
            uint16_t ino = r.u2();
            auto* g = new (mc_alloc0(mem(), sizeof(SortGroup)))
                SortGroup(mem(), in, kc, cc, ac, t, ko, ag, d, rows, step, ino, ao, extra, oec);
            g->having = having;
            op = g;
            break;
        }
        case K_HASH_GROUP: {
            Scan* in = child(r);
            int32_t kc = count(r, r.i4(), 32767, 0);
            int32_t cc = count(r, r.i4(), 32767, 0);
            int32_t ac = count(r, r.i4(), 32767, 0);
            Eval** t = msg_get_evals(r, n, 32767);
            check(n == kc + cc + ac);
            // Keys and carried columns must be present. The aggregate arguments after them may be
            // null, which is why this case does not use get_targets.
            for (int32_t i = 0; i < kc + cc; i++) need(t[i]);
            int32_t len = 0;
            auto* kt = (TypeID*)r.data(&len);
            // The type array is used where it lies in the data block, so its length must match the
            // key count before it is indexed.
            check(len == kc * 4);
            for (int32_t i = 0; i < kc; i++) type_of(kt[i], true);
            Aggre** ag = get_aggr_numbers(r, ac);
            double rows = get_f8(r);
            Eval* having = msg_get_eval(r);
            List** extra = get_extra(r, ac);
            uint16_t ino = r.u2();
            auto* g = new (mc_alloc0(mem(), sizeof(HashGroup)))
                HashGroup(mem(), in, kc, cc, ac, t, kt, nullptr, ag, rows, step, ino, extra);
            g->having = having;
            op = g;
            break;
        }
        case K_AGGR: {
            Scan* in = child(r);
            int32_t ac = count(r, r.i4(), 32767, 0);
            int32_t oec = count(r, r.i4(), 32767, 0);
            // The limit is higher than elsewhere because the array holds two parts of up to 32767
            // entries each, 65534 together. Null arguments are allowed here too.
            Eval** args = msg_get_evals(r, n, 65535);
            check(n == ac + oec);
            Aggre** ag = get_aggr_numbers(r, ac);
            bool* d = get_flags(r, ac);
            CmpItem** ao = get_orders(r, ac, n);
            List** extra = get_extra(r, ac);
            uint16_t ino = r.u2();
            op = new (mc_alloc0(mem(), sizeof(Aggr))) Aggr(mem(), in, args, ac, ag, d, step, ino, ao, oec, extra);
            break;
        }
        case K_ORDER_BY: {
            Scan* c = child(r);
            Eval** t = get_targets(r, n);
            int32_t k = 0;
            // The sort keys refer to the targets by position, so the targets are read first to
            // supply the bound.
            CmpItem* keys = get_cmp_items(r, k, n);
            int32_t ties = r.i4();
            uint8_t dist = r.u1();
            uint8_t mb = r.u1();
            check(dist <= 1 && mb <= 1);
            uint16_t ino = r.u2();
            op = new (mc_alloc0(mem(), sizeof(OrderBy))) OrderBy(mem(), c, n, t, keys, ties, dist, false, mb, step, ino);
            break;
        }
        case K_DISTINCT: {
            Scan* in = child(r);
            int32_t kc = r.i4();
            Eval** t = get_targets(r, n);
            // The key count precedes the targets on the wire and can only be compared with their
            // number afterwards. Zero is accepted.
            check(kc >= 0 && kc <= n);
            uint32_t nb = r.u4();
            check(nb >= 1);
            uint16_t ino = r.u2();
            op = new (mc_alloc0(mem(), sizeof(Distinct))) Distinct(mem(), in, t, n, nb, step, ino, kc);
            break;
        }
        case 846: {
            Scan* c = child(r);
            int32_t fc = 0;
            Eval** fields = msg_get_evals(r, fc, 32767);
            for (int32_t i = 0; i < fc; i++) need(fields[i]);
            int32_t k = count(r, r.i4(), 4096, 4);
            // At least one slot is allocated, so the arrays are not null when the hierarchy has no
            // key pairs.
            auto** pk = (Eval**)mc_alloc0(mem(), (uint32_t)(sizeof(Eval*) * (k ? k : 1)));
            auto** ck = (Eval**)mc_alloc0(mem(), (uint32_t)(sizeof(Eval*) * (k ? k : 1)));
            for (int32_t i = 0; i < k; i++) {
                pk[i] = need(msg_get_eval(r));
                ck[i] = need(msg_get_eval(r));
                type_of(pk[i]->type, true);
            }
            Eval* sw = msg_get_eval(r);
            Eval* cb = msg_get_eval(r);
            Eval* hf = msg_get_eval(r);
            Eval* f = msg_get_eval(r);
            Eval** t = get_targets(r, n);
            uint8_t nocycle = r.u1();
            uint8_t prior = r.u1();
            check(nocycle <= 1 && prior <= 1);
            int32_t sk_n = 0;
            // Sibling order may refer to the stored fields and also to the HIER_COLS columns
            // beyond them, so the bound exceeds fc. With 4 fields the highest column allowed is 3
            // + HIER_COLS.
            CmpItem* sk = get_cmp_items(r, sk_n, fc + HIER_COLS);
            uint16_t ino = r.u2();
            auto* lt = new (mc_alloc0(mem(), sizeof(LevelTree)))
                LevelTree(c, fields, fc, pk, ck, k, cb, sw, hf, sk, t, n, f, nocycle, step, ino);
            lt->has_prior = prior;
            op = lt;
            break;
        }
        case K_EJ_COLLECTOR: {
            Scan* c = child(r);
            Eval** t = get_targets(r, n);
            op = new (mc_alloc0(mem(), sizeof(EjCollector))) EjCollector(c, n, t);
            break;
        }
        case K_LIMIT: {
            Scan* in = child(r);
            int32_t off = r.i4();
            int32_t cnt = r.i4();
            uint16_t ino = r.u2();
            op = new (mc_alloc0(mem(), sizeof(LimitScan))) LimitScan(in, off, cnt, step, ino);
            break;
        }
        // No operator has been built on this path, and the lines after the switch use op without a
        // null test, so bad must not return.
        default: bad();
    }
    // Set here for each kind alike, because not every constructor takes these values: several
    // receive step but no dispatch, and EjCollector receives neither.
    op->step = step;
    op->dispatch = dispatch;
    // Entered under the sender's index once the operator is complete, so its inputs have been
    // entered before it.
    obj_put(index, op, OBJ_SCAN);
    return op;
}
