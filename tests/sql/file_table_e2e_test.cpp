// The log tables over the wire, against the real executable: they read back
// the rows the server wrote to its log files through the normal executor
// (filters, COUNT(*), ORDER BY), skip a malformed row and a row being
// written, never follow a link in place of a log file, and GUEST reads none
// of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

const char COL[] = "\x1f\t";
const char ROW[] = "\x1e\r\n";

class FileTableE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    FileTableE2E() : ServerTest("e2e_filetab_") { set_password("GUEST", "Guest_pass1"); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("reg_command = true;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    std::string log_path(const char* name) const { return srv.root + "/LMLOG/" + name; }
    // Bytes appended to a log file as if a writer had put them there.
    void append(const char* name, const std::string& bytes) const {
        FILE* f = fopen(log_path(name).c_str(), "ab");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // The rows of the event file written in the server's own layout.
    int event_rows() const {
        FILE* f = fopen(log_path("EVENT.LOG").c_str(), "rb");
        if (!f) return -1;
        std::string all;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
        fclose(f);
        int rows = 0;
        for (size_t at = 0; (at = all.find("\x1e\r\n", at)) != std::string::npos; at += 3) rows++;
        return rows;
    }
    void boot_events();
    void malformed_and_torn_rows();
    void links_and_missing_files();
    void logs_and_rights();
};

void FileTableE2E::boot_events() {
    int rows = event_rows();
    ASSERT_GT(rows, 0);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_EVENT_LOG"), std::to_string(rows));
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_ALL_EVENT_LOG"), std::to_string(rows));
    // The boot's steps, with their time and texts as written.
    EXPECT_NE(run(dba, "SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_TYPE = 'SYS_START'"), "0");
    EXPECT_EQ(run(dba, "SELECT EVENT_STR FROM SYS_EVENT_LOG WHERE EVENT_STR = 'Open all system tables...'"),
              "Open all system tables...");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_TIME IS NULL OR NODEID IS NULL"), "0");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_TIME > SYSDATE + 1 OR "
                       "EVENT_TIME < SYSDATE - 1"),
              "0");
    EXPECT_EQ(run(dba, "SELECT EVENT_TYPE FROM SYS_EVENT_LOG ORDER BY EVENT_TIME, EVENT_TYPE LIMIT 1").empty(),
              false);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM (SELECT DISTINCT EVENT_TYPE FROM SYS_EVENT_LOG) X WHERE "
                       "EVENT_TYPE = 'SYS_START'"),
              "1");
    // EXPLAIN names the scan and its table (it once read the file scan as
    // a stored table's scan and brought the server down).
    std::string plan;
    DBLkResult* res = dl_direct_execute(dba, "EXPLAIN SELECT * FROM SYS_EVENT_LOG WHERE NODEID > 0");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    for (Record* row; (row = dl_next_record(res));) {
        LMVar* c = &rec_cells(row)[0];
        plan += std::string(var_data(c), c->len);
    }
    EXPECT_NE(plan.find("TextScan"), std::string::npos) << plan;
    EXPECT_NE(plan.find("table=SYS_EVENT_LOG"), std::string::npos) << plan;
}

// Rows whose fields the columns refuse are skipped, the scan goes on; a row
// with fewer fields has NULLs; the last row without its separator is not
// read.
void FileTableE2E::malformed_and_torn_rows() {
    std::string good = std::string("7 ") + COL + "TEST_GOOD" + COL + "2026-01-02 03:04:05  " + COL + "DB1" + COL +
                       "OBJ" + COL + "good row" + ROW;
    std::string bad_time = std::string("7 ") + COL + "TEST_BAD" + COL + "2026-13-45 99:99:99" + COL + "DB1" + COL +
                           "OBJ" + COL + "bad time" + ROW;
    std::string bad_node = std::string("99999999999") + COL + "TEST_BAD" + COL + "2026-01-02 03:04:05" + COL +
                           "DB1" + COL + "OBJ" + COL + "node out of range" + ROW;
    std::string short_row = std::string("7") + COL + "TEST_SHORT" + ROW;
    std::string bare = std::string("\x1e\x1e\r") + ROW;  // separator bytes repeated before the separator
    std::string torn = std::string("7 ") + COL + "TEST_TORN" + COL + "2026-01-02 03:04:05";
    append("EVENT.LOG", good + bad_time + bad_node + short_row + bare + good + torn);

    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_TYPE = 'TEST_GOOD'"), "2");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_TYPE IN ('TEST_BAD', 'TEST_TORN')"), "0");
    EXPECT_EQ(run(dba, "SELECT EVENT_STR FROM SYS_EVENT_LOG WHERE EVENT_TYPE = 'TEST_GOOD' AND NODEID = 7 LIMIT 1"),
              "good row");
    EXPECT_EQ(run(dba, "SELECT DB_NAME FROM SYS_EVENT_LOG WHERE EVENT_TYPE = 'TEST_GOOD' LIMIT 1"), "DB1");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_TYPE = 'TEST_SHORT' AND NODEID = 7 AND "
                       "EVENT_TIME IS NULL AND EVENT_STR IS NULL"),
              "1");
    // The row of separator bytes alone reads as one row of one field.
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_TYPE IS NULL"), "1");
    // The torn row is read once its writer ends it.
    append("EVENT.LOG", std::string(COL) + "DB1" + COL + "OBJ" + COL + "now whole" + ROW);
    EXPECT_EQ(run(dba, "SELECT EVENT_STR FROM SYS_EVENT_LOG WHERE EVENT_TYPE = 'TEST_TORN'"), "now whole");
}

