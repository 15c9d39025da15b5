// The remote calls of B-tree lets: a split asked of the active master of the
// let's group (87), its registration with the partner master (88), the row
// move on the node of the let's major copy (90), an appended let (89), the
// notices of a split or an appended let to one listening node (60, 61), and
// the let's rows, record, key bounds and check on the node of its major copy
// (91, 92, 52, 53, 54, 55), and the records of the other let kinds (56 to
// 58). Each operation is a caller stub and a handler
// of the same name with a leading underscore; the handler runs the index
// layer's routine (storage/index/) on a task thread of the serving node.
//
// The requests come from another node, so a handler reads exactly the bytes
// its operation defines (a short or longer request is refused with
// ERR_DATA_FORMAT before anything changes), and every row image, let record
// and key-column list is checked before the index layer sees it: a length
// field that disagrees with the bytes sent, a key-column offset outside the
// image or out of order, more than 32 key columns, a type-code list that is
// not two bytes per key column, a character-set number outside the registry
// or a global-store number no caller may send.
//
// The rows of the other let kinds travel too: a bitmap row (97, 98), a
// word's row position with its occurrence count (108) or its deletion
// (109), an R-tree entry (102), each checked as strictly (a word of 1 to
// 1023 bytes, a word row whose header matches its length, a box whose
// bounds are ordered numbers). An index-organised let splits as a B-tree
// let does: asked of the group's master (84), the rows moved on the node of
// its major copy (86); its row operations are not registered and answer
// "not supported" before anything is read.
#define LM_CALL_UP  // storage and the index layer are above this layer
#include <cstdlib>
#include <cstring>
#include <new>

#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/partner.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_row.h"
#include "cluster/rfc_stub.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/btlet_build.h"
#include "storage/index/bmplet.h"
#include "storage/index/ftidx.h"
#include "storage/index/rtlet.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/iot.h"
#include "storage/store.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

using rfc_stub::call;
using rfc_stub::end_of;
using rfc_stub::group_of_no;
using rfc_stub::need;
using rfc_stub::no_reply;
using rfc_stub::store_no;

// A split request (87, 93, 104, 99, 84) sent to the master of the let's
// group and its empty reply: false when the master answered at once that a
// split of the let is under way or asked for there (RFC_ERR_ASK_AGAIN),
// for its caller to ask again.
bool ask_split(uint16_t node, uint16_t op, MsgWriter& w) {
    MsgBuff* r = rfc_stub::send(node, op, w, RFC_ERR_ASK_AGAIN);
    if (!r) return false;
    free_udp_buff(r);
    return true;
}

enum {
    OP_NOTIFY_SPLIT = 60,
    OP_NOTIFY_APPEND = 61,
    OP_SYS_SPLIT = 87,
    OP_REG_SPLIT = 88,
    OP_SYS_APPEND = 89,
    OP_SPLIT = 90,
    OP_INSERT = 91,
    OP_DELETE = 92,
    OP_INFO = 52,
    OP_MAX_VAL = 53,
    OP_MIN_VAL = 54,
    OP_CHECK = 55,
    OP_BMP_INFO = 56,
    OP_FT_INFO = 57,
    OP_RT_INFO = 58,
    OP_BMP_SYS_SPLIT = 93,
    OP_BMP_SPLIT = 96,
    OP_FT_SYS_SPLIT = 104,
    OP_FT_SPLIT = 107,
    OP_RT_SYS_SPLIT = 99,
    OP_RT_SPLIT = 101,
    OP_IOT_SYS_SPLIT = 84,
    OP_IOT_SPLIT = 86,
    OP_BMP_INSERT = 97,
    OP_BMP_DELETE = 98,
    OP_RT_INSERT = 102,
    OP_RT_DELETE = 85,
    OP_FT_INSERT = 108,
    OP_FT_DELETE = 109,
    OP_INSERT_ROWS = 2,
    OP_DELETE_ROWS = 3,
};
enum { GSTORE_IMG = 72, MAX_KEYS = 32, ROW_HDR = 10, BMP_ROW_HDR = 18, LET_HDR = 6 };

int16_t rd_i16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

void must_master(uint32_t gsto) {
    if (master_grp_num < 1) lm_raise(3, ERR_CLU_NODE_LOST);
    int32_t grp = group_of_no(gsto);
    if (active_master(grp - 1) != my_node_id) lm_raise(3, ERR_CLU_NODE_LOST);
}

int32_t key_count(int32_t n) {
    if (n < 0 || n > MAX_KEYS) lm_raise(3, ERR_DATA_FORMAT);
    return n;
}

// Whether len bytes at p hold one image with hdr header bytes whose i16
// length field sits at hdr - 2 and whose n key-column offsets follow: the
// length field's magnitude is len, and each column starts inside the image
// and no earlier than the column before it. A first offset of 0 marks the
// minimum row (below every key), which carries that one offset alone.
// With n 0 (a let record, whose key column count the request does not
// carry) the count is the one the first offset implies.
bool image_ok(const uint8_t* p, int32_t len, int hdr, int n) {
    if (!p || len < hdr + 2) return false;
    if (std::abs((int)rd_i16(p + hdr - 2)) != len) return false;
    if (rd_i16(p + hdr) == 0) return true;
    if (n == 0) {
        int first = std::abs((int)rd_i16(p + hdr));
        if (first < hdr + 2 || (first - hdr) % 2) return false;
        n = (first - hdr) / 2;
        if (n > MAX_KEYS) return false;
    }
    if (n < 1 || len < hdr + 2 * n) return false;
    int prev = hdr + 2 * n;
    for (int j = 0; j < n; j++) {
        int start = std::abs((int)rd_i16(p + hdr + 2 * j));
        if (start < prev || start > len) return false;
        prev = start;
    }
    return true;
}

// The u16 length, then the image; null for length 0. The image is copied
// into the current context (the payload's bytes are not aligned for the
// index layer's reads).
void* take_image(MsgReader& in, int hdr, int n, int32_t& len) {
    len = in.u2();
    if (len == 0) return nullptr;
    void* img = mc_alloc(curr_mem(), (uint32_t)len);
    in.get(img, len);
    if (!image_ok((const uint8_t*)img, len, hdr, n)) {
        mc_free(img);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    return img;
}

int let_len(const void* let) { return std::abs((int)rd_i16((const uint8_t*)let + 4)); }

void put_let(MsgWriter& w, const void* let) {
    int len = let ? let_len(let) : 0;
    w.put_u2((uint16_t)len);
    if (len) w.put_any(let, len);
}

// u16 2n, then the n codes (null for 0); a list whose bytes are not two per
// key column is refused.
uint16_t* take_codes(MsgReader& in, int n) {
    uint16_t bytes = in.u2();
    if (bytes != 2 * n && bytes != 0) lm_raise(3, ERR_DATA_FORMAT);
    if (!bytes) return nullptr;
    uint16_t* codes = (uint16_t*)mc_alloc(curr_mem(), bytes);
    in.get(codes, bytes);
    return codes;
}

void put_codes(MsgWriter& w, const uint16_t* codes, int n) {
    if (!codes || n <= 0) {
        w.put_u2(0);
        return;
    }
    w.put_u2((uint16_t)(2 * n));
    w.put_any(codes, 2 * n);
}

void take_gstore(MsgReader& in, GStore& g, bool with_len) {
    if (with_len && in.u2() != GSTORE_IMG) lm_raise(3, ERR_DATA_FORMAT);
    in.get(&g, GSTORE_IMG);
    if (g.gsto_no == 0 || g.gsto_no >= TMP_STORE_BASE) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < 3; i++)
        if (g.node_ids[i] > max_node_num) lm_raise(3, ERR_DATA_FORMAT);
}

// Keys compare as on the caller: the handler's thread takes its character
// set (and keeps it; the next request sets its own).
void take_charset(MsgReader& in) {
    int32_t no = in.i4();
    CharSet* cs = no >= 1 ? get_charset((uint32_t)no) : nullptr;
    if (!cs) lm_raise(3, ERR_DATA_FORMAT);
    if (Thd* t = curr_thd()) t->charset = cs;
}

