// The node cache of global-store records, one table per master group, and
// the control records of a group in its GSYS space.
//
// Invariants:
//  1. A page pointer, once published, never changes or goes away, so a
//     lock-free reader may keep using it.
//  2. Cache entries change only under the group table's write lock, word by
//     word with atomic stores; lock-free readers load words atomically, read
//     twice and (pick mode 1) check the CRC of bytes 0-47, so they never
//     return a record torn by a writer.
//  3. Every cached or saved record numbered above 1 carries the CRC-16 of
//     its bytes 0-47.
//  4. A cache keeps the newer record: cache_renew_gstore never stores a
//     record whose lsn is below the cached one; no cache write overwrites
//     the node's own dup_store_no.
//  5. Control records written here have zeros in bytes 48-59; a load clears
//     dup_mask and dup_store_no whatever the disk holds.
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "runtime/log.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "storage/store_int.h"

// Keeps global-store records in memory by number and writes the same 72-byte records into the
// blocks of their group's space. A number gives a group and an index: the group picks the table,
// the upper index bits a page and the lower 16 bits a slot. Writers take the table's lock and
// store through store_words, while most readers go through entry_of with no lock. Changes to
// control records are registered in the redo log first, and the position obtained goes with the
// write of the block. Free records of a group form a list linked by next_no from the record at
// index 0, which release_gstore_ctls and append_gstore_ctls extend.
struct GStoreTab {
    pthread_rwlock_t lock;
    int32_t page_num;
    GStore* pages[65536];
};

// Indexed by group number, so slot 0 is unused and 255 is the highest group. tab_of checks these
// limits.
GStoreTab* gstore_tabs[256];

// may_alias lets a record be read and written as nine 64-bit words without breaking the compiler's
// aliasing rules.
typedef uint64_t __attribute__((__may_alias__)) word_t;

uint16_t gstore_crc(const GStore& g) { return crc16_xmodem(0, &g, 48); }

static inline void load_words(const GStore* e, uint64_t w[9]) {
    const word_t* p = (const word_t*)e;
    for (int i = 0; i < 9; i++) w[i] = __atomic_load_n(&p[i], __ATOMIC_RELAXED);
}

// Stores the record word by word, keeping the entry's dup_store_no when asked.
static inline void store_words(GStore* e, const GStore& src, bool keep_dup_no) {
    // The new record is built in a local copy first, so the shared entry receives just one store
    // per word.
    uint64_t w[9];
    memcpy(w, &src, 72);
    word_t* p = (word_t*)e;
    if (keep_dup_no) {
        uint64_t old = __atomic_load_n(&p[7], __ATOMIC_RELAXED);
        // dup_store_no is the low half of word 7. With a new word 0x0000ABCD00000005 and an old
        // low half of 9, the entry gets 0x0000ABCD00000009.
        w[7] = (w[7] & ~0xFFFFFFFFull) | (old & 0xFFFFFFFFull);
    }
    for (int i = 0; i < 9; i++) __atomic_store_n(&p[i], w[i], __ATOMIC_RELAXED);
}

// Null for a group out of range or without a table. Callers must test it before touching the lock.
static GStoreTab* tab_of(int32_t group) {
    if (group < 1 || group > master_grp_num || group > 255) return nullptr;
    return gstore_tabs[group];
}

// These three do not go through tab_of: the group must be in range and have its table, or a null
// pointer is followed.
void gstore_tab_rdlock(int32_t g) { pthread_rwlock_rdlock(&gstore_tabs[g]->lock); }
void gstore_tab_wrlock(int32_t g) { pthread_rwlock_wrlock(&gstore_tabs[g]->lock); }
void gstore_tab_unlock(int32_t g) { pthread_rwlock_unlock(&gstore_tabs[g]->lock); }

GStoreTab* new_gstore_tab() {
    // Fresh zero pages (the page array is 512 KiB, filled page by page).
    GStoreTab* t = (GStoreTab*)mc_alloc0_fresh(cata_mem, sizeof(GStoreTab));
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    // Waiting writers go before new readers, so steady reading cannot starve them. In return, a
    // thread that holds the read lock must not take it again: with a writer waiting between the
    // two, it would wait for itself.
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&t->lock, &a);
    pthread_rwlockattr_destroy(&a);
    return t;
}

