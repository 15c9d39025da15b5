// Packed user-defined type values byte for byte, member access, comparison
// and the text form, over member views built here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/error.h"
#include "types/array/udt_pack.h"
#include "types/core/registry.h"
#include "types/core/udt.h"
#include "types/numeric/decimal.h"

// Builds member views over cells held in local vectors, packs them, and checks the bytes, the
// fields read back, or the text of a view unpacked again. Unpacking takes a type description, and
// the tests fill those in by hand to match the packed value. The views own nothing, so cells, type
// lists and nested views have to live until the last use of the view. The last tests turn to the
// stored form, where values are fitted to declared types, and to images that must be refused.
int dbc_send(DBC*, const void*, int n) { return n; }

namespace {

class UdtPackTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { init_type_system(); }
};

// The object pointer in a cell made by holding is itself a UdtView, so opening it is a plain copy.
// The copy is shallow: both views point to the same members.
bool as_view(void* obj, UdtView* out) {
    *out = *(UdtView*)obj;
    return true;
}

// An object view of the given cells and member types.
UdtView object(std::vector<LMVar>& cells, std::vector<TType*>& types) {
    // The view keeps raw pointers into both vectors; they must outlive it and must not be resized
    // while it is in use.
    UdtView v{};
    v.kind = UDT_OBJECT;
    v.count = (int)cells.size();
    v.members = cells.data();
    v.member_types = types.data();
    v.view_of = as_view;
    return v;
}

LMVar i4(int x) {
    LMVar c{};
    set_i4(&c, x);
    return c;
}
LMVar text(const char* s) {
    LMVar c{};
    SetStr(&c, s, (uint32_t)strlen(s));
    return c;
}
// The cell stores the view's address, hence the length 8, and the view must stay alive as long as
// the cell is used. It can be read only through a parent whose view_of is as_view.
LMVar holding(UdtView* v) {
    LMVar c{};
    c.value.ptr = v;
    c.len = 8;
    c.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    return c;
}

std::string pack(const UdtView& v) {
    // The size is computed first and the buffer is exactly that long, so the length function and
    // the packer have to agree byte for byte.
    int n = get_udt_len(&v);
    std::string out((size_t)n, '\0');
    pack_udt_data(&v, &out[0], n);
    return out;
}

std::string hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (size_t i = 0; i < s.size(); i++) {
        if (i) h += ' ';
        h += d[(uint8_t)s[i] >> 4];
        h += d[(uint8_t)s[i] & 15];
    }
    return h;
}

