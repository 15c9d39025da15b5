// Steps the UPDATE and DELETE executors share (see exec_change.h).
#include "sql/exec_change.h"

#include <cstring>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/cursor.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/plan.h"
#include "sql/plan_update.h"
#include "sql/sys_vars.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace chg {

enum { ERR_COL_VALUE = 1211 };

// The callers' alloca and the constructor's memset both take their length from here, so a stack
// block passed in must have at least this many bytes.
int32_t Work::size(DMLNode* node) { return node->work_size + 8; }

Work::Work(DMLNode* node, char* stack) {
    int32_t n = size(node);
    area = stack;
    if (!area) {
        area = (char*)mc_alloc(curr_mem(), (uint32_t)n);
        // Set only for a block taken here, so the destructor leaves a caller's stack area alone.
        heap = true;
    }
    memset(area, 0, (size_t)n);
}

Work::~Work() {
    if (heap) mc_free(area);
}

void set_result(DBC* dbc, int64_t rows) {
    if (!dbc) return;
    dbc->row_count = (int32_t)rows;
    dbc->found = rows > 0;
}

void send_count(DBC* dbc, char tag, uint32_t count) {
    // A statement of procedural code (a procedure or trigger body) answers
    // nothing: the client waits for the reply of the statement it sent, and
    // an extra count would be read as that reply.
    if (!dbc || dbc->version < 200 || curr_thd()->pl_mode == 2) return;
    // The tag comes first and the high byte of the count next: tag 'D' with count 258 goes out as
    // 'D', 0, 0, 1, 2.
    char b[5];
    b[0] = tag;
    put_be32(b + 1, count);
    dbc->send(dbc, b, 5);
}

void check_change_limit(int32_t stmt_flags) {
    TransCtl* ctl = curr_thd()->curr_trans;
    if (!ctl || (stmt_flags & 2)) return;
    // The comparison is strict and runs before the change is counted: with a limit of 100 a
    // counter of 100 still passes, and 101 raises.
    if (max_trans_modify > 0 && ctl->modify_count > max_trans_modify)
        lm_raise(3, ERR_TRAN_MODIFY_EXCEED, max_trans_modify);
}

void count_change() {
    TransCtl* ctl = curr_thd()->curr_trans;
    if (ctl) ctl->modify_count++;
}

bool eval_rowid(Eval* e, char* work, ROWID& out) {
    LMVar v{};
    compute_expr(e, &v, work);
    // The exact length test is what allows the fixed-size copy below; the copy in turn has to come
    // before ReleaseVar, which may free the bytes.
    bool ok = !var_is_null(&v) && v.len == sizeof(ROWID);
    if (ok) memcpy(&out, var_data(&v), sizeof out);
    ReleaseVar(&v);
    // A first word of all ones is refused as well, the same value PosSet uses to mark an empty
    // slot.
    return ok && out.w[0] != ~0ull;
}

Table* target_table(Table* t, int32_t db_id, int32_t table_id) {
    if (t) return t;
    t = open_table(db_id, table_id, LOCK_NONE);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "");
    return t;
}

void refuse_target(Table* t, bool bulk, int32_t err) {
    // A table of a database link (kind 5) would hand the statement over;
    // links are not part of this build, so it is refused like the others.
    if ((t->head.is_sys && (bulk || !g_sys_maint_mode)) || t->org_kind > 1) lm_raise(3, err, t->head.name);
}

Record* copy_row(Record* r) {
    Record* c = make_record(curr_mem(), r->col_num);
    LMVar* from = rec_cells(r);
    LMVar* to = rec_cells(c);
    for (int i = 0; i < r->col_num; i++) CopyVar(curr_mem(), &to[i], &from[i]);
    return c;
}

void free_row(Record* r) {
    if (!r) return;
    release_row(r);
    mc_free(r);
}

void free_rows(List* rows) {
    for (List* c = rows; c; c = c->next) free_row((Record*)c->datum.ptr);
    freeList(rows);
}

void release_row(Record* r) {
    LMVar* c = rec_cells(r);
    for (int i = 0; i < r->col_num; i++) {
        ReleaseVar(&c[i]);
        // Zeroed cells let the record take the next row and be released again: DELETE of a view
        // releases its old row after each source row, and the guard around that record does so
        // once more at the end.
        memset(&c[i], 0, sizeof c[i]);
    }
}

