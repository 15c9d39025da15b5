// Functions and operators over DATETIME WITH TIME ZONE. Calendar fields and
// calendar steps use the local time of the value's own zone (instant plus
// zone): the DATETIME routines run on that local count and the result keeps
// the zone. Fixed-length moves shift the instant. Every result is checked
// against what the printers can show, on its local time.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_funcs.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtz_funcs.h"
#include "types/datetime/timezone.h"
#include "types/datetime/units.h"

namespace dtz_fn {

namespace {
// Unpacks zoned values into instant and zone, then either does the arithmetic itself or hands the
// local count to a DATETIME handler. A DATETIME-valued answer comes back through set_local, which
// takes the zone off again, while numbers and other inline results are copied into the result cell
// unchanged. Fixed-length moves go through move, which sums in 128 bits and checks the range
// before storing. Differences and overlaps use either instants or local counts, and the choice
// changes the answer when the zones differ. NULL arguments must be dealt with before val runs,
// because it reads the value's bytes.
struct Val {
    int64_t instant;
    int16_t zone;
    // The zone is widened before multiplying because the product leaves 32 bits: zone 480 gives
    // 28,800,000,000 microseconds.
    int64_t local() const { return instant + (int64_t)zone * 60000000; }
};

Val val(const LMVar* v) {
    Val x;
    get_dtz(v, &x.instant, &x.zone);
    return x;
}

// A new local count in the value's zone, checked.
void set_local(LMVar* r, int64_t local, int16_t zone) {
    check_dt_result(local);
    // Exact inverse of Val::local(), so reading the stored value back gives the same local count
    // that was just checked.
    set_dtz(r, local - (int64_t)zone * 60000000, zone);
}

// Runs a DATETIME handler on the local count of argument 0 (the other
// arguments as given) and returns its result cell.
LMVar on_local(void (*fn)(SysFuncArgs*, LMVar*), SysFuncArgs* a) {
    // The argument cells are copied so that replacing argument 0 does not touch the caller's
    // array.
    LMVar args[6];
    // At most six arguments reach the handler, which is the size of the array above.
    int n = a->argc < 6 ? a->argc : 6;
    for (int i = 0; i < n; i++) args[i] = a->args[i];
    LMVar loc{};
    set_i8(&loc, val(&a->args[0]).local());
    args[0] = loc;
    // The type list is passed on unchanged, so it still describes argument 0 as the caller had it
    // although the cell now holds a plain local count.
    SysFuncArgs b{n, a->types, args};
    LMVar out{};
    fn(&b, &out);
    return out;
}

// A DATETIME-valued step on the local count, stored back in the value's zone.
void local_step(void (*fn)(SysFuncArgs*, LMVar*), SysFuncArgs* a, LMVar* r) {
    LMVar out = on_local(fn, a);
    // A handler may answer NULL for arguments that are not NULL themselves. That has to be caught
    // here, before its value is read as a count.
    if (var_is_null(&out)) return SetNull(r);
    set_local(r, out.value.i8, val(&a->args[0]).zone);
}

// Moves an inline result (number, DATE, TIME) into r, keeping r's buffer.
void take_inline(LMVar* r, const LMVar& out) {
    // Fields are copied bit for bit, NULL flag included. A result held out of line must not come
    // this way, since only its pointer would be copied.
    r->len = out.len;
    r->flags = out.flags;
    r->flags2 = out.flags2;
    r->value = out.value;
}

// A field read on the local count: the DATETIME handler's result as it is.
void local_field(void (*fn)(SysFuncArgs*, LMVar*), SysFuncArgs* a, LMVar* r) {
    take_inline(r, on_local(fn, a));
}

// Shifts by delta_units times unit microseconds. The zone stays the same, so moving the local
// count moves the instant equally, and the local count is the one the limits apply to.
void move(SysFuncArgs* a, LMVar* r, int64_t delta_units, int64_t unit) {
    Val x = val(&a->args[0]);
    // The product needs 128 bits: 2,147,483,647 days are about 1.9e20 microseconds, beyond any
    // 64-bit value.
    __int128 local = (__int128)x.local() + (__int128)delta_units * unit;
    // The two ends raise different errors. Both tests must come before the narrowing cast below.
    if (local > DT_PRINT_MAX) lm_raise(3, 380);
    if (local < DT_STORE_MIN) lm_raise(3, ERR_DATA_LEN);
    set_dtz(r, (int64_t)(local - (int64_t)x.zone * 60000000), x.zone);
}

// Turns fractional days into microseconds, cutting toward zero: 1.5 becomes 129,600,000,000.
int64_t days_us(double d) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The limit keeps the product near 3.15e18, within 64 bits.
    if (!(d >= -36500000.0 && d <= 36500000.0)) lm_raise(3, ERR_DATA_LEN);
    return (int64_t)std::trunc(d * 86400000000.0);
}

// Months on the calendar of the value's own zone.
void add_months_local(SysFuncArgs* a, LMVar* r, int64_t count) {
    // 1,200,000 months are 100,000 years. The count is bounded before the calendar step, and the
    // resulting date is checked separately in set_local.
    if (count < -1200000 || count > 1200000) lm_raise(3, ERR_DATA_LEN);
    Val x = val(&a->args[0]);
    tagDateTime tm{};
    dt2tm(x.local(), &tm);
    // The step works on broken-down local fields, so the month is the one seen in the value's
    // zone, which can differ from the month in UTC near a month end.
    tm_add_months(&tm, count);
    set_local(r, tm2dt(&tm), x.zone);
}

// Reads zone text as a signed number of seconds. Callers apply the inverted sign themselves.
int32_t zone_text_secs(const LMVar* z) {
    if (z->len > 32) {
        // The error takes its argument as text, so the offending length is printed first.
        char n[16];
        snprintf(n, sizeof n, "%u", z->len);
        lm_raise(3, 607, n);
    }
    char buf[32];
    return timez2sec(dt_cut(z, buf, 31));
}
}  // namespace

