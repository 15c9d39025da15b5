// Replay of the index-organised redo records (46 to 54) and rollback of
// their undo items (110 to 112).
//
// A record changes one page; it is applied only to a page whose change
// number is older than the record's, which then takes the record's number
// (so a record replayed twice changes its page once). The records of a page
// split (49 the split page keeps k tuples, 50 the new page's image, 48 each
// tuple inserted, 47 a new root) are replayed the same way and rebuild the
// pages as the split made them. Every record is checked before it is used:
// a page outside the store's chunk, a slot out of range or a tuple that
// does not fit its page is error 329, never a write outside a page.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <unistd.h>

#include "memory/mem_ext.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {

struct Replay {
    Store* s = nullptr;
    int rc = 0;
    uint64_t c = 0;
    explicit Replay(const void* rec) {
        const uint8_t* r = (const uint8_t*)rec;
        c = rdu64(r + 8);
        s = get_store(rdu32(r + 16));
        if (!s || s->chunk_no == 0) {
            s = nullptr;
            return;
        }
        rc = 1;
        int st = store_state(s);
        if (st != COPY_MAJOR && st != COPY_COPY) s = nullptr;
    }
    void done() {
        s->lsn = c;
        s->store_flags |= STO_CHANGED;
    }
};

void check_page(Store* s, int32_t page) {
    if (page < 0 || page >= iot_blocks()) bt_page_error(s, page);
}

bool iot_page(Block* b) {
    int k = iot_kind(b);
    return k == IOT_LEAF || k == IOT_LOWER || k == IOT_UPPER;
}

// Runs change on an index-organised page older than the record; the page
// takes the record's change number when the change applied.
template <class Change>
int on_page(Replay& r, int16_t page, Change change) {
    check_page(r.s, page);
    Buffer* buf = bt_lock_page(r.s, page, LOCK_X);
    Block* b = bt_blk(buf);
    bool applied = false;
    try {
        if (iot_page(b) && b->change_no < r.c) applied = change(b);
        if (applied) b->change_no = r.c;
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, applied);
    r.done();
    return 1;
}

// A tuple of L bytes at p for slot of page b: in range and room.
void check_tuple(Store* s, int16_t page, Block* b, int slot, int L, bool insert) {
    if (L < 1 || L > IOT_MAX_ROW + 64) bt_page_error(s, page);
    if (slot < 0 || slot > b->tup_num - (insert ? 0 : 1)) bt_page_error(s, page);
    int room = insert ? (int)b->free_size - 4 : (int)b->free_size + blk_tup_len(b, slot);
    if (L > room) bt_page_error(s, page);
}

}  // namespace

