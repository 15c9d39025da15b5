// BACKUP and EXPORT over the wire against a real server, the files judged by
// the independent reader (bak_reader.h): the entry container, the table
// entry and its row records, compression and the keyed form, append, the
// schema, user and database layouts, the DDL text run again, the checked
// paths, the audit rows and the database lock of a backup, and the errors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "charset/hash.h"
#include "runtime/test_hooks.h"
#include "tests/backup/bak_reader.h"
#include "tests/backup/backup_files.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/shared_tables.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

class BackupE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    // The tests of one lumo.ini run one after another on one server: each
    // begins with an empty backup directory and without the tables of SYSDBA
    // that an earlier test left (they share names).
    BackupE2E() : ServerTest("e2e_bak_") {
        set_password("SYSSSO", "Sso_pass_1");
        share_server();
        // The system backup's test points read this file (test builds only).
        setenv("LM_TEST_SYS_BACKUP", hook_path().c_str(), 1);
    }
    static std::string hook_path() {
        const char* bin = getenv("LM_BIN_DIR");
        return std::string(bin ? bin : ".") + "/../bak_hook." + std::to_string(getpid());
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(ini()));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        ASSERT_EQ(system(("rm -rf '" + srv.root + "/BACKUP'").c_str()), 0);
        make_backup_dir(srv.root);
        ASSERT_EQ(drop_tables_left(dba), "");
    }
    virtual std::string ini() { return ""; }
    std::string file(const std::string& name) const { return backup_file(srv.root, name); }
    void ok(const std::string& sql) { ASSERT_EQ(run(dba, sql), "") << sql << "\n" << srv.out(); }
    // The reader's view of a backup file; a fatal failure when unreadable.
    BakFile read(const std::string& name) {
        BakFile f;
        EXPECT_TRUE(bak_read_file(file(name), f)) << name;
        return f;
    }
    std::vector<std::string> names(const BakFile& f) {
        std::vector<std::string> v;
        for (const BakEntry& e : f.entries) v.push_back(e.name);
        return v;
    }
    // SYSDBA's own schema, where its unqualified tables go.
    std::string schema() { return "SYSDBA"; }
};

