// The catalog table scan: keys compiled into an executor filter, the index
// choice, the materialised walk over the executor's scan operators,
// write-back and removal of the current row.
//
// The keys become one AND of equality nodes, evaluated by the operator on
// each row version the transaction sees; the operator (a SeqScan over the
// table's store chain, or a BtIdxScan over the chosen system index with the
// bound key values as both ends of its range) decides visibility and, with
// the lock flag, stamps and waits on row locks exactly as a statement's
// scan does. Each row it returns is copied out as the stored image the
// operator published on the thread, with its address and version.
//
// Text keys compare by the catalog equality operators: ignoring case for
// SYS_DATABASES, SYS_SCHEMAS and SYS_USERS and whenever catalog names are
// case-insensitive, exactly otherwise; the column readers and the key
// values drop trailing blanks of CHAR values, so those never count.
#include "catalog/cscan.h"

#include <cstring>
#include <cstdio>
#include <unistd.h>

#include "catalog/domain.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include <new>

#include "catalog/index.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/tab_scan.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "types/binary/binary.h"
#include "types/binary/lob_store.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

struct CScanRow {
    ROWID rowid;
    int64_t rowver;
    SRow image;  // srow_len bytes
};

namespace {

enum { ERR_NO_FIELD = 654, ERR_BROKEN_IDX = 56 };
// Ordinary errors while rows are read are retried this often, 3 s apart,
// then the last one is raised; "not supported" is raised at once.
enum { BEGIN_RETRIES = 3, RETRY_WAIT_US = 3000000, CLOB_RETRIES = 3 };
enum : uint8_t { CELL_ASSIGNED = 0x02 };

// Column number by name under the catalog case rule (linear, unnamed
// descriptors skipped); -1 when none.
int32_t find_col(Table* t, const char* name) {
    if (!t || !name) return -1;
    for (int32_t i = 0; i < t->field_num; i++)
        if (t->fields[i].name && name_cmp(t->fields[i].name, name, g_cata_caps != 0) == 0) return i;
    return -1;
}

bool is_text(Table* t, int32_t col) { return t->fields[col].type && t->fields[col].type->type_id == TYPE_CHAR; }

inline bool col_is_null(const SRow* r, int32_t i) {
    return i >= srow_cols(r) || (r->head[2 + i / 8] & (1u << (i % 8)));
}

// The stored bytes of column i of a row image (not null).
const uint8_t* col_bytes(const SRow* r, int32_t i, int& len) { return srow_col_at((SRow*)r, i, len); }

bool is_int_type(int32_t t) { return t == TYPE_I1 || t == TYPE_I2 || t == TYPE_I4 || t == TYPE_I8 || t == TYPE_BOOL; }

int64_t int_of(const void* d, int len) {
    switch (len) {
        case 1: return *(const int8_t*)d;
        case 2: { int16_t v; memcpy(&v, d, 2); return v; }
        case 4: { int32_t v; memcpy(&v, d, 4); return v; }
        default: { int64_t v = 0; memcpy(&v, d, len < 8 ? len : 8); return v; }
    }
}

// A key value as a constant of its column's type: integers of any width
// widened or narrowed to the column's, CHAR values without trailing blanks
// (as the column readers deliver them), others as given. NULL stays NULL
// and matches nothing.
Eval* key_const(MemCtx* mem, Table* t, int32_t col, LMVar* value) {
    TType* ty = t->fields[col].type;
    TypeID id = ty ? ty->type_id : TYPE_CHAR;
    LMVar v{};
    if (value && !var_is_null(value)) {
        const char* d = var_data(value);
        int n = (int)value->len;
        if (is_int_type(id)) {
            int64_t x = int_of(d, n);
            switch (id) {
                case TYPE_BOOL: set_bool(&v, x != 0); break;
                case TYPE_I1: set_i1(&v, (int8_t)x); break;
                case TYPE_I2: set_i2(&v, (int16_t)x); break;
                case TYPE_I4: set_i4(&v, (int32_t)x); break;
                default: set_i8(&v, x); break;
            }
        } else {
            if (id == TYPE_CHAR)
                while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == 0)) n--;
            SetData(&v, d, (uint32_t)n);
        }
    }
    Eval* e = make_const_node(mem, &v, id);
    ReleaseVar(&v);
    return e;
}

