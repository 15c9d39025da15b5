// The JSON insides: the tree's key order and structural operations, the
// reader's kinds and errors, the writer's exact text (doubles that read back
// as themselves, escapes, the pretty form), the total order across number
// kinds, the coercions, and the type's change-record literal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "memory/xstring.h"
#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/json/json.h"
#include "types/json/json_dom.h"
#include "types/numeric/decimal.h"

namespace {

// Syntax and depth errors raise from the handlers, so the tests dereference the result without a
// null check.
JsonDomPtr parse(const std::string& s) { return JsonDom::parse(s.data(), s.size(), json_parse_error_handler, json_depth_error_handler); }

// The wrapper borrows d, so nodes on the stack can be written as well as parsed trees. Errors
// while writing raise through this function, and several tests rely on that.
std::string text(const JsonDom* d, bool quoted = true) {
    JsonWrapper w(const_cast<JsonDom*>(d), true);
    LMStdString out;
    w.to_string(&out, quoted, json_depth_error_handler);
    return std::string(out.data(), out.size());
}

std::string norm(const std::string& s) {
    JsonDomPtr d = parse(s);
    return text(d.get());
}

// The error number raised by f, or 0.
template <class F>
int raised(F f) {
    // Only LMEx is caught; another kind of exception escapes and fails the test. A result of 0
    // therefore means that f ended normally.
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

struct ReadError {
    std::string message;
    size_t offset = 0;
};
// Global because the reader's callback gets just a message and an offset, with no context pointer.
// It has to be cleared before a read, or an old error could pass for a new one.
ReadError last_error;
void keep_error(const char* m, size_t off) { last_error = {m, off}; }
// Doing nothing lets the reader return its failure, where json_depth_error_handler would raise.
void no_depth() {}

// Keys are ordered by length first and then by bytes, so b comes before aa and aa before ab. The
// container takes over the nodes given to the alias calls and sets their parent link.
TEST(JsonTree, KeyOrderDuplicatesAndStructure) {
    JsonObject o;
    o.add_alias("ab", 2, new JsonInt(1));
    o.add_alias("aa", 2, new JsonInt(2));
    o.add_alias("b", 1, new JsonInt(3));
    o.add_alias("b", 1, new JsonInt(4));  // the last value wins
    EXPECT_EQ(o.cardinality(), 3u);
    EXPECT_EQ(text(&o), R"({"b": 4, "aa": 2, "ab": 1})");
    // The return values differ in sense: add_alias gives true on failure, while remove gives true
    // when the member was there.
    EXPECT_TRUE(o.add_alias("x", 1, JsonDomPtr()));  // a null value is refused
    EXPECT_TRUE(o.remove("aa", 2));
    EXPECT_FALSE(o.remove("zz", 2));
    EXPECT_EQ(o.get("b", 1)->parent, &o);

    JsonArray a;
    a.append_alias(new JsonInt(1));
    a.append_alias(new JsonInt(2));
    // An index past the end appends: 100 on a two-element array puts 9 at index 2.
    a.insert_alias(100, JsonDomPtr(new JsonInt(9)));
    a.insert_alias(0, JsonDomPtr(new JsonInt(0)));
    EXPECT_EQ(text(&a), "[0, 1, 2, 9]");
    EXPECT_FALSE(a.remove(4));
    EXPECT_TRUE(a.remove(3));
    EXPECT_EQ(text(&a), "[0, 1, 2]");
    JsonInt stranger(5);
    JsonDomPtr repl(new JsonInt(7));
    // The old child is found by address, not by value. If it is not found, repl keeps its node; on
    // success the array takes the node and repl is left null.
    a.replace_dom_in_container(&stranger, repl);
    EXPECT_NE(repl.get(), nullptr);  // not a child: nothing changes
    a.replace_dom_in_container(a[1], repl);
    EXPECT_EQ(repl.get(), nullptr);
    EXPECT_EQ(text(&a), "[0, 7, 2]");

    // Each container is a level, and so is a scalar inside one: object, array and 1 make 3.
    EXPECT_EQ(parse("[]")->depth(), 1u);
    EXPECT_EQ(parse("[[]]")->depth(), 2u);
    EXPECT_EQ(parse(R"({"a":[1]})")->depth(), 3u);

    // A clone is independent of its source.
    JsonDomPtr doc = parse(R"({"a":[1,{"b":null}],"c":"x"})");
    JsonDomPtr copy(doc->clone());
    static_cast<JsonObject*>(doc.get())->remove("a", 1);
    EXPECT_EQ(text(copy.get()), R"({"a": [1, {"b": null}], "c": "x"})");
}

// Two objects merge member by member, and values under a shared key merge by the same rules, so 1
// and 2 become [1, 2]. In other pairs a side that is not an array counts as a one-element array,
// and the two are joined. A patch instead replaces values, deletes a member where it has null, and
// recurses into objects. Target d is an array, so its patch starts from an empty object and gives
// {}.
TEST(JsonTree, MergeAndPatch) {
    struct Case {
        const char *left, *right, *want;
    } cases[] = {
        {R"({"a":1})", R"({"a":2,"b":3})", R"({"a": [1, 2], "b": 3})"},
        {"[1]", "2", "[1, 2]"},
        {"1", R"({"a":1})", R"([1, {"a": 1}])"},
        {R"({"a":1})", "[2]", R"([{"a": 1}, 2])"},
        {"[1,2]", "[2]", "[1, 2, 2]"},
        {R"({"k":[1]})", R"({"k":[2,3]})", R"({"k": [1, 2, 3]})"},
    };
    for (const Case& c : cases) {
        JsonDomPtr m = merge_doms(parse(c.left), parse(c.right));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(text(m.get()), c.want) << c.left << " + " << c.right;
    }
    struct Patch {
        const char *target, *patch, *want;
    } patches[] = {
        {R"({"a":1,"b":{"c":2},"d":[1]})", R"({"a":null,"b":{"e":3,"c":null},"d":{"x":null}})", R"({"b": {"e": 3}, "d": {}})"},
        {R"({"a":{"x":1}})", R"({"a":[1]})", R"({"a": [1]})"},
        {R"({"a":1})", R"({"z":null})", R"({"a": 1})"},
    };
    for (const Patch& p : patches) {
        JsonDomPtr t = parse(p.target);
        // merge_patch consumes a JsonObject, so the parsed tree is released and its pointer cast
        // down. The cast holds only while every patch text in the table is an object.
        std::unique_ptr<JsonObject> patch(static_cast<JsonObject*>(parse(p.patch).release()));
        EXPECT_FALSE(static_cast<JsonObject*>(t.get())->merge_patch(std::move(patch)));
        EXPECT_EQ(text(t.get()), p.want) << p.patch;
    }
}

// A non-negative integer is J_INT up to 32 bits and J_UINT up to 64, so 9223372036854775807 is
// J_UINT although a signed value could hold it. Beyond 64 bits it becomes a double. A fraction or
// an exponent makes a double whatever the value, as 1e2 shows.
TEST(JsonReader, KindsAndErrors) {
    struct Kind {
        const char* text;
        int kind;
    } kinds[] = {
        {"4294967295", J_INT}, {"4294967296", J_UINT}, {"-1", J_INT}, {"-0", J_INT},
        {"-2147483649", J_INT}, {"9223372036854775807", J_UINT}, {"18446744073709551616", J_DOUBLE},
        {"1.0", J_DOUBLE}, {"1e2", J_DOUBLE}, {"-0.0", J_DOUBLE}, {"\"x\"", J_STRING}, {"true", J_BOOLEAN},
        {"null", J_NULL}, {"{}", J_OBJECT}, {"[]", J_ARRAY},
    };
    for (const Kind& k : kinds) EXPECT_EQ(parse(k.text)->json_type(), k.kind) << k.text;
    EXPECT_EQ(json_type_string_map[parse("4294967296")->json_type()], std::string("UNSIGNED INTEGER"));

    struct Bad {
        std::string text;
        const char* message;
        size_t offset;
    } bad[] = {
        {"", "The document is empty.", 0},
        {"  ", "The document is empty.", 2},
        {"1 2", "The document root must not be followed by other values.", 2},
        {"[1,]", "Invalid value.", 3},
        {std::string("\"a\x01\"", 4), "Invalid escape character in string.", 2},
        {std::string("\"a\0b\"", 5), "Missing a closing quotation mark in string.", 2},
        {"\"\\x\"", "Invalid escape character in string.", 1},
        {"\"\\u12g4\"", "Incorrect hex digit after \\u escape in string.", 1},
        {"\"\\ud800\"", "The surrogate pair in string is invalid.", 1},
        {"{1:2}", "Missing a name for object member.", 1},
        {"{\"a\" 1}", "Missing a colon after a name of object member.", 5},
        {"{\"a\":1 2}", "Missing a comma or '}' after an object member.", 7},
        {"1e999", "Number too big to be stored in double.", 0},
        {"1.", "Miss fraction part in number.", 2},
        {"1e", "Miss exponent in number.", 2},
    };
    // A bad escape is reported at its backslash and an oversized number at its first digit; the
    // other offsets mark the byte where reading could not go on. A raw NUL inside a string ends
    // the text, hence the missing quotation mark.
    for (const Bad& b : bad) {
        last_error = {};
        EXPECT_EQ(JsonDom::parse(b.text.data(), b.text.size(), keep_error, no_depth), nullptr) << b.text;
        EXPECT_EQ(last_error.message, b.message) << b.text;
        EXPECT_EQ(last_error.offset, b.offset) << b.text;
    }
    // A NUL byte ends the text.
    std::string with_nul("[1]\0garbage", 11);
    // The explicit length 11 keeps the NUL and the seven bytes after it in the string, so the
    // reader has to stop by itself.
    EXPECT_EQ(text(parse(with_nul).get()), "[1]");
    // Escapes read as their characters, a surrogate pair as one character.
    EXPECT_EQ(norm(R"(["\u00e9\ud83d\ude00\/\u0000"])"), "[\"é\xF0\x9F\x98\x80/\\u0000\"]");

    // Depth: 100 nested containers pass, the 101st is refused.
    std::string ok = std::string(100, '[') + std::string(100, ']');
    std::string deep = std::string(101, '[') + std::string(101, ']');
    EXPECT_NE(parse(ok), nullptr);
    EXPECT_EQ(raised([&] { parse(deep); }), ERR_TOO_DEEP_JSON);
    EXPECT_EQ(raised([&] { parse("[1,"); }), ERR_INVALID_JSON);
    // With handlers that return, the verdict comes back as false, for too many levels as well as
    // for text cut short.
    EXPECT_TRUE(is_valid_json(ok.data(), ok.size(), keep_error, no_depth));
    EXPECT_FALSE(is_valid_json(deep.data(), deep.size(), keep_error, no_depth));
    EXPECT_FALSE(is_valid_json("{\"a\":", 5, keep_error, no_depth));
}

TEST(JsonWriter, ExactText) {
    const char* cases[][2] = {
        {"1.0", "1"}, {"1e20", "1e+20"}, {"0.1", "0.1"}, {"-0.0", "-0"}, {"1e17", "1e+17"},
        {"0.30000000000000004", "0.30000000000000004"}, {"0.3333333333333333", "0.3333333333333333"},
        {"5e-324", "4.940656458412465e-324"}, {"-9223372036854775808", "-9223372036854775808"}, {"18446744073709551615", "18446744073709551615"},
        {R"(["\u0001\u000b\t\n\r\b\f\"\\/é"])", "[\"\\u0001\\u000b\\t\\n\\r\\b\\f\\\"\\\\/é\"]"},
        {R"({"ab":1,"b":[1,[2,3],{}]})", R"({"b": [1, [2, 3], {}], "ab": 1})"},
    };
    for (auto& c : cases) EXPECT_EQ(norm(c[0]), c[1]) << c[0];

    // A top-level string unquoted on demand; nested strings always quoted.
    JsonString s("a\"b", 3);
    EXPECT_EQ(text(&s, false), "a\"b");
    EXPECT_EQ(text(&s, true), "\"a\\\"b\"");

    JsonDomPtr d = parse("[1,[2,3],{}]");
    JsonWrapper w(d.get(), true);
    LMStdString out;
    // Each level indents by two spaces, with one element to a line, but an empty container stays
    // together as {}.
    w.to_pretty_string(&out, json_depth_error_handler);
    EXPECT_EQ(std::string(out.data(), out.size()), "[\n  1,\n  [\n    2,\n    3\n  ],\n  {}\n]");

    // A tree deeper than text may be (built, not read) is refused when written.
    JsonDomPtr root(new JsonArray());
    JsonArray* cur = static_cast<JsonArray*>(root.get());
    // The root and 100 nested arrays make 101 levels, one over the limit. append_alias accepts
    // them, so the check is left to the writer. next stays usable after the call because the
    // parent holds that same node.
    for (int i = 0; i < 100; i++) {
        JsonArray* next = new JsonArray();
        cur->append_alias(next);
        cur = next;
    }
    EXPECT_EQ(raised([&] { text(root.get()); }), ERR_TOO_DEEP_JSON);

    // No document: error 1309.
    JsonWrapper none(nullptr, true);
    LMStdString o2;
    EXPECT_EQ(raised([&] { none.to_string(&o2, true, json_depth_error_handler); }), ERR_UNEXPECTED_TYPE);

    // Infinities and NaN have no JSON text: error 4, never "inf" stored.
    for (double x : {INFINITY, -INFINITY, NAN}) {
        JsonDouble n(x);
        EXPECT_EQ(raised([&] { text(&n); }), 4);
    }
}

// Every finite double is written as text that the reader turns back into
// the same double.
TEST(JsonWriter, DoublesReadBackExactly) {
    // The fixed seed makes a failure repeatable. Random bit patterns spread the samples over the
    // whole range of exponents.
    std::mt19937_64 rng(20261218);
    int bad = 0;
    for (int i = 0; i < 1000000 && bad < 5; i++) {
        uint64_t bits = rng();
        double x;
        memcpy(&x, &bits, 8);
        if (!std::isfinite(x)) continue;
        char buf[48];
        int n = json_format_double(x, buf);
        // keep_error does not raise, so unreadable text gives a null tree. back then becomes NaN,
        // which differs from every finite x, and the loop records a failure.
        JsonDomPtr d = JsonDom::parse(buf, (size_t)n, keep_error, no_depth);
        // A whole value may be written without a point, so the reader can return any of the three
        // number kinds, and each is converted back to double.
        double back = !d ? NAN
                      : d->json_type() == J_DOUBLE ? static_cast<JsonDouble*>(d.get())->value
                      : d->json_type() == J_INT    ? (double)static_cast<JsonInt*>(d.get())->value
                                                   : (double)static_cast<JsonUint*>(d.get())->value;
        if (memcmp(&back, &x, 8) != 0 && !(x == 0 && back == 0 && std::signbit(x) == std::signbit(back))) {
            ADD_FAILURE() << std::string(buf, (size_t)n);
            bad++;
        }
    }
}

// Numbers compare by value across kinds, and some pairs would go wrong under a plain conversion:
// -1 made unsigned equals UINT64_MAX, INT64_MAX made a double rounds up to 2^63 and equals u63,
// and 2.5 cut to an integer equals 2.
TEST(JsonOrder, AcrossKinds) {
    uint8_t one[DEC_LEN] = {}, two5[DEC_LEN] = {}, m25[DEC_LEN] = {};
    str2numeric("1.00", 4, one, -1);
    str2numeric("2.5", 3, two5, -1);
    str2numeric("-2.5", 4, m25, -1);
    JsonDecimal d1(one, DEC_LEN), d25(two5, DEC_LEN), dm25(m25, DEC_LEN);
    JsonInt i1(1), i2(2), i3(3), im1(-1), im2(-2), imax(INT64_MAX);
    JsonUint u1(1), umax(UINT64_MAX), u63(1ull << 63);
    JsonDouble r1(1.0);
    struct Case {
        const JsonDom *a, *b;
        int want;
    } cases[] = {
        {&i1, &r1, 0}, {&i1, &u1, 0}, {&i1, &d1, 0}, {&d1, &r1, 0}, {&u1, &d1, 0}, {&r1, &u1, 0},
        {&im1, &umax, -1}, {&u63, &imax, 1}, {&d25, &i3, -1}, {&d25, &i2, 1}, {&dm25, &im2, -1},
        {&umax, &d25, 1}, {&r1, &d25, -1},
    };
    for (const Case& c : cases) {
        JsonWrapper a(const_cast<JsonDom*>(c.a), true), b(const_cast<JsonDom*>(c.b), true);
        int got = a.compare(b, nullptr);
        // Only the sign of compare is relied on, so it is reduced to -1, 0 or 1. The swapped call
        // must give the opposite sign.
        EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.want) << text(c.a) << " vs " << text(c.b);
        int back = b.compare(a, nullptr);
        EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.want) << text(c.b) << " vs " << text(c.a);
    }
    // The kind classes, from lowest to highest; each sorts below the next.
    const char* ladder[] = {"null", "-1e300", "7", "\"\"", "\"0\"", "{}", R"({"a":1})", R"({"b":1,"aa":1})",
                            "[]", "[1,1,9]", "[1,2]", "[1,2,0]", "false", "true"};
    // Just neighbours are compared; the rest of the order follows by transitivity. Arrays go
    // element by element: [1,1,9] is below [1,2] at the second element, and [1,2] is below [1,2,0]
    // as its prefix.
    for (size_t i = 0; i + 1 < sizeof ladder / sizeof ladder[0]; i++) {
        JsonDomPtr a = parse(ladder[i]), b = parse(ladder[i + 1]);
        JsonWrapper x(a.get(), true), y(b.get(), true);
        EXPECT_LT(x.compare(y, nullptr), 0) << ladder[i] << " < " << ladder[i + 1];
        EXPECT_GT(y.compare(x, nullptr), 0) << ladder[i + 1] << " > " << ladder[i];
    }
    JsonWrapper none(nullptr, true);
    EXPECT_NE(none.compare(none, nullptr), 0);  // ERROR never equals anything

    JsonDomPtr arr = parse("[3, 2.0, 1, \"a\", null]");
    static_cast<JsonArray*>(arr.get())->sort(nullptr);
    EXPECT_EQ(text(arr.get()), "[null, 1, 2, 3, \"a\"]");
    JsonInt two(2);
    // binary_search needs the order that sort has just made. The integer 2 finds the double 2.0
    // because the two compare equal.
    EXPECT_TRUE(static_cast<JsonArray*>(arr.get())->binary_search(&two));
    JsonInt four(4);
    EXPECT_FALSE(static_cast<JsonArray*>(arr.get())->binary_search(&four));
}

