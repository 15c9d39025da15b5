// Heap rows read, checked, inserted, imported, updated and deleted on the
// node that holds the major copy of their store (ops 64 to 66, 70, 71, 74,
// 76, 78, 80 and 82) and locked there for a change by ROWID (op 103, a slot
// the op table leaves free), index-organised rows read, checked, inserted,
// imported, updated and deleted there (ops 67 to 69, 72, 73, 75, 77, 79, 81
// and 83), and the sequence values drawn and reset on the node of the
// sequence row's store (ops 18 and 19). Each op is a caller stub and a
// handler of the same name with a leading underscore; the handler runs the
// node's own row routine (storage/heap_*.cpp, storage/index/iot_row.cpp,
// iot_page.cpp) under the caller's transaction (the frame of rfc_row.h).
// An index-organised row comes with its record id, which carries the node
// that took it (storage/rows/iot_table.h), so ids stay unique in a store
// whichever nodes write into it.
//
// Statuses (0 done, 47 no room, 802 no row, 1132 not the major copy,
// negative: done) come back in the reply; errors travel as error replies
// and are raised again by the stub. A key check that finds its store gone
// or no longer the major copy answers -1132, never "no conflict", so that
// its caller refreshes the global store and checks again.
#include <cstring>
#include <new>
#include <utility>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_row.h"
#include "cluster/rfc_stub.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/iot.h"
#include "storage/row.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/redo.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

using rfc_stub::end_of;

enum {
    OP_ALLOC_SEQ_CACHE = 18,
    OP_RESET_SEQ_CURVAL = 19,
    OP_COPY_HEAP_VI = 64,
    OP_COPY_HEAP_AI = 65,
    OP_COPY_HEAP_BI = 66,
    OP_COPY_IOT_VI = 67,
    OP_COPY_IOT_AI = 68,
    OP_COPY_IOT_BI = 69,
    OP_HEAP_CHK_UK = 70,
    OP_HEAP_CHK_FK = 71,
    OP_IOT_CHK_UK = 72,
    OP_IOT_CHK_FK = 73,
    OP_IMPORT_HEAP_ROW = 74,
    OP_IMPORT_IOT_ROW = 75,
    OP_INSERT_HEAP_ROW = 76,
    OP_INSERT_IOT_ROW = 77,
    OP_UPDATE_HEAP_ROW = 78,
    OP_UPDATE_IOT_ROW = 79,
    OP_COPY_DELETE_HEAP_ROW = 80,
    OP_COPY_DELETE_IOT_ROW = 81,
    OP_DELETE_HEAP_ROW = 82,
    OP_DELETE_IOT_ROW = 83,
    // The row lock of a change by ROWID (lock_table_row); the slot has no
    // other operation.
    OP_HEAP_ROW_LOCK = 103,
    // The multi-row form of op 76: several rows of one statement into one
    // store in one call (a slot the op table leaves free).
    OP_INSERT_HEAP_ROWS = 105,
    // The multi-row form of op 82.
    OP_DELETE_HEAP_ROWS = 106,
    // The multi-row form of op 78 (a slot the op table leaves free).
    OP_UPDATE_HEAP_ROWS = 94,
    ST_SEQ_OVER = 1204,
    ST_NO_ROW = 802,
    ST_NO_ROOM = 47,
    ERR_STORE_FROZEN = 1132,  // not the major copy: a split moved its rows
};

// ---- shared steps ----

// The serving node's store of that number (level 7, 847 when it holds none).
Store* store_of(uint32_t no) {
    Store* s = get_store(no);
    if (!s) lm_raise(7, ERR_ROW_STORE_GONE);
    return s;
}

// A store of table rows: another kind (LOB, temporary, file) is never a
// row's store (525).
Store* rows_store_of(uint32_t no) {
    Store* s = store_of(no);
    if (store_type(s) != STYPE_ROWS || !s->gsto_no) lm_raise(3, ERR_ROW_OWNER);
    return s;
}

// A block of the store that can hold rows: a request names a position, and
// one outside the store's blocks in use would read another store's chunk.
bool in_store(const Store* s, short blk) { return blk >= 0 && blk <= s->hot_blk_no; }

// The bytes a heap row image of n bytes names: its stored length plus the 8
// spare bytes every row buffer has behind it; -1 when its header does not
// fit in n.
int heap_image_len(const uint8_t* r, int n) {
    if (n < ROW_PREFIX + 2) return -1;
    const uint8_t* p = r + ROW_PREFIX;
    int avail = n - ROW_PREFIX;
    if (p[0] & 0x08) {
        if (avail < 4) return -1;
    } else {
        int c = p[1] * 4 + (p[0] >> 6) + ((p[0] >> 4) & 1) * 1024;
        int w = (p[0] & 0x20) ? 2 : 1;
        if (c && avail < 2 + (c + 7) / 8 + c * w) return -1;
    }
    return row_len((const Row*)r) + 8;
}

// The row image of a request, copied into a buffer with the room the store
// writes into (the reserved length and the spare bytes); refused (578) when
// its length is not the one its header names.
Row* get_heap_image(MsgReader& in) {
    int32_t n = in.u2();
    in.need(n);
    const uint8_t* p = in.p + in.pos;
    if (heap_image_len(p, n) != n) lm_raise(3, ERR_ROW_ARG);
    in.pos += n;
    int room = heap_rsv_len((const Row*)p) + 8;
    if (room < n) room = n;
    uint8_t* row = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)room);
    memcpy(row, p, (size_t)n);
    return (Row*)row;
}

void put_heap_image(MsgWriter& w, Row* row) { w.put_data(row, heap_row_len(row) + 8); }

void put_rowid(MsgWriter& w, const ROWID& r) {
    w.put_u8(r.w[0]);
    w.put_u8(r.w[1]);
}
void get_rowid(MsgReader& in, ROWID& r) {
    r.w[0] = in.u8();
    r.w[1] = in.u8();
}

// A thread's character set for the length of a key check.
struct CharsetScope {
    void* saved;
    explicit CharsetScope(int32_t k) : saved(set_thd_charset_number(k)) {}
    ~CharsetScope() {
        Thd* t = curr_thd();
        if (t && saved) t->charset = (CharSet*)saved;
    }
};

// ---- row images, ops 64 to 66 ----

void copy_heap_common(MsgReader& in, MsgWriter& out, MsgBuff* req, int op) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    end_of(in);
    Store* s = rows_store_of(no);
    LMVar cell{};
    CellBufFree free_cell{cell};
    if (op != OP_COPY_HEAP_BI && !in_store(s, blk)) {
        // No row there: NULL.
    } else if (op == OP_COPY_HEAP_VI) {
        copy_vi_row(s, blk, slot, &cell);
    } else if (op == OP_COPY_HEAP_AI) {
        copy_ai_row(s, blk, slot, &cell);
    } else {
        // A before image needs a row in the slot: a block outside the store,
        // a slot outside its table or one that holds nothing is refused (20)
        // before the image is read.
        if (!in_store(s, blk) || slot < 0) lm_raise(3, ERR_EMP_TUP);
        Buffer* buf = lock_store_blk(s, blk, LOCK_S);
        BlkHold hold(buf, 1);
        Block* b = (Block*)buf->frame;
        if (slot >= b->tup_num || (*blk_slot(b, slot) & SLOT_DELETED) || blk_tup_len(b, slot) <= 0)
            lm_raise(3, ERR_EMP_TUP);
        copy_bi_row(s, buf, slot, &cell);
    }
    put_image_block(out, &cell);
}

