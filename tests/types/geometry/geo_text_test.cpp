// The geometric text forms: every spelling a type accepts reads to the value
// whose shortest text is given, that text reads back to the same bytes, and
// every malformed text raises its error; the value bytes of PATH and
// POLYGON, the checked reading of stored bytes, the NaN-aware helpers, the
// total order of the comparator slots and the change-record literals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "memory/inline.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/error.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "types/geometry/geo.h"
#include "types/geometry/geo_int.h"

namespace {

template <class F>
int raised(F f) {
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

struct Kind {
    const char* name;
    SysFunc in, out;
};
const Kind kinds[] = {
    {"POINT", point_in, point_out}, {"LSEG", lseg_in, lseg_out},   {"LINE", line_in, line_out},
    {"BOX", box_in, box_out},       {"PATH", path_in, path_out},   {"POLYGON", poly_in, poly_out},
    {"CIRCLE", circle_in, circle_out},
};
const Kind& kind(const char* n) {
    for (const Kind& k : kinds)
        if (!strcmp(k.name, n)) return k;
    abort();
}

void call(SysFunc fn, LMVar* arg, LMVar* r) {
    SysFuncArgs a{1, nullptr, arg};
    fn(&a, r);
}

// The text of a value cell (a descriptor cell holds the text by reference).
std::string text_of(LMVar* v) {
    if (v->flags & VAR_DESC) {
        Blob* b = (Blob*)v->value.ptr;
        return std::string(b->ptr, b->length);
    }
    return std::string(var_data(v), v->len);
}

// The value bytes of a cell.
std::string bytes_of(LMVar* v) {
    if (v->flags & VAR_DESC) {
        Blob* b = (Blob*)v->value.ptr;
        return std::string(b->ptr, b->length);
    }
    return std::string(var_data(v), v->len);
}

// in then out; "E<n>" for an error.
std::string round(const char* type, const std::string& text, std::string* bytes = nullptr) {
    const Kind& k = kind(type);
    LMVar t{}, v{}, o{};
    SetData(&t, text.data(), (uint32_t)text.size());
    int e = raised([&] { call(k.in, &t, &v); });
    if (e) return "E" + std::to_string(e);
    if (bytes) *bytes = bytes_of(&v);
    call(k.out, &v, &o);
    return text_of(&o);
}

TEST(GeoText, SpellingsReadToTheirShortestText) {
    struct Case {
        const char* type;
        const char* in;
        const char* out;  // "E<n>": the error
    } cases[] = {
        {"POINT", "(1,2)", "(1,2)"},
        {"POINT", " 1 , 2 ", "(1,2)"},
        {"POINT", "( 1.5 ,-2e3 ) ", "(1.5,-2000)"},
        {"POINT", "(1,2", "E71"},
        {"POINT", "1,2)", "E71"},
        {"POINT", "1,2,3", "E71"},
        {"POINT", "", "E71"},
        {"POINT", "(a,1)", "E71"},
        {"POINT", "(NaN,1)", "(NaN,1)"},
        {"POINT", "(-Infinity,0.1)", "(-Infinity,0.1)"},
        {"POINT", "(0.30000000000000004,1e-300)", "(0.30000000000000004,1e-300)"},
        {"BOX", "(0,0),(1,1)", "(1,1),(0,0)"},
        {"BOX", "((0,1),(1,0))", "(1,1),(0,0)"},
        {"BOX", "(0,0,1,1)", "(1,1),(0,0)"},
        {"BOX", "1,2,3,4,", "(3,4),(1,2)"},
        {"BOX", "[(0,0),(1,1)]", "E71"},
        {"BOX", "(NaN,0),(1,1)", "(NaN,1),(1,0)"},
        {"LSEG", "[(1,2),(3,4)]", "[(1,2),(3,4)]"},
        {"LSEG", "(1,2),(1,2)", "[(1,2),(1,2)]"},
        {"LSEG", "1,2,3,4", "[(1,2),(3,4)]"},
        {"LSEG", "((1,2),(3,4))", "[(1,2),(3,4)]"},
        {"LSEG", "(1,2,3,4)", "[(1,2),(3,4)]"},
        {"LSEG", "[(1,2),(3,4))", "[(1,2),(3,4)]"},
        {"LSEG", "(1,2),(3,4),(5,6)", "E71"},
        {"LINE", "{1,2,3}", "{1,2,3}"},
        {"LINE", " { 1 , 2 , 3 } ", "{1,2,3}"},
        {"LINE", "{0,0,1}", "E1372"},
        {"LINE", "{1,2}", "E71"},
        {"LINE", "{1,2,3} x", "E71"},
        {"LINE", "(1,1),(1,1)", "E1373"},
        {"LINE", "(0,0),(1,1)", "{1,-1,0}"},
        {"LINE", "(2,0),(2,5)", "{-1,0,2}"},
        {"LINE", "[(0,3),(5,3)]", "{0,-1,3}"},
        {"PATH", "[(1,2),(3,4)]", "[(1,2),(3,4)]"},
        {"PATH", "(1,2),(3,4)", "((1,2),(3,4))"},
        {"PATH", "1,2,3,4", "((1,2),(3,4))"},
        {"PATH", "(1,2,3,4)", "((1,2),(3,4))"},
        {"PATH", "((1,2),(3,4))", "((1,2),(3,4))"},
        {"PATH", "(1,2)", "((1,2))"},
        {"PATH", "1,2,3", "E71"},
        {"PATH", "", "E71"},
        {"PATH", "[(1,2),(3,4)", "E71"},
        {"POLYGON", "(0,0),(1,1),(2,0)", "((0,0),(1,1),(2,0))"},
        {"POLYGON", "[(1,2),(3,4)]", "E71"},
        {"POLYGON", "((0,0))", "((0,0))"},
        {"CIRCLE", "<(1,2),3>", "<(1,2),3>"},
        {"CIRCLE", "((1,2),3)", "<(1,2),3>"},
        {"CIRCLE", "(1,2),3", "<(1,2),3>"},
        {"CIRCLE", "1,2,3", "<(1,2),3>"},
        {"CIRCLE", "<1,2,3>", "<(1,2),3>"},
        {"CIRCLE", "<(1,2),3)", "<(1,2),3>"},
        {"CIRCLE", "<(1,2),-1>", "E71"},
        {"CIRCLE", "<(1,2),NaN>", "<(1,2),NaN>"},
        {"CIRCLE", "<(1,2),3", "E71"},
    };
    for (const Case& c : cases) {
        std::string got = round(c.type, c.in);
        EXPECT_EQ(got, c.out) << c.type << " '" << c.in << "'";
        if (got[0] == 'E') continue;
        // The printed text reads back to the same bytes.
        std::string b1, b2;
        round(c.type, c.in, &b1);
        EXPECT_EQ(round(c.type, got, &b2), got) << c.type << " " << got;
        EXPECT_EQ(b1, b2) << c.type << " " << got;
    }
}

TEST(GeoText, PathAndPolygonBytes) {
    std::string b;
    ASSERT_EQ(round("PATH", "[(1,2),(3,4)]", &b), "[(1,2),(3,4)]");
    ASSERT_EQ(b.size(), 48u);
    double pts[4] = {1, 2, 3, 4};
    EXPECT_EQ(b.substr(0, 16), std::string("\2\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(b.substr(16), std::string((const char*)pts, 32));
    ASSERT_EQ(round("POLYGON", "(0,0),(1,1),(2,0)", &b), "((0,0),(1,1),(2,0))");
    ASSERT_EQ(b.size(), 88u);
    double box[4], want[4] = {2, 1, 0, 0};
    memcpy(box, b.data() + 8, 32);
    EXPECT_EQ(std::string((const char*)box, 32), std::string((const char*)want, 32));
    // A closed flag other than 1 prints as closed.
    LMVar t{}, v{}, o{};
    SetData(&t, "[(0,0),(1,1)]", 13);
    call(path_in, &t, &v);
    ((PATH*)((Blob*)v.value.ptr)->ptr)->closed = 7;
    call(path_out, &v, &o);
    EXPECT_EQ(text_of(&o), "((0,0),(1,1))");
}

// Stored bytes are taken only when their length is that of their points.
TEST(GeoText, StoredBytesAreChecked) {
    alignas(8) char path[48] = {};
    path[0] = 2;
    alignas(8) char poly[56] = {};
    poly[0] = 1;
    struct Case {
        const char* what;
        TypeID type;
        char* data;
        int len;
        int err;
    } cases[] = {
        {"path whole", TYPE_PATH, path, 48, 0},
        {"path short", TYPE_PATH, path, 40, 71},
        {"path long", TYPE_PATH, path, 64, 71},
        {"path head only", TYPE_PATH, path, 16, 71},
        {"polygon whole", TYPE_POLYGON, poly, 56, 0},
        {"polygon short", TYPE_POLYGON, poly, 48, 71},
    };
    for (const Case& c : cases) {
        LMVar r{};
        RestoreFunc rf = c.type == TYPE_PATH ? path_restore : polygon_restore;
        EXPECT_EQ(raised([&] { rf(c.data, &r, c.len, nullptr); }), c.err) << c.what;
        XString sql;
        char rec[80] = {};
        memcpy(rec, &c.len, 4);
        memcpy(rec + 4, c.data, (size_t)c.len);
        char* cur = rec;
        ModifyFunc mf = c.type == TYPE_PATH ? path_modify : polygon_modify;
        EXPECT_EQ(raised([&] { mf(sql, cur, 0); }), c.err) << c.what;
        if (!c.err) EXPECT_EQ(cur, rec + 4 + c.len) << c.what;
    }
    // A npoints that disagrees with the length.
    path[0] = 3;
    LMVar r{};
    EXPECT_EQ(raised([&] { path_restore(path, &r, 48, nullptr); }), 71);
    // Fixed-size values restore only their own size.
    alignas(8) char pt[16] = {};
    EXPECT_EQ(raised([&] { point_restore(pt, &r, 16, nullptr); }), 0);
    EXPECT_EQ(raised([&] { point_restore(pt, &r, 8, nullptr); }), 71);
}

TEST(GeoText, ChangeRecordLiterals) {
    struct Case {
        const char* type;
        const char* in;
        ModifyFunc fn;
        const char* want;
    } cases[] = {
        {"POINT", "(1,2)", point_modify, "'(1,2)'"},
        {"CIRCLE", "<(1,2),3>", circle_modify, "'<(1,2),3>'"},
        {"LINE", "{1,-1,0}", line_modify, "'{1,-1,0}'"},
        {"LSEG", "(1,2),(3,4)", lseg_modify, "'[(1,2),(3,4)]'"},
        {"BOX", "(0,0),(1,1)", box_modify, "'(1,1),(0,0)'"},
        {"PATH", "(1,2),(3,4)", path_modify, "'((1,2),(3,4))'"},
        {"POLYGON", "(0,0),(1,1),(2,0)", polygon_modify, "'((0,0),(1,1),(2,0))'"},
    };
    for (const Case& c : cases) {
        std::string b;
        ASSERT_NE(round(c.type, c.in, &b)[0], 'E') << c.type;
        std::string rec = b;
        bool var = !strcmp(c.type, "PATH") || !strcmp(c.type, "POLYGON");
        if (var) {
            int32_t n = (int32_t)b.size();
            rec = std::string((const char*)&n, 4) + b;
        }
        XString sql;
        char* cur = rec.data();
        c.fn(sql, cur, (int)b.size());
        char* t = sql.tostr();
        EXPECT_EQ(std::string(t), c.want) << c.type;
        EXPECT_EQ(cur, rec.data() + rec.size()) << c.type;
    }
}

// The slots the loader, the array text and the CHAR cast use.
TEST(GeoText, ImportBoxTextAndTheCharCut) {
    LMVar r{};
    char field[] = "1,2xyz";
    point_import(field, 0, 3, 0, &r);  // the field is its first 3 bytes
    SysFuncArgs a{1, nullptr, &r};
    LMVar t{};
    point_out(&a, &t);
    EXPECT_EQ(text_of(&t), "(1,2)");
    point_import(field, 0, 0, 0, &r);
    EXPECT_TRUE(var_is_null(&r));
    // BOX's text-output slot: "%.8g" without brackets, read back by its input.
    LMVar box{}, in{};
    SetData(&in, "(0,0),(0.123456789,1)", 21);
    call(box_in, &in, &box);
    TType* bt = make_type_box(curr_mem());
    LMVar o{};
    bt->out(&box, -1, &o);
    EXPECT_EQ(text_of(&o), "0.12345679,1,0,0");
    // A cast to a short VARCHAR is cut with 963.
    LMVar c{};
    EXPECT_EQ(raised([&] { cast_box_to_varchar(&box, 5, &c); }), 963);
    EXPECT_EQ(raised([&] { cast_box_to_varchar(&box, 0, &c); }), 0);
    EXPECT_EQ(text_of(&c), "(0.123456789,1),(0,0)");
}

TEST(GeoText, HelpersAndTolerance) {
    EXPECT_EQ(lm_hypot(3, 4), 5);
    EXPECT_TRUE(std::isinf(lm_hypot(INFINITY, NAN)));
    EXPECT_TRUE(std::isnan(lm_hypot(NAN, 1)));
    EXPECT_EQ(raised([] { lm_hypot(1.5e308, 1.5e308); }), 4);
    EXPECT_EQ(raised([] { double_mul(1e-200, 1e-200); }), 4);
    EXPECT_EQ(raised([] { double_div(1, 0); }), 5);
    EXPECT_EQ(raised([] { double_pl(1e308, 1e308); }), 4);
    EXPECT_EQ(ordered_min(NAN, 3), 3);
    EXPECT_TRUE(std::isnan(ordered_max(NAN, 3)));
    Point a{NAN, 1}, b{NAN, 1}, c{NAN, 1.0000001}, d{1, 1}, e{1.0000005, 1}, f{1.00001, 1};
    EXPECT_TRUE(point_eq_point(&a, &b));
    EXPECT_FALSE(point_eq_point(&a, &c));
    EXPECT_TRUE(point_eq_point(&d, &e));
    EXPECT_FALSE(point_eq_point(&d, &f));
    EXPECT_TRUE(FPeq(INFINITY, INFINITY));
    EXPECT_FALSE(FPeq(NAN, NAN));
}

// The comparator slots order values totally: coordinates in layout order,
// NaN last, -0 equal to 0, paths by count first; the hash follows.
TEST(GeoText, ComparatorIsATotalOrderAndTheHashAgrees) {
    auto mk = [](const char* type, const char* text, LMVar* v) {
        LMVar t{};
        SetData(&t, text, (uint32_t)strlen(text));
        call(kind(type).in, &t, v);
    };
    auto cmp = [&](TypeID id, const char* type, const char* x, const char* y) {
        LMVar a{}, b{};
        mk(type, x, &a);
        mk(type, y, &b);
        return geo_cmp(id, var_data(&a), (int)a.len, var_data(&b), (int)b.len);
    };
    auto hash = [&](TypeID id, const char* type, const char* x) {
        LMVar a{};
        mk(type, x, &a);
        return geo_hash(7, id, &a, [](int32_t h, const void* p, int n) {
            uint32_t u = (uint32_t)h;
                for (int i = 0; i < n; i++) u = u * 31 + ((const unsigned char*)p)[i];
                h = (int32_t)u;
            return h;
        });
    };
    struct Case {
        TypeID id;
        const char* type;
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {TYPE_POINT, "POINT", "(1,2)", "(1,3)", -1},
        {TYPE_POINT, "POINT", "(2,0)", "(1,3)", 1},
        {TYPE_POINT, "POINT", "(1,2)", "(1,2)", 0},
        {TYPE_POINT, "POINT", "(1,2)", "(1,2.0000001)", -1},
        {TYPE_POINT, "POINT", "(-0,2)", "(0,2)", 0},
        {TYPE_POINT, "POINT", "(NaN,2)", "(Infinity,2)", 1},
        {TYPE_POINT, "POINT", "(NaN,2)", "(NaN,2)", 0},
        {TYPE_BOX, "BOX", "(0,0),(1,1)", "(0,0),(1,2)", -1},
        {TYPE_LSEG, "LSEG", "(0,0),(1,1)", "(0,0),(1,0)", 1},
        {TYPE_CIRCLE, "CIRCLE", "<(0,0),1>", "<(0,0),2>", -1},
        {TYPE_PATH, "PATH", "(9,9),(9,9)", "(0,0),(0,0),(0,0)", -1},
        {TYPE_PATH, "PATH", "[(0,0),(1,1)]", "((0,0),(1,1))", -1},
        {TYPE_PATH, "PATH", "(0,0),(1,1)", "(0,0),(1,2)", -1},
        {TYPE_POLYGON, "POLYGON", "(0,0),(1,1)", "(0,0),(1,1)", 0},
        {TYPE_POLYGON, "POLYGON", "(0,0),(1,1)", "(0,0),(2,1)", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cmp(c.id, c.type, c.a, c.b), c.want) << c.a << " " << c.b;
        EXPECT_EQ(cmp(c.id, c.type, c.b, c.a), -c.want) << c.b << " " << c.a;
        if (c.want == 0) EXPECT_EQ(hash(c.id, c.type, c.a), hash(c.id, c.type, c.b)) << c.a;
    }
}

}  // namespace
