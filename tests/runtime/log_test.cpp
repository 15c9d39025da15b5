// EVENT.LOG and TRACE.LOG rows, rotation, file modes, forged separators,
// the masking of secrets and the command and slow-SQL rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <dirent.h>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cluster/clu_config.h"
#include "runtime/cmd_log.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "tests/support/test_files.h"
#include "types/core/lmvar.h"

namespace {

// A log file's bytes; empty while the file does not exist.
std::string slurp(const std::string& path) { return read_file(path, ""); }

// Returns the entry names in ./LMLOG, sorted because readdir promises no order. Names that start
// with a dot are skipped, which also drops "." and "..". A directory that cannot be opened gives
// an empty list, so a caller has to check the count itself.
std::vector<std::string> log_dir() {
    std::vector<std::string> names;
    DIR* d = opendir("./LMLOG");
    if (!d) return names;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// "YYYY-MM-DD HH:MM:SS" at s[at].
bool is_time(const std::string& s, size_t at) {
    // In the pattern a 'd' stands for one digit and any other character must match itself. Only
    // the shape is checked, so "9999-99-99 99:99:99" passes too. The length test below comes first
    // because the loop reads 19 characters from at on.
    const char* pat = "dddd-dd-dd dd:dd:dd";
    if (s.size() < at + 19) return false;
    for (size_t i = 0; i < 19; i++) {
        char c = s[at + i];
        if (pat[i] == 'd' ? !(c >= '0' && c <= '9') : c != pat[i]) return false;
    }
    return true;
}

// Each test gets its own temporary working directory, because the log paths are relative
// (./LMLOG). Descriptors, hooks and size limits are globals, so SetUp and TearDown have to bring
// them back to a known state between tests.
class LogTest : public testing::Test {
protected:
    TempCwd cwd;
    void SetUp() override {
        cwd.enter("lm_log_");
        // A fatal assertion inside enter() only leaves enter(). Without this return the logs would
        // be opened in whatever directory is current.
        if (HasFatalFailure()) return;
        init_err_mgr();
        open_command_log();
        open_slowsql_log();
        errlog_size = 100;
        _curr_thd->db_id = 0;
    }
    // Closes the descriptors and sets them to -1 so that a later test cannot write through a stale
    // number. The hooks are cleared because tests install functions that expect their own
    // arguments. The directory is left last, when the files in it are closed.
    void TearDown() override {
        for (int32_t* fd : {&h_error_log, &h_event_log, &h_trace_log})
            if (*fd > 0) close(*fd);
        h_error_log = h_event_log = h_trace_log = -1;
        close_command_log();
        close_slowsql_log();
        g_log_client_fn = nullptr;
        g_param_item_fn = nullptr;
        cwd.leave();
    }
};

// A column ends with byte 0x1f and a tab, a row with 0x1e and CR LF. The two control bytes are the
// real separators, so tabs and line breaks may appear inside a column.
const std::string S = "\x1f\t";
const std::string END = "\x1e\r\n";

// The node column of event and trace rows: this node's number in two places.
std::string node_col() {
    // Pads to two characters: node 1 gives "1 ", node 12 stays "12".
    std::string n = std::to_string(my_node_id);
    return n.size() < 2 ? n + " " : n;
}

// The second call passes null for user, address and message and must give the same blank columns
// as empty text: ten blanks for each of the first two, nothing for the message. The kind is padded
// to 12, so "SYS_START" gets three blanks.
TEST_F(LogTest, EventRow) {
    reg_sys_event("SYS_START", "SYSTEM", "", "All service started.");
    reg_sys_event("EXCEPTION", nullptr, nullptr, nullptr);
    std::string s = slurp("./LMLOG/EVENT.LOG");
    // No byte-order mark in EVENT.LOG.
    std::string head1 = node_col() + S + "SYS_START   " + S;
    ASSERT_EQ(s.compare(0, head1.size(), head1), 0) << s;
    ASSERT_TRUE(is_time(s, head1.size()));
    std::string rest1 = "  " + S + "SYSTEM    " + S + std::string(10, ' ') + S + "All service started." + END;
    // Steps over the 19 characters of the time, which differ from run to run and are checked for
    // shape only. The two blanks after them belong to the expected rest.
    size_t at = head1.size() + 19;
    ASSERT_EQ(s.compare(at, rest1.size(), rest1), 0) << s;
    std::string row2 = s.substr(at + rest1.size());
    std::string head2 = node_col() + S + "EXCEPTION   " + S;
    ASSERT_EQ(row2.compare(0, head2.size(), head2), 0);
    // Compares everything up to the end of the file, so this also proves that nothing follows the
    // second row.
    EXPECT_EQ(row2.substr(head2.size() + 19), "  " + S + std::string(10, ' ') + S + std::string(10, ' ') + S + END);
}

TEST_F(LogTest, TraceRowPadsAndForgedSeparators) {
    _curr_thd->db_id = 7;
    // A user name of 11 characters would get two blanks; here a kind of 12
    // gets the minimum of two. The message tries to forge a column and a row.
    reg_sys_trace("ALT_SYSVAR12", "set x\x1f\tinjected\x1e\r\nfake");
    std::string s = slurp("./LMLOG/TRACE.LOG");
    std::string head = node_col() + S + "7         " + S + "ALT_SYSVAR12  " + S;
    ASSERT_EQ(s.compare(0, head.size(), head), 0) << s;
    EXPECT_TRUE(is_time(s, head.size()));
    // Only the bytes 0x1f and 0x1e are taken out of the message. The tab and the CR LF that
    // followed them stay, and without their control bytes they separate nothing.
    EXPECT_EQ(s.substr(head.size() + 19), "  " + S + "set x \tinjected \r\nfake" + END);
    // Exactly one row end and five column ends in the file.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\x1e'), 1);
    // The four are those after node, database, kind and time; the message column is closed by the
    // row end instead.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\x1f'), 4);
}

// No row is written first, so all three files must exist as soon as SetUp is done.
TEST_F(LogTest, FilesAreCreatedOwnerOnly) {
    for (const char* p : {"./LMLOG/ERROR.LOG", "./LMLOG/EVENT.LOG", "./LMLOG/TRACE.LOG"}) {
        struct stat st;
        ASSERT_EQ(stat(p, &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
}

TEST_F(LogTest, RotationKeepsEveryRotatedFile) {
    // The limit counts megabytes: 1 matches the 1048576 bytes set below.
    errlog_size = 1;
    for (int round = 0; round < 3; round++) {
        // Grow the file to the limit without writing a megabyte of rows.
        ASSERT_EQ(ftruncate(h_error_log, 1048576), 0);
        // ftruncate does not move the file offset, so it is set to the new end by hand. The
        // descriptor is read from the global again in each round because rotation moves on to a
        // new file.
        lseek(h_error_log, 0, SEEK_END);
        EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);
    }
    std::vector<std::string> names = log_dir();
    std::vector<std::string> rotated;
    for (auto& n : names)
        if (n.rfind("ERROR_", 0) == 0) rotated.push_back(n);
    ASSERT_EQ(rotated.size(), 3u);
    // ERROR_yy_mm_dd_hh_mi_ss.LOG, and a sequence suffix within one second.
    for (auto& n : rotated) {
        // 27 is the length of the name without a suffix: 6 for "ERROR_", 17 for the time and 4 for
        // ".LOG". A sequence suffix only makes it longer.
        EXPECT_EQ(n.size() >= 27 ? n.substr(0, 6) : "", "ERROR_");
        EXPECT_TRUE(n[8] == '_' && n[11] == '_' && n[14] == '_' && n[17] == '_' && n[20] == '_') << n;
    }
    std::string fresh = slurp("./LMLOG/ERROR.LOG");
    EXPECT_EQ(fresh.substr(0, 3), "\xEF\xBB\xBF");  // the new file gets its mark
    EXPECT_NE(fresh.find("试图将链与自身连接"), std::string::npos);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\x1e'), 1);  // only the triggering row
    // The size is still exactly the limit, so the row that triggered the rotation went into the
    // new file and not into the old one.
    for (auto& n : rotated) EXPECT_EQ(slurp(("./LMLOG/" + n).c_str()).size(), 1048576u) << n;
}

std::string masked(const char* sql) {
    std::string out;
    // The masked text may arrive in several pieces, so the callback appends. It captures nothing,
    // and the target string reaches it through ctx.
    mask_sql_secrets(sql, strlen(sql), [](void* ctx, const char* p, size_t k) { ((std::string*)ctx)->append(p, k); },
                     &out);
    return out;
}

// A row that does not fit under the file-size limit leaves nothing behind:
// the file is cut back to where the row began, and the next row that fits
// starts cleanly.
TEST(LogRowWhole, AFailedWriteCutsTheRowBack) {
    TempCwd cwd;
    cwd.enter("lm_logrow_");
    // The file-size limit and the signal setting apply to a whole process, so they are changed in
    // a child and the test runner keeps its own.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open("ROW.LOG", O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, "head\r\n", 6) != 6) _exit(2);
        // By default SIGXFSZ kills the process that writes past the limit. When it is ignored,
        // write fails with an error instead, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        // With 6 bytes of head already there, 5994 are left: the row of 9000 cannot fit, the 7
        // bytes of "fits" and its row end can.
        struct rlimit rl = {6000, 6000};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
        std::string big(9000, 'a');
        LogRow row(fd);
        row.text(big.c_str());
        row.end();
        LogRow small(fd);
        small.text("fits");
        small.end();
        // _exit skips the exit handlers and static destructors that the child inherited from the
        // test runner. Status 2 above means that the preparation failed.
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    // "fits" directly after the head shows that the write position went back along with the
    // length; otherwise a gap of zero bytes would lie between them.
    EXPECT_EQ(read_file("ROW.LOG", ""), "head\r\nfits\x1e\r\n");
    cwd.leave();
}

// The mask is six stars whatever the secret's length, and the quotes around it stay. A doubled
// quote does not end a secret, and an unquoted one ends at the blank. Keywords inside a string or
// a comment trigger nothing. In the listed functions string literals are masked even in nested
// calls, while columns, numbers and NULL stay.
TEST(Masking, SecretsInStatements) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"CREATE USER u IDENTIFIED BY 'Secret#1'", "CREATE USER u IDENTIFIED BY '******'"},
        {"alter user u identified by abc123 default schema s", "alter user u identified by ****** default schema s"},
        {"ALTER USER u IDENTIFIED BY \"Pw\"", "ALTER USER u IDENTIFIED BY \"******\""},
        {"ALTER USER u PASSWORD = 'x''y'", "ALTER USER u PASSWORD = '******'"},
        {"ALTER USER u PASSWORD EXPIRE", "ALTER USER u PASSWORD EXPIRE"},
        {"CREATE ENCRYPTOR 'e1' BY 'k3y'", "CREATE ENCRYPTOR 'e1' BY '******'"},
        {"BACKUP TABLE t TO '/BACKUP/t.bak' ENCRYPTOR IS 'k3y' NOCOMPRESS",
         "BACKUP TABLE t TO '/BACKUP/t.bak' ENCRYPTOR IS '******' NOCOMPRESS"},
        {"export table t encryptor is 'a''b'", "export table t encryptor is '******'"},
        {"RESTORE TABLE t FROM 'f' ENCRYPTOR IS 'k' WITH REINDEX", "RESTORE TABLE t FROM 'f' ENCRYPTOR IS '******' WITH REINDEX"},
        {"SELECT ENCRYPT(c, 'k3y', 1), 'keep' FROM t", "SELECT ENCRYPT(c, '******', 1), 'keep' FROM t"},
        {"select aes_encrypt(lower('a'), 'k') from t", "select aes_encrypt(lower('******'), '******') from t"},
        {"CREATE DATABASE LINK l CONNECT TO 'u' IDENTIFIED BY 'p' USING 'h:1'",
         "CREATE DATABASE LINK l CONNECT TO 'u' IDENTIFIED BY '******' USING 'h:1'"},
        {"SELECT 'IDENTIFIED BY x' FROM t -- password 'c'", "SELECT 'IDENTIFIED BY x' FROM t -- password 'c'"},
        {"SELECT 1", "SELECT 1"},
        // Every crypto function that takes a key, a private key or secret data.
        {"SELECT AES_DECRYPT(c, 'k', 'aes-256-cbc', 'iv')", "SELECT AES_DECRYPT(c, '******', '******', '******')"},
        {"SELECT SM2_SIGN(x'0102', 'd')", "SELECT SM2_SIGN('******', '******')"},
        {"SELECT sm2_decrypt('d', c)", "SELECT sm2_decrypt('******', c)"},
        {"SELECT SM2_ENCRYPT(p, 'plain')", "SELECT SM2_ENCRYPT(p, '******')"},
        {"SELECT SM2_VERIFY(p, 'id', 'm', s)", "SELECT SM2_VERIFY(p, '******', '******', s)"},
        {"SELECT SM2_Z_DIGEST(p, 'id'), SM2_H_DIGEST(z, 'm')", "SELECT SM2_Z_DIGEST(p, '******'), SM2_H_DIGEST(z, '******')"},
        {"SELECT SM2_KEY_GEN(), CRYPTO_LIB()", "SELECT SM2_KEY_GEN(), CRYPTO_LIB()"},
        {"SELECT SM4_CBC_ENCRYPT('k', 'iv', 'd')", "SELECT SM4_CBC_ENCRYPT('******', '******', '******')"},
        {"SELECT SM4_CBC_DECRYPT('k', 'iv', d)", "SELECT SM4_CBC_DECRYPT('******', '******', d)"},
        {"SELECT SM4_GCM_ENCRYPT('k', 'iv', 'a', 'd')", "SELECT SM4_GCM_ENCRYPT('******', '******', '******', '******')"},
        {"SELECT SM4_GCM_DECRYPT('k', 'iv', NULL, d)", "SELECT SM4_GCM_DECRYPT('******', '******', NULL, d)"},
        // Digests and random bytes take no key: their text stays.
        {"SELECT SM3_DIGEST('abc'), SHA2('abc', 0)", "SELECT SM3_DIGEST('abc'), SHA2('abc', 0)"},
    };
    for (const Case& c : cases) EXPECT_EQ(masked(c.in), c.out) << c.in;
    // A secret bound to a placeholder is reported so that the parameter
    // values get masked as well.
    auto bound = [](const char* sql) {
        std::string out;
        return mask_sql_secrets(sql, strlen(sql),
                                [](void* ctx, const char* p, size_t k) { ((std::string*)ctx)->append(p, k); }, &out);
    };
    EXPECT_TRUE(bound("CREATE USER u IDENTIFIED BY ?"));
    EXPECT_TRUE(bound("ALTER USER u PASSWORD = :pw"));
    EXPECT_TRUE(bound("SELECT ENCRYPT(c, ?) FROM t"));
    EXPECT_TRUE(bound("BACKUP TABLE t TO 'f' ENCRYPTOR IS ?"));
    // Placeholders alone are not enough: the result is true only when one stands where a secret is
    // expected.
    EXPECT_FALSE(bound("SELECT * FROM t WHERE a = ? AND b = :x"));
}

// Fills in a fixed identity and never looks at the session pointer. That is why the tests can pass
// their own address cast to DBC*. The empty user name appears as NULL in the command row.
bool test_client(DBC*, LogClient* cl) {
    strcpy(cl->ip, "10.0.0.5");
    cl->user = "";
    cl->db_id = 3;
    cl->sess_id = 42;
    return true;
}

struct TestParam {
    int32_t type_id;
    LMVar v;
};

bool test_param(const void* params, int32_t i, int32_t* type_id, const LMVar** v) {
    // i counts from zero, while the written row numbers its parameters from 1. The value is handed
    // out as a pointer into the caller's array, so the array must outlive the call.
    const TestParam* p = (const TestParam*)params + i;
    *type_id = p->type_id;
    *v = &p->v;
    return true;
}

TEST_F(LogTest, CommandRowMasksPasswordAndWritesParameters) {
    g_log_client_fn = test_client;
    DBC* sess = (DBC*)this;  // identity comes from the hook
    const char* sql = "CREATE USER bob IDENTIFIED BY 'Tiger1!'\nGRANT x TO bob";
    reg_command(sess, sql, (int32_t)strlen(sql));
    reg_command(sess, "ab", 2);  // two-byte texts are never logged
    std::string s = slurp("./LMLOG/COMMAND.LOG");
    ASSERT_EQ(s.substr(0, 3), "\xEF\xBB\xBF");
    std::string head = std::to_string(my_node_id) + S + "3" + S + "NULL" + S + "42" + S + "10.0.0.5" + S;
    ASSERT_EQ(s.compare(3, head.size(), head), 0) << s;
    EXPECT_TRUE(is_time(s, 3 + head.size()));
    // The statement keeps its line break, and the comparison to the end of the file shows that the
    // two-byte text left no row.
    EXPECT_EQ(s.substr(3 + head.size() + 19),
              S + "CREATE USER bob IDENTIFIED BY '******'\nGRANT x TO bob" + S + END);
    EXPECT_EQ(s.find("Tiger"), std::string::npos);

    // SQL_PARAS of one group: INTEGER 7, CHAR abc, BOOLEAN false, NULL
    // BOOLEAN, NUMERIC (type 7).
    g_param_item_fn = test_param;
    // Zero initialisation leaves all flags clear, and ps[3] stays that way: without VAR_NOT_NULL
    // its value is NULL.
    TestParam ps[5] = {};
    ps[0].type_id = 5;
    ps[0].v.flags = VAR_NOT_NULL;
    ps[0].v.value.i4 = 7;
    ps[1].type_id = 30;
    // A text value is held as pointer and length, here 3 for "abc".
    ps[1].v.flags = VAR_NOT_NULL | VAR_OUT_LINE;
    ps[1].v.value.ptr = (void*)"abc";
    ps[1].v.len = 3;
    ps[2].type_id = 2;
    ps[2].v.flags = VAR_NOT_NULL;
    ps[3].type_id = 2;
    ps[4].type_id = 7;
    ps[4].v.flags = VAR_NOT_NULL;
    int fd = open("paras.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    {
        LogRow row(fd);
        reg_command_paras(&row, 5, 1, ps);
        LogRow empty(fd);
        reg_command_paras(&empty, 0, 0, nullptr);
    }
    close(fd);
    // PN and GN repeat the two counts passed in. Each item is position, kind and value; type 7 is
    // written only as TID:7, without its value. The call with no parameters adds just a row end.
    EXPECT_EQ(slurp("paras.txt"), " {PN=5,GN=1 <1,I4,7><2,S,'abc'><3,B,F><4,B,NULL><5,TID:7>}" + END + END);
    {
        LogRow masked_row(fd = open("paras.txt", O_RDWR | O_TRUNC));
        reg_command_paras(&masked_row, 2, 1, ps, true);
    }
    close(fd);
    // Masking replaces the text value but leaves the integer 7 readable.
    EXPECT_EQ(slurp("paras.txt"), " {PN=2,GN=1 <1,I4,7><2,S,'******'>}" + END);
}

TEST_F(LogTest, SlowSqlThreshold) {
    g_log_client_fn = test_client;
    DBC* sess = (DBC*)this;
    struct Case {
        int32_t threshold;
        int64_t elapsed;
        bool logged;
    } cases[] = {{0, 5000, false}, {1, 0, false}, {1, 1, true}, {100, 99, false}, {100, 100, true}};
    size_t before = 0;
    for (const Case& c : cases) {
        slow_sql_time = c.threshold;
        reg_slowsql_row(sess, "select 1", c.elapsed);
        size_t now = slurp("./LMLOG/SLOWSQL.LOG").size();
        // Growth of the file tells whether a row was written. Threshold 0 turns the log off even
        // for 5000, and otherwise a time equal to the threshold is logged: 99 against 100 is not,
        // 100 is.
        EXPECT_EQ(now > before, c.logged) << c.threshold << "/" << c.elapsed;
        before = now;
    }
    slow_sql_time = 0;
    std::string s = slurp("./LMLOG/SLOWSQL.LOG");
    EXPECT_NE(s.find(S + "100" + S + "select 1" + S + END), std::string::npos) << s;
}

TEST_F(LogTest, FlushCommandLogNeedsAnOpenFile) {
    // SetUp has already called open_command_log, yet there is nothing to flush until the first row
    // is written.
    EXPECT_FALSE(sync_command_log());
    g_log_client_fn = test_client;
    reg_command((DBC*)this, "select 1", 8);
    EXPECT_TRUE(sync_command_log());
    EXPECT_TRUE(sync_error_log());
}

}  // namespace

