// The head and unit tables of the undo system space.
//
// Head table: blocks 0..513, 255 heads of 32 bytes per block from byte 12.
// Heads 0 and 1 are sentinels: head 0's next starts the used list, head 1's
// next the free list. Unit table: blocks 514 upward, 511 entries of 16 bytes
// per block; unit 0's link starts the free list. Unit u stands for block
// u / n of undo data tablespace u % n.
//
// A head:  free --alloc_undo_head--> in use --set_undo_head--> in use
//          in use --reset_undo_head--> reset (trans_id 0, kept in the used list)
//          in use / reset --free_undo_head--> free
// A unit:  free --alloc_undo_unit--> in a log's chain --trunc_undo_unit--> chain cut
//          in a chain --free_undo_unit--> free
// Invariants:
//   1. Every change is registered as a redo record (86 to 93) while the blocks
//      it describes are locked, and each record carries absolute values, so
//      replaying it once or twice gives the same tables.
//   2. Head allocation and freeing hold block 0 (both sentinels) for their
//      whole duration; unit allocation and freeing hold block 514. Other
//      blocks are locked only after the sentinel block: no deadlock.
//   3. undo_unit_num never exceeds 2^31 - 1 and every unit names a block that
//      exists in its tablespace.
#include <cstring>
#include <unistd.h>

#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "transaction/redo.h"
#include "transaction/undo.h"

int32_t undo_unit_num;
volatile bool undo_log_ok;
static pthread_mutex_t undo_append_mutex = PTHREAD_MUTEX_INITIALIZER;

enum { ERR_NO_UNDO_HEAD = 24, ERR_UNDO_EXTEND = 826 };
static const int64_t MB = 1 << 20;

static inline int32_t heads_per_blk() { return (g_blk_size - 12) / 32; }
static inline int32_t units_per_blk() { return (g_blk_size - 12) / 16; }
static inline int32_t head_blk(int32_t h) { return h / heads_per_blk(); }
static inline int32_t unit_blk(int32_t u) { return UNDO_UNIT_OFF + u / units_per_blk(); }
static void unit_entry(int32_t u, UndoUnit* e, int32_t last);

bool use_undo_log() { return g_use_undo_space && undo_sys_space != nullptr; }

[[noreturn]] static void blk_error(int32_t space, int32_t blk) {
    lm_raise(7, ERR_SBLK_ERROR, my_node_id, space, blk);
    __builtin_unreachable();
}

static Buffer* xlock(int32_t space, int32_t blk, int32_t flags = 0) {
    Buffer* b = lock_space_buff(space, blk, LOCK_X, flags);
    if (!b) blk_error(space, blk);
    return b;
}

// The blocks of the undo system space one change holds, each locked once,
// released in reverse order on every path.
namespace {
struct BlkSet {
    Buffer* bufs[4];
    int n = 0;
    Buffer* get(int32_t blk) {
        for (int i = 0; i < n; i++)
            if (bufs[i]->blk_sn == blk) return bufs[i];
        Buffer* b = xlock(undo_sys_id, blk);
        bufs[n++] = b;
        return b;
    }
    void stamp(uint64_t pos) {
        for (int i = 0; i < n; i++)
            if (pos > bufs[i]->redo_pos) bufs[i]->redo_pos = pos;
    }
    void release() {
        while (n > 0) unlock_buff(bufs[--n], 0, true);
    }
    ~BlkSet() { release(); }
};
}  // namespace

static UndoHead* head_in(Buffer* b, int32_t h) {
    return (UndoHead*)(b->frame + 12 + (h % heads_per_blk()) * 32);
}
static UndoHead* head_at(BlkSet& s, int32_t h) { return head_in(s.get(head_blk(h)), h); }
static UndoUnit* unit_in(Buffer* b, int32_t u) {
    return (UndoUnit*)(b->frame + 12 + (u % units_per_blk()) * 16);
}
static UndoUnit* unit_at(BlkSet& s, int32_t u) { return unit_in(s.get(unit_blk(u)), u); }