Store* local_store(uint32_t no) {
    Store* (*find)(uint32_t) = get_store;
    need(find);
    Store* s = find(no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    return s;
}

// A value cell's own buffer given back (the cells here never hold a
// descriptor).
void free_cell(LMVar* v) {
    if (v->buf) mc_free(v->buf);
    memset(v, 0, sizeof *v);
}

// Frees the blocks a handler took, on every path.
struct Owned {
    void* p[4] = {};
    ~Owned() {
        for (void* x : p)
            if (x) mc_free(x);
    }
};

// ---- handlers ----

// The request of ops 84 and 87: database, table, index, slot, the let
// group's head, the let, its version, the copy count, key columns and
// their codes (owned by o.p[0]); the let must be mastered here.
struct SysSplitReq {
    int32_t db = 0, table = 0, index = 0, slot = 0;
    uint32_t head = 0, let = 0, version = 0;
    int32_t copies = 0, n = 0;
    uint16_t* codes = nullptr;
};
void take_sys_split_req(MsgReader& in, SysSplitReq& r, Owned& o) {
    r.db = in.i4(), r.table = in.i4(), r.index = in.i4(), r.slot = in.i4();
    r.head = store_no(in);
    r.let = store_no(in);
    r.version = in.u4();
    r.copies = in.i4();
    r.n = key_count(in.i4());
    r.codes = take_codes(in, r.n);
    o.p[0] = r.codes;
    end_of(in);
    if (r.slot < 0 || r.version > 15 || r.copies < 1 || r.copies > 3) lm_raise(3, ERR_DATA_FORMAT);
}

// Another node's split request (every let kind) does not wait here for a
// split of the same let under way or asked for (set_split_request_no_wait):
// refused at once, its error answer is flagged RFC_ERR_ASK_AGAIN, so that
// its requester, which waits on its own node and asks again, tells it from
// a lock time-out the split met here.
struct SplitRequestNoWait {
    SplitRequestNoWait() {
        if (set_split_request_no_wait) set_split_request_no_wait(true);
    }
    ~SplitRequestNoWait() {
        if (set_split_request_no_wait && set_split_request_no_wait(false)) set_rfc_err_flags(RFC_ERR_ASK_AGAIN);
    }
};

void _rfc_sys_split_btlet(MsgReader& in, MsgWriter&, MsgBuff*) {
    SysSplitReq r;
    Owned o;
    take_sys_split_req(in, r, o);
    must_master(r.let);
    need(sys_split_btlet);
    SplitRequestNoWait no_wait;
    sys_split_btlet(r.db, r.table, r.index, r.slot, r.head, r.let, r.version, r.copies, r.n, r.codes);
}

// Op 84: an index-organised let's split request (op 87's fields).
void _rfc_sys_split_iotlet(MsgReader& in, MsgWriter&, MsgBuff*) {
    SysSplitReq r;
    Owned o;
    take_sys_split_req(in, r, o);
    if (r.n < 1) lm_raise(3, ERR_DATA_FORMAT);
    must_master(r.let);
    need(sys_split_iotlet);
    SplitRequestNoWait no_wait;
    sys_split_iotlet(r.db, r.table, r.index, r.slot, r.head, r.let, r.version, r.copies, r.n, r.codes);
}

// The request of ops 86 and 90: the caller's character set, store, lower,
// upper, key columns and their codes (owned by o.p[0]).
struct SplitReq {
    uint32_t store = 0;
    GStore lower, upper;
    int32_t n = 0;
    uint16_t* codes = nullptr;
};
void take_split_req(MsgReader& in, SplitReq& r, Owned& o) {
    take_charset(in);
    r.store = in.u4();
    take_gstore(in, r.lower, false);
    take_gstore(in, r.upper, false);
    r.n = key_count(in.i4());
    r.codes = take_codes(in, r.n);
    o.p[0] = r.codes;
    end_of(in);
    if (r.n < 1) lm_raise(3, ERR_DATA_FORMAT);
}

// Op 86: the caller's character set, store, lower, upper, key columns and
// their codes (op 90's request); u16 L and the upper let's record, L 0 when
// the let was not divided.
void _rfc_split_iotlet(MsgReader& in, MsgWriter& out, MsgBuff*) {
    SplitReq r;
    Owned o;
    take_split_req(in, r, o);
    need(split_iotlet);
    o.p[1] = split_iotlet((uint16_t)my_node_id, r.store, r.lower, r.upper, r.n, r.codes);
    put_let(out, o.p[1]);
}

// Ops 93 and 104: the split request of a bitmap let (as 87) and of a
// full-text let (its first eight integers: no key columns).
void _rfc_sys_split_bmplet(MsgReader& in, MsgWriter&, MsgBuff*) {
    int32_t db = in.i4(), table = in.i4(), index = in.i4(), slot = in.i4();
    uint32_t head = store_no(in);
    uint32_t let = store_no(in);
    uint32_t version = in.u4();
    int32_t copies = in.i4();
    int32_t n = key_count(in.i4());
    Owned o;
    o.p[0] = take_codes(in, n);
    end_of(in);
    if (slot < 0 || version > 15 || copies < 1 || copies > 3 || n < 1) lm_raise(3, ERR_DATA_FORMAT);
    must_master(let);
    need(sys_split_bmplet);
    SplitRequestNoWait no_wait;
    sys_split_bmplet(db, table, index, slot, head, let, version, copies, n);
}

// Ops 104 and 99 (full-text and R-tree lets): the first eight integers.
void sys_split_eight(MsgReader& in, bool rt) {
    int32_t db = in.i4(), table = in.i4(), index = in.i4(), slot = in.i4();
    uint32_t head = store_no(in);
    uint32_t let = store_no(in);
    uint32_t version = in.u4();
    int32_t copies = in.i4();
    end_of(in);
    if (slot < 0 || version > 15 || copies < 1 || copies > 3) lm_raise(3, ERR_DATA_FORMAT);
    must_master(let);
    need(rt ? sys_split_rtlet : sys_split_ftlet);
    SplitRequestNoWait no_wait;
    if (rt)
        sys_split_rtlet(db, table, index, slot, head, let, version, copies);
    else
        sys_split_ftlet(db, table, index, slot, head, let, version, copies);
}
void _rfc_sys_split_ftlet(MsgReader& in, MsgWriter&, MsgBuff*) { sys_split_eight(in, false); }
void _rfc_sys_split_rtlet(MsgReader& in, MsgWriter&, MsgBuff*) { sys_split_eight(in, true); }

// Ops 96 and 107: the row move of a bitmap let (store, lower, upper, key
// columns and their codes, the caller's character set last) and of a
// full-text let (store, lower, upper); u16 L and the upper let's record,
// L 0 when the let was not divided.
void _rfc_split_bmplet(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t store = in.u4();
    GStore lower, upper;
    take_gstore(in, lower, false);
    take_gstore(in, upper, false);
    int32_t n = key_count(in.i4());
    Owned o;
    uint16_t* codes = take_codes(in, n);
    o.p[0] = codes;
    take_charset(in);
    end_of(in);
    if (n < 1) lm_raise(3, ERR_DATA_FORMAT);
    need(split_bmplet);
    o.p[1] = split_bmplet((uint16_t)my_node_id, store, lower, upper, n, codes);
    put_let(out, o.p[1]);
}

// Op 101: store, lower, upper; u16 40 and the upper let's record.
void _rfc_split_rtlet(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t store = in.u4();
    GStore lower, upper;
    take_gstore(in, lower, false);
    take_gstore(in, upper, false);
    end_of(in);
    need(split_rtlet);
    Owned o;
    Rtlet* let = split_rtlet((uint16_t)my_node_id, store, lower, upper);
    o.p[0] = let;
    if (!let) lm_raise(3, ERR_DATA_FORMAT);
    put_let(out, let);
}

void _rfc_split_ftlet(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t store = in.u4();
    GStore lower, upper;
    take_gstore(in, lower, false);
    take_gstore(in, upper, false);
    end_of(in);
    need(split_ftlet);
    Owned o;
    o.p[0] = split_ftlet((uint16_t)my_node_id, store, lower, upper);
    put_let(out, o.p[0]);
}

// The body a split's registration (88) and its notice (60) share: the
// split's head, the new let's record and the two new global-store records
// (the record freed with the body).
struct SplitBody {
    int32_t db = 0, table = 0, index = 0, slot = 0;
    uint32_t gsto = 0;
    int32_t len = 0;
    void* let = nullptr;
    GStore lower{}, upper{};
    Owned o;
};

void take_split_body(MsgReader& in, SplitBody& b) {
    b.db = in.i4();
    b.table = in.i4();
    b.index = in.i4();
    b.slot = in.i4();
    b.gsto = store_no(in);
    b.let = b.o.p[0] = take_image(in, LET_HDR, 0, b.len);
    take_gstore(in, b.lower, true);
    take_gstore(in, b.upper, true);
}

void _rfc_reg_split_btlet(MsgReader& in, MsgWriter&, MsgBuff*) {
    SplitBody b;
    take_split_body(in, b);
    uint32_t id = in.u4();
    end_of(in);
    if (b.slot < 0 || !b.let || !id) lm_raise(3, ERR_DATA_FORMAT);
    need(on_reg_split_btlet);
    on_reg_split_btlet(id, b.db, b.table, b.index, b.slot, b.gsto, (Btlet*)b.let, b.lower, b.upper);
}

void _rfc_split_btlet(MsgReader& in, MsgWriter& out, MsgBuff*) {
    SplitReq r;
    Owned o;
    take_split_req(in, r, o);
    need(split_btlet);
    Btlet* let = split_btlet((uint16_t)my_node_id, r.store, r.lower, r.upper, r.n, r.codes);
    o.p[1] = let;
    int len = let ? let_len(let) : 0;
    out.put_u4((uint32_t)len);
    if (len) put_let(out, let);
}

void _rfc_sys_append_btlet(MsgReader& in, MsgWriter&, MsgBuff*) {
    int32_t db = in.i4(), table = in.i4(), index = in.i4(), slot = in.i4();
    uint32_t gsto = store_no(in);
    Owned o;
    int32_t len = 0;
    void* let = take_image(in, LET_HDR, 0, len);
    o.p[0] = let;
    end_of(in);
    if (slot < 0 || !let) lm_raise(3, ERR_DATA_FORMAT);
    uint32_t let_gsto;
    memcpy(&let_gsto, let, 4);
    if (let_gsto == 0 || let_gsto >= TMP_STORE_BASE) lm_raise(3, ERR_DATA_FORMAT);
    must_master(gsto);
    need(sys_append_btlet);
    sys_append_btlet(db, table, index, slot, gsto, (Btlet*)let);
}

void _rfc_notify_btlet_split(MsgReader& in, MsgWriter&, MsgBuff*) {
    SplitBody b;
    take_split_body(in, b);
    end_of(in);
    if (b.slot < 0 || !b.let) lm_raise(3, ERR_DATA_FORMAT);
    need(on_let_split_notice);
    on_let_split_notice(LET_NOTICE_BT, b.db, b.table, b.index, b.slot, b.gsto, b.let, b.len, b.lower, b.upper);
}

void _rfc_notify_btlet_append(MsgReader& in, MsgWriter&, MsgBuff*) {
    int32_t db = in.i4(), table = in.i4(), index = in.i4(), slot = in.i4();
    Owned o;
    int32_t len = 0;
    void* let = take_image(in, LET_HDR, 0, len);
    o.p[0] = let;
    end_of(in);
    if (slot < 0 || !let) lm_raise(3, ERR_DATA_FORMAT);
    need(on_let_append_notice);
    on_let_append_notice(LET_NOTICE_BT, db, table, index, slot, let, len);
}

// A let change call (B-tree 91 and 92, bitmap 97 and 98, full-text 108 and
// 109, R-tree 102 and 85) ends its request with the root the let's copies
// acknowledge the change to: u16 node, u64 transaction id (0 and 0: none),
// the node the calling one (its root or its proxy, which counts them as its
// own participants' and waits for them before it answers its root's prepare
// or commit). The reply follows the result with what was asked of whom
// (put_let_acks).
struct AckRoot {
    uint16_t node = 0;
    uint64_t tid = 0;
};
AckRoot take_ack_root(MsgReader& in, const MsgBuff* req) {
    AckRoot a;
    a.node = in.u2();
    a.tid = in.u8();
    // Acknowledgements go only to the node that asks, for its own transaction.
    if ((a.node == 0) != (a.tid == 0) || (a.node && a.node != req->head.src)) lm_raise(3, ERR_DATA_FORMAT);
    return a;
}

// The acknowledgements a served let change asked of each node: u8 k, then
// k times u16 node and u8 count.
void put_let_acks(MsgWriter& w, const SyncTally& t) {
    uint8_t k = 0;
    for (int i = 0; i < 64; i++) k += t.asked[i] ? 1 : 0;
    w.put_u1(k);
    for (int i = 0; i < 64; i++)
        if (t.asked[i]) {
            w.put_u2((uint16_t)(i + 1));
            w.put_u1((uint8_t)(t.asked[i] > 255 ? 255 : t.asked[i]));
        }
}

// A served let change: its changes reach the let's copies unlike a row's,
// without the caller's transaction; the copies acknowledge them to the
// caller's root, whose commit waits for them, so that the commit is never
// acknowledged while a copy that may take over as the major copy lacks the
// change. While it lives the let senders ask for that root, and answer
// puts the result with what they asked.
struct ServedLetChange {
    explicit ServedLetChange(const AckRoot& a) : to(a.node, a.tid) {}
    void answer(MsgWriter& out, int32_t r) {
        out.put_i4(r);
        put_let_acks(out, tally.tally);
    }
    SyncTallyScope tally;
    SyncAckToScope to;
};

// The fields of a let row change: charset (made the thread's), store, u16 L
// + row, 1-byte n, u16 2n + codes, the root to acknowledge to, and nothing
// after them. The row and the codes are o's; the row's offsets are checked
// once the key count is known.
struct LetRowReq {
    uint32_t store = 0;
    int32_t len = 0;
    void* row = nullptr;
    int32_t n = 0;
    uint16_t* codes = nullptr;
    AckRoot ack;
};
LetRowReq take_let_row(MsgReader& in, Owned& o, const MsgBuff* req) {
    LetRowReq q;
    take_charset(in);
    q.store = in.u4();
    q.len = in.u2();
    if (q.len) {
        q.row = mc_alloc(curr_mem(), (uint32_t)q.len);
        o.p[0] = q.row;
        in.get(q.row, q.len);
    }
    q.n = key_count(in.u1());
    q.codes = take_codes(in, q.n);
    o.p[1] = q.codes;
    q.ack = take_ack_root(in, req);
    end_of(in);
    return q;
}

// Ops 91 and 92: a B-tree leaf row.
void row_handler(MsgReader& in, MsgWriter& out, bool insert, MsgBuff* req) {
    Owned o;
    LetRowReq q = take_let_row(in, o, req);
    ServedLetChange served(q.ack);
    void* row = q.row;
    int32_t n = q.n;
    uint16_t* codes = q.codes;
    if (!row || n < 1 || !codes || !image_ok((const uint8_t*)row, q.len, ROW_HDR, n)) lm_raise(3, ERR_DATA_FORMAT);
    Store* s = local_store(q.store);
    int r;
    if (insert) {
        need(btlet_insert);
        r = btlet_insert(s, (BtLRow*)row, codes, (uint8_t)n);
    } else {
        need(btlet_delete);
        r = btlet_delete(s, (BtLRow*)row, codes, (uint8_t)n, false);
    }
    served.answer(out, r);
}

void _rfc_btlet_insert(MsgReader& in, MsgWriter& out, MsgBuff* req) { row_handler(in, out, true, req); }
void _rfc_btlet_delete(MsgReader& in, MsgWriter& out, MsgBuff* req) { row_handler(in, out, false, req); }

// The fields of ops 2 and 3: charset (made the thread's), store, 1-byte
// n, u16 2n + codes, u16 k (1 to RFC_BTLET_ROWS_MAX), k times u16 L + row
// (each checked as op 91's), the root to acknowledge to, and nothing after.
// The rows and the codes are the request's, freed with it.
struct LetRowsReq {
    uint32_t store = 0;
    int32_t n = 0;
    uint16_t* codes = nullptr;
    int32_t k = 0;
    void** rows = nullptr;
    AckRoot ack;
    ~LetRowsReq() {
        for (int32_t i = 0; rows && i < k; i++)
            if (rows[i]) mc_free(rows[i]);
        if (rows) mc_free(rows);
        if (codes) mc_free(codes);
    }
};
void take_let_rows(MsgReader& in, LetRowsReq& q, const MsgBuff* req) {
    take_charset(in);
    q.store = in.u4();
    q.n = key_count(in.u1());
    q.codes = take_codes(in, q.n);
    int32_t k = in.u2();
    // Each row takes at least its length and header.
    if (q.n < 1 || !q.codes || k < 1 || k > RFC_BTLET_ROWS_MAX || k > in.left() / (2 + ROW_HDR + 2))
        lm_raise(3, ERR_DATA_FORMAT);
    q.rows = (void**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(void*) * (size_t)k));
    q.k = k;
    for (int32_t i = 0; i < k; i++) {
        int32_t len = in.u2();
        if (len < ROW_HDR + 2 || len > in.left()) lm_raise(3, ERR_DATA_FORMAT);
        q.rows[i] = mc_alloc(curr_mem(), (uint32_t)len);
        in.get(q.rows[i], len);
        if (!image_ok((const uint8_t*)q.rows[i], len, ROW_HDR, q.n)) lm_raise(3, ERR_DATA_FORMAT);
    }
    q.ack = take_ack_root(in, req);
    end_of(in);
}

