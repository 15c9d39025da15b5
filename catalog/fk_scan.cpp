// The referring-row scan of a foreign key: one executor scan per referenced
// side entry (FkeyCons), planned once over the referencing (child) table and
// run for every referenced row that is deleted or re-keyed.
//
// The scan's condition compares the child's foreign-key columns with the
// referenced row's old key, read through old-value nodes from the thread's
// OLD-row register; fk_scan_rows points the register at the old row for the
// length of one run, so one planned scan serves every referenced row and
// every thread (its run-time state lives in the caller's work area).
//
// Output row of the scan: cell 0 the child row's ROWID, cells 1..field_num
// its columns in column order.
//
// Locks: scan_build_lock serialises the building of scans (the loader and a
// first use may race on one cached entry); the built scan is published with
// a release store after scan_area_size, so a reader that sees the scan sees
// its size. A scan is checked against the child's indexes at every run and
// planned again when an index came or went since. The scans lock the rows they return (the statement's row locks,
// waiting on a row another transaction holds).
#include <alloca.h>
#include <pthread.h>

#include <cstring>
#include <new>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/tab_scan.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

pthread_mutex_t scan_build_lock = PTHREAD_MUTEX_INITIALIZER;

struct BuildGuard {
    BuildGuard() { pthread_mutex_lock(&scan_build_lock); }
    ~BuildGuard() { pthread_mutex_unlock(&scan_build_lock); }
    BuildGuard(const BuildGuard&) = delete;
    BuildGuard& operator=(const BuildGuard&) = delete;
};

// The thread's work-area counter runs from 0 while the scan is built (the
// scan's own slices), and is given back on every exit.
struct CounterReset {
    Thd* t;
    int32_t saved;
    CounterReset() : t(curr_thd()), saved(t->work_area_size) { t->work_area_size = 0; }
    ~CounterReset() { t->work_area_size = saved; }
    CounterReset(const CounterReset&) = delete;
    CounterReset& operator=(const CounterReset&) = delete;
};

TypeID col_type(Table* t, int32_t col) {
    TType* ty = t->fields[col].type;
    return ty ? ty->type_id : TYPE_CHAR;
}

// The referenced column's old value as the child column's type.
Eval* old_key(MemCtx* mem, Table* parent, int32_t ref_col, Table* child, int32_t fk_col) {
    TypeID from = col_type(parent, ref_col), to = col_type(child, fk_col);
    Eval* e = make_old_data(mem, ref_col, from, 0, 0);
    return from == to ? e : make_cast_node(mem, e, from, to, -1);
}

// child.fk_cols[i] = old.ref_cols[i] for every i, AND-ed left-deep in
// column order; null for an entry without columns.
Eval* make_fkscan_filter(MemCtx* mem, Table* parent, FkeyCons* fk) {
    Table* c = fk->fk_table;
    Eval* cond = nullptr;
    for (int32_t i = 0; i < fk->key_num; i++) {
        int32_t col = fk->fk_cols[i];
        TType* ty = c->fields[col].type;
        Operator* op = ty ? get_operator("=", ty, ty) : nullptr;
        if (!op) lm_raise(3, ERR_NO_SUPPORT);
        Eval* eq = make_oper_node(mem, op, make_field_val_col(mem, col, ty->type_id),
                                  old_key(mem, parent, fk->ref_cols[i], c, col), nullptr);
        cond = cond ? make_bool_and(mem, cond, eq) : eq;
    }
    return cond;
}

// The position in fk_cols of a child column; -1 when it is none of them.
int32_t fk_pos(FkeyCons* fk, int32_t col) {
    for (int32_t j = 0; j < fk->key_num; j++)
        if (fk->fk_cols[j] == col) return j;
    return -1;
}

