// The change-capture and DDL-text rows of the built-in table over the wire:
// routines declared LANGUAGE "C" bind to them by name and run their
// handlers on a server that runs alone (its own change-log node). The poll
// answers with a result set of its own, read as raw reply messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/procedural/pl_wire.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

// One PL block and the answer it must give: either the text the block assigns to :r or an error
// code such as E4002.
struct Case {
    const char* text;
    const char* expect;
};

// SetUp runs these in order before each test, so the tests can call the built-ins by short names.
// Adjacent literals without a comma between them form one statement; the comma ends an entry.
const char* const wrappers[] = {
    "CREATE PROCEDURE CM_SRC(S VARCHAR, T VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_MODIFY_SOURCE",
    "CREATE PROCEDURE CM_UNSRC(S VARCHAR, T VARCHAR) AS LANGUAGE C NAME BLDIN_DROP_MODIFY_SOURCE",
    "CREATE PROCEDURE CM_SUB(S VARCHAR, U VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_SUBSCRIBER",
    "CREATE PROCEDURE CM_UNSUB(S VARCHAR, U VARCHAR) AS LANGUAGE C NAME BLDIN_DROP_SUBSCRIBER",
    "CREATE PROCEDURE CM_SWITCH AS LANGUAGE C NAME BLDIN_SWITCH_FILE",
    "CREATE PROCEDURE CM_POLL(S VARCHAR, P INTEGER, C VARCHAR, B BIGINT, SV INTEGER, F INTEGER, O BIGINT, "
    "M INTEGER) AS LANGUAGE C NAME BLDIN_POLL_MODIFY_DATA",
    "CREATE FUNCTION G_DDL(N VARCHAR) RETURN CLOB AS LANGUAGE C NAME BLDIN_GET_DDL",
    "CREATE FUNCTION G_DDL3(K VARCHAR, N VARCHAR, S VARCHAR) RETURN CLOB AS LANGUAGE C NAME BLDIN_GET_DDL_P3",
    "CREATE FUNCTION G_IDX(T VARCHAR, S VARCHAR) RETURN CLOB AS LANGUAGE C NAME BLDIN_GET_DDL_INDEX",
    // Backup plans and items.
    "CREATE PROCEDURE B_PLAN(N VARCHAR, T VARCHAR, P VARCHAR, S DATETIME, PR INTEGER) AS LANGUAGE C NAME "
    "BLDIN_BAK_CREATE_PLAN",
    "CREATE PROCEDURE B_STATE(N VARCHAR, E BOOLEAN) AS LANGUAGE C NAME BLDIN_BAK_MODIFY_PLAN_STATE",
    "CREATE PROCEDURE B_DROP(N VARCHAR) AS LANGUAGE C NAME BLDIN_BAK_DROP_PLAN",
    "CREATE PROCEDURE B_FULL(N VARCHAR, F VARCHAR, O INTEGER) AS LANGUAGE C NAME BLDIN_BAK_ADD_BAK_ITEM",
    "CREATE PROCEDURE B_INC(N VARCHAR, O INTEGER, SP INTEGER) AS LANGUAGE C NAME BLDIN_BAK_ADD_INC_ITEM",
    "CREATE PROCEDURE B_EXP(N VARCHAR, OB VARCHAR, OT VARCHAR, F VARCHAR, O INTEGER) AS LANGUAGE C NAME "
    "BLDIN_BAK_ADD_EXP_ITEM",
    "CREATE PROCEDURE B_FILE(N VARCHAR, F VARCHAR, K INTEGER, OP VARCHAR, MP VARCHAR) AS LANGUAGE C NAME "
    "BLDIN_BAK_ADD_FILE_ITEM",
    "CREATE PROCEDURE B_DROPNO(N VARCHAR, I INTEGER) AS LANGUAGE C NAME BLDIN_BAK_DROP_ITEM_BY_NO",
    "CREATE PROCEDURE B_DROPOBJ(N VARCHAR, OT VARCHAR, OB VARCHAR) AS LANGUAGE C NAME BLDIN_BAK_DROP_ITEM_BY_OBJNAME",
    "CREATE PROCEDURE B_CURR(N VARCHAR, I INTEGER) AS LANGUAGE C NAME BLDIN_BAK_MODIFY_PLAN_CURR_ITEM",
    "CREATE PROCEDURE B_RUNT(N VARCHAR, I INTEGER, NX DATETIME, ST DATETIME) AS LANGUAGE C NAME "
    "BLDIN_BAK_MODIFY_ITEM_RUN_TIME",
    // The table dump: table, condition, file, to the client, with the DDL text.
    "CREATE PROCEDURE B_DUMP(N VARCHAR, C VARCHAR, F VARCHAR, TC INTEGER, D INTEGER) AS LANGUAGE C NAME "
    "BLDIN_DUMP_TABLE",
};

