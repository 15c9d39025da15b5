// The operator base class and the shared rules of the relational operators:
// key order, condition truth, row comparison, the key hash of the one
// equality rule and the reading of stored row images.
#include "sql/exec/scan.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/hash.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/client_cancel.h"
#include "sql/exec/eval.h"
#include "types/geometry/geo.h"

Scan::Scan(int32_t k, int32_t size) : kind(k) {
    Thd* t = curr_thd();
    work_off = t->work_area_size;
    // Slices stay 8-byte aligned: the header and the cells hold 64-bit words.
    t->work_area_size += (size + 7) & ~7;
}

void Scan::init(char*) {}
bool Scan::begin(char*) { return false; }
bool Scan::next(char*) { return false; }
bool Scan::marked(char*) { return false; }
void Scan::mark(char*) {}
void Scan::label(char*) {}
void Scan::rewind(char*) {}
void Scan::pause(char*) {}
void Scan::pause_row(char* work) { pause(work); }
void Scan::stop(char*) {}
void Scan::clean(char*) {}
bool Scan::is_tab_scan() { return false; }
int32_t Scan::run(char*, uint64_t, int32_t, PE*, uint16_t, PE, int32_t, int32_t, Eval**, XVector<EjeNode>&,
                  XVector<EjeNode>*) {
    lm_raise(3, ERR_NO_SUPPORT);
    return 0;
}

void Scan::eval_targets(char* work) {
    LMVar* cells = wk(work)->cells;
    if (reads) {
        for (int i = 0; i < target_num; i++)
            if (reads[i]) compute_expr(targets[i], &cells[i], work);
        return;
    }
    for (int i = 0; i < target_num; i++) compute_expr(targets[i], &cells[i], work);
}

void Scan::free_cells(char* work) {
    ScanWork* w = wk(work);
    if (!w->cells) return;
    for (int i = 0; i < target_num; i++) ReleaseVar(&w->cells[i]);
    mc_free(w->cells);
    w->cells = nullptr;
}

void Scan::init_cells(char* work) {
    free_cells(work);
    ScanWork* w = wk(work);
    memset(w, 0, sizeof *w);
    w->cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (target_num > 0 ? target_num : 1));
}

void Scan::check_cancel(char* work) {
    Thd* t = curr_thd();
    if (poll_client_cancel(t)) {
        stop(work);
        lm_raise(3, ERR_ABORT);
    }
    int32_t code = t->intr_code;
    if (!code) return;
    t->intr_code = 0;
    if (code == 101) {
        stop(work);
        lm_raise(4, ERR_ABORT);
    }
}

// ---- order and truth -----------------------------------------------------------------

int cmp_rows(CmpItem* keys, const LMVar* a, const LMVar* b) {
    for (CmpItem* k = keys; k; k = k->next) {
        const LMVar* x = &a[k->column];
        const LMVar* y = &b[k->column];
        bool xn = var_is_null(x), yn = var_is_null(y);
        if (xn && yn) continue;
        if (xn) return k->nulls_first ? -1 : 1;
        if (yn) return k->nulls_first ? 1 : -1;
        int c = k->compare(var_data(x), (int)x->len, var_data(y), (int)y->len);
        if (c) return k->direction < 0 ? -c : c;
    }
    return 0;
}

bool cond_true(Eval* cond, char* work) {
    if (!cond) return true;
    if (int t = int_between_truth(cond); t != -2) return t == 1;
    LMVar v{};
    compute_expr(cond, &v, work);
    bool ok = truth_of(&v) == 1;
    free_temp(&v);
    return ok;
}

int row_compare(ROp op, int n, const LMVar* l, const LMVar* r, const CmpFunc* cmps) {
    bool unknown = false;
    for (int i = 0; i < n; i++) {
        if (var_is_null(&l[i]) || var_is_null(&r[i])) {
            unknown = true;
            continue;
        }
        int c = cmps[i](var_data(&l[i]), (int)l[i].len, var_data(&r[i]), (int)r[i].len);
        if (c == 0) continue;
        switch (op) {
            case R_EQ: return 0;  // a non-NULL pair differs
            case R_NE: return 1;
            default:
                // The first unequal pair decides, unless a NULL pair came first.
                if (unknown) return -1;
                if (op == R_GT || op == R_GE) return c > 0;
                return c < 0;
        }
    }
    if (unknown) return -1;
    // All pairs equal.
    return op == R_EQ || op == R_GE || op == R_LE;
}

// ---- the one equality rule -----------------------------------------------------------

static const CharSet* key_cs() {
    Thd* t = curr_thd();
    return t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
}

static int32_t geo_mix(int32_t h, const void* bytes, int n) { return tag_hash(h, bytes, n); }

