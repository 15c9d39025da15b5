// Paths and polygons: the winding test (point_inside over lseg_crossing),
// point on a path, the polygon relations (bounding-box position, sameness up
// to rotation and direction, overlap, containment), path measures and
// arithmetic with a point, concatenation, crossing of two paths and the
// conversions between PATH, POLYGON and BOX.
//
// Containment of a polygon in another walks the inner polygon's edges
// through lseg_inside_poly, which splits an edge wherever it crosses the
// outer boundary. Each split starts later on the outer ring, so the nesting
// is bounded by the outer polygon's point count: it runs over an explicit
// work list instead of the thread's stack, so a polygon of any size is safe.
#include <climits>
#include <cmath>
#include <cstring>

#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/geometry/geo.h"
#include "types/geometry/geo_int.h"

// ---- the winding test ---------------------------------------------------------------------

int lseg_crossing(double x, double y, double prev_x, double prev_y) {
    // The tested point is the origin and the edge runs from (prev_x, prev_y) to (x, y). This
    // branch takes the edges that end on the x axis.
    if (FPzero(y)) {
        if (FPzero(x)) return POINT_ON;
        if (FPgt(x, 0)) {
            // Both ends lie on the axis. If both are to the right, the edge runs along the ray and
            // counts nothing; otherwise it reaches from the origin or the left over to the right
            // and so covers the origin, as from (-2,0) to (3,0).
            if (FPzero(prev_y)) return FPgt(prev_x, 0) ? 0 : POINT_ON;
            // Ending on the ray is half a crossing, and the edge that leaves this vertex adds the
            // other half. (2,-1) to (2,0) to (2,1) gives 1 + 1 = 2, a real crossing, while (2,-1)
            // to (2,0) and back down gives 1 - 1 = 0, a mere touch.
            return FPlt(prev_y, 0) ? 1 : -1;
        }
        if (FPzero(prev_y)) return FPlt(prev_x, 0) ? 0 : POINT_ON;
        return 0;
    }
    // The side on which the edge ends. Once edges that stay on one side are ruled out, it is also
    // the direction of the crossing.
    int s = FPgt(y, 0) ? 1 : -1;
    // The other half of a vertex on the axis: nothing on the left, s on the right. A vertex at the
    // origin itself is caught when it is the end of its own incoming edge.
    if (FPzero(prev_y)) return FPlt(prev_x, 0) ? 0 : s;
    if ((s < 0 && FPlt(prev_y, 0)) || (s > 0 && FPgt(prev_y, 0))) return 0;
    // The axis is crossed. With both ends to the right, or both to the left on the next line, the
    // side is known without the cross product.
    if (FPge(x, 0) && FPgt(prev_x, 0)) return 2 * s;
    if (FPlt(x, 0) && FPle(prev_x, 0)) return 0;
    // The edge meets the axis at x = -z / (y - prev_y), and s has the sign of that divisor. So z
    // and s of opposite signs mean a crossing on the right, equal signs one on the left, and zero
    // one through the origin. From (3,-1) to (-1,1), z = -4 + 2 = -2 and s = 1: it crosses at x =
    // 1 and returns 2.
    double z = double_mi(double_mul(double_mi(x, prev_x), y), double_mul(double_mi(y, prev_y), x));
    if (FPzero(z)) return POINT_ON;
    if ((s < 0 && FPlt(z, 0)) || (s > 0 && FPgt(z, 0))) return 0;
    return 2 * s;
}

// Shifts every vertex so that p is the origin and sums the crossings around the ring. A nonzero
// sum is inside, so an area wound twice in the same direction still counts. For the square with
// corners (±1, ±1) around p, only the right-hand edge contributes, giving 2 or -2 by direction.
// pts[0] is read unconditionally, so n must be at least 1.
int point_inside(const Point* p, int n, const Point* pts) {
    double x0 = double_mi(pts[0].x, p->x), y0 = double_mi(pts[0].y, p->y);
    double px = x0, py = y0;
    int64_t total = 0;
    for (int i = 1; i < n; i++) {
        double x = double_mi(pts[i].x, p->x), y = double_mi(pts[i].y, p->y);
        int c = lseg_crossing(x, y, px, py);
        if (c == POINT_ON) return 2;
        total += c;
        px = x;
        py = y;
    }
    // The closing edge, from the last vertex back to the first. It is also the only step that
    // tests whether p lies on the first vertex.
    int c = lseg_crossing(x0, y0, px, py);
    if (c == POINT_ON) return 2;
    total += c;
    return total != 0 ? 1 : 0;
}