// ---- arithmetic ----------------------------------------------------------------------

void datetimez_add_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, days_us(a->args[1].value.r8), 1); }
void datetimez_sub_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, -days_us(a->args[1].value.r8), 1); }
void datetimez_add_tld(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, a->args[1].value.i4, USECS_PER_DAY); }
// The count is widened before the minus sign because the lowest 32-bit integer has no positive
// counterpart in 32 bits.
void datetimez_sub_tld(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, -(int64_t)a->args[1].value.i4, USECS_PER_DAY); }
void datetimez_add_tlh(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, a->args[1].value.i4, 3600000000LL); }
void datetimez_sub_tlh(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, -(int64_t)a->args[1].value.i4, 3600000000LL); }
void datetimez_add_tldm(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, a->args[1].value.i4, 60000000); }
void datetimez_sub_tldm(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, -(int64_t)a->args[1].value.i4, 60000000); }

namespace {
// The bound equals the 36,500,000 days that days_us accepts, written in microseconds. A value
// inside it can also be negated without overflow, which the subtraction handler relies on.
int64_t tl_checked(int64_t us) {
    if (us < -3153600000000000000LL || us > 3153600000000000000LL) lm_raise(3, ERR_DATA_LEN);
    return us;
}
}  // namespace

void datetimez_add_tl(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, tl_checked(a->args[1].value.i8), 1); }
void datetimez_sub_tl(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) move(a, r, -tl_checked(a->args[1].value.i8), 1); }
void datetimez_add_tl2(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) add_months_local(a, r, a->args[1].value.i4); }
void datetimez_sub_tl2(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) add_months_local(a, r, -(int64_t)a->args[1].value.i4); }
void add_months(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) local_step(dt_fn::add_months, a, r); }

void datetimez_timestampadd(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(3)
    // The value is the third argument here.
    Val x = val(&a->args[2]);
    // The unit and the count are passed as given; the third cell is a fresh one for the local
    // count, so the caller's value is not overwritten.
    LMVar args[3] = {a->args[0], a->args[1], LMVar{}};
    set_i8(&args[2], x.local());
    SysFuncArgs b{3, a->types, args};
    LMVar out{};
    dt_fn::datetime_timestampadd(&b, &out);
    if (var_is_null(&out)) return SetNull(r);
    set_local(r, out.value.i8, x.zone);
}

