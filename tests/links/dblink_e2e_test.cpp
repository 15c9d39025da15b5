// Database links end to end: two servers of the build, a link from the
// local one to the remote one, through the client library.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string err_code(DBLkResult* res) {
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find(']');
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

// Whether the file holds text: its data regions read in pieces (the data
// and redo files are large and mostly holes).
bool file_holds(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 20);
    size_t keep = text.size() - 1;  // a match across two pieces
    bool found = false;
    off_t end = lseek(fd, 0, SEEK_END);
    for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0 && at < end && !found;) {
        off_t hole = lseek(fd, at, SEEK_HOLE);
        if (hole < 0) hole = end;
        std::string carry;
        while (at < hole && !found) {
            ssize_t n = pread(fd, buf.data(), buf.size(), at);
            if (n <= 0) break;
            std::string piece = carry + std::string(buf.data(), (size_t)n);
            found = piece.find(text) != std::string::npos;
            carry = piece.size() > keep ? piece.substr(piece.size() - keep) : piece;
            at += n;
        }
        at = lseek(fd, hole, SEEK_DATA);
    }
    close(fd);
    return found;
}

// The regular files under dir (below it too) that hold text, but the
// executables of BIN.
std::string files_holding(const std::string& dir, const std::string& text) {
    std::string found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == "BIN") continue;
        std::string path = dir + "/" + name;
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            found += files_holding(path, text);
        else if (S_ISREG(st.st_mode) && file_holds(path, text))
            found += path + " ";
    }
    closedir(d);
    return found;
}

// Every value of every row, "v1,v2;v1,v2;" ("-" for NULL), then "E<code>"
// when the statement failed (after the rows that came before the error).
std::string rows(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return err_code(res);
    std::string out;
    int n = dl_get_col_num(res);
    while (Record* row = n > 0 ? dl_next_record(res) : nullptr) {
        for (int i = 0; i < n; i++) {
            LMVar* c = &rec_cells(row)[i];
            if (i) out += ",";
            if (var_is_null(c)) {
                out += "-";
                continue;
            }
            switch (dl_get_col_typeid(res, i)) {
            case 2: out += c->value.u8 ? "T" : "F"; break;
            case 5: out += std::to_string(c->value.i4); break;
            case 6: out += std::to_string(c->value.i8); break;
            default: out += std::string(var_data(c), c->len); break;
            }
        }
        out += ";";
    }
    if (!res->ok) out += err_code(res);
    return out;
}

class DbLinkE2E : public ServerTest {
  protected:
    TestServer remote;
    RDBC* loc = nullptr;
    RDBC* rem = nullptr;
    DbLinkE2E() : ServerTest("e2e_dblink_") { set_password("GUEST", "Guest_pass1"); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("reg_command = true;"));
        // The remote server: the same accounts (the environment make() set),
        // its command log on.
        remote.from_template = true;
        remote.make("e2e_dblink_remote_", "reg_command = true;");
        ASSERT_TRUE(remote.start()) << remote.out();
        loc = login();
        ASSERT_NE(loc, nullptr) << srv.out();
        rem = dl_login("127.0.0.1", (short)remote.port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                       true, true);
        ASSERT_NE(rem, nullptr) << remote.out();
    }
    void TearDown() override {
        if (rem) dl_close(rem);
        remote.remove();
        ServerTest::TearDown();
    }
    // The client's cancel ends a wait for the remote server over the link
    // (here for a remote row-lock wait behind another remote session): the
    // statement ends with 19001 while the row is still held. tls: the
    // link's session on the remote came over TLS (else not).
    void cancel_a_remote_wait(const std::string& link, bool tls = false) {
        RDBC* holder = dl_login("127.0.0.1", (short)remote.port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr,
                                0, false, true);
        ASSERT_NE(holder, nullptr) << remote.out();
        ASSERT_EQ(run(rem, "CREATE TABLE RT (K INT, A INT)"), "");
        ASSERT_EQ(run(rem, "INSERT INTO RT VALUES (1, 10)"), "");
        ASSERT_EQ(run(rem, "CREATE FUNCTION BUMP RETURN INT AS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN "
                           "UPDATE RT SET A = 99 WHERE K = 1; COMMIT; RETURN 1; END;"),
                  "");
        ASSERT_EQ(run(rem, "CREATE VIEW VB AS SELECT BUMP() AS X FROM DUAL"), "");
        ASSERT_EQ(run(holder, "UPDATE RT SET A = 11 WHERE K = 1"), "");
        auto bump = std::async(std::launch::async, [&] {
            lm_test_attach_thread(1);
            std::string got = rows(loc, "SELECT X FROM VB@" + link);
            lm_test_detach_thread();
            return got;
        });
        // Sent once the remote statement waits (a cancel before the request
        // would be no cancel of it).
        bool waiting = false;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !waiting && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            waiting = rows(rem, "SELECT COUNT(*) > 0 FROM SYS_LWAITERS") == "T;";
        EXPECT_TRUE(waiting) << "the remote statement never waited";
        EXPECT_EQ(rows(rem, "SELECT COUNT(*) > 0 FROM SYS_SESSIONS WHERE SSL_CIPHER IS NOT NULL"), tls ? "T;" : "F;");
        loc->send(loc, ".", 1);
        loc->flush(loc);
        bool ended = bump.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the cancel did not end the wait for the remote server";
        ASSERT_EQ(run(holder, "COMMIT"), "");
        std::string got = bump.get();
        EXPECT_NE(got.find("E19001"), std::string::npos) << got;
        dl_close(holder);
    }
    std::string target() const { return "SYSTEM@127.0.0.1:" + std::to_string(remote.port); }
    std::string create_link(const std::string& name, const std::string& password = "SYSDBA",
                            const char* pub = "") {
        return run(loc, std::string("CREATE ") + pub + "DATABASE LINK " + name + " CONNECT TO '" + target() +
                            "' USER 'SYSDBA' IDENTIFIED BY '" + password + "'");
    }
};