// Lock-free readers hold no lock that this could wait for, so the caller must make sure that none
// can still reach the table.
void free_gstore_tab(GStoreTab* t) {
    // Pages are made on demand, so one below page_num may be null: making page 3 first sets
    // page_num to 4 and leaves 0 to 2 empty.
    for (int32_t i = 0; i < t->page_num; i++)
        if (t->pages[i]) mc_free(t->pages[i]);
    pthread_rwlock_destroy(&t->lock);
    mc_free(t);
}

// The entry of a number, null when its page is absent (lock-free).
static GStore* entry_of(uint32_t n) {
    // Numbers from TMP_STORE_BASE up are temporary stores, which are not cached here. The group
    // count is tested before it is used to split the number.
    if (n == 0 || n >= TMP_STORE_BASE || master_grp_num < 1) return nullptr;
    GStoreTab* t = tab_of(gsto_group(n, master_grp_num));
    if (!t) return nullptr;
    uint32_t idx = gsto_index(n, master_grp_num);
    // Index 65537 is page 1, slot 1.
    int32_t page = (int32_t)(idx >> 16);
    if (page >= __atomic_load_n(&t->page_num, __ATOMIC_ACQUIRE)) return nullptr;
    GStore* p = __atomic_load_n(&t->pages[page], __ATOMIC_ACQUIRE);
    return p ? &p[idx & 0xFFFF] : nullptr;
}

// Tells only that the page is in memory; the record in it may still be free or zero.
bool gstore_page_exists(int32_t g, uint32_t idx) {
    GStoreTab* t = tab_of(g);
    if (!t) return false;
    int32_t page = (int32_t)(idx >> 16);
    return page < __atomic_load_n(&t->page_num, __ATOMIC_ACQUIRE) && __atomic_load_n(&t->pages[page], __ATOMIC_ACQUIRE);
}

// The entry of a number with its page made when absent (write lock held).
static GStore* entry_make(GStoreTab* t, uint32_t idx) {
    int32_t page = (int32_t)(idx >> 16);
    if (!t->pages[page]) {
        GStore* p = (GStore*)mc_alloc0(cata_mem, 65536u * sizeof(GStore));
        // The page is zeroed before the release store publishes it, so a reader that loads the
        // pointer with acquire sees zeros and not stale memory.
        __atomic_store_n(&t->pages[page], p, __ATOMIC_RELEASE);
    }
    // Raised after the pointer is in place, and never lowered, so a page made below the highest
    // one leaves it as it is.
    if (t->page_num <= page) __atomic_store_n(&t->page_num, page + 1, __ATOMIC_RELEASE);
    return &t->pages[page][idx & 0xFFFF];
}

void gstore_cache_put(const GStore& g, bool check_lsn, bool keep_dup_no) {
    GStoreTab* t = tab_of(gsto_group(g.gsto_no, master_grp_num));
    if (!t || g.gsto_no == 0 || g.gsto_no >= TMP_STORE_BASE) return;
    pthread_rwlock_wrlock(&t->lock);
    GStore* e = entry_make(t, gsto_index(g.gsto_no, master_grp_num));
    // With check_lsn an equal lsn still overwrites; just a lower one is dropped. A fresh zero
    // entry has lsn 0.
    if (!check_lsn || g.lsn >= e->lsn) store_words(e, g, keep_dup_no);
    pthread_rwlock_unlock(&t->lock);
}

// Sets the crc in the caller's record even when it is not taken. False means either that the cache
// holds a newer record or that the number has no place in the cache.
bool cache_renew_gstore(GStore& g) {
    if (g.gsto_no > 1) g.crc = gstore_crc(g);
    GStoreTab* t = tab_of(gsto_group(g.gsto_no, master_grp_num));
    if (!t || g.gsto_no == 0 || g.gsto_no >= TMP_STORE_BASE) return false;
    pthread_rwlock_wrlock(&t->lock);
    GStore* e = entry_make(t, gsto_index(g.gsto_no, master_grp_num));
    bool take = g.lsn >= e->lsn;
    if (take) store_words(e, g, true);
    pthread_rwlock_unlock(&t->lock);
    return take;
}

