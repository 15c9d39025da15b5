// TIME WITH TIME ZONE: a stored count (local time of day minus the zone, in
// milliseconds) and the zone in minutes east, 6 bytes inline in the cell.
//
// Every producer brings the stored count into 0 .. 86,399,999, so two values
// naming the same instant of the day compare, sort and group equal whatever
// zone they were written in.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "memory/xstring.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/registry.h"
#include "types/core/seams.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_order.h"
#include "types/datetime/dt_priv.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/time_types.h"
#include "types/datetime/timezone.h"
#include "types/datetime/units.h"
#include "types/string/char_type.h"

namespace {

// The 6-byte cell image taken apart. stored already has the zone subtracted, so go through
// local_ms before reading hours or minutes from it.
struct Tz {
    int32_t stored;
    int16_t zone;
};

// p need not be aligned, so the fields are copied out; casting p to Tz* would assume alignment and
// the padded size of the struct.
Tz read(const void* p) {
    Tz t;
    memcpy(&t.stored, p, 4);
    memcpy(&t.zone, (const char*)p + 4, 2);
    return t;
}
inline Tz tz_of(const LMVar* v) { return read(var_data(v)); }
// The sum can leave the day on either side, so it is wrapped: stored 23:00 with zone +120 gives
// 82,800,000 + 7,200,000 = 90,000,000, which becomes 3,600,000, or 01:00 local.
inline int32_t local_ms(const Tz& t) {
    return (int32_t)floor_mod((int64_t)t.stored + (int64_t)t.zone * 60000, MS_PER_DAY);
}

const char* const timez_keywords[] = {"TIME", nullptr};
const DtLiteral timez_literal = {32, timez_keywords, true, true};

// The value of a packed parse result: its own zone, or the server zone.
void store_parsed(int64_t packed, LMVar* res) {
    int32_t local = (int32_t)(uint32_t)packed;
    int16_t zone = (int16_t)(packed >> 32);
    // The flag is tested and not zone != 0, since a written +00:00 must stay zone 0 instead of
    // taking the server zone.
    if (packed & (1LL << 48)) return set_timez(res, (int64_t)local - (int64_t)zone * 60000, zone);
    set_timez(res, (int64_t)local - (int64_t)g_sys_timez * 1000, (int16_t)(g_sys_timez / 60));
}

}  // namespace

// Callers may pass a count outside one day, negative too, and floor_mod wraps it. The zone is
// written as given, so its range has to be checked beforehand.
void set_timez(LMVar* res, int64_t stored, int16_t zone) {
    // Harmless when absent: no object value exists (types are refused at CREATE), and an owned LOB descriptor is a
    // block of a context, released with it.
    if ((res->flags & VAR_DESC) && (res->flags2 & VAR_OWN_OBJ) && free_obj) free_obj(res->value.ptr);
    int32_t s = (int32_t)floor_mod(stored, MS_PER_DAY);
    // Clears all 8 bytes, so the two that the 6-byte image leaves unused hold zero and not remains
    // of the previous value. This must follow the release above, which needs the old pointer.
    res->value.u8 = 0;
    memcpy(res->value.bytes, &s, 4);
    memcpy(res->value.bytes + 4, &zone, 2);
    res->len = 6;
    res->flags = VAR_NOT_NULL;
    res->flags2 = 0;
}

// Reads the clock, an optional signed zone, and then demands the end of the text. "10:00:00
// +02:00" packs local 36,000,000, zone 120 and the flag; store_parsed turns that into stored
// 28,800,000.
int64_t str2timez(const char* text, int frac) {
    const char* p = text;
    int32_t local = dt_read_clock(p, text, frac);
    while (dt_is_blank(*p)) p++;
    int32_t zone = 0;
    bool has_zone = false;
    if (*p == '+' || *p == '-') {
        bool neg = *p++ == '-';
        int32_t zh, zm = 0;
        dt_read2(p, &zh);
        if (*p == ':') {
            p++;
            dt_read2(p, &zm);
        }
        zone = (neg ? -1 : 1) * (zh * 60 + zm);
        has_zone = true;
        while (dt_is_blank(*p)) p++;
    }
    if (*p || zone < TIMEZ_MIN_MINUTES || zone > TIMEZ_MAX_MINUTES) lm_raise(3, 608, text);
    // The casts stop sign extension: zone -330 goes in as 0xFEB6 within its 16 bits, where plain
    // widening would set bit 48 and everything above it.
    return ((int64_t)local & 0xffffffffLL) | ((int64_t)(uint16_t)(int16_t)zone << 32) | (has_zone ? 1LL << 48 : 0);
}