// Op 2: the B-tree entries of one statement bound for one let, inserted
// in their order as op 91 inserts one, up to and with the first whose
// answer is not 0 (the rest are not tried). Request: take_let_rows'. Reply: i32 the answer of the last row tried
// (0 when all k went in), u16 d the rows tried, then for each of the d
// rows that went in the entries with its key that stood before it (u8
// known, u8 count, count u64 row positions; BtPrior), then the
// acknowledgements asked (put_let_acks).
void _rfc_btlet_insert_rows(MsgReader& in, MsgWriter& out, MsgBuff* req) {
#if LM_TEST_HOOKS
    // LM_TEST_LET_ROWS_PAUSE names a file: while it says "pause", this node
    // holds the call it serves there (test_hook_pause), its caller waiting.
    test_hook_pause("LM_TEST_LET_ROWS_PAUSE");
#endif
    LetRowsReq q;
    take_let_rows(in, q, req);
    ServedLetChange served(q.ack);
    Store* s = local_store(q.store);
    need(btlet_insert_prior);
    int32_t k = q.k;
    Owned o;
    BtPrior* pr = (BtPrior*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(BtPrior) * (size_t)k));
    o.p[0] = pr;
    int32_t tried = 0, r = BT_OK;
    while (tried < k && r == BT_OK) {
        r = btlet_insert_prior(s, (BtLRow*)q.rows[tried], q.codes, (uint8_t)q.n, &pr[tried]);
        tried++;
    }
    out.put_i4(r);
    out.put_u2((uint16_t)tried);
    for (int32_t i = 0; i < tried - (r != BT_OK ? 1 : 0); i++) {
        out.put_u1(pr[i].known ? 1 : 0);
        out.put_u1((uint8_t)pr[i].num);
        for (int j = 0; j < pr[i].num; j++) out.put_u8((uint64_t)pr[i].pos[j]);
    }
    put_let_acks(out, served.tally.tally);
}