TEST_F(BackupE2E, TableEntryRowsAndContainer) {
    ok("CREATE TABLE T (ID INT PRIMARY KEY, X VARCHAR(40000), NAME VARCHAR(20))");
    ok("INSERT INTO T VALUES (1, NULL, '')");
    ok("INSERT INTO T VALUES (2, RPAD('a', 32767, 'a'), 'x')");
    ok("INSERT INTO T VALUES (3, RPAD('b', 32768, 'b'), 'y')");
    ok("CREATE INDEX IX_NAME ON T(NAME)");
    DBLkResult* res = dl_direct_execute(dba, "BACKUP TABLE T TO '/BACKUP/t1.bak' NOCOMPRESS");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "") << srv.out();
    // The client hears of the table with its row count.
    ASSERT_EQ(res->msg_num, 1);
    std::string told = res->msgs[0];
    EXPECT_EQ(told.rfind("backup table SYSDBA.T ----", 0), 0u) << told;
    EXPECT_NE(told.find(" data rows 3 success"), std::string::npos) << told;

    BakFile f = read("t1.bak");
    EXPECT_EQ(f.walked, f.bytes.size());
    EXPECT_FALSE(f.zero_word);
    std::string entry = schema() + ".T";
    ASSERT_EQ(names(f), (std::vector<std::string>{"LuMo Dump File", "LuMo Dump Attr", entry}));
    EXPECT_EQ(f.entries[0].raw, std::string("S\x11\0\0\0Lumo Dump 12.10.8", 22));
    BakAttr a;
    ASSERT_TRUE(bak_attr(f.entries[1].raw, a));
    EXPECT_EQ(a.key_flag, 0);
    EXPECT_EQ(a.compress, 0);

    BakTable t = bak_table(f.entries[2].raw, 3);
    ASSERT_TRUE(t.ok);
    EXPECT_FALSE(t.charset.empty());
    EXPECT_EQ(t.ddl.rfind("CREATE TABLE %s (\n", 0), 0u) << t.ddl;
    EXPECT_EQ(t.ddl.substr(t.ddl.size() - 2), ";\n");
    ASSERT_EQ(t.rows.size(), 3u);
    // Rows come back in insertion order from a fresh heap.
    EXPECT_FALSE(t.rows[0].values[1].has_value());  // NULL: only its bit
    ASSERT_TRUE(t.rows[0].values[2].has_value());   // '' is a value of length 0
    EXPECT_EQ(*t.rows[0].values[2], "");
    EXPECT_EQ(t.rows[1].values[1]->size(), 32767u);
    EXPECT_FALSE(t.rows[1].long_len[1]);
    EXPECT_EQ(t.rows[2].values[1]->size(), 32768u);
    EXPECT_TRUE(t.rows[2].long_len[1]);
    EXPECT_EQ(t.index_count, 1);
    EXPECT_EQ(t.index_text, "CREATE INDEX \"IX_NAME\" ON \"%s\".\"%s\"(\"NAME\") INDEXTYPE IS BTREE GLOBAL;\n");

    struct stat st;
    ASSERT_EQ(stat(file("t1.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the file is left in the directory (no temporary file).
    int n = 0;
    DIR* d = opendir((srv.root + "/BACKUP").c_str());
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' || strlen(e->d_name) > 2) n += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
    closedir(d);
    EXPECT_EQ(n, 1);
}

// With every statement logged: the keyed statements reach the command log
// with the key masked.
class BackupLogE2E : public BackupE2E {
  protected:
    std::string ini() override { return "reg_command = true;"; }
};

TEST_F(BackupLogE2E, CompressedAndKeyedPayloads) {
    ok("CREATE TABLE T (ID INT, S VARCHAR(100))");
    for (int i = 0; i < 300; i++) ok("INSERT INTO T VALUES (" + std::to_string(i) + ", 'row text number " + std::to_string(i) + "')");
    const std::string key = "k3y-of-the-backup";
    ok("BACKUP TABLE T TO '/BACKUP/p.bak' NOCOMPRESS");
    ok("BACKUP TABLE T TO '/BACKUP/c.bak'");
    ok("BACKUP TABLE T TO '/BACKUP/k.bak' ENCRYPTOR IS '" + key + "' NOCOMPRESS");
    ok("BACKUP TABLE T TO '/BACKUP/kc.bak' ENCRYPTOR IS '" + key + "'");
    BakFile p = read("p.bak");
    ASSERT_EQ(p.entries.size(), 3u);
    const std::string plain = p.entries[2].raw;
    ASSERT_TRUE(bak_table(plain, 2).ok);
    EXPECT_EQ(bak_table(plain, 2).rows.size(), 300u);
    uint8_t md5[16];
    str_md5(key.data(), key.size(), md5);
    struct Case {
        const char* file;
        bool keyed, compressed;
    } cases[] = {{"c.bak", false, true}, {"k.bak", true, false}, {"kc.bak", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        BakFile f = read(c.file);
        EXPECT_EQ(f.walked, f.bytes.size());
        ASSERT_EQ(f.entries.size(), 3u);  // entry headers stay plain
        EXPECT_EQ(f.entries[0].raw, p.entries[0].raw);
        BakAttr a;
        ASSERT_TRUE(bak_attr(f.entries[1].raw, a));
        EXPECT_EQ(a.key_flag, c.keyed ? 1 : 0);
        EXPECT_EQ(a.compress, c.compressed ? 1 : 0);
        if (c.keyed) {
            EXPECT_EQ(a.digest, std::string((const char*)md5, 16));
        }
        EXPECT_EQ(f.entries[2].name, p.entries[2].name);
        EXPECT_NE(f.entries[2].raw, plain);
        bool good = false;
        EXPECT_EQ(bak_plain(f.entries[2].raw, c.compressed, c.keyed ? key : "", &good), plain);
        EXPECT_TRUE(good);
        if (c.keyed) {
            // Without the key the bytes are neither the rows nor LZ4 blocks.
            bool lz = true;
            std::string w = bak_plain(f.entries[2].raw, c.compressed, "", &lz);
            EXPECT_TRUE(!lz || w != plain);
        }
    }
    // The key reaches no log line.
    DIR* d = opendir((srv.root + "/LMLOG").c_str());
    ASSERT_NE(d, nullptr);
    int masked = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string text = slurp(srv.root + "/LMLOG/" + e->d_name);
        EXPECT_EQ(text.find(key), std::string::npos) << e->d_name;
        for (size_t at = 0; (at = text.find("ENCRYPTOR IS '******'", at)) != std::string::npos; at++) masked++;
    }
    closedir(d);
    EXPECT_EQ(masked, 2);
}

TEST_F(BackupE2E, AppendReplacesTheEntryAndChecksTheFile) {
    ok("CREATE TABLE T1 (ID INT)");
    ok("CREATE TABLE T2 (ID INT)");
    ok("INSERT INTO T1 VALUES (1)");
    ok("INSERT INTO T2 VALUES (2)");
    ok("BACKUP TABLE T1 TO '/BACKUP/a.bak'");
    ok("BACKUP TABLE T2 APPEND TO '/BACKUP/a.bak'");
    BakFile f = read("a.bak");
    std::string s = schema();
    ASSERT_EQ(names(f), (std::vector<std::string>{"LuMo Dump File", "LuMo Dump Attr", s + ".T1", s + ".T2"}));
    const std::string t2 = f.bytes.substr(f.entries[3].offset, f.entries[3].length);
    ok("INSERT INTO T1 VALUES (3)");
    ok("BACKUP TABLE T1 APPEND TO '/BACKUP/a.bak'");
    f = read("a.bak");
    ASSERT_EQ(names(f), (std::vector<std::string>{"LuMo Dump File", "LuMo Dump Attr", s + ".T2", s + ".T1"}));
    EXPECT_EQ(f.bytes.substr(f.entries[2].offset, f.entries[2].length), t2);
    EXPECT_EQ(f.walked, f.bytes.size());
    EXPECT_EQ(bak_table(bak_plain(f.entries[3].raw, true, ""), 1).rows.size(), 2u);

    // Appends that do not fit the file fail and leave it as it was.
    const std::string before = slurp(file("a.bak"));
    std::string junk = before;
    junk[13] = 'X';  // "LuMo Dump File" -> "XuMo Dump File" keeps " Dump File"
    std::string bad_name = before;
    memcpy(&bad_name[13], "LuMoXDumpXFile", 14);
    std::string bad_tag = before;
    bad_tag[13 + 14] = 'Q';
    std::string bad_version = before;
    memcpy(&bad_version[13 + 14 + 5], "LumoXDump", 9);
    spit(file("name.bak"), bad_name);
    spit(file("tag.bak"), bad_tag);
    spit(file("ver.bak"), bad_version);
    spit(file("junk.bak"), junk);
    struct Case {
        std::string sql, code, file;
    } cases[] = {
        {"BACKUP TABLE T2 APPEND TO '/BACKUP/a.bak' ENCRYPTOR IS 'x'", "E2043", "a.bak"},
        {"BACKUP TABLE T2 APPEND TO '/BACKUP/a.bak' NOCOMPRESS", "E2044", "a.bak"},
        {"BACKUP TABLE T2 APPEND TO '/BACKUP/name.bak'", "E3073", "name.bak"},
        {"BACKUP TABLE T2 APPEND TO '/BACKUP/tag.bak'", "E17003", "tag.bak"},
        {"BACKUP TABLE T2 APPEND TO '/BACKUP/ver.bak'", "E3074", "ver.bak"},
    };
    for (const Case& c : cases) {
        std::string old = slurp(file(c.file));
        EXPECT_EQ(run(dba, c.sql), c.code) << c.sql;
        EXPECT_EQ(slurp(file(c.file)), old) << c.sql;
    }
    // A keyed file takes appends with its key only.
    ok("BACKUP TABLE T1 TO '/BACKUP/k.bak' ENCRYPTOR IS 'pw1'");
    EXPECT_EQ(run(dba, "BACKUP TABLE T2 APPEND TO '/BACKUP/k.bak' ENCRYPTOR IS 'pw2'"), "E2043");
    EXPECT_EQ(run(dba, "BACKUP TABLE T2 APPEND TO '/BACKUP/k.bak'"), "E2043");
    ok("BACKUP TABLE T2 APPEND TO '/BACKUP/k.bak' ENCRYPTOR IS 'pw1'");
    EXPECT_EQ(read("k.bak").entries.size(), 4u);
}

TEST_F(BackupE2E, SchemaUserAndDatabaseLayouts) {
    ok("CREATE SCHEMA S3");
    ok("CREATE TABLE S3.A (ID INT)");
    ok("CREATE TABLE S3.B (ID INT, V VARCHAR(10))");
    ok("INSERT INTO S3.B VALUES (1, 'one')");
    ok("CREATE SCHEMA S4");
    ok("BACKUP SCHEMA S3 TO '/BACKUP/s3.bak'");
    ok("BACKUP SCHEMA S4 TO '/BACKUP/s4.bak'");
    BakFile f = read("s3.bak");
    ASSERT_EQ(names(f), (std::vector<std::string>{"LuMo Dump File", "LuMo Dump Attr", "$USER_TABLES", "S3.A", "S3.B"}));
    EXPECT_EQ(f.entries[2].raw, "");
    EXPECT_EQ(names(read("s4.bak")), (std::vector<std::string>{"LuMo Dump File", "LuMo Dump Attr", "$USER_TABLES"}));

    ok("BACKUP USER SYSDBA TO '/BACKUP/u.bak'");
    f = read("u.bak");
    ASSERT_GE(f.entries.size(), 5u);
    EXPECT_EQ(f.entries[2].name, "$USER_TABLES");
    EXPECT_NE(f.find("S3.B"), nullptr);

    ok("BACKUP DATABASE TO '/BACKUP/db.bak' NOCOMPRESS");
    spit(file("text.txt"), std::string(200, 'x'));
    // The header entry's payload must open with its tag: byte 27 follows the
    // 27-byte header of "LuMo Dump File".
    std::string bad = read("db.bak").bytes;
    ASSERT_EQ(bad[27], 'S');
    bad[27] = 'Q';
    spit(file("bad.dmp"), bad);
    const std::pair<const char*, const char*> kinds[] = {
        {"SELECT BACKFILE_TYPE('/BACKUP/db.bak')", "db_exp"},
        {"SELECT BACKFILE_TYPE('/BACKUP/u.bak')", "tab_exp"},
        {"SELECT BACKFILE_TYPE('/BACKUP/s4.bak')", "tab_exp"},
        {"SELECT BACKFILE_TYPE('/BACKUP/text.txt')", "unknown"},
        {"SELECT BACKFILE_TYPE('/BACKUP/none.bak')", "unknown"},
        {"SELECT BACKFILE_TYPE('/NOMAP/db.bak')", "unknown"},
        {"SELECT BACKFILE_TYPE(NULL)", "-"},
        {"SELECT BACKFILE_TYPE('/BACKUP/bad.dmp')", "E17003"},
    };
    for (auto& k : kinds) EXPECT_EQ(run(dba, k.first), k.second) << k.first;
    f = read("db.bak");
    EXPECT_EQ(f.walked, f.bytes.size());
    ASSERT_GE(f.entries.size(), 6u);
    EXPECT_EQ(f.entries[2].name, "$SYS_TABLES");
    EXPECT_EQ(f.entries[3].name, "$USER_TABLES");
    EXPECT_NE(f.find("S3.A"), nullptr);
    // 42 blocks, 0 to 43 without 24 and 36, each with its catalogue's rows.
    const std::string& p = f.entries[2].raw;
    size_t pos = 0;
    std::vector<int32_t> numbers;
    std::map<int32_t, int32_t> counts;
    while (pos < p.size()) {
        int32_t no, rows;
        ASSERT_LE(pos + 8, p.size());
        memcpy(&no, p.data() + pos, 4);
        memcpy(&rows, p.data() + pos + 4, 4);
        pos += 8;
        numbers.push_back(no);
        counts[no] = rows;
        for (int32_t r = 0; r < rows; r++) {
            int64_t len;
            ASSERT_LE(pos + 8, p.size());
            memcpy(&len, p.data() + pos, 8);
            ASSERT_GT(len, 0);
            pos += 8 + (size_t)len;
        }
    }
    EXPECT_EQ(pos, p.size());
    ASSERT_EQ(numbers.size(), 42u);
    for (size_t i = 0, want = 0; i < numbers.size(); i++, want++) {
        if (want == 24 || want == 36) want++;
        EXPECT_EQ(numbers[i], (int32_t)want);
    }
    EXPECT_EQ(std::to_string(counts[6]), run(dba, "SELECT COUNT(*) FROM SYS_TABLES WHERE DB_ID = CURRENT_DB_ID"));
    EXPECT_EQ(std::to_string(counts[1]), run(dba, "SELECT COUNT(*) FROM SYS_SCHEMAS WHERE DB_ID = CURRENT_DB_ID"));
    EXPECT_EQ(std::to_string(counts[9]), run(dba, "SELECT COUNT(*) FROM SYS_COLUMNS WHERE DB_ID = CURRENT_DB_ID"));
}

// With auditing on: a backup of an audited table, and of the database,
// leaves its row in the trail (privilege 41, object type 5).
class BackupAuditE2E : public BackupE2E {
  protected:
    BackupAuditE2E() { set_password("SYSAUDITOR", "Aud_pass_1"); }
    std::string ini() override { return "enable_audit = true;"; }
};

TEST_F(BackupAuditE2E, AuditedBackupsWriteTheirRows) {
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    ok("CREATE TABLE T (ID INT)");
    const std::string count =
        "SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE ACTION = 41 AND SUCCESS = 1 AND USER_ID = 1 AND "
        "AUDIT_TYPE = 6 AND OBJ_NAME = ";
    ASSERT_EQ(run(aud, "AUDIT USER WHENEVER SUCCESSFUL"), "");  // makes the trail
    ok("BACKUP TABLE T TO '/BACKUP/before.bak'");  // tables not audited: no row
    EXPECT_EQ(run(aud, count + "'T'"), "0");
    ASSERT_EQ(run(aud, "AUDIT TABLE WHENEVER SUCCESSFUL"), "");
    ok("BACKUP TABLE T TO '/BACKUP/t.bak'");
    ok("BACKUP DATABASE TO '/BACKUP/db.bak'");
    EXPECT_EQ(run(aud, count + "'T'"), "1");
    EXPECT_EQ(run(aud, count + "'SYSTEM'"), "1");
}

// A database backup holds the database's shared lock to its end: ALTER
// DATABASE, which needs it exclusively, is refused at its lock time-out
// while the backup runs, and goes through after it. The backup
// is held on a table another session locked, which it reaches only after
// taking the database lock.
class BackupLockE2E : public BackupE2E {
  protected:
    std::string ini() override { return "ddl_timeout = 200;"; }
};

TEST_F(BackupLockE2E, DatabaseBackupHoldsTheDatabaseLock) {
    ok("CREATE DATABASE D1");
    ok("ALTER DATABASE D1 MAX TABLE 50");
    RDBC* backer = connect();
    RDBC* holder = connect("SYSDBA", false);
    ASSERT_NE(backer, nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(run(backer, "USE D1"), "");
    ASSERT_EQ(run(backer, "CREATE TABLE T (ID INT)"), "");
    ASSERT_EQ(run(holder, "USE D1"), "");
    ASSERT_EQ(run(holder, "LOCK TABLE T IN EXCLUSIVE MODE"), "");
    std::future<std::string> backup =
        std::async(std::launch::async, [&] {
            lm_test_attach_thread(10);
            std::string r = run(backer, "BACKUP DATABASE TO '/BACKUP/d1.bak'");
            lm_test_detach_thread();
            return r;
        });
    // The backup waits on T's lock once it holds the database's.
    bool waiting = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !waiting && std::chrono::steady_clock::now() < end;) {
        waiting = run(dba, "SELECT COUNT(*) FROM SYS_LWAITERS") != "0";
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waiting);
    // Were the lock not held, the ALTER would run and close D1's sessions.
    ASSERT_EQ(run(dba, "ALTER DATABASE D1 MAX TABLE 60"), "E14011");  // lock time-out
    EXPECT_EQ(run(holder, "COMMIT"), "");
    ASSERT_EQ(backup.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(backup.get(), "");
    ok("ALTER DATABASE D1 MAX TABLE 60");  // closes the sessions of D1
    dl_close(backer);
    dl_close(holder);
}

TEST_F(BackupE2E, ErrorsAndCheckedPaths) {
    ok("CREATE TABLE T (ID INT)");
    ok("BACKUP TABLE T TO '/BACKUP/keep.bak'");
    const std::string keep = slurp(file("keep.bak"));
    struct Case {
        const char* sql;
        const char* code;
    } cases[] = {
        {"BACKUP TABLE T TO ''", "E3066"},
        {"BACKUP TABLE NO_SUCH TO '/BACKUP/x.bak'", "E5021"},
        {"BACKUP TABLE SYS_TABLES TO '/BACKUP/x.bak'", "E5191"},
        {"BACKUP SCHEMA NO_SUCH TO '/BACKUP/x.bak'", "E4002"},
        {"BACKUP USER NO_SUCH TO '/BACKUP/x.bak'", "E18003"},
        {"BACKUP TABLE T TO '/NO_MAPPING/x.bak'", "E3120"},
        {"BACKUP TABLE T TO '/DATA/x.bak'", "E3120"},
        {"BACKUP TABLE T TO '/BACKUP/../LHOME/x.bak'", "E3120"},
        {"BACKUP TABLE T TO '/BACKUP/no_dir/x.bak'", "E3072"},
        {"BACKUP SYSTEM APPEND TO '/BACKUP/keep.bak'", "E3067"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(dba, c.sql), c.code) << c.sql;
    EXPECT_EQ(slurp(file("keep.bak")), keep);
    struct stat st;
    EXPECT_NE(stat(file("x.bak").c_str(), &st), 0);
    EXPECT_NE(stat(file("sys.bak").c_str(), &st), 0);
    EXPECT_NE(stat((srv.root + "/LHOME/x.bak").c_str(), &st), 0);
    // A link at the last component is not followed.
    ASSERT_EQ(symlink((srv.root + "/LHOME/linked.bak").c_str(), file("link.bak").c_str()), 0);
    EXPECT_EQ(run(dba, "BACKUP TABLE T TO '/BACKUP/link.bak'"), "E3120");
    EXPECT_NE(stat((srv.root + "/LHOME/linked.bak").c_str(), &st), 0);
    // An account without the BACKUP right writes nothing.
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr);
    EXPECT_EQ(run(sso, "BACKUP TABLE SYSDBA.T TO '/BACKUP/sso.bak'"), "E18012");
    EXPECT_EQ(run(sso, "BACKUP SYSTEM TO '/BACKUP/sso.bak'"), "E18012");
    EXPECT_EQ(run(sso, "EXPORT TABLE SYSDBA.T"), "E18012");
    EXPECT_NE(stat(file("sso.bak").c_str(), &st), 0);
    // EXPORT needs SELECT on the table besides the BACKUP right.
    ok("CREATE USER BEX IDENTIFIED BY 'abcdefg1'");
    ok("GRANT BACKUP TO BEX");
    RDBC* bex = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "BEX", "abcdefg1", "UTF8", nullptr, nullptr, 0, true,
                         true);
    ASSERT_NE(bex, nullptr);
    EXPECT_EQ(run(bex, "EXPORT TABLE SYSDBA.T"), "E18012");
    ok("GRANT SELECT ON T TO BEX");
    EXPECT_EQ(run(bex, "EXPORT TABLE SYSDBA.T"), "");
    dl_close(bex);
    // No running backup is left listed after the failures.
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_ALL_RESTORES"), "0");
    ok("BACKUP SCHEMA " + schema() + " TO '/BACKUP/after.bak'");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_ALL_RESTORES"), "0");
}

// The CREATE TABLE text of a backup, run again in another schema, makes a
// table whose text is the same: the text parses and loses nothing.
TEST_F(BackupE2E, TableTextRunsAgain) {
    ok("CREATE SCHEMA SRC");
    ok("CREATE SCHEMA DST");
    const char* defs[] = {
        "(A INT)", "(A BIGINT)", "(A SMALLINT)", "(A TINYINT)", "(A NUMERIC(10,0))", "(A NUMERIC(12,3))",
        "(A NUMERIC)", "(A FLOAT)", "(A DOUBLE)", "(A CHAR(10))", "(A VARCHAR(20))", "(A VARCHAR)",
        "(A BINARY(4))", "(A BOOLEAN)", "(A DATE)", "(A TIME)", "(A DATETIME)",
        "(A CLOB)", "(A BLOB)", "(A TIMESTAMP)", "(A TIME(3))", "(A DATETIME(3) WITH TIME ZONE)",
        "(A INTERVAL DAY(3) TO SECOND(2))", "(A INTERVAL YEAR(2) TO MONTH)", "(A INTERVAL SECOND(4,2))",
        "(A INTERVAL HOUR(2))",
        "(A INT NOT NULL, B VARCHAR(10) DEFAULT 'x''y', C INT DEFAULT 5 NOT NULL)",
        "(A INT DEFAULT ON NULL FOR INSERT ONLY 3)",
        "(A INT COMMENT 'it''s \xe4\xb8\xad\xe6\x96\x87 text', B INT)",
        "(ID INT IDENTITY(1,1), V INT)",
        "(ID INT IDENTITY(-5,2) PRIMARY KEY, V INT)",
        "(A INT, B INT, CONSTRAINT PK_AB PRIMARY KEY (A, B))",
        "(A INT, B INT, CONSTRAINT UQ_B UNIQUE (B), CONSTRAINT CK_A CHECK(A > 0))",
        "(\"Mixed \"\"Quote\"\"\" INT, \"lower\" VARCHAR(5), \"d.t\" INT)",
        "(A INT) PCTFREE 20",
        "(A INT) COMMENT 'table''s comment'",
        "(A JSON)", "(A XML)", "(A BIT(8))", "(A GUID)", "(A INT[])", "(A VARCHAR(10)[])", "(A POINT)",
        "(A BOX)", "(A POLYGON)",
        "(A INT) COMPRESS",
        "(A VARCHAR(20)) ENCRYPT BY 'bak_e1'",
        // The referenced table is named without its schema, as the text's
        // rules say: it resolves in the schema of the table made.
        "(A INT, B INT, CONSTRAINT FK_B FOREIGN KEY (B) REFERENCES PARENT(ID))",
    };
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr);
    ASSERT_EQ(run(sso, "CREATE ENCRYPTOR 'bak_e1' BY 'a key for the backup test'"), "");
    ok("CREATE TABLE SRC.PARENT (ID INT PRIMARY KEY)");
    ok("CREATE TABLE DST.PARENT (ID INT PRIMARY KEY)");
    int i = 0;
    for (const char* d : defs) {
        SCOPED_TRACE(d);
        std::string name = "T" + std::to_string(i++);
        ok("CREATE TABLE SRC." + name + " " + d);
        ok("BACKUP TABLE SRC." + name + " TO '/BACKUP/src.bak' NOCOMPRESS");
        BakFile f = read("src.bak");
        ASSERT_EQ(f.entries.size(), 3u);
        BakTable t = bak_table(f.entries[2].raw, 1 << 10);  // no rows: the column count is not read
        ASSERT_FALSE(t.ddl.empty());
        std::string text = t.ddl;
        size_t at = text.find("%s");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.find("%s", at + 2), std::string::npos);
        text.replace(at, 2, "\"DST\".\"" + name + "\"");
        ASSERT_EQ(run(dba, text), "") << text;
        ok("BACKUP TABLE DST." + name + " TO '/BACKUP/dst.bak' NOCOMPRESS");
        BakFile g = read("dst.bak");
        ASSERT_EQ(g.entries.size(), 3u);
        EXPECT_EQ(bak_table(g.entries[2].raw, 1 << 10).ddl, t.ddl);
    }
}