// A wrapper built with false owns its tree, so release() hands the tree over to it. Copying an
// owner clones the tree, which is why removing a member from the copy leaves two in owner; moving
// transfers it. A scalar acts as a single element: its length is 1, and indexing it gives the
// scalar itself.
TEST(JsonWrapperTest, CopiesNavigationAndCoercions) {
    JsonWrapper owner(parse(R"({"a":1,"b":[1,2]})").release(), false);
    {
        JsonWrapper copy(owner);
        static_cast<JsonObject*>(copy.to_dom())->remove("a", 1);
        EXPECT_EQ(copy.length(), 1u);
    }
    EXPECT_EQ(owner.length(), 2u);
    JsonWrapper moved(std::move(owner));
    EXPECT_EQ(moved.length(), 2u);
    // A missing key raises nothing and gives a wrapper of type J_ERROR, so callers have to test
    // the type.
    EXPECT_EQ(moved.lookup("zz", 2).type(), J_ERROR);
    EXPECT_EQ(moved.lookup("b", 1).length(), 2u);
    JsonWrapper five(parse("5").release(), false);
    EXPECT_EQ(five.length(), 1u);
    EXPECT_EQ(five[3].get_int(), 5);
    JsonWrapper textual(LMStdString("[1]", 3));
    // A wrapper over text has no type until to_dom() has parsed it, so the order of these two
    // checks matters.
    EXPECT_EQ(raised([&] { textual.type(); }), ERR_UNSUPPORTED_OP);
    EXPECT_EQ(textual.to_dom()->json_type(), J_ARRAY);

    // A half rounds to the even neighbour: 2.5 gives 2 and 3.5 gives 4. A refused number gives the
    // nearest limit, and error 73 is raised only on request. A string counts by its leading
    // digits, so "12abc" gives 12 and "abc" gives 0, neither with an error.
    struct IntCase {
        const char* text;
        int64_t want;
        int err;  // raised when asked to raise
    } ints[] = {
        {"2.5", 2, 0}, {"3.5", 4, 0}, {"-9223372036854775808.0", INT64_MIN, 73},
        {"9223372036854774784.0", INT64_MAX, 73}, {"9223372036854775808", INT64_MAX, 73},
        {"18446744073709551615", INT64_MAX, 73}, {"\"12abc\"", 12, 0}, {"\"abc\"", 0, 0}, {"true", 1, 0},
        {"null", 0, 0}, {"-7", -7, 0},
    };
    for (const IntCase& c : ints) {
        JsonWrapper w(parse(c.text).release(), false);
        EXPECT_EQ(w.coerce_int(false), c.want) << c.text;
        EXPECT_EQ(raised([&] { w.coerce_int(true); }), c.err) << c.text;
    }
    // Members in key order through the iterator.
    std::string keys;
    for (JsonWrapperObjectIterator it(moved, true), end(moved, false); it != end; ++it) {
        // Key and value are filled on demand and must not be read before loaded is set.
        if (!it.loaded) it.initialize_current_member();
        keys += std::string(it.key, it.key_length) + "=" + std::to_string(it.value.length()) + ";";
    }
    EXPECT_EQ(keys, "a=1;b=2;");

    JsonWrapper s(parse("\"1.5x\"").release(), false);
    EXPECT_EQ(s.coerce_real(), 1.5);

    // The typmod holds the precision in its upper 16 bits and the scale in its lower ones. (5 <<
    // 16) | 2 leaves three digits before the point and two after, so 12345.678 is clamped to
    // 999.99. A typmod of -1 sets no limit.
    struct DecCase {
        const char* text;
        int32_t typmod;
        const char* want;
    } decs[] = {
        {"12345.678", (5 << 16) | 2, "999.99"}, {"-12345.678", (5 << 16) | 2, "-999.99"},
        {"18446744073709551615", -1, "18446744073709551615"}, {"\"-12.5\"", -1, "-12.5"},
        {"true", -1, "1"}, {"[1]", -1, "0"},
    };
    for (const DecCase& c : decs) {
        JsonWrapper w(parse(c.text).release(), false);
        uint8_t d[DEC_LEN];
        w.coerce_decimal(d, c.typmod);
        char buf[64];
        int n = numeric2str(d, DEC_LEN, buf);
        EXPECT_EQ(std::string(buf, (size_t)n), c.want) << c.text;
    }
}