namespace {

// The name has 11 characters, one more than the ten-wide user column, so the row shows it with the
// minimum of two blanks.
bool eleven_char_user(DBC*, LogClient* cl) {
    strcpy(cl->ip, "192.168.1.20");
    cl->user = "USER_ELEVEN";
    cl->db_id = 3;
    cl->sess_id = 9;
    return true;
}

TEST_F(LogTest, ErrorRowOfASession) {
    g_log_client_fn = eleven_char_user;
    Thd* t = _curr_thd;
    // The CR, LF and tab come out as three blanks in the error row, unlike the command row, which
    // keeps its line break.
    std::string sql = "ALTER USER u IDENTIFIED BY 'pw'\r\n\tWHERE 1";
    t->dbc = (DBC*)this;
    t->sql_text = (char*)sql.c_str();
    t->db_id = 5;
    EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);
    // Raised again for the same statement (where it happened, then by the
    // caller that gives up): one row.
    EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);
    std::string big(20000, 'q');
    t->sql_text = (char*)big.c_str();
    EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);
    EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);
    // Another error of the statement has its row, and so has the first one
    // raised after it.
    EXPECT_THROW(lm_raise(3, ERR_EMP_TUP), LMEx1);
    EXPECT_THROW(lm_raise(3, ERR_NCONC), LMEx1);
    // The thread object outlives this test, but the strings and the fixture do not, so its
    // pointers are cleared before they dangle.
    t->dbc = nullptr;
    t->sql_text = nullptr;
    t->db_id = 0;
    std::string s = slurp("./LMLOG/ERROR.LOG");
    // The database column shows 5, taken from the thread, not the 3 that the client hook reports.
    size_t row1 = s.find(S + "192.168.1.20      " + S + "USER_ELEVEN  " + S + "5" + std::string(17, ' ') + S +
                         "试图将链与自身连接" + S + "ALTER USER u IDENTIFIED BY '******'   WHERE 1" + END);
    EXPECT_NE(row1, std::string::npos) << s.substr(0, 400);
    // The statement text is cut at 16384 bytes; the next check shows that not one more of the
    // 20000 is written.
    EXPECT_NE(s.find(S + std::string(16384, 'q') + END), std::string::npos);
    EXPECT_EQ(s.find(std::string(16385, 'q')), std::string::npos);
    EXPECT_EQ(count_of(s, "WHERE 1" + END), 1);
    // Four errors were raised for the long statement, but the second repeats the one just before
    // it and adds no row. The last has the same code as the first, yet another error came between,
    // so it counts again.
    EXPECT_EQ(count_of(s, std::string(16384, 'q') + END), 3);
}

}  // namespace
