// The shared arithmetic of the geometric types and their text forms: the
// decoders of points, point lists and line coefficients, the encoders, and
// the SQL-callable input and output functions of the seven types.
//
// Numbers are read by the DOUBLE reader (float8in_internal: blanks around a
// number are skipped) and written in the shortest text that reads back to
// the same double, so every geometric text round-trips exactly.
#include <cmath>
#include <cstring>

#include "memory/inline.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/geometry/geo.h"
#include "types/numeric/float_text.h"

// ---- order and arithmetic -------------------------------------------------------------

bool nan_less(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }
// NaN ranks above every number, as in nan_less, so it wins here and loses in ordered_min: with NaN
// and 3 the maximum is NaN and the minimum 3.
double ordered_max(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NAN;
    return a > b ? a : b;
}
double ordered_min(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? a : b;
}

// Raises on a zero divisor, 0/0 included, but lets NaN/0 pass as NaN. An infinite result from a
// finite a is overflow; a zero result from a nonzero a is underflow, unless b is infinite, where
// zero is the exact answer.
double double_div(double a, double b) {
    if (b == 0 && !std::isnan(a)) lm_raise(3, ERR_DIV_ZERO);
    double r = a / b;
    if (std::isinf(r) && !std::isinf(a)) lm_raise(3, ERR_FPE);
    if (r == 0 && a != 0 && !std::isinf(b)) lm_raise(3, ERR_FPE);
    return r;
}
double lm_hypot(double a, double b) {
    if (std::isinf(a) || std::isinf(b)) return INFINITY;
    if (std::isnan(a) || std::isnan(b)) return NAN;
    a = std::fabs(a);
    b = std::fabs(b);
    double big = a > b ? a : b, small = a > b ? b : a;
    // Also covers two zero sides, which would otherwise divide 0 by 0.
    if (small == 0) return big;
    double q = small / big;
    double r = big * std::sqrt(1.0 + q * q);
    if (std::isinf(r) || r == 0) lm_raise(3, ERR_FPE);
    return r;
}

// One NaN among the four coordinates switches both comparisons from FPeq to double_eq.
bool point_eq_point(const Point* p, const Point* q) {
    if (std::isnan(p->x) || std::isnan(p->y) || std::isnan(q->x) || std::isnan(q->y))
        return double_eq(p->x, q->x) && double_eq(p->y, q->y);
    return FPeq(p->x, q->x) && FPeq(p->y, q->y);
}

// The x test comes first, so two equal points give INFINITY rather than 0; callers that need
// distinct points must check beforehand, as line_in does. Nearly level points give exactly 0, the
// value line_construct tests for.
double point_sl(const Point* p, const Point* q) {
    if (FPeq(p->x, q->x)) return INFINITY;
    if (FPeq(p->y, q->y)) return 0;
    return double_div(double_mi(p->y, q->y), double_mi(p->x, q->x));
}

// Writes the line through p with slope m as mx - y + C = 0, or as -x + p.x = 0 when m is infinite.
// Slope 2 through (1,3) gives {2,-1,1}.
void line_construct(LINE* l, const Point* p, double m) {
    if (std::isinf(m)) {
        l->A = -1;
        l->B = 0;
        l->C = p->x;
    } else if (m == 0) {
        l->A = 0;
        l->B = -1;
        l->C = p->y;
    } else {
        l->A = m;
        l->B = -1;
        l->C = double_mi(p->y, double_mul(m, p->x));
        if (l->C == 0) l->C = 0;  // never -0
    }
}

// Needs at least one point, since the first seeds all four limits, and must run after the points
// are filled in. A NaN coordinate makes the high limit NaN but leaves the low one to the other
// points.
void make_bound_box(POLYGON* poly) {
    double x1 = poly->p[0].x, x2 = x1, y1 = poly->p[0].y, y2 = y1;
    for (int i = 1; i < poly->npoints; i++) {
        x1 = ordered_min(x1, poly->p[i].x);
        x2 = ordered_max(x2, poly->p[i].x);
        y1 = ordered_min(y1, poly->p[i].y);
        y2 = ordered_max(y2, poly->p[i].y);
    }
    poly->bbox.low.x = x1;
    poly->bbox.high.x = x2;
    poly->bbox.low.y = y1;
    poly->bbox.high.y = y2;
}

// ---- decoders ---------------------------------------------------------------------------

namespace {

// White space of the POSIX character classes.
inline bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline const char* skip(const char* s) {
    while (blank(*s)) s++;
    return s;
}
void bad_text() { lm_raise(3, ERR_DATA_FORMAT); }

}  // namespace

void single_decode(const char* s, double* x, const char** stop, const char* type, const char* orig) {
    *x = float8in_internal(s, stop, type, orig);
}

