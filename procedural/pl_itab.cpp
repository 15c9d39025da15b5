// Index-by tables: an array of pointers to items sorted by key, searched by
// halves; an assignment to a new key inserts in place, INTEGER keys that
// arrive in increasing order append without a search (see pl_value.h).
#include <cstring>

#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value_int.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/ttype.h"
#include "types/numeric/decimal.h"
#include "types/numeric/double.h"
#include "types/numeric/integer.h"
#include "types/string/char_type.h"

// Maps keys to values over a sorted array of separately allocated items. An entry point turns its
// object pointer into the table here, raising on null, then gets a position from search, or from
// find, which tries the cursor first. A negative position means the key is missing and also
// encodes where it would go, which assignment, range deletion and first_at decode. Growth,
// insertion and removal keep the array dense and in key order, which the binary search depends on.
// The iteration calls leave the cursor on the key they return, so the next step can start from it.
static PlsITab* itab_of(PlsObj* p) {
    if (!p) lm_raise(3, ERR_FUNC_10119);
    return (PlsITab*)p;
}

// Accepts the same types that itab_key_cmp has a case for; the two lists must change together.
bool itab_key_type_ok(int k) {
    switch (k) {
    case TYPE_I1: case TYPE_I2: case TYPE_I4: case TYPE_DATE: case TYPE_TIME: case TYPE_I8: case TYPE_DATETIME:
    case TYPE_TL_D2S: case TYPE_NUM: case TYPE_R4: case TYPE_R8: case TYPE_CHAR:
        return true;
    default:
        return false;
    }
}

// Negative, zero or positive as a sorts before, with or after b.
int itab_key_cmp(const LMVar* a, const LMVar* b, int key_type) {
    const void* x = var_data(a);
    const void* y = var_data(b);
    int la = (int)a->len, lb = (int)b->len;
    switch (key_type) {
    case TYPE_I1: return tiny_cmp(x, la, y, lb);
    case TYPE_I2: return short_cmp(x, la, y, lb);
    case TYPE_I4: case TYPE_DATE: case TYPE_TIME: return int_cmp(x, la, y, lb);
    case TYPE_I8: case TYPE_DATETIME: case TYPE_TL_D2S: return long_cmp(x, la, y, lb);
    case TYPE_NUM: return numeric_cmp((const uint8_t*)x, la, (const uint8_t*)y, lb);
    case TYPE_R4: return float_cmp(x, la, y, lb);
    case TYPE_R8: return double_cmp(x, la, y, lb);
    case TYPE_CHAR: {
        // Trailing zero bytes are not part of a key.
        while (la > 0 && ((const char*)x)[la - 1] == 0) la--;
        while (lb > 0 && ((const char*)y)[lb - 1] == 0) lb--;
        return str_cmp(x, la, y, lb);
    }
    // Never zero, so a key of another type matches nothing.
    default: return 1;
    }
}

// Position of k, or -(insertion point) - 1.
static int search(PlsITab* t, const LMVar* k) {
    int lo = 0, hi = t->count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = itab_key_cmp(&t->items[mid]->key, k, t->key_type);
        if (c < 0) lo = mid + 1;
        else if (c > 0) hi = mid - 1;
        else return mid;
    }
    // lo now counts the keys below k. The extra 1 keeps a miss at position 0 negative: with keys
    // 10 and 20, k 5 gives -1, k 15 gives -2 and k 25 gives -3.
    return -lo - 1;
}

// The cursor's item when its key is k, else a search.
static int find(PlsITab* t, const LMVar* k) {
    // Insertions and deletions do not adjust the cursor, so it may be out of range or on another
    // key. The bounds test and the key comparison make it a mere hint.
    if (t->cursor >= 0 && t->cursor < t->count && itab_key_cmp(&t->items[t->cursor]->key, k, t->key_type) == 0)
        return t->cursor;
    return search(t, k);
}

