// Shared steps of the table row operations (see rows_int.h).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <unistd.h>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "memory/list.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "storage/rows/table_row.h"
#include "storage/heap.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"

Major find_major(uint32_t g) {
    Major m{};
    uint32_t split = 0;
    get_major_info(g, m.node, m.store_no, split);
    if (m.node == (uint16_t)my_node_id) {
        m.store = get_store(m.store_no);
        if (!m.store) lm_raise(7, ERR_NO_MAJOR_COPY);
    }
    return m;
}

uint64_t table_lock_id(const Table* t) {
    return 0xC000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
}

void check_rowid_owner(Table* t, const ROWID& r) {
    uint64_t key = (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
    if (!check_gstore_obj_key(rid_gsto(r), key)) lm_raise(3, ERR_BAD_ROWID);
}

AutoPartiLock::AutoPartiLock(Table* t, bool take) {
    if (!take || !t->auto_parti_type) return;
    glock(table_lock_id(t), LOCK_S, -1);
    id = table_lock_id(t);
}
AutoPartiLock::~AutoPartiLock() {
    if (id) gunlock(id, LOCK_S);
}

bool captured(const Table* t) { return t->reg_modify && t->modify_key_num > 0; }

void moved_pause() { usleep(10000); }

// ---- stored images as records ----

namespace {

// Column i of an uncompressed image: bytes and stored length; null bit.
inline bool img_null(SRow* r, int i) { return r->head[2 + i / 8] & (1u << (i % 8)); }

// The value of column i of the image into the cell: NULL, inline up to 8
// bytes, else referenced in place.
void take_value(LMVar* c, SRow* body, int i) {
    int l;
    uint8_t* src = srow_col_at(body, i, l);
    if (img_null(body, i)) {
        c->flags &= (uint8_t)~(VAR_NOT_NULL | VAR_OUT_LINE);
        c->len = (uint32_t)l;
        c->value.ptr = nullptr;
        return;
    }
    c->flags |= VAR_NOT_NULL;
    c->len = (uint32_t)l;
    if (l <= 8) {
        c->flags &= (uint8_t)~VAR_OUT_LINE;
        memset(c->value.bytes, 0, 8);
        memcpy(c->value.bytes, src, (size_t)l);
    } else {
        c->flags |= VAR_OUT_LINE;
        c->value.ptr = src;
    }
}

}  // namespace

Record* row_to_record(MemCtx* ctx, Row* image, int n) {
    Record* rec = make_record(ctx, n);
    LMVar* c = rec_cells(rec);
    int cols = srow_cols(&image->body);
    for (int i = 0; i < n; i++) {
        if (i < cols)
            take_value(&c[i], &image->body, i);
        else
            c[i].flags &= (uint8_t)~VAR_NOT_NULL;
    }
    return rec;
}

// The columns of nw that the statement did not set take the stored
// image's values; a changed NULL keeps the old stored length.
void complete_from_image(Record* nw, Row* image, LMVar* plain) {
    Row* v = expanded_row(image, plain);
    int cols = srow_cols(&v->body);
    LMVar* c = rec_cells(nw);
    for (int j = 0; j < nw->col_num && j < cols; j++) {
        if (c[j].flags2 & 0x02) {
            if (var_is_null(&c[j])) {
                int l;
                srow_col_at(&v->body, j, l);
                c[j].len = (uint32_t)l;
            }
            continue;
        }
        if (!var_is_null(&c[j])) continue;
        take_value(&c[j], &v->body, j);
    }
}