void abort_source(Scan* root, char* work) {
    // Taken before the clean-up, since stop and clean may record errors of their own. Whatever
    // they throw is swallowed, so the caller's handler can rethrow the error that ended the
    // statement. A failing stop skips clean.
    ErrSlot slot;
    try {
        root->stop(work);
        root->clean(work);
    } catch (...) {
    }
    slot.restore();
}

void release_db_lock() {
    uint64_t id = table_obj_lock_id(curr_thd()->db_id, 0);
    if (trans_get_owner(id)) unlock(id, LOCK_IX);
}

// To be called only from inside a catch block: the bare throw below re-raises the exception in
// flight, and without one the program would terminate.
[[noreturn]] void column_value_error(const LMEx& e, Table* t, int32_t col) {
    // A value the system cannot build yet is no bad value of the column:
    // the statement says "not supported" as it is.
    if (e.level > 3 || e.idx == ERR_NO_SUPPORT) throw;
    Thd* th = curr_thd();
    char text[sizeof th->err_text];
    // The text is copied out first because clearing the slot comes next, and the new message is
    // built around the old one.
    memcpy(text, th->err_text, sizeof text);
    text[sizeof text - 1] = 0;
    clear_thd_error();
    lm_raise(3, ERR_COL_VALUE, col, t->fields[col].name ? t->fields[col].name : "", text);
    __builtin_unreachable();
}

CurrentRow::CurrentRow(Record* r, const ROWID* rowid)
    : t(curr_thd()), srow(t->cur_srow), rec(t->cur_record), rowpos(t->cur_rowpos), rec_id(t->cur_rec_id) {
    t->cur_srow = nullptr;
    t->cur_record = r;
    // Without a rowid the thread's position stays that of the source row, and only the record is
    // replaced.
    if (rowid) {
        t->cur_rowpos = (int64_t)rowid->w[0];
        t->cur_rec_id = rowid->w[1];
    }
}

CurrentRow::~CurrentRow() {
    // All four values go back, changed or not. Guards that overlap must therefore end in the
    // reverse order of their making, or an outer row's values would be lost.
    t->cur_srow = srow;
    t->cur_record = rec;
    t->cur_rowpos = rowpos;
    t->cur_rec_id = rec_id;
}

void run_autonomously(void (*fn)(void* arg), void* arg) {
    ErrSlot saved;
    // A recorded error above level 1 is set aside so that fn does not start with it; the restore
    // at the end brings it back, but only when fn succeeds.
    if (saved.level > 1) clear_thd_error();
    begin_autonomous_trans();
    try {
        fn(arg);
    } catch (LMEx&) {
        // Captured before the rollback, which may overwrite the thread's slot. An LMEx1 from the
        // rollback is dropped, so that fn's error is the one the caller sees.
        ErrSlot err;
        try {
            tx_model->rollback_trans(curr_thd()->curr_trans);
        } catch (LMEx1&) {
        }
        // The pop has to happen on this path too, before the rethrow, or the thread would go on in
        // the autonomous transaction.
        pop_autonomous_trans();
        err.restore();
        throw;
    }
    pop_autonomous_trans();
    saved.restore();
}

}  // namespace chg

