// Foreign-key actions on referencing rows: what a referenced (parent) row's
// delete or key update does to the rows that refer to it.
#include <cstring>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/table_seams.h"
#include "storage/rows/table_row.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_FK_REFERENCED = 365, ERR_OBJ_LOCK_TIMEOUT = 900, ERR_RECURSION = 1215, ASSIGNED = 0x02 };
// Cascades run through the child row operations, which act on the child's
// own foreign keys in turn; the chain is bounded so that a deep or cyclic
// cascade ends with an error instead of exhausting the thread's stack.
enum { FK_CASCADE_MAX = 64 };
thread_local int fk_depth = 0;

struct DepthGuard {
    DepthGuard(const char* name) {
        if (fk_depth >= FK_CASCADE_MAX) lm_raise(3, ERR_RECURSION, name ? name : "", (int)FK_CASCADE_MAX);
        fk_depth++;
    }
    ~DepthGuard() { fk_depth--; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

bool key_changed(Table* t, Record* nw, Record* old, int32_t col) {
    LMVar* n = &rec_cells(nw)[col];
    if (!(n->flags2 & ASSIGNED) || var_is_null(n)) return false;
    CmpFunc cmp = t->fields[col].type ? t->fields[col].type->cmp : nullptr;
    if (!cmp) return false;
    LMVar* o = &rec_cells(old)[col];
    return var_is_null(o) || cmp(var_data(o), (int)o->len, var_data(n), (int)n->len) != 0;
}

// The wait ends at the statement's deadline (its WAIT clause or the
// session's lock time-out), as the row waits of the child scan do.
void lock_child(FkeyCons* fk, int32_t mode) {
    Table* c = fk->fk_table;
    if (glock(table_obj_lock_id(c->head.db_id, c->head.obj_id), mode, thd_lock_timeout()) == LOCK_REFUSED)
        lm_raise(3, ERR_OBJ_LOCK_TIMEOUT, c->head.name);  // 资源忙(%s加锁超时)
}

Record* new_image(Table* c) {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)c->field_num));
    r->col_num = (int16_t)c->field_num;
    return r;
}

// Empties every cell of an image, keeping the cells' buffers for the next
// child row.
void reset_image(Record* r) {
    for (int32_t i = 0; i < r->col_num; i++) ResetVar(&rec_cells(r)[i]);
}

// Frees what the cells of an image own, then the image.
void free_image(Record* r) {
    if (!r) return;
    for (int32_t i = 0; i < r->col_num; i++) ReleaseVar(&rec_cells(r)[i]);
    mc_free(r);
}

// The old image of a child row: its in_key columns (the ones the row
// operations need for indexes, partitions and further foreign keys).
void old_image(Table* c, Record* r, Record* row) {
    for (int32_t i = 0; i < c->field_num && i < row->col_num; i++)
        if (c->fields[i].in_key) CopyVar(curr_mem(), &rec_cells(r)[i], &rec_cells(row)[i]);
}

// One action over the referring rows of one referenced row. The two child
// images are made once per action and reused from row to row.
struct Action {
    FkeyCons* fk;
    Table* parent;
    Record* parent_old;
    Record* parent_new;
    char what;  // 'c' delete cascade, 'u' set null, 'd' set default, 'k' key cascade, '?' look only
    bool found;
    Record* old_img;
    Record* new_img;
    ~Action() {
        free_image(old_img);
        free_image(new_img);
    }
};

// The child's own foreign key of this constraint (for SET DEFAULT's check).
CheckFKey* child_check(FkeyCons* fk) {
    for (List* l = fk->fk_table->constraints; l; l = l->next) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->kind == CONS_CHECK_FKEY && fk->head.name && c->name && !strcmp(c->name, fk->head.name)) return (CheckFKey*)c;
    }
    return nullptr;
}

bool act_on_row(void* arg, const ROWID& rowid, Record* row) {
    Action* a = (Action*)arg;
    FkeyCons* fk = a->fk;
    Table* c = fk->fk_table;
    a->found = true;
    if (a->what == '?') return false;  // one referring row is enough
    if (!a->old_img) a->old_img = new_image(c);
    Record* old = a->old_img;
    reset_image(old);
    old_image(c, old, row);
    if (a->what == 'c') {
        delete_table_row(c, rowid, old, 0);
        return true;
    }
    if (!a->new_img) a->new_img = new_image(c);
    Record* nw = a->new_img;
    reset_image(nw);
    for (int32_t i = 0; i < fk->key_num; i++) {
        int32_t col = fk->fk_cols[i];
        Field* f = &c->fields[col];
        LMVar* v = &rec_cells(nw)[col];
        if (a->what == 'u') {
            if (f->not_null) lm_raise(3, ERR_NULL_VAL, f->name);  // 字段%s不能取空值
            v->flags2 = ASSIGNED;
        } else if (a->what == 'd') {
            get_default_val(c, nw, col);
            v->flags &= (uint8_t)~0x04;
            if (!(v->flags2 & ASSIGNED) || (f->not_null && var_is_null(v)))
                lm_raise(3, ERR_NULL_VAL, f->name);  // a NOT NULL column without default
            v->flags2 |= ASSIGNED;
        } else {
            int32_t pcol = fk->ref_cols[i];
            LMVar* src = &rec_cells(a->parent_new)[pcol];
            TType* pt = a->parent->fields[pcol].type;
            if (pt->type_id == f->type->type_id)
                CopyVar(curr_mem(), v, src);
            else
                convert_data(src, pt->type_id, v, f->type->type_id, f->scale);
            v->flags2 |= ASSIGNED;
        }
    }
    if (a->what == 'd') {
        // The default key must itself have a parent.
        if (CheckFKey* ck = child_check(fk)) check_fkey(&ck->head, c, nw, nullptr, 'i');
    }
    update_table_row(c, rowid, old, nw, false, 0);
    return true;
}

bool run_action(FkeyCons* fk, Table* parent, Record* old, Record* nw, char what) {
    Action a{fk, parent, old, nw, what, false, nullptr, nullptr};
    lock_child(fk, what == '?' ? LOCK_IS : LOCK_IX);
    if (what == '?') {
        fk_scan_rows(parent, fk, old, act_on_row, &a);
        return a.found;
    }
    DepthGuard depth(fk->head.name);
    fk_scan_rows(parent, fk, old, act_on_row, &a);
    return a.found;
}

void act(FkeyCons* fk, Table* parent, Record* old, Record* nw, char action_letter) {
    switch (action_letter) {
        case 'c': run_action(fk, parent, old, nw, nw ? 'k' : 'c'); break;
        case 'd': run_action(fk, parent, old, nw, 'd'); break;
        case 'u': run_action(fk, parent, old, nw, 'u'); break;
        case 'n':
        case 'r':
            if (run_action(fk, parent, old, nw, '?')) lm_raise(3, ERR_FK_REFERENCED);  // 记录的键被其它表引用...
            break;
        default: break;
    }
}

}  // namespace

bool on_fk_chged(Constraint* c, Table* t, Record* nw, Record* old, char action) {
    FkeyCons* fk = (FkeyCons*)c;
    if (action == 'd') {
        act(fk, t, old, nullptr, fk->delete_action);
    } else if (action == 'u') {
        bool any = false;
        for (int32_t i = 0; i < fk->key_num && !any; i++) any = key_changed(t, nw, old, fk->ref_cols[i]);
        if (any) act(fk, t, old, nw, fk->update_action);
    }
    return true;
}
