// Nested tables and varrays: member reads and writes, EXTEND, TRIM, DELETE,
// EXISTS, the iteration methods and the bulk appends (see pl_value.h). A
// nested table grows by blocks of 1,000 cells and never moves a member cell;
// a varray's cells are inline, its limit fixed at creation.
#include <cstring>

#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value_int.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

// Each public function checks its object, wraps it in a Slots and hands it to a helper that does
// the work for both kinds. Two numbers carry the state: last is the highest subscript in use,
// deleted slots included, and count is the number of live ones. Deleting marks a slot and lowers
// count only, EXTEND and TRIM move last as well, and a write to a deleted slot revives it. With
// last 5 and slot 2 deleted, count is 4, and iteration steps from 1 to 3.
enum { ERR_SUBSCRIPT = 1042, ERR_TAB_DELETED = 806, ERR_VARR_DELETED = 807, ERR_VARR_FULL = 810 };

// A null collection raises here, so callers may use the result at once. The cast does not check
// the kind: the caller must already know that p is a nested table.
static PlsTab* tab_of(PlsObj* p) {
    if (!p) lm_raise(3, ERR_FUNC_10119);
    return (PlsTab*)p;
}
static PlsVarray* varr_of(PlsObj* p) {
    if (!p) lm_raise(3, ERR_FUNC_10119);
    return (PlsVarray*)p;
}
// Subscripts start at 1 and the inline array at 0, so subscript 1 is element 0. There is no range
// check here; callers keep i within the varray.
static LMVar* varr_slot(PlsVarray* v, int i) { return &pls_members(v)[i - 1]; }

// The slots of both kinds, so that the iteration rules are written once.
struct Slots {
    // Exactly one of t and v is set, and t decides which kind is meant. A Slots is passed by
    // value, but changes to count and last go through the pointer and reach the collection itself.
    PlsTab* t;
    PlsVarray* v;
    int count() const { return t ? t->count : v->count; }
    int last() const { return t ? t->last : v->last; }
    LMVar* at(int i) const { return t ? tab_slot(t, i) : varr_slot(v, i); }
    bool live(int i) const { return !(at(i)->flags2 & PV_DELETED); }
};

// ---- reads and writes --------------------------------------------------------------

void get_pls_tab_member(PlsObj* p, int i, LMVar* r) {
    PlsTab* t = tab_of(p);
    if (i < 1 || i > t->last) {
        ReleaseVar(r);
        lm_raise(3, ERR_SUBSCRIPT, i);
    }
    LMVar* m = tab_slot(t, i);
    if (m->flags2 & PV_DELETED) lm_raise(3, ERR_TAB_DELETED, i);
    if (var_is_null(m)) {
        // An owned descriptor has to be reset before the next line clears VAR_DESC, one of the two
        // flags that mark it as owned.
        if ((r->flags & VAR_DESC) && (r->flags2 & VAR_OWN_OBJ)) ResetVar(r);
        r->flags &= (uint8_t) ~(VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC);
        r->len = 0;
        r->value.u8 = 0;
        return;
    }
    pv_view(r, m);
}

void get_pls_varray_member(PlsObj* p, int i, LMVar* r) {
    PlsVarray* v = varr_of(p);
    if (i < 1 || i > v->last) {
        ReleaseVar(r);
        lm_raise(3, ERR_SUBSCRIPT, i);
    }
    LMVar* m = varr_slot(v, i);
    if (m->flags2 & PV_DELETED) {
        ReleaseVar(r);
        lm_raise(3, ERR_VARR_DELETED, i);
    }
    pv_view(r, m);
}

// Returns the cell itself, not a copy. A subscript out of range gives the shared null cell instead
// of error 1042, so the result must only be read, whatever its type allows.
LMVar* nth_tab_member(PlsObj* p, int i) {
    PlsTab* t = tab_of(p);
    if (i < 1 || i > t->last) return (LMVar*)&const_null_var;
    LMVar* m = tab_slot(t, i);
    if (m->flags2 & PV_DELETED) lm_raise(3, ERR_TAB_DELETED, i);
    return m;
}

LMVar* nth_varray_member(PlsObj* p, int i) {
    PlsVarray* v = varr_of(p);
    if (i < 1 || i > v->last) return (LMVar*)&const_null_var;
    LMVar* m = varr_slot(v, i);
    if (m->flags2 & PV_DELETED) lm_raise(3, ERR_TAB_DELETED, i);
    return m;
}

