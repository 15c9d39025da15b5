// Geometric values: the seven value layouts, the comparison tolerance, the
// checked double arithmetic and the text forms shared by every geometric
// routine, and the descriptors of the seven types and their arrays
// (registered as geometry_family, geo_family.cpp).
#pragma once

#include <cstdint>

#include "types/core/ttype.h"

struct XString;

// ---- value layouts (host byte order, nothing between the fields) -------------------
struct Point {
    double x, y;
};
struct LSEG {
    Point p[2];
};
struct LINE {
    double A, B, C;  // A*x + B*y + C = 0
};
struct BOX {
    Point high, low;
};
// 16 + 16 * npoints bytes.
struct PATH {
    int32_t npoints;
    int32_t closed;  // non-zero: closed
    int32_t dummy;
    int32_t pad;
    Point p[1];
};
// 40 + 16 * npoints bytes.
struct POLYGON {
    int32_t npoints;
    int32_t pad;
    BOX bbox;
    Point p[1];
};
struct CIRCLE {
    Point center;
    double radius;
};
static_assert(sizeof(Point) == 16 && sizeof(LSEG) == 32 && sizeof(LINE) == 24 && sizeof(BOX) == 32 &&
                  sizeof(CIRCLE) == 24,
              "geometric value sizes");

enum : int32_t { PATH_HEAD = 16, POLY_HEAD = 40 };
inline int64_t path_size(int64_t n) { return PATH_HEAD + 16 * n; }
inline int64_t poly_size(int64_t n) { return POLY_HEAD + 16 * n; }

// ---- tolerance -------------------------------------------------------------------
#define GEO_EPSILON 1.0E-6
inline bool FPzero(double a) { return (a < 0 ? -a : a) <= GEO_EPSILON; }
inline bool FPeq(double a, double b) { return a == b || ((a - b < 0 ? b - a : a - b) <= GEO_EPSILON); }
inline bool FPlt(double a, double b) { return a + GEO_EPSILON < b; }
inline bool FPle(double a, double b) { return a <= b + GEO_EPSILON; }
inline bool FPgt(double a, double b) { return a > b + GEO_EPSILON; }
inline bool FPge(double a, double b) { return a + GEO_EPSILON >= b; }

// NaN-aware order: NaN after every number and equal to NaN.
bool nan_less(double a, double b);
double ordered_min(double a, double b);
double ordered_max(double a, double b);

// Checked division (5 by zero, 4 on overflow or underflow) and the robust
// hypotenuse (4 when it overflows or underflows). The checked sum,
// difference and product and double_eq are memory/inline.h's.
double double_div(double a, double b);
double lm_hypot(double a, double b);

bool point_eq_point(const Point* p, const Point* q);
double point_sl(const Point* p, const Point* q);
void line_construct(LINE* line, const Point* p, double m);
void make_bound_box(POLYGON* poly);

// ---- text --------------------------------------------------------------------------
// The decoders read NUL-terminated text; a syntax error raises 71. With stop
// given they report where they stopped, else the text must end.
bool pair_decode(const char* s, double* x, double* y, const char** stop, const char* type, const char* orig);
bool path_decode(const char* s, bool opentype, int npts, Point* p, bool* isopen, const char** stop,
                 const char* type, const char* orig);
bool line_decode(const char* s, const char* orig, LINE* line);
int pair_count(const char* s, char delim);
void single_decode(const char* s, double* x, const char** stop, const char* type, const char* orig);

enum { PATH_NONE = 0, PATH_OPEN = 1, PATH_CLOSED = 2 };
void single_encode(double x, XString& out);
void pair_encode(double x, double y, XString& out);
// A new NUL-terminated string of the current context; len (without the NUL)
// when given.
char* path_encode(int kind, int npts, const Point* pt, int* len = nullptr);

// SQL-callable input (one CHAR argument) and output (one value argument).
void point_in(SysFuncArgs* a, LMVar* r);
void lseg_in(SysFuncArgs* a, LMVar* r);
void line_in(SysFuncArgs* a, LMVar* r);
void box_in(SysFuncArgs* a, LMVar* r);
void path_in(SysFuncArgs* a, LMVar* r);
void poly_in(SysFuncArgs* a, LMVar* r);
void circle_in(SysFuncArgs* a, LMVar* r);
void point_out(SysFuncArgs* a, LMVar* r);
void lseg_out(SysFuncArgs* a, LMVar* r);
void line_out(SysFuncArgs* a, LMVar* r);
void box_out(SysFuncArgs* a, LMVar* r);
void path_out(SysFuncArgs* a, LMVar* r);
void poly_out(SysFuncArgs* a, LMVar* r);
void circle_out(SysFuncArgs* a, LMVar* r);

// ---- PATH and POLYGON cells (geo_store.cpp) -----------------------------------------
// Wrap a value built in the current context in a referenced descriptor (the
// bytes are not copied: the value must live as long as the cell).
void set_path_to_blob(PATH* path, LMVar* r);
void set_polygon_to_blob(POLYGON* poly, LMVar* r);
// The value bytes of a not-NULL PATH or POLYGON cell (a stored value is
// read once and kept in the cell), checked: a length that is not
// 16 + 16n (PATH) or 40 + 16n (POLYGON) with n >= 1 and n = npoints raises
// 71, so a reader never runs past the value.
const PATH* path_of(LMVar* cell);
const POLYGON* poly_of(LMVar* cell);
// The same check over bytes: true when (data, len) is a whole value.
bool path_bytes_ok(const char* data, int64_t len);
bool poly_bytes_ok(const char* data, int64_t len);
// The fixed-size value of a cell, or a 71 when the cell is not that long.
const void* geo_fixed(LMVar* cell, uint32_t size);
// The bounding box of a not-NULL geometric value of type `type` (a box
// covering every point of it; a LINE's is unbounded along each axis it
// runs across, as is any value with a NaN coordinate). False for a type
// that is not geometric.
bool geo_bound_box(TypeID type, LMVar* cell, BOX* out);

// ---- descriptors (geo_type.cpp) ----------------------------------------------------
TType* make_type_point(MemCtx* mem);
TType* make_type_lseg(MemCtx* mem);
TType* make_type_line(MemCtx* mem);
TType* make_type_box(MemCtx* mem);
TType* make_type_path(MemCtx* mem);
TType* make_type_polygon(MemCtx* mem);
TType* make_type_circle(MemCtx* mem);

// Total order of the comparator slots: coordinates exactly in layout order,
// NaN after every number (and equal to NaN), -0 equal to 0; PATH and POLYGON
// by point count first (a PATH then by closed). The hash agrees.
int geo_cmp(TypeID type, const void* a, int a_len, const void* b, int b_len);
typedef int32_t (*GeoMix)(int32_t h, const void* bytes, int n);
int32_t geo_hash(int32_t h, TypeID type, const LMVar* v, GeoMix mix);