int timez2s(const char* value, char* out) {
    Tz t = read(value);
    int n = time2str(local_ms(t), out);
    return n + zone_suffix(out + n, t.zone);
}

namespace {
// Ordered by the stored count; MIN / MAX keep the zone of the value chosen.
struct TimezOrder {
    using Key = int32_t;
    struct __attribute__((packed)) State {
        int32_t key;
        int16_t zone;
        uint8_t has;
    };
    static Key key(const LMVar* v) { return tz_of(v).stored; }
    static Key key_at(const void* p) { return read(p).stored; }
    static void take(State* s, const LMVar* v) {
        Tz t = tz_of(v);
        s->key = t.stored;
        s->zone = t.zone;
    }
    static void result(const State* s, LMVar* r) { set_timez(r, s->key, s->zone); }
};
static_assert(sizeof(TimezOrder::State) == 7, "MIN / MAX state is 7 bytes");
}  // namespace

// The zone takes no part: 10:00 +02:00 and 08:00 +00:00 both store 28,800,000 and compare equal.
int timez_cmp(const void* a, int, const void* b, int) { return dt_order::image_cmp<TimezOrder>(a, b); }

DT_ORDER_HANDLERS(TimezOrder, timez, tz, timez)

#define TWO_ARGS \
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return SetNull(r);

void timez_sub_timez(SysFuncArgs* a, LMVar* r) {
    // Milliseconds times 1000 give microseconds. The difference is not wrapped into a day, so it
    // is negative when the second value is the later one.
    TWO_ARGS set_i8(r, ((int64_t)tz_of(&a->args[0]).stored - tz_of(&a->args[1]).stored) * 1000);
}

namespace {
// delta is in milliseconds and may be negative or longer than a day; set_timez wraps the sum and
// the zone stays that of the first argument.
void move(SysFuncArgs* a, LMVar* r, int64_t delta) {
    Tz t = tz_of(&a->args[0]);
    set_timez(r, (int64_t)t.stored + delta, t.zone);
}
}  // namespace

void timez_add_tl(SysFuncArgs* a, LMVar* r) { TWO_ARGS move(a, r, a->args[1].value.i8 / 1000); }
void timez_sub_tl(SysFuncArgs* a, LMVar* r) { TWO_ARGS move(a, r, -(a->args[1].value.i8 / 1000)); }
// Widened before multiplying, since 597 hours already come to 2,149,200,000 ms, more than an
// int32_t holds.
void timez_add_th(SysFuncArgs* a, LMVar* r) { TWO_ARGS move(a, r, (int64_t)a->args[1].value.i4 * 3600000); }
void timez_sub_th(SysFuncArgs* a, LMVar* r) { TWO_ARGS move(a, r, -(int64_t)a->args[1].value.i4 * 3600000); }
void timez_add_tmi(SysFuncArgs* a, LMVar* r) { TWO_ARGS move(a, r, (int64_t)a->args[1].value.i4 * 60000); }
void timez_sub_tmi(SysFuncArgs* a, LMVar* r) { TWO_ARGS move(a, r, -(int64_t)a->args[1].value.i4 * 60000); }

// Opens a handler of one value: NULL gives NULL, otherwise tz holds the unpacked value and t its
// local time. The (void)t serves handlers that use tz alone, such as trunc_t1.
#define ONE_ARG                                   \
    LMVar* x = &a->args[0];                       \
    if (var_is_null(x)) return SetNull(r);        \
    Tz tz = tz_of(x);                             \
    int32_t t = local_ms(tz);                     \
    (void)t;

