// Column statistics set by hand and reported, and the analysis settings of
// a table and its columns.
//
// Every row here needs the ALTER right on the table or the DBA right,
// checked by the handler itself. Settings are written to the catalog first;
// the table descriptor of this node changes only after the write
// succeeded, then the other nodes are told.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "catalog/analyze.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/col_stats.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/notice_at_commit.h"
#include "memory/memctx.h"
#include "memory/list.h"
#include "memory/xstring.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/rows/table_row.h"
#include "transaction/lock_mode.h"
#include "types/core/cast.h"

namespace {

constexpr int32_t ACTION_ALTER_TABLE = 26;
enum { NOTICE_STATS = 36, NOTICE_ANA_CFG = 37 };

// The qualified table, opened under an intention-share lock, after the
// caller's right to alter it is checked. missing_null: a missing table
// gives null instead of 191.
Table* open_stat_table(SysFuncArgs* a, bool missing_null) {
    char* name = bl_utf8_arg(a, 0);
    if (!name || !name[0]) lm_raise(3, ERR_TAB_NO_EXIST, "");
    if (!strchr(name, '.')) lm_raise(3, ERR_SCH_4009);
    Thd* t = curr_thd();
    Table* tab = open_table(t->db_id, name, LOCK_IS, -1);
    if (!tab) {
        if (missing_null) return nullptr;
        lm_raise(3, ERR_TAB_NO_EXIST, name);
    }
    mc_free(name);
    if (!sys_check_auth(t->db_id, bl_asking_user(), tab->head.obj_id, tab->head.schema_id, tab->head.owner_id,
                        OBJ_TABLE, ACTION_ALTER_TABLE))
        lm_raise(3, ERR_NO_AUTH);
    return tab;
}

bool name_eq(const char* a, const char* b) { return cata_case_sensitive ? strcmp(a, b) == 0 : strcasecmp(a, b) == 0; }

// The table's SYS_TABLES row, or a column's SYS_COLUMNS row, for update.
struct CatRow {
    LMVar tv{}, cv{};
    CScan scan;
    CatRow(Table* t, const char* sys, int32_t col)
        : scan(curr_thd()->db_id, get_sys_table(0, sys), "TABLE_ID", (set_i4(&tv, t->head.obj_id), &tv), true) {
        if (col >= 0) {
            set_i4(&cv, col);
            scan.add_key("COL_NO", &cv);
        }
    }
};

// A text argument as a NUL-terminated copy (no conversion), null for NULL.
char* text_arg(SysFuncArgs* a, int i) {
    LMVar* v = bl_arg(a, i);
    if (var_is_null(v)) return nullptr;
    char* s = (char*)mc_alloc(curr_mem(), v->len + 1);
    memcpy(s, var_data(v), v->len);
    s[v->len] = 0;
    return s;
}

// A given bound must convert to the column's type; the text is stored.
void check_bound(Field* f, const char* text) {
    if (!text || !f->type) return;
    if (!can_convert(TYPE_CHAR, -1, f->type->type_id, -1)) return;
    LMVar src{}, dst{};
    SetData(&src, text, (uint32_t)strlen(text));
    try {
        convert_data(&src, TYPE_CHAR, &dst, f->type->type_id, -1);
    } catch (...) {
        ReleaseVar(&src);
        ReleaseVar(&dst);
        throw;
    }
    ReleaseVar(&src);
    ReleaseVar(&dst);
}

void tell_stats(Table* t) {
    notify_at_commit(t->head.db_id, t->head.obj_id, NOTICE_STATS, 0, nullptr);
    reget_table_stats(t);
}

}  // namespace