bool on_ppath(const Point* p, const PATH* path) {
    // Both inside and on the boundary are nonzero, so either one counts as on a closed path.
    if (path->closed) return point_inside(p, path->npoints, path->p) != 0;
    // The distance to each vertex serves two segments: b becomes the next a. An open path of one
    // point has no segment and gives false.
    double a = point_dt(p, &path->p[0]);
    for (int i = 0; i + 1 < path->npoints; i++) {
        double b = point_dt(p, &path->p[i + 1]);
        // The distances to the two ends add up to the segment's length only for a point on it. For
        // (0,0) to (4,0), the point (1,0) gives 1 + 3 = 4, but (2,1.5) gives 2.5 + 2.5 = 5.
        if (FPeq(double_pl(a, b), point_dt(&path->p[i], &path->p[i + 1]))) return true;
        a = b;
    }
    return false;
}

bool poly_overlap_internal(const POLYGON* a, const POLYGON* b) {
    LSEG sa, sb;
    // Starting from the last point makes the closing edge the first one tested, in both rings.
    sa.p[0] = a->p[a->npoints - 1];
    for (int i = 0; i < a->npoints; i++) {
        sa.p[1] = a->p[i];
        sb.p[0] = b->p[b->npoints - 1];
        for (int j = 0; j < b->npoints; j++) {
            sb.p[1] = b->p[j];
            if (lseg_interpt_lseg(nullptr, &sa, &sb)) return true;
            sb.p[0] = sb.p[1];
        }
        sa.p[0] = sa.p[1];
    }
    // With no edges meeting, the polygons are either apart or one lies wholly within the other, so
    // one vertex of each is enough to tell.
    return point_inside(&a->p[0], b->npoints, b->p) != 0 || point_inside(&b->p[0], a->npoints, a->p) != 0;
}

namespace {

// One pending call of lseg_inside_poly: the segment (a, b), the outer edge
// s being looked at (ending at point i), and what the frame waits for.
struct InsideFrame {
    // c is the crossing point, kept in the frame because the second half is pushed only after the
    // first half has been decided.
    Point a, b, c;
    LSEG s;
    int i;
    // Set once the segment has been split at a crossing. The halves then give the answer and the
    // midpoint test is skipped.
    bool crossed;
    int wait;  // 0 none; 1 the result of a child decides; 2 the first half of a crossing
};

// A crossing goes from WAIT_FIRST_HALF to WAIT_ONE to WAIT_NONE; a touch starts at WAIT_ONE.
enum { WAIT_NONE = 0, WAIT_ONE = 1, WAIT_FIRST_HALF = 2 };

// The segment (a, b) starting on edge s, as the touched rule reads it: the
// point of s to continue from, or false when the segment is settled inside.
bool touched_next(const Point& a, const Point& b, const LSEG& s, Point& next) {
    // Both callers have checked that a lies on s. If the segment runs along s past one of its
    // ends, the part from a to that end is on the boundary and only the rest matters. With s from
    // (0,0) to (4,0), a = (1,0) and b = (6,0), next is (4,0) and the caller goes on with (6,0) to
    // (4,0).
    LSEG t{{a, b}};
    if (point_eq_point(&a, &s.p[0])) {
        if (lseg_contain_point(&t, &s.p[1])) {
            next = s.p[1];
            return true;
        }
    } else if (point_eq_point(&a, &s.p[1])) {
        if (lseg_contain_point(&t, &s.p[0])) {
            next = s.p[0];
            return true;
        }
    } else if (lseg_contain_point(&t, &s.p[0])) {
        next = s.p[0];
        return true;
    } else if (lseg_contain_point(&t, &s.p[1])) {
        next = s.p[1];
        return true;
    }
    // The segment covers no end of s beyond a itself, so nothing can be cut off and the caller
    // moves on to the next edge.
    return false;
}

}  // namespace

