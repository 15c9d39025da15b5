// Row images: golden bytes at the offset-width edge, limits, NULLs, LOB
// cells, compression and the index-organised update.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <lz4.h>
#include <random>
#include <vector>

#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "catalog/table.h"
#include "storage/row.h"
#include "types/core/ttype.h"
#include "types/core/lmvar.h"
#include "tests/storage/st_support.h"

namespace {

using st::err_of;

// A record of n cells in test memory.
struct Rec {
    std::vector<char> mem;
    // The vector zeroes its bytes, so a cell the test never sets has no VAR_NOT_NULL flag. The
    // update and table-shaped tests below rely on that for columns without a value.
    explicit Rec(int n) : mem(sizeof(Record) + n * sizeof(LMVar)) { r()->col_num = (int16_t)n; }
    Record* r() { return (Record*)mem.data(); }
    LMVar* c(int i) { return rec_cells(r()) + i; }
    // The cell borrows the bytes of the string in keep, so keep must outlive the record. Callers
    // that add several strings reserve first: a reallocation would move the strings, and a short
    // one stored inside its std::string would leave earlier cells pointing at freed memory.
    void text(int i, const std::string& s, std::vector<std::string>& keep) {
        keep.push_back(s);
        c(i)->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        c(i)->value.ptr = (void*)keep.back().data();
        c(i)->len = (uint32_t)s.size();
    }
};

std::vector<uint8_t> bytes(const void* p, int n) { return std::vector<uint8_t>((uint8_t*)p, (uint8_t*)p + n); }

TEST(Row, OffsetWidthAtTheEdge) {
    struct Case {
        int len;
        std::vector<uint8_t> head;
    } cases[] = {
        {255, {0x40, 0x00, 0x00, 0xFF}},
        {256, {0x60, 0x00, 0x00, 0x01, 0x00}},
    };
    for (auto& c : cases) {
        std::vector<std::string> keep;
        keep.reserve(4);
        Rec r(1);
        r.text(0, std::string(c.len, 'x'), keep);
        int len = 0;
        SRow* s = make_srow(r.c(0), 1, len);
        EXPECT_EQ(len, (int)c.head.size() + c.len);
        EXPECT_EQ(bytes(s, (int)c.head.size()), c.head) << c.len;
        EXPECT_EQ(srow_len(s), len);
    }
}

TEST(Row, ColumnCountAndLengthLimits) {
    std::vector<LMVar> cells(2048);
    for (auto& v : cells) set_i1(&v, 1);
    int len = 0;
    SRow* s = make_srow(cells.data(), 2047, len);
    EXPECT_EQ(srow_cols(s), 2047);
    // The mask leaves out 0x20, the offset-width bit, which is set here as well because 2047
    // one-byte values need two-byte offsets. Count bits 2-9 fill the second byte; 2048 would need
    // a twelfth bit.
    EXPECT_EQ(s->head[0] & 0xD0, 0xD0);  // count bits 0-1 and bit 10
    EXPECT_EQ(s->head[1], 0xFF);
    EXPECT_EQ(err_of([&] { make_srow(cells.data(), 2048, len); }), ERR_5271);

    // The widest heap row: 18 + 5 + data bytes = 59,999.
    std::vector<std::string> keep;
    keep.reserve(4);
    Rec r(1);
    r.text(0, std::string(59976, 'w'), keep);
    Row* row = make_heap_row(curr_mem(), r.r(), false);
    EXPECT_EQ(row_len(row), 59999);
    EXPECT_EQ(bytes(row, 8), std::vector<uint8_t>(8, 0xFF));
    // One byte more makes 60,000 in total, the first length refused.
    r.text(0, std::string(59977, 'w'), keep);
    EXPECT_EQ(err_of([&] { make_heap_row(curr_mem(), r.r(), false); }), ERR_REC_LEN);
}

// Stored lengths are summed in 64 bits: cells whose lengths wrap a 32-bit
// sum are refused as too long, not taken for a short row.
TEST(Row, LengthSumDoesNotWrap) {
    std::vector<LMVar> cells(3);
    for (auto& c : cells) {
        c.flags = VAR_NOT_NULL | VAR_OUT_LINE;
        // Each cell points at a tiny literal while claiming a far larger length, so the refusal
        // has to come from the lengths alone, before any data is copied.
        c.value.ptr = (void*)"x";
        c.len = 0x7FFFFFF0u;
    }
    cells[2].len = 0x20u;  // the three add up to 2^32 + 0x10
    EXPECT_EQ(err_of([&] { count_vars_len(cells.data(), 3); }), ERR_REC_LEN);
    int len = 0;
    EXPECT_EQ(err_of([&] { make_srow(cells.data(), 3, len); }), ERR_REC_LEN);
}

TEST(Row, NullsEmptyStringsAndLobCells) {
    Rec r(3);
    set_i4(r.c(0), 7);
    SetNull(r.c(1));
    // An in-memory LOB of 5 bytes: kind 42, length, data pointer.
    const char* data = "hello";
    // Byte 4 starts the length and byte 8 the pointer. The stored form differs: kind 40, the
    // length, then the five bytes themselves in place of the pointer, 13 bytes for a 16-byte
    // descriptor.
    uint8_t desc[16] = {42, 0, 0, 0, 5, 0, 0, 0};
    memcpy(desc + 8, &data, sizeof data);
    r.c(2)->flags = VAR_NOT_NULL | VAR_DESC;
    r.c(2)->value.ptr = desc;
    r.c(2)->len = 16;
    int len = 0;
    SRow* s = make_srow(rec_cells(r.r()), 3, len);
    // Bitmap 0x02 marks column 1 NULL. The first offset is the whole data length, 4 + 13 = 17; the
    // next two are the ends of columns 0 and 1, both 4 because the NULL adds no bytes.
    std::vector<uint8_t> want = {0xC0, 0x00, 0x02, 17, 4, 4, 7, 0, 0, 0, 40, 0, 0, 0, 5, 0, 0, 0};
    want.insert(want.end(), data, data + 5);
    EXPECT_EQ(bytes(s, len), want);

    Rec e(1);
    e.c(0)->flags = VAR_NOT_NULL;  // empty string
    SRow* se = make_srow(curr_mem(), e.r());
    // An empty string stays distinct from NULL: its bitmap bit is clear and it occupies two zero
    // bytes, hence the data length of 2.
    EXPECT_EQ(bytes(se, 6), (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x02, 0x00, 0x00}));
}

