// The DATE and DATETIME types: value conversions, descriptor handlers, casts,
// comparison, BETWEEN and MIN / MAX.
//
// DATE is an int32 count of days since 1970-01-01; DATETIME an int64 count
// of microseconds since 1970-01-01 00:00:00 with no zone. Both sit inline in
// the value cell (lengths 4 and 8).
#pragma once

#include <cstdint>

struct tagDateTime;
struct LMVar;
struct SysFuncArgs;
struct DBC;
struct XString;
struct CharSet;
struct MemCtx;
struct TType;

constexpr int64_t USECS_PER_DAY = 86400000000LL;
// Microseconds from -110000-01-01 (day 0 of the conversions) to 1970-01-01.
constexpr int64_t DT_SHIFT = 3533431852800000000LL;
// The domain of dt2tm starts at -110000-01-01 00:00:00.
constexpr int64_t DT_DOMAIN_MIN = -DT_SHIFT;
// The largest value that prints: 9999-12-31 23:59:59.999999.
constexpr int64_t DT_PRINT_MAX = 253402300799999999LL;
// Values a stored image or a BINARY may carry: -99998-01-01 .. 99999-12-31.
constexpr int64_t DT_STORE_MIN = -3217799260800000000LL;
constexpr int64_t DT_STORE_MAX = 3093527980799999999LL;
// DATE counterparts in days.
constexpr int32_t DATE_DOMAIN_MIN = -40896202;
constexpr int32_t DATE_PRINT_MAX = 2932896;
constexpr int32_t DATE_STORE_MIN = -37243047;
constexpr int32_t DATE_STORE_MAX = 35804721;

// The handlers of one type's order: comparisons cmp_g_cmp, cmp_e_cmp,
// cmp_l_cmp, cmp_ge_cmp, cmp_ne_cmp, cmp_le_cmp; BETWEEN btw_between00 ..
// btw_between11 (digits: low end included, high end included); MIN / MAX
// agg_min_ini, agg_min, agg_min_final, agg_min_merge, agg_min_result and the
// same for agg_max. Defined by DT_ORDER_HANDLERS (dt_order.h).
#define DT_ORDER_DECLS(cmp, btw, agg)                                                        \
    void cmp##_g_cmp(SysFuncArgs* a, LMVar* r);                                              \
    void cmp##_e_cmp(SysFuncArgs* a, LMVar* r);                                              \
    void cmp##_l_cmp(SysFuncArgs* a, LMVar* r);                                              \
    void cmp##_ge_cmp(SysFuncArgs* a, LMVar* r);                                             \
    void cmp##_ne_cmp(SysFuncArgs* a, LMVar* r);                                             \
    void cmp##_le_cmp(SysFuncArgs* a, LMVar* r);                                             \
    void btw##_between00(SysFuncArgs* a, LMVar* r);                                          \
    void btw##_between01(SysFuncArgs* a, LMVar* r);                                          \
    void btw##_between10(SysFuncArgs* a, LMVar* r);                                          \
    void btw##_between11(SysFuncArgs* a, LMVar* r);                                          \
    void agg##_min_ini(void* st);                                                            \
    void agg##_min(void* st, LMVar* v);                                                      \
    void agg##_min_final(void* st);                                                          \
    void agg##_min_merge(void* st, const void* other);                                       \
    void agg##_min_result(void* st, LMVar* r);                                               \
    void agg##_max_ini(void* st);                                                            \
    void agg##_max(void* st, LMVar* v);                                                      \
    void agg##_max_final(void* st);                                                          \
    void agg##_max_merge(void* st, const void* other);                                       \
    void agg##_max_result(void* st, LMVar* r);

// Floor division of microseconds into days.
inline int64_t dt_days(int64_t v) {
    int64_t d = v / USECS_PER_DAY;
    return (v % USECS_PER_DAY < 0) ? d - 1 : d;
}

// ---- DATETIME ------------------------------------------------------------------
void dt2tm(int64_t v, tagDateTime* out);
int64_t tm2dt(const tagDateTime* tm);
int64_t str2dt(const char* text, const char* format, int frac_digits);

int datetime_cmp(const void* a, int alen, const void* b, int blen);
DT_ORDER_DECLS(datetime, dt, datetime)
void datetime_max_merge_wrap(void* st, const void* other);

void str_to_dt(LMVar* src, int frac_digits, LMVar* res);
void date_to_dt(LMVar* src, int typmod, LMVar* res);
void bin_to_dt(LMVar* src, int typmod, LMVar* res);
void dt_to_str(LMVar* src, int len, LMVar* res);
void datetime_import(char* text, int frac_digits, int length, int mode, LMVar* res);
void datetime_output(LMVar* v, DBC* dbc);
void datetime_modify(XString& out, char*& cursor, int length);
void datetime_restore(char* data, LMVar* res, int length, CharSet* cs);
TType* make_type_datetime(MemCtx* mem);

// ---- DATE ----------------------------------------------------------------------
int date_cmp(const void* a, int alen, const void* b, int blen);
int w_date_cmp_datetime_op(const void* a, int alen, const void* b, int blen);
DT_ORDER_DECLS(date, date, date)

