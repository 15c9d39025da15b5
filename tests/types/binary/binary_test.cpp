// BINARY codecs and functions, ROWID text forms and order, and LOB values in
// their forms: output, lengths, comparison, conversions, change records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/binary.h"
#include "types/binary/bool_type.h"

// Drives the BINARY, ROWID and LOB code directly through its SQL functions, restore, import,
// output and change-record entry points, with no server or connection. The link and LOB store
// functions defined here stand in for both: output bytes collect in sent, and stored LOBs are read
// from a fixed array. Tests build LMVar inputs with the small helpers, run SQL functions through
// call, which turns a thrown LMEx into its index, and compare results as text or hex. sent and
// lob_mode outlive a single test, so sent must be cleared before an output check; the LOB fixture
// resets both.
static std::string sent;
static bool lob_mode;
// Appends by length, so zero bytes in a message survive, and returns n to report the whole message
// as sent.
int dbc_send(DBC*, const void* b, int n) {
    sent.append((const char*)b, (size_t)n);
    return n;
}
bool dbc_lob_ret(DBC*) { return lob_mode; }

// A LOB store fixture: LOB id n holds stored_lobs[n].
#include "types/binary/lob_store.h"
// The contents are picked for comparison: entries 0 and 2 differ in the last byte alone, entry 3
// starts with entry 0, and entry 1 is empty.
static std::string stored_lobs[4] = {"hello", "", "hellp", "hello world"};
// Keeps the id in pieces[0], which is how read_lob finds the contents again. An id of 4 or more
// opens with length 0; only ids 0 to 3 may be read, because read_lob indexes the array with the
// id.
void open_lob(LobCtl& ctl, uint64_t id, bool) {
    memset(&ctl, 0, sizeof ctl);
    ctl.length = id < 4 ? (uint32_t)stored_lobs[id].size() : 0;
    ctl.pieces[0] = id;
}
// Returns the number of bytes copied, which is short near the end and 0 at or past it. Reading
// "hello world" from offset 8 with len 100 copies 3 bytes.
int read_lob(LobCtl& ctl, uint32_t off, char* buf, int len) {
    const std::string& s = stored_lobs[ctl.pieces[0]];
    if (off >= s.size()) return 0;
    int n = (int)std::min<size_t>((size_t)len, s.size() - off);
    memcpy(buf, s.data() + off, (size_t)n);
    return n;
}

