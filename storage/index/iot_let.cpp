// The let table of an index-organised table's partition: one entry per
// iotlet of the partition's store chain (the first the minimum entry, each
// later one the key of its iotlet's first row), and the routing of a key to
// the iotlet that holds it.
//
// The table is read under its stripe of __op_rwlock1 in shared mode and
// replaced whole in exclusive mode. A row goes to the last iotlet whose key
// is strictly below the row's key; a row equal to an entry's key goes to
// the iotlet before it.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/let_rbc.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "storage/store_int.h"
#include "transaction/trans.h"

namespace {

pthread_rwlock_t* let_lock(LetTab* t) { return &__op_rwlock1[(uintptr_t)t % 127]; }

struct LetRead {
    pthread_rwlock_t* l;
    explicit LetRead(LetTab* t) : l(let_lock(t)) { pthread_rwlock_rdlock(l); }
    ~LetRead() { pthread_rwlock_unlock(l); }
};

void free_lets(MemCtx* mem, void** lets, int n) {
    if (!lets) return;
    for (int i = 0; i < n; i++)
        if (lets[i]) mc_free(lets[i]);
    mc_free(lets);
}

// The let entry of one local iotlet (see get_iotlet_info), copied into mem.
void* let_of(MemCtx* mem, Store* s, int n) {
    Btlet* k = get_iotlet_info((uint16_t)my_node_id, s->store_no, n);
    int len = std::abs((int)rd16((char*)k + 4));
    void* e = mc_alloc(mem, (uint32_t)len);
    memcpy(e, k, (size_t)len);
    mc_free(k);
    return e;
}

// The local store of a global store's major copy; null when it is on
// another node or missing.
Store* major_store(uint32_t gsto, bool tmp) {
    if (tmp) {
        GStore* g = get_tmp_gstore(gsto);
        return g ? get_tmp_store(g->store_nos[0]) : nullptr;
    }
    uint16_t node = 0;
    uint32_t store = 0, split = 0;
    get_major_info(gsto, node, store, split);
    if (node != my_node_id) return nullptr;
    return get_store(store);
}

// The let entry of an iotlet from its store s (its root page made): the
// first row of page 0, in the current context.
Btlet* first_row_let(Store* s, uint32_t gsto, int n) {
    Btlet* k = nullptr;
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    BRow* r = iot_slot_row(bt_blk(buf), 0);
    if (!r || iot_kind(bt_blk(buf)) != IOT_LEAF) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, 0);
    }
    try {
        k = make_iotlet(r, gsto, n);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, false);
    return k;
}

// The let entry of an iotlet whose major copy is on another node, from a
// copy kept here: the copies hold the same rows (each built itself at the
// split from the same leaves), so its first row is the major copy's. A copy
// whose root page is not made yet is an iotlet that never had a row: the
// minimum entry (only the major copy makes the root). Null when this node
// keeps no copy.
void* copy_let_of(MemCtx* mem, uint32_t gsto, int n) {
    GStore rec{};
    if (!get_gstore(gsto, rec)) return nullptr;
    Store* s = nullptr;
    for (int c = 0; c < 3 && !s; c++)
        if (rec.node_ids[c] == (uint16_t)my_node_id && gs_state(rec, c) == COPY_COPY) s = get_store(rec.store_nos[c]);
    if (!s) return nullptr;
    Btlet* k = nullptr;
    if (s->hot_blk_no < 0) {
        k = make_iotlet((const BRow*)iot_min_row(), gsto, n);
    } else {
        k = first_row_let(s, gsto, n);
    }
    int len = std::abs((int)rd16((char*)k + 4));
    void* e = mc_alloc(mem, (uint32_t)len);
    memcpy(e, k, (size_t)len);
    mc_free(k);
    return e;
}

}  // namespace

