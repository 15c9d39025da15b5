// Circles: position tests against another circle (fuzzy), sameness and
// comparison by area, containment and overlap, measures, translation and
// rotation-scaling by a point, distances to points and circles, and the
// conversions between circles, boxes and polygons.
#include <cmath>

#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/geometry/geo.h"
#include "types/geometry/geo_int.h"

namespace {

const double GEO_PI = 3.141592653589793;
const double GEO_2PI = 6.283185307179586;

bool any_null(SysFuncArgs* a, int n, LMVar* r) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) {
            SetNull(r);
            return true;
        }
    return false;
}

// These accessors go through geo_fixed, which raises 71 when the cell is not as long as the type
// asked for, so a handler never reads past a short value.
const CIRCLE* C(SysFuncArgs* a, int i) { return (const CIRCLE*)geo_fixed(&a->args[i], sizeof(CIRCLE)); }
const Point* P(SysFuncArgs* a, int i) { return (const Point*)geo_fixed(&a->args[i], sizeof(Point)); }
const BOX* B(SysFuncArgs* a, int i) { return (const BOX*)geo_fixed(&a->args[i], sizeof(BOX)); }

// The circle comparisons use this area, so their tolerance applies to the area and not to the
// radius. Radii 1 and 1.0000001 differ in area by about 6.3E-7 and count as equal. A NaN radius
// makes the area NaN, and then all six comparisons are false.
double area(const CIRCLE* c) { return double_mul(double_mul(c->radius, c->radius), GEO_PI); }

// Distance of the centres.
double cdist(const CIRCLE* a, const CIRCLE* b) { return point_dt(&a->center, &b->center); }

// a != b beyond the tolerance; false for a NaN.
bool FPne(double a, double b) { return a != b && std::fabs(a - b) > GEO_EPSILON; }

void circle_result(LMVar* r, const CIRCLE& c) { SetData(r, &c, sizeof c); }

// Negative distances are 0; a NaN stays.
double clamp0(double d) { return d < 0 ? 0 : d; }

}  // namespace

// The centre is the plain mean of the vertices, not the centroid of the surface, so a vertex
// listed twice weighs twice. The square (0,0),(2,0),(2,2),(0,2) sums to 4 on each axis, giving
// centre (1,1) and radius 1.414. With no points the division by npoints would raise 5; the
// handlers get their polygon from poly_of, which guarantees at least one.
void poly_to_circle(CIRCLE* r, const POLYGON* g) {
    double sx = 0, sy = 0;
    for (int i = 0; i < g->npoints; i++) {
        sx = double_pl(sx, g->p[i].x);
        sy = double_pl(sy, g->p[i].y);
    }
    r->center.x = double_div(sx, g->npoints);
    r->center.y = double_div(sy, g->npoints);
    // A second pass is needed because the radius is the mean distance of the vertices from the
    // finished centre.
    double s = 0;
    for (int i = 0; i < g->npoints; i++) s = double_pl(s, point_dt(&g->p[i], &r->center));
    r->radius = double_div(s, g->npoints);
}

// The body is pasted into a void function, so it can leave early with a return.
#define GEO_FN(name, n, ...)              \
    void name(SysFuncArgs* a, LMVar* r) { \
        if (any_null(a, n, r)) return;    \
        __VA_ARGS__;                      \
    }

// Position tests work on the extremes centre plus or minus radius: centre x 1 with radius 2
// reaches from -1 to 3. circle_same handles two NaN radii itself, since FPeq never finds NaN
// equal. Overlap and containment compare the distance of the centres with the sum or difference of
// the radii: centres 5 apart with radii 2 and 3 overlap by touching, and radii 7 and 2 just
// contain. The tests of a point against a circle have no tolerance but include the rim.
GEO_FN(cr_circle, 2, circle_result(r, CIRCLE{*P(a, 0), a->args[1].value.r8}))
GEO_FN(circle_to_circle, 1, circle_result(r, *C(a, 0)))
GEO_FN(circle_same, 2, {
    const CIRCLE *x = C(a, 0), *y = C(a, 1);
    bool radii = (std::isnan(x->radius) && std::isnan(y->radius)) || FPeq(x->radius, y->radius);
    set_bool(r, radii && point_eq_point(&x->center, &y->center));
})
GEO_FN(circle_left, 2,
       set_bool(r, FPlt(double_pl(C(a, 0)->center.x, C(a, 0)->radius), double_mi(C(a, 1)->center.x, C(a, 1)->radius))))
GEO_FN(circle_overleft, 2,
       set_bool(r, FPle(double_pl(C(a, 0)->center.x, C(a, 0)->radius), double_pl(C(a, 1)->center.x, C(a, 1)->radius))))
