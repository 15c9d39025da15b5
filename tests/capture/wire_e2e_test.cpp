// Change capture on a server of its own, over the wire and through the
// system package LM_CAPTURE: what suppression leaves out, names and values
// that replay as data, how a waiting poll ends, a restart and a crash of the
// server, and a registration that meets a busy table. The whole SYSTEM
// database is registered once; every test uses tables of its own and the
// suite's subscriber S1, whose position is never saved (each poll reads
// from the start). The change-log files are read with the independent
// reader of dmf_files.h.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "tests/capture/dmf_files.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

const char* const INI = "modify_log_parti_num = 2;\nmodify_log_pice_len = 10;\nlog_supplement = true;";
enum { PARTIS = 2, SYSTEM_DB = 1 };

// One polled record: the columns a test looks at.
struct Polled {
    int action = 0;
    int obj = 0;
    int fno = 0;
    long long fpos = 0;
    std::string sql, undo;
};

struct PollOut {
    std::string error;  // "E<code>", or empty
    std::vector<Polled> recs;
};

// Reads a poll's reply: every message up to "K"; rows by the description.
PollOut read_poll(const std::vector<WireMsg>& reply) {
    PollOut p;
    std::string e = wire_error(reply);
    if (!e.empty()) p.error = e.substr(1, e.find(']') == std::string::npos ? std::string::npos : e.find(']') - 1);
    const WireMsg* descr = nullptr;
    for (const WireMsg& m : reply) {
        if (m.tag == 'A' && !descr) descr = &m;
        if (m.tag != 'R' || !descr) continue;
        std::vector<std::string> v = wire_row(m, *descr);
        if (v.size() != 15) continue;
        Polled r;
        r.action = atoi(v[1].c_str());
        r.obj = atoi(v[5].c_str());
        r.fno = atoi(v[8].c_str());
        r.fpos = atoll(v[9].c_str());
        r.sql = v[13];
        r.undo = v[14];
        p.recs.push_back(r);
    }
    return p;
}

class CaptureWireE2E : public testing::Test {
  protected:
    static TestServer* srv;
    static RDBC* dba;
    static bool up;

    static RDBC* connect(bool auto_commit = true) {
        return dl_login("127.0.0.1", (short)srv->port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                        auto_commit, true);
    }
    static void SetUpTestSuite() {
        setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
        srv = new TestServer;
        ASSERT_NO_FATAL_FAILURE(srv->make("e2e_capwire_", INI));
        srv->from_template = true;
        ASSERT_TRUE(srv->start()) << srv->out();
        dba = connect();
        ASSERT_NE(dba, nullptr);
        ASSERT_EQ(run(dba, "BEGIN LM_CAPTURE.CREATE_MODIFY_SOURCE(NULL, NULL); END;"), "");
        ASSERT_EQ(run(dba, "BEGIN LM_CAPTURE.CREATE_SUBSCRIBER('S1', 'SYSDBA'); END;"), "");
        up = true;
    }
    static void TearDownTestSuite() {
        if (dba) dl_close(dba);
        dba = nullptr;
        srv->remove();
        delete srv;
        srv = nullptr;
        unsetenv("LUMO_SYSDBA_PASSWORD");
    }
    void SetUp() override { ASSERT_TRUE(up); }

