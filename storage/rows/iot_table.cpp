// The table level of index-organised tables: a row routed to the iotlet of
// its key and stored there, updated in place or moved when its key
// changes, deleted by mark, read by ROWID, and the key lookups of the
// unique and foreign-key checks.
//
// Row images hold the key columns first, in key order, then the other
// columns in table order, so that the key of an image is its first n
// columns wherever the tree reads it (descent, separators, let entries,
// key counts). iot_image_order gives that order; records are permuted into
// it before an image is made and back when one is read.
//
// An iotlet whose chunk is full answers 47: the iotlet is split in two
// (sys_split_iotlet) and the row routed again. A split copies rows into
// new stores: a ROWID taken before it is found again by its record id
// (refind_moved) when its place no longer holds it.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/id.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "cluster/rfc_row.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/heap.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/rows_int.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "types/core/lmvar.h"

namespace {

// Splits one insert may ask for before it gives up with 47.
enum { MAX_SPLIT_TRIES = 99 };

struct CtxFreeRow {
    BRow* row;
    Record* rec;
    ~CtxFreeRow() {
        mc_free(row);
        mc_free(rec);
    }
};

void cell_to_null(LMVar* out) {
    out->flags &= (uint8_t)~(VAR_NOT_NULL | VAR_OUT_LINE);
    out->len = 0;
    out->value.ptr = nullptr;
}

Index* org_index_of(Table* t) {
    Index* k = t->org_index;
    if (!k || k->key_num < 1 || !k->let_tabs) lm_raise(3, ERR_NO_POSITION);
    return k;
}

}  // namespace

int* iot_image_order(Table* t) {
    Index* k = org_index_of(t);
    int n = t->field_num;
    int* order = (int*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int) * (size_t)(n > 0 ? n : 1)));
    uint8_t* used = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)(n > 0 ? n : 1));
    int at = 0;
    for (int i = 0; i < k->key_num; i++) {
        int c = k->keys[i].col_no;
        if (c < 0 || c >= n || used[c]) lm_raise(3, ERR_NO_POSITION);
        used[c] = 1;
        order[at++] = c;
    }
    for (int c = 0; c < n; c++)
        if (!used[c]) order[at++] = c;
    mc_free(used);
    return order;
}

Record* iot_image_record(Table* t, Record* rec) {
    int n = t->field_num;
    int* order = iot_image_order(t);
    Record* r = make_record(curr_mem(), n);
    LMVar* src = rec_cells(rec);
    LMVar* dst = rec_cells(r);
    for (int i = 0; i < n; i++)
        if (order[i] < rec->col_num) dst[i] = src[order[i]];
    mc_free(order);
    return r;
}

Record* iot_table_record(MemCtx* ctx, Table* t, const BRow* img) {
    int n = t->field_num;
    int* order = iot_image_order(t);
    Record* r = make_record(ctx, n);
    LMVar* c = rec_cells(r);
    int cols = brow_cols(img);
    for (int i = 0; i < n && i < cols; i++) {
        LMVar* v = &c[order[i]];
        const char* p;
        int l;
        brow_col(img, i, p, l);
        if (!p) continue;
        v->flags |= VAR_NOT_NULL;
        v->len = (uint32_t)l;
        if (l <= 8) {
            memcpy(v->value.bytes, p, (size_t)l);
        } else {
            v->flags |= VAR_OUT_LINE;
            v->value.ptr = (void*)p;
        }
    }
    mc_free(order);
    return r;
}

Key* iot_key_of(Index* k, Record* rec, const int32_t* cols, int n) {
    if (n > k->key_num) n = k->key_num;
    Key* key = (Key*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 0 ? n : 1)));
    key->num = n;
    LMVar* c = rec_cells(rec);
    for (int i = 0; i < n; i++) {
        int col = cols ? cols[i] : k->keys[i].col_no;
        key->cells[i].type_id = k->key_types[i] & 0x7FFF;
        key->cells[i].val = col >= 0 && col < rec->col_num ? &c[col] : nullptr;
    }
    return key;
}

int iot_slot(Index* k, Record* rec) {
    if (k->parti.parti_num <= 1 && k->parti.subparti_num <= 1) return 0;
    int (*parti)(Index*, Record*) = get_parti_no;
    int (*subparti)(Index*, Record*) = get_subparti_no;
    int p = parti ? parti(k, rec) : -1;
    if (p < 0) lm_raise(3, ERR_ROW_PARTI);
    int s = 0;
    if (k->parti.subparti_num > 1) {
        s = subparti ? subparti(k, rec) : -1;
        if (s < 0) lm_raise(3, ERR_ROW_SUBPARTI);
    }
    return p * (k->parti.subparti_num > 0 ? k->parti.subparti_num : 1) + s;
}