TEST(JsonType, CellsCastsAndChangeRecord) {
    LMVar src{}, j{}, out{};
    const char* in = " { \"x\" : [ 1 , 2 ], \"q\": \"it's\" } ";
    SetData(&src, in, (uint32_t)strlen(in));
    str_to_json(&src, -1, &j);
    json_to_str(&j, 0, &out);
    EXPECT_EQ(std::string(var_data(&out), out.len), R"({"q": "it's", "x": [1, 2]})");

    // The change record: a 4-byte length, the text; quotes doubled.
    std::string field(4, '\0');
    uint32_t n = out.len;
    memcpy(&field[0], &n, 4);
    field.append(var_data(&out), out.len);
    field += "tail";
    // cursor points into field's buffer, so field must be complete by now: appending later could
    // move the buffer. json_modify advances the cursor past the length and the text, which the
    // tail check shows.
    char* cursor = &field[0];
    XString sql;
    json_modify(sql, cursor, 0);
    char* t = sql.tostr();
    EXPECT_EQ(std::string(t), R"('{"q": "it''s", "x": [1, 2]}')");
    EXPECT_EQ(std::string(cursor, 4), "tail");

    // The text slots: in reads CHAR text, out gives a value's text back.
    LMVar via_in{}, via_out{};
    json_in(&src, -1, &via_in);
    json_out(&via_in, -1, &via_out);
    EXPECT_EQ(std::string(var_data(&via_out), via_out.len), R"({"q": "it's", "x": [1, 2]})");

    // Import normalises; an empty field is NULL.
    LMVar imp{};
    char field2[] = " [1 ,2] ";
    json_import(field2, 0, (int)strlen(field2), 0, &imp);
    json_to_str(&imp, 0, &out);
    EXPECT_EQ(std::string(var_data(&out), out.len), "[1, 2]");
    // A zero length gives SQL NULL here, whereas str_to_json raises ERR_INVALID_JSON on empty
    // text.
    json_import(field2, 0, 0, 0, &imp);
    EXPECT_TRUE(var_is_null(&imp));

    // Two texts differing in white space, member order and duplicates store
    // the same bytes and compare equal.
    LMVar a{}, b{}, ja{}, jb{};
    SetData(&a, R"({"a":1,"b":2})", 13);
    SetData(&b, R"({ "b":2, "a":0, "a":1 })", 24);
    str_to_json(&a, -1, &ja);
    str_to_json(&b, -1, &jb);
    // The later "a":1 replaces "a":0 in the second text, so both cells hold {"a": 1, "b": 2}.
    EXPECT_EQ(json_compare(var_data(&ja), 16, var_data(&jb), 16), 0);

    // SQL values as documents: numbers keep their kind, other types are their
    // CHAR text as a string.
    struct Sql {
        TypeID t;
        LMVar v;
        const char* want;
    };
    LMVar i4{}, r8{}, num{}, bl{}, nul{}, ch{};
    set_i4(&i4, -5);
    set_r8(&r8, 0.5);
    uint8_t dec[DEC_LEN] = {};
    str2numeric("12.50", 5, dec, -1);
    SetData(&num, dec, DEC_LEN);
    set_bool(&bl, true);
    SetData(&ch, "[1]", 3);
    // The CHAR text [1] becomes a string, not an array, while a TYPE_JSON cell is taken as the
    // document it holds. nul was left value-initialised, which reads as SQL NULL.
    Sql sqls[] = {{TYPE_I4, i4, "-5"}, {TYPE_R8, r8, "0.5"}, {TYPE_NUM, num, "12.5"}, {TYPE_BOOL, bl, "true"},
                  {TYPE_I8, nul, "null"}, {TYPE_CHAR, ch, "\"[1]\""}, {TYPE_JSON, ja, R"({"a": 1, "b": 2})"}};
    for (Sql& c : sqls) {
        JsonWrapper w;
        get_json_wrapper(w, c.t, &c.v);
        w.to_dom();
        LMStdString o;
        w.to_string(&o, true, json_depth_error_handler);
        EXPECT_EQ(std::string(o.data(), o.size()), c.want) << c.t;
    }
    LMVar inf{};
    set_r8(&inf, INFINITY);
    JsonWrapper wi;
    // Wrapping an infinity is accepted; the error comes when it is written.
    get_json_wrapper(wi, TYPE_R8, &inf);
    LMStdString oi;
    EXPECT_EQ(raised([&] { wi.to_string(&oi, true, json_depth_error_handler); }), 4);

    LMVar empty{};
    SetData(&empty, "", 0);
    EXPECT_EQ(raised([&] { str_to_json(&empty, -1, &out); }), ERR_INVALID_JSON);
}

}  // namespace

namespace {

// The text of an aggregate state (or "-" for NULL).
std::string agg_text(LMVar* st) {
    LMVar r{};
    json_agg_result(st, &r);
    if (var_is_null(&r)) return "-";
    LMVar t{};
    json_to_str(&r, 0, &t);
    return std::string(var_data(&t), t.len);
}

// A nullptr entry stays an empty cell, SQL NULL, which is not the same input as the text null, a
// JSON value.
void agg_feed(LMVar* st, void (*accum)(void*, LMVar*), std::initializer_list<const char*> values) {
    for (const char* v : values) {
        LMVar cell{};
        if (v) json_str_to_json(v, strlen(v), &cell);
        accum(st, &cell);
    }
}

// The image of one state merged into another.
void agg_merge(LMVar* into, LMVar* from, void (*merge)(void*, const void*)) {
    LMVar image{};
    json_agg2var(from, &image);
    merge(into, var_data(&image));
}

}  // namespace

// Partial states of parallel jobs: each aggregate's image merged in both
// orders, into a NULL state, and a NULL partial merged into a state.
TEST(JsonAggregates, PartialStatesMerge) {
    // left_text is the left state before merging. Order matters for arrays, which are joined, and
    // for objects, where the merged-in value wins under a shared key: b is 2 when right goes into
    // left and 5 the other way. Max and min use the order across kinds, so [0] beats {"x": 1} and
    // 1 is below "s".
    struct Case {
        void (*accum)(void*, LMVar*);
        void (*merge)(void*, const void*);
        std::initializer_list<const char*> left, right;
        const char *left_text, *left_then_right, *right_then_left;
    } cases[] = {
        {json_arrrayagg, json_arrayagg_merge, {"2", "[3]"}, {"1"}, "[2, [3]]", "[2, [3], 1]", "[1, 2, [3]]"},
        {json_arrrayagg, json_arrayagg_merge, {nullptr}, {"{\"a\": 1}"}, "[null]", "[null, {\"a\": 1}]",
         "[{\"a\": 1}, null]"},
        {json_objectagg, json_objectagg_merge, {"{\"b\": 1}", "{\"a\": 1}", "{\"b\": 5}"}, {"{\"b\": 2}", "{\"cc\": 3}"},
         "{\"a\": 1, \"b\": 5}", "{\"a\": 1, \"b\": 2, \"cc\": 3}", "{\"a\": 1, \"b\": 5, \"cc\": 3}"},
        {json_max, json_maxagg_merge, {"1", nullptr, "{\"x\": 1}"}, {"[0]"}, "{\"x\": 1}", "[0]", "[0]"},
        {json_min, json_minagg_merge, {"1", "null", "2"}, {"\"s\""}, "null", "null", "null"},
        {json_min, json_minagg_merge, {"2", "1", "3"}, {"\"s\""}, "1", "1", "1"},
    };
    for (const Case& c : cases) {
        // Merging changes its target, so each side is built twice, one pair for each direction.
        LMVar a{}, b{}, a2{}, b2{};
        for (LMVar* s : {&a, &b, &a2, &b2}) json_agg_ini(s);
        agg_feed(&a, c.accum, c.left);
        agg_feed(&a2, c.accum, c.left);
        agg_feed(&b, c.accum, c.right);
        agg_feed(&b2, c.accum, c.right);
        EXPECT_EQ(agg_text(&a), c.left_text);
        agg_merge(&a, &b, c.merge);
        EXPECT_EQ(agg_text(&a), c.left_then_right) << c.left_text;
        agg_merge(&b2, &a2, c.merge);
        EXPECT_EQ(agg_text(&b2), c.right_then_left) << c.left_text;

        // A NULL partial changes nothing; a NULL state takes the partial.
        LMVar empty{}, fresh{};
        json_agg_ini(&empty);
        json_agg_ini(&fresh);
        agg_merge(&a, &empty, c.merge);
        EXPECT_EQ(agg_text(&a), c.left_then_right);
        agg_merge(&fresh, &a, c.merge);
        EXPECT_EQ(agg_text(&fresh), c.left_then_right);
    }
    // No rows: NULL; doubles in the writer's exact form; infinity refused.
    LMVar st{}, d{};
    json_agg_ini(&st);
    EXPECT_EQ(agg_text(&st), "-");
    // 0.1 + 0.2 is not the double nearest to 0.3, so the result must show all 17 digits.
    set_r8(&d, 0.1 + 0.2);
    json_arrrayagg_double(&st, &d);
    set_r8(&d, 1e300);
    json_arrrayagg_double(&st, &d);
    EXPECT_EQ(agg_text(&st), "[0.30000000000000004, 1e+300]");
    set_r8(&d, HUGE_VAL);
    // Infinity is refused as it is added, before a result is asked for.
    EXPECT_EQ(raised([&] { json_arrrayagg_double(&st, &d); }), 4);
}