int redo_iot_init(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t blk = rd16(p + 20);
    check_page(r.s, blk);
    Buffer* buf = bt_lock_page(r.s, blk, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    memset(b, 0, (size_t)g_blk_size);
    iot_init_page(b, IOT_LEAF, r.s->encry_id, -1);
    blk_insert_tup(b, iot_min_row(), IOT_MIN_ROW_LEN);
    b->change_no = r.c;
    unlock_buff(buf, 1, true);
    r.s->root_blk_no = blk;
    if (r.s->hot_blk_no < blk) r.s->hot_blk_no = blk;
    r.done();
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_iot_insert(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    int L = rd16(p + 24);
    return on_page(r, page, [&](Block* b) {
        check_tuple(r.s, page, b, slot, L, true);
        blk_insert_nth_tup_i(b, slot, p + 26, L);
        return true;
    });
}

int redo_iot_update(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    int L = rd16(p + 24);
    return on_page(r, page, [&](Block* b) {
        if (!iot_slot_row(b, slot)) bt_page_error(r.s, page);
        check_tuple(r.s, page, b, slot, L, false);
        blk_replace_nth_tup(b, slot, p + 26, (short)L);
        return true;
    });
}

int redo_iot_mark_del(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    uint64_t tid = rdu64(p + 24);
    int rc = 1;
    on_page(r, page, [&](Block* b) {
        BRow* row = iot_slot_row(b, slot);
        if (!row || brow_is_min(row)) {
            rc = 0;
            return false;
        }
        row->body.head[0] |= 0x01;
        uint32_t owner = brow_owner(row);
        uint8_t* w = row->prefix + 14;
        for (int i = 5; i >= 0; i--, tid >>= 8) w[i] = (uint8_t)tid;
        set_brow_owner(row, owner);
        return true;
    });
    return rc;
}

int redo_iot_undel(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    int rc = 1;
    on_page(r, page, [&](Block* b) {
        BRow* row = iot_slot_row(b, slot);
        if (!row || brow_is_min(row)) {
            rc = 0;
            return false;
        }
        row->body.head[0] &= (uint8_t)~0x01;
        return true;
    });
    return rc;
}

int redo_iot_del(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    return on_page(r, page, [&](Block* b) {
        if (slot < 1 || slot >= b->tup_num) bt_page_error(r.s, page);
        blk_delete_nth_tup_i(b, slot);
        return true;
    });
}

int redo_iot_split_left(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), np = rd16(p + 22), kept = rd16(p + 24);
    check_page(r.s, np);
    return on_page(r, page, [&](Block* b) {
        if (kept < 1 || kept > b->tup_num) bt_page_error(r.s, page);
        bt_keep_rows(b, kept, np);
        return true;
    });
}

int redo_iot_split_right(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20);
    int D = rdu16(p + 22), S = rdu16(p + 24);
    check_page(r.s, page);
    // The image: header and tuples (D bytes), then the slot array (S bytes,
    // 4 per tuple) whose offsets and lengths stay within the tuple bytes.
    if (D < (int)sizeof(Block) || S % 4 || D + S > g_blk_size) bt_page_error(r.s, page);
    Block h;
    memcpy(&h, p + 26, sizeof h);
    int kind = h.blk_kind & 0x7F;
    if ((kind != IOT_LEAF && kind != IOT_LOWER && kind != IOT_UPPER) || h.tup_num * 4 != S ||
        (int)h.free_size != g_blk_size - D - S)
        bt_page_error(r.s, page);
    for (int i = 0; i < S / 4; i++) {
        uint32_t e = rdu32(p + 26 + D + S - 4 * (i + 1));
        int off = (int)(e & SLOT_OFF_MASK), len = (int)((e >> 16) & 0x7FFF);
        if (off < (int)sizeof(Block) || off + len > D) bt_page_error(r.s, page);
    }
    Buffer* buf = bt_lock_page(r.s, page, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    if (iot_page(b) && b->change_no >= r.c) {
        unlock_buff(buf, 1, false);
        r.done();
        return 1;
    }
    memset(b, 0, (size_t)g_blk_size);
    memcpy(b, p + 26, (size_t)D);
    memcpy((char*)b + g_blk_size - S, p + 26 + D, (size_t)S);
    b->encryptor_id = r.s->encry_id;
    b->change_no = r.c;
    unlock_buff(buf, 1, true);
    if (page > r.s->hot_blk_no) r.s->hot_blk_no = page;
    r.done();
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_iot_new_root(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20);
    uint32_t type;
    memcpy(&type, p + 24, 4);
    int S = rd16(p + 30);
    int16_t child = rd16(p + 32);
    check_page(r.s, page);
    check_page(r.s, child);
    if ((type != IOT_LOWER && type != IOT_UPPER) || S < BT_MIN_SEP_LEN || S > IOT_MAX_ROW + 64 ||
        std::abs((int)rd16(p + 38 + 2)) != S)
        bt_page_error(r.s, page);
    Buffer* buf = bt_lock_page(r.s, page, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    if (!(iot_page(b) && b->change_no >= r.c)) {
        memset(b, 0, (size_t)g_blk_size);
        iot_init_page(b, (int)type, r.s->encry_id, -1);
        uint8_t minsep[BT_MIN_SEP_LEN] = {};
        wr16(minsep, child);
        wr16(minsep + 2, BT_MIN_SEP_LEN);
        blk_insert_tup(b, minsep, BT_MIN_SEP_LEN);
        blk_insert_tup(b, p + 38, (short)S);
        b->change_no = r.c;
    }
    unlock_buff(buf, 1, true);
    r.s->root_blk_no = page;
    if (page > r.s->hot_blk_no) r.s->hot_blk_no = page;
    r.done();
    save_store_ctl(r.s, false, false);
    return 1;
}

// ---- rollback ----

void iot_undo_name(uint8_t* item, int off, const Store* s) {
    UndoItem* h = (UndoItem*)item;
    if (!store_is_tmp(s) && store_state(s) == COPY_MAJOR && s->gsto_no) {
        // An unknown count only sends the rollback through the map of
        // moved rows.
        GStore rec{};
        uint32_t split = get_gstore(s->gsto_no, rec) ? (uint32_t)gs_split_num(rec) : 0xF;
        memcpy(item + off, &s->gsto_no, 4);
        h->pad = (uint16_t)(IOT_UNDO_GSTORE | (split & 0xF) << IOT_UNDO_SPLIT_SHIFT);
    } else {
        memcpy(item + off, &s->store_no, 4);
        h->pad = (uint16_t)(h->pad & ~IOT_UNDO_GSTORE);
    }
}

namespace {

// The store of an item named by store number that can still be changed, or
// null (then the rollback passes over the item).
Store* undo_store(uint32_t no) {
    Store* s = no >= TMP_STORE_BASE ? get_tmp_store(no) : get_store(no);
    if (!s || s->chunk_no == 0) return nullptr;
    int st = store_state(s);
    if (st == COPY_NONE || st == COPY_INVALID) return nullptr;
    return s;
}

// Tries (1 ms apart) while an iotlet split hands its rows over (the old
// store is no longer the major copy, its global store record not yet
// saved).
enum { UNDO_SWITCH_TRIES = 30000 };

// The row of an undo item, its page held X: for an item named by global
// store, under the allocation lock of the major copy in IX, so that no
// iotlet split copies the store while the row is undone.
struct UndoRow {
    Store* s = nullptr;
    Buffer* buf = nullptr;
    int16_t block = 0, slot = 0;
    uint64_t lock_id = 0;
    ~UndoRow() { unlock(); }
    void unlock() {
        if (lock_id) drop_lock(lock_id, LK_IX);
        lock_id = 0;
    }
    // The page of the row (block, slot the place recorded) in s, re-found
    // by record id: first from its place rightwards, then over every leaf
    // (an iotlet split rebuilds the store from block 0).
    bool find_in(Store* st, int16_t blk, int16_t sl, uint64_t rec_id, bool whole) {
        if (st->hot_blk_no < 0) return false;
        if (blk >= 0 && blk <= st->hot_blk_no) {
            Buffer* b = bt_lock_page(st, blk, LOCK_X);
            if (iot_kind(bt_blk(b)) == IOT_LEAF) {
                b = iot_repos(st, b, blk, sl, rec_id);
            } else {
                unlock_buff(b, 1, false);
                b = nullptr;
            }
            if (b) return held(st, b, blk, sl);
        }
        if (!whole || !iot_find_rec(st, rec_id, blk, sl)) return false;
        Buffer* b = bt_lock_page(st, blk, LOCK_X);
        b = iot_repos(st, b, blk, sl, rec_id);
        return b && held(st, b, blk, sl);
    }
    bool held(Store* st, Buffer* b, int16_t blk, int16_t sl) {
        s = st;
        buf = b;
        block = blk;
        slot = sl;
        return true;
    }
};

// Where the rows a transaction still writes stand, for the rollback of
// items whose iotlet split since they were written (their place then says
// nothing). The rows an iotlet held when an item was written are now in it
// or in the iotlets its splits since chained right after it (and their own
// splits after them): one walk of those iotlets' leaves maps each of the
// transaction's rows, by record id, to its global store and leaf, and the
// rollback goes there. The map is made once per undo walk; an iotlet is
// walked again only when its split count moved on since. The split count
// wraps (four bits), so a run counted from it can stop short of where the
// rows went: a row the run misses has the rest of the chain mapped, once
// per walk, before it is searched for alone. A mapped place is only a
// hint: the row is checked by record id, and a row not found there is
// searched for over the chain. The map lives in a context of its own
// under the walk's, let go at the end of each undo walk (iot_undo_end), and
// is dropped when memory runs short (the rows are then searched for).
struct MovedRows {
    struct Place {
        uint64_t rec_id;
        uint32_t gsto;  // 0: a free slot
        int16_t block;
    };
    struct Walked {
        uint32_t gsto, split;  // an iotlet mapped, its split count then
        uint32_t whole;        // its split count when the chain from it was mapped (~0u: never)
    };
    uint64_t tid = 0;
    MemCtx* mem = nullptr;
    Place* at = nullptr;
    uint32_t cap = 0, used = 0;
    Walked* walked = nullptr;
    uint32_t nwalked = 0, walked_cap = 0;

    void clear() {
        if (mem) {
            clr_bin_mem_context(mem);
            mc_free(mem);
        }
        mem = nullptr;
        at = nullptr;
        walked = nullptr;
        cap = used = nwalked = walked_cap = 0;
    }
    void reset(uint64_t t) {
        if (t == tid) return;
        clear();
        tid = t;
    }
    MemCtx* ctx() {
        if (!mem) mem = create_bin_mem(curr_mem(), 64 << 10, false, 0);
        return mem;
    }
    static uint32_t hash(uint64_t id) { return (uint32_t)((id * 0x9E3779B97F4A7C15ull) >> 32); }
    const Place* find(uint64_t id) const {
        if (!cap) return nullptr;
        for (uint32_t i = hash(id) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            if (!at[i].gsto) return nullptr;
            if (at[i].rec_id == id) return &at[i];
        }
    }
    void put(uint64_t id, uint32_t g, int16_t block) {
        if ((used + 1) * 2 > cap) grow();
        uint32_t i = hash(id) & (cap - 1);
        while (at[i].gsto && at[i].rec_id != id) i = (i + 1) & (cap - 1);
        if (!at[i].gsto) used++;
        at[i] = Place{id, g, block};
    }
    void grow() {
        uint32_t n = cap ? cap * 2 : 1024;
        // A table past what one allocation can hold is a map without its
        // memory.
        if (!n || sizeof(Place) * (uint64_t)n > 0x7FFFFFFFu) lm_raise(9, ERR_MEM_ALLOC);
        Place* p = (Place*)mc_alloc0(ctx(), (uint32_t)(sizeof(Place) * n));
        Place* old = at;
        uint32_t old_cap = cap;
        at = p;
        cap = n;
        used = 0;
        for (uint32_t i = 0; i < old_cap; i++)
            if (old[i].gsto) put(old[i].rec_id, old[i].gsto, old[i].block);
        if (old) mc_free(old);
    }
    Walked* walked_of(uint32_t g) {
        for (uint32_t i = 0; i < nwalked; i++)
            if (walked[i].gsto == g) return &walked[i];
        return nullptr;
    }
    Walked* note_walked(uint32_t g) {
        if (Walked* w = walked_of(g)) return w;
        if (nwalked == walked_cap) {
            uint32_t n = walked_cap ? walked_cap * 2 : 16;
            Walked* p = (Walked*)mc_alloc0(ctx(), (uint32_t)(sizeof(Walked) * n));
            if (walked) {
                memcpy(p, walked, sizeof(Walked) * nwalked);
                mc_free(walked);
            }
            walked = p;
            walked_cap = n;
        }
        walked[nwalked] = Walked{g, ~0u, ~0u};
        return &walked[nwalked++];
    }
};
thread_local MovedRows moved_rows;

bool short_of_memory(const LMEx& e) { return e.idx == ERR_MEM_ALLOC || e.idx == ERR_MALLOC_ONCE; }

// The major store of global store g with its allocation lock taken. A
// store that a split is leaving is waited for. Recovery runs alone and
// takes the store the replayed record names (a split cut short by the
// crash left it the rows' only copy, whatever state it was given). Null
// when the major copy is on another node: the rows there are the
// transaction's proxy's to undo, by the items that name that copy (a
// split to another node links them there; replica sync's copy side writes
// its own), so the rollback passes over them here.
Store* locked_major(uint32_t g, UndoRow& u) {
    for (int tries = 0;; tries++) {
        uint16_t node = 0;
        uint32_t no = 0, split = 0;
        get_major_info(g, node, no, split);
        if (node != my_node_id) return nullptr;
        Store* s = get_store(no);
        if (!s || s->chunk_no == 0) lm_raise(7, ERR_STORE_SWITCHING);
        if (sys_state == 5) return s;
        u.lock_id = 0x7000000000000000ull | no;
        take_lock(u.lock_id, LK_IX);
        if (store_state(s) == COPY_MAJOR) return s;
        u.unlock();
        if (tries >= UNDO_SWITCH_TRIES) lm_raise(3, ERR_STORE_SWITCHING);
        usleep(1000);
    }
}

// Maps the rows written by tid in the iotlet g and the iotlets that its
// last splits (splits of them) chained after it, and theirs after those:
// an iotlet that a split chained into the run adds its own split count to
// the iotlets still to come. An iotlet mapped at its split count of now is
// not walked again (only the global store records of the run are read).
// whole: every iotlet from g to the chain's end. False when the map could
// not get the memory it needs.
bool map_moved(uint32_t g, uint32_t splits, bool whole, UndoRow& u) {
    MovedRows& m = moved_rows;
    int walked = 0;
    uint64_t left = 1;
    for (uint32_t x = g; x && (whole || left); x = get_next_gstore(x, nullptr)) {
        if (++walked > IOT_CHAIN_MAX) lm_raise(3, ERR_STORE_SWITCHING);
        if (left) left--;
        GStore rec{};
        uint32_t now = get_gstore(x, rec) ? (uint32_t)gs_split_num(rec) : 0;
        left += x == g ? splits : now;
        if (whole) {
            // The rest of the chain up to an iotlet of another node, which
            // the search for the row alone reaches (and refuses) if need be.
            uint16_t node = 0;
            uint32_t sno = 0, split = 0;
            get_major_info(x, node, sno, split);
            if (node != my_node_id) break;
        }
        MovedRows::Walked* w = m.note_walked(x);
        if (w->split == now) continue;
        Store* s = locked_major(x, u);
        if (!s) {
            // Another node's rows: nothing of this transaction to map here.
            w->split = now;
            continue;
        }
        struct Map {
            MovedRows* m;
            uint32_t g;
            bool short_of_memory;
        } arg{&m, x, false};
        // No exception leaves the walk, which holds a leaf's latch: a map
        // without the memory for it ends it.
        auto look = [](void* a, Block* b, int16_t page) {
            auto* y = (Map*)a;
            try {
                for (int i = 0; i < b->tup_num; i++) {
                    BRow* r = iot_slot_row(b, i);
                    if (r && !brow_is_min(r) && brow_writer(r) == y->m->tid) y->m->put(brow_rec_id(r), y->g, page);
                }
            } catch (...) {
                y->short_of_memory = true;
                return true;
            }
            return false;
        };
        if (s->hot_blk_no >= 0) iot_each_leaf(s, look, &arg);
        u.unlock();
        if (arg.short_of_memory) return false;
        w->split = now;
    }
    return true;
}

// The mapped place of a row moved out of global store no by splits (the
// item's split count then): false when the map has none. The run the
// split counts name is mapped first (none when they are equal: the row
// was not where the item said, so the count wrapped), then, when the row
// is not in it, the rest of the chain, once per walk (again when no split
// since). again: the place given before did not hold the row, so the
// iotlets that split since they were mapped are mapped again first.
bool moved_place(uint32_t no, uint32_t then, uint32_t now, uint64_t tid, uint64_t rec_id, bool again, UndoRow& u,
                 MovedRows::Place& out) {
    MovedRows& m = moved_rows;
    auto fresh = [&](const MovedRows::Place* p) {
        return p && !(again && p->gsto == out.gsto && p->block == out.block);
    };
    auto dropped = [&] {
        u.unlock();
        clear_thd_error();
        m.clear();
        m.tid = 0;
        return false;
    };
    // The map is only a short cut: without the memory for it the row is
    // searched for over the chain.
    try {
        m.reset(tid);
        const MovedRows::Place* hit = again ? nullptr : m.find(rec_id);
        if (!hit && now != then) {
            if (!map_moved(no, (now - then) & 0xFu, false, u)) return dropped();
            hit = m.find(rec_id);
        }
        if (!fresh(hit)) {
            MovedRows::Walked* w = m.walked_of(no);
            if (again || !w || w->whole != now) {
                if (!map_moved(no, 0, true, u)) return dropped();
                if (MovedRows::Walked* v = m.walked_of(no)) v->whole = now;
            }
            hit = m.find(rec_id);
        }
        if (!fresh(hit)) return false;
        out = *hit;
        return true;
    } catch (LMEx& e) {
        if (!short_of_memory(e)) throw;
        return dropped();
    }
}

// Finds the row of an item (store name at it + off_no, block and slot
// after it as the kind places them): false when no store holds it any
// more (the rollback then passes over the item).
bool undo_locate(const uint8_t* it, int off_no, int off_blk, uint64_t rec_id, UndoRow& u) {
    uint32_t no;
    memcpy(&no, it + off_no, 4);
    int16_t block = rd16(it + off_blk), slot = rd16(it + off_blk + 2);
    if (!(((const UndoItem*)it)->pad & IOT_UNDO_GSTORE)) {
        Store* s = undo_store(no);
        if (!s || block < 0 || block > s->hot_blk_no) return false;
        return u.find_in(s, block, slot, rec_id, false);
    }
    // Named by global store: the row is in its major copy, or an iotlet
    // split moved it into an iotlet chained after it. A global store
    // without copies is gone with its rows.
    GStore rec{};
    if (!get_gstore(no, rec) || !gs_copy_num(rec)) return false;
    const UndoItem* h = (const UndoItem*)it;
    uint32_t then = (h->pad >> IOT_UNDO_SPLIT_SHIFT) & 0xFu, now = (uint32_t)gs_split_num(rec);
    if (now == then) {
        // No split since (or sixteen): the row is where the item says, or
        // right of it.
        Store* s = locked_major(no, u);
        if (s && u.find_in(s, block, slot, rec_id, false)) return true;
        u.unlock();
    }
    MovedRows::Place at{};
    // A hint that fails (an iotlet split since it was mapped) is mapped
    // again once.
    for (int pass = 0; pass < 2 && moved_place(no, then, now, h->tid, rec_id, pass > 0, u, at); pass++) {
        Store* s = locked_major(at.gsto, u);
        if (s && u.find_in(s, at.block, slot, rec_id, false)) return true;
        u.unlock();
    }
    // Not where it was said to be: searched for over the chain.
    int walked = 0;
    for (uint32_t g = no; g; g = get_next_gstore(g, nullptr)) {
        if (++walked > IOT_CHAIN_MAX) lm_raise(3, ERR_STORE_SWITCHING);
        Store* s = locked_major(g, u);
        if (s && u.find_in(s, g == no ? block : (int16_t)-1, slot, rec_id, true)) return true;
        u.unlock();
    }
    return false;
}

}  // namespace

void iot_undo_end() {
    moved_rows.clear();
    moved_rows.tid = 0;
}

namespace {

// After the undo of an item (the row found in u.s) whose row an iotlet
// split moved out of the global store the item names: the moved share of
// the undone change goes back to the counts the rollback takes it from.
void unmove_counts(const uint8_t* it, int off_no, const UndoRow& u, int32_t ins, int32_t del) {
    const UndoItem* h = (const UndoItem*)it;
    if (!(h->pad & IOT_UNDO_GSTORE) || store_is_tmp(u.s)) return;
    uint32_t no;
    memcpy(&no, it + off_no, 4);
    TransCtl* ctl = curr_trans();
    if (u.s->gsto_no == no || !ctl || ctl->l_tid != h->tid) return;
    row_nums_unmove(ctl, no, u.s, ins, del);
}

}  // namespace

int undo_iot_insert(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    UndoRow u;
    if (!undo_locate(it, 36, 40, rdu64(it + 44), u)) return 1;
    Store* s = u.s;
    int16_t block = u.block, slot = u.slot;
    {
        BlkHold hold(u.buf, 1);
        Block* b = bt_blk(u.buf);
        BRow* r = (BRow*)blk_tup(b, slot);
        if (brow_deleted(r)) return 1;
        // The undone row reads as deleted by a transaction every reader
        // sees (id 1), so no snapshot finds it again, and key checks pass
        // over it.
        uint64_t T = 1;
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) u.buf->redo_pos = iot_reg_mark(c, s->store_no, block, slot, T);
        set_brow_bimg(r, ~0ull);
        uint32_t owner = brow_owner(r);
        set_brow_tid(r, T);
        set_brow_owner(r, owner);
        r->body.head[0] |= 0x01;
    }
    // Still under the allocation lock: no split moves the row meanwhile.
    unmove_counts(it, 36, u, 1, 0);
    return 1;
}

int undo_iot_update(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    uint32_t no;
    memcpy(&no, it + 36, 4);
    int L = rd16(it + 52);
    if (L < IOT_MIN_ROW_LEN || L > IOT_MAX_ROW || !brow_sane((const BRow*)(it + 54), L))
        lm_raise(3, ERR_BLK_ERROR, my_node_id, (int)no, (int)rd16(it + 40));
    UndoRow u;
    if (!undo_locate(it, 36, 40, rdu64(it + 44), u)) return 1;
    Buffer* buf = u.buf;
    u.buf = nullptr;
    int rc = replace_iot_row(u.s, u.block, buf, u.slot, (BRow*)(it + 54));
    return rc == IOT_OK || rc == IOT_NOT_FOUND ? 1 : 0;
}

int undo_iot_mkdel(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    uint64_t w = rdu64(it + 36);
    UndoRow u;
    if (!undo_locate(it, 52, 56, rdu64(it + 60), u)) return 1;
    Store* s = u.s;
    int16_t block = u.block, slot = u.slot;
    {
        BlkHold hold(u.buf, 1);
        Block* b = bt_blk(u.buf);
        BRow* r = (BRow*)blk_tup(b, slot);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) {
            BtRedo x(53, c, s->store_no, 24);
            wr16(x.p + 20, block);
            wr16(x.p + 22, slot);
            u.buf->redo_pos = reg_redo_item(x.p, x.len);
        }
        uint32_t owner = brow_owner(r);
        uint8_t* wp = r->prefix + 14;
        for (int i = 5; i >= 0; i--, w >>= 8) wp[i] = (uint8_t)w;
        set_brow_owner(r, owner);
        r->body.head[0] &= (uint8_t)~0x01;
    }
    unmove_counts(it, 52, u, 0, 1);
    return 1;
}
