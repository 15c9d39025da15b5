// Points, segments and lines: their SQL operators and functions, and the
// relations between them that boxes, polygons and distances build on (line
// crossing, point on a line, point on a segment, segment across a line or a
// segment). Comparisons are fuzzy (tolerance 1.0E-6) and all arithmetic is
// checked (4 on overflow or underflow, 5 on division by zero).
#include <cmath>
#include <cstring>

#include "memory/inline.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/geometry/geo.h"
#include "types/geometry/geo_int.h"

// ---- kernels -----------------------------------------------------------------------------

double point_dt(const Point* p, const Point* q) { return lm_hypot(double_mi(p->x, q->x), double_mi(p->y, q->y)); }

// Ends with the same x, equal ends included, give INFINITY, which line_construct turns into a
// vertical line.
double lseg_sl(const LSEG* s) { return point_sl(&s->p[0], &s->p[1]); }

// Slope of a perpendicular to the segment, the negative reciprocal of lseg_sl; the sign comes from
// taking the y difference in the opposite order. For (0,0)-(2,4) it is (0-2)/(4-0) = -0.5, against
// a slope of 2. The early returns keep a zero y difference out of double_div.
double lseg_invsl(const LSEG* s) {
    if (FPeq(s->p[0].x, s->p[1].x)) return 0;
    if (FPeq(s->p[0].y, s->p[1].y)) return INFINITY;
    return double_div(double_mi(s->p[0].x, s->p[1].x), double_mi(s->p[1].y, s->p[0].y));
}

// Divides the points as complex numbers: p times the conjugate of q, over the squared length of q.
// (3,4)/(0,1) has d = 1 and gives (4,-3). A q of (0,0) raises division by zero in double_div.
void point_div_point(Point* r, const Point* p, const Point* q) {
    double d = double_pl(double_mul(q->x, q->x), double_mul(q->y, q->y));
    double x = double_div(double_pl(double_mul(p->x, q->x), double_mul(p->y, q->y)), d);
    double y = double_div(double_mi(double_mul(p->y, q->x), double_mul(p->x, q->y)), d);
    // Stored only after both parts are computed, so r may be the same point as p or q.
    r->x = x;
    r->y = y;
}

// Solves the two equations Ax + By + C = 0, dividing by the B of whichever line is not vertical.
// For {1,-1,0} and {-1,-1,2}, x = -2/-2 = 1 and y = 1. Parallel lines return false, and so do
// coincident ones. r may be null when only the answer matters.
bool line_interpt_line(Point* r, const LINE* l, const LINE* m) {
    double x, y;
    if (!FPzero(l->B)) {
        // Scales l to m's B and compares the A values; equal means the same direction. Leaving
        // here also keeps the denominator below from being zero.
        if (FPeq(m->A, double_mul(l->A, double_div(m->B, l->B)))) return false;
        x = double_div(double_mi(double_mul(l->B, m->C), double_mul(m->B, l->C)),
                       double_mi(double_mul(l->A, m->B), double_mul(m->A, l->B)));
        y = -double_div(double_pl(double_mul(l->A, x), l->C), l->B);
    } else if (!FPzero(m->B)) {
        if (FPeq(l->A, double_mul(m->A, double_div(l->B, m->B)))) return false;
        x = double_div(double_mi(double_mul(m->B, l->C), double_mul(l->B, m->C)),
                       double_mi(double_mul(m->A, l->B), double_mul(l->A, m->B)));
        y = -double_div(double_pl(double_mul(m->A, x), m->C), m->B);
    } else {
        return false;
    }
    // Turns -0 into 0, since the two compare equal but would print differently.
    if (x == 0) x = 0;
    if (y == 0) y = 0;
    if (r) *r = Point{x, y};
    return true;
}

bool line_contain_point(const LINE* l, const Point* p) {
    return FPzero(double_pl(double_pl(double_mul(l->A, p->x), double_mul(l->B, p->y)), l->C));
}

// The distances to both ends add up to the length only for a point between them. On (0,0)-(4,0),
// the point (1,0) gives 1 + 3 = 4, while (2,1) gives about 4.47.
bool lseg_contain_point(const LSEG* s, const Point* p) {
    return FPeq(point_dt(p, &s->p[0]) + point_dt(p, &s->p[1]), point_dt(&s->p[0], &s->p[1]));
}