template <class F>
int raised(F f) {
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

TEST_F(UdtPackTest, GoldenBytes) {
    std::vector<TType*> tt = {SysTypeI4, SysTypeI4};
    std::vector<LMVar> two = {i4(1), i4(2)};
    UdtView o = object(two, tt);
    // The first byte gives the kind in its high half and the width of the length fields in its low
    // half. The member count 2 follows in two bytes, then the total length 0d = 13, then 04 for
    // the first member's four bytes, then the values. The last member needs no length of its own,
    // as it runs to the end of the value.
    EXPECT_EQ(hex(pack(o)), "01 02 00 0d 04 01 00 00 00 02 00 00 00");
    std::vector<LMVar> half = {i4(1), LMVar{}};
    UdtView h = object(half, tt);
    std::string hp = pack(h);
    // The null adds no bytes: the total is 9, the first member ends there, and an empty remainder
    // reads back as null.
    EXPECT_EQ(hex(hp), "01 02 00 09 04 01 00 00 00");
    LMVar m{};
    get_object_field(hp.data(), (int)hp.size(), 1, &m);
    EXPECT_TRUE(var_is_null(&m));
    get_object_field(hp.data(), (int)hp.size(), 0, &m);
    EXPECT_EQ(m.value.i4, 1);
    // A field index past the last member gives null here, while the table and varray accessors
    // raise an error.
    get_object_field(hp.data(), (int)hp.size(), 2, &m);
    EXPECT_TRUE(var_is_null(&m));

    UdtView va{};
    va.kind = UDT_VARRAY;
    va.elem_type = TYPE_I4;
    // A varray has the element type and a 4-byte count after its first byte; with no elements the
    // total length 0a closes the 10 bytes.
    EXPECT_EQ(hex(pack(va)), "11 05 00 00 00 00 00 00 00 0a");
}

TEST_F(UdtPackTest, WidthSwitchAt256) {
    std::vector<TType*> tt = {SysTypeChar, SysTypeChar};
    // 3 + 2 + members: 250 bytes of members give 255, 251 give 256.
    for (int total : {255, 256}) {
        // The second text is 150 or 151 bytes long, which puts the one-byte layout exactly at 255
        // or just past what one byte can count.
        std::string a(100, 'a'), b((size_t)(total - 5 - 100), 'b');
        std::vector<LMVar> cells = {text(a.c_str()), text(b.c_str())};
        UdtView v = object(cells, tt);
        std::string p = pack(v);
        if (total == 255) {
            EXPECT_EQ(p.size(), 255u);
            EXPECT_EQ((uint8_t)p[0], 1);
        } else {
            // The 2-byte form: 3 + 2 * 2 + 251.
            EXPECT_EQ(p.size(), 258u);
            EXPECT_EQ((uint8_t)p[0], 2);
            uint16_t len;
            memcpy(&len, &p[3], 2);
            EXPECT_EQ(len, 258);
        }
        LMVar m{};
        get_object_field(p.data(), (int)p.size(), 1, &m);
        EXPECT_EQ(std::string(var_data(&m), m.len), b);
    }
}

TEST_F(UdtPackTest, DeletedNestedTableMember) {
    std::vector<LMVar> cells = {i4(10), i4(20), i4(30)};
    // The slot stays in the view and is still counted by it; only packing leaves it out.
    cells[1].flags2 |= UDT_MEMBER_DELETED;
    UdtView t{};
    t.kind = UDT_NESTED_TAB;
    t.elem_type = TYPE_I4;
    t.count = 3;
    t.members = cells.data();
    std::string p = pack(t);
    EXPECT_EQ(get_udt_member_count(p.data(), (int)p.size()), 2);
    LMVar m{};
    // Positions start at 1 and count packed members, so 2 is the value 30 and not the deleted 20.
    get_ttable_field(p.data(), (int)p.size(), 2, &m);
    EXPECT_EQ(m.value.i4, 30);
    // Position 3 is out of range although the view had three slots; below, position 0 is refused
    // as well.
    EXPECT_EQ(raised([&] { get_ttable_field(p.data(), (int)p.size(), 3, &m); }), 1042);
    EXPECT_EQ(raised([&] { get_varray_field(p.data(), (int)p.size(), 0, &m); }), 1042);
    TTable type{};
    type.type_id = UDT_NESTED_TAB;
    type.elem = SysTypeI4;
    // Unpacking gives a dense view with two members and no trace of the deleted one.
    UdtView* back = unpack_udt_view(p.data(), (int)p.size(), &type);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->count, 2);
    EXPECT_EQ(back->members[0].value.i4, 10);
    EXPECT_EQ(back->members[1].value.i4, 30);
}