Btlet* get_iotlet_info(uint16_t, uint32_t store_no, int n) {
    Store* s = get_store(store_no);
    if (!s && store_no >= TMP_STORE_BASE) s = get_tmp_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    if (s->hot_blk_no < 0) {
        // An iotlet that never had a row gets its root leaf now (the
        // minimum row alone): its entry is then the minimum entry. The
        // allocation lock orders this with a first insert.
        uint64_t lid = 0x7000000000000000ull | store_no;
        take_lock(lid, LK_X);
        try {
            if (s->hot_blk_no < 0) iotlet_init_root_page(s);
        } catch (...) {
            drop_lock(lid, LK_X);
            throw;
        }
        drop_lock(lid, LK_X);
    }
    return first_row_let(s, s->gsto_no, n);
}

void iot_recount_rows(Store* s) {
    if (store_is_tmp(s) || s->row_num != 0 || s->hot_blk_no < 0) return;
    struct Count {
        int32_t live = 0;
        bool any = false;
        std::vector<std::string> running;  // rows of running writers, judged after the latches
    } c;
    auto look = [](void* a, Block* b, int16_t) {
        auto* c = (Count*)a;
        for (int i = 0; i < b->tup_num; i++) {
            BRow* r = iot_slot_row(b, i);
            if (!r || brow_is_min(r)) continue;
            c->any = true;
            uint64_t w = brow_writer(r);
            bool running = w > 1 && tx_model && tx_model->is_active_trans && tx_model->is_active_trans(w);
            if (running)
                c->running.emplace_back((const char*)r, (size_t)brow_len(r));
            else if (!brow_deleted(r))
                c->live++;
        }
        return false;
    };
    iot_each_leaf(s, look, &c);
    // A running writer's row counts as its version before that writer: a
    // row it inserted does not, whatever it did to it since.
    for (const std::string& img : c.running) {
        LMVar v{};
        SetData(&v, img.data(), (uint32_t)img.size());
        uint64_t version = 0;
        int rc = iot_window_version(&v, 0, ~0ull, version);
        if (rc == 1 ? !brow_deleted((const BRow*)var_data(&v)) : rc < 0 && !brow_deleted((const BRow*)img.data()))
            c.live++;
        ReleaseVar(&v);
    }
    if (!c.any || c.live == 0) return;
    SpinGuard g(store_chg_mutex(s->store_no));
    if (s->row_num != 0) return;
    s->row_num = c.live;
    save_store_ctl(s, false, false);
}

bool open_iot_parti(Index* ix, int32_t slot, uint32_t head) {
    LetTab* t = &ix->let_tabs[slot];
    bool tmp = ix->temp_type || (ix->table && ix->table->temp_type);
    int n = ix->key_num;
    void** lets = nullptr;
    int count = 0;
    // The entries of iotlets of which this node keeps no copy, read on the
    // node of the major copy by one batch of calls 8.
    RbcLetLoad remote;
    try {
        if (!tmp && head) load_gstores(head);
        for (uint32_t x = head; x;) {
            if (++count > IOT_CHAIN_MAX) lm_raise(3, ERR_STORE_SWITCHING);
            if (tmp) {
                GStore* g = get_tmp_gstore(x);
                x = g ? g->next_no : 0;
            } else {
                x = get_next_gstore(x, nullptr);
            }
        }
        if (count) {
            // Room in steps of 128, as the let split grows the array.
            lets = (void**)mc_alloc0(ix->mem, (uint32_t)(sizeof(void*) * (size_t)((count + 127) / 128 * 128)));
            uint32_t x = head;
            for (int i = 0; i < count && x; i++) {
                Store* s = major_store(x, tmp);
                if (s) {
                    lets[i] = let_of(ix->mem, s, n);
                    iot_recount_rows(s);
                } else {
                    // Reads through this node go to the major copy's node;
                    // the entry routes them.
                    lets[i] = tmp ? nullptr : copy_let_of(ix->mem, x, n);
                    if (!lets[i] && !tmp) {
                        uint16_t node = 0;
                        uint32_t store = 0, split = 0;
                        get_major_info(x, node, store, split);
                        if (!node || node == (uint16_t)my_node_id || !remote.add(node, store, i, x, n, count, 1))
                            lm_raise(3, ERR_STORE_SWITCHING);
                    } else if (!lets[i]) {
                        lm_raise(3, ERR_STORE_SWITCHING);
                    }
                }
                if (tmp) {
                    GStore* g = get_tmp_gstore(x);
                    x = g ? g->next_no : 0;
                } else {
                    x = get_next_gstore(x, nullptr);
                }
            }
            // A node that does not answer, or an answer that is not the
            // iotlet's entry, fails the load as a missing copy did.
            if (!remote.end(ix->mem, lets)) lm_raise(3, ERR_STORE_SWITCHING);
        }
    } catch (LMEx& e) {
        free_lets(ix->mem, lets, count);
        reg_sys_trace("OpenIdxErr", "open iot(%d) parti suffix(%d) failure err_no(%d)", ix->index_id, slot, e.idx);
        pthread_rwlock_wrlock(let_lock(t));
        free_lets(ix->mem, t->lets, t->let_num);
        t->lets = nullptr;
        t->let_num = 0;
        t->head_gsto = head;
        pthread_rwlock_unlock(let_lock(t));
        return false;
    }
    pthread_rwlock_wrlock(let_lock(t));
    free_lets(ix->mem, t->lets, t->let_num);
    t->head_gsto = head;
    t->let_num = count;
    t->lets = lets;
    pthread_rwlock_unlock(let_lock(t));
    return true;
}

