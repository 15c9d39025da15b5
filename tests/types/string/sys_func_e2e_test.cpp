// The system, session, server-file and binary-format built-ins over the
// wire against a fresh server: one table of cases per family, each a
// statement and the first value it answers ("E<code>" for an error).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

// run() of e2e_run.h, also catching an error raised while the row is made;
// msgs, when given, gets the messages ('M') the reply carried, each after a
// "|". The client library reads a reply up to its end mark, so a message
// that came after it would show in the next statement's reply instead.
std::string ask(RDBC* r, const std::string& sql, std::string* msgs = nullptr) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    std::string v;
    if (res->ok && dl_get_col_num(res) > 0) {
        Record* row = dl_next_record(res);
        if (row) {
            LMVar* c = &rec_cells(row)[0];
            switch (dl_get_col_typeid(res, 0)) {
            case 2: v = c->value.u8 ? "T" : "F"; break;
            case 5: v = std::to_string(c->value.i4); break;
            case 6: v = std::to_string(c->value.i8); break;
            default: v = var_is_null(c) ? "-" : std::string(var_data(c), c->len); break;
            }
            while (dl_next_record(res)) {
            }
        }
    }
    if (msgs)
        for (int i = 0; i < res->msg_num; i++) *msgs += std::string("|") + res->msgs[i];
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    return v;
}

struct Case {
    const char* sql;
    const char* want;
};

class SysFuncE2E : public ServerTest {
  protected:
    SysFuncE2E() : ServerTest("e2e_sysfn_") { set_password("GUEST", "Guest_pass1"); }
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(ask(r, c[i].sql), c[i].want) << c[i].sql;
    }
};