namespace timez_fn {
void get_hour(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, t / 3600000); }
void get_minute(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, t / 60000 % 60); }
void get_second(SysFuncArgs* a, LMVar* r) { ONE_ARG set_r8(r, (t % 60000) / 1000.0); }
void get_second_i4(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, (t % 60000) / 1000); }
void get_microsecond(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, (t % 1000) * 1000); }
void get_time(SysFuncArgs* a, LMVar* r) { ONE_ARG set_i4(r, t); }
void trunc_t1(SysFuncArgs* a, LMVar* r) {
    // The stored count can be cut directly: a zone is whole minutes, so the part below a second is
    // the same in local time.
    ONE_ARG set_timez(r, tz.stored - floor_mod(tz.stored, 1000), tz.zone);
}
void round_t1(SysFuncArgs* a, LMVar* r) {
    ONE_ARG int64_t rest = floor_mod(tz.stored, 1000);
    // Half a second rounds up; a stored 23:59:59.500 becomes 86,400,000, which set_timez wraps to
    // 0.
    set_timez(r, tz.stored - rest + (rest >= 500 ? 1000 : 0), tz.zone);
}

namespace {
void by_unit(SysFuncArgs* a, LMVar* r, bool round) {
    LMVar* x = &a->args[0];
    LMVar* f = &a->args[1];
    if (var_is_null(x) || var_is_null(f)) return SetNull(r);
    Tz tz = tz_of(x);
    char buf[32];
    const char* fmt = dt_fmt_arg(f, buf);
    char c = (char)(fmt[0] & ~0x20);
    int64_t unit = c == 'S' ? 1000 : c == 'M' ? 60000 : c == 'H' ? 3600000 : 0;
    // A format starting with none of the three letters raises 387 when rounding, but truncation
    // returns the value unchanged.
    if (!unit) {
        if (round) lm_raise(3, 387, fmt);
        return set_timez(r, tz.stored, tz.zone);
    }
    if (!round && c == 'M' && strcasecmp(fmt, "MINUTE") && strcasecmp(fmt, "MI")) lm_raise(3, 387, fmt);
    // Cuts in local time, because a zone with odd minutes moves the hour boundary. Stored 04:45
    // with zone +330 is 10:15 local; cut to the hour it is 10:00, stored as 04:30. Cutting the
    // stored count would give 04:00, or 09:30 local.
    int64_t local = (int64_t)tz.stored + (int64_t)tz.zone * 60000;
    int64_t rest = floor_mod(local, unit);
    local -= rest;
    if (round && rest * 2 >= unit) local += unit;
    set_timez(r, local - (int64_t)tz.zone * 60000, tz.zone);
}
}  // namespace

void trunc_t(SysFuncArgs* a, LMVar* r) { by_unit(a, r, false); }
void round_t(SysFuncArgs* a, LMVar* r) { by_unit(a, r, true); }

// Takes the unit first and the value second. Clock fields come from local time, while DTK_EPOCH
// uses the stored count and so ignores the zone.
void timetz_part(SysFuncArgs* a, LMVar* r) {
    LMVar* u = &a->args[0];
    LMVar* x = &a->args[1];
    if (var_is_null(u) || u->len == 0 || var_is_null(x)) return SetNull(r);
    int code = unit_of_text(u);
    Tz tz = tz_of(x);
    int32_t t = local_ms(tz);
    switch (code) {
    case DTK_TZ: return set_r8(r, tz.zone * 60.0);
    // Division and remainder both truncate toward zero, so zone -330 gives hour -5 and minute -30.
    case DTK_TZ_HOUR: return set_r8(r, tz.zone / 60);
    case DTK_TZ_MINUTE: return set_r8(r, tz.zone % 60);
    case DTK_EPOCH: return set_r8(r, tz.stored / 1000.0);
    case DTK_SECOND: return set_r8(r, (t % 60000) / 1000.0);
    case DTK_MILLISEC: return set_r8(r, t % 60000);
    case DTK_MICROSEC: return set_r8(r, (t % 60000) * 1000.0);
    case DTK_MINUTE: return set_r8(r, t / 60000 % 60);
    case DTK_HOUR: return set_r8(r, t / 3600000);
    // unit_of_text has already raised on unknown words; this catches known units that have no case
    // here, such as "year".
    default: {
        char buf[32];
        lm_raise(3, 729, dt_fmt_arg(u, buf));
    }
    }
}
}  // namespace timez_fn

