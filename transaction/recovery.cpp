// Crash recovery: roll-forward of the redo stream from the checkpoint, then
// rollback of the transactions that never finished, from the undo heads or,
// without undo tablespaces, from undo items held in the redo stream.
//
//   boot --stop state not 3--> xlog_rollforward (system state 5)
//        --> xlog_rollback --> clean_repair
// Invariants:
//   1. Roll-forward applies records in stream order and stops before the
//      first record that cannot be read, and before a group whose end
//      record is missing; new records overwrite what follows.
//   2. A transaction whose commit record was replayed is never rolled back:
//      the set of replayed commits is kept whole (not only the ring of the
//      last 10,240), and heads naming such a transaction are skipped.
//   3. A failing applier or undo action never ends in "ok.": the boot stops
//      with status 3 after a REPAIR_ERR or REPAIR_CRASH event (an applier
//      that answers false continues only with exit_when_redo_err off; a
//      record whose applier is not linked, or of a kind no table knows,
//      always stops it, its kind in the event).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "catalog/ctl.h"
#include "catalog/id.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/index/bmplet.h"
#include "storage/index/btlet.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/iot.h"
#include "storage/space.h"
#include "storage/space_redo.h"
#include "storage/store.h"
#include "transaction/gts.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

// Appliers of heap rows, overflow stores and row counts: referenced
// strongly, so that a static link always brings them in (a weak reference
// alone would leave their records unapplied).
int redo_new_heap_blk(void* rec);
int redo_blk_link0(void* rec);
int redo_blk_link(void* rec);
int redo_insert(void* rec);
int redo_insert_ov(void* rec);
int redo_replace_tup(void* rec);
int redo_part_update(void* rec);
int redo_heap_mkdel(void* rec);
int redo_replace_ov(void* rec);
int redo_heap_undel(void* rec);
int redo_init_ov_store(void* rec);
int redo_append_ov(void* rec);
int redo_del_ov(void* rec);
int redo_free_ov_blk(void* rec);
int redo_vacuum_blk(void* rec);
int redo_set_row_num(void* rec);
int heap_recount_replayed();
// LOB stores.
int redo_init_lob_bmp(void* rec);
int redo_init_lob_meta(void* rec);
int redo_alloc_lob(void* rec);
int redo_set_lob_ctl(void* rec);
int redo_set_lob_idx(void* rec);
int redo_lob_data(void* rec);
// Sequence rows (weak: a program without the heap's sequence code links).
int redo_set_seq_val(void* rec) __attribute__((weak));
// The appliers of index-organised rows: storage/index/iot.h. Those of the
// other index kinds (storage/index/idx_kinds.h) are not built yet. Only their own code writes
// their records, so a record of theirs met without its applier is damage:
// the roll-forward stops on it.

typedef int (*Applier)(void*);
enum { A_APPLY = 0, A_IGNORE_RESULT = 1, A_UNDO_REPAIR = 2 };
struct Dispatch {
    Applier fn;
    uint8_t flags;
};

static int a_init_bmp(void* r) { return redo_init_bmp_blk((XInitBmpBlk*)r); }
static int a_alloc_chunk(void* r) { return redo_alloc_chunk((XAllocChunk*)r); }
static int a_free_chunk(void* r) { return redo_free_chunk((XFreeChunk*)r); }
static int a_append_chunk(void* r) { return redo_append_chunk((XAppendChunk*)r); }
static int a_append_space(void* r) { return redo_append_space((XAppendSpace*)r); }
static int a_rec_id(void* r) { return redo_rec_id(r); }

