// The XML insides without a server: the well-formedness check and its
// bounds (external entities, entity expansion, depth), the serialiser of
// result items (markup, namespace declarations, escapes, attribute and text
// items, atomic values), the query routines behind EXTRACT, EXTRACTVALUE,
// XMLEXISTS, XMLSEQUENCE and XMLTABLE, the refusal of what the XPath 1.0
// evaluator cannot compile, XMLCAST's text walk, the change-record literal
// and XMLAGG's partial-state merges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <future>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/err_names.h"
#include "tests/support/test_thd.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/xml/xml.h"

namespace {

// The error number raised by f, or 0.
template <class F>
int raised(F f) {
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

const char* const NONE = "<none>";

std::string extract(const std::string& doc, const char* q) {
    int n = 0;
    char* p = lm_extract(doc.data(), doc.size(), q, &n);
    return p ? std::string(p, (size_t)n) : NONE;
}

std::string value(const std::string& doc, const char* q) {
    int n = 0;
    char* p = lm_extractvalue(doc.data(), doc.size(), q, &n);
    return p ? std::string(p, (size_t)n) : NONE;
}

std::vector<std::string> texts(SeqItem* it) {
    std::vector<std::string> out;
    for (; it; it = it->next) out.emplace_back(it->data ? it->data : "", (size_t)it->len);
    return out;
}

std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; i++) s += "<e>";
    for (int i = 0; i < depth; i++) s += "</e>";
    return s;
}

// The libraries' start would set the process locale from the environment;
// the server reads and prints numbers and text without it. (First test: the
// start happens once per process.)
TEST(XmlCheck, StartKeepsTheProcessLocale) {
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_STREQ(setlocale(LC_ALL, "C"), "C");
    init_xerces();
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    unsetenv("LC_ALL");
}

TEST(XmlCheck, WellFormedDocumentsOnly) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"<a>1</a>", true},
        {"<?xml version=\"1.0\"?><!-- c --><a x='1'><b/></a><?pi x?>", true},
        {"<a>", false},
        {"<a/><b/>", false},
        {"text only", false},
        {"", false},
        {"<a><b></a></b>", false},
        {"<a>&undefined;</a>", false},
        {"<!DOCTYPE a [<!ENTITY e 'v'>]><a>&e;</a>", true},
        {nested(XML_MAX_DEPTH), true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_vaild_xmlstr(c.text.data(), c.text.size()), c.ok) << c.text.substr(0, 60);
}

// No document can read a file or make the parser expand without bound.
TEST(XmlCheck, ExternalEntitiesReadNothingAndExpansionIsCapped) {
    char path[] = "/tmp/xml_secret_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "SECRET", 6), 6);
    close(fd);
    const std::string sys = std::string("file://") + path;
    const std::string docs[] = {
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + sys + "\">]><a>&x;</a>",
        "<!DOCTYPE a SYSTEM \"" + sys + "\"><a>1</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + sys + "\"> %p;]><a>1</a>",
    };
    for (const std::string& d : docs) {
        ASSERT_TRUE(is_vaild_xmlstr(d.data(), d.size())) << d;
        EXPECT_EQ(extract(d, "string(/a)").find("SECRET"), std::string::npos) << d;
        EXPECT_EQ(std::string(lm_cast(d.c_str())).find("SECRET"), std::string::npos) << d;
    }
    unlink(path);

    // Ten levels of ten references: 10^9 expansions unless capped.
    std::string lol = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 9; i++) {
        lol += "<!ENTITY l" + std::to_string(i) + " '";
        for (int j = 0; j < 10; j++) lol += "&l" + std::to_string(i - 1) + ";";
        lol += "'>";
    }
    lol += "]><a>&l9;</a>";
    EXPECT_FALSE(is_vaild_xmlstr(lol.data(), lol.size()));
    EXPECT_EQ(extract(lol, "/a"), NONE);
}