// Writes only within 1 .. last: a write at last + 1 raises 1042, since only an append makes new
// slots.
static void set_slot(Slots s, int i, LMVar* val, int mode) {
    if (i < 1 || i > s.last()) lm_raise(3, ERR_SUBSCRIPT, i);
    LMVar* m = s.at(i);
    // A deleted slot comes back to life on assignment, so it has to be counted again; last never
    // dropped when it was deleted.
    if (m->flags2 & PV_DELETED) {
        m->flags2 &= (uint8_t)~PV_DELETED;
        if (s.t) s.t->count++;
        else s.v->count++;
    }
    pv_store(m, val, mode);
}

void set_tab_member(PlsObj* p, int i, LMVar* val, int mode) { set_slot(Slots{tab_of(p), nullptr}, i, val, mode); }
void set_varray_member(PlsObj* p, int i, LMVar* val, int mode) { set_slot(Slots{nullptr, varr_of(p)}, i, val, mode); }

// ---- EXTEND ---------------------------------------------------------------------

// Room for last + n members: blocks added (and the block array grown) as
// needed; existing cells never move.
static void tab_room(PlsTab* t, int64_t new_last, bool in_pkg) {
    if (new_last <= t->capacity) return;
    // Keeps the capacity, which is rounded up to whole blocks, within an int32.
    if (new_last > INT32_MAX - PLS_TAB_BLOCK) lm_raise(3, ERR_DATA_LEN);
    // Both figures round up to whole blocks. With capacity 1000 and new_last 2500, need is 3 and
    // have is 1, so two blocks are added and capacity becomes 3000.
    int need = (int)((new_last + PLS_TAB_BLOCK - 1) / PLS_TAB_BLOCK);
    int have = (t->capacity + PLS_TAB_BLOCK - 1) / PLS_TAB_BLOCK;
    if (need > t->block_cap) {
        // Doubles the pointer array, or goes to the next hundred above need when doubling is not
        // enough: block_cap 100 and need 250 give 300. Only the pointers are copied, so addresses
        // of cells stay valid.
        int cap = need < 2 * t->block_cap ? 2 * t->block_cap : ((need + 100) / 100) * 100;
        MemCtx* m = in_pkg ? pv_place(1) : curr_mem();
        LMVar** b = (LMVar**)mc_alloc0(m, (uint32_t)(sizeof(LMVar*) * (size_t)cap));
        memcpy(b, t->blocks, sizeof(LMVar*) * (size_t)t->block_cap);
        mc_free(t->blocks);
        t->blocks = b;
        t->block_cap = cap;
    }
    MemCtx* m = pv_place(in_pkg ? 1 : 2);
    for (int i = have; i < need; i++) {
        t->blocks[i] = (LMVar*)mc_alloc0(m, sizeof(LMVar) * PLS_TAB_BLOCK);
        // Raised block by block, so capacity covers only blocks already in place.
        t->capacity += PLS_TAB_BLOCK;
    }
}

// Only the bounds move. The new members are NULL because cells past last are all zero: blocks are
// allocated zeroed and TRIM releases the cells it drops.
void tab_append(PlsObj* p, int n, bool in_pkg) {
    PlsTab* t = tab_of(p);
    if (n < 0) lm_raise(3, ERR_DATA_LEN, n);
    tab_room(t, (int64_t)t->last + n, in_pkg);
    t->last += n;
    t->count += n;
}

void varray_append(PlsObj* p, int n, bool) {
    PlsVarray* v = varr_of(p);
    if (n < 0) lm_raise(3, ERR_DATA_LEN, n);
    // The sum is taken in 64 bits so that a huge n cannot wrap below the limit. With limit 10 and
    // last 8, n = 2 fits and n = 3 raises 810 before anything changes.
    if ((int64_t)v->last + n > v->limit) lm_raise(3, ERR_VARR_FULL);
    v->last += n;
    v->count += n;
}

// Gives each slot from from to last a record of its own and returns the last one made, or null
// when no slot was added.
static PlsObj* fill_records(Slots s, int from, int fields, bool in_pkg) {
    PlsObj* rec = nullptr;
    for (int i = from; i <= s.last(); i++) {
        rec = make_pls_record(fields, in_pkg);
        pv_own(s.at(i), rec, in_pkg);
    }
    return rec;
}

PlsObj* tab_append_r(PlsObj* p, int fields, int n, bool in_pkg) {
    PlsTab* t = tab_of(p);
    int from = t->last + 1;
    tab_append(p, n, in_pkg);
    return fill_records(Slots{t, nullptr}, from, fields, in_pkg);
}

PlsObj* varray_append_r(PlsObj* p, int fields, int n, bool in_pkg) {
    PlsVarray* v = varr_of(p);
    if (n < 0) n = 0;  // never shrinks last
    int from = v->last + 1;
    varray_append(p, n, in_pkg);
    return fill_records(Slots{nullptr, v}, from, fields, in_pkg);
}