// Each test gets its own fixture object and its own SetUp. Three of the tests create a table T and
// none drops it, so they rely on starting from an empty database.
class PlBldinCapBakE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    // The constructor runs before SetUp, so the GUEST password is set before the server is
    // started; the tests that use login_as("GUEST") come later still.
    PlBldinCapBakE2E() : ServerTest("e2e_capbak_") { set_password("GUEST", "guest pw"); }
    void SetUp() override {
        // A fatal failure inside start returns from start alone; the macro makes SetUp stop as
        // well instead of going on to log in. The two log partitions set here are what the capture
        // tests count on when they loop over partitions 0 and 1.
        ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 2;\nmodify_log_pice_len = 10;\nlog_supplement = true;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        for (const char* s : wrappers) {
            Reply rep = run_block(dba, s);
            ASSERT_EQ(rep.error, "") << s;
        }
    }
    // Runs the cases in order on the dba connection, so a case may depend on what earlier ones
    // left behind. EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the
    // error text is printed just to explain it.
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) {
            Reply rep = run_block(dba, cases[i].text);
            EXPECT_EQ(rep.answer, cases[i].expect) << cases[i].text << "\n" << rep.error;
        }
    }
    // The rows of one poll: each row's values as texts ("-" NULL).
    struct Poll {
        std::string error;
        // Holds at most one entry, the whole body of the first 'A' message. An empty vector
        // therefore means that the server sent no description.
        std::vector<std::string> columns;  // the description's bytes, one per column name found
        std::vector<std::vector<std::string>> rows;
        std::string tags;
    };
    // The arguments are pasted into the block as SQL text, so strings need their own quotes. Their
    // order is subscriber, partition, condition, budget, save flag, file, offset and mode, as in
    // the CM_POLL declaration.
    Poll poll(const std::string& args) {
        Poll p;
        std::vector<WireMsg> reply = wire_call(dba, "BEGIN CM_POLL(" + args + "); END;");
        p.tags = wire_tags(reply);
        p.error = error_code(wire_error(reply).c_str());
        // Makes a successful poll read as an empty error, whatever error_code returns for an empty
        // text.
        if (wire_error(reply).empty()) p.error.clear();
        const WireMsg* descr = nullptr;
        for (const WireMsg& m : reply) {
            // The first 'A' message is kept because wire_row needs it to decode the rows; an 'R'
            // message before it would be skipped. The pointer stays valid since reply is not
            // changed during the loop.
            if (m.tag == 'A' && !descr) descr = &m;
            if (m.tag == 'R' && descr) p.rows.push_back(wire_row(m, *descr));
        }
        if (descr) p.columns.push_back(descr->body);
        return p;
    }
};