namespace {

LMVar bytes(const std::string& s) {
    LMVar v{};
    SetData(&v, s.data(), (uint32_t)s.size());
    return v;
}
// NULL becomes "<null>", so a NULL result cannot pass for an expected empty string.
std::string str(const LMVar& v) {
    return var_is_null(&v) ? "<null>" : std::string(var_data(&v), v.len);
}

// Runs fn on up to two arguments; the error index comes back in err.
LMVar call(SysFunc fn, LMVar a, LMVar b, int* err) {
    // Two arguments are passed even to one-argument functions; an argument left out is a default
    // LMVar, which reads as NULL.
    LMVar args[2] = {a, b};
    SysFuncArgs s{2, nullptr, args};
    LMVar r{};
    *err = 0;
    // Only LMEx is turned into an index. Another exception type would leave call and fail the test
    // by itself.
    try {
        fn(&s, &r);
    } catch (const LMEx& e) {
        *err = e.idx;
    }
    return r;
}
// The form for calls that must succeed: an error index is reported as a failure here, and the test
// goes on with whatever the result holds.
LMVar call(SysFunc fn, LMVar a, LMVar b = LMVar{}) {
    int err;
    LMVar r = call(fn, a, b, &err);
    EXPECT_EQ(0, err);
    return r;
}

std::string hex(const LMVar& v) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < v.len; i++) {
        // The unsigned type matters: where char is signed, 0xd4 would shift to a negative index.
        // As unsigned it gives d[13] and d[4], "d4".
        unsigned char c = (unsigned char)var_data(&v)[i];
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

TEST(Binary, Functions) {
    struct Case { SysFunc fn; std::string in, fmt; std::string want; int err; } cases[] = {
        {hex2raw, "ABC", "", std::string("\x0a\xbc", 2), 0},
        {hex2raw, "0a0B", "", std::string("\x0a\x0b", 2), 0},
        {hex2raw, "", "", "", 0},
        {hex2raw, "0A 0B", "", "", 93},
        {hex_decode_func, " 0a 0B\n", "", std::string("\x0a\x0b", 2), 0},
        {hex_decode_func, "0 A", "", "", 95},
        {hex_decode_func, "ABC", "", "", 1335},
        {hex_decode_func, "zz", "", "", 95},
        {raw2hex, std::string("\xab\x01", 2), "", "AB01", 0},
        {hex_encode_func, std::string("\xab\x01", 2), "", "ab01", 0},
        {escape_encode_func, std::string("\x00\x5c\x41\x80", 4), "", "\\000\\\\A\\200", 0},
        {escape_decode_func, "\\000\\\\A\\200", "", std::string("\x00\x5c\x41\x80", 4), 0},
        {escape_decode_func, "ab\\", "", "", 1336},
        {escape_decode_func, "\\4000", "", "", 1336},
        {encode_func, std::string("\xab\x01", 2), "Hex", "ab01", 0},
        {encode_func, "x", "", "", 1333},
        {encode_func, "x", "uu", "", 1308},
        {decode_func, "YWJj", "base64", "abc", 0},
        {decode_func, "a\\\\b", "ESCAPE", "a\\b", 0},
        {decode_func, "6162", "hex", "ab", 0},
    };
    for (const Case& c : cases) {
        int err;
        LMVar r = call(c.fn, bytes(c.in), bytes(c.fmt), &err);
        // The pointer difference labels a failure with the row number in cases.
        EXPECT_EQ(c.err, err) << &c - cases;
        if (!c.err) {
            EXPECT_EQ(c.want, str(r)) << &c - cases;
        }
    }
    // Base64 lines: a line feed after every 76 characters of output.
    LMVar b57 = call(base64_encode_func, bytes(std::string(57, 'x')));
    // 57 bytes encode to exactly 76 characters, and the line feed makes 77.
    EXPECT_EQ(77u, b57.len);
    EXPECT_EQ('\n', var_data(&b57)[76]);
    LMVar b58 = call(base64_encode_func, bytes(std::string(58, 'x')));
    // The 58th byte adds a group of 4 characters after the feed: 76 + 1 + 4 = 81. The short last
    // line gets no feed, and decoding has to skip the one in the middle.
    EXPECT_EQ(81u, b58.len);
    EXPECT_EQ(std::string(58, 'x'), str(call(base64_decode_func, b58)));

    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(call(binary_md5_func, bytes(""))));
    // The old function gives another digest for the same empty input, so values from the two
    // functions cannot be compared with each other. These constants pin its results.
    EXPECT_EQ("e4c23762ed2823a27e62a64b95c024e7", hex(call(binary_md5_func_old, bytes(""))));
    EXPECT_EQ("7999dc75e8da648c6727e137c5b77803", hex(call(binary_md5_func_old, bytes("abc"))));
    // The cast to a const reference makes the temporary result addressable; it lives until the end
    // of the full expression, long enough for the check.
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(raw2hex, LMVar{})));
}

TEST(Binary, Slots) {
    char stored[] = "\xab\x01";
    char* cur = stored;
    XString sql;
    // The cursor is taken by reference and moved past the bytes consumed, while the text is
    // appended to sql, so two calls leave two literals side by side. Length 0 still writes a
    // literal, HEXTORAW('').
    binary_modify(sql, cur, 2);
    char* empty = stored;
    binary_modify(sql, empty, 0);
    EXPECT_EQ(stored + 2, cur);
    EXPECT_STREQ("HEXTORAW('AB01')HEXTORAW('')", sql.tostr());

    LMVar r{};
    binary_restore(stored, &r, 2, nullptr);
    EXPECT_EQ(std::string("\xab\x01", 2), str(r));
    binary_import((char*)"ABC", -1, 3, 1, &r);
    EXPECT_EQ("ABC", str(r)) << "a loaded field is not decoded";

    sent.clear();
    LMVar e = bytes(""), n{};
    binary_output(&e, nullptr);
    binary_output(&n, nullptr);
    // Each of the two values adds a four-byte zero length and no data, which makes eight bytes.
    EXPECT_EQ(std::string(8, '\0'), sent) << "empty and NULL both go as length 0";
}

// ---- ROWID -----------------------------------------------------------------------------