static void append_copies(Slots s, int from, const LMVar* src, bool in_pkg) {
    MemCtx* m = pv_place(in_pkg ? 1 : 2);
    for (int i = from; i <= s.last(); i++) {
        LMVar* c = s.at(i);
        ReleaseVar(c);
        pv_cell_copy(m, c, src);
        // The package bit must describe where the new cell lives, not where the source did, so it
        // is set afresh from in_pkg after the copy.
        c->flags2 = (uint8_t)((c->flags2 & ~(PV_PKG | PV_DELETED)) | (in_pkg ? PV_PKG : 0));
    }
}

void tab_append_copy(PlsObj* p, int n, int i, bool in_pkg) {
    PlsTab* t = tab_of(p);
    // A deleted source raises here, before the table has grown. A subscript out of range raises
    // nothing and makes the shared null cell the source.
    LMVar* src = nth_tab_member(p, i);  // before extending: cells never move, but take it first
    int from = t->last + 1;
    tab_append(p, n, in_pkg);
    append_copies(Slots{t, nullptr}, from, src, in_pkg);
}

void varray_append_copy(PlsObj* p, int n, int i, bool in_pkg) {
    PlsVarray* v = varr_of(p);
    LMVar* src = nth_varray_member(p, i);
    int from = v->last + 1;
    varray_append(p, n, in_pkg);
    append_copies(Slots{nullptr, v}, from, src, in_pkg);
}

// ---- TRIM and DELETE ----------------------------------------------------------------

static void trim(Slots s, int n) {
    for (int k = 0; k < n; k++) {
        int i = s.last() - k;
        LMVar* c = s.at(i);
        // Must be read before ReleaseVar, which zeroes the flags. A deleted slot already left
        // count when it was deleted: with last 5 and slot 4 deleted, count is 4, and a TRIM of 2
        // leaves last 3 and count 3.
        bool live = !(c->flags2 & PV_DELETED);
        ReleaseVar(c);
        if (live) {
            if (s.t) s.t->count--;
            else s.v->count--;
        }
    }
    if (s.t) s.t->last -= n;
    else s.v->last -= n;
}

void tab_trim(PlsObj* p, int n) {
    PlsTab* t = tab_of(p);
    if (n < 0) lm_raise(3, ERR_DATA_LEN, n);
    // The bound is last, not count, so deleted slots at the end use up part of n.
    if (n > t->last) lm_raise(3, ERR_SUBSCRIPT, n);
    trim(Slots{t, nullptr}, n);
}

void varray_trim(PlsObj* p, int n) {
    PlsVarray* v = varr_of(p);
    if (n < 0 || n > v->last) lm_raise(3, ERR_SUBSCRIPT, n);
    trim(Slots{nullptr, v}, n);
}

// Deleting twice is harmless: the second call returns before count is touched. The mark is set
// after ReleaseVar, which would wipe it.
static void delete_slot(Slots s, int i) {
    LMVar* c = s.at(i);
    if (c->flags2 & PV_DELETED) return;
    ReleaseVar(c);
    c->flags2 = PV_DELETED;
    if (s.t) s.t->count--;
    else s.v->count--;
}

void del_tab_member1(PlsObj* p, int i) {
    PlsTab* t = tab_of(p);
    if (t->last == 0 || i < 1 || i > t->last) return;
    delete_slot(Slots{t, nullptr}, i);
}

void del_tab_member(PlsObj* p, int i, int j) {
    PlsTab* t = tab_of(p);
    if (t->last <= 0 || i > t->last || j < 0) return;
    // The range is cut to 1 .. last: with last 5, a delete of -2 to 9 covers 1 to 5. When i is
    // above j the loop does not run.
    int lo = i < 1 ? 1 : i, hi = j > t->last ? t->last : j;
    for (int k = lo; k <= hi; k++) delete_slot(Slots{t, nullptr}, k);
}

void del_varray_member(PlsObj* p) {
    PlsVarray* v = varr_of(p);
    for (int i = 1; i <= v->last; i++) {
        ReleaseVar(varr_slot(v, i));
        varr_slot(v, i)->flags2 = PV_DELETED;
    }
    // last stays, so the slots remain assignable and each write revives one; further appends still
    // start after last.
    v->count = 0;
}

// ---- EXISTS and iteration -------------------------------------------------------------

static bool exists(Slots s, int i) { return i >= 1 && i <= s.last() && s.live(i); }
bool tab_member_exist(PlsObj* p, int i) { return exists(Slots{tab_of(p), nullptr}, i); }
// A varray's bound is last, as for a nested table: a slot revived after
// DELETE exists whatever the count says.
bool varray_member_exist(PlsObj* p, int i) { return exists(Slots{nullptr, varr_of(p)}, i); }

