// Next run time of a job schedule. Times are local seconds (UTC seconds plus
// the configured zone offset, no daylight saving); days are counted from
// 1970-01-01; weeks run Sunday to Saturday. The computation allocates
// nothing: a period's candidate days go to a local array of JOB_LIST_MAX
// entries, and candidates past that bound are not considered.
#include "runtime/job.h"

#include "memory/memctx.h"
#include "runtime/startup.h"
#include "types/datetime/calendar.h"

namespace {

// Keeps weekday and week arithmetic on non-negative operands for every
// supported date; a multiple of 7 plus 4 (day 0 was a Thursday).
constexpr int64_t WEEK_BIAS = 40896202;

int32_t weekday_of_day(int64_t d) { return (int32_t)((d + WEEK_BIAS) % 7); }
int64_t week_of_day(int64_t d) { return (d + WEEK_BIAS) / 7; }
int64_t sunday_of_week(int64_t w) { return 7 * w - WEEK_BIAS; }

int32_t day_of(int32_t y, int32_t m, int32_t d) {
    tagDateTime t{};
    t.year = y;
    t.month = m;
    t.day = d;
    return tm2date(&t);
}

void year_month_of(int64_t day, int32_t* y, int32_t* m) {
    tagDateTime t{};
    days2tm((int32_t)day, &t);
    *y = t.year;
    *m = t.month;
}

// Candidate days of one period, bounded.
struct Days {
    int32_t n = 0;
    int32_t v[JOB_LIST_MAX];
    void add(int64_t d) {
        if (n < JOB_LIST_MAX) v[n++] = (int32_t)d;
    }
};

void week_days(const JobSchedule* s, int64_t w, int64_t lo, int64_t hi, Days& out) {
    int64_t sun = sunday_of_week(w);
    if (s->byday.count == 0) {
        if (sun >= lo && sun <= hi) out.add(sun);
        return;
    }
    for (int wd = 0; wd < 7; wd++) {
        int64_t d = sun + wd;
        if (d < lo || d > hi) continue;
        for (int i = 0; i < s->byday.count; i++) {
            if ((int32_t)(s->byday.values[i] & 0xFFFF) == wd) {
                out.add(d);
                break;
            }
        }
    }
}

// The n-th weekday wd counted from first (n > 0) or back from last (n < 0).
void nth_weekday(int32_t elem, int64_t first, int64_t last, Days& out) {
    int32_t n = elem >> 16;
    int32_t wd = elem & 0xFFFF;
    if (n > 0) {
        int64_t d = first + (wd - weekday_of_day(first) + 7) % 7 + 7 * (int64_t)(n - 1);
        if (d <= last) out.add(d);
    } else if (n < 0) {
        int64_t d = last - (weekday_of_day(last) - wd + 7) % 7 - 7 * (int64_t)(-n - 1);
        if (d >= first) out.add(d);
    }
}

void sched_month_days(const JobSchedule* s, int64_t mi, Days& out) {
    int32_t y = (int32_t)(mi / 12), m = (int32_t)(mi % 12) + 1;
    int64_t first = day_of(y, m, 1);
    int64_t last = (m == 12 ? day_of(y + 1, 1, 1) : day_of(y, m + 1, 1)) - 1;
    if (s->bymonthday.count) {
        for (int i = 0; i < s->bymonthday.count; i++) {
            int32_t v = s->bymonthday.values[i];
            if (v > 0 && first + v - 1 <= last) out.add(first + v - 1);
            if (v < 0 && last + v + 1 >= first) out.add(last + v + 1);
        }
    } else if (s->byweekno.count) {
        int64_t w1 = week_of_day(first);
        for (int i = 0; i < s->byweekno.count; i++) week_days(s, w1 + s->byweekno.values[i] - 1, first, last, out);
    } else if (s->byday.count) {
        for (int i = 0; i < s->byday.count; i++) nth_weekday(s->byday.values[i], first, last, out);
    } else {
        out.add(first);
    }
}

void year_days(const JobSchedule* s, int32_t y, Days& out) {
    int64_t jan1 = day_of(y, 1, 1);
    int64_t last = day_of(y, 12, 31);
    if (s->bydate.count) {
        // A BYDATE value is the day of the year, as the parser's range says.
        for (int i = 0; i < s->bydate.count; i++)
            if (jan1 + s->bydate.values[i] - 1 <= last) out.add(jan1 + s->bydate.values[i] - 1);
    } else if (s->byyearday.count) {
        for (int i = 0; i < s->byyearday.count; i++)
            if (jan1 + s->byyearday.values[i] - 1 <= last) out.add(jan1 + s->byyearday.values[i] - 1);
    } else if (s->bymonth.count) {
        for (int i = 0; i < s->bymonth.count; i++) sched_month_days(s, 12 * (int64_t)y + s->bymonth.values[i] - 1, out);
    } else if (s->byweekno.count) {
        int64_t w1 = week_of_day(jan1);
        for (int i = 0; i < s->byweekno.count; i++) week_days(s, w1 + s->byweekno.values[i] - 1, jan1, last, out);
    } else if (s->byday.count) {
        for (int i = 0; i < s->byday.count; i++) nth_weekday(s->byday.values[i], jan1, last, out);
    } else {
        out.add(jan1);
    }
}

// Appends the smallest and the second smallest candidates at or after lower.
int pick_sched_dates(int32_t* dest, const Days& c, int64_t lower, int idx) {
    int a = -1, b = -1;
    for (int i = 0; i < c.n; i++) {
        if (c.v[i] < lower) continue;
        if (a < 0 || c.v[i] < c.v[a]) {
            b = a;
            a = i;
        } else if (b < 0 || c.v[i] < c.v[b]) {
            b = i;
        }
    }
    if (a >= 0 && idx < 3) dest[idx++] = c.v[a];
    if (b >= 0 && idx < 3) dest[idx++] = c.v[b];
    return idx;
}

// First grid point g = c + I*k with g >= b.
int64_t grid_at_or_after(int64_t c, int64_t b, int64_t I) {
    int64_t g = c + I * ((b - c) / I);
    if (g < b) g += I;
    return g;
}

}  // namespace

