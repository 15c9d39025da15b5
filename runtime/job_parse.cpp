// The schedule text of a job ("FREQ=SECONDLY;INTERVAL=10;") and its parser.
//
// The text is read with the SQL lexer: words are identifiers and the reserved
// word INTERVAL; integers are the lexer's integer constants (at most 10
// digits, up to 2147483647); the signs = , ; - ; every other token has no
// word. DEC is a keyword: it names December in a BYMONTH list. A number
// directly followed by F or D is a floating constant, so "2FRI" is not an
// integer and a weekday. The grammar's one-token look-ahead (which only
// merges and reclassifies SQL keywords) plays no part here, so the tokens
// come straight from the scanner.
//
// Every list holds at most JOB_LIST_MAX values; a longer one is refused with
// 1088 like any other malformed text.
#include "runtime/job.h"

#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/gram_gen.h"
#include "sql/lexer.h"

namespace {

// T_OTHER stands for a token the schedule text has no use for: between items the parser skips it,
// inside an item it ends the parse with an error.
enum TokKind { T_END, T_WORD, T_INT, T_EQ, T_COMMA, T_SEMI, T_MINUS, T_DEC, T_OTHER };

struct Tok {
    TokKind kind;
    int32_t ival;
    char word[32];  // upper-cased; longer words are cut (they match nothing)
};

// Hands out one token per call and keeps none back, so the parser holds the current token itself.
// It points into the caller's text, which must outlive it.
struct Lexer {
    LexInfo info;

    explicit Lexer(const char* text) {
        memset(&info, 0, sizeof info);
        info.thd = curr_thd();
        info.charset = &lm_charset_utf8_general_ci;
        info.text = info.token = info.cursor = text;
    }