// Stores whatever the lsn, for a caller that knows its record is the current one.
void cache_set_gstore(GStore& g) {
    if (g.gsto_no > 1) g.crc = gstore_crc(g);
    gstore_cache_put(g, false, true);
}

// Refreshes an entry only if it already has copies. Unlike cache_renew_gstore it makes no page and
// does not revive a free record.
void cache_update_gstore(GStore& g) {
    GStoreTab* t = tab_of(gsto_group(g.gsto_no, master_grp_num));
    if (!t) return;
    pthread_rwlock_wrlock(&t->lock);
    // entry_of takes no lock, so it may be called with the write lock held.
    GStore* e = entry_of(g.gsto_no);
    if (e && gs_copy_num(*e) && e->lsn <= g.lsn) store_words(e, g, true);
    pthread_rwlock_unlock(&t->lock);
}

void cache_clear_gstore(uint32_t n) {
    GStoreTab* t = tab_of(gsto_group(n, master_grp_num));
    if (!t) return;
    pthread_rwlock_wrlock(&t->lock);
    GStore* e = entry_of(n);
    if (e) {
        GStore z{};
        // Clears dup_store_no as well, since nothing of the record is kept. The entry's lsn
        // returns to 0, so a record of any age can fill it again.
        store_words(e, z, false);
    }
    pthread_rwlock_unlock(&t->lock);
    if (trace_stores()) reg_sys_trace("LGSTO_CLR", "cache_clear_gstore(gno:%d)", (int)n);
}

void cache_clear_gstores(uint32_t first) {
    int32_t g = gsto_group(first, master_grp_num);
    if (g < 1 || g > master_grp_num || !masters) return;
    // The primary and the partner of the group keep their entries; only other nodes drop them.
    if (masters[g - 1].primary == my_node_id || masters[g - 1].partner == my_node_id) return;
    uint32_t n = first;
    while (n) {
        GStore rec;
        if (!cache_get_gstore(n, rec)) break;
        // rec was copied before this, so next_no survives the clearing. A chain that loops back
        // also ends, as a cleared entry fails the lookup.
        cache_clear_gstore(n);
        n = rec.next_no;
    }
}

// True only for a record that has copies and carries the number asked for. On false, out is still
// filled when the page exists, and append_gstore_ctls uses this to read free records.
bool cache_get_gstore(uint32_t n, GStore& out) {
    memset(&out, 0, sizeof out);
    GStore* e = entry_of(n);
    if (!e) return false;
    uint64_t w[9];
    load_words(e, w);
    memcpy(&out, w, 72);
    return gs_copy_num(out) && out.gsto_no == n;
}

bool lock_cache_get_gstore(uint32_t n, GStore& out) {
    memset(&out, 0, sizeof out);
    GStoreTab* t = tab_of(gsto_group(n, master_grp_num));
    bool ok = false;
    if (t) {
        pthread_rwlock_rdlock(&t->lock);
        GStore* e = entry_of(n);
        if (e) {
            // A plain copy is enough here, because writers are held off by the read lock.
            memcpy(&out, e, 72);
            ok = gs_copy_num(out) && out.gsto_no == n;
        }
        pthread_rwlock_unlock(&t->lock);
    }
    if (!ok) reg_sys_trace("GSTO_ERR", "lock_cache_get_gstore(%d) failed", (int)n);
    return ok;
}

GStore* cache_get_gstore(uint32_t n) { return entry_of(n); }

// Reaches a record by index, so index 0, the head of the group's free list, can be read without
// knowing its number.
GStore* cache_get_gstore(GStoreTab* t, int32_t idx) {
    if (!t || idx < 0) return nullptr;
    int32_t page = idx >> 16;
    if (page >= __atomic_load_n(&t->page_num, __ATOMIC_ACQUIRE)) return nullptr;
    GStore* p = __atomic_load_n(&t->pages[page], __ATOMIC_ACQUIRE);
    return p ? &p[idx & 0xFFFF] : nullptr;
}

GStore* cache_get_gstore(int32_t group, int32_t idx) { return cache_get_gstore(tab_of(group), idx); }