// ---- record ids ----

namespace {
enum : uint64_t { REC_COUNTER_MASK = (1ull << 36) - 1, REC_NODE_MASK = 0xFFF, REC_NONE = 0xFFFFFFFFFFFFull };
uint64_t node_tag() { return ((uint64_t)my_node_id & REC_NODE_MASK) << 36; }
}  // namespace

uint64_t iot_new_rec_id() {
    for (;;) {
        uint64_t id = node_tag() | ((uint64_t)alloc_rec_id() & REC_COUNTER_MASK);
        // 0 and the failure value name no row.
        if ((id & REC_COUNTER_MASK) && id != REC_NONE) return id;
    }
}

uint64_t iot_rec_mark() { return node_tag() | ((uint64_t)last_rec_id() & REC_COUNTER_MASK); }

// ---- insert ----

namespace {

// Stores a ready image in the iotlet of its key: 0 and the ROWID, or the
// error raised (47 when the iotlet is full, 847 when its store is gone).
ROWID place_iot_row(Table* t, Index* k, int slot, Key* key, BRow* row, int flags, bool import) {
    ROWID out{{~0ull, 0xFFFFFFFFFFFFull}};
    int splits = 0;
    for (int attempt = 1;; attempt++) {
        uint32_t g = get_iotlet(k, slot, key);
        if (!g) lm_raise(3, ERR_NO_MAJOR_COPY);
        Major m = find_major(g);
        int st;
        if (m.store) {
            st = import ? import_iot_row(m.store, row, k->key_types, k->key_num, out)
                        : insert_iot_row(m.store, row, k->key_types, k->key_num, out, flags);
        } else {
            // The major copy lives on another node: the row goes there (a
            // program without the remote calls refuses it).
            auto fn = rfc_insert_iot_row;
            auto imp = rfc_import_iot_row;
            if (import ? !imp : !fn) lm_raise(3, ERR_NO_MAJOR_COPY);
            st = import ? imp(m.node, m.store_no, row, k->key_types, (uint8_t)k->key_num, out)
                        : fn(m.node, m.store_no, row, k->key_types, (uint8_t)k->key_num, out, flags);
        }
        if (st == 0) return out;
        if (st == ST_NOT_MAJOR) {
            if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
            moved_pause();
            reget_gstore(g);
            continue;
        }
        if (st == ST_FULL) {
            // The iotlet is split in two and the row routed again; a split
            // that keeps failing to make room ends with 47.
            if (++splits > MAX_SPLIT_TRIES) lm_raise(3, ERR_DISK_SPACE);
            uint16_t node = 0;
            uint32_t store = 0, split_count = 0;
            get_major_info(g, node, store, split_count);
            LetTab* lt = &k->let_tabs[slot];
            bool tmp = k->temp_type || t->temp_type;
            // Temporary iotlets are private stores without a master.
            if (tmp) lm_raise(3, ERR_NO_SUPPORT);
            split_iotlet_at_master(k->db_id, k->table_id, k->index_id, slot, lt->head_gsto, g, split_count,
                                   k->copy_num > 0 ? k->copy_num : 1, k->key_num, k->key_types);
            continue;
        }
        lm_raise(3, st);
    }
}

}  // namespace

ROWID insert_iot_table(Table* t, Record* rec, int flags) {
    Index* k = org_index_of(t);
    int slot = iot_slot(k, rec);
    Record* img = iot_image_record(t, rec);
    BRow* row = make_iot_row(curr_mem(), img);
    CtxFreeRow fr{row, img};
    if (brow_len(row) > IOT_MAX_ROW) lm_raise(3, CLU_REC_OVERSIZE);
    set_brow_rec_id(row, iot_new_rec_id());
    Key* key = iot_key_of(k, rec, nullptr, k->key_num);
    // A unique key is checked again by the insert itself, where the
    // iotlet's major copy is (two inserts of one key may both have passed
    // the table's check).
    int f = flags & ~(INS_REPLACE | INS_IGNORE | INS_NO_UK_CHECK | IOT_UNIQUE_KEY);
    if (k->is_primary || k->is_unique) f |= IOT_UNIQUE_KEY;
    ROWID out = place_iot_row(t, k, slot, key, row, f, false);
    mc_free(key);
    return out;
}