namespace chg {

namespace {

uint32_t rowid_hash(const uint64_t* w) {
    uint64_t x = (w[0] ^ (w[1] * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
    // The high half is kept because the low bits of a product depend only on the low bits of its
    // factors, while the callers mask this result down to its low bits.
    return (uint32_t)(x >> 32);
}

}  // namespace

RowMap::Ent* RowMap::find(const ROWID& r) const {
    if (!nbuckets) return nullptr;
    // Masking replaces a modulo because the bucket count is a power of two: 256 at first, then
    // doubled by grow.
    for (Ent* e = buckets[rowid_hash(r.w) & (nbuckets - 1)]; e; e = e->next)
        if (e->from[0] == r.w[0] && e->from[1] == r.w[1]) return e;
    return nullptr;
}

void RowMap::grow() {
    uint32_t n = nbuckets ? nbuckets * 2 : 256;
    size_t bytes = sizeof(Ent*) * (size_t)n;
    auto** b = (Ent**)mc_alloc_size(mem ? mem : curr_mem(), bytes);
    memset(b, 0, bytes);
    for (uint32_t i = 0; i < nbuckets; i++)
        for (Ent* e = buckets[i]; e;) {
            // Read before the entry is relinked, which overwrites next. Entries are moved and not
            // copied, so pointers handed out by find or put stay valid when the map grows.
            Ent* next = e->next;
            uint32_t k = rowid_hash(e->from) & (n - 1);
            e->next = b[k];
            b[k] = e;
            e = next;
        }
    mc_free(buckets);
    buckets = b;
    nbuckets = n;
}

RowMap::Ent* RowMap::put(const ROWID& from, const ROWID& now, bool gone, uint64_t tag) {
    Ent* e = find(from);
    if (!e) {
        // Keeps the average chain at one entry or less: the first put makes 256 buckets, the 257th
        // distinct row makes 512. The bucket index is computed after this, since growing changes
        // the mask.
        if (count >= nbuckets) grow();
        e = (Ent*)mc_alloc0(mem ? mem : curr_mem(), sizeof(Ent));
        e->from[0] = from.w[0];
        e->from[1] = from.w[1];
        uint32_t k = rowid_hash(e->from) & (nbuckets - 1);
        e->next = buckets[k];
        buckets[k] = e;
        count++;
    }
    // For a row already in the map this replaces its position, flag and tag, while from stays the
    // key under which the source first read it.
    e->now[0] = now.w[0];
    e->now[1] = now.w[1];
    e->gone = gone;
    e->tag = tag;
    return e;
}

namespace {

// A position no row has: the mark of an empty slot.
constexpr uint64_t NO_POS = ~0ull;

uint64_t pos_slot(uint64_t pos, uint64_t cap) {
    uint64_t x = (pos ^ (pos >> 29)) * 0xBF58476D1CE4E5B9ull;
    return (x ^ (x >> 32)) & (cap - 1);
}

}  // namespace

bool PosSet::has(uint64_t pos) const {
    if (!count) return false;
    // Linear probing that wraps at the end. The loop ends because add keeps at least half the
    // slots empty, and because single positions are never removed, which would break a probe
    // chain.
    for (uint64_t i = pos_slot(pos, cap);; i = (i + 1) & (cap - 1)) {
        if (slots[i] == pos) return true;
        if (slots[i] == NO_POS) return false;
    }
}

void PosSet::add(uint64_t pos) {
    if (pos == NO_POS) return;
    // With 64 slots, 32 positions fit; the next add gives 33 * 2 = 66 > 64 and doubles to 128. The
    // test comes before the search for a duplicate, so adding a known position can also grow the
    // set.
    if ((count + 1) * 2 > cap) {
        uint64_t n = cap ? cap * 2 : 64;
        size_t bytes = (size_t)n * sizeof(uint64_t);
        // Fixed at the first add, so later growth uses the same context even if the thread's
        // current one has changed by then.
        if (!mem) mem = curr_mem();
        auto* s = (uint64_t*)mc_alloc_size(mem, bytes);
        // Bytes of 0xff make each 64-bit slot equal to NO_POS, that is, empty.
        memset(s, 0xff, bytes);
        for (uint64_t i = 0; i < cap; i++) {
            if (slots[i] == NO_POS) continue;
            // The slot depends on the capacity, so each position is placed anew. No comparison is
            // needed, as the old slots hold no duplicates.
            uint64_t k = pos_slot(slots[i], n);
            while (s[k] != NO_POS) k = (k + 1) & (n - 1);
            s[k] = slots[i];
        }
        mc_free(slots);
        slots = s;
        cap = n;
    }
    uint64_t k = pos_slot(pos, cap);
    for (; slots[k] != NO_POS; k = (k + 1) & (cap - 1))
        if (slots[k] == pos) return;
    slots[k] = pos;
    count++;
}

void PosSet::clear() {
    // An empty set needs no wiping, and this also covers a set whose slots were never allocated.
    if (!count) return;
    memset(slots, 0xff, (size_t)cap * sizeof(uint64_t));
    count = 0;
}

void PosSet::release() {
    mc_free(slots);
    slots = nullptr;
    cap = count = 0;
}

bool moved_here(const PosSet& moved, const ROWID& at) { return moved.has(at.w[0]); }

void note_move(PosSet& moved, const ROWID& from, const ROWID& now) {
    // A row changed in place keeps word 0 and is not noted; only word 0 is compared, as moved_here
    // looks up nothing else.
    if (now.w[0] != from.w[0]) moved.add(now.w[0]);
}

}  // namespace chg

Record* chg::lock_and_read(Table* t, const ROWID& rowid, MemCtx** mem, RowLock* lock) {
    // The lock comes before the read, so that the row read is the one the change will work on and
    // no other writer can alter it in between.
    if (!lock_table_row(t, rowid, &lock->prior)) return nullptr;
    lock->taken = true;
    Thd* th = curr_thd();
    if (!*mem)
        *mem = create_link_mem(th->curr_mem, false);
    else
        (*mem)->reset(*mem);  // the previous row's change is done with it
    MemCtx* saved = th->curr_mem;
    // The row is loaded into *mem by making that the current context for the call, and both ways
    // out put the old one back. The record returned lasts only until the next call with the same
    // *mem resets it.
    th->curr_mem = *mem;
    Record* row;
    try {
        row = load_table_ai_row(t, rowid);
    } catch (...) {
        th->curr_mem = saved;
        throw;
    }
    th->curr_mem = saved;
    return row;
}

void chg::unlock_unchanged(Table* t, const ROWID& rowid, const RowLock& lock) {
    if (lock.taken) unlock_table_row(t, rowid, lock.prior);
}

bool chg::relock_row(Scan* root, char* work, Table* t, const ROWID& rowid, Eval* recheck, MemCtx** mem,
                     std::optional<CurrentRow>& cur) {
    root->pause(work);
    RowLock lock;
    Record* stored = lock_and_read(t, rowid, mem, &lock);
    if (!stored) return false;
    // The stored row must be current before the condition is evaluated, so that recheck sees the
    // locked row and not the values the source read earlier.
    cur.emplace(stored, &rowid);
    if (!cond_true(recheck, work)) {
        unlock_unchanged(t, rowid, lock);
        cur.reset();
        return false;
    }
    return true;
}

bool chg::lock_kept_row(const KeptLock* k, Scan* root, char* work, MemCtx** mem, std::optional<CurrentRow>& cur) {
    ROWID rowid{};
    if (!eval_rowid(k->rowid, work, rowid)) return true;
    return relock_row(root, work, k->table, rowid, k->recheck, mem, cur);
}

void chg::free_locked(MemCtx*& mem) {
    if (!mem) return;
    clear_link_mem(mem);
    mc_free(mem);
    // The caller's pointer is cleared through the reference, so a second call does nothing and a
    // later lock_and_read makes a new context.
    mem = nullptr;
}

bool chg::at_cursor_row(Cursor* c, Table* t, const ROWID& rowid) {
    uint64_t at[2];
    // The position is compared only after cursor_position succeeds, as the array is not
    // initialised before that.
    return cursor_position(c, t, at) && at[0] == rowid.w[0] && at[1] == rowid.w[1];
}

Record* chg::cursor_rows(Cursor* c, const CursorRows* cr, int32_t err) {
    Record* wide = make_record(curr_mem(), cr->width);
    for (int32_t k = 0; k < cr->num; k++) {
        ROWID at{};
        if (!cursor_position(c, cr->tables[k], at.w)) return nullptr;
        Record* one = load_table_ai_row(cr->tables[k], at);
        // Another table's row at the cursor gone: the statement's row is
        // not there, nothing changes.
        if (!one && k != cr->target) return nullptr;
        if (!one) lm_raise(3, err);
        // The cells are shared: the stored rows live as long as the
        // statement's context.
        int32_t n = one->col_num < cr->tables[k]->field_num ? one->col_num : cr->tables[k]->field_num;
        // Each table's cells start at its own offset: with offsets 0 and 3, a second table of two
        // columns fills cells 3 and 4. The smaller of the two counts is copied, so a stored row
        // with more cells than the table has fields cannot run into the next table's. As the
        // values are shared, the wide record must not go to free_row.
        memcpy((void*)(rec_cells(wide) + cr->offsets[k]), (void*)rec_cells(one), sizeof(LMVar) * (size_t)n);
    }
    return wide;
}