TEST_F(SysFuncE2E, SessionAndSystemInformation) {
    start("def_timezone = GMT+08:00;");
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const Case cases[] = {
        {"SELECT VERSION()", "LumoDB 12.0.0"},
        {"SELECT LENGTH(VERSION())", "13"},
        {"SELECT CURRENT_USER", "SYSDBA"},
        {"SELECT SYSTEM_USER", "SYSDBA"},
        {"SELECT CURRENT_SCHEMA", "SYSDBA"},
        {"SELECT CURRENT_NODEID", "1"},
        {"SELECT SQLCODE", "0"},
        {"SELECT SQLERRM() IS NULL", "T"},
        {"SELECT SQLERRM(-1) IS NULL", "T"},
        {"SELECT SQLERRM(100000) IS NULL", "T"},
        {"SELECT GET_WORK_PATH(0)", "E22008"},
        {"SELECT GET_WORK_PATH(MAX_NODE_NUM + 1)", "E22008"},
        {"SELECT GET_INSTALL_PATH(1) <> ''", "T"},
        {"SELECT USERENV('sid') = USERENV('SESSIONID')", "T"},
        {"SELECT USERENV('isdba')", "TRUE"},
        {"SELECT USERENV('terminal')", "E19235"},
        {"SELECT USERENV(NULL) IS NULL", "T"},
        {"SELECT USERENV('LANGUAGE')", "GMT+08:00.utf8"},
        {"SELECT SYS_CONTEXT('USERENV', 'IP_ADDRESS')", "127.0.0.1"},
        {"SELECT SYS_CONTEXT('USERENV', 'IP_ADDRESS') = USERENV('IP_ADDRESS')", "T"},
        {"SELECT SYS_CONTEXT('NOSUCH', 'X') IS NULL", "T"},
        {"SELECT GET_TYPE_SPACE('INTEGER')", "4"},
        {"SELECT GET_TYPE_SPACE('BLOB')", "0"},
        {"SELECT GET_TYPE_SPACE(REPEAT('A', 129))", "E10034"},
        {"SELECT PI() > 3.14159 AND PI() < 3.1416", "T"},
        {"SELECT TIMESTAMPDIFF(HOUR, UTC_TIMESTAMP, CURRENT_TIMESTAMP)", "8"},
        {"SELECT CAST(SYSTIMESTAMP AS VARCHAR(100)) LIKE '%+08:00'", "T"},
        {"SELECT CURRENT_DB", "SYSTEM"},
        {"SELECT CURRENT_IP", "127.0.0.1"},
        {"SELECT GET_BOOT_TIME() <= NOW()", "T"},
        {"SELECT GET_UPTIME() >= 0", "T"},
        {"SELECT EXTRACT_HOUR(CURRENT_TIMESTAMP) = EXTRACT_HOUR(CURRENT_TIMESTAMP)", "T"},
        {"SELECT TIMEOFDAY() LIKE '% GMT+08:00'", "T"},
    };
    table(r, cases, sizeof cases / sizeof cases[0]);
    // The session's TIME_ZONE never enters a computation.
    EXPECT_EQ(ask(r, "SET TIME ZONE 'GMT-03:00'"), "");
    EXPECT_EQ(ask(r, "SELECT TIMESTAMPDIFF(HOUR, UTC_TIMESTAMP, CURRENT_TIMESTAMP)"), "8");
    EXPECT_EQ(ask(r, "SELECT CAST(SYSTIMESTAMP AS VARCHAR(100)) LIKE '%+08:00'"), "T");

    // An unknown key is named in the refusal, not answered as a failure of
    // the system.
    for (const char* q : {"SELECT USERENV('terminal')", "SELECT SYS_CONTEXT('USERENV', 'ISOLATION_LEVEL')"}) {
        DBLkResult* res = dl_direct_execute(r, q);
        while (res->ok && dl_get_col_num(res) > 0 && dl_next_record(res)) {
        }
        std::string e = res->err_text ? res->err_text : "";
        EXPECT_EQ(e.rfind("[E19235]", 0), 0u) << q << ": " << e;
        EXPECT_NE(e.find(strchr(q, ',') ? "ISOLATION_LEVEL" : "terminal"), std::string::npos) << q << ": " << e;
        EXPECT_EQ(e.find("系统运行错误"), std::string::npos) << q << ": " << e;
    }
    // An unrelated earlier error never answers for another code.
    EXPECT_EQ(ask(r, "SELECT USERENV('terminal')"), "E19235");
    EXPECT_EQ(ask(r, "SELECT SQLERRM(18012)"), "ERR-18012: 权限不够");

    // Names follow SET SESSION AUTHORIZATION and SET SCHEMA.
    EXPECT_EQ(ask(r, "SET SESSION AUTHORIZATION GUEST"), "");
    EXPECT_EQ(ask(r, "SELECT CURRENT_USER"), "GUEST");
    EXPECT_EQ(ask(r, "SELECT SYSTEM_USER"), "SYSDBA");
    EXPECT_EQ(ask(r, "SET SCHEMA GUEST"), "");
    EXPECT_EQ(ask(r, "SELECT CURRENT_SCHEMA"), "GUEST");
    logout(r);

    // The database's name follows USE, there and back.
    r = login(true);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(ask(r, "CREATE DATABASE SYSFN_D1"), "");
    ASSERT_EQ(ask(r, "USE SYSFN_D1"), "");
    EXPECT_EQ(ask(r, "SELECT CURRENT_DB"), "SYSFN_D1");
    EXPECT_EQ(ask(r, "SELECT DATABASE()"), "SYSFN_D1");
    EXPECT_EQ(ask(r, "SELECT CURRENT_DB_ID <> 0"), "T");
    ASSERT_EQ(ask(r, "USE SYSTEM"), "");
    EXPECT_EQ(ask(r, "SELECT CURRENT_DATABASE"), "SYSTEM");
    logout(r);
}

