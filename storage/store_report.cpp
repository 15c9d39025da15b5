// Where a table's data lives: the major copy of every global store of its
// (sub-)partition chains, sorted so that one node's stores are adjacent;
// and the group records in use that this node keeps as a master (the
// serving side of the cluster's store report).
#include "storage/store_report.h"

#include <algorithm>
#include <cstring>

#include "catalog/table.h"
#include "memory/xvector.h"
#include "storage/space.h"
#include "storage/store_int.h"

void sort_tablets(XVector<Tablet>& v) {
    if (v.count < 2) return;
    // Pages do not move; sort a flat copy and write it back.
    Tablet* flat = (Tablet*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Tablet) * (size_t)v.count));
    for (int32_t i = 0; i < v.count; i++) flat[i] = v[i];
    std::sort(flat, flat + v.count,
              [](const Tablet& a, const Tablet& b) { return a.node != b.node ? a.node < b.node : a.store < b.store; });
    for (int32_t i = 0; i < v.count; i++) v[i] = flat[i];
    mc_free(flat);
}

void collect_tab_store(Table* t, XVector<Tablet>& out) {
    int32_t pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    for (int32_t p = 0; p < pn; p++)
        for (int32_t s = 0; s < sn; s++) {
            uint32_t g = t->gsto_nos ? t->gsto_nos[p * sn + s] : 0;
            // A chain cannot hold more members than there are records.
            for (int64_t guard = 0; g && guard < (1ll << 32); guard++) {
                uint16_t node;
                uint32_t store, split;
                get_major_info(g, node, store, split);
                out.add(Tablet{node, store});
                g = get_next_gstore(g, nullptr);
            }
        }
    sort_tablets(out);
}

int32_t each_gsys_record(bool (*fn)(const GStore& rec, void* arg), void* arg) {
    int32_t n = 0;
    for (int32_t g = 1; g <= master_grp_num && g < 256; g++) {
        if (g >= MAX_SPACES || !all_spaces[g] || all_spaces[g]->kind != SPACE_GSYS) continue;
        int32_t pages = gstore_tab_pages(g);
        for (int32_t p = 0; p < pages; p++)
            for (int32_t i = 0; i < 65536; i++) {
                GStore* e = cache_get_gstore(g, p << 16 | i);
                if (!e) break;
                GStore rec;
                {
                    SpinGuard guard(&all_spaces[g]->mutex);
                    memcpy(&rec, e, sizeof rec);
                }
                if (!rec.gsto_no || gs_copy_num(rec) == 0) continue;
                n++;
                if (!fn(rec, arg)) return n;
            }
    }
    return n;
}