static void write_units(BlkSet* held, int32_t from, int32_t to, bool fresh, uint64_t pos) {
    int32_t g = units_per_blk();
    for (int32_t u = from; u < to;) {
        int32_t blk = unit_blk(u);
        bool own = !(held && blk == UNDO_UNIT_OFF);
        Buffer* b = own ? xlock(undo_sys_id, blk, fresh && u % g == 0 ? LBF_NEW : 0) : held->get(blk);
        for (; u < to && unit_blk(u) == blk; u++) unit_entry(u, unit_in(b, u), to);
        if (pos > b->redo_pos) b->redo_pos = pos;
        if (own) unlock_buff(b, 0, true);
    }
}

// Bounds of numbers read from the tables or from a record: a damaged value
// is an error, never a write outside the tables.
static void check_head(int32_t h) {
    if (h < 0 || h >= UNDO_UNIT_OFF * heads_per_blk()) lm_raise(7, ERR_SBLK_ERROR, my_node_id, undo_sys_id, h);
}
static int32_t space_mb(Tablespace* ts);
// Before the tables are formatted (during replay) the bound is what the
// undo system space can hold.
static int64_t unit_bound() {
    if (__atomic_load_n(&undo_log_ok, __ATOMIC_ACQUIRE) || !undo_sys_space) return undo_unit_num;
    int64_t blocks = (int64_t)space_mb(undo_sys_space) * ((1 << 20) / g_blk_size);
    int64_t cap = (blocks - UNDO_UNIT_OFF) * units_per_blk();
    return cap > undo_unit_num ? cap : undo_unit_num;
}
static void check_unit(int32_t u) {
    if (u < 0 || u >= unit_bound()) lm_raise(7, ERR_SBLK_ERROR, my_node_id, undo_sys_id, u);
}

static void unit_entry(int32_t u, UndoUnit* e, int32_t last) {
    int32_t n = undo_space_num > 0 ? undo_space_num : 1;
    e->unit_no = u;
    e->link = u + 1 < last ? u + 1 : 0;
    Tablespace* ts = undo_spaces[u % n];
    e->space_id = ts ? ts->id : 0;
    e->block_no = u / n;
}

// Writes entries [from, to) of the unit table as a run of free units. A
// caller holding the sentinel block passes its set, which serves that block.
namespace {
struct BlkSet;
}
static void write_units(BlkSet* held, int32_t from, int32_t to, bool fresh, uint64_t pos);

// ---- redo records ------------------------------------------------------------

#pragma pack(push, 1)
struct XAllocUndoHead {  // 86
    uint16_t type;
    uint8_t hdr[14];
    uint64_t trans_id;
    uint64_t root_trans_id;
    uint16_t root_node;
    uint16_t first_off;  // the head's first_off
    int32_t head;
    int32_t free_first;
    int32_t used_first;
    int32_t last_unit;
    int32_t pad2;
};
struct XFreeUndoHead {  // 87
    uint16_t type;
    uint8_t hdr[14];
    int32_t head, prev, next, free_first;
};
struct XSetUndoHead {  // 88
    uint16_t type;
    uint8_t hdr[14];
    int32_t head;
    UndoHead img;
    int32_t pad;
};
struct XResetUndoHead {  // 89
    uint16_t type;
    uint8_t hdr[14];
    int32_t head, pad;
};
struct XAppendUndoUnit {  // 90
    uint16_t type;
    uint8_t hdr[14];
    int32_t before, after;
};
struct XAllocUndoUnit {  // 91
    uint16_t type;
    uint8_t hdr[14];
    int32_t unit, free_first, link, pad;
};
struct XFreeUndoUnit {  // 92
    uint16_t type;
    uint8_t hdr[14];
    int32_t unit, free_first;
};
struct XTruncUndoUnit {  // 93
    uint16_t type;
    uint8_t hdr[14];
    int32_t unit, space_id, block_no, pad;
};
#pragma pack(pop)
static_assert(sizeof(XAllocUndoHead) == 56 && sizeof(XFreeUndoHead) == 32 && sizeof(XSetUndoHead) == 56 &&
              sizeof(XResetUndoHead) == 24 && sizeof(XAppendUndoUnit) == 24 && sizeof(XAllocUndoUnit) == 32 &&
              sizeof(XFreeUndoUnit) == 24 && sizeof(XTruncUndoUnit) == 32,
              "undo table records");