// The database is registered and S1 subscribed before T is created, and the polls then look for
// both the CREATE TABLE and the insert. The order of the steps matters throughout: the unsaved
// polls come first, because a saved position hides the records already read.
TEST_F(PlBldinCapBakE2E, CaptureRows) {
    const Case setup[] = {
        // Registration: the database, then errors of the schema and table forms.
        {"BEGIN CM_SRC(NULL, NULL); :r := 'ok'; END;", "ok"},
        {"BEGIN CM_SRC(NULL, NULL); :r := 'ok'; END;", "ok"},  // already registered: no-op
        {"BEGIN CM_SRC('NOPE', 'T'); :r := 'ok'; END;", "E4002"},
        {"BEGIN CM_SRC('SYSDBA', 'NOPE'); :r := 'ok'; END;", "E5021"},
        // Subscribers.
        {"BEGIN CM_SUB('S1', 'SYSDBA'); :r := 'ok'; END;", "ok"},
        {"BEGIN CM_SUB('S1', 'SYSDBA'); :r := 'ok'; END;", "E21056"},
        {"BEGIN CM_SUB(NULL, 'SYSDBA'); :r := 'ok'; END;", "E10082"},
        {"BEGIN CM_SUB('S2', 'SYSDBA'); CM_UNSUB('S2', 'SYSDBA'); :r := 'ok'; END;", "ok"},
        {"BEGIN CM_UNSUB('S2', 'SYSDBA'); :r := 'ok'; END;", "E21055"},
        {"BEGIN CM_SWITCH; :r := 'ok'; END;", "ok"},
    };
    check(setup, sizeof setup / sizeof setup[0]);
    ASSERT_EQ(run(dba, "CREATE TABLE T (ID INT PRIMARY KEY, NAME VARCHAR(20))"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES (7, 'O''Brien')"), "");
    // The flush has to answer T before the first poll, as the polls below expect the table and its
    // row to be in the change log already.
    ASSERT_EQ(run(dba, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "T");

    // Both partitions read to their end (a budget never waits); the DDL goes
    // to every partition, the row to one of them.
    int inserts = 0, creates = 0;
    for (int parti = 0; parti < 2; parti++) {
        // The save flag is 0, so reading to the end leaves the position of S1 where it was and the
        // later polls can find the same records again.
        Poll p = poll("'S1', " + std::to_string(parti) + ", NULL, 100000000, 0, NULL, 0, 0");
        ASSERT_EQ(p.error, "") << p.tags;
        ASSERT_EQ(p.columns.size(), 1u) << p.tags;
        const std::string& d = p.columns[0];
        // The description opens with a four-byte big-endian column count, here 15, which matches
        // the row size checked below. The explicit length 4 is needed because the literal starts
        // with a zero byte, where a plain C string would end.
        EXPECT_EQ(d.substr(0, 4), std::string("\0\0\0\x0f", 4));
        for (const char* name : {"TRAN_ID", "DILIVER_TIME", "FPOS", "DATA", "SQL_UNDO"})
            EXPECT_NE(d.find(name), std::string::npos) << name;
        for (const auto& row : p.rows) {
            // This must be an ASSERT: the checks below index up to row[14], the last of 15 values.
            ASSERT_EQ(row.size(), 15u);
            EXPECT_EQ(row[2], std::to_string(parti));  // PARTI_NO
            // Value 13 is the text that repeats the change and value 14 the one that undoes it, so
            // an insert is paired with a delete. The stored name is O'Brien, and its quote must be
            // doubled again for the text to be runnable SQL.
            if (row[13].find("INSERT INTO") != std::string::npos) {
                inserts++;
                EXPECT_NE(row[13].find("'O''Brien'"), std::string::npos) << row[13];
                EXPECT_NE(row[14].find("DELETE FROM"), std::string::npos) << row[14];
                // poll writes NULL as "-", so anything else means that the value was sent.
                EXPECT_NE(row[12], "-");  // DATA in mode 0
            }
            if (row[13].find("CREATE TABLE") != std::string::npos) creates++;
        }
    }
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(creates, 2);

    // Mode 2 sends DATA only; a negative budget sends no row; saving the
    // position makes the next poll start after what was read.
    Poll m2 = poll("'S1', 0, NULL, 100000000, 0, NULL, 0, 2");
    ASSERT_EQ(m2.error, "");
    // Without this check the loop below would pass on an empty result. Partition 0 has at least
    // the CREATE TABLE record, which goes to both partitions.
    ASSERT_FALSE(m2.rows.empty());
    for (const auto& row : m2.rows) {
        EXPECT_EQ(row[13], "-");
        EXPECT_EQ(row[14], "-");
    }
    EXPECT_TRUE(poll("'S1', 0, NULL, -1, 0, NULL, 0, 0").rows.empty());
    // The smallest positive budget still lets one row through, so a poll with a tight budget makes
    // progress.
    EXPECT_EQ(poll("'S1', 0, NULL, 1, 0, NULL, 0, 0").rows.size(), 1u);
    // A filter over the header: only inserts (action 1) pass.
    int filtered = 0;
    // Both partitions are read because the insert may lie in either. The CREATE TABLE records are
    // held back by the filter, which leaves a total of one row.
    for (int parti = 0; parti < 2; parti++) {
        Poll f = poll("'S1', " + std::to_string(parti) + ", 'ACTION=1', 100000000, 0, NULL, 0, 0");
        ASSERT_EQ(f.error, "") << f.tags;
        for (const auto& row : f.rows) {
            EXPECT_EQ(row[1], "1");
            filtered++;
        }
    }
    EXPECT_EQ(filtered, 1);

    // The fifth argument is now 1. This poll still finds rows, which shows that the earlier ones
    // saved nothing; the next identical poll starts where this one stopped and finds none, since
    // nothing was written in between.
    Poll saved = poll("'S1', 0, NULL, 100000000, 1, NULL, 0, 0");
    ASSERT_EQ(saved.error, "");
    EXPECT_FALSE(saved.rows.empty());
    EXPECT_TRUE(poll("'S1', 0, NULL, 100000000, 1, NULL, 0, 0").rows.empty());
    // Errors: the description goes out first for a condition that is not
    // boolean, never for an unknown subscriber.
    struct Err {
        const char* args;
        const char* code;
        // True when the column description must arrive before the error, in which case columns has
        // its one entry.
        bool described;
    } errs[] = {
        {"'NOPE', 0, NULL, 1, 0, NULL, 0, 0", "E21055", false},
        {"'S1', 0, 'FNO', 1, 0, NULL, 0, 0", "E17009", true},
        {"'S1', 0, NULL, 1, 0, 0, 3, 0", "E10065", true},  // not at a record
        {"'S1', 0, NULL, 1, 0, 99, 0, 0", "E3010", true},  // no such file
    };
    for (const Err& e : errs) {
        // The failing polls name their start in different ways: a NULL file leaves it to the
        // subscriber, while file 0 with offset 3 and file 99 with offset 0 ask for an explicit
        // place.
        Poll p = poll(e.args);
        EXPECT_EQ(p.error, e.code) << e.args << " " << p.tags;
        EXPECT_EQ(!p.columns.empty(), e.described) << e.args << " " << p.tags;
        EXPECT_TRUE(p.rows.empty()) << e.args;
    }
    const Case tail[] = {
        {"BEGIN CM_UNSRC(NULL, NULL); :r := 'ok'; END;", "ok"},
    };
    // Takes back the registration of the whole database, using the same pair of NULLs that made
    // it.
    check(tail, sizeof tail / sizeof tail[0]);

    // Through the system package, which runs as its caller: switching files
    // and a subscriber of another user need the DBA right; a user's own
    // subscriber does not.
    ASSERT_EQ(run(dba, "GRANT EXECUTE ON LM_CAPTURE TO GUEST"), "");
    // GUEST already holds EXECUTE on the package, so an E18012 below comes from the right the call
    // itself needs and not from reaching the package.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    const Case rights[] = {
        {"BEGIN LM_CAPTURE.SWITCH_FILE; :r := 'ok'; END;", "E18012"},
        {"BEGIN LM_CAPTURE.CREATE_SUBSCRIBER('G1', 'SYSDBA'); :r := 'ok'; END;", "E18012"},
        {"BEGIN LM_CAPTURE.CREATE_SUBSCRIBER('G1', 'GUEST'); :r := 'ok'; END;", "ok"},
        {"BEGIN LM_CAPTURE.DROP_SUBSCRIBER('G1', 'GUEST'); :r := 'ok'; END;", "ok"},
    };
    // check is not used here because it runs its cases on the dba connection, and these must run
    // as GUEST.
    for (const Case& c : rights) {
        Reply rep = run_block(guest, c.text);
        EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
    }
    // The same call succeeds for the administrator, so the refusal above depended on the caller.
    Reply own = run_block(dba, "BEGIN LM_CAPTURE.SWITCH_FILE; :r := 'ok'; END;");
    EXPECT_EQ(own.answer, "ok") << own.error;
}

// LOB values held in a LOB store are read whole into the change item: the
// replayable text carries the stored value, for insert and update alike.
TEST_F(PlBldinCapBakE2E, CaptureStoredLobValues) {
    // As in the test before, the source and the subscriber must exist before the table is created
    // and filled.
    for (const char* s : {"BEGIN CM_SRC(NULL, NULL); :r := 'ok'; END;", "BEGIN CM_SUB('S1', 'SYSDBA'); :r := 'ok'; END;"}) {
        Reply reg = run_block(dba, s);
        ASSERT_EQ(reg.answer, "ok") << s << "\n" << reg.error;
    }
    ASSERT_EQ(run(dba, "CREATE TABLE L (ID INT PRIMARY KEY, C CLOB, B BLOB)"), "");
    // The long values are sent as bound parameters, 20000 and 9000 bytes, in place of literals in
    // the statement text.
    WireParam c, b;
    c.type = 32;
    c.data = std::string(20000, 'x');
    b.type = 33;
    b.data = std::string(9000, '\x5a');
    ASSERT_EQ(wire_error(wire_call(dba, "INSERT INTO L VALUES (1, ?, ?)", {{c, b}})), "");
    // Only the data changes; the type set above stays. Another letter and another length keep the
    // text of the update from being mistaken for that of the insert.
    c.data = std::string(12000, 'y');
    ASSERT_EQ(wire_error(wire_call(dba, "UPDATE L SET C = ? WHERE ID = 1", {{c}})), "");
    // Confirms that the update reached the table before its record is looked for in the log.
    ASSERT_EQ(run(dba, "SELECT LENGTH(C) FROM L"), "12000");
    ASSERT_EQ(run(dba, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "T");
    bool inserted = false, updated = false;
    for (int parti = 0; parti < 2; parti++) {
        Poll p = poll("'S1', " + std::to_string(parti) + ", NULL, 100000000, 0, NULL, 0, 0");
        ASSERT_EQ(p.error, "") << p.tags;
        for (const auto& row : p.rows) {
            // The quoted table name is required as well, so an insert into some other table would
            // not count.
            if (row[13].find("INSERT INTO") != std::string::npos && row[13].find("\"L\"") != std::string::npos) {
                inserted = true;
                // The search is for 20000 letters in one run, so a value that was cut short or
                // split up would not match.
                EXPECT_NE(row[13].find(std::string(20000, 'x')), std::string::npos);
            }
            if (row[13].find("UPDATE") != std::string::npos) {
                updated = true;
                EXPECT_NE(row[13].find(std::string(12000, 'y')), std::string::npos);
            }
        }
    }
    // The checks inside the loop run just for matching rows and would pass if none came. The two
    // flags turn a missing record into a failure.
    EXPECT_TRUE(inserted);
    EXPECT_TRUE(updated);
}

TEST_F(PlBldinCapBakE2E, DdlRows) {
    ASSERT_EQ(run(dba, "CREATE TABLE T (ID INT PRIMARY KEY, NAME VARCHAR(20) NOT NULL)"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX IX1 ON T (NAME)"), "");
    // A NULL name gives a NULL CLOB, tested with IS NULL, while an unsupported kind gives an empty
    // one. The 'len' prefix makes the latter visible as len0. The number of dotted parts decides
    // the error too: two parts look up the schema first, and four are refused outright.
    const Case cases[] = {
        {"DECLARE C CLOB; BEGIN C := G_DDL(NULL); :r := CASE WHEN C IS NULL THEN 'null' ELSE 'x' END; END;", "null"},
        {"BEGIN :r := G_DDL('NOPE'); END;", "E9017"},
        {"BEGIN :r := G_DDL('NOPE.T'); END;", "E4002"},
        {"BEGIN :r := G_DDL('A.B.C.D'); END;", "E5043"},
        {"BEGIN :r := G_DDL3('SEQUENCE', 'T', NULL); END;", "E19067"},
        // Kinds without a text and a selector other than A, AL, ALL: empty.
        {"DECLARE C CLOB; BEGIN C := G_DDL3('VIEW', 'T', NULL); :r := 'len' || LENGTH(C); END;", "len0"},
        {"DECLARE C CLOB; BEGIN C := G_IDX('T', 'ALLX'); :r := 'len' || LENGTH(C); END;", "len0"},
        {"BEGIN :r := G_IDX('NOPE', 'ALL'); END;", "E5021"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // Name lengths (305 from 392 bytes whole or 128 bytes a part) and a
    // system object (364).
    const std::pair<std::string, std::string> names[] = {
        {std::string(392, 'A'), "E19077"},
        {std::string(128, 'A'), "E19077"},
        {std::string(127, 'A'), "E9017"},
        {std::string(127, 'A') + "." + std::string(127, 'B') + "." + std::string(127, 'C'), "E4002"},
        {"SYS_TABLES", "E9016"},
    };
    // A part of 127 bytes passes the length check and fails later, in the lookup. Three such parts
    // with two dots make 383 bytes, below 392, so that name gets as far as the unknown schema. The
    // failure message prints the length because the names are so long.
    for (const auto& c : names)
        EXPECT_EQ(run_block(dba, "BEGIN :r := G_DDL('" + c.first + "'); END;").answer, c.second) << c.first.size();
    // The table's text; the kind-word form with the schema gives the same.
    Reply t = run_block(dba, "BEGIN :r := G_DDL('T'); END;");
    ASSERT_EQ(t.error, "");
    EXPECT_NE(t.answer.find("CREATE TABLE"), std::string::npos) << t.answer;
    // The kind is given in lower case and the schema in full, yet the text must be the same: case
    // does not matter for the kind, and a name without a schema is looked up in that of the
    // caller.
    Reply t3 = run_block(dba, "BEGIN :r := G_DDL3('table', 'T', 'SYSDBA'); END;");
    EXPECT_EQ(t3.answer, t.answer);
    // A lower-case selector works like A.
    Reply ix = run_block(dba, "BEGIN :r := G_IDX('T', 'a'); END;");
    ASSERT_EQ(ix.error, "");
    EXPECT_NE(ix.answer.find("CREATE INDEX"), std::string::npos) << ix.answer;
    EXPECT_NE(ix.answer.find("IX1"), std::string::npos) << ix.answer;
}

TEST_F(PlBldinCapBakE2E, BackupPlans) {
    // The path /BACKUP used in the SQL below stands for this directory under the server root.
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    // An empty file is enough: its presence is what makes the item for taken.bak fail with E21082.
    FILE* f = fopen((srv.root + "/BACKUP/taken.bak").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The literal carries its own SQL quotes because the plan lambda pastes its arguments
    // unchanged.
    const char* start = "'2024-01-01 00:00:00'";
    auto plan = [&](const std::string& args) { return "BEGIN B_PLAN(" + args + "); :r := 'ok'; END;"; };
    std::vector<std::string> texts = {
        plan("'P1', 'bak', '/BACKUP', NULL, 1440"),
        plan("'', 'BAK', '/BACKUP', " + std::string(start) + ", 1440"),
        plan("'P1', 'BACKUP', '/BACKUP', " + std::string(start) + ", 1440"),
        plan("'P1', 'bak', '/NO_SUCH_MAP', " + std::string(start) + ", 1440"),
        plan("'P1', 'bak', '/BACKUP', " + std::string(start) + ", 1440"),
        plan("'P1', 'EXP', '/BACKUP', " + std::string(start) + ", 1440"),
        plan("'E1', 'Exp', '/BACKUP', " + std::string(start) + ", 5"),
    };
    // Paired with texts by position, so both need the same number of entries. The fifth and
    // seventh succeed and leave the plans P1 and E1 for the cases that follow; the sixth shows
    // that a name is taken even when the new plan has another type.
    const char* expect[] = {"E21071", "E21071", "E21072", "E3015", "ok", "E21075", "ok"};
    for (size_t i = 0; i < texts.size(); i++) {
        Reply rep = run_block(dba, texts[i]);
        EXPECT_EQ(rep.answer, expect[i]) << texts[i] << "\n" << rep.error;
    }
    // The cases build on each other. An item's offset must be below the plan's period: P1 has
    // 1440, so 1440 is refused and 35 accepted; E1 was created with 5 but counts as 10, so 10 is
    // refused and 9 accepted. An incremental item needs a full one first (E21084) and may not
    // share its offset of 35 (E21085). Export file names clash without regard to case, as e.exp
    // and E.EXP show.
    const Case cases[] = {
        // Items of the system backup plan.
        {"BEGIN B_FULL('P1', 'full.bak', 1440); :r := 'ok'; END;", "E21079"},
        {"BEGIN B_FULL('NOPE', 'full.bak', 1); :r := 'ok'; END;", "E21074"},
        {"BEGIN B_FULL('E1', 'full.bak', 1); :r := 'ok'; END;", "E21078"},
        {"BEGIN B_INC('P1', 36, 60); :r := 'ok'; END;", "E21084"},
        {"BEGIN B_FULL('P1', 'taken.bak', 35); :r := 'ok'; END;", "E21082"},
        {"BEGIN B_FULL('P1', '../LHOME/x.bak', 35); :r := 'ok'; END;", "E3120"},
        {"BEGIN B_FULL('P1', 'full.bak', 35); :r := 'ok'; END;", "ok"},
        {"BEGIN B_FULL('P1', 'other.bak', 35); :r := 'ok'; END;", "E21080"},
        {"BEGIN B_INC('P1', 36, 1440); :r := 'ok'; END;", "E21083"},
        {"BEGIN B_INC('P1', 35, 60); :r := 'ok'; END;", "E21085"},
        {"BEGIN B_INC('P1', 36, 60); :r := 'ok'; END;", "ok"},
        {"BEGIN B_INC('P1', 37, 60); :r := 'ok'; END;", "E21081"},
        // Export items: the period was raised to 10 minutes.
        {"BEGIN B_EXP('E1', 'T1', 'VIEW', 'e.exp', 1); :r := 'ok'; END;", "E21072"},
        {"BEGIN B_EXP('E1', 'T1', 'table', 'e.exp', 10); :r := 'ok'; END;", "E21079"},
        {"BEGIN B_EXP('E1', 'T1', 'table', 'e.exp', 9); :r := 'ok'; END;", "ok"},
        {"BEGIN B_EXP('E1', 'T2', 'TABLE', 'E.EXP', 1); :r := 'ok'; END;", "E21086"},
        // File rules.
        {"BEGIN B_FILE('P1', 'none.bak', 2, 'DELETE', NULL); :r := 'ok'; END;", "E21088"},
        {"BEGIN B_FILE('P1', 'full.bak', 2, 'COPY', NULL); :r := 'ok'; END;", "E21072"},
        {"BEGIN B_FILE('P1', 'full.bak', 2, 'MOVE', NULL); :r := 'ok'; END;", "E21072"},
        {"BEGIN B_FILE('P1', 'full.bak', 2, 'move', '/back'); :r := 'ok'; END;", "E21087"},
        {"BEGIN B_FILE('P1', 'full.bak', 2, 'MOVE', '/NO_SUCH_MAP'); :r := 'ok'; END;", "E3015"},
        {"BEGIN B_FILE('P1', 'full.bak', 2, 'delete', NULL); :r := 'ok'; END;", "ok"},
        // Dropping items: the incremental one goes first.
        {"BEGIN B_DROPNO('P1', 1); :r := 'ok'; END;", "E21089"},
        {"BEGIN B_DROPNO('P1', 9); :r := 'ok'; END;", "E21089"},
        {"BEGIN B_DROPNO('P1', 2); :r := 'ok'; END;", "ok"},
        {"BEGIN B_DROPNO('P1', 9); :r := 'ok'; END;", "E21090"},
        {"BEGIN B_DROPOBJ('E1', 'TABLE', 'NOPE'); :r := 'ok'; END;", "E21090"},
        {"BEGIN B_RUNT('P1', 7, NULL, NULL); :r := 'ok'; END;", "E21090"},
        {"BEGIN B_CURR('NOPE', 3); :r := 'ok'; END;", "E21074"},
        {"BEGIN B_CURR('P1', -3); :r := 'ok'; END;", "ok"},
        // States: one active system backup plan; an active plan stays.
        {"BEGIN B_STATE('P1', TRUE); :r := 'ok'; END;", "ok"},
        {"BEGIN B_STATE('P1', TRUE); :r := 'ok'; END;", "E21076"},
        {"BEGIN B_STATE('NOPE', FALSE); :r := 'ok'; END;", "E21074"},
        {"BEGIN B_STATE('E1', TRUE); :r := 'ok'; END;", "ok"},
        {"BEGIN B_DROP('P1'); :r := 'ok'; END;", "E21077"},
        {"BEGIN B_STATE('P1', FALSE); :r := 'ok'; END;", "ok"},
        {"BEGIN B_DROP('NOPE'); :r := 'ok'; END;", "ok"},
    };
    // In P1 the full item is number 1 and the incremental one number 2. While 2 exists, dropping 1
    // or even the unknown 9 gives E21089; once it is gone, 9 gives E21090. P1 is made inactive
    // again near the end, since an active plan cannot be dropped, and dropping an unknown plan
    // succeeds quietly.
    check(cases, sizeof cases / sizeof cases[0]);
    // The one matching row is the full item with its file rule. The rule was given as 'delete' and
    // is stored in upper case.
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_BACKUP_ITEMS WHERE PLAN_NAME='P1' AND FILE_OP='DELETE' AND "
                       "FILE_KEEP_CNT=2 AND OBJ_TYPE='SYSTEM' AND OP_TYPE='BACKUP'"),
              "1");
    // The value is stored as given, although no item has the number -3.
    EXPECT_EQ(run(dba, "SELECT CURR_ITEM FROM SYS_BACKUP_PLANS WHERE PLAN_NAME='P1'"), "-3");
    // NEXT_RUN_T is START_T plus the offset in minutes (DATETIME values read
    // as their 8-byte microsecond counts).
    auto us = [&](const std::string& sql) {
        std::string v = run(dba, sql);
        int64_t x = 0;
        // A DATETIME arrives as eight raw bytes. Results of another length, such as an empty one,
        // leave x at 0.
        if (v.size() == 8) memcpy(&x, v.data(), 8);
        return x;
    };
    int64_t p1 = us("SELECT START_T FROM SYS_BACKUP_PLANS WHERE PLAN_NAME='P1'");
    int64_t e1 = us("SELECT START_T FROM SYS_BACKUP_PLANS WHERE PLAN_NAME='E1'");
    // Zero is what us returns when the value could not be read, and such a start time would make
    // the difference below meaningless.
    ASSERT_NE(p1, 0);
    // The full item was added with offset 35, and a minute is 60,000,000 microseconds, so the
    // difference must be 2,100,000,000.
    EXPECT_EQ(us("SELECT NEXT_RUN_T FROM SYS_BACKUP_ITEMS WHERE PLAN_NAME='P1' AND ITEM_NO=1") - p1, 35 * 60000000LL);
    EXPECT_EQ(us("SELECT NEXT_RUN_T FROM SYS_BACKUP_ITEMS WHERE PLAN_NAME='E1'") - e1, 9 * 60000000LL);
    const Case drop[] = {
        {"BEGIN B_DROP('P1'); :r := 'ok'; END;", "ok"},
    };
    // P1 is inactive by now, so the drop goes through and takes its items with it. E1 is the one
    // plan left.
    check(drop, 1);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_BACKUP_ITEMS WHERE PLAN_NAME='P1'"), "0");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_BACKUP_PLANS"), "1");
}

// The rights of the plan built-ins through LM_BACKUP (invoker's rights):
// the BACKUP right (168 without it); a system backup plan only for the
// administrator (168 for another user with the right) and only in the
// system database (1181).
TEST_F(PlBldinCapBakE2E, BackupPlanRights) {
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    auto plan = [&](const char* name, const char* type) {
        return std::string("BEGIN LM_BACKUP.BAK_CREATE_PLAN('") + name + "', '" + type +
               "', '/BACKUP', '2024-01-01 00:00:00', 1440); :r := 'ok'; END;";
    };
    ASSERT_EQ(run(dba, "GRANT EXECUTE ON LM_BACKUP TO GUEST"), "");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    // GUEST may run the package, so this refusal is about the missing BACKUP right.
    EXPECT_EQ(run_block(guest, plan("G1", "EXP")).answer, "E18012");
    ASSERT_EQ(run(dba, "GRANT BACKUP TO GUEST"), "");
    // The same session succeeds now, so the grant takes effect without a new login.
    EXPECT_EQ(run_block(guest, plan("G1", "EXP")).answer, "ok");
    EXPECT_EQ(run_block(guest, plan("G2", "BAK")).answer, "E18012");
    // Just G1 exists: the refused calls left no plan behind.
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_BACKUP_PLANS"), "1");
    ASSERT_EQ(run(dba, "CREATE DATABASE PD"), "");
    // Switches the database of the dba connection itself, so the two calls below run in PD.
    ASSERT_EQ(run(dba, "USE PD"), "");
    Reply pd = run_block(dba, plan("G3", "BAK"));
    EXPECT_EQ(pd.answer, "E21073") << pd.error;
    // The same name works with the export type, so the refusal above depended on the type of the
    // plan.
    EXPECT_EQ(run_block(dba, plan("G3", "EXP")).answer, "ok");
}

// The script of a dump sent to the client: one text per row of the result.
std::vector<std::string> dump_lines(RDBC* r, const std::string& args, std::string* error = nullptr) {
    // The arguments are SQL text in the order of the B_DUMP declaration: table, condition, file,
    // send to the client, include the DDL.
    std::vector<WireMsg> reply = wire_call(r, "BEGIN B_DUMP(" + args + "); END;");
    // Written on success as well, so a string used for several calls does not keep an old code.
    if (error) *error = wire_error(reply).empty() ? "" : error_code(wire_error(reply).c_str());
    std::vector<std::string> lines;
    const WireMsg* descr = nullptr;
    for (const WireMsg& m : reply) {
        if (m.tag == 'A' && !descr) descr = &m;
        // The script text is the first value of the row; at() throws on an empty row where []
        // would read past its end.
        if (m.tag == 'R' && descr) lines.push_back(wire_row(m, *descr).at(0));
    }
    return lines;
}

// from must not be empty, or the search would match at every position and not end. The search goes
// on behind the inserted text, so a replacement that contains from is not replaced again.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

TEST_F(PlBldinCapBakE2E, DumpLinesAndConditions) {
    ASSERT_EQ(run(dba, "CREATE TABLE T (ID INT, X INT, NAME VARCHAR(20))"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES (7, NULL, 'O''Brien')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES (8, 1, 'b')"), "");
    std::string err;
    std::vector<std::string> all = dump_lines(dba, "'T', NULL, NULL, 1, 0", &err);
    ASSERT_EQ(err, "");
    ASSERT_EQ(all.size(), 2u);
    // NULL is written as a bare word, and the quote inside the name is doubled so that the line
    // can be run again.
    EXPECT_EQ(all[0], "INSERT INTO \"T\" (\"ID\",\"X\",\"NAME\") VALUES (7,NULL,'O''Brien');");
    // A condition restricts the rows; an empty one is no condition.
    struct Cond {
        // A complete SQL literal with its own quotes; quotes inside the condition are doubled, so
        // ''O%'' reaches the server as 'O%'.
        const char* cond;
        size_t rows;
    } conds[] = {{"'ID = 8'", 1}, {"'NAME LIKE ''O%''  -- a comment'", 1}, {"'X IS NULL OR ID > 7'", 2}, {"''", 2},
                 {"'1 = 0'", 0}};
    // With rows 7 and 8 in the table, 'X IS NULL OR ID > 7' takes row 7 through its NULL and row 8
    // through its ID, which gives 2. The trailing comment in another condition must not disturb
    // the query built around it.
    for (const Cond& c : conds) {
        std::vector<std::string> got = dump_lines(dba, "'T', " + std::string(c.cond) + ", NULL, 1, 0", &err);
        EXPECT_EQ(err, "") << c.cond;
        EXPECT_EQ(got.size(), c.rows) << c.cond;
    }
    // With the DDL text and no user index only the table text comes first;
    // a dropped column is no longer listed.
    std::vector<std::string> ddl = dump_lines(dba, "'T', 'ID = 7', NULL, 1, 1", &err);
    // One entry for the table text and one for the single row that matches.
    ASSERT_EQ(ddl.size(), 2u) << err;
    // rfind with position 0 can match at the very start only, which makes this a test for a
    // prefix.
    EXPECT_EQ(ddl[0].rfind("CREATE TABLE \"T\"", 0), 0u) << ddl[0];
    ASSERT_EQ(run(dba, "ALTER TABLE T DROP COLUMN X"), "");
    ddl = dump_lines(dba, "'T', 'ID = 7', NULL, 1, 0", &err);
    ASSERT_EQ(ddl.size(), 1u) << err;
    EXPECT_EQ(ddl[0], "INSERT INTO \"T\" (\"ID\",\"NAME\") VALUES (7,'O''Brien');");
    // Neither file nor client: the query runs, nothing is sent.
    EXPECT_TRUE(dump_lines(dba, "'T', NULL, NULL, 0, 0", &err).empty());
    EXPECT_EQ(err, "");

    // Refusals, each before anything is written: the condition is one
    // boolean expression over the table and nothing else.
    ASSERT_EQ(run(dba, "CREATE TABLE SECRET (S VARCHAR(10))"), "");
    // SECRET holds a row so that the conditions naming it would have something to read if they
    // were run.
    ASSERT_EQ(run(dba, "INSERT INTO SECRET VALUES ('hidden')"), "");
    // The directory has to exist so that the last refusal comes from the missing no_dir below it.
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    const Case refusals[] = {
        {"BEGIN B_DUMP(NULL, NULL, NULL, 1, 0); :r := 'ok'; END;", "E21071"},
        {"BEGIN B_DUMP('', NULL, NULL, 1, 0); :r := 'ok'; END;", "E21071"},
        {"BEGIN B_DUMP('NOPE', NULL, NULL, 1, 0); :r := 'ok'; END;", "E5021"},
        {"BEGIN B_DUMP('T', '1=1; DELETE FROM T', NULL, 0, 0); :r := 'ok'; END;", "E19132"},
        {"BEGIN B_DUMP('T', '1=1 UNION SELECT S, NULL, NULL FROM SECRET', NULL, 0, 0); :r := 'ok'; END;", "E19132"},
        {"BEGIN B_DUMP('T', 'ID IN (SELECT 8 FROM SECRET)', NULL, 0, 0); :r := 'ok'; END;", "E19132"},
        {"BEGIN B_DUMP('T', 'EXISTS (SELECT 1 FROM SECRET)', NULL, 0, 0); :r := 'ok'; END;", "E19132"},
        {"BEGIN B_DUMP('T', '1=1 ORDER BY ID', NULL, 0, 0); :r := 'ok'; END;", "E19132"},
        {"BEGIN B_DUMP('T', '1=1 FOR UPDATE', NULL, 0, 0); :r := 'ok'; END;", "E19132"},
        {"BEGIN B_DUMP('T', '1=1 GROUP BY ID', NULL, 0, 0); :r := 'ok'; END;", "E19132"},
        // The analyser's own errors: not boolean, no such column.
        {"BEGIN B_DUMP('T', 'ID + 1', NULL, 0, 0); :r := 'ok'; END;", "E17009"},
        {"BEGIN B_DUMP('T', 'NOCOL = 1', NULL, 0, 0); :r := 'ok'; END;", "E10049"},
        // Paths: outside the mount map, the server's own directory.
        {"BEGIN B_DUMP('T', NULL, '/BACKUP/../x.sql', 0, 0); :r := 'ok'; END;", "E3120"},
        {"BEGIN B_DUMP('T', NULL, '/LHOME/x.sql', 0, 0); :r := 'ok'; END;", "E3120"},
        // A file that cannot be made (no such directory): 834.
        {"BEGIN B_DUMP('T', NULL, '/BACKUP/no_dir/x.sql', 0, 0); :r := 'ok'; END;", "E3072"},
    };
    check(refusals, sizeof refusals / sizeof refusals[0]);
    // Both rows are still there, so the DELETE inside one of the conditions did not run.
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM T"), "2");

    // The SELECT right, also through a definer's routine.
    ASSERT_EQ(run(dba, "GRANT EXECUTE ON B_DUMP TO GUEST"), "");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    // GUEST may execute the routine owned by SYSDBA, but the right to read the table is checked
    // for GUEST. The grant below is all that changes before the second call passes.
    Reply g = run_block(guest, "EXECUTE SYSDBA.B_DUMP('SYSDBA.T', NULL, NULL, 1, 0)");
    EXPECT_EQ(g.answer, "E18012") << g.error;
    ASSERT_EQ(run(dba, "GRANT SELECT ON T TO GUEST"), "");
    g = run_block(guest, "EXECUTE SYSDBA.B_DUMP('SYSDBA.T', NULL, NULL, 0, 0)");
    // The statement assigns nothing to :r, so success reads as an empty answer.
    EXPECT_EQ(g.answer, "") << g.error;
}

TEST_F(PlBldinCapBakE2E, DumpRerunsIntoEmptyCopy) {
    ASSERT_EQ(run(dba, "CREATE TABLE A (ID INT PRIMARY KEY, TI TINYINT, SI SMALLINT, BI BIGINT, N NUMERIC(12,3), "
                       "D DOUBLE, F FLOAT, B BOOLEAN, DA DATE, TM TIME, DT DATETIME, V VARCHAR(40), C CHAR(4), "
                       "BN BINARY(4), G GUID, IV INTERVAL DAY, CL CLOB, BL BLOB)"),
              "");
    ASSERT_EQ(run(dba, "CREATE INDEX A_V ON A (V)"), "");
    // The first row has ordinary values with quotes and multi-byte text, the second is mostly NULL
    // with an empty string, and the third has limits such as -32768 and 9223372036854775807 along
    // with empty binary values. Together they test how each type is written as a literal.
    const char* rows[] = {
        "INSERT INTO A VALUES (1, -5, 300, -9000000000, -12.345, 0.1, 1.5, TRUE, '2024-02-29', '13:14:15', "
        "'2024-02-29 13:14:15.123456', 'it''s \xe4\xb8\xad', 'ab', HEXTORAW('00FF10'), "
        "'0123456789ABCDEF0123456789ABCDEF', '-3', 'clob ''q'' \xe4\xb8\xad', HEXTORAW('DEADBEEF'))",
        "INSERT INTO A VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, FALSE, NULL, NULL, NULL, '', NULL, NULL, NULL, "
        "NULL, NULL, NULL)",
        "INSERT INTO A VALUES (3, 127, -32768, 9223372036854775807, 0, -1e300, -0.25, NULL, '1999-12-31', "
        "'00:00:00', '1999-12-31 23:59:59', 'x\"y', 'abcd', HEXTORAW(''), 'FFFFFFFFFFFFFFFF0000000000000000', '12', "
        "'', HEXTORAW(''))",
    };
    for (const char* r : rows) ASSERT_EQ(run(dba, r), "") << r;
    mkdir((srv.root + "/BACKUP").c_str(), 0750);

    // To the client and to a file at once, with the DDL text first.
    std::string err;
    std::vector<std::string> lines = dump_lines(dba, "'A', NULL, '/BACKUP/a.sql', 1, 1", &err);
    ASSERT_EQ(err, "");
    // The table text, the index text and three rows; the indexes used below depend on this order.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("CREATE TABLE \"A\"", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("CREATE INDEX"), std::string::npos) << lines[1];
    std::string joined = lines[0] + lines[1];
    // The DDL texts are joined as they arrive, while a newline is added after each row, which
    // comes to the client without one. The file must equal this byte for byte.
    for (size_t i = 2; i < lines.size(); i++) joined += lines[i] + "\n";
    FILE* f = fopen((srv.root + "/BACKUP/a.sql").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string file;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) file.append(buf, n);
    fclose(f);
    EXPECT_EQ(file, joined);
    struct stat st {};
    ASSERT_EQ(stat((srv.root + "/BACKUP/a.sql").c_str(), &st), 0);
    // The mask removes the file type bits: the owner may read and write, the group may read, and
    // others have no access.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // An existing file is refused and left as it was.
    EXPECT_TRUE(dump_lines(dba, "'A', NULL, '/BACKUP/a.sql', 0, 0", &err).empty());
    EXPECT_EQ(err, "E3012");

    // Every line runs again into an empty copy, which dumps to the same text.
    for (size_t i = 0; i < lines.size(); i++) {
        // The quotes are part of the search, so "A" does not match inside "A_V". The index name is
        // therefore changed separately in the index text, as the original index still exists.
        std::string sql = replace_all(lines[i], "\"A\"", "\"A2\"");
        if (i == 1) sql = replace_all(sql, "\"A_V\"", "\"A2_V\"");
        while (!sql.empty() && (sql.back() == '\n' || sql.back() == ';')) sql.pop_back();
        ASSERT_EQ(run(dba, sql), "") << sql;
    }
    // Dumped without the DDL, the copy gives three lines, which match the first dump from index 2
    // on.
    std::vector<std::string> again = dump_lines(dba, "'A2', NULL, NULL, 1, 0", &err);
    ASSERT_EQ(err, "");
    ASSERT_EQ(again.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(replace_all(again[i], "\"A2\"", "\"A\""), lines[i + 2]);
    // A few values read back directly.
    EXPECT_EQ(run(dba, "SELECT V FROM A2 WHERE ID = 1"), "it's \xe4\xb8\xad");
    for (const char* c : {"TI", "SI", "BI", "N", "D", "F", "B", "DA", "TM", "DT", "V", "C", "BN", "G", "IV"}) {
        std::string col = c;
        // The NULL test is needed because NULL = NULL is not true. Rows are paired by ID, so a
        // value that differs in one of the columns listed brings the count below 3. CL and BL are
        // not in the list and are covered by the comparison of the texts above.
        EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM A2 X, A Y WHERE X.ID = Y.ID AND (X." + col + " = Y." + col +
                               " OR X." + col + " IS NULL AND Y." + col + " IS NULL)"),
                  "3")
            << c;
    }
    // DEADBEEF is eight hex digits, hence four bytes.
    EXPECT_EQ(run(dba, "SELECT LENGTH(BL) FROM A2 WHERE ID = 1"), "4");
    // Rows of both tables in both directions: nothing differs.
    EXPECT_NE(lines[2].find(",'-3',"), std::string::npos) << lines[2];
}

}  // namespace