GEO_FN(circle_right, 2,
       set_bool(r, FPgt(double_mi(C(a, 0)->center.x, C(a, 0)->radius), double_pl(C(a, 1)->center.x, C(a, 1)->radius))))
GEO_FN(circle_overright, 2,
       set_bool(r, FPge(double_mi(C(a, 0)->center.x, C(a, 0)->radius), double_mi(C(a, 1)->center.x, C(a, 1)->radius))))
GEO_FN(circle_below, 2,
       set_bool(r, FPlt(double_pl(C(a, 0)->center.y, C(a, 0)->radius), double_mi(C(a, 1)->center.y, C(a, 1)->radius))))
GEO_FN(circle_above, 2,
       set_bool(r, FPgt(double_mi(C(a, 0)->center.y, C(a, 0)->radius), double_pl(C(a, 1)->center.y, C(a, 1)->radius))))
GEO_FN(circle_overbelow, 2,
       set_bool(r, FPle(double_pl(C(a, 0)->center.y, C(a, 0)->radius), double_pl(C(a, 1)->center.y, C(a, 1)->radius))))
GEO_FN(circle_overabove, 2,
       set_bool(r, FPge(double_mi(C(a, 0)->center.y, C(a, 0)->radius), double_mi(C(a, 1)->center.y, C(a, 1)->radius))))
GEO_FN(circle_eq, 2, set_bool(r, FPeq(area(C(a, 0)), area(C(a, 1)))))
GEO_FN(circle_ne, 2, set_bool(r, FPne(area(C(a, 0)), area(C(a, 1)))))
GEO_FN(circle_lt, 2, set_bool(r, FPlt(area(C(a, 0)), area(C(a, 1)))))
GEO_FN(circle_gt, 2, set_bool(r, FPgt(area(C(a, 0)), area(C(a, 1)))))
GEO_FN(circle_le, 2, set_bool(r, FPle(area(C(a, 0)), area(C(a, 1)))))
GEO_FN(circle_ge, 2, set_bool(r, FPge(area(C(a, 0)), area(C(a, 1)))))
GEO_FN(circle_overlap, 2, set_bool(r, FPle(cdist(C(a, 0), C(a, 1)), double_pl(C(a, 0)->radius, C(a, 1)->radius))))
GEO_FN(circle_contain, 2, set_bool(r, FPle(cdist(C(a, 0), C(a, 1)), double_mi(C(a, 0)->radius, C(a, 1)->radius))))
GEO_FN(circle_contained, 2, set_bool(r, FPle(cdist(C(a, 0), C(a, 1)), double_mi(C(a, 1)->radius, C(a, 0)->radius))))
GEO_FN(circle_contain_pt, 2, set_bool(r, point_dt(&C(a, 0)->center, P(a, 1)) <= C(a, 0)->radius))
GEO_FN(pt_contained_circle, 2, set_bool(r, point_dt(&C(a, 1)->center, P(a, 0)) <= C(a, 1)->radius))
GEO_FN(circle_distance, 2,
       set_r8(r, clamp0(double_mi(cdist(C(a, 0), C(a, 1)), double_pl(C(a, 0)->radius, C(a, 1)->radius)))))