// Op 3: the B-tree entries of one statement to take out of one let, in
// their order as op 92 takes one, up to and with the first answered 47 or
// 1132 (the rest are not tried). Request: take_let_rows'. Reply: i32 the last
// row's answer, u16 d the rows tried, d i32 answers (0, or 802 for an
// entry not there), the acknowledgements asked.
void _rfc_btlet_delete_rows(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    LetRowsReq q;
    take_let_rows(in, q, req);
    ServedLetChange served(q.ack);
    Store* s = local_store(q.store);
    need(btlet_delete);
    Owned o;
    int32_t* sts = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)q.k));
    o.p[0] = sts;
    int32_t tried = 0, r = BT_OK;
    while (tried < q.k && r != BT_FULL && r != BT_NOT_MAJOR) {
        r = btlet_delete(s, (BtLRow*)q.rows[tried], q.codes, (uint8_t)q.n, false);
        sts[tried++] = r;
    }
    out.put_i4(r);
    out.put_u2((uint16_t)tried);
    for (int32_t i = 0; i < tried; i++) out.put_i4(sts[i]);
    put_let_acks(out, served.tally.tally);
}

// Ops 97 and 98: as 91 and 92 with a bitmap leaf row (row position base,
// map, i16 length, key-column offsets, keys).
void bmp_row_handler(MsgReader& in, MsgWriter& out, bool insert, MsgBuff* req) {
    Owned o;
    LetRowReq q = take_let_row(in, o, req);
    ServedLetChange served(q.ack);
    void* row = q.row;
    int32_t n = q.n;
    uint16_t* codes = q.codes;
    if (!row || n < 1 || !codes || q.len > BMP_ROW_MAX || !image_ok((const uint8_t*)row, q.len, BMP_ROW_HDR, n))
        lm_raise(3, ERR_DATA_FORMAT);
    Store* s = local_store(q.store);
    int r;
    if (insert) {
        need(bmplet_insert);
        r = bmplet_insert(s, (BmpLRow*)row, codes, (uint8_t)n);
    } else {
        need(bmplet_delete);
        r = bmplet_delete(s, (BmpLRow*)row, codes, (uint8_t)n, false);
    }
    served.answer(out, r);
}

void _rfc_bmplet_insert(MsgReader& in, MsgWriter& out, MsgBuff* req) { bmp_row_handler(in, out, true, req); }
void _rfc_bmplet_delete(MsgReader& in, MsgWriter& out, MsgBuff* req) { bmp_row_handler(in, out, false, req); }

// Op 108: charset, store, u16 w, u16 w + the word's bytes, the row position,
// u16 the word's occurrence count (as the local insert records it), the
// root to acknowledge to.
void _rfc_ftlet_insert_item(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    take_charset(in);
    uint32_t store = in.u4();
    uint16_t w = in.u2();
    uint16_t again = in.u2();
    if (w == 0 || w > FT_WORD_MAX || again != w) lm_raise(3, ERR_DATA_FORMAT);
    Owned o;
    char* text = (char*)mc_alloc(curr_mem(), w);
    o.p[0] = text;
    in.get(text, w);
    int64_t rowpos = (int64_t)in.u8();
    uint16_t occurs = in.u2();
    AckRoot ack = take_ack_root(in, req);
    end_of(in);
    if (rowpos < 0 || occurs == 0) lm_raise(3, ERR_DATA_FORMAT);
    Store* s = local_store(store);
    Word word{nullptr, text, w, occurs, 0};
    need(ftlet_insert_item);
    ServedLetChange served(ack);
    served.answer(out, ftlet_insert_item(s, &word, rowpos));
}

// Op 109: charset, store, u16 L + a word row of one item, whose header
// (word length, item count) must give L, the root to acknowledge to.
void _rfc_ftlet_delete(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    take_charset(in);
    uint32_t store = in.u4();
    uint16_t len = in.u2();
    Owned o;
    uint8_t* row = len ? (uint8_t*)mc_alloc(curr_mem(), len) : nullptr;
    o.p[0] = row;
    if (len) in.get(row, len);
    AckRoot ack = take_ack_root(in, req);
    end_of(in);
    if (!row || len < 2) lm_raise(3, ERR_DATA_FORMAT);
    int wl = row[1] * 4 + (row[0] >> 6), items = row[0] & 0x3F;
    if (wl < 1 || wl > FT_WORD_MAX || items != 1 || len != 2 + wl + FT_ITEM * items) lm_raise(3, ERR_DATA_FORMAT);
    Store* s = local_store(store);
    need(ftlet_delete);
    ServedLetChange served(ack);
    served.answer(out, ftlet_delete(s, row, false));
}

// Ops 102 and 85: store, u16 40 + the entry, whose box must be ordered
// numbers, the root to acknowledge to; the entry inserted or removed.
void rt_entry_handler(MsgReader& in, MsgWriter& out, bool insert, MsgBuff* req) {
    uint32_t store = in.u4();
    if (in.u2() != RT_LENT) lm_raise(3, ERR_DATA_FORMAT);
    RtLRow e;
    in.get(&e, RT_LENT);
    AckRoot ack = take_ack_root(in, req);
    end_of(in);
    // A NaN fails both comparisons.
    if (!(e.r.xmin <= e.r.xmax) || !(e.r.ymin <= e.r.ymax)) lm_raise(3, ERR_DATA_FORMAT);
    Store* s = local_store(store);
    ServedLetChange served(ack);
    if (insert) {
        need(rtlet_insert);
        served.answer(out, rtlet_insert(s, &e));
    } else {
        need(rtlet_delete);
        served.answer(out, rtlet_delete(s, &e));
    }
}
void _rfc_rtlet_insert(MsgReader& in, MsgWriter& out, MsgBuff* req) { rt_entry_handler(in, out, true, req); }
void _rfc_rtlet_delete(MsgReader& in, MsgWriter& out, MsgBuff* req) { rt_entry_handler(in, out, false, req); }