    // Restarts the server (after a stop or a kill) and logs in again.
    static void restart() {
        if (dba) dl_close(dba);
        dba = nullptr;
        ASSERT_TRUE(srv->start()) << srv->out();
        dba = connect();
        ASSERT_NE(dba, nullptr);
    }
    // Sets a lumo.ini key for the next start.
    static void set_ini(const std::string& key, const std::string& value) {
        std::string path = srv->root + "/SETUP/lumo.ini", text = read_file(path, "");
        size_t at = text.find(key + " ");
        if (at == std::string::npos) at = text.find(key + "=");
        if (at == std::string::npos) {
            text += key + " = " + value + ";\r\n";
        } else {
            size_t end = text.find(';', at);
            text.replace(at, end - at, key + " = " + value);
        }
        write_file(path, text);
    }
    static int table_id(const char* name) {
        return atoi(run(dba, std::string("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '") + name + "'").c_str());
    }
    // Every record of every partition, from the start, after a flush.
    static std::vector<Polled> all_records(RDBC* r = nullptr) {
        r = r ? r : dba;
        EXPECT_EQ(run(r, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "T");
        std::vector<Polled> out;
        for (int p = 0; p < PARTIS; p++) {
            PollOut o = read_poll(wire_call(
                r, "BEGIN LM_CAPTURE.POLL_MODIFY_DATA('S1', " + std::to_string(p) + ", NULL, 1000000000); END;"));
            EXPECT_EQ(o.error, "") << "partition " << p;
            out.insert(out.end(), o.recs.begin(), o.recs.end());
        }
        return out;
    }
    static std::string modi_dir() { return srv->root + "/LHOME/LMODI"; }
};
TestServer* CaptureWireE2E::srv = nullptr;
RDBC* CaptureWireE2E::dba = nullptr;
bool CaptureWireE2E::up = false;

// Row records (actions 1 to 3) of one table whose SQL holds a text.
int rows_with(const std::vector<Polled>& recs, int obj, const std::string& text) {
    int n = 0;
    for (const Polled& r : recs) n += r.action >= 1 && r.action <= 3 && r.obj == obj && r.sql.find(text) != std::string::npos;
    return n;
}

// A session with DISABLE_BINLOG on sends no row change, and its DDL about a
// table only as "load meta"; a trigger's own changes are captured at the
// default trigger_modify_log_level and not at level 0, while the statement
// that fired the trigger always is.
TEST_F(CaptureWireE2E, SuppressedChangesAreNotCaptured) {
    for (const char* s : {"CREATE TABLE SP (ID INT PRIMARY KEY, V VARCHAR(20))",
                          "CREATE TABLE TG (ID INT PRIMARY KEY, V VARCHAR(20))",
                          "CREATE TABLE TG_LOG (ID INT PRIMARY KEY, V VARCHAR(20))",
                          "CREATE TRIGGER TG_INS AFTER INSERT ON TG FOR EACH ROW BEGIN "
                          "INSERT INTO TG_LOG VALUES (NEW.ID, NEW.V || '-log'); END;"})
        ASSERT_EQ(run(dba, s), "") << s;
    RDBC* quiet = connect();
    ASSERT_NE(quiet, nullptr);
    ASSERT_EQ(run(quiet, "SET DISABLE_BINLOG TO TRUE"), "");
    for (const char* s : {"INSERT INTO SP VALUES (1, 'quiet-ins')", "INSERT INTO SP VALUES (2, 'quiet-upd')",
                          "UPDATE SP SET V = 'quiet-upd2' WHERE ID = 2", "DELETE FROM SP WHERE ID = 1",
                          "CREATE TABLE SP_QUIET (ID INT)", "INSERT INTO TG VALUES (3, 'quiet-trig')"})
        ASSERT_EQ(run(quiet, s), "") << s;
    ASSERT_EQ(run(quiet, "SET DISABLE_BINLOG TO FALSE"), "");
    ASSERT_EQ(run(quiet, "INSERT INTO SP VALUES (4, 'loud-ins')"), "");
    dl_close(quiet);
    ASSERT_EQ(run(dba, "INSERT INTO TG VALUES (5, 'level1')"), "");

    // At level 0 the trigger's insert into TG_LOG is left out.
    srv->stop();
    set_ini("trigger_modify_log_level", "0");
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(run(dba, "INSERT INTO TG VALUES (6, 'level0')"), "");
    ASSERT_EQ(run(dba, "SELECT V FROM TG_LOG WHERE ID = 6"), "level0-log");  // the trigger ran

    std::vector<Polled> recs = all_records();
    int sp = table_id("SP"), tg = table_id("TG"), log = table_id("TG_LOG");
    struct Case {
        const char* what;
        int obj;
        const char* text;
        int rows;
    } cases[] = {
        {"insert with DISABLE_BINLOG", sp, "quiet-ins", 0},
        {"update with DISABLE_BINLOG", sp, "quiet-upd", 0},
        {"insert after DISABLE_BINLOG is off", sp, "loud-ins", 1},
        {"every change of SP: that insert only", sp, "", 1},
        {"trigger with DISABLE_BINLOG", tg, "quiet-trig", 0},
        {"its trigger's row with DISABLE_BINLOG", log, "quiet-trig-log", 0},
        {"statement firing a trigger, level 1", tg, "level1", 1},
        {"trigger's row, level 1", log, "level1-log", 1},
        {"statement firing a trigger, level 0", tg, "level0", 1},
        {"trigger's row, level 0", log, "level0-log", 0},
        {"every change of TG_LOG: the one at level 1", log, "", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(rows_with(recs, c.obj, c.text), c.rows) << c.what;
    // The quiet session's CREATE TABLE reached the log as "load meta" only.
    int quiet_tab = table_id("SP_QUIET"), meta = 0;
    for (const Polled& r : recs) {
        if (r.obj != quiet_tab) continue;
        EXPECT_EQ(r.sql.find("CREATE TABLE"), std::string::npos) << r.sql;
        meta += r.sql.find("load meta") != std::string::npos;
    }
    EXPECT_EQ(meta, PARTIS);

    srv->stop();
    set_ini("trigger_modify_log_level", "1");
    ASSERT_NO_FATAL_FAILURE(restart());
}

// A table named a"b and a value made to end the statement: the polled SQL
// of the insert, the update and the delete, run again on the emptied table,
// gives the same rows, and the undo of the delete gives the row back; the
// table the value names is still there.
TEST_F(CaptureWireE2E, NamesAndValuesReplayThroughAPoll) {
    const std::string v1 = "'); DROP TABLE T; --", v2 = "x\" || '; DELETE FROM T; --";
    auto lit = [](std::string s) {
        for (size_t at = 0; (at = s.find('\'', at)) != std::string::npos; at += 2) s.insert(at, 1, '\'');
        return "'" + s + "'";
    };
    for (const std::string& s :
         {std::string("CREATE TABLE T (ID INT)"), std::string("INSERT INTO T VALUES (1)"),
          std::string("CREATE TABLE \"a\"\"b\" (ID INT PRIMARY KEY, \"v\"\"w\" VARCHAR(60))"),
          "INSERT INTO \"a\"\"b\" VALUES (1, " + lit(v1) + ")",
          "UPDATE \"a\"\"b\" SET \"v\"\"w\" = " + lit(v2) + " WHERE ID = 1", std::string("DELETE FROM \"a\"\"b\"")})
        ASSERT_EQ(run(dba, s), "") << s;
    int obj = table_id("a\"b");
    ASSERT_GT(obj, 0);
    std::vector<Polled> mine;
    for (const Polled& r : all_records())
        if (r.obj == obj && r.action >= 1 && r.action <= 3) mine.push_back(r);
    ASSERT_EQ(mine.size(), 3u);
    struct Step {
        int action;  // of the record
        bool undo;   // its undo text instead of its text
        const char* value;  // the row afterwards, "" none
    } steps[] = {
        {1, false, v1.c_str()},
        {2, false, v2.c_str()},
        {3, false, ""},
        {3, true, v2.c_str()},
    };
    for (size_t i = 0; i < 4; i++) {
        const Polled& r = mine[i < 3 ? i : 2];
        const std::string& sql = steps[i].undo ? r.undo : r.sql;
        EXPECT_EQ(r.action, steps[i].action);
        EXPECT_NE(sql.find("\"a\"\"b\""), std::string::npos) << sql;
        ASSERT_EQ(run(dba, sql), "") << sql;
        EXPECT_EQ(run(dba, "SELECT \"v\"\"w\" FROM \"a\"\"b\" WHERE ID = 1"), steps[i].value) << sql;
        EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM T"), "1") << sql;
    }
}

// A rollback to a savepoint drops the changes made since it from the
// change log, nested levels included; the changes before it and after the
// rollback are captured at commit.
TEST_F(CaptureWireE2E, ARollbackToASavepointDropsItsChanges) {
    ASSERT_EQ(run(dba, "CREATE TABLE SVP (ID INT PRIMARY KEY, V VARCHAR(20))"), "");
    RDBC* tx = connect(false);
    ASSERT_NE(tx, nullptr);
    for (const char* s : {"INSERT INTO SVP VALUES (1, 'sp-before')", "SAVEPOINT A",
                          "INSERT INTO SVP VALUES (2, 'sp-gone-a')", "UPDATE SVP SET V = 'sp-gone-upd' WHERE ID = 1",
                          "SAVEPOINT B", "INSERT INTO SVP VALUES (3, 'sp-gone-b')", "ROLLBACK TO SAVEPOINT A",
                          "INSERT INTO SVP VALUES (4, 'sp-after')", "SAVEPOINT C",
                          "INSERT INTO SVP VALUES (5, 'sp-gone-c')", "ROLLBACK TO SAVEPOINT C", "COMMIT"})
        ASSERT_EQ(run(tx, s), "") << s;
    dl_close(tx);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SVP"), "2");
    std::vector<Polled> recs = all_records();
    int obj = table_id("SVP");
    struct Case {
        const char* text;
        int rows;
    } cases[] = {{"sp-before", 1}, {"sp-gone-a", 0}, {"sp-gone-upd", 0}, {"sp-gone-b", 0},
                 {"sp-after", 1},  {"sp-gone-c", 0}, {"", 2}};
    for (const Case& c : cases) EXPECT_EQ(rows_with(recs, obj, c.text), c.rows) << c.text;
}

// In a GBK database the names and texts of the items are GBK: the table's
// name in a row item, and the statement, its schema prefix and the object
// block's names in a DDL item, sent by a UTF-8 client; a poll gives the
// client its SQL in the client's set.
TEST_F(CaptureWireE2E, NamesAndTextsTakeTheDatabasesCharacterSet) {
    ASSERT_EQ(run(dba, "CREATE DATABASE CAP_GBK CHARACTER SET gbk"), "");
    int db = atoi(run(dba, "SELECT DB_ID FROM SYS_DATABASES WHERE DB_NAME = 'CAP_GBK'").c_str());
    ASSERT_GT(db, SYSTEM_DB);
    RDBC* g = dl_login("127.0.0.1", (short)srv->port, "CAP_GBK", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                       true, true);
    ASSERT_NE(g, nullptr);
    const std::string zh_utf8 = "\xE4\xB8\xAD", zh_gbk = "\xD6\xD0";  // U+4E2D
    for (const std::string& s : {std::string("BEGIN LM_CAPTURE.CREATE_MODIFY_SOURCE(NULL, NULL); END;"),
                                 "CREATE TABLE \"" + zh_utf8 + "T\" (\"" + zh_utf8 + "C\" INT PRIMARY KEY, V VARCHAR(10))",
                                 "INSERT INTO \"" + zh_utf8 + "T\" VALUES (7, '" + zh_utf8 + "v')"})
        ASSERT_EQ(run(g, s), "") << s;
    EXPECT_EQ(run(g, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "T");
    // Polled by the UTF-8 client, the insert's SQL names the table and
    // gives the value as they were written.
    ASSERT_EQ(run(g, "BEGIN LM_CAPTURE.CREATE_SUBSCRIBER('SG', 'SYSDBA'); END;"), "");
    std::string polled;
    for (int p = 0; p < PARTIS; p++) {
        PollOut o = read_poll(wire_call(
            g, "BEGIN LM_CAPTURE.POLL_MODIFY_DATA('SG', " + std::to_string(p) + ", NULL, 1000000000); END;"));
        EXPECT_EQ(o.error, "") << "partition " << p;
        for (const Polled& r : o.recs)
            if (r.action == 1) polled += r.sql;
    }
    EXPECT_NE(polled.find("\"" + zh_utf8 + "T\""), std::string::npos) << polled;
    EXPECT_NE(polled.find("'" + zh_utf8 + "v'"), std::string::npos) << polled;
    dl_close(g);
    int ddl = 0, rows = 0;
    for (int p = 0; p < PARTIS; p++)
        for (const dmf::Rec& r : dmf::read_file(dmf::data_path(modi_dir(), db, (unsigned)p, 0)).recs) {
            if (r.action == 8 && r.data.find("CREATE TABLE") != std::string::npos) {
                ddl++;
                std::string text = dmf::text_of(r);
                EXPECT_NE(text.find("SET SCHEMA TO \"SYSDBA\";CREATE TABLE \"" + zh_gbk + "T\" (\"" + zh_gbk + "C\""),
                          std::string::npos)
                    << text;
                std::string block = r.data.substr(4 + text.size());
                EXPECT_NE(block.find(zh_gbk + "T"), std::string::npos);
                EXPECT_NE(block.find(zh_gbk + "C"), std::string::npos);
                EXPECT_EQ(r.data.find(zh_utf8), std::string::npos);
            }
            if (r.action == 1) {
                rows++;
                EXPECT_NE(r.data.find("SYSDBA." + zh_gbk + "T"), std::string::npos);
                EXPECT_EQ(r.data.find(zh_utf8), std::string::npos);
            }
        }
    EXPECT_EQ(ddl, PARTIS);
    EXPECT_EQ(rows, 1);
}

// A poll without a budget waits at the end of the log: a "." from the
// client ends it normally and the session goes on; a client that closes
// its connection ends it too, and the server goes on. Every read of the
// waiting client has a deadline (the socket's receive time-out).
TEST_F(CaptureWireE2E, AWaitingPollEndsOnADotOrAClosedConnection) {
    ASSERT_EQ(run(dba, "CREATE TABLE W (ID INT PRIMARY KEY)"), "");
    ASSERT_EQ(run(dba, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "T");
    std::string req = wire_request("BEGIN LM_CAPTURE.POLL_MODIFY_DATA('S1', 0, NULL, 0); END;", {});
    auto sessions = [] { return atoi(run(dba, "SELECT COUNT(*) FROM SYS_SESSIONS").c_str()); };
    int alone = sessions();
    for (bool dot : {true, false}) {
        SCOPED_TRACE(dot ? "a dot" : "a closed connection");
        RDBC* r = connect();
        ASSERT_NE(r, nullptr);
        timeval tv{30, 0};
        setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        r->send(r, req.data(), (int)req.size());
        r->flush(r);
        EXPECT_EQ(sessions(), alone + 1);
        try {
            // The description comes first: the poll has begun.
            char tag = 0;
            r->read(r, &tag, 1);
            ASSERT_EQ(tag, 'A');
            if (dot) {
                r->send(r, ".", 1);
                r->flush(r);
                std::vector<WireMsg> rest = wire_reply(r, tag);
                EXPECT_EQ(wire_error(rest), "");
                EXPECT_GT(wire_count(rest, 'R'), 0);  // what the log held was sent before the wait
                EXPECT_EQ(rest.back().tag, 'K') << wire_tags(rest);
                EXPECT_EQ(run(r, "SELECT 7 FROM DUAL"), "7");
                dl_close(r);
            } else {
                shutdown(r->sock, SHUT_RDWR);
                ::close(r->sock);
                r->sock = 0;
                dl_close(r);
            }
        } catch (LMEx&) {
            clear_thd_error();
            ADD_FAILURE() << "no reply within 30 s";
            dl_close(r);
        }
        bool gone = false;
        for (int i = 0; i < 300 && !gone; i++) {
            gone = sessions() == alone;
            if (!gone) usleep(100000);
        }
        EXPECT_TRUE(gone) << "the poll's session did not end";
    }
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM W"), "0");
}

// The data files of the SYSTEM database in a partition, by file number.
std::vector<unsigned> file_numbers(const std::string& dir, unsigned parti) {
    std::vector<unsigned> out;
    char prefix[32];
    snprintf(prefix, sizeof prefix, "DB_%08X_", parti);
    DIR* d = opendir((dir + "/DB00000001").c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind(prefix, 0) == 0 && n.size() == 24) out.push_back((unsigned)strtoul(n.substr(12, 8).c_str(), nullptr, 16));
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// A server that runs alone continues each partition's last file after a
// restart: what is written afterwards follows the earlier records in the
// same file, with no end-of-file marker between them, and a subscriber's
// saved position leads to exactly the new records.
TEST_F(CaptureWireE2E, ARestartContinuesTheLastFile) {
    ASSERT_EQ(run(dba, "CREATE TABLE RS (ID INT PRIMARY KEY, V VARCHAR(20))"), "");
    ASSERT_EQ(run(dba, "INSERT INTO RS VALUES (1, 'before')"), "");
    ASSERT_EQ(run(dba, "BEGIN LM_CAPTURE.CREATE_SUBSCRIBER('S_RS', 'SYSDBA'); END;"), "");
    ASSERT_EQ(run(dba, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "T");
    auto poll_saved = [](int parti) {
        return read_poll(wire_call(dba, "BEGIN LM_CAPTURE.POLL_MODIFY_DATA('S_RS', " + std::to_string(parti) +
                                            ", NULL, 1000000000, 1); END;"));
    };
    unsigned last[PARTIS];
    dmf::File before[PARTIS];
    for (int p = 0; p < PARTIS; p++) {
        ASSERT_EQ(poll_saved(p).error, "");
        std::vector<unsigned> fnos = file_numbers(modi_dir(), (unsigned)p);
        ASSERT_FALSE(fnos.empty());
        last[p] = fnos.back();
        before[p] = dmf::read_file(dmf::data_path(modi_dir(), SYSTEM_DB, (unsigned)p, last[p]));
        ASSERT_FALSE(before[p].ended);
        ASSERT_FALSE(before[p].recs.empty());
    }
    srv->stop();
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(run(dba, "INSERT INTO RS VALUES (2, 'after')"), "");
    ASSERT_EQ(run(dba, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "T");
    int after = 0, obj = table_id("RS");
    for (int p = 0; p < PARTIS; p++) {
        SCOPED_TRACE("partition " + std::to_string(p));
        EXPECT_EQ(file_numbers(modi_dir(), (unsigned)p).back(), last[p]);
        dmf::File f = dmf::read_file(dmf::data_path(modi_dir(), SYSTEM_DB, (unsigned)p, last[p]));
        EXPECT_FALSE(f.ended);
        EXPECT_EQ(f.torn, 0u);
        ASSERT_GE(f.recs.size(), before[p].recs.size());
        for (size_t i = 0; i < f.recs.size(); i++) {
            EXPECT_EQ(f.recs[i].fpos, f.recs[i].at) << i;
            EXPECT_EQ(f.recs[i].fno, (int32_t)last[p]) << i;
        }
        // The saved position leads past the old records to the new ones.
        PollOut o = poll_saved(p);
        ASSERT_EQ(o.error, "");
        for (const Polled& r : o.recs) {
            EXPECT_EQ(r.fno, (int)last[p]);
            EXPECT_GE(r.fpos, (long long)before[p].size);
            EXPECT_EQ(r.sql.find("'before'"), std::string::npos) << r.sql;
        }
        after += rows_with(o.recs, obj, "'after'");
    }
    EXPECT_EQ(after, 1);
    ASSERT_EQ(run(dba, "BEGIN LM_CAPTURE.DROP_SUBSCRIBER('S_RS', 'SYSDBA'); END;"), "");
}

// Runs sql on session r on another thread; "lost" when the connection
// failed (the server was killed).
std::future<std::string> later(RDBC* r, const std::string& sql) {
    return std::async(std::launch::async, [r, sql] {
        lm_test_attach_thread(1);  // the client library allocates in the thread's context
        std::string got;
        try {
            got = run(r, sql);
        } catch (...) {
            clear_thd_error();
            got = "lost";
        }
        lm_test_detach_thread();
        return got;
    });
}

// Registering a table whose lock another session holds ends after
// ddl_timeout with 874, leaving the table unregistered; once the lock is
// gone the registration goes through. Registering a source and creating a
// subscriber in one transaction works in that order only: the subscriber's
// id is taken in a transaction of its own from the database row that the
// registration changed, which that transaction cannot wait for (14001);
// the failed statement leaves the capture as it was.
TEST_F(CaptureWireE2E, RegistrationLocks) {
    ASSERT_EQ(run(dba, "CREATE TABLE LK (ID INT)"), "");
    RDBC* holder = connect(false);
    RDBC* other = connect();
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(run(holder, "LOCK TABLE LK IN EXCLUSIVE MODE"), "");
    std::future<std::string> reg = later(other, "BEGIN LM_CAPTURE.CREATE_MODIFY_SOURCE('SYSDBA', 'LK'); END;");
    if (reg.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        run(holder, "ROLLBACK");  // lets the registration end
        ADD_FAILURE() << "the registration waited for the lock past its time-out";
    }
    EXPECT_EQ(reg.get(), "E14011");
    EXPECT_NE(run(dba, "SELECT REG_MODIFY FROM SYS_TABLES WHERE TABLE_NAME = 'LK'"), "T");
    ASSERT_EQ(run(holder, "ROLLBACK"), "");
    EXPECT_EQ(run(other, "BEGIN LM_CAPTURE.CREATE_MODIFY_SOURCE('SYSDBA', 'LK'); END;"), "");
    EXPECT_EQ(run(dba, "SELECT REG_MODIFY FROM SYS_TABLES WHERE TABLE_NAME = 'LK'"), "T");
    dl_close(holder);
    dl_close(other);

    ASSERT_EQ(run(dba, "CREATE TABLE RG (ID INT PRIMARY KEY, V VARCHAR(20))"), "");
    struct Case {
        const char* block;
        const char* expect;
    } cases[] = {
        {"BEGIN LM_CAPTURE.CREATE_SUBSCRIBER('S_RG1', 'SYSDBA'); LM_CAPTURE.DROP_MODIFY_SOURCE(NULL, NULL); "
         "LM_CAPTURE.CREATE_MODIFY_SOURCE(NULL, NULL); END;", ""},
        {"BEGIN LM_CAPTURE.DROP_MODIFY_SOURCE(NULL, NULL); LM_CAPTURE.CREATE_SUBSCRIBER('S_RG2', 'SYSDBA'); END;",
         "E14001"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(dba, c.block), c.expect) << c.block;
    EXPECT_EQ(run(dba, "SELECT REG_MODIFY FROM SYS_DATABASES"), "T");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_SUBSCRIBERS WHERE SUBS_NAME LIKE 'S_RG%'"), "1");
    ASSERT_EQ(run(dba, "INSERT INTO RG VALUES (1, 'still-captured')"), "");
    EXPECT_EQ(rows_with(all_records(), table_id("RG"), "still-captured"), 1);
    ASSERT_EQ(run(dba, "BEGIN LM_CAPTURE.DROP_SUBSCRIBER('S_RG1', 'SYSDBA'); END;"), "");
}

// A server killed while its writers append records starts again with a
// clean tail in every partition (a torn last record is cut off at open): each file the independent reader walks is
// whole records (the last ones possibly ended by a marker), every poll
// reads to the end without error, and what is written after the restart
// follows. Runs last: it kills the suite's server.
TEST_F(CaptureWireE2E, ZKillDuringWritesLeavesACleanTail) {
    // The table is on disk before the kill (a commit that is not strict
    // returns before its redo is, and the kill would take the table along).
    ASSERT_EQ(run(dba, "SET STRICT_COMMIT TO TRUE"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE CR (ID INT PRIMARY KEY, V VARCHAR(8000))"), "");
    ASSERT_EQ(run(dba, "SET STRICT_COMMIT TO FALSE"), "");
    RDBC* w = connect();
    ASSERT_NE(w, nullptr);
    std::atomic<int> done{0};
    auto writer = std::async(std::launch::async, [w, &done] {
        lm_test_attach_thread(1);
        std::string big(7000, 'c');
        try {
            for (int i = 1; i < 100000; i++) {
                if (run(w, "INSERT INTO CR VALUES (" + std::to_string(i) + ", '" + big + "')") != "") break;
                done++;
            }
        } catch (...) {
            clear_thd_error();
        }
        lm_test_detach_thread();
    });
    for (int i = 0; i < 600 && done < 50; i++) usleep(50000);
    ASSERT_GE(done.load(), 50) << "the writer made no progress";
    ASSERT_EQ(kill(srv->pid, SIGKILL), 0);
    int st = 0;
    ASSERT_EQ(waitpid(srv->pid, &st, 0), srv->pid);
    srv->pid = -1;
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    dl_close(w);
    int sent = done.load();
    // Whether or not the kill cut a write short, partition 0's last file
    // gets the torn record such a write leaves: a whole header and part of
    // its data.
    std::vector<unsigned> fnos0 = file_numbers(modi_dir(), 0);
    ASSERT_FALSE(fnos0.empty());
    std::string last0 = dmf::data_path(modi_dir(), SYSTEM_DB, 0, fnos0.back());
    dmf::File f0 = dmf::read_file(last0);
    ASSERT_FALSE(f0.recs.empty());
    std::string whole = read_file(last0, "");
    const dmf::Rec& tail = f0.recs.back();
    ASSERT_GT(tail.dat_len, 1);
    write_file(last0, whole + whole.substr(tail.at, 60 + (size_t)tail.dat_len / 2));

    ASSERT_NO_FATAL_FAILURE(restart());
    for (unsigned p = 0; p < PARTIS; p++) {
        std::vector<unsigned> fnos = file_numbers(modi_dir(), p);
        for (unsigned fno : fnos) {
            SCOPED_TRACE("partition " + std::to_string(p) + " file " + std::to_string(fno));
            dmf::File f = dmf::read_file(dmf::data_path(modi_dir(), SYSTEM_DB, p, fno));
            EXPECT_EQ(f.torn, 0u);
            EXPECT_EQ(f.after_marker, 0u);
            EXPECT_EQ(f.ended, fno != fnos.back());
            for (const dmf::Rec& r : f.recs) {
                EXPECT_EQ(r.fpos, r.at);
                EXPECT_EQ(r.fno, (int32_t)fno);
            }
        }
    }
    ASSERT_EQ(run(dba, "INSERT INTO CR VALUES (0, 'after-crash')"), "");
    std::vector<Polled> recs = all_records();
    int obj = table_id("CR"), rows = 0;
    for (const Polled& r : recs) rows += r.obj == obj && r.action == 1;
    EXPECT_EQ(rows_with(recs, obj, "'after-crash'"), 1);
    EXPECT_LE(rows, sent + 2);  // at most the one in flight at the kill besides
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM CR WHERE ID = 0"), "1");
}

}  // namespace
