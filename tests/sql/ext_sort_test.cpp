// The external sort: data records and stored rows in memory and spilled
// (shared-area budget cut to one block), the merge order of equal keys, NULL
// placement, saved positions, the record limit, cancellation, and the
// ordered aggregates that read a sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "storage/space.h"
#include "tests/storage/st_support.h"
#include "types/core/registry.h"

namespace {

// Each test drives one Sort through the same path: create_sort, a key list set on it, records
// added, do_sort, sort_begin, reads until null, delete_sort. What comes out is checked against
// std::sort, a rule written in the test or known positions. Spilled passes cut the global
// max_sga_once before adding records, and the fixture puts it back. Sorts hold a pointer to their
// key list, so a key has to live until delete_sort. The aggregate tests hand a finished sort to
// the aggregate code and gather the values it feeds in one global vector.
int cmp_i32(const void* a, int, const void* b, int) {
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x < y ? -1 : x > y;
}

// The shared area is set up once for the suite, while the storage and the temporary space are
// rebuilt for each test. The key is a member because sorts point at it for their whole life.
struct ExtSort : testing::Test {
    static void SetUpTestSuite() { init_sga_mgr(64); }
    // max_sga_once is global, so without this copy a test that calls tiny_memory would leave later
    // tests spilling.
    int32_t saved_once = 0;
    CmpItem key{};
    void SetUp() override {
        st::setup(8, 1, false);
        st::make_space("T1", SPACE_TEMP, 16);
        saved_once = max_sga_once;
        key.column = 0;
        key.direction = 1;
        key.compare = cmp_i32;
    }
    void TearDown() override {
        max_sga_once = saved_once;
        st::teardown();
    }
    // Memory for one shared-area block of records per run.
    void tiny_memory() { max_sga_once = 1; }
    // The sort borrows the fixture's key, so a test that changes the key does so before adding
    // records.
    Sort* data_sort() {
        Sort* s = create_sort(curr_mem(), SORT_DATA, false);
        s->keys = &key;
        return s;
    }
    // The key is bytes 0 to 3 and the payload bytes 4 to 7. cmp_i32 reads only the first four, so
    // the payload never affects the order and can tell equal keys apart.
    static void add_pair(Sort* s, int32_t k, int32_t payload) {
        char b[8];
        memcpy(b, &k, 4);
        memcpy(b + 4, &payload, 4);
        sort_add_data(s, 8, b);
    }
    // Starts with sort_begin, so each call reads from the first record again. It needs do_sort to
    // have run.
    static std::vector<std::pair<int32_t, int32_t>> read_pairs(Sort* s) {
        std::vector<std::pair<int32_t, int32_t>> out;
        sort_begin(s);
        int len;
        char* d;
        while ((d = sort_next_data(s, &len))) {
            EXPECT_EQ(len, 8);
            int32_t k, p;
            memcpy(&k, d, 4);
            memcpy(&p, d + 4, 4);
            out.push_back({k, p});
        }
        return out;
    }
};

TEST_F(ExtSort, DataRecordsInMemoryAndSpilledAgreeWithStdSort) {
    for (bool spill : {false, true}) {
        // The budget stays cut from here on, so the unspilled pass has to come first.
        if (spill) tiny_memory();
        for (int n : {0, 1, 2, 1000, 150000}) {
            Sort* s = data_sort();
            std::mt19937 rng(n);
            std::vector<int32_t> want;
            for (int i = 0; i < n; i++) {
                // 5000 possible keys, -2500 to 2499, so 150000 records hold about 30 of each. The
                // cast comes before the subtraction because rng() is unsigned.
                int32_t k = (int32_t)(rng() % 5000) - 2500;
                want.push_back(k);
                add_pair(s, k, i);
            }
            do_sort(s);
            std::sort(want.begin(), want.end());
            auto got = read_pairs(s);
            ASSERT_EQ(got.size(), want.size()) << n << " spill " << spill;
            for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(got[i].first, want[i]) << i;
            // Checked both ways: small inputs must stay in memory even under the cut budget. An
            // 8-byte record takes 16 bytes, so 150000 of them need 2400000.
            EXPECT_EQ((s->flags & SORT_SPILLED) != 0, spill && n * 16 > sga_buff_len) << n;
            // A second pass reads the same records.
            EXPECT_EQ(read_pairs(s), got);
            delete_sort(s);
        }
    }
}

// Two runs of equal keys: the later run's records come out first.
TEST_F(ExtSort, EqualKeysAcrossRunsGiveTheLaterRunFirst) {
    tiny_memory();
    Sort* s = data_sort();
    int first_run = sga_buff_len / 16;  // 10-byte records take 16 aligned bytes
    // All keys are equal, so the payload is the only sign of which run a record came from: 0 for
    // the first, 1 for the second.
    for (int i = 0; i < first_run; i++) add_pair(s, 5, 0);
    for (int i = 0; i < 10; i++) add_pair(s, 5, 1);
    do_sort(s);
    auto got = read_pairs(s);
    ASSERT_EQ((int)got.size(), first_run + 10);
    for (int i = 0; i < 10; i++) EXPECT_EQ(got[i].second, 1) << i;
    EXPECT_EQ(got[10].second, 0);
    delete_sort(s);
}

// Stored rows {key INTEGER or NULL}: NULL placement by nulls_high and by the
// key's NULLs-first flag, in memory and spilled.
TEST_F(ExtSort, NullOrderOfStoredRows) {
    // With nulls_high a NULL counts as the largest value, so it comes last ascending and first
    // descending. Without it nulls_first alone decides, whatever the direction.
    struct Case {
        bool nulls_high;
        int direction;
        bool nulls_first;
        bool nulls_at_start;
    } cases[] = {
        {true, 1, false, false}, {true, -1, false, true}, {false, 1, false, false},
        {false, -1, false, false}, {false, 1, true, true}, {false, -1, true, true},
    };
    for (bool spill : {false, true}) {
        if (spill) tiny_memory();
        int n = spill ? 60000 : 50;
        for (const Case& c : cases) {
            Sort* s = create_sort(curr_mem(), SORT_SROW, false);
            CmpItem k{};
            k.direction = c.direction;
            k.nulls_first = c.nulls_first;
            k.compare = cmp_i32;
            s->keys = &k;
            s->nulls_high = c.nulls_high;
            for (int i = 0; i < n; i++) {
                LMVar cells[2]{};
                // Rows 0, 7, 14 and so on leave the zeroed cell unset, which is stored as NULL.
                if (i % 7) set_i4(&cells[0], i % 100);
                set_i4(&cells[1], i);
                sort_add_srow(s, cells, 2);
            }
            do_sort(s);
            EXPECT_EQ((s->flags & SORT_SPILLED) != 0, spill);
            sort_begin(s);
            std::vector<int> keys;  // -1 for NULL
            SRow* r;
            while ((r = sort_next_row(s))) {
                int len;
                const char* d = srow_col_data(r, 0, &len);
                // Real keys run from 0 to 99, so -1 cannot be mistaken for one.
                int32_t v = -1;
                if (d) memcpy(&v, d, 4);
                keys.push_back(v);
            }
            ASSERT_EQ((int)keys.size(), n);
            // Multiples of 7 in 0 to n-1, which is n/7 rounded up: for n = 50 they are 0 to 49 in
            // steps of 7, and 56 / 7 = 8.
            int nulls = (n + 6) / 7;
            // The values lie in [mid, end). The NULLs are the part before mid when they come
            // first, else the part from end on.
            auto mid = c.nulls_at_start ? keys.begin() + nulls : keys.begin();
            auto end = c.nulls_at_start ? keys.end() : keys.end() - nulls;
            EXPECT_TRUE(std::all_of(c.nulls_at_start ? keys.begin() : end, c.nulls_at_start ? mid : keys.end(),
                                    [](int v) { return v == -1; }))
                << c.nulls_high << c.direction << c.nulls_first << spill;
            std::vector<int> vals(mid, end);
            // Together with the check above this fixes the number of NULLs exactly, not just their
            // side.
            EXPECT_TRUE(std::none_of(vals.begin(), vals.end(), [](int v) { return v == -1; }));
            if (c.direction > 0)
                EXPECT_TRUE(std::is_sorted(vals.begin(), vals.end()));
            else
                EXPECT_TRUE(std::is_sorted(vals.rbegin(), vals.rend()));
            delete_sort(s);
        }
    }
}

// Keys with an integer type's own comparator are sorted by a normalised
// prefix of the first key item; where prefixes tie (a second key item, an
// 8-byte value beside a NULL) the full comparison decides. Rows {a or NULL,
// b, serial}, checked pairwise against the rule written out here, below and
// above the size where the prefix sort changes method.
TEST_F(ExtSort, IntegerKeyPrefixesKeepDirectionNullsAndTies) {
    // Has to come before the get_type calls below, which take the comparators from the type
    // registry.
    init_type_system();
    struct Case {
        TypeID type;
        int direction;
        bool nulls_first;
        bool nulls_high;
        bool second_key;
    } cases[] = {
        {TYPE_I4, 1, false, false, false}, {TYPE_I4, -1, false, false, false}, {TYPE_I4, -1, true, false, true},
        {TYPE_I4, -1, false, true, true},  {TYPE_I2, 1, true, false, true},   {TYPE_I8, 1, false, false, true},
        {TYPE_I8, -1, true, false, false}, {TYPE_I8, -1, false, true, true},   {TYPE_I1, -1, false, false, true},
    };
    for (const Case& c : cases) {
        int w = c.type == TYPE_I1 ? 1 : c.type == TYPE_I2 ? 2 : c.type == TYPE_I4 ? 4 : 8;
        // The type's smallest and largest value: for two bytes -(1 << 15) = -32768 and -(-32768 +
        // 1) = 32767. Eight bytes take INT64_MIN directly, since the shift by 63 cannot be
        // negated, and adding 1 before negating keeps hi from overflowing.
        int64_t lo = c.type == TYPE_I8 ? INT64_MIN : -(1ll << (8 * w - 1)), hi = -(lo + 1);
        for (int n : {60, 5000}) {
            CmpItem k1{}, k2{};
            k1.column = 0;
            k1.direction = c.direction;
            k1.nulls_first = c.nulls_first;
            k1.type = c.type;
            k1.compare = get_type(c.type)->cmp;
            k2.column = 1;
            k2.direction = -1;
            k2.type = TYPE_I4;
            k2.compare = get_type(TYPE_I4)->cmp;
            // Without the second key, rows equal in the first column may come out in any order,
            // and the rule below returns 0 for them.
            if (c.second_key) k1.next = &k2;
            Sort* s = create_sort(curr_mem(), SORT_SROW, false);
            s->keys = &k1;
            s->nulls_high = c.nulls_high;
            std::mt19937 rng(n);
            for (int i = 0; i < n; i++) {
                LMVar cells[3]{};
                // Picks the kind of value: 0 the smallest, 1 the largest, 2 NULL, 3 to 7 a number
                // from -2 to 2. Ties are therefore frequent, and NULLs meet both extremes.
                int r = (int)(rng() % 8);
                // Few distinct values, the type's extremes among them, NULL.
                int64_t a = r == 0 ? lo : r == 1 ? hi : (int64_t)(rng() % 5) - 2;
                if (r != 2) {
                    if (w == 1) set_i1(&cells[0], (int8_t)a);
                    if (w == 2) set_i2(&cells[0], (int16_t)a);
                    if (w == 4) set_i4(&cells[0], (int32_t)a);
                    if (w == 8) set_i8(&cells[0], a);
                }
                set_i4(&cells[1], (int32_t)(rng() % 3));
                set_i4(&cells[2], i);
                sort_add_srow(s, cells, 3);
            }
            do_sort(s);
            struct Got {
                bool null;
                int64_t a;
                int32_t b, serial;
            };
            std::vector<Got> got;
            sort_begin(s);
            SRow* row;
            while ((row = sort_next_row(s))) {
                Got g{};
                int len;
                const char* d = srow_col_data(row, 0, &len);
                g.null = !d;
                if (d) {
                    int64_t v8 = 0;
                    // Fills only the low w bytes, on a little-endian host. The shifts then carry
                    // the sign up: two bytes FE FF give 0xFFFE, moved left by 48 and back
                    // arithmetically, which is -2.
                    memcpy(&v8, d, (size_t)w);
                    int sh = 64 - 8 * w;
                    g.a = (int64_t)((uint64_t)v8 << sh) >> sh;  // sign-extended
                }
                memcpy(&g.b, srow_col_data(row, 1, &len), 4);
                memcpy(&g.serial, srow_col_data(row, 2, &len), 4);
                got.push_back(g);
            }
            ASSERT_EQ((int)got.size(), n);
            // Negative when x belongs before y, 0 when either order will do.
            auto rule = [&](const Got& x, const Got& y) {
                if (x.null != y.null) {
                    bool null_last = c.nulls_high ? c.direction > 0 : !c.nulls_first;
                    // If x is the NULL and NULLs go last, x follows y, hence 1. If x is the value
                    // and NULLs go first, x follows as well, so equality of the two flags covers
                    // both cases.
                    return (x.null == null_last) ? 1 : -1;
                }
                if (!x.null && x.a != y.a) return (x.a < y.a ? -1 : 1) * c.direction;
                // The second key is descending, so the larger b comes first.
                if (c.second_key && x.b != y.b) return x.b > y.b ? -1 : 1;
                return 0;
            };
            // With exactly n rows read, every serial seen means none was lost and none came twice.
            std::vector<bool> seen(n);
            for (int i = 0; i < n; i++) {
                if (i) {
                    ASSERT_LE(rule(got[i - 1], got[i]), 0) << "type " << c.type << " n " << n << " at " << i;
                }
                seen[got[i].serial] = true;
            }
            EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
            delete_sort(s);
        }
    }
    // Data records with the INTEGER comparator, the extremes included.
    key.type = TYPE_I4;
    // Replaces cmp_i32 with the registry's comparator in the shared key; data_sort picks it up for
    // the sorts below.
    key.compare = get_type(TYPE_I4)->cmp;
    for (int n : {50, 20000}) {
        Sort* s = data_sort();
        std::mt19937 rng(n);
        std::vector<int32_t> want;
        for (int i = 0; i < n; i++) {
            // The first test wins where both hold: i = 0 and i = 8633 (97 * 89) give INT32_MIN. In
            // the 50-record pass only i = 0 yields an extreme by design; the rest are random.
            int32_t k = i % 97 == 0 ? INT32_MIN : i % 89 == 0 ? INT32_MAX : (int32_t)rng();
            want.push_back(k);
            add_pair(s, k, i);
        }
        do_sort(s);
        std::sort(want.begin(), want.end());
        auto got = read_pairs(s);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(got[i].first, want[i]) << i;
        delete_sort(s);
    }
}

TEST_F(ExtSort, SavedPositionsReturnTheSameRecord) {
    for (bool spill : {false, true}) {
        if (spill) tiny_memory();
        Sort* s = data_sort();
        int n = spill ? 100000 : 100;
        // Added from n down to 1, so after sorting the i-th record read has key i.
        for (int i = n; i > 0; i--) add_pair(s, i, i);
        do_sort(s);
        sort_begin(s);
        int len;
        for (int i = 0; i < n / 2; i++) sort_next_data(s, &len);
        // The position is that of the record last returned, key n / 2, not of the next one.
        SortPos p = sort_get_scan_pos(s);
        // Two more reads move the scan away, so the restore has something to undo.
        sort_next_data(s, &len);
        sort_next_data(s, &len);
        char* d = (char*)sort_set_scan_pos(s, p);
        ASSERT_TRUE(d);
        int32_t k;
        // sort_set_scan_pos returns the record with its two-byte length in front, whereas
        // sort_next_data returns the data itself, hence the offset of 2.
        memcpy(&k, d + 2, 4);
        EXPECT_EQ(k, n / 2) << spill;
        // Reading goes on after the restored record.
        d = sort_next_data(s, &len);
        ASSERT_TRUE(d);
        memcpy(&k, d, 4);
        EXPECT_EQ(k, n / 2 + 1);
        // A first field below zero or equal to the record count gives null instead of a record.
        EXPECT_FALSE(sort_set_scan_pos(s, SortPos{-1, 0}));
        EXPECT_FALSE(sort_set_scan_pos(s, SortPos{n, 0}));
        delete_sort(s);
    }
}

TEST_F(ExtSort, RecordLimitAndMemoryExhaustion) {
    Sort* s = data_sort();
    std::vector<char> big(65531, 'x');
    add_pair(s, 1, 1);
    sort_add_data(s, 65530, big.data());
    EXPECT_EQ(s->total_rows, 2);
    // One byte over the largest record accepted above. The failure also throws away the two
    // records already stored, but the keys stay set, as the next adds show.
    int err = st::err_of([&] { sort_add_data(s, 65531, big.data()); });
    EXPECT_EQ(err, (int)SORT_OBJ_OVERSIZE);
    EXPECT_EQ(get_err_info(err)->code, 9003);
    EXPECT_EQ(s->total_rows, 0);  // emptied, and usable again
    add_pair(s, 3, 3);
    do_sort(s);
    EXPECT_EQ(read_pairs(s).size(), 1u);
    delete_sort(s);

    // Without a file: a full memory refuses the record and keeps the others.
    tiny_memory();
    s = data_sort();
    char rec[8] = {};
    int added = 0;
    while (sort_add_data_no_file(s, 8, rec)) added++;
    EXPECT_GT(added, 0);
    // The refused record is not counted, and those before it can still be sorted and read.
    EXPECT_EQ(s->total_rows, added);
    EXPECT_FALSE(s->flags & SORT_SPILLED);
    do_sort(s);
    EXPECT_EQ((int)read_pairs(s).size(), added);
    delete_sort(s);
}

TEST_F(ExtSort, CancelEmptiesTheSortAndRaises19001) {
    tiny_memory();
    Sort* s = data_sort();
    for (int i = 0; i < 50000; i++) add_pair(s, i, i);
    // Set only after the records are in, so it is do_sort that meets the cancellation.
    curr_thd()->intr_code = 101;
    int err = st::err_of([&] { do_sort(s); });
    EXPECT_EQ(err, (int)ERR_ABORT);
    EXPECT_EQ(get_err_info(err)->code, 19001);
    // Raising the error uses up the request, so it cannot cancel later work on this thread.
    EXPECT_EQ(curr_thd()->intr_code, 0);
    EXPECT_EQ(s->total_rows, 0);
    // The records and the spill file are gone, but the Sort itself still has to be deleted by the
    // caller.
    EXPECT_FALSE(s->file);
    delete_sort(s);
}

// A plan's key list outlives every sort that used it.
TEST_F(ExtSort, DeleteKeepsAKeyListItDoesNotOwn) {
    CmpItem* plan_keys = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
    plan_keys->direction = 1;
    plan_keys->compare = cmp_i32;
    // The second round uses the list after the first delete_sort, so a delete that freed it would
    // show up here.
    for (int round = 0; round < 2; round++) {
        Sort* s = create_sort(curr_mem(), SORT_DATA, false);
        s->keys = plan_keys;
        add_pair(s, 2, 0);
        add_pair(s, 1, 0);
        do_sort(s);
        EXPECT_EQ(read_pairs(s)[0].first, 1);
        delete_sort(s);
    }
    EXPECT_EQ(plan_keys->compare, cmp_i32);
    // The test allocated the list and is the one to free it.
    mc_free(plan_keys);
}

// ---- ordered aggregates over a real sort ------------------------------------------

std::vector<int32_t> fed;
// Stands in for an aggregate's accumulate step and records the values in the order they are fed.
// The vector is global, so each check clears it first.
void collect(void*, LMVar* v) {
    int32_t x;
    memcpy(&x, var_data(v), 4);
    fed.push_back(x);
}

// Gives the header 16 bytes of room behind it within the same object; collect does not use them.
struct Var {
    AggrVar head;
    char state[16];
};

TEST_F(ExtSort, OrderedAggregatesDistinctAndMedian) {
    Aggre a{};
    a.accum = collect;
    Var v{};
    // An even count feeds both middle values, so 4, 2, 3, 1 gives 2 and 3. An odd count feeds one,
    // and an empty sort feeds nothing.
    struct Median {
        std::vector<int32_t> in;
        std::vector<int32_t> want;
    } medians[] = {{{4, 2, 3, 1}, {2, 3}}, {{5, 1, 2, 3, 4}, {3}}, {{}, {}}, {{7}, {7}}};
    for (const Median& m : medians) {
        Sort* s = data_sort();
        for (int32_t x : m.in) sort_add_data(s, 4, (char*)&x);
        do_sort(s);
        v.head.sort = s;
        fed.clear();
        // Called straight after do_sort, whereas the other two aggregate calls come after a
        // sort_begin.
        aggr_func_median(&a, &v.head);
        EXPECT_EQ(m.want, fed);
        delete_sort(s);
    }
    Sort* s = data_sort();
    for (int32_t x : {2, 1, 1}) sort_add_data(s, 4, (char*)&x);
    do_sort(s);
    sort_begin(s);
    v.head.sort = s;
    fed.clear();
    // The distinct flag is still zero here, yet 1, 1, 2 is fed as 1, 2: this path drops repeats by
    // itself.
    aggr_data_sort(&a, &v.head);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), fed);
    delete_sort(s);
}

