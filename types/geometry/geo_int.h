// Shared by the units of types/geometry: the casts and slot handlers that the
// family's tables name.
#pragma once

#include <climits>

#include "types/geometry/geo.h"

// Only pointers to CharSet and DBC appear below, so forward declarations are enough and their
// headers need not be included here.
struct CharSet;
struct DBC;

// Pastes the type name into five declarations: GEO_SLOTS(point) gives cast_varchar_to_point,
// cast_point_to_varchar, point_import, point_modify and point_restore. The last declaration
// already ends in a semicolon, so the uses below take none.
#define GEO_SLOTS(pfx)                                                        \
    void cast_varchar_to_##pfx(LMVar* src, int typmod, LMVar* result);       \
    void cast_##pfx##_to_varchar(LMVar* src, int typmod, LMVar* result);     \
    void pfx##_import(char* text, int typmod, int len, int mode, LMVar* r);  \
    void pfx##_modify(XString& sql, char*& cursor, int len);                 \
    void pfx##_restore(char* data, LMVar* r, int len, CharSet* cs);

GEO_SLOTS(point)
GEO_SLOTS(lseg)
GEO_SLOTS(line)
GEO_SLOTS(box)
GEO_SLOTS(path)
GEO_SLOTS(polygon)
GEO_SLOTS(circle)
#undef GEO_SLOTS

void point_output(LMVar* v, DBC* dbc);
void lseg_output(LMVar* v, DBC* dbc);
void line_output(LMVar* v, DBC* dbc);
void box_output(LMVar* v, DBC* dbc);
void circle_output(LMVar* v, DBC* dbc);
void path_output(LMVar* v, DBC* dbc);
// This one is spelled poly, while the slots pasted above use polygon, so a name built from the
// GEO_SLOTS prefix would not find it.
void poly_output(LMVar* v, DBC* dbc);

// ---- points, segments and lines (geo_point.cpp) ----
double point_dt(const Point* p, const Point* q);
double lseg_sl(const LSEG* s);
double lseg_invsl(const LSEG* s);
// path_div_pt passes r as a point inside the path and p as a separate copy of it, so that caller
// does not depend on r and p being allowed to overlap.
void point_div_point(Point* r, const Point* p, const Point* q);
// r may be null: only whether they meet.
bool line_interpt_line(Point* r, const LINE* l, const LINE* m);
bool line_contain_point(const LINE* l, const Point* p);
bool lseg_contain_point(const LSEG* s, const Point* p);
bool lseg_interpt_line(Point* r, const LSEG* s, const LINE* line);
// poly_overlap_internal and path_inter pass a null r because they only ask whether the segments
// meet. lseg_inside_poly passes a real one and splits its segment at the point it gets back.
bool lseg_interpt_lseg(Point* r, const LSEG* s, const LSEG* t);
bool line_eq_line(const LINE* l, const LINE* m);
bool line_perp_line(const LINE* l, const LINE* m);
double line_dist_line(const LINE* l, const LINE* m);

// The shape of every handler: arguments come in through a, the result goes out through r. The
// macro is undefined after each list, and it has to be, because geo_path.cpp defines GEO_FN again
// with other parameters and a body.
#define GEO_FN(name) void name(SysFuncArgs* a, LMVar* r);
GEO_FN(construct_point) GEO_FN(point_add) GEO_FN(point_sub) GEO_FN(point_mul) GEO_FN(point_div)
GEO_FN(point_distance) GEO_FN(point_eq) GEO_FN(point_ne) GEO_FN(point_left) GEO_FN(point_right)
GEO_FN(point_above) GEO_FN(point_below) GEO_FN(point_vert) GEO_FN(point_horiz) GEO_FN(point_slope)
GEO_FN(lseg_construct) GEO_FN(lseg_center) GEO_FN(lseg_length) GEO_FN(lseg_eq) GEO_FN(lseg_ne)
GEO_FN(lseg_lt) GEO_FN(lseg_le) GEO_FN(lseg_gt) GEO_FN(lseg_ge) GEO_FN(lseg_perp) GEO_FN(lseg_parallel)
GEO_FN(lseg_vertical) GEO_FN(lseg_horizontal) GEO_FN(lseg_intersect) GEO_FN(lseg_interpt)
GEO_FN(line_construct_pp) GEO_FN(line_eq) GEO_FN(line_intersect) GEO_FN(line_parallel) GEO_FN(line_perp)
GEO_FN(line_vertical) GEO_FN(line_horizontal) GEO_FN(line_interpt) GEO_FN(line_distance)
GEO_FN(on_pl) GEO_FN(on_sl) GEO_FN(on_ps) GEO_FN(inter_sl)
#undef GEO_FN

