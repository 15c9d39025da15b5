// The keyed table scan (see md_scan.h).
#include "capture/md_scan.h"

#include <cstring>
#include <new>
#include <unistd.h>

#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/iot_scan.h"
#include "sql/exec/tab_scan.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/table_row.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_NO_FIELD = 654, ERR_NODE_FAILED = 1125 };
enum { NODE_FAILED_WAIT_US = 3000000 };

// The thread's work-area counter at the scan's running total while
// expressions or the operator are built; the thread's own back on every exit.
struct WorkCounter {
    Thd* t;
    int32_t saved;
    int32_t& total;
    explicit WorkCounter(int32_t& tot) : t(curr_thd()), saved(t->work_area_size), total(tot) {
        t->work_area_size = total;
    }
    void keep() { total = t->work_area_size; }
    ~WorkCounter() { t->work_area_size = saved; }
};

struct MemSwitch {
    Thd* t;
    MemCtx* saved;
    explicit MemSwitch(MemCtx* m) : t(curr_thd()), saved(t->curr_mem) { t->curr_mem = m; }
    ~MemSwitch() { t->curr_mem = saved; }
};

TType* col_type(Table* t, int32_t col) {
    if (col < 0 || col >= t->field_num || !t->fields[col].type)
        lm_raise(3, ERR_NO_FIELD, t->head.name ? t->head.name : "", "");
    return t->fields[col].type;
}

// The constant's own copy of value (a NULL cell: NULL). An inline value is
// copied without its buffer, which stays the caller's.
void const_value(MemCtx* mem, LMVar* to, LMVar* value) {
    LMVar v{};
    if (value && !var_is_null(value)) {
        if (value->flags & VAR_OUT_LINE) {
            SetData(&v, var_data(value), value->len);
        } else {
            v = *value;
            v.buf = nullptr;
            v.buf_size = 0;
        }
        v.flags2 = 0;
    }
    ReleaseVar(to);
    CopyVar(mem, to, &v);
    ReleaseVar(&v);
}

Eval* value_const(MemCtx* mem, TypeID type, LMVar* value) {
    Eval* e = make_const_node(mem, nullptr, type);
    const_value(mem, &((ConstEval*)e)->value, value);
    return e;
}

// The term of one key column: IS NULL for a NULL value, else the type's
// equality (for CHAR the catalogue one, which ignores case while catalogue
// names do: held_exact then refuses a row of another case).
Eval* key_term(MemCtx* mem, Table* t, int32_t col, LMVar* value, ConstEval** constant) {
    TType* ty = col_type(t, col);
    Eval* reader = make_field_val_col(mem, col, ty->type_id);
    *constant = nullptr;
    if (!value || var_is_null(value)) return make_isnul(mem, reader);
    Operator* op = get_operator(ty->type_id == TYPE_CHAR ? "~2" : "=", ty, ty);
    if (!op) lm_raise(3, ERR_NO_FIELD, t->head.name ? t->head.name : "", t->fields[col].name);
    Eval* c = value_const(mem, ty->type_id, value);
    *constant = (ConstEval*)c;
    return make_oper_node(mem, op, reader, c, nullptr);
}

// Leading positions at which the index's key columns are the given ones.
int32_t match_len(const Index* ix, int key_count, const int* cols) {
    int32_t k = 0;
    while (k < ix->key_num && k < key_count && ix->keys[k].col_no == cols[k]) k++;
    return k;
}

size_t trimmed(const char* d, size_t n) {
    while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == 0)) n--;
    return n;
}

// True when every CHAR key column of the row image holds exactly the key's
// bytes (trailing blanks aside): a change names its row by exact values, and
// a row that differs only in case is another row.
bool held_exact(Table* t, const SRow* r, int key_count, const int* cols, LMVar* values) {
    for (int k = 0; k < key_count; k++) {
        int32_t c = cols[k];
        LMVar* v = &values[k];
        if (var_is_null(v) || t->fields[c].type->type_id != TYPE_CHAR) continue;
        if (c >= srow_cols(r) || (r->head[2 + c / 8] & (1u << (c % 8)))) return false;
        int len = 0;
        const char* d = (const char*)srow_col_at((SRow*)r, c, len);
        size_t a = trimmed(d, (size_t)len), b = trimmed(var_data(v), v->len);
        if (a != b || memcmp(d, var_data(v), a) != 0) return false;
    }
    return true;
}

}  // namespace