void _rfc_copy_heap_vi(MsgReader& in, MsgWriter& out, MsgBuff* req) { copy_heap_common(in, out, req, OP_COPY_HEAP_VI); }
void _rfc_copy_heap_ai(MsgReader& in, MsgWriter& out, MsgBuff* req) { copy_heap_common(in, out, req, OP_COPY_HEAP_AI); }
void _rfc_copy_heap_bi(MsgReader& in, MsgWriter& out, MsgBuff* req) { copy_heap_common(in, out, req, OP_COPY_HEAP_BI); }

void copy_heap_stub(uint16_t op, uint16_t node, uint32_t store, short block, short slot, LMVar* cell) {
    rfc_stub::build_call(
        node, op,
        [&](MsgWriter& w) {
            put_rtrans_frame(w, node);
            w.put_u4(store);
            w.put_i2(block);
            w.put_i2(slot);
        },
        [&](MsgReader& in) { get_image_block(in, cell); });
}

// ---- index-organised row images, ops 67 to 69 ----

// The image of the row with record id rec at (block, slot) of the store, or
// of the leaf it moved to within the store (iot_repos): NULL when no leaf
// holds it. A visible image asked of a store a split has frozen answers
// 1132: the caller routes again once the split's record is saved.
void copy_iot_common(MsgReader& in, MsgWriter& out, MsgBuff* req, int op) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    uint64_t rec = in.u8();
    end_of(in);
    Store* s = rows_store_of(no);
    LMVar cell{};
    CellBufFree free_cell{cell};
    if (op == OP_COPY_IOT_VI) {
        if (copy_vi_brow(s, blk, slot, rec, &cell) < 0) lm_raise(3, ERR_STORE_FROZEN);
    } else if (op == OP_COPY_IOT_AI) {
        copy_ai_brow(s, blk, slot, rec, &cell);
    } else {
        copy_bi_brow_at(s, blk, slot, rec, &cell);
    }
    put_image_block(out, &cell);
}

void _rfc_copy_iot_vi(MsgReader& in, MsgWriter& out, MsgBuff* req) { copy_iot_common(in, out, req, OP_COPY_IOT_VI); }
void _rfc_copy_iot_ai(MsgReader& in, MsgWriter& out, MsgBuff* req) { copy_iot_common(in, out, req, OP_COPY_IOT_AI); }
void _rfc_copy_iot_bi(MsgReader& in, MsgWriter& out, MsgBuff* req) { copy_iot_common(in, out, req, OP_COPY_IOT_BI); }

void copy_iot_stub(uint16_t op, uint16_t node, uint32_t store, short block, short slot, uint64_t rec,
                   LMVar* cell) {
    rfc_stub::build_call(
        node, op,
        [&](MsgWriter& w) {
            put_rtrans_frame(w, node);
            w.put_u4(store);
            w.put_i2(block);
            w.put_i2(slot);
            w.put_u8(rec);
        },
        [&](MsgReader& in) { get_image_block(in, cell); });
}

// ---- key checks, ops 70 and 71 ----

void heap_chk_common(MsgReader& in, MsgWriter& out, MsgBuff* req, bool fkey) {
    RowTransScope scope(in, req);
    CharsetScope cs(in.i4());
    uint32_t no = in.u4();
    int32_t n = in.i4();
    if (n < 0 || n > in.left() / 8) lm_raise(3, n < 0 ? (int)ERR_ROW_ARG : (int)ERR_DATA_FORMAT);
    Store* s = get_store(no);
    XVector1K<long long> pos;
    struct Clear {
        XVector1K<long long>& v;
        ~Clear() { v.clear(); }
    } clear{pos};
    for (int32_t i = 0; i < n; i++) {
        uint64_t p = in.u8();
        // Every position names the store's own global store (as a local
        // check's positions do): another store's rows are not read here.
        if (s && (uint32_t)(p >> 32) != s->gsto_no) lm_raise(3, ERR_ROW_OWNER);
        // A block outside the store holds no row to match.
        if (s && !in_store(s, pos_blk(p))) continue;
        pos.add((long long)p);
    }
    int32_t kept = (int32_t)pos.count;
    Key* key = get_key_image(in, curr_mem());
    int32_t map_len = in.u2();
    if (map_len != 4 * key->num) lm_raise(3, ERR_ROW_ARG);
    int* cols = (int*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int) * (size_t)(key->num ? key->num : 1)));
    for (int i = 0; i < key->num; i++) cols[i] = in.i4();
    // A unique index with a function key part, by its ids (0: compared by
    // the columns); a foreign key names none.
    int32_t ids[3];
    for (int i = 0; i < 3; i++) ids[i] = in.i4();
    end_of(in);
    if (ids[2] != 0 && (fkey || ids[0] <= 0 || ids[1] <= 0 || ids[2] < 0)) lm_raise(3, ERR_ROW_ARG);
    int32_t count;
    if (n == 0) {
        count = 0;
    } else if (!s || store_state(s) != COPY_MAJOR || store_type(s) != STYPE_ROWS) {
        // The store left this node, or this copy is no longer the major
        // one: the caller must look again, not take it for no conflict.
        count = -ST_ROW_NOT_MAJOR;
    } else if (kept == 0) {
        count = 0;
    } else {
        count = fkey       ? heap_check_fkey(s, pos, 0, kept, key, cols)
                : ids[2] ? heap_check_ukey_by_index(s, pos, 0, kept, key, ids[0], ids[1], ids[2])
                           : heap_check_ukey(s, pos, 0, kept, key, cols);
    }
    out.put_i4(count);
}

void _rfc_heap_chk_uk(MsgReader& in, MsgWriter& out, MsgBuff* req) { heap_chk_common(in, out, req, false); }
void _rfc_heap_chk_fk(MsgReader& in, MsgWriter& out, MsgBuff* req) { heap_chk_common(in, out, req, true); }

int heap_chk_stub(uint16_t op, uint16_t node, uint32_t store, XVector1K<long long>& positions, int from, int to,
                  Key* key, int* columns, int32_t charset, const int32_t* index_ids) {
    int32_t count = 0;
    if (from < 0 || to < from) lm_raise(3, ERR_ROW_ARG);
    rfc_stub::build_call(
        node, op,
        [&](MsgWriter& w) {
            put_rtrans_frame(w, node);
            w.put_i4(charset);
            w.put_u4(store);
            w.put_i4(to - from);
            for (int i = from; i < to; i++) w.put_u8((uint64_t)positions[i]);
            put_key_image(w, key);
            int c = key ? key->num : 0;
            w.put_u2((uint16_t)(4 * c));
            for (int i = 0; i < c; i++) w.put_i4(columns[i]);
            for (int i = 0; i < 3; i++) w.put_i4(index_ids ? index_ids[i] : 0);
        },
        [&](MsgReader& in) { count = in.i4(); });
    return count;
}

// ---- index-organised key checks, ops 72 and 73 ----

// The key columns of an index-organised table's entries: 1 to the most a
// key image carries, never fewer than the key that is looked for.
int32_t iot_entry_cols(MsgReader& in, const Key* key) {
    int32_t n = in.i2();
    if (n < 1 || n > RROW_KEY_COLS_MAX || (key && key->num > n)) lm_raise(3, ERR_ROW_ARG);
    return n;
}

void iot_chk_common(MsgReader& in, MsgWriter& out, MsgBuff* req, bool fkey) {
    RowTransScope scope(in, req);
    CharsetScope cs(in.i4());
    uint32_t no = in.u4();
    Key* key = get_key_image(in, curr_mem());
    int32_t n = iot_entry_cols(in, key);
    end_of(in);
    Store* s = get_store(no);
    int32_t count;
    // A store gone from this node or no longer the major copy (a split
    // moved its rows) is not "no such key": the caller looks again.
    if (!s || store_state(s) != COPY_MAJOR || store_type(s) != STYPE_ROWS || !s->gsto_no)
        count = -ST_ROW_NOT_MAJOR;
    else
        count = fkey ? iot_check_fkey(s, key, n) : iot_check_ukey(s, key, n);
    out.put_i4(count);
}

