// Storage encryption through the wire protocol: the encryptor catalogue
// (CREATE ENCRYPTOR, SHOW ENCRYPTORS, LUMO.ENC and the key file), ENCRYPT
// TABLE, USER and DATABASE, tables bound at CREATE TABLE, the rows of an
// enciphered table after a restart and after SIGKILL with recovery, and the
// starts refused when LUMO.ENC or the key file is missing or damaged.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// "E<code>" of a failed statement, else the first value ("-" for NULL), or
// "" without a row.
std::string ask(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    std::string v;
    if (dl_get_col_num(res) == 0) return v;
    Record* row = dl_next_record(res);
    if (row) {
        LMVar* c = &rec_cells(row)[0];
        int t = dl_get_col_typeid(res, 0);
        if (var_is_null(c)) v = "-";
        else if (t == 5) v = std::to_string(c->value.i4);
        else if (t == 6) v = std::to_string(c->value.i8);
        else v = std::string(var_data(c), c->len);
        while (dl_next_record(res)) {
        }
    }
    return v;
}

// The NAME column (third) of every row of SHOW ENCRYPTORS, or "E<code>".
std::vector<std::string> encryptors(RDBC* r) {
    DBLkResult* res = dl_direct_execute(r, "SHOW ENCRYPTORS");
    std::vector<std::string> out;
    if (!res->ok) return {ask(r, "SHOW ENCRYPTORS")};
    while (Record* row = dl_next_record(res)) {
        LMVar* c = rec_cells(row);
        out.push_back(std::to_string(c[1].value.i4) + ":" + std::string(var_data(&c[2]), c[2].len) +
                      (var_is_null(&c[3]) ? "" : ":key"));
    }
    return out;
}

// The file's bytes, read a megabyte at a time: the tablespace files below
// are hundreds of megabytes, and reading them a character at a time (an
// istreambuf_iterator, unoptimised, under the sanitizers) took minutes.
std::string slurp(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0) out.reserve((size_t)st.st_size);
    std::vector<char> buf(1 << 20);
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), f)) > 0;) out.append(buf.data(), n);
    fclose(f);
    return out;
}

// The tablespace files (*.DBF, *.SYS) under dir that hold text.
std::vector<std::string> files_holding(const std::string& dir, const std::string& text) {
    std::vector<std::string> hits;
    DIR* d = opendir(dir.c_str());
    if (!d) return hits;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string p = dir + "/" + n;
        struct stat st;
        if (stat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            for (auto& h : files_holding(p, text)) hits.push_back(h);
        } else if (n.size() > 4 && (n.substr(n.size() - 4) == ".DBF" || n.substr(n.size() - 4) == ".SYS") &&
                   slurp(p).find(text) != std::string::npos) {
            hits.push_back(p);
        }
    }
    closedir(d);
    return hits;
}

int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

const char* const KEY1 = "Key-Of-E1-7c1d9aa0";
const char* const MARKER = "ZqMarkerText_4f2b8e_plain";

struct Case {
    std::string sql;
    std::string want;
};

class EncryptE2E : public ServerTest {
  protected:
    EncryptE2E() : ServerTest("e2e_encry_") {
        set_password("GUEST", "Guest_pass1");
        set_password("SYSSSO", "Sso_pass1");
    }
    void table(RDBC* r, const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(ask(r, c.sql), c.want) << c.sql;
    }
    std::string enc_path() const { return srv.root + "/LHOME/CATA/LUMO.ENC"; }
    std::string key_path() const { return srv.root + "/SETUP/encryptor.key"; }
    void restart(RDBC*& r, const char* user = "SYSDBA") {
        logout(r);
        ASSERT_GE(srv.stop(), 0);
        ASSERT_TRUE(srv.start()) << srv.out();
        r = login_as(user);
        ASSERT_NE(r, nullptr);
    }
    // The encryptors e1 and e2, made by the security officer.
    void make_encryptors(std::vector<std::string> names) {
        RDBC* sso = login_as("SYSSSO");
        ASSERT_NE(sso, nullptr);
        for (const std::string& n : names)
            EXPECT_EQ(ask(sso, "CREATE ENCRYPTOR '" + n + "' BY '" + (n == "e1" ? KEY1 : "key of " + n) + "'"), "");
        logout(sso);
    }
};