int get_sched_date2(const JobSchedule* s, int32_t d0, int32_t dn, int32_t out[3]) {
    int64_t I = s->interval > 0 ? s->interval : 1;
    int n = 0;
    if (s->freq == JOB_FREQ_YEARLY) {
        int32_t y0, yn, m;
        year_month_of(d0, &y0, &m);
        year_month_of(dn, &yn, &m);
        int64_t Y = grid_at_or_after(y0, yn, I);
        Days c;
        year_days(s, (int32_t)Y, c);
        n = pick_sched_dates(out, c, dn, n);
        if (Y > yn || n >= 2) return n;
        Days c2;
        year_days(s, (int32_t)(Y + I), c2);
        return pick_sched_dates(out, c2, dn, n);
    }
    if (s->freq == JOB_FREQ_MONTHLY) {
        int32_t y, m;
        year_month_of(d0, &y, &m);
        int64_t m0 = 12 * (int64_t)y + m - 1;
        year_month_of(dn, &y, &m);
        int64_t mn = 12 * (int64_t)y + m - 1;
        int64_t M = grid_at_or_after(m0, mn, I);
        Days c;
        sched_month_days(s, M, c);
        n = pick_sched_dates(out, c, dn, n);
        if (n >= 2 || (n == 1 && M > mn)) return n;
        Days c2;
        sched_month_days(s, M + I, c2);
        n = pick_sched_dates(out, c2, dn, n);
        if (n >= 1) return n;
        Days c3;
        sched_month_days(s, M + 2 * I, c3);
        return pick_sched_dates(out, c3, dn, n);
    }
    if (s->freq == JOB_FREQ_WEEKLY) {
        int64_t w0 = week_of_day(d0), wn = week_of_day(dn);
        int64_t K = grid_at_or_after(w0, wn, I);
        Days c;
        week_days(s, K, 0, 134217727, c);
        n = pick_sched_dates(out, c, dn, n);
        if (K > wn || n >= 2) return n;
        Days c2;
        week_days(s, K + I, 0, 134217727, c2);
        return pick_sched_dates(out, c2, dn, n);
    }
    return 0;
}