LMVar rowid(uint64_t addr, uint64_t rec = 0) {
    // addr fills the first eight bytes and rec the last eight, both in machine byte order. On a
    // little-endian machine rowid(256) therefore starts 00 01, which the order test relies on.
    char b[16];
    memcpy(b, &addr, 8);
    memcpy(b + 8, &rec, 8);
    return bytes(std::string(b, 16));
}

TEST(Rowid, TextForms) {
    LMVar five{};
    // The number 5 becomes the bytes 05 00 00 and so on, 16 in all. Base64 turns 05 into the
    // leading "BQ" and 16 bytes into 24 characters, the last two being padding.
    set_i8(&five, 5);
    LMVar t = call(rowpos2rowidstr, five);
    EXPECT_EQ("BQAAAAAAAAAAAAAAAAAAAA==", str(t));
    LMVar back{}, text{};
    str_to_rowid(&t, -1, &back);
    EXPECT_EQ(16u, back.len);
    // A limit of -1 leaves the text whole; the limit of 10 further down cuts it.
    rowid_to_str(&back, -1, &text);
    EXPECT_EQ(str(t), str(text));

    // One padding character too few, one too many, and a character outside the base64 alphabet.
    for (const char* bad : {"BQAAAAAAAAAAAAAAAAAAAA=", "BQAAAAAAAAAAAAAAAAAAAA===", "BQAA!AAAAAAAAAAAAAAAAA=="}) {
        LMVar in = bytes(bad), r{};
        int err = 0;
        try {
            str_to_rowid(&in, -1, &r);
        } catch (const LMEx& e) {
            err = e.idx;
        }
        EXPECT_EQ(568, err) << bad;
    }
    // The setting is global, so it is saved and put back. While it is true, a cut delivers the
    // shortened text and records 963 on the thread instead of throwing.
    bool old = str_trunc_warning;
    str_trunc_warning = true;
    LMVar cut{};
    rowid_to_str(&back, 10, &cut);
    EXPECT_EQ("BQAAAAAAAA", str(cut));
    EXPECT_EQ(963, curr_thd()->err_index);
    // err_index stays on the thread until someone resets it, and a later check would otherwise see
    // this 963.
    curr_thd()->err_index = 0;
    str_trunc_warning = old;
}

// Restore keeps the 16 stored bytes; import reads the 24-character text and
// refuses anything else with 71 (a ROWID column used to come back NULL).
TEST(Rowid, RestoreAndImport) {
    LMVar v = rowid(0x0102030405060708ull, 9);
    LMVar r{};
    ri_restore(var_data(&v), &r, 16, nullptr);
    ASSERT_FALSE(var_is_null(&r));
    EXPECT_EQ(str(v), str(r));
    // No bytes means NULL, and the call must overwrite the ROWID that r still holds from the
    // restore before it.
    ri_restore(nullptr, &r, 0, nullptr);
    EXPECT_TRUE(var_is_null(&r));

    LMVar text{};
    rowid_to_str(&v, -1, &text);
    std::string t = str(text);
    ri_import(t.data(), -1, (int)t.size(), 1, &r);
    EXPECT_EQ(str(v), str(r));
    // A text of 22 characters, one of 24 that is no base64, and an empty field, which is NULL and
    // no error. r holds a valid ROWID before the first row, so the check for NULL also shows that
    // a refused import does not leave the earlier value behind.
    struct Case { const char* text; int len; int err; } cases[] = {
        {"BQAAAAAAAAAAAAAAAAAAAA", 22, 71}, {"not a rowid at all here!", 24, 71}, {"", 0, 0},
    };
    for (const Case& c : cases) {
        std::string buf = c.text;
        int err = 0;
        try {
            ri_import(buf.data(), -1, c.len, 1, &r);
        } catch (const LMEx& e) {
            err = e.idx;
        }
        EXPECT_EQ(c.err, err) << c.text;
        EXPECT_TRUE(var_is_null(&r)) << c.text;
    }
    int bad = 0;
    try {
        // One byte short of the 16 that a stored ROWID must have.
        ri_restore(var_data(&v), &r, 15, nullptr);
    } catch (const LMEx& e) {
        bad = e.idx;
    }
    EXPECT_EQ(71, bad);
}

