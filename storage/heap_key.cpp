// Unique and foreign-key checks over a batch of row positions of one heap
// store: each live row is compared with the key; a row written by another
// transaction that is still active is waited for (at most 99 waits per
// batch; a row still busy after that counts as a match).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "procedural/pl_objects.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/array/array.h"

enum { ERR_RES_BUSY = 874, MAX_BUSY = 100 };


namespace {
// A key cell equals the stored bytes by the key type's comparison.
bool cell_equal(KeyCell* kc, const uint8_t* d, int l) {
    const char* kv = var_data(kc->val);
    int kl = (int)kc->val->len;
    if (kc->type_id >= 10000 && kc->type_id < 11000) return array_compare(kv, kl, d, l) == 0;
    TType* t = get_type(kc->type_id);
    return t && t->cmp && t->cmp(kv, kl, d, l) == 0;
}

// The row by the index's own key: the key built for the row as its
// entries are built (a function key part evaluated over the row), so that
// a function's value is compared, never the column its part records.
bool check_index_key(Row* row, Key* key, Index* by) {
    for (int i = 0; i < key->num; i++)
        if (!key->cells[i].val || var_is_null(key->cells[i].val)) return false;
    int n = key->num;
    LMVar* vals = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n ? n : 1)));
    bool same = true;
    try {
        idx_row_key(by, row, vals, n);
        for (int i = 0; i < n && same; i++)
            same = !var_is_null(&vals[i]) && cell_equal(&key->cells[i], (const uint8_t*)var_data(&vals[i]), (int)vals[i].len);
    } catch (...) {
        for (int i = 0; i < n; i++) ReleaseVar(&vals[i]);
        mc_free(vals);
        throw;
    }
    for (int i = 0; i < n; i++) ReleaseVar(&vals[i]);
    mc_free(vals);
    return same;
}
}  // namespace

bool check_key(Row* row, Key* key, int* columns, Index* by) {
    LMVar plain{};
    CellBufFree fp{plain};
    row = expanded_row(row, &plain);
    if (by) return check_index_key(row, key, by);
    int cols = srow_cols(&row->body);
    for (int i = 0; i < key->num; i++) {
        KeyCell* kc = &key->cells[i];
        if (!kc->val || var_is_null(kc->val)) return false;
        int c = columns[i];
        if (c < 0 || c >= cols || (row->body.head[2 + c / 8] & (1u << (c % 8)))) return false;
        int l;
        uint8_t* d = srow_col_at(&row->body, c, l);
        if (!cell_equal(kc, d, l)) return false;
    }
    return true;
}

// One position: 1 the live row matches, 0 it does not (or holds no row),
// -1 the row's writer is active in another transaction (block released).
static int check_pos(Store* s, uint64_t pos, Key* key, int* columns, Index* by, uint64_t& writer) {
    Buffer* buf = lock_store_blk(s, pos_blk(pos), LOCK_S);
    BlkHold hold(buf, 1);
    Block* b = (Block*)buf->frame;
    int slot = pos_slot(pos);
    if (slot < 0 || slot >= b->tup_num) return 0;
    uint32_t e = *blk_slot(b, slot);
    if ((e & SLOT_DELETED) || (e & SLOT_OVERFLOW) || blk_tup_len(b, slot) == 0) return 0;
    Row* row = (Row*)blk_tup(b, slot);
    TransCtl* ctl = curr_trans();
    uint64_t w = row_tid(row);
    if ((!ctl || w != ctl->l_tid) && tx_model && tx_model->is_active_trans_g(w)) {
        writer = w;
        return -1;
    }
    if (row_flags(row) & ROW_DELETED) return 0;
    if (!(row_flags(row) & ROW_OVERFLOW)) return check_key(row, key, columns, by) ? 1 : 0;
    LMVar whole{};
    copy_ai_row(s, buf, (short)slot, &whole);
    bool m = check_key((Row*)var_data(&whole), key, columns, by);
    if (whole.buf) mc_free(whole.buf);
    return m ? 1 : 0;
}

// Walks [from, to): stops at the first match when first_only; returns the
// matches (rows still busy after the waits count as matches).
static int check_batch(Store* s, XVector1K<long long>& positions, int from, int to, Key* key, int* columns,
                       Index* by, bool first_only) {
    int busy = 0, result = 0;
    for (int a = from; a < to; a++) {
        uint64_t pos = (uint64_t)positions[a];
        while (true) {
            uint64_t w = 0;
            int r = check_pos(s, pos, key, columns, by, w);
            if (r >= 0) {
                result += r;
                break;
            }
            if (++busy >= MAX_BUSY) {
                result++;
                busy = 0;
                break;
            }
            if (!wait_unlock(trans_lock_id(w), thd_lock_timeout())) lm_raise(3, ERR_RES_BUSY);
        }
        if (first_only && result) return 1;
    }
    return result;
}

int heap_check_ukey(Store* s, XVector1K<long long>& positions, int from, int to, Key* key, int* columns,
                    Index* by) {
    return check_batch(s, positions, from, to, key, columns, by, false);
}

int heap_check_fkey(Store* s, XVector1K<long long>& positions, int from, int to, Key* key, int* columns) {
    return check_batch(s, positions, from, to, key, columns, nullptr, true);
}