// Inputs that the libraries would spend minutes on are bounded: a depth or
// an attribute count past its bound raises 1308 naming it, whether the
// attributes are written in the tag or brought by the document type (its
// defaults, an entity's markup), for the check and the queries alike.
TEST(XmlCheck, DepthAndAttributeBoundsRaise) {
    Thd* t = curr_thd();
    ASSERT_NE(t, nullptr);
    auto tag = [](int n, const char* quote) {
        std::string s;
        for (int i = 0; i < n; i++) s += " a" + std::to_string(i) + "=" + quote + "v" + quote;
        return s;
    };
    std::string defaults = "<!DOCTYPE a [<!ATTLIST a";
    for (int i = 0; i <= XML_MAX_ATTRS; i++) defaults += " d" + std::to_string(i) + " CDATA 'v'";
    defaults += ">]><a/>";
    struct Case {
        std::string doc;
        const char* what;  // nullptr: accepted
    } cases[] = {
        {nested(XML_MAX_DEPTH + 1), "nested deeper than"},
        {nested(100000), "nested deeper than"},
        {"<a" + tag(100000, "'") + "/>", "attributes"},
        {"<a><b" + tag(XML_MAX_ATTRS + 1, "\"") + ">x</b></a>", "attributes"},
        {defaults, "attributes"},
        {"<!DOCTYPE a [<!ENTITY e '<b" + tag(XML_MAX_ATTRS + 1, "\"") + "/>'>]><a>&e;</a>", "attributes"},
        {"<a" + tag(XML_MAX_ATTRS, "'") + "/>", nullptr},
        // Markup-like text where no tag is: not counted.
        {"<a><!--" + tag(5000, "'") + "--><![CDATA[" + tag(5000, "'") + "]]>" + tag(5000, "") + "</a>", nullptr},
    };
    for (const Case& c : cases) {
        const std::string head = c.doc.substr(0, 50);
        if (!c.what) {
            EXPECT_TRUE(is_vaild_xmlstr(c.doc.data(), c.doc.size())) << head;
            continue;
        }
        EXPECT_EQ(raised([&] { is_vaild_xmlstr(c.doc.data(), c.doc.size()); }), ERR_UNSUPPORTED_OP) << head;
        EXPECT_NE(std::string(t->err_text).find(c.what), std::string::npos) << t->err_text;
        EXPECT_EQ(raised([&] { extract(c.doc, "count(//*)"); }), ERR_UNSUPPORTED_OP) << head;
    }
}

// An evaluation that would run for minutes (nested predicates over a 2 KB
// document) stops between its steps: at the thread's interrupt word (a
// kill), with 19001 and the word taken, and at xml_time_limit with 1308.
TEST(XmlCheck, LongEvaluationStops) {
    std::string doc = "<r>";
    for (int i = 0; i < 100; i++) doc += "<e a='1'>x</e>";
    doc += "</r>";
    const char* heavy = "count(//*[count(//*[count(//*[count(//*) > 0]) > 0]) > 0])";
    std::atomic<Thd*> runner{nullptr};
    std::atomic<int32_t> left{-1};
    auto done = std::async(std::launch::async, [&] {
        Thd* t = lm_test_attach_thread(1);
        runner = t;
        int e = raised([&] { extract(doc, heavy); });
        left = __atomic_load_n(&t->intr_code, __ATOMIC_SEQ_CST);
        lm_test_detach_thread();
        return e;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!runner && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(runner.load(), nullptr);
    // Whenever the word lands, the evaluation has minutes still to go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto signalled = std::chrono::steady_clock::now();
    __atomic_store_n(&runner.load()->intr_code, (int32_t)INTR_ABORT, __ATOMIC_SEQ_CST);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "not stopped";
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled).count();
    printf("kill to stop: %.0f ms\n", ms);
    EXPECT_EQ(done.get(), ERR_ABORT);
    EXPECT_EQ(left.load(), 0);

    int32_t was = xml_time_limit;
    xml_time_limit = 1;
    auto timed = std::async(std::launch::async, [&] { return raised([&] { extract(doc, heavy); }); });
    bool ready = timed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    xml_time_limit = was;
    ASSERT_TRUE(ready) << "not stopped";
    EXPECT_EQ(timed.get(), ERR_UNSUPPORTED_OP);
}

// Nested descendant steps over a small deep document cost a power of its
// depth (minutes at depth 300 of 2,100 bytes): the evaluation stops at
// xml_xpath_work steps with 1308 naming the bound, long before the time
// limit; the same query over a shallow document, and with the bound lifted
// over a smaller one, still answers.
TEST(XmlCheck, EvaluationWorkIsBounded) {
    auto chain = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++) s += "<a>";
        for (int i = 0; i < depth; i++) s += "</a>";
        return s;
    };
    const char* q = "count(//*//*//*//*)";
    Thd* t = curr_thd();
    EXPECT_EQ(raised([&] { extract(chain(300), q); }), ERR_UNSUPPORTED_OP);
    EXPECT_NE(std::string(t->err_text).find("xml_xpath_work"), std::string::npos) << t->err_text;
    EXPECT_EQ(extract(chain(10), q), "7");
    int32_t was = xml_xpath_work;
    xml_xpath_work = 0;
    EXPECT_EQ(extract(chain(40), q), "37");
    xml_xpath_work = 100;
    EXPECT_EQ(raised([&] { extract(chain(40), q); }), ERR_UNSUPPORTED_OP);
    xml_xpath_work = was;
}

