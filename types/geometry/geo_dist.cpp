// Distances, closest points and intersections between shapes of different
// kinds: the closest-point routines (a point of one shape nearest to
// another), the `<->` distances and `##` closest points built on them, the
// crossing tests of a segment or line with a box, and the distances between
// paths and polygons. A smallest distance keeps the first candidate and
// takes a later one only when it is NaN-less, so NaN candidates lose.
#include <cmath>

#include "memory/inline.h"
#include "types/geometry/geo.h"
#include "types/geometry/geo_int.h"

namespace {

// The four edges of a box in the order the routines try them: left, top,
// bottom, right.
void box_edges(const BOX* b, LSEG e[4]) {
    e[0] = LSEG{{{b->low.x, b->low.y}, {b->low.x, b->high.y}}};
    e[1] = LSEG{{{b->high.x, b->high.y}, {b->low.x, b->high.y}}};
    e[2] = LSEG{{{b->low.x, b->low.y}, {b->high.x, b->low.y}}};
    e[3] = LSEG{{{b->high.x, b->high.y}, {b->high.x, b->low.y}}};
}

}  // namespace

// Drops a perpendicular from p and measures to where it meets the line. The slope of the line is
// -A/B, so the perpendicular has B/A, with the horizontal and vertical cases split off to avoid
// dividing by a near-zero A. For x - y = 0 and p (2,0), m is -1, the foot is (1,1) and the
// distance 1.414. r may be null, as in the other closest-point routines.
double line_closept_point(Point* r, const LINE* l, const Point* p) {
    double m = FPzero(l->A) ? INFINITY : FPzero(l->B) ? 0 : double_div(l->B, l->A);
    LINE q;
    line_construct(&q, p, m);
    Point c;
    // Without a meeting point there is no foot, so the distance is NaN and r gets p as a filler.
    // close_pl turns that NaN into NULL, while dist_pl and dist_lp return it.
    if (!line_interpt_line(&c, &q, l)) {
        if (r) *r = *p;
        return NAN;
    }
    if (r) *r = c;
    return point_dt(&c, p);
}

// A segment that does not cross the line lies on one side of it, where the distance changes
// steadily along the segment, so one of the two ends must be nearest.
double lseg_closept_line(Point* r, const LSEG* s, const LINE* l) {
    if (lseg_interpt_line(r, s, l)) return 0;
    double d0 = line_closept_point(nullptr, l, &s->p[0]);
    double d1 = line_closept_point(nullptr, l, &s->p[1]);
    // Equal distances, as for a segment parallel to the line, fall through to the second end; so
    // does a NaN in either distance.
    if (d0 < d1) {
        if (r) *r = s->p[0];
        return d0;
    }
    if (r) *r = s->p[1];
    return d1;
}

// Finds the point through a helper line that passes through p with the slope lseg_invsl gives:
// where it crosses the segment is the foot, else the end nearer to that line is taken.
double lseg_closept_point(Point* r, const LSEG* s, const Point* p) {
    LINE q;
    line_construct(&q, p, lseg_invsl(s));
    Point c;
    lseg_closept_line(&c, s, &q);
    if (r) *r = c;
    // The value of lseg_closept_line is dropped because it measures to the helper line, not to p.
    // For the segment (0,0),(4,0) and p (6,3) the helper is x = 6, the end (4,0) is 2 away from
    // it, but the true distance is 3.606.
    return point_dt(&c, p);
}

// If the segments do not cross, the shortest link touches an end of at least one of them, so
// trying the four ends is enough. The reported point lies on the segment "on", which is why
// swapping the arguments changes the point but not what is measured.
double lseg_closept_lseg(Point* r, const LSEG* on, const LSEG* to) {
    if (lseg_interpt_lseg(r, on, to)) return 0;
    Point c;
    double dist = lseg_closept_point(r, on, &to->p[0]);
    double d = lseg_closept_point(&c, on, &to->p[1]);
    if (nan_less(d, dist)) {
        dist = d;
        if (r) *r = c;
    }
    // From here the ends of "on" are the candidates, so the point found on the other segment is
    // not wanted and null is passed. Ties keep the earlier point: for (0,0),(4,0) against
    // (1,1),(3,1) the answer stays (1,0).
    d = lseg_closept_point(nullptr, to, &on->p[0]);
    if (nan_less(d, dist)) {
        dist = d;
        if (r) *r = on->p[0];
    }
    d = lseg_closept_point(nullptr, to, &on->p[1]);
    if (nan_less(d, dist)) {
        dist = d;
        if (r) *r = on->p[1];
    }
    return dist;
}

