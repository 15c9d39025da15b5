// Reading the HISTOGRAM text of a column into its histogram and its list of
// most common values. The text comes from the catalog: every count is
// checked against what the text holds before anything is allocated, and
// numbers are read without the process locale.
#include "catalog/col_stats.h"

#include <charconv>
#include <cstring>

#include "catalog/table.h"
#include "catalog/table_int.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/log.h"

namespace {

// The decimal count before the part's "[" (blanks allowed around it).
bool read_count(const char* s, const char* bracket, int32_t& n) {
    while (s < bracket && *s == ' ') s++;
    const char* e = bracket;
    while (e > s && e[-1] == ' ') e--;
    auto r = std::from_chars(s, e, n);
    // The number must fill the whole trimmed range: " 12 [" reads as 12, while "1x [" and a
    // missing count both fail. A minus sign is accepted, so callers must cope with a negative
    // count.
    return r.ec == std::errc() && r.ptr == e;
}

bool parse_mcv(Table* t, Field* f, const char* part, ColumnMcv* out) {
    const char* lb = strchr(part, '[');
    int32_t n = 0;
    if (!lb || !read_count(part, lb, n)) return false;
    // The arrays of ColumnMcv are fixed at MCV_MAX cells; pairs beyond that are ignored, not
    // treated as an error.
    if (n > MCV_MAX) n = MCV_MAX;
    const char* p = lb + 1;
    while (out->count < n) {
        // A count larger than the number of pairs ends here, because the closing bracket stands
        // where the next brace should be.
        if (*p != '{') return false;
        const char* close = strchr(p, '}');
        // The search stops at the closing brace, so a pair without a comma cannot borrow the one
        // from the next pair.
        const char* comma = close ? (const char*)memchr(p, ',', (size_t)(close - p)) : nullptr;
        if (!comma) return false;
        const char* v = p + 1;
        if (!cell_from_text(t, f, v, (size_t)(comma - v), &out->vals[out->count])) return false;
        double freq = 0;
        auto r = std::from_chars(comma + 1, close, freq);
        if (r.ec != std::errc() || r.ptr != close) return false;
        // The count grows only after both value and frequency were read, so it covers complete
        // pairs only.
        out->freqs[out->count++] = freq;
        p = close + 1;
        if (*p == ',') p++;
    }
    return true;
}

Histo* parse_histogram(Table* t, Field* f, const char* part, bool& ok) {
    ok = true;
    const char* lb = strchr(part, '[');
    // No bracket means an absent part such as "0": null is returned with ok still true, unlike a
    // part that fails to parse.
    if (!lb) return nullptr;
    int32_t n = 0;
    if (!read_count(part, lb, n)) {
        ok = false;
        return nullptr;
    }
    // No more bounds than the text holds values.
    int32_t room = 1;
    // For "3 [1,5,9]" the two commas give room 3, so a count of 3 passes and 4 is refused.
    for (const char* q = lb; *q; q++) room += *q == ',';
    if (n > room) {
        ok = false;
        return nullptr;
    }
    // A negative count would become a huge size_t in the allocation below; it yields an empty
    // histogram instead.
    if (n < 0) n = 0;
    Histo* h = (Histo*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Histo) + sizeof(LMVar) * (size_t)n));
    const char* p = lb + 1;
    while (h->count < n) {
        const char* end = strchr(p, ',');
        // The last value ends at the bracket, not at a comma. In "3 [1,5,9]" the commas end 1 and
        // 5, and the bracket ends 9.
        if (h->count == n - 1 || !end) end = strchr(p, ']');
        if (!end || !cell_from_text(t, f, p, (size_t)(end - p), &h->vals[h->count])) {
            ok = false;
            return nullptr;
        }
        h->count++;
        p = end + 1;
    }
    return h;
}

}  // namespace