void _rfc_get_btlet_info(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t store = in.u4();
    int32_t n = key_count(in.i4());
    end_of(in);
    need(get_btlet_info);
    Owned o;
    Btlet* let = get_btlet_info((uint16_t)my_node_id, store, n);
    o.p[0] = let;
    put_let(out, let);
}

// Ops 56 to 58: store (and for the bitmap let its key column count, 1 to
// 32); the record the let routine makes here.
void other_info_handler(MsgReader& in, MsgWriter& out, int op) {
    uint32_t store = in.u4();
    int32_t n = op == OP_BMP_INFO ? key_count(in.i4()) : 1;
    end_of(in);
    if (n < 1) lm_raise(3, ERR_DATA_FORMAT);
    Owned o;
    const uint16_t me = (uint16_t)my_node_id;
    if (op == OP_BMP_INFO) {
        need(get_bmplet_info);
        o.p[0] = get_bmplet_info(me, store, n);
    } else if (op == OP_FT_INFO) {
        need(get_ftlet_info);
        o.p[0] = get_ftlet_info(me, store, 1);
    } else {
        need(get_rtlet_info);
        o.p[0] = get_rtlet_info(me, store);
    }
    put_let(out, o.p[0]);
}

void _rfc_get_bmplet_info(MsgReader& in, MsgWriter& out, MsgBuff*) { other_info_handler(in, out, OP_BMP_INFO); }
void _rfc_get_ftlet_info(MsgReader& in, MsgWriter& out, MsgBuff*) { other_info_handler(in, out, OP_FT_INFO); }
void _rfc_get_rtlet_info(MsgReader& in, MsgWriter& out, MsgBuff*) { other_info_handler(in, out, OP_RT_INFO); }

void bound_handler(MsgReader& in, MsgWriter& out, bool max) {
    uint32_t store = in.u4();
    int32_t n = key_count(in.i4());
    end_of(in);
    if (n < 1) lm_raise(3, ERR_DATA_FORMAT);
    LMVar cells[MAX_KEYS];
    memset(cells, 0, sizeof cells);
    try {
        if (max) {
            need(btlet_get_max_val);
            btlet_get_max_val(store, cells, n);
        } else {
            need(btlet_get_min_val);
            btlet_get_min_val(store, cells, n);
        }
        for (int i = 0; i < n; i++) out.put_var(&cells[i]);
    } catch (...) {
        for (int i = 0; i < n; i++) free_cell(&cells[i]);
        throw;
    }
    for (int i = 0; i < n; i++) free_cell(&cells[i]);
}

void _rfc_btlet_get_max_val(MsgReader& in, MsgWriter& out, MsgBuff*) { bound_handler(in, out, true); }
void _rfc_btlet_get_min_val(MsgReader& in, MsgWriter& out, MsgBuff*) { bound_handler(in, out, false); }

void _rfc_check_btlet(MsgReader& in, MsgWriter& out, MsgBuff*) {
    take_charset(in);
    uint32_t store = in.u4();
    int32_t n = key_count(in.i4());
    Owned o;
    uint16_t* codes = take_codes(in, n);
    o.p[0] = codes;
    end_of(in);
    if (n < 1 || !codes) lm_raise(3, ERR_DATA_FORMAT);
    Store* s = local_store(store);
    need(static_cast<int (*)(Store*, uint16_t*, uint8_t)>(btlet_check_irows));
    out.put_i4(btlet_check_irows(s, codes, (uint8_t)n));
}

// A let record from a reply, checked, copied into the current context (a
// block even for length 0); *got its length.
Btlet* read_let(MsgReader& in, int32_t* got = nullptr) {
    int32_t len = in.u2();
    if (got) *got = len;
    void* let = mc_alloc(curr_mem(), (uint32_t)(len ? len : 1));
    try {
        if (len) {
            in.get(let, len);
            if (!image_ok((const uint8_t*)let, len, LET_HDR, 0)) lm_raise(3, ERR_DATA_FORMAT);
        }
    } catch (...) {
        mc_free(let);
        throw;
    }
    return (Btlet*)let;
}

// u16 40 and an R-tree let's record: its global store, its own length
// field 40 and a box of ordered numbers (all zero for an empty let), with
// nothing after it.
Rtlet* read_rtlet(MsgReader& in) {
    if (in.u2() != RTLET_LEN) lm_raise(3, ERR_DATA_FORMAT);
    Rtlet* r = (Rtlet*)mc_alloc(curr_mem(), RTLET_LEN);
    in.get(r, RTLET_LEN);
    const Rect& b = r->bound;
    bool box = (b.xmin <= b.xmax && b.ymin <= b.ymax) || (b.xmin == 0 && b.xmax == 0 && b.ymin == 0 && b.ymax == 0);
    if (in.left() != 0 || r->gsto_no == 0 || r->gsto_no >= TMP_STORE_BASE || r->len != RTLET_LEN || !box) {
        mc_free(r);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    return r;
}

void begin_split_head(MsgWriter& w, int db, int table, int index, int slot, uint32_t let) {
    w.begin(46);
    w.put_i4(db);
    w.put_i4(table);
    w.put_i4(index);
    w.put_i4(slot);
    w.put_u4(let);
}

void put_let_checked(MsgWriter& w, const void* let) {
    if (!let || let_len(let) < BT_MIN_LET_LEN) {
        w.discard();
        lm_raise(3, ERR_DATA_FORMAT);
    }
    put_let(w, let);
}

// The body take_split_body reads.
void put_split_body(MsgWriter& w, int db, int table, int index, int slot, uint32_t let, const void* new_let,
                    const GStore* lower, const GStore* upper) {
    begin_split_head(w, db, table, index, slot, let);
    put_let_checked(w, new_let);
    w.put_u2(GSTORE_IMG);
    w.put_any(lower, GSTORE_IMG);
    w.put_u2(GSTORE_IMG);
    w.put_any(upper, GSTORE_IMG);
}

}  // namespace

bool rfc_let_record_ok(const void* let, int32_t len) { return image_ok((const uint8_t*)let, len, LET_HDR, 0); }
bool rfc_let_row_ok(const void* row, int32_t len, int n) {
    return n >= 1 && image_ok((const uint8_t*)row, len, ROW_HDR, n);
}
bool rfc_bmplet_row_ok(const void* row, int32_t len, int n) {
    return n >= 1 && image_ok((const uint8_t*)row, len, BMP_ROW_HDR, n);
}

// ---- stubs ----

bool rfc_sys_split_btlet(uint16_t node, int db, int table, int index, int partition, uint32_t head, uint32_t let,
                         uint32_t version, int copies, int key_count, uint16_t* type_codes) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(db);
    w.put_i4(table);
    w.put_i4(index);
    w.put_i4(partition);
    w.put_u4(head);
    w.put_u4(let);
    w.put_u4(version);
    w.put_i4(copies);
    w.put_i4(key_count);
    put_codes(w, type_codes, key_count);
    return ask_split(node, OP_SYS_SPLIT, w);
}

uint32_t rfc_reg_split_btlet(int db, int table, int index, int partition, uint32_t let, Btlet* new_let,
                             GStore& lower, GStore& upper) {
    // Without a live partner master nothing is registered.
    if (mirror_nid <= 0 || !node_alive(mirror_nid)) return 0;
    MsgWriter w;
    put_split_body(w, db, table, index, partition, let, new_let, &lower, &upper);
    // The id is drawn once the records are written; 0 means none.
    uint32_t id = (uint32_t)(sys_op_id_gen.fetch_add(1) + 1);
    if (id == 0) id = (uint32_t)(sys_op_id_gen.fetch_add(1) + 1);
    w.put_u4(id);
    call(mirror_nid, OP_REG_SPLIT, w, no_reply);
    return id;
}

