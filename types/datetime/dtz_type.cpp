// DATETIME WITH TIME ZONE: a UTC instant in microseconds and the zone offset
// in minutes east, 10 bytes held out of line in the cell's own buffer. The
// local wall-clock time, which every printer and calendar routine uses, is
// the instant plus the zone.
//
// Every producer from outside bytes (BINARY casts, restore) checks the
// instant against the storable range and the zone against -12:59..+14:59,
// so printing never meets a value the calendar cannot break down.
#include <cstdio>
#include <cstring>

#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/registry.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_order.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/timezone.h"
#include "types/string/char_type.h"

// Stores, reads, orders, parses and prints zoned values as a 10-byte image, an 8-byte instant
// followed by a 2-byte zone. Text input is broken into fields, and store_parsed turns them into an
// instant using their own zone or the server's. Printing goes the other way: local_tm adds the
// zone, the fields are formatted, and the zone suffix is appended. Paths that take raw bytes run
// check_stored before set_dtz, which does not check anything itself. make_type_datetimez hooks the
// handlers into the type's table.
void set_dtz(LMVar* res, int64_t instant, int16_t zone) {
    char b[10];
    memcpy(b, &instant, 8);
    memcpy(b + 8, &zone, 2);
    // One byte more than the image is reserved for the closing zero; the recorded length stays 10.
    char* buf = var_reserve(res, 11);
    memcpy(buf, b, 10);
    buf[10] = 0;
    res->len = 10;
    // The cell may have held something else before, so the bits that described its old content are
    // cleared while the new ones are set.
    res->flags = (uint8_t)((res->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
    res->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    res->value.ptr = buf;
}

// Copies the fields out with memcpy because the image need not be aligned for a 64-bit read. The
// caller must have ruled out NULL.
void get_dtz(const LMVar* v, int64_t* instant, int16_t* zone) {
    const char* p = var_data(v);
    memcpy(instant, p, 8);
    memcpy(zone, p + 8, 2);
}

namespace {

// Working form of the image. The compiler may pad this struct, so it is filled field by field and
// never copied whole to or from the 10 bytes.
struct Dtz {
    int64_t instant;
    int16_t zone;
};

Dtz read(const void* p) {
    Dtz d;
    memcpy(&d.instant, p, 8);
    memcpy(&d.zone, (const char*)p + 8, 2);
    return d;
}

inline int64_t instant_of(const LMVar* v) { return read(var_data(v)).instant; }

// Guards values that arrive as raw bytes. Both ends of both ranges are allowed.
void check_stored(int64_t instant, int16_t zone) {
    if (instant < DT_STORE_MIN || instant > DT_STORE_MAX || zone < TIMEZ_MIN_MINUTES ||
        zone > TIMEZ_MAX_MINUTES)
        lm_raise(3, ERR_DATA_LEN);
}

// Ordered by the instant; MIN / MAX keep the zone of the value chosen.
struct DtzOrder {
    using Key = int64_t;
    // Packed so that key, zone and flag take 8 + 2 + 1 = 11 bytes; ordinary alignment would pad
    // the struct to more.
    struct __attribute__((packed)) State {
        int64_t key;
        int16_t zone;
        uint8_t has;
    };
    // The zone is not part of the key, so values for the same instant in different zones compare
    // equal.
    static Key key(const LMVar* v) { return instant_of(v); }
    static Key key_at(const void* p) { return read(p).instant; }
    static void take(State* s, const LMVar* v) {
        // Key and zone are taken from the same value, so the result shows the chosen instant in
        // the zone it came with.
        Dtz d = read(var_data(v));
        s->key = d.instant;
        s->zone = d.zone;
    }
    static void result(const State* s, LMVar* r) { set_dtz(r, s->key, s->zone); }
};
static_assert(sizeof(DtzOrder::State) == 11, "MIN / MAX state is 11 bytes");

const char* const dtz_keywords[] = {"DATE", "TIMESTAMP", nullptr};
const DtLiteral dtz_literal = {48, dtz_keywords, true, false};

// The value of parsed fields: their own zone, or the server zone.
void store_parsed(const tagDateTime* tm, LMVar* res) {
    int64_t local = tm2dt(tm);
    // The two zone sources use different units: a parsed zone is in minutes, the server zone in
    // seconds. Fields reading 12:00 with zone 480 give the instant 04:00 UTC, as does a server
    // zone of 28800.
    if (tm->has_zone) return set_dtz(res, local - (int64_t)tm->zone * 60000000, tm->zone);
    set_dtz(res, local - (int64_t)g_sys_timez * 1000000, (int16_t)(g_sys_timez / 60));
}

void parse_into(const char* text, const char* format, int frac, LMVar* res) {
    tagDateTime tm{};
    // A failed parse raises with the whole text, before anything is written to the result.
    if (!str2tm(text, format, frac, &tm)) lm_raise(3, 608, text);
    store_parsed(&tm, res);
}

void local_tm(const Dtz& d, tagDateTime* tm) { dt2tm(d.instant + (int64_t)d.zone * 60000000, tm); }

}  // namespace

// A missing value sorts before every value here.
int datetimez_cmp(const void* a, int, const void* b, int) { return dt_order::image_cmp<DtzOrder, true>(a, b); }

DT_ORDER_HANDLERS(DtzOrder, datetimez, dtz, datetimez)

void str_to_dtz(LMVar* src, int frac_digits, LMVar* res) {
    char text[64];
    if (!dt_literal_text(src, dtz_literal, text)) return SetNull(res);
    parse_into(text, dt_curr_format(), frac_digits, res);
}

void str2dtz_p1(SysFuncArgs* a, LMVar* r) { str_to_dtz(&a->args[0], -1, r); }

void str2dtz_p2(SysFuncArgs* a, LMVar* r) {
    LMVar* text = &a->args[0];
    LMVar* fmt = &a->args[1];
    // Empty text gives NULL, and so does a NULL format.
    if (var_is_null(text) || text->len == 0 || var_is_null(fmt)) return SetNull(r);
    char buf[64], fbuf[32];
    dt_literal_text(text, dtz_literal, buf);
    parse_into(buf, dt_fmt_arg(fmt, fbuf), -1, r);
}

void datetimez_import(char* text, int frac_digits, int length, int, LMVar* res) {
    // The length is used only for this test. The text itself is read as a zero-terminated string.
    if (length <= 0) return SetNull(res);
    parse_into(text, dt_curr_format(), frac_digits, res);
}

// Room for the formatted fields plus the zone suffix. Code that formats into a result cell must
// ask for this much, because dtz2s is not told how large its buffer is.
uint32_t dtz2s_room(const char* format) { return tm2str_room(format) + ZONE_ROOM; }

int dtz2s(const char* value, char* out, const char* format) {
    Dtz d = read(value);
    tagDateTime tm{};
    local_tm(d, &tm);
    tm2str(&tm, out, format);
    // The suffix goes at the end of the formatted text, whatever length the format produced.
    char* e = out + strlen(out);
    zone_suffix(e, d.zone);
    return 0;
}

void dtz2char1(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    const char* fmt = dt_curr_format();
    // The room is computed from the same format that is then printed; using another one could
    // leave the buffer too short.
    dtz2s(var_data(v), dt_text_begin(r, dtz2s_room(fmt)), fmt);
    dt_text_end(r);
}

void dtz2char(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    LMVar* f = &a->args[1];
    if (var_is_null(v) || var_is_null(f)) return SetNull(r);
    char fbuf[32];
    const char* fmt = dt_fmt_arg(f, fbuf);
    dtz2s(var_data(v), dt_text_begin(r, dtz2s_room(fmt)), fmt);
    dt_text_end(r);
}

void dtz2char2(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    LMVar* f = &a->args[1];
    // An empty format gives NULL here, while dtz2char passes it on to dt_fmt_arg.
    if (var_is_null(v) || var_is_null(f) || f->len == 0) return SetNull(r);
    char fbuf[32];
    const char* fmt = dt_fmt_arg(f, fbuf);
    Dtz d = read(var_data(v));
    tagDateTime tm{};
    local_tm(d, &tm);
    char* b = dt_text_begin(r, format_date_room(fmt) + ZONE_ROOM);
    // A negative result means the format could not be applied. The answer is then NULL, replacing
    // the text already begun in r.
    if (format_date(&tm, b, fmt) < 0) return SetNull(r);
    zone_suffix(b + strlen(b), d.zone);
    dt_text_end(r);
}

void dtz_to_str(LMVar* src, int len, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    LMVar arg = *src;
    // No type list is needed, as dtz2char1 looks only at argument 0.
    SysFuncArgs a{1, nullptr, &arg};
    dtz2char1(&a, res);
    // The length rule is applied last, so it sees the finished text with the zone suffix.
    str_apply_len_rule(res, len);
}

void datetimez_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return dt_send(dbc, nullptr, 0);
    if (dt_as_text(dbc)) {
        char buf[80];
        dtz2s(var_data(v), buf, "yyyy-mm-dd hh24:mi:sssss");
        return dt_send(dbc, buf, (uint32_t)strlen(buf));
    }
    Dtz d = read(var_data(v));
    unsigned char b[10];
    // The binary form is sent high byte first, whatever the host's order: an instant of 1 becomes
    // seven zero bytes and then 1.
    for (int i = 0; i < 8; i++) b[i] = (unsigned char)((uint64_t)d.instant >> (56 - 8 * i));
    // The zone follows in the same order. Zone -300 is 0xFED4 in 16 bits and goes out as FE, D4.
    b[8] = (unsigned char)((uint16_t)d.zone >> 8);
    b[9] = (unsigned char)d.zone;
    dt_send(dbc, b, 10);
}

void datetimez_modify(XString& out, char*& cursor, int) {
    char buf[96];
    buf[0] = '\'';
    // Printed after the opening quote; the closing quote is added once the length of the text is
    // known.
    dtz2s(cursor, buf + 1, "YYYY-MM-DD HH24:MI:SSSSSSSS");
    strcat(buf, "'");
    out += buf;
    // Steps over exactly one image, so the cursor stands on whatever follows it in the row.
    cursor += 10;
}

void datetimez_restore(char* data, LMVar* res, int length, CharSet*) {
    if (length < 0) lm_raise(3, ERR_DATA_FORMAT);
    // Exactly 10 bytes are taken as a value and checked. Other lengths are kept as plain bytes,
    // inline up to 8 and out of line above that.
    if (length == 10) {
        Dtz d = read(data);
        check_stored(d.instant, d.zone);
        return set_dtz(res, d.instant, d.zone);
    }
    if (length > 8) return SetData(res, data, (uint32_t)length);
    dt_copy_inline(res, data, length);
    set_inline(res, (uint32_t)length);
}

void dt_to_dtz(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    tagDateTime tm{};
    dt2tm(src->value.i8, &tm);
    // The DATETIME is taken as server local time, so the clock reading survives: with 28800, 12:00
    // becomes the instant 04:00 UTC with zone 480 and prints as 12:00 again.
    set_dtz(res, src->value.i8 - (int64_t)g_sys_timez * 1000000, (int16_t)(g_sys_timez / 60));
}

// The bytes are copied into the result's own buffer: a reference to the
// source's data would dangle once the source cell is reused.
void bin_to_dtz(LMVar* src, int, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    if (src->len != 10) lm_raise(3, ERR_DATA_FORMAT);
    Dtz d = read(var_data(src));
    // The bytes can hold any bit pattern, so the range check has to come before the value is
    // stored.
    check_stored(d.instant, d.zone);
    set_dtz(res, d.instant, d.zone);
}

TType* make_type_datetimez(MemCtx* mem) {
    // The width 10 must agree with the image written by set_dtz, the cursor step in
    // datetimez_modify and the length tested in datetimez_restore.
    TType* t = new_sys_type(mem, TYPE_DATETIMEZ, "DATETIME WITH TIME ZONE", 10);
    t->cmp = datetimez_cmp;
    t->output = datetimez_output;
    t->in = str_to_dtz;
    t->out = dtz_to_str;
    t->import = datetimez_import;
    t->modify = datetimez_modify;
    t->restore = datetimez_restore;
    return t;
}