// The equality node of a key: the catalog text equalities for CHAR (the
// ignoring-case one for the first three tables or case-free catalog names),
// the type's own "=" otherwise.
Eval* key_equal(MemCtx* mem, Table* t, int32_t col, LMVar* value) {
    TType* ty = t->fields[col].type;
    bool text = is_text(t, col);
    const char* sym = !text ? "=" : (t->head.obj_id <= 3 || g_cata_caps) ? "~1" : "~2";
    Operator* op = ty ? get_operator(sym, ty, ty) : nullptr;
    if (!op) lm_raise(3, ERR_NO_FIELD, t->head.name ? t->head.name : "", t->fields[col].name);
    Eval* reader = make_field_val_col(mem, col, ty->type_id);
    return make_oper_node(mem, op, reader, key_const(mem, t, col, value), nullptr);
}

// Sets the thread's work-area counter to a scan's running total while
// filter nodes or operators are built, keeps the new total, and restores
// the thread's counter on every exit.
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

// The scan's own context current while its operator runs (its cells, row
// copies and temporaries), the caller's again on every exit.
struct MemSwitch {
    Thd* t;
    MemCtx* saved;
    MemSwitch(MemCtx* m) : t(curr_thd()), saved(t->curr_mem) { t->curr_mem = m; }
    ~MemSwitch() { t->curr_mem = saved; }
};

// Decodes column i of a materialised row into a cell: NULL, inline up to 8
// bytes, else referenced inside the row.
void decode_col(const SRow* r, int32_t i, LMVar* c) {
    if ((c->flags2 & VAR_OWN_OBJ) || c->buf) ResetVar(c);
    if (col_is_null(r, i)) {
        c->flags = 0;
        c->len = 0;
        c->value.u8 = 0;
        return;
    }
    int len = 0;
    const uint8_t* d = col_bytes(r, i, len);
    c->len = (uint32_t)len;
    if (len <= 8) {
        c->value.u8 = 0;
        memcpy(c->value.bytes, d, (size_t)len);
        c->flags = VAR_NOT_NULL;
    } else {
        c->value.ptr = (void*)d;
        c->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
    // A LOB column's cell holds its 16-byte descriptor.
}

[[noreturn]] void no_field(CScan* s, const char* column) {
    char tname[130];
    snprintf(tname, sizeof tname, "%s", s->table && s->table->head.name ? s->table->head.name : "");
    s->release();
    lm_raise(3, ERR_NO_FIELD, tname, column ? column : "");
    throw_ex(3, ERR_NO_FIELD);
}

// The current row's cell of a column, or the scan released and 654 raised.
LMVar* cur_cell(CScan* s, const char* column) {
    if (s->released || !s->cells) no_field(s, column);
    int32_t i = find_col(s->table, column);
    // The two cells after the columns hold the row's ROWID and ROWVER.
    if (i < 0 && !strcmp(column, "ROWID")) i = s->table->field_num;
    if (i < 0 && !strcmp(column, "ROWVER")) i = s->table->field_num + 1;
    if (i < 0) no_field(s, column);
    return &s->cells[i];
}

LMVar* rec_cell(Record* r, Table* t, const char* column) {
    int32_t i = find_col(t, column);
    if (i < 0 || i >= r->col_num) {
        lm_raise(7, SYS_COL_NOFOUND, t && t->head.name ? t->head.name : "", column ? column : "");
        throw_ex(7, SYS_COL_NOFOUND);
    }
    LMVar* c = &rec_cells(r)[i];
    c->len = 0;
    c->flags = 0;
    c->flags2 = 0;
    c->value.u8 = 0;
    c->buf = nullptr;
    c->buf_size = 0;
    c->flags2 |= CELL_ASSIGNED;
    return c;
}

void store_bytes(LMVar* c, const void* data, uint32_t n) {
    if (n <= 8) {
        c->value.u8 = 0;
        memcpy(c->value.bytes, data, n);
        c->flags = VAR_NOT_NULL;
    } else {
        char* b = (char*)mc_alloc(curr_mem(), n + 1);
        memcpy(b, data, n);
        b[n] = 0;
        c->buf = b;
        c->buf_size = n + 1;
        c->value.ptr = b;
        c->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
    c->len = n;
}

void set_lob(LMVar* c, char* text, uint32_t len, int kind) {
    Blob* b = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
    b->kind[0] = (uint8_t)kind;
    b->length = len;
    b->ptr = text;
    c->len = 16;
    c->value.ptr = b;
    c->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    c->flags2 |= VAR_OWN_OBJ;
}

// The table's rows are written only when every system index of it is kept.
void check_writable(Table* t) {
    if (const char* ix = sys_broken_index(t)) {
        lm_raise(3, ERR_BROKEN_IDX, ix);
        throw_ex(3, ERR_BROKEN_IDX);
    }
}

// Old row for update and remove: shallow copies of the current columns.
Record* old_row(CScan* s) {
    int32_t n = s->table->field_num;
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)n));
    r->col_num = (int16_t)n;
    for (int32_t i = 0; i < n; i++) {
        LMVar* c = &rec_cells(r)[i];
        *c = s->cells[i];
        c->buf = nullptr;
        c->buf_size = 0;
        c->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    }
    return r;
}