Btlet* rfc_split_btlet(uint16_t node, uint32_t store, GStore& lower, GStore& upper, int key_count,
                       uint16_t* type_codes) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(charset_number_of(nullptr));
    w.put_u4(store);
    w.put_any(&lower, GSTORE_IMG);
    w.put_any(&upper, GSTORE_IMG);
    w.put_i4(key_count);
    put_codes(w, type_codes, key_count);
    Btlet* let = nullptr;
    call(node, OP_SPLIT, w, [&](MsgReader& in) {
        uint32_t len = in.u4();
        if (len == 0) {
            end_of(in);
            return;
        }
        int32_t got = 0;
        Btlet* r = read_let(in, &got);
        if ((uint32_t)got != len || in.left() != 0) {
            mc_free(r);
            lm_raise(3, ERR_DATA_FORMAT);
        }
        let = r;
    });
    return let;
}

namespace {
void put_split_request(MsgWriter& w, int db, int table, int index, int partition, uint32_t head, uint32_t let,
                       uint32_t version, int copies) {
    w.begin(46);
    w.put_i4(db);
    w.put_i4(table);
    w.put_i4(index);
    w.put_i4(partition);
    w.put_u4(head);
    w.put_u4(let);
    w.put_u4(version);
    w.put_i4(copies);
}

// u16 L and a let record of the one-key shape; null for L 0.
void* read_split_let(MsgReader& in) {
    int32_t got = 0;
    Btlet* r = read_let(in, &got);
    if (in.left() != 0) {
        mc_free(r);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    if (got == 0) {
        mc_free(r);
        return nullptr;
    }
    return r;
}
}  // namespace

bool rfc_sys_split_bmplet(uint16_t node, int db, int table, int index, int partition, uint32_t head, uint32_t let,
                          uint32_t version, int copies, int key_count, uint16_t* type_codes) {
    MsgWriter w;
    put_split_request(w, db, table, index, partition, head, let, version, copies);
    w.put_i4(key_count);
    put_codes(w, type_codes, key_count);
    return ask_split(node, OP_BMP_SYS_SPLIT, w);
}

bool rfc_sys_split_ftlet(uint16_t node, int db, int table, int index, int partition, uint32_t head, uint32_t let,
                         uint32_t version, int copies) {
    MsgWriter w;
    put_split_request(w, db, table, index, partition, head, let, version, copies);
    return ask_split(node, OP_FT_SYS_SPLIT, w);
}

Bmplet* rfc_split_bmplet(uint16_t node, uint32_t store, GStore& lower, GStore& upper, int key_count,
                         uint16_t* type_codes) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store);
    w.put_any(&lower, GSTORE_IMG);
    w.put_any(&upper, GSTORE_IMG);
    w.put_i4(key_count);
    put_codes(w, type_codes, key_count);
    w.put_i4(charset_number_of(nullptr));
    void* let = nullptr;
    call(node, OP_BMP_SPLIT, w, [&](MsgReader& in) { let = read_split_let(in); });
    return (Bmplet*)let;
}

bool rfc_sys_split_rtlet(uint16_t node, int db, int table, int index, int partition, uint32_t head, uint32_t let,
                         uint32_t version, int copies) {
    MsgWriter w;
    put_split_request(w, db, table, index, partition, head, let, version, copies);
    return ask_split(node, OP_RT_SYS_SPLIT, w);
}

Rtlet* rfc_split_rtlet(uint16_t node, uint32_t store, GStore& lower, GStore& upper) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store);
    w.put_any(&lower, GSTORE_IMG);
    w.put_any(&upper, GSTORE_IMG);
    Rtlet* let = nullptr;
    call(node, OP_RT_SPLIT, w, [&](MsgReader& in) { let = read_rtlet(in); });
    return let;
}

void* rfc_split_ftlet(uint16_t node, uint32_t store, GStore& lower, GStore& upper) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store);
    w.put_any(&lower, GSTORE_IMG);
    w.put_any(&upper, GSTORE_IMG);
    void* let = nullptr;
    call(node, OP_FT_SPLIT, w, [&](MsgReader& in) { let = read_split_let(in); });
    return let;
}

bool rfc_sys_split_iotlet(uint16_t node, int db, int table, int index, int partition, uint32_t head, uint32_t let,
                          uint32_t version, int copies, int key_count, uint16_t* type_codes) {
    MsgWriter w;
    put_split_request(w, db, table, index, partition, head, let, version, copies);
    w.put_i4(key_count);
    put_codes(w, type_codes, key_count);
    return ask_split(node, OP_IOT_SYS_SPLIT, w);
}

Btlet* rfc_split_iotlet(uint16_t node, uint32_t store, GStore& lower, GStore& upper, int key_count,
                        uint16_t* type_codes) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(charset_number_of(nullptr));
    w.put_u4(store);
    w.put_any(&lower, GSTORE_IMG);
    w.put_any(&upper, GSTORE_IMG);
    w.put_i4(key_count);
    put_codes(w, type_codes, key_count);
    void* let = nullptr;
    call(node, OP_IOT_SPLIT, w, [&](MsgReader& in) { let = read_split_let(in); });
    return (Btlet*)let;
}

void rfc_sys_append_btlet(uint16_t node, int db, int table, int index, int partition, uint32_t gstore, Btlet* let) {
    MsgWriter w;
    begin_split_head(w, db, table, index, partition, gstore);
    put_let_checked(w, let);
    call(node, OP_SYS_APPEND, w, no_reply);
}

void rfc_notify_btlet_split(uint16_t node, int db, int table, int index, int partition, uint32_t let, Btlet* new_let,
                            GStore* lower, GStore* upper) {
    MsgWriter w;
    put_split_body(w, db, table, index, partition, let, new_let, lower, upper);
    call(node, OP_NOTIFY_SPLIT, w, no_reply);
}

void rfc_notify_btlet_append(uint16_t node, int db, int table, int index, int partition, Btlet* let) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(db);
    w.put_i4(table);
    w.put_i4(index);
    w.put_i4(partition);
    put_let_checked(w, let);
    call(node, OP_NOTIFY_APPEND, w, no_reply);
}

namespace {
int32_t result_of(uint16_t node, uint16_t op, MsgWriter& w) {
    int32_t r = 0;
    call(node, op, w, [&](MsgReader& in) {
        r = in.i4();
        end_of(in);
    });
    return r;
}

// A let row change (ops 91, 92, 97 and 98): the row's len bytes as one image.
void put_let_row(MsgWriter& w, uint32_t store, const void* row, int len, uint16_t* type_codes, uint8_t key_count) {
    w.begin(46);
    w.put_i4(charset_number_of(nullptr));
    w.put_u4(store);
    w.put_u2((uint16_t)len);
    if (len) w.put_any(row, len);
    w.put_u1(key_count);
    put_codes(w, type_codes, key_count);
}

// A let change call (91, 92, 97, 98, 108, 109, 102, 85) after its fields:
// the copies of the let acknowledge the change to the calling thread's
// transaction of this node, which counts those that arrive before the
// answer (RowChangeInFlight) and expects the ones the answer names: a root
// waits for them before its statement ends and at its commit; a proxy (a
// pipe request's, whose let lies on a third node) before it answers its
// root's prepare or commit, as for its own participants' copies. A thread
// without a transaction asks for none.
// The transaction a let change acknowledges to (null for none), its
// frame put after the change's fields.
TransCtl* put_ack_frame(MsgWriter& w) {
    TransCtl* ctl = curr_trans();
    if (ctl && (!ctl->active || !ctl->r_tid || !ctl->l_tid)) ctl = nullptr;
    uint64_t tid = !ctl ? 0 : ctl->is_proxy ? ctl->l_tid : ctl->r_tid;
    w.put_u2(ctl ? (uint16_t)my_node_id : 0);
    w.put_u8(tid);
    return ctl;
}

// The answer of a let change call to node made under ctl: its status, the
// extra fields, then the acknowledgements asked.
template <class Extra>
int32_t read_acked_answer(MsgReader& in, TransCtl* ctl, uint16_t node, Extra& extra) {
    int32_t r = in.i4();
    extra(in, r);
    uint8_t k = in.u1();
    if (k > 64) lm_raise(3, ERR_DATA_FORMAT);
    uint16_t nodes[64];
    uint8_t counts[64];
    for (int i = 0; i < k; i++) {
        nodes[i] = in.u2();
        counts[i] = in.u1();
        if (nodes[i] == 0 || nodes[i] > (uint16_t)max_node_num || counts[i] == 0)
            lm_raise(3, ERR_DATA_FORMAT);
        for (int j = 0; j < i; j++)
            if (nodes[j] == nodes[i]) lm_raise(3, ERR_DATA_FORMAT);
    }
    end_of(in);
    // Asked of a root that sent none: nothing would count them.
    if (k && !ctl) lm_raise(3, ERR_DATA_FORMAT);
    // Let changes carry no transaction: they make no proxy on these
    // nodes, which a root's prepare round may then leave out
    // (send_rtrans_prepares).
    for (int i = 0; i < k; i++) create_rtrans_stub_as(ctl, nodes[i], counts[i], STUB_LET);
    // The called node joins as a participant: a proxy waits for its
    // copies only with participants of its own (even when every copy
    // lies on this node), and the death of the let's major node ends
    // the wait for copies that never had the change.
    if (k) create_rtrans_stub_as(ctl, node, 0, STUB_LET);
    return r;
}

template <class Extra>
int acked_let_call(uint16_t op, uint16_t node, MsgWriter& w, Extra extra) {
    TransCtl* ctl = put_ack_frame(w);
    RowChangeInFlight flight(ctl);
    int32_t r = 0;
    call(node, op, w, [&](MsgReader& in) { r = read_acked_answer(in, ctl, node, extra); });
    return r;
}
int acked_let_call(uint16_t op, uint16_t node, MsgWriter& w) {
    return acked_let_call(op, node, w, [](MsgReader&, int32_t) {});
}

int let_row_call(uint16_t op, uint16_t node, uint32_t store, const void* row, int len, uint16_t* type_codes,
                 uint8_t key_count) {
    MsgWriter w;
    put_let_row(w, store, row, len, type_codes, key_count);
    return acked_let_call(op, node, w);
}

int bt_row_len(const BtLRow* row) { return row ? std::abs((int)row->len) : 0; }
int bmp_row_len(const BmpLRow* row) {
    return row ? std::abs((int)rd_i16((const uint8_t*)row + BMP_ROW_HDR - 2)) : 0;
}
}  // namespace

