// The envelope byte for byte, the limits, element fetch by subscripts,
// assignment and slices, and comparison, each as a table of cases over the
// registered types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/error.h"
#include "types/array/array.h"
#include "types/binary/binary.h"
#include "types/core/registry.h"

// Builds arrays mostly from their text through parse, applies one operation, and compares the
// result as text, as hex bytes or as an error index. The helpers turn null cells and thrown errors
// into plain values, so that a whole table of cases can run in one loop and name the failing case.
// Later tests lay out by hand the stored forms that a row and the change capture hold, starting
// from the envelope of a parsed array. The type system is set up once per suite, before the first
// parse.
int dbc_send(DBC*, const void*, int n) { return n; }

namespace {

class ArrayTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { init_type_system(); }
};

// The array of the text, or the error index it raises (negative).
struct Parsed {
    // The error index is kept just as it was thrown, and 0 means that the parse succeeded. Callers
    // check it before they use the cell.
    LMVar cell{};
    int err = 0;
};
Parsed parse(const char* text, TypeID elem = TYPE_I4) {
    Parsed p;
    LMVar t{};
    SetRef(&t, text, (uint32_t)strlen(text));
    try {
        array_inout(&t, elem, &p.cell);
    } catch (const LMEx& e) {
        p.err = e.idx;
    }
    return p;
}

// A null cell becomes the word NULL, so a table can expect it like any other text. Otherwise the
// characters are copied into the string before the temporary cell is released.
std::string text_of(LMVar* v) {
    if (var_is_null(v)) return "NULL";
    LMVar t{};
    array_to_str(v, &t);
    std::string s(var_data(&t), t.len);
    ReleaseVar(&t);
    return s;
}