// One more than the highest page made, not a count of the pages present.
int32_t gstore_tab_pages(int32_t group) {
    GStoreTab* t = tab_of(group);
    return t ? __atomic_load_n(&t->page_num, __ATOMIC_ACQUIRE) : 0;
}

// A single field needs no snapshot of the whole record. 0 also stands for a page that is absent.
uint32_t get_cache_store_no(uint32_t n) {
    GStore* e = entry_of(n);
    return e ? __atomic_load_n(&e->dup_store_no, __ATOMIC_RELAXED) : 0;
}

bool check_gstore_obj_key(uint32_t n, uint64_t key) {
    if (n >= TMP_STORE_BASE) {
        GStore* g = get_tmp_gstore(n);
        return g && g->obj_key == key;
    }
    GStore rec;
    GStore* e = entry_of(n);
    if (!e) return false;
    cache_get_gstore(n, rec);
    // Key 0 asks only whether the record has copies, whoever owns it. For a temporary store the
    // key is compared exactly, 0 included.
    if (key) return rec.obj_key == key;
    return gs_copy_num(rec) != 0;
}

// Leaves the outputs untouched when the table or page is absent, so the caller must set them
// beforehand. pick_crc does the same.
static void pick_locked(uint32_t n, uint8_t& copy_num, uint8_t& states, uint16_t nodes[3], uint32_t stores[3],
                        uint32_t& split) {
    GStoreTab* t = tab_of(gsto_group(n, master_grp_num));
    if (!t) return;
    pthread_rwlock_rdlock(&t->lock);
    GStore* e = entry_of(n);
    if (e) {
        copy_num = (uint8_t)gs_copy_num(*e);
        states = e->copy_bits & 0x3F;
        memcpy(nodes, e->node_ids, 6);
        memcpy(stores, e->store_nos, 12);
        split = (uint32_t)gs_split_num(*e);
    }
    pthread_rwlock_unlock(&t->lock);
}

// Lock-free pick: words 3-5 hold the copy information, word 8 the lsn.
static void pick_crc(uint32_t n, uint8_t& copy_num, uint8_t& states, uint16_t nodes[3], uint32_t stores[3],
                     uint32_t& split) {
    GStore* e = entry_of(n);
    if (!e) return;
    const word_t* p = (const word_t*)e;
    for (int attempt = 1;; attempt++) {
        uint64_t a3 = __atomic_load_n(&p[3], __ATOMIC_ACQUIRE), a4 = __atomic_load_n(&p[4], __ATOMIC_ACQUIRE);
        uint64_t a5 = __atomic_load_n(&p[5], __ATOMIC_ACQUIRE), a8 = __atomic_load_n(&p[8], __ATOMIC_ACQUIRE);
        uint64_t w[9];
        load_words(e, w);
        // The four words were loaded once before the full copy. If one differs, a writer was at
        // work in between and the copy may mix two records.
        bool same = a3 == w[3] && a4 == w[4] && a5 == w[5] && a8 == w[8];
        if (same && gstore_pick_mode == 1) {
            GStore snap;
            memcpy(&snap, w, 72);
            // A crc of 0 means none was set, as in a cleared entry, so it is accepted unchecked;
            // otherwise such an entry would be retried forever.
            if (snap.crc != 0 && gstore_crc(snap) != snap.crc) same = false;
        }
        if (same) {
            GStore snap;
            memcpy(&snap, w, 72);
            copy_num = (uint8_t)gs_copy_num(snap);
            states = snap.copy_bits & 0x3F;
            memcpy(nodes, snap.node_ids, 6);
            memcpy(stores, snap.store_nos, 12);
            split = (uint32_t)gs_split_num(snap);
            return;
        }
        reg_sys_trace("GSTO_WARNING", "repick(retry:%d) gstore info (gsto_no:%d)", attempt + 1, (int)n);
        // Attempts 1 to 9 retry at once; from the tenth on each waits 0.1 s. There is no limit, so
        // a record whose crc stays wrong keeps the caller here.
        if (attempt >= 10) usleep(100000);
    }
}

void cache_pick_copy_info(uint32_t n, uint8_t& copy_num, uint8_t& states, uint16_t nodes[3], uint32_t stores[3],
                          uint32_t& split) {
    if (gstore_pick_mode == 2)
        pick_locked(n, copy_num, states, nodes, stores, split);
    else
        pick_crc(n, copy_num, states, nodes, stores, split);
}