// Reads "x,y" or "(x,y)". With a null stop the text must end after the pair; otherwise *stop is
// left at the first unread character for the caller to judge.
bool pair_decode(const char* s, double* x, double* y, const char** stop, const char* type, const char* orig) {
    s = skip(s);
    bool paren = *s == '(';
    if (paren) s++;
    *x = float8in_internal(s, &s, type, orig);
    // The step past the character happens even at the terminating zero, so this relies on bad_text
    // raising rather than returning.
    if (*s++ != ',') bad_text();
    *y = float8in_internal(s, &s, type, orig);
    if (paren) {
        if (*s++ != ')') bad_text();
        s = skip(s);
    }
    if (stop) *stop = s;
    else if (*s) bad_text();
    return true;
}

// Reads exactly npts pairs, with or without an outer bracket. "[" marks an open path and is
// refused unless opentype is set. p must have room for npts points.
bool path_decode(const char* s, bool opentype, int npts, Point* p, bool* isopen, const char** stop,
                 const char* type, const char* orig) {
    int depth = 0;
    s = skip(s);
    *isopen = *s == '[';
    if (*isopen) {
        if (!opentype) bad_text();
        depth++;
        s++;
    } else if (*s == '(') {
        // Decides whether the first "(" wraps the list or belongs to the first pair.
        // "((1,2),(3,4))" has a second one right behind it, and "(1,2,3,4)" has no other, so in
        // both it is a wrapper. In "(1,2),(3,4)" a later one exists, so s stays put and
        // pair_decode consumes it.
        const char* cp = skip(s + 1);
        if (*cp == '(') {
            depth++;
            s = cp;
        } else if (strrchr(s, '(') == s) {
            depth++;
            s = cp;
        }
    }
    for (int i = 0; i < npts; i++) {
        pair_decode(s, &p[i].x, &p[i].y, &s, type, orig);
        if (*s == ',') s++;
    }
    if (depth) {
        if (*s == ')' || (*isopen && *s == ']')) s = skip(s + 1);
        else bad_text();
    }
    if (stop) *stop = s;
    else if (*s) bad_text();
    return true;
}

// Expects s just past the "{" and the rest to be A,B,C and "}". Whether A and B are both zero is
// left to line_in.
bool line_decode(const char* s, const char* orig, LINE* l) {
    l->A = float8in_internal(s, &s, "line", orig);
    if (*s++ != ',') bad_text();
    l->B = float8in_internal(s, &s, "line", orig);
    if (*s++ != ',') bad_text();
    l->C = float8in_internal(s, &s, "line", orig);
    if (*s++ != '}') bad_text();
    s = skip(s);
    if (*s) bad_text();
    return true;
}

// n points written as pairs contain 2n - 1 delimiters, whatever the brackets: "(1,2),(3,4)" has 3
// and gives 2. An even count, including none, cannot form whole pairs and gives -1.
int pair_count(const char* s, char delim) {
    int k = 0;
    for (; *s; s++)
        if (*s == delim) k++;
    return k % 2 ? (k + 1) / 2 : -1;
}

// ---- encoders ---------------------------------------------------------------------------

void single_encode(double x, XString& out) {
    char buf[FLOAT8_TEXT_MAX + 8];
    int n = double_to_shortest_decimal_bufn(x, buf);
    out.append(buf, (size_t)n);
}

void pair_encode(double x, double y, XString& out) {
    single_encode(x, out);
    out += ",";
    single_encode(y, out);
}

// PATH_NONE writes the points without an outer bracket. The returned text belongs to the caller:
// text_result frees it, while text_desc_result hands it to the result cell.
char* path_encode(int kind, int npts, const Point* pt, int* len) {
    XString t;
    if (kind == PATH_OPEN) t += "[";
    else if (kind == PATH_CLOSED) t += "(";
    for (int i = 0; i < npts; i++) {
        if (i) t += ",";
        t += "(";
        pair_encode(pt[i].x, pt[i].y, t);
        t += ")";
    }
    if (kind == PATH_OPEN) t += "]";
    else if (kind == PATH_CLOSED) t += ")";
    if (len) *len = t.length;
    return t.tostr();
}

// ---- SQL-callable input ------------------------------------------------------------------

namespace {

// The argument text copied into a zeroed block of len + 2 bytes (it ends at
// its length or at an embedded zero byte); null for NULL, which the caller
// turns into a NULL result. A not-NULL out-of-line cell without data is NULL.
char* arg_text(SysFuncArgs* a) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return nullptr;
    const char* d = var_data(v);
    if (!d) return nullptr;
    char* t = (char*)mc_alloc0(curr_mem(), v->len + 2);
    memcpy(t, d, v->len);
    return t;
}