// Types 0 to 96. A type has_applier passes over needs no entry; an entry
// whose seam is not linked answers "not applied" and stops the roll-forward.
static const Dispatch* dispatch_tab() {
    static Dispatch t[97];
    static bool built;
    if (built) return t;
    auto set = [](int type, Applier fn, uint8_t flags = A_APPLY) { t[type] = Dispatch{fn, flags}; };
    set(0, a_init_bmp);
    set(1, a_alloc_chunk);
    set(2, a_free_chunk);
    set(3, a_append_chunk);
    set(4, a_append_space);
    set(6, redo_cre_gstore);
    set(7, redo_append_gstore);
    set(8, redo_save_gstore);
    set(10, redo_save_gstore2);
    set(11, redo_cre_store);
    set(12, redo_zero_store);
    set(13, redo_store_info1);
    set(14, redo_store_info2);
    set(15, redo_store_info3);
    set(16, redo_store_lsn);
    set(18, redo_copy_blk);
    const Applier seams[] = {redo_new_heap_blk, redo_blk_link0,     redo_blk_link,     redo_insert,
                             redo_insert_ov,    redo_replace_tup,   redo_part_update,  redo_heap_mkdel,
                             redo_replace_ov,   redo_heap_undel,    redo_set_seq_val,  redo_init_ov_store,
                             redo_append_ov,    redo_del_ov,        redo_free_ov_blk,  redo_init_lob_bmp,
                             redo_init_lob_meta, redo_alloc_lob,    redo_set_lob_ctl,  redo_set_lob_idx,
                             redo_lob_data,     redo_btlet_init,    redo_btlet_root,   redo_btlet_insert,
                             redo_btlet_split1, redo_btlet_split2,  redo_btlet_del,    redo_iot_init};
    static_assert(std::size(seams) == 28, "types 19 to 46");
    for (int i = 0; i < (int)std::size(seams); i++) set(19 + i, seams[i]);
    set(27, redo_replace_ov, A_IGNORE_RESULT);
    set(47, redo_iot_new_root);
    set(48, redo_iot_insert);
    set(49, redo_iot_split_left);
    set(50, redo_iot_split_right);
    set(51, redo_iot_mark_del);
    set(52, redo_iot_del);
    set(53, redo_iot_undel);
    set(54, redo_iot_update);
    const Applier lets[] = {redo_rtree_init,    redo_rtree_root,     redo_rtree_set_bound, redo_rtree_prow_insert,
                            redo_rtree_insert,  redo_rtree_split,    redo_rtree_del,       redo_ft_new_init,
                            redo_ft_root,       redo_ft_insert_row,  redo_ftlet_split1,    redo_ftlet_split2,
                            redo_ft_append_item, redo_ft_insert_item, redo_ftlet_del_item, redo_bmp_init,
                            redo_bmp_root,      redo_bmplet_insert,  redo_bmplet_split1,   redo_bmplet_split2,
                            redo_bmp_set_bit,   redo_bmp_clr_bit,    redo_set_row_num,     redo_vacuum_blk};
    static_assert(std::size(lets) == 24, "types 55 to 78");
    for (int i = 0; i < (int)std::size(lets); i++) set(55 + i, lets[i]);
    set(82, redo_rec_id ? a_rec_id : nullptr, A_IGNORE_RESULT);
    set(83, redo_encry_blk);
    set(86, redo_alloc_undo_head, A_IGNORE_RESULT);
    set(87, redo_free_undo_head, A_IGNORE_RESULT | A_UNDO_REPAIR);
    set(88, redo_set_undo_head, A_IGNORE_RESULT | A_UNDO_REPAIR);
    set(89, redo_reset_undo_head, A_IGNORE_RESULT | A_UNDO_REPAIR);
    set(90, redo_append_unit, A_IGNORE_RESULT | A_UNDO_REPAIR);
    set(91, redo_alloc_undo_unit, A_IGNORE_RESULT | A_UNDO_REPAIR);
    set(92, redo_free_undo_unit, A_IGNORE_RESULT | A_UNDO_REPAIR);
    set(93, redo_trunc_undo_unit, A_IGNORE_RESULT);
    set(94, redo_undo_blk_link, A_IGNORE_RESULT | A_UNDO_REPAIR);
    set(95, redo_undo_data, A_IGNORE_RESULT | A_UNDO_REPAIR);
    set(96, redo_cre_ov_mgr_store);
    built = true;
    return t;
}

// Types whose records are meant to be applied (a missing applier then means
// "not applied"); the others are passed over.
static bool has_applier(int type) {
    switch (type) {
    case 5: case 9: case 17: case 79: case 80: case 81: case 84: case 85:
        return false;
    default: return type >= 0 && type <= 96;
    }
}

// ---- recovery tables ---------------------------------------------------------------

// A growable array of entries (the lists are short-lived and boot-only).
namespace {
struct EntryList {
    RepairEntry* v = nullptr;
    int32_t n = 0, cap = 0;
    void push(const RepairEntry& e) {
        if (n == cap) {
            cap = cap ? cap * 2 : 256;
            v = (RepairEntry*)mc_realloc_size(g_mem, v, (size_t)cap * sizeof(RepairEntry));
        }
        v[n++] = e;
    }
    int32_t find(uint64_t tid) const {
        for (int32_t i = n - 1; i >= 0; i--)
            if (v[i].tid == tid) return i;
        return -1;
    }
    void remove(int32_t i) {
        memmove(&v[i], &v[i + 1], sizeof(RepairEntry) * (size_t)(n - i - 1));
        n--;
    }
    void clear() {
        if (v) mc_free(v);
        v = nullptr;
        n = cap = 0;
    }
};
// A hash set of 64-bit ids (open addressing, 0 is never an id).
struct IdSet {
    uint64_t* v = nullptr;
    uint32_t cap = 0, n = 0;
    static uint32_t h(uint64_t x) { return (uint32_t)((x * 0x9E3779B97F4A7C15ull) >> 32); }
    bool has(uint64_t x) const {
        if (!cap) return false;
        for (uint32_t i = h(x) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            if (v[i] == x) return true;
            if (v[i] == 0) return false;
        }
    }
    void add(uint64_t x) {
        if (x == 0 || has(x)) return;
        if ((n + 1) * 2 > cap) {
            uint32_t oc = cap;
            uint64_t* ov = v;
            cap = cap ? cap * 2 : 1024;
            v = (uint64_t*)mc_alloc_size(g_mem, (size_t)cap * 8);
            memset(v, 0, (size_t)cap * 8);
            n = 0;
            for (uint32_t i = 0; i < oc; i++)
                if (ov[i]) add(ov[i]);
            if (ov) mc_free(ov);
        }
        for (uint32_t i = h(x) & (cap - 1);; i = (i + 1) & (cap - 1))
            if (v[i] == 0) {
                v[i] = x;
                n++;
                return;
            }
    }
    void clear() {
        if (v) mc_free(v);
        v = nullptr;
        cap = n = 0;
    }
};
}  // namespace