TEST(Row, CompressionOnlyWhenItPays) {
    std::vector<std::string> keep;
    keep.reserve(4);
    Rec r(2);
    r.text(0, std::string(1000, 'a'), keep);
    set_i8(r.c(1), 42);
    Row* plain = make_heap_row(curr_mem(), r.r(), false);
    std::vector<uint8_t> orig = bytes(plain, row_len(plain));
    Row* z = make_heap_row(curr_mem(), r.r(), true);
    EXPECT_TRUE(z->body.head[0] & 0x08);
    const uint8_t* p = (const uint8_t*)z;
    // The first 20 bytes, the 18-byte prefix and the two header bytes, stay outside the compressed
    // block. The length of the rest is kept high byte first: 1033 - 20 = 1013, so these two bytes
    // are 03 F5.
    EXPECT_EQ((p[22] << 8) | p[23], (int)orig.size() - 20);
    EXPECT_LT(row_len(z), 100);
    LMVar out{};
    row_decompress(z, &out);
    EXPECT_EQ(bytes(out.value.ptr, (int)orig.size()), orig);

    // Random bytes do not shrink under LZ4, so the row stays plain although compression was asked
    // for. The fixed seed keeps the outcome repeatable.
    std::mt19937 rng(7);
    std::string noise(1000, 0);
    for (auto& ch : noise) ch = (char)rng();
    Rec n(1);
    n.text(0, noise, keep);
    Row* nz = make_heap_row(curr_mem(), n.r(), true);
    EXPECT_FALSE(nz->body.head[0] & 0x08);
}

// Rows of every compressibility around the threshold: compressed exactly
// when the LZ4 block plus 8 bytes is below 80 % of the body.
TEST(Row, CompressionThreshold) {
    std::mt19937 rng(11);
    int kept = 0, plain = 0;
    // mix is the percentage of positions overwritten with random bytes, from all 'q' to all noise.
    for (int mix = 0; mix <= 100; mix += 2) {
        std::string v(2000, 'q');
        for (size_t k = 0; k < v.size(); k++)
            if ((int)(rng() % 100) < mix) v[k] = (char)rng();
        std::vector<std::string> keep{v};
        Rec r(1);
        r.text(0, v, keep);
        Row* row = make_heap_row(curr_mem(), r.r(), false);
        int len = row_len(row);
        int L = len - 20;
        // LZ4_compressBound gives the worst-case size, so the reference compression cannot fail
        // for lack of room.
        std::vector<char> out(LZ4_compressBound(L));
        int K = LZ4_compress_default((char*)row + 20, out.data(), L, (int)out.size());
        // Here L is 2023 - 20 = 2003, so a block of up to 1594 bytes is kept compressed: 1602 /
        // 2003 is just below 0.8, while 1603 / 2003 is above it.
        bool want = (float)(K + 8) / (float)L < 0.8f;
        Row* z = row_compress(curr_mem(), row, len);
        EXPECT_EQ((z->body.head[0] & 0x08) != 0, want) << "mix " << mix;
        (want ? kept : plain)++;
    }
    // Both outcomes must occur, or the loop would have checked one side of the threshold only.
    EXPECT_GT(kept, 0);
    EXPECT_GT(plain, 0);
}