// True when the "(" at s is the last one of the text.
bool last_paren(const char* s) { return strrchr(s, '(') == s; }

}  // namespace

void point_in(SysFuncArgs* a, LMVar* r) {
    char* t = arg_text(a);
    if (!t) return SetNull(r);
    Point p;
    pair_decode(t, &p.x, &p.y, nullptr, "point", t);
    mc_free(t);
    SetData(r, &p, sizeof p);
}

void lseg_in(SysFuncArgs* a, LMVar* r) {
    char* t = arg_text(a);
    if (!t) return SetNull(r);
    LSEG l;
    bool isopen;
    // isopen is ignored, so square and round brackets give the same segment.
    path_decode(t, true, 2, l.p, &isopen, nullptr, "lseg", t);
    mc_free(t);
    SetData(r, &l, sizeof l);
}

void box_in(SysFuncArgs* a, LMVar* r) {
    char* t = arg_text(a);
    if (!t) return SetNull(r);
    BOX b;
    bool isopen;
    // Two points are decoded starting at high, so the second lands in low; this relies on low
    // directly following high in BOX.
    path_decode(t, false, 2, &b.high, &isopen, nullptr, "box", t);
    mc_free(t);
    // Each axis is ordered on its own, so any two opposite corners will do: "(1,5),(3,2)" becomes
    // high (3,5) and low (1,2). A NaN ends up in high.
    if (nan_less(b.high.x, b.low.x)) {
        double x = b.high.x;
        b.high.x = b.low.x;
        b.low.x = x;
    }
    if (nan_less(b.high.y, b.low.y)) {
        double y = b.high.y;
        b.high.y = b.low.y;
        b.low.y = y;
    }
    SetData(r, &b, sizeof b);
}

// Takes either the coefficients in braces or two points. "(1,3),(2,5)" has slope 2 and becomes
// {2,-1,1}.
void line_in(SysFuncArgs* a, LMVar* r) {
    char* t = arg_text(a);
    if (!t) return SetNull(r);
    const char* s = skip(t);
    LINE l;
    if (*s == '{') {
        line_decode(s + 1, t, &l);
        if (FPzero(l.A) && FPzero(l.B)) lm_raise(3, ERR_ST_LINE_ZORE);
    } else {
        Point p[2];
        bool isopen;
        path_decode(s, true, 2, p, &isopen, nullptr, "line", t);
        // Without this check, equal points would get an infinite slope and silently become a
        // vertical line.
        if (point_eq_point(&p[0], &p[1])) lm_raise(3, ERR_ST_LESG_N);
        line_construct(&l, &p[0], point_sl(&p[0], &p[1]));
    }
    SetData(r, &l, sizeof l);
}

void path_in(SysFuncArgs* a, LMVar* r) {
    char* t = arg_text(a);
    if (!t) return SetNull(r);
    int n = pair_count(t, ',');
    if (n < 1) lm_raise(3, ERR_DATA_FORMAT);
    const char* s = skip(t);
    int depth = 0;
    // A lone "(" encloses bare numbers, as in "(1,2,3,4)". It is consumed here, so path_decode
    // sees no bracket and leaves the ")" for the check after it.
    if (*s == '(' && last_paren(s)) {
        s++;
        depth++;
    }
    int64_t size = path_size(n);
    // Computed in 64 bits and checked before the size is narrowed for the allocation.
    if (16 * (int64_t)n > INT32_MAX || size > INT32_MAX) lm_raise(3, ERR_ST_PT_NUM);
    PATH* path = (PATH*)mc_alloc0(curr_mem(), (uint32_t)size);
    path->npoints = n;
    bool isopen;
    path_decode(s, true, n, path->p, &isopen, &s, "path", t);
    if (depth) {
        if (*s != ')') lm_raise(3, ERR_DATA_FORMAT);
        s = skip(s + 1);
    }
    // s points into t, so the remaining text must be checked before t is freed.
    if (*s) lm_raise(3, ERR_DATA_FORMAT);
    path->closed = !isopen;
    mc_free(t);
    // The result refers to the bytes of path, which is why path is not freed here.
    set_path_to_blob(path, r);
}

void poly_in(SysFuncArgs* a, LMVar* r) {
    char* t = arg_text(a);
    if (!t) return SetNull(r);
    int n = pair_count(t, ',');
    if (n < 1) lm_raise(3, ERR_DATA_FORMAT);
    int64_t size = poly_size(n);
    if (16 * (int64_t)n > INT32_MAX || size > INT32_MAX) lm_raise(3, ERR_ST_PT_NUM);
    POLYGON* poly = (POLYGON*)mc_alloc0(curr_mem(), (uint32_t)size);
    poly->npoints = n;
    bool isopen;
    // With opentype false, a "[" raises: a polygon has no open form.
    path_decode(t, false, n, poly->p, &isopen, nullptr, "polygon", t);
    make_bound_box(poly);
    mc_free(t);
    set_polygon_to_blob(poly, r);
}