MDScan::MDScan(int, Table* t, int key_count, int* key_columns, LMVar* key_values, bool lock_flag)
    : lock(lock_flag), table(t) {
    if (!t) lm_raise(3, ERR_NO_FIELD, "", "");
    mem = create_link_mem(curr_mem(), false);
    try {
        key_count_ = key_count;
        if (key_count > 0) {
            key_cols_ = (int*)mc_alloc(mem, (uint32_t)(sizeof(int) * (size_t)key_count));
            memcpy(key_cols_, key_columns, sizeof(int) * (size_t)key_count);
            key_vals_ = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * (size_t)key_count));
            MemSwitch ms(mem);
            for (int i = 0; i < key_count; i++)
                if (!var_is_null(&key_values[i])) SetData(&key_vals_[i], var_data(&key_values[i]), key_values[i].len);
        }
        WorkCounter wc(work_size);
        if (key_count > 0) {
            term_consts_ = (ConstEval**)mc_alloc0(mem, (uint32_t)(sizeof(ConstEval*) * (size_t)key_count));
            range_consts_ = (ConstEval**)mc_alloc0(mem, (uint32_t)(sizeof(ConstEval*) * (size_t)key_count));
        }
        for (int i = 0; i < key_count; i++) {
            Eval* term = key_term(mem, t, key_columns[i], &key_values[i], &term_consts_[i]);
            filter = filter ? make_bool_and(mem, filter, term) : term;
        }
        wc.keep();
        value_num = t->field_num + 1;
        // The index bound longest by the leading key columns; the first on a tie.
        // An index-organised table's key index is kept apart from the list.
        List own{};
        own.datum.ptr = t->org_index;
        own.next = t->indexes;
        for (List* l = key_count > 0 ? (t->org_index ? &own : t->indexes) : nullptr; l; l = l->next) {
            Index* ix = (Index*)l->datum.ptr;
            if (!ix || ix->key_num < 1 || ix->keys[0].col_no != key_columns[0]) continue;
            int32_t m = match_len(ix, key_count, key_columns);
            if (m > key_len) {
                key_len = m;
                index = ix;
            }
        }
        if (index) {
            int32_t n = index->key_num;
            key = (IKey*)mc_alloc0(mem, (uint32_t)(8 + 8 * n));
            key_high = (IKey*)mc_alloc0(mem, (uint32_t)(8 + 8 * n));
            key->num = key_high->num = n;
            for (int32_t i = 0; i < n; i++) {
                if (i >= key_len) {
                    key->cols[i] = IKEY_MIN;
                    key_high->cols[i] = IKEY_MAX;
                    continue;
                }
                key->cols[i] = key_high->cols[i] =
                    value_const(mem, (TypeID)index->keys[i].type_id, &key_values[i]);
                range_consts_[i] = (ConstEval*)key->cols[i];
            }
        }
    } catch (...) {
        clear_link_mem(mem);
        mc_free(mem);
        mem = nullptr;
        throw;
    }
}

MDScan::~MDScan() {
    if (values)
        for (int32_t i = 0; i < value_num; i++)
            if (values[i].flags2 & VAR_OWN_OBJ) ResetVar(&values[i]);
    if (op && work) {
        MemSwitch ms(mem);
        op->clean(work);
    }
    if (mem) {
        clear_link_mem(mem);
        mc_free(mem);
    }
    if (Thd* t = curr_thd()) t->cur_srow = nullptr;
}

void MDScan::build_op() {
    WorkCounter wc(work_size);
    if (table->org_kind == ORG_INDEX) {
        // The rows of an index-organised table are in its key index: the
        // key range when that index is the one bound (a descending key
        // column is read whole), else every row; the filter decides.
        // Its one output is the ROWID (place and record id: the record id
        // is on the thread only while the outputs are computed).
        Eval** rid = (Eval**)mc_alloc0(mem, sizeof(Eval*));
        rid[0] = make_field_val_col(mem, PSEUDO_ROWID, TYPE_ROWID);
        void* at = mc_alloc0(mem, sizeof(IotScan));
        auto* s = new (at) IotScan(mem, table, rid, 1, filter, lock, 0);
        op = s;
        Index* k = table->org_index;
        bool desc = false;
        for (int i = 0; k && i < k->key_num; i++) desc |= (k->key_types[i] & 0x8000) != 0;
        if (k && index == k && !desc) s->set_ranges(key, key_high, 1);
        wc.keep();
        work = (char*)mc_alloc0(mem, (uint32_t)work_size + 8);
        return;
    }
    // An index that is not kept is no way to the rows; the table's stores are.
    if (index && index->valid > 0 && idx_let_ops()) {
        void* at = mc_alloc0(mem, sizeof(BtIdxScan));
        op = new (at) BtIdxScan(mem, index, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, key,
                                key_high, 1, nullptr, filter, nullptr, lock, false, 0, 0);
    } else {
        void* at = mc_alloc0(mem, sizeof(SeqScan));
        op = new (at) SeqScan(mem, table, nullptr, 0, filter, nullptr, lock, false);
    }
    wc.keep();
    work = (char*)mc_alloc0(mem, (uint32_t)work_size + 8);
}