template <class R>
static R rec(uint16_t type) {
    R r;
    memset(&r, 0, sizeof r);
    r.type = type;
    return r;
}

// ---- formatting at start -------------------------------------------------------

static int32_t space_mb(Tablespace* ts) {
    int64_t sz = 0;
    for (DataFile* f = ts ? ts->files : nullptr; f; f = f->next) sz += f->size;
    return (int32_t)(sz / MB);
}

static int32_t round8(int64_t mb) { return (int32_t)((mb + 7) / 8 * 8); }

// MiB the undo system space needs for a unit count.
static int64_t sys_space_mb(int64_t units) {
    int64_t blocks = UNDO_UNIT_OFF + (units + units_per_blk() - 1) / units_per_blk();
    return (blocks * g_blk_size + MB - 1) / MB;
}

// Tests set it to stop the formatting after a head block (its number).
void (*undo_format_hook)(int32_t blk) = nullptr;

// Formats head block blk: every head zeroed, the free list running column
// by column (2, 255, 510, ..., then 3, 256, ...), the used list empty.
static void format_head_blk(int32_t blk) {
    int32_t H = heads_per_blk();
    int32_t last = UNDO_UNIT_OFF - 1;
    Buffer* b = xlock(undo_sys_id, blk, LBF_NEW);
    memset(b->frame + 12, 0, (size_t)H * 32);
    for (int32_t k = 0; k < H; k++) {
        int32_t h = blk * H + k;
        UndoHead* e = head_in(b, h);
        if (blk == 0) {
            if (k == 0) continue;
            e->next = k == 1 ? 2 : H + (k - 2);
        } else if (blk < last) {
            e->next = h + H;
        } else {
            e->next = k < H - 3 ? k + 3 : k < H - 1 ? H + k + 1 : 0;
        }
    }
    unlock_buff(b, 0, true);
    if (undo_format_hook) undo_format_hook(blk);
}

// ---- spare units ----------------------------------------------------------------
//
// A unit whose log is over and that links to no other is kept here rather
// than put back on the free list, and the next log's first unit is taken
// from here: both ends of the free list sit in block 514, which every
// transaction's first change and every freed log would lock otherwise. A
// spare unit stays allocated in the table (it left the free list by its
// record 91 and no record puts it back), with no link, owned by no head: a
// restart formats the tables afresh, and recovery reaches units through
// the heads only. It is let go when its log's items may no longer be read,
// exactly as it would have been freed.
static constexpr int SPARE_MAX = 16384;
static pthread_mutex_t spare_lock = PTHREAD_MUTEX_INITIALIZER;
static UndoUnit spare_units[SPARE_MAX];
static int spare_num;

static void drop_spare_units() {
    pthread_mutex_lock(&spare_lock);
    spare_num = 0;
    pthread_mutex_unlock(&spare_lock);
}

bool take_spare_unit(UndoUnit* out) {
    pthread_mutex_lock(&spare_lock);
    bool got = spare_num > 0;
    if (got) *out = spare_units[--spare_num];
    pthread_mutex_unlock(&spare_lock);
    return got;
}

int32_t release_undo_unit(int32_t u) {
    if (u == 0) return 0;
    UndoUnit e;
    load_undo_unit(u, e);
    if (e.link == 0) {
        pthread_mutex_lock(&spare_lock);
        bool kept = spare_num < SPARE_MAX;
        if (kept) spare_units[spare_num++] = e;
        pthread_mutex_unlock(&spare_lock);
        if (kept) {
            if (e.space_id > 0) clr_buff_dirty(e.space_id, e.block_no);
            return 0;
        }
    }
    return free_undo_unit(u, true);
}