// Accepts "<(x,y),r>", "((x,y),r)", "(x,y),r" and "x,y,r".
void circle_in(SysFuncArgs* a, LMVar* r) {
    char* t = arg_text(a);
    if (!t) return SetNull(r);
    const char* s = skip(t);
    int depth = 0;
    if (*s == '<') {
        s++;
        depth++;
    } else if (*s == '(') {
        // Only a second "(" makes the first one a wrapper. In "(1,2),3" it belongs to the centre,
        // so s is left on it for pair_decode.
        const char* cp = skip(s + 1);
        if (*cp == '(') {
            depth++;
            s = cp;
        }
    }
    CIRCLE c;
    pair_decode(s, &c.center.x, &c.center.y, &s, "circle", t);
    if (*s == ',') s++;
    c.radius = float8in_internal(s, &s, "circle", t);
    // A radius of zero is accepted.
    if (c.radius < 0) lm_raise(3, ERR_DATA_FORMAT);
    if (depth) {
        if (*s != ')' && *s != '>') lm_raise(3, ERR_DATA_FORMAT);
        s = skip(s + 1);
    }
    if (*s) lm_raise(3, ERR_DATA_FORMAT);
    mc_free(t);
    SetData(r, &c, sizeof c);
}

// ---- SQL-callable output -----------------------------------------------------------------

namespace {

// Takes over text and frees it, so the caller must not use it afterwards.
void text_result(LMVar* r, char* text, int n) {
    SetData(r, text, (uint32_t)n);
    mc_free(text);
}

// A text held by a new referenced descriptor that the cell owns.
void text_desc_result(LMVar* r, char* text, int n) {
    // Releases a descriptor the cell already owns before its pointer is overwritten; otherwise
    // nothing would refer to it any more.
    if ((r->flags2 & VAR_OWN_OBJ) && (r->flags & VAR_DESC)) ResetVar(r);
    char* d = (char*)mc_alloc0(curr_mem(), 16);
    d[0] = '*';
    uint32_t len = (uint32_t)n;
    memcpy(d + 4, &len, 4);
    // Stores the pointer itself, not the characters, so text must stay allocated as long as the
    // descriptor is in use.
    memcpy(d + 8, &text, sizeof text);
    r->value.ptr = d;
    r->len = 16;
    r->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    r->flags2 |= VAR_OWN_OBJ;
}

}  // namespace

void point_out(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    int n;
    char* t = path_encode(PATH_NONE, 1, (const Point*)geo_fixed(v, sizeof(Point)), &n);
    text_result(r, t, n);
}

void lseg_out(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    int n;
    char* t = path_encode(PATH_OPEN, 2, ((const LSEG*)geo_fixed(v, sizeof(LSEG)))->p, &n);
    text_result(r, t, n);
}

void box_out(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    int n;
    // Walks from high into low as two consecutive points, giving "(3,5),(1,2)", the order box_in
    // reads.
    char* t = path_encode(PATH_NONE, 2, &((const BOX*)geo_fixed(v, sizeof(BOX)))->high, &n);
    text_result(r, t, n);
}

// Writes the coefficients rather than two points, so line_in takes them back without recomputing a
// slope.
void line_out(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    const LINE* l = (const LINE*)geo_fixed(v, sizeof(LINE));
    XString t;
    t += "{";
    single_encode(l->A, t);
    t += ",";
    single_encode(l->B, t);
    t += ",";
    single_encode(l->C, t);
    t += "}";
    text_result(r, t.tostr(), t.length);
}

void circle_out(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    const CIRCLE* c = (const CIRCLE*)geo_fixed(v, sizeof(CIRCLE));
    XString t;
    t += "<(";
    pair_encode(c->center.x, c->center.y, t);
    t += "),";
    single_encode(c->radius, t);
    t += ">";
    text_result(r, t.tostr(), t.length);
}

void path_out(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    const PATH* p = path_of(v);
    int n;
    // The bracket is the only trace of the closed flag in the text: path_in reads "[" back as open
    // and everything else as closed.
    char* t = path_encode(p->closed ? PATH_CLOSED : PATH_OPEN, p->npoints, p->p, &n);
    text_desc_result(r, t, n);
}

void poly_out(SysFuncArgs* a, LMVar* r) {
    LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    const POLYGON* p = poly_of(v);
    int n;
    // The bounding box is not written; poly_in rebuilds it from the points.
    char* t = path_encode(PATH_CLOSED, p->npoints, p->p, &n);
    text_desc_result(r, t, n);
}
