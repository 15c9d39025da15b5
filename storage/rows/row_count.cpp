// Row counts: one store's counter, corrected by the running transaction's
// own changes when asked, and a table's sum over its stores (a heap
// table's, or the iotlets of an index-organised table).
#include <cstring>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

int get_store_rownum(Store* s, bool mine) {
    int n = s->row_num;
    if (!mine) return n;
    TransCtl* ctl = curr_trans();
    if (!ctl) return n;
    for (StoRowNum* e = (StoRowNum*)ctl->row_nums; e; e = e->next)
        if (e->store == s) return row_num_store_live(e) ? n + row_nums_change(ctl, e, nullptr) : n;
    return n;
}

int64_t get_table_row_num(Table* t, bool mine, bool lock) {
    // An index-organised table's rows are counted in the iotlets of its
    // key index, one chain of global stores per partition from the head of
    // the partition's let table (it has no sub-partitions).
    Index* iot = t->org_kind == ORG_INDEX ? t->org_index : nullptr;
    if (t->org_kind != ORG_HEAP && !(iot && iot->let_tabs)) return 0;
    AutoPartiLock lk(t, lock);
    int pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    int in = iot && iot->parti.parti_num > 1 ? iot->parti.parti_num : 1;
    if (iot && (sn != 1 || in != pn)) return 0;
    int64_t total = 0;
    for (int p = 0; p < pn; p++) {
        if (t->parti.parti_online && !(t->parti.parti_online[p / 8] & (1u << (p % 8)))) continue;
        for (int s = 0; s < sn; s++) {
            int slot = p * sn + s;
            int64_t sum = 0;
            uint32_t head = iot ? iot->let_tabs[slot].head_gsto : t->gsto_nos[slot];
            for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
                Major m{};
                try {
                    m = find_major(g);
                } catch (LMEx1& e) {
                    if (e.idx != ERR_NO_MAJOR_COPY || !seqscan_skip_err) throw;
                    reg_sys_trace("STORE_ERR", "get_parti_rownum tab=%s,gsto=%d not have marjor", t->head.name,
                                  (int)g);
                    clear_thd_error();
                    continue;
                }
                if (!m.node) continue;
                // Stores of other nodes are counted there (cluster pipe);
                // on one node every major copy is here.
                if (m.store) sum += get_store_rownum(m.store, mine);
            }
            if (t->parti_rows) t->parti_rows[slot] = sum;
            total += sum;
        }
    }
    return total;
}

int64_t get_table_row_num(int db, int table_id, bool mine) {
    Table* t = open_table(db, table_id, LOCK_IS);
    if (!t) return 0;
    return get_table_row_num(t, mine, true);
}