TEST_F(SysFuncE2E, ClocksWithAZeroZoneAndTransactionTimes) {
    start("def_timezone = GMT+00:00;");
    RDBC* r = login(false);
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(ask(r, "SELECT TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP, CURRENT_TIMESTAMP) < 2"), "T");
    // A zero offset prints as -00:00 today; the offset is what counts.
    EXPECT_EQ(ask(r, "SELECT CAST(SYSTIMESTAMP AS VARCHAR(100)) LIKE '%00:00'"), "T");
    // Two statements of one transaction in two different seconds: the
    // transaction's time stays, the statement's moves.
    const char* tt = "SELECT CAST(TRANSACTION_TIMESTAMP AS VARCHAR(100))";
    const char* st = "SELECT CAST(STATEMENT_TIMESTAMP AS VARCHAR(100))";
    std::string t1 = ask(r, tt), s1 = ask(r, st);
    std::string s2 = s1;
    for (int i = 0; i < 100 && s2 == s1; i++) {  // at most 10 s
        usleep(100000);
        s2 = ask(r, st);
    }
    EXPECT_NE(s2, s1);
    EXPECT_EQ(ask(r, tt), t1);
    EXPECT_EQ(ask(r, "COMMIT"), "");

    // DBTS is the transaction's id: the same within one transaction, another
    // in the next, also when neither writes anything.
    std::string d1 = ask(r, "SELECT DBTS()");
    EXPECT_FALSE(d1.empty());
    EXPECT_EQ(ask(r, "SELECT DBTS()"), d1);
    EXPECT_EQ(ask(r, "COMMIT"), "");
    std::string d2 = ask(r, "SELECT DBTS()");
    EXPECT_NE(d2, d1);
    EXPECT_EQ(ask(r, "ROLLBACK"), "");
    EXPECT_NE(ask(r, "SELECT DBTS()"), d2);
    EXPECT_EQ(ask(r, "COMMIT"), "");
    logout(r);
}