class BackupCaseE2E : public BackupE2E {
  protected:
    std::string ini() override { return "cata_case_sensitive = true;"; }
};

TEST_F(BackupCaseE2E, NamesCompareExactlyAndDotsAreEscaped) {
    ok("CREATE TABLE \"T\" (ID INT)");
    ok("CREATE TABLE \"t\" (ID INT)");
    ok("CREATE TABLE \"a.b\" (ID INT)");
    ok("INSERT INTO \"t\" VALUES (1)");
    ok("BACKUP TABLE \"T\" TO '/BACKUP/c.bak'");
    ok("BACKUP TABLE \"t\" APPEND TO '/BACKUP/c.bak'");
    ok("BACKUP TABLE \"a.b\" APPEND TO '/BACKUP/c.bak'");
    ok("BACKUP TABLE \"t\" APPEND TO '/BACKUP/c.bak'");
    BakFile f = read("c.bak");
    std::string s = schema();
    EXPECT_EQ(names(f), (std::vector<std::string>{"LuMo Dump File", "LuMo Dump Attr", s + ".T", s + ".a\x01" "b", s + ".t"}));
}

TEST_F(BackupE2E, ExportDescribesTheChangedRows) {
    ok("CREATE TABLE T (ID INT, NAME VARCHAR(10))");
    ok("INSERT INTO T VALUES (7, 'seven')");
    auto reply = wire_call(dba, "EXPORT TABLE T");
    ASSERT_EQ(wire_error(reply), "") << srv.out();
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0].tag, 'A');
    const std::string& d = reply[0].body;
    ASSERT_GE(d.size(), 4u);
    EXPECT_EQ(d.substr(0, 4), std::string("\0\0\0\4", 4));
    EXPECT_NE(d.find("#F1"), std::string::npos);
    EXPECT_NE(d.find("#F2"), std::string::npos);
    EXPECT_NE(d.find(schema() + ".T.NAME"), std::string::npos);
    // The inserted row, existing at the end of the interval.
    ASSERT_EQ(wire_count(reply, 'R'), 1) << wire_tags(reply);
    for (const WireMsg& m : reply)
        if (m.tag == 'R') {
            std::vector<std::string> row = wire_row(m, reply[0]);
            ASSERT_EQ(row.size(), 4u);
            EXPECT_EQ(row[0], "T");
            EXPECT_EQ(row[3], "seven");
        }
    // A deleted row comes back marked, its columns NULL.
    ok("DELETE FROM T");
    reply = wire_call(dba, "EXPORT TABLE T");
    ASSERT_EQ(wire_error(reply), "");
    for (const WireMsg& m : reply)
        if (m.tag == 'R') {
            std::vector<std::string> row = wire_row(m, reply[0]);
            ASSERT_EQ(row.size(), 4u);
            EXPECT_EQ(row[0], "F");
            EXPECT_EQ(row[3], "-");
        }
    EXPECT_EQ(run(dba, "EXPORT TABLE NO_SUCH"), "E5021");
}

}  // namespace

