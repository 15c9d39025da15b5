// Cached resolutions of the type system core (methods T5, operators T6,
// conversions T7, aggregates T8; owned by the core, never freed here) and
// the notify items (T9, whose texts the cache owns).
#include <string.h>

#include "catalog/cache.h"
#include "catalog/cache_int.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "types/core/ttype.h"

namespace {
// T5|NAME(TYPE,TYPE,): the name folds with the key, the argument type names
// are kept as they are.
void method_key(CataKey* k, const char* name, List* arg_types) {
    size_t need = 4 + strlen(name) + 2;
    for (List* c = arg_types; c; c = c->next) {
        TType* t = (TType*)c->datum.ptr;
        need += (t && t->name ? strlen(t->name) : 0) + 1;
    }
    k->reserve(need);
    k->put("T5|", false);
    k->put(name);
    k->put("(", false);
    for (List* c = arg_types; c; c = c->next) {
        TType* t = (TType*)c->datum.ptr;
        if (t && t->name) k->put(t->name, false);
        k->put(",", false);
    }
    k->put(")", false);
}

void notify_key(CataKey* k, const char* first, const char* second) {
    Thd* t = curr_thd();
    build_key(k, "T9", kp(t ? t->db_id : 0), kp(first), kp(second));
}
}  // namespace

void cache_add_method(const char* name, List* arg_types, Method* method) {
    CataKey k;
    method_key(&k, name, arg_types);
    hash_add_absent(k.c_str(), method);
}

Method* cache_get_method(const char* name, List* arg_types) {
    CataKey k;
    method_key(&k, name, arg_types);
    return (Method*)cata_hash_get(k.c_str());
}

Method* cache_del_method(const char* name, List* arg_types) {
    CataKey k;
    method_key(&k, name, arg_types);
    return (Method*)cata_hash_remove(k.c_str());
}

void cache_add_operator(const char* left, const char* op, const char* right, Operator* oper) {
    CataKey k;
    build_key(&k, "T6", kp(left), kp(op), kp(right));
    cata_hash_add(k.c_str(), oper);
}

Operator* cache_get_operator(const char* left, const char* op, const char* right) {
    CataKey k;
    build_key(&k, "T6", kp(left), kp(op), kp(right));
    return (Operator*)cata_hash_get(k.c_str());
}

Operator* cache_del_operator(const char* left, const char* op, const char* right) {
    CataKey k;
    build_key(&k, "T6", kp(left), kp(op), kp(right));
    return (Operator*)cata_hash_remove(k.c_str());
}

void cache_add_convert(const char* from, const char* to, void* conv) {
    CataKey k;
    build_key(&k, "T7", kp(from), kp(to), kp(""));
    cata_hash_add(k.c_str(), conv);
}

void* cache_get_convert(const char* from, const char* to) {
    CataKey k;
    build_key(&k, "T7", kp(from), kp(to), kp(""));
    return cata_hash_get(k.c_str());
}

void* cache_del_convert(const char* from, const char* to) {
    CataKey k;
    build_key(&k, "T7", kp(from), kp(to), kp(""));
    return cata_hash_remove(k.c_str());
}

void cache_add_aggr(const char* name, const char* arg_type, Aggre* aggr) {
    CataKey k;
    build_key(&k, "T8", kp(name), kp(arg_type), kp(""));
    cata_hash_add(k.c_str(), aggr);
}

Aggre* cache_get_aggr(const char* name, const char* arg_type) {
    CataKey k;
    build_key(&k, "T8", kp(name), kp(arg_type), kp(""));
    return (Aggre*)cata_hash_get(k.c_str());
}

Aggre* cache_del_aggr(const char* name, const char* arg_type) {
    CataKey k;
    build_key(&k, "T8", kp(name), kp(arg_type), kp(""));
    return (Aggre*)cata_hash_remove(k.c_str());
}

// A notify item's value is a copy of its text in cata_mem; the entry's data
// is a pointer to that copy's slot, so that a null text is an item too.
namespace {
struct NotifyItem {
    char* text;
};
}  // namespace

bool add_notify_item(const char* first, const char* second, const char* text) {
    CataKey k;
    notify_key(&k, first, second);
    NotifyItem* item = (NotifyItem*)mc_alloc(cata_mem, sizeof(NotifyItem));
    item->text = text ? mc_strdup(cata_mem, text) : nullptr;
    if (hash_add_absent(k.c_str(), item)) return true;
    mc_free(item->text);
    mc_free(item);
    return false;
}

const char* find_notify_item(const char* first, const char* second) {
    CataKey k;
    notify_key(&k, first, second);
    CacheLookup l(k.c_str(), false);
    NotifyItem* item = (NotifyItem*)l.data();
    return item ? item->text : nullptr;
}

bool remove_notify_item(const char* first, const char* second) {
    CataKey k;
    notify_key(&k, first, second);
    NotifyItem* item = (NotifyItem*)cata_hash_remove(k.c_str());
    if (!item) return false;
    mc_free(item->text);
    mc_free(item);
    return true;
}