void _rfc_iot_chk_uk(MsgReader& in, MsgWriter& out, MsgBuff* req) { iot_chk_common(in, out, req, false); }
void _rfc_iot_chk_fk(MsgReader& in, MsgWriter& out, MsgBuff* req) { iot_chk_common(in, out, req, true); }

int iot_chk_stub(uint16_t op, uint16_t node, uint32_t store, Key* key, int entry_cols, int32_t charset) {
    int32_t count = 0;
    if (entry_cols < 1 || entry_cols > RROW_KEY_COLS_MAX) lm_raise(3, ERR_ROW_ARG);
    rfc_stub::build_call(
        node, op,
        [&](MsgWriter& w) {
            put_rtrans_frame(w, node);
            w.put_i4(charset);
            w.put_u4(store);
            put_key_image(w, key);
            w.put_i2((int16_t)entry_cols);
        },
        [&](MsgReader& in) { count = in.i4(); });
    if (count < 0 && count != -ST_ROW_NOT_MAJOR) lm_raise(3, ERR_DATA_FORMAT);
    return count;
}

// ---- index-organised row images of a change ----

// The row image of a request (u16 n, then exactly its stored length, at
// most an index-organised row's bound), copied into the current context:
// the store writes its prefix, and the payload's bytes are not aligned.
BRow* get_iot_image(MsgReader& in) {
    int32_t n = in.u2();
    in.need(n);
    const uint8_t* p = in.p + in.pos;
    if (n < IOT_MIN_ROW_LEN || n > IOT_MAX_ROW) lm_raise(3, ERR_ROW_ARG);
    BRow* row = (BRow*)mc_alloc0(curr_mem(), (uint32_t)n);
    memcpy(row, p, (size_t)n);
    in.pos += n;
    // The minimum row is the tree's own, never a row a caller stores.
    if (!brow_sane(row, n) || brow_is_min(row) || brow_len(row) != n) lm_raise(3, ERR_ROW_ARG);
    return row;
}

void put_iot_image(MsgWriter& w, const BRow* row) {
    int n = brow_len(row);
    if (n < IOT_MIN_ROW_LEN || n > IOT_MAX_ROW) lm_raise(3, ERR_ROW_ARG);
    w.put_data(row, n);
}

// u8 k, then u16 2k and the codes of the key columns (a null list for 0):
// at most the key columns a key carries and no more than the row's columns,
// each a type the registry knows (bit 15, descending, ignored).
uint16_t* get_iot_key_types(MsgReader& in, const BRow* row, int32_t& k) {
    k = in.u1();
    int32_t bytes = in.u2();
    if (k > RROW_KEY_COLS_MAX || k > brow_cols(row) || bytes != 2 * k) lm_raise(3, ERR_ROW_ARG);
    if (k == 0) return nullptr;
    uint16_t* codes = (uint16_t*)mc_alloc(curr_mem(), (uint32_t)bytes);
    in.get(codes, bytes);
    for (int i = 0; i < k; i++)
        if (!get_type(codes[i] & 0x7FFF)) lm_raise(3, ERR_ROW_ARG);
    return codes;
}

void put_iot_key_types(MsgWriter& w, const uint16_t* codes, int k) {
    if (k < 0 || k > RROW_KEY_COLS_MAX || (k && !codes)) lm_raise(3, ERR_ROW_ARG);
    w.put_u1((uint8_t)k);
    w.put_u2((uint16_t)(2 * k));
    if (k) w.put_any(codes, 2 * k);
}

// A row's place in a request: a block of the iotlet's chunk (the routines
// walk right from it by record id) and a record id a row can carry; any
// other place holds no row (a ROWID a user wrote may name one).
bool iot_place_ok(short blk, uint64_t rec) { return blk >= 0 && blk < iot_blocks() && rec <= 0xFFFFFFFFFFFFull; }

// ---- index-organised import and insert, ops 75 and 77 ----

void _rfc_import_iot_row(MsgReader& in, MsgWriter& out, MsgBuff*) {
    CharsetScope cs(in.i4());
    uint32_t no = in.u4();
    BRow* row = get_iot_image(in);
    int32_t k = 0;
    uint16_t* codes = get_iot_key_types(in, row, k);
    end_of(in);
    Store* s = rows_store_of(no);
    if (!brow_rec_id(row)) set_brow_rec_id(row, iot_new_rec_id());
    ROWID rid{{~0ull, 0xFFFFFFFFFFFFull}};
    int st = import_iot_row(s, row, codes, k, rid);
    put_rowid(out, rid);
    out.put_i4(st);
}

// A change call served for a root that asked to be prepared with it
// (RFC_SPEC_PREPARE in the request, an autocommit statement's change): while
// the scope lives the replica changes made ask the copies too, and
// answered() marks the proxy here prepared when the change went through and
// its prepare would only mark it, saying so in the answer's header
// (RFC_SPEC_PREPARED). A request without the bit changes nothing.
struct ServedPrepareWith {
    const bool asked;
    SyncPrepareWithScope with;
    ServedPrepareWith(const RowTransScope& scope, const MsgBuff* req)
        : asked(scope.info.tid && (req->head.kind_spec & RFC_SPEC_PREPARE)), with(asked) {}
    void answered(MsgWriter& out, bool done) const {
        if (asked && done && proxy_prepared_with_change(curr_trans(), true))
            out.first->head.kind_spec |= RFC_SPEC_PREPARED;
    }
};

void _rfc_insert_iot_row(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    CharsetScope cs(in.i4());
    uint32_t no = in.u4();
    int32_t flags = in.i2();
    BRow* row = get_iot_image(in);
    int32_t k = 0;
    uint16_t* codes = get_iot_key_types(in, row, k);
    end_of(in);
    // The caller took the row's record id (unique across the nodes).
    uint64_t rec = brow_rec_id(row);
    if (rec == 0 || rec == 0xFFFFFFFFFFFFull) lm_raise(3, ERR_ROW_ARG);
    Store* s = rows_store_of(no);
    ROWID rid{{~0ull, 0xFFFFFFFFFFFFull}};
    ServedPrepareWith with(scope, req);
    int st = insert_iot_row(s, row, codes, k, rid, flags);
    put_rsync_info(out, thd_rsync_info());
    put_rowid(out, rid);
    out.put_i4(st);
    with.answered(out, st == 0);
}

// ---- index-organised update, copy-delete and delete, ops 79, 81, 83 ----

void _rfc_update_iot_row(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    int32_t flags = in.i2();
    uint64_t rec = in.u8();
    Record* values = get_rrecord(in, curr_mem());
    end_of(in);
    Store* s = rows_store_of(no);
    ServedPrepareWith with(scope, req);
    int st = iot_place_ok(blk, rec) ? update_iot_row(s, blk, slot, rec, values, flags) : (int)ST_NO_ROW;
    mc_free(values);
    put_rsync_info(out, thd_rsync_info());
    out.put_i4(st);
    with.answered(out, st == 0);
}

