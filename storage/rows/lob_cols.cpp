// LOB columns of table rows: before a row is placed, each LOB column's value
// either stays in the row (an inline descriptor of up to 511 bytes) or lives
// in a LOB of the column's LOB store chain (a stored descriptor of 16 bytes).
// A row never shares a LOB with another row: a stored value that arrives
// from another row is copied into a new LOB.
//
// The pieces of a LOB that no row refers to any more (a deleted row, a
// column set to NULL) are not given back here: a reader that began earlier
// may still reach the old row through its before image. TRUNCATE and DROP
// free whole stores.
#define LM_CALL_UP  // the client stream is the session layer's (runtime/seam.h)
#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "session/lob_stream.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "catalog/partition.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"
#include "types/core/lmvar.h"

namespace {

// The chain head of a column for a record: entry 0 for a temporary table
// or one that is not partitioned; else the entry of the record's
// (sub-)partition, found under the table's partition lock as the heap row's
// slot is. The table loader keeps one head per slot; a partitioned table
// without its per-slot heads (or without the partition look-up) is refused
// before anything is written.
uint32_t chain_head(Table* t, LobColumn& c, Record* rec) {
    int slot = 0;
    bool parted = t->parti.parti_type != 0 || t->parti.parti_num > 1 || t->parti.subparti_num > 1;
    if (t->temp_type == TEMP_NONE && parted) {
        int (*parti_of)(Table*, Record*) = get_parti_no;
        if (!c.gsto_nos || c.gsto_nos == &c.gsto_no || !parti_of) lm_raise(3, ERR_NO_SUPPORT);
        AutoPartiLock lock(t, true);
        slot = row_slot(t, rec);
    }
    uint32_t head = c.gsto_nos ? c.gsto_nos[slot] : c.gsto_no;
    if (!head) lm_raise(3, ERR_NO_SUPPORT);
    return head;
}

void mark(LMVar* v) {
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    v->flags2 |= (uint8_t)(VAR_OWN_OBJ | 0x02);
}

void set_inline(LMVar* v, const char* data, uint32_t n, uint8_t charset) {
    Blob* b = (Blob*)mc_alloc0(curr_mem(), 8 + (n > 8 ? n : 8));
    b->kind[0] = (uint8_t)LOB_INLINE;
    b->charset = charset;
    b->length = n;
    if (n) memcpy(b->data, data, n);
    set_lob_cell(v, b);
    v->len = 8 + n;
    mark(v);
}

void set_stored(LMVar* v, uint64_t id, uint32_t n, uint8_t charset) {
    Blob* b = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
    b->kind[0] = (uint8_t)LOB_STORED;
    b->charset = charset;
    b->length = n;
    b->lob_id = id;
    set_lob_cell(v, b);
    mark(v);
}

bool has_desc(LMVar* v) { return !var_is_null(v) && (v->flags & VAR_DESC) && v->value.ptr; }

}  // namespace

// The descriptor a cell carries: its own, or one read from a row image in
// place (a column of another row, the row's old value), which the scan
// hands over as the stored bytes. Those are recognised by their exact
// form: a stored descriptor of 16 bytes naming a piece, or an inline one
// whose length field matches the cell. Other bytes are a plain value.
Blob* cell_desc(LMVar* v, Blob& tmp) {
    if (var_is_null(v)) return nullptr;
    if (has_desc(v)) return (Blob*)v->value.ptr;
    if (!(v->flags & VAR_OUT_LINE) || !v->value.ptr || v->len < 8) return nullptr;
    const uint8_t* p = (const uint8_t*)v->value.ptr;
    if (p[1] || p[2]) return nullptr;
    uint32_t n;
    memcpy(&n, p + 4, 4);
    if (p[0] == LOB_STORED && v->len == 16) {
        uint64_t id;
        memcpy(&id, p + 8, 8);
        if (lpos_gsto(id) < 2 || lpos_piece(id) > 3 || lpos_off(id) || !lpos_blk(id)) return nullptr;
        memcpy(&tmp, p, 16);
        return &tmp;
    }
    if (p[0] == LOB_INLINE && n == v->len - 8) {
        memset(&tmp, 0, sizeof tmp);
        tmp.kind[0] = (uint8_t)LOB_REF;
        tmp.charset = p[3];
        tmp.length = n;
        tmp.ptr = (const char*)p + 8;
        return &tmp;
    }
    return nullptr;
}