ROWID cur_rowid(CScan* s) {
    ROWID id{};
    if (!s->cells || s->pos < 0 || s->pos >= s->rows.count) return id;
    return s->rows[s->pos]->rowid;
}

}  // namespace

// ---- construction -------------------------------------------------------------

CScan::CScan(int db, Table* t, const char* key, LMVar* value, bool lk) : table(t), lock(lk) {
    if (!t) lm_raise(3, ERR_NO_FIELD, "", key ? key : "DB_ID");
    mem = create_link_mem(curr_mem(), false);
    LMVar dv{};
    set_i4(&dv, db);
    try {
        if (db > 0) {
            if (t->field_num < 1 || !t->fields[0].name || name_cmp(t->fields[0].name, "DB_ID", g_cata_caps != 0) != 0)
                lm_raise(3, ERR_NO_FIELD, t->head.name, "DB_ID");
            add_key_col(0, &dv);
        }
        if (key) {
            int32_t c = find_col(t, key);
            if (c < 0) lm_raise(3, ERR_NO_FIELD, t->head.name, key);
            add_key_col(c, value);
        }
    } catch (...) {
        release();
        throw;
    }
    field_num = t->field_num + 2;
    cells = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * (size_t)field_num));
    // Index choice: the first index led by the first key's column, scoring 2
    // when its second column is the second key's; name indexes (second key
    // column text, id up to 173) only with enable_sys_name_idx. Keys added
    // later never change it.
    if (first_col < 0) return;
    int32_t nkeys = second_col >= 0 ? 2 : 1;
    int32_t best = 0;
    for (List* l = t->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        if (!enable_sys_name_idx && ix->index_id <= 173 && ix->key_num == 2 && ix->keys[1].col_no >= 0 &&
            is_text(t, ix->keys[1].col_no))
            continue;
        if (ix->key_num < 1 || ix->keys[0].col_no != first_col) continue;
        int32_t score = (nkeys == 1 || ix->key_num == 1) ? 1 : (ix->keys[1].col_no == second_col ? 2 : 1);
        if (score > best) {
            best = score;
            index = ix;
        }
    }
    bound_num = best;
    if (!index) return;
    // The range: the bound values (the first key's, and with a score of 2 the
    // second key's) at both ends, the index's further columns open.
    try {
        int32_t n = index->key_num;
        ikey = (IKey*)mc_alloc0(mem, (uint32_t)(8 + 8 * n));
        ikey_high = (IKey*)mc_alloc0(mem, (uint32_t)(8 + 8 * n));
        ikey->num = ikey_high->num = n;
        for (int32_t i = 0; i < n; i++) {
            if (i >= best) {
                ikey->cols[i] = IKEY_MIN;
                ikey_high->cols[i] = IKEY_MAX;
                continue;
            }
            LMVar* v = i == 0 ? (db > 0 ? &dv : value) : value;
            ikey->cols[i] = ikey_high->cols[i] = key_const(mem, t, index->keys[i].col_no, v);
        }
    } catch (...) {
        release();
        throw;
    }
}