void _rfc_copy_delete_iot_row(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    int32_t flags = in.i2();
    uint64_t rec = in.u8();
    end_of(in);
    Store* s = rows_store_of(no);
    LMVar cell{};
    CellBufFree free_cell{cell};
    // Two steps on the store; an error of the copy prevents the delete, and
    // a row the copy does not find is not deleted either.
    if (iot_place_ok(blk, rec)) copy_ai_brow(s, blk, slot, rec, &cell);
    clear_thd_rsync();
    ServedPrepareWith with(scope, req);
    int st = var_is_null(&cell) ? (int)ST_NO_ROW : delete_iot_row(s, blk, slot, rec, flags);
    put_rsync_info(out, thd_rsync_info());
    put_image_block(out, &cell);
    out.put_i4(st);
    with.answered(out, st == 0);
}

void _rfc_delete_iot_row(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    int32_t flags = in.i2();
    uint64_t rec = in.u8();
    end_of(in);
    Store* s = rows_store_of(no);
    ServedPrepareWith with(scope, req);
    int st = iot_place_ok(blk, rec) ? delete_iot_row(s, blk, slot, rec, flags) : (int)ST_NO_ROW;
    put_rsync_info(out, thd_rsync_info());
    out.put_i4(st);
    with.answered(out, st == 0);
}

// ---- import and insert, ops 74 and 76 ----

void _rfc_import_heap_row(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = in.u4();
    int32_t flags = in.i4();
    Row* row = get_heap_image(in);
    int32_t pctfree = in.i4();
    end_of(in);
    if (pctfree < 0 || pctfree > 100) lm_raise(3, ERR_ROW_ARG);
    Store* s = rows_store_of(no);
    ROWID rid{{0, 0}};
    // The caller's transaction is not bound here (the bulk insert writes no
    // undo, so a rollback keeps the row as it does on the caller's node),
    // and its commit never flushes this store: the row is made durable
    // before the reply, never left to whatever transaction the task thread
    // holds.
    int st = import_heap_row(s, row, pctfree, rid, flags | IMP_DURABLE_NOW);
    put_rowid(out, rid);
    out.put_i4(st);
}

void _rfc_insert_heap_row(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    Row* row = get_heap_image(in);
    int32_t pctfree = in.i2();
    int32_t flags = in.i2();
    end_of(in);
    if (pctfree < 0 || pctfree > 100) lm_raise(3, ERR_ROW_ARG);
    Store* s = rows_store_of(no);
    ROWID rid{{0, 0}};
    ServedPrepareWith with(scope, req);
    int st = insert_heap_row(s, row, pctfree, rid, flags);
    put_rsync_info(out, thd_rsync_info());
    put_rowid(out, rid);
    out.put_i4(st);
    with.answered(out, st == 0);
}

// ---- the multi-row insert and delete, ops 105 and 106 ----

// The acknowledgements a multi-row call owes per node: each change shipped
// to a copy or a duplicate is acknowledged once, so the caller's commit
// waits for as many as the single calls would have made it wait for.
// On the wire: u16 k, then k times u16 node and u32 count.
struct OwedAcks {
    uint16_t nodes[66] = {};
    uint32_t counts[66] = {};
    int32_t k = 0;
    void owe(uint16_t node) {
        for (int32_t j = 0; j < k; j++)
            if (nodes[j] == node) {
                counts[j]++;
                return;
            }
        if (k < 66) {
            nodes[k] = node;
            counts[k++] = 1;
        }
    }
    void add(const RSyncInfo& si) {
        for (int c = 0; c < si.count && c < 2; c++) owe(si.nodes[c]);
        for (int b = 0; b < 64; b++)
            if (si.mask & (1ull << b)) owe((uint16_t)(b + 1));
    }
    void put(MsgWriter& out) const {
        out.put_u2((uint16_t)k);
        for (int32_t j = 0; j < k; j++) {
            out.put_u2(nodes[j]);
            out.put_u4(counts[j]);
        }
    }
};

// The caller's side: each listed node, checked against the node table (a
// stub for a node that does not exist would hold the commit), joins t with
// its count; asked: the call asked its proxy to be prepared with it, so the
// changes shipped were flagged too.
void take_owed_acks(MsgReader& in, TransCtl* t, int32_t n, bool asked) {
    int32_t k = in.u2();
    if (k > 66) lm_raise(3, ERR_DATA_FORMAT);
    for (int32_t j = 0; j < k; j++) {
        uint16_t nd = in.u2();
        uint32_t c = in.u4();
        if (nd < 1 || (int32_t)nd > max_node_num || c == 0 || c > 2 * (uint32_t)n) lm_raise(3, ERR_DATA_FORMAT);
        if (t) create_rtrans_stub_as(t, nd, (int32_t)c, asked ? STUB_PREPARE_WITH : STUB_PROXY);
    }
}

// A multi-row call's root asks its serving proxy to be prepared with it as
// a change call does (its n changes counted), and learns from the answer's
// header whether it is.
bool multi_asks(TransCtl* cur, int32_t n) { return cur && cur->l_tid && root_prepares_with_change(cur, n); }

void multi_answered(MsgReader& in, TransCtl* t, uint16_t node, bool asked) {
    if (asked && t && (((const MsgHead*)(in.p - CALL_HEAD))->kind_spec & RFC_SPEC_PREPARED))
        count_stub_prepare(t, node, false, true);
}

// The rows of a multi-row call in order, one(i) giving row i's status and
// whether it ends the batch (that row included), each row's replica changes
// counted as acknowledgements owed. Reply: the acknowledgements owed, u16 d
// the rows tried, d i32 statuses.
template <class One>
void row_batch(MsgWriter& out, int32_t n, const ServedPrepareWith& with, One one) {
    int32_t* sts = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)n));
    OwedAcks owed;
    int32_t done = 0;
    bool all = true;
    while (done < n) {
        clear_thd_rsync();
        std::pair<int, bool> r = one(done);
        owed.add(thd_rsync_info());
        all = all && r.first == 0;
        sts[done++] = r.first;
        if (r.second) break;
    }
    owed.put(out);
    out.put_u2((uint16_t)done);
    for (int32_t i = 0; i < done; i++) out.put_i4(sts[i]);
    with.answered(out, all && done == n);
}

// Op 106, the multi-row delete. Request after the caller's frame: u32
// store, i16 flags, u16 n (1 to RFC_DELETE_ROWS_MAX), n times i16 block and
// i16 slot. The rows are deleted in order, as op 82 deletes one, up to and
// with the first whose status is 1132 or positive (the rest are not
// tried). Reply: the acknowledgements owed, u16 d the rows tried, d i32
// statuses.
void _rfc_delete_heap_rows(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    int32_t flags = in.i2();
    int32_t n = in.u2();
    if (n < 1 || n > RFC_DELETE_ROWS_MAX || n != in.left() / 4 || in.left() % 4) lm_raise(3, ERR_ROW_ARG);
    short* at = (short*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(short) * 2 * (size_t)n));
    for (int32_t i = 0; i < 2 * n; i++) at[i] = in.i2();
    end_of(in);
    Store* s = rows_store_of(no);
    ServedPrepareWith with(scope, req);
    row_batch(out, n, with, [&](int32_t i) {
        short blk = at[2 * i], slot = at[2 * i + 1];
        int st = in_store(s, blk) ? delete_heap_row(s, blk, slot, flags) : ST_NO_ROW;
        return std::make_pair(st, st == ST_ROW_NOT_MAJOR || st > 0);
    });
}

