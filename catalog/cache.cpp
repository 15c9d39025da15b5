// The catalog cache table: buckets of unsorted chains, 256 writer-preferring
// stripe locks (bucket modulo 256), and the key texts.
//
// Invariants:
//  1. An operation holds one stripe at a time; getters hold it shared,
//     adders and removers exclusively. A record under two keys is added and
//     removed under cache_pair_lock as well (taken before a stripe), so no
//     reader can reach it under one key after its removal has begun.
//  2. Add-if-absent is one exclusive hold: two threads never cache one key
//     twice through it. cata_hash_add and the "always" adders do not look.
//  3. The table is never resized or freed; entries and key copies come from
//     cata_mem and are allocated before a stripe is taken.
//  4. Before init_catalog_cache the cache is absent: nothing is found and
//     nothing is kept (the built-in tables are set up before it).
#include "catalog/cache.h"

#include <pthread.h>
#include <string.h>

#include <charconv>

#include "catalog/cache_int.h"
#include "memory/memctx.h"
#include "runtime/config.h"

namespace {
// One key's entry; the key's copy lies in the same block, right after it, so
// a chain walk touches one block per entry, and its length is compared
// before its bytes.
struct CacheEntry {
    CacheEntry* next;
    void* data;
    uint32_t len;
    char key[1];
};

enum { PARA_NUM = 256, HASH_PRIME = 1048583 };

CacheEntry** hash_table;
uint32_t hash_size;
// Each stripe lock on its own cache line: readers write the lock word, and
// neighbouring stripes must not bounce one line between threads.
struct alignas(64) StripeLock {
    pthread_rwlock_t l;
};
StripeLock cata_locks[PARA_NUM];

inline char up(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Keys of equal length: equal bytes, with a..z folded while g_cata_caps is set.
bool key_eq(const char* a, const char* b, size_t n) {
    if (!g_cata_caps) return memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (up(a[i]) != up(b[i])) return false;
    return true;
}

// The first entry of the key in its chain and, in *prev, the link to it.
CacheEntry* find(uint32_t bucket, const char* key, CacheEntry*** prev) {
    size_t n = strlen(key);
    CacheEntry** p = &hash_table[bucket];
    for (; *p; p = &(*p)->next)
        if ((*p)->len == n && key_eq((*p)->key, key, n)) break;
    if (prev) *prev = p;
    return *p;
}

CacheEntry* new_entry(const char* key, void* data) {
    size_t n = strlen(key);
    CacheEntry* e = (CacheEntry*)mc_alloc_size(cata_mem, sizeof(CacheEntry) + n);
    e->next = nullptr;
    e->data = data;
    e->len = (uint32_t)n;
    memcpy(e->key, key, n + 1);
    return e;
}

void free_entry(CacheEntry* e) { mc_free(e); }

struct StripeGuard {
    pthread_rwlock_t* l;
    StripeGuard(uint32_t bucket, bool excl) : l(&cata_locks[bucket % PARA_NUM].l) {
        if (excl)
            pthread_rwlock_wrlock(l);
        else
            pthread_rwlock_rdlock(l);
    }
    ~StripeGuard() { pthread_rwlock_unlock(l); }
};
}  // namespace

pthread_mutex_t cache_pair_lock = PTHREAD_MUTEX_INITIALIZER;

int32_t cata_key_hash(const char* key) {
    uint32_t h = 0;  // unsigned: the product wraps modulo 2^32
    for (const char* p = key; *p; p++) h = (h * 37) ^ (uint32_t)(int32_t)(int8_t)*p;
    return (int32_t)h;
}

uint32_t cata_key_bucket(const char* key) {
    int32_t r = cata_key_hash(key) % HASH_PRIME;  // negative for a negative hash
    return (uint32_t)r % (hash_size ? hash_size : 8192);
}

void init_catalog_cache(int32_t size) {
    if (hash_table) return;
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    for (auto& s : cata_locks) pthread_rwlock_init(&s.l, &attr);
    pthread_rwlockattr_destroy(&attr);
    hash_size = (uint32_t)size;
    hash_table = (CacheEntry**)mc_alloc0(cata_mem, (uint32_t)(sizeof(CacheEntry*) * hash_size));
}

void cata_hash_add(const char* key, void* data) {
    if (!hash_table) return;
    CacheEntry* e = new_entry(key, data);
    uint32_t b = cata_key_bucket(key);
    StripeGuard g(b, true);
    e->next = hash_table[b];
    hash_table[b] = e;
}

void cata_hash_each(const char* prefix, void (*fn)(void* data, void* arg), void* arg) {
    if (!hash_table) return;
    size_t n = strlen(prefix);
    for (uint32_t s = 0; s < PARA_NUM; s++) {
        StripeGuard g(s, false);
        for (uint32_t b = s; b < hash_size; b += PARA_NUM)
            for (CacheEntry* e = hash_table[b]; e; e = e->next)
                if (e->len >= n && key_eq(e->key, prefix, n)) fn(e->data, arg);
    }
}

void* cata_hash_get(const char* key) {
    if (!key) return nullptr;
    CacheLookup l(key, false);
    return l.data();
}

void* cata_hash_remove(const char* key) {
    if (!key || !hash_table) return nullptr;
    uint32_t b = cata_key_bucket(key);
    CacheEntry* e;
    {
        StripeGuard g(b, true);
        CacheEntry** prev;
        e = find(b, key, &prev);
        if (!e) return nullptr;
        *prev = e->next;
    }
    void* data = e->data;
    free_entry(e);
    return data;
}

bool hash_add_absent(const char* key, void* data, void** found) {
    if (!hash_table) return false;
    CacheEntry* e = new_entry(key, data);
    uint32_t b = cata_key_bucket(key);
    {
        StripeGuard g(b, true);
        CacheEntry* old = find(b, key, nullptr);
        if (!old) {
            e->next = hash_table[b];
            hash_table[b] = e;
            return true;
        }
        if (found) *found = old->data;
    }
    free_entry(e);
    return false;
}

bool hash_remove_same(const char* key, void* data) {
    if (!hash_table) return false;
    uint32_t b = cata_key_bucket(key);
    CacheEntry* e = nullptr;
    {
        StripeGuard g(b, true);
        for (CacheEntry** p = &hash_table[b]; *p; p = &(*p)->next) {
            if ((*p)->data == data && (*p)->len == strlen(key) && key_eq((*p)->key, key, (*p)->len)) {
                e = *p;
                *p = e->next;
                break;
            }
        }
    }
    if (!e) return false;
    free_entry(e);
    return true;
}

void* hash_remove_pair(const char* key, OtherKeyFn other, int32_t arg) {
    PairGuard pg;
    void* rec = cata_hash_remove(key);
    if (!rec) return nullptr;
    CataKey k;
    other(&k, rec, arg);
    hash_remove_same(k.c_str(), rec);
    return rec;
}

CacheLookup::CacheLookup(const char* key, bool exclusive) : key_(key), bucket_(cata_key_bucket(key)) {
    if (!hash_table) return;
    pthread_rwlock_t* l = &cata_locks[bucket_ % PARA_NUM].l;
    if (exclusive)
        pthread_rwlock_wrlock(l);
    else
        pthread_rwlock_rdlock(l);
}

CacheLookup::~CacheLookup() {
    if (hash_table) pthread_rwlock_unlock(&cata_locks[bucket_ % PARA_NUM].l);
}

void* CacheLookup::data() const {
    if (!hash_table) return nullptr;
    CacheEntry* e = find(bucket_, key_, nullptr);
    return e ? e->data : nullptr;
}

// ---- key texts ------------------------------------------------------------------

CataKey::~CataKey() {
    if (p_ != buf_) mc_free(p_);
}

void CataKey::reserve(size_t n) {
    if (len_ + n + 1 <= cap_) return;
    size_t cap = len_ + n + 1;
    char* p = (char*)mc_alloc_size(curr_mem(), cap);
    memcpy(p, p_, len_ + 1);
    if (p_ != buf_) mc_free(p_);
    p_ = p;
    cap_ = cap;
}

void CataKey::put(const char* s, bool fold) {
    size_t n = strlen(s);
    reserve(n);
    char* w = p_ + len_;
    if (fold && g_cata_caps)
        for (size_t i = 0; i < n; i++) w[i] = up(s[i]);
    else
        memcpy(w, s, n);
    len_ += n;
    p_[len_] = 0;
}

void CataKey::put_id(int32_t id) {
    char t[16];
    char* e = std::to_chars(t, t + sizeof t - 1, id).ptr;
    *e = 0;
    put(t, false);
}

void CataKey::set_id_key(const char* tag, int32_t db, int32_t id) {
    // A short tag and two ids always fit the inline buffer: no sizing, no
    // folding ("??" has no letters), as build_key would write them.
    size_t n = strlen(tag);
    char* w = buf_;
    memcpy(w, tag, n);
    w += n;
    *w++ = '|';
    w = std::to_chars(w, w + 11, db).ptr;
    memcpy(w, "|??|", 4);
    w = std::to_chars(w + 4, w + 15, id).ptr;
    *w = 0;
    if (p_ != buf_) mc_free(p_);
    p_ = buf_;
    cap_ = sizeof buf_;
    len_ = (size_t)(w - buf_);
}

void build_key(CataKey* k, const char* tag, int n, const KeyPart* parts) {
    size_t need = strlen(tag);
    for (int i = 0; i < n; i++) need += 1 + (parts[i].text ? strlen(parts[i].text) : 11);
    k->reserve(need);
    k->put(tag, false);
    for (int i = 0; i < n; i++) {
        k->put("|", false);
        if (parts[i].text)
            k->put(parts[i].text);
        else
            k->put_id(parts[i].id);
    }
}
