// Writing a column's statistics row and reloading statistics and analysis
// settings into an opened descriptor.
//
// The HISTOGRAM text ("n [{v,f},...],m [b,...]", an absent part "0") has no
// quoting: a value whose text holds a comma, a brace or a bracket would be
// misread, so such a value is left out of the MCV list and the histogram.
// What is written therefore always reads back as written.
//
// A reload builds every new member first (in the descriptor's pool) and then
// stores them; the members it replaces stay in the pool until the
// descriptor is freed, because a reader of the shared descriptor may still
// hold them.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "catalog/col_stats.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/rows/table_row.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { VALUE_TEXT_MAX = 500 };

bool unsafe_in_text(const char* s) { return strpbrk(s, ",{}[]") != nullptr; }

// Without a current thread, or with a thread that has no character set, text is cut by the rules
// of utf8_general_ci.
const CharSet* thd_charset() {
    Thd* t = curr_thd();
    return t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
}

// The release order makes a new object's contents visible to a reader that loads the pointer with
// acquire order, so a value must be complete before it is passed here.
template <class T>
void publish(T& member, T value) {
    __atomic_store_n(&member, value, __ATOMIC_RELEASE);
}
// __atomic_store_n takes only integers and pointers, so a double goes through the generic builtin.
void publish_r8(double& member, double value) {
    __atomic_store(&member, &value, __ATOMIC_RELEASE);
}

// The table's row of a system table for update (by TABLE_ID in the table's
// database, and COL_NO when col >= 0).
struct StatRow {
    Table* sys;
    // The scan is handed the addresses of these key values, so they live as long as it does. They
    // are declared before it because members are initialised in declaration order and the scan's
    // initialiser already writes tv.
    LMVar tv{}, cv{};
    CScan scan;
    // A negative col leaves COL_NO out of the key, so the scan returns the rows of all the table's
    // columns. sys can be null, and callers test it before they start the scan.
    StatRow(Table* t, const char* sys_name, int32_t col, int32_t db, bool lock)
        : sys(get_sys_table(0, sys_name)), scan(db, sys, "TABLE_ID", (set_i4(&tv, t->head.obj_id), &tv), lock) {
        if (col >= 0) {
            set_i4(&cv, col);
            scan.add_key("COL_NO", &cv);
        }
    }
};

void attr_err(Table* t) { reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->head.name); }

}  // namespace

// The answer is for the whole table: one label column hides the values of its other columns too.
bool stats_hide_values(const Table* t) {
    if (t->encry_id != 0) return true;
    for (int32_t i = 0; i < t->field_num; i++)
        if (t->fields[i].is_label || t->fields[i].label_pid) return true;
    return false;
}

// Returns zero-terminated text in the current memory context, or null for a null value, an unknown
// or untyped column, or a failed conversion. Callers here do not free it, so it stays until that
// context is released.
char* stats_value_text(Table* t, int32_t col, LMVar* v) {
    if (!v || var_is_null(v) || col < 0 || col >= t->field_num || !t->fields[col].type) return nullptr;
    LMVar dst{};
    bool ok = false;
    try {
        ok = convert_data(v, t->fields[col].type->type_id, &dst, TYPE_CHAR, -1);
    } catch (LMEx1&) {
        // A value that cannot be converted costs only its own text. The thread's error is cleared
        // so that the statement does not go on carrying it.
        clear_thd_error();
        ok = false;
    }
    if (!ok) {
        ReleaseVar(&dst);
        return nullptr;
    }
    const char* b = var_data(&dst);
    size_t n = dst.len;
    // The result is a C string, so it ends at the first zero byte of the value.
    const char* zero = (const char*)memchr(b, 0, n);
    if (zero) n = (size_t)(zero - b);
    if (n > VALUE_TEXT_MAX) {
        // Cut between characters, never inside one.
        const CharSet* cs = thd_charset();
        int err = 0;
        // With three-byte utf8 characters, 166 of them (498 bytes) are kept, because the next one
        // would cross byte 500.
        n = cs->cset->well_formed_len(cs, b, b + VALUE_TEXT_MAX, VALUE_TEXT_MAX, &err);
    }
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(out, b, n);
    out[n] = 0;
    // b points at dst's data, so dst can be released only after the copy.
    ReleaseVar(&dst);
    return out;
}