// Op 94, the multi-row update. Request after the caller's frame: u32
// store, u16 n (1 to RFC_UPDATE_ROWS_MAX), then n times i16 block, i16
// slot, i16 flags and the row's `RRecord`. The rows are updated in order,
// as op 78 updates one, up to and with the first whose status is 1132, 47
// or positive. Reply: the acknowledgements owed, u16 d the rows tried, d
// i32 statuses.
void _rfc_update_heap_rows(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    int32_t n = in.u2();
    // Each row takes at least its 6 bytes of place and flags and a 4-byte
    // record head.
    if (n < 1 || n > RFC_UPDATE_ROWS_MAX || n > in.left() / 10) lm_raise(3, ERR_ROW_ARG);
    struct Upd {
        short blk, slot;
        int32_t flags;
        Record* rec;
    };
    Upd* rows = (Upd*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Upd) * (size_t)n));
    for (int32_t i = 0; i < n; i++) {
        rows[i].blk = in.i2();
        rows[i].slot = in.i2();
        rows[i].flags = in.i2();
        rows[i].rec = get_rrecord(in, curr_mem());
    }
    end_of(in);
    Store* s = rows_store_of(no);
    ServedPrepareWith with(scope, req);
    row_batch(out, n, with, [&](int32_t i) {
        Upd& u = rows[i];
        int st = in_store(s, u.blk) ? update_heap_row(s, u.blk, u.slot, u.rec, u.flags) : ST_NO_ROW;
        return std::make_pair(st, st == ST_ROW_NOT_MAJOR || st == ST_NO_ROOM || st > 0);
    });
}

// ---- the multi-row insert, op 105 ----
//
// Request after the caller's frame: u32 store, i16 pctfree, i16 flags, u16
// n (1 to RFC_INSERT_ROWS_MAX), then n row images (u16 length and bytes).
// The rows are stored in order, as op 76 stores one, until the first whose
// status is not 0 (the rest are not tried); their replica changes travel as
// runs (SyncRunScope, cluster/sync/dsync.h). Reply: u16 k, then k times u16
// copy node and u32 the changes shipped to it (each acknowledges once: a
// run, or a single row's change as of one op-76 call), u16 d the rows
// stored, d ROWIDs, and i32 the status of row d (0 when d is n).
void _rfc_insert_heap_rows(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    int32_t pctfree = in.i2();
    int32_t flags = in.i2();
    int32_t n = in.u2();
    // Each image takes at least its 2-byte length: a count the request
    // cannot hold is refused before anything is stored.
    if (pctfree < 0 || pctfree > 100 || n < 1 || n > RFC_INSERT_ROWS_MAX || n > in.left() / 2)
        lm_raise(3, ERR_ROW_ARG);
    Row** rows = (Row**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Row*) * (size_t)n));
    for (int32_t i = 0; i < n; i++) rows[i] = get_heap_image(in);
    end_of(in);
    Store* s = rows_store_of(no);
    ROWID* ids = (ROWID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ROWID) * (size_t)n));
    OwedAcks owed;
    int32_t done = 0, st = 0;
    ServedPrepareWith with(scope, req);
    {
        // The rows' replica changes go to each copy as runs, posted by the
        // scope's end at the latest (also when a row raises), before the
        // answer; the reports name one acknowledgement a run.
        SyncRunScope runs;
        for (; done < n; done++) {
            clear_thd_rsync();
            st = insert_heap_row(s, rows[done], pctfree, ids[done], flags);
            owed.add(thd_rsync_info());
            if (st != 0) break;
        }
    }
    owed.put(out);
    out.put_u2((uint16_t)done);
    for (int32_t i = 0; i < done; i++) put_rowid(out, ids[i]);
    out.put_i4(done < n ? st : 0);
    with.answered(out, done == n);
}

// ---- update, copy-delete and delete, ops 78, 80 and 82 ----

void _rfc_update_heap_row(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    Record* rec = get_rrecord(in, curr_mem());
    int32_t flags = in.i2();
    end_of(in);
    Store* s = rows_store_of(no);
    ServedPrepareWith with(scope, req);
    int st = in_store(s, blk) ? update_heap_row(s, blk, slot, rec, flags) : ST_NO_ROW;
    mc_free(rec);
    put_rsync_info(out, thd_rsync_info());
    out.put_i4(st);
    with.answered(out, st == 0);
}

void _rfc_copy_delete_heap_row(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    int32_t flags = in.i2();
    end_of(in);
    Store* s = rows_store_of(no);
    LMVar cell{};
    CellBufFree free_cell{cell};
    // Two steps on the store; an error of the copy prevents the delete.
    int st = ST_NO_ROW;
    ServedPrepareWith with(scope, req);
    if (in_store(s, blk)) {
        copy_ai_row(s, blk, slot, &cell);
        clear_thd_rsync();
        st = delete_heap_row(s, blk, slot, flags);
    }
    put_rsync_info(out, thd_rsync_info());
    put_image_block(out, &cell);
    out.put_i4(st);
    with.answered(out, st == 0);
}

void _rfc_delete_heap_row(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    int32_t flags = in.i2();
    end_of(in);
    Store* s = rows_store_of(no);
    ServedPrepareWith with(scope, req);
    int st = in_store(s, blk) ? delete_heap_row(s, blk, slot, flags) : ST_NO_ROW;
    put_rsync_info(out, thd_rsync_info());
    out.put_i4(st);
    with.answered(out, st == 0);
}

// ---- the row lock of a change by ROWID, op 103 ----
//
// Request after the caller's frame (its lock time-out included: a wait for
// the row's holder here ends as it would on the caller's node): u32 store,
// i16 block, i16 slot, u8 what (0 give a heap row's lock back, 1 lock a heap
// row, 2 lock an index-organised row), then u32 the heap row's stamp before
// (0 and 1) or u64 the index-organised row's record id (2).
// Reply: i32 status, u32 the stamp before (0 for an index-organised row).

void _rfc_heap_row_lock(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    uint8_t lock = in.u1();
    if (lock > 2) lm_raise(3, ERR_ROW_ARG);
    uint32_t prior = 0;
    uint64_t rec = 0;
    if (lock == 2) {
        rec = in.u8();
    } else {
        prior = in.u4();
    }
    end_of(in);
    Store* s = rows_store_of(no);
    int st = 0;
    if (lock == 2) {
        st = iot_place_ok(blk, rec) ? lock_iot_row(s, blk, slot, rec) : (int)IOT_LOCK_GONE;
    } else if (lock) {
        st = lock_heap_row_at(s, blk, slot, &prior);
    } else {
        unlock_heap_row_at(s, blk, slot, prior);
    }
    out.put_i4(st);
    out.put_u4(prior);
}

// A row change asked of node: counted in flight, the caller's frame then
// the op's fields (build), and the reply's replica report applied to the
// caller's transaction first, whatever the status, then the rest (read).
// Its root may ask the serving proxy to be prepared with it
// (RFC_SPEC_PREPARE, root_prepares_with_change; each server of a change
// call honours the bit, ServedPrepareWith): the call's node is counted
// flagged before the request leaves and prepared when the answer says so;
// the copies the answer names are flagged changes.
template <class B, class R>
void change_call(uint16_t node, uint16_t op, B build, R read) {
    TransCtl* t = nullptr;
    TransCtl* cur = curr_trans();
    RowChangeInFlight flight(cur);
    const bool asked = cur && cur->l_tid && root_prepares_with_change(cur);
    rfc_stub::build_call(
        node, op,
        [&](MsgWriter& w) {
            t = put_rtrans_frame(w, node, asked);
            build(w);
        },
        [&](MsgReader& in) {
            RSyncInfo si = get_rsync_info(in);
            apply_rsync_info(t, si, true, asked);
            read(in);
            // The answer's header (the reader starts right behind it).
            if (asked && (((const MsgHead*)(in.p - CALL_HEAD))->kind_spec & RFC_SPEC_PREPARED))
                count_stub_prepare(t, node, false, true);
        });
}

// ---- sequences, ops 18 and 19 ----