// Runs the recursion as a loop over frames. The top frame walks the outer edges until it ends or
// pushes a smaller segment; a frame that ends leaves its answer in rv, and the frame below reads
// it according to its wait. A false answer ends each waiting frame in turn, so it reaches the
// caller unchanged.
bool lseg_inside_poly(const Point* a0, const Point* b0, const POLYGON* g, int start0) {
    const int n = g->npoints;
    int cap = 16, top = 0;
    InsideFrame* st = (InsideFrame*)mc_alloc(curr_mem(), (uint32_t)(cap * sizeof(InsideFrame)));
    // Pushing may move the list: a caller holds no frame pointer across it.
    auto push = [&](const Point& a, const Point& b, int start) {
        if (top == cap) {
            // Checked before doubling, so that neither the new capacity nor its size in bytes can
            // exceed INT32_MAX and the cast to uint32_t below loses nothing.
            if (cap > INT32_MAX / 2 / (int)sizeof(InsideFrame)) raise_mem_err(64);
            int ncap = cap * 2;
            InsideFrame* ns = (InsideFrame*)mc_alloc(curr_mem(), (uint32_t)((size_t)ncap * sizeof(InsideFrame)));
            memcpy(ns, st, (size_t)top * sizeof(InsideFrame));
            mc_free(st);
            st = ns;
            cap = ncap;
        }
        InsideFrame& f = st[top++];
        f.a = a;
        f.b = b;
        // An edge begins at the point before its end, and edge 0 wraps around: with n = 4 it runs
        // from point 3 to point 0. A start of n is valid too, as the walk then has no edge left. c
        // and s.p[1] stay unset here because both are written before they are read.
        f.s.p[0] = g->p[start == 0 ? n - 1 : start - 1];
        f.i = start;
        f.crossed = false;
        f.wait = WAIT_NONE;
    };
    push(*a0, *b0, start0);
    bool rv = true;  // the value of the frame that ended last
    while (top > 0) {
        InsideFrame* f = &st[top - 1];
        if (f->wait == WAIT_FIRST_HALF) {
            if (!rv) {
                top--;
                continue;
            }
            // The part from a to the crossing is inside: now the part from b.
            f->wait = WAIT_ONE;
            // Copied out because push takes references and may free the list they would point
            // into. For the same reason wait is set before the push.
            Point b = f->b, c = f->c;
            push(b, c, f->i + 1);
            continue;
        }
        if (f->wait == WAIT_ONE) {
            f->wait = WAIT_NONE;
            if (!rv) {
                top--;
                continue;
            }
            // The child's part is inside, so this frame resumes with the edge after the one that
            // made it wait.
            f->s.p[0] = f->s.p[1];
            f->i++;
        }
        bool pushed = false, on_edge = false;
        while (f->i < n) {
            f->s.p[1] = g->p[f->i];
            Point next;
            if (lseg_contain_point(&f->s, &f->a)) {
                if (lseg_contain_point(&f->s, &f->b)) {
                    // The boundary counts as inside, so no further edge needs a look.
                    on_edge = true;  // the segment lies on this edge
                    break;
                }
                if (touched_next(f->a, f->b, f->s, next)) {
                    f->wait = WAIT_ONE;
                    Point b = f->b;
                    push(b, next, f->i + 1);
                    pushed = true;
                    break;
                }
            } else if (lseg_contain_point(&f->s, &f->b)) {
                // The same rule with the ends swapped: b is on the edge, so what remains runs from
                // a.
                if (touched_next(f->b, f->a, f->s, next)) {
                    f->wait = WAIT_ONE;
                    Point a = f->a;
                    push(a, next, f->i + 1);
                    pushed = true;
                    break;
                }
            } else {
                LSEG t{{f->a, f->b}};
                Point c;
                // Neither end is on this edge, so a meeting point splits the segment in two. Both
                // halves must be inside, and each is checked only against the later edges.
                if (lseg_interpt_lseg(&c, &t, &f->s)) {
                    f->crossed = true;
                    f->c = c;
                    f->wait = WAIT_FIRST_HALF;
                    Point a = f->a;
                    push(a, c, f->i + 1);
                    pushed = true;
                    break;
                }
            }
            f->s.p[0] = f->s.p[1];
            f->i++;
        }
        // f may point into a freed list after a push, so it must not be used again before the top
        // of the loop fetches it anew.
        if (pushed) continue;
        bool res = true;
        // No edge splits the segment here, so one point can stand for the whole. It has to be the
        // midpoint, since the ends may lie on the boundary: a segment joining the two tips of a U
        // has both ends on it, yet its midpoint is in the gap and outside.
        if (!on_edge && !f->crossed) {
            Point mid{double_div(double_pl(f->a.x, f->b.x), 2.0), double_div(double_pl(f->a.y, f->b.y), 2.0)};
            res = point_inside(&mid, n, g->p) != 0;
        }
        top--;
        rv = res;
    }
    mc_free(st);
    return rv;
}

