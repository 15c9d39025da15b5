// Value hash tables and the per-session sequence table.
#include "types/core/hashtab.h"

#include "charset/hash.h"
#include "memory/memctx.h"

HashTable* create_hash_table(int64_t count) {
    HashTable* t = (HashTable*)mc_alloc0(curr_mem(), sizeof(HashTable));
    t->count = count > 0 ? (count < HASH_TABLE_MAX_BUCKETS ? count : HASH_TABLE_MAX_BUCKETS) : 0;
    if (t->count)
        t->buckets = (HashItem**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(HashItem*) * t->count));
    return t;
}

bool add_hash_item(HashTable* t, LMVar* v) {
    if (t->count <= 0) return true;  // no buckets: nothing is remembered
    const char* data = var_data(v);
    uint32_t h = (uint32_t)tag_hash(0, data, (int)v->len);
    int64_t b = h % (uint64_t)t->count;
    for (HashItem* e = t->buckets[b]; e; e = e->next) {
        if (e->hash == h && e->value.len == v->len && memcmp(var_data(&e->value), data, v->len) == 0)
            return false;
    }
    MemCtx* mem = curr_mem();
    HashItem* e = (HashItem*)mc_alloc0(mem, sizeof(HashItem));
    if (v->flags & VAR_DESC) {
        CopyVar(mem, &e->value, v);
    } else if (v->len < 9) {
        memcpy(e->value.value.bytes, data, v->len);
        e->value.len = v->len;
        e->value.flags = v->flags & VAR_NOT_NULL;
    } else {
        e->value.buf = (char*)mc_alloc(mem, v->len + 1);
        e->value.buf_size = v->len + 1;
        memcpy(e->value.buf, data, v->len);
        e->value.buf[v->len] = 0;
        e->value.value.ptr = e->value.buf;
        e->value.len = v->len;
        e->value.flags = (uint8_t)((v->flags & VAR_NOT_NULL) | VAR_OUT_LINE);
    }
    e->hash = h;
    e->next = t->buckets[b];
    t->buckets[b] = e;
    return true;
}

void delete_hash_table(HashTable* t) {
    if (!t) return;
    for (int64_t i = 0; i < t->count; i++)
        for (HashItem* e = t->buckets[i]; e; e = e->next) ReleaseVar(&e->value);
    mc_free(t->buckets);
    mc_free(t);
}

SeqHashTable* create_seq_hash_table(MemCtx* mem, int64_t count) {
    SeqHashTable* t = (SeqHashTable*)mc_alloc0(mem, sizeof(SeqHashTable));
    t->count = count > 0 ? (count < HASH_TABLE_MAX_BUCKETS ? count : HASH_TABLE_MAX_BUCKETS) : 1;
    t->buckets = (SeqItem**)mc_alloc0(mem, (uint32_t)(sizeof(SeqItem*) * t->count));
    return t;
}

SeqItem* search_seq_hash_item(MemCtx* mem, SeqHashTable* t, int32_t seq_id) {
    uint32_t h = uint32_hash(&seq_id, 4);
    int64_t b = h % (uint64_t)t->count;
    for (SeqItem* e = t->buckets[b]; e; e = e->next)
        if (e->hash == h && e->seq_id == seq_id) return e;
    SeqItem* e = (SeqItem*)mc_alloc0(mem, sizeof(SeqItem));
    e->next = t->buckets[b];
    e->hash = h;
    e->seq_id = seq_id;
    t->buckets[b] = e;
    return e;
}

void delete_seq_hash_table(SeqHashTable* t) {
    if (!t) return;
    for (int64_t i = 0; i < t->count; i++) {
        SeqItem* e = t->buckets[i];
        while (e) {
            SeqItem* next = e->next;
            mc_free(e);
            e = next;
        }
    }
    mc_free(t->buckets);
    mc_free(t);
}