// Intersects the line that carries the segment, then checks that the crossing lies within the
// segment. A segment parallel to the line, even one lying on it, reports no crossing.
bool lseg_interpt_line(Point* r, const LSEG* s, const LINE* line) {
    LINE tmp;
    line_construct(&tmp, &s->p[0], lseg_sl(s));
    Point pt;
    if (!line_interpt_line(&pt, &tmp, line)) return false;
    if (!lseg_contain_point(s, &pt)) return false;
    if (r) {
        // A crossing within tolerance of an end is returned as that exact end, so rounding from
        // the division does not leak into the result.
        if (point_eq_point(&s->p[0], &pt)) *r = s->p[0];
        else if (point_eq_point(&s->p[1], &pt)) *r = s->p[1];
        else *r = pt;
    }
    return true;
}

// Crosses s with the line carrying t, then checks that the point is also on t. Only the ends of s
// are snapped to, and collinear overlapping segments count as not crossing.
bool lseg_interpt_lseg(Point* r, const LSEG* s, const LSEG* t) {
    LINE tmp;
    line_construct(&tmp, &t->p[0], lseg_sl(t));
    Point pt;
    if (!lseg_interpt_line(&pt, s, &tmp)) return false;
    if (!lseg_contain_point(t, &pt)) return false;
    if (r) *r = pt;
    return true;
}

bool line_eq_line(const LINE* l, const LINE* m) {
    if (std::isnan(l->A) || std::isnan(l->B) || std::isnan(l->C) || std::isnan(m->A) || std::isnan(m->B) ||
        std::isnan(m->C))
        return double_eq(l->A, m->A) && double_eq(l->B, m->B) && double_eq(l->C, m->C);
    // The same line can have proportional coefficients, so m is scaled by k before comparing.
    // {1,-1,2} and {2,-2,4} give k = 0.5 and are equal. k is taken from a coefficient of m that is
    // not zero, or is 1 when there is none.
    double k;
    if (!FPzero(m->A)) k = l->A / m->A;
    else if (FPzero(m->B)) k = !FPzero(m->C) ? l->C / m->C : 1.0;
    else k = l->B / m->B;
    return FPeq(l->A, double_mul(k, m->A)) && FPeq(l->B, double_mul(k, m->B)) && FPeq(l->C, double_mul(k, m->C));
}

// Perpendicular means A1*A2 + B1*B2 = 0, tested as a quotient of -1. The zero cases come first so
// that the quotient never divides by a zero B.
bool line_perp_line(const LINE* l, const LINE* m) {
    if (FPzero(l->A)) return FPzero(m->B);
    if (FPzero(m->A)) return FPzero(l->B);
    // Neither A is zero from here on, so a vertical line on either side yields false.
    if (FPzero(l->B)) return FPzero(m->A);
    if (FPzero(m->B)) return FPzero(l->A);
    return FPeq(double_div(double_mul(l->A, m->A), double_mul(l->B, m->B)), -1.0);
}

// Crossing lines are at distance 0. For parallel ones, k brings m to the scale of l so that the C
// values can be compared: {1,-1,0} and {2,-2,4} give k = 0.5 and |0 - 2| / sqrt(2), about 1.414.
double line_dist_line(const LINE* l, const LINE* m) {
    if (line_interpt_line(nullptr, l, m)) return 0;
    double k;
    if (!FPzero(l->A) && !std::isnan(l->A) && !FPzero(m->A) && !std::isnan(m->A)) k = l->A / m->A;
    else if (!FPzero(l->B) && !std::isnan(l->B) && !FPzero(m->B) && !std::isnan(m->B)) k = l->B / m->B;
    else k = 1.0;
    return double_div(std::fabs(double_mi(l->C, double_mul(k, m->C))), lm_hypot(l->A, l->B));
}

// ---- handlers ----------------------------------------------------------------------------

namespace {

// Sets the result to NULL and returns true at the first NULL argument; the handler must then
// return without reading its arguments.
bool any_null(SysFuncArgs* a, int n, LMVar* r) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) {
            SetNull(r);
            return true;
        }
    return false;
}