TEST_F(UdtPackTest, ComparisonAndText) {
    std::vector<TType*> tt = {SysTypeI4, SysTypeI4, SysTypeChar};
    std::vector<LMVar> a = {i4(1), LMVar{}, text("ab")}, b = {i4(1), LMVar{}, text("ab")}, c = {i4(1), i4(5), text("ab")};
    UdtView va = object(a, tt), vb = object(b, tt), vc = object(c, tt);
    std::vector<LMVar> e = {i4(1), i4(2), text("ab")}, f = {i4(1), i4(2), text("ab")};
    UdtView ve = object(e, tt), vf = object(f, tt);
    EXPECT_EQ(udt_cmp(&ve, &vf), 0);
    // Two nulls in the same place do not count as equal: the result is -2, distinct from the 0 of
    // equal values, even though all other members match.
    EXPECT_EQ(udt_cmp(&va, &vb), -2);
    EXPECT_NE(udt_cmp(&va, &vc), 0);
    std::string pe = pack(ve), pf = pack(vf);
    EXPECT_EQ(udt_cmp(pe.data(), (int)pe.size(), pf.data(), (int)pf.size()), 0);
    // A view can be compared directly with a packed value, with the same result as for two packed
    // ones.
    EXPECT_EQ(udt_cmp(&ve, pf.data(), (int)pf.size()), 0);
    std::string pc = pack(vc);
    EXPECT_NE(udt_cmp(&ve, pc.data(), (int)pc.size()), 0);

    XString s;
    ASSERT_TRUE(udt2str(&va, s));
    char* t = s.tostr();
    // A null member prints as nothing, so only the two commas show that it is there.
    EXPECT_STREQ(t, "[1,,ab]");
    mc_free(t);
    // A varray of two such objects.
    std::vector<LMVar> two = {holding(&va), holding(&vb)};
    UdtView arr{};
    arr.kind = UDT_VARRAY;
    arr.elem_type = 2001;
    arr.count = 2;
    arr.members = two.data();
    // Without this the array could not open the objects its cells point to.
    arr.view_of = as_view;
    XString s2;
    ASSERT_TRUE(udt2str(&arr, s2));
    t = s2.tostr();
    EXPECT_STREQ(t, "[[1,,ab],[1,,ab]]");
    mc_free(t);
    // The nested objects pack in place and unpack again.
    std::string p = pack(arr);
    // The descriptions are chained: the varray names the object type as its element, and the
    // object lists its three fields in packing order.
    TObject ot{};
    ot.type_id = UDT_OBJECT;
    ot.attr_num = 3;
    TField fields[3] = {};
    fields[0].type = SysTypeI4;
    fields[1].type = SysTypeI4;
    fields[2].type = SysTypeChar;
    ot.attrs = fields;
    TVarray vt{};
    vt.type_id = UDT_VARRAY;
    vt.elem = &ot;
    UdtView* back = unpack_udt_view(p.data(), (int)p.size(), &vt);
    ASSERT_NE(back, nullptr);
    XString s3;
    ASSERT_TRUE(udt2str(back, s3));
    t = s3.tostr();
    EXPECT_STREQ(t, "[[1,,ab],[1,,ab]]");
    mc_free(t);
}

// A text form longer than 60,000 bytes is built whole.
TEST_F(UdtPackTest, LongTextIsWhole) {
    std::string big(70000, 'x');
    std::vector<TType*> tt = {SysTypeChar};
    std::vector<LMVar> cells = {text(big.c_str())};
    UdtView v = object(cells, tt);
    XString s;
    ASSERT_TRUE(udt2str(&v, s));
    char* t = s.tostr();
    // 70,000 characters and the two brackets.
    EXPECT_EQ(strlen(t), 70002u);
    mc_free(t);
    std::string p = pack(v);
    // The total no longer fits in 16 bits, so the lengths take four bytes each.
    EXPECT_EQ((uint8_t)p[0], 4);
    LMVar m{};
    get_object_field(p.data(), (int)p.size(), 0, &m);
    EXPECT_EQ(m.len, 70000u);
}

// A number's bytes in the working form, at the scale its text gives.
LMVar number(const char* t) {
    uint8_t d[DEC_LEN];
    EXPECT_EQ(str2numeric(t, (int)strlen(t), d, -1), DEC_OK) << t;
    LMVar c{};
    SetData(&c, d, DEC_LEN);
    return c;
}

// A number's text and its scale byte (sign and scale).
std::string text_of(const LMVar& c) {
    char buf[48];
    int n = numeric2str((const uint8_t*)var_data(&c), (int)c.len, buf);
    // The first byte is printed as an unsigned number, so a sign left on a zero would change the
    // figure after the slash.
    return std::string(buf, (size_t)n) + "/" + std::to_string((uint8_t)var_data(&c)[0]);
}

