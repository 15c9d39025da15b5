// Let tables of B-tree index partitions, the routing of keys and rows to
// lets, and the let split and append protocol.
//
// A let table (one per partition slot) holds the partition's lets sorted by
// low key, in the order of the partition's gstore chain; let i holds the
// keys from its low key up to the low key of let i + 1. The table is read
// under its stripe of __op_rwlock1 in shared mode and changed in exclusive
// mode, one whole array or one inserted let at a time. A let table whose
// load failed holds no let: routing into it reloads it once and otherwise
// raises 847 rather than read a let that is not there.
//
// A split runs the master side here (sys_split_btlet called directly on
// the master), divides the rows with split_btlet within the node and tells
// every node that listens on the table (this one included) of the new let
// through the fan-out (cluster/notice.cpp, received in let_notice.cpp).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/listen.h"
#include "cluster/member.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "cluster/wait_tok.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/ext.h"
#include "storage/index/bmplet.h"
#include "storage/index/btidx.h"
#include "storage/index/ftidx.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/btlet_build.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/index/let_rbc.h"
#include "storage/index/rtlet.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"

namespace {

pthread_rwlock_t* let_lock(LetTab* t) { return &__op_rwlock1[(uintptr_t)t % 127]; }

struct LetRead {
    pthread_rwlock_t* l;
    explicit LetRead(LetTab* t) : l(let_lock(t)) { pthread_rwlock_rdlock(l); }
    ~LetRead() { pthread_rwlock_unlock(l); }
};
struct LetWrite {
    pthread_rwlock_t* l;
    explicit LetWrite(LetTab* t) : l(let_lock(t)) { pthread_rwlock_wrlock(l); }
    ~LetWrite() { pthread_rwlock_unlock(l); }
};

bool has_low_key(const void* let) { return rd16((const char*)let + BTLET_HDR) != 0; }
int let_len(const void* let) { return std::abs((int)rd16((const char*)let + 4)); }
uint32_t let_gsto(const void* let) { return rdu32(let); }

// The node and store of a global store's major copy; a record without one
// is being switched (ERR_STORE_SWITCHING).
void major_copy(const GStore& rec, uint16_t& node, uint32_t& store) {
    node = 0;
    store = 0;
    for (int c = 0; c < 3; c++)
        if (gs_state(rec, c) == COPY_MAJOR) {
            node = rec.node_ids[c];
            store = rec.store_nos[c];
            break;
        }
    if (node == 0) lm_raise(3, ERR_STORE_SWITCHING);
}

void* copy_let(MemCtx* mem, const void* let) {
    int len = let_len(let);
    void* r = mc_alloc(mem, (uint32_t)len);
    memcpy(r, let, (size_t)len);
    return r;
}

// The last let whose low key is at or below (strict: strictly below) the
// probe; probe(let) answers the sign of probe against the let's low key.
template <class F>
int last_let(LetTab* t, F probe, bool strict) {
    int lo = 0, hi = t->let_num - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        void* l = t->lets[mid];
        int c = has_low_key(l) ? probe(l) : 1;
        if (strict ? c > 0 : c >= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

Tablet major_of(uint32_t gsto, bool refresh) {
    if (refresh) reget_gstore(gsto);
    Tablet t{};
    uint32_t split = 0;
    get_major_info(gsto, t.node, t.store, split);
    return t;
}

Tablet copy_for(uint32_t gsto, int read_mode) {
    Tablet t{};
    pick_read_copy(gsto, read_mode, t.node, t.store);
    return t;
}

int cmp_key_let(Index* ix, const Key* key, const void* let) { return bt_cmp_key_view(key, letview(let), ix->key_num); }

void free_lets(MemCtx* mem, void** lets, int n) {
    if (!lets) return;
    for (int i = 0; i < n; i++)
        if (lets[i]) mc_free(lets[i]);
    mc_free(lets);
}

int capacity_of(int n) { return (n + 127) / 128 * 128; }

}  // namespace

// ---- loading ----

bool put_loaded_let(Index* ix, LetTab* t, int at, const void* rec) {
    LetWrite w(t);
    if (!rec) {
        if (t->let_num > 0 && t->lets && t->lets[0]) {
            mc_free(t->lets[0]);
            t->lets[0] = nullptr;
        }
        return true;
    }
    if (at < 0 || at >= t->let_num || !t->lets) return false;
    void* copy = copy_let(ix->mem, rec);
    if (t->lets[at]) mc_free(t->lets[at]);
    t->lets[at] = copy;
    return true;
}

void free_idx_lets(Index* ix, int32_t slot) {
    LetTab* t = &ix->let_tabs[slot];
    LetWrite g(t);
    free_lets(ix->mem, t->lets, t->let_num);
    t->lets = nullptr;
    t->let_num = 0;
}



namespace {
void* bt_info_fn(uint16_t node, uint32_t store, int n) { return get_btlet_info(node, store, n); }
}  // namespace

bool open_btidx_parti(Index* ix, int32_t slot, uint32_t head) {
    return open_let_parti(ix, slot, head, bt_info_fn, "btidx");
}

bool open_let_parti(Index* ix, int32_t slot, uint32_t head, void* (*info)(uint16_t, uint32_t, int), const char* kind) {
    LetTab* t = &ix->let_tabs[slot];
    int n = ix->key_num;
    bool tmp = is_tmp_index(ix);
    int count = 0;
    void** lets = nullptr;
    bool failed = false;
    // The failure is one a later load can cure: a let on another node that
    // cannot give its record now, or the stores switching under a node's
    // death. The slot is left empty then and loaded at its first use
    // (ensure_lets, 847 while it still cannot be), and the open succeeds: an
    // index marked invalid for it would stay so, its unique checks refusing
    // every insert (1246) long after the death was handled.
    bool later = false;
    RbcLetLoad remote;
    try {
        if (!tmp && head) load_gstores(head);
        GStore g{};
        for (uint32_t x = head; x; count++) {
            if (count > 1 << 24) lm_raise(3, ERR_STORE_SWITCHING);
            if (tmp) {
                GStore* tg = get_tmp_gstore(x);
                x = tg ? tg->next_no : 0;
            } else {
                x = get_next_gstore(x, &g);
            }
        }
        if (count) {
            lets = (void**)mc_alloc0(ix->mem, (uint32_t)(sizeof(void*) * (size_t)capacity_of(count)));
            uint32_t x = head;
            for (int i = 0; i < count && x; i++) {
                uint32_t next;
                uint16_t node = 0;
                uint32_t store = 0;
                if (tmp) {
                    GStore* tg = get_tmp_gstore(x);
                    if (!tg) lm_raise(3, ERR_STORE_SWITCHING);
                    node = (uint16_t)my_node_id;
                    store = tg->store_nos[0];
                    next = tg->next_no;
                } else {
                    GStore rec{};
                    if (!get_gstore(x, rec)) lm_raise(3, ERR_STORE_SWITCHING);
                    // The record is read where the let's major copy is,
                    // never from another copy here: a let filled by a bulk
                    // build (an index build, a split's halves) reaches its
                    // copies by block images and a store control that
                    // nobody acknowledges, after the build has answered,
                    // and a copy that took the new page count before the
                    // pages would give a record it does not hold (error
                    // 329 on an empty first leaf, or an earlier owner's
                    // row on a reused chunk). Nothing on this node tells a
                    // copy that caught up from one still taking them.
                    major_copy(rec, node, store);
                    next = rec.next_no;
                }
                if (node != my_node_id && info == bt_info_fn) {
                    // A B-tree let on another node is read by a batched
                    // call (8); the other kinds by their let's record call
                    // (info asks the let's node, 56 to 58).
                    if (!remote.add(node, store, i, x, n, count)) {
                        failed = later = true;
                        break;
                    }
                    x = next;
                    continue;
                }
                void* r = nullptr;
                if (node != my_node_id) {
                    // A let on another node that cannot give its record
                    // now (its node gone, its store being built by a
                    // split) fails the load as a missing record does; the
                    // table loads it again later.
                    ErrSlot saved;
                    try {
                        r = info(node, store, n);
                    } catch (LMEx&) {
                        saved.restore();
                        failed = later = true;
                    }
                } else {
                    try {
                        r = info(node, store, n);
                    } catch (LMEx1&) {
                        failed = true;
                    }
                }
                if (failed || !r) {
                    failed = true;
                    break;
                }
                lets[i] = copy_let(ix->mem, r);
                mc_free(r);
                x = next;
            }
        }
        if (!failed && !remote.end(ix->mem, lets)) failed = later = true;
        if (failed || (count && !lets[0])) {
            free_lets(ix->mem, lets, count);
            {
                LetWrite w(t);
                free_lets(ix->mem, t->lets, t->let_num);
                t->lets = nullptr;
                t->let_num = 0;
                t->head_gsto = head;
            }
            reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) load data failure%s", kind, ix->index_id, slot,
                          later && !tmp ? ", loaded at its first use" : "");
            return later && !tmp;
        }
    } catch (LMEx& e) {
        // Only in a cluster do these mean a death being handled: a server
        // alone answers them for a chain it does not have.
        later = clu_node_num > 1 && (e.idx == ERR_STORE_SWITCHING || e.idx == ERR_NODE_FAILED || e.idx == 1132);
        free_lets(ix->mem, lets, count);
        {
            LetWrite w(t);
            free_lets(ix->mem, t->lets, t->let_num);
            t->lets = nullptr;
            t->let_num = 0;
            t->head_gsto = head;
        }
        reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d)%s", kind,
                      ix->index_id, slot, e.idx, later && !tmp ? ", loaded at its first use" : "");
        return later && !tmp;
    }
    LetWrite w(t);
    free_lets(ix->mem, t->lets, t->let_num);
    t->head_gsto = head;
    t->let_num = count;
    t->lets = lets;
    return true;
}

