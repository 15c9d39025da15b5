// Rows kept by the hashing and sorting operators: each entry holds deep
// copies of the row's value cells (and room for aggregate states) in one
// block of a linked pool, so a whole table is released at once.
#include "sql/exec/row_tab.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/config.h"

// Keeps copied rows in a hash table with chained buckets, whose entries come from a pool of their
// own. An operator hashes its key cells with row_hash, adds the row with rt_add and compares
// candidates of a chain with rows_equal; rt_full tells it when to stop adding. ref_cells hands
// kept rows on without copying, so its output is valid only until rt_free clears the pool. rt_init
// must come before the first add.
void rt_init(RowTab* t, uint32_t nbuckets) {
    LinkMem* lm = (LinkMem*)mc_alloc0(curr_mem(), sizeof(LinkMem));
    init_link_mem(lm, false, curr_mem());
    t->pool = lm;
    t->nbuckets = nbuckets ? nbuckets : 1;
    t->buckets = (RowEnt**)mc_alloc0(curr_mem(), sizeof(RowEnt*) * t->nbuckets);
    t->count = 0;
}

void rt_free(RowTab* t) {
    if (t->pool) {
        // Objects owned by copied cells go with their cells.
        for (uint32_t b = 0; b < t->nbuckets && t->buckets; b++)
            for (RowEnt* e = t->buckets[b]; e; e = e->next)
                for (int i = 0; i < e->ncols; i++)
                    if (e->cells[i].flags2 & VAR_OWN_OBJ) ResetVar(&e->cells[i]);
        clear_link_mem((MemCtx*)t->pool);
        mc_free(t->pool);
    }
    mc_free(t->buckets);
    memset(t, 0, sizeof *t);
}

MemCtx* rt_mem(RowTab* t) { return (MemCtx*)t->pool; }

// Entries are relinked, not copied, so pointers to them stay valid. The stored hash picks the new
// bucket: with 8 buckets, hashes 21 and 29 share bucket 5; with 16 they part into 5 and 13.
static void rt_grow(RowTab* t) {
    uint32_t nb = t->nbuckets * 2;
    RowEnt** nbk = (RowEnt**)mc_alloc0(curr_mem(), sizeof(RowEnt*) * nb);
    for (uint32_t b = 0; b < t->nbuckets; b++) {
        RowEnt* e = t->buckets[b];
        while (e) {
            // Saved first, because linking e into its new chain overwrites e->next.
            RowEnt* nx = e->next;
            uint32_t k = e->hash % nb;
            e->next = nbk[k];
            nbk[k] = e;
            e = nx;
        }
    }
    mc_free(t->buckets);
    t->buckets = nbk;
    t->nbuckets = nb;
}

RowEnt* rt_new(RowTab* t, uint32_t hash, const LMVar* cells, int n, int extra) {
    size_t size = sizeof(RowEnt) + sizeof(LMVar) * (size_t)n + (size_t)extra;
    // The block comes zeroed, so matched, cnt and the caller's extra bytes start at 0.
    RowEnt* e = (RowEnt*)mc_alloc0((MemCtx*)t->pool, (uint32_t)size);
    e->hash = hash;
    e->ncols = n;
    t->bytes += (int64_t)size;
    for (int i = 0; i < n; i++) {
        CopyVar((MemCtx*)t->pool, &e->cells[i], &cells[i]);
        if (cells[i].flags & VAR_OUT_LINE) t->bytes += cells[i].len;
    }
    return e;
}

// Both conditions must hold: 1,999 rows are never full, however wide. A budget of 0 or less counts
// as 32 MB, which is 33,554,432 bytes.
bool rt_full(const RowTab* t) {
    // Small tables never spill; larger ones stop at the hash memory budget.
    int64_t cap = (int64_t)(max_hash_mem > 0 ? max_hash_mem : 32) << 20;
    return t->count >= 2000 && t->bytes >= cap;
}

void rt_image_cells(const void* image, LMVar* cells, int n) {
    for (int i = 0; i < n; i++) srow_get_col(image, i, &cells[i]);
}

RowEnt* rt_add(RowTab* t, uint32_t hash, const LMVar* cells, int n, int extra) {
    // Growth comes before the bucket is chosen, since it changes nbuckets. A table of 1,024
    // buckets doubles when row 2,049 arrives; from 2^26 buckets on, the chains just get longer.
    // Equal keys are not looked for: each call adds an entry.
    if (t->count >= (int64_t)t->nbuckets * 2 && t->nbuckets < (1u << 26)) rt_grow(t);
    RowEnt* e = rt_new(t, hash, cells, n, extra);
    uint32_t b = hash % t->nbuckets;
    e->next = t->buckets[b];
    t->buckets[b] = e;
    t->count++;
    return e;
}

uint32_t row_hash(const LMVar* cells, const TypeID* types, int n) {
    // Each column's hash is seeded with the one before, so both sides of a comparison must pass
    // their columns in the same order.
    int32_t h = 0;
    for (int i = 0; i < n; i++) h = key_hash(h, types[i], &cells[i]);
    return (uint32_t)h;
}

bool rows_equal(const LMVar* a, const LMVar* b, const TypeID* types, int n, bool nulls_equal) {
    for (int i = 0; i < n; i++)
        if (!keys_equal(types[i], &a[i], &b[i], nulls_equal)) return false;
    return true;
}

void ref_cells(LMVar* out, const LMVar* src, int n) {
    for (int i = 0; i < n; i++) {
        LMVar* o = &out[i];
        if (o->flags2 & VAR_OWN_OBJ) ResetVar(o);
        o->len = src[i].len;
        o->flags = src[i].flags;
        o->value = src[i].value;
        // The table still owns the object, so the flag is dropped: otherwise resetting the output
        // cell would release what the kept row uses.
        o->flags2 = (uint8_t)(src[i].flags2 & ~VAR_OWN_OBJ);
    }
}

void null_cells(LMVar* out, int n) {
    for (int i = 0; i < n; i++) {
        if (out[i].flags2 & VAR_OWN_OBJ) ResetVar(&out[i]);
        SetNull(&out[i]);
    }
}