void datetimez_sub_t(SysFuncArgs* a, LMVar* r) {
    // Instants are subtracted, so zones play no part: 12:00 at +08:00 minus 04:00 at +00:00 is 0.
    DT_NULL_ARGS(2) set_i8(r, val(&a->args[0]).instant - val(&a->args[1]).instant);
}
void dtz_diff_day(SysFuncArgs* a, LMVar* r) {
    // Each value counts days on its own local calendar. One instant, 20:00 UTC on 1 January, seen
    // at +08:00 and at +00:00, differs by 1 day because the first already shows 2 January.
    DT_NULL_ARGS(2) set_i4(r, (int32_t)(dt_days(val(&a->args[0]).local()) - dt_days(val(&a->args[1]).local())));
}
void dtz_diff_tlhs(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(2)
    __int128 d = (__int128)val(&a->args[0]).local() - val(&a->args[1]).local();
    // The limit is one microsecond short of 10,000,000 hours. The difference is of local clocks,
    // so equal instants in different zones do not give 0.
    if (d > 35999999999999999LL || d < -35999999999999999LL) lm_raise(3, ERR_DATA_LEN);
    set_i8(r, (int64_t)d);
}

namespace {
// Runs a DATETIME handler with the local counts of the zoned arguments.
LMVar on_locals(void (*fn)(SysFuncArgs*, LMVar*), SysFuncArgs* a, int first_zoned, int n) {
    // Holds four cells, so n must not exceed 4; the callers pass 2 and 3.
    LMVar args[4];
    for (int i = 0; i < n; i++) {
        // Arguments before first_zoned pass through as they are, such as the unit of
        // TIMESTAMPDIFF; reading one of those as a zoned value would misread its bytes.
        if (i >= first_zoned) {
            LMVar c{};
            set_i8(&c, val(&a->args[i]).local());
            args[i] = c;
        } else {
            args[i] = a->args[i];
        }
    }
    SysFuncArgs b{n, a->types, args};
    LMVar out{};
    fn(&b, &out);
    return out;
}
}  // namespace

void months_between(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) take_inline(r, on_locals(dt_fn::months_between, a, 0, 2)); }
void datetimez_timestampdiff(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(3) take_inline(r, on_locals(dt_fn::datetime_timestampdiff, a, 1, 3));
}

void _overlaps(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(4)
    int64_t s1 = val(&a->args[0]).instant, e1 = val(&a->args[1]).instant;
    int64_t s2 = val(&a->args[2]).instant, e2 = val(&a->args[3]).instant;
    // Both comparisons include equality, so periods that only touch overlap: 1 to 5 and 5 to 9
    // give 9 >= 1 and 5 >= 5. The ends are used in the order given, without swapping.
    set_bool(r, e2 >= s1 && e1 >= s2);
}
void _overlaps1(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(4)
    LMVar e1{}, e2{};
    // Each pair is a start and a length in microseconds, laid out as the two arguments
    // datetimez_add_tl takes.
    LMVar p1[2] = {a->args[0], a->args[1]}, p2[2] = {a->args[2], a->args[3]};
    SysFuncArgs b1{2, nullptr, p1}, b2{2, nullptr, p2};
    // The end is computed with the addition handler itself, so its range errors apply here as
    // well.
    datetimez_add_tl(&b1, &e1);
    datetimez_add_tl(&b2, &e2);
    int64_t s1 = val(&a->args[0]).instant, s2 = val(&a->args[2]).instant;
    set_bool(r, val(&e2).instant >= s1 && val(&e1).instant >= s2);
    // set_dtz reserved a buffer in each temporary cell. They are released only after the
    // comparison has read both ends.
    ReleaseVar(&e1);
    ReleaseVar(&e2);
}

// ---- fields ----------------------------------------------------------------------------

void get_date(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_date, a, r); }
void get_time(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_time, a, r); }
void get_year(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_year, a, r); }
void get_month(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_month, a, r); }
void get_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_day, a, r); }
void get_hour(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_hour, a, r); }
void get_minute(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_minute, a, r); }
void get_second(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_second, a, r); }
void get_second_i4(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_second_i4, a, r); }
void get_microsecond(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_microsecond, a, r); }
void get_week_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_week_day, a, r); }
void get_quarter(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::get_quarter, a, r); }
void to_seconds(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_field(dt_fn::to_seconds, a, r); }
void get_day_name(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1)
    LMVar loc{};
    set_i8(&loc, val(&a->args[0]).local());
    SysFuncArgs b{1, a->types, &loc};
    // The handler writes straight into r, so a text buffer it builds belongs to the result.
    // local_field would copy just the pointer from a temporary cell.
    dt_fn::get_day_name(&b, r);
}
void to_days(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(1)
    tagDateTime tm{};
    // The day number comes from local year, month and day, so it changes at local midnight and not
    // at UTC midnight.
    dt2tm(val(&a->args[0]).local(), &tm);
    set_i4(r, days_from_00(tm.year, tm.month, tm.day));
}
// The instant is already the UTC count, so it is returned as a DATETIME without any shift.
void lm_sys_extract_utc(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) set_i8(r, val(&a->args[0]).instant); }