int32_t key_hash(int32_t h, TypeID type, const LMVar* v) {
    if (var_is_null(v)) return h;
    const char* d = var_data(v);
    int len = (int)v->len;
    switch (type) {
        case TYPE_NUM:
            return num_hash(h, d, len);
        case TYPE_CHAR: {
            // Comparison pads with spaces and ignores trailing zero bytes;
            // some collations' hashes keep trailing spaces, so drop both.
            while (len > 0 && (d[len - 1] == ' ' || d[len - 1] == 0)) len--;
            const CharSet* cs = key_cs();
            uint64_t n1 = 1, n2 = 4;
            cs->coll->hash_sort(cs, (const uint8_t*)d, (size_t)len, &n1, &n2);
            return tag_hash(h, &n1, (int)sizeof n1);
        }
        case TYPE_R4: {
            float f = v->value.r4;
            if (f == 0) f = 0;  // -0.0 equals 0.0
            return tag_hash(h, &f, (int)sizeof f);
        }
        case TYPE_R8: {
            double f = v->value.r8;
            if (f == 0) f = 0;
            return tag_hash(h, &f, (int)sizeof f);
        }
        case TYPE_TIMEZ:
        case TYPE_DATETIMEZ:
            // Equal instants may be written in different zones, and the
            // instant is private to the time types: these keys share one
            // hash and are told apart by their compare handler alone.
            return tag_hash(h, "Z", 1);
        case TYPE_POINT:
        case TYPE_LSEG:
        case TYPE_BOX:
        case TYPE_PATH:
        case TYPE_POLYGON:
        case TYPE_CIRCLE:
            // Equal values may differ in bytes (-0 and 0, NaN payloads, a
            // PATH in a LOB descriptor): hash what the comparator compares.
            return geo_hash(h, type, v, geo_mix);
        default:
            return tag_hash(h, d, len);
    }
}

bool keys_equal(TypeID type, const LMVar* a, const LMVar* b, bool nulls_equal) {
    bool an = var_is_null(a), bn = var_is_null(b);
    if (an || bn) return nulls_equal && an && bn;
    TType* t = get_type(type);
    if (!t || !t->cmp) return a->len == b->len && memcmp(var_data(a), var_data(b), a->len) == 0;
    return t->cmp(var_data(a), (int)a->len, var_data(b), (int)b->len) == 0;
}

// ---- stored row images ---------------------------------------------------------------

bool cells_have_null(const LMVar* cells, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&cells[i])) return true;
    return false;
}

bool srow_image_fits(const uint8_t* p, uint32_t len) {
    if (len < 2) return false;
    uint32_t n = (uint32_t)(((p[0] >> 6) & 3) | (p[1] << 2) | (((p[0] >> 4) & 1) << 10));
    if (n == 0) return true;
    uint32_t w = (p[0] & 0x20) ? 2 : 1;
    uint32_t head = 2 + (n + 7) / 8 + n * w;
    if (head > len) return false;
    const uint8_t* offs = p + 2 + (n + 7) / 8;
    auto off = [&](uint32_t k) { return w == 2 ? (uint32_t)((offs[2 * k] << 8) | offs[2 * k + 1]) : (uint32_t)offs[k]; };
    uint32_t total = off(0);
    if (head + total > len) return false;
    // Offsets run from 0 up to the data end, NULL columns included.
    uint32_t at = 0;
    for (uint32_t i = 1; i < n; i++) {
        uint32_t s = off(i);
        if (s < at || s > total) return false;
        at = s;
    }
    return true;
}

void srow_get_col(const void* srow, int i, LMVar* cell) {
    const uint8_t* p = (const uint8_t*)srow;
    int n = ((p[0] >> 6) & 3) | (p[1] << 2) | (((p[0] >> 4) & 1) << 10);
    int w = (p[0] & 0x20) ? 2 : 1;
    const uint8_t* bm = p + 2;
    if (i < 0 || i >= n || (bm[i / 8] & (1u << (i % 8)))) return SetNull(cell);
    const uint8_t* offs = bm + (n + 7) / 8;
    const uint8_t* data = offs + n * w;
    auto off = [&](int k) { return w == 2 ? (offs[2 * k] << 8) | offs[2 * k + 1] : offs[k]; };
    int start = i == 0 ? 0 : off(i);
    int end = i + 1 < n ? off(i + 1) : off(0);
    if (cell->flags2 & VAR_OWN_OBJ) ResetVar(cell);
    int len = end - start;
    cell->len = (uint32_t)len;
    if (len <= 8) {
        cell->value.u8 = 0;
        // The widths of the integer types are copied by moves of their own
        // size: most cells a scan reads are one of them.
        const uint8_t* d = data + start;
        switch (len) {
            case 8: memcpy(cell->value.bytes, d, 8); break;
            case 4: memcpy(cell->value.bytes, d, 4); break;
            case 2: memcpy(cell->value.bytes, d, 2); break;
            case 1: cell->value.bytes[0] = (char)d[0]; break;
            default: smemcpy(cell->value.bytes, d, len);
        }
        cell->flags = VAR_NOT_NULL;
    } else {
        cell->value.ptr = (void*)(data + start);
        cell->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
}