// ---- boxes (geo_box.cpp) ----
bool box_ov(const BOX* a, const BOX* b);
// The container comes first: poly_contain passes its first argument's box as a, and poly_contained
// swaps the two.
bool box_contain_box(const BOX* a, const BOX* b);
void box_cn(Point* r, const BOX* a);
double box_ar(const BOX* a);
// Exact: no tolerance, a NaN coordinate fails.
bool box_contain_point(const BOX* a, const Point* p);
// box_poly passes the high corner as p and the low corner as q.
void box_construct(BOX* r, const Point* p, const Point* q);

#define GEO_FN(name) void name(SysFuncArgs* a, LMVar* r);
GEO_FN(box_overlap) GEO_FN(box_left) GEO_FN(box_overleft) GEO_FN(box_right) GEO_FN(box_overright)
GEO_FN(box_below) GEO_FN(box_overbelow) GEO_FN(box_above) GEO_FN(box_overabove) GEO_FN(box_below_eq)
GEO_FN(box_above_eq) GEO_FN(box_contain) GEO_FN(box_contained) GEO_FN(box_same) GEO_FN(box_lt)
GEO_FN(box_gt) GEO_FN(box_eq) GEO_FN(box_le) GEO_FN(box_ge) GEO_FN(box_contain_pt) GEO_FN(on_pb)
GEO_FN(on_sb) GEO_FN(box_area) GEO_FN(box_width) GEO_FN(box_height) GEO_FN(box_center)
GEO_FN(box_diagonal) GEO_FN(box_intersect) GEO_FN(boxes_bound_box) GEO_FN(points_box) GEO_FN(point_box)
GEO_FN(box_add) GEO_FN(box_sub) GEO_FN(box_mul) GEO_FN(box_div) GEO_FN(box_distance)
#undef GEO_FN

// ---- circles (geo_circle.cpp) ----
void poly_to_circle(CIRCLE* r, const POLYGON* g);

#define GEO_FN(name) void name(SysFuncArgs* a, LMVar* r);
GEO_FN(cr_circle) GEO_FN(circle_to_circle) GEO_FN(circle_same) GEO_FN(circle_left) GEO_FN(circle_overleft)
GEO_FN(circle_right) GEO_FN(circle_overright) GEO_FN(circle_below) GEO_FN(circle_above)
GEO_FN(circle_overbelow) GEO_FN(circle_overabove) GEO_FN(circle_eq) GEO_FN(circle_ne) GEO_FN(circle_lt)
GEO_FN(circle_gt) GEO_FN(circle_le) GEO_FN(circle_ge) GEO_FN(circle_overlap) GEO_FN(circle_contain)
GEO_FN(circle_contained) GEO_FN(circle_contain_pt) GEO_FN(pt_contained_circle) GEO_FN(circle_distance)
GEO_FN(dist_pc) GEO_FN(dist_cpoint) GEO_FN(circle_add_pt) GEO_FN(circle_sub_pt) GEO_FN(circle_mul_pt)
GEO_FN(circle_div_pt) GEO_FN(circle_area) GEO_FN(circle_diameter) GEO_FN(circle_radius)
GEO_FN(circle_center) GEO_FN(circle_box) GEO_FN(box_circle) GEO_FN(circle_poly) GEO_FN(poly_circle)
GEO_FN(poly_center) GEO_FN(circle_poly_one)
#undef GEO_FN