// ---- control records in the GSYS space of the group ----
static inline int32_t gper_block() { return (g_blk_size - 12) / 72; }

// Finds the record's place from its index. With 8192-byte blocks, 113 records fit in each, so
// index 200 is block 1, slot 87, at byte 12 + 87 * 72 = 6276.
static void write_gctl(const GStore& g, uint64_t pos, bool all_bytes, bool wt) {
    int32_t grp = gsto_group(g.gsto_no, master_grp_num);
    uint32_t idx = gsto_index(g.gsto_no, master_grp_num);
    int32_t blk = (int32_t)(idx / (uint32_t)gper_block());
    int32_t slot = (int32_t)(idx % (uint32_t)gper_block());
    Buffer* b = lock_space_buff(grp, blk, LOCK_X, 0);
    if (!b) lm_raise(7, ERR_SBLK_ERROR, my_node_id, grp, blk);
    // Position 0 means the change was not logged here, and the buffer keeps the redo position it
    // has.
    if (pos) b->redo_pos = pos;
    char* p = b->frame + 12 + slot * 72;
    memcpy(p, &g, 72);
    // Bytes 48-59 go to disk as zeros unless all_bytes is set, because they include dup_store_no,
    // which belongs to one node.
    if (!all_bytes) memset(p + 48, 0, 12);
    // Write-through needs both the caller's wish and the global setting.
    if (wt && catalog_write_through)
        unlock_buff_wt(b, 1);
    else
        unlock_buff(b, 1, true);
}

// For a record that the caller has already logged at pos. The crc is not computed here, so it must
// be set before.
void save_gstore_ctl(GStore* g, uint64_t pos) { write_gctl(*g, pos, false, true); }

void save_gstore_ctl1(GStore& g, bool log, bool wt) {
    if (g.gsto_no > 1) g.crc = gstore_crc(g);
    uint64_t pos = 0;
    // Declared outside the branch so that it is still alive during write_gctl; inside the braces
    // it would end before the block is changed.
    ChangeAhead ahead;
    if (log) {
        RedoRec r(8);
        r.put(16, &g, 72);
        // 16 bytes of header and the 72-byte record make 88.
        pos = ahead.hold(r.reg(88));
    }
    write_gctl(g, pos, false, wt);
}

void sys_save_gstore(GStore& g, bool wt) {
    // Must come first: it puts the crc into g, which the redo record and the block then copy.
    cache_set_gstore(g);
    ChangeAhead ahead;
    RedoRec r(8);
    r.put(16, &g, 72);
    uint64_t pos = ahead.hold(r.reg(88));
    write_gctl(g, pos, true, wt);
}

// The group's free-list head (record index 0), copied.
static GStore group_head(int32_t grp) {
    GStore h{};
    GStore* e = cache_get_gstore(grp, 0);
    if (e) {
        uint64_t w[9];
        load_words(e, w);
        memcpy(&h, w, 72);
    }
    return h;
}

// Puts each record of the chain at the front of the free list. With the list at 20, releasing 8
// then 12 gives head, 12, 8, 20. The head is read and written back in separate steps, so only one
// thread at a time may change a group's list.
void release_gstore_ctls(uint32_t first) {
    int32_t grp = gsto_group(first, master_grp_num);
    uint32_t n = first;
    while (n) {
        GStore rec;
        // Stops at a record without copies, so releasing a chain that is already free changes
        // nothing.
        if (!entry_of(n) || !cache_get_gstore(n, rec)) break;
        uint32_t next = rec.next_no;
        if (trace_stores())
            reg_sys_trace("GSTO_FREE", "free gstore(gno:%d,objId:%d,lsn:%ld) copy (%d:%d,%d:%d,%d:%d)", (int)n,
                          (int)rec.obj_key, (long)rec.lsn, rec.node_ids[0], (int)rec.store_nos[0], rec.node_ids[1],
                          (int)rec.store_nos[1], rec.node_ids[2], (int)rec.store_nos[2]);
        GStore head = group_head(grp);
        GStore z{};
        z.gsto_no = n;
        z.next_no = head.next_no;
        // One above the old lsn, so a late copy of the released record is refused by
        // cache_renew_gstore.
        z.lsn = rec.lsn + 1;
        z.crc = gstore_crc(z);
        head.next_no = n;
        head.lsn++;
        if (head.gsto_no > 1) head.crc = gstore_crc(head);
        gstore_cache_put(z, false, false);
        gstore_cache_put(head, false, true);
        ChangeAhead ahead;
        RedoRec r(10);
        // Head and freed record share one redo record (16 + 72 + 72 = 160 bytes), so a replay
        // cannot apply one without the other.
        r.put(16, &head, 72);
        r.put(88, &z, 72);
        uint64_t pos = ahead.hold(r.reg(160));
        save_gstore_ctl(&head, pos);
        save_gstore_ctl(&z, pos);
        n = next;
    }
}