void CScan::add_key_col(int32_t col, LMVar* value) {
    WorkCounter wc(work_size);
    Eval* eq = key_equal(mem, table, col, value);
    filter = filter ? make_bool_and(mem, filter, eq) : eq;
    wc.keep();
    if (first_col < 0)
        first_col = col;
    else if (second_col < 0)
        second_col = col;
}

void CScan::add_key(const char* column, LMVar* value) {
    int32_t c = find_col(table, column);
    if (c < 0) lm_raise(3, ERR_NO_FIELD, table->head.name, column ? column : "");
    // A key added after construction only filters: the index choice and the
    // second key of the score are fixed.
    int32_t f = first_col, s2 = second_col;
    add_key_col(c, value);
    first_col = f;
    second_col = s2;
}

CScan::~CScan() { release(); }

void CScan::release() {
    if (released) return;
    released = true;
    if (cells) {
        for (int32_t i = 0; i < field_num; i++)
            if (cells[i].flags2 & VAR_OWN_OBJ) ResetVar(&cells[i]);
    }
    for (int32_t i = 0; i < rows.count; i++) mc_free(rows[i]);
    rows.clear();
    if (op && work) {
        // The operator's cells and copies (nothing when it was never run).
        MemSwitch ms(mem);
        op->clean(work);
    }
    op = nullptr;
    work = nullptr;
    if (mem) {
        clear_link_mem(mem);
        mc_free(mem);
        mem = nullptr;
    }
    cells = nullptr;
    if (Thd* t = curr_thd()) t->cur_srow = nullptr;
}

// ---- reading ------------------------------------------------------------------

// The operator under the scan: the B-tree range scan of the chosen index
// with its bound values as both ends, or the sequential scan of the table;
// both read the major copy, never uncommitted images of others.
void CScan::build_op() {
    WorkCounter wc(work_size);
    // An index that is not kept (or a program that gave the executor no
    // index lets) is no way to the rows: the table's own stores always are.
    if (index && index->valid > 0 && idx_let_ops()) {
        void* at = mc_alloc0(mem, sizeof(BtIdxScan));
        op = new (at) BtIdxScan(mem, index, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, ikey,
                                ikey_high, 1, nullptr, filter, nullptr, lock, false, 0, 0);
    } else {
        void* at = mc_alloc0(mem, sizeof(SeqScan));
        op = new (at) SeqScan(mem, table, nullptr, 0, filter, nullptr, lock, false);
    }
    wc.keep();
    work = (char*)mc_alloc0(mem, (uint32_t)work_size + 8);
}

// One pass of the operator: every row it returns, as the image it published
// on the thread (the version this transaction sees, locked with the lock
// flag), its address and its version.
void CScan::read_rows() {
    MemSwitch ms(mem);
    // The major copies: a copy elsewhere may not hold a commit made just
    // before (copy_readable).
    MajorReads majors;
    Thd* t = curr_thd();
    op->init(work);
    struct Stop {
        Scan* op;
        char* work;
        ~Stop() { op->stop(work); }
    } stop{op, work};
    if (!op->begin(work)) return;
    while (op->next(work)) {
        const SRow* sr = t->cur_srow;
        if (!sr) continue;
        int32_t n = srow_len(sr);
        CScanRow* cr = (CScanRow*)mc_alloc(rows_mem, (uint32_t)(sizeof(CScanRow) + (size_t)n));
        cr->rowid.w[0] = (uint64_t)t->cur_rowpos;
        cr->rowid.w[1] = 0;
        cr->rowver = (int64_t)t->cur_row_ver;
        memcpy(&cr->image, sr, (size_t)n);
        rows.add(cr);
    }
}