void free_item(ITabItem* it) {
    if (!it) return;
    ReleaseVar(&it->key);
    ReleaseVar(&it->value);
    mc_free(it);
}

// Room for one more item: the array doubles in mem.
static void room(PlsITab* t, MemCtx* mem) {
    if (t->count < t->item_cap) return;
    // Tested before doubling so that cap cannot overflow an int.
    if (t->item_cap > INT32_MAX / 2) lm_raise(3, ERR_DATA_LEN);
    int cap = t->item_cap * 2;
    ITabItem** a = (ITabItem**)mc_alloc0(mem, (uint32_t)(sizeof(ITabItem*) * (size_t)cap));
    memcpy(a, t->items, sizeof(ITabItem*) * (size_t)t->count);
    mc_free(t->items);
    t->items = a;
    t->item_cap = cap;
}

// pos runs from 0 to count, where count means append and moves nothing. room comes first because
// the shift writes one slot past the last item.
static void insert_at(PlsITab* t, int pos, ITabItem* it, MemCtx* grow) {
    room(t, grow);
    memmove(&t->items[pos + 1], &t->items[pos], sizeof(ITabItem*) * (size_t)(t->count - pos));
    t->items[pos] = it;
    t->count++;
}

// ---- reads -----------------------------------------------------------------------------

void get_pls_itab_member(PlsObj* p, const LMVar* k, LMVar* r) {
    // A missing key empties r here, while get_itab_member raises for it.
    PlsITab* t = itab_of(p);
    int i = search(t, k);
    if (i < 0) ReleaseVar(r);
    else pv_view(r, &t->items[i]->value);
}

void get_itab_member(PlsObj* p, const LMVar* k, LMVar* r) {
    PlsITab* t = itab_of(p);
    int i = find(t, k);
    if (i < 0) lm_raise(3, ERR_NO_DATA_FOUND);
    pv_view(r, &t->items[i]->value);
}

void get_itab_udt_member(PlsObj* p, const LMVar* k, LMVar* r) {
    PlsITab* t = itab_of(p);
    int i = find(t, k);
    if (i < 0) ReleaseVar(r);
    else pv_view(r, &t->items[i]->value);
}

bool itab_member_exist(PlsObj* p, const LMVar* k) { return search(itab_of(p), k) >= 0; }

// ---- assignment ---------------------------------------------------------------------------

static ITabItem* new_item(PlsITab* t, LMVar* k, LMVar* v, int mode, MemCtx* block) {
    ITabItem* it = (ITabItem*)mc_alloc0(block, sizeof(ITabItem));
    pv_store(&it->key, k, mode);
    it->key.flags2 &= (uint8_t)~PV_PKG;
    // Without v the value stays as the zeroed allocation left it.
    if (v) pv_store(&it->value, v, mode);
    (void)t;
    return it;
}

void set_itab_member(PlsObj* p, LMVar* k, LMVar* v, int mode) {
    PlsITab* t = itab_of(p);
    MemCtx* block = pv_place(mode == 1 ? 1 : 2);
    int pos;
    // Only the last key is compared: an equal key overwrites, a higher one appends, a lower one
    // falls through to the search. With keys 1, 2, 3, assigning 4 takes position 3 at once.
    if (t->count > 0 && t->key_type == TYPE_I4) {
        int c = itab_key_cmp(k, &t->items[t->count - 1]->key, t->key_type);
        if (c == 0) {
            pos = t->count - 1;
            pv_store(&t->items[pos]->value, v, mode, true);
            goto stored;
        }
        if (c > 0) {
            // Growing before the item is built means a raise in room leaves no item outside the
            // table.
            room(t, block);
            ITabItem* it = new_item(t, k, v, mode, block);
            pos = t->count;
            t->items[t->count++] = it;
            goto stored;
        }
    }
    pos = search(t, k);
    if (pos >= 0) {
        pv_store(&t->items[pos]->value, v, mode, !(v->flags & VAR_DESC));
    } else {
        pos = -pos - 1;
        ITabItem* it = new_item(t, k, v, mode, block);  // before the array moves: a failure leaves it unchanged
        insert_at(t, pos, it, block);
    }
stored:
    LMVar* val = &t->items[pos]->value;
    // Overwrite, append and insert meet here, so the value carries PV_PKG exactly when mode is 1.
    val->flags2 = (uint8_t)((val->flags2 & ~PV_PKG) | (mode == 1 ? PV_PKG : 0));
}

