// The check of a B-tree index: every let of every slot checked for row
// order and length on the node of its major copy, neighbouring lets whose
// key ranges cross, and the row counts, printed on standard output.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"


namespace {

// Key order of two key values of one part: NULL below every value, a
// descending part reversed.
int cmp_key_part(const IndexKeyPart& k, uint16_t key_type, LMVar* a, LMVar* b) {
    bool na = var_is_null(a), nb = var_is_null(b);
    int c;
    if (na || nb)
        c = na == nb ? 0 : na ? -1 : 1;
    else
        c = k.cmp ? ((CmpFunc)k.cmp)(var_data(a), (int)a->len, var_data(b), (int)b->len) : 0;
    return key_type & 0x8000 ? -c : c;
}

// The let's row count after its check, and its smallest key.
int check_let(const Tablet& let, Index* ix, LMVar* min) {
    uint8_t n = (uint8_t)ix->key_num;
    if (let.node == my_node_id) {
        Store* s = get_store(let.store);
        if (!s) return 0;
        int rows = btlet_check_irows(s, ix->key_types, n);
        btlet_get_min_val(let.store, min, ix->key_num);
        return rows;
    }
    // A let on another node is checked there; a program without the remote
    // calls refuses rather than report a let it did not look at.
    if (!rfc_check_btlet || !rfc_btlet_get_min_val) lm_raise(3, ERR_NO_SUPPORT);
    int rows = rfc_check_btlet(let.node, let.store, ix->key_types, n);
    rfc_btlet_get_min_val(let.node, let.store, min, ix->key_num);
    return rows;
}

void let_max(const Tablet& let, Index* ix, LMVar* max) {
    if (let.node == my_node_id)
        btlet_get_max_val(let.store, max, ix->key_num);
    else if (!rfc_btlet_get_max_val)
        lm_raise(3, ERR_NO_SUPPORT);
    else
        rfc_btlet_get_max_val(let.node, let.store, max, ix->key_num);
}

}  // namespace

void check_index(Index* ix) {
    if (!ix || ix->index_type != IDX_BTREE || !ix->let_tabs) return;
    Table* t = ix->table;
    uint64_t ext = 0;
    if (t && t->auto_parti_type) {
        ext = 0xC000000000000000ull | (uint64_t)(uint32_t)ix->db_id << 32 | (uint32_t)ix->table_id;
        glock(ext, LOCK_S, -1);
    }
    int n = ix->key_num > 0 ? ix->key_num : 1;
    LMVar* prev_max = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n));
    LMVar* min = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n));
    long long total = 0;
    try {
        for (int32_t slot = 0; slot < ix->parti.parti_num * ix->parti.subparti_num; slot++) {
            int count = 0;
            Tablet* lets = pick_btlets(ix, slot, count, 0);
            long long rows = 0;
            for (int i = 0; i < count; i++) {
                rows += check_let(lets[i], ix, min);
                if (i > 0) {
                    for (int k = 0; k < ix->key_num; k++) {
                        int c = cmp_key_part(ix->keys[k], ix->key_types[k], &prev_max[k], &min[k]);
                        if (c == 0) continue;
                        if (c > 0) printf("BtIdx belet area cross:%d\r\n", i);
                        break;
                    }
                }
                let_max(lets[i], ix, prev_max);
            }
            printf("Idx(%s) parti_no:%d part_irow_num=%lld\r\n", ix->name ? ix->name : "", slot, rows);
            total += rows;
        }
    } catch (...) {
        if (ext) gunlock(ext, LOCK_S);
        throw;
    }
    if (ext) gunlock(ext, LOCK_S);
    printf("Idx(%s.%s) total_irow_num=%lld\r\n", t && t->head.name ? t->head.name : "", ix->name ? ix->name : "",
           total);
    fflush(stdout);
}