bool CScan::begin() {
    if (released) return false;
    rows_mem = curr_mem();
    // A table without stores (log files, rows made in memory) has no rows here.
    if (!table->gsto_no) {
        for (int32_t i = 0; i < rows.count; i++) mc_free(rows[i]);
        rows.clear();
        pos = -1;
        return false;
    }
    if (!op) build_op();
    for (int32_t attempt = 0;; attempt++) {
        for (int32_t i = 0; i < rows.count; i++) mc_free(rows[i]);
        rows.clear();
        pos = -1;
        try {
            read_rows();
            break;
        } catch (LMEx1& e) {
            // A read this node cannot make (rows held on another node, no
            // remote scan) fails the same way every time: raised at once.
            if (attempt + 1 >= BEGIN_RETRIES || e.idx == ERR_NO_SUPPORT) throw;
            clear_thd_error();
            usleep(RETRY_WAIT_US);
        }
    }
    if (Thd* t = curr_thd()) t->cur_srow = nullptr;
    return rows.count > 0;
}

bool CScan::next() {
    if (released || pos + 1 >= rows.count) return false;
    pos++;
    CScanRow* r = rows[pos];
    int32_t n = table->field_num;
    for (int32_t i = 0; i < n; i++) decode_col(&r->image, i, &cells[i]);
    LMVar* rid = &cells[n];
    if (rid->buf) ResetVar(rid);
    rid->value.ptr = &r->rowid;
    rid->len = sizeof(ROWID);
    rid->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    set_i8(&cells[n + 1], r->rowver);
    return true;
}

void CScan::update(Record* rec) {
    ROWID id = cur_rowid(this);
    if (!id.w[0]) return;
    check_writable(table);
    Record* old = old_row(this);
    int32_t n = table->field_num < rec->col_num ? table->field_num : rec->col_num;
    for (int32_t i = 0; i < n; i++) {
        LMVar* c = &rec_cells(rec)[i];
        if (var_is_null(c) && !(c->flags2 & CELL_ASSIGNED)) {
            const LMVar& cur = cells[i];
            c->len = cur.len;
            c->flags = cur.flags;
            c->value = cur.value;
            c->flags2 &= (uint8_t)~VAR_OWN_OBJ;
        }
    }
    update_table_row(table, id, old, rec, false, 0);
}

void CScan::remove() {
    ROWID id = cur_rowid(this);
    if (!id.w[0]) return;
    check_writable(table);
    delete_table_row(table, id, old_row(this), 0);
}

ROWID insert_cata_row(Table* t, Record* rec) {
    check_writable(t);
    return insert_table_row(t, rec, 0);
}

Record* new_record(Table* t) {
    int32_t n = t->field_num;
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)n));
    r->col_num = (int16_t)n;
    return r;
}

// ---- getters -------------------------------------------------------------------

int32_t get_field_len(CScan* s, const char* column) { return (int32_t)cur_cell(s, column)->len; }

char get_field_char(CScan* s, const char* column) {
    LMVar* c = cur_cell(s, column);
    return var_is_null(c) || !c->len ? 0 : var_data(c)[0];
}

char* get_field_str(CScan* s, const char* column) {
    LMVar* c = cur_cell(s, column);
    if (var_is_null(c)) return nullptr;
    char* out = (char*)mc_alloc(curr_mem(), c->len + 1);
    memcpy(out, var_data(c), c->len);
    out[c->len] = 0;
    return out;
}

char* get_field_bin(CScan* s, const char* column) {
    LMVar* c = cur_cell(s, column);
    return var_is_null(c) ? nullptr : var_data(c);
}

