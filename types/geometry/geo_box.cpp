// Boxes: position, overlap and containment tests (fuzzy), comparison by
// area, measures, intersection and bounding box, boxes from points,
// translation, rotation-scaling and division by a point, and the exact
// point-in-box test that containment of points rests on.
#include <cmath>

#include "memory/inline.h"
#include "types/geometry/geo.h"
#include "types/geometry/geo_int.h"

// Boxes overlap when their ranges meet on both axes. Touching boxes count, as do boxes up to the
// tolerance apart: x ranges 0 to 1 and 1.0000005 to 2 still meet. A NaN coordinate in either box
// makes one comparison false, and so the answer.
bool box_ov(const BOX* a, const BOX* b) {
    return FPle(a->low.x, b->high.x) && FPle(b->low.x, a->high.x) && FPle(a->low.y, b->high.y) &&
           FPle(b->low.y, a->high.y);
}

// a is the outer box and b the inner one; box_contained calls this with the arguments swapped.
// Shared edges are allowed, and b may stick out of a by up to the tolerance.
bool box_contain_box(const BOX* a, const BOX* b) {
    return FPge(a->high.x, b->high.x) && FPle(a->low.x, b->low.x) && FPge(a->high.y, b->high.y) &&
           FPle(a->low.y, b->low.y);
}

// The checked sum runs before the halving, so two coordinates of 1e308 overflow here although
// their midpoint would fit in a double.
void box_cn(Point* r, const BOX* a) {
    r->x = double_div(double_pl(a->high.x, a->low.x), 2.0);
    r->y = double_div(double_pl(a->high.y, a->low.y), 2.0);
}

// The ordering handlers box_lt to box_ge compare this product, so a 2 by 3 box equals a 1 by 6 box
// in box_eq, while box_same compares corners.
double box_ar(const BOX* a) { return double_mul(double_mi(a->high.x, a->low.x), double_mi(a->high.y, a->low.y)); }

// No tolerance here, but edges belong to the box: with corners (0,0) and (2,2), the point (2,1) is
// inside and (2.0000001,1) is not. A NaN coordinate gives false.
bool box_contain_point(const BOX* a, const Point* p) {
    return a->low.x <= p->x && p->x <= a->high.x && a->low.y <= p->y && p->y <= a->high.y;
}

// Each axis apart: a NaN coordinate always lands in high.
void box_construct(BOX* r, const Point* p, const Point* q) {
    // Sorting each axis separately means a corner of the result may be neither input point: (1,5)
    // and (3,2) give high (3,5) and low (1,2).
    auto axis = [](double u, double v, double& hi, double& lo) {
        if (!std::isnan(v) && (std::isnan(u) || u > v)) {
            hi = u;
            lo = v;
        } else {
            hi = v;
            lo = u;
        }
    };
    axis(p->x, q->x, r->high.x, r->low.x);
    axis(p->y, q->y, r->high.y, r->low.y);
}

namespace {

// Answers NULL as soon as one of the first n arguments is NULL, and returns true so that the
// handler stops before it reads a value.
bool any_null(SysFuncArgs* a, int n, LMVar* r) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) {
            SetNull(r);
            return true;
        }
    return false;
}

const BOX* B(SysFuncArgs* a, int i) { return (const BOX*)geo_fixed(&a->args[i], sizeof(BOX)); }
const Point* P(SysFuncArgs* a, int i) { return (const Point*)geo_fixed(&a->args[i], sizeof(Point)); }
const LSEG* S(SysFuncArgs* a, int i) { return (const LSEG*)geo_fixed(&a->args[i], sizeof(LSEG)); }

void box_result(LMVar* r, const BOX& b) { SetData(r, &b, sizeof b); }

}  // namespace

// The body is variadic because commas inside its braces would otherwise split it into several
// macro arguments. The NULL test has to stay ahead of the body, which reads its arguments
// unconditionally.
#define GEO_FN(name, n, ...)              \
    void name(SysFuncArgs* a, LMVar* r) { \
        if (any_null(a, n, r)) return;    \
        __VA_ARGS__;                      \
    }

// The plain position tests need a gap wider than the tolerance between facing edges. The "over"
// forms compare edges of the same side instead: box_overleft holds when the first box does not
// reach further right than the second, even if the two overlap.
GEO_FN(box_overlap, 2, set_bool(r, box_ov(B(a, 0), B(a, 1))))
GEO_FN(box_left, 2, set_bool(r, FPlt(B(a, 0)->high.x, B(a, 1)->low.x)))
GEO_FN(box_overleft, 2, set_bool(r, FPle(B(a, 0)->high.x, B(a, 1)->high.x)))
GEO_FN(box_right, 2, set_bool(r, FPgt(B(a, 0)->low.x, B(a, 1)->high.x)))
GEO_FN(box_overright, 2, set_bool(r, FPge(B(a, 0)->low.x, B(a, 1)->low.x)))
GEO_FN(box_below, 2, set_bool(r, FPlt(B(a, 0)->high.y, B(a, 1)->low.y)))
GEO_FN(box_overbelow, 2, set_bool(r, FPle(B(a, 0)->high.y, B(a, 1)->high.y)))
GEO_FN(box_above, 2, set_bool(r, FPgt(B(a, 0)->low.y, B(a, 1)->high.y)))
GEO_FN(box_overabove, 2, set_bool(r, FPge(B(a, 0)->low.y, B(a, 1)->low.y)))
GEO_FN(box_below_eq, 2, set_bool(r, FPle(B(a, 0)->high.y, B(a, 1)->low.y)))
GEO_FN(box_above_eq, 2, set_bool(r, FPge(B(a, 0)->low.y, B(a, 1)->high.y)))
GEO_FN(box_contain, 2, set_bool(r, box_contain_box(B(a, 0), B(a, 1))))
GEO_FN(box_contained, 2, set_bool(r, box_contain_box(B(a, 1), B(a, 0))))
GEO_FN(box_same, 2,
       set_bool(r, point_eq_point(&B(a, 0)->high, &B(a, 1)->high) && point_eq_point(&B(a, 0)->low, &B(a, 1)->low)))
