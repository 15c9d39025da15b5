// The modify key of a table: the columns by which change capture names a
// changed row. The key columns of the best primary or unique index (fewest
// columns, then shortest estimated key, then first listed), else every
// comparable column that is not FLOAT, DOUBLE or a LOB. Builds of the node
// are serialised by build_modify_lock; readers read modify_key_num and
// modify_key without a lock (the array is only reused while large enough,
// and modify_key_num is stored after the columns).
#include "capture/modi.h"

#include <pthread.h>

#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "types/core/ttype.h"

namespace {

pthread_mutex_t build_modify_lock = PTHREAD_MUTEX_INITIALIZER;

struct LockGuard {
    pthread_mutex_t* m;
    explicit LockGuard(pthread_mutex_t* mx) : m(mx) { pthread_mutex_lock(m); }
    ~LockGuard() { pthread_mutex_unlock(m); }
};

bool floating(int32_t type_id) { return type_id == TYPE_R4 || type_id == TYPE_R8; }

bool candidate(Index* ix) {
    if (!ix->is_primary && !ix->is_unique) return false;
    for (int32_t i = 0; i < ix->key_num; i++)
        if (floating(ix->keys[i].type_id)) return false;
    return true;
}

// The key array of at least n entries (the old one while large enough).
void key_room(Table* t, int32_t n, int32_t& room) {
    if (t->modify_key && room >= n) return;
    t->modify_key = (int32_t*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
    room = n;
}

}  // namespace

int32_t compute_idx_key_len(Index* ix) {
    Table* t = ix->table;
    int32_t len = 0;
    for (int32_t i = 0; i < ix->key_num; i++) {
        IndexKeyPart& k = ix->keys[i];
        Field* f = t && k.col_no >= 0 && k.col_no < t->field_num ? &t->fields[k.col_no] : nullptr;
        if (k.type_id == TYPE_NUM && f)
            len += (int16_t)((uint32_t)f->scale >> 16);
        else if (k.type_id == TYPE_CHAR && f)
            len += f->scale;
        else if (f && f->type && f->type->length > 0)
            len += f->type->length;
        else
            len += 32;
    }
    return len;
}

void build_modify_key(Table* t, bool force) {
    LockGuard g(&build_modify_lock);
    if (!force && t->modify_key_num) return;
    // The array's size is not kept beside it: a rebuild that needs no more
    // than the current count reuses it.
    int32_t room = t->modify_key_num;
    Index* best = nullptr;
    int32_t best_len = 0;
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (!ix || !candidate(ix)) continue;
        if (!best) {
            best = ix;
            best_len = compute_idx_key_len(ix);
            continue;
        }
        if (ix->key_num > best->key_num) continue;
        int32_t len = compute_idx_key_len(ix);
        if (ix->key_num < best->key_num || len < best_len) {
            best = ix;
            best_len = len;
        }
    }
    if (best) {
        key_room(t, best->key_num, room);
        for (int32_t i = 0; i < best->key_num; i++) {
            int32_t col = best->keys[i].col_no;
            t->modify_key[i] = col;
            if (col >= 0 && col < t->field_num) t->fields[col].in_key = 1;
        }
        __atomic_store_n(&t->modify_key_num, best->key_num, __ATOMIC_RELEASE);
        return;
    }
    int32_t n = 0;
    auto usable = [&](Field& f) { return f.type && !f.is_lob && !f.type->is_lob && f.type->cmp && !floating(f.type->type_id); };
    for (int32_t i = 0; i < t->field_num; i++)
        if (usable(t->fields[i])) n++;
    if (n == 0) return;
    int32_t* cols = (int32_t*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
    n = 0;
    for (int32_t i = 0; i < t->field_num; i++) {
        if (!usable(t->fields[i])) continue;
        cols[n++] = i;
        t->fields[i].in_key = 1;
    }
    t->modify_key = cols;
    __atomic_store_n(&t->modify_key_num, n, __ATOMIC_RELEASE);
}