// ---- paths and polygons (geo_path.cpp) ----
enum : int32_t { POINT_ON = INT32_MAX };  // lseg_crossing: on the boundary
// Coordinates are relative to the tested point, which sits at the origin. The result is 0, 1 or -1
// for half a crossing of the positive x axis, 2 or -2 for a whole one, or POINT_ON, which is far
// outside that range and must be checked before adding to a sum.
int lseg_crossing(double x, double y, double prev_x, double prev_y);
// 0 outside, 1 inside, 2 on the boundary.
int point_inside(const Point* p, int n, const Point* pts);
// A closed path also holds the points it encloses; an open one holds only the points on its
// segments.
bool on_ppath(const Point* p, const PATH* path);
// True when two edges meet or when one polygon holds the other. It does not look at the bounding
// boxes; poly_overlap compares those first to skip the pairwise edge walk.
bool poly_overlap_internal(const POLYGON* a, const POLYGON* b);
bool poly_contain_poly(const POLYGON* outer, const POLYGON* inner);
// start is the first edge of g to look at. Edge i ends at point i and begins at the point before
// it, so edge 0 is the closing edge from the last point. A start equal to npoints leaves no edge
// to look at, and the midpoint of the segment decides.
bool lseg_inside_poly(const Point* a, const Point* b, const POLYGON* g, int start);

#define GEO_FN(name) void name(SysFuncArgs* a, LMVar* r);
// path_contain_pt and lm_on_ppath ask the same question with the arguments swapped, as do
// poly_contain_pt and pt_contained_poly. The path_n_ comparisons order paths by their number of
// points, not by shape or length.
GEO_FN(path_npoints) GEO_FN(path_isclosed) GEO_FN(path_isopen) GEO_FN(path_close) GEO_FN(path_open)
GEO_FN(path_to_path) GEO_FN(path_area) GEO_FN(path_length) GEO_FN(path_add) GEO_FN(path_add_pt)
GEO_FN(path_sub_pt) GEO_FN(path_mul_pt) GEO_FN(path_div_pt) GEO_FN(path_contain_pt) GEO_FN(lm_on_ppath)
GEO_FN(path_inter) GEO_FN(path_poly) GEO_FN(poly_npoints) GEO_FN(poly_box) GEO_FN(poly_path) GEO_FN(box_poly)
GEO_FN(poly_left) GEO_FN(poly_overleft) GEO_FN(poly_right) GEO_FN(poly_overright) GEO_FN(poly_below)
GEO_FN(poly_overbelow) GEO_FN(poly_above) GEO_FN(poly_overabove) GEO_FN(poly_same) GEO_FN(poly_contain_pt)
GEO_FN(pt_contained_poly) GEO_FN(poly_overlap) GEO_FN(poly_contain) GEO_FN(poly_contained)
GEO_FN(path_n_lt) GEO_FN(path_n_gt) GEO_FN(path_n_eq) GEO_FN(path_n_le) GEO_FN(path_n_ge)
#undef GEO_FN

// ---- distances and closest points (geo_dist.cpp); r may be null ----
double line_closept_point(Point* r, const LINE* l, const Point* p);
double lseg_closept_point(Point* r, const LSEG* s, const Point* p);
double lseg_closept_line(Point* r, const LSEG* s, const LINE* l);
double lseg_closept_lseg(Point* r, const LSEG* on, const LSEG* to);
double box_closept_point(Point* r, const BOX* b, const Point* p);
bool box_interpt_lseg(Point* r, const BOX* b, const LSEG* s);
double box_closept_lseg(Point* r, const BOX* b, const LSEG* s);
double dist_ppath_internal(const Point* p, const PATH* path);
double dist_ppoly_internal(const Point* p, const POLYGON* g);

#define GEO_FN(name) void name(SysFuncArgs* a, LMVar* r);
GEO_FN(dist_pl) GEO_FN(dist_lp) GEO_FN(close_pl) GEO_FN(dist_ps) GEO_FN(dist_sp) GEO_FN(close_ps)
GEO_FN(dist_pb) GEO_FN(dist_bp) GEO_FN(close_pb) GEO_FN(dist_sl) GEO_FN(dist_ls) GEO_FN(close_ls)
GEO_FN(lseg_distance) GEO_FN(close_lseg) GEO_FN(dist_sb) GEO_FN(dist_bs) GEO_FN(close_sb) GEO_FN(inter_sb)
GEO_FN(inter_lb) GEO_FN(dist_ppath) GEO_FN(dist_pathp) GEO_FN(path_distance) GEO_FN(dist_ppoly)
GEO_FN(dist_polyp) GEO_FN(dist_cpoly) GEO_FN(dist_polyc) GEO_FN(poly_distance)
#undef GEO_FN