void _rfc_alloc_seq_cache(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    end_of(in);
    Store* s = store_of(no);
    int64_t start = 0;
    int rc = in_store(s, blk) ? alloc_seq_cache(s, blk, slot, start) : ST_NO_ROW;
    // No value of the range goes out before its reservation is on disk
    // (as on the sequence's own node).
    if (rc == 0) flush_redo_log(0);
    out.put_i4(rc);
    out.put_u8((uint64_t)start);
}

void _rfc_reset_seq_curval(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = in.u4();
    short blk = in.i2(), slot = in.i2();
    int64_t value = (int64_t)in.u8();
    int64_t min_value = (int64_t)in.u8();
    end_of(in);
    Store* s = store_of(no);
    out.put_i4(in_store(s, blk) ? reset_seq_curval(s, blk, slot, value, min_value) : (int)ST_NO_ROW);
}

// A sequence result other than done, not the major copy or past the bound
// is raised with its number.
int seq_result(int rc) {
    if (rc != 0 && rc != ST_ROW_NOT_MAJOR && rc != ST_SEQ_OVER) lm_raise(3, rc > 0 ? rc : ERR_ROW_ARG);
    return rc;
}

}  // namespace

RowChangeInFlight::RowChangeInFlight(TransCtl* ctl) : t_(ctl && ctl->l_tid ? ctl : nullptr) { step(1); }
RowChangeInFlight::~RowChangeInFlight() { step(-1); }
void RowChangeInFlight::step(int d) {
    if (!t_) return;
    pthread_mutex_lock(trans_op_mutex(t_));
    t_->rrow_calls += d;
    pthread_mutex_unlock(trans_op_mutex(t_));
}

void init_rfc_row_ops() {
    set_rfc_op(OP_ALLOC_SEQ_CACHE, _rfc_alloc_seq_cache);
    set_rfc_op(OP_RESET_SEQ_CURVAL, _rfc_reset_seq_curval);
    set_rfc_op(OP_COPY_HEAP_VI, _rfc_copy_heap_vi);
    set_rfc_op(OP_COPY_HEAP_AI, _rfc_copy_heap_ai);
    set_rfc_op(OP_COPY_HEAP_BI, _rfc_copy_heap_bi);
    set_rfc_op(OP_COPY_IOT_VI, _rfc_copy_iot_vi);
    set_rfc_op(OP_COPY_IOT_AI, _rfc_copy_iot_ai);
    set_rfc_op(OP_COPY_IOT_BI, _rfc_copy_iot_bi);
    set_rfc_op(OP_HEAP_CHK_UK, _rfc_heap_chk_uk);
    set_rfc_op(OP_HEAP_CHK_FK, _rfc_heap_chk_fk);
    set_rfc_op(OP_IMPORT_HEAP_ROW, _rfc_import_heap_row);
    set_rfc_op(OP_INSERT_HEAP_ROW, _rfc_insert_heap_row);
    set_rfc_op(OP_INSERT_HEAP_ROWS, _rfc_insert_heap_rows);
    set_rfc_op(OP_DELETE_HEAP_ROWS, _rfc_delete_heap_rows);
    set_rfc_op(OP_UPDATE_HEAP_ROWS, _rfc_update_heap_rows);
    set_rfc_op(OP_UPDATE_HEAP_ROW, _rfc_update_heap_row);
    set_rfc_op(OP_COPY_DELETE_HEAP_ROW, _rfc_copy_delete_heap_row);
    set_rfc_op(OP_DELETE_HEAP_ROW, _rfc_delete_heap_row);
    set_rfc_op(OP_HEAP_ROW_LOCK, _rfc_heap_row_lock);
    set_rfc_op(OP_IOT_CHK_UK, _rfc_iot_chk_uk);
    set_rfc_op(OP_IOT_CHK_FK, _rfc_iot_chk_fk);
    set_rfc_op(OP_IMPORT_IOT_ROW, _rfc_import_iot_row);
    set_rfc_op(OP_INSERT_IOT_ROW, _rfc_insert_iot_row);
    set_rfc_op(OP_UPDATE_IOT_ROW, _rfc_update_iot_row);
    set_rfc_op(OP_COPY_DELETE_IOT_ROW, _rfc_copy_delete_iot_row);
    set_rfc_op(OP_DELETE_IOT_ROW, _rfc_delete_iot_row);
}

// ---- stubs ----

void rfc_copy_heap_vi(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out) {
    copy_heap_stub(OP_COPY_HEAP_VI, node, store_no, block, slot, out);
}
void rfc_copy_heap_ai(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out) {
    copy_heap_stub(OP_COPY_HEAP_AI, node, store_no, block, slot, out);
}
void rfc_copy_heap_bi(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out) {
    copy_heap_stub(OP_COPY_HEAP_BI, node, store_no, block, slot, out);
}
void rfc_copy_iot_vi(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, LMVar* out) {
    copy_iot_stub(OP_COPY_IOT_VI, node, store_no, block, slot, rec_id, out);
}
void rfc_copy_iot_ai(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, LMVar* out) {
    copy_iot_stub(OP_COPY_IOT_AI, node, store_no, block, slot, rec_id, out);
}
void rfc_copy_iot_bi(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, LMVar* out) {
    copy_iot_stub(OP_COPY_IOT_BI, node, store_no, block, slot, rec_id, out);
}

int rfc_heap_chk_uk(uint16_t node, uint32_t store, XVector1K<long long>& positions, int from, int to, Key* key,
                    int* columns, int32_t charset, const int32_t* index_ids) {
    return heap_chk_stub(OP_HEAP_CHK_UK, node, store, positions, from, to, key, columns, charset, index_ids);
}
int rfc_heap_chk_fk(uint16_t node, uint32_t store, XVector1K<long long>& positions, int from, int to, Key* key,
                    int* columns, int32_t charset, const int32_t* index_ids) {
    return heap_chk_stub(OP_HEAP_CHK_FK, node, store, positions, from, to, key, columns, charset, index_ids);
}

int rfc_import_heap_row(uint16_t node, uint32_t store_no, Row* row, int pctfree, ROWID& out, int flags) {
    int32_t st = 0;
    rfc_stub::build_call(
        node, OP_IMPORT_HEAP_ROW,
        [&](MsgWriter& w) {
            w.put_u4(store_no);
            w.put_i4(flags);
            put_heap_image(w, row);
            w.put_i4(pctfree);
        },
        [&](MsgReader& in) {
            get_rowid(in, out);
            st = in.i4();
        });
    return st;
}

int rfc_insert_heap_row(uint16_t node, uint32_t store_no, Row* row, int pctfree, ROWID& out, int flags) {
    int32_t st = 0;
    change_call(
        node, OP_INSERT_HEAP_ROW,
        [&](MsgWriter& w) {
            w.put_u4(store_no);
            put_heap_image(w, row);
            w.put_i2((int16_t)pctfree);
            w.put_i2((int16_t)flags);
        },
        [&](MsgReader& in) {
            get_rowid(in, out);
            st = in.i4();
        });
    return st;
}

namespace {

// Op 105's request after its transaction frame, and its answer: the
// acknowledgements owed first, whatever else the reply says, then the rows
// stored and the status that stopped the others.
void put_rows_request(MsgWriter& w, uint32_t store_no, Row** rows, int n, int pctfree, int flags) {
    w.put_u4(store_no);
    w.put_i2((int16_t)pctfree);
    w.put_i2((int16_t)flags);
    w.put_u2((uint16_t)n);
    for (int i = 0; i < n; i++) put_heap_image(w, rows[i]);
}

int32_t read_rows_reply(MsgReader& in, TransCtl* t, uint16_t node, int n, bool asked, ROWID* out, int* status) {
    take_owed_acks(in, t, n, asked);
    multi_answered(in, t, node, asked);
    int32_t done = in.u2();
    if (done > n) lm_raise(3, ERR_DATA_FORMAT);
    for (int32_t i = 0; i < done; i++) get_rowid(in, out[i]);
    int32_t st = in.i4();
    if ((done < n) == (st == 0)) lm_raise(3, ERR_DATA_FORMAT);
    end_of(in);
    *status = st;
    return done;
}

}  // namespace