    Tok next() {
        // Zeroed first, so a token without a number or word carries 0 and an empty word.
        Tok t{};
        PSQL_YYSTYPE v{};
        PSQL_YYLTYPE loc{};
        int code = next_token(&info, &v, &loc);
        switch (code) {
        case 0: t.kind = T_END; break;
        case TK_ICONST:
            t.kind = T_INT;
            t.ival = v.ival;
            break;
        case TK_IDENT:
        case TK_INTERVAL: {
            // The scanner reports INTERVAL under its own code, so its spelling is supplied here
            // and the item lookup treats it like the other item names.
            const char* w = code == TK_INTERVAL ? "INTERVAL" : (v.str ? v.str : "");
            size_t n = 0;
            // Folds ASCII letters only; the bound keeps the last byte of word for the zero.
            for (; w[n] && n + 1 < sizeof t.word; n++) t.word[n] = (w[n] >= 'a' && w[n] <= 'z') ? (char)(w[n] - 32) : w[n];
            t.word[n] = 0;
            t.kind = T_WORD;
            break;
        }
        case TK_DEC: t.kind = T_DEC; break;
        case '=': t.kind = T_EQ; break;
        case ',': t.kind = T_COMMA; break;
        case ';': t.kind = T_SEMI; break;
        case '-': t.kind = T_MINUS; break;
        default: t.kind = T_OTHER; break;
        }
        return t;
    }
};

// Ends the parse by raising idx. Lists already stored in the schedule stay there, so the caller
// releases them with free_job_sched, as get_next_schd_time does.
[[noreturn]] void fail(int idx) {
    lm_raise(3, idx);
    __builtin_unreachable();
}

// The comparison is exact, so w must already be upper-cased, as Lexer::next leaves it.
int word_index(const char* w, const char* const* words, int n) {
    for (int i = 0; i < n; i++)
        if (strcmp(w, words[i]) == 0) return i;
    return -1;
}

// Names stand in pairs, long form then short, so half the index gives the month: SEP at 17 gives
// 17 / 2 + 1 = 9. MAY is listed twice to keep the pairs aligned. An unknown word gives 0, which
// the caller's range check refuses.
int month_of(const char* w) {
    static const char* const names[] = {"JANUARY", "JAN", "FEBRUARY", "FEB", "MARCH", "MAR", "APRIL", "APR",
                                        "MAY", "MAY", "JUNE", "JUN", "JULY", "JUL", "AUGUST", "AUG",
                                        "SEPTEMBER", "SEP", "OCTOBER", "OCT", "NOVEMBER", "NOV", "DECEMBER", "DEC"};
    int i = word_index(w, names, 24);
    return i < 0 ? 0 : i / 2 + 1;
}

// Sunday is 0, the numbering weekday_of_day uses in the next-run computation; an unknown word
// therefore has to be -1.
int weekday_of(const char* w) {
    static const struct { const char* name; int day; } days[] = {
        {"SUNDAY", 0},    {"SUN", 0},  {"MONDAY", 1},   {"MON", 1},    {"TUESDAY", 2}, {"TUES", 2},
        {"TUE", 2},       {"WEDNESDAY", 3}, {"WED", 3}, {"THURSDAY", 4}, {"THURS", 4}, {"THU", 4},
        {"FRIDAY", 5},    {"FRI", 5},  {"SATURDAY", 6}, {"SAT", 6}};
    for (const auto& d : days)
        if (strcmp(w, d.name) == 0) return d.day;
    return -1;
}

// The order matters: a value indexes item_words and is a bit number in the seen and conflict
// masks. The items with lists must follow INTERVAL and PERIODS, because free_job_sched walks from
// I_BYMONTH to the end.
enum Item { I_INTERVAL, I_PERIODS, I_BYMONTH, I_BYWEEKNO, I_BYYEARDAY, I_BYDATE, I_BYMONTHDAY, I_BYDAY,
            I_BYHOUR, I_BYMINUTE, I_BYSECOND, I_BYSETPOS, I_BYPERIOD, I_COUNT };

const char* const item_words[I_COUNT] = {"INTERVAL", "PERIODS", "BYMONTH", "BYWEEKNO", "BYYEARDAY", "BYDATE",
                                         "BYMONTHDAY", "BYDAY", "BYHOUR", "BYMINUTE", "BYSECOND", "BYSETPOS",
                                         "BYPERIOD"};

// Null for INTERVAL and PERIODS, which are plain numbers in the schedule.
JobList* list_of(JobSchedule* s, int item) {
    switch (item) {
    case I_BYMONTH: return &s->bymonth;
    case I_BYWEEKNO: return &s->byweekno;
    case I_BYYEARDAY: return &s->byyearday;
    case I_BYDATE: return &s->bydate;
    case I_BYMONTHDAY: return &s->bymonthday;
    case I_BYDAY: return &s->byday;
    case I_BYHOUR: return &s->byhour;
    case I_BYMINUTE: return &s->byminute;
    case I_BYSECOND: return &s->bysecond;
    case I_BYSETPOS: return &s->bysetpos;
    case I_BYPERIOD: return &s->byperiod;
    default: return nullptr;
    }
}

// Frequencies an item is allowed with (bit f for freq f); 0: every one.
uint32_t allowed_freqs(int item) {
    const uint32_t Y = 1u << JOB_FREQ_YEARLY, M = 1u << JOB_FREQ_MONTHLY, W = 1u << JOB_FREQ_WEEKLY;
    switch (item) {
    case I_BYMONTH: case I_BYYEARDAY: case I_BYDATE: return Y;
    case I_BYWEEKNO: case I_BYMONTHDAY: return Y | M;
    case I_BYDAY: return Y | M | W;
    default: return 0;
    }
}

// Items whose earlier presence makes this one conflict (1110).
uint32_t conflicts(int item) {
    auto b = [](int i) { return 1u << i; };
    switch (item) {
    case I_BYMONTH: return b(I_BYDATE) | b(I_BYYEARDAY);
    case I_BYWEEKNO: return b(I_BYYEARDAY) | b(I_BYMONTHDAY) | b(I_BYDAY);
    case I_BYYEARDAY: return b(I_BYMONTH) | b(I_BYDATE) | b(I_BYDAY) | b(I_BYMONTHDAY) | b(I_BYWEEKNO);
    case I_BYDATE: return b(I_BYMONTH) | b(I_BYYEARDAY) | b(I_BYDAY) | b(I_BYMONTHDAY) | b(I_BYWEEKNO);
    case I_BYMONTHDAY: return b(I_BYYEARDAY) | b(I_BYDATE) | b(I_BYWEEKNO) | b(I_BYDAY);
    // BYWEEKNO is absent here although it refuses an earlier BYDAY, so order counts:
    // "BYWEEKNO=2;BYDAY=MON;" passes and week_days then picks the Mondays of those weeks, while
    // "BYDAY=MON;BYWEEKNO=2;" raises 1110.
    case I_BYDAY: return b(I_BYYEARDAY) | b(I_BYDATE) | b(I_BYMONTHDAY);
    default: return 0;
    }
}

// Inclusive bounds of an item's values and the error raised outside them.
struct Range {
    int32_t lo, hi, err;
};
Range range_of(int item, uint32_t freq) {
    switch (item) {
    // Weeks count within the month for a monthly schedule, within the year otherwise.
    case I_BYWEEKNO: return {1, freq == JOB_FREQ_MONTHLY ? 5 : 53, 1090};
    case I_BYYEARDAY: return {1, 366, 1091};
    case I_BYDATE: return {1, 366, 1094};
    case I_BYMONTHDAY: return {1, 31, 1095};
    case I_BYHOUR: return {0, 24, 1097};
    case I_BYMINUTE: return {0, 59, 1098};
    case I_BYSECOND: return {0, 59, 1099};
    case I_BYSETPOS: return {0, 100, 1100};
    case I_BYPERIOD: return {0, 59, 1101};
    case I_BYMONTH: return {1, 12, 1093};
    default: return {0, 0, 1088};
    }
}

// Reads one BYDAY element after the optional "-"; returns the encoded value.
int32_t read_byday(Lexer& lx, Tok& t, uint32_t freq) {
    bool neg = false;
    if (t.kind == T_MINUS) {
        neg = true;
        t = lx.next();
    }
    int32_t n = 1;
    if (t.kind == T_INT) {
        n = t.ival;
        if (n == 0) fail(1111);
        // Only a monthly schedule takes an ordinal other than 1. One that passes here but lies
        // beyond the month's end yields no day in nth_weekday.
        if (freq == JOB_FREQ_MONTHLY ? n > 53 : n != 1) fail(1111);
        if (neg) n = -n;
        t = lx.next();
        if (t.kind != T_WORD) fail(1096);
    } else if (t.kind != T_WORD) {
        fail(1088);
    }
    int wd = weekday_of(t.word);
    if (wd < 0) fail(1096);
    // The ordinal goes in the upper 16 bits, the weekday in the lower: "-2 FRI" becomes
    // 0xFFFE0005, which nth_weekday splits back into -2 and 5. A bare FRI has ordinal 1. The shift
    // is done unsigned because n may be negative.
    return (int32_t)(((uint32_t)n << 16) | (uint32_t)wd);
}

}  // namespace