static uint32_t tables_gen = 1;
uint32_t undo_tables_gen() { return __atomic_load_n(&tables_gen, __ATOMIC_ACQUIRE); }

void init_undo_spaces() {
    if (!undo_sys_space) lm_raise(3, ERR_SPACE_NO_EXIST, "UNDO_SYS");
    // Heads kept by transaction slots and spare units name the tables
    // formatted before.
    __atomic_add_fetch(&tables_gen, 1, __ATOMIC_ACQ_REL);
    drop_spare_units();
    int32_t n = undo_space_num;
    if (n <= 0) lm_raise(3, ERR_SPACE_NO_EXIST, "UNDO1");
    int64_t per_space = (int64_t)def_undo_space_size * (MB / g_blk_size);
    if (per_space * n > INT32_MAX) {
        // Unit numbers are 32-bit: such a configuration cannot be described.
        lm_raise(3, ERR_UNDO_EXTEND);
    }
    // The formatting registers no redo, and a kill can stop it with any
    // mixture of old and new blocks on disk; the next start's recovery then
    // walks the used list from head 0. Block 0, with an empty used list,
    // therefore reaches the disk before anything else changes: from then on
    // the walk finds no head, whatever the other blocks hold.
    format_head_blk(0);
    if (!flush_space_buffs(undo_sys_space)) blk_error(undo_sys_id, 0);
    // The data tablespaces back to their configured size; when one cannot be
    // resized every one goes back to the size the first had, and the unit
    // table then describes that size, so every unit names a block that exists.
    int32_t first_mb = space_mb(undo_spaces[0]);
    int32_t size_mb = def_undo_space_size;
    bool failed = false;
    for (int i = 0; i < n && !failed; i++) {
        Tablespace* ts = undo_spaces[i];
        if (!ts || ts == undo_sys_space) continue;
        try {
            if (!trunc_undo_space(ts, size_mb)) failed = true;
        } catch (LMEx1&) {
            failed = true;
        }
    }
    if (failed) {
        reg_sys_trace("UndoMaint", "undo tablespaces back to %d MB", first_mb);
        size_mb = first_mb;
        for (int i = 0; i < n; i++) {
            Tablespace* ts = undo_spaces[i];
            if (!ts || ts == undo_sys_space) continue;
            try {
                trunc_undo_space(ts, first_mb);
            } catch (LMEx1&) {
            }
            if (space_mb(ts) < size_mb) size_mb = space_mb(ts);
        }
    }
    int64_t units = (int64_t)size_mb * (MB / g_blk_size) * n;
    if (units < 2 || units > INT32_MAX) lm_raise(3, ERR_UNDO_EXTEND);
    undo_unit_num = (int32_t)units;

    int32_t sys_mb = round8(sys_space_mb(units));
    if (!trunc_undo_space(undo_sys_space, sys_mb)) lm_raise(3, ERR_UNDO_EXTEND);

    for (int32_t blk = 1; blk < UNDO_UNIT_OFF; blk++) format_head_blk(blk);
    write_units(nullptr, 0, undo_unit_num, true, 0);
    __atomic_store_n(&undo_log_ok, true, __ATOMIC_RELEASE);
}

// ---- heads ---------------------------------------------------------------------