TEST_F(EncryptE2E, CatalogueOfEncryptors) {
    start("reg_command = true;");
    // Encryptors are the security officer's: SYSSSO makes and lists them.
    RDBC* r = login_as("SYSSSO");
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(encryptors(r), std::vector<std::string>{});
    EXPECT_EQ(mode_of(enc_path()), 0600);
    EXPECT_EQ(mode_of(key_path()), 0600);
    std::string long_name(65, 'n');
    table(r, {
                 {std::string("CREATE ENCRYPTOR 'E1_CatalogueName' BY '") + KEY1 + "'", ""},
                 {"CREATE ENCRYPTOR 'E1_CatalogueName' BY 'other'", "E21066"},
                 {"CREATE ENCRYPTOR '" + long_name + "' BY 'k'", "E21065"},
                 {"CREATE ENCRYPTOR '" + long_name.substr(1) + "' BY 'k'", ""},
                 {"CREATE ENCRYPTOR 'e3' BY ''", "E21065"},
                 {"CREATE ENCRYPTOR 'e1_cataloguename' BY 'k'", ""},  // names are case-sensitive
             });
    for (const char* user : {"GUEST", "SYSDBA"}) {
        RDBC* other = login_as(user);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(ask(other, "CREATE ENCRYPTOR 'g1' BY 'k'"), "E18012") << user;
        EXPECT_EQ(ask(other, "SHOW ENCRYPTORS"), "E18012") << user;
        logout(other);
    }
    // Ids 5 .. 255, then the 256th is refused.
    for (int i = 5; i <= 255; i++)
        ASSERT_EQ(ask(r, "CREATE ENCRYPTOR 'bulk" + std::to_string(i) + "' BY 'k" + std::to_string(i) + "'"), "") << i;
    EXPECT_EQ(ask(r, "CREATE ENCRYPTOR 'one_too_many' BY 'k'"), "E21061");
    std::vector<std::string> before = encryptors(r);
    ASSERT_EQ(before.size(), 254u);
    EXPECT_EQ(before[0], "2:E1_CatalogueName");  // and KEYS is NULL
    EXPECT_EQ(before[2], "4:e1_cataloguename");

    restart(r, "SYSSSO");
    EXPECT_EQ(encryptors(r), before);

    std::string file = slurp(enc_path());
    EXPECT_GT(file.size(), 4000u);
    EXPECT_EQ(file.find("E1_CatalogueName"), std::string::npos);
    EXPECT_EQ(file.find("SYS_ENCRYPTOR"), std::string::npos);
    EXPECT_EQ(file.find(KEY1), std::string::npos);
    std::string log = slurp(srv.root + "/LMLOG/COMMAND.LOG");
    EXPECT_NE(log.find("CREATE ENCRYPTOR"), std::string::npos);
    EXPECT_EQ(log.find(KEY1), std::string::npos);
}

