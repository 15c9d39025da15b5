// The small XML parser and the character-set definition reader.

#include <gtest/gtest.h>

#include <string>

#include "charset/xml.h"

namespace {

// Drives the XML parser with callbacks that append to one shared log, so a whole parse can be
// compared as a single string of enter, value and leave events. The same parser is then exercised
// through the charset loader, which reports collations to a callback that keeps a count and a copy
// of the last one. Both paths leave their results in globals, so the log is cleared before a parse
// and the count is zeroed before it is checked.
std::string g_log;

// The text is taken by pointer and length, and for a nested element it is the dotted path from the
// root, such as a.b, not the bare name.
int on_enter(XmlParser*, const char* s, size_t n) {
    g_log += "enter " + std::string(s, n) + ";";
    return 0;
}
int on_value(XmlParser*, const char* s, size_t n) {
    g_log += "value " + std::string(s, n) + ";";
    return 0;
}
int on_leave(XmlParser*, const char* s, size_t n) {
    g_log += "leave " + std::string(s, n) + ";";
    return 0;
}

// Parses text; returns the event log, or "ERR: message".
std::string events(const std::string& text) {
    XmlParser p;
    lm_xml_parser_create(&p);
    lm_xml_set_enter_handler(&p, on_enter);
    lm_xml_set_value_handler(&p, on_value);
    lm_xml_set_leave_handler(&p, on_leave);
    g_log.clear();
    int rc = lm_xml_parse(&p, text.data(), text.size());
    lm_xml_parser_free(&p);
    // A failed parse yields only the message; events logged before the error are dropped, so for
    // <a></b> the earlier "enter a;" does not show.
    return rc ? "ERR: " + std::string(lm_xml_error_string(&p)) : g_log;
}

// The expected logs fix that an attribute is reported like a child element, that one without a
// value enters and leaves with no value event, and that text loses its surrounding blanks.
TEST(Xml, Events) {
    struct Case {
        std::string text, log;
    } cases[] = {
        {"<a><b>x</b></a>", "enter a;enter a.b;value x;leave a.b;leave a;"},
        {"<a x=\"1\"/>", "enter a;enter a.x;value 1;leave a.x;leave a;"},
        {"<?xml version='1.0'?><r/>",
         "enter xml;enter xml.version;value 1.0;leave xml.version;leave xml;enter r;leave r;"},
        {"<a><!-- note --><b/></a>", "enter a;enter a.b;leave a.b;leave a;"},
        {"<a p q='2'>  t  </a>",
         "enter a;enter a.p;leave a.p;enter a.q;value 2;leave a.q;value t;leave a;"},
        {"<a></b>", "ERR: '</b>' unexpected ('</a>' wanted)"},
        {"<ab></cd>", "ERR: '</cd>' unexpected ('</ab>' wanted)"},
        {"<a></>", "ERR: 1: '>' unexpected (ident wanted)"},
        {"<=a>", "ERR: 3: '=' unexpected (ident or '/' wanted)"},
        {"<a x=>", "ERR: 4: '>' unexpected (ident or string wanted)"},
        {"<a x='1'", "ERR: 5: EOF unexpected ('>' wanted)"},
        {"<?xml v='1'>", "ERR: 6: '>' unexpected ('?' wanted)"},
        {"<a>", "enter a;"},  // elements left open are not reported
    };
    for (const Case& c : cases) EXPECT_EQ(events(c.text), c.log) << c.text;
}

TEST(Xml, PathDepthAndPosition) {
    std::string name(126, 'n');
    EXPECT_EQ(events("<" + name + "/>"), "enter " + name + ";leave " + name + ";");
    // The joined path counts, separator included: 60 + 1 + 67 = 128 characters is refused, though
    // neither name alone is longer than the 126 accepted above.
    std::string deep = "<" + std::string(60, 'a') + "><" + std::string(67, 'b') + ">";
    EXPECT_EQ(events(deep), "ERR: To deep XML");
    XmlParser p;
    lm_xml_parser_create(&p);
    std::string text = "<a>\n<b>\n  </c>";
    ASSERT_EQ(lm_xml_parse(&p, text.data(), text.size()), 1);
    // Lines count from zero, so the third line is 2. The position is within that line: two blanks
    // plus "</c" make 5.
    EXPECT_EQ(lm_xml_error_lineno(&p), 2u);
    EXPECT_EQ(lm_xml_error_pos(&p), 5u);  // just after "</c"
}

int g_added;
CharSet g_last;

int add_collation(CharSet* cs) {
    g_added++;
    g_last = *cs;
    return 0;
}

TEST(Xml, CharsetDefinition) {
    std::string ctype;
    // Entry i holds i % 10, so the last one kept, 256, is 6; the other 43 numbers are surplus.
    for (int i = 0; i < 300; i++) ctype += " 0" + std::to_string(i % 10);
    std::string doc =
        "<?xml version='1.0' encoding='utf-8'?>\n"
        "<charsets max-id='99'>\n"
        "<charset name='mycs'>\n"
        "  <description>My set</description>\n"
        "  <ctype><map>" + ctype + "</map></ctype>\n"
        "  <upper><map>41 42 43</map></upper>\n"
        "  <unicode><map>0000 20AC 0041</map></unicode>\n"
        "  <collation name='mycs_ci' id='77'>\n"
        "    <flag>primary</flag><flag>comp</flag>\n"
        "    <map>10 11 12</map>\n"
        "    <rules><reset>a</reset><p>b</p><t>c</t></rules>\n"
        "  </collation>\n"
        "  <collation name='mycs_bin' id='78'><flag>binary</flag></collation>\n"
        "</charset>\n"
        "</charsets>\n";
    CsLoader loader;
    // Zeroing has to come before the callback is set, or it would wipe the pointer.
    memset(&loader, 0, sizeof loader);
    loader.add_collation = add_collation;
    g_added = 0;
    ASSERT_FALSE(lm_parse_charset_xml(doc.data(), doc.size(), &loader));
    EXPECT_EQ(g_added, 2);
    EXPECT_STREQ(g_last.charset_name, "mycs");
    EXPECT_STREQ(g_last.collate_name, "mycs_bin");
    EXPECT_EQ(g_last.number, 78u);
    EXPECT_EQ(g_last.state, CS_PRIMARY | CS_COMPILED | CS_BINSORT);  // flags accumulate per set
    EXPECT_STREQ(g_last.comment, "My set");
    EXPECT_STREQ(loader.tailoring, "");  // emptied when the second collation began
    // 300 numbers fill exactly the 257 ctype entries.
    EXPECT_EQ(loader.ctype[256], 6);
    EXPECT_EQ(loader.ctype[0], 0);
    EXPECT_EQ(loader.to_upper[2], 0x43);
    EXPECT_EQ(loader.tab_to_uni[1], 0x20AC);
    // Map numbers are read as hexadecimal. This one came from mycs_ci: the second collation has no
    // map and leaves the table as it was, unlike the tailoring text.
    EXPECT_EQ(loader.sort_order[1], 0x11);
    EXPECT_TRUE(lm_parse_charset_xml("<a></b>", 7, &loader));
}

TEST(Xml, TailoringRules) {
    std::string doc =
        "<charsets><charset><collation name='x'><rules><reset>a</reset><p>b</p><s>c</s><t>d</t>"
        "</rules></collation></charset></charsets>";
    CsLoader loader;
    memset(&loader, 0, sizeof loader);
    loader.add_collation = add_collation;
    ASSERT_FALSE(lm_parse_charset_xml(doc.data(), doc.size(), &loader));
    // The rules become one string: reset gives &, then p, s and t give one, two and three < signs.
    EXPECT_STREQ(g_last.tailoring, " & a < b << c <<< d");
}

}  // namespace