int32_t alloc_undo_head(uint64_t trans_id, uint16_t root_node, uint64_t root_trans_id, int32_t last_unit,
                        uint16_t first_off) {
    BlkSet s;
    UndoHead* h1 = head_at(s, 1);
    int32_t f = h1->next;
    if (f <= 0) {
        s.release();
        lm_raise(3, ERR_NO_UNDO_HEAD);
    }
    check_head(f);
    UndoHead* fh = head_at(s, f);
    UndoHead* h0 = head_at(s, 0);
    int32_t u = h0->next;
    if (u != 0) check_head(u);
    auto r = rec<XAllocUndoHead>(86);
    r.trans_id = trans_id;
    r.root_trans_id = root_trans_id;
    r.root_node = root_node;
    r.first_off = first_off;
    r.head = f;
    r.free_first = fh->next;
    r.used_first = u;
    r.last_unit = last_unit;
    ChangeAhead ahead;  // the used list's next head may be taken after the record
    uint64_t pos = ahead.hold(reg_redo_item(&r, sizeof r));
    head_at(s, 1)->next = r.free_first;
    *head_at(s, f) = UndoHead{trans_id, root_trans_id, root_node, first_off, 0, u, last_unit};
    head_at(s, 0)->next = f;
    if (u != 0) head_at(s, u)->prev = f;
    s.stamp(pos);
    return f;
}

void load_undo_head(int32_t h, UndoHead* out) {
    check_head(h);
    Buffer* b = lock_space_buff(undo_sys_id, head_blk(h), LOCK_S, 0);
    if (!b) blk_error(undo_sys_id, head_blk(h));
    memcpy(out, head_in(b, h), sizeof *out);
    unlock_buff(b, 0, false);
}

// The list changes of freeing h (record 87 and its replay).
static void unlink_head(BlkSet& s, int32_t h, int32_t prev, int32_t next, int32_t free_first) {
    if (prev != 0) check_head(prev);
    if (next != 0) check_head(next);
    UndoHead* e = head_at(s, h);
    e->next = free_first;
    e->prev = 0;
    e->trans_id = 0;
    e->last_unit = 0;
    head_at(s, prev != 0 ? prev : 0)->next = next;
    if (next != 0) head_at(s, next)->prev = prev;
    head_at(s, 1)->next = h;
}

void free_undo_head(int32_t h) {
    check_head(h);
    if (h < 2) return;
    BlkSet s;
    // The block of the list anchors (heads 0 and 1) first, as alloc_undo_head
    // takes it: every change of the lists then locks that block before any
    // other, so two of them can never wait for each other's blocks.
    int32_t free_first = head_at(s, 1)->next;
    UndoHead* e = head_at(s, h);
    auto r = rec<XFreeUndoHead>(87);
    r.head = h;
    r.prev = e->prev;
    r.next = e->next;
    r.free_first = free_first;
    ChangeAhead ahead;  // the neighbours' blocks are taken after the record
    uint64_t pos = ahead.hold(reg_redo_item(&r, sizeof r));
    unlink_head(s, h, r.prev, r.next, r.free_first);
    s.stamp(pos);
}

void set_undo_head(int32_t h, uint64_t trans_id, uint16_t root_node, uint64_t root_trans_id, int32_t last_unit,
                   uint16_t first_off) {
    check_head(h);
    BlkSet s;
    UndoHead* e = head_at(s, h);
    e->first_off = first_off;
    e->trans_id = trans_id;
    e->root_node = root_node;
    e->root_trans_id = root_trans_id;
    e->last_unit = last_unit;
    auto r = rec<XSetUndoHead>(88);
    r.head = h;
    r.img = *e;
    s.stamp(reg_redo_item(&r, sizeof r));
}

uint64_t reset_undo_head(int32_t h, TransCtl* commit, bool strict) {
    check_head(h);
    BlkSet s;
    UndoHead* e = head_at(s, h);
    e->trans_id = 0;
    e->root_node = 0;
    e->root_trans_id = 0;
    auto r = rec<XResetUndoHead>(89);
    r.head = h;
    uint64_t at = commit ? xlog_reg_trans_commit_then(commit, &r, sizeof r, strict) : reg_redo_item(&r, sizeof r);
    s.stamp(at);
    return at;
}

// ---- units ---------------------------------------------------------------------