// The definitions: the three forms, the errors of the checks, the stored
// row without its password in clear, the types table.
TEST_F(DbLinkE2E, Definitions) {
    struct Case {
        std::string sql, want;
    } cases[] = {
        {"CREATE DATABASE LINK L1 CONNECT TO '" + target() + "' USER 'SYSDBA' IDENTIFIED BY 'SYSDBA'", ""},
        {"CREATE PUBLIC DATABASE LINK L2 FOR mssql USER 'u' IDENTIFIED BY 'p' USING 'dsn1'", ""},
        {"CREATE DATABASE LINK L3 FOR Oracle CONNECT TO 'db@127.0.0.1:1' USER 'u' IDENTIFIED BY 'p' USING 'x'", ""},
        {"CREATE DATABASE LINK L4 CONNECT TO 'db@127.0.0.1:abc' USER 'u' IDENTIFIED BY 'p'", ""},
        {"CREATE DATABASE LINK L5 FOR informix USER 'u' IDENTIFIED BY 'p' USING 'x'", "E19132"},
        {"CREATE DATABASE LINK L1 CONNECT TO 'db@127.0.0.1:2' USER 'u' IDENTIFIED BY 'p'", "E1005"},
        {"CREATE DATABASE LINK L6 CONNECT TO 'db127.0.0.1:2' USER 'u' IDENTIFIED BY 'p'", "E2017"},
        {"CREATE DATABASE LINK L6 CONNECT TO 'db@127.0.0.1' USER 'u' IDENTIFIED BY 'p'", "E2017"},
        {"CREATE DATABASE LINK L6 CONNECT TO 'db@no-such-host.invalid:5' USER 'u' IDENTIFIED BY 'p'", "E2017"},
        // The broadcast address is no host, as an address as well as a name.
        {"CREATE DATABASE LINK L6 CONNECT TO 'db@255.255.255.255:5' USER 'u' IDENTIFIED BY 'p'", "E2036"},
        {"CREATE DATABASE LINK L6 CONNECT TO 'db@127.0.0.1:" + std::to_string(srv.port) +
             "' USER 'u' IDENTIFIED BY 'p'",
         "E2037"},
        {"CREATE DATABASE LINK L6 CONNECT TO 'db@127.0.0.1:2' USER 'u' IDENTIFIED BY '" + std::string(64, 'x') + "'",
         "E17090"},
        {"CREATE DATABASE LINK L7 CONNECT TO 'db@127.0.0.1:2' USER 'u' IDENTIFIED BY '" + std::string(63, 'x') + "'",
         ""},
        // No DDL inside a trigger body: the row that fires it is refused.
        {"CREATE TABLE TG (ID INT)", ""},
        {"CREATE TRIGGER TGL AFTER INSERT ON TG FOR EACH ROW BEGIN EXECUTE IMMEDIATE 'CREATE DATABASE LINK L8 "
         "CONNECT TO ''db@127.0.0.1:2'' USER ''u'' IDENTIFIED BY ''p'''; END;",
         ""},
        {"INSERT INTO TG VALUES (1)", "E11013 L1 C58"},
        {"SELECT COUNT(*) FROM TG", "0"},
        {"SELECT DB_TYPE || ',' || IP || ',' || PORT || ',' || RDB_NAME FROM SYS_DBLINKS WHERE DBLK_NAME = 'L1'",
         "1,127.0.0.1," + std::to_string(remote.port) + ",SYSTEM"},
        {"SELECT DB_TYPE FROM SYS_DBLINKS WHERE DBLK_NAME = 'L2'", "4"},
        {"SELECT CONNECT_STR || OWNER_ID FROM SYS_DBLINKS WHERE DBLK_NAME = 'L2' AND IS_PUBLIC", "dsn10"},
        {"SELECT DB_TYPE FROM SYS_DBLINKS WHERE DBLK_NAME = 'L3'", "3"},
        {"SELECT COUNT(*) FROM SYS_DBLINKS WHERE DBLK_NAME = 'L4' AND PORT IS NULL", "1"},
        {"SELECT COUNT(*) FROM SYS_DBLINKS WHERE DBLK_NAME = 'L2' AND IP IS NULL AND RDB_NAME IS NULL", "1"},
        {"SELECT COUNT(*) FROM SYS_DBLINKS WHERE VALID IS NULL", "5"},
        {"SELECT COUNT(*) FROM SYS_DBLINK_SP_TYPES", "9"},
        {"SELECT NAME FROM SYS_DBLINK_SP_TYPES WHERE ALIAS_NAME IS NOT NULL", "SQLServer"},
        {"SELECT COUNT(*) FROM SYS_DBLINK_SP_TYPES WHERE FIRST_VERSION IS NULL AND LAST_VERSION IS NULL", "9"},
        {"SELECT NAME FROM SYS_DBLINK_SP_TYPES WHERE TYPE_ID = 7", "PostgreSQL"},
        // The hidden column resolves by name and reads NULL: the sealed
        // password is the catalog's alone.
        {"SELECT PASSWORD FROM SYS_DBLINKS", "-"},
        {"SELECT PASSWORD FROM DBA_DBLINKS", "E10049"},
        {"DROP DATABASE LINK L9", "E1006"},
        {"DROP DATABASE LINK L4", ""},
        {"SELECT COUNT(*) FROM SYS_DBLINKS", "4"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(loc, c.sql), c.want) << c.sql;
    // A user without the right to create links.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run(guest, "CREATE DATABASE LINK LG CONNECT TO 'db@127.0.0.1:2' USER 'u' IDENTIFIED BY 'p'"), "E18012");
    EXPECT_EQ(run(guest, "CREATE PUBLIC DATABASE LINK LG CONNECT TO 'db@127.0.0.1:2' USER 'u' IDENTIFIED BY 'p'"),
              "E18012");
    EXPECT_EQ(run(loc, "SELECT COUNT(*) FROM SYS_DBLINKS WHERE DBLK_NAME IN ('L8', 'LG')"), "0");
    // The stored bytes are not the password: no file of the server holds it
    // in clear, neither the data and redo files nor the logs.
    ASSERT_EQ(run(loc, "CREATE DATABASE LINK LP CONNECT TO 'db@127.0.0.1:2' USER 'u' IDENTIFIED BY "
                       "'Secret_pw_in_clear_42'"),
              "");
    ASSERT_EQ(run(loc, "CHECKPOINT"), "");
    EXPECT_NE(slurp(srv.root + "/LMLOG/COMMAND.LOG").find("CREATE DATABASE LINK LP"), std::string::npos);
    EXPECT_EQ(files_holding(srv.root, "Secret_pw_in_clear_42"), "");
    struct stat st{};
    ASSERT_EQ(stat((srv.root + "/SETUP/dblink.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 64);
}

// Reading a remote table: projection, local filter, order, counts, a join
// with a local table on both sides of a nested loop, and what the remote
// server was sent.
TEST_F(DbLinkE2E, NativeScan) {
    ASSERT_EQ(run(rem, "CREATE TABLE T (ID INT, NAME VARCHAR(20), SAL INT)"), "");
    ASSERT_EQ(run(rem, "INSERT INTO T VALUES (1, 'a', 10), (2, 'b', 20), (3, NULL, 30)"), "");
    ASSERT_EQ(run(rem, "CREATE VIEW V AS SELECT ID, 60 / (ID - 2) AS Q FROM T"), "");
    ASSERT_EQ(run(loc, "CREATE TABLE LT (ID INT, TAG VARCHAR(10))"), "");
    ASSERT_EQ(run(loc, "INSERT INTO LT VALUES (1, 'x'), (3, 'z'), (4, 'w')"), "");
    ASSERT_EQ(create_link("RL"), "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT ID, NAME FROM T@RL ORDER BY ID", "1,a;2,b;3,-;"},
        {"SELECT NAME FROM T@RL WHERE ID = 2", "b;"},
        {"SELECT SAL + 1 FROM T@RL WHERE NAME IS NULL", "31;"},
        {"SELECT COUNT(*) FROM T@RL", "3;"},
        {"SELECT ID FROM T@RL WHERE 1 = 0", ""},
        {"SELECT LT.TAG, R.SAL FROM LT, T@RL R WHERE LT.ID = R.ID ORDER BY 1", "x,10;z,30;"},
        {"SELECT R.SAL, LT.TAG FROM T@RL R, LT WHERE LT.ID = R.ID ORDER BY 1", "10,x;30,z;"},
        {"SELECT COUNT(*) FROM LT WHERE ID IN (SELECT ID FROM T@RL)", "2;"},
        {"SELECT * FROM NOPE@RL", "E5021"},
        // A remote error inside the rows is an error, not a shorter table.
        {"SELECT ID FROM V@RL", "1;E2045"},
        {"SELECT COUNT(*) FROM V@RL", "E2045"},
        {"SELECT LENGTH(ROWID) > 0, NAME FROM T@RL WHERE ID = 1", "T,a;"},
        // The filter's ROWID is the remote one too.
        {"SELECT NAME FROM T@RL WHERE ROWID = (SELECT ROWID FROM T@RL WHERE ID = 2)", "b;"},
        {"SELECT * FROM T@NOLINK", "E1006"},
        // The plan names the remote object as the query wrote it.
        {"EXPLAIN SELECT NAME FROM T@RL WHERE ID = 2",
         "1   SubQuery[(2 1) cost=0,result_num=3]\r\n2     RemoteScan[(1 0) cost=0,result_num=3](table=T);"},
        {"EXPLAIN SELECT NAME FROM SYSDBA.T@RL",
         "1   SubQuery[(2 1) cost=0,result_num=3]\r\n2     RemoteScan[(1 0) cost=0,result_num=3](table=SYSDBA.T);"},
        {"DELETE FROM T@RL", "E2049"},
        {"UPDATE T@RL SET SAL = 0", "E2049"},
        {"INSERT INTO T@RL VALUES (9, 'q', 9)", "E2049"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(loc, c.sql), c.want) << c.sql;
    // The nested loop with the remote table inside: every outer row meets
    // every remote row.
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM LT, T@RL"), "9;");
    EXPECT_EQ(rows(rem, "SELECT COUNT(*) FROM T"), "3;");
    std::string log = slurp(remote.root + "/LMLOG/COMMAND.LOG");
    EXPECT_NE(log.find("SELECT *  FROM \"T\""), std::string::npos) << log;
    EXPECT_NE(log.find("select * from \"T\" where 1=2"), std::string::npos);
    EXPECT_NE(log.find("select count(*) from \"T\""), std::string::npos);
    EXPECT_NE(log.find("SELECT \"ID\",\"NAME\",\"SAL\",ROWID  FROM \"T\""), std::string::npos);
    EXPECT_EQ(log.find("DELETE"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(cancel_a_remote_wait("RL"));
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM T@RL"), "3;");
}

// Over a TLS link (the local server's links verify the remote's certificate
// against dblink_tls_ca and log in over "~tls~") the client's cancel ends
// the wait for the remote server too, and the link serves the next
// statement.
TEST_F(DbLinkE2E, ACancelEndsAWaitOnATlsLink) {
    std::string certs = make_test_certs();
    ASSERT_FALSE(certs.empty());
    // The throw-away keys go with the test, however it ends.
    struct RemoveCerts {
        const std::string& dir;
        ~RemoveCerts() { (void)!system(("rm -rf '" + dir + "'").c_str()); }
    } remove_certs{certs};
    dl_close(rem);
    rem = nullptr;
    ASSERT_GE(remote.stop(), 0);
    ASSERT_EQ(mkdir((remote.root + "/BIN/tls").c_str(), 0700), 0);
    for (const char* f : {"cacert.pem", "crl.pem", "database.crt", "database.key"})
        write_file(remote.root + "/BIN/tls/" + f, read_file(certs + "/" + f));
    ASSERT_TRUE(remote.start()) << remote.out();
    rem = dl_login("127.0.0.1", (short)remote.port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                   true);
    ASSERT_NE(rem, nullptr) << remote.out();
    logout(loc);
    ASSERT_GE(srv.stop(), 0);
    std::string ini = srv.root + "/SETUP/lumo.ini";
    write_file(ini, read_file(ini) + "dblink_tls_ca = \"" + certs + "/cacert.pem\";\r\n");
    ASSERT_TRUE(srv.start()) << srv.out();
    loc = login();
    ASSERT_NE(loc, nullptr) << srv.out();
    ASSERT_EQ(create_link("TL"), "");
    ASSERT_EQ(run(rem, "CREATE TABLE T (ID INT)"), "");
    ASSERT_EQ(run(rem, "INSERT INTO T VALUES (1), (2)"), "");
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM T@TL"), "2;");
    ASSERT_NO_FATAL_FAILURE(cancel_a_remote_wait("TL", true));
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM T@TL"), "2;");
}

// A private link serves its owner only; a wrong password or a dead target
// fails at login; the drop rights.
TEST_F(DbLinkE2E, OwnersAndFailures) {
    ASSERT_EQ(run(rem, "CREATE TABLE T (ID INT)"), "");
    ASSERT_EQ(create_link("PRIV"), "");
    ASSERT_EQ(create_link("BADPW", "wrong"), "");
    ASSERT_EQ(run(loc, "CREATE PUBLIC DATABASE LINK PUB CONNECT TO '" + target() +
                           "' USER 'SYSDBA' IDENTIFIED BY 'SYSDBA'"),
              "");
    ASSERT_EQ(run(loc, "CREATE DATABASE LINK DEAD CONNECT TO 'SYSTEM@127.0.0.1:1' USER 'u' IDENTIFIED BY 'p'"), "");
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM T@PRIV"), "0;");
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM T@BADPW"), "E21059");
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM T@DEAD"), "E21059");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(rows(guest, "SELECT COUNT(*) FROM T@PRIV"), "E18012");
    EXPECT_EQ(rows(guest, "SELECT COUNT(*) FROM T@PUB"), "0;");
    EXPECT_EQ(run(guest, "DROP DATABASE LINK PRIV"), "E18012");
    EXPECT_EQ(run(loc, "DROP DATABASE LINK PRIV"), "");
    EXPECT_EQ(run(loc, "DROP DATABASE LINK PUB"), "");
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM T@PRIV"), "E1006");

    // A link row under another installation's key (this tree given the
    // remote server's key file, as a copied row would meet) never logs in
    // with what it deciphers: the use fails, naming the link.
    ASSERT_EQ(create_link("KEYED"), "");
    EXPECT_EQ(rows(loc, "SELECT COUNT(*) FROM T@KEYED"), "0;");
    // The remote server makes its key with its first link.
    ASSERT_EQ(run(rem, "CREATE DATABASE LINK RK CONNECT TO 'db@127.0.0.1:2' USER 'u' IDENTIFIED BY 'p'"), "");
    std::string other = slurp(remote.root + "/SETUP/dblink.key");
    ASSERT_EQ(other.size(), 64u);
    ASSERT_NE(other, slurp(srv.root + "/SETUP/dblink.key"));
    logout(loc);
    srv.stop();
    {
        int fd = open((srv.root + "/SETUP/dblink.key").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, other.data(), other.size()), (ssize_t)other.size());
        close(fd);
    }
    ASSERT_TRUE(srv.start()) << srv.out();
    loc = login();
    ASSERT_NE(loc, nullptr) << srv.out();
    DBLkResult* res = dl_direct_execute(loc, "SELECT COUNT(*) FROM T@KEYED");
    ASSERT_FALSE(res->ok);
    EXPECT_EQ(err_code(res), "E21059");
    EXPECT_NE(std::string(res->err_text ? res->err_text : "").find("KEYED"), std::string::npos) << res->err_text;
}

}  // namespace
