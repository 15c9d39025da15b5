// Replay of the R-tree let records 55 to 61.
//
// Records 55 (first leaf), 56 (new root) and 60 (page image) rewrite their
// page whatever its change number; 57 (a non-leaf box), 58 (a non-leaf
// entry), 59 (a leaf entry) and 61 (a leaf entry removed) apply only to an
// R-tree page older than the record, through the shared replay of one page
// (let_form.h), so a record replayed twice changes its page once. Every
// record is checked before it is used: its block within the chunk, its slot
// within the entry count, an image whose header agrees with its length; a
// bad one reports the store error and raises 329. The store's root and
// highest block follow the records that make pages, so a replay onto wiped
// pages gives the tree back whole.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/index/btlet.h"
#include "storage/index/btlet_int.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/let_form.h"
#include "storage/index/rtlet.h"
#include "storage/store_int.h"

namespace {

// Only the page kinds of the shared replay's test are the R-tree's.
const LetForm rt_kinds{.lhdr = 0, .nlhdr = 0, .child_at = 0, .leaf = RT_LEAF, .node = RT_NODE,
                       .node_of_leaves = RT_NODE};

int16_t blk_of(const void* rec) { return rd16((const char*)rec + 20); }
int16_t slot_of(const void* rec) { return rd16((const char*)rec + 22); }
int es_of(int kind) { return kind == RT_LEAF ? RT_LENT : RT_NENT; }
char* ent(Block* b, int i, int es) { return (char*)b + RT_HDR + i * es; }

void grow_hot(Store* s, int32_t blk) {
    if (s->hot_blk_no < blk) s->hot_blk_no = (int16_t)blk;
}

// Clears a page for a record that rewrites it, once the record is checked.
void clear(Block* b) {
    uint8_t enc = b->encryptor_id;
    memset(b, 0, (size_t)g_blk_size);
    b->encryptor_id = enc;
}

// A record that rewrites its page: check raises on a bad record; put fills
// the cleared page from it and answers whether the store's counter follows
// the record.
template <class Check, class Put>
int rewrite(void* rec, Check check, Put put) {
    const uint8_t* r = (const uint8_t*)rec;
    Store* s = get_store(rdu32(r + 16));
    if (!s) return 0;
    int st = store_state(s);
    if (st != COPY_MAJOR && st != COPY_COPY) return 1;
    int16_t blk = blk_of(rec);
    let_check_page(s, blk);
    uint64_t c = rdu64(r + 8);
    check(s);  // before the page is taken as new: a bad record changes nothing
    Buffer* buf = bt_lock_page(s, blk, LOCK_X, LBF_NEW);
    bool counter;
    try {
        counter = put(s, bt_blk(buf), c);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, true);
    grow_hot(s, blk);
    if (counter) s->lsn = c;
    s->store_flags |= STO_CHANGED;
    save_store_ctl(s, false, false);
    return 1;
}

}  // namespace

int redo_rtree_init(void* rec) {
    return rewrite(rec, [](Store*) {}, [&](Store* s, Block* b, uint64_t c) {
        clear(b);
        b->blk_kind = RT_LEAF;
        b->change_no = c;
        memcpy(ent(b, 0, RT_LENT), (const char*)rec + 22, RT_LENT);
        b->tup_num = 1;
        b->free_size = (uint16_t)(g_blk_size - RT_HDR - RT_LENT);
        s->root_blk_no = blk_of(rec);
        return true;
    });
}

int redo_rtree_root(void* rec) {
    const char* r = (const char*)rec;
    int16_t c1 = rd16(r + 54), c2 = rd16(r + 88);
    auto check = [&](Store* s) {
        let_check_page(s, c1);
        let_check_page(s, c2);
    };
    return rewrite(rec, check, [&](Store* s, Block* b, uint64_t c) {
        clear(b);
        b->blk_kind = RT_NODE;
        b->change_no = c;
        memcpy(ent(b, 0, RT_NENT), r + 22, RT_NENT);
        memcpy(ent(b, 1, RT_NENT), r + 56, RT_NENT);
        b->tup_num = 2;
        b->free_size = (uint16_t)(g_blk_size - RT_HDR - 2 * RT_NENT);
        s->root_blk_no = blk_of(rec);
        grow_hot(s, c1);
        grow_hot(s, c2);
        return true;
    });
}

int redo_rtree_split(void* rec) {
    const char* r = (const char*)rec;
    int m = rdu16(r + 22);
    auto check = [&](Store* s) {
        if (m < RT_HDR || m > g_blk_size) bt_page_error(s, blk_of(rec));
        Block h;
        memcpy(&h, r + 24, sizeof h);
        int kind = h.blk_kind & 0x7F;
        if ((kind != RT_LEAF && kind != RT_NODE) || RT_HDR + (int)h.tup_num * es_of(kind) != m ||
            (int)h.free_size != g_blk_size - m)
            bt_page_error(s, blk_of(rec));
    };
    return rewrite(rec, check, [&](Store*, Block* b, uint64_t) {
        clear(b);
        uint8_t enc = b->encryptor_id;
        memcpy(b, r + 24, (size_t)m);
        b->encryptor_id = enc;
        return false;
    });
}

namespace {

bool set_bound(Store* s, Block* b, void* rec) {
    int slot = slot_of(rec);
    if (bt_kind(b) != RT_NODE || slot < 0 || slot >= b->tup_num) bt_page_error(s, blk_of(rec));
    memcpy(ent(b, slot, RT_NENT), (const char*)rec + 24, 32);
    return true;
}

bool put_entry(Store* s, Block* b, void* rec, int kind, int at) {
    int slot = slot_of(rec);
    int es = es_of(kind);
    if (bt_kind(b) != kind || slot < 0 || slot > b->tup_num) bt_page_error(s, blk_of(rec));
    if (slot == b->tup_num) {
        if ((int)b->free_size < es) bt_page_error(s, blk_of(rec));
        b->tup_num++;
        b->free_size = (uint16_t)(b->free_size - es);
    }
    memcpy(ent(b, slot, es), (const char*)rec + at, (size_t)es);
    return true;
}
bool put_nl(Store* s, Block* b, void* rec) { return put_entry(s, b, rec, RT_NODE, 24); }
bool put_leaf(Store* s, Block* b, void* rec) { return put_entry(s, b, rec, RT_LEAF, 24); }

bool remove_leaf(Store* s, Block* b, void* rec) {
    int slot = slot_of(rec);
    if (bt_kind(b) != RT_LEAF || slot < 0 || slot >= b->tup_num) bt_page_error(s, blk_of(rec));
    int n = b->tup_num;
    memmove(ent(b, slot, RT_LENT), ent(b, slot + 1, RT_LENT), (size_t)((n - slot - 1) * RT_LENT));
    memset(ent(b, n - 1, RT_LENT), 0, RT_LENT);
    b->tup_num--;
    b->free_size = (uint16_t)(b->free_size + RT_LENT);
    return true;
}

int on_page(void* rec, bool (*change)(Store*, Block*, void*)) {
    return let_redo_on_page(rt_kinds, rec, blk_of(rec), change, rec);
}

}  // namespace

int redo_rtree_set_bound(void* rec) { return on_page(rec, set_bound); }
int redo_rtree_prow_insert(void* rec) { return on_page(rec, put_nl); }
int redo_rtree_insert(void* rec) { return on_page(rec, put_leaf); }
int redo_rtree_del(void* rec) { return on_page(rec, remove_leaf); }