TEST_F(SysFuncE2E, ServerFilesAndMessages) {
    start();
    RDBC* r = login(true);
    RDBC* g = login_as("GUEST");
    ASSERT_TRUE(r && g) << srv.out();
    std::string root = srv.root;
    // A relative map entry is relative to the server's directory.
    auto os_dir = [&](const char* db_dir) {
        std::string d = ask(r, std::string("SELECT OS_PATH('") + db_dir + "')");
        if (!d.empty() && d[0] != '/')
            for (const char* under : {"/", "/BIN/"})
                if (access((root + under + d).c_str(), F_OK) == 0) return root + under + d;
        return d;
    };
    // Files of the test go to the backup directory; the database's own
    // directories are refused to the removing functions.
    std::string data = os_dir("/BACKUP");
    std::string own = os_dir("/DATA");
    ASSERT_EQ(access(data.c_str(), F_OK), 0) << data;
    auto put_file = [](const std::string& p, const std::string& text) {
        std::ofstream(p) << text;
    };
    put_file(data + "/plain.txt", "12345");
    put_file(root + "/outside.txt", "abc");
    std::string ro = data + "/ro.txt";
    put_file(ro, "1234567");
    chmod(ro.c_str(), 0444);
    ASSERT_EQ(mkfifo((data + "/fifo").c_str(), 0600), 0) << data;
    // A link inside the mapping that leads out of it.
    ASSERT_EQ(symlink(root.c_str(), (data + "/out").c_str()), 0);
    // A link to one of the server's own data files, whatever its name.
    std::string dbf;
    if (DIR* d = opendir(own.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (dbf.empty() && n.size() > 4 && n.compare(n.size() - 4, 4, ".DBF") == 0) dbf = own + "/" + n;
        }
        closedir(d);
    }
    ASSERT_FALSE(dbf.empty()) << own;
    std::string tmp_link = "/tmp/e2e_sysfn_link_" + std::to_string(getpid());
    unlink(tmp_link.c_str());
    ASSERT_EQ(symlink(dbf.c_str(), tmp_link.c_str()), 0);

    const Case dba[] = {
        {"SELECT FILE_EXISTS('/BACKUP/plain.txt')", "T"},
        {"SELECT FILE_EXISTS('/BACKUP/none.txt')", "F"},
        {"SELECT FILE_EXISTS('/NOMAP/plain.txt')", "F"},
        {"SELECT FILE_EXISTS(NULL)", "F"},
        {"SELECT DIR_EXISTS('/BACKUP/nodir')", "T"},
        {"SELECT FILELEN('/BACKUP/plain.txt')", "5"},
        {"SELECT FILELEN('/BACKUP/ro.txt')", "7"},
        {"SELECT FILELEN('/BACKUP/fifo')", "0"},
        {"SELECT FILELEN('/BACKUP/none.txt') IS NULL", "T"},
        {"SELECT FILE_EXISTS('/BACKUP/out/outside.txt')", "E3120"},
        {"SELECT FILELEN('/BACKUP/out/outside.txt')", "E3120"},
        {"SELECT DIR_EXISTS('/BACKUP/out')", "E3120"},
        {"SELECT OS_PATH('/BACKUP/out/outside.txt')", "E3120"},
        {"SELECT BACKFILE_TYPE('/BACKUP/out/outside.txt')", "E3120"},
        {"SELECT RENAME_FILE('/BACKUP/out/outside.txt', '/BACKUP/in.txt')", "E3120"},
        {"SELECT RENAME_FILE('/BACKUP/ro.txt', '/BACKUP/out/ro.txt')", "E3120"},
        {"SELECT OS_PATH('/NOMAP/x') IS NULL", "T"},
        {"SELECT DROP_OS_FILE('/tmp/x.log')", "E3118"},
        {"SELECT DROP_OS_FILE('/tmp/a.Log.txt')", "E3118"},
        {"SELECT DROP_FILE('/BACKUP/out/outside.txt')", "E3120"},
        {"SELECT RENAME_FILE('/NOMAP/a', '/BACKUP/b')", "F"},
        {"SELECT RENAME_FILE('/BACKUP/plain.txt', '/BACKUP/moved.txt')", "T"},
        {"SELECT FILE_EXISTS('/BACKUP/moved.txt')", "T"},
        {"SELECT DROP_FILE('/BACKUP/moved.txt')", "T"},
        {"SELECT FILE_EXISTS('/BACKUP/moved.txt')", "F"},
        {"SELECT DROP_FILE(NULL)", "F"},
        {"SELECT WRITE_MSG('e2e-trace-line')", "T"},
    };
    table(r, dba, sizeof dba / sizeof dba[0]);
    // The server's own files are refused by any name or link.
    {
        struct stat before;
        ASSERT_EQ(stat(dbf.c_str(), &before), 0);
        EXPECT_EQ(ask(r, "SELECT DROP_OS_FILE('" + tmp_link + "')"), "E3118");
        EXPECT_EQ(ask(r, "SELECT RENAME_OS_FILE('" + tmp_link + "', '/tmp/elsewhere')"), "E3118");
        struct stat after;
        EXPECT_EQ(stat(dbf.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        unlink(tmp_link.c_str());
        // A hard link outside the database's directories is the same file.
        if (link(dbf.c_str(), (data + "/hard").c_str()) == 0) {
            EXPECT_EQ(ask(r, "SELECT DROP_FILE('/BACKUP/hard')"), "E3118");
            EXPECT_EQ(access((data + "/hard").c_str(), F_OK), 0);
            unlink((data + "/hard").c_str());
        }
    }
    EXPECT_EQ(ask(r, "SELECT DROP_OS_FILE('" + root + "/SETUP/lumo.ini')"), "E3118");
    put_file(own + "/mine.txt", "x");
    EXPECT_EQ(ask(r, "SELECT DROP_FILE('/DATA/mine.txt')"), "E3118");
    EXPECT_EQ(access((own + "/mine.txt").c_str(), F_OK), 0);

    // Everything that removes, renames or probes the machine is the
    // administrator's.
    const Case guest[] = {
        {"SELECT DROP_FILE('/BACKUP/ro.txt')", "E18012"},
        {"SELECT DROP_FILE(NULL)", "E18012"},
        {"SELECT DROP_OS_FILE(NULL)", "E18012"},
        {"SELECT RENAME_FILE(NULL, NULL)", "E18012"},
        {"SELECT RENAME_OS_FILE('/tmp/a', '/tmp/b')", "E18012"},
        {"SELECT OS_FILE_EXISTS('/etc/passwd')", "E18012"},
        {"SELECT FILE_EXISTS('/BACKUP/ro.txt')", "T"},
    };
    table(g, guest, sizeof guest / sizeof guest[0]);
    EXPECT_EQ(ask(r, "SELECT OS_FILE_EXISTS('/etc/passwd')"), "T");

    // A message reaches the calling client within its statement's reply, and
    // the connection stays in step: the next statement answers for itself.
    const Case msgs[] = {
        {"SELECT SEND_MSG('x')", "T|x"},
        {"SELECT 'next'", "next"},
        {"SELECT SEND_MSG(NULL)", "T|NULL"},
        {"SELECT SEND_MSG('')", "T|"},
        {"SELECT SEND_MSG('a') AND SEND_MSG('b')", "T|a|b"},
        {"SELECT SEND_MSG('\xE4\xB8\xAD')", "T|\xE4\xB8\xAD"},
        {"SELECT 'after'", "after"},
    };
    for (const Case& c : msgs) {
        std::string m;
        std::string v = ask(g, c.sql, &m);
        EXPECT_EQ(v + m, c.want) << c.sql;
    }

    // One PROC_WRITE line.
    std::ifstream trace(root + "/LMLOG/TRACE.LOG");
    std::string all((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    size_t at = all.find("e2e-trace-line");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(all.find("e2e-trace-line", at + 1), std::string::npos);
    size_t bol = all.rfind('\n', at);
    bol = bol == std::string::npos ? 0 : bol + 1;
    std::string line = all.substr(bol, at - bol);
    EXPECT_NE(line.find("PROC_WRITE"), std::string::npos) << line;
    // Removing and renaming calls are in the command log, refused ones too.
    std::ifstream cmds(root + "/LMLOG/COMMAND.LOG");
    std::string log((std::istreambuf_iterator<char>(cmds)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("DROP_OS_FILE('/tmp/x.log')"), std::string::npos);
    EXPECT_NE(log.find("RENAME_FILE('/BACKUP/plain.txt', '/BACKUP/moved.txt')"), std::string::npos);
    logout(g);
    logout(r);
}

TEST_F(SysFuncE2E, BinaryFormatting) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const Case cases[] = {
        {"SELECT FORMAT_GSTO_NOS(X'0100000002000000FFFFFFFF')", "1,2,-1"},
        {"SELECT FORMAT_GSTO_NOS(X'0100000002000000FFFFFFFF', 2)", "-1"},
        {"SELECT FORMAT_GSTO_NOS(X'0100000002000000FFFFFFFF', 3) IS NULL", "T"},
        {"SELECT FORMAT_GSTO_NOS(X'010000000200')", "1"},
        {"SELECT FORMAT_GSTO_NOS(X'0100') = ''", "T"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'FFFE', 1)", "-1,-2"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'FFFE', 1, NULL, ',', FALSE)", "-1,-2"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'FFFFFFFF', 4, NULL, ',', TRUE)", "4294967295"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'0102', 3) = ''", "T"},  // not one whole step
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'FFFE', 2, NULL, ',', TRUE)", "65279"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'FFFE', 2, NULL, ',', FALSE)", "-257"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'FFFFFFFF', 4, NULL, ',', FALSE)", "4294967295"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'0100AAAA0200BBBB', 2, 4)", "1,2"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'0100AAAA0200BBBB', 2, -4) = ''", "T"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'010203', 3)", "E10034"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'0102', 0)", "E10034"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'0102', 1, 0)", "E10034"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'0102', 1, 1, REPEAT('x', 128))", "E10034"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'0102', 1, 1, ';')", "1;2"},
        // Only whole items: four of size 4 could start in 6 bytes, three fit.
        {"SELECT FORMAT_BINARY_TO_NUMBER(X'010000000000', 4, 1)", "1,0,0"},
        {"SELECT FORMAT_BINARY_TO_NUMBER(NULL, 1) IS NULL", "T"},
    };
    table(r, cases, sizeof cases / sizeof cases[0]);
    logout(r);
}