namespace {

// The key against a let entry's low key (the minimum entry is below all).
int cmp_key_let(const Key* key, const void* let, int n) {
    KView v = letview(let);
    if (v.is_min()) return 1;
    for (int j = 0; j < key->num && j < n; j++) {
        const KeyCell& c = key->cells[j];
        if (c.bound) return c.bound < 0 ? -1 : 1;
        const char* kp = nullptr;
        int kl = 0;
        if (c.val && !var_is_null(c.val)) {
            kp = var_data(c.val);
            kl = (int)c.val->len;
        }
        const char* lp;
        int ll;
        v.col(j, n, lp, ll);
        int r = bt_cmp_col(c.type_id & 0x7FFF, kp, kl, lp, ll);
        if (r) return r;
    }
    return 0;
}

// The last entry strictly below the key (strict), or at or below it.
int last_let(LetTab* t, const Key* key, int n, bool strict) {
    int lo = 0, hi = t->let_num - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        int c = cmp_key_let(key, t->lets[mid], n);
        if (strict ? c > 0 : c >= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

}  // namespace

bool iot_has_remote_major(Index* ix) {
    if (!ix || !ix->let_tabs || ix->temp_type || (ix->table && ix->table->temp_type)) return false;
    int slots = (ix->parti.parti_num > 0 ? ix->parti.parti_num : 1) *
                (ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1);
    for (int i = 0; i < slots; i++) {
        LetTab* t = &ix->let_tabs[i];
        LetRead r(t);
        for (int j = 0; j < t->let_num; j++) {
            uint16_t node = 0;
            uint32_t store = 0, split = 0;
            get_major_info(rdu32(t->lets[j]), node, store, split);
            if (node != (uint16_t)my_node_id) return true;
        }
    }
    return false;
}

uint32_t get_iotlet(Index* ix, int slot, const Key* key) {
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    if (t->let_num <= 0) lm_raise(3, ERR_STORE_SWITCHING);
    int at = t->let_num == 1 ? 0 : last_let(t, key, ix->key_num, true);
    return rdu32(t->lets[at]);
}

int pick_iotlets(Index* ix, int slot, const Key* low, const Key* high, uint32_t* out, int cap) {
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    if (t->let_num <= 0) lm_raise(3, ERR_STORE_SWITCHING);
    int start = low ? last_let(t, low, ix->key_num, true) : 0;
    int end = high ? last_let(t, high, ix->key_num, false) : t->let_num - 1;
    int n = 0;
    for (int i = start; i <= end && n < cap; i++) out[n++] = rdu32(t->lets[i]);
    return n;
}

int iotlet_count(Index* ix, int slot) {
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    return t->let_num;
}