TEST(XmlQuery, ExtractSerialisesEveryItem) {
    const std::string ab = "<a><b>1</b><b>2</b></a>";
    struct Case {
        std::string doc;
        const char* query;
        const char* want;
    } cases[] = {
        {ab, "/a/b", "<b>1</b><b>2</b>"},
        {ab, "/a/b/text()", "12"},
        {ab, "count(/a/b)", "2"},
        {ab, "/a/b = 2", "true"},
        {ab, "/a/c", NONE},
        {ab, "string(/a/c)", NONE},
        {"<a><b/><c></c></a>", "/a/*", "<b/><c/>"},
        {"<a t=\"v&amp;&quot;\" u='2'/>", "/a/@t", "t=\"v&amp;&quot;\""},
        {"<a>x &amp; &lt;y&gt; \"q\"</a>", "/a", "<a>x &amp; &lt;y&gt; \"q\"</a>"},
        {"<a>x &amp; y</a>", "/a/text()", "x & y"},
        {"<a><!--c--><?p d?><![CDATA[<z>]]></a>", "/a", "<a><!--c--><?p d?><![CDATA[<z>]]></a>"},
        {"<a>中文</a>", "/a", "<a>中文</a>"},
        {"<a><b>1</b></a>", "/", "<a><b>1</b></a>"},
        // A namespaced element keeps the declarations it needs, and only those.
        {"<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:x a=\"1\">t</p:x></r>", "/r/p:x",
         "<p:x a=\"1\" xmlns:p=\"urn:p\">t</p:x>"},
        {"<r xmlns=\"urn:d\"><x><y/></x></r>", "/*/*", "<x xmlns=\"urn:d\"><y/></x>"},
        {"<r xmlns:p=\"urn:p\"><x p:k=\"1\"/></r>", "/r/x", "<x p:k=\"1\" xmlns:p=\"urn:p\"/>"},
        {"<r xmlns:p=\"urn:p\"><p:x xmlns:p=\"urn:p\"/></r>", "/r/p:x", "<p:x xmlns:p=\"urn:p\"/>"},
        // A text that is no document gives nothing.
        {"<a>", "/a", NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(extract(c.doc, c.query), c.want) << c.doc << " " << c.query;
    int n = 0;
    EXPECT_EQ(lm_xquery(ab.data(), ab.size(), "/a/b", &n), std::string("<b>1</b><b>2</b>"));
}

TEST(XmlQuery, ExtractValueExistsAndCast) {
    const std::string ab = "<a><b>1</b><b>2</b><e></e></a>";
    EXPECT_EQ(value(ab, "/a/b"), "1");  // the first item only
    EXPECT_EQ(value(ab, "/a/c"), NONE);
    EXPECT_EQ(value(ab, "/a/e"), NONE);
    EXPECT_EQ(value(ab, "count(/a/b)"), "2");
    // Names match as written, also under a default namespace.
    EXPECT_EQ(value("<a xmlns=\"urn:d\"><b>7</b></a>", "/a/b"), "7");

    EXPECT_TRUE(isNodeExists(ab.data(), ab.size(), "/a/b"));
    EXPECT_FALSE(isNodeExists(ab.data(), ab.size(), "/a/c"));
    EXPECT_FALSE(isNodeExists(ab.data(), ab.size(), nullptr));

    EXPECT_STREQ(lm_cast("<a>x<b>y</b>z</a>"), "xyz");
    EXPECT_STREQ(lm_cast("<a><![CDATA[q]]></a>"), "");
    EXPECT_STREQ(lm_cast("<a>4<b>2</b><!--9--></a>"), "42");
    EXPECT_STREQ(lm_cast(nested(XML_MAX_DEPTH).c_str()), "");
}

TEST(XmlQuery, SequenceAndTableRoutines) {
    std::string two = "<LUMO><x>1</x><y>2</y></LUMO>";
    EXPECT_EQ(texts(lm_sequence(two.data(), two.size(), "/LUMO/*")), (std::vector<std::string>{"<x>1</x>", "<y>2</y>"}));
    std::string none = "<LUMO>text only</LUMO>";
    EXPECT_TRUE(texts(lm_sequence(none.data(), none.size(), "/LUMO/*")).empty());

    std::string doc = "<r><i><n>1</n><s>a</s></i><i><n>2</n></i></r>";
    char n[] = "n", s[] = "s";
    SeqList cs{s, nullptr}, cn{n, &cs};
    EXPECT_EQ(texts(lm_table(doc.data(), doc.size(), "/r/i", &cn)), (std::vector<std::string>{"1", "a", "2", ""}));
    // A row query over atomic values, or a document that does not parse,
    // gives no row.
    EXPECT_TRUE(texts(lm_table(doc.data(), doc.size(), "count(/r/i)", &cn)).empty());
    EXPECT_TRUE(texts(lm_table("<r>", 3, "/r/i", &cn)).empty());
    // A failure while evaluating a row's column leaves no partial row.
    char fails[] = "namespace-uri(1)";
    SeqList cf{fails, nullptr}, cn2{n, &cf};
    EXPECT_TRUE(texts(lm_table(doc.data(), doc.size(), "/r/i", &cn2)).empty());
    // A column path that does not compile is refused like any query.
    char bad[] = "n[";
    SeqList cb{bad, nullptr};
    EXPECT_EQ(raised([&] { lm_table(doc.data(), doc.size(), "/r/i", &cb); }), ERR_UNSUPPORTED_OP);
}

// What does not compile is refused with 1308, never taken for "no match".
TEST(XmlQuery, UncompilableQueriesAreRefused) {
    const std::string doc = "<a><b>1</b></a>";
    const char* refused[] = {
        "for $b in /a/b return $b", "string-join(/a/b, ',')", "if (/a) then 1 else 2", "/a/b eq 1",
        "/a/b[", "1 to 3", "/a, /b", "distinct-values(/a/b)", "xs:integer('1')", "/a/b instance of element()",
        "some $x in /a satisfies $x", "<x>{/a}</x>", "declare variable $x := 1; $x", "/a/b is /a/b",
        "/a/b << /a", "upper-case('a')", "exists(/a)", "matches('a', 'a')", "$undeclared", "key('k', 1)",
    };
    for (const char* q : refused) {
        EXPECT_EQ(raised([&] { extract(doc, q); }), ERR_UNSUPPORTED_OP) << q;
        EXPECT_EQ(raised([&] { isNodeExists(doc.data(), doc.size(), q); }), ERR_UNSUPPORTED_OP) << q;
    }
    // XPath 1.0 that merely finds nothing, or fails only when evaluated, is
    // an empty answer.
    EXPECT_EQ(raised([&] { EXPECT_EQ(extract(doc, "/a/b[. = 'x']"), NONE); }), 0);
    EXPECT_EQ(raised([&] { EXPECT_EQ(extract(doc, "/a/b/following::node()[last()]"), NONE); }), 0);
}

TEST(XmlType, ChangeRecordLiteralDoublesQuotes) {
    const std::string text = "<a t='x'/>";
    std::string field(4, '\0');
    int32_t n = (int32_t)text.size();
    memcpy(&field[0], &n, 4);
    field += text;
    XString sql;
    char* cursor = &field[0];
    xml_modify(sql, cursor, 0);
    EXPECT_STREQ(sql.tostr(), "'<a t=''x''/>'");
    EXPECT_EQ(cursor, &field[0] + field.size());
}

// Markup around the values as they are, NULL content skipped.
TEST(XmlBuild, ElementWritesItsArgumentsInOrder) {
    LMVar args[5] = {};
    TypeID types[5] = {TYPE_CHAR, TYPE_CHAR, TYPE_CHAR, TYPE_CHAR, TYPE_CHAR};
    SetData(&args[0], "e", 1);
    SetData(&args[1], " a=\"1\"", 6);
    SetData(&args[2], "x<", 2);
    SetData(&args[3], "7", 1);
    SysFuncArgs a{5, types, args};
    LMVar r{};
    xml_element(&a, &r);
    EXPECT_EQ(std::string(var_data(&r), r.len), "<e a=\"1\">x<7</e>");
    SysFuncArgs none{0, types, args};
    xml_attributes(&none, &r);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(r.len, 0u);
    for (LMVar& v : args) ReleaseVar(&v);
    ReleaseVar(&r);
}

// ---- XMLAGG ----------------------------------------------------------------------

std::string agg_text(LMVar* st) { return var_is_null(st) ? NONE : std::string(var_data(st), st->len); }

void feed(LMVar* st, const char* s) {
    LMVar v{};
    if (s) SetData(&v, s, (uint32_t)strlen(s));
    xml_agg(st, &v);
    ReleaseVar(&v);
}

TEST(XmlAgg, StatesMergeThroughTheirImages) {
    LMVar a{}, b{}, img{}, empty{}, nul{};
    xmlagg_ini(&a);
    feed(&a, "<a/>");
    xmlagg_ini(&b);
    feed(&b, "<b/>");
    xmlagg_concat2var(&b, &img);
    ASSERT_EQ(img.len, 16u + 4);
    xmlagg_merge(&a, var_data(&img));
    EXPECT_EQ(agg_text(&a), "<a/><b/>");

    // The image of a NULL state changes nothing.
    xmlagg_ini(&nul);
    LMVar nimg{};
    xmlagg_concat2var(&nul, &nimg);
    xmlagg_merge(&a, var_data(&nimg));
    EXPECT_EQ(agg_text(&a), "<a/><b/>");

    // A NULL state merged with an empty non-NULL one becomes empty, not NULL.
    empty.flags = VAR_NOT_NULL;
    LMVar eimg{};
    xmlagg_concat2var(&empty, &eimg);
    EXPECT_EQ(((const char*)var_data(&eimg))[4], (char)VAR_NOT_NULL);
    xmlagg_merge(&nul, var_data(&eimg));
    EXPECT_FALSE(var_is_null(&nul));
    EXPECT_EQ(nul.len, 0u);

    // Growing past the first buffer keeps the text.
    LMVar g{};
    std::string want;
    for (int i = 0; i < 200; i++) {
        std::string item = "<i>" + std::to_string(i) + "</i>";
        feed(&g, item.c_str());
        want += item;
    }
    LMVar res{};
    xmlagg_result(&g, &res);
    EXPECT_EQ(std::string(var_data(&res), res.len), want);
    for (LMVar* v : {&a, &b, &img, &nimg, &eimg, &nul, &g}) ReleaseVar(v);
}

}  // namespace