TEST_F(EncryptE2E, EncryptTableUserAndDatabase) {
    // Commits wait for their redo, so that the kill below keeps them.
    start("strictly_commit = true;");
    make_encryptors({"e1", "e2"});
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    table(r, {
                 {"CREATE TABLE T1(ID INT, C VARCHAR(200))", ""},
                 {std::string("INSERT INTO T1 VALUES (1, '") + MARKER + "')", ""},
                 {"INSERT INTO T1 SELECT ID + 1, C FROM T1", ""},
                 {"CHECKPOINT", ""},
             });
    ASSERT_FALSE(files_holding(srv.root + "/LHOME", MARKER).empty());  // the rows are in clear
    table(r, {
                 {"ENCRYPT TABLE T1 BY 'e1'", ""},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T1'", "2"},
                 {"SELECT COUNT(*) FROM T1 WHERE C = '" + std::string(MARKER) + "'", "2"},
                 {"ENCRYPT TABLE T1 BY 'e2'", ""},  // bound already: nothing without FORCE
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T1'", "2"},
                 {"ENCRYPT TABLE T1 BY 'e2' FORCE", ""},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T1'", "3"},
                 {"ENCRYPT TABLE T1 BY 3 FORCE", ""},  // its own encryptor: nothing to do
                 {"ENCRYPT TABLE T1 BY 'e1' FORCE", ""},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T1'", "2"},
                 {"ENCRYPT TABLE T1 BY 1", "E19132"},  // the parser's 1170, below
                 {"ENCRYPT TABLE T1 BY 9", "E21063"},
                 {"ENCRYPT TABLE T1 BY 'nosuch'", "E21064"},
                 {"CREATE VIEW V1 AS SELECT * FROM T1", ""},
                 {"ENCRYPT TABLE V1 BY 'e1'", "E5021"},
                 {"ENCRYPT TABLE NOSUCH BY 'e1'", "E5021"},
                 {"ENCRYPT TABLE SYS_TABLES BY 'e1'", "E5072"},
                 {"ENCRYPT USER SYSSSO BY 'e1'", "E18012"},
                 {"ENCRYPT USER SYSAUDITOR BY 'e1'", "E18012"},
                 {"ENCRYPT USER NOBODY BY 'e1'", "E18038"},
                 {"CREATE TABLE T2(C VARCHAR(20)) ENCRYPT BY 'e2'", ""},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T2'", "3"},
                 {"CREATE TABLE T3(C VARCHAR(20)) ENCRYPT BY 'nosuch'", "E21064"},
                 // A row that grows long keeps its tail in the tablespace's
                 // shared overflow blocks: enciphered with its table all the same.
                 {"CREATE TABLE L1(C VARCHAR(30000)) ENCRYPT BY 'e1'", ""},
                 {"INSERT INTO L1 VALUES ('short')", ""},
                 {std::string("UPDATE L1 SET C = RPAD('a', 9000, 'b') || '") + MARKER + "' || RPAD('c', 9000, 'd') || '" +
                      MARKER + "'",
                  ""},
                 {"SELECT LENGTH(C) FROM L1", "18050"},
                 {"CHECKPOINT", ""},
             });
    DBLkResult* res = dl_direct_execute(r, "ENCRYPT TABLE T1 BY 256");
    EXPECT_NE(std::string(res->err_text ? res->err_text : "").find("加密机号必须在[2,255]之间"), std::string::npos);
    // No tablespace file holds the marker once the checkpoint has run.
    EXPECT_EQ(files_holding(srv.root + "/LHOME", MARKER), std::vector<std::string>{});

    // A user bound without CASCADE keeps its tables as they are; a table it
    // creates later (in any of its sessions) is bound. With CASCADE its
    // tables are bound too. (SYSDBA is the user: CREATE USER is not built.)
    table(r, {
                 {"CREATE TABLE G1(C INT)", ""},
                 {"ENCRYPT USER SYSDBA BY 'e2'", ""},
                 {"SELECT ENCRY_ID FROM SYS_USERS WHERE USER_NAME = 'SYSDBA'", "3"},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'G1'", "0"},
                 {"CREATE TABLE G2(C INT)", ""},
                 {"INSERT INTO G2 VALUES (7)", ""},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'G2'", "3"},
                 {"ENCRYPT USER SYSDBA BY 'e1' CASCADE", ""},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'G1'", "2"},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'G2'", "3"},  // bound already
                 {"ENCRYPT USER SYSDBA BY 'e1' CASCADE FORCE", ""},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'G2'", "2"},
                 {"SELECT C FROM G2", "7"},
                 {"ENCRYPT DATABASE BY 'e2'", ""},
                 {"SELECT ENCRY_ID FROM SYS_DATABASES WHERE DB_ID = 1", "3"},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'G1'", "2"},
                 {"CREATE TABLE D1(C INT)", ""},  // the session's (user's) encryptor comes first
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'D1'", "2"},
                 {"ENCRYPT DATABASE BY 'e2' CASCADE FORCE", ""},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'G1'", "3"},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'D1'", "3"},
                 {"ENCRYPT TABLE T1 BY 'e1' FORCE", ""},
             });
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(ask(guest, "ENCRYPT DATABASE BY 'e1'"), "E18012");
    EXPECT_EQ(ask(guest, "ENCRYPT USER GUEST BY 'e1'"), "E18012");
    logout(guest);

    // The rows after SIGKILL with recovery, and after a clean restart.
    EXPECT_EQ(ask(r, "INSERT INTO T1 VALUES (3, 'after-the-switch')"), "");
    EXPECT_EQ(ask(r, "UPDATE T1 SET C = 'changed' WHERE ID = 1"), "");
    kill(srv.pid, SIGKILL);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    logout(r);
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    table(r, {
                 {"SELECT COUNT(*) FROM T1", "3"},
                 {"SELECT C FROM T1 WHERE ID = 1", "changed"},
                 {"SELECT C FROM T1 WHERE ID = 2", MARKER},
                 {"SELECT C FROM T1 WHERE ID = 3", "after-the-switch"},
             });
    restart(r);
    table(r, {
                 {"SELECT COUNT(*) FROM T1 WHERE C = '" + std::string(MARKER) + "'", "1"},
                 {"SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T1'", "2"},
                 {"SELECT C FROM T1 WHERE ID = 1", "changed"},
             });
    // The data files hold no row in clear; the undo of the UPDATE, like the
    // redo, keeps its before-image in clear (storage/README.md).
    EXPECT_EQ(files_holding(srv.root + "/LHOME/DATA", MARKER), std::vector<std::string>{});
}