TEST(Row, IotUpdateKeepsUnassignedColumns) {
    std::vector<std::string> keep;
    keep.reserve(8);
    Rec r(3);
    set_i4(r.c(0), 1);
    r.text(1, "a long old value", keep);
    set_i4(r.c(2), 3);
    BRow* old = make_iot_row(curr_mem(), r.r());
    EXPECT_EQ(bytes((uint8_t*)old + 6, 8), std::vector<uint8_t>(8, 0xFF));
    Rec u(3);
    set_i4(u.c(0), 10);  // column 0 assigned, 1 and 2 not
    // Cells 1 and 2 of the update carry no flags, and their values come from the old row. The
    // result must equal, prefix included, a row built directly from the merged values.
    BRow* nw = make_iot_row(curr_mem(), old, u.r());
    Rec want(3);
    set_i4(want.c(0), 10);
    want.text(1, "a long old value", keep);
    set_i4(want.c(2), 3);
    BRow* exp = make_iot_row(curr_mem(), want.r());
    int n = BROW_PREFIX + srow_len(&exp->body);
    EXPECT_EQ(bytes(nw, n), bytes(exp, n));
}

TEST(Row, HashRowsInContextAndSharedArea) {
    std::vector<std::string> keep;
    keep.reserve(4);
    Rec r(2);
    set_i4(r.c(0), 77);
    r.text(1, "hash me", keep);
    char* a = make_hash_row(curr_mem(), r.r());
    // A hash row starts with 12 zero bytes, and the ordinary row image follows at offset 12.
    EXPECT_EQ(bytes(a, 12), std::vector<uint8_t>(12, 0));
    int len = 12 + srow_len((SRow*)(a + 12));
    // The shared area must be set up before a control can allocate from it. The second row belongs
    // to t, so it is compared before free_sga_mems releases it.
    init_sga_mgr(64);
    SGACtl t;
    init_sga_ctl(t);
    char* b = make_hash_row(t, r.r());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bytes(b, len), bytes(a, len));
    free_sga_mems(t);
}

TEST(Row, SrowIntoACell) {
    Rec r(1);
    set_i1(r.c(0), 5);
    LMVar out{};
    make_srow(rec_cells(r.r()), 1, &out);
    EXPECT_EQ(out.len, 5u);  // 2 + 1 + 1 + 1
    EXPECT_FALSE(out.flags & VAR_OUT_LINE);
    Rec big(1);
    set_i8(big.c(0), 5);
    // The same out cell is reused, so it must switch form: a 5-byte image sits inside the cell,
    // while 2 + 1 + 1 + 8 = 12 bytes go out of line.
    make_srow(rec_cells(big.r()), 1, &out);
    EXPECT_EQ(out.len, 12u);
    EXPECT_TRUE(out.flags & VAR_OUT_LINE);
}

}  // namespace

namespace {

// The table's columns shape the heap row: fixed CHAR padded to its width,
// NUMERIC exactly its width, an absent value keeps its width as NULL, a
// hidden column is NULL without data, and a NOT NULL column without a value
// is refused unless the table is being transferred.
TEST(Row, HeapRowShapedByTheTable) {
    TType tchar{}, tnum{}, tint{};
    tchar.type_id = 30, tnum.type_id = 7, tint.type_id = 3;
    Field f[4] = {};
    char n3[] = "C3";
    f[0].type = &tchar, f[0].scale = 5, f[0].preset_len = 5;  // CHAR(5)
    f[1].type = &tnum, f[1].preset_len = 9;                   // NUMERIC
    f[2].type = &tint, f[2].is_virtual = 1;                   // hidden
    f[3].type = &tint, f[3].preset_len = 4, f[3].name = n3;   // INTEGER
    Table t{};
    t.fields = f;
    t.field_num = 4;
    std::vector<std::string> keep;
    keep.reserve(4);
    Rec r(4);
    r.text(0, "ab", keep);
    r.text(1, "\x82\x01", keep);
    r.text(2, "zz", keep);
    Row* row = make_heap_row(curr_mem(), &t, r.r(), false);
    // Header, bitmap (columns 2 and 3 NULL), offsets, then 5 + 9 + 0 + 4 data bytes.
    EXPECT_EQ(bytes(&row->body, 7), (std::vector<uint8_t>{0x00, 0x01, 0x0C, 18, 5, 14, 14}));
    EXPECT_EQ(bytes((char*)&row->body + 7, 5), (std::vector<uint8_t>{'a', 'b', 0, 0, 0}));
    EXPECT_EQ(bytes((char*)&row->body + 12, 9), (std::vector<uint8_t>{0x82, 0x01, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row_len(row), ROW_PREFIX + 7 + 18);
    mc_free(row);
    f[3].not_null = 1;
    EXPECT_EQ(err_of([&] { make_heap_row(curr_mem(), &t, r.r(), false); }), ERR_NULL_VAL);
    // With NOT NULL still set, the same record is now accepted.
    t.transferring = 1;
    mc_free(make_heap_row(curr_mem(), &t, r.r(), false));
}

}  // namespace