void timez2char1(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    timez2s(var_data(x), dt_text_begin(r, 40));
    dt_text_end(r);
}

void timez2char(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* f = &a->args[1];
    if (var_is_null(x) || var_is_null(f)) return SetNull(r);
    char buf[32];
    Tz tz = tz_of(x);
    time_text_by(r, local_ms(tz), dt_fmt_arg(f, buf), false, &tz.zone);
}

void timez2char2(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    LMVar* f = &a->args[1];
    if (var_is_null(x) || var_is_null(f) || f->len == 0) return SetNull(r);
    char buf[32];
    Tz tz = tz_of(x);
    time_text_by(r, local_ms(tz), dt_fmt_arg(f, buf), true, &tz.zone);
}

void str_to_timez(LMVar* src, int frac_digits, LMVar* res) {
    char text[64];
    if (!dt_literal_text(src, timez_literal, text)) return SetNull(res);
    store_parsed(str2timez(text, frac_digits), res);
}

void timez_to_str(LMVar* src, int len, LMVar* res) {
    if (var_is_null(src)) return SetNull(res);
    LMVar arg = *src;
    SysFuncArgs a{1, nullptr, &arg};
    timez2char1(&a, res);
    str_apply_len_rule(res, len);
}

// length only decides NULL; the parser reads text up to its terminator, so text has to end in one.
void timez_import(char* text, int frac_digits, int length, int, LMVar* res) {
    if (length <= 0) return SetNull(res);
    store_parsed(str2timez(text, frac_digits), res);
}

void timez_output(LMVar* v, DBC* dbc) {
    if (var_is_null(v)) return dt_send(dbc, nullptr, 0);
    if (dt_as_text(dbc)) {
        char b[40];
        int n = timez2s(var_data(v), b);
        return dt_send(dbc, b, (uint32_t)n);
    }
    Tz t = tz_of(v);
    // Shifting sends the high byte first whatever the host's byte order, unlike the cell image,
    // which is copied in memory order. Zone 120 goes out as 00 78.
    unsigned char b[6] = {(unsigned char)(t.stored >> 24), (unsigned char)(t.stored >> 16),
                          (unsigned char)(t.stored >> 8), (unsigned char)t.stored,
                          (unsigned char)((uint16_t)t.zone >> 8), (unsigned char)t.zone};
    dt_send(dbc, b, 6);
}

void timez_modify(XString& out, char*& cursor, int) {
    char b[48];
    b[0] = '\'';
    int n = timez2s(cursor, b + 1);
    strcpy(b + 1 + n, "'");
    out += b;
    // Steps over the 6-byte image, leaving cursor on whatever follows the value.
    cursor += 6;
}

void timez_restore(char* data, LMVar* res, int length, CharSet*) {
    if (length < 0) lm_raise(3, ERR_DATA_FORMAT);
    // A 6-byte image has its zone checked, and set_timez wraps a count outside the day. Other
    // lengths are not decoded: up to 8 bytes are stored inline as they come, longer ones go to
    // SetData.
    if (length == 6) {
        Tz t = read(data);
        if (t.zone < TIMEZ_MIN_MINUTES || t.zone > TIMEZ_MAX_MINUTES) lm_raise(3, ERR_DATA_LEN);
        return set_timez(res, t.stored, t.zone);
    }
    if (length > 8) return SetData(res, data, (uint32_t)length);
    dt_copy_inline(res, data, length);
    set_inline(res, (uint32_t)length);
}

TType* make_type_timez(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_TIMEZ, "TIME WITH TIME ZONE", 6);
    t->cmp = timez_cmp;
    t->output = timez_output;
    t->in = str_to_timez;
    t->out = timez_to_str;
    t->import = timez_import;
    t->modify = timez_modify;
    t->restore = timez_restore;
    return t;
}