// A let table with no let (its load failed) is loaded again once; still
// empty, the caller gets 847 instead of a let that is not there.
static void ensure_lets(Index* ix, int slot) {
    LetTab* t = &ix->let_tabs[slot];
    {
        LetRead r(t);
        if (t->let_num > 0) return;
    }
    bool (*opener)(Index*, int32_t, uint32_t) = ix->index_type == IDX_BITMAP  ? open_bmpidx_parti
                                                : ix->index_type == IDX_RTREE ? open_rtidx_parti
                                                                              : open_btidx_parti;
    if (t->head_gsto && opener(ix, slot, t->head_gsto)) {
        LetRead r(t);
        if (t->let_num > 0) return;
    }
    lm_raise(3, ERR_STORE_SWITCHING);
}

// ---- routing ----

Tablet route_btidx_row(Index* ix, int slot, const BtLRow* row, unsigned& gstore, unsigned& version, bool refresh) {
    return route_let_view(ix, slot, lview(row), ix->key_types, false, gstore, version, refresh);
}

Tablet route_let_view(Index* ix, int slot, const KView& row, const uint16_t* kt, bool strict, unsigned& gstore,
                      unsigned& version, bool refresh) {
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    if (t->let_num <= 0) lm_raise(3, ERR_STORE_SWITCHING);
    int at = t->let_num <= 1
                 ? 0
                 : last_let(t, [&](void* l) { return bt_cmp_views(row, letview(l), kt, ix->key_num); }, strict);
    gstore = let_gsto(t->lets[at]);
    if (refresh) reget_gstore(gstore);
    Tablet tab{};
    uint32_t split = 0;
    get_major_info(gstore, tab.node, tab.store, split);
    version = split;
    return tab;
}