int64_t get_next_sched_time(const JobSchedule* s, int64_t u, char kind, int64_t now) {
    static const int32_t zero = 0;
    if (kind == 'D' || kind == 'H') {
        const JobList& l = kind == 'D' ? s->byhour : s->byminute;
        const int32_t* vals = l.count ? l.values : &zero;
        int cnt = l.count ? l.count : 1;
        int64_t per = kind == 'D' ? 24 : 60;
        int64_t unit_now = kind == 'D' ? now / 3600 : now / 60;
        for (int i = 0; i < cnt; i++) {
            int64_t sub = per * u + vals[i];
            if (sub < unit_now) continue;
            int64_t r = get_next_sched_time(s, sub, kind == 'D' ? 'H' : 'M', now);
            if (r) return r;
        }
        return 0;
    }
    const int32_t* vals = s->bysecond.count ? s->bysecond.values : &zero;
    int cnt = s->bysecond.count ? s->bysecond.count : 1;
    for (int i = 0; i < cnt; i++) {
        int64_t t = 60 * u + vals[i];
        if (t >= now) return t;
    }
    return 0;
}

namespace {
// The first time of the schedule, laid out from B, that is at or after N
// (N above B).
int64_t next_runtime_from(int64_t B, const JobSchedule* s, int64_t N) {
    if (s->freq == 0 || s->freq > JOB_FREQ_SECONDLY) return JOB_NEVER;
    int64_t I = s->interval > 0 ? s->interval : 1;
    if (s->freq == JOB_FREQ_SECONDLY) {
        int64_t T = B + I * ((N - B) / I);
        if (T < N) T += I;
        return T;
    }
    if (s->freq >= JOB_FREQ_DAILY) {
        int64_t U = s->freq == JOB_FREQ_DAILY ? 86400 : s->freq == JOB_FREQ_HOURLY ? 3600 : 60;
        char k = s->freq == JOB_FREQ_DAILY ? 'D' : s->freq == JOB_FREQ_HOURLY ? 'H' : 'M';
        int64_t g = grid_at_or_after(B / U, N / U, I);
        int64_t r = get_next_sched_time(s, g, k, N);
        return r ? r : get_next_sched_time(s, g + I, k, N);
    }
    int32_t days[3];
    int n = get_sched_date2(s, (int32_t)(B / 86400), (int32_t)(N / 86400), days);
    for (int i = 0; i < n && i < 2; i++) {
        int64_t r = get_next_sched_time(s, days[i], 'D', N);
        if (r) return r;
    }
    return 0;  // no candidate day: the scheduler ends such a job
}
}  // namespace

int64_t compute_next_runtime(int64_t B, const JobSchedule* s) {
    int64_t N = sys_time;
    if (N <= B) N = B + 1;
    return next_runtime_from(B, s, N);
}

int64_t get_next_schd_time(const char* text, int64_t time_us) {
    JobSchedule s{};
    try {
        parse_job_sched_str(curr_mem(), text, &s);
    } catch (...) {
        free_job_sched(&s);
        throw;
    }
    // The first time after the given start, whatever the clock says now.
    int64_t B = time_us / 1000000;
    int64_t t = next_runtime_from(B, &s, B + 1);
    free_job_sched(&s);
    // "Never" does not fit in microseconds: it stays the largest value.
    return t == JOB_NEVER ? JOB_NEVER : t * 1000000;
}