// One pass of the operator; the first row it delivers is kept (its image
// as published on the thread, and its address).
bool MDScan::read_first() {
    MemSwitch ms(mem);
    Thd* t = curr_thd();
    op->init(work);
    struct Stop {
        Scan* op;
        char* work;
        ~Stop() { op->stop(work); }
    } stop{op, work};
    if (!op->begin(work)) return false;
    while (op->next(work)) {
        const SRow* sr = t->cur_srow;
        if (!sr || !held_exact(table, sr, key_count_, key_cols_, key_vals_)) continue;
        rowid.w[0] = (uint64_t)t->cur_rowpos;
        rowid.w[1] = 0;
        if (table->org_kind == ORG_INDEX) {
            // An index-organised row is named by its place and record id.
            LMVar* c = &op->wk(work)->cells[0];
            if (var_is_null(c) || c->len != sizeof(ROWID)) continue;
            memcpy(&rowid, var_data(c), sizeof(ROWID));
        }
        int32_t n = srow_len(sr);
        kept = (SRow*)mc_alloc(mem, (uint32_t)n);
        memcpy(kept, sr, (size_t)n);
        return true;
    }
    return false;
}

bool MDScan::scan_begin() {
    if (!mem) return false;
    if (!values) values = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * (size_t)value_num));
    row_pos = -1;
    if (table->org_kind != ORG_INDEX && !table->gsto_no) return false;  // no stores: no rows
    if (!op) build_op();
    bool found = false;
    for (;;) {
        if (kept) mc_free(kept);
        kept = nullptr;
        rowid = ROWID{};
        try {
            found = read_first();
            break;
        } catch (LMEx& e) {
            // A node that failed during the read: the read is repeated.
            if (e.idx != ERR_NODE_FAILED) throw;
            clear_thd_error();
            usleep(NODE_FAILED_WAIT_US);
        }
    }
    if (Thd* t = curr_thd()) t->cur_srow = nullptr;
    // The held row's columns reference its kept image; the last cell its address.
    for (int32_t i = 0; i < value_num; i++) {
        LMVar* c = &values[i];
        if (c->flags2 & VAR_OWN_OBJ) ResetVar(c);
        memset(c, 0, sizeof *c);
    }
    if (!found) return false;
    row_pos = 0;
    for (int32_t i = 0; i < table->field_num; i++) {
        LMVar* c = &values[i];
        if (i >= srow_cols(kept) || (kept->head[2 + i / 8] & (1u << (i % 8)))) continue;
        int len = 0;
        const uint8_t* d = srow_col_at(kept, i, len);
        c->len = (uint32_t)len;
        if (len <= 8) {
            memcpy(c->value.bytes, d, (size_t)len);
            c->flags = VAR_NOT_NULL;
        } else {
            c->value.ptr = (void*)d;
            c->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        }
    }
    LMVar* rid = &values[table->field_num];
    rid->value.ptr = &rowid;
    rid->len = sizeof(ROWID);
    rid->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    return true;
}

bool MDScan::rekey(LMVar* key_values) {
    if (!mem) return false;
    for (int i = 0; i < key_count_; i++)
        if (var_is_null(&key_values[i]) != (term_consts_[i] == nullptr)) return false;
    MemSwitch ms(mem);
    for (int i = 0; i < key_count_; i++) {
        LMVar* v = &key_values[i];
        ReleaseVar(&key_vals_[i]);
        if (!var_is_null(v)) SetData(&key_vals_[i], var_data(v), v->len);
        if (term_consts_[i]) const_value(mem, &term_consts_[i]->value, v);
        if (i < key_len && range_consts_[i]) const_value(mem, &range_consts_[i]->value, v);
    }
    return true;
}

Record* MDScan::old_record() {
    int32_t n = table->field_num;
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)n));
    r->col_num = (int16_t)n;
    for (int32_t i = 0; i < n; i++) {
        LMVar* c = &rec_cells(r)[i];
        *c = values[i];
        c->buf = nullptr;
        c->buf_size = 0;
        c->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    }
    return r;
}

ROWID MDScan::update(Record* new_values) {
    if (!values || !rowid.w[0]) return ROWID{};
    // With undo, as every change of a transaction that can roll back: an
    // image written without it stayed when the transaction rolled back,
    // while the row's index entries went back to the old values.
    if (table->org_kind == ORG_INDEX) return update_iot_table_row(table, rowid, old_record(), new_values, 0);
    return update_heap_table_row(table, rowid, old_record(), new_values, 0);
}

int MDScan::remove() {
    if (!values || !rowid.w[0]) return 0;
    return delete_table_row(table, rowid, old_record(), 0);
}