// Works on a partly filled schedule and may be repeated, since freed pointers are cleared. The
// schedule must have been zeroed before its first use, or stray pointers would be freed.
void free_job_sched(JobSchedule* s) {
    for (int i = I_BYMONTH; i < I_COUNT; i++) {
        JobList* l = list_of(s, i);
        if (l->values) mc_free(l->values);
        l->values = nullptr;
        l->count = 0;
    }
}

// Fills s from the text, or raises. With a null mem the text is only checked: frequency, interval
// and periods are still written, but no list is. Otherwise the lists are allocated in mem and
// free_job_sched releases them. A null text counts as empty and raises 1088.
int parse_job_sched_str(MemCtx* mem, const char* text, JobSchedule* s) {
    static const char* const freqs[] = {"YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY", "SECONDLY",
                                        "ONCE"};
    Lexer lx(text ? text : "");
    Tok t = lx.next();
    if (t.kind != T_WORD || strcmp(t.word, "FREQ") != 0) fail(1088);
    if (lx.next().kind != T_EQ) fail(1088);
    t = lx.next();
    int f = t.kind == T_WORD ? word_index(t.word, freqs, 8) : -1;
    if (f < 0) fail(1088);
    // The table must keep the order of the JOB_FREQ_ constants, which start at 1 for YEARLY. ONCE
    // comes after SECONDLY, and next_runtime_from answers JOB_NEVER for it.
    s->freq = (uint32_t)f + 1;
    if (lx.next().kind != T_SEMI) fail(1088);
    s->interval = 1;
    uint32_t seen = 0;
    int32_t weekno_max = 0;  // of the BYWEEKNO item read last (kept even when checking only)
    int32_t vals[JOB_LIST_MAX];
    for (;;) {
        t = lx.next();
        // The text may end only between items; the semicolon closing the last item is required.
        if (t.kind == T_END) break;
        if (t.kind != T_WORD) continue;  // empty items, stray numbers and signs
        int item = word_index(t.word, item_words, I_COUNT);
        if (item < 0) fail(1088);
        uint32_t allowed = allowed_freqs(item);
        if (allowed && !(allowed & (1u << s->freq))) fail(1111);
        // No item conflicts with itself, so a repeated item passes and its later values win.
        if (seen & conflicts(item)) fail(1110);
        // Combined with months, week numbers count within the month, so an earlier BYWEEKNO=10 is
        // refused here.
        if (item == I_BYMONTH && weekno_max > 5) fail(1090);
        if (lx.next().kind != T_EQ) fail(1088);
        int n = 0;
        for (;;) {
            t = lx.next();
            int32_t v = 0;
            if (item == I_INTERVAL || item == I_PERIODS) {
                if (t.kind != T_INT) fail(1088);
                if (t.ival > 999) fail(item == I_INTERVAL ? 1089 : 1092);
                v = t.ival;
            } else if (item == I_BYMONTH) {
                if (t.kind == T_INT) {
                    v = t.ival;
                } else if (t.kind == T_WORD || t.kind == T_DEC) {
                    v = t.kind == T_DEC ? 12 : month_of(t.word);
                } else {
                    fail(1088);
                }
                // An unknown month name arrives as 0 and also raises 1093.
                if (v < 1 || v > 12) fail(1093);
            } else if (item == I_BYDAY) {
                v = read_byday(lx, t, s->freq);
            } else {
                bool neg = false;
                if (item == I_BYMONTHDAY && t.kind == T_MINUS) {
                    neg = true;
                    t = lx.next();
                }
                if (t.kind != T_INT) fail(1088);
                Range r = range_of(item, s->freq);
                if (t.ival < r.lo || t.ival > r.hi) fail(r.err);
                // The range was checked before the sign is applied, so BYMONTHDAY accepts 1 to 31
                // and -1 to -31 but not 0. In sched_month_days -1 is the last day of the month.
                v = neg ? -t.ival : t.ival;
            }
            if (item == I_INTERVAL) {
                // A list is tolerated here and its last value stays: "INTERVAL=5,10;" gives 10.
                s->interval = v;
            } else if (item == I_PERIODS) {
                s->periods = (uint32_t)v;
            } else {
                if (n >= JOB_LIST_MAX) fail(1088);
                vals[n++] = v;
            }
            t = lx.next();
            if (t.kind == T_SEMI) break;
            if (t.kind != T_COMMA) fail(1088);
        }
        seen |= 1u << item;
        if (item == I_BYWEEKNO) {
            weekno_max = 0;
            for (int i = 0; i < n; i++) weekno_max = vals[i] > weekno_max ? vals[i] : weekno_max;
        }
        JobList* l = list_of(s, item);
        // At least one value has been read by now, so n is never 0 for an item with a list.
        if (l && mem) {
            if (l->values) mc_free(l->values);  // an item written twice replaces the earlier one
            l->values = (int32_t*)mc_alloc(mem, (uint32_t)(n * sizeof(int32_t)));
            memcpy(l->values, vals, (size_t)n * sizeof(int32_t));
            l->count = n;
        }
    }
    // INTERVAL=0 passes the check above and means 1, since the next-run computation divides by the
    // interval.
    if (s->interval == 0) s->interval = 1;
    return 1;
}