namespace {

// The block records of the data-tablespace entries of a system backup,
// each walked to its end: (entry index, block number) per record.
std::vector<std::pair<size_t, int32_t>> block_records(const BakFile& f) {
    std::vector<std::pair<size_t, int32_t>> out;
    int32_t chunk = 0;
    for (size_t i = 0; i < f.entries.size(); i++) {
        const std::string& p = f.entries[i].raw;
        if (f.entries[i].name == "$CtlInfo") {
            memcpy(&chunk, p.data() + 4 + 68, 4);
            continue;
        }
        if (f.entries[i].name.empty() || f.entries[i].name[0] != '/') continue;
        SCOPED_TRACE(f.entries[i].name);
        EXPECT_GE(p.size(), 32u);
        if (p.size() < 32) continue;
        int32_t kind, blk_size, position;
        memcpy(&kind, p.data(), 4);
        memcpy(&blk_size, p.data() + 12, 4);
        memcpy(&position, p.data() + 16, 4);
        EXPECT_TRUE(kind == 0 || kind == 1 || kind == 2 || kind == 5) << kind;
        if (kind != 2) {
            EXPECT_EQ(p.size() % (size_t)blk_size, 32u % (size_t)blk_size);
            continue;
        }
        // The first file starts with a whole chunk (the control file's chunk
        // size), block records follow.
        size_t pos = 32 + (position == 0 ? (size_t)chunk : 0);
        int32_t last = -1;
        while (pos < p.size()) {
            int32_t blk;
            int16_t code;
            EXPECT_LE(pos + 6, p.size());
            if (pos + 6 > p.size()) break;
            memcpy(&blk, p.data() + pos, 4);
            memcpy(&code, p.data() + pos + 4, 2);
            pos += 6;
            EXPECT_GT(blk, last);
            last = blk;
            if (code > 0) {
                int16_t gap;
                memcpy(&gap, p.data() + pos, 2);
                pos += 2 + (size_t)(blk_size - gap);
            } else if (code == -1) {
                int16_t n;
                memcpy(&n, p.data() + pos, 2);
                pos += 2 + (size_t)(uint16_t)n;
            } else if (code == 0) {
                pos += (size_t)blk_size;
            } else {
                EXPECT_EQ(code, -2);
            }
            out.push_back({i, blk});
        }
        EXPECT_EQ(pos, p.size());
    }
    return out;
}

// The system backup file: the header's three fields written last, the
// control file, one entry per data file whose block records cover the file.
TEST_F(BackupE2E, SystemBackup) {
    ok("CREATE TABLE T (ID INT, S VARCHAR(100))");
    ok("INSERT INTO T VALUES (1, 'one')");
    DBLkResult* res = dl_direct_execute(dba, "BACKUP SYSTEM TO '/BACKUP/sys.bak' NOCOMPRESS");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "") << srv.out();
    std::vector<std::string> msgs(res->msgs, res->msgs + res->msg_num);
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs.front(), "prepare system backup,close other db connection");
    EXPECT_EQ(msgs[1], "create new backup file,start backing up entire system");
    EXPECT_EQ(msgs.back(), "backup system finish");
    BakFile f = read("sys.bak");
    EXPECT_EQ(run(dba, "SELECT BACKFILE_TYPE('/BACKUP/sys.bak')"), "sys_back");
    EXPECT_EQ(f.walked, f.bytes.size());
    ASSERT_GE(f.entries.size(), 4u);
    EXPECT_EQ(f.entries[0].name, "LuMo Backup File");
    const std::string& h = f.entries[0].raw;
    ASSERT_EQ(h.size(), 1u + 4u + 13u + 24u);
    EXPECT_EQ(h.substr(0, 18), std::string("S\x0d\0\0\0LumoDB 12.0.0", 18));
    int64_t fields[3];
    memcpy(fields, h.data() + 18, 24);
    EXPECT_GT(fields[0], 0);
    EXPECT_GT(fields[1], 0);
    EXPECT_GT(fields[2], 0);
    EXPECT_EQ(f.entries[1].name, "LuMo Dump Attr");
    EXPECT_EQ(f.entries[2].name, "$CtlInfo");
    int32_t ctl_len;
    memcpy(&ctl_len, f.entries[2].raw.data(), 4);
    EXPECT_EQ((size_t)ctl_len + 4, f.entries[2].raw.size());
    EXPECT_EQ(f.entries[2].raw.substr(4 + 4, 8), "LumoDB 1");
    size_t data_files = 0;
    for (const auto& e : f.entries) data_files += !e.name.empty() && e.name[0] == '/';
    EXPECT_GT(data_files, 0u);
    EXPECT_FALSE(block_records(f).empty());

    // The listener is back: a new session logs in, the old one still works.
    RDBC* again = connect();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(run(again, "SELECT COUNT(*) FROM T"), "1");
    dl_close(again);

    // Online, with a transaction running: the redo from its start comes
    // along as "$XLOG" (the end position, then the bytes from the header's
    // start position to it).
    RDBC* open_tx = connect("SYSDBA", false);
    ASSERT_NE(open_tx, nullptr);
    EXPECT_EQ(run(open_tx, "INSERT INTO T VALUES (2, 'two')"), "");
    ok("BACKUP SYSTEM TO '/BACKUP/on.bak' ONLINE NOCOMPRESS");
    EXPECT_EQ(run(open_tx, "ROLLBACK"), "");
    dl_close(open_tx);
    BakFile o = read("on.bak");
    EXPECT_EQ(o.walked, o.bytes.size());
    ASSERT_GE(o.entries.size(), 4u);
    EXPECT_EQ(o.entries[0].name, "LuMo Backup File");
    EXPECT_EQ(o.entries.back().name, "$XLOG");
    int64_t on_fields[3], xlog_end = 0;
    memcpy(on_fields, o.entries[0].raw.data() + 18, 24);
    ASSERT_GE(o.entries.back().raw.size(), 8u);
    memcpy(&xlog_end, o.entries.back().raw.data(), 8);
    EXPECT_GT(xlog_end, on_fields[2]);
    EXPECT_EQ((int64_t)o.entries.back().raw.size(), 8 + xlog_end - on_fields[2]);
}