enum { COMMIT_RING = 10240 };
static EntryList uncommit_tab;
static RepairEntry* commited_ltab;
static IdSet commited_all;   // every replayed commit (local ids)
// Every replayed commit of a proxy (its root on another node), however many:
// each is told to its root's node, whose recovery keeps the root's commit.
static EntryList commited_proxies;
static IdSet commited_mtab;  // root ids committed at this node
static pthread_mutex_t cmt_tab_lock = PTHREAD_MUTEX_INITIALIZER;
int64_t commited_num;
uint64_t max_repair_tid;
bool use_undo_repair;
bool use_redo_repair;

int32_t uncommit_count() { return uncommit_tab.n; }

void set_mtrans_commit(uint64_t root_tid) {
    pthread_mutex_lock(&cmt_tab_lock);
    commited_mtab.add(root_tid);
    pthread_mutex_unlock(&cmt_tab_lock);
}

bool chk_mtrans_commit(uint64_t root_tid) {
    pthread_mutex_lock(&cmt_tab_lock);
    bool r = commited_mtab.has(root_tid);
    pthread_mutex_unlock(&cmt_tab_lock);
    return r;
}

void remove_act_trans(uint64_t tid) {
    int32_t i = uncommit_tab.find(tid);
    if (i >= 0) uncommit_tab.remove(i);
}

static void clear_row_num_notes();

void clean_repair() {
    uncommit_tab.clear();
    if (commited_ltab) mc_free(commited_ltab);
    commited_ltab = nullptr;
    commited_all.clear();
    commited_proxies.clear();
    pthread_mutex_lock(&cmt_tab_lock);
    commited_mtab.clear();
    pthread_mutex_unlock(&cmt_tab_lock);
    commited_num = 0;
    use_undo_repair = use_redo_repair = false;
    clear_row_num_notes();
}

// Row counts that replayed commit-time records (77) set. The counts change
// only at commit, so a transaction's undo holds nothing for them: one killed
// between its record 77 and its commit record, and rolled back from its
// undo, has its changes taken back from these notes. A transaction seen
// committed drops its notes.
namespace {
struct CountNote {
    uint64_t tid;
    uint32_t store_id;
    int32_t change;
};
CountNote* count_notes;
int32_t count_note_n, count_note_cap;
}  // namespace

static void note_row_num(const void* rec) {
    XRowNum r;
    memcpy(&r, rec, sizeof r);
    if (count_note_n == count_note_cap) {
        count_note_cap = count_note_cap ? count_note_cap * 2 : 256;
        count_notes = (CountNote*)mc_realloc_size(g_mem, count_notes, (size_t)count_note_cap * sizeof(CountNote));
    }
    count_notes[count_note_n++] = CountNote{r.tid, r.store_id, r.change};
}

// A commit record follows its transaction's records 77 closely: the newest
// notes are searched.
static void forget_row_nums(uint64_t tid) {
    int32_t k = count_note_n - 64 > 0 ? count_note_n - 64 : 0;
    for (int32_t i = count_note_n - 1; i >= k; i--)
        if (count_notes[i].tid == tid) {
            memmove(&count_notes[i], &count_notes[i + 1], sizeof(CountNote) * (size_t)(count_note_n - i - 1));
            count_note_n--;
        }
}

// The counts of a transaction just rolled back from its undo. The new count
// is logged as a record 77 of its own, so that a later replay (a recovery
// killed before the transaction's head is reset) ends on it; that replay
// notes both changes, which then take each other back.
static void take_back_row_nums(uint64_t tid) {
    for (int32_t i = 0; i < count_note_n; i++) {
        CountNote& c = count_notes[i];
        if (c.tid != tid) continue;
        if (Store* s = get_store(c.store_id)) {
            s->row_num -= c.change;
            save_store_ctl(s, false, false);
            xlog_reg_row_num(tid, c.store_id, s->row_num, -c.change);
        }
        c.tid = 0;
    }
}