// A point inside or on the edge is its own closest point. Otherwise the nearest of the four edges
// decides: for the box (0,0),(2,2) and p (5,1) the left edge gives 5, top and bottom 3.162, and
// the right edge wins with 3 at (2,1).
double box_closept_point(Point* r, const BOX* b, const Point* p) {
    if (box_contain_point(b, p)) {
        if (r) *r = *p;
        return 0;
    }
    LSEG e[4];
    box_edges(b, e);
    Point c;
    double dist = lseg_closept_point(r, &e[0], p);
    for (int i = 1; i < 4; i++) {
        double d = lseg_closept_point(&c, &e[i], p);
        if (nan_less(d, dist)) {
            dist = d;
            if (r) *r = c;
        }
    }
    return dist;
}

// Goes from cheap to costly: bounding boxes, then ends, then edges. Overlapping bounding boxes
// alone prove nothing: the segment (1.5,4),(4,1.5) passes the corner of the box (0,0),(2,2)
// without meeting it.
bool box_interpt_lseg(Point* r, const BOX* b, const LSEG* s) {
    BOX sb;
    sb.low.x = ordered_min(s->p[0].x, s->p[1].x);
    sb.low.y = ordered_min(s->p[0].y, s->p[1].y);
    sb.high.x = ordered_max(s->p[0].x, s->p[1].x);
    sb.high.y = ordered_max(s->p[0].y, s->p[1].y);
    if (!box_ov(&sb, b)) return false;
    // r is written before the answer is known, so it holds a meaningful point only when true is
    // returned. It gets the point of the segment nearest to the centre of the box.
    if (r) {
        Point c;
        box_cn(&c, b);
        lseg_closept_point(r, s, &c);
    }
    // This catches a segment lying wholly inside the box, which crosses no edge. The edge loop
    // below is then left with segments whose two ends are both outside.
    if (box_contain_point(b, &s->p[0]) || box_contain_point(b, &s->p[1])) return true;
    LSEG e[4];
    box_edges(b, e);
    for (int i = 0; i < 4; i++)
        if (lseg_interpt_lseg(nullptr, &e[i], s)) return true;
    return false;
}

// The point comes from the segment when the two meet. Otherwise it lies on the box, since each
// edge is passed as the first segment of lseg_closept_lseg.
double box_closept_lseg(Point* r, const BOX* b, const LSEG* s) {
    if (box_interpt_lseg(r, b, s)) return 0;
    LSEG e[4];
    box_edges(b, e);
    Point c;
    double dist = lseg_closept_lseg(r, &e[0], s);
    for (int i = 1; i < 4; i++) {
        double d = lseg_closept_lseg(&c, &e[i], s);
        if (nan_less(d, dist)) {
            dist = d;
            if (r) *r = c;
        }
    }
    return dist;
}

// Walks the edges by their end point i. The edge ending at point 0 exists only in a closed path,
// where it starts at the last point: three points make three edges when closed and two when open.
// The flag is needed because the initial 0 would beat every real distance.
double dist_ppath_internal(const Point* p, const PATH* path) {
    double dist = 0;
    bool have = false;
    for (int i = 0; i < path->npoints; i++) {
        int j;
        if (i > 0) j = i - 1;
        else if (path->closed) j = path->npoints - 1;
        else continue;
        LSEG s{{path->p[j], path->p[i]}};
        double d = lseg_closept_point(nullptr, &s, p);
        if (!have || nan_less(d, dist)) dist = d;
        have = true;
    }
    return dist;
}

// A point for which point_inside gives non-zero is at distance 0. Otherwise the closing edge from
// last to first vertex supplies the starting distance, so no flag is needed, but at least one
// vertex must exist; poly_of ensures that for the handlers.
double dist_ppoly_internal(const Point* p, const POLYGON* g) {
    if (point_inside(p, g->npoints, g->p) != 0) return 0;
    LSEG s{{g->p[0], g->p[g->npoints - 1]}};
    double dist = lseg_closept_point(nullptr, &s, p);
    for (int i = 0; i + 1 < g->npoints; i++) {
        s = LSEG{{g->p[i], g->p[i + 1]}};
        double d = lseg_closept_point(nullptr, &s, p);
        if (nan_less(d, dist)) dist = d;
    }
    return dist;
}

// ---- handlers ------------------------------------------------------------------------------