Tablet get_ins_btlet(Index* ix, int slot, Record* rec, unsigned& gstore, unsigned& version, bool refresh) {
    BtLRow* row = make_bt_irow(ix, rec, 0, curr_mem());
    Tablet t;
    try {
        t = route_btidx_row(ix, slot, row, gstore, version, refresh);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
    return t;
}

Tablet* get_del_btlets(Index* ix, int slot, BtLRow* row, int& count, bool refresh) {
    return del_lets_view(ix, slot, lview(row), ix->key_types, count, refresh);
}

Tablet* del_lets_view(Index* ix, int slot, const KView& row, const uint16_t* kt, int& count, bool refresh) {
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    count = 0;
    if (t->let_num <= 0) lm_raise(3, ERR_STORE_SWITCHING);
    auto probe = [&](void* l) { return bt_cmp_views(row, letview(l), kt, ix->key_num); };
    int start = last_let(t, probe, true);
    int end = last_let(t, probe, false);
    if (end < start) return nullptr;
    count = end - start + 1;
    Tablet* out = (Tablet*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Tablet) * (size_t)count));
    for (int i = 0; i < count; i++) out[i] = major_of(let_gsto(t->lets[start + i]), refresh);
    return out;
}

namespace {
// Lets [start, end] of a range: start is the last let strictly below the
// low bound, end the last let at or below the high bound.
void range_of(Index* ix, LetTab* t, Key* low, Key* high, int& start, int& end) {
    start = last_let(t, [&](void* l) { return cmp_key_let(ix, low, l); }, true);
    end = last_let(t, [&](void* l) { return cmp_key_let(ix, high, l); }, false);
}
}  // namespace

Tablet* pick_btlets(Index* ix, int slot, Key* low, Key* high, int& count, int read_mode) {
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    count = 0;
    int start, end;
    range_of(ix, t, low, high, start, end);
    if (end < start) return nullptr;
    count = end - start + 1;
    Tablet* out = (Tablet*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Tablet) * (size_t)count));
    for (int i = 0; i < count; i++) out[i] = copy_for(let_gsto(t->lets[start + i]), read_mode);
    return out;
}

Tablet* pick_btlets(Index* ix, int slot, Key* key, int& count, int read_mode, bool lock) {
    if (lock) ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    pthread_rwlock_t* l = lock ? let_lock(t) : nullptr;
    if (l) pthread_rwlock_rdlock(l);
    Tablet* out = nullptr;
    count = 0;
    try {
        if (t->let_num <= 0) lm_raise(3, ERR_STORE_SWITCHING);
        int start = last_let(t, [&](void* x) { return cmp_key_let(ix, key, x); }, true);
        int end = start;
        while (end + 1 < t->let_num) {
            void* nx = t->lets[end + 1];
            if (has_low_key(nx) && cmp_key_let(ix, key, nx) < 0) break;
            end++;
        }
        count = end - start + 1;
        out = (Tablet*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Tablet) * (size_t)count));
        for (int i = 0; i < count; i++) out[i] = copy_for(let_gsto(t->lets[start + i]), read_mode);
    } catch (...) {
        if (l) pthread_rwlock_unlock(l);
        if (out) mc_free(out);
        throw;
    }
    if (l) pthread_rwlock_unlock(l);
    return out;
}

Tablet* pick_btlets(Index* ix, int slot, int& count, int read_mode) {
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    count = t->let_num;
    Tablet* out = (Tablet*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Tablet) * (size_t)(count ? count : 1)));
    for (int i = 0; i < count; i++) out[i] = copy_for(let_gsto(t->lets[i]), read_mode);
    return out;
}

void pick_btlets(Index* ix, int slot, Key* low, Key* high, XVector<Tablet>& out, int read_mode) {
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    int start, end;
    range_of(ix, t, low, high, start, end);
    for (int i = start; i <= end; i++) out.add(copy_for(let_gsto(t->lets[i]), read_mode));
}

void pick_btlets(Index* ix, int slot, XVector<Tablet>& out, int read_mode) {
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    for (int i = 0; i < t->let_num; i++) out.add(copy_for(let_gsto(t->lets[i]), read_mode));
}

// ---- bitmap lets of a key range ----