bool poly_contain_poly(const POLYGON* outer, const POLYGON* inner) {
    Point prev = inner->p[inner->npoints - 1];
    for (int i = 0; i < inner->npoints; i++) {
        if (!lseg_inside_poly(&prev, &inner->p[i], outer, 0)) return false;
        prev = inner->p[i];
    }
    return true;
}

// ---- handlers --------------------------------------------------------------------------------

namespace {

// n must cover each argument the handler reads. On true, r is already set to null and the handler
// has only to return.
bool any_null(SysFuncArgs* a, int n, LMVar* r) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) {
            SetNull(r);
            return true;
        }
    return false;
}

// These accessors return const pointers; handlers that change points work on a path_copy instead.
const Point* P(SysFuncArgs* a, int i) { return (const Point*)geo_fixed(&a->args[i], sizeof(Point)); }
const BOX* B(SysFuncArgs* a, int i) { return (const BOX*)geo_fixed(&a->args[i], sizeof(BOX)); }
const PATH* PA(SysFuncArgs* a, int i) { return path_of(&a->args[i]); }
const POLYGON* PO(SysFuncArgs* a, int i) { return poly_of(&a->args[i]); }

// A private copy of a path, to change in place.
PATH* path_copy(const PATH* p) {
    uint32_t n = (uint32_t)path_size(p->npoints);
    PATH* c = (PATH*)mc_alloc(curr_mem(), n);
    memcpy(c, p, n);
    c->dummy = 0;
    c->pad = 0;
    return c;
}

PATH* new_path(int64_t n) {
    // n is 64 bits wide so that path_add can sum two 32-bit counts without wrapping before this
    // check. Passing it also makes the size fit the cast below. The zeroed memory leaves closed at
    // 0, so a new path is open until its caller says otherwise.
    if (16 * n > INT32_MAX || path_size(n) > INT32_MAX) lm_raise(3, ERR_ST_PT_NUM);
    PATH* p = (PATH*)mc_alloc0(curr_mem(), (uint32_t)path_size(n));
    p->npoints = (int32_t)n;
    return p;
}

POLYGON* new_poly(int64_t n) {
    // The bounding box is not computed here. Each caller must fill it before handing the polygon
    // out, since the relations below read bbox without looking at the points.
    if (16 * n > INT32_MAX || poly_size(n) > INT32_MAX) lm_raise(3, ERR_ST_PT_NUM);
    POLYGON* p = (POLYGON*)mc_alloc0(curr_mem(), (uint32_t)poly_size(n));
    p->npoints = (int32_t)n;
    return p;
}

bool path_n_cmp(SysFuncArgs* a, LMVar* r, int& c) {
    if (any_null(a, 2, r)) return false;
    int32_t x = PA(a, 0)->npoints, y = PA(a, 1)->npoints;
    // Gives -1, 0 or 1: 3 points against 5 gives -1.
    c = x < y ? -1 : x > y;
    return true;
}

}  // namespace