void str_to_date(LMVar* src, int typmod, LMVar* res);
void dt_to_date(LMVar* src, int typmod, LMVar* res);
void bin_to_date(LMVar* src, int typmod, LMVar* res);
void date_to_str(LMVar* src, int len, LMVar* res);
void date_import(char* text, int unused, int length, int mode, LMVar* res);
void date_output(LMVar* v, DBC* dbc);
void date_modify(XString& out, char*& cursor, int length);
void date_restore(char* data, LMVar* res, int length, CharSet* cs);
TType* make_type_date(MemCtx* mem);

// ---- shared by the type units (dt_common.cpp) ------------------------------------
// How a temporal cast reads its source text: at most max_len bytes (more
// raises 607), of which max_len - 1 reach the parser; a leading keyword
// (null-terminated list, any case, a prefix) must be followed by a quoted
// text with only blanks after it.
struct DtLiteral {
    uint32_t max_len;  // at most 64
    const char* const* keywords;
    bool rest_in_error;  // 608 names the rest of the text rather than nothing
    bool all_blanks;     // tab, line feed and carriage return are blanks too
};
// The text to parse into buf (max_len bytes); false for a NULL or empty source.
bool dt_literal_text(LMVar* src, const DtLiteral& rule, char* buf);
// The text readers' characters: digits, and blanks (space, tab, line feed,
// carriage return).
inline bool dt_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool dt_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Reads up to two digits at p into *v (0 when none); returns how many.
int dt_read2(const char*& p, int32_t* v);
// The digits of a fraction at p: at most frac kept (0 none, outside 0..6
// six), scaled to microseconds; further digits skipped.
int32_t dt_read_fraction(const char*& p, int frac);
// A time of day "h:mi[:ss[.fraction]]" after leading blanks, in
// milliseconds; p is left after it. A missing ':', a fraction without
// seconds or a field out of range raises 608 naming text.
int32_t dt_read_clock(const char*& p, const char* text, int frac);
// A text argument cut to its first max bytes, in buf (max + 1 bytes).
const char* dt_cut(const LMVar* f, char* buf, uint32_t max);
// A format or unit argument cut to its first 31 bytes, in buf (32 bytes).
inline const char* dt_fmt_arg(const LMVar* f, char* buf) { return dt_cut(f, buf, 31); }
// Appends tm by format as a quoted literal ('...'), the change-record form.
void dt_quoted(XString& out, const tagDateTime* tm, const char* format);
// Copies a restored image of at most 8 bytes into res's value cell, the
// rest of the cell zero; the caller checks it and sets the length.
void dt_copy_inline(LMVar* res, const char* data, int length);
// Sends a 4-byte big-endian length and then the bytes.
void dt_send(DBC* dbc, const void* bytes, uint32_t n);
void dt_send_be(DBC* dbc, uint64_t v, int width);
// Whether the session takes values as text.
bool dt_as_text(DBC* dbc);
// Writes a formatted temporal text into res's own buffer and applies the
// declared length rule.
void dt_text_result(LMVar* res, const tagDateTime* tm, const char* format, int len);
// A text result written straight into res's own buffer: reserve the room,
// write a NUL-terminated text at the returned address, then end it.
char* dt_text_begin(LMVar* res, uint32_t room);
void dt_text_end(LMVar* res);
// Appends "+hh:mm" (zone above 0) or "-hh:mm"; returns the bytes written (6,
// or 7 for hours beyond 99 minutes of a foreign zone).
int zone_suffix(char* out, int zone);
// Room of a zone suffix, terminator included.
constexpr uint32_t ZONE_ROOM = 16;
// Floor remainder, for bringing counts into one day.
inline int64_t floor_mod(int64_t a, int64_t m) {
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}
constexpr int32_t MS_PER_DAY = 86400000;

// ---- DATETIME WITH TIME ZONE cells -------------------------------------------------
// Writes a 10-byte value (instant, zone minutes) out of line into res's own
// buffer.
void set_dtz(LMVar* res, int64_t instant, int16_t zone);
// Reads the 10 bytes of a not-null cell.
void get_dtz(const LMVar* v, int64_t* instant, int16_t* zone);

// ---- DATETIME WITH TIME ZONE ---------------------------------------------------------
int datetimez_cmp(const void* a, int alen, const void* b, int blen);
DT_ORDER_DECLS(datetimez, dtz, datetimez)
void str_to_dtz(LMVar* src, int frac_digits, LMVar* res);
void str2dtz_p1(SysFuncArgs* a, LMVar* r);
void str2dtz_p2(SysFuncArgs* a, LMVar* r);
void datetimez_import(char* text, int frac_digits, int length, int mode, LMVar* res);
// Room for dtz2s by a format, terminator included.
uint32_t dtz2s_room(const char* format);
int dtz2s(const char* value, char* out, const char* format);
void dtz2char1(SysFuncArgs* a, LMVar* r);
void dtz2char(SysFuncArgs* a, LMVar* r);
void dtz2char2(SysFuncArgs* a, LMVar* r);
void dtz_to_str(LMVar* src, int len, LMVar* res);
void datetimez_output(LMVar* v, DBC* dbc);
void datetimez_modify(XString& out, char*& cursor, int length);
void datetimez_restore(char* data, LMVar* res, int length, CharSet* cs);
void dt_to_dtz(LMVar* src, int typmod, LMVar* res);
void bin_to_dtz(LMVar* src, int typmod, LMVar* res);
TType* make_type_datetimez(MemCtx* mem);