// The item of k, inserted with a NULL value when missing; its position.
static int find_or_insert(PlsITab* t, const LMVar* k, bool in_pkg) {
    int pos = find(t, k);
    if (pos >= 0) return pos;
    pos = -pos - 1;
    MemCtx* m = pv_place(in_pkg ? 1 : 0);
    ITabItem* it = (ITabItem*)mc_alloc0(m, sizeof(ITabItem));
    pv_cell_copy(m, &it->key, k);
    it->key.flags2 &= (uint8_t)~PV_PKG;
    insert_at(t, pos, it, pv_place(in_pkg ? 1 : 2));
    return pos;
}

void get_itab_container(PlsObj* p, bool in_pkg, int kind, int a, int b, const LMVar* k, LMVar* r) {
    PlsITab* t = itab_of(p);
    int pos = find_or_insert(t, k, in_pkg);
    // The next find for this key then needs one comparison.
    t->cursor = pos;
    LMVar* val = &t->items[pos]->value;
    // A NULL value, whether just inserted or stored earlier, gets an empty container of the wanted
    // kind; an existing value is kept and its kind is not compared.
    if (var_is_null(val)) {
        PlsObj* c;
        switch (kind) {
        case PLS_RECORD: c = make_pls_record(a, in_pkg); break;
        case PLS_OBJECT: c = make_pls_object(a, in_pkg); break;
        case PLS_VARRAY: c = make_pls_varray(a, in_pkg, b); break;
        case PLS_TAB: c = make_pls_tab(-1, in_pkg, a); break;
        // a and b change places here compared with the varray call.
        default: c = make_pls_itab(b, in_pkg, a); break;
        }
        ReleaseVar(val);
        pv_own(val, c, in_pkg);
    }
    pv_view(r, val);
}

LMVar* get_itab_member_addr(PlsObj* p, const LMVar* k, bool in_pkg) {
    PlsITab* t = itab_of(p);
    int pos = find_or_insert(t, k, in_pkg);
    t->cursor = pos;
    // Array growth moves only the item pointers, so this address holds until the item itself is
    // deleted.
    return &t->items[pos]->value;
}

// ---- deletion --------------------------------------------------------------------------------

static void remove_range(PlsITab* t, int from, int to) {
    // Both ends are inclusive and must lie within the table. Removing 1 to 2 of 6 items frees two,
    // shifts three down, sets count to 4 and clears slots 4 and 5.
    for (int i = from; i <= to; i++) free_item(t->items[i]);
    int n = to - from + 1;
    memmove(&t->items[from], &t->items[to + 1], sizeof(ITabItem*) * (size_t)(t->count - to - 1));
    t->count -= n;
    for (int i = t->count; i < t->count + n; i++) t->items[i] = nullptr;
}

void del_itab_member(PlsObj* p, const LMVar* k1, const LMVar* k2) {
    PlsITab* t = itab_of(p);
    if (t->count == 0) return;
    // No keys empties the table, k1 alone deletes one item if present, and both delete an
    // inclusive key range whose ends need not exist.
    if (!k1 && !k2) {
        remove_range(t, 0, t->count - 1);
        return;
    }
    if (!k2) {
        int i = search(t, k1);
        if (i >= 0) remove_range(t, i, i);
        return;
    }
    int s = search(t, k1);
    int start = s >= 0 ? s : -s - 1;                // the first key above k1
    int e = search(t, k2);
    int end = e >= 0 ? e : -e - 2;                  // the last key below k2
    // With keys 10, 20, 30, 40, the range 15 to 35 gives start 1 and end 2, deleting 20 and 30.
    // The range 22 to 28 gives start 2 and end 1, so nothing lies between.
    if (start >= t->count || end < 0 || start > end) return;
    remove_range(t, start, end);
}