void timestamptz_part(SysFuncArgs* a, LMVar* r) {
    LMVar* u = &a->args[0];
    if (var_is_null(u) || u->len == 0 || var_is_null(&a->args[1])) return SetNull(r);
    // Zone units must be answered here, because the DATETIME handler below receives a local count
    // that no longer carries a zone.
    int code = unit_of_text(u);
    Val x = val(&a->args[1]);
    switch (code) {
    case DTK_TZ: return set_r8(r, x.zone * 60.0);
    // Division and remainder both cut toward zero, so hour and minute carry the same sign: zone
    // -330 gives -5 and -30.
    case DTK_TZ_HOUR: return set_r8(r, x.zone / 60);
    case DTK_TZ_MINUTE: return set_r8(r, x.zone % 60);
    default: break;
    }
    LMVar args[2] = {*u, LMVar{}};
    set_i8(&args[1], x.local());
    SysFuncArgs b{2, a->types, args};
    dt_fn::timestamp_part(&b, r);
}

void trunc_t1(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_step(dt_fn::trunc_t1, a, r); }
void trunc_t(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) local_step(dt_fn::trunc_t, a, r); }
void round_t1(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_step(dt_fn::round_t1, a, r); }
void round_t(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) local_step(dt_fn::round_t, a, r); }
void last_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(1) local_step(dt_fn::last_day, a, r); }

// The weekday is that of the value's own local date, as for every other
// calendar step of the type.
void next_day1(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) local_step(dt_fn::next_day1, a, r); }
void next_day(SysFuncArgs* a, LMVar* r) { DT_NULL_ARGS(2) local_step(dt_fn::next_day, a, r); }

void timestamptz_trunc(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0]) || a->args[0].len == 0 || var_is_null(&a->args[1])) return SetNull(r);
    int32_t d = timez2sec(def_timezone);
    // The default zone is given for both offsets. The variant with zone text replaces the second
    // one with its negated offset.
    timestamptz_trunc_common(a->args, r, d, d);
}

// The zone text is read with its sign inverted (POSIX style): callers rely on it.
void timestamptz_trunc_zone(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0]) || a->args[0].len == 0 || var_is_null(&a->args[1])) return SetNull(r);
    // NULL and empty zone text are answered before the text is parsed, so neither can raise a zone
    // error.
    if (var_is_null(&a->args[2]) || a->args[2].len == 0) return SetNull(r);
    int32_t z = zone_text_secs(&a->args[2]);
    int32_t d = timez2sec(def_timezone);
    timestamptz_trunc_common(a->args, r, d, -z);
}

void make_timestamptz(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(6)
    int32_t d = timez2sec(def_timezone);
    tagDateTime tm = make_timestamp_common(a->args[0].value.i4, a->args[1].value.i4, a->args[2].value.i4,
                                           a->args[3].value.i4, a->args[4].value.i4, a->args[5].value.r8);
    // The check applies to the local count built from the fields, before the offset is taken off.
    int64_t local = check_dt_result(tm2dt(&tm));
    // d is in seconds while the stored zone is in minutes. With d = 28800, fields reading 12:00
    // give the instant 04:00 UTC and zone 480.
    set_dtz(r, local - (int64_t)d * 1000000, (int16_t)(d / 60));
}

// As with DATE_TRUNC, the zone text is read with its sign inverted.
void make_timestamptz_at_timezone(SysFuncArgs* a, LMVar* r) {
    DT_NULL_ARGS(7)
    if (a->args[6].len == 0) return SetNull(r);
    int32_t z = zone_text_secs(&a->args[6]);
    int32_t d = timez2sec(def_timezone);
    tagDateTime tm = make_timestamp_common(a->args[0].value.i4, a->args[1].value.i4, a->args[2].value.i4,
                                           a->args[3].value.i4, a->args[4].value.i4, a->args[5].value.r8);
    int64_t local = check_dt_result(tm2dt(&tm));
    // The inverted sign turns the usual subtraction into an addition: z = 7200 and fields reading
    // 12:00 give the instant 14:00 UTC. The text only places the instant; the value carries the
    // default zone, so with d = 28800 it shows 22:00.
    set_dtz(r, local + (int64_t)z * 1000000, (int16_t)(d / 60));
}

}  // namespace dtz_fn