TEST(Rowid, OrderAndMinMax) {
    // In memory these begin 01 00 and 00 01 on a little-endian machine, so bytewise 256 sorts
    // before 1, against the numeric order.
    LMVar one = rowid(1), big = rowid(256);
    EXPECT_EQ(1, call(rowid_l_cmp, big, one).value.u8) << "the low byte decides first";
    EXPECT_EQ(0, call(rowid_e_cmp, big, one).value.u8);
    // A comparison with NULL is NULL, not false.
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(rowid_ge_cmp, one, LMVar{})));

    // One row per aggregate, run through the same steps. By the bytewise order the minimum is big
    // and the maximum is one.
    struct { void (*ini)(void*); void (*step)(void*, LMVar*); void (*merge)(void*, const void*);
             void (*res)(void*, LMVar*); LMVar want; } aggs[] = {
        {ri_min_ini, ri_min, ri_min_merge, ri_min_result, big},
        {ri_max_ini, ri_max, ri_max_merge, ri_max_result, one},
    };
    for (auto& a : aggs) {
        char st[17], other[17];
        // The state arrays start uninitialised, so ini has to run before a step, merge or result.
        a.ini(st);
        a.ini(other);
        LMVar r{};
        a.res(st, &r);
        EXPECT_TRUE(var_is_null(&r)) << "no rows";
        LMVar nul{};
        // A NULL row must leave the state as it was. one then goes into st and big into other, so
        // the minimum can only be right if merge carries big across.
        a.step(st, &nul);
        a.step(st, &one);
        a.step(other, &big);
        a.merge(st, other);
        a.res(st, &r);
        EXPECT_EQ(str(a.want), str(r));
        ReleaseVar(&r);
    }
}

// ---- LOB -------------------------------------------------------------------------------

struct LobTest : testing::Test {
    CharSet* saved_cs = nullptr;
    void* saved_client = nullptr;
    void SetUp() override {
        saved_cs = curr_thd()->charset;
        saved_client = curr_thd()->client_charset;
        // Character counts and cut positions depend on the thread's character set, so the tests
        // fix it to UTF-8 and TearDown puts the earlier one back.
        curr_thd()->charset = &lm_charset_utf8_general_ci;
        curr_thd()->client_charset = nullptr;
        lob_mode = false;
        sent.clear();
    }
    void TearDown() override {
        curr_thd()->charset = saved_cs;
        curr_thd()->client_charset = saved_client;
        lob_mode = false;
    }
};

// Builds the owned form. The caller passes the value to ReleaseVar when done.
LMVar lob(const std::string& s) {
    LMVar v{};
    set_lob_owned(&v, s.data(), (uint32_t)s.size());
    return v;
}

// An inline descriptor (kind '(' with the data from the data word on).
LMVar inline_lob(const std::string& s) {
    // The block is zeroed and sized by the content, with 16 bytes on top of it, so an empty string
    // still gets a block.
    Blob* b = (Blob*)mc_alloc0(curr_mem(), (uint32_t)(8 + s.size() + 8));
    b->kind[0] = LOB_INLINE;
    b->length = (uint32_t)s.size();
    memcpy(b->data, s.data(), s.size());
    LMVar v{};
    // v.len is 16 whatever the content size; the real length is b->length. Code that took v.len
    // for the data length would be wrong for descriptors.
    v.len = 16;
    v.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    v.flags2 = VAR_OWN_OBJ;
    v.value.ptr = b;
    return v;
}

TEST_F(LobTest, EmptyValuesOnTheWire) {
    int err;
    LMVar eb = call(create_empty_lob, LMVar{}, LMVar{}, &err);
    ASSERT_FALSE(var_is_null(&eb));
    EXPECT_EQ(0, call(lob_length, eb).value.i4);
    EXPECT_EQ(0, call(blob_isnull, eb).value.u8);
    EXPECT_EQ(1, call(blob_isnull, LMVar{}).value.u8);
    // Each message is a four-byte length, high byte first, and then the payload. A CLOB counts a
    // closing zero byte in its length, so the empty one sends length 1 as data and length 2 as "c"
    // plus zero. The expected strings carry explicit sizes because they contain zero bytes.
    struct Case { bool clob, desc; std::string want; } cases[] = {
        {false, false, std::string("\0\0\0\0", 4)},
        {false, true, std::string("\0\0\0\1b", 5)},
        {true, false, std::string("\0\0\0\1\0", 5)},
        {true, true, std::string("\0\0\0\2c\0", 6)},
    };
    for (const Case& c : cases) {
        sent.clear();
        lob_mode = c.desc;
        if (c.clob) clob_output(&eb, nullptr);
        else blob_output(&eb, nullptr);
        EXPECT_EQ(c.want, sent) << c.clob << c.desc;
    }
    ReleaseVar(&eb);
}

