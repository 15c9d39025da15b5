// Hot-spot rings of a table: per (sub-)partition slot the last n global
// stores of its chain (grown to n stores when shorter), over which the
// inserts of the slot are spread. An entry the heap insert finds full is
// replaced under the ring's stripe of __op_mutex2.
#include "catalog/table.h"
#include "memory/memctx.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"

#include <cstring>
#include <pthread.h>

#include "memory/shared_area.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace {

// The chain's last n stores into gstos (steps shared by a build and a
// rebuild): a chain shorter than n first grows to n stores.
void fill_ring(uint32_t first, int n, uint32_t* gstos) {
    int len = 0;
    uint32_t tail = 0;
    for (uint32_t g = first; g; g = get_next_gstore(g, nullptr)) {
        len++;
        tail = g;
    }
    for (; len < n; len++) {
        tail = append_gstore(first, tail, nullptr);
        if (!tail) lm_raise(3, ERR_DISK_SPACE);
    }
    int i = 0, skip = len - n;
    for (uint32_t g = first; g && i < len; g = get_next_gstore(g, nullptr), i++)
        if (i >= skip) gstos[i - skip] = g;
}

int slot_count(Table* t) {
    return (t->parti.parti_num > 0 ? t->parti.parti_num : 1) * (t->parti.subparti_num > 0 ? t->parti.subparti_num : 1);
}

}  // namespace

HotRing* build_parti_insert_ctl(Table* t, int slot) {
    uint32_t first = t->gsto_nos[slot];
    if (!first) return nullptr;
    int n = t->hotspot_num;
    HotRing* r = (HotRing*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(HotRing) + sizeof(uint32_t) * (size_t)n));
    r->n = n;
    fill_ring(first, n, r->gstos);
    return r;
}

void build_insert_ctls(Table* t) {
    if (t->hotspot_num < 2) {
        __atomic_store_n(&t->insert_ctls, nullptr, __ATOMIC_RELEASE);
        return;
    }
    int slots = slot_count(t);
    HotRing** rings = (HotRing**)mc_alloc0(t->head.mem, (uint32_t)(sizeof(HotRing*) * (size_t)slots));
    for (int s = 0; s < slots; s++) rings[s] = build_parti_insert_ctl(t, s);
    __atomic_store_n(&t->insert_ctls, rings, __ATOMIC_RELEASE);
}

void rebuild_insert_ctls(Table* t) {
    if (t->hotspot_num < 2) return;
    HotRing** rings = (HotRing**)__atomic_load_n(&t->insert_ctls, __ATOMIC_ACQUIRE);
    if (!rings) return;
    int slots = slot_count(t);
    for (int s = 0; s < slots; s++) {
        HotRing* r = rings[s];
        if (!r || !t->gsto_nos[s]) continue;
        // Under the ring's stripe, as the inserters read the entries.
        pthread_mutex_t* mx = &__op_mutex2[t->gsto_nos[s] & 0x7F];
        uint32_t fresh[64];
        uint32_t* buf = r->n <= 64 ? fresh : (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)r->n));
        fill_ring(t->gsto_nos[s], r->n, buf);
        pthread_mutex_lock(mx);
        memcpy(r->gstos, buf, sizeof(uint32_t) * (size_t)r->n);
        pthread_mutex_unlock(mx);
    }
}