int rfc_insert_heap_rows(uint16_t node, uint32_t store_no, Row** rows, int n, int pctfree, ROWID* out, int flags,
                         int* status) {
    if (n < 1 || n > RFC_INSERT_ROWS_MAX || !rows || !out) lm_raise(3, ERR_ROW_ARG);
    int32_t done = 0, st = 0;
    TransCtl* t = nullptr;
    TransCtl* cur = curr_trans();
    RowChangeInFlight flight(cur);
    const bool asked = multi_asks(cur, n);
    rfc_stub::build_call(
        node, OP_INSERT_HEAP_ROWS,
        [&](MsgWriter& w) {
            t = put_rtrans_frame(w, node, asked);
            put_rows_request(w, store_no, rows, n, pctfree, flags);
        },
        [&](MsgReader& in) { done = read_rows_reply(in, t, node, n, asked, out, &st); });
    if (status) *status = st;
    return done;
}

// A multi-row insert posted and not yet taken: what its answer is read
// with. In the caller's memory context, ended by take or drop.
struct RowsCall {
    explicit RowsCall(TransCtl* cur) : flight(cur) {}
    RowChangeInFlight flight;
    RfcPosted posted;
    TransCtl* t = nullptr;
    bool asked = false;
    int32_t n = 0;
    uint16_t node = 0;
};

namespace {

// The answer of c as rfc_insert_heap_rows reads it.
int32_t read_rows_answer(RowsCall* c, MsgReader& in, ROWID* out, int* status) {
    return read_rows_reply(in, c->t, c->node, c->n, c->asked, out, status);
}

}  // namespace

RowsCall* rfc_insert_heap_rows_post(uint16_t node, uint32_t store_no, Row** rows, int n, int pctfree, int flags) {
    if (n < 1 || n > RFC_INSERT_ROWS_MAX || !rows) lm_raise(3, ERR_ROW_ARG);
    TransCtl* cur = curr_trans();
    RowsCall* c = new (mc_alloc_size(curr_mem(), sizeof(RowsCall))) RowsCall(cur);
    c->n = n;
    c->node = node;
    MsgWriter w;
    w.begin(46);
    try {
        c->asked = multi_asks(cur, n);
        c->t = put_rtrans_frame(w, node, c->asked);
        put_rows_request(w, store_no, rows, n, pctfree, flags);
    } catch (...) {
        w.discard();
        rfc_stub::end_posted(c);
        throw;
    }
    return rfc_stub::post(c, node, OP_INSERT_HEAP_ROWS, w);
}

int rfc_insert_heap_rows_take(RowsCall* c, ROWID* out, int* status) {
    rfc_stub::PostedAnswer answer(c);
    MsgReader in = answer.take();
    return read_rows_answer(c, in, out, status);
}

void rfc_insert_heap_rows_drop(RowsCall* c) {
    // Called while the statement unwinds with its own error, which stands
    // (also a severe one): a failure here (the call's own error, a kill, a
    // malformed answer) has nothing more to stop, and raising would cut
    // short the caller's clean-up of its other calls.
    ErrSlot saved;
    ROWID ids[RFC_INSERT_ROWS_MAX];
    int st = 0;
    try {
        rfc_insert_heap_rows_take(c, ids, &st);
    } catch (LMEx&) {
    }
    saved.restore();
}

int rfc_delete_heap_rows(uint16_t node, uint32_t store_no, const short* places, int n, int flags, int* status) {
    if (n < 1 || n > RFC_DELETE_ROWS_MAX || !places || !status) lm_raise(3, ERR_ROW_ARG);
    int32_t done = 0;
    TransCtl* t = nullptr;
    TransCtl* cur = curr_trans();
    RowChangeInFlight flight(cur);
    const bool asked = multi_asks(cur, n);
    rfc_stub::build_call(
        node, OP_DELETE_HEAP_ROWS,
        [&](MsgWriter& w) {
            t = put_rtrans_frame(w, node, asked);
            w.put_u4(store_no);
            w.put_i2((int16_t)flags);
            w.put_u2((uint16_t)n);
            for (int i = 0; i < 2 * n; i++) w.put_i2(places[i]);
        },
        [&](MsgReader& in) {
            take_owed_acks(in, t, n, asked);
            multi_answered(in, t, node, asked);
            done = in.u2();
            if (done < 1 || done > n) lm_raise(3, ERR_DATA_FORMAT);
            for (int32_t i = 0; i < done; i++) {
                status[i] = in.i4();
                // Only the last row tried may have stopped the call.
                if (i < done - 1 && (status[i] == ST_ROW_NOT_MAJOR || status[i] > 0)) lm_raise(3, ERR_DATA_FORMAT);
            }
            if (done < n && status[done - 1] != ST_ROW_NOT_MAJOR && status[done - 1] <= 0)
                lm_raise(3, ERR_DATA_FORMAT);
            end_of(in);
        });
    return done;
}

int rfc_update_heap_rows(uint16_t node, uint32_t store_no, const short* places, Record** recs, const int* flags,
                         int n, int* status) {
    if (n < 1 || n > RFC_UPDATE_ROWS_MAX || !places || !recs || !flags || !status) lm_raise(3, ERR_ROW_ARG);
    int32_t done = 0;
    TransCtl* t = nullptr;
    TransCtl* cur = curr_trans();
    RowChangeInFlight flight(cur);
    const bool asked = multi_asks(cur, n);
    rfc_stub::build_call(
        node, OP_UPDATE_HEAP_ROWS,
        [&](MsgWriter& w) {
            t = put_rtrans_frame(w, node, asked);
            w.put_u4(store_no);
            w.put_u2((uint16_t)n);
            for (int i = 0; i < n; i++) {
                w.put_i2(places[2 * i]);
                w.put_i2(places[2 * i + 1]);
                w.put_i2((int16_t)flags[i]);
                put_rrecord(w, recs[i]);
            }
        },
        [&](MsgReader& in) {
            take_owed_acks(in, t, n, asked);
            multi_answered(in, t, node, asked);
            done = in.u2();
            if (done < 1 || done > n) lm_raise(3, ERR_DATA_FORMAT);
            auto stops = [](int st) { return st == ST_ROW_NOT_MAJOR || st == ST_NO_ROOM || st > 0; };
            for (int32_t i = 0; i < done; i++) {
                status[i] = in.i4();
                if (i < done - 1 && stops(status[i])) lm_raise(3, ERR_DATA_FORMAT);
            }
            if (done < n && !stops(status[done - 1])) lm_raise(3, ERR_DATA_FORMAT);
            end_of(in);
        });
    return done;
}

int rfc_update_heap_row(uint16_t node, uint32_t store_no, short block, short slot, Record* rec, int flags) {
    int32_t st = 0;
    change_call(
        node, OP_UPDATE_HEAP_ROW,
        [&](MsgWriter& w) {
            w.put_u4(store_no);
            w.put_i2(block);
            w.put_i2(slot);
            put_rrecord(w, rec);
            w.put_i2((int16_t)flags);
        },
        [&](MsgReader& in) { st = in.i4(); });
    return st;
}