// The lowest live subscript in lo .. last; 0 for none.
static int live_from(Slots s, int64_t lo) {
    // The 64-bit bound lets a caller pass a subscript plus one without overflow, even for the
    // largest int.
    if (lo < 1) lo = 1;
    for (int64_t i = lo; i <= s.last(); i++)
        if (s.live((int)i)) return (int)i;
    return 0;
}
// The highest live subscript in 1 .. hi; 0 for none.
static int live_below(Slots s, int64_t hi) {
    if (hi > s.last()) hi = s.last();
    for (int64_t i = hi; i >= 1; i--)
        if (s.live((int)i)) return (int)i;
    return 0;
}

static void first(Slots s, LMVar* r) {
    // 0 is no valid subscript, so it stands for "none" and becomes a NULL result. An empty count
    // skips the scan over deleted slots.
    int i = s.count() < 1 ? 0 : live_from(s, 1);
    pv_int_result(r, i, i == 0);
}
static void last(Slots s, LMVar* r) {
    int i = s.count() < 1 ? 0 : live_below(s, s.last());
    pv_int_result(r, i, i == 0);
}
static void next(Slots s, int i, LMVar* r) {
    // The start need not be a live member or even exist: a negative i searches from 1, and an i at
    // or past last gives NULL.
    int k = s.count() <= 0 ? 0 : live_from(s, (int64_t)(i < 0 ? 0 : i) + 1);
    pv_int_result(r, k, k == 0);
}
static void prev(Slots s, int i, LMVar* r) {
    // A start beyond the end counts as last + 1, so last itself is examined: with last 5, i = 9
    // searches down from 5. A start of 1 or less gives NULL.
    int64_t m = i > s.last() ? (int64_t)s.last() + 1 : i;
    int k = s.count() > 0 && m > 1 ? live_below(s, m - 1) : 0;
    pv_int_result(r, k, k == 0);
}
// First live subscript at or after the start; the scan stays within 1 .. last.
static void first_at(Slots s, const LMVar* start, LMVar* r) {
    int k = 0;
    // A NULL start or a collection without live members gives NULL; a start below 1 is raised to 1
    // by live_from.
    if (!var_is_null(start) && s.count() > 0) k = live_from(s, start->value.i4);
    pv_int_result(r, k, k == 0);
}

void tab_first(PlsObj* p, LMVar* r) { first(Slots{tab_of(p), nullptr}, r); }
void tab_last(PlsObj* p, LMVar* r) { last(Slots{tab_of(p), nullptr}, r); }
void tab_next(PlsObj* p, int i, LMVar* r) { next(Slots{tab_of(p), nullptr}, i, r); }
void tab_prev(PlsObj* p, int i, LMVar* r) { prev(Slots{tab_of(p), nullptr}, i, r); }
void tab_first_at(PlsObj* p, const LMVar* s, LMVar* r) { first_at(Slots{tab_of(p), nullptr}, s, r); }
void varray_first(PlsObj* p, LMVar* r) { first(Slots{nullptr, varr_of(p)}, r); }
void varray_last(PlsObj* p, LMVar* r) { last(Slots{nullptr, varr_of(p)}, r); }
void varray_next(PlsObj* p, int i, LMVar* r) { next(Slots{nullptr, varr_of(p)}, i, r); }
void varray_prev(PlsObj* p, int i, LMVar* r) { prev(Slots{nullptr, varr_of(p)}, i, r); }
void varray_first_at(PlsObj* p, const LMVar* s, LMVar* r) { first_at(Slots{nullptr, varr_of(p)}, s, r); }

// ---- bulk appends ------------------------------------------------------------------------

static void append_one(Slots s, LMVar* src, bool in_pkg) {
    int i = s.last() + 1;
    if (s.t) {
        // Room is made before last and count move, so an error here leaves the table's bounds as
        // they were. src may be a member of the same table, since growing moves no cell.
        tab_room(s.t, i, in_pkg);
        s.t->last++;
        s.t->count++;
    } else {
        if (s.v->last >= s.v->limit) lm_raise(3, ERR_VARR_FULL);
        s.v->last++;
        s.v->count++;
    }
    LMVar* c = s.at(i);
    pv_cell_copy(pv_place(in_pkg ? 1 : 2), c, src);
    c->flags2 = (uint8_t)((c->flags2 & ~(PV_PKG | PV_DELETED)) | (in_pkg ? PV_PKG : 0));
}

void append_tab_with_data(PlsObj* p, LMVar* v, bool g) { append_one(Slots{tab_of(p), nullptr}, v, g); }
void append_varray_with_data(PlsObj* p, LMVar* v, bool g) { append_one(Slots{nullptr, varr_of(p)}, v, g); }