int rfc_btlet_insert(uint16_t node, uint32_t store, BtLRow* row, uint16_t* type_codes, unsigned char key_count) {
    return let_row_call(OP_INSERT, node, store, row, bt_row_len(row), type_codes, key_count);
}

namespace {
void put_let_rows(MsgWriter& w, uint32_t store, BtLRow** rows, int k, uint16_t* type_codes, unsigned char key_count) {
    if (k < 1 || k > RFC_BTLET_ROWS_MAX || !rows) lm_raise(3, ERR_DATA_FORMAT);
    w.begin(46);
    w.put_i4(charset_number_of(nullptr));
    w.put_u4(store);
    w.put_u1(key_count);
    put_codes(w, type_codes, key_count);
    w.put_u2((uint16_t)k);
    for (int i = 0; i < k; i++) {
        int len = bt_row_len(rows[i]);
        w.put_u2((uint16_t)len);
        w.put_any(rows[i], len);
    }
}
}  // namespace

namespace {
// Op 2's answer fields after the status st of a call of k rows: the rows
// tried and each stored row's prior entries.
// Without priors (a dropped call) the fields are checked and passed over.
int32_t read_inserted_rows(MsgReader& in, int32_t st, int k, BtPrior* priors) {
    int32_t tried = in.u2();
    // Only the last row tried may have stopped the call.
    if (tried < 1 || tried > k || (tried < k && st == BT_OK)) lm_raise(3, ERR_DATA_FORMAT);
    BtPrior one;
    for (int32_t i = 0; i < tried - (st != BT_OK ? 1 : 0); i++) {
        BtPrior& p = priors ? priors[i] : one;
        p.known = in.u1() != 0;
        p.num = in.u1();
        if (p.num > BtPrior::MAX) lm_raise(3, ERR_DATA_FORMAT);
        for (int j = 0; j < p.num; j++) {
            p.pos[j] = (int64_t)in.u8();
            if (p.pos[j] == 0 || p.pos[j] == -1) lm_raise(3, ERR_DATA_FORMAT);
        }
    }
    return tried;
}
}  // namespace

int rfc_btlet_insert_rows(uint16_t node, uint32_t store, BtLRow** rows, int k, uint16_t* type_codes,
                          unsigned char key_count, BtPrior* priors, int* status) {
    if (!priors || !status) lm_raise(3, ERR_DATA_FORMAT);
    MsgWriter w;
    put_let_rows(w, store, rows, k, type_codes, key_count);
    int32_t tried = 0;
    int32_t r = acked_let_call(OP_INSERT_ROWS, node, w,
                               [&](MsgReader& in, int32_t st) { tried = read_inserted_rows(in, st, k, priors); });
    *status = r;
    return r == BT_OK ? tried : tried - 1;
}

// A let rows insert posted and not yet taken: what its answer is read
// with. In the caller's memory context, ended by take or drop.
struct LetRowsCall {
    explicit LetRowsCall(TransCtl* cur) : ctl(cur), flight(cur) {}
    TransCtl* ctl;
    RowChangeInFlight flight;
    RfcPosted posted;
    int32_t k = 0;
    uint16_t node = 0;
};

LetRowsCall* rfc_btlet_insert_rows_post(uint16_t node, uint32_t store, BtLRow** rows, int k, uint16_t* type_codes,
                                        unsigned char key_count) {
    MsgWriter w;
    put_let_rows(w, store, rows, k, type_codes, key_count);
    LetRowsCall* c = nullptr;
    try {
        TransCtl* ctl = put_ack_frame(w);
        c = new (mc_alloc_size(curr_mem(), sizeof(LetRowsCall))) LetRowsCall(ctl);
    } catch (...) {
        w.discard();
        throw;
    }
    c->k = k;
    c->node = node;
    return rfc_stub::post(c, node, OP_INSERT_ROWS, w);
}

int rfc_btlet_insert_rows_take(LetRowsCall* c, BtPrior* priors, int* status) {
    rfc_stub::PostedAnswer answer(c);
    if (!status) lm_raise(3, ERR_DATA_FORMAT);
    MsgReader in = answer.take();
    int32_t tried = 0;
    auto extra = [&](MsgReader& rd, int32_t st) { tried = read_inserted_rows(rd, st, c->k, priors); };
    int32_t r = read_acked_answer(in, c->ctl, c->node, extra);
    *status = r;
    return r == BT_OK ? tried : tried - 1;
}

void rfc_btlet_insert_rows_drop(LetRowsCall* c) {
    // Called while the statement unwinds with its own error, which stands:
    // a failure here has nothing more to stop, and raising would cut short
    // the caller's clean-up of its other calls. The answer is still read,
    // so that the copies it names stay known to the transaction.
    ErrSlot saved;
    int st = 0;
    try {
        rfc_btlet_insert_rows_take(c, nullptr, &st);
    } catch (LMEx&) {
    }
    saved.restore();
}

int rfc_btlet_delete_rows(uint16_t node, uint32_t store, BtLRow** rows, int k, uint16_t* type_codes,
                          unsigned char key_count, int* status) {
    if (!status) lm_raise(3, ERR_DATA_FORMAT);
    MsgWriter w;
    put_let_rows(w, store, rows, k, type_codes, key_count);
    int32_t tried = 0;
    acked_let_call(OP_DELETE_ROWS, node, w, [&](MsgReader& in, int32_t last) {
        tried = in.u2();
        if (tried < 1 || tried > k) lm_raise(3, ERR_DATA_FORMAT);
        for (int32_t i = 0; i < tried; i++) {
            status[i] = in.i4();
            // Only the last row tried may have stopped the call, and a
            // call that tried fewer rows was stopped.
            bool stops = status[i] == BT_FULL || status[i] == BT_NOT_MAJOR;
            if (stops ? i < tried - 1 : (i == tried - 1 && tried < k)) lm_raise(3, ERR_DATA_FORMAT);
        }
        if (status[tried - 1] != last) lm_raise(3, ERR_DATA_FORMAT);
    });
    return tried;
}

int rfc_btlet_delete(uint16_t node, uint32_t store, BtLRow* row, uint16_t* type_codes, unsigned char key_count) {
    return let_row_call(OP_DELETE, node, store, row, bt_row_len(row), type_codes, key_count);
}