// The range [old key, old key] over the index's leading plain key parts
// that are foreign-key columns; the further parts open. False when the
// index's first part is none of them.
bool index_range(MemCtx* mem, Table* parent, FkeyCons* fk, Index* ix, IKey** low, IKey** high) {
    int32_t n = ix->key_num;
    IKey* lo = (IKey*)mc_alloc0(mem, (uint32_t)(8 + 8 * n));
    IKey* hi = (IKey*)mc_alloc0(mem, (uint32_t)(8 + 8 * n));
    lo->num = hi->num = n;
    int32_t taken = 0;
    for (; taken < n; taken++) {
        IndexKeyPart& kp = ix->keys[taken];
        int32_t j = kp.expr ? -1 : fk_pos(fk, kp.col_no);
        if (j < 0) break;
        lo->cols[taken] = hi->cols[taken] = old_key(mem, parent, fk->ref_cols[j], fk->fk_table, kp.col_no);
    }
    if (taken == 0) return false;
    for (int32_t i = taken; i < n; i++) {
        lo->cols[i] = IKEY_MIN;
        hi->cols[i] = IKEY_MAX;
    }
    *low = lo;
    *high = hi;
    return true;
}

// The child index the scan reads: a kept index led by foreign-key columns
// (find_index), while the index layer's lets are there (a test program
// without them reads the stores); null for a full scan.
Index* scan_index(FkeyCons* fk) {
    Index* ix = find_index(fk->fk_table, fk->fk_cols, fk->key_num);
    return ix && ix->valid > 0 && idx_let_ops() ? ix : nullptr;
}

// Whether the scan reads the index the child offers now: an index created
// or dropped since it was planned makes it stale. Compared by id as well,
// since a new index may lie where a dropped one lay.
bool scan_current(Scan* s, Index* want) {
    BtIdxScan* b = dynamic_cast<BtIdxScan*>(s);
    if (!b) return !want;
    return want && b->index_id == want->index_id && (!b->index || b->index == want);
}

Scan* build_scan(Table* parent, FkeyCons* fk, Index* ix) {
    MemCtx* mem = parent->head.mem;
    Table* c = fk->fk_table;
    int32_t n = c->field_num;
    Eval** targets = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    targets[0] = make_field_val_col(mem, PSEUDO_ROWID, TYPE_ROWID);
    for (int32_t i = 0; i < n; i++) {
        targets[i + 1] = make_field_val_col(mem, i, col_type(c, i));
        ((FieldVal*)targets[i + 1])->length = c->fields[i].preset_len;
    }
    Eval* filter = make_fkscan_filter(mem, parent, fk);
    // The range covers the index's leading foreign-key columns; the filter
    // stays the whole condition.
    IKey *low = nullptr, *high = nullptr;
    if (ix && index_range(mem, parent, fk, ix, &low, &high)) {
        void* at = mc_alloc0(mem, sizeof(BtIdxScan));
        return new (at) BtIdxScan(mem, ix, targets, n + 1, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, low,
                                  high, 1, nullptr, filter, nullptr, true, false, 0, 0);
    }
    void* at = mc_alloc0(mem, sizeof(SeqScan));
    return new (at) SeqScan(mem, c, targets, n + 1, filter, nullptr, true, false);
}

// Plans the entry's scan unless it has a current one. A replaced scan stays
// in the parent's memory (a run that began with it goes on with it; the
// index it reads cannot go while that run holds the child's object lock).
void plan_scan(Table* parent, FkeyCons* fk) {
    BuildGuard g;
    // Index-organised children have no row positions to act on here.
    if (fk->fk_table->org_kind != ORG_HEAP) return;
    Index* ix = scan_index(fk);
    Scan* old = __atomic_load_n(&fk->fk_scan, __ATOMIC_ACQUIRE);
    if (old && scan_current(old, ix)) return;
    CounterReset counter;
    Scan* s = build_scan(parent, fk, ix);
    fk->scan_area_size = curr_thd()->work_area_size;
    __atomic_store_n(&fk->fk_scan, s, __ATOMIC_RELEASE);
}