// ---- iteration ---------------------------------------------------------------------------------

static void key_result(PlsITab* t, int pos, LMVar* r) {
    // Callers pass -1 or count to say there is no such key; r is emptied and the cursor reset.
    if (pos < 0 || pos >= t->count) {
        t->cursor = -1;
        ReleaseVar(r);
        return;
    }
    t->cursor = pos;
    pv_view(r, &t->items[pos]->key);
}

void itab_first(PlsObj* p, LMVar* r) {
    PlsITab* t = itab_of(p);
    key_result(t, t->count > 0 ? 0 : -1, r);
}

void itab_last(PlsObj* p, LMVar* r) {
    PlsITab* t = itab_of(p);
    key_result(t, t->count - 1, r);
}

// A key that is not in the table has neither a next nor a prior key.
void itab_next(PlsObj* p, const LMVar* k, LMVar* r) {
    PlsITab* t = itab_of(p);
    // In a walk, k is the key returned last and the cursor still points at it, so find skips the
    // search.
    int i = find(t, k);
    key_result(t, i >= 0 ? i + 1 : -1, r);
}

void itab_prev(PlsObj* p, const LMVar* k, LMVar* r) {
    PlsITab* t = itab_of(p);
    int i = find(t, k);
    key_result(t, i >= 0 ? i - 1 : -1, r);
}

void itab_first_at(PlsObj* p, const LMVar* k, LMVar* r) {
    PlsITab* t = itab_of(p);
    int i = search(t, k);
    // The lowest key not below k: with keys 10 and 20, k 15 decodes to position 1, while k 25
    // decodes to 2, which is past the end and empties r.
    key_result(t, i >= 0 ? i : -i - 1, r);
}

// ---- bulk appends ---------------------------------------------------------------------------------

static LMVar* append_item(PlsITab* t, bool g) {
    MemCtx* m = pv_place(g ? 1 : 2);
    room(t, m);
    // An empty table starts at 1, otherwise the new key is the last one plus 1, which keeps the
    // order without a search. The key is written as a 4-byte integer, so this suits integer-keyed
    // tables.
    int32_t key = 1;
    if (t->count > 0) {
        const LMVar* lk = &t->items[t->count - 1]->key;
        int32_t last = 0;
        memcpy(&last, var_data(lk), lk->len < 4 ? lk->len : 4);
        // Raised before the item is allocated, since last + 1 would overflow.
        if (last == INT32_MAX) lm_raise(3, ERR_DATA_LEN);
        key = last + 1;
    }
    ITabItem* it = (ITabItem*)mc_alloc0(m, sizeof(ITabItem));
    set_i4(&it->key, key);
    // The item is counted while its value is still empty; the caller fills the returned cell.
    t->items[t->count++] = it;
    return &it->value;
}

void append_itab_with_data(PlsObj* p, LMVar* v, bool g) {
    PlsITab* t = itab_of(p);
    LMVar* c = append_item(t, g);
    pv_cell_copy(pv_place(g ? 1 : 2), c, v);
    c->flags2 = (uint8_t)((c->flags2 & ~PV_PKG) | (g ? PV_PKG : 0));
}

PlsObj* itab_append_r(PlsObj* p, int fields, bool g) {
    PlsITab* t = itab_of(p);
    LMVar* c = append_item(t, g);
    PlsObj* rec = make_pls_record(fields, g);
    pv_own(c, rec, g);
    // The same record now sits in the table's cell, so fields set through this pointer appear in
    // the table.
    return rec;
}