namespace {
// A bound against a bitmap let's low key, columns ascending by the bound's
// own column types; a marker decides at once. A NULL bound value ends the
// comparison as equal (null_low) or counts as below the let's key.
int cmp_bound_let(const Key* key, const void* let, int n, bool null_equal) {
    KView v = letview(let);
    for (int j = 0; j < n && j < key->num; j++) {
        const KeyCell& c = key->cells[j];
        if (c.bound) return c.bound < 0 ? -1 : 1;
        if (!c.val || var_is_null(c.val)) return null_equal ? 0 : -1;
        const char* lp;
        int ll;
        v.col(j, n, lp, ll);
        int r = bt_cmp_col(c.type_id & 0x7FFF, var_data(c.val), (int)c.val->len, lp ? lp : "", lp ? ll : 0);
        if (r) return r;
    }
    return 0;
}
}  // namespace

Tablet* pick_bmplets(Index* ix, int slot, Key* low, Key* high, int& count, int read_mode) {
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    count = 0;
    if (t->let_num <= 0) return nullptr;  // no let yet: nothing to read
    int n = ix->key_num;
    int start = last_let(t, [&](void* l) { return cmp_bound_let(low, l, n, true); }, true);
    int end = last_let(t, [&](void* l) { return cmp_bound_let(high, l, n, false); }, false);
    if (end < start) return nullptr;
    count = end - start + 1;
    Tablet* out = (Tablet*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Tablet) * (size_t)count));
    for (int i = 0; i < count; i++) out[i] = copy_for(let_gsto(t->lets[start + i]), PICK_MAJOR | read_mode);
    return out;
}

static void pick_bmplets_into(Index* ix, int slot, Key* low, Key* high, XVector<Tablet>& out, int read_mode) {
    int n = 0;
    Tablet* lets = pick_bmplets(ix, slot, low, high, n, read_mode);
    for (int i = 0; i < n; i++) out.add(lets[i]);
    if (lets) mc_free(lets);
}

// ---- full-text lets of a word ----

namespace {
// A word against a full-text let's low key by the word order.
int cmp_word_let(const char* w, int wl, const void* let) {
    const char* lp;
    int ll;
    letview(let).col(0, 1, lp, ll);
    return ft_word_cmp(w, wl, lp ? lp : "", lp ? ll : 0);
}
// Whether the let's low key begins with the word.
bool let_begins_with(const char* w, int wl, const void* let) {
    const char* lp;
    int ll;
    letview(let).col(0, 1, lp, ll);
    return lp && ll >= wl && memcmp(lp, w, (size_t)wl) == 0;
}
}  // namespace

Tablet* pick_ftlets(Index* ix, int slot, const char* word, int& count, int read_mode) {
    count = 0;
    if (!word) return nullptr;
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    if (t->let_num <= 0) return nullptr;
    int wl = (int)strlen(word);
    int start = last_let(t, [&](void* l) { return cmp_word_let(word, wl, l); }, true);
    // Past the last let at or below the word, the lets whose keys begin with
    // it hold longer words a prefix scan finds.
    int end = last_let(t, [&](void* l) { return cmp_word_let(word, wl, l); }, false);
    while (end + 1 < t->let_num && let_begins_with(word, wl, t->lets[end + 1])) end++;
    if (end < start) return nullptr;
    count = end - start + 1;
    Tablet* out = (Tablet*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Tablet) * (size_t)count));
    for (int i = 0; i < count; i++) out[i] = copy_for(let_gsto(t->lets[start + i]), PICK_MAJOR | read_mode);
    return out;
}

// ---- R-tree lets ----

// The boxes of a let are not ordered, so an insert goes to the last let of
// the slot and a search or a delete reads every let.
Tablet route_rtlet(Index* ix, int slot, unsigned& gstore, unsigned& version, bool refresh) {
    ensure_lets(ix, slot);
    LetTab* t = &ix->let_tabs[slot];
    LetRead r(t);
    if (t->let_num <= 0) lm_raise(3, ERR_STORE_SWITCHING);
    gstore = let_gsto(t->lets[t->let_num - 1]);
    if (refresh) reget_gstore(gstore);
    Tablet tab{};
    uint32_t split = 0;
    get_major_info(gstore, tab.node, tab.store, split);
    version = split;
    return tab;
}

void pick_rtlets(Index* ix, int slot, int, const Rect*, XVector<Tablet>& out, int read_mode) {
    pick_btlets(ix, slot, out, PICK_MAJOR | read_mode);
}

const IdxLetOps btidx_let_ops = {
    static_cast<void (*)(Index*, int, Key*, Key*, XVector<Tablet>&, int)>(pick_btlets),
    static_cast<void (*)(Store*, Key*, Key*, int, Eval*, XVector1K<long long>&)>(btlet_get_rowposs),
    pick_bmplets_into,
    bmplet_get_rowposs,
    pick_rtlets,
    rtlet_get_rowposs,
    btlet_each_key,
};

// ---- installing new lets ----

static void insert_let(Index* ix, LetTab* t, int at, void* let) {
    if (t->let_num % 128 == 0) {
        void** grown = (void**)mc_alloc0(ix->mem, (uint32_t)(sizeof(void*) * (size_t)(t->let_num + 128)));
        if (t->lets) {
            memcpy(grown, t->lets, sizeof(void*) * (size_t)t->let_num);
            mc_free(t->lets);
        }
        t->lets = grown;
    }
    memmove(&t->lets[at + 1], &t->lets[at], sizeof(void*) * (size_t)(t->let_num - at));
    t->lets[at] = let;
    t->let_num++;
}