// PINYIN by the character set of the session's database: the client
// speaks UTF-8 and the server reads the text in the database's own set.
TEST_F(SysFuncE2E, PinyinAndMessagesByDatabaseCharacterSet) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const Case utf8[] = {
        {"SELECT PINYIN('\xF0\xA0\x80\x80中')", "\xF0\xA0\x80\x80zhong"},  // U+20000 is copied
    };
    const Case gbk[] = {
        {"SELECT PINYIN1('丂')", "kao yu "},  // GBK 8140, two readings
    };
    // Under latin1 the bytes E4 B8 AD (UTF-8's 中) and D6 D0 (GBK's) are
    // three and two letters, never looked up.
    const Case latin1[] = {
        {"SELECT PINYIN('\xC3\xA4\xC2\xB8\xC2\xAD\xC3\x96\xC3\x90')", "\xC3\xA4\xC2\xB8\xC2\xAD\xC3\x96\xC3\x90"},
        {"SELECT PINYIN1('abc')", "abc"},
    };
    struct Db {
        const char* name;  // "" for the system database
        const char* set;
        const char* guo;  // null: no Chinese; Big5 has only the traditional 國
        const Case* extra;
        size_t extras;
    } dbs[] = {
        {"", "utf8", "国", utf8, 1},
        {"SYSFN_GBK", "gbk", "国", gbk, 1},
        {"SYSFN_BIG5", "big5", "國", nullptr, 0},
        {"SYSFN_L1", "latin1", nullptr, latin1, 2},
    };
    for (const Db& db : dbs) {
        if (*db.name) {
            ASSERT_EQ(ask(r, "USE SYSTEM"), "");
            ASSERT_EQ(ask(r, std::string("CREATE DATABASE ") + db.name + " CHARACTER SET " + db.set), "");
            ASSERT_EQ(ask(r, std::string("USE ") + db.name), "");
        }
        EXPECT_EQ(ask(r, "SELECT USERENV('LANG')"), db.set);
        const Case every[] = {
            {"SELECT PINYIN('abc')", "abc"},
            {"SELECT PINYIN(NULL) IS NULL", "T"},
            {"SELECT PINYIN('') = ''", "T"},
        };
        for (const Case& c : every) EXPECT_EQ(ask(r, c.sql), c.want) << db.set << ": " << c.sql;
        if (db.guo) {
            std::string g = db.guo;
            const std::pair<std::string, const char*> chinese[] = {
                {"SELECT PINYIN('中" + g + "')", "zhongguo"},
                {"SELECT PINYIN1('中" + g + "')", "zhong guo "},
                {"SELECT PINYIN1('中" + g + "abc中')", "zhong guo abc zhong "},
            };
            for (const auto& c : chinese) EXPECT_EQ(ask(r, c.first), c.second) << db.set << ": " << c.first;
        }
        for (size_t i = 0; i < db.extras; i++)
            EXPECT_EQ(ask(r, db.extra[i].sql), db.extra[i].want) << db.set << ": " << db.extra[i].sql;
    }
    // A message goes out in the client's character set.
    ASSERT_EQ(ask(r, "USE SYSFN_GBK"), "");
    std::string m;
    EXPECT_EQ(ask(r, "SELECT SEND_MSG('中国')", &m), "T");
    EXPECT_EQ(m, "|中国");
    logout(r);
}