// Adds a page of 65536 free records and returns its first number, or 0 when it cannot. If behind
// is the group number, the page hangs on the head, whose next_no is overwritten, so the free list
// must then be empty.
uint32_t append_gstore_ctls(int32_t grp, uint32_t behind) {
    GStoreTab* t = tab_of(grp);
    Tablespace* ts = grp >= 1 && grp < MAX_SPACES ? all_spaces[grp] : nullptr;
    if (!t || !ts) return 0;
    // The record behind which the page goes: the head, or a free record of
    // the group (one whose number is being made, the list's last).
    GStore last = group_head(grp);
    if (behind != (uint32_t)grp) {
        if (gsto_group(behind, master_grp_num) != grp) return 0;
        // The result is ignored on purpose: a free record gives false but is copied all the same.
        // The next test rejects one that has copies or is not the end of its list.
        cache_get_gstore(behind, last);
        if (last.gsto_no != behind || gs_copy_num(last) || last.next_no) return 0;
    }
    int32_t G = master_grp_num;
    int32_t c = t->page_num;
    // With 2 groups, page 1 of group 1 starts at 1 + 2 * 65536 = 131073, and the numbers go up by
    // 2. The 64-bit arithmetic keeps the limit test below from wrapping.
    uint64_t first = (uint64_t)grp + (uint64_t)G * ((uint64_t)c * 65536u);
    if (c >= 65536 || first + (uint64_t)G * 65536u >= TMP_STORE_BASE) return 0;
    int64_t bytes = (int64_t)g_blk_size * (((int64_t)c + 1) * 65536 / gper_block());
    int64_t chunks = (bytes + g_chunk_size - 1) / g_chunk_size;
    while (ts->chunk_num < chunks)
        if (!append_sys_space(ts)) return 0;
    GStore* page = (GStore*)mc_alloc0(cata_mem, 65536u * sizeof(GStore));
    for (uint32_t i = 0; i < 65536; i++) {
        GStore& r = page[i];
        r.lsn = 1;
        r.gsto_no = (uint32_t)(first + (uint64_t)G * i);
        r.next_no = i == 65535 ? 0 : r.gsto_no + (uint32_t)G;
        // r refers into the new page, so the crc computed by this call is in the cached record
        // too. No lock is needed, as the page is not yet published.
        save_gstore_ctl1(r, true, false);
    }
    pthread_rwlock_wrlock(&t->lock);
    __atomic_store_n(&t->pages[c], page, __ATOMIC_RELEASE);
    __atomic_store_n(&t->page_num, c + 1, __ATOMIC_RELEASE);
    pthread_rwlock_unlock(&t->lock);
    // Linked last: if writing the page fails, no list points into it and the old list is intact.
    last.lsn++;
    last.next_no = (uint32_t)first;
    save_gstore_ctl1(last, true, false);
    gstore_cache_put(last, false, true);
    flush_space_buffs(ts);
    return (uint32_t)first;
}

void encry_gstore_ctls(uint32_t first, int32_t encry_id) {
    uint32_t n = first;
    while (n) {
        GStore rec;
        if (!cache_get_gstore(n, rec)) break;
        rec.lsn++;
        rec.encry_id = (uint8_t)encry_id;
        // Must precede the cache write, because it computes the crc over the changed record; the
        // other order would cache the old crc.
        save_gstore_ctl1(rec, true, false);
        gstore_cache_put(rec, false, true);
        n = rec.next_no;
    }
}