// The count stands before the values but is known only after the unusable ones are skipped, so the
// values are collected first. Bounds 10, 20 and 30 give "3 [10,20,30]".
void record_histo_result(Table* t, int32_t col, Histo* h, XString& out) {
    int32_t kept = 0;
    XString vals;
    for (int32_t i = 0; h && i < h->count; i++) {
        char* s = stats_value_text(t, col, &h->vals[i]);
        if (!s || unsafe_in_text(s)) continue;
        if (kept++) vals += ",";
        vals += s;
    }
    // A single bound encloses no interval, so fewer than two count as an absent part. A null h
    // ends here as well.
    if (kept < 2) {
        out += "0";
        return;
    }
    char head[32];
    snprintf(head, sizeof head, "%d [", kept);
    out += head;
    char* body = vals.tostr();
    out += body;
    out += "]";
}

// n is the number of non-null values among the rows read and d the number of distinct ones. The
// changes go into a copy of the column's current row, and one update at the end stores them
// together.
void record_result(Table* t, int32_t col, LMVar* max, LMVar* min, int64_t n, int64_t d, int64_t rows,
                   int32_t interval, int32_t f, McvTab* mcv, Histo* h) {
    Thd* thd = curr_thd();
    int32_t db = thd ? thd->db_id : t->head.db_id;
    StatRow r(t, "SYS_COLUMNS", col, db, true);
    if (!r.sys || !r.scan.begin() || !r.scan.next()) return;
    Record* rec = copy_current_row(&r.scan);
    bool hide = stats_hide_values(t);
    // Setting nulls, instead of skipping the columns, also wipes bounds stored before the table's
    // values had to be hidden.
    if (hide) {
        set_field_str(rec, r.sys, "MAX_VAL", nullptr);
        set_field_str(rec, r.sys, "MIN_VAL", nullptr);
    } else {
        if (char* s = stats_value_text(t, col, max)) set_field_dbstr(rec, r.sys, "MAX_VAL", s);
        if (char* s = stats_value_text(t, col, min)) set_field_dbstr(rec, r.sys, "MIN_VAL", s);
    }
    // The floor of 1 keeps the rate from dividing by zero when no rows were read.
    double nn = (double)n, R = rows > 0 ? (double)rows : 1.0;
    set_field_r8(rec, r.sys, "NON_NULL_RATE", nn / R);
    // At interval 1 the counts are used as they are: n 100 and d 20 give a repetition of 5 and a
    // dispersion of 20.
    if (interval == 1) {
        set_field_r8(rec, r.sys, "REPET_RATE", d > 0 ? nn / (double)d : 0.0);
        set_field_r8(rec, r.sys, "DISPERSION", (double)d);
    } else {
        set_field_r8(rec, r.sys, "REPET_RATE", 0.0);
        // The table's estimated non-null rows: record_num 1000 with 80 non-null out of 100 read
        // gives 800.
        double N = (double)t->record_num * (nn / R);
        double disp;
        // When f equals d the column is taken as unique and the estimate is N. Otherwise d is
        // scaled up by the weight of f: n 80, d 50, f 30 and N 800 give 4000 / (50 + 3), about 75.
        // With N equal to n the formula gives back d.
        if (f == d || N <= 0)
            disp = N > 0 ? N : (double)d;
        else
            disp = ((double)d * nn) / ((nn - f) + f * (nn / N));
        set_field_r8(rec, r.sys, "DISPERSION", disp);
    }
    // The MCV part, then the histogram part.
    XString text;
    int32_t kept = 0;
    if (!hide && mcv && mcv->count > 0) {
        XString items;
        for (int32_t i = 0; i < mcv->count; i++) {
            char* s = stats_value_text(t, col, &mcv->entries[i].value);
            // Unlike the histogram part, the MCV part also leaves out empty text.
            if (!s || !*s || unsafe_in_text(s)) continue;
            char freq[40];
            snprintf(freq, sizeof freq, "%.3g", mcv->entries[i].freq);
            if (kept++) items += ",";
            items += "{";
            items += s;
            items += ",";
            items += freq;
            items += "}";
        }
        if (kept) {
            char head[32];
            // Two entries give, for example, "2 [{a,0.5},{b,0.25}]".
            snprintf(head, sizeof head, "%d [", kept);
            text += head;
            text += items.tostr();
            text += "]";
        }
    }
    if (!kept) text += "0";
    text += ",";
    XString hpart;
    if (!hide) record_histo_result(t, col, h, hpart);
    char* hs = hpart.length ? hpart.tostr() : nullptr;
    bool has_histo = hs && strcmp(hs, "0") != 0;
    // With neither part present the column becomes NULL rather than "0,0".
    if (hide || (!kept && !has_histo)) {
        set_field_str(rec, r.sys, "HISTOGRAM", nullptr);
    } else {
        text += has_histo ? hs : "0";
        set_field_clob1(rec, r.sys, "HISTOGRAM", text.tostr());
    }
    r.scan.update(rec);
}