void bldin_set_stat_info(SysFuncArgs* a, LMVar* r) {
    set_bool(r, false);
    if (bl_null(a, 0) || bl_null(a, 1)) return;
    if (bl_null(a, 2) && bl_null(a, 3) && bl_null(a, 4) && bl_null(a, 5)) return;
    Table* t = open_stat_table(a, true);
    if (!t) return;
    char* col = bl_utf8_arg(a, 1);
    int32_t c = -1;
    for (int32_t i = 0; i < t->field_num && c < 0; i++)
        if (!t->fields[i].deleted && t->fields[i].name && name_eq(t->fields[i].name, col)) c = i;
    if (c < 0) return;
    char* max = text_arg(a, 2);
    char* min = text_arg(a, 3);
    check_bound(&t->fields[c], max);
    check_bound(&t->fields[c], min);
    bool written = false;
    {
        CatRow row(t, "SYS_COLUMNS", c);
        if (row.scan.begin() && row.scan.next()) {
            Record* rec = copy_current_row(&row.scan);
            if (max) set_field_dbstr(rec, row.scan.table, "MAX_VAL", max);
            if (min) set_field_dbstr(rec, row.scan.table, "MIN_VAL", min);
            if (!bl_null(a, 4)) set_field_r8(rec, row.scan.table, "REPET_RATE", bl_arg(a, 4)->value.r8);
            if (!bl_null(a, 5)) set_field_r8(rec, row.scan.table, "DISPERSION", bl_arg(a, 5)->value.r8);
            if (!bl_null(a, 6)) {
                double nn = bl_arg(a, 6)->value.r8;
                set_field_r8(rec, row.scan.table, "NON_NULL_RATE", nn < 0 ? 0 : nn > 1 ? 1 : nn);
            }
            row.scan.update(rec);
            written = true;
        }
    }
    // Nothing written is reported as such, not as success.
    if (!written) return;
    tell_stats(t);
    set_bool(r, true);
}

// The report of a table: row count, analysis settings, and one line per
// visible column with the statistics it has.
void bldin_get_stat_info(SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 0)) return SetNull(r);
    Table* t = open_stat_table(a, false);
    static const char* const policy_words[8] = {"TIME/", "IMME/", "OPTI/", "MODE_1/", "MODE_2/",
                                                "OPTIMIZE_1", "OPTIMIZE_2", "OPTIMIZE_3"};
    XString out;
    char buf[256];
    LMVar* nv = bl_arg(a, 0);
    out += "TABLE(";
    out.append(var_data(nv), (int)nv->len);
    snprintf(buf, sizeof buf, ") TOTAL ROW NUM: %lld\r\n", (long long)t->record_num);
    out += buf;
    out += "ANALYZE PARAMS: policy=>";
    for (int b = 0; b < 8; b++)
        if (t->ana_policy & (1 << b)) out += policy_words[b];
    snprintf(buf, sizeof buf, "  threshold=>%d  level=>%d  period=>%d\r\n", t->ana_threshold, t->ana_level,
             t->ana_period);
    out += buf;
    out += "COLUMNS ATTRIBUTES:\r\n";
    for (int32_t c = 0; c < t->field_num; c++) {
        Field* f = &t->fields[c];
        if (f->deleted || f->hidden || f->is_virtual || f->is_lob) continue;
        snprintf(buf, sizeof buf, "col_no:%d  col_name:", c);
        out += buf;
        out += f->name ? f->name : "";
        out += "  type_name:";
        out += f->type && f->type->name ? f->type->name : "";
        snprintf(buf, sizeof buf, " ana_flag:%d  repeat:%g dist:%g", f->ana_flag, f->repet_rate, f->dispersion);
        out += buf;
        if (char* s = stats_value_text(t, c, f->min_val)) {
            out += " min_val:";
            out += s;
        }
        if (char* s = stats_value_text(t, c, f->max_val)) {
            out += " max_val:";
            out += s;
        }
        if (f->non_null_rate > 0) {
            snprintf(buf, sizeof buf, " non_null_rate:%g", f->non_null_rate);
            out += buf;
        }
        if (f->mcv && f->mcv->count > 0) {
            out += " most_common_vals_frqs:[";
            for (int32_t i = 0; i < f->mcv->count; i++) {
                if (i) out += ",";
                out += "{";
                if (char* s = stats_value_text(t, c, &f->mcv->vals[i])) out += s;
                snprintf(buf, sizeof buf, ",%g}", f->mcv->freqs[i]);
                out += buf;
            }
            out += "]";
        }
        if (f->histogram && f->histogram->count > 0) {
            out += " histogram_bounds:[";
            for (int32_t i = 0; i < f->histogram->count; i++) {
                if (i) out += ",";
                if (char* s = stats_value_text(t, c, &f->histogram->vals[i])) out += s;
            }
            out += "]";
        }
        out += "\r\n";
    }
    SetData(r, out.tostr(), (uint32_t)out.length);
}