namespace {

bool any_null(SysFuncArgs* a, int n, LMVar* r) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) {
            SetNull(r);
            return true;
        }
    return false;
}

const Point* P(SysFuncArgs* a, int i) { return (const Point*)geo_fixed(&a->args[i], sizeof(Point)); }
const LSEG* S(SysFuncArgs* a, int i) { return (const LSEG*)geo_fixed(&a->args[i], sizeof(LSEG)); }
const LINE* L(SysFuncArgs* a, int i) { return (const LINE*)geo_fixed(&a->args[i], sizeof(LINE)); }
const BOX* B(SysFuncArgs* a, int i) { return (const BOX*)geo_fixed(&a->args[i], sizeof(BOX)); }
const CIRCLE* C(SysFuncArgs* a, int i) { return (const CIRCLE*)geo_fixed(&a->args[i], sizeof(CIRCLE)); }

// A closest point, NULL when its distance is NaN.
void point_or_null(LMVar* r, double d, const Point& p) {
    if (std::isnan(d)) return SetNull(r);
    SetData(r, &p, sizeof p);
}

// The slope of a line as close_ls compares it.
double line_sl(const LINE* l) {
    // The order of the tests sets the special cases: a near-zero A means horizontal and gives 0, a
    // near-zero B means vertical and gives INFINITY. Otherwise x - y = 0 gives 1 / 1 = 1. close_ls
    // compares the result exactly with the slope of the segment and answers NULL when they match.
    if (FPzero(l->A)) return 0;
    if (FPzero(l->B)) return INFINITY;
    return l->A / -l->B;
}

// A centre inside the polygon has distance 0, so subtracting the radius goes negative and is
// raised to 0. A centre 5 away with radius 2 gives 3, and a NaN passes through.
double circle_poly_dist(const CIRCLE* c, const POLYGON* g) {
    double d = double_mi(dist_ppoly_internal(&c->center, g), c->radius);
    return d < 0 ? 0 : d;
}

}  // namespace

#define GEO_FN(name, n, ...)              \
    void name(SysFuncArgs* a, LMVar* r) { \
        if (any_null(a, n, r)) return;    \
        __VA_ARGS__;                      \
    }

