// Hot-spot rings of a table: per (sub-)partition slot the last n global
// stores of its chain, over which the inserts of the slot are spread.
#include "catalog/table.h"
#include "memory/memctx.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"

void build_insert_ctls(Table* t) {
    if (t->hotspot_num < 2) {
        __atomic_store_n(&t->insert_ctls, nullptr, __ATOMIC_RELEASE);
        return;
    }
    int slots = (t->parti.parti_num > 0 ? t->parti.parti_num : 1) *
                (t->parti.subparti_num > 0 ? t->parti.subparti_num : 1);
    int n = t->hotspot_num;
    HotRing** rings = (HotRing**)mc_alloc0(t->head.mem, (uint32_t)(sizeof(HotRing*) * (size_t)slots));
    for (int s = 0; s < slots; s++) {
        uint32_t first = t->gsto_nos[s];
        if (!first) continue;
        // The ring holds the chain's last n stores; entries a shorter chain
        // leaves empty (0) get a new store at their first insert.
        int len = 0;
        for (uint32_t g = first; g; g = get_next_gstore(g, nullptr)) len++;
        HotRing* r = (HotRing*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(HotRing) + sizeof(uint32_t) * (size_t)n));
        r->n = n;
        int i = 0, skip = len > n ? len - n : 0;
        for (uint32_t g = first; g; g = get_next_gstore(g, nullptr), i++)
            if (i >= skip) r->gstos[i - skip] = g;
        rings[s] = r;
    }
    __atomic_store_n(&t->insert_ctls, rings, __ATOMIC_RELEASE);
}

