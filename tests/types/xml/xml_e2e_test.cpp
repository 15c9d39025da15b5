// The XML type and functions over the wire against one fresh server: values
// store exactly their text (also in the LOB store and across a restart, XML[]
// included), the casts both ways and in a GBK database, the query functions
// and XMLCAST, the refusal of XQuery, documents that try to read a file or
// to expand without bound, the constructors and XMLAGG.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "links/native.h"
#include "memory/memctx.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

// Both strings are literals: the statement and the result run() should give for it. In the tables
// here that is the value as text, "-" for NULL, or "E" and the error code for a refused statement.
struct Case {
    const char* sql;
    const char* want;
};

// gtest builds a new fixture object for each test, so the server and the connection are static and
// shared by the suite. Tables, the current database and anything left on the connection therefore
// carry over from one test to the next. A test that restarts the server must put a new connection
// in dba.
class XmlE2E : public testing::Test {
  protected:
    static TestServer* srv;
    static RDBC* dba;
    // Set as the last step of SetUpTestSuite. An ASSERT there only leaves that function, so SetUp
    // checks this flag before a test can use a null connection.
    static bool up;

    // The port is read from srv at each call, so this may be called only once the server has been
    // started, and again after a restart.
    static RDBC* connect() {
        return dl_login("127.0.0.1", (short)srv->port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                        true, true);
    }
    static void SetUpTestSuite() {
        // Has to come before start(): connect() logs in with this same password.
        setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
        srv = new TestServer;
        ASSERT_NO_FATAL_FAILURE(srv->make("e2e_xml_"));
        srv->from_template = true;
        ASSERT_TRUE(srv->start()) << srv->out();
        dba = connect();
        ASSERT_NE(dba, nullptr);
        up = true;
    }
    static void TearDownTestSuite() {
        // dba is null here when the first login failed, or when a test that restarts the server
        // stopped before it connected again.
        if (dba) dl_close(dba);
        dba = nullptr;
        srv->remove();
        delete srv;
        srv = nullptr;
        unsetenv("LUMO_SYSDBA_PASSWORD");
    }
    void SetUp() override { ASSERT_TRUE(up); }

    static void table(const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(run(dba, c[i].sql), c[i].want) << c[i].sql;
    }
    // The whole error text of a failing statement.
    static std::string err_text(const std::string& sql) {
        // A statement can also fail while its rows are being produced, so ok is tested again after
        // the rows have been read to the end. A failure without text gives "?", which keeps it
        // apart from the empty string of a success.
        DBLkResult* res = dl_direct_execute(dba, sql.c_str());
        if (res->ok) {
            while (dl_next_record(res)) {
            }
        }
        return res->ok ? "" : (res->err_text ? res->err_text : "?");
    }
    // Every row's columns, '|' between rows and ',' between columns.
    static std::string rows(const std::string& sql) {
        // Unlike the one-value checks with run(), this shows the whole result. Two rows (43, '42')
        // and (NULL, NULL) come back as "43,42|-,-".
        DBLkResult* res = dl_direct_execute(dba, sql.c_str());
        if (!res->ok) return run_error(res);
        std::string out;
        int n = dl_get_col_num(res);
        while (Record* row = dl_next_record(res)) {
            if (!out.empty()) out += "|";
            for (int i = 0; i < n; i++) {
                LMVar* c = &rec_cells(row)[i];
                if (i) out += ",";
                // NULL is tested first, since such a cell has no value to read. After that the
                // column's type id decides where the value is: in a member of value for the three
                // ids listed, otherwise in the var_data() bytes, whose length is c->len because no
                // terminator is relied on.
                if (var_is_null(c)) out += "-";
                else if (dl_get_col_typeid(res, i) == 5) out += std::to_string(c->value.i4);
                else if (dl_get_col_typeid(res, i) == 6) out += std::to_string(c->value.i8);
                else if (dl_get_col_typeid(res, i) == 2) out += c->value.u8 ? "T" : "F";
                else out += std::string(var_data(c), c->len);
            }
        }
        return out;
    }
};
TestServer* XmlE2E::srv = nullptr;
RDBC* XmlE2E::dba = nullptr;
bool XmlE2E::up = false;
// The argument must be a true array of Case in scope: for a pointer, sizeof would give the wrong
// count.
#define TABLE(cases) table(cases, sizeof cases / sizeof cases[0])