namespace {

// Bytes in memory: inline when short enough and the column allows it,
// else a new LOB of the chain.
void from_memory(LMVar* v, Blob* b, uint32_t head, int flags, bool inline_ok) {
    const char* p = b->ptr;
    uint32_t n = p ? b->length : 0;
    uint8_t cs = b->charset;
    if (n <= LOB_INLINE_MAX && inline_ok) {
        // Copied before the cell lets go of the descriptor that holds them.
        char tmp[LOB_INLINE_MAX + 1];
        if (n) memcpy(tmp, p, n);
        set_inline(v, tmp, n, cs);
        return;
    }
    if (n > INT32_MAX) lm_raise(3, ERR_LOB_WRITE);
    LobCtl ctl;
    create_lob(ctl, head, p, (int)n, flags);
    set_stored(v, lob_id(ctl), n, cs);
}

// A stored LOB of another row (or a value read from one) copied into a new
// LOB of the chain.
void copy_into_new(LMVar* v, Blob* b, uint32_t head, int flags) {
    LobCtl src;
    open_lob(src, b->lob_id, false);
    uint8_t cs = b->charset;
    LobCtl dst;
    create_lob(dst, head, nullptr, 0, flags);
    if (lob_id(dst) != lob_id(src)) copy_lob(dst, src, (int)src.length, flags);
    set_stored(v, lob_id(dst), dst.length, cs);
}

// The client's LOB streamed into ctl from offset 0; its length is then the
// bytes received.
struct StreamSink {
    LobCtl* ctl;
    uint32_t off;
    int flags;
};

void stream_write(void* arg, const char* data, int len) {
    StreamSink* s = (StreamSink*)arg;
    write_lob(*s->ctl, s->off, data, len, s->flags);
    s->off += (uint32_t)len;
}

void stream_into(LobCtl& ctl, const uint8_t locator[8], int flags) {
    StreamSink s{&ctl, 0, flags};
    int64_t total = recv_client_lob(locator, stream_write, &s);
    trunc_lob(ctl, (uint32_t)total, flags);
}

// A client-stream value into a new LOB of the chain (insert) or into the
// row's own LOB (update); refused before anything is written when the
// session layer is not in the program.
void from_stream(Table* t, LobColumn& c, LMVar* v, Blob* b, Record* rec, uint64_t own_id, int flags) {
    if (!recv_client_lob) lm_raise(3, ERR_NO_SUPPORT);
    uint8_t loc[8];
    memcpy(loc, b->data, 8);
    uint8_t cs = b->charset;
    LobCtl ctl;
    if (own_id) {
        open_lob(ctl, own_id, true);
        if (!lob_id(ctl)) lm_raise(3, ERR_INVALID_LOB);
    } else {
        create_lob(ctl, chain_head(t, c, rec), nullptr, 0, flags);
    }
    stream_into(ctl, loc, flags);
    set_stored(v, lob_id(ctl), ctl.length, cs);
}

void insert_cell(Table* t, LobColumn& c, Record* rec, LMVar* v, int flags, bool memory_only) {
    if (var_is_null(v)) {
        if (memory_only) return;
        set_lob_null(v);
        v->len = 16;
        return;
    }
    Blob raw;
    Blob* d = cell_desc(v, raw);
    if (!d) {
        if (memory_only) return;
        // A value without a descriptor (bytes converted to the column's
        // type): its bytes are kept, never dropped.
        if (v->len && var_data(v)) {
            Blob b{};
            b.kind[0] = (uint8_t)LOB_REF;
            b.length = v->len;
            char* copy = (char*)mc_alloc(curr_mem(), v->len);
            memcpy(copy, var_data(v), v->len);
            b.ptr = copy;
            v->flags2 &= (uint8_t)~VAR_OWN_OBJ;
            bool in_row = c.valid && b.length <= LOB_INLINE_MAX;
            from_memory(v, &b, in_row ? 0 : chain_head(t, c, rec), flags, c.valid != 0);
            mc_free(copy);
            return;
        }
        set_inline(v, "", 0, 0);
        return;
    }
    Blob* b = d;
    switch (blob_kind(b)) {
    case LOB_REF:
    case LOB_OWNED: {
        // A short value needs no chain: it stays in the row.
        uint32_t n = b->ptr ? b->length : 0;
        bool in_row = c.valid && n <= LOB_INLINE_MAX;
        from_memory(v, b, in_row ? 0 : chain_head(t, c, rec), flags, c.valid != 0);
        return;
    }
    case LOB_STORED:
        if (memory_only) return;
        copy_into_new(v, b, chain_head(t, c, rec), flags);
        return;
    case LOB_STREAM:
        if (memory_only) return;
        from_stream(t, c, v, b, rec, 0, flags);
        return;
    case LOB_INLINE:
        // Values held inline past the limit (written before LOB stores
        // were in use) move to a LOB.
        if (b->length > LOB_INLINE_MAX && !memory_only) {
            Blob m{};
            m.kind[0] = (uint8_t)LOB_REF;
            m.charset = b->charset;
            m.length = b->length;
            m.ptr = b->data;
            LobCtl ctl;
            create_lob(ctl, chain_head(t, c, rec), b->data, (int)b->length, flags);
            set_stored(v, lob_id(ctl), m.length, m.charset);
        }
        return;
    default:
        if (memory_only) return;
        lm_raise(3, ERR_DATA_FORMAT);
    }
}

}  // namespace

void try_insert_blob(Table* t, Record* rec, int flags) {
    LMVar* cells = rec_cells(rec);
    for (int i = 0; i < t->lob_num; i++) {
        LobColumn& c = t->lob_cols[i];
        if (c.col_no < 0 || c.col_no >= rec->col_num) continue;
        insert_cell(t, c, rec, &cells[c.col_no], flags, false);
    }
}