// Label conversions over policy rows written as the label security DDL
// writes them.
TEST_F(SysFuncE2E, LabelConversions) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const char* rows[] = {
        "INSERT INTO SYS_POLICIES (DB_ID, POLICY_ID, POLICY_NAME) VALUES (CURRENT_DB_ID, 7, 'P1')",
        "INSERT INTO SYS_LEVELS (DB_ID, PID, LID, NAME) VALUES (CURRENT_DB_ID, 7, 1, 'LOW')",
        "INSERT INTO SYS_LEVELS (DB_ID, PID, LID, NAME) VALUES (CURRENT_DB_ID, 7, 5, 'SECRET')",
        // Scan order (insertion order) differs from CID order.
        "INSERT INTO SYS_CATEGORIES (DB_ID, PID, CID, NAME) VALUES (CURRENT_DB_ID, 7, 3, 'HR')",
        "INSERT INTO SYS_CATEGORIES (DB_ID, PID, CID, NAME) VALUES (CURRENT_DB_ID, 7, 1, 'FINANCE')",
        "INSERT INTO SYS_CATEGORIES (DB_ID, PID, CID, NAME) VALUES (CURRENT_DB_ID, 7, 2, 'OPS')",
        "INSERT INTO SYS_CATEGORIES (DB_ID, PID, CID, NAME) VALUES (CURRENT_DB_ID, 7, 50, 'HIGH')",
    };
    // The rows go in as the policy DDL's would: in maintenance mode.
    ASSERT_EQ(ask(r, "SET MAINTENANCE_MODE ON"), "");
    for (const char* sql : rows) ASSERT_EQ(ask(r, sql), "") << sql;
    ASSERT_EQ(ask(r, "SET MAINTENANCE_MODE OFF"), "");
    const Case cases[] = {
        {"SELECT LABEL_FROM_CHAR('P1', 'SECRET:HR,FINANCE')", "1407374883553290"},  // 5 << 48, bits 3 and 1
        {"SELECT LABEL_TO_CHAR('P1', LABEL_FROM_CHAR('P1', 'SECRET:FINANCE,HR'))", "SECRET:HR,FINANCE"},
        {"SELECT LABEL_TO_CHAR('P1', LABEL_FROM_CHAR('P1', 'LOW:'))", "LOW"},
        {"SELECT LABEL_FROM_CHAR('P1', 'LOW')", "E18025"},  // no ':': categories only
        {"SELECT LABEL_FROM_CHAR('P1', 'HR,OPS')", "12"},
        // A category of CID 48 or above never reaches the number or the text.
        {"SELECT LABEL_TO_CHAR('P1', LABEL_FROM_CHAR('P1', 'SECRET:HIGH,OPS'))", "SECRET:OPS"},
        {"SELECT LABEL_TO_CHAR('P1', LABEL_FROM_CHAR('P1', 'HR,OPS')) IS NULL", "T"},
        {"SELECT LABEL_TO_CHAR('P1', (5 * 281474976710656) + 4)", "SECRET:OPS"},
        {"SELECT LABEL_FROM_CHAR('P1', 'TOP:HR')", "E18023"},
        {"SELECT LABEL_FROM_CHAR('P1', 'LOW:NOPE')", "E18025"},
        {"SELECT LABEL_FROM_CHAR('NOPOLICY', 'LOW:')", "E18023"},
        {"SELECT LABEL_FROM_CHAR(NULL, 'LOW') IS NULL", "T"},
        {"SELECT LABEL_STR_CMP('P1', 'SECRET:HR', 'SECRET:HR')", "0"},
        {"SELECT LABEL_STR_CMP('P1', 'SECRET:HR,OPS', 'LOW:HR')", "1"},
        {"SELECT LABEL_STR_CMP('P1', 'SECRET:HR', 'LOW:OPS')", "-1"},
        {"SELECT LABEL_STR_CMP('P1', 'LOW:HR,OPS', 'SECRET:HR')", "-1"},
        {"SELECT LABEL_STR_CMP('P1', 'LOW:', 'NOPE:HR')", "E18023"},
        {"SELECT MY_LABEL('P1') = MY_LABEL('ANY')", "T"},
    };
    table(r, cases, sizeof cases / sizeof cases[0]);
    logout(r);
}

}  // namespace