int add_new_split_btlet(Index* ix, int slot, unsigned old_gstore, Btlet* let, GStore& old, GStore& nw) {
    LetTab* t = &ix->let_tabs[slot];
    {
        LetWrite w(t);
        int at = -1;
        for (int i = 0; i < t->let_num; i++)
            if (let_gsto(t->lets[i]) == old_gstore) {
                at = i;
                break;
            }
        if (at < 0) return 0;
        if (at + 1 < t->let_num && let_gsto(t->lets[at + 1]) == let_gsto(let)) return 0;
        insert_let(ix, t, at + 1, copy_let(ix->mem, let));
    }
    cache_renew_gstore(old);
    cache_renew_gstore(nw);
    return 1;
}

int append_new_btlet(Index* ix, int slot, Btlet* let) {
    LetTab* t = &ix->let_tabs[slot];
    uint32_t prev = 0;
    {
        LetWrite w(t);
        uint32_t g = let_gsto(let);
        if (g == t->head_gsto || (t->let_num > 0 && let_gsto(t->lets[t->let_num - 1]) == g)) return 0;
        if (t->let_num > 0) prev = let_gsto(t->lets[t->let_num - 1]);
        insert_let(ix, t, t->let_num, copy_let(ix->mem, let));
    }
    if (prev) renew_gstore(prev);
    renew_gstore(let_gsto(let));
    return 1;
}

void sys_append_btlet(int db, int table, int index, int slot, unsigned, Btlet* let) {
    rnt_append_btlet(db, table, index, slot, let);
}

// ---- the split on the master ----

// A split that cannot finish gives back what it made: the new copies of
// the old let and the new gstore with its copies.
static void drop_split_stores(GStore& image, GStore& nw) {
    sys_delay_drop_gstore_copys(image);
    sys_delay_drop_gstore_copys(nw);
    nw.next_no = 0;
    release_gstore_ctls(nw.gsto_no);
}

static void master_split(const LetForm* f, int db, int table, int index, int slot, unsigned head_gstore,
                         unsigned let_gstore, unsigned version, int copy_num, int key_count, uint16_t* key_types);

void sys_split_btlet(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                     unsigned version, int copy_num, int key_count, uint16_t* key_types) {
    master_split(&bt_form, db, table, index, slot, head_gstore, let_gstore, version, copy_num, key_count, key_types);
}

void sys_split_let(const LetForm& f, int db, int table, int index, int slot, unsigned head_gstore,
                   unsigned let_gstore, unsigned version, int copy_num, int key_count) {
    master_split(&f, db, table, index, slot, head_gstore, let_gstore, version, copy_num, key_count, nullptr);
}

void sys_split_bmplet(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                      unsigned version, int copy_num, int key_count) {
    master_split(&bmp_form, db, table, index, slot, head_gstore, let_gstore, version, copy_num, key_count, nullptr);
}

void sys_split_ftlet(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                     unsigned version, int copy_num) {
    master_split(&ft_form, db, table, index, slot, head_gstore, let_gstore, version, copy_num, 1, nullptr);
}

void sys_split_rtlet(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                     unsigned version, int copy_num) {
    master_split(nullptr, db, table, index, slot, head_gstore, let_gstore, version, copy_num, 0, nullptr);
}

int add_new_split_rtlet(Index* ix, int slot, unsigned old_gstore, Rtlet* let, GStore& old, GStore& nw) {
    return add_new_split_btlet(ix, slot, old_gstore, (Btlet*)let, old, nw);
}

// The registration of a split with the partner master: its id, 0 when
// there is no live partner. A partner that dies during the call counts as
// none (its queue goes with it), so the split completes.
uint32_t register_let_split(int db, int table, int index, int slot, unsigned let_gstore, Btlet* let, GStore& image,
                            GStore& nw) {
    if (!has_partner()) return 0;
    // A live partner that is not told of the split would take over without
    // it: refused before the new records are saved (the old let is whole).
    if (!rfc_reg_split_btlet) lm_raise(3, ERR_NO_SUPPORT);
    try {
        return rfc_reg_split_btlet(db, table, index, slot, let_gstore, let, image, nw);
    } catch (LMEx1&) {
        if (curr_thd() && curr_thd()->err_index == ERR_CLU_NODE_LOST) {
            clear_thd_error();
            return 0;
        }
        throw;
    }
}

void save_split_records(GStore& nw, GStore& image) {
    const bool partner = partner_call();
    if (partner && !rfc_sync_save_gstore) lm_raise(3, ERR_NO_SUPPORT);
    sys_save_gstore(nw, false);
    sys_save_gstore(image, false);
    // A partner that caches the table took both records into its cache with
    // the let notice, but only into its cache; one that does not cache it
    // took neither. Either way its own records would still name the old
    // copies, which the split drops next, and a take-over would serve them.
    if (partner) {
        rfc_sync_save_gstore(nw);
        rfc_sync_save_gstore(image);
    }
}

