// The scans of the bitmap and R-tree index kinds at component level: the
// search rectangles of R-tree keys, the bitmap key set's combination of the
// positions its lets give (stand-in lets answering fixed positions), the
// partitions a bitmap look-up reads, and the fetch groups of the R-tree scan
// over two stores of one node of the storage test database.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/rt_scan.h"
#include "storage/index/btidx.h"
#include "storage/store.h"
#include "tests/storage/store_env.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/geometry/geo.h"

// The partition test of the table catalog, standing in here: every
// partition but those listed in skipped_partitions can hold a key.
static std::set<int> skipped_partitions;
bool test_parti_cond(Table*, Key**, Key**, int, int p) { return !skipped_partitions.count(p); }

namespace {

const double L = kRectLow, H = kRectHigh;

// A constant of a geometric value; the bytes stay the caller's.
Eval* geo_const(TypeID type, const void* bytes, uint32_t len) {
    LMVar v{};
    SetRef(&v, (char*)bytes, len);
    return make_const_node(curr_mem(), &v, type);
}
Eval* null_const(TypeID type) {
    LMVar v{};
    SetNull(&v);
    return make_const_node(curr_mem(), &v, type);
}
RKey* leaf(int kind, Eval* v) {
    auto* k = (RKey*)mc_alloc0(curr_mem(), sizeof(RKey));
    k->tag = RKEY_TAG;
    k->kind = kind;
    k->value = v;
    return k;
}
RKey* both(int kind, RKey* a, RKey* b) {
    auto* k = (RKey*)mc_alloc0(curr_mem(), sizeof(RKey));
    k->tag = RKEY_TAG;
    k->kind = kind;
    k->left = a;
    k->right = b;
    return k;
}
std::vector<std::vector<double>> rects_of(RKey* key) {
    Rect* r = nullptr;
    int n = compute_scan_key(key, &r, nullptr);
    std::vector<std::vector<double>> out;
    for (int i = 0; i < n; i++) out.push_back({r[i].xmin, r[i].ymin, r[i].xmax, r[i].ymax});
    if (r) mc_free(r);
    return out;
}

TEST(RtScanKey, RectanglesOfLeavesAndCombinations) {
    static const Point p34{3, 4};
    static const BOX box{{4, 5}, {1, 2}};        // high corner first, as stored
    static const BOX flipped{{1, 2}, {4, 5}};    // corners the other way round
    static const CIRCLE circle{{2, 3}, 1};
    static const LSEG seg{{{5, 1}, {2, 7}}};
    Eval* pt = geo_const(TYPE_POINT, &p34, sizeof p34);
    Eval* bx = geo_const(TYPE_BOX, &box, sizeof box);
    Eval* fl = geo_const(TYPE_BOX, &flipped, sizeof flipped);
    Eval* ci = geo_const(TYPE_CIRCLE, &circle, sizeof circle);
    Eval* sg = geo_const(TYPE_LSEG, &seg, sizeof seg);
    // A triangle (0,0), (6,0), (3,9) as a POLYGON cell.
    auto* poly = (POLYGON*)mc_alloc0(curr_mem(), (uint32_t)poly_size(3));
    poly->npoints = 3;
    poly->p[0] = {0, 0};
    poly->p[1] = {6, 0};
    poly->p[2] = {3, 9};
    make_bound_box(poly);
    LMVar pv{};
    set_polygon_to_blob(poly, &pv);
    Eval* pg = make_const_node(curr_mem(), &pv, TYPE_POLYGON);

    typedef std::vector<std::vector<double>> R;
    struct Case {
        const char* what;
        RKey* key;
        R want;
    } cases[] = {
        {"POINT left of", leaf(1, pt), {{L, L, 3, H}}},
        {"POINT right of", leaf(2, pt), {{3, L, H, H}}},
        {"POINT above", leaf(3, pt), {{L, 4, H, H}}},
        {"POINT below", leaf(4, pt), {{L, L, H, 4}}},
        {"POINT contained", leaf(5, pt), {{3, 4, 3, 4}}},
        {"BOX left of", leaf(1, bx), {{L, L, 1, H}}},
        {"BOX right of", leaf(2, bx), {{4, L, H, H}}},
        {"BOX above", leaf(3, bx), {{L, 5, H, H}}},
        {"BOX below", leaf(4, bx), {{L, L, H, 2}}},
        {"BOX contained", leaf(5, bx), {{1, 2, 4, 5}}},
        {"BOX corners reversed", leaf(5, fl), {{1, 2, 4, 5}}},
        // Overlap searches the value's bounding box; a CIRCLE is never
        // read as a BOX.
        {"BOX overlap", leaf(6, bx), {{1, 2, 4, 5}}},
        {"CIRCLE overlap", leaf(6, ci), {{1, 2, 3, 4}}},
        {"CIRCLE left of", leaf(1, ci), {{L, L, 1, H}}},
        {"LSEG contained", leaf(5, sg), {{2, 1, 5, 7}}},
        {"POLYGON contained", leaf(5, pg), {{0, 0, 6, 9}}},
        {"POLYGON above", leaf(3, pg), {{L, 9, H, H}}},
        {"NULL value", leaf(1, null_const(TYPE_POINT)), {}},
        {"AND of disjoint rectangles", both(RKEY_AND, leaf(1, pt), leaf(2, bx)), {}},
        {"AND of a NULL side", both(RKEY_AND, leaf(5, bx), leaf(1, null_const(TYPE_BOX))), {}},
        {"OR of both", both(RKEY_OR, leaf(1, pt), leaf(5, ci)), {{L, L, 3, H}, {1, 2, 3, 4}}},
    };
    for (auto& c : cases) EXPECT_EQ(rects_of(c.key), c.want) << c.what;

    // (x << p OR x << q) AND x >> r: only q's rectangle meets r's, and it
    // is not at the position of r's rectangle in its list.
    static const Point p{1, 0}, q{5, 0}, r{3, 0};
    RKey* k = both(RKEY_AND,
                   both(RKEY_OR, leaf(1, geo_const(TYPE_POINT, &p, sizeof p)), leaf(1, geo_const(TYPE_POINT, &q, sizeof q))),
                   leaf(2, geo_const(TYPE_POINT, &r, sizeof r)));
    EXPECT_EQ(rects_of(k), (R{{3, L, 5, H}}));
}

// ---- stand-in lets ---------------------------------------------------------------

// Bitmap lets: slot s has one let (store 1000 + s) on this node; a look-up
// on key value v is answered, in each let, with bmp_answers[v].
std::map<int, std::vector<long long>> bmp_answers;
std::vector<int> slots_read;
int lookups = 0;
uint32_t let_store = 0;  // a real local store the stand-in lets name

void bmp_pick(Index*, int slot, Key*, Key*, XVector<Tablet>& out, int) {
    slots_read.push_back(slot);
    out.add(Tablet{(uint16_t)my_node_id, let_store});
}
void bmp_rowposs(Store*, Key* low, Key*, int, XVector1K<long long>& out) {
    lookups++;
    for (long long g : bmp_answers[low->cells[0].val->value.i4]) out.add(g);
}

// R-tree lets: one let, answering rt_answer.
std::vector<long long> rt_answer;
int rt_asked = 0;
void rt_pick(Index*, int, int, const Rect*, XVector<Tablet>& out, int) {
    out.add(Tablet{(uint16_t)my_node_id, let_store});
}
void rt_rowposs(Store*, int, const Rect*, XVector1K<long long>& out) {
    rt_asked++;
    for (long long g : rt_answer) out.add(g);
}

const IdxLetOps kind_ops = {nullptr, nullptr, bmp_pick, bmp_rowposs, rt_pick, rt_rowposs};

struct KindScanStores : testing::Test {
    const IdxLetOps* saved = nullptr;
    uint32_t g1 = 0, g2 = 0;
    void SetUp() override {
        se::open_db();
        g1 = create_gstore(0x100000001ull, 1, STYPE_ROWS, 0, 0);
        g2 = create_gstore(0x100000002ull, 1, STYPE_ROWS, 0, 0);
        uint16_t node;
        uint32_t split;
        get_major_info(g1, node, let_store, split);
        saved = idx_let_ops();
        set_idx_let_ops(&kind_ops);
    }
    void TearDown() override {
        set_idx_let_ops(saved);
        se::close_db();
    }
    static long long gpos(uint32_t g, int b, int s) { return (long long)((uint64_t)g << 32 | (uint64_t)b << 16 | s); }
};

struct RtCollect : RtIdxScan {
    using RtIdxScan::collect;
    using RtIdxScan::RtIdxScan;
};

TEST_F(KindScanStores, RtreeFetchReadsOneStoreAtATime) {
    Table tab{};
    tab.head.name = (char*)"G";
    uint16_t kt = TYPE_BOX;
    Index ix{};
    ix.name = (char*)"GX";
    ix.valid = 1;
    ix.key_num = 1;
    ix.key_types = &kt;
    ix.table = &tab;
    static const BOX box{{4, 5}, {1, 2}};
    RtCollect scan(curr_mem(), &ix, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                   leaf(6, geo_const(TYPE_BOX, &box, sizeof box)), nullptr, nullptr, false, 1, 0);
    std::vector<char> work((size_t)curr_thd()->work_area_size + 64);
    // Positions of two stores, interleaved, one twice.
    rt_answer = {gpos(g2, 0, 3), gpos(g1, 1, 0), gpos(g2, 0, 1), gpos(g1, 0, 5), gpos(g2, 0, 3)};
    XVector1K<LPos> out;
    scan.collect(work.data(), &tab, out);
    ASSERT_EQ(out.count, 4);
    // Two groups, one per store, though the pass takes no row lock.
    int32_t first_end = pos_group_last(out, 0, true);
    EXPECT_EQ(first_end, 1);
    EXPECT_EQ(pos_group_last(out, first_end + 1, true), 3);
    EXPECT_NE(lpos_store(out[0]), lpos_store(out[2]));
    // The grouping of a position scan without the lock: one run per node.
    EXPECT_EQ(pos_group_last(out, 0, false), 3);
    out.clear();
    // A NULL search value gives no rectangle: no let is read.
    RtCollect none(curr_mem(), &ix, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                   leaf(6, null_const(TYPE_BOX)), nullptr, nullptr, false, 1, 0);
    work.resize((size_t)curr_thd()->work_area_size + 64);
    rt_asked = 0;
    none.collect(work.data(), &tab, out);
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(rt_asked, 0);
}

TEST_F(KindScanStores, BitmapKeySetCombinesWhatItsLetsGive) {
    Table tab{};
    tab.head.name = (char*)"B";
    tab.parti.parti_type = 1;
    tab.parti.parti_num = 3;
    uint16_t kt = TYPE_I4;
    Index ix{};
    ix.name = (char*)"BA";
    ix.valid = 1;
    ix.key_num = 1;
    ix.key_types = &kt;
    ix.table = &tab;
    ix.is_local = 1;
    ix.parti.parti_type = 1;
    ix.parti.parti_num = 3;
    // One look-up per key value v (both bounds v).
    auto item = [&](int v) {
        LMVar c{};
        set_i4(&c, v);
        Eval* e = make_const_node(curr_mem(), &c, TYPE_I4);
        auto* k = (IKey*)mc_alloc0(curr_mem(), 16);
        k->num = 1;
        k->cols[0] = e;
        auto* it = (BmpItem*)mc_alloc0(curr_mem(), sizeof(BmpItem));
        it->tag = BMP_ITEM_TAG;
        it->index = &ix;
        it->low = it->high = k;
        return (void*)it;
    };
    auto op = [&](char o, void* a, void* b) {
        auto* s = (BmpSet*)mc_alloc0(curr_mem(), sizeof(BmpSet));
        s->tag = BMP_SET_TAG;
        s->op = o;
        s->left = a;
        s->right = b;
        return (void*)s;
    };
    auto list = [&](std::vector<void*> members) {
        auto* s = (BmpSet*)mc_alloc0(curr_mem(), sizeof(BmpSet));
        s->tag = BMP_SET_TAG;
        for (void* m : members) s->members = lappend(s->members, m);
        return (void*)s;
    };
    BmpIdxScan scan(curr_mem(), &tab, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, item(1), nullptr,
                    nullptr, false, 1, 0);
    std::vector<char> work((size_t)curr_thd()->work_area_size + 64);
    // Each of the three lets answers these; 9 answers nothing.
    long long a1 = gpos(g1, 0, 1), a2 = gpos(g1, 0, 2), a3 = gpos(g2, 0, 3);
    bmp_answers = {{1, {a1, a2}}, {2, {a2, a3}}, {3, {a3, a3}}, {9, {}}};
    typedef std::vector<long long> V;
    struct Case {
        const char* what;
        void* set;
        V want;
        int lookups;  // per partition
    } cases[] = {
        {"one look-up, three lets", item(1), {a1, a2}, 1},
        {"a | b", op('|', item(1), item(2)), {a1, a2, a3}, 2},
        {"a & b", op('&', item(1), item(2)), {a2}, 2},
        {"a - b", op('-', item(1), item(2)), {a1}, 2},
        {"a & b, a empty: b is read too", op('&', item(9), item(2)), {}, 2},
        {"a - b, b empty", op('-', item(1), item(9)), {a1, a2}, 2},
        {"duplicates within and across lets", item(3), {a3}, 1},
        {"list of members", list({item(3), item(1), item(9)}), {a1, a2, a3}, 3},
        {"(a | b) - (a & b)", op('-', op('|', item(1), item(2)), op('&', item(1), item(2))), {a1, a3}, 4},
    };
    KeyRanges none{0, nullptr, nullptr};
    for (auto& c : cases) {
        lookups = 0;
        slots_read.clear();
        XVector1K<long long> got = scan.collect_rowpos(work.data(), &tab, c.set, none, none);
        V v;
        for (int32_t i = 0; i < got.count; i++) v.push_back(got[i]);
        got.clear();
        EXPECT_EQ(v, c.want) << c.what;
        EXPECT_EQ(lookups, 3 * c.lookups) << c.what;
    }
    // With partition key ranges, a local index reads only the partitions
    // that can hold a key, each once per look-up.
    Key* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key));
    KeyRanges ranges{1, &k, &k};
    skipped_partitions = {1};
    slots_read.clear();
    XVector1K<long long> got = scan.collect_rowpos(work.data(), &tab, op('|', item(1), item(2)), ranges, none);
    got.clear();
    EXPECT_EQ(slots_read, (std::vector<int>{0, 2, 0, 2}));
    // A global index is not pruned by the table's partition keys.
    ix.is_local = 0;
    slots_read.clear();
    got = scan.collect_rowpos(work.data(), &tab, item(1), ranges, none);
    got.clear();
    EXPECT_EQ(slots_read, (std::vector<int>{0, 1, 2}));
    skipped_partitions.clear();
}

}  // namespace
