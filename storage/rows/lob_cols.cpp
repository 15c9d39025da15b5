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
#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"
#include "types/core/lmvar.h"

namespace {

// A LOB the client sends on request (its 8-byte locator in the descriptor).
enum { LOB_CLIENT_STREAM = 0x2C };

// The chain head of a column for a record. Partitioned tables keep one
// chain per partition; choosing it is not built, so they are refused before
// anything is written. A column without a chain (a temporary table's) is
// refused the same way.
uint32_t chain_head(Table* t, LobColumn& c) {
    if (t->parti.parti_type != 0 || t->parti.subparti_num > 1) lm_raise(3, ERR_NO_SUPPORT);
    uint32_t head = c.gsto_nos ? c.gsto_nos[0] : c.gsto_no;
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

// Bytes in memory: inline when short enough, else a new LOB of the chain.
void from_memory(LMVar* v, Blob* b, uint32_t head, int flags) {
    const char* p = b->ptr;
    uint32_t n = p ? b->length : 0;
    uint8_t cs = b->charset;
    if (n <= LOB_INLINE_MAX) {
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

void insert_cell(Table* t, LobColumn& c, LMVar* v, int flags, bool memory_only) {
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
            from_memory(v, &b, chain_head(t, c), flags);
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
        from_memory(v, b, n <= LOB_INLINE_MAX ? 0 : chain_head(t, c), flags);
        return;
    }
    case LOB_STORED:
        if (memory_only) return;
        copy_into_new(v, b, chain_head(t, c), flags);
        return;
    case LOB_CLIENT_STREAM:
        // The client stream is not built: refused before anything is written.
        lm_raise(3, ERR_NO_SUPPORT);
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
            create_lob(ctl, chain_head(t, c), b->data, (int)b->length, flags);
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
        insert_cell(t, c, &cells[c.col_no], flags, false);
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
        insert_cell(t, c, v, flags, true);
    }
}

void try_update_blob(Table* t, Record* old, Record* nw, int flags) {
    LMVar* oc = rec_cells(old);
    LMVar* nc = rec_cells(nw);
    for (int i = 0; i < t->lob_num; i++) {
        LobColumn& c = t->lob_cols[i];
        if (c.col_no < 0 || c.col_no >= nw->col_num) continue;
        LMVar* n = &nc[c.col_no];
        if (!(n->flags2 & CELL_CHANGED)) continue;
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
                insert_cell(t, c, n, flags, false);
            }
            continue;
        }
        switch (blob_kind(b)) {
        case LOB_REF:
        case LOB_OWNED: {
            uint32_t m = b->ptr ? b->length : 0;
            if (!o_stored) {
                insert_cell(t, c, n, flags, false);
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
                copy_into_new(n, b, chain_head(t, c), flags);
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
        case LOB_CLIENT_STREAM: lm_raise(3, ERR_NO_SUPPORT);
        case LOB_INLINE:
            if (b->length > LOB_INLINE_MAX) insert_cell(t, c, n, flags, false);
            break;
        default: lm_raise(3, ERR_DATA_FORMAT);
        }
    }
}