// A stored value's members are fitted as stored columns of their types
// are: a text loses its trailing blanks and zeros (a long padding also
// takes the value down to the one-byte width), a number takes its
// declared scale, rounded, in a nested varray too; a fitted value comes
// back as it is, and one that does not fit its declared length or
// precision is refused.
TEST_F(UdtPackTest, StoredFormFitsMembers) {
    TVarray nums{};
    nums.type_id = UDT_VARRAY;
    nums.elem = SysTypeNum;
    // The precision goes in the upper 16 bits and the scale in the lower: five digits with two
    // after the point, so 999.99 is the largest value.
    nums.elem_typmod = 5 << 16 | 2;
    nums.limit = 3;
    TField attrs[3] = {};
    attrs[0].type = SysTypeChar;
    attrs[0].typmod = 3;
    attrs[1].type = SysTypeNum;
    attrs[1].typmod = 5 << 16 | 2;
    attrs[2].type = &nums;
    TObject obj{};
    obj.type_id = UDT_OBJECT;
    obj.attr_num = 3;
    obj.attrs = attrs;
    std::vector<TType*> tt = {SysTypeChar, SysTypeNum, &nums};

    std::vector<LMVar> elems = {number("2"), number("-0.004")};
    UdtView va{};
    va.kind = UDT_VARRAY;
    va.elem_type = TYPE_NUM;
    va.count = 2;
    va.members = elems.data();
    va.view_of = as_view;
    // The text has 302 bytes against a declared length of 3. It is still accepted, because
    // trailing blanks are dropped before the length is checked.
    std::string padded = "ab" + std::string(300, ' ');
    std::vector<LMVar> cells = {text(padded.c_str()), number("1.255"), holding(&va)};
    std::string p = pack(object(cells, tt));
    ASSERT_EQ((uint8_t)p[0], 2);
    int64_t n = 0;
    // Returns the fitted bytes and sets n to their length, or returns null when a member does not
    // fit.
    const char* f = udt_stored_form(p.data(), (int64_t)p.size(), &obj, &n);
    ASSERT_NE(f, nullptr);
    std::string got(f, (size_t)n);
    EXPECT_EQ((uint8_t)got[0], 1);
    LMVar m{};
    get_object_field(got.data(), (int)got.size(), 0, &m);
    EXPECT_EQ(std::string(var_data(&m), m.len), "ab");
    get_object_field(got.data(), (int)got.size(), 1, &m);
    // 1.255 is rounded to the declared two places, and the scale byte becomes 2.
    EXPECT_EQ(text_of(m), "1.26/2");
    LMVar sub{};
    get_object_field(got.data(), (int)got.size(), 2, &sub);
    // A nested varray is a complete packed value with its own header, so its bytes can be handed
    // to the varray accessor as they are.
    std::string packed_sub(var_data(&sub), sub.len);
    get_varray_field(packed_sub.data(), (int)packed_sub.size(), 1, &m);
    // The number 2 came in with scale 0; its stored scale is now 2, though the text shows no added
    // zeros.
    EXPECT_EQ(text_of(m), "2/2");
    get_varray_field(packed_sub.data(), (int)packed_sub.size(), 2, &m);
    EXPECT_EQ(text_of(m), "0/2");  // no sign on zero
    // Equal values pack alike: the fitted form is a fixed point.
    int64_t n2 = 0;
    // With nothing to change, the input pointer itself comes back, so a caller cannot assume that
    // it received a new buffer.
    EXPECT_EQ(udt_stored_form(got.data(), (int64_t)got.size(), &obj, &n2), got.data());
    EXPECT_EQ(n2, n);

    // "abcd" is longer than 3, and 1234.5 needs four digits before the point where only three are
    // left. 999.995 fits until it is rounded to 1000.00, so precision has to be checked after
    // rounding.
    struct Case {
        const char* text;
        const char* num;
    } refused[] = {{"abcd", "1"}, {"ab", "1234.5"}, {"ab", "999.995"}};
    for (const Case& c : refused) {
        std::vector<LMVar> bad = {text(c.text), number(c.num), LMVar{}};
        std::string b = pack(object(bad, tt));
        EXPECT_EQ(udt_stored_form(b.data(), (int64_t)b.size(), &obj, &n), nullptr) << c.text << " " << c.num;
    }
}

TEST_F(UdtPackTest, BadImagesRaise71) {
    // In order: a length width of 3, a kind of 3, a total of 0x20 = 32 in five bytes, member sizes
    // of 5 and 2 over three bytes of data, and a count of 65535 in four bytes.
    const char* bad[] = {"\x03\x01\x00\x05", "\x31\x00\x00\x00\x00\x00\x00\x00\x00\x0a", "\x01\x02\x00\x20\x04",
                         "\x01\x03\x00\x09\x05\x02\x01\x02\x03", "\x01\xff\xff\x05"};
    // Lengths are listed by hand because the images contain zero bytes that strlen would stop at.
    int lens[] = {4, 10, 5, 9, 4};
    for (int i = 0; i < 5; i++) {
        LMVar m{};
        EXPECT_EQ(raised([&] { get_object_field(bad[i], lens[i], 0, &m); }), 71) << i;
    }
}

}  // namespace