// ---- analysis settings ---------------------------------------------------------

namespace {

// Writes the table's settings row, then (the write done) the descriptor,
// then tells the other nodes.
void store_table_cfg(Table* t, int32_t policy, const int32_t* threshold, const int32_t* level,
                     const int32_t* period) {
    {
        CatRow row(t, "SYS_TABLES", -1);
        if (row.scan.begin() && row.scan.next()) {
            Record* rec = copy_current_row(&row.scan);
            set_field_i4(rec, row.scan.table, "ANA_POLICY", policy);
            if (threshold) set_field_i4(rec, row.scan.table, "ANA_THRESHOLD", *threshold);
            if (level) set_field_i4(rec, row.scan.table, "ANA_LEVEL", *level);
            if (period) set_field_i4(rec, row.scan.table, "ANA_PERIOD", *period);
            row.scan.update(rec);
        }
    }
    __atomic_store_n(&t->ana_policy, policy, __ATOMIC_RELEASE);
    if (threshold) __atomic_store_n(&t->ana_threshold, *threshold, __ATOMIC_RELEASE);
    if (level) __atomic_store_n(&t->ana_level, *level, __ATOMIC_RELEASE);
    if (period) __atomic_store_n(&t->ana_period, *period, __ATOMIC_RELEASE);
    notify_at_commit(t->head.db_id, t->head.obj_id, NOTICE_ANA_CFG, 0, nullptr);
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void bldin_set_analyze_scheme(SysFuncArgs* a, LMVar* r) {
    set_bool(r, false);
    if (bl_null(a, 0) || bl_null(a, 1) || bl_null(a, 2)) return;
    Table* t = open_stat_table(a, false);
    bool on = bl_arg(a, 2)->value.u8 != 0;
    LMVar* v = bl_arg(a, 1);
    const char* p = var_data(v);
    uint32_t n = v->len;
    int32_t bits = 0;
    if (n == 3 && strncasecmp(p, "ALL", 3) == 0) {
        bits = 7;
    } else {
        for (uint32_t i = 0; i <= n;) {
            uint32_t j = i;
            while (j < n && p[j] != ',') j++;
            uint32_t k = j - i;
            if (k == 4 && strncasecmp(p + i, "TIME", 4) == 0) bits |= 1;
            else if (k == 4 && strncasecmp(p + i, "IMME", 4) == 0) bits |= 2;
            else if (k == 4 && strncasecmp(p + i, "OPTI", 4) == 0) bits |= 4;
            i = j + 1;
        }
    }
    int32_t policy = on ? (t->ana_policy | bits) : (t->ana_policy & ~bits);
    store_table_cfg(t, policy, nullptr, nullptr, nullptr);
    set_bool(r, true);
}

void bldin_set_analyze_param(SysFuncArgs* a, LMVar* r) {
    set_bool(r, false);
    if (bl_null(a, 0)) return;
    Table* t = open_stat_table(a, false);
    int32_t policy = t->ana_policy;
    if (!bl_null(a, 1)) {
        int32_t mode = bl_i4(a, 1);
        policy &= ~(8 | 16);
        if (mode == 1) policy |= 8;
        else if (mode == 2) policy |= 16;
    }
    int32_t threshold = 0, level = 0;
    const int32_t* tp = nullptr;
    const int32_t* lp = nullptr;
    if (!bl_null(a, 2)) {
        int32_t x = bl_i4(a, 2);
        threshold = x == 0 ? 0 : clamp(x, 1, 100);
        tp = &threshold;
    }
    if (!bl_null(a, 3)) {
        int32_t x = bl_i4(a, 3);
        level = x == 0 ? 0 : clamp(x, 1, 6);
        lp = &level;
    }
    store_table_cfg(t, policy, tp, lp, nullptr);
    set_bool(r, true);
}

void bldin_set_analyze_optimize(SysFuncArgs* a, LMVar* r) {
    set_bool(r, false);
    if (bl_null(a, 0)) return;
    Table* t = open_stat_table(a, false);
    int32_t policy = t->ana_policy;
    int32_t period = 0;
    const int32_t* pp = nullptr;
    if (!bl_null(a, 1)) {
        period = clamp(bl_i4(a, 1), 30, 1440);
        pp = &period;
    }
    if (!bl_null(a, 2)) {
        int32_t high = policy & ~0xFF;
        switch (bl_i4(a, 2)) {
        case 1: policy = high | (policy & (1 | 8 | 16)) | 1 | 32; break;
        case 2: policy = high | (policy & (2 | 8 | 16)) | 2 | 64; break;
        case 3: policy = high | (policy & (4 | 8 | 16)) | 4 | 128; break;
        default: policy = high | (policy & 0x1F); break;
        }
    }
    store_table_cfg(t, policy, nullptr, nullptr, pp);
    set_bool(r, true);
}

namespace {

// The columns a selection text chooses: "ALL COLUMNS", "ALL INDEX COLUMNS"
// (key columns of B-tree indexes) or names separated by commas, taken as
// written. strict: a chosen column without a compare function raises 237;
// otherwise it is left out.
void choose_columns(Table* t, const char* sel, bool strict, bool* chosen) {
    auto comparable = [&](int32_t c) { return t->fields[c].type && t->fields[c].type->cmp; };
    auto take = [&](int32_t c) {
        if (comparable(c)) chosen[c] = true;
        else if (strict) lm_raise(3, ERR_NO_COMP_FUNC, t->fields[c].name);
    };
    if (strcasecmp(sel, "ALL COLUMNS") == 0) {
        for (int32_t c = 0; c < t->field_num; c++)
            if (!t->fields[c].deleted && !t->fields[c].hidden) take(c);
        return;
    }
    if (strcasecmp(sel, "ALL INDEX COLUMNS") == 0) {
        for (List* l = t->indexes; l; l = l->next) {
            Index* ix = (Index*)l->datum.ptr;
            if (!ix || ix->index_type != 0) continue;
            for (int32_t k = 0; k < ix->key_num; k++) {
                int32_t c = ix->keys[k].expr ? -1 : ix->keys[k].col_no;
                if (c >= 0 && c < t->field_num && comparable(c)) chosen[c] = true;
            }
        }
        return;
    }
    const char* p = sel;
    for (;;) {
        const char* e = strchr(p, ',');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        char name[256];
        if (n >= sizeof name) n = sizeof name - 1;
        memcpy(name, p, n);
        name[n] = 0;
        int32_t c = get_field_no(t, name);
        if (c < 0) lm_raise(3, ERR_FIELD_NO_EXIST, name);
        take(c);
        if (!e) break;
        p = e + 1;
    }
}

}  // namespace

void bldin_set_analyze_columns(SysFuncArgs* a, LMVar* r) {
    set_bool(r, false);
    if (bl_null(a, 0) || bl_null(a, 1) || bl_null(a, 2)) return;
    char* sel = bl_utf8_arg(a, 1);
    if (!sel || !sel[0]) lm_raise(3, ERR_FIELD_NO_EXIST, "");
    uint8_t flag = (uint8_t)bl_i4(a, 2);
    if (flag > 2) flag = 0;
    Table* t = open_stat_table(a, false);
    bool* chosen = (bool*)mc_alloc0(curr_mem(), (uint32_t)(t->field_num > 0 ? t->field_num : 1));
    choose_columns(t, sel, false, chosen);
    {
        CatRow row(t, "SYS_COLUMNS", -1);
        if (row.scan.begin()) {
            while (row.scan.next()) {
                int32_t c = get_field_i4(&row.scan, "COL_NO");
                if (c < 0 || c >= t->field_num || !chosen[c]) continue;
                Record* rec = copy_current_row(&row.scan);
                set_field_i1(rec, row.scan.table, "ANA_FLAG", (int8_t)flag);
                row.scan.update(rec);
            }
        }
    }
    for (int32_t c = 0; c < t->field_num; c++)
        if (chosen[c]) __atomic_store_n(&t->fields[c].ana_flag, (int8_t)flag, __ATOMIC_RELEASE);
    notify_at_commit(t->head.db_id, t->head.obj_id, NOTICE_ANA_CFG, 1, nullptr);
    mc_free(chosen);
    set_bool(r, true);
}

AnalyzeArgs bl_analyze_args(SysFuncArgs* a) {
    AnalyzeArgs r;
    r.interval = bl_null(a, 2) ? 10 : bl_i4(a, 2);
    if (r.interval > 100) r.interval = 100;
    if (r.interval < 0) r.interval = 1;
    r.buckets = bl_null(a, 3) ? 0 : bl_i4(a, 3);
    if (r.buckets < 0 || r.buckets > 256) r.buckets = 100;
    r.adaptive = bl_null(a, 4) || bl_arg(a, 4)->value.u8 != 0;
    r.degree = bl_null(a, 5) ? 1 : bl_i4(a, 5);
    if (r.degree < 1) r.degree = 1;
    if (r.degree > 8) r.degree = 8;
    return r;
}

// Analyse chosen columns now, or (interval 0, or no column chosen) clear
// their statistics; either way every node then reloads them. The analysis
// samples the table's stores; until the storage sampling scan exists it
// refuses with 19067 before any statistics row is written.
void bldin_analyze_table(SysFuncArgs* a, LMVar*) {
    if (bl_null(a, 0)) lm_raise(3, ERR_TAB_NO_EXIST, "");
    char* sel = bl_utf8_arg(a, 1);
    if (!sel || !sel[0]) lm_raise(3, ERR_FIELD_NO_EXIST, "");
    AnalyzeArgs args = bl_analyze_args(a);
    Table* t = open_stat_table(a, false);
    t->record_num = get_table_row_num(t, false, false);
    bool* chosen = (bool*)mc_alloc0(curr_mem(), (uint32_t)(t->field_num > 0 ? t->field_num : 1));
    choose_columns(t, sel, true, chosen);
    int32_t* cols = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(t->field_num + 1)));
    int32_t ncols = 0;
    for (int32_t c = 0; c < t->field_num; c++)
        if (chosen[c]) cols[ncols++] = c;
    if (ncols > 0 && args.interval != 0) {
        do_analyze_table(t, cols, ncols, args.interval, args.buckets, args.adaptive, args.degree);
    } else if (ncols > 0) {
        CatRow row(t, "SYS_COLUMNS", -1);
        if (row.scan.begin()) {
            while (row.scan.next()) {
                int32_t c = get_field_i4(&row.scan, "COL_NO");
                if (c < 0 || c >= t->field_num || !chosen[c]) continue;
                Record* rec = copy_current_row(&row.scan);
                for (const char* col :
                     {"MAX_VAL", "MIN_VAL", "HISTOGRAM", "REPET_RATE", "DISPERSION", "NON_NULL_RATE"})
                    set_field_data(rec, row.scan.table, col, nullptr, 0);
                row.scan.update(rec);
            }
        }
    }
    mc_free(cols);
    mc_free(chosen);
    tell_stats(t);
}