void drop_split_leftovers_on_copies(const GStore& rec, const GStore& image) {
    for (int k = 0; k < gs_copy_num(image) && k < 3; k++) {
        uint16_t node = image.node_ids[k];
        uint32_t keep_image = image.store_nos[k], keep_old = 0;
        if (!node || !keep_image) continue;
        for (int j = 0; j < gs_copy_num(rec) && j < 3; j++)
            if (rec.node_ids[j] == node) keep_old = rec.store_nos[j];
        if (node == my_node_id) {
            // The split is saved: a failure here leaves the left-overs to
            // the check for copies no record names, and the split stands.
            try {
                drop_split_leftovers(image.gsto_no, keep_image, keep_old);
            } catch (LMEx1&) {
                clear_thd_error();
            }
        }
        // Absent only in a program without the cluster layer, where no other
        // node holds a copy.
        else if (rfc_drop_split_leftovers && node_alive(node))
            rfc_drop_split_leftovers(node, image.gsto_no, keep_image, keep_old);
    }
}

void withdraw_let_split(uint32_t op) {
    if (!op || !rfc_unreg_sys_oper) return;
    try {
        rfc_unreg_sys_oper(op);
    } catch (LMEx1&) {
        // The partner that died took its queue with it.
        if (!curr_thd() || curr_thd()->err_index != ERR_CLU_NODE_LOST) throw;
        clear_thd_error();
    }
}

// The master side of every let split; f null: an R-tree let, whose rows
// split_rtlet divides by subtrees and whose new gstore takes storage zone 0.
// Every kind moves its rows between nodes (ops 90, 96, 107 and 101 on the
// let's node, the kind's build pipe to each new major copy).
// The row move of a split on the node of the let's major copy: the upper
// let's record, null when the let was not divided.
static Btlet* remote_split(const LetForm* fp, uint16_t node, uint32_t store, GStore& lower, GStore& upper,
                           int key_count, uint16_t* key_types) {
    if (!fp) {
        if (!rfc_split_rtlet) lm_raise(3, ERR_NO_SUPPORT);
        return (Btlet*)rfc_split_rtlet(node, store, lower, upper);
    }
    const LetForm& f = *fp;
    if (&f == &bt_form) {
        if (!rfc_split_btlet) lm_raise(3, ERR_NO_SUPPORT);
        return rfc_split_btlet(node, store, lower, upper, key_count, key_types);
    }
    if (&f == &bmp_form) {
        if (!rfc_split_bmplet) lm_raise(3, ERR_NO_SUPPORT);
        return (Btlet*)rfc_split_bmplet(node, store, lower, upper, key_count, key_types);
    }
    if (!rfc_split_ftlet) lm_raise(3, ERR_NO_SUPPORT);
    return (Btlet*)rfc_split_ftlet(node, store, lower, upper);
}

// The lets with a split request inside a LetSplitHold on this master (the
// split itself or a request waiting for its locks), with their counts, and
// whether this thread serves another node's split request
// (set_split_request_no_wait) and refused one meanwhile.
namespace {
std::mutex splitting_mu;
struct Splitting {
    uint32_t g;
    int n;
};
Splitting splitting[64];
int splitting_num;
thread_local bool split_no_wait;
thread_local bool split_refused;

// A request's entry: false (nothing counted) when it must not wait and a
// request for the let is inside already. The look and the count are one
// step, so that of requests arriving together one goes in. A full table
// counts nothing (counted false) and lets the request in, to wait on the
// locks as before.
bool enter_split(uint32_t let_gstore, bool no_wait, bool& counted) {
    std::lock_guard<std::mutex> lk(splitting_mu);
    counted = false;
    for (int i = 0; i < splitting_num; i++)
        if (splitting[i].g == let_gstore) {
            if (no_wait) return false;
            splitting[i].n++;
            counted = true;
            return true;
        }
    if (splitting_num < (int)(sizeof splitting / sizeof splitting[0])) {
        splitting[splitting_num++] = Splitting{let_gstore, 1};
        counted = true;
    }
    return true;
}

void leave_split(uint32_t let_gstore) {
    std::lock_guard<std::mutex> lk(splitting_mu);
    for (int i = 0; i < splitting_num; i++)
        if (splitting[i].g == let_gstore) {
            if (--splitting[i].n == 0) splitting[i] = splitting[--splitting_num];
            break;
        }
}

int32_t split_group_of(uint32_t let_gstore) { return gsto_group(let_gstore, master_grp_num > 0 ? master_grp_num : 1); }
}  // namespace

bool set_split_request_no_wait(bool on) {
    bool refused = split_refused;
    split_no_wait = on;
    split_refused = false;
    return !on && refused;
}

LetSplitHold::LetSplitHold(uint32_t head_gstore, uint32_t let_gstore) : head_(head_gstore), let_(let_gstore) {
    // Another node's request does not wait here for a split of the let under
    // way or asked for already: that split's row move may need a task thread
    // of this node (a build pipe to a new copy here), and requests waiting on
    // the let's locks could hold them all until the pool grows. Its
    // requester waits on its own node and asks again. Recorded, not logged:
    // it is no fault, and a busy let would fill the error log with it.
    if (!enter_split(let_gstore, split_no_wait, counted_)) {
        split_refused = true;
        set_error(3, ERR_LOCK_TIMEOUT);
        throw_ex(3, ERR_LOCK_TIMEOUT);
    }
    // A session's own split waits as long as its statement waits for a
    // lock; a served request's thread has no time-out (-1).
    const int32_t ms = thd_lock_timeout();
    int taken = 0;
    try {
        if (glock(gsto_lock_id(head_), LOCK_IX, ms) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_TIMEOUT);
        taken = 1;
        if (lock(group_lock_id(split_group_of(let_)), LOCK_IX, ms) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_TIMEOUT);
        taken = 2;
        if (lock(gsto_lock_id(let_), LOCK_X, ms) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_TIMEOUT);
    } catch (...) {
        if (taken >= 2) drop_lock(group_lock_id(split_group_of(let_)), LOCK_IX);
        if (taken >= 1) gunlock(gsto_lock_id(head_), LOCK_IX);
        if (counted_) leave_split(let_);
        throw;
    }
}