// Handlers for both argument orders share one routine and differ only in the indexes. The dist_
// forms pass null for the point and hand back even a NaN, while the close_ forms turn it into
// NULL. inter_lb can do with the four edges alone, because a line is endless and cannot lie wholly
// inside a box.
GEO_FN(dist_pl, 2, set_r8(r, line_closept_point(nullptr, L(a, 1), P(a, 0))))
GEO_FN(dist_lp, 2, set_r8(r, line_closept_point(nullptr, L(a, 0), P(a, 1))))
GEO_FN(close_pl, 2, {
    Point c;
    double d = line_closept_point(&c, L(a, 1), P(a, 0));
    point_or_null(r, d, c);
})
GEO_FN(dist_ps, 2, set_r8(r, lseg_closept_point(nullptr, S(a, 1), P(a, 0))))
GEO_FN(dist_sp, 2, set_r8(r, lseg_closept_point(nullptr, S(a, 0), P(a, 1))))
GEO_FN(close_ps, 2, {
    Point c;
    double d = lseg_closept_point(&c, S(a, 1), P(a, 0));
    point_or_null(r, d, c);
})
GEO_FN(dist_pb, 2, set_r8(r, box_closept_point(nullptr, B(a, 1), P(a, 0))))
GEO_FN(dist_bp, 2, set_r8(r, box_closept_point(nullptr, B(a, 0), P(a, 1))))
GEO_FN(close_pb, 2, {
    Point c;
    double d = box_closept_point(&c, B(a, 1), P(a, 0));
    point_or_null(r, d, c);
})
GEO_FN(dist_sl, 2, set_r8(r, lseg_closept_line(nullptr, S(a, 0), L(a, 1))))
GEO_FN(dist_ls, 2, set_r8(r, lseg_closept_line(nullptr, S(a, 1), L(a, 0))))
GEO_FN(close_ls, 2, {
    const LINE* l = L(a, 0);
    const LSEG* s = S(a, 1);
    if (lseg_sl(s) == line_sl(l)) return SetNull(r);
    Point c;
    double d = lseg_closept_line(&c, s, l);
    point_or_null(r, d, c);
})
GEO_FN(lseg_distance, 2, set_r8(r, lseg_closept_lseg(nullptr, S(a, 0), S(a, 1))))
GEO_FN(close_lseg, 2, {
    const LSEG *s = S(a, 0), *t = S(a, 1);
    if (lseg_sl(s) == lseg_sl(t)) return SetNull(r);
    Point c;
    double d = lseg_closept_lseg(&c, t, s);
    point_or_null(r, d, c);
})
GEO_FN(dist_sb, 2, set_r8(r, box_closept_lseg(nullptr, B(a, 1), S(a, 0))))
GEO_FN(dist_bs, 2, set_r8(r, box_closept_lseg(nullptr, B(a, 0), S(a, 1))))
GEO_FN(close_sb, 2, {
    Point c;
    double d = box_closept_lseg(&c, B(a, 1), S(a, 0));
    point_or_null(r, d, c);
})
GEO_FN(inter_sb, 2, set_bool(r, box_interpt_lseg(nullptr, B(a, 1), S(a, 0))))
GEO_FN(inter_lb, 2, {
    const LINE* l = L(a, 0);
    const BOX* b = B(a, 1);
    LSEG e[4] = {
        {{{b->low.x, b->low.y}, {b->low.x, b->high.y}}},
        {{{b->high.x, b->high.y}, {b->low.x, b->high.y}}},
        {{{b->high.x, b->high.y}, {b->high.x, b->low.y}}},
        {{{b->low.x, b->low.y}, {b->high.x, b->low.y}}},
    };
    bool hit = false;
    for (int i = 0; i < 4 && !hit; i++) hit = lseg_interpt_line(nullptr, &e[i], l);
    set_bool(r, hit);
})
GEO_FN(dist_ppath, 2, set_r8(r, dist_ppath_internal(P(a, 0), path_of(&a->args[1]))))
GEO_FN(dist_pathp, 2, set_r8(r, dist_ppath_internal(P(a, 1), path_of(&a->args[0]))))
GEO_FN(path_distance, 2, {
    const PATH *p = path_of(&a->args[0]), *q = path_of(&a->args[1]);
    double dist = 0;
    bool have = false;
    for (int i = 0; i < p->npoints; i++) {
        // Each edge of one path is measured against each edge of the other: a closed path of three
        // points and an open one of four make 3 * 3 = 9 pairs. If either has no edge, as an open
        // path of one point, the answer is NULL.
        int iprev;
        if (i > 0) iprev = i - 1;
        else if (p->closed) iprev = p->npoints - 1;
        else continue;
        LSEG s{{p->p[iprev], p->p[i]}};
        for (int j = 0; j < q->npoints; j++) {
            int jprev;
            if (j > 0) jprev = j - 1;
            else if (q->closed) jprev = q->npoints - 1;
            else continue;
            LSEG t{{q->p[jprev], q->p[j]}};
            double d = lseg_closept_lseg(nullptr, &s, &t);
            if (!have || nan_less(d, dist)) dist = d;
            have = true;
        }
    }
    if (!have) return SetNull(r);
    set_r8(r, dist);
})
GEO_FN(dist_ppoly, 2, set_r8(r, dist_ppoly_internal(P(a, 0), poly_of(&a->args[1]))))
GEO_FN(dist_polyp, 2, set_r8(r, dist_ppoly_internal(P(a, 1), poly_of(&a->args[0]))))
GEO_FN(dist_cpoly, 2, set_r8(r, circle_poly_dist(C(a, 0), poly_of(&a->args[1]))))
GEO_FN(dist_polyc, 2, set_r8(r, circle_poly_dist(C(a, 1), poly_of(&a->args[0]))))
GEO_FN(poly_distance, 2, {
    const POLYGON *x = poly_of(&a->args[0]), *y = poly_of(&a->args[1]);
    if (box_ov(&x->bbox, &y->bbox) && poly_overlap_internal(x, y)) return set_r8(r, 0);
    double dist = 0;
    bool have = false;
    for (int i = 0; i < x->npoints; i++) {
        // A polygon is always closed, so vertex 0 pairs with the last one. These loops run only
        // after the overlap test has failed; that test compares the stored bounding boxes first to
        // spare the full check for polygons far apart.
        LSEG s{{x->p[i == 0 ? x->npoints - 1 : i - 1], x->p[i]}};
        for (int j = 0; j < y->npoints; j++) {
            LSEG t{{y->p[j == 0 ? y->npoints - 1 : j - 1], y->p[j]}};
            double d = lseg_closept_lseg(nullptr, &s, &t);
            if (!have || nan_less(d, dist)) dist = d;
            have = true;
        }
    }
    if (!have) return SetNull(r);
    set_r8(r, dist);
})
#undef GEO_FN