// These accessors raise a data format error if the cell's length is not the size of the type. The
// pointer may lead into the cell itself, so it must not be freed or written through.
const Point* P(SysFuncArgs* a, int i) { return (const Point*)geo_fixed(&a->args[i], sizeof(Point)); }
const LSEG* S(SysFuncArgs* a, int i) { return (const LSEG*)geo_fixed(&a->args[i], sizeof(LSEG)); }
const LINE* L(SysFuncArgs* a, int i) { return (const LINE*)geo_fixed(&a->args[i], sizeof(LINE)); }

void point_result(LMVar* r, double x, double y) {
    Point p{x, y};
    SetData(r, &p, sizeof p);
}

}  // namespace

// Defines a handler that yields NULL if one of its first n arguments is NULL. The body is variadic
// because its commas, as in a two-pointer declaration, would otherwise split it into several macro
// arguments.
#define GEO_BIN(name, n, ...)             \
    void name(SysFuncArgs* a, LMVar* r) { \
        if (any_null(a, n, r)) return;    \
        __VA_ARGS__;                      \
    }

GEO_BIN(construct_point, 2, point_result(r, a->args[0].value.r8, a->args[1].value.r8))
GEO_BIN(point_add, 2, point_result(r, double_pl(P(a, 0)->x, P(a, 1)->x), double_pl(P(a, 0)->y, P(a, 1)->y)))
GEO_BIN(point_sub, 2, point_result(r, double_mi(P(a, 0)->x, P(a, 1)->x), double_mi(P(a, 0)->y, P(a, 1)->y)))
GEO_BIN(point_mul, 2, {
    const Point *p = P(a, 0), *q = P(a, 1);
    // Complex product: (1,2) times (3,4) is (3-8, 4+6) = (-5,10).
    double x = double_mi(double_mul(p->x, q->x), double_mul(p->y, q->y));
    double y = double_pl(double_mul(p->x, q->y), double_mul(p->y, q->x));
    point_result(r, x, y);
})
GEO_BIN(point_div, 2, {
    Point res;
    point_div_point(&res, P(a, 0), P(a, 1));
    SetData(r, &res, sizeof res);
})
GEO_BIN(point_distance, 2, set_r8(r, point_dt(P(a, 0), P(a, 1))))
GEO_BIN(point_eq, 2, set_bool(r, point_eq_point(P(a, 0), P(a, 1))))
GEO_BIN(point_ne, 2, set_bool(r, !point_eq_point(P(a, 0), P(a, 1))))
GEO_BIN(point_left, 2, set_bool(r, FPlt(P(a, 0)->x, P(a, 1)->x)))
GEO_BIN(point_right, 2, set_bool(r, FPgt(P(a, 0)->x, P(a, 1)->x)))
GEO_BIN(point_above, 2, set_bool(r, FPgt(P(a, 0)->y, P(a, 1)->y)))
GEO_BIN(point_below, 2, set_bool(r, FPlt(P(a, 0)->y, P(a, 1)->y)))
GEO_BIN(point_vert, 2, set_bool(r, FPeq(P(a, 0)->x, P(a, 1)->x)))
GEO_BIN(point_horiz, 2, set_bool(r, FPeq(P(a, 0)->y, P(a, 1)->y)))
GEO_BIN(point_slope, 2, set_r8(r, point_sl(P(a, 0), P(a, 1))))
GEO_BIN(lseg_construct, 2, {
    // The order of the ends is kept, and lseg_eq depends on it: the same segment reversed is not
    // equal. Equal ends are accepted here, unlike in line_construct_pp.
    LSEG s{{*P(a, 0), *P(a, 1)}};
    SetData(r, &s, sizeof s);
})
GEO_BIN(lseg_center, 1, {
    const LSEG* s = S(a, 0);
    point_result(r, double_div(double_pl(s->p[0].x, s->p[1].x), 2.0), double_div(double_pl(s->p[0].y, s->p[1].y), 2.0));
})
GEO_BIN(lseg_length, 1, set_r8(r, point_dt(&S(a, 0)->p[0], &S(a, 0)->p[1])))
GEO_BIN(lseg_eq, 2,
        set_bool(r, point_eq_point(&S(a, 0)->p[0], &S(a, 1)->p[0]) && point_eq_point(&S(a, 0)->p[1], &S(a, 1)->p[1])))
