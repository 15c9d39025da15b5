// Geometric types: point-in-polygon tests (the winding test behind POLYGON
// @> POINT) per second for polygons of 10 and 10,000 vertices, with the test
// points spread over the polygon's bounding box so about half fall inside.
#include <cmath>
#include <cstdio>

#include "bench/bench_support.h"
#include "memory/memctx.h"
#include "types/geometry/geo.h"
#include "types/geometry/geo_int.h"

namespace {

volatile int64_t sink;

// A star-shaped polygon of n vertices (alternating radii 1 and 0.6), so the
// edges are not all convex.
POLYGON* make_poly(int n) {
    POLYGON* g = (POLYGON*)mc_alloc0(curr_mem(), (uint32_t)poly_size(n));
    g->npoints = n;
    for (int i = 0; i < n; i++) {
        double a = 6.283185307179586 * i / n, r = i % 2 ? 0.6 : 1.0;
        g->p[i] = Point{r * std::cos(a), r * std::sin(a)};
    }
    make_bound_box(g);
    return g;
}

void run(int n, int tests) {
    POLYGON* g = make_poly(n);
    // A fixed linear congruential sequence over the bounding box.
    uint64_t x = 88172645463325252ull;
    auto next = [&] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return -1.0 + 2.0 * (double)(x >> 11) / 9007199254740992.0;
    };
    int64_t inside = 0;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < tests; i++) {
        double px = next(), py = next();
        Point p{px, py};
        inside += point_inside(&p, g->npoints, g->p) != 0;
    }
    double s = (double)(bench_now_ns() - t0) / 1e9;
    sink = inside;
    printf("point in polygon, %6d vertices   %12.0f tests/s   (%.0f%% inside)\n", n, tests / s,
           100.0 * (double)inside / tests);
}

}  // namespace

int main() {
    bench_init();
    run(10, 2000000);
    run(10000, 2000);
    return 0;
}