GEO_FN(dist_pc, 2, set_r8(r, clamp0(double_mi(point_dt(P(a, 0), &C(a, 1)->center), C(a, 1)->radius))))
GEO_FN(dist_cpoint, 2, set_r8(r, clamp0(double_mi(point_dt(P(a, 1), &C(a, 0)->center), C(a, 0)->radius))))
GEO_FN(circle_add_pt, 2, {
    // Translation moves the centre and keeps the radius. circle_mul_pt below treats the point as a
    // complex number, so the centre is rotated and scaled and the radius grows by the length of
    // the point: a radius of 2 times (3,4) becomes 10. circle_div_pt reverses this by dividing by
    // the same length.
    const CIRCLE* c = C(a, 0);
    const Point* p = P(a, 1);
    circle_result(r, CIRCLE{{double_pl(c->center.x, p->x), double_pl(c->center.y, p->y)}, c->radius});
})
GEO_FN(circle_sub_pt, 2, {
    const CIRCLE* c = C(a, 0);
    const Point* p = P(a, 1);
    circle_result(r, CIRCLE{{double_mi(c->center.x, p->x), double_mi(c->center.y, p->y)}, c->radius});
})
GEO_FN(circle_mul_pt, 2, {
    const CIRCLE* c = C(a, 0);
    const Point* p = P(a, 1);
    CIRCLE o;
    o.center.x = double_mi(double_mul(c->center.x, p->x), double_mul(c->center.y, p->y));
    o.center.y = double_pl(double_mul(c->center.x, p->y), double_mul(c->center.y, p->x));
    o.radius = double_mul(c->radius, lm_hypot(p->x, p->y));
    circle_result(r, o);
})
GEO_FN(circle_div_pt, 2, {
    const CIRCLE* c = C(a, 0);
    const Point* p = P(a, 1);
    CIRCLE o;
    point_div_point(&o.center, &c->center, p);
    o.radius = double_div(c->radius, lm_hypot(p->x, p->y));
    circle_result(r, o);
})
GEO_FN(circle_area, 1, set_r8(r, area(C(a, 0))))
GEO_FN(circle_diameter, 1, set_r8(r, double_mul(C(a, 0)->radius, 2.0)))
GEO_FN(circle_radius, 1, set_r8(r, C(a, 0)->radius))
GEO_FN(circle_center, 1, SetData(r, &C(a, 0)->center, sizeof(Point)))
GEO_FN(circle_box, 1, {
    const CIRCLE* c = C(a, 0);
    // Dividing by the square root of two gives half the side of the inscribed square, whose
    // corners lie on the circle: radius 2 gives about 1.414. box_circle goes the other way,
    // through the corners of the box, so converting there and back restores the circle up to
    // rounding.
    double d = double_div(c->radius, 1.4142135623730951);
    BOX b{{double_pl(c->center.x, d), double_pl(c->center.y, d)}, {double_mi(c->center.x, d), double_mi(c->center.y, d)}};
    SetData(r, &b, sizeof b);
})
GEO_FN(box_circle, 1, {
    const BOX* b = B(a, 0);
    CIRCLE c;
    c.center.x = double_div(double_pl(b->high.x, b->low.x), 2.0);
    c.center.y = double_div(double_pl(b->high.y, b->low.y), 2.0);
    c.radius = lm_hypot(double_mi(c.center.x, b->high.x), double_mi(c.center.y, b->high.y));
    circle_result(r, c);
})
GEO_FN(circle_poly, 2, {
    int64_t n = a->args[0].value.i4;
    const CIRCLE* c = C(a, 1);
    if (FPzero(c->radius)) lm_raise(3, ERR_ST_C_N_P);
    if (n < 2) lm_raise(3, ERR_ST_2_POINT);
    if (16 * n > INT32_MAX || poly_size(n) > INT32_MAX) lm_raise(3, ERR_ST_PT_NUM);
    POLYGON* g = (POLYGON*)mc_alloc0(curr_mem(), (uint32_t)poly_size(n));
    g->npoints = (int32_t)n;
    double step = double_div(GEO_2PI, (double)n);
    for (int64_t i = 0; i < n; i++) {
        // Taking the angle from i, and not by adding step repeatedly, keeps rounding errors from
        // piling up around the circle. By now the checks have refused a radius within the
        // tolerance of zero, fewer than two points, and a count whose value would exceed INT32_MAX
        // bytes; n is 64 bits wide so that 16 * n cannot overflow in that check.
        double ang = double_mul(step, (double)i);
        // The minus sign starts the polygon at the leftmost point and runs it clockwise: for the
        // unit circle at the origin and n = 4 the vertices are (-1,0), (0,1), (1,0), (0,-1), up to
        // rounding. The bounding box can only be computed once the vertices are filled in, and it
        // must be set before the value is handed over, because other routines read it from the
        // polygon.
        g->p[i].x = double_mi(c->center.x, double_mul(c->radius, std::cos(ang)));
        g->p[i].y = double_pl(c->center.y, double_mul(c->radius, std::sin(ang)));
    }
    make_bound_box(g);
    set_polygon_to_blob(g, r);
})
GEO_FN(poly_circle, 1, {
    CIRCLE c;
    poly_to_circle(&c, poly_of(&a->args[0]));
    circle_result(r, c);
})
GEO_FN(poly_center, 1, {
    CIRCLE c;
    poly_to_circle(&c, poly_of(&a->args[0]));
    SetData(r, &c.center, sizeof c.center);
})
// POLYGON(c): the 12-gon of the circle.
GEO_FN(circle_poly_one, 1, {
    LMVar cells[2] = {};
    set_i4(&cells[0], 12);
    cells[1] = a->args[0];
    cells[1].flags2 &= (uint8_t)~VAR_OWN_OBJ;
    cells[1].buf = nullptr;
    cells[1].buf_size = 0;
    SysFuncArgs two{2, nullptr, cells};
    circle_poly(&two, r);
})
#undef GEO_FN