TEST_F(ExtSort, OrderedAggregateRowsSkipNullsAndRepeatsWithDistinct) {
    Aggre a{};
    a.accum = collect;
    for (bool distinct : {false, true}) {
        Sort* s = create_sort(curr_mem(), SORT_SROW, false);
        s->keys = &key;
        // {key, value}; the values repeat under different keys, -1 is NULL.
        int32_t rows[][2] = {{4, 10}, {2, -1}, {3, 20}, {1, 10}};
        for (auto& r : rows) {
            LMVar cells[2]{};
            set_i4(&cells[0], r[0]);
            if (r[1] >= 0) set_i4(&cells[1], r[1]);
            sort_add_srow(s, cells, 2);
        }
        do_sort(s);
        sort_begin(s);
        Var v{};
        v.head.sort = s;
        v.head.distinct = distinct;
        fed.clear();
        aggr_rec_sort(&a, &v.head, 1);
        // By key the values come as 10, NULL, 20, 10. The NULL is skipped in both rounds. The two
        // 10s are not neighbours, so distinct has to recognise a value seen earlier, not just the
        // one before.
        EXPECT_EQ(distinct ? (std::vector<int32_t>{10, 20}) : (std::vector<int32_t>{10, 20, 10}), fed);
        delete_sort(s);
    }
}

}  // namespace