int rfc_copy_delete_heap_row(uint16_t node, uint32_t store_no, short block, short slot, LMVar* image, int flags) {
    int32_t st = 0;
    change_call(
        node, OP_COPY_DELETE_HEAP_ROW,
        [&](MsgWriter& w) {
            w.put_u4(store_no);
            w.put_i2(block);
            w.put_i2(slot);
            w.put_i2((int16_t)flags);
        },
        [&](MsgReader& in) {
            get_image_block(in, image);
            st = in.i4();
        });
    return st;
}

int rfc_delete_heap_row(uint16_t node, uint32_t store_no, short block, short slot, int flags) {
    int32_t st = 0;
    change_call(
        node, OP_DELETE_HEAP_ROW,
        [&](MsgWriter& w) {
            w.put_u4(store_no);
            w.put_i2(block);
            w.put_i2(slot);
            w.put_i2((int16_t)flags);
        },
        [&](MsgReader& in) { st = in.i4(); });
    return st;
}

int rfc_iot_chk_uk(uint16_t node, uint32_t store, Key* key, int entry_cols, int32_t charset) {
    return iot_chk_stub(OP_IOT_CHK_UK, node, store, key, entry_cols, charset);
}
int rfc_iot_chk_fk(uint16_t node, uint32_t store, Key* key, int entry_cols, int32_t charset) {
    return iot_chk_stub(OP_IOT_CHK_FK, node, store, key, entry_cols, charset);
}

int rfc_import_iot_row(uint16_t node, uint32_t store_no, BRow* row, uint16_t* key_types, uint8_t key_count,
                       ROWID& out) {
    int32_t st = 0;
    rfc_stub::build_call(
        node, OP_IMPORT_IOT_ROW,
        [&](MsgWriter& w) {
            w.put_i4(charset_number_of(nullptr));
            w.put_u4(store_no);
            put_iot_image(w, row);
            put_iot_key_types(w, key_types, key_count);
        },
        [&](MsgReader& in) {
            get_rowid(in, out);
            st = in.i4();
        });
    return st;
}

int rfc_insert_iot_row(uint16_t node, uint32_t store_no, BRow* row, uint16_t* key_types, uint8_t key_count,
                       ROWID& out, int flags) {
    int32_t st = 0;
    change_call(
        node, OP_INSERT_IOT_ROW,
        [&](MsgWriter& w) {
            w.put_i4(charset_number_of(nullptr));
            w.put_u4(store_no);
            w.put_i2((int16_t)flags);
            put_iot_image(w, row);
            put_iot_key_types(w, key_types, key_count);
        },
        [&](MsgReader& in) {
            get_rowid(in, out);
            st = in.i4();
        });
    return st;
}

int rfc_update_iot_row(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, Record* rec,
                       int flags) {
    int32_t st = 0;
    change_call(
        node, OP_UPDATE_IOT_ROW,
        [&](MsgWriter& w) {
            w.put_u4(store_no);
            w.put_i2(block);
            w.put_i2(slot);
            w.put_i2((int16_t)flags);
            w.put_u8(rec_id);
            put_rrecord(w, rec);
        },
        [&](MsgReader& in) { st = in.i4(); });
    return st;
}

int rfc_copy_delete_iot_row(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id,
                            LMVar* image, int flags) {
    int32_t st = 0;
    change_call(
        node, OP_COPY_DELETE_IOT_ROW,
        [&](MsgWriter& w) {
            w.put_u4(store_no);
            w.put_i2(block);
            w.put_i2(slot);
            w.put_i2((int16_t)flags);
            w.put_u8(rec_id);
        },
        [&](MsgReader& in) {
            get_image_block(in, image);
            st = in.i4();
        });
    return st;
}

int rfc_delete_iot_row(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, int flags) {
    int32_t st = 0;
    change_call(
        node, OP_DELETE_IOT_ROW,
        [&](MsgWriter& w) {
            w.put_u4(store_no);
            w.put_i2(block);
            w.put_i2(slot);
            w.put_i2((int16_t)flags);
            w.put_u8(rec_id);
        },
        [&](MsgReader& in) { st = in.i4(); });
    return st;
}

int rfc_alloc_seq_cache(int32_t node, uint32_t store, short block, short slot, int64_t& start) {
    int32_t rc = 0;
    int64_t got = 0;
    rfc_stub::build_call(
        (uint16_t)node, OP_ALLOC_SEQ_CACHE,
        [&](MsgWriter& w) {
            w.put_u4(store);
            w.put_i2(block);
            w.put_i2(slot);
        },
        [&](MsgReader& in) {
            rc = in.i4();
            got = (int64_t)in.u8();
        });
    seq_result(rc);
    if (rc == 0) start = got;
    return rc;
}

int rfc_reset_seq_curval(int32_t node, uint32_t store, short block, short slot, int64_t value, int64_t min_value) {
    int32_t rc = 0;
    rfc_stub::build_call(
        (uint16_t)node, OP_RESET_SEQ_CURVAL,
        [&](MsgWriter& w) {
            w.put_u4(store);
            w.put_i2(block);
            w.put_i2(slot);
            w.put_u8((uint64_t)value);
            w.put_u8((uint64_t)min_value);
        },
        [&](MsgReader& in) { rc = in.i4(); });
    return seq_result(rc);
}

namespace {

// Op 103's request and reply, the same for each form but the mode byte and
// what follows it: the caller's frame, the row's place, the mode (0 unlock,
// 1 lock a heap row, 2 lock an index-organised row), then the form's own
// field (put_tail); the reply is the status and the lock owner the row had
// before (which only the heap forms use).
template <class T>
int row_lock_call(uint16_t node, uint32_t store_no, short block, short slot, uint8_t mode, T put_tail,
                  uint32_t& prior) {
    int32_t st = 0;
    rfc_stub::build_call(
        node, OP_HEAP_ROW_LOCK,
        [&](MsgWriter& w) {
            put_rtrans_frame(w, node);
            w.put_u4(store_no);
            w.put_i2(block);
            w.put_i2(slot);
            w.put_u1(mode);
            put_tail(w);
        },
        [&](MsgReader& in) {
            st = in.i4();
            prior = in.u4();
        });
    return st;
}

int heap_row_lock_stub(uint16_t node, uint32_t store_no, short block, short slot, bool lock, uint32_t& prior) {
    uint32_t sent = prior;
    int st = row_lock_call(
        node, store_no, block, slot, lock ? 1 : 0, [&](MsgWriter& w) { w.put_u4(sent); }, prior);
    if (lock && st != 0 && st != 1 && st != ST_ROW_NOT_MAJOR) lm_raise(3, ERR_DATA_FORMAT);
    return st;
}

}  // namespace

int rfc_lock_heap_row(uint16_t node, uint32_t store_no, short block, short slot, uint32_t* prior) {
    uint32_t p = 0;
    int st = heap_row_lock_stub(node, store_no, block, slot, true, p);
    if (prior) *prior = p;
    return st;
}

void rfc_unlock_heap_row(uint16_t node, uint32_t store_no, short block, short slot, uint32_t prior) {
    heap_row_lock_stub(node, store_no, block, slot, false, prior);
}

int rfc_lock_iot_row(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id) {
    uint32_t unused = 0;
    int st = row_lock_call(
        node, store_no, block, slot, 2, [&](MsgWriter& w) { w.put_u8(rec_id); }, unused);
    if (st != 0 && st != 1 && st != IOT_LOCK_MOVED && st != IOT_LOCK_GONE && st != IOT_LOCK_GONE_WAITED)
        lm_raise(3, ERR_DATA_FORMAT);
    return st;
}
