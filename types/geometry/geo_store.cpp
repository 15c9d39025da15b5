// PATH and POLYGON cells. Their values are variable-length, so a cell holds a
// 16-byte LOB descriptor: referenced ('*') over bytes built in the current
// context, inline ('(') or stored ('"') when read from a table row, owned
// ('+') once a stored value has been loaded. Every reader takes the bytes
// through path_of / poly_of, which check that the recorded length is exactly
// that of npoints points, so bytes from disk, a backup or a peer are never
// read past their end.
#include <cmath>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/lob_internal.h"
#include "types/geometry/geo.h"

namespace {

// The bytes and length of a descriptor cell: one made in memory, or the
// descriptor image of a row (out of line, at any address). A stored value is
// read once: the cell's descriptor becomes an owned one over the bytes read.
const char* cell_bytes(LMVar* cell, int64_t& len) {
    Blob* b = lob_of(cell);
    if (!b) lm_raise(3, ERR_DATA_FORMAT);
    LobData d;
    if (!d.load(b)) lm_raise(3, ERR_DATA_FORMAT);
    len = d.n;
    if (!d.stored) return d.p;
    Blob* nb = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
    nb->kind[0] = (uint8_t)LOB_OWNED;
    nb->length = d.n;
    nb->ptr = d.tmp;
    d.tmp = nullptr;  // now the cell's
    set_lob_cell(cell, nb);
    return nb->ptr;
}

}  // namespace

bool path_bytes_ok(const char* d, int64_t len) {
    if (!d || len < path_size(1) || (len - PATH_HEAD) % 16) return false;
    int32_t n;
    memcpy(&n, d, 4);
    return n >= 1 && path_size(n) == len;
}

bool poly_bytes_ok(const char* d, int64_t len) {
    if (!d || len < poly_size(1) || (len - POLY_HEAD) % 16) return false;
    int32_t n;
    memcpy(&n, d, 4);
    return n >= 1 && poly_size(n) == len;
}

void set_path_to_blob(PATH* path, LMVar* r) { set_lob_ref(r, (const char*)path, (uint32_t)path_size(path->npoints)); }
void set_polygon_to_blob(POLYGON* poly, LMVar* r) { set_lob_ref(r, (const char*)poly, (uint32_t)poly_size(poly->npoints)); }

const PATH* path_of(LMVar* cell) {
    int64_t len;
    const char* d = cell_bytes(cell, len);
    if (!path_bytes_ok(d, len)) lm_raise(3, ERR_DATA_FORMAT);
    if ((uintptr_t)d % alignof(double) == 0) return (const PATH*)d;
    // Bytes inside a row image need not be aligned for doubles.
    char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    memcpy(copy, d, (size_t)len);
    return (const PATH*)copy;
}

const POLYGON* poly_of(LMVar* cell) {
    int64_t len;
    const char* d = cell_bytes(cell, len);
    if (!poly_bytes_ok(d, len)) lm_raise(3, ERR_DATA_FORMAT);
    if ((uintptr_t)d % alignof(double) == 0) return (const POLYGON*)d;
    char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    memcpy(copy, d, (size_t)len);
    return (const POLYGON*)copy;
}

const void* geo_fixed(LMVar* cell, uint32_t size) {
    if (cell->len != size || (cell->flags & VAR_DESC)) lm_raise(3, ERR_DATA_FORMAT);
    const char* d = var_data(cell);
    if (!d) lm_raise(3, ERR_DATA_FORMAT);
    if ((uintptr_t)d % alignof(double) == 0) return d;
    char* copy = (char*)mc_alloc(curr_mem(), size);
    memcpy(copy, d, size);
    return copy;
}

namespace {

void grow_box(BOX* b, const Point& p, bool first) {
    if (first) {
        b->low = b->high = p;
        return;
    }
    if (p.x < b->low.x) b->low.x = p.x;
    if (p.y < b->low.y) b->low.y = p.y;
    if (p.x > b->high.x) b->high.x = p.x;
    if (p.y > b->high.y) b->high.y = p.y;
}

}  // namespace

bool geo_bound_box(TypeID type, LMVar* cell, BOX* out) {
    const double kMax = 1.7976931348623157e308;
    BOX b{{kMax, kMax}, {-kMax, -kMax}};
    switch (type) {
    case TYPE_POINT: grow_box(&b, *(const Point*)geo_fixed(cell, sizeof(Point)), true); break;
    case TYPE_LSEG: {
        const LSEG* s = (const LSEG*)geo_fixed(cell, sizeof(LSEG));
        grow_box(&b, s->p[0], true);
        grow_box(&b, s->p[1], false);
        break;
    }
    case TYPE_BOX: {
        // Stored high corner first; ordered again in case a value was not.
        const BOX* x = (const BOX*)geo_fixed(cell, sizeof(BOX));
        grow_box(&b, x->high, true);
        grow_box(&b, x->low, false);
        break;
    }
    case TYPE_CIRCLE: {
        const CIRCLE* c = (const CIRCLE*)geo_fixed(cell, sizeof(CIRCLE));
        double r = c->radius < 0 ? -c->radius : c->radius;
        grow_box(&b, Point{c->center.x - r, c->center.y - r}, true);
        grow_box(&b, Point{c->center.x + r, c->center.y + r}, false);
        break;
    }
    case TYPE_LINE: {
        // Ax + By + C = 0: a vertical line has one x, a horizontal one one
        // y; every other line crosses the whole plane.
        const LINE* l = (const LINE*)geo_fixed(cell, sizeof(LINE));
        b.low = Point{-kMax, -kMax};
        b.high = Point{kMax, kMax};
        if (l->B == 0 && l->A != 0) b.low.x = b.high.x = -l->C / l->A;
        else if (l->A == 0 && l->B != 0) b.low.y = b.high.y = -l->C / l->B;
        break;
    }
    case TYPE_PATH: {
        const PATH* p = path_of(cell);
        for (int32_t i = 0; i < p->npoints; i++) grow_box(&b, p->p[i], i == 0);
        break;
    }
    case TYPE_POLYGON: {
        const POLYGON* p = poly_of(cell);
        for (int32_t i = 0; i < p->npoints; i++) grow_box(&b, p->p[i], i == 0);
        break;
    }
    default:
        return false;
    }
    if (std::isnan(b.low.x) || std::isnan(b.low.y) || std::isnan(b.high.x) || std::isnan(b.high.y)) {
        b.low = Point{-kMax, -kMax};
        b.high = Point{kMax, kMax};
    }
    if (b.low.x < -kMax) b.low.x = -kMax;
    if (b.low.y < -kMax) b.low.y = -kMax;
    if (b.high.x > kMax) b.high.x = kMax;
    if (b.high.y > kMax) b.high.y = kMax;
    *out = b;
    return true;
}