// A LOB column of a row holds its stored descriptor: the inline form (its
// text right after the 8-byte head, inside the row) or a stored LOB's id,
// loaded through the LOB store. The pointer forms exist only in memory: a
// row never carries one, and an address read from disk is never followed.
// A head whose length runs past the cell, or any other kind, is a broken
// value (ERR_INVALID_LOB).
char* get_field_clob(CScan* s, const char* column) {
    LMVar* c = cur_cell(s, column);
    if (var_is_null(c)) return nullptr;
    const char* d = var_data(c);
    Blob b{};
    memcpy(&b, d, c->len < sizeof b ? c->len : sizeof b);
    int32_t kind = c->len >= 8 ? blob_kind(&b) : -1;
    if (kind == LOB_INLINE) {
        if (b.length > c->len - 8) lm_raise(3, ERR_INVALID_LOB);
        char* out = (char*)mc_alloc(curr_mem(), b.length + 1);
        memcpy(out, d + 8, b.length);
        out[b.length] = 0;
        return out;
    }
    if (kind != LOB_STORED || c->len < sizeof b) lm_raise(3, ERR_INVALID_LOB);
    LMVar tmp{};
    struct Free {
        LMVar* v;
        ~Free() { ReleaseVar(v); }
    } fr{&tmp};
    // A passing failure (a store moving, a lock wait) is tried again at
    // once, a bounded number of times; the last error is the caller's.
    for (int32_t attempt = 0;; attempt++) {
        try {
            load_lob_data(&b, &tmp);
            break;
        } catch (LMEx1&) {
            if (attempt + 1 >= CLOB_RETRIES) throw;
            clear_thd_error();
        }
    }
    char* out = (char*)mc_alloc(curr_mem(), tmp.len + 1);
    memcpy(out, var_data(&tmp), tmp.len);
    out[tmp.len] = 0;
    return out;
}

bool get_field_bool(CScan* s, const char* column) {
    LMVar* c = cur_cell(s, column);
    return !var_is_null(c) && c->value.bytes[0] != 0;
}
int8_t get_field_i1(CScan* s, const char* column) { return cur_cell(s, column)->value.i1; }
int16_t get_field_i2(CScan* s, const char* column) { return cur_cell(s, column)->value.i2; }
int32_t get_field_i4(CScan* s, const char* column) { return cur_cell(s, column)->value.i4; }
int32_t get_field_oid(CScan* s, const char* column) { return cur_cell(s, column)->value.i4; }
int64_t get_field_i8(CScan* s, const char* column) { return cur_cell(s, column)->value.i8; }
float get_field_r4(CScan* s, const char* column) { return cur_cell(s, column)->value.r4; }
double get_field_r8(CScan* s, const char* column) { return cur_cell(s, column)->value.r8; }
bool cata_test_null(CScan* s, const char* column) { return var_is_null(cur_cell(s, column)); }
ROWID cata_scan_rowid(CScan* s) { return cur_rowid(s); }

void init_record(Record* rec, CScan* s) {
    if (s->released || !s->cells) return;
    int32_t n = s->table->field_num;
    rec->col_num = (int16_t)n;
    for (int32_t i = 0; i < n; i++) {
        LMVar* src = &s->cells[i];
        LMVar* dst = &rec_cells(rec)[i];
        char* keep = dst->buf;
        uint32_t keep_size = dst->buf_size;
        dst->flags2 = 0;
        if (var_is_null(src)) {
            dst->len = 0;
            dst->flags = 0;
            dst->value.u8 = 0;
            continue;
        }
        if (src->flags & VAR_DESC) {
            // A LOB descriptor: its 16 bytes copied (the value it names stays
            // where it is stored).
            Blob* b = (Blob*)mc_alloc(curr_mem(), sizeof(Blob));
            memcpy(b, var_data(src), sizeof(Blob));
            dst->value.ptr = b;
            dst->len = src->len;
            dst->flags = src->flags;
            dst->flags2 = VAR_OWN_OBJ;
            continue;
        }
        uint32_t n2 = src->len;
        if (n2 <= 8) {
            dst->value.u8 = 0;
            memcpy(dst->value.bytes, var_data(src), n2);
            dst->flags = VAR_NOT_NULL;
        } else {
            if (!keep || keep_size < n2 + 1) {
                uint32_t sz = keep ? 2 * n2 + 1 : n2 + 1;
                keep = (char*)mc_alloc(curr_mem(), sz);
                keep_size = sz;
            }
            memcpy(keep, var_data(src), n2);
            keep[n2] = 0;
            dst->buf = keep;
            dst->buf_size = keep_size;
            dst->value.ptr = keep;
            dst->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        }
        dst->len = n2;
    }
}