// The thread's row registers and memory context, given back on every exit.
struct RegSave {
    Thd* t;
    Record* old_record;
    SRow* cur_srow;
    Record* cur_record;
    int64_t cur_rowpos;
    uint64_t cur_row_ver;
    MemCtx* mem;
    RegSave()
        : t(curr_thd()), old_record(t->old_record), cur_srow(t->cur_srow), cur_record(t->cur_record),
          cur_rowpos(t->cur_rowpos), cur_row_ver(t->cur_row_ver), mem(t->curr_mem) {}
    ~RegSave() {
        t->old_record = old_record;
        t->cur_srow = cur_srow;
        t->cur_record = cur_record;
        t->cur_rowpos = cur_rowpos;
        t->cur_row_ver = cur_row_ver;
        t->curr_mem = mem;
    }
    RegSave(const RegSave&) = delete;
    RegSave& operator=(const RegSave&) = delete;
};

// Work areas up to this size live on the stack.
enum { STACK_WORK_MAX = 16384 };

}  // namespace

void make_fkey_scan(Table* parent, FkeyCons* fk) {
    if (!parent || !fk || !fk->fk_table) return;
    if (__atomic_load_n(&fk->fk_scan, __ATOMIC_ACQUIRE)) return;
    plan_scan(parent, fk);
}

void fk_scan_rows(Table* parent, FkeyCons* fk, Record* parent_old, FkRowFn fn, void* arg) {
    // The loader plans no scan for an entry that only refuses; its first use
    // does. A scan planned before an index of the child came or went is
    // planned again (the caller's object lock on the child keeps its index
    // list still meanwhile).
    Scan* s = __atomic_load_n(&fk->fk_scan, __ATOMIC_ACQUIRE);
    if (!s || !scan_current(s, scan_index(fk))) {
        plan_scan(parent, fk);
        s = __atomic_load_n(&fk->fk_scan, __ATOMIC_ACQUIRE);
    }
    if (!s) lm_raise(3, ERR_NO_SUPPORT);
    Table* c = fk->fk_table;
    int32_t n = c->field_num;
    int32_t size = fk->scan_area_size + 8;
    RegSave regs;
    Thd* t = regs.t;
    MemCtx* caller = regs.mem;
    // The scan's temporaries (search keys, row positions, row copies) live
    // in a context of this run, released with it.
    MemCtx* run = create_link_mem(caller, false);
    struct RunMem {
        Thd* t;
        MemCtx* m;
        MemCtx* back;
        ~RunMem() {
            t->curr_mem = back;
            clear_link_mem(m);
            mc_free(m);
        }
    } run_mem{t, run, caller};
    char* work = size <= STACK_WORK_MAX ? (char*)alloca((size_t)size) : (char*)mc_alloc(run, (uint32_t)size);
    memset(work, 0, (size_t)size);
    // The referring row handed to fn: its cells refer to the scan's output.
    Record* row = (Record*)mc_alloc0(run, (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)n));
    row->col_num = (int16_t)n;
    t->old_record = parent_old;
    t->curr_mem = run;
    bool begun = false;
    try {
        s->init(work);
        begun = true;
        if (s->begin(work)) {
            while (s->next(work)) {
                LMVar* out = s->wk(work)->cells;
                ROWID rowid{};
                if (var_is_null(&out[0]) || out[0].len != sizeof(ROWID)) continue;
                memcpy(&rowid, var_data(&out[0]), sizeof rowid);
                for (int32_t i = 0; i < n; i++) {
                    LMVar* d = &rec_cells(row)[i];
                    *d = out[i + 1];
                    d->buf = nullptr;
                    d->buf_size = 0;
                    d->flags2 &= (uint8_t)~VAR_OWN_OBJ;
                }
                t->curr_mem = caller;
                bool more = fn(arg, rowid, row);
                t->curr_mem = run;
                if (!more) break;
            }
        }
        s->stop(work);
        s->clean(work);
    } catch (...) {
        ErrSlot slot;
        t->curr_mem = run;
        try {
            if (begun) {
                s->stop(work);
                s->clean(work);
            }
        } catch (...) {
        }
        slot.restore();
        throw;
    }
}
