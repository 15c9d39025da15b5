// Replay of the global-store redo records and the rollback of new chains.
// Every record carries whole 72-byte images: the cache takes them in body
// order, then the GSYS spaces, with redo position 0 so the buffers' redo
// stamps do not move. Applying a record twice gives the same result.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/store_int.h"
#include "transaction/undo.h"

static int apply_gstores(void* rec, int n) {
    GStore g[4];
    for (int i = 0; i < n; i++) {
        memcpy(&g[i], (uint8_t*)rec + 16 + 72 * i, 72);
        gstore_cache_put(g[i], false, true);
    }
    for (int i = 0; i < n; i++) save_gstore_ctl(&g[i], 0);
    return 1;
}

int redo_cre_gstore(void* rec) { return apply_gstores(rec, 2); }
int redo_append_gstore(void* rec) { return apply_gstores(rec, 4); }
int redo_save_gstore(void* rec) { return apply_gstores(rec, 1); }
int redo_save_gstore2(void* rec) { return apply_gstores(rec, 2); }

void undo_new_gstos(void* p) {
    if (sys_state != 5) return;
    uint32_t head;
    uint64_t key;
    memcpy(&head, (uint8_t*)p + 36, 4);
    memcpy(&key, (uint8_t*)p + 40, 8);
    if (((uint8_t*)p)[48])
        drop_gstores(head, key);
    else
        truncate_gstores(head);
}

void undo_reg_new_gstos(uint32_t head, uint64_t key, bool drop) {
    Thd* t = curr_thd();
    if (!undo_reg_item || !t || !t->curr_trans) return;
    uint8_t item[52] = {};
    uint16_t kind = UNDO_NEW_GSTOS;
    memcpy(item, &kind, 2);
    memcpy(item + 36, &head, 4);
    memcpy(item + 40, &key, 8);
    item[48] = drop ? 1 : 0;
    undo_reg_item(t->curr_trans, item, sizeof item);
}