int rfc_bmplet_insert(uint16_t node, uint32_t store, BmpLRow* row, uint16_t* type_codes, unsigned char key_count) {
    return let_row_call(OP_BMP_INSERT, node, store, row, bmp_row_len(row), type_codes, key_count);
}

int rfc_bmplet_delete(uint16_t node, uint32_t store, BmpLRow* row, uint16_t* type_codes, unsigned char key_count) {
    return let_row_call(OP_BMP_DELETE, node, store, row, bmp_row_len(row), type_codes, key_count);
}

int rfc_ftlet_insert_item(uint16_t node, uint32_t store, const Word* word, long long rowpos) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(charset_number_of(nullptr));
    w.put_u4(store);
    w.put_u2(word->len);
    w.put_u2(word->len);
    w.put_any(word->text, word->len);
    w.put_u8((uint64_t)rowpos);
    w.put_u2(word->occurs ? word->occurs : 1);
    return acked_let_call(OP_FT_INSERT, node, w);
}

int rfc_ftlet_delete(uint16_t node, uint32_t store, const void* row) {
    const uint8_t* r = (const uint8_t*)row;
    int len = 2 + (r[1] * 4 + (r[0] >> 6)) + FT_ITEM * (r[0] & 0x3F);
    MsgWriter w;
    w.begin(46);
    w.put_i4(charset_number_of(nullptr));
    w.put_u4(store);
    w.put_u2((uint16_t)len);
    w.put_any(row, len);
    return acked_let_call(OP_FT_DELETE, node, w);
}

namespace {
int rt_entry_call(uint16_t op, uint16_t node, uint32_t store, const RtLRow* entry) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store);
    w.put_u2(RT_LENT);
    w.put_any(entry, RT_LENT);
    return acked_let_call(op, node, w);
}
}  // namespace

int rfc_rtlet_insert(uint16_t node, uint32_t store, const RtLRow* entry) {
    return rt_entry_call(OP_RT_INSERT, node, store, entry);
}

int rfc_rtlet_delete(uint16_t node, uint32_t store, const RtLRow* entry) {
    return rt_entry_call(OP_RT_DELETE, node, store, entry);
}

Btlet* rfc_get_btlet_info(uint16_t node, uint32_t store, int key_count) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store);
    w.put_i4(key_count);
    Btlet* let = nullptr;
    call(node, OP_INFO, w, [&](MsgReader& in) {
        Btlet* r = read_let(in);
        if (in.left() != 0) {
            mc_free(r);
            lm_raise(3, ERR_DATA_FORMAT);
        }
        let = r;
    });
    return let;
}

namespace {
// A let record of op 56 or 57 (the B-tree record's shape, a key of n
// columns) or of op 58 (exactly the 40 bytes of an R-tree record, its own
// length field 40, a global store and a box of ordered numbers or none).
void* info_call(uint16_t op, uint16_t node, uint32_t store, int n) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store);
    if (op == OP_BMP_INFO) w.put_i4(n);
    void* let = nullptr;
    call(node, op, w, [&](MsgReader& in) {
        if (op != OP_RT_INFO) {
            int32_t len = 0;
            Btlet* r = read_let(in, &len);
            if (in.left() != 0 || len == 0) {
                mc_free(r);
                lm_raise(3, ERR_DATA_FORMAT);
            }
            let = r;
            return;
        }
        let = read_rtlet(in);
    });
    return let;
}
}  // namespace

Bmplet* rfc_get_bmplet_info(uint16_t node, uint32_t store, int key_count) {
    if (key_count < 1 || key_count > MAX_KEYS) lm_raise(3, ERR_DATA_FORMAT);
    return (Bmplet*)info_call(OP_BMP_INFO, node, store, key_count);
}
void* rfc_get_ftlet_info(uint16_t node, uint32_t store) { return info_call(OP_FT_INFO, node, store, 1); }
Rtlet* rfc_get_rtlet_info(uint16_t node, uint32_t store) {
    return (Rtlet*)info_call(OP_RT_INFO, node, store, 0);
}

namespace {
void bound_call(uint16_t op, uint16_t node, uint32_t store, LMVar* vals, int n) {
    if (n < 1 || n > MAX_KEYS) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < n; i++) free_cell(&vals[i]);
    MsgWriter w;
    w.begin(46);
    w.put_u4(store);
    w.put_i4(n);
    call(node, op, w, [&](MsgReader& in) {
        int i = 0;
        try {
            for (; i < n; i++) in.var(&vals[i]);
            end_of(in);
        } catch (...) {
            for (int j = 0; j < i; j++) free_cell(&vals[j]);
            memset(vals, 0, sizeof(LMVar) * (size_t)n);
            throw;
        }
    });
}
}  // namespace

void rfc_btlet_get_max_val(uint16_t node, uint32_t store, LMVar* vals, int n) {
    bound_call(OP_MAX_VAL, node, store, vals, n);
}

void rfc_btlet_get_min_val(uint16_t node, uint32_t store, LMVar* vals, int n) {
    bound_call(OP_MIN_VAL, node, store, vals, n);
}

int rfc_check_btlet(uint16_t node, uint32_t store, uint16_t* type_codes, uint8_t key_count) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(charset_number_of(nullptr));
    w.put_u4(store);
    w.put_i4(key_count);
    put_codes(w, type_codes, key_count);
    int32_t rows = 0;
    call(node, OP_CHECK, w, [&](MsgReader& in) {
        rows = in.i4();
        end_of(in);
    });
    if (rows < 0) lm_raise(3, ERR_DATA_FORMAT);
    return rows;
}

void init_rfc_let_ops() {
    set_rfc_op(OP_NOTIFY_SPLIT, _rfc_notify_btlet_split);
    set_rfc_op(OP_NOTIFY_APPEND, _rfc_notify_btlet_append);
    set_rfc_op(OP_SYS_SPLIT, _rfc_sys_split_btlet);
    set_rfc_op(OP_REG_SPLIT, _rfc_reg_split_btlet);
    set_rfc_op(OP_SYS_APPEND, _rfc_sys_append_btlet);
    set_rfc_op(OP_SPLIT, _rfc_split_btlet);
    set_rfc_op(OP_INSERT, _rfc_btlet_insert);
    set_rfc_op(OP_INSERT_ROWS, _rfc_btlet_insert_rows);
    set_rfc_op(OP_DELETE_ROWS, _rfc_btlet_delete_rows);
    set_rfc_op(OP_DELETE, _rfc_btlet_delete);
    set_rfc_op(OP_INFO, _rfc_get_btlet_info);
    set_rfc_op(OP_MAX_VAL, _rfc_btlet_get_max_val);
    set_rfc_op(OP_MIN_VAL, _rfc_btlet_get_min_val);
    set_rfc_op(OP_CHECK, _rfc_check_btlet);
    set_rfc_op(OP_BMP_INFO, _rfc_get_bmplet_info);
    set_rfc_op(OP_FT_INFO, _rfc_get_ftlet_info);
    set_rfc_op(OP_RT_INFO, _rfc_get_rtlet_info);
    set_rfc_op(OP_BMP_SYS_SPLIT, _rfc_sys_split_bmplet);
    set_rfc_op(OP_FT_SYS_SPLIT, _rfc_sys_split_ftlet);
    set_rfc_op(OP_BMP_SPLIT, _rfc_split_bmplet);
    set_rfc_op(OP_FT_SPLIT, _rfc_split_ftlet);
    set_rfc_op(OP_RT_SYS_SPLIT, _rfc_sys_split_rtlet);
    set_rfc_op(OP_RT_SPLIT, _rfc_split_rtlet);
    set_rfc_op(OP_IOT_SYS_SPLIT, _rfc_sys_split_iotlet);
    set_rfc_op(OP_IOT_SPLIT, _rfc_split_iotlet);
    set_rfc_op(OP_BMP_INSERT, _rfc_bmplet_insert);
    set_rfc_op(OP_BMP_DELETE, _rfc_bmplet_delete);
    set_rfc_op(OP_FT_INSERT, _rfc_ftlet_insert_item);
    set_rfc_op(OP_FT_DELETE, _rfc_ftlet_delete);
    set_rfc_op(OP_RT_INSERT, _rfc_rtlet_insert);
    set_rfc_op(OP_RT_DELETE, _rfc_rtlet_delete);
}