// The objects built over a table are closed when it is switched: a view, a
// procedure and a prepared statement of another session, all used before
// the switch, read and write the table right after it without a reconnect,
// their new rows are enciphered, and all of them read right after a restart.
// What an enciphered table leaves in clear, so that a change of it is seen:
// its blocks reach the data files enciphered, while the redo records of its
// changes keep their row images in clear (the redo log is shared by every
// table and read by recovery, restore and the archive as it is written;
// storage/README.md says why and how to protect it).
TEST_F(EncryptE2E, RedoOfAnEncipheredTableIsPlain) {
    start("strictly_commit = true;");
    make_encryptors({"e1"});
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const std::string mark = std::string(MARKER) + "_redo";
    table(r, {
                 {"CREATE TABLE RT(ID INT, C VARCHAR(200)) ENCRYPT BY 'e1'", ""},
                 {"INSERT INTO RT VALUES (1, '" + mark + "')", ""},
                 {"CHECKPOINT", ""},
                 {"SELECT C FROM RT", mark},
             });
    EXPECT_EQ(files_holding(srv.root + "/LHOME/DATA", mark), std::vector<std::string>{});
    int in_redo = 0;
    for (const char* f : {"/LHOME/REDO/REDO1.LOG", "/LHOME/REDO/REDO2.LOG"})
        in_redo += slurp(srv.root + f).find(mark) != std::string::npos;
    EXPECT_EQ(in_redo, 1) << "the redo of the insert holds the row in clear";
}

TEST_F(EncryptE2E, ObjectsOverASwitchedTableReadItWithoutReconnect) {
    start();
    make_encryptors({"e1"});
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const std::string later = "LaterRow_9d3e1c_through_the_plan";
    table(r, {
                 {"CREATE TABLE PT(ID INT, C VARCHAR(200))", ""},
                 {std::string("INSERT INTO PT VALUES (1, '") + MARKER + "')", ""},
                 {"CREATE VIEW PV AS SELECT ID, C FROM PT WHERE ID > 0", ""},
                 {"CREATE OR REPLACE FUNCTION PF(I INT) RETURN INT AS N INT; "
                  "BEGIN SELECT COUNT(*) INTO N FROM PT WHERE ID <= I; RETURN N; END;",
                  ""},
             });
    RDBC* other = login(true);
    ASSERT_NE(other, nullptr);
    auto reads = [&](RDBC* c, const std::string& count) {
        table(c, {
                     {"SELECT COUNT(*) FROM PV", count},
                     {"SELECT C FROM PV WHERE ID = 1", MARKER},
                     {"?PS", MARKER},
                     {"SELECT PF(100)", count},
                 });
    };
    auto prepare = [&](RDBC* c) {
        table(c, {
                     {"PREPARE PS AS SELECT C FROM PT WHERE ID = 1", ""},
                     {"PREPARE PI AS INSERT INTO PT SELECT MAX(ID) + 1, '" + later + "' FROM PT", ""},
                 });
    };
    prepare(other);
    reads(other, "1");
    EXPECT_EQ(ask(r, "ENCRYPT TABLE PT BY 'e1'"), "");
    EXPECT_EQ(ask(r, "SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'PT'"), "2");
    reads(other, "1");
    EXPECT_EQ(ask(other, "?PI"), "");
    reads(other, "2");
    EXPECT_EQ(ask(other, "SELECT C FROM PV WHERE ID = 2"), later);
    EXPECT_EQ(ask(r, "CHECKPOINT"), "");
    EXPECT_EQ(files_holding(srv.root + "/LHOME/DATA", MARKER), std::vector<std::string>{});
    EXPECT_EQ(files_holding(srv.root + "/LHOME/DATA", later), std::vector<std::string>{});
    logout(other);
    restart(r);
    prepare(r);
    reads(r, "2");
}

TEST_F(EncryptE2E, AStartWithoutItsCatalogueOrKeyFileStops) {
    start();
    make_encryptors({"e1"});
    ASSERT_GE(srv.stop(), 0);
    std::string enc = slurp(enc_path()), key = slurp(key_path());
    auto put = [](const std::string& path, const std::string& bytes) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << bytes;
    };
    struct Damage {
        const char* what;
        std::string path;
        std::string bytes;  // "" removes the file
        const char* named;
    } damages[] = {
        {"catalogue removed", enc_path(), "", "LUMO.ENC"},
        {"catalogue cut short", enc_path(), enc.substr(0, enc.size() - 3), "LUMO.ENC"},
        {"key file removed", key_path(), "", "encryptor.key"},
        {"key file cut short", key_path(), key.substr(0, 20), "encryptor.key"},
    };
    for (const Damage& d : damages) {
        if (d.bytes.empty()) unlink(d.path.c_str());
        else put(d.path, d.bytes);
        EXPECT_FALSE(srv.start()) << d.what;
        EXPECT_EQ(srv.exit_status, 3) << d.what;
        EXPECT_NE(srv.out().find(d.named), std::string::npos) << d.what << ": " << srv.out();
        if (srv.pid > 0) srv.stop();
        put(enc_path(), enc);
        put(key_path(), key);
        chmod(enc_path().c_str(), 0600);
        chmod(key_path().c_str(), 0600);
    }
    ASSERT_TRUE(srv.start()) << srv.out();
    RDBC* r = login_as("SYSSSO");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(encryptors(r), std::vector<std::string>{"2:e1"});
}

}  // namespace