// The system backup's test points (test builds only): a second system
// backup while one runs is refused (1178); an online backup whose redo is
// lost fails (1199) and leaves no file; an incremental backup that fails
// after copying keeps every change mark, so the next one copies the blocks.
TEST_F(BackupE2E, SystemBackupHoldAndFailurePoints) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "a release server has no test points";
    const std::string hook = hook_path();
    auto say = [&](const char* w) {
        FILE* f = fopen(hook.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(w, f);
        fclose(f);
    };
    struct Unhook {
        std::string p;
        ~Unhook() { unlink(p.c_str()); }
    } unhook{hook};
    say("pause");
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    std::string first = "?";
    std::thread held([&] {
        lm_test_attach_thread(10);
        first = run(other, "BACKUP SYSTEM TO '/BACKUP/held.bak' ONLINE");
        lm_test_detach_thread();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(hook) != "paused" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slurp(hook), "paused");
    EXPECT_EQ(run(dba, "BACKUP SYSTEM TO '/BACKUP/second.bak' ONLINE"), "E21070");
    say("go");
    held.join();
    EXPECT_EQ(first, "");
    dl_close(other);
    struct stat st;
    EXPECT_EQ(stat(file("held.bak").c_str(), &st), 0);
    EXPECT_NE(stat(file("second.bak").c_str(), &st), 0);

    say("no_xlog");
    EXPECT_EQ(run(dba, "BACKUP SYSTEM TO '/BACKUP/noxlog.bak' ONLINE"), "E21091");
    EXPECT_NE(stat(file("noxlog.bak").c_str(), &st), 0);

    say("");
    ok("CREATE TABLE MK (ID INT, S VARCHAR(100))");
    ok("BACKUP SYSTEM TO '/BACKUP/mk_full.bak' NOCOMPRESS");
    for (int i = 1; i <= 100; i++) ok("INSERT INTO MK VALUES (" + std::to_string(i) + ", RPAD('m', 90, 'k'))");
    say("fail");
    EXPECT_EQ(run(dba, "BACKUP SYSTEM INCREMENT TO '/BACKUP/mk_1.bak' NOCOMPRESS"), "E19067");
    EXPECT_NE(stat(file("mk_1.bak").c_str(), &st), 0);
    say("");
    ok("BACKUP SYSTEM INCREMENT TO '/BACKUP/mk_2.bak' NOCOMPRESS");
    EXPECT_FALSE(block_records(read("mk_2.bak")).empty());
}

// Incremental system backups: right after a full one no data block is
// copied (every copied block's change mark was cleared once its backup was
// in place); a change is copied by the next one, appended to the same file
// after its earlier entries, and not by the one after that.
TEST_F(BackupE2E, IncrementalSystemBackup) {
    ok("CREATE TABLE INC (ID INT, S VARCHAR(100))");
    ok("INSERT INTO INC VALUES (1, 'one')");
    ok("BACKUP SYSTEM TO '/BACKUP/full.bak' NOCOMPRESS");
    EXPECT_FALSE(block_records(read("full.bak")).empty());
    DBLkResult* res = dl_direct_execute(dba, "BACKUP SYSTEM INCREMENT TO '/BACKUP/inc.bak' NOCOMPRESS");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "") << srv.out();
    std::vector<std::string> msgs(res->msgs, res->msgs + res->msg_num);
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs[1], "create new backup file,start backing up system increment data");
    EXPECT_EQ(msgs.back(), "backup system finish");
    BakFile first = read("inc.bak");
    EXPECT_EQ(first.walked, first.bytes.size());
    EXPECT_EQ(block_records(first).size(), 0u);
    size_t data_files = 0;
    for (const auto& e : first.entries) data_files += !e.name.empty() && e.name[0] == '/';
    EXPECT_GT(data_files, 0u);  // every entry is there, with its header

    for (int i = 2; i <= 200; i++) ok("INSERT INTO INC VALUES (" + std::to_string(i) + ", RPAD('x', 90, 'y'))");
    res = dl_direct_execute(dba, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/inc.bak' NOCOMPRESS");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    msgs.assign(res->msgs, res->msgs + res->msg_num);
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[1], "open backup file,start backing up system increment data");
    BakFile second = read("inc.bak");
    EXPECT_EQ(second.walked, second.bytes.size());
    ASSERT_GT(second.entries.size(), first.entries.size());
    // The earlier entries stay byte for byte; the new control entry follows.
    for (size_t i = 1; i < first.entries.size(); i++) EXPECT_EQ(second.entries[i].raw, first.entries[i].raw) << i;
    EXPECT_EQ(second.entries[first.entries.size()].name, "$CtlInfo");
    int64_t fields[3];
    memcpy(fields, second.entries[0].raw.data() + 18, 24);
    EXPECT_GT(fields[2], 0);
    EXPECT_FALSE(block_records(second).empty());

    ok("BACKUP SYSTEM INCREMENT TO '/BACKUP/inc2.bak' NOCOMPRESS");
    EXPECT_EQ(block_records(read("inc2.bak")).size(), 0u);

    // An append to a backup that did not finish (third header field 0).
    std::string bytes = slurp(file("inc2.bak"));
    std::string cut = bytes;
    size_t at = 8 + 1 + 4 + strlen("LuMo Backup File") + 1 + 4 + 13 + 16;
    memset(&cut[at], 0, 8);
    FILE* w = fopen(file("part.bak").c_str(), "wb");
    ASSERT_NE(w, nullptr);
    fwrite(cut.data(), 1, cut.size(), w);
    fclose(w);
    EXPECT_EQ(run(dba, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/part.bak'"), "E21091");
    EXPECT_EQ(slurp(file("part.bak")), cut);

    // An append to a file whose last backup is not the last system backup:
    // inc2.bak cleared the marks of what changed since inc.bak, so an
    // increment behind inc.bak would lack those changes. Refused, with the
    // file untouched; the file of the last backup takes it.
    ok("UPDATE INC SET S = 'changed' WHERE ID <= 100");
    ok("BACKUP SYSTEM INCREMENT TO '/BACKUP/inc3.bak' NOCOMPRESS");
    ok("UPDATE INC SET S = 'again' WHERE ID <= 100");
    std::string old = slurp(file("inc.bak"));
    res = dl_direct_execute(dba, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/inc.bak' NOCOMPRESS");
    EXPECT_FALSE(res->ok);
    EXPECT_NE(std::string(res->err_text ? res->err_text : "").find("21084"), std::string::npos)
        << (res->err_text ? res->err_text : "");
    msgs.assign(res->msgs, res->msgs + res->msg_num);
    EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(), [](const std::string& m) {
        return m.find("inc.bak holds the system backup of") != std::string::npos && m.find("not the last one") != std::string::npos;
    }));
    EXPECT_EQ(slurp(file("inc.bak")), old);
    EXPECT_EQ(run(dba, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/inc2.bak' NOCOMPRESS"), "E21084");
    ok("BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/inc3.bak' NOCOMPRESS");
    EXPECT_FALSE(block_records(read("inc3.bak")).empty());
}

}  // namespace

namespace {

// ALL NODE on a node that runs alone: the whole tree is this node's.
TEST_F(BackupE2E, AllNodesTree) {
    ok("CREATE SCHEMA S5");
    ok("CREATE TABLE S5.A (ID INT, V VARCHAR(10))");
    ok("CREATE INDEX IX_V ON S5.A(V)");
    ok("INSERT INTO S5.A VALUES (1, 'one')");
    ok("INSERT INTO S5.A VALUES (2, NULL)");
    ok("CREATE SCHEMA S6");
    ok("CREATE TABLE S6.\"a/b\" (ID INT)");
    mkdir(file("tree").c_str(), 0750);
    ok("BACKUP TABLE S5.A TO '/BACKUP/tree' ALL NODE");
    const std::string dir = "tree/TABLE$A/";
    BakFile meta = read(dir + "META.INFO");
    ASSERT_EQ(names(meta), (std::vector<std::string>{"LuMo Dump File", "LuMo Dump Attr", "S5.A"}));
    EXPECT_EQ(bak_plain(meta.entries[2].raw, true, "").substr(0, 1), "S");  // compressed after the prologue
    BakFile table = read(dir + "table.sql");
    ASSERT_EQ(names(table), (std::vector<std::string>{"LuMo Dump Attr"}));
    EXPECT_EQ(table.entries[0].raw.substr(5, 18), "CREATE TABLE %s (\n");
    BakFile index = read(dir + "index.sql");
    ASSERT_EQ(names(index), (std::vector<std::string>{"LuMo Dump Attr"}));
    EXPECT_EQ(index.entries[0].raw.substr(0, 4), std::string("\1\0\0\0", 4));
    EXPECT_NE(index.entries[0].raw.find("CREATE INDEX \"IX_V\" ON \"%s\".\"%s\""), std::string::npos);
    // The node data file: the attribute entry goes on with the rows.
    BakFile data = read(dir + "data_0001_000000.exp");
    ASSERT_EQ(names(data), (std::vector<std::string>{"LuMo Dump File", "LuMo Dump Attr"}));
    const std::string& attr = data.entries[1].raw;
    ASSERT_GT(attr.size(), 8u);
    EXPECT_EQ(attr.substr(0, 8), std::string("\0\0\0\0\1\0\0\0", 8));
    bool good = false;
    std::string rows = bak_plain(attr.substr(8), true, "", &good);
    EXPECT_TRUE(good);
    size_t pos = 0;
    std::vector<BakRow> got;
    ASSERT_TRUE(bak_rows(rows, pos, 2, 2, got));
    EXPECT_EQ(pos, rows.size());
    EXPECT_FALSE(got[1].values[1].has_value());

    ok("BACKUP SCHEMA S5 TO '/BACKUP/tree' ALL NODE");
    EXPECT_EQ(names(read("tree/SCHEMA$S5/TABLE$A/META.INFO")).size(), 3u);
    // A name that would leave the directory is refused.
    EXPECT_EQ(run(dba, "BACKUP TABLE S6.\"a/b\" TO '/BACKUP/tree' ALL NODE"), "E3120");
    EXPECT_EQ(run(dba, "BACKUP SCHEMA S6 TO '/BACKUP/tree' ALL NODE"), "E3120");
}

}  // namespace