void import_iot_table(Table* t, BRow* row, int) {
    Index* k = org_index_of(t);
    if (!brow_sane(row, brow_len(row)) || brow_len(row) > IOT_MAX_ROW) lm_raise(3, CLU_REC_OVERSIZE);
    // The image's first columns are the key.
    Record* rec = make_record(curr_mem(), k->key_num);
    LMVar* c = rec_cells(rec);
    for (int i = 0; i < k->key_num; i++) {
        const char* p;
        int l;
        brow_col(row, i, p, l);
        if (!p) continue;
        c[i].flags = VAR_NOT_NULL | VAR_OUT_LINE;
        c[i].len = (uint32_t)l;
        c[i].value.ptr = (void*)p;
    }
    Key* key = iot_key_of(k, rec, nullptr, 0);
    key->num = k->key_num;
    for (int i = 0; i < k->key_num; i++) {
        key->cells[i].type_id = k->key_types[i] & 0x7FFF;
        key->cells[i].val = &c[i];
    }
    int slot = 0;
    if (k->parti.parti_num > 1 || k->parti.subparti_num > 1) {
        Record* full = iot_table_record(curr_mem(), t, row);
        slot = iot_slot(k, full);
    }
    if (!brow_rec_id(row)) set_brow_rec_id(row, iot_new_rec_id());
    place_iot_row(t, k, slot, key, row, 0, true);
}

// ---- rows an iotlet split moved ----