TEST_F(XmlE2E, TypeStoresExactTextAndCasts) {
    // The second case has a double space, single-quoted attributes and a newline that must all
    // come back unchanged, which a parsed and rewritten document would not keep. '<a>' fails
    // because it is not closed, '<a/><b/>' because it has two roots. The last length is 3 + 3 + 4
    // = 10 bytes, with 中 taking three in UTF-8.
    const Case cases[] = {
        {"SELECT XMLTYPE('<a>1</a>')", "<a>1</a>"},
        {"SELECT XMLTYPE('<a  x=''1''>\n <b/> </a>')", "<a  x='1'>\n <b/> </a>"},
        {"SELECT XMLTYPE('<a>')", "E17107"},
        {"SELECT XMLTYPE('<a/><b/>')", "E17107"},
        {"SELECT XMLTYPE(NULL)", "-"},
        {"SELECT CAST('no markup' AS XML)", "E17107"},
        {"SELECT CAST(CAST('<c>x</c>' AS CLOB) AS XML)", "<c>x</c>"},
        {"SELECT CAST(XMLTYPE('<a>é</a>') AS CHAR)", "<a>é</a>"},
        {"SELECT CAST(XMLTYPE('<a>é</a>') AS CLOB)", "<a>é</a>"},
        {"SELECT LENGTHB(CAST(XMLTYPE('<a>中</a>') AS CHAR))", "10"},
    };
    TABLE(cases);

    ASSERT_EQ(run(dba, "CREATE TABLE xt(id INTEGER, v XML, va XML[])"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xt VALUES(1, '<a t=''x''>1</a>', NULL)"), "");
    // A malformed value is refused for its column.
    EXPECT_EQ(run(dba, "INSERT INTO xt VALUES(2, '<a>', NULL)"), "E19230");
    EXPECT_EQ(run(dba, "SELECT v FROM xt WHERE id = 1"), "<a t='x'>1</a>");
    // A document past the inline limit lives in the LOB store.
    std::string big = "<r>";
    while (big.size() < 4000) big += "<i>0123456789</i>";
    // Each item is 17 bytes, and the loop stops at the first size of 4000 or more: 3 + 236 * 17 =
    // 4015. The closing tag makes it 4019.
    big += "</r>";
    ASSERT_EQ(run(dba, "INSERT INTO xt VALUES(3, '" + big + "', NULL)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xt VALUES(4, NULL, '{\"<p>1</p>\",\"<q/>\"}')"), "");
    // One malformed element refuses the whole array. As with a plain XML column, the insert
    // reports E19230, while the bare cast below reports E17107.
    EXPECT_EQ(run(dba, "INSERT INTO xt VALUES(5, NULL, '{\"<p>\"}')"), "E19230");
    EXPECT_EQ(run(dba, "SELECT CAST('{\"<p>\"}' AS XML[])"), "E17107");
    EXPECT_EQ(run(dba, "SELECT va FROM xt WHERE id = 4"), "{<p>1</p>,<q/>}");
    // The 7 bytes taken off are "<r>" and "</r>", so the expected count is (4019 - 7) / 17 = 236.
    EXPECT_EQ(run(dba, "SELECT EXTRACT(v, 'count(/r/i)') FROM xt WHERE id = 3"), std::to_string((big.size() - 7) / 17));

    // Both survive a restart.
    dl_close(dba);
    // Cleared at once, so that an ASSERT failing before the new login does not leave
    // TearDownTestSuite to close the same connection twice.
    dba = nullptr;
    ASSERT_EQ(srv->stop(), 4) << srv->out();
    ASSERT_TRUE(srv->start()) << srv->out();
    dba = connect();
    ASSERT_NE(dba, nullptr);
    // Rows 3, 4 and 1 cover the long document, the array and the short value, each compared with
    // the text that was inserted before the restart.
    EXPECT_EQ(run(dba, "SELECT v FROM xt WHERE id = 3"), big);
    EXPECT_EQ(run(dba, "SELECT va FROM xt WHERE id = 4"), "{<p>1</p>,<q/>}");
    EXPECT_EQ(run(dba, "SELECT v FROM xt WHERE id = 1"), "<a t='x'>1</a>");
}

// Text enters and leaves a GBK database in GBK; the value itself is UTF-8.
TEST_F(XmlE2E, GbkDatabaseConvertsBothWays) {
    ASSERT_EQ(run(dba, "CREATE DATABASE XML_GBK CHARACTER SET gbk"), "");
    // This changes the database of the shared session; the last line of the test sets it back.
    ASSERT_EQ(run(dba, "USE XML_GBK"), "");
    ASSERT_EQ(run(dba, "SELECT USERENV('LANG')"), "gbk");
    // Each request runs on whichever pool thread is free: every one of them
    // uses the session's database set, also for a session that logged in
    // straight into the database (the threads kept the set of the session
    // they served before).
    for (int i = 0; i < 8; i++) ASSERT_EQ(run(dba, "SELECT LENGTHB('中')"), "2") << i;
    // After a restart the pool threads have served only the system database.
    dl_close(dba);
    dba = nullptr;
    srv->stop();
    ASSERT_TRUE(srv->start()) << srv->out();
    dba = connect();
    ASSERT_NE(dba, nullptr);
    for (int i = 0; i < 4; i++) {
        RDBC* g = dl_login("127.0.0.1", (short)srv->port, "XML_GBK", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                           true, true);
        ASSERT_NE(g, nullptr);
        // Checks both directions in one value: the literal arrives as UTF-8 and measures two bytes
        // inside the server, and the same character reaches the UTF-8 client whole.
        EXPECT_EQ(run(g, "SELECT LENGTHB('中') || '中'"), "2中") << i;
        dl_close(g);
    }
    // The restart replaced the session and connect() logs in to SYSTEM, so the database has to be
    // chosen again.
    ASSERT_EQ(run(dba, "USE XML_GBK"), "");
    // The same document that measures 10 bytes in a UTF-8 database is 3 + 2 + 4 = 9 here. The
    // predicate case needs the query text converted as well as the document, or 国 would not match
    // itself. CHAR(2) must hold both characters of 中国, though they are four bytes in GBK.
    const Case cases[] = {
        {"SELECT CAST(XMLTYPE('<a>中</a>') AS CHAR)", "<a>中</a>"},
        {"SELECT LENGTHB(CAST(XMLTYPE('<a>中</a>') AS CHAR))", "9"},
        {"SELECT EXTRACTVALUE(XMLTYPE('<a><b>国</b></a>'), '/a/b')", "国"},
        {"SELECT LENGTHB(EXTRACTVALUE(XMLTYPE('<a><b>国</b></a>'), '/a/b'))", "2"},
        {"SELECT EXTRACT(XMLTYPE('<a><b>国</b></a>'), '/a/b[. = ''国'']')", "<b>国</b>"},
        {"SELECT XMLCAST(XMLTYPE('<a>中国</a>') AS CHAR(2))", "中国"},
    };
    TABLE(cases);
    // Without this, later tests on the shared connection would create their tables in XML_GBK.
    ASSERT_EQ(run(dba, "USE SYSTEM"), "");
}

TEST_F(XmlE2E, QueryFunctions) {
    const char* ab = "XMLTYPE('<a><b>1</b><b>2</b><e></e></a>')";
    // The query is pasted in as SQL source, so callers bring their own quotes and can also pass a
    // bare NULL.
    auto q = [&](const char* f, const char* query) {
        return std::string("SELECT ") + f + "(" + ab + ", " + query + ")";
    };
    // The statements are built at run time, so this table owns them as std::string; a Case would
    // keep pointers into temporaries that are already gone. The cases also fix how NULL is
    // treated: a NULL query is an error for EXTRACT and EXTRACTVALUE but false for XMLEXISTS,
    // while a NULL document gives NULL. XMLCAST joins the text of nested elements, "4" and "2" to
    // 42, but leaves out the CDATA section, or the next case would give 492.
    struct QCase {
        std::string sql;
        const char* want;
    } cases[] = {
        {q("EXTRACT", "'/a/b'"), "<b>1</b><b>2</b>"},
        {q("EXTRACT", "'/a/b/text()'"), "12"},
        {q("EXTRACT", "'count(/a/b)'"), "2"},
        {q("EXTRACT", "'/a/c'"), "-"},
        {q("EXTRACT", "NULL"), "E17108"},
        {q("EXTRACTVALUE", "'/a/b'"), "1"},
        {q("EXTRACTVALUE", "'/a/e'"), "-"},
        {q("EXTRACTVALUE", "NULL"), "E17108"},
        {std::string("SELECT XMLQUERY('/a/b' PASSING ") + ab + " RETURNING CONTENT)", "<b>1</b><b>2</b>"},
        {std::string("SELECT XMLEXISTS('/a/b' PASSING ") + ab + ")", "T"},
        {std::string("SELECT XMLEXISTS('/a/c' PASSING ") + ab + ")", "F"},
        {std::string("SELECT XMLEXISTS(NULL PASSING ") + ab + ")", "F"},
        {"SELECT XMLEXISTS('/a' PASSING CAST(NULL AS XML))", "-"},
        {"SELECT EXTRACT(XMLTYPE('<r xmlns:p=\"urn:p\"><p:x>1</p:x></r>'), '/r/p:x')",
         "<p:x xmlns:p=\"urn:p\">1</p:x>"},
        {"SELECT XMLCAST(XMLTYPE('<a>4<b>2</b></a>') AS INTEGER)", "42"},
        {"SELECT XMLCAST(XMLTYPE('<a>4<![CDATA[9]]>2</a>') AS INTEGER)", "42"},
        {"SELECT XMLCAST(XMLTYPE('<a>x</a>') AS CHAR)", "x"},
        {"SELECT XMLCAST(XMLTYPE('<a>xyz</a>') AS VARCHAR)", "xyz"},
        {"SELECT XMLCAST(CAST(NULL AS XML) AS INTEGER)", "-"},
        {"SELECT XMLCAST('<a>1</a>' AS INTEGER)", "E17116"},
        {"SELECT XMLCAST(XMLTYPE('<a>1</a>') AS NO_SUCH_TYPE)", "E17002"},
        {"SELECT * FROM XMLTABLE('/r/i' PASSING '<r><i>1</i></r>' COLUMNS n INTEGER PATH '.')", "1"},
    };
    for (const QCase& c : cases) EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
    // A bare CHAR target is CHAR(1), as for CAST.
    EXPECT_EQ(run(dba, "SELECT XMLCAST(XMLTYPE('<a>xyz</a>') AS CHAR)"), run(dba, "SELECT CAST('xyz' AS CHAR)"));

    // Over rows: a WHERE filter, and two XMLCASTs of one operand to two types.
    ASSERT_EQ(run(dba, "CREATE TABLE xq(id INTEGER, v XML)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xq VALUES(1, '<a><n>42</n></a>')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xq VALUES(2, '<b><n>7</n></b>')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xq VALUES(3, NULL)"), "");
    // Row 2 has the root b, and for row 3 the NULL document gives NULL, which a WHERE does not
    // accept, so row 1 alone is left.
    EXPECT_EQ(rows("SELECT id FROM xq WHERE XMLEXISTS('/a/n' PASSING v) ORDER BY id"), "1");
    // The + 1 shows that the first column is a real number, 42 + 1 = 43, while the second stays
    // the text 42. If the two casts of v shared one target type, one of the columns would be
    // wrong.
    EXPECT_EQ(rows("SELECT XMLCAST(v AS INTEGER) + 1, XMLCAST(v AS CHAR(5)) FROM xq ORDER BY id"), "43,42|8,7|-,-");
    EXPECT_EQ(rows("SELECT EXTRACTVALUE(v, '//n') FROM xq ORDER BY id"), "42|7|-");

    // Parameters cast to XML, each XMLCAST keeping its own target type.
    dba->command = mc_strdup(curr_mem(), "SELECT XMLCAST(CAST(? AS XML) AS INTEGER), XMLCAST(CAST(? AS XML) AS CHAR(3))");
    // One group of two parameters, as an array of pointers. The zeroing allocation leaves the
    // fields not set below at zero.
    DlParam** p = (DlParam**)mc_alloc0(curr_mem(), 2 * sizeof(DlParam*));
    const char* text = "<a>42</a>";
    for (int i = 0; i < 2; i++) {
        p[i] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
        p[i]->type = 30;
        p[i]->len = (int32_t)strlen(text);
        p[i]->data = mc_strdup(curr_mem(), text);
    }
    dba->params = p;
    dba->param_num = 2;
    dba->param_groups = 1;
    DBLkResult* res = dl_execute(dba);
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    Record* row = dl_next_record(res);
    ASSERT_NE(row, nullptr);
    // Both parameters carry the same text, so the differing results can come from the target types
    // alone: an integer in the first column, characters in the second.
    EXPECT_EQ(dl_get_col_typeid(res, 0), 5);
    EXPECT_EQ(rec_cells(row)[0].value.i4, 42);
    EXPECT_EQ(std::string(var_data(&rec_cells(row)[1]), rec_cells(row)[1].len), "42");
    while (dl_next_record(res)) {
    }
    // The connection is shared, so the parameters are taken off again before other tests send
    // statements on it.
    dba->params = nullptr;
    dba->param_num = 0;
}

// What the XPath 1.0 evaluator cannot compile is refused with 1308, named.
TEST_F(XmlE2E, XQueryIsRefusedByName) {
    const char* v = "XMLTYPE('<a><b>1</b></a>')";
    // Here sql holds just the query and want the name expected in the message. The query is placed
    // inside an SQL literal, which is why the quotes in string-join() are doubled.
    const Case cases[] = {
        {"for $b in /a/b return $b", "XQuery FLWOR 'for'"},
        {"string-join(/a/b, '','')", "XQuery function string-join()"},
        {"if (/a) then 1 else 2", "XQuery conditional 'if'"},
        {"/a/b eq 1", "XQuery operator 'eq'"},
        {"/a/b[", "XPath 1.0 expression /a/b["},
    };
    for (const Case& c : cases) {
        std::string want = std::string("暂未支持的操作：") + c.want;
        std::string e = err_text(std::string("SELECT EXTRACT(") + v + ", '" + c.sql + "')");
        // The code and the named construct are looked for separately, so the words between them in
        // the message do not matter.
        EXPECT_NE(e.find("[E17103]"), std::string::npos) << c.sql << ": " << e;
        EXPECT_NE(e.find(want), std::string::npos) << c.sql << ": " << e;
    }
    EXPECT_EQ(run(dba, std::string("SELECT XMLEXISTS('/a/b[' PASSING ") + v + ")"), "E17103");
}

// No document reads a file, and expansion past the cap is refused, while
// other sessions are answered throughout.
TEST_F(XmlE2E, HostileDocuments) {
    // A writable array, because mkstemp() puts the generated name over the X characters.
    char path[] = "/tmp/xml_e2e_secret_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "TOPSECRET", 9), 9);
    close(fd);
    // The entity points at the file just written, so its marker would show up in the result if the
    // entity were loaded. Double quotes are used throughout, so nothing needs doubling inside the
    // SQL literal.
    std::string ext = std::string("<!DOCTYPE a [<!ENTITY x SYSTEM \"file://") + path + "\">]><a>&x;</a>";
    std::string lol = "<!DOCTYPE a [<!ENTITY l0 ''lol''>";
    // Each level refers ten times to the one below, so &l9; stands for 10^9 copies of "lol", about
    // 3 GB, from a text of well under 1 KB. The single quotes are doubled because the text goes
    // into an SQL literal.
    for (int i = 1; i <= 9; i++) {
        lol += "<!ENTITY l" + std::to_string(i) + " ''";
        for (int j = 0; j < 10; j++) lol += "&l" + std::to_string(i - 1) + ";";
        lol += "''>";
    }
    lol += "]><a>&l9;</a>";

    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, failed{0};
    // Works on its own connection while the main thread uses dba. It only counts, and the
    // expectations are checked after the join. Both ways out detach the thread from the test
    // runtime.
    std::thread other([&] {
        lm_test_attach_thread(1);
        RDBC* r = connect();
        if (!r) {
            failed++;
            lm_test_detach_thread();
            return;
        }
        for (int i = 0; i < 200 && !done; i++) {
            if (run(r, "SELECT 1 + 1") == "2") answered++;
            else failed++;
        }
        dl_close(r);
        lm_test_detach_thread();
    });
    // Either an error or a value is accepted here; what matters is that the file's content is not
    // in it.
    std::string got = run(dba, "SELECT CAST(XMLTYPE('" + ext + "') AS CHAR)");
    EXPECT_EQ(got.find("TOPSECRET"), std::string::npos) << got;
    EXPECT_EQ(run(dba, "SELECT EXTRACTVALUE(XMLTYPE('" + ext + "'), '/a')"), "-");
    // Compared with what the server itself gives for casting '' rather than with a fixed string,
    // so the check holds however an empty VARCHAR is shown.
    EXPECT_EQ(run(dba, "SELECT XMLCAST(XMLTYPE('" + ext + "') AS VARCHAR)"), run(dba, "SELECT CAST('' AS VARCHAR)"));
    EXPECT_EQ(run(dba, "SELECT XMLTYPE('" + lol + "')"), "E17107");
    // Ends the other loop early; otherwise join() would wait for up to 200 queries.
    done = true;
    other.join();
    // Guards against an empty pass: with no answers at all, the count of failures would be zero
    // too.
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    unlink(path);
}

// Work the libraries would spend minutes on: DROP SESSION ends a session deep
// in an evaluation (nested predicates over a 2 KB document) at its next step
// while other sessions are answered, the client's cancel ends one, and
// documents past the depth or
// attribute bounds (100,000 deep, 100,000 attributes) are refused with 1308.
TEST_F(XmlE2E, KillEndsXmlWorkAndBoundsRefuseAtOnce) {
    using clk = std::chrono::steady_clock;
    auto secs = [](clk::time_point a) { return std::chrono::duration<double>(clk::now() - a).count(); };
    std::string doc = "<r>";
    for (int i = 0; i < 100; i++) doc += "<e a=\"1\">x</e>";
    doc += "</r>";
    const std::string heavy = "SELECT EXTRACT(XMLTYPE('" + doc +
                              "'), 'count(//*[count(//*[count(//*[count(//*[count(//*) > 0]) > 0]) > 0]) > 0])')";
    RDBC* victim = connect();
    ASSERT_NE(victim, nullptr);
    // Asked for before the thread starts, because afterwards the victim's connection is taken up
    // by the long statement.
    const std::string sid = run(victim, "SELECT CAST(USERENV('SID') AS INTEGER)");
    std::atomic<bool> finished{false};
    // A plain string written by the thread, so it may be read only after t.join().
    std::string got;
    std::thread t([&] {
        lm_test_attach_thread(1);
        got = run(victim, heavy);
        finished = true;
        lm_test_detach_thread();
    });
    // The loop below takes a last digit of 4 in STATUS as the sign that the statement is being
    // worked on. Dropping the session earlier would not test an evaluation in progress.
    const std::string busy = "SELECT CAST(MOD(STATUS, 10) AS INTEGER) FROM SYS_SESSIONS WHERE SESSION_ID = " + sid;
    // The deadline turns an evaluation that never starts into a failed check instead of a test
    // that hangs.
    auto until = clk::now() + std::chrono::seconds(30);
    while (run(dba, busy) != "4" && clk::now() < until) usleep(20 * 1000);
    EXPECT_EQ(run(dba, busy), "4") << "the evaluation did not start";
    auto asked = clk::now();
    EXPECT_EQ(run(dba, "SELECT 1"), "1");
    double answered = secs(asked);
    asked = clk::now();
    EXPECT_EQ(run(dba, "DROP SESSION " + sid), "");
    double dropped = secs(asked);
    until = clk::now() + std::chrono::seconds(60);
    while (!finished && clk::now() < until) usleep(20 * 1000);
    // Counted from just before DROP SESSION was sent, so it includes the time that statement took.
    double ended = secs(asked);
    ASSERT_TRUE(finished.load()) << "the evaluation outlived its session";
    t.join();
    // With the start position 0, rfind() can match only at the front, so this asks whether the
    // result begins with an error code.
    EXPECT_NE(got.rfind("E", 0), std::string::npos) << got;
    printf("2 KB document, nested XPath: SELECT 1 beside it %.3f s, DROP SESSION %.3f s, evaluation ended %.3f s\n",
           answered, dropped, ended);
    dl_close(victim);

    // The client's cancel ('.') ends it too: the statement fails with 19001
    // and the session goes on.
    RawConn k;
    // A raw connection lets this thread send the statement without waiting for its result, and
    // then send the cancel on the same connection.
    ASSERT_TRUE(k.open(srv->port));
    // The terminating zero byte is added as a std::string of length one; appending the literal
    // "\0" would add nothing.
    ASSERT_TRUE(k.put("login database=SYSTEM user='SYSDBA' password='SYSDBA' version='303'" + std::string(1, '\0')));
    ASSERT_EQ(k.get(6), std::string("N\0\0\0\0K", 6));
    // The length counts the statement alone, without the zero byte that follows it.
    ASSERT_TRUE(k.put("?" + wire32((uint32_t)heavy.size()) + heavy + std::string(1, '\0') + wire32(0)));
    // This connection's SID was never asked for, so the statement is found as the one busy session
    // other than the one asking.
    const std::string other_busy = "SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_SESSIONS WHERE MOD(STATUS, 10) = 4 "
                                   "AND SESSION_ID <> USERENV('SID')";
    until = clk::now() + std::chrono::seconds(30);
    while (run(dba, other_busy) != "1" && clk::now() < until) usleep(20 * 1000);
    EXPECT_EQ(run(dba, other_busy), "1") << "the evaluation did not start";
    asked = clk::now();
    ASSERT_TRUE(k.put("."));
    std::string tag = k.get(1, 60000);
    double cancelled = secs(asked);
    ASSERT_EQ(tag, "E") << "no error after the cancel";
    std::string len = k.get(4);
    ASSERT_EQ(len.size(), 4u);
    // The length is big-endian. Going through uint8_t first matters where char is signed: a byte
    // of 0x90 would otherwise widen to 0xFFFFFF90 and spoil the higher bytes.
    uint32_t n = (uint32_t)(uint8_t)len[0] << 24 | (uint32_t)(uint8_t)len[1] << 16 | (uint32_t)(uint8_t)len[2] << 8 |
                 (uint8_t)len[3];
    // One byte more than the error body, to take in the 'K' that closes the reply. Left unread, it
    // would be taken for the answer to the next statement.
    std::string rest = k.get(n + 1);
    EXPECT_NE(rest.find("19001"), std::string::npos) << rest;
    EXPECT_EQ(rest.empty() ? 0 : rest.back(), 'K');
    printf("2 KB document, nested XPath: the client's cancel ended it in %.3f s\n", cancelled);
    const std::string one = "SELECT 1";
    ASSERT_TRUE(k.put("?" + wire32((uint32_t)one.size()) + one + std::string(1, '\0') + wire32(0)));
    EXPECT_NE(k.get(1), "") << "the session goes on";

    // Both documents are well formed, and the attribute names a0, a1 and so on are distinct, since
    // a repeated name would be a syntax error. The refusal can then come only from the bounds.
    std::string deep, wide = "<a";
    for (int i = 0; i < 100000; i++) deep += "<e>";
    for (int i = 0; i < 100000; i++) deep += "</e>";
    for (int i = 0; i < 100000; i++) wide += " a" + std::to_string(i) + "=\"v\"";
    wide += "/>";
    const struct {
        const char* what;
        const std::string& text;
    } bounded[] = {{"100,000 deep", deep}, {"100,000 attributes", wide}};
    for (const auto& b : bounded) {
        auto at = clk::now();
        // E17103 tells a refused size from a malformed document, which gives E17107 elsewhere in
        // these tests.
        EXPECT_EQ(run(dba, "SELECT EXTRACT(XMLTYPE('" + b.text + "'), 'count(//*)')"), "E17103") << b.what;
        printf("%s: refused in %.3f s\n", b.what, secs(at));
    }
}

// The constructors return text that is not escaped or checked: 'a<b' goes in as it stands and
// fails only when cast to XML. A NULL still leaves an empty attribute or element. Because unquoted
// names are folded, the path in the last case has to be /E/N.
TEST_F(XmlE2E, ConstructionAndXmlagg) {
    // Names are identifiers: folded to upper case unless quoted.
    const Case cases[] = {
        {"SELECT XMLELEMENT(e)", "<E></E>"},
        {"SELECT XMLELEMENT(\"e\", 1)", "<e>1</e>"},
        {"SELECT XMLELEMENT(e, NULL)", "<E></E>"},
        {"SELECT XMLELEMENT(e, XMLATTRIBUTES('v' AS a, NULL AS b), 'c')", "<E A=\"v\" B=\"\">c</E>"},
        {"SELECT XMLELEMENT(e, 'a<b')", "<E>a<b</E>"},
        {"SELECT XMLELEMENT(p, XMLELEMENT(q, 'x'))", "<P><Q>x</Q></P>"},
        {"SELECT XMLELEMENT(p, XMLTYPE('<q/>'))", "<P><q/></P>"},
        {"SELECT XMLFOREST('1' AS a, NULL AS \"b\")", "<A>1</A><b></b>"},
        {"SELECT CAST(XMLELEMENT(e, 'a<b') AS XML)", "E17107"},
        {"SELECT EXTRACTVALUE(CAST(XMLELEMENT(e, XMLFOREST(2 AS n)) AS XML), '/E/N')", "2"},
    };
    TABLE(cases);
    // Group 1 has a NULL between two values, group 2 has nothing but a NULL, and group 3 has no
    // rows.
    ASSERT_EQ(run(dba, "CREATE TABLE xa(g INTEGER, s VARCHAR(20))"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xa VALUES(1, '<i>1</i>')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xa VALUES(1, NULL)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xa VALUES(1, '<i>2</i>')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO xa VALUES(2, NULL)"), "");
    // Run directly instead of through run(), because the warning is read from the result itself.
    DBLkResult* res = dl_direct_execute(dba, "SELECT XMLAGG(s) FROM xa WHERE g = 1");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    Record* row = dl_next_record(res);
    ASSERT_NE(row, nullptr);
    LMVar* c = &rec_cells(row)[0];
    EXPECT_EQ(std::string(var_data(c), c->len), "<i>1</i><i>2</i>");
    while (dl_next_record(res)) {
    }
    // Checked after the rows are read to the end. The NULL in group 1 is skipped, not treated as
    // an error, and the warning is what tells the client.
    ASSERT_NE(res->warn_text, nullptr);
    EXPECT_NE(std::string(res->warn_text).find("17091"), std::string::npos) << res->warn_text;
    // A group of NULLs alone and a group without rows both give NULL, not an empty document.
    EXPECT_EQ(run(dba, "SELECT XMLAGG(s) FROM xa WHERE g = 2"), "-");
    EXPECT_EQ(run(dba, "SELECT XMLAGG(s) FROM xa WHERE g = 3"), "-");
    EXPECT_EQ(rows("SELECT g, XMLAGG(s) FROM xa GROUP BY g ORDER BY g"), "1,<i>1</i><i>2</i>|2,-");
}

}  // namespace