// ---- setters -------------------------------------------------------------------

void set_field_i1(Record* r, Table* t, const char* column, int8_t v) { set_i1(rec_cell(r, t, column), v); }
void set_field_bool(Record* r, Table* t, const char* column, int8_t v) { set_bool(rec_cell(r, t, column), v != 0); }
void set_field_i2(Record* r, Table* t, const char* column, int16_t v) { set_i2(rec_cell(r, t, column), v); }
void set_field_i4(Record* r, Table* t, const char* column, int32_t v) { set_i4(rec_cell(r, t, column), v); }
void set_field_oid(Record* r, Table* t, const char* column, int32_t v) { set_i4(rec_cell(r, t, column), v); }
void set_field_i8(Record* r, Table* t, const char* column, int64_t v) { set_i8(rec_cell(r, t, column), v); }
void set_field_r4(Record* r, Table* t, const char* column, float v) { set_r4(rec_cell(r, t, column), v); }
void set_field_r8(Record* r, Table* t, const char* column, double v) { set_r8(rec_cell(r, t, column), v); }

void set_field_char(Record* r, Table* t, const char* column, const char* v) {
    LMVar* c = rec_cell(r, t, column);
    if (v) store_bytes(c, v, 1);
}

void set_field_str(Record* r, Table* t, const char* column, const char* v) {
    LMVar* c = rec_cell(r, t, column);
    if (v) store_bytes(c, v, (uint32_t)strlen(v));
}

void set_field_dbstr(Record* r, Table* t, const char* column, const char* v) {
    LMVar* c = rec_cell(r, t, column);
    if (!v) return;
    Thd* th = curr_thd();
    const CharSet* from = th && th->charset ? th->charset : &lm_charset_utf8_general_ci;
    int n = 0;
    char* u = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, v, 0, &n);
    store_bytes(c, u, (uint32_t)n);
    mc_free(u);
}

void set_field_data(Record* r, Table* t, const char* column, const void* data, int32_t len) {
    LMVar* c = rec_cell(r, t, column);
    if (data && len > 0) store_bytes(c, data, (uint32_t)len);
}

void set_field_clob(Record* r, Table* t, const char* column, const char* v) {
    LMVar* c = rec_cell(r, t, column);
    if (!v) return;
    Thd* th = curr_thd();
    const CharSet* from =
        th && th->client_charset ? (const CharSet*)th->client_charset : &lm_charset_utf8_general_ci;
    int n = 0;
    char* u = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, v, 0, &n);
    set_lob(c, u, (uint32_t)n, '+');
}

void set_field_clob1(Record* r, Table* t, const char* column, const char* v) {
    LMVar* c = rec_cell(r, t, column);
    if (v) set_lob(c, (char*)v, (uint32_t)strlen(v), '*');
}

// ---- one-row look-up ------------------------------------------------------------

bool cata_scan_first(int db, int table_id, const CataKey* keys, int nkeys, LMVar* row, int ncols) {
    Table* t = sys_table_of(table_id);
    if (!t) return false;
    CScan s(db, t, nkeys > 0 ? keys[0].column : nullptr, nkeys > 0 ? keys[0].value : nullptr, false);
    for (int i = 1; i < nkeys; i++) s.add_key(keys[i].column, keys[i].value);
    if (!s.begin() || !s.next()) return false;
    for (int c = 0; c < ncols && c < t->field_num; c++) CopyVar(curr_mem(), &row[c], &s.cells[c]);
    return true;
}