// Rows are gathered in a scratch array indexed by COL_NO and stored into the fields only after the
// scan has closed. An exception while reading therefore leaves the descriptor as it was.
void reget_table_stats(Table* t) {
    struct NewStats {
        LMVar *max, *min;
        double repet, disp, non_null;
        ColumnMcv* mcv;
        Histo* histo;
        bool seen;
    };
    int32_t fn = t->field_num;
    NewStats* ns = (NewStats*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(NewStats) * (size_t)(fn > 0 ? fn : 1)));
    // Frees the scratch array on every return and on an exception. The objects its entries point
    // to belong to the descriptor's pool and are not touched.
    struct Free {
        NewStats* p;
        ~Free() { mc_free(p); }
    } fr{ns};
    bool complete = true;
    {
        StatRow r(t, "SYS_COLUMNS", -1, t->head.db_id, false);
        if (!r.sys) return;
        if (r.scan.begin()) {
            while (r.scan.next()) {
                int32_t c = get_field_i4(&r.scan, "COL_NO");
                // The number indexes both ns and the fields, so a bad one ends the reading; the
                // row count is then left alone too.
                if (c < 0 || c >= fn) {
                    attr_err(t);
                    complete = false;
                    break;
                }
                Field* f = &t->fields[c];
                NewStats& s = ns[c];
                // Tells a column without a row, which keeps its old statistics, from a row with
                // null bounds, which replaces them with null.
                s.seen = true;
                // The value is allocated in the descriptor's pool because it outlives this call;
                // if the text does not parse, it is given back at once.
                auto bound = [&](const char* column) -> LMVar* {
                    char* text = get_field_str(&r.scan, column);
                    if (!text) return nullptr;
                    LMVar* out = (LMVar*)mc_alloc0(t->head.mem, sizeof(LMVar));
                    if (cell_from_text(t, f, text, strlen(text), out)) return out;
                    mc_free(out);
                    return nullptr;
                };
                s.max = bound("MAX_VAL");
                s.min = bound("MIN_VAL");
                s.repet = get_field_r8(&r.scan, "REPET_RATE");
                s.disp = get_field_r8(&r.scan, "DISPERSION");
                s.non_null = get_field_r8(&r.scan, "NON_NULL_RATE");
                if (char* histo = get_field_clob(&r.scan, "HISTOGRAM")) parse_stats_text(t, c, histo, s.mcv, s.histo);
            }
        }
    }
    // Publish what was read; the rows before a bad COL_NO count.
    for (int32_t c = 0; c < fn; c++) {
        // Each store is atomic by itself but the group is not, so a reader may see a new maximum
        // beside an old minimum.
        if (!ns[c].seen) continue;
        Field* f = &t->fields[c];
        publish(f->max_val, ns[c].max);
        publish(f->min_val, ns[c].min);
        publish_r8(f->repet_rate, ns[c].repet);
        publish_r8(f->dispersion, ns[c].disp);
        publish_r8(f->non_null_rate, ns[c].non_null);
        publish(f->mcv, ns[c].mcv);
        publish(f->histogram, ns[c].histo);
    }
    if (!complete) return;
    // The seam is weak, so its address can be null. The column statistics are already stored when
    // this raises.
    int64_t (*row_num)(Table*, bool, bool) = get_table_row_num;
    if (!row_num) lm_raise(3, ERR_NO_SUPPORT);
    int64_t rows = row_num(t, false, false);
    __atomic_store_n(&t->record_num, rows, __ATOMIC_RELEASE);
}

void reget_table_stat_cfg(Table* t) {
    StatRow r(t, "SYS_TABLES", -1, t->head.db_id, false);
    if (!r.sys || !r.scan.begin() || !r.scan.next()) return;
    // All four settings are read before the first is stored, so a read that raises changes none of
    // them.
    int32_t policy = get_field_i4(&r.scan, "ANA_POLICY"), period = get_field_i4(&r.scan, "ANA_PERIOD");
    int32_t threshold = get_field_i4(&r.scan, "ANA_THRESHOLD"), level = get_field_i4(&r.scan, "ANA_LEVEL");
    publish(t->ana_policy, policy);
    publish(t->ana_period, period);
    publish(t->ana_threshold, threshold);
    publish(t->ana_level, level);
}

// Each flag is stored as its row is read, so the rows before a bad COL_NO have already taken
// effect.
void reget_table_col_cfg(Table* t) {
    StatRow r(t, "SYS_COLUMNS", -1, t->head.db_id, false);
    if (!r.sys || !r.scan.begin()) return;
    while (r.scan.next()) {
        int32_t c = get_field_i4(&r.scan, "COL_NO");
        if (c < 0 || c >= t->field_num) {
            attr_err(t);
            return;
        }
        publish(t->fields[c].ana_flag, (int8_t)get_field_i4(&r.scan, "ANA_FLAG"));
    }
}