GEO_FN(box_lt, 2, set_bool(r, FPlt(box_ar(B(a, 0)), box_ar(B(a, 1)))))
GEO_FN(box_gt, 2, set_bool(r, FPgt(box_ar(B(a, 0)), box_ar(B(a, 1)))))
GEO_FN(box_eq, 2, set_bool(r, FPeq(box_ar(B(a, 0)), box_ar(B(a, 1)))))
GEO_FN(box_le, 2, set_bool(r, FPle(box_ar(B(a, 0)), box_ar(B(a, 1)))))
GEO_FN(box_ge, 2, set_bool(r, FPge(box_ar(B(a, 0)), box_ar(B(a, 1)))))
GEO_FN(box_contain_pt, 2, set_bool(r, box_contain_point(B(a, 0), P(a, 1))))
GEO_FN(on_pb, 2, set_bool(r, box_contain_point(B(a, 1), P(a, 0))))
GEO_FN(on_sb, 2, set_bool(r, box_contain_point(B(a, 1), &S(a, 0)->p[0]) && box_contain_point(B(a, 1), &S(a, 0)->p[1])))
GEO_FN(box_area, 1, set_r8(r, box_ar(B(a, 0))))
GEO_FN(box_width, 1, set_r8(r, double_mi(B(a, 0)->high.x, B(a, 0)->low.x)))
GEO_FN(box_height, 1, set_r8(r, double_mi(B(a, 0)->high.y, B(a, 0)->low.y)))
GEO_FN(box_center, 1, {
    Point c;
    box_cn(&c, B(a, 0));
    SetData(r, &c, sizeof c);
})
GEO_FN(box_diagonal, 1, {
    LSEG s{{B(a, 0)->high, B(a, 0)->low}};
    SetData(r, &s, sizeof s);
})
GEO_FN(box_intersect, 2, {
    const BOX *x = B(a, 0), *y = B(a, 1);
    if (!box_ov(x, y)) return SetNull(r);
    BOX b;
    b.high.x = ordered_min(x->high.x, y->high.x);
    b.high.y = ordered_min(x->high.y, y->high.y);
    b.low.x = ordered_max(x->low.x, y->low.x);
    b.low.y = ordered_max(x->low.y, y->low.y);
    box_result(r, b);
})
GEO_FN(boxes_bound_box, 2, {
    const BOX *x = B(a, 0), *y = B(a, 1);
    BOX b;
    b.high.x = ordered_max(x->high.x, y->high.x);
    b.high.y = ordered_max(x->high.y, y->high.y);
    b.low.x = ordered_min(x->low.x, y->low.x);
    b.low.y = ordered_min(x->low.y, y->low.y);
    box_result(r, b);
})
GEO_FN(points_box, 2, {
    BOX b;
    box_construct(&b, P(a, 0), P(a, 1));
    box_result(r, b);
})
GEO_FN(point_box, 1, box_result(r, BOX{*P(a, 0), *P(a, 0)}))
GEO_FN(box_add, 2, {
    const BOX* x = B(a, 0);
    const Point* p = P(a, 1);
    box_result(r, BOX{{double_pl(x->high.x, p->x), double_pl(x->high.y, p->y)},
                      {double_pl(x->low.x, p->x), double_pl(x->low.y, p->y)}});
})
GEO_FN(box_sub, 2, {
    const BOX* x = B(a, 0);
    const Point* p = P(a, 1);
    box_result(r, BOX{{double_mi(x->high.x, p->x), double_mi(x->high.y, p->y)},
                      {double_mi(x->low.x, p->x), double_mi(x->low.y, p->y)}});
})
GEO_FN(box_mul, 2, {
    const BOX* x = B(a, 0);
    const Point* p = P(a, 1);
    auto mul = [](const Point& u, const Point& v) {
        // Multiplies the points as complex numbers, which rotates and scales: (2,1) times (0,1) is
        // (-1,2). A turn can swap which corner is higher, so box_construct must sort the products
        // again: the box (2,1),(0,0) times (0,1) becomes high (0,2), low (-1,0). Only these two
        // corners are turned, so at other angles the result need not cover the whole rotated box.
        return Point{double_mi(double_mul(u.x, v.x), double_mul(u.y, v.y)),
                     double_pl(double_mul(u.x, v.y), double_mul(u.y, v.x))};
    };
    Point h = mul(x->high, *p), l = mul(x->low, *p);
    BOX b;
    box_construct(&b, &h, &l);
    box_result(r, b);
})
GEO_FN(box_div, 2, {
    const BOX* x = B(a, 0);
    Point h, l;
    point_div_point(&h, &x->high, P(a, 1));
    point_div_point(&l, &x->low, P(a, 1));
    BOX b;
    box_construct(&b, &h, &l);
    box_result(r, b);
})
GEO_FN(box_distance, 2, {
    Point c, d;
    box_cn(&c, B(a, 0));
    box_cn(&d, B(a, 1));
    set_r8(r, lm_hypot(double_mi(c.x, d.x), double_mi(c.y, d.y)));
})
#undef GEO_FN