namespace {

// A ROWID whose record id is not at its place any more: an iotlet split
// copied the row into the iotlet's new store or into an iotlet split off
// after it, which its partition's chain holds after the ROWID's iotlet
// (rows never leave the tree otherwise: a delete only marks them). The
// row's place now, searched by record id along the chain from there; false
// when no iotlet holds it. The walk is bounded by the longest chain the
// table's loader accepts, so a chain that loops raises 847.
bool refind_moved(const ROWID& r, ROWID& now) {
    int walked = 0;
    for (uint32_t g = rid_gsto(r); g; g = get_next_gstore(g, nullptr)) {
        if (++walked > IOT_CHAIN_MAX) lm_raise(3, ERR_NO_MAJOR_COPY);
        Major m = find_major(g);
        int16_t blk = 0, slot = 0;
        if (!m.store) {
            // An iotlet on another node: its after image from block 0, the
            // leftmost leaf, searches every leaf of the store. The row's
            // place is then block 0 too, from which the remote routines
            // walk right to it.
            if (!rfc_copy_iot_ai) lm_raise(3, ERR_NO_MAJOR_COPY);
            LMVar cell{};
            CellBufFree fc{cell};
            rfc_copy_iot_ai(m.node, m.store_no, 0, 0, r.w[1], &cell);
            if (var_is_null(&cell)) continue;
            now.w[0] = (uint64_t)g << 32;
            now.w[1] = r.w[1];
            return true;
        }
        if (iot_find_rec(m.store, r.w[1], blk, slot)) {
            now.w[0] = (uint64_t)g << 32 | (uint64_t)(uint16_t)blk << 16 | (uint16_t)slot;
            now.w[1] = r.w[1];
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- update ----

namespace {

bool key_changed(Index* k, Record* nw) {
    LMVar* c = rec_cells(nw);
    for (int i = 0; i < k->key_num; i++) {
        int col = k->keys[i].col_no;
        if (col >= 0 && col < nw->col_num && (c[col].flags2 & CELL_CHANGED)) return true;
    }
    return false;
}

// The columns of nw that the statement neither set nor holds take the
// stored image's values.
void complete_from_brow(Table* t, Record* nw, const BRow* img) {
    Record* old = iot_table_record(curr_mem(), t, img);
    LMVar* o = rec_cells(old);
    LMVar* c = rec_cells(nw);
    for (int j = 0; j < nw->col_num && j < old->col_num; j++) {
        if ((c[j].flags2 & CELL_CHANGED) || !var_is_null(&c[j])) continue;
        c[j] = o[j];
        c[j].buf = nullptr;
        c[j].buf_size = 0;
    }
}

// The row copied and delete-marked where it stands, then inserted anew
// with its new key: a new ROWID.
ROWID move_iot_row(Table* t, const ROWID& at, Record* nw, int flags) {
    ROWID r = at;
    uint32_t g = rid_gsto(r);
    LMVar* image = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
    bool refound = false;
    for (int attempt = 1;; attempt++) {
        Major m = find_major(g);
        int st = 0;
        if (m.store) {
            copy_ai_brow(m.store, rid_blk(r), rid_slot(r), r.w[1], image);
        } else {
            // Copied and deleted on the node of the major copy in one call
            // (802 and no image when no row is there).
            if (!rfc_copy_delete_iot_row) lm_raise(3, ERR_NO_MAJOR_COPY);
            st = rfc_copy_delete_iot_row(m.node, m.store_no, rid_blk(r), rid_slot(r), r.w[1], image, flags);
            if (st == ST_NOT_MAJOR) cell_to_null(image);
        }
        if (var_is_null(image) && !refound && (m.store || st != ST_NOT_MAJOR)) {
            refound = true;
            if (refind_moved(r, r)) {
                g = rid_gsto(r);
                continue;
            }
        }
        if (m.store)
            st = var_is_null(image) ? (int)ERR_NOT_FOUND
                                    : delete_iot_row(m.store, rid_blk(r), rid_slot(r), r.w[1], flags);
        else if (st != ST_NOT_MAJOR && var_is_null(image))
            st = ERR_NOT_FOUND;
        if (st == ST_NOT_MAJOR) {
            if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
            moved_pause();
            reget_gstore(g);
            continue;
        }
        if (st > 0) lm_raise(3, st);
        break;
    }
    complete_from_brow(t, nw, (const BRow*)var_data(image));
    return insert_iot_table(t, nw, flags);
}

}  // namespace

ROWID update_iot_table_row(Table* t, ROWID rowid, Record* old, Record* nw, int flags) {
    (void)old;
    Index* k = org_index_of(t);
    check_update_record(t, nw);
    check_rowid_owner(t, rowid);
    if (key_changed(k, nw)) return move_iot_row(t, rowid, nw, flags);
    uint32_t g = rid_gsto(rowid);
    Record* img = iot_image_record(t, nw);
    bool refound = false;
    for (int attempt = 1;; attempt++) {
        Major m = find_major(g);
        int st;
        if (m.store) {
            st = update_iot_row(m.store, rid_blk(rowid), rid_slot(rowid), rowid.w[1], img, flags);
        } else {
            if (!rfc_update_iot_row) lm_raise(3, ERR_NO_MAJOR_COPY);
            st = rfc_update_iot_row(m.node, m.store_no, rid_blk(rowid), rid_slot(rowid), rowid.w[1], img, flags);
        }
        if (st == ERR_NOT_FOUND && !refound) {
            refound = true;
            if (refind_moved(rowid, rowid)) {
                g = rid_gsto(rowid);
                continue;
            }
        }
        if (st == ST_NOT_MAJOR) {
            if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
            moved_pause();
            reget_gstore(g);
            continue;
        }
        // The longer image does not fit the row's page: the row moves
        // (delete mark here, insert by key), which splits as inserts do.
        if (st == ST_FULL) return move_iot_row(t, rowid, nw, flags);
        if (st > 0) lm_raise(3, st);
        return rowid;
    }
}

int delete_iot_table_row(Table* t, const ROWID& at, int flags) {
    check_rowid_owner(t, at);
    ROWID rowid = at;
    uint32_t g = rid_gsto(rowid);
    bool refound = false;
    for (int attempt = 1;; attempt++) {
        Major m = find_major(g);
        int st;
        if (m.store) {
            st = delete_iot_row(m.store, rid_blk(rowid), rid_slot(rowid), rowid.w[1], flags);
        } else {
            if (!rfc_delete_iot_row) lm_raise(3, ERR_NO_MAJOR_COPY);
            st = rfc_delete_iot_row(m.node, m.store_no, rid_blk(rowid), rid_slot(rowid), rowid.w[1], flags);
        }
        if (st == ERR_NOT_FOUND && !refound) {
            refound = true;
            if (refind_moved(rowid, rowid)) {
                g = rid_gsto(rowid);
                continue;
            }
        }
        if (st != ST_NOT_MAJOR) return st;
        if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
        moved_pause();
        reget_gstore(g);
    }
}

namespace {

// One image of the row with record id rec at (blk, slot) of g's major copy,
// or on the leaf it moved to within it, here or on the copy's node: the
// visible one answers as copy_vi_brow does (-1: a split froze the store).
int read_iot_image(const Major& m, short blk, short slot, uint64_t rec, LMVar* out, bool visible) {
    if (m.store) {
        if (visible) return copy_vi_brow(m.store, blk, slot, rec, out);
        copy_ai_brow(m.store, blk, slot, rec, out);
        return 0;
    }
    auto fn = visible ? rfc_copy_iot_vi : rfc_copy_iot_ai;
    if (!fn) lm_raise(3, ERR_NO_MAJOR_COPY);
    if (!visible) {
        fn(m.node, m.store_no, blk, slot, rec, out);
        return 0;
    }
    ErrSlot saved;
    try {
        fn(m.node, m.store_no, blk, slot, rec, out);
    } catch (LMEx& e) {
        if (e.idx != ERR_NOT_MAJOR) throw;
        saved.restore();
        return -1;
    }
    return 0;
}

// The row read when its iotlet's major copy lives on another node: at the
// ROWID's place, then by record id over the whole store and the iotlets
// chained after it (a split moved it), each read on the node of that
// iotlet's major copy. A row that is there but not visible is NULL.
void load_iot_row_across(ROWID r, LMVar* out, bool visible) {
    for (int attempt = 1;; attempt++) {
        bool frozen = false;
        uint32_t g = rid_gsto(r);
        short blk = rid_blk(r), slot = rid_slot(r);
        for (int walked = 0; g && !frozen;) {
            if (++walked > IOT_CHAIN_MAX) lm_raise(3, ERR_NO_MAJOR_COPY);
            Major m = find_major(g);
            for (int pass = 0; pass < 2; pass++) {
                if (read_iot_image(m, blk, slot, r.w[1], out, visible) < 0) {
                    frozen = true;
                    break;
                }
                if (!var_is_null(out)) return;
                if (visible) {
                    read_iot_image(m, blk, slot, r.w[1], out, false);
                    bool here = !var_is_null(out);
                    cell_to_null(out);
                    if (here) return;
                }
                // Block 0 is the leftmost leaf: from there the search
                // covers every leaf of the store.
                if (blk == 0) break;
                blk = 0;
                slot = 0;
            }
            if (!frozen) g = get_next_gstore(g, nullptr);
        }
        if (!frozen) return;
        if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
        moved_pause();
        reget_gstore(g);
    }
}

}  // namespace

void load_iot_row(Table* t, const ROWID& at, LMVar* out, bool visible) {
    check_rowid_owner(t, at);
    ROWID r = at;
    for (int refound = 0, attempt = 1;; refound++) {
        Major m = find_major(rid_gsto(r));
        if (!m.store) {
            load_iot_row_across(r, out, visible);
            return;
        }
        if (visible) {
            // The store found was marked by a split whose new record is not
            // saved yet: look again once it is.
            if (copy_vi_brow(m.store, rid_blk(r), rid_slot(r), r.w[1], out) < 0) {
                if (++attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
                moved_pause();
                reget_gstore(rid_gsto(r));
                refound--;
                continue;
            }
        } else {
            copy_ai_brow(m.store, rid_blk(r), rid_slot(r), r.w[1], out);
        }
        if (!var_is_null(out) || refound) return;
        // No visible version, or no row at the place: only the second
        // sends the search after a moved row.
        if (visible) {
            copy_ai_brow(m.store, rid_blk(r), rid_slot(r), r.w[1], out);
            bool here = !var_is_null(out);
            out->flags &= (uint8_t)~(VAR_NOT_NULL | VAR_OUT_LINE);
            out->len = 0;
            out->value.ptr = nullptr;
            if (here) return;
        }
        if (!refind_moved(r, r)) return;
    }
}

int lock_iot_table_row(Table* t, ROWID& at) {
    (void)t;
    uint32_t g = rid_gsto(at);
    bool refound = false, waited = false;
    for (int attempt = 1;; attempt++) {
        // The lock is a stamp in the row where its iotlet's major copy
        // lies, put there under this transaction (its proxy on that node).
        Major m = find_major(g);
        int st;
        if (m.store) {
            st = lock_iot_row(m.store, rid_blk(at), rid_slot(at), at.w[1]);
        } else {
            if (!rfc_lock_iot_row) lm_raise(3, ERR_NO_SUPPORT);
            st = rfc_lock_iot_row(m.node, m.store_no, rid_blk(at), rid_slot(at), at.w[1]);
        }
        if (st == IOT_LOCK_GONE_WAITED) {
            waited = true;
            st = IOT_LOCK_GONE;
        }
        if (st == IOT_LOCK_GONE && !refound) {
            refound = true;
            if (refind_moved(at, at)) {
                g = rid_gsto(at);
                continue;
            }
        }
        if (st == IOT_LOCK_GONE) return waited ? IOT_LOCK_GONE_WAITED : IOT_LOCK_GONE;
        if (st != IOT_LOCK_MOVED) return waited ? 1 : st;
        if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
        moved_pause();
        reget_gstore(g);
    }
}

int read_live_iot_row(Table* t, int slot, Store* s, int16_t block, int16_t at, const BRow* img, uint64_t rec_id,
                      LMVar* out, IotJudge judge, void* arg) {
    Index* k = org_index_of(t);
    // The key is taken from a copy of the image: out may hold the image.
    int len = brow_len(img);
    CtxFree copy{mc_alloc(curr_mem(), (uint32_t)len)};
    memcpy(copy.p, img, (size_t)len);
    Record* rec = iot_table_record(curr_mem(), t, (const BRow*)copy.p);
    CtxFree rf{rec};
    Key* key = iot_key_of(k, rec, nullptr, k->key_num);
    CtxFree kf{key};
    int rc = iot_live_version(s, block, at, key, rec_id, out, judge, arg);
    // The store was split: the row is in an iotlet its key meets now (a
    // key equal to a let entry meets the iotlet below it too; a record of
    // the split not yet saved still names the frozen store: again).
    for (int attempt = 1; rc < 0; attempt++) {
        if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
        uint32_t gs[4];
        int n = pick_iotlets(k, slot, key, key, gs, 4);
        if (n <= 0) lm_raise(3, ERR_NO_MAJOR_COPY);
        rc = 0;
        for (int i = 0; i < n && rc == 0; i++) {
            Major m = find_major(gs[i]);
            if (!m.store) lm_raise(3, ERR_NO_MAJOR_COPY);
            rc = iot_live_version(m.store, iot_start_leaf(m.store, key, k->key_num), -1, key, rec_id, out, judge, arg);
            if (rc < 0) {
                moved_pause();
                reget_gstore(gs[i]);
            }
        }
    }
    return rc;
}

// ---- key lookups of the constraint checks ----

namespace {

// The key's count in iotlet g: on this node, or on the node of its major
// copy under the table's collation. A node that no longer holds the major
// copy answers -1132, never "no such key": the global store is read again
// and the count asked again (at most 100 attempts, 10 ms apart).
int count_in_iotlet(Index* ix, uint32_t g, Key* key, bool unique) {
    for (int attempt = 1;; attempt++) {
        Major m = find_major(g);
        if (m.store)
            return unique ? iot_check_ukey(m.store, key, ix->key_num) : iot_check_fkey(m.store, key, ix->key_num);
        auto fn = unique ? rfc_iot_chk_uk : rfc_iot_chk_fk;
        if (!fn) lm_raise(3, ERR_NO_MAJOR_COPY);
        int32_t cs = ix->table ? ix->table->charset_id : 0;
        if (cs <= 0) cs = charset_number_of(nullptr);
        int c = fn(m.node, m.store_no, key, ix->key_num, cs);
        if (c != -ST_NOT_MAJOR) return c;
        if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
        moved_pause();
        reget_gstore(g);
    }
}

int count_in_iotlets(Index* ix, Record* rec, int32_t* cols, int32_t n, bool unique) {
    Key* key = iot_key_of(ix, rec, cols, n);
    int slot = 0;
    if (ix->parti.parti_num > 1 || ix->parti.subparti_num > 1) {
        int (*by_key)(Index*, Key*) = get_parti_no;
        int p = by_key ? by_key(ix, key) : -1;
        if (p < 0) lm_raise(3, ERR_ROW_PARTI);
        int s = 0;
        if (ix->parti.subparti_num > 1) {
            s = get_subparti_no1 ? get_subparti_no1(ix, key) : -1;
            if (s < 0) lm_raise(3, ERR_ROW_SUBPARTI);
        }
        slot = p * ix->parti.subparti_num + s;
    }
    uint32_t gs[64];
    int count = pick_iotlets(ix, slot, key, key, gs, 64);
    int found = 0;
    for (int i = 0; i < count; i++) found += count_in_iotlet(ix, gs[i], key, unique);
    mc_free(key);
    return found;
}

}  // namespace

int iot_check_unique(Index* ix, Record* rec, int32_t* cols, int32_t n, int32_t) {
    return count_in_iotlets(ix, rec, cols, n, true);
}

int iot_check_fkey(Index* ix, Record* rec, int32_t* fk_cols, int32_t n, char) {
    return count_in_iotlets(ix, rec, fk_cols, n, false);
}
