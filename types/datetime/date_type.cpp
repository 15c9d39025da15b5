// The DATE type: the descriptor's handlers, the casts into DATE and to CHAR,
// comparison (with the mixed DATE / DATETIME key comparator), BETWEEN and
// MIN / MAX.
#include <cstdio>
#include <cstring>

#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/registry.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_order.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"

namespace {
using DateOrder = dt_order::InlineOrder<int32_t>;
static_assert(sizeof(DateOrder::State) == 5, "MIN / MAX state is 5 bytes");
}  // namespace

int date_cmp(const void* a, int, const void* b, int) { return dt_order::image_cmp<DateOrder>(a, b); }

// Orders DATE and DATETIME keys against each other by bringing both to microseconds. The byte
// length tells them apart: 4 bytes is a DATE, taken as midnight of its day, and any other length
// is read as an 8-byte DATETIME. A null sorts after every value and equals another null. With DATE
// 1 against DATETIME 86400000001, x is 86400000000 and the result is -1.
int w_date_cmp_datetime_op(const void* a, int alen, const void* b, int blen) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    auto read = [](const void* p, int len) {
        if (len == 4) {
            int32_t d;
            memcpy(&d, p, 4);
            return (int64_t)d * USECS_PER_DAY;
        }
        int64_t v;
        memcpy(&v, p, 8);
        return v;
    };
    int64_t x = read(a, alen), y = read(b, blen);
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

const char* const date_keywords[] = {"DATE", nullptr};
const DtLiteral date_literal = {40, date_keywords, false, false};

}  // namespace

// Supplies the DATE handlers that datetime_family.cpp names by token pasting, such as date_e_cmp,
// date_between00 and date_min_ini, so the date prefixes here and in those tables must stay the
// same.
DT_ORDER_HANDLERS(DateOrder, date, date, date)

void str_to_date(LMVar* src, int, LMVar* res) {
    char text[40];
    if (!dt_literal_text(src, date_literal, text)) return SetNull(res);
    set_i4(res, str2date(text, dt_curr_format(), 6));
}

void dt_to_date(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    set_i4(res, (int32_t)dt_days(src->value.i8));
}

void bin_to_date(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    if (src->len != 4) lm_raise(3, ERR_DATA_FORMAT);
    int32_t v;
    memcpy(&v, var_data(src), 4);
    // The four raw bytes can hold any int32, so the range is tested before the value becomes a
    // DATE.
    if (v < DATE_STORE_MIN || v > DATE_STORE_MAX) lm_raise(3, ERR_DATA_LEN);
    set_i4(res, v);
}

void date_to_str(LMVar* src, int len, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    tagDateTime tm{};
    date2tm(src->value.i4, &tm);
    dt_text_result(res, &tm, dt_curr_format(), len);
}

void date_import(char* text, int, int length, int, LMVar* res) {
    if (length <= 0) return SetNull(res);
    set_i4(res, str2date(text, dt_curr_format(), 6));
}

void date_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return dt_send(dbc, nullptr, 0);
    if (dt_as_text(dbc)) {
        tagDateTime tm{};
        date2tm(v->value.i4, &tm);
        char buf[40];
        tm2str(&tm, buf, "yyyy-mm-dd");
        return dt_send(dbc, buf, (uint32_t)strlen(buf));
    }
    // The cast through uint32_t stops sign extension: day -1 becomes 0x00000000FFFFFFFF, with
    // nothing set above the four bytes sent.
    dt_send_be(dbc, (uint64_t)(uint32_t)v->value.i4, 4);
}

void date_modify(XString& out, char*& cursor, int) {
    int32_t v;
    memcpy(&v, cursor, 4);
    // Moves the caller's cursor past this value, so that whatever follows is read from the right
    // byte.
    cursor += 4;
    tagDateTime tm{};
    date2tm(v, &tm);
    dt_quoted(out, &tm, "yyyy-mm-dd");
}

void date_restore(char* data, LMVar* res, int length, CharSet*) {
    if (length < 0) lm_raise(3, ERR_DATA_FORMAT);
    // More than 8 bytes cannot fit the inline value, so such an image is kept whole as data; only
    // an image of exactly 4 bytes is range-checked as a DATE.
    if (length > 8) {
        SetData(res, data, (uint32_t)length);
        return;
    }
    dt_copy_inline(res, data, length);
    if (length == 4) {
        if (res->value.i4 < DATE_STORE_MIN || res->value.i4 > DATE_STORE_MAX) lm_raise(3, ERR_DATA_LEN);
        return set_i4(res, res->value.i4);
    }
    set_inline(res, (uint32_t)length);
}

TType* make_type_date(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_DATE, "DATE", 4);
    t->cmp = date_cmp;
    t->output = date_output;
    t->in = str_to_date;
    t->out = date_to_str;
    t->import = date_import;
    t->modify = date_modify;
    t->restore = date_restore;
    return t;
}
