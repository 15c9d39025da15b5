// JSON paths: what parses (and its printed form), the byte offset of every
// kind of syntax error, unquoted-name rules, array ranges and auto wrap, and
// evaluation order with and without auto wrap, only-one and the seen set.
#include <gtest/gtest.h>

#include <string>

#include "types/json/json_dom.h"
#include "types/json/json_path.h"

namespace {

// Both handlers raise instead of returning, so malformed text ends the test here and callers need
// no null check. The result owns the tree; nodes found by seek point into it, so it must outlive
// them.
JsonDomPtr doc(const std::string& s) {
    return JsonDom::parse(s.data(), s.size(), json_parse_error_handler, json_depth_error_handler);
}

// The true flag makes the wrapper borrow the node; with false it would also free a node that the
// tree still owns.
std::string text(const JsonDom* d) {
    JsonWrapper w(const_cast<JsonDom*>(d), true);
    LMStdString out;
    w.to_string(&out, true, json_depth_error_handler);
    return std::string(out.data(), out.size());
}

std::string printed(const JsonPath& p) {
    LMStdString out;
    EXPECT_FALSE(p.to_string(&out));
    return std::string(out.data(), out.size());
}

// Printing gives one normal form: blanks around tokens go, escapes are decoded, and quotes stay
// only where the name needs them. The many flag depends on the kind of leg, not on how many
// elements can match. $[last to 0] parses because its order depends on the array length: with one
// element both ends are index 0.
TEST(JsonPathParse, ValidPathsAndPrintedForms) {
    struct Case {
        const char* path;
        const char* printed;
        bool many;
    } cases[] = {
        {"$", "$", false},
        {"  $  ", "$", false},
        {"$.a.b", "$.a.b", false},
        {"$ .a . b", "$.a.b", false},
        {"$.\"a\".b", "$.a.b", false},
        {"$.a\\u0062", "$.ab", false},
        {"$.\"a.b\"", "$.\"a.b\"", false},
        {"$.\"a b\"", "$.\"a b\"", false},
        {"$.\"\"", "$.\"\"", false},
        {"$.\xc3\xa9t\xc3\xa9", "$.\xc3\xa9t\xc3\xa9", false},
        {"$[0]", "$[0]", false},
        {"$[ last ]", "$[last]", false},
        {"$[last - 2]", "$[last-2]", false},
        {"$ . a [ last - 1 ]", "$.a[last-1]", false},
        {"$[1 to 3]", "$[1 to 3]", true},
        {"$[last-3 to last-1]", "$[last-3 to last-1]", true},
        {"$[1 to last]", "$[1 to last]", true},
        {"$[last to 0]", "$[last to 0]", true},
        {"$.\"b c\"[last-0 to last]", "$.\"b c\"[last to last]", true},
        {"$.a[2]", "$.a[2]", false},
        {"$.*", "$.*", true},
        {"$[*]", "$[*]", true},
        {"$**.a", "$**.a", true},
        {"$**[0]", "$**[0]", true},
        {"$[4294967295]", "$[4294967295]", false},
        {"$.\"a\\\"b\"", "$.\"a\\\"b\"", false},
    };
    for (const Case& c : cases) {
        JsonPath p;
        // Starting at 99 shows that parse_path itself sets the offset to 0 on success.
        size_t off = 99;
        std::string s = c.path;
        ASSERT_FALSE(parse_path(s.size(), s.data(), &p, &off, json_depth_error_handler)) << s << " at " << off;
        EXPECT_EQ(off, 0u);
        EXPECT_EQ(printed(p), c.printed) << s;
        EXPECT_EQ(p.can_match_many(), c.many) << s;
    }
}

TEST(JsonPathParse, ErrorOffsets) {
    struct Case {
        const char* path;
        size_t offset;
    } cases[] = {
        {"", 0},
        {"   ", 3},
        {"a", 1},
        {"  x$", 3},
        {"$.", 2},
        {"$.  ", 4},
        {"$[", 2},
        {"$.1a", 4},
        {"$.a-b", 5},
        {"$.a\\u002eb", 10},
        {"$.a\"b", 5},
        {"$..a", 2},
        {"$.[0]", 2},
        {"$.\"a", 4},
        {"$.\"a\\x\".b", 7},
        {"$[3 to 1]", 8},
        {"$[last-1 to last-3]", 18},
        {"$[-1]", 2},
        {"$[4294967296]", 2},
        {"$[Last]", 2},
        {"$[lst]", 2},
        {"$[1to 3]", 4},
        {"$[1 to]", 5},
        {"$[1", 3},
        {"$[1 x", 5},
        {"$[last-]", 7},
        {"$***", 3},
        {"$*", 2},
        {"$*a", 3},
        {"$**", 3},
        {"$.a**", 5},
        {"$** ", 4},
        {"$ x", 2},
        {"$.a x", 4},
    };
    for (const Case& c : cases) {
        JsonPath p;
        size_t off = 99;
        std::string s = c.path;
        EXPECT_TRUE(parse_path(s.size(), s.data(), &p, &off, json_depth_error_handler)) << s;
        EXPECT_EQ(off, c.offset) << s;
        // A failure leaves no legs behind, even where one had already been read, as .a in "$.a x".
        EXPECT_EQ(p.leg_count(), 0u) << s;
    }
}

// The first character has a narrower set than later ones: digits, combining marks and U+200C pass
// only after it.
TEST(JsonPathParse, UnquotedNames) {
    struct Case {
        const char* key;
        bool ok;
    } cases[] = {
        {"a", true}, {"_$", true}, {"a1", true}, {"1a", false}, {"", false}, {"a b", false}, {"a-b", false},
        {"\xc3\xa9", true},             // U+00E9: low byte a letter
        {"\xe4\xb9\xa1", true},         // U+4E61: low byte 0x61
        {"\xe4\xb8\xad", false},        // U+4E2D: low byte 0x2D
        {"\xc3\xbf", false},            // U+00FF
        {"a\xcc\x80", true},            // a combining mark after a letter
        {"\xcc\x80", false},            // but not first
        {"a\xe2\x80\x8c", true},        // U+200C
        {"\xe2\x80\x8c", false},
        {"a\xc4\xb0", true},            // U+0130: low byte the digit 0, not first
        {"\xc4\xb0", false},
        {"\xc3", false},                // truncated
        {"a\x80", false},               // stray continuation byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_ecmascript_identifier(c.key, strlen(c.key)), c.ok) << c.key;
}

// get_array_range gives a half-open range clamped to n elements. For n = 3, last-3 to last-1
// starts at -1, clamped to 0, and ends after index 1, giving 0 and 2; 5 to 7 gives 3 and 3, an
// empty range. is_autowrap does not depend on n: it tells whether a range would pick the only
// element of a one-element array, so last-2 to last wraps and last-3 to last-1 does not.
TEST(JsonPathParse, RangesAndAutoWrap) {
    struct Case {
        const char* path;
        size_t n, begin, end;
        bool wraps;
    } cases[] = {
        {"$[1 to 10]", 3, 1, 3, false},
        {"$[5 to 7]", 3, 3, 3, false},
        {"$[last-5 to last]", 3, 0, 3, true},
        {"$[0 to 3]", 3, 0, 3, true},
        {"$[last-2 to last]", 3, 0, 3, true},
        {"$[0 to last]", 3, 0, 3, true},
        {"$[1 to 3]", 3, 1, 3, false},
        {"$[last-3 to last-1]", 3, 0, 2, false},
        {"$[*]", 3, 0, 3, false},
    };
    for (const Case& c : cases) {
        JsonPath p;
        size_t off;
        ASSERT_FALSE(parse_path(strlen(c.path), c.path, &p, &off, json_depth_error_handler)) << c.path;
        size_t b, e;
        p.leg(0)->get_array_range(c.n, b, e);
        EXPECT_EQ(b, c.begin) << c.path;
        EXPECT_EQ(e, c.end) << c.path;
        EXPECT_EQ(p.leg(0)->is_autowrap(), c.wraps) << c.path;
    }
    for (const char* s : {"$[0]", "$[last]"}) {
        JsonPath p;
        size_t off;
        ASSERT_FALSE(parse_path(strlen(s), s, &p, &off, json_depth_error_handler));
        EXPECT_TRUE(p.leg(0)->is_autowrap()) << s;
    }
}

// Members are visited in the tree's key order, not the text's. After ** the next leg is tried on a
// node before its descendants, hence 2 before 1 for $**.a. With auto wrap, $**[0] reaches 1 twice,
// as element 0 of [1, 2] and as a scalar wrapped on its own; the seen set keeps one hit.
TEST(JsonPathSeek, MatchesInDocumentOrder) {
    struct Case {
        const char* doc;
        const char* path;
        bool auto_wrap, only_one;
        const char* hits;
    } cases[] = {
        {"{\"a\": 1}", "$[0]", true, false, "{\"a\": 1}"},
        {"{\"a\": 1}", "$[0]", false, false, ""},
        {"{\"a\": 1}", "$[1]", true, false, ""},
        {"{\"a\": 1}", "$[*]", true, false, ""},
        {"[[1, 2], [3]]", "$**[0]", false, false, "[1, 2] | 1 | 3"},
        {"[[1, 2], [3]]", "$**[0]", true, false, "[1, 2] | 1 | 2 | 3"},
        {"{\"b\": {\"a\": 1}, \"a\": 2}", "$**.a", true, false, "2 | 1"},
        {"{\"b\": 1, \"a\": 2}", "$.*", true, false, "2 | 1"},
        {"[1, 2, 3]", "$[*]", true, true, "1"},
        {"[1, 2, 3]", "$[*]", true, false, "1 | 2 | 3"},
        {"[1, 2, 3]", "$[last-1 to last]", true, false, "2 | 3"},
        {"[1, 2, 3]", "$[1 to 10]", true, false, "2 | 3"},
        {"[1, 2, 3]", "$[5 to 7]", true, false, ""},
        {"[1, 2, 3]", "$[last]", true, false, "3"},
        {"[1, 2, 3]", "$[last-3]", true, false, ""},
        {"{\"a\": {\"a\": {\"b\": 1}}}", "$**.a**.b", true, false, "1"},
        {"{\"a\": [10, {\"b\": 2}]}", "$.a[1].b", true, false, "2"},
        {"{\"a\": [10, {\"b\": 2}]}", "$.a.b", true, false, ""},
        {"{\"a\": [10, {\"b\": 2}]}", "$**.b", true, true, "2"},
        {"{\"a\": 1, \"b\": [true]}", "$**", true, false, ""},
        {"5", "$", true, false, "5"},
        {"5", "$[0][0][last]", true, false, "5"},
        {"5", "$[0 to 2]", true, false, "5"},
        {"5", "$[1 to 2]", true, false, ""},
    };
    for (const Case& c : cases) {
        JsonDomPtr d = doc(c.doc);
        JsonPath p;
        size_t off;
        // parse_path returns true on failure. $** alone is such a path, so its case must expect no
        // hits, and the continue keeps it away from seek.
        if (parse_path(strlen(c.path), c.path, &p, &off, json_depth_error_handler)) {
            EXPECT_STREQ(c.hits, "") << c.path << " does not parse";
            continue;
        }
        JsonDomVector hits;
        ASSERT_FALSE(d->seek(p, p.leg_count(), hits, c.auto_wrap, c.only_one));
        std::string got;
        for (size_t i = 0; i < hits.size(); i++) got += (i ? " | " : "") + text(hits[i]);
        EXPECT_EQ(got, c.hits) << c.doc << " " << c.path << " wrap " << c.auto_wrap << " one " << c.only_one;

        // The wrapper form gives owned copies of the same values.
        JsonWrapper w(d.get(), true);
        JsonWrapperVector copies;
        ASSERT_FALSE(w.seek(p, p.leg_count(), copies, c.auto_wrap, c.only_one));
        ASSERT_EQ(copies.size(), hits.size());
        for (size_t i = 0; i < copies.size(); i++) {
            // Different addresses with equal text show a copy, not an alias into d.
            EXPECT_NE(copies[i].to_dom(), hits[i]);
            EXPECT_EQ(text(copies[i].to_dom()), text(hits[i]));
        }
    }
}

// With auto wrap off, the location of the node must be the very path that found it. The input is
// already in printed form, quotes only around a b, so the two strings can be compared directly.
TEST(JsonPathSeek, LocationOfANode) {
    JsonDomPtr d = doc("{\"x\": 0, \"a b\": [1, {\"c\": [7, 8]}]}");
    const char* s = "$.\"a b\"[1].c[1]";
    JsonPath p, loc;
    size_t off;
    ASSERT_FALSE(parse_path(strlen(s), s, &p, &off, json_depth_error_handler));
    JsonDomVector hits;
    ASSERT_FALSE(d->seek(p, p.leg_count(), hits, false, false));
    ASSERT_EQ(hits.size(), 1u);
    hits[0]->get_location(&loc);
    EXPECT_EQ(printed(loc), s);
    // loc still holds four legs here; printing $ shows that get_location clears the path before
    // filling it.
    d->get_location(&loc);
    EXPECT_EQ(printed(loc), "$");
}

}  // namespace
