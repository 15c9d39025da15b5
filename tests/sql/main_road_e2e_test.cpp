// The main road against the real executable: the tables of
// tests/sql/main_road/setup.sql with every kind of constraint, 1,000 INSERTs,
// the queries of queries.sql run plain, with RESULT=CHAR, over "~tls~" and "~ssl~"
// (one expected table for all four), the changes and errors of changes.sql,
// all through the SQL runner over the client library, each output equal to
// its checked-in expected file. Then two sessions through the client library:
// COMMIT and ROLLBACK seen from the other session, uncommitted rows invisible,
// a writer waiting for a row lock until the holder commits, a deadlock ending
// one of the two transactions with 14001, GUEST refused with 18012, and an
// auto-committed statement kept when a later one fails.
// LM_UPDATE_GOLDEN=1 rewrites the expected files from this run.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "links/native.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

const char* const kPassword = "Main_road1";

std::string road_file(const std::string& name) {
    return std::string(getenv("LM_SOURCE_DIR")) + "/tests/sql/main_road/" + name;
}

void check_expected(const std::string& name, const std::string& got) {
    if (getenv("LM_UPDATE_GOLDEN")) write_file(road_file(name), got, 0644);
    EXPECT_EQ(read_file(road_file(name)), got) << name << " differs from the expected tables";
}

// The 1,000 employees: a fixed formula, so the expected tables hold.
std::string employee_inserts() {
    std::string s;
    for (int i = 1; i <= 1000; i++) {
        char b[160];
        int cents = 25 * (i % 4);
        if (i % 10 == 0)
            snprintf(b, sizeof b, "INSERT INTO EMP VALUES (%d, 'E%d', %d, %d.%02d, NULL);\n", i, i, i % 3 + 1,
                     i * 37 % 1000, cents);
        else
            snprintf(b, sizeof b, "INSERT INTO EMP VALUES (%d, 'E%d', %d, %d.%02d, %d);\n", i, i, i % 3 + 1,
                     i * 37 % 1000, cents, i % 7);
        s += b;
    }
    return s;
}

int err_code(const DBLkResult* r) {
    if (r->ok || !r->err_text || strncmp(r->err_text, "[E", 2) != 0) return 0;
    return atoi(r->err_text + 2);
}

// A session of the fixture's, closed at the tear-down.
struct Session {
    RDBC* r = nullptr;
    explicit Session(RDBC* session) : r(session) {}
    // 0 when the statement ran, else its error code.
    int run(const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (res->kind == DL_KIND_ROWS && res->ok)
            while (dl_next_record(res)) {
            }
        return err_code(res);
    }
    // The first column of the first row as an integer (-1 on an error).
    int64_t value(const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        int64_t v = -1;
        if (!res->ok || res->kind != DL_KIND_ROWS) return v;
        int t = dl_get_col_typeid(res, 0);
        for (Record* rec; (rec = dl_next_record(res));) {
            LMVar* c = &rec_cells(rec)[0];
            if (v == -1 && !var_is_null(c)) v = t == 6 ? c->value.i8 : c->value.i4;
        }
        return v;
    }
};

// Runs one statement on its own thread (with a thread control block of its
// own), so that a test can see whether it waits.
struct Async {
    std::atomic<bool> done{false};
    int code = -1;
    std::thread t;
    void start(Session* s, std::string sql) {
        t = std::thread([this, s, sql] {
            lm_test_attach_thread(9);
            try {
                code = s->run(sql);
            } catch (const LMEx&) {
                clear_thd_error();
                code = -2;
            }
            lm_test_detach_thread();
            done = true;
        });
    }
    // Waits (bounded) for the statement to end; false when it did not.
    bool wait(int ms = 30000) {
        for (int waited = 0; waited < ms && !done; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) t.join();
        return done;
    }
    // A statement still running after a failed wait can never be joined:
    // the test ends the program rather than hang.
    ~Async() {
        if (t.joinable() && !wait()) {
            fprintf(stderr, "a statement never ended\n");
            abort();
        }
    }
};

class MainRoad : public ServerTest {
  protected:
    std::string certs;
    MainRoad() : ServerTest("e2e_road_", kPassword) {}
    void TearDown() override {
        ServerTest::TearDown();
        if (!certs.empty()) (void)!system(("rm -rf '" + certs + "'").c_str());
        unsetenv("LUMO_PASSWORD");
    }
};