void try_insert_mblob(Table* t, Record* rec, int flags) {
    LMVar* cells = rec_cells(rec);
    for (int i = 0; i < t->lob_num; i++) {
        LobColumn& c = t->lob_cols[i];
        if (c.col_no < 0 || c.col_no >= rec->col_num) continue;
        LMVar* v = &cells[c.col_no];
        if (var_is_null(v)) {
            set_lob_null(v);
            v->len = 16;
            continue;
        }
        insert_cell(t, c, rec, v, flags, true);
    }
}

void move_kept_lobs(Table* t, Record* nw, int flags) {
    LMVar* nc = rec_cells(nw);
    for (int i = 0; i < t->lob_num; i++) {
        LobColumn& c = t->lob_cols[i];
        if (c.col_no < 0 || c.col_no >= nw->col_num) continue;
        LMVar* n = &nc[c.col_no];
        if (n->flags2 & CELL_CHANGED) continue;  // written by try_update_blob
        Blob raw;
        Blob* b = cell_desc(n, raw);
        if (!b || blob_kind(b) != LOB_STORED) continue;
        copy_into_new(n, b, chain_head(t, c, nw), flags);
        // The value is the old one in a new LOB: the column stays one the
        // UPDATE did not assign (column triggers, change capture).
        n->flags2 = (uint8_t)(n->flags2 & ~CELL_CHANGED);
    }
}

void try_update_blob(Table* t, Record* old, Record* nw, int flags, bool moving) {
    LMVar* oc = rec_cells(old);
    LMVar* nc = rec_cells(nw);
    for (int i = 0; i < t->lob_num; i++) {
        LobColumn& c = t->lob_cols[i];
        if (c.col_no < 0 || c.col_no >= nw->col_num) continue;
        LMVar* n = &nc[c.col_no];
        if (!(n->flags2 & CELL_CHANGED)) continue;
        if (moving) {
            insert_cell(t, c, nw, n, flags, false);
            continue;
        }
        if (var_is_null(n)) continue;  // the old LOB stays allocated
        Blob oraw, nraw;
        Blob* o = c.col_no < old->col_num ? cell_desc(&oc[c.col_no], oraw) : nullptr;
        int ok = o ? blob_kind(o) : 0;
        bool o_stored = ok == LOB_STORED;
        uint64_t oid = o_stored ? o->lob_id : 0;
        Blob* b = cell_desc(n, nraw);
        if (!b && n->len) {
            // Plain bytes: written as a value in memory.
            memset(&nraw, 0, sizeof nraw);
            nraw.kind[0] = (uint8_t)LOB_REF;
            nraw.length = n->len;
            nraw.ptr = var_data(n);
            b = &nraw;
        }
        if (!b) {
            if (o_stored) {
                LobCtl ctl;
                open_lob(ctl, oid, true);
                if (!lob_id(ctl)) lm_raise(3, ERR_NO_SUPPORT);
                trunc_lob(ctl, 0, flags);
                set_stored(n, oid, 0, o->charset);
            } else {
                insert_cell(t, c, nw, n, flags, false);
            }
            continue;
        }
        switch (blob_kind(b)) {
        case LOB_REF:
        case LOB_OWNED: {
            uint32_t m = b->ptr ? b->length : 0;
            if (!o_stored) {
                insert_cell(t, c, nw, n, flags, false);
                break;
            }
            // The row keeps its LOB id, whatever the new length.
            if (m > INT32_MAX) lm_raise(3, ERR_LOB_WRITE);
            LobCtl ctl;
            open_lob(ctl, oid, true);
            if (!lob_id(ctl)) lm_raise(3, ERR_NO_SUPPORT);
            if (m) write_lob(ctl, 0, b->ptr, (int)m, flags);
            trunc_lob(ctl, m, flags);
            set_stored(n, oid, m, b->charset);
            break;
        }
        case LOB_STORED: {
            if (!o_stored) {
                copy_into_new(n, b, chain_head(t, c, nw), flags);
                break;
            }
            uint8_t cs = b->charset;
            uint64_t sid = b->lob_id;
            LobCtl dst;
            open_lob(dst, oid, true);
            if (!lob_id(dst)) lm_raise(3, ERR_NO_SUPPORT);
            uint32_t m = dst.length;
            if (sid != oid) {
                LobCtl src;
                open_lob(src, sid, false);
                m = src.length;
                copy_lob(dst, src, (int)m, flags);
            }
            set_stored(n, oid, m, cs);
            break;
        }
        case LOB_STREAM: from_stream(t, c, n, b, nw, o_stored ? oid : 0, flags); break;
        case LOB_INLINE:
            if (b->length > LOB_INLINE_MAX) insert_cell(t, c, nw, n, flags, false);
            break;
        default: lm_raise(3, ERR_DATA_FORMAT);
        }
    }
}