void append_undo_spaces() {
    pthread_mutex_lock(&undo_append_mutex);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&undo_append_mutex); }
    } unlock_mutex;
    BlkSet s;
    if (unit_at(s, 0)->link > 0) return;  // grown meanwhile by another thread
    int32_t n = undo_space_num;
    int32_t d = space_mb(undo_spaces[0]);
    int64_t t = (int64_t)(d + def_file_step_size) * (MB / g_blk_size) * n;
    if (t > INT32_MAX) {
        s.release();
        lm_raise(3, ERR_UNDO_EXTEND);
    }
    int64_t m = sys_space_mb(t);
    if (space_mb(undo_sys_space) < m) {
        int32_t want = round8(m);
        bool ok = false;
        try {
            ok = trunc_undo_space(undo_sys_space, want) && space_mb(undo_sys_space) == want;
        } catch (LMEx1&) {
        }
        if (!ok) {
            s.release();
            lm_raise(3, ERR_UNDO_EXTEND);
        }
    }
    bool failed = false;
    for (int i = 0; i < n && !failed; i++) {
        Tablespace* ts = undo_spaces[i];
        if (!ts || ts == undo_sys_space) continue;
        try {
            failed = !trunc_undo_space(ts, d + def_file_step_size);
        } catch (LMEx1&) {
            failed = true;
        }
    }
    if (failed) {
        for (int i = 0; i < n; i++) {
            Tablespace* ts = undo_spaces[i];
            if (!ts || ts == undo_sys_space) continue;
            try {
                trunc_undo_space(ts, d);
            } catch (LMEx1&) {
            }
        }
        s.release();
        lm_raise(3, ERR_UNDO_EXTEND);
    }
    int32_t old = undo_unit_num;
    auto r = rec<XAppendUndoUnit>(90);
    r.before = old;
    r.after = (int32_t)t;
    ChangeAhead ahead;  // the new units' blocks are taken after the record
    uint64_t pos = ahead.hold(reg_redo_item(&r, sizeof r));
    s.stamp(pos);
    write_units(&s, old, (int32_t)t, true, pos);
    unit_at(s, 0)->link = old;
    undo_unit_num = (int32_t)t;
}

int32_t alloc_undo_unit(int32_t link, UndoUnit* out) {
    for (int i = 0; !__atomic_load_n(&undo_log_ok, __ATOMIC_ACQUIRE); i++) usleep(10 * 1000);
    for (;;) {
        BlkSet s;
        UndoUnit* z = unit_at(s, 0);
        int32_t f = z->link;
        if (f <= 0) {
            s.release();
            append_undo_spaces();
            continue;
        }
        check_unit(f);
        UndoUnit* e = unit_at(s, f);
        auto r = rec<XAllocUndoUnit>(91);
        r.unit = f;
        r.free_first = e->link;
        r.link = link;
        s.stamp(reg_redo_item(&r, sizeof r));
        unit_at(s, 0)->link = r.free_first;
        e->link = link;
        if (out) *out = *e;
        return f;
    }
}

void load_undo_unit(int32_t u, UndoUnit& out) {
    check_unit(u);
    Buffer* b = lock_space_buff(undo_sys_id, unit_blk(u), LOCK_S, 0);
    if (!b) blk_error(undo_sys_id, unit_blk(u));
    memcpy(&out, unit_in(b, u), sizeof out);
    unlock_buff(b, 0, false);
}

int32_t free_undo_unit(int32_t u, bool drop) {
    check_unit(u);
    if (u == 0) return 0;
    BlkSet s;
    UndoUnit* z = unit_at(s, 0);
    UndoUnit* e = unit_at(s, u);
    auto r = rec<XFreeUndoUnit>(92);
    r.unit = u;
    r.free_first = z->link;
    s.stamp(reg_redo_item(&r, sizeof r));
    int32_t old = e->link;
    e->link = r.free_first;
    unit_at(s, 0)->link = u;
    if (drop && e->space_id > 0) clr_buff_dirty(e->space_id, e->block_no);
    return old;
}