// The body is variadic because the commas in it would otherwise split it into several macro
// arguments. It is pasted into the handler, so a return inside it leaves the handler, and the null
// check has already run.
#define GEO_FN(name, n, ...)              \
    void name(SysFuncArgs* a, LMVar* r) { \
        if (any_null(a, n, r)) return;    \
        __VA_ARGS__;                      \
    }

GEO_FN(path_npoints, 1, set_i4(r, PA(a, 0)->npoints))
GEO_FN(path_isclosed, 1, set_bool(r, PA(a, 0)->closed != 0))
GEO_FN(path_isopen, 1, set_bool(r, PA(a, 0)->closed == 0))
GEO_FN(path_close, 1, {
    PATH* p = path_copy(PA(a, 0));
    p->closed = 1;
    set_path_to_blob(p, r);
})
GEO_FN(path_open, 1, {
    PATH* p = path_copy(PA(a, 0));
    p->closed = 0;
    set_path_to_blob(p, r);
})
GEO_FN(path_to_path, 1, set_path_to_blob(path_copy(PA(a, 0)), r))
GEO_FN(path_area, 1, {
    const PATH* p = PA(a, 0);
    if (!p->closed) return SetNull(r);
    double s = 0;
    for (int i = 0; i < p->npoints; i++) {
        // The shoelace sum, with the modulo closing the ring. A 2 by 2 square from the origin
        // gives 0 + 4 + 4 + 0 = 8 and so an area of 4. The other direction gives -8, hence the
        // fabs.
        const Point& u = p->p[i];
        const Point& v = p->p[(i + 1) % p->npoints];
        s = double_pl(s, double_mi(double_mul(u.x, v.y), double_mul(u.y, v.x)));
    }
    set_r8(r, std::fabs(s) / 2.0);
})
GEO_FN(path_length, 1, {
    const PATH* p = PA(a, 0);
    double s = 0;
    for (int i = 0; i < p->npoints; i++) {
        // Only a closed path has a segment ending at point 0. For (0,0), (3,0), (3,4) the length
        // is 3 + 4 = 7 when open and 5 + 3 + 4 = 12 when closed.
        int j;
        if (i > 0) j = i - 1;
        else if (p->closed) j = p->npoints - 1;
        else continue;
        s = double_pl(s, point_dt(&p->p[j], &p->p[i]));
    }
    set_r8(r, s);
})
GEO_FN(path_add, 2, {
    const PATH *p = PA(a, 0), *q = PA(a, 1);
    if (p->closed || q->closed) return SetNull(r);
    PATH* o = new_path((int64_t)p->npoints + q->npoints);
    memcpy(o->p, p->p, (size_t)p->npoints * sizeof(Point));
    memcpy(o->p + p->npoints, q->p, (size_t)q->npoints * sizeof(Point));
    set_path_to_blob(o, r);
})
GEO_FN(path_add_pt, 2, {
    PATH* p = path_copy(PA(a, 0));
    const Point* q = P(a, 1);
    for (int i = 0; i < p->npoints; i++) {
        p->p[i].x = double_pl(p->p[i].x, q->x);
        p->p[i].y = double_pl(p->p[i].y, q->y);
    }
    set_path_to_blob(p, r);
})
GEO_FN(path_sub_pt, 2, {
    PATH* p = path_copy(PA(a, 0));
    const Point* q = P(a, 1);
    for (int i = 0; i < p->npoints; i++) {
        p->p[i].x = double_mi(p->p[i].x, q->x);
        p->p[i].y = double_mi(p->p[i].y, q->y);
    }
    set_path_to_blob(p, r);
})
GEO_FN(path_mul_pt, 2, {
    PATH* p = path_copy(PA(a, 0));
    const Point* q = P(a, 1);
    for (int i = 0; i < p->npoints; i++) {
        // The old point is kept because the line for y still needs the x that was just
        // overwritten. This is a complex product: (1,2) times (0,1) gives (-2,1), a quarter turn.
        Point u = p->p[i];
        p->p[i].x = double_mi(double_mul(u.x, q->x), double_mul(u.y, q->y));
        p->p[i].y = double_pl(double_mul(u.y, q->x), double_mul(u.x, q->y));
    }
    set_path_to_blob(p, r);
})
GEO_FN(path_div_pt, 2, {
    PATH* p = path_copy(PA(a, 0));
    const Point* q = P(a, 1);
    for (int i = 0; i < p->npoints; i++) {
        Point u = p->p[i];
        point_div_point(&p->p[i], &u, q);
    }
    set_path_to_blob(p, r);
})
GEO_FN(path_contain_pt, 2, set_bool(r, on_ppath(P(a, 1), PA(a, 0))))
GEO_FN(lm_on_ppath, 2, set_bool(r, on_ppath(P(a, 0), PA(a, 1))))
GEO_FN(path_inter, 2, {
    const PATH *p = PA(a, 0), *q = PA(a, 1);
    auto bound = [](const PATH* x) {
        // A path's box is computed on each call, unlike a polygon's stored bbox. It grows from the
        // first point and lets paths that lie far apart skip the pairwise test.
        BOX b{x->p[0], x->p[0]};
        for (int i = 1; i < x->npoints; i++) {
            b.high.x = ordered_max(b.high.x, x->p[i].x);
            b.high.y = ordered_max(b.high.y, x->p[i].y);
            b.low.x = ordered_min(b.low.x, x->p[i].x);
            b.low.y = ordered_min(b.low.y, x->p[i].y);
        }
        return b;
    };
    BOX b1 = bound(p), b2 = bound(q);
    if (!box_ov(&b1, &b2)) return set_bool(r, false);
    for (int i = 0; i < p->npoints; i++) {
        // Point 0 ends a segment only if the path is closed, and the same holds for q below. Only
        // segments are compared, so a path lying wholly within a closed one without touching it
        // gives false.
        int iprev;
        if (i > 0) iprev = i - 1;
        else if (p->closed) iprev = p->npoints - 1;
        else continue;
        LSEG s1{{p->p[iprev], p->p[i]}};
        for (int j = 0; j < q->npoints; j++) {
            int jprev;
            if (j > 0) jprev = j - 1;
            else if (q->closed) jprev = q->npoints - 1;
            else continue;
            LSEG s2{{q->p[jprev], q->p[j]}};
            if (lseg_interpt_lseg(nullptr, &s1, &s2)) return set_bool(r, true);
        }
    }
    set_bool(r, false);
})
GEO_FN(path_poly, 1, {
    const PATH* p = PA(a, 0);
    if (!p->closed) lm_raise(3, ERR_ST_PAHT_N_OPEN);
    POLYGON* g = new_poly(p->npoints);
    memcpy(g->p, p->p, (size_t)p->npoints * sizeof(Point));
    make_bound_box(g);
    set_polygon_to_blob(g, r);
})
GEO_FN(poly_npoints, 1, set_i4(r, PO(a, 0)->npoints))
GEO_FN(poly_box, 1, SetData(r, &PO(a, 0)->bbox, sizeof(BOX)))
GEO_FN(poly_path, 1, {
    const POLYGON* g = PO(a, 0);
    PATH* p = new_path(g->npoints);
    // Needed because new_path returns an open path.
    p->closed = 1;
    memcpy(p->p, g->p, (size_t)g->npoints * sizeof(Point));
    set_path_to_blob(p, r);
})
GEO_FN(box_poly, 1, {
    const BOX* b = B(a, 0);
    POLYGON* g = new_poly(4);
    g->p[0] = Point{b->low.x, b->low.y};
    g->p[1] = Point{b->low.x, b->high.y};
    g->p[2] = Point{b->high.x, b->high.y};
    g->p[3] = Point{b->high.x, b->low.y};
    box_construct(&g->bbox, &b->high, &b->low);
    set_polygon_to_blob(g, r);
})
GEO_FN(poly_left, 2, set_bool(r, PO(a, 0)->bbox.high.x < PO(a, 1)->bbox.low.x))
GEO_FN(poly_overleft, 2, set_bool(r, PO(a, 0)->bbox.high.x <= PO(a, 1)->bbox.high.x))
GEO_FN(poly_right, 2, set_bool(r, PO(a, 0)->bbox.low.x > PO(a, 1)->bbox.high.x))
GEO_FN(poly_overright, 2, set_bool(r, PO(a, 0)->bbox.low.x >= PO(a, 1)->bbox.low.x))
GEO_FN(poly_below, 2, set_bool(r, PO(a, 0)->bbox.high.y < PO(a, 1)->bbox.low.y))
GEO_FN(poly_overbelow, 2, set_bool(r, PO(a, 0)->bbox.high.y <= PO(a, 1)->bbox.high.y))
GEO_FN(poly_above, 2, set_bool(r, PO(a, 0)->bbox.low.y > PO(a, 1)->bbox.high.y))
GEO_FN(poly_overabove, 2, set_bool(r, PO(a, 0)->bbox.low.y >= PO(a, 1)->bbox.low.y))
GEO_FN(poly_same, 2, {
    const POLYGON *x = PO(a, 0), *y = PO(a, 1);
    int n = x->npoints;
    if (n != y->npoints) return set_bool(r, false);
    for (int i = 0; i < n; i++) {
        // Each point of y equal to x's first point is a possible start. The search goes on after a
        // failed one, because repeated points can offer several.
        if (!point_eq_point(&y->p[i], &x->p[0])) continue;
        int k = 1;
        // k counts the matched points, the first included. If walking y forwards fails, the count
        // restarts and y is walked backwards: for x = A,B,C,D and y = C,B,A,D the start is i = 2,
        // D against B fails forwards, then B, C, D match backwards and k reaches 4.
        for (int j = (i + 1) % n; k < n && point_eq_point(&y->p[j], &x->p[k]); j = (j + 1) % n) k++;
        if (k == n) return set_bool(r, true);
        k = 1;
        // Adding n - 1 steps back by one without a negative operand for the modulo: from 0 with n
        // = 4 it goes to 3.
        for (int j = (i + n - 1) % n; k < n && point_eq_point(&y->p[j], &x->p[k]); j = (j + n - 1) % n) k++;
        if (k == n) return set_bool(r, true);
    }
    set_bool(r, false);
})
GEO_FN(poly_contain_pt, 2, set_bool(r, point_inside(P(a, 1), PO(a, 0)->npoints, PO(a, 0)->p) != 0))
GEO_FN(pt_contained_poly, 2, set_bool(r, point_inside(P(a, 0), PO(a, 1)->npoints, PO(a, 1)->p) != 0))
GEO_FN(poly_overlap, 2, {
    const POLYGON *x = PO(a, 0), *y = PO(a, 1);
    // The box test comes first and is cheap; the edge walk runs only if the boxes overlap.
    set_bool(r, box_ov(&x->bbox, &y->bbox) && poly_overlap_internal(x, y));
})
GEO_FN(poly_contain, 2, {
    const POLYGON *x = PO(a, 0), *y = PO(a, 1);
    set_bool(r, box_contain_box(&x->bbox, &y->bbox) && poly_contain_poly(x, y));
})
GEO_FN(poly_contained, 2, {
    const POLYGON *x = PO(a, 0), *y = PO(a, 1);
    set_bool(r, box_contain_box(&y->bbox, &x->bbox) && poly_contain_poly(y, x));
})
#undef GEO_FN

void path_n_lt(SysFuncArgs* a, LMVar* r) { int c; if (path_n_cmp(a, r, c)) set_bool(r, c < 0); }
// When path_n_cmp returns false, r is already null and c was never set, so c must be read only
// after a true result.
void path_n_gt(SysFuncArgs* a, LMVar* r) { int c; if (path_n_cmp(a, r, c)) set_bool(r, c > 0); }
void path_n_eq(SysFuncArgs* a, LMVar* r) { int c; if (path_n_cmp(a, r, c)) set_bool(r, c == 0); }
void path_n_le(SysFuncArgs* a, LMVar* r) { int c; if (path_n_cmp(a, r, c)) set_bool(r, c <= 0); }
void path_n_ge(SysFuncArgs* a, LMVar* r) { int c; if (path_n_cmp(a, r, c)) set_bool(r, c >= 0); }