static void clear_row_num_notes() {
    if (count_notes) mc_free(count_notes);
    count_notes = nullptr;
    count_note_n = count_note_cap = 0;
}

static uint64_t u64_at(const void* p, int off) {
    uint64_t v;
    memcpy(&v, (const char*)p + off, 8);
    return v;
}

static void on_begin(const void* rec) {
    const XTransBegin* b = (const XTransBegin*)rec;
    if (b->l_tid > max_repair_tid) max_repair_tid = b->l_tid;
    if (uncommit_tab.find(b->l_tid) >= 0) return;
    uncommit_tab.push(RepairEntry{b->r_nid, b->r_tid, b->l_tid});
}

static void on_commit(const void* rec) {
    uint64_t tid = u64_at(rec, 32);
    commited_all.add(tid);
    // Every replayed commit, its begin record replayed or not, answers the
    // other nodes' questions: a root's (call 16 asks it), a proxy's (told to
    // its root's node, call 15).
    uint16_t r_nid;
    memcpy(&r_nid, (const char*)rec + 16, 2);
    if (r_nid == 0 || r_nid == (uint16_t)my_node_id)
        set_mtrans_commit(tid);
    else
        commited_proxies.push(RepairEntry{r_nid, u64_at(rec, 24), tid});
    forget_row_nums(tid);
    int32_t i = uncommit_tab.find(tid);
    if (i < 0) return;
    if (!commited_ltab) commited_ltab = (RepairEntry*)mc_alloc_size(g_mem, sizeof(RepairEntry) * COMMIT_RING);
    commited_ltab[commited_num % COMMIT_RING] = uncommit_tab.v[i];
    commited_num++;
    uncommit_tab.remove(i);
}

// Set when the last record met had no applier linked: only the code that
// applies a kind writes it, so the log is damaged or was written by another
// build, and the roll-forward stops whatever exit_when_redo_err says.
static bool applier_missing;

bool do_redo_item(void* rec) {
    applier_missing = false;
    uint16_t type;
    memcpy(&type, rec, 2);
    if (type == XTYPE_BEGIN) {
        on_begin(rec);
        return true;
    }
    if (type == XTYPE_COMMIT) {
        on_commit(rec);
        return true;
    }
    if (type >= 100 && type <= 113) {
        use_redo_repair = true;
        return true;
    }
    // A kind outside the table is not a record this system writes.
    if (type > 113 || (type > 96 && type < 100)) lm_raise(3, ERR_UNKNOW_NODE, (int)type);
    if (!has_applier(type)) return true;
    if (type == XTYPE_ROW_NUM) note_row_num(rec);
    const Dispatch& d = dispatch_tab()[type];
    if (d.flags & A_UNDO_REPAIR) use_undo_repair = true;
    if (!d.fn) {
        applier_missing = true;
        return false;
    }
    int r = d.fn(rec);
    return (d.flags & A_IGNORE_RESULT) || r != 0;
}

// ---- roll-forward ------------------------------------------------------------------

static void say(const char* text) {
    fputs(get_xmsg(text, false), stdout);
    fflush(stdout);
}