int32_t trunc_undo_unit(int32_t u) {
    check_unit(u);
    BlkSet s;
    UndoUnit* e = unit_at(s, u);
    int32_t old = e->link;
    e->link = 0;
    auto r = rec<XTruncUndoUnit>(93);
    r.unit = u;
    r.space_id = e->space_id;
    r.block_no = e->block_no;
    s.stamp(reg_redo_item(&r, sizeof r));
    return old;
}

// ---- replay ------------------------------------------------------------------------

// Zeroes the undo block header (first 40 bytes) of a data block.
static void zero_undo_blk(int32_t space, int32_t blk) {
    Buffer* b = xlock(space, blk);
    memset(b->frame, 0, 40);
    unlock_buff(b, 1, true);
}

int redo_alloc_undo_head(void* p) {
    XAllocUndoHead r;
    memcpy(&r, p, sizeof r);
    check_head(r.head);
    if (r.used_first != 0) check_head(r.used_first);
    BlkSet s;
    head_at(s, 1)->next = r.free_first;
    head_at(s, 0)->next = r.head;
    *head_at(s, r.head) = UndoHead{r.trans_id, r.root_trans_id, r.root_node, r.first_off, 0, r.used_first, r.last_unit};
    if (r.used_first != 0) head_at(s, r.used_first)->prev = r.head;
    return 1;
}

int redo_free_undo_head(void* p) {
    XFreeUndoHead r;
    memcpy(&r, p, sizeof r);
    check_head(r.head);
    BlkSet s;
    unlink_head(s, r.head, r.prev, r.next, r.free_first);
    return 1;
}

int redo_set_undo_head(void* p) {
    XSetUndoHead r;
    memcpy(&r, p, sizeof r);
    check_head(r.head);
    BlkSet s;
    *head_at(s, r.head) = r.img;
    return 1;
}

int redo_reset_undo_head(void* p) {
    XResetUndoHead r;
    memcpy(&r, p, sizeof r);
    check_head(r.head);
    UndoUnit u = {};
    {
        BlkSet s;
        UndoHead* e = head_at(s, r.head);
        e->trans_id = e->root_trans_id = 0;
        e->root_node = 0;
        if (e->last_unit > 0 && e->last_unit < undo_unit_num) u = *unit_at(s, e->last_unit);
    }
    if (u.space_id != 0) zero_undo_blk(u.space_id, u.block_no);
    return 1;
}

int redo_append_unit(void* p) {
    XAppendUndoUnit r;
    memcpy(&r, p, sizeof r);
    if (r.before < 1 || r.after <= r.before) lm_raise(7, ERR_SBLK_ERROR, my_node_id, undo_sys_id, r.after);
    undo_unit_num = r.after;
    BlkSet s;
    write_units(&s, r.before, r.after, false, 0);
    unit_at(s, 0)->link = r.before;
    return 1;
}

int redo_alloc_undo_unit(void* p) {
    XAllocUndoUnit r;
    memcpy(&r, p, sizeof r);
    check_unit(r.unit);
    BlkSet s;
    unit_at(s, 0)->link = r.free_first;
    unit_at(s, r.unit)->link = r.link;
    return 1;
}

int redo_free_undo_unit(void* p) {
    XFreeUndoUnit r;
    memcpy(&r, p, sizeof r);
    check_unit(r.unit);
    BlkSet s;
    unit_at(s, r.unit)->link = r.free_first;
    unit_at(s, 0)->link = r.unit;
    return 1;
}

int redo_trunc_undo_unit(void* p) {
    XTruncUndoUnit r;
    memcpy(&r, p, sizeof r);
    check_unit(r.unit);
    {
        BlkSet s;
        UndoUnit* e = unit_at(s, r.unit);
        e->space_id = r.space_id;
        e->block_no = r.block_no;
        e->link = 0;
    }
    if (r.space_id != 0) zero_undo_blk(r.space_id, r.block_no);
    return 1;
}