TEST_F(MainRoad, ScriptsTwoSessionsAndErrors) {
    certs = make_test_certs();
    ASSERT_FALSE(certs.empty());
    setenv("LUMO_PASSWORD", kPassword, 1);
    make();
    ASSERT_EQ(mkdir((srv.root + "/BIN/tls").c_str(), 0700), 0);
    for (const char* f : {"cacert.pem", "crl.pem", "database.crt", "database.key"})
        write_file(srv.root + "/BIN/tls/" + f, read_file(certs + "/" + f));
    ASSERT_TRUE(srv.start()) << srv.out();
    std::string port = "-p " + std::to_string(srv.port);

    SqlRunOut r = run_sqlrun(port + " -x", read_file(road_file("setup.sql")));
    check_expected("setup.out", r.out);
    ASSERT_EQ(r.status, 0) << r.out;
    r = run_sqlrun(port, employee_inserts());
    std::string ones;
    for (int i = 0; i < 1000; i++) ones += "INSERT 1\n";
    ASSERT_EQ(r.out, ones);

    // One expected table for the typed values, the values sent as text and
    // the encrypted connections.
    const char* modes[] = {"", "-k RESULT=CHAR", "-e '~tls~' --ca '", "-e '~ssl~'"};
    for (const char* m : modes) {
        std::string args = port + " -x " + m;
        if (std::string(m).find("~tls~") != std::string::npos) args += certs + "/cacert.pem'";
        r = run_sqlrun(args, read_file(road_file("queries.sql")));
        check_expected("queries.out", r.out);
        EXPECT_EQ(r.status, 0) << m;
    }
    r = run_sqlrun(port + " -x", read_file(road_file("changes.sql")));
    check_expected("changes.out", r.out);
    EXPECT_EQ(r.status, 1) << "the errors make the status 1";

    // GUEST reads no table of SYSDBA's and its session goes on.
    r = run_sqlrun(port + " -u GUEST -w VISITORPAS",
                   "SELECT * FROM SYSDBA.EMP;\nINSERT INTO SYSDBA.ACC VALUES (9, 9);\nBEGIN;\nCOMMIT;\n");
    EXPECT_EQ(r.out, "ERROR [E18012 ERR_NO_AUTH] \xE6\x9D\x83\xE9\x99\x90\xE4\xB8\x8D\xE5\xA4\x9F\n"
                     "  in statement 1 (line 1): SELECT * FROM SYSDBA.EMP\n"
                     "ERROR [E18012 ERR_NO_AUTH] \xE6\x9D\x83\xE9\x99\x90\xE4\xB8\x8D\xE5\xA4\x9F\n"
                     "  in statement 2 (line 2): INSERT INTO SYSDBA.ACC VALUES (9, 9)\nOK\nOK\n");

    Session a(login()), b(login());
    ASSERT_TRUE(a.r && b.r);
    // Uncommitted rows stay invisible to the other session; ROLLBACK drops
    // them, COMMIT shows them.
    ASSERT_EQ(a.run("BEGIN"), 0);
    ASSERT_EQ(a.run("INSERT INTO ACC VALUES (3, 300)"), 0);
    EXPECT_EQ(a.value("SELECT COUNT(*) FROM ACC"), 3);
    EXPECT_EQ(b.value("SELECT COUNT(*) FROM ACC"), 2);
    ASSERT_EQ(a.run("ROLLBACK"), 0);
    EXPECT_EQ(b.value("SELECT COUNT(*) FROM ACC"), 2);
    ASSERT_EQ(a.run("BEGIN"), 0);
    ASSERT_EQ(a.run("INSERT INTO ACC VALUES (3, 300)"), 0);
    ASSERT_EQ(a.run("COMMIT"), 0);
    EXPECT_EQ(b.value("SELECT COUNT(*) FROM ACC"), 3);

    // A writer waits for the row lock and goes on once the holder commits.
    ASSERT_EQ(a.run("BEGIN"), 0);
    ASSERT_EQ(a.run("UPDATE ACC SET BAL = BAL + 1 WHERE ID = 1"), 0);
    {
        Async w;
        w.start(&b, "UPDATE ACC SET BAL = BAL + 10 WHERE ID = 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(w.done) << "the writer did not wait for the row lock";
        ASSERT_EQ(a.run("COMMIT"), 0);
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(w.code, 0);
    }
    EXPECT_EQ(a.value("SELECT BAL FROM ACC WHERE ID = 1"), 111);

    // Two transactions waiting for each other: one of them ends with 14001
    // and is rolled back whole; the other goes on and commits.
    ASSERT_EQ(a.run("BEGIN"), 0);
    ASSERT_EQ(b.run("BEGIN"), 0);
    ASSERT_EQ(a.run("UPDATE ACC SET BAL = BAL + 1000 WHERE ID = 1"), 0);
    ASSERT_EQ(b.run("UPDATE ACC SET BAL = BAL + 2000 WHERE ID = 2"), 0);
    {
        Async wa, wb;
        wa.start(&a, "UPDATE ACC SET BAL = BAL + 1000 WHERE ID = 2");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wb.start(&b, "UPDATE ACC SET BAL = BAL + 2000 WHERE ID = 1");
        ASSERT_TRUE(wa.wait(60000));
        ASSERT_TRUE(wb.wait(60000));
        EXPECT_EQ((wa.code == 14001) + (wb.code == 14001), 1) << wa.code << " " << wb.code;
        EXPECT_EQ(wa.code == 0 || wb.code == 0, true) << wa.code << " " << wb.code;
        bool a_won = wa.code == 0;
        Session& winner = a_won ? a : b;
        Session& victim = a_won ? b : a;
        ASSERT_EQ(winner.run("COMMIT"), 0);
        // The victim's session is usable and its transaction is gone.
        EXPECT_EQ(victim.run("ROLLBACK"), 0);
        int64_t plus = a_won ? 1000 : 2000;
        EXPECT_EQ(victim.value("SELECT BAL FROM ACC WHERE ID = 1"), 111 + plus);
        EXPECT_EQ(victim.value("SELECT BAL FROM ACC WHERE ID = 2"), 200 + plus);
    }

    // An auto-committed statement is committed at its end: a later failing
    // statement of the session does not take it back.
    ASSERT_EQ(a.run("INSERT INTO ACC VALUES (4, 400)"), 0);
    EXPECT_EQ(b.value("SELECT COUNT(*) FROM ACC WHERE ID = 4"), 1);
    EXPECT_EQ(a.run("INSERT INTO ACC VALUES (4, 401)"), 13001);
    EXPECT_EQ(b.value("SELECT BAL FROM ACC WHERE ID = 4"), 400);
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