LetSplitHold::~LetSplitHold() {
    drop_lock(gsto_lock_id(let_), LOCK_X);
    drop_lock(group_lock_id(split_group_of(let_)), LOCK_IX);
    gunlock(gsto_lock_id(head_), LOCK_IX);
    if (counted_) leave_split(let_);
}

static void master_split(const LetForm* f, int db, int table, int index, int slot, unsigned head_gstore,
                         unsigned let_gstore, unsigned version, int copy_num, int key_count, uint16_t* key_types) {
    LetSplitHold hold(head_gstore, let_gstore);
    GStore rec{};
    if (!lock_cache_get_gstore(let_gstore, rec)) return;
    if (gs_copy_num(rec) == 0 || (unsigned)gs_split_num(rec) != version) return;
    if (rec.dup_mask) {
        sys_drop_gstore_dups(rec);
        rec.dup_mask = 0;
    }
    GStore image = rec;
    image.gstore_bits = (uint8_t)((image.gstore_bits & 0x0F) | (((gs_split_num(rec) + 1) & 0xF) << 4));
    sys_create_gstore_copys(image, copy_num, gs_type(rec), false);
    GStore nw{};
    uint32_t new_no = 0;
    try {
        new_no = sys_create_gstore(rec.node_ids[0], rec.obj_key, head_gstore, copy_num, gs_type(rec), &nw,
                                   rec.encry_id, !f || f == &bmp_form ? 0 : rec.zone_id & 0x7F);
    } catch (...) {
        sys_delay_drop_gstore_copys(image);
        throw;
    }
    HeldLock new_lk(gsto_lock_id(new_no), LOCK_X);
    lock_cache_get_gstore(new_no, nw);
#if LM_TEST_HOOKS
    // The split's copies are made, nothing of it is registered yet.
    test_hook_pause("LM_TEST_LET_SPLIT_PAUSE");
#endif
    Btlet* let = nullptr;
    for (int attempt = 0;; attempt++) {
        try {
            uint16_t node;
            uint32_t store;
            major_copy(rec, node, store);
            if (node == my_node_id)
                let = f ? (Btlet*)split_let(*f, store, image, nw, key_count)
                        : (Btlet*)split_rtlet((uint16_t)my_node_id, store, image, nw);
            else
                let = remote_split(f, node, store, image, nw, key_count, key_types);
            break;
        } catch (LMEx1&) {
            // Bounded: after major_retry_num attempts the stores this split
            // made are dropped and the error goes to the requester.
            if (attempt + 1 >= (major_retry_num > 0 ? major_retry_num : 1) ||
                (curr_thd() && curr_thd()->err_index == ERR_NO_SUPPORT)) {
                drop_split_stores(image, nw);
                throw;
            }
            clear_thd_error();
            usleep(50000);
            sys_set_mirror_info(rec);
            sys_set_mirror_info(image);
            sys_set_mirror_info(nw);
            sys_zero_gstore_copys(image);
            sys_zero_gstore_copys(nw);
        } catch (...) {
            drop_split_stores(image, nw);
            throw;
        }
    }
    // A let of one leaf cannot be divided: nothing was moved, the new
    // stores go, and the insert that found the let full fails at once.
    if (!let) {
        drop_split_stores(image, nw);
        lm_raise(3, ERR_DISK_SPACE);
    }
    nw.next_no = rec.next_no;
    image.next_no = nw.gsto_no;
    nw.lsn++;
    image.lsn++;
    uint32_t op = 0;
    try {
        op = register_let_split(db, table, index, slot, let_gstore, let, image, nw);
    } catch (...) {
        mc_free(let);
        drop_split_stores(image, nw);
        throw;
    }
    // Every listener, this node included when it caches the table, takes
    // the new let before the new records are saved and the locks go.
    try {
        if (!f)
            rnt_split_rtlet(db, table, index, slot, let_gstore, let, image, nw);
        else if (f == &bmp_form)
            rnt_split_bmplet(db, table, index, slot, let_gstore, let, image, nw);
        else if (f == &ft_form)
            rnt_split_ftlet(db, table, index, slot, let_gstore, let, image, nw);
        else
            rnt_split_btlet(db, table, index, slot, let_gstore, let, image, nw);
        save_split_records(nw, image);
    } catch (...) {
        mc_free(let);
        throw;
    }
    mc_free(let);
    withdraw_let_split(op);
    drop_split_leftovers_on_copies(rec, image);
    sys_delay_drop_gstore_copys(rec);
}

// ---- shared by the index levels of every let kind ----

bool is_tmp_index(Index* ix) { return ix->temp_type || (ix->table && ix->table->temp_type); }