TEST_F(LobTest, LengthsCompareAndConvert) {
    // Each character takes three bytes, so clob_len gives 3 and clob_blen 9.
    LMVar c = lob("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97");  // three characters
    EXPECT_EQ(3, call(clob_len, c).value.i4);
    EXPECT_EQ(9, call(clob_blen, c).value.i4);
    // The literal is split because a hex escape runs on through further hex digits, and b is one.
    LMVar odd = lob("a\xff" "b");
    EXPECT_EQ(3, call(clob_len, odd).value.i4) << "a byte that starts nothing is one character";

    LMVar x = lob("abc"), y = inline_lob("abc"), z = lob("abcd");
    EXPECT_EQ(1, call(lob_equ, x, y).value.u8) << "owned and inline forms of equal content";
    EXPECT_EQ(0, call(lob_compare, x, y).value.i4);
    // lob_compare gives 1 for both argument orders: it tells equal from different and cannot be
    // used for sorting.
    EXPECT_EQ(1, call(lob_compare, x, z).value.i4);
    EXPECT_EQ(1, call(lob_compare, z, x).value.i4);
    EXPECT_EQ(1, call(lob_ne, x, z).value.u8);
    EXPECT_TRUE(var_is_null(&(const LMVar&)call(lob_equ, x, LMVar{})));

    // The text is read as hex digits, two per byte, and blob2str writes them back in upper case;
    // lob2bin hands over the raw bytes.
    LMVar b = call(str2blob_func, bytes("0AFF"));
    EXPECT_EQ(2, call(lob_length, b).value.i4);
    LMVar bin{}, text{};
    lob2bin(&b, -1, &bin);
    EXPECT_EQ(std::string("\x0a\xff", 2), str(bin));
    blob2str(&b, -1, &text);
    EXPECT_EQ("0AFF", str(text));

    // CLOB to CHAR(4) under UTF-8: cut after the fourth character, 963 as
    // warning or as error.
    LMVar ten = lob("\xe4\xb8\xad" "abcdefghi");
    bool old = str_trunc_warning;
    str_trunc_warning = true;
    LMVar cut{};
    // The limit counts characters, not bytes: one character of three bytes and three of one byte
    // make 6 bytes.
    clob2str(&ten, 4, &cut);
    EXPECT_EQ("\xe4\xb8\xad" "abc", str(cut));
    EXPECT_EQ(963, curr_thd()->err_index);
    curr_thd()->err_index = 0;
    // With the setting off, the same cut throws 963 instead of recording it.
    str_trunc_warning = false;
    int err = 0;
    try {
        clob2str(&ten, 4, &cut);
    } catch (const LMEx& e) {
        err = e.idx;
    }
    EXPECT_EQ(963, err);
    str_trunc_warning = old;
    LMVar whole{};
    // A limit of 0 means no limit: 3 + 9 = 12 bytes come back.
    clob2str(&ten, 0, &whole);
    EXPECT_EQ(12u, whole.len);

    for (LMVar* v : {&c, &odd, &x, &y, &z, &b, &ten}) ReleaseVar(v);
    for (LMVar* v : {&bin, &text, &cut, &whole}) ReleaseVar(v);
}

// The descriptor holds the id and the length alone; the bytes come from stored_lobs. Callers pass
// the length that matches the entry, such as 11 for id 3.
LMVar stored_lob(uint64_t id, uint32_t len) {
    Blob* b = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
    b->kind[0] = LOB_STORED;
    b->length = len;
    b->lob_id = id;
    LMVar v{};
    v.len = 16;
    v.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    v.flags2 = VAR_OWN_OBJ;
    v.value.ptr = b;
    return v;
}

