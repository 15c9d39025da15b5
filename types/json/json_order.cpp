// The total order of JSON values: kinds by class (null, numbers, strings,
// objects, arrays, booleans, ...), numbers by exact value across their kinds,
// strings by bytes or a collation, containers member by member.
#include <cmath>
#include <cstring>

#include "charset/charset.h"
#include "types/json/json_dom.h"
#include "types/numeric/decimal.h"

namespace {

// Rank of each kind's class; ERROR is never equal to anything.
const int8_t kind_rank[15] = {1, 2, 2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 11};

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// Skips byte 0, which holds the sign, so a negative zero is zero as well.
bool dec_zero(const uint8_t* d, uint32_t n) {
    for (uint32_t i = 1; i < n; i++)
        if (d[i]) return false;
    return true;
}
bool dec_neg(const uint8_t* d) { return d[0] & DEC_NEG; }

// Compared, not subtracted: a difference of two 64-bit values can overflow and would not fit an
// int.
int cmp_u64(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
int cmp_i64(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
// This double against another number converted to double; NaN sorts high.
int cmp_dbl(double a, double b) {
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

int compare_strings(const JsonString* a, const JsonString* b, const CharSet* cs) {
    const char *p = a->value.data(), *q = b->value.data();
    size_t n = a->value.size(), m = b->value.size();
    // A null cs and the binary set go by bytes, the shorter string first on a common prefix, so
    // "ab" sorts before "abc". The result can be other than -1 and 1, so callers may rely on its
    // sign alone.
    if (cs && cs != &lm_charset_bin && cs->coll && cs->coll->strnncollsp)
        return cs->coll->strnncollsp(cs, (const uint8_t*)p, n, (const uint8_t*)q, m);
    int c = memcmp(p, q, n < m ? n : m);
    if (c) return c;
    return n < m ? -1 : n > m ? 1 : 0;
}

// Both nodes must be of the four numeric kinds, since whatever is not decimal, int or uint is read
// as a double. Where a helper takes its operands in the other order, they are swapped and the
// result is negated.
int compare_numbers(const JsonDom* a, const JsonDom* b) {
    int ka = a->json_type(), kb = b->json_type();
    switch (ka) {
    case J_DECIMAL: {
        auto* d = static_cast<const JsonDecimal*>(a);
        switch (kb) {
        case J_DECIMAL: {
            auto* e = static_cast<const JsonDecimal*>(b);
            return sign(numeric_cmp(d->bytes, (int)d->length, e->bytes, (int)e->length));
        }
        case J_INT: return compare_json_decimal_int(d->bytes, d->length, static_cast<const JsonInt*>(b)->value);
        case J_UINT: return compare_json_decimal_uint(d->bytes, d->length, static_cast<const JsonUint*>(b)->value);
        default: return compare_json_decimal_double(d->bytes, d->length, static_cast<const JsonDouble*>(b)->value);
        }
    }
    case J_INT: {
        int64_t i = static_cast<const JsonInt*>(a)->value;
        switch (kb) {
        case J_DECIMAL: {
            auto* e = static_cast<const JsonDecimal*>(b);
            return -compare_json_decimal_int(e->bytes, e->length, i);
        }
        case J_INT: return cmp_i64(i, static_cast<const JsonInt*>(b)->value);
        // The sign goes first because the cast would turn -1 into 2^64 - 1 and place it above
        // every smaller unsigned value.
        case J_UINT: return i < 0 ? -1 : cmp_u64((uint64_t)i, static_cast<const JsonUint*>(b)->value);
        default: {
            double x = static_cast<const JsonDouble*>(b)->value;
            return std::isnan(x) ? 0 : cmp_dbl((double)i, x);
        }
        }
    }
    case J_UINT: {
        uint64_t u = static_cast<const JsonUint*>(a)->value;
        switch (kb) {
        case J_DECIMAL: {
            auto* e = static_cast<const JsonDecimal*>(b);
            return -compare_json_decimal_uint(e->bytes, e->length, u);
        }
        case J_INT: {
            int64_t i = static_cast<const JsonInt*>(b)->value;
            return i < 0 ? 1 : cmp_u64(u, (uint64_t)i);
        }
        case J_UINT: return cmp_u64(u, static_cast<const JsonUint*>(b)->value);
        default: {
            double x = static_cast<const JsonDouble*>(b)->value;
            return std::isnan(x) ? 0 : cmp_dbl((double)u, x);
        }
        }
    }
    default: {
        double x = static_cast<const JsonDouble*>(a)->value;
        switch (kb) {
        case J_DECIMAL: {
            auto* e = static_cast<const JsonDecimal*>(b);
            return -compare_json_decimal_double(e->bytes, e->length, x);
        }
        case J_INT: return std::isnan(x) ? 0 : cmp_dbl(x, (double)static_cast<const JsonInt*>(b)->value);
        case J_UINT: return std::isnan(x) ? 0 : cmp_dbl(x, (double)static_cast<const JsonUint*>(b)->value);
        default: {
            double y = static_cast<const JsonDouble*>(b)->value;
            if (y > x) return -1;
            return y == x ? 0 : 1;
        }
        }
    }
    }
}

// A null node counts as J_ERROR. Different ranks decide at once, so a string sorts before an
// object whatever they hold; equal ranks go on to a comparison by kind, and 1 and 1.5 meet in
// compare_numbers as both have rank 2.
int compare_doms(const JsonDom* a, const JsonDom* b, const CharSet* cs) {
    int ka = a ? a->json_type() : J_ERROR, kb = b ? b->json_type() : J_ERROR;
    if (ka == J_ERROR && kb == J_ERROR) return 1;
    int ra = kind_rank[ka], rb = kind_rank[kb];
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ka) {
    case J_NULL: return 0;
    case J_DECIMAL:
    case J_INT:
    case J_UINT:
    case J_DOUBLE: return compare_numbers(a, b);
    case J_STRING: return compare_strings(static_cast<const JsonString*>(a), static_cast<const JsonString*>(b), cs);
    case J_OBJECT: {
        auto *x = static_cast<const JsonObject*>(a), *y = static_cast<const JsonObject*>(b);
        // Fewer members sort first regardless of their keys: {"z":9} comes before {"a":1,"b":1}.
        if (x->cardinality() != y->cardinality()) return x->cardinality() < y->cardinality() ? -1 : 1;
        // Members stand in key order in both objects, so those at the same position can be paired.
        // {"a":1,"c":1} against {"a":1,"b":9} gives a positive result: the first pair is equal,
        // and in the second the key c beats b before the values are looked at. Keys go by bytes,
        // not by cs.
        for (size_t i = 0; i < x->cardinality(); i++) {
            const JsonObject::Member &m = x->member(i), &n = y->member(i);
            size_t l = m.key.size() < n.key.size() ? m.key.size() : n.key.size();
            int c = l ? memcmp(m.key.data(), n.key.data(), l) : 0;
            if (!c && m.key.size() != n.key.size()) c = m.key.size() < n.key.size() ? -1 : 1;
            if (!c) c = compare_doms(m.value, n.value, cs);
            if (c) return c;
        }
        return 0;
    }
    case J_ARRAY: {
        auto *x = static_cast<const JsonArray*>(a), *y = static_cast<const JsonArray*>(b);
        // Here the elements come before the length: [2] sorts after [1,5], and length decides when
        // the shorter array is a prefix, as [1] before [1,5].
        size_t n = x->size() < y->size() ? x->size() : y->size();
        for (size_t i = 0; i < n; i++) {
            int c = compare_doms((*x)[i], (*y)[i], cs);
            if (c) return c;
        }
        return x->size() < y->size() ? -1 : x->size() > y->size() ? 1 : 0;
    }
    case J_BOOLEAN: {
        bool p = static_cast<const JsonBoolean*>(a)->value, q = static_cast<const JsonBoolean*>(b)->value;
        return p == q ? 0 : p ? 1 : -1;
    }
    default: return 1;
    }
}

}  // namespace

// Zero and the signs are settled first, so numeric_cmp sees two nonzero numbers of the same sign.
// For d = -3 and i = 5 the signs differ and the result is -1 without a conversion.
int compare_json_decimal_int(const uint8_t* d, uint32_t length, int64_t i) {
    if (dec_zero(d, length)) return i == 0 ? 0 : i < 0 ? 1 : -1;
    if (i == 0) return dec_neg(d) ? -1 : 1;
    if (dec_neg(d) != (i < 0)) return dec_neg(d) ? -1 : 1;
    uint8_t e[DEC_LEN] = {};
    i82numeric(i, e, -1);
    return sign(numeric_cmp(d, (int)length, e, DEC_LEN));
}

int compare_json_decimal_uint(const uint8_t* d, uint32_t length, uint64_t u) {
    if (dec_zero(d, length)) return u == 0 ? 0 : -1;
    if (dec_neg(d)) return -1;
    if (u == 0) return 1;
    // The full unsigned value: the low 64 bits of a scale-0 magnitude.
    uint8_t e[DEC_LEN] = {};
    // Low byte first, behind the sign byte: u = 258 gives e[1] = 2 and e[2] = 1. Byte 0 stays
    // zero, so the number is positive.
    for (int k = 0; k < 8; k++) e[1 + k] = (uint8_t)(u >> (8 * k));
    return sign(numeric_cmp(d, (int)length, e, DEC_LEN));
}

int compare_json_decimal_double(const uint8_t* d, uint32_t length, double x) {
    if (dec_zero(d, length)) return x < 0 ? 1 : x == 0 ? 0 : -1;
    if (dec_neg(d) && !(x < 0)) return -1;
    if (x < 0 && !dec_neg(d)) return 1;
    // d is positive here, as a negative one has already left for an x that is not below zero.
    if (x == 0) return 1;
    uint8_t e[DEC_LEN] = {};
    int rc = r82numeric(x, e, -1);
    // d and a finite x have the same sign by now, so an x too large for DECIMAL lies above a
    // positive d and below a negative one. A NaN ends up above d.
    if (rc == DEC_OVERFLOW || rc == DEC_NAN) return x < 0 ? 1 : -1;  // beyond any DECIMAL
    return sign(numeric_cmp(d, (int)length, e, DEC_LEN));
}

int JsonWrapper::compare(const JsonWrapper& other, const CharSet* cs) const {
    type();  // raises for the text form
    other.type();
    return compare_doms(dom_, other.dom_, cs);
}