std::string hex(const void* p, int n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        // The unsigned type matters: a byte such as 0xff in a signed char would give a negative
        // index into the digit table.
        uint8_t b = ((const uint8_t*)p)[i];
        if (i) s += ' ';
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

template <class F>
int raised(F f) {
    // Returns 0 when nothing is thrown, so a test that expects an error also fails when the call
    // succeeds.
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

// The header is four little-endian 4-byte words: total size, number of dimensions, data offset (0
// without a bitmap) and element type. Then come the dimension lengths, the lower bounds, the
// bitmap if there is one, and the data. For {1,2} that makes 16 + 4 + 4 + 8 = 32, the leading 20
// in hex. With seven of eight one-byte values present, the data starts at 24 + 1 = 25 (19 in hex)
// and the size is 25 + 7 = 32.
TEST_F(ArrayTest, EnvelopeGoldenBytes) {
    struct Case {
        const char* text;
        TypeID elem;
        const char* bytes;
    } cases[] = {
        {"{}", TYPE_I4, "10 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00"},
        {"{1,2}", TYPE_I4,
         "20 00 00 00 01 00 00 00 00 00 00 00 05 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00"},
        // One NULL among eight: a bitmap byte with bit 7 clear, the data after it.
        {"{1,2,3,4,5,6,7,NULL}", TYPE_I1,
         "20 00 00 00 01 00 00 00 19 00 00 00 03 00 00 00 08 00 00 00 01 00 00 00 7f 01 02 03 04 05 06 07"},
        // Every element NULL: the data offset is the total size.
        {"{NULL,NULL}", TYPE_I4,
         "19 00 00 00 01 00 00 00 19 00 00 00 05 00 00 00 02 00 00 00 01 00 00 00 00"},
        // Variable-length elements: a 4-byte length and the bytes.
        {"{ab,c}", TYPE_CHAR,
         "23 00 00 00 01 00 00 00 00 00 00 00 1e 00 00 00 02 00 00 00 01 00 00 00 02 00 00 00 61 62 01 00 00 00 63"},
        {"[0:0]={7}", TYPE_I2, "1a 00 00 00 01 00 00 00 00 00 00 00 04 00 00 00 01 00 00 00 00 00 00 00 07 00"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text, c.elem);
        ASSERT_EQ(p.err, 0) << c.text;
        // The cell: a 16-byte descriptor whose length counts 16 bytes more
        // than the envelope, and those 16 bytes are zeros.
        EXPECT_EQ(p.cell.len, 16u) << c.text;
        const Blob* b = (const Blob*)p.cell.value.ptr;
        const ArrayType* a = arr_of_cell(&p.cell);
        int size = ARR_SIZE(a);
        // The descriptor's length and the envelope's own size word differ by the 16 trailing
        // bytes; code that copies a stored array has to take the larger one.
        EXPECT_EQ(b->length, (uint32_t)size + 16) << c.text;
        EXPECT_EQ(hex(a, size), c.bytes) << c.text;
        char zeros[16] = {0};
        EXPECT_EQ(memcmp((const char*)a + size, zeros, 16), 0) << c.text;
        EXPECT_EQ(text_of(&p.cell), c.text[0] == '[' ? c.text : std::string(c.text)) << c.text;
    }
}

TEST_F(ArrayTest, BlobElementsCarryTheirLength) {
    LMVar cells[2]{};
    set_lob_ref(&cells[0], "\x01\x02\x03", 3);
    // An empty blob is a value and not a null, so it still takes up an element with length 0.
    set_lob_ref(&cells[1], "", 0);
    ArrayType* a = construct_array(cells, 2, TYPE_BLOB);
    // The data starts at 24: 16 bytes of header, 4 for the dimension length and 4 for the lower
    // bound, with no bitmap as no element is null. Each element is its 4-byte length and its
    // bytes, so the second is four zeros alone.
    EXPECT_EQ(hex((char*)a + 24, ARR_SIZE(a) - 24), "03 00 00 00 01 02 03 00 00 00 00");
    LMVar v{};
    set_arraytype_to_blob(a, &v);
    // Blob elements print as hex digits, and the empty one as a pair of quotes, which keeps it
    // visible between the commas.
    EXPECT_EQ(text_of(&v), "{010203,\"\"}");
}

TEST_F(ArrayTest, LimitsAndBounds) {
    // 33554431 is 2^25 - 1, the largest element count accepted; the next number up is refused.
    int ok[] = {33554431};
    EXPECT_EQ(ArrayGetNItemsSafe(1, ok), 33554431);
    int over[] = {33554432};
    EXPECT_EQ(raised([&] { ArrayGetNItemsSafe(1, over); }), ERR_ARR_NORMAL);
    // The product is 2^32, which would wrap to 0 in 32 bits and look like an empty array, so the
    // count must be checked without relying on the wrapped value.
    int wrap[] = {65536, 65536};
    EXPECT_EQ(raised([&] { ArrayGetNItemsSafe(2, wrap); }), ERR_ARR_NORMAL);
    int neg[] = {-1};
    EXPECT_EQ(raised([&] { ArrayGetNItemsSafe(1, neg); }), ERR_ARR_NORMAL);
    // One element at lower bound 2147483647 puts the end of the range, lower bound plus length, at
    // 2^31, which no int can hold.
    int one[] = {1}, top[] = {2147483647};
    EXPECT_EQ(raised([&] { ArrayCheckBoundsSafe(1, one, top); }), ERR_ARR_NORMAL);
    EXPECT_EQ(parse("[2147483647:2147483647]={1}").err, ERR_ARR_NORMAL);

    // Rows run from 0 to 2 and columns from 5 to 6. Subscripts (2,6) therefore reach position (2 -
    // 0) * 2 + (6 - 5) = 5, the sixth value. A subscript outside either range gives null and
    // raises nothing.
    Parsed p = parse("[0:2][5:6]={{1,2},{3,4},{5,6}}");
    ASSERT_EQ(p.err, 0);
    EXPECT_EQ(text_of(&p.cell), "[0:2][5:6]={{1,2},{3,4},{5,6}}");
    struct Sub {
        int s0, s1;
        const char* want;
    } subs[] = {{0, 5, "1"}, {2, 6, "6"}, {3, 5, "NULL"}, {-1, 5, "NULL"}, {0, 7, "NULL"}};
    for (const Sub& s : subs) {
        int at[2] = {s.s0, s.s1};
        LMVar r{};
        array_out(&p.cell, at, 2, &r);
        EXPECT_EQ(var_is_null(&r) ? std::string("NULL") : std::to_string(r.value.i4), s.want) << s.s0 << "," << s.s1;
    }
    // Fewer subscripts than dimensions also read as null, not as a whole row.
    int one_sub[1] = {0};
    LMVar r{};
    array_out(&p.cell, one_sub, 1, &r);
    EXPECT_TRUE(var_is_null(&r));
}

// Assignment of one element and of slices, and slice reads.
TEST_F(ArrayTest, AssignmentAndSlices) {
    struct Case {
        const char* src;
        TypeID elem;
        const char* op;  // "e:<subs>=<value>", "s:<lo>:<hi>", "a:<lo>:<hi>=<array>"
        // Either the text of the result or the letter E followed by the error index.
        const char* want;
    } cases[] = {
        {"{1,2,3}", TYPE_I4, "e:0=9", "[0:3]={9,1,2,3}"},
        {"{1,2,3}", TYPE_I4, "e:6=9", "{1,2,3,NULL,NULL,9}"},
        {"{1,2,3}", TYPE_I4, "e:2=NULL", "{1,NULL,3}"},
        {"{}", TYPE_I4, "e:3,5=9", "[3:3][5:5]={{9}}"},
        {"{{1,2},{3,4}}", TYPE_I4, "e:2,1=9", "{{1,2},{9,4}}"},
        {"{{1,2},{3,4}}", TYPE_I4, "e:3,1=9", "E1398"},
        {"{{1,2},{3,4}}", TYPE_I4, "e:1=9", "E1398"},
        {"{a,NULL,ccc}", TYPE_CHAR, "e:3=x", "{a,NULL,x}"},
        {"{a,NULL,ccc}", TYPE_CHAR, "s:2:3", "{NULL,ccc}"},
        {"{1,2,3,4}", TYPE_I4, "s:2:3", "{2,3}"},
        {"[5:8]={1,2,3,4}", TYPE_I4, "s:6:7", "{2,3}"},
        {"{1,2,3,4}", TYPE_I4, "s:0:9", "{1,2,3,4}"},
        {"{1,2,3,4}", TYPE_I4, "s:3:2", "{}"},
        {"{{1,2},{3,4}}", TYPE_I4, "s:1:1", "NULL"},
        {"{1,2,3,4}", TYPE_I4, "a:2:3={9,8,7}", "{1,9,8,4}"},
        {"{1,2,3,4}", TYPE_I4, "a:5:6={7,8}", "{1,2,3,4,7,8}"},
        {"{1,2,3,4}", TYPE_I4, "a:0:1={7,8}", "[0:4]={7,8,2,3,4}"},
        {"{1,2,3,4}", TYPE_I4, "a:2:3={9}", "E1398"},
        {"{}", TYPE_I4, "a:1:3={1,2,3}", "{1,2,3}"},
        {"{}", TYPE_I4, "a:1:0={1,2,3}", "E1398"},
        {"{a,NULL,ccc}", TYPE_CHAR, "a:1:2={x,yy}", "{x,yy,ccc}"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.src, c.elem);
        ASSERT_EQ(p.err, 0) << c.src;
        LMVar out{};
        std::string op = c.op;
        int err = raised([&] {
            if (op[0] == 'e') {
                size_t eq = op.find('=');
                int subs[6], n = 0;
                // Starts after "e:" and reads one number per turn, as atoi stops at the comma or
                // the equals sign. For "e:3,5=9" it takes 3, moves past the comma, takes 5 and
                // ends at the equals sign. A comma behind that sign belongs to the value and must
                // not continue the loop.
                for (size_t at = 2; at < eq;) {
                    subs[n++] = atoi(op.c_str() + at);
                    size_t comma = op.find(',', at);
                    at = comma == std::string::npos || comma > eq ? eq : comma + 1;
                }
                std::string v = op.substr(eq + 1);
                LMVar val{};
                // For NULL the zeroed cell is passed as it is, since that is a null cell.
                if (v != "NULL") {
                    if (c.elem == TYPE_I4) set_i4(&val, atoi(v.c_str()));
                    else SetStr(&val, v.c_str(), (uint32_t)v.size());
                }
                // In one dimension a subscript outside the bounds extends the array: index 0 moves
                // the lower bound to 0, and index 6 on three elements fills 4 and 5 with NULL. An
                // empty array takes its bounds from the subscripts. An array of two dimensions
                // does not grow, and a wrong number of subscripts is refused.
                array_update(&p.cell, n, subs, &val, &out);
            } else {
                int lo = atoi(op.c_str() + 2);
                // The search from position 2 finds the second colon, and atoi stops at the equals
                // sign: "a:2:3={9,8,7}" gives 2 and 3.
                int hi = atoi(op.c_str() + op.find(':', 2) + 1);
                if (op[0] == 's') {
                    bool g[1] = {true};
                    // Bounds are clipped to the array, so 0:9 returns all of {1,2,3,4}, and the
                    // result is numbered from 1 again, as 6:7 of [5:8] shows. A reversed range
                    // gives an empty array, and one pair of bounds on two dimensions gives null.
                    array_slice_out(&p.cell, &lo, &hi, g, g, 1, &out);
                } else {
                    Parsed src = parse(op.c_str() + op.find('=') + 1, c.elem);
                    // Surplus source elements are ignored: 2:3 takes 9 and 8 from {9,8,7}. Too few
                    // are an error, as is a reversed range on an empty array. A range next to the
                    // existing bounds extends the array.
                    array_set_slice(&p.cell, &lo, &hi, 1, &src.cell, &out);
                }
            }
        });
        std::string got = err ? "E" + std::to_string(err) : text_of(&out);
        EXPECT_EQ(got, c.want) << c.src << " " << c.op;
    }
}

TEST_F(ArrayTest, BitmapOnlyWhereNullsAre) {
    Parsed p = parse("{1,2,3}");
    LMVar nul{}, out{};
    int at = 2;
    array_update(&p.cell, 1, &at, &nul, &out);
    const ArrayType* a = arr_of_cell(&out);
    EXPECT_NE(ARR_DATA_OFFSET(a), 0);
    // The bitmap sits at byte 24, after one dimension, with the first element in the lowest bit.
    // 0x05 is binary 101: elements 1 and 3 are present and element 2 is null.
    EXPECT_EQ((uint8_t)((const char*)a)[24], 0x05);
    LMVar one{}, again{};
    set_i4(&one, 2);
    array_update(&out, 1, &at, &one, &again);
    // Overwriting the last null removes the bitmap, and the offset goes back to 0.
    EXPECT_EQ(ARR_DATA_OFFSET(arr_of_cell(&again)), 0);
    EXPECT_EQ(text_of(&again), "{1,2,3}");
}

TEST_F(ArrayTest, OrderAndStoredForms) {
    // Elements decide first, so {2} is above {1,5} although it is shorter, and a null sorts above
    // a value. When the common elements are equal, the shorter array, the one with fewer
    // dimensions or the one with the smaller lower bound comes first.
    struct Case {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"{1,2}", "{1,2,3}", -1},   {"{1,NULL}", "{1,5}", 1},    {"{1,2}", "{1,2}", 0},
        {"[0:1]={1,2}", "{1,2}", -1}, {"{1,2}", "{{1,2}}", -1},   {"{}", "{}", 0},
        {"{2}", "{1,5}", 1},
    };
    for (const Case& c : cases) {
        Parsed a = parse(c.a), b = parse(c.b);
        // The length 16 is that of the descriptor in the cell and not that of the array behind it.
        EXPECT_EQ(array_compare(a.cell.value.ptr, 16, b.cell.value.ptr, 16), c.want) << c.a << " " << c.b;
    }
    Parsed a = parse("{}");
    // An absent value, a null pointer of length 0, sorts below even an empty array and equals
    // another absent one.
    EXPECT_EQ(array_compare(nullptr, 0, a.cell.value.ptr, 16), -1);
    EXPECT_EQ(array_compare(nullptr, 0, nullptr, 0), 0);
    // The stored column (an inline descriptor and the envelope with its
    // trailer, as a row holds it) compares equal to the key cell's array:
    // the heap key check finds the row.
    Parsed k = parse("{5,NULL,7}");
    const ArrayType* env = arr_of_cell(&k.cell);
    int n = ARR_SIZE(env) + 16;
    // Eight bytes precede the envelope: a marker byte, three zeros and the 4-byte length, which
    // counts the trailing 16 bytes too.
    std::string row(8 + n, '\0');
    row[0] = '(';
    memcpy(&row[4], &n, 4);
    memcpy(&row[8], env, (size_t)n);
    EXPECT_EQ(array_compare(k.cell.value.ptr, 16, row.data(), (int)row.size()), 0);
    LMVar stored{};
    SetRef(&stored, row.data(), (uint32_t)row.size());
    EXPECT_EQ(text_of(&stored), "{5,NULL,7}");
    // Only the last element differs, so the equality above cannot come from comparing headers
    // alone.
    Parsed other = parse("{5,NULL,8}");
    EXPECT_NE(array_compare(other.cell.value.ptr, 16, row.data(), (int)row.size()), 0);
}

// The change-capture literal: the array text between quotes, each quote
// doubled, and the cursor past the stored value.
TEST_F(ArrayTest, ChangeCaptureLiteral) {
    Parsed p = parse("{a,\"it's\",NULL}", TYPE_CHAR);
    const ArrayType* a = arr_of_cell(&p.cell);
    // This form has just a 4-byte length in front of the envelope and its 16 trailing bytes,
    // unlike the 8-byte prefix of a row.
    int32_t n = ARR_SIZE(a) + 16;
    std::string stored(4 + n, '\0');
    memcpy(&stored[0], &n, 4);
    memcpy(&stored[4], a, (size_t)n);
    XString out;
    char* cursor = &stored[0];
    modify_array(out, cursor, (int)stored.size());
    char* t = out.tostr();
    // The double quotes of the input are gone because the element does not need them in array
    // text; the single quote is doubled for the surrounding literal.
    EXPECT_STREQ(t, "'{a,it''s,NULL}'");
    mc_free(t);
    // The cursor is advanced by the call itself, over the length word and everything it counts, so
    // that a caller can go on with the next column.
    EXPECT_EQ(cursor, &stored[0] + stored.size());
}

TEST_F(ArrayTest, LiteralClassifier) {
    struct Case {
        const char* text;
        // Digits ending in a point are VT_DEC, while 1.5 and a word behind a plus sign get
        // VT_NONE.
        int value_type;
    } values[] = {{"-12", VT_INT}, {"12.", VT_DEC}, {"1.5", VT_NONE}, {"abc", VT_WORD}, {"+abc", VT_NONE}};
    for (const Case& c : values) EXPECT_EQ(getValueType(c.text), c.value_type) << c.text;
    struct Arr {
        const char* text;
        // Numbers mixed with words are refused, and so is text without braces.
        bool want;
    } arrays[] = {{"{1, 2}", true}, {"{{a},{b}}", true}, {"{1,a}", false}, {"{{1,2},{3,4}}", false}, {"1,2", false}};
    for (const Arr& c : arrays) {
        ValueType vt;
        EXPECT_EQ(check_if_array(c.text, &vt), c.want) << c.text;
    }
}

}  // namespace