// Stored LOBs read through the LOB store: the locator and data forms on the
// wire, lengths, comparison with other forms, conversion of an empty one.
TEST_F(LobTest, StoredForm) {
    LMVar hello = stored_lob(0, 5), empty = stored_lob(1, 0), hellp = stored_lob(2, 5);
    LMVar longer = stored_lob(3, 11), inl = inline_lob("hello");
    lob_mode = true;
    blob_output(&hello, nullptr);
    // The length 0x0f counts the letter B, twelve base64 characters for the eight id bytes, a
    // space and the digit 5: 1 + 12 + 2 = 15. The literal is split so that B and A are not read as
    // part of the hex escape.
    EXPECT_EQ(std::string("\0\0\0\x0f" "BAAAAAAAAAAA= 5", 19), sent) << "locator of LOB id 0";
    sent.clear();
    lob_mode = false;
    blob_output(&hello, nullptr);
    EXPECT_EQ(std::string("\0\0\0\x05" "hello", 9), sent);

    EXPECT_EQ(5, call(lob_length, hello).value.i4);
    EXPECT_EQ(1, call(lob_equ, hello, inl).value.u8) << "stored and inline of equal content";
    // The swapped order makes the stored form the second argument, so reading from the store is
    // covered on both sides.
    EXPECT_EQ(1, call(lob_equ, inl, hello).value.u8);
    EXPECT_EQ(0, call(lob_equ, hello, hellp).value.u8);
    EXPECT_EQ(1, call(lob_compare, hello, longer).value.i4);
    // A second descriptor of the same id compares equal by content, not by address.
    EXPECT_EQ(0, call(lob_compare, hello, stored_lob(0, 5)).value.i4);

    LMVar bin{};
    lob2bin(&empty, -1, &bin);
    EXPECT_TRUE(var_is_null(&bin)) << "an empty stored LOB is NULL as BINARY";
    LMVar owned_empty = lob("");
    lob2bin(&owned_empty, -1, &bin);
    EXPECT_FALSE(var_is_null(&bin)) << "an empty owned LOB is the empty BINARY";
    EXPECT_EQ(0u, bin.len);
    LMVar text{};
    clob2str(&longer, -1, &text);
    EXPECT_EQ("hello world", str(text));
    for (LMVar* v : {&hello, &empty, &hellp, &longer, &inl, &owned_empty, &bin, &text}) ReleaseVar(v);
}

TEST_F(LobTest, Contains) {
    LMVar c = lob("xxABxx"), abc = lob("abc"), axc = lob("axc");
    // The pattern may match anywhere in the text and ignores case under this character set. An
    // underscore matches one character, a percent sign spans several, and an empty pattern
    // matches.
    struct Case { LMVar* clob; const char* pat; int want; } cases[] = {
        {&c, "ab", 1}, {&abc, "a_c", 1}, {&axc, "a_c", 1}, {&c, "", 1}, {&c, "zz", 0},
        {&c, "x%x", 1},
    };
    for (const Case& k : cases) EXPECT_EQ(k.want, (int)call(clob_contain_str, *k.clob, bytes(k.pat)).value.u8) << k.pat;
    for (LMVar* v : {&c, &abc, &axc}) ReleaseVar(v);
}

// The change record appends the text by its length and writes nothing into
// the caller's buffer, not even the byte after the value.
TEST_F(LobTest, ChangeRecords) {
    // The stored form is a four-byte length in machine order and then the text, with no
    // terminator. The ninth byte is a guard that shows a write past the value.
    char row[4 + 4 + 1];
    uint32_t n = 4;
    memcpy(row, &n, 4);
    memcpy(row + 4, "it's", 4);
    row[8] = '#';
    char* cur = row;
    XString sql;
    // The length comes from the row itself; the last argument is 0. The cursor ends 4 + 4 bytes
    // further on, and the quote in the text is doubled.
    clob_modify(sql, cur, 0);
    EXPECT_EQ(row + 8, cur);
    EXPECT_EQ('#', row[8]);
    EXPECT_STREQ("'it''s'", sql.tostr());

    char blob_row[4 + 2];
    n = 2;
    memcpy(blob_row, &n, 4);
    // A first data byte of zero shows that the length ends the value, not a zero byte.
    blob_row[4] = 0;
    blob_row[5] = (char)0xAB;
    cur = blob_row;
    XString bsql;
    blob_modify(bsql, cur, 0);
    EXPECT_EQ(blob_row + 6, cur);
    EXPECT_STREQ("HEXTORAW('00AB')", bsql.tostr());
}

}  // namespace
