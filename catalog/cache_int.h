// Inside the catalog cache: key building, the locked look-up and the
// add-if-absent and remove-if-same steps the typed operations are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "catalog/cache.h"
#include "cluster/ddl_notice.h"

// A key text, built in the caller's frame; a key longer than the inline
// buffer lives in the current memory context until the key goes.
class CataKey {
public:
    CataKey() : p_(buf_), len_(0), cap_(sizeof buf_) { buf_[0] = 0; }
    ~CataKey();
    CataKey(const CataKey&) = delete;
    CataKey& operator=(const CataKey&) = delete;
    // Makes room for n more bytes (and the terminating zero).
    void reserve(size_t n);
    // Appends text, folded to upper case when fold is set and g_cata_caps is.
    void put(const char* s, bool fold = true);
    void put_id(int32_t id);
    // The whole key tag "|" db "|??|" id (the ids' keys), written at once.
    void set_id_key(const char* tag, int32_t db, int32_t id);
    const char* c_str() const { return p_; }

private:
    char buf_[256];
    char* p_;
    size_t len_, cap_;
};

// One key component: a text or an id.
struct KeyPart {
    const char* text;  // null: the id
    int32_t id;
};
inline KeyPart kp(const char* s) { return {s ? s : "", 0}; }
inline KeyPart kp(int32_t id) { return {nullptr, id}; }

// tag "|" part "|" part ... (n parts).
void build_key(CataKey* k, const char* tag, int n, const KeyPart* parts);
inline void build_key(CataKey* k, const char* tag, KeyPart a, KeyPart b, KeyPart c) {
    KeyPart p[3] = {a, b, c};
    build_key(k, tag, 3, p);
}

// Holds the stripe of one key (shared or exclusive) for its lifetime and
// finds the key's first entry.
class CacheLookup {
public:
    CacheLookup(const char* key, bool exclusive);
    ~CacheLookup();
    CacheLookup(const CacheLookup&) = delete;
    CacheLookup& operator=(const CacheLookup&) = delete;
    void* data() const;

private:
    const char* key_;
    uint32_t bucket_;
};

// Adds (key, data) unless the key is cached: the look-up and the add are one
// exclusive hold of the stripe. True when added; *found gets the data of the
// entry that was there.
bool hash_add_absent(const char* key, void* data, void** found = nullptr);
// Removes the first entry of the key whose data is data; false when none.
bool hash_remove_same(const char* key, void* data);

// Removes a record that stands under two keys: the first entry of key, then
// the entry of the other key that other() derives from the record (with
// arg), only while that entry still names the record; both under
// cache_pair_lock. Returns the record or null.
typedef void (*OtherKeyFn)(CataKey* k, const void* rec, int32_t arg);
void* hash_remove_pair(const char* key, OtherKeyFn other, int32_t arg);

// Serialises the adds and removals of records that stand under two keys, so
// that a removal never races an add into leaving one key reachable.
extern pthread_mutex_t cache_pair_lock;
struct PairGuard {
    PairGuard() { pthread_mutex_lock(&cache_pair_lock); }
    ~PairGuard() { pthread_mutex_unlock(&cache_pair_lock); }
    PairGuard(const PairGuard&) = delete;
    PairGuard& operator=(const PairGuard&) = delete;
};

// The listener registration of a cached record (cluster/listen.cpp);
// listen_on raises when the active master does not take it.
inline void listen_on(int32_t db, int32_t obj) { reg_listener(db, obj); }
inline void listen_off(int32_t db, int32_t obj) { unreg_listener(db, obj); }