// Ends the process after a recovery failure (status 3).
[[noreturn]] static void repair_exit(const char* kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void repair_exit(const char* kind, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    reg_sys_event(kind, "SYSTEM", "", "%s", text);
    printf("%s %s\r\n", kind, text);
    fflush(stdout);
    sys_exit(3);
}

struct XGrpMark {
    uint16_t type;
    uint16_t pad;
    uint32_t check;
    uint8_t hdr[8];
    uint32_t grp_id;
    uint32_t total;
};

// Whether the group opened at the record just read (ending at pos) is whole.
bool redo_group_whole(const void* begin, uint32_t len, uint64_t pos) {
    if (len < sizeof(XGrpMark)) return false;
    XGrpMark b;
    memcpy(&b, begin, sizeof b);
    uint64_t e = pos + b.total;
    void* end = read_x(1, e);
    if (!end) return false;
    // The end record's length: what it read to, less its body's start and
    // its trailing length word.
    if (e - (pos + b.total) < sizeof(XGrpMark) + 4) {
        mc_free(end);
        return false;
    }
    XGrpMark m;
    memcpy(&m, end, sizeof m);
    mc_free(end);
    return m.type == XTYPE_GRP_END && m.grp_id == b.grp_id && m.total == b.total;
}

bool redo_limit_reached(RedoLimit& l, const void* rec, uint32_t len) {
    if (len < 2) return false;
    uint16_t type;
    memcpy(&type, rec, 2);
    // A begin or commit record too short for its fields carries no time or
    // number: it neither moves nor reaches the limit.
    if (type == XTYPE_BEGIN) {
        if (len < sizeof(XTransBegin)) return false;
        int64_t when;
        memcpy(&when, (const char*)rec + offsetof(XTransBegin, time_us), 8);
        if (when > l.begin_time) l.begin_time = when;
        return false;
    }
    if (type != XTYPE_COMMIT || (l.stop_time == 0 && l.stop_tid == 0) || len < 40) return false;
    int64_t when;
    uint64_t tid;
    memcpy(&when, (const char*)rec + 8, 8);
    memcpy(&tid, (const char*)rec + 32, 8);
    if (when <= 0) when = l.begin_time;
    return (l.stop_time > 0 && when > 0 && (uint64_t)when >= l.stop_time) || (l.stop_tid != 0 && tid > l.stop_tid);
}

int xlog_rollforward(uint64_t stop_time, uint64_t stop_tid) {
    sys_state = 5;
    say("Repairing database\r\n");
    say("Rollforward repairing...");
    reg_sys_event("REPAIR", "SYSTEM", "", "Repairing system");
    max_repair_tid = 0;
    uint64_t p = xlog_wrt_pos;
    Thd* t = curr_thd();
    RedoLimit limit;
    limit.stop_time = stop_time;
    limit.stop_tid = stop_tid;
    int why = RF_END;
    for (;;) {
        uint64_t q = p;
        void* rec;
        try {
            rec = read_x(1, q);
        } catch (LMEx&) {
            repair_exit("REPAIR_CRASH", "XPOS=%lu,XTYPE=%d", (unsigned long)p, -1);
        }
        if (!rec) break;
        uint16_t type;
        memcpy(&type, rec, 2);
        // A limit stops the replay before the first commit past it: what
        // follows stays out, and the transactions open there are rolled back.
        uint32_t len = (uint32_t)(q - p - 4);
        if (redo_limit_reached(limit, rec, len)) {
            mc_free(rec);
            why = RF_LIMIT;
            break;
        }
        if (type == XTYPE_COMMIT && len >= 16) {
            int64_t when;
            memcpy(&when, (const char*)rec + 8, 8);
            redo_seen_commit_time(when);
        }
        if (type == XTYPE_GRP_BEGIN) {
            bool whole;
            try {
                whole = redo_group_whole(rec, len, q);
            } catch (LMEx&) {
                whole = false;
            }
            if (!whole) {
                mc_free(rec);
                why = RF_GROUP;
                break;
            }
        }
        int32_t mark = t ? t->res_num : 0;
        bool ok;
        try {
            ok = do_redo_item(rec);
        } catch (LMEx& e) {
            (void)mark;
            if (t) FreeAllRs(t);
            if (!(e.level == 7 && e.idx == ERR_BLK_ERROR && clu_node_num > 1))
                repair_exit("REPAIR_CRASH", "XPOS=%lu,XTYPE=%d", (unsigned long)p, (int)type);
            ok = true;
        }
        mc_free(rec);
        if (!ok) {
            reg_sys_event("REPAIR_ERR", "SYSTEM", "", "XPOS=%lu,XTYPE=%d", (unsigned long)p, (int)type);
            if (exit_when_redo_err || applier_missing)
                repair_exit("REPAIR_ERR", "XPOS=%lu,XTYPE=%d", (unsigned long)p, (int)type);
        }
        p = q;
    }
    set_curr_xpos(p);
    check_all_spaces();
    flush_redo_log(0);
    if (g_ctl_var.next_tid <= max_repair_tid) g_ctl_var.next_tid = max_repair_tid + 1;
    if (!flush_all_buffs()) repair_exit("REPAIR_CRASH", "XPOS=%lu,XTYPE=%d", (unsigned long)p, -2);
    say("ok.\r\n");
    return why;
}

// ---- rollback --------------------------------------------------------------------

int32_t load_uncommited_trans(RepairEntry** out) {
    EntryList l;
    UndoHead h;
    load_undo_head(0, &h);
    int32_t guard = 0;
    for (int32_t n = h.next; n != 0; n = h.next) {
        if (++guard > 131070) lm_raise(7, ERR_SBLK_ERROR, my_node_id, undo_sys_id, 0);
        load_undo_head(n, &h);
        if (h.trans_id != 0) l.push(RepairEntry{h.root_node, h.root_trans_id, h.trans_id});
    }
    *out = l.v;
    return l.n;
}

// Rolls back one transaction's chain from its head; errors raise. The log's
// newest part may be missing, the kill having come while it was written:
// its last unit's block may still hold another transaction's items (no
// item of this one reached the redo stream), and its newest item may lack
// its later pieces. Neither has a logged change to undo (an item is written
// whole before its change is logged), so the walk starts before them; any
// other item that cannot be read is an error.
static void rollback_head(const UndoHead& h, Thd* t) {
    // The walk's map of moved index-organised rows goes with it.
    struct EndWalk {
        ~EndWalk() { iot_undo_end(); }
    } end_walk;
    // A unit that links to none is the log's first, where its items begin
    // at the head's first_off (earlier logs of its slot wrote before it).
    UndoUnit u;
    load_undo_unit(h.last_unit, u);
    int64_t addr = get_last_undo_pos(u.space_id, u.block_no, h.trans_id, u.link == 0 ? h.first_off : 0);
    if (addr == -1 && u.link > 0) {
        UndoUnit pu;
        load_undo_unit(u.link, pu);
        addr = get_last_undo_pos(pu.space_id, pu.block_no, h.trans_id, pu.link == 0 ? h.first_off : 0);
    }
    bool newest = true;
    while (addr != -1 && addr != 0) {
        uint64_t a = (uint64_t)addr;
        UndoItem* it = (UndoItem*)read_undo_item(a, h.trans_id);
        if (!it && newest && undo_read_cut()) {
            newest = false;
            addr = (int64_t)a;
            continue;
        }
        if (!it) lm_raise(3, ERR_SBLK_ERROR, my_node_id, (int)((uint64_t)addr >> 48), (int)((addr >> 16) & 0xFFFFFFFF));
        newest = false;
        if (t && t->curr_trans) t->curr_trans->l_tid = it->tid;
        try {
            do_undo_item(it, addr);
        } catch (LMEx&) {
            mc_free(it);
            throw;
        }
        addr = it->prev;
        mc_free(it);
    }
}

// Rolls back every listed transaction found in the used list of undo heads,
// and resets (record 89) each head that still names a transaction once that
// transaction is settled: rolled back, or committed with its reset lost.
// The resets make the repair safe to repeat after a kill at any moment:
// a transaction whose rollback is in the redo stream before its reset is
// never rolled back again, and once the repair's checkpoint is saved no
// head names a transaction whose commit record lies before it (a later
// roll-forward would not replay that commit and would undo the transaction).
static void undo_log_rollback() {
    Thd* t = curr_thd();
    UndoHead h;
    load_undo_head(0, &h);
    int32_t guard = 0;
    for (int32_t n = h.next; n != 0; n = h.next) {
        if (++guard > 131070) repair_exit("REPAIR_CRASH", "undo head list loops at %d", n);
        load_undo_head(n, &h);
        if (h.trans_id == 0) continue;
        try {
            if (uncommit_tab.find(h.trans_id) >= 0) {
                rollback_head(h, t);
                take_back_row_nums(h.trans_id);
            }
            reset_undo_head(n);
        } catch (LMEx&) {
            repair_exit("REPAIR_CRASH", "TRANS=%lu,UNDO_HEAD=%d,UNIT=%d", (unsigned long)h.trans_id, n, h.last_unit);
        }
    }
}

// Rollback from the redo stream, newest record first.
static void redo_log_rollback() {
    struct EndWalk {
        ~EndWalk() { iot_undo_end(); }
    } end_walk;
    Thd* t = curr_thd();
    uint64_t p = xlog_wrt_pos;
    while (uncommit_tab.n > 0) {
        uint64_t q = p;
        void* rec;
        try {
            rec = read_x(-1, q);
        } catch (LMEx&) {
            repair_exit("REPAIR_CRASH", "XPOS=%lu,XTYPE=%d", (unsigned long)p, -1);
        }
        if (!rec) break;
        uint16_t type;
        memcpy(&type, rec, 2);
        if (type == XTYPE_BEGIN) {
            const XTransBegin* b = (const XTransBegin*)rec;
            int32_t i = uncommit_tab.find(b->l_tid);
            if (i >= 0) {
                uncommit_tab.remove(i);
                // A commit record, so that a later recovery does not undo it again.
                TransCtl c = {};
                c.r_nid = b->r_nid;
                c.r_tid = b->r_tid;
                c.l_tid = b->l_tid;
                xlog_reg_trans_commit(&c, false);
            }
        } else if (type == XTYPE_COMMIT) {
            remove_act_trans(u64_at(rec, 32));
        } else if ((type == XTYPE_ROW_NUM && uncommit_tab.find(u64_at(rec, 16)) >= 0) ||
                   (type >= 100 && type <= 113 && uncommit_tab.find(u64_at(rec, 24)) >= 0)) {
            uint64_t tid = type == XTYPE_ROW_NUM ? u64_at(rec, 16) : u64_at(rec, 24);
            if (t && t->curr_trans) t->curr_trans->l_tid = tid;
            try {
                do_undo_item((UndoItem*)rec, (int64_t)q);
            } catch (LMEx&) {
                mc_free(rec);
                repair_exit("REPAIR_CRASH", "TRANS=%lu,XPOS=%lu,XTYPE=%d", (unsigned long)tid, (unsigned long)q,
                            (int)type);
            }
        }
        mc_free(rec);
        p = q;
    }
    if (t && t->curr_trans) {
        t->curr_trans->l_tid = 0;
        tx_model->clean_trans(t->curr_trans);
    }
}

// Marks an unfinished transaction as finished without undoing it: its
// row-count changes stay and a commit record ends it for a later recovery.
static void keep_commit(const RepairEntry& e) {
    forget_row_nums(e.tid);
    TransCtl c = {};
    c.r_nid = e.root_node;
    c.r_tid = e.root_tid;
    c.l_tid = e.tid;
    xlog_reg_trans_commit(&c, false);
    commited_all.add(e.tid);
}

// Whether another node of a multi-node cluster can be asked: this node has
// joined, the cluster is still starting.
static bool settle_with_cluster() {
    return &clu_node_num && clu_node_num > 1 && my_proc_stage >= 1 && clu_proc_stage < 2;
}

// This node joins a cluster that runs: its start rolls back alone.
static bool joins_running_cluster() { return &clu_node_num && clu_node_num > 1 && clu_proc_stage >= 2; }

static bool other_alive(uint16_t n) {
    return n != 0 && n != (uint16_t)my_node_id && (int32_t)n <= max_node_num && clu_nodes &&
           clu_nodes[n - 1].node_id == n && clu_nodes[n - 1].state == NODE_ALIVE;
}

// The commits the nodes settle at a cluster start: every replayed proxy
// commit is told to its root's node (remote call 15), behind a barrier;
// behind another, every unfinished proxy asks its root's node whether the
// root committed (call 16) and is kept when it did.
static void settle_cluster_commits() {
    cluster_barrier(BARR_START);
    if (rfc_set_mtrans_commit)
        for (int32_t i = 0; i < commited_proxies.n; i++) {
            const RepairEntry& e = commited_proxies.v[i];
            if (other_alive(e.root_node)) rfc_set_mtrans_commit(e.root_node, e.root_tid);
        }
    cluster_barrier(BARR_START);
    if (rfc_chk_mtrans_commit)
        for (int32_t i = uncommit_tab.n - 1; i >= 0; i--) {
            RepairEntry e = uncommit_tab.v[i];
            if (!other_alive(e.root_node) || !rfc_chk_mtrans_commit(e.root_node, e.root_tid)) continue;
            uncommit_tab.remove(i);
            keep_commit(e);
        }
    cluster_barrier(BARR_START);
}

// A node that joins a running cluster: each unfinished proxy whose root's
// node is alive asks that node whether the root committed (call 16 naming
// the root's node itself: a node remembers its own last commits with
// proxies). A proxy whose root committed is kept with the root's clock;
// its commit record had not reached this node's disk before the kill, and
// rolling it back would undo a commit the client was told of (on a copy
// kept only here, lost). A root that cannot tell (its node restarted since,
// or committed too many times since) counts as not committed: the proxy is
// rolled back, and the copies it changes are shipped again from their
// major copies (mark_copies_rolled_back).
static void ask_live_roots() {
    if (!rfc_chk_proxy_commit) return;
    for (int32_t i = uncommit_tab.n - 1; i >= 0; i--) {
        RepairEntry e = uncommit_tab.v[i];
        uint64_t clock = 0;
        if (!other_alive(e.root_node) || !rfc_chk_proxy_commit(e.root_node, e.root_node, e.root_tid, &clock))
            continue;
        uncommit_tab.remove(i);
        keep_commit(e);
        if (clock && tx_model->model == 2) reg_trans_commit(e.tid, clock);
        reg_sys_trace("UndoMaint", "trans %lu kept: its root (node %d, trans %lu) committed", (unsigned long)e.tid,
                      (int)e.root_node, (unsigned long)e.root_tid);
    }
}

// A root of this node whose commit record never reached the disk while a
// proxy of it committed (the proxies commit beside the root's record): a
// proxy's node told so (call 15, commited_mtab), and the root is kept, not
// rolled back, whatever the number of commits since the checkpoint.
static void keep_roots_of_committed_proxies() {
    for (int32_t i = uncommit_tab.n - 1; i >= 0; i--) {
        RepairEntry e = uncommit_tab.v[i];
        bool root_here = e.root_node == 0 || e.root_node == (uint16_t)my_node_id;
        if (!root_here || !chk_mtrans_commit(e.tid)) continue;
        uncommit_tab.remove(i);
        keep_commit(e);
        reg_sys_trace("UndoMaint", "trans %lu kept: a proxy of it committed", (unsigned long)e.tid);
    }
}

// A node joining a running cluster rolls back its unfinished transactions
// without asking their roots (the nodes settle commits at a cold start
// only), so a proxy whose root committed is undone on this node's copies.
// Every copy here is invalid in its record since this node's death and is
// repaired from its major copy, but the repair takes a copy whose change
// number equals the major's as equal and ships nothing (a copy behind,
// STO_BEHIND, as the start marks the others later), and each undone item
// advanced the copy's number: the copy left without a committed row could
// meet the major's number. A copy of a store kept on other nodes that the
// rollback changed is marked invalid here, not behind; its repair ships it
// whatever its number.
namespace {
struct CopyLsn {
    uint32_t store_no;
    uint64_t lsn;
};

template <class F>
void each_mirrored_store(F f) {
    for (int32_t bn = 0; bn < store_batch_num; bn++) {
        Store* batch = store_batch_tab[bn];
        if (!batch) continue;
        for (int32_t i = 0; i < 65536; i++) {
            Store* s = &batch[i];
            if (!s->space_id || !s->gsto_no || store_is_tmp(s) || (!s->mirror_nid1 && !s->mirror_nid2)) continue;
            // A copy invalid only as behind (an earlier start marked it)
            // too: its change number must not speak for it either once the
            // rollback changed its rows.
            int st = store_state(s);
            if (st == COPY_MAJOR || st == COPY_COPY || (st == COPY_INVALID && (s->store_flags & STO_BEHIND))) f(s);
        }
    }
}

std::vector<CopyLsn> copies_before_rollback() {
    std::vector<CopyLsn> v;
    if (joins_running_cluster()) each_mirrored_store([&](Store* s) { v.push_back({s->store_no, s->lsn}); });
    return v;
}

void mark_copies_rolled_back(const std::vector<CopyLsn>& before) {
    for (const CopyLsn& c : before) {
        Store* s = get_store(c.store_no);
        if (!s || s->lsn == c.lsn) continue;
        reg_sys_trace("UndoMaint", "store %u of gstore %u changed by the rollback (lsn %lu to %lu): invalid",
                      c.store_no, s->gsto_no, (unsigned long)c.lsn, (unsigned long)s->lsn);
        set_store_state(c.store_no, COPY_INVALID);
    }
}
}  // namespace

void xlog_rollback() {
    if (skip_boot_rollback) {
        say("skip rollback repairing \r\n");
        reg_sys_trace("UndoMaint", "skip rollback repairing");
        return;
    }
    int32_t named = 0;  // heads naming a transaction
    if ((!use_redo_repair && undo_sys_space) || use_undo_repair) {
        reg_sys_trace("UndoMaint", "redo uncommit num %d", uncommit_tab.n);
        RepairEntry* v = nullptr;
        int32_t n;
        try {
            n = load_uncommited_trans(&v);
        } catch (LMEx&) {
            repair_exit("REPAIR_CRASH", "undo heads cannot be read");
        }
        uncommit_tab.clear();
        // A head that still names a transaction whose commit was replayed
        // (its reset did not reach the disk) is not rolled back.
        for (int32_t i = 0; i < n; i++)
            if (!commited_all.has(v[i].tid)) uncommit_tab.push(v[i]);
        if (v) mc_free(v);
        named = n;
        reg_sys_trace("UndoMaint", "undo uncommit num %d", uncommit_tab.n);
        if (uncommit_tab.n > 0) use_undo_repair = true;
    }
    if (settle_with_cluster()) settle_cluster_commits();
    if (joins_running_cluster()) ask_live_roots();
    keep_roots_of_committed_proxies();
    printf(get_xmsg("%d transaction will be rollbacked.\r\n", false), (int)uncommit_tab.n);
    say("Rollback repairing...");
    if (uncommit_tab.n > 0 || named > 0) {
        if (uncommit_tab.n > 0) g_ctl_var.next_tid++;
        int32_t saved = sys_state;
        sys_state = 5;
        std::vector<CopyLsn> before = copies_before_rollback();
        if (named > 0)
            undo_log_rollback();
        else
            redo_log_rollback();
        sys_state = saved;
        mark_copies_rolled_back(before);
    }
    // Every transaction is settled: the stores whose rows the roll-forward
    // changed are counted from their rows (a kept transaction's count
    // records may have been lost with its commit record; a store is one
    // chunk at most).
    if (int wrong = heap_recount_replayed())
        reg_sys_trace("UndoMaint", "%d stores recounted after the roll-forward", wrong);
    flush_store_ctls(false);
    if (!flush_all_buffs()) repair_exit("REPAIR_CRASH", "buffers cannot be written after rollback");
    flush_redo_log(0);
    g_ctl_var.chkpt_xpos = xlog_wrt_pos;
    save_ctl();
    uncommit_tab.clear();
    say("ok.\r\n");
}
