// Row-position sets (see rowpos.h).
#include "sql/exec/rowpos.h"

#include "runtime/config.h"
#include "storage/store.h"

namespace {

// One quicksort for every element kind: the pivot moves between the middle,
// three quarters and one quarter of the range (counter 2, 3, 1, ...).
template <class V, class Less>
void quick_sort(V& v, int32_t lo, int32_t hi, int& k, Less less) {
    // Sorts lists of row positions, removes repeats, combines lists as sets and turns global
    // positions into local ones. The set operations and the removal of repeats walk forward only,
    // so they rely on lists sorted beforehand. GPos2LPos picks the copy of each store to read and
    // can then sort the result by node and store, which puts the rows of one store next to each
    // other. The combining functions and the in-place conversion empty their inputs, whose
    // contents must not be used afterwards.
    while (lo < hi) {
        // The pivot is a copy, as the swaps below may move its element. For the range 0 to 100, k
        // = 2 takes index 50, then 3 takes 75 and 1 takes 25; the 64-bit product cannot overflow.
        auto pivot = v[lo + (int32_t)((int64_t)(hi - lo) * k / 4)];
        k = k == 2 ? 3 : k == 3 ? 1 : 2;
        int32_t i = lo, j = hi;
        do {
            while (less(v[i], pivot) && i < hi) i++;
            while (less(pivot, v[j]) && j > lo) j--;
            // Elements equal to the pivot are swapped too; both indexes then move on, which keeps
            // the loop from standing still on repeats.
            if (i <= j) {
                auto t = v[i];
                v[i] = v[j];
                v[j] = t;
                i++;
                j--;
            }
        } while (i < j);
        // Only the left part recurses; the right part is the next turn of the outer loop.
        if (lo < j) quick_sort(v, lo, j, k, less);
        lo = i;
    }
}

// Sorts v whole, unless it is in order already: an index's range over a
// table loaded in key order yields its row positions in order, and a
// quicksort of a sorted list still costs its n log n compares (some 7 % of
// a 1,000-row range read). Equal elements keep their order then, which is
// as good a sort as the quicksort's.
template <class V, class Less>
void sort_whole(V& v, Less less) {
    int32_t i = 1;
    while (i < v.count && !less(v[i], v[i - 1])) i++;
    if (i >= v.count) return;
    int k = 2;
    quick_sort(v, 0, v.count - 1, k, less);
}

template <class V>
void distinct_tab(V& v) {
    // Compares with the last value kept, so only neighbours collapse: 3, 3, 5 becomes 3, 5, but 3,
    // 5, 3 stays as it is.
    if (v.count < 2) return;
    int32_t out = 1;
    for (int32_t i = 1; i < v.count; i++)
        if (v[i] != v[out - 1]) v[out++] = v[i];
    v.count = out;
}

// The raw LPos value has the slot in its top bits and would mix stores: slot 3 of store 2 would
// come before slot 5 of store 1. The rank puts node and store first.
bool lpos_less(LPos a, LPos b) { return lpos_rank(a) < lpos_rank(b); }

}  // namespace

void sort_rowpos_tab(XVector1K<long long>& v) {
    if (v.count < 2) return;
    sort_whole(v, [](long long a, long long b) { return a < b; });
}

void distinct_rowpos_tab(XVector1K<long long>& v) { distinct_tab(v); }
void distinct_lpos_tab(XVector1K<LPos>& v) { distinct_tab(v); }

XVector1K<long long> merge_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
    XVector1K<long long> out;
    int32_t j = 0;
    for (int32_t i = 0; i < a.count; i++) {
        long long x = a[i];
        while (j < b.count && b[j] < x) out.add(b[j++]);
        out.add(x);
        // Skips the one copy in b that matches x, so 1, 3 and 2, 3, 4 give 1, 2, 3, 4. Repeats
        // within a single input are not removed.
        if (j < b.count && b[j] == x) j++;
    }
    while (j < b.count) out.add(b[j++]);
    a.clear();
    b.clear();
    return out;
}

XVector1K<long long> intersect_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
    XVector1K<long long> out;
    int32_t j = 0;
    for (int32_t i = 0; i < a.count; i++) {
        long long x = a[i];
        while (j < b.count && b[j] < x) j++;
        // With b used up, no later x can match.
        if (j >= b.count) break;
        if (b[j] == x) {
            out.add(x);
            // A match uses up its element of b: 4, 4 against a single 4 yields one 4.
            j++;
        }
    }
    a.clear();
    b.clear();
    return out;
}