GEO_BIN(lseg_ne, 2,
        set_bool(r, !(point_eq_point(&S(a, 0)->p[0], &S(a, 1)->p[0]) && point_eq_point(&S(a, 0)->p[1], &S(a, 1)->p[1]))))
GEO_BIN(lseg_lt, 2, set_bool(r, FPlt(point_dt(&S(a, 0)->p[0], &S(a, 0)->p[1]), point_dt(&S(a, 1)->p[0], &S(a, 1)->p[1]))))
GEO_BIN(lseg_le, 2, set_bool(r, FPle(point_dt(&S(a, 0)->p[0], &S(a, 0)->p[1]), point_dt(&S(a, 1)->p[0], &S(a, 1)->p[1]))))
GEO_BIN(lseg_gt, 2, set_bool(r, FPgt(point_dt(&S(a, 0)->p[0], &S(a, 0)->p[1]), point_dt(&S(a, 1)->p[0], &S(a, 1)->p[1]))))
GEO_BIN(lseg_ge, 2, set_bool(r, FPge(point_dt(&S(a, 0)->p[0], &S(a, 0)->p[1]), point_dt(&S(a, 1)->p[0], &S(a, 1)->p[1]))))
GEO_BIN(lseg_perp, 2, set_bool(r, FPeq(lseg_sl(S(a, 0)), lseg_invsl(S(a, 1)))))
GEO_BIN(lseg_parallel, 2, set_bool(r, FPeq(lseg_sl(S(a, 0)), lseg_sl(S(a, 1)))))
GEO_BIN(lseg_vertical, 1, set_bool(r, FPeq(S(a, 0)->p[0].x, S(a, 0)->p[1].x)))
GEO_BIN(lseg_horizontal, 1, set_bool(r, FPeq(S(a, 0)->p[0].y, S(a, 0)->p[1].y)))
GEO_BIN(lseg_intersect, 2, set_bool(r, lseg_interpt_lseg(nullptr, S(a, 0), S(a, 1))))
GEO_BIN(lseg_interpt, 2, {
    Point p;
    if (!lseg_interpt_lseg(&p, S(a, 0), S(a, 1))) return SetNull(r);
    SetData(r, &p, sizeof p);
})
GEO_BIN(line_construct_pp, 2, {
    const Point *p = P(a, 0), *q = P(a, 1);
    if (point_eq_point(p, q)) lm_raise(3, ERR_ST_LESG_N);
    LINE l;
    line_construct(&l, p, point_sl(p, q));
    SetData(r, &l, sizeof l);
})
GEO_BIN(line_eq, 2, set_bool(r, line_eq_line(L(a, 0), L(a, 1))))
GEO_BIN(line_intersect, 2, set_bool(r, line_interpt_line(nullptr, L(a, 0), L(a, 1))))
GEO_BIN(line_parallel, 2, set_bool(r, !line_interpt_line(nullptr, L(a, 0), L(a, 1))))
GEO_BIN(line_perp, 2, set_bool(r, line_perp_line(L(a, 0), L(a, 1))))
GEO_BIN(line_vertical, 1, set_bool(r, FPzero(L(a, 0)->B)))
GEO_BIN(line_horizontal, 1, set_bool(r, FPzero(L(a, 0)->A)))
GEO_BIN(line_interpt, 2, {
    Point p;
    // Parallel and coincident lines have no single crossing point, so the result is NULL.
    if (!line_interpt_line(&p, L(a, 0), L(a, 1))) return SetNull(r);
    SetData(r, &p, sizeof p);
})
GEO_BIN(line_distance, 2, set_r8(r, line_dist_line(L(a, 0), L(a, 1))))
GEO_BIN(on_pl, 2, set_bool(r, line_contain_point(L(a, 1), P(a, 0))))
GEO_BIN(on_sl, 2, set_bool(r, line_contain_point(L(a, 1), &S(a, 0)->p[0]) && line_contain_point(L(a, 1), &S(a, 0)->p[1])))
GEO_BIN(on_ps, 2, set_bool(r, lseg_contain_point(S(a, 1), P(a, 0))))
GEO_BIN(inter_sl, 2, set_bool(r, lseg_interpt_line(nullptr, S(a, 0), L(a, 1))))
#undef GEO_BIN