Store* let_major_store(const Tablet& t) {
    Store* s = get_store(t.store);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    return s;
}

void retry_after_not_major(int& tries) {
    if (++tries > (major_retry_num > 0 ? major_retry_num : 1)) lm_raise(3, 1132);
    usleep(50000);
}

int delete_in_full_let(Index* ix, Store* s, int (*del)(Store*, void*, bool), void* arg) {
    // A temporary table's let is split by its own session, never while it deletes.
    if (is_tmp_index(ix)) return del(s, arg, true);
    uint32_t g = s->gsto_no;
    HeldLock gate(gsto_lock_id(g), LOCK_S);
    reget_gstore(g);
    uint16_t node = 0;
    uint32_t store = 0, split = 0;
    get_major_info(g, node, store, split);
    // A finished split gave the let's gstore new copies.
    if (node != my_node_id || store != s->store_no) return BT_NOT_MAJOR;
    return del(s, arg, true);
}

void SplitAskWait::wait() {
    // A killed session or a deadlock victim ends the wait, as it ends a
    // lock wait, and so does its client's cancel.
    Thd* t = curr_thd();
    if (t && t->intr_code && !intr_deferred()) {
        int c = t->intr_code;
        t->intr_code = 0;
        if (c == INTR_DEADLOCK) lm_raise(5, ERR_DEADLOCK);
        lm_raise(4, ERR_ABORT);
    }
    if (wait_cancelled(t)) lm_raise(3, ERR_ABORT);
    // It waits for the let's lock on the master: as long as the statement
    // waits for a lock (and its lock deadline allows), counted from the
    // first refusal.
    const int64_t now = lock_clock_ms();
    if (since_ms < 0) since_ms = now;
    const int32_t limit = thd_lock_timeout();
    if (limit >= 0 && (now - since_ms >= limit || lock_deadline_left_ms() == 0)) lm_raise(3, ERR_LOCK_TIMEOUT);
    usleep(sleep_us);
    if (sleep_us < 16000) sleep_us *= 2;
}

void request_let_split(const LetForm& f, Index* ix, int slot, uint32_t let_gstore, unsigned version, int key_count) {
    if (is_tmp_index(ix)) {
        split_tmp_let(&f, ix, slot, let_gstore);
        return;
    }
    LetTab* t = &ix->let_tabs[slot];
    if (&f == &bt_form) {
        split_btlet_at_master(ix->db_id, ix->table_id, ix->index_id, slot, t->head_gsto, let_gstore, version,
                              ix->copy_num, key_count, ix->key_types);
        return;
    }
    // A bitmap or full-text let's master on another node splits it there
    // (93, 104).
    ask_master_split(let_gstore, [&](uint16_t m) {
        if (m == my_node_id) {
            sys_split_let(f, ix->db_id, ix->table_id, ix->index_id, slot, t->head_gsto, let_gstore, version,
                          ix->copy_num, key_count);
            return true;
        }
        if (&f == &bmp_form) {
            if (!rfc_sys_split_bmplet) lm_raise(3, ERR_NO_SUPPORT);
            return rfc_sys_split_bmplet(m, ix->db_id, ix->table_id, ix->index_id, slot, t->head_gsto,
                                        let_gstore, version, ix->copy_num, key_count, ix->key_types);
        }
        if (!rfc_sys_split_ftlet) lm_raise(3, ERR_NO_SUPPORT);
        return rfc_sys_split_ftlet(m, ix->db_id, ix->table_id, ix->index_id, slot, t->head_gsto, let_gstore,
                                   version, ix->copy_num);
    });
}

int remote_let_refused(bool refreshed) {
    if (refreshed) lm_raise(3, ERR_NO_SUPPORT);
    return BT_NOT_MAJOR;
}

uint16_t let_master_node(uint32_t let_gstore) {
    if (!clu_nodes || !masters || master_grp_num < 1) return (uint16_t)my_node_id;
    return (uint16_t)active_master(gsto_group(let_gstore, master_grp_num) - 1);
}

void split_btlet_at_master(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                           unsigned version, int copy_num, int key_count, uint16_t* key_types) {
    ask_master_split(let_gstore, [&](uint16_t m) {
        if (m == my_node_id) {
            sys_split_btlet(db, table, index, slot, head_gstore, let_gstore, version, copy_num, key_count,
                            key_types);
            return true;
        }
        if (!rfc_sys_split_btlet) lm_raise(3, ERR_NO_SUPPORT);
        return rfc_sys_split_btlet(m, db, table, index, slot, head_gstore, let_gstore, version, copy_num,
                                   key_count, key_types);
    });
}

int btlet_row_at(const Tablet& t, bool insert, BtLRow* row, uint16_t* key_types, int key_count, bool in_full) {
    if (t.node == my_node_id) {
        Store* s = let_major_store(t);
        return insert ? btlet_insert(s, row, key_types, (uint8_t)key_count)
                      : btlet_delete(s, row, key_types, (uint8_t)key_count, in_full);
    }
    int (*call)(uint16_t, uint32_t, BtLRow*, uint16_t*, unsigned char) = insert ? rfc_btlet_insert : rfc_btlet_delete;
    if (!call) lm_raise(3, ERR_NO_SUPPORT);
    return call(t.node, t.store, row, key_types, (unsigned char)key_count);
}