XVector1K<long long> minus_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
    XVector1K<long long> out;
    int32_t j = 0;
    for (int32_t i = 0; i < a.count; i++) {
        long long x = a[i];
        while (j < b.count && b[j] < x) j++;
        // Here j stays on the match, so repeats in a are dropped as well: 4, 4, 7 minus 4 leaves
        // 7.
        if (j < b.count && b[j] == x) continue;
        out.add(x);
    }
    a.clear();
    b.clear();
    return out;
}

int32_t move_lpos_store(XVector1K<LPos>& v, uint16_t node, uint32_t store, uint16_t to_node, uint32_t to_store) {
    int32_t n = 0;
    for (int32_t i = 0; i < v.count; i++) {
        LPos p = v[i];
        if (lpos_node(p) != node || lpos_store(p) != store) continue;
        // The masks clear bits 32 to 43 and 0 to 31, leaving block and slot in bits 44 to 63. The
        // list is not sorted again, so its LPos order may be lost.
        v[i] = (p & ~(0xFFFull << 32) & ~0xFFFFFFFFull) | (uint64_t)(to_node & 0xFFF) << 32 | to_store;
        n++;
    }
    return n;
}

XVector1K<LPos> merge_lpos_tab(XVector1K<LPos>& a, XVector1K<LPos>& b) {
    XVector1K<LPos> out;
    bool any = false;
    LPos last = 0;
    auto put = [&](LPos p) {
        // The flag any is needed because 0 is itself a possible LPos, so last = 0 cannot stand for
        // "nothing put yet".
        if (any && p == last) return;
        out.add(p);
        last = p;
        any = true;
    };
    int32_t i = 0, j = 0;
    while (i < a.count && j < b.count) {
        if (lpos_less(b[j], a[i]))
            put(b[j++]);
        else
            put(a[i++]);
    }
    while (i < a.count) put(a[i++]);
    while (j < b.count) put(b[j++]);
    a.clear();
    b.clear();
    return out;
}

XVector1K<LPos> GPos2LPos(XVector1K<long long>& v, int mode, bool in_place, bool distinct, bool sort,
                          uint64_t obj_key) {
    XVector1K<LPos> out;
    uint32_t last_gsto = 0;
    uint16_t node = 0;
    uint32_t store = 0;
    for (int32_t i = 0; i < v.count; i++) {
        uint64_t g = (uint64_t)v[i];
        uint32_t gsto = (uint32_t)(g >> 32);
        // The copy picked is reused while the global store stays the same, so a list in ascending
        // order picks once per store.
        if (gsto != last_gsto || !last_gsto) {
            if (!gsto) continue;
            if (obj_key && !check_gstore_obj_key(gsto, obj_key)) continue;
            pick_read_copy(gsto, mode, node, store);
            last_gsto = gsto;
        }
        // A global position of 7 << 32 | 5 << 16 | 3 is store 7, block 5, slot 3; only the store
        // is translated.
        LPos p = make_lpos(node, store, (uint32_t)(g >> 16) & 0xFFFF, (uint32_t)g & 0xFFFF);
        if (in_place)
            v[i] = (long long)p;
        else
            out.add(p);
    }
    if (in_place) {
        // The list's pages are the result's: same element width.
        out.pages = (LPos**)v.pages;
        out.capacity = v.capacity;
        out.count = v.count;
        // The pages now belong to out, so v must let go of them or they would have two owners.
        v.pages = nullptr;
        v.capacity = v.count = 0;
        // Turns 1, 2, 3 into 3, 2, 1; a sort requested as well puts the list back into LPos order.
        if (mode & 4) {
            XVector1K<LPos> rev;
            for (int32_t i = out.count - 1; i >= 0; i--) rev.add(out[i]);
            out.clear();
            out = rev;
        }
    }
    if (out.count > 1 && sort) {
        sort_whole(out, lpos_less);
        // Repeats are removed only together with the sort, which brings equal positions next to
        // each other.
        if (distinct) distinct_lpos_tab(out);
    }
    return out;
}

void sort_tablet_tab(XVector<Tablet>& v) {
    if (v.count < 2) return;
    sort_whole(v, [](const Tablet& a, const Tablet& b) {
        return a.node != b.node ? a.node < b.node : a.store < b.store;
    });
}