bool parse_stats_text(Table* t, int32_t col, char* text, ColumnMcv*& mcv_out, Histo*& histo_out) {
    // Cleared first, so every early return leaves both lists null. A missing text or a column out
    // of range counts as nothing to read and returns true.
    mcv_out = nullptr;
    histo_out = nullptr;
    if (!t || col < 0 || col >= t->field_num || !text) return true;
    Field* f = &t->fields[col];
    if (!strchr(text, '[')) return true;
    ColumnMcv* mcv = nullptr;
    const char* hpart = nullptr;
    bool ok = true;
    // A brace occurs only in the list of common values, so its presence tells which of the two
    // layouts the text has.
    if (char* brace = strchr(text, '}')) {
        char* rb = strchr(brace, ']');
        if (!rb) ok = false;
        if (ok) {
            // Read before the next line overwrites that byte. In "1 [{5,0.4}],2 [1,9]" the comma
            // after the first bracket becomes the terminator and the histogram part starts at "2
            // [1,9]".
            bool more = rb[1] != 0;
            rb[1] = 0;
            if (more && strchr(rb + 2, '[')) hpart = rb + 2;
            mcv = (ColumnMcv*)mc_alloc0(t->head.mem, sizeof(ColumnMcv));
            ok = parse_mcv(t, f, text, mcv);
        }
    } else {
        // Without common values the text starts with their "0": in "0,2 [1,9]" the first comma
        // separates the parts.
        const char* comma = strchr(text, ',');
        hpart = comma ? comma + 1 : nullptr;
    }
    Histo* h = nullptr;
    if (ok && hpart) h = parse_histogram(t, f, hpart, ok);
    if (!ok) {
        // Statistics that cannot be read are no statistics: the planner
        // falls back to its defaults rather than read half a list.
        reg_sys_trace("STATIS", "HISTOGRAM of %s.%s dropped", t->head.name, f->name);
        return false;
    }
    // Handed out only after both parts parsed, so a bad histogram also drops a good list of common
    // values.
    mcv_out = mcv;
    histo_out = h;
    return true;
}

void load_mcv_histogram(Table* t, char* text, int32_t col) {
    if (!t || col < 0 || col >= t->field_num || !text) return;
    ColumnMcv* mcv;
    Histo* h;
    // The result can be ignored: after a failure both pointers are null, and storing them clears
    // the column's old lists.
    parse_stats_text(t, col, text, mcv, h);
    t->fields[col].mcv = mcv;
    t->fields[col].histogram = h;
}

void compute_field_repeat(Table* t) {
    auto unique = [](Index* ix) { return ix->is_unique || ix->is_primary; };
    auto column = [t](Index* ix, int32_t i) -> Field* {
        int32_t c = ix->keys[i].col_no;
        // An expression or an invalid column number gives null. Such a key part never counts as
        // known, so its index cannot pass the test for a single missing column.
        return !ix->keys[i].expr && c >= 0 && c < t->field_num ? &t->fields[c] : nullptr;
    };
    // This pass must come first: the rates it sets count as known columns in the pass over wider
    // keys. It needs no row count.
    for (List* l = t->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        if (unique(ix) && ix->key_num == 1)
            if (Field* f = column(ix, 0)) f->repet_rate = 1.0;
    }
    if (!t->record_num) return;
    double rows = (double)t->record_num;
    for (List* l = t->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        if (!unique(ix) || ix->key_num < 2) continue;
        int32_t known = 0;
        double product = 1.0;
        Field* missing = nullptr;
        for (int32_t i = 0; i < ix->key_num; i++) {
            Field* f = column(ix, i);
            if (!f) continue;
            if (f->repet_rate != 0) {
                known++;
                // Rows divided by the repeat rate is the number of distinct values; dispersion
                // already is that number and is multiplied as it stands.
                product *= rows / f->repet_rate;
            } else if (f->dispersion != 0) {
                known++;
                product *= f->dispersion;
            } else {
                missing = f;
            }
        }
        if (known == ix->key_num - 1 && missing && product != 0) {
            // With 1000 rows and a key (a, b) where a repeats 100 times, a has 10 distinct values,
            // so b gets 1000 / 10 = 100 distinct values and a repeat rate of 10. The result counts
            // as known for indexes later in the list.
            missing->dispersion = rows / product;
            missing->repet_rate = rows / (rows / product);
        }
    }
}