// A log file replaced by a symbolic link is not read through it, and a
// missing log file is an empty table.
void FileTableE2E::links_and_missing_files() {
    std::string slow = log_path("SLOWSQL.LOG");
    unlink(slow.c_str());
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_SLOWSQL_LOG"), "0");
    std::string other = srv.root + "/outside.txt";
    FILE* f = fopen(other.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string row = std::string("1") + COL + "2" + COL + "SOMEONE" + ROW;
    fwrite(row.data(), 1, row.size(), f);
    fclose(f);
    ASSERT_EQ(symlink(other.c_str(), slow.c_str()), 0);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_SLOWSQL_LOG"), "0");
    unlink(slow.c_str());
}

// The command and error logs read back what this test's statements wrote,
// the secret of a logged statement masked; GUEST reads none of the logs.
void FileTableE2E::logs_and_rights() {
    ASSERT_EQ(run(dba, "SELECT 12345 FROM DUAL"), "12345");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_COMMAND_LOG WHERE SQL_STR LIKE 'SELECT 12345%'"), "1");
    EXPECT_EQ(run(dba, "SELECT USER FROM SYS_COMMAND_LOG WHERE SQL_STR LIKE 'SELECT 12345%'"), "SYSDBA");
    // A refused USE leaves the session as it was; its password is masked in
    // both logs.
    ASSERT_EQ(run(dba, "USE SYSTEM PASSWORD='Wrong_pw58'"), "E18019");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_COMMAND_LOG WHERE SQL_STR LIKE '%' || 'Wrong_' || 'pw58%'"), "0");
    EXPECT_EQ(run(dba, "SELECT SQL_STR FROM SYS_COMMAND_LOG WHERE SQL_STR LIKE 'USE SYSTEM PASSWORD%'"),
              "USE SYSTEM PASSWORD='******'");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_ERROR_LOG WHERE SQL_STR LIKE '%' || 'Wrong_' || 'pw58%'"), "0");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_ERROR_LOG WHERE SQL_STR = 'USE SYSTEM PASSWORD=''******'''"), "1");
    // An error raised here is a row of the error log with its number.
    ASSERT_EQ(run(dba, "SELECT * FROM NO_SUCH_TABLE_58"), "E5021");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_ERROR_LOG WHERE SQL_STR LIKE '%NO_SUCH_TABLE_58%'"), "1");
    EXPECT_EQ(run(dba, "SELECT ERR_NO FROM SYS_ERROR_LOG WHERE SQL_STR LIKE '%NO_SUCH_TABLE_58%'"), "191");
    // The trace log reads too: a count, never an error.
    std::string traces = run(dba, "SELECT COUNT(*) FROM SYS_TRACE_LOG");
    EXPECT_FALSE(traces.empty());
    EXPECT_EQ(traces.find_first_not_of("0123456789"), std::string::npos) << traces;

    // The system tables are SYSDBA's in SYSTEM: GUEST reads none of the logs.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    for (const char* t : {"SYS_EVENT_LOG", "SYS_ERROR_LOG", "SYS_TRACE_LOG", "SYS_COMMAND_LOG", "SYS_SLOWSQL_LOG",
                          "SYS_ALL_EVENT_LOG", "SYS_ALL_COMMAND_LOG"})
        EXPECT_EQ(run(guest, std::string("SELECT COUNT(*) FROM ") + t), "E18012") << t;
    logout(guest);
}

// One server for every part; the boot events are counted before rows are
// added to the event file.
TEST_F(FileTableE2E, LogTables) {
    ASSERT_NO_FATAL_FAILURE(boot_events());
    ASSERT_NO_FATAL_FAILURE(malformed_and_torn_rows());
    ASSERT_NO_FATAL_FAILURE(links_and_missing_files());
    ASSERT_NO_FATAL_FAILURE(logs_and_rights());
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
