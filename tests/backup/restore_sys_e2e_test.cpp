// RESTORE SYSTEM over the wire against a real server, restarted as the
// watchdog would after the statement ends the process with status 1: the
// refusals (an until time before the backup among them) and damaged files
// (an online backup cut inside its saved redo among them) leave the
// running system as it was; a kill
// while the backup is being staged leaves the old system; a restore with an
// until time brings back the state at that time (later commits gone, also
// after a kill, and after a kill of the start that puts the files in
// place; a transaction begun before it and committed after it is rolled
// back); one without rolls forward through every later commit; an online
// backup's saved redo is replayed first. The redo after the backup must be
// readable to the limit (a gap is refused, but for the time the backup
// alone reaches) and whole (damage found by the start ends it with status
// 3); a marker of an earlier build is read; an enciphered table comes back
// enciphered.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "charset/codec.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_rows.h"

namespace {

// Joins a thread on every way out of a test, a failed assertion included:
// a thread still joinable at its end would end the whole program. The
// paused restore it runs goes on by itself within its hook's minute.
struct JoinAtEnd {
    std::thread& t;
    ~JoinAtEnd() {
        if (t.joinable()) t.join();
    }
};

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

class RestoreSysE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    std::string hook;
    // The tests use tables of their own names, and leave the server running
    // (restarted) with its lumo.ini: one server serves them all.
    RestoreSysE2E() : ServerTest("e2e_rsys_") {
        set_password("U1", "Abcdef_12");
        set_password("SYSSSO", "Sso_pass1");
        share_server();
    }
    // The other suites of the program start servers without the hooks.
    static void TearDownTestSuite() {
        unsetenv("LM_TEST_SYS_RESTORE");
        unsetenv("LM_TEST_RESTORE_PAUSE");
    }
    void SetUp() override {
        // The hook file, in the server's working directory (its tree).
        setenv("LM_TEST_SYS_RESTORE", "restore.hook", 1);
        setenv("LM_TEST_RESTORE_PAUSE", "restore.hook", 1);
        // The kill tests count on every acknowledged commit.
        ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true; undo_delay_free = 0;"));
        hook = srv.root + "/restore.hook";
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        mkdir((srv.root + "/BACKUP").c_str(), 0750);
    }
    std::string rows(const std::string& sql) { return joined(wire_rows(dba, sql)); }
    void ok(const std::string& sql) { ASSERT_EQ(wire_run(dba, sql), 0) << sql << ": " << wire_last().error; }
    std::string stage() const { return srv.root + "/LHOME/DATA/SYS_RESTORE"; }
    bool staged() const {
        struct stat st;
        return stat(stage().c_str(), &st) == 0;
    }
    // Waits (bounded) for the server to end; its exit status.
    int wait_exit() {
        for (int i = 0; i < 6000; i++) {
            int st = 0;
            if (waitpid(srv.pid, &st, WNOHANG) == srv.pid) {
                srv.pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            usleep(10000);
        }
        return -2;
    }
    void restart() {
        dba = nullptr;
        ASSERT_TRUE(srv.start()) << srv.out();
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // RESTORE SYSTEM that succeeds: its message, the end of the process
    // with status 1, and the restart.
    void restore(const std::string& sql) {
        ASSERT_NO_FATAL_FAILURE(staged_restore(sql));
        ASSERT_NO_FATAL_FAILURE(restart());
        EXPECT_FALSE(staged());
    }
    void staged_restore(const std::string& sql) {
        DBLkResult* res = dl_direct_execute(dba, sql.c_str());
        ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "") << srv.out();
        std::vector<std::string> msgs(res->msgs, res->msgs + res->msg_num);
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back(), "restore system success,system will be shutdown");
        EXPECT_EQ(wait_exit(), 1);
    }
    std::string now() { return rows("SELECT CAST(SYSDATE AS VARCHAR(64))"); }
};

TEST_F(RestoreSysE2E, StagedAndFinishedAtTheNextStart) {
    ok("CREATE TABLE T (ID INT)");
    ok("INSERT INTO T VALUES (1)");
    std::string before = now();
    ok("BACKUP SYSTEM TO '/BACKUP/full.bak' NOCOMPRESS");
    ok("INSERT INTO T VALUES (2)");
    std::string full = read_file(srv.root + "/BACKUP/full.bak");
    ASSERT_GT(full.size(), 65536u);

    // Refusals and damaged files: the running system is untouched and
    // nothing stays staged.
    ok("BACKUP TABLE T TO '/BACKUP/t.bak'");
    ok("CREATE USER U1 IDENTIFIED BY 'Abcdef_12'");
    ok("GRANT RESTORE TO U1");
    std::string cut = full.substr(0, full.size() - 5000);
    write_file(srv.root + "/BACKUP/cut.bak", cut);
    std::string unfinished = full;
    memset(&unfinished[13 + 16 + 1 + 4 + 13 + 16], 0, 8);  // the redo start of the header
    write_file(srv.root + "/BACKUP/unfinished.bak", unfinished);
    // A data-file entry renamed to a file the control file does not name.
    std::string forged = full;
    const std::string entry("S\x0f\0\0\0/DATA/DATA1.DBF", 20);
    size_t at = forged.rfind(entry);
    ASSERT_NE(at, std::string::npos);
    forged.replace(at + 5, 15, "/LMLOG/XXXX.DBF");
    write_file(srv.root + "/BACKUP/forged.bak", forged);
    struct Case {
        std::string sql;
        int code;
    } cases[] = {
        {"RESTORE SYSTEM FROM '/BACKUP/none.bak'", 3075},
        {"RESTORE SYSTEM FROM '/BACKUP/t.bak'", 3076},
        {"RESTORE SYSTEM FROM '/BACKUP/unfinished.bak'", 21091},
        {"RESTORE SYSTEM FROM '/BACKUP/cut.bak'", 17003},
        {"RESTORE SYSTEM FROM '/BACKUP/forged.bak'", 3120},
        // The backup's state cannot be rolled back to a time before it.
        {"RESTORE SYSTEM FROM '/BACKUP/full.bak' UNTIL TIME '" + before + "'", 19138},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wire_run(dba, c.sql.c_str()), c.code) << c.sql << ": " << wire_last().error;
        EXPECT_FALSE(staged()) << c.sql;
    }
    RDBC* u1 = login_as("U1");
    ASSERT_NE(u1, nullptr) << srv.out();
    EXPECT_EQ(wire_run(u1, "RESTORE SYSTEM FROM '/BACKUP/full.bak'"), 18012);
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,2");

    // A kill while the files are being staged: the old system, and the
    // staging removed at the start.
    write_file(hook, "pause");
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    std::thread th([&] {
        lm_test_attach_thread(10);
        try {
            dl_direct_execute(other, "RESTORE SYSTEM FROM '/BACKUP/full.bak'");
        } catch (...) {  // the server is killed under it
        }
        lm_test_detach_thread();
    });
    JoinAtEnd join_th{th};
    for (int i = 0; i < 3000 && read_file(hook) != "paused"; i++) usleep(10000);
    ASSERT_EQ(read_file(hook), "paused");
    EXPECT_TRUE(staged());
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    th.join();
    write_file(hook, "");
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(staged());
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,2");

    // Until a time between two commits: the first stays, the second and
    // everything after it is gone.
    // A transaction open across the time is rolled back, also its changes
    // that reached the disk after the time.
    ok("INSERT INTO T VALUES (3)");
    RDBC* across = login(false);
    ASSERT_NE(across, nullptr);
    ASSERT_EQ(wire_run(across, "INSERT INTO T VALUES (30)"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::string mark = now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ok("INSERT INTO T VALUES (4)");
    for (int i = 31; i < 60; i++) ASSERT_EQ(wire_run(across, "INSERT INTO T VALUES (" + std::to_string(i) + ")"), 0);
    ASSERT_EQ(wire_run(across, "UPDATE T SET ID = ID + 100 WHERE ID = 30"), 0);
    ASSERT_EQ(wire_run(across, "COMMIT"), 0);
    logout(across);
    ok("CREATE TABLE LATER (ID INT)");
    // The next start is killed after it moved its first file in place: the
    // start after it finishes the restore.
    write_file(hook, "swap_kill");
    ASSERT_NO_FATAL_FAILURE(staged_restore("RESTORE SYSTEM FROM '/BACKUP/full.bak' UNTIL TIME '" + mark + "'"));
    EXPECT_FALSE(srv.start());
    EXPECT_EQ(srv.exit_status, 9) << srv.out();
    srv.pid = -1;
    EXPECT_TRUE(staged());
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(staged());
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,2,3");
    EXPECT_NE(wire_run(dba, "SELECT * FROM LATER"), 0);
    // The redo left out stays out after a kill, and the restored system
    // takes new work.
    ok("INSERT INTO T VALUES (5)");
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,2,3,5");
    EXPECT_NE(wire_run(dba, "SELECT * FROM LATER"), 0);

    // Without a limit the roll-forward goes through every later commit (a
    // keyed and compressed file; a wrong key is refused).
    ok("BACKUP SYSTEM TO '/BACKUP/full2.bak' ENCRYPTOR IS 'Sys-k3y' COMPRESS");
    ok("INSERT INTO T VALUES (6)");
    EXPECT_EQ(wire_run(dba, "RESTORE SYSTEM FROM '/BACKUP/full2.bak' ENCRYPTOR IS 'other'"), 2039);
    EXPECT_FALSE(staged());
    ASSERT_NO_FATAL_FAILURE(
        restore("RESTORE SYSTEM FROM '/BACKUP/full2.bak' ENCRYPTOR IS 'Sys-k3y' UNTIL CURRENT TIME"));
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,2,3,5,6");

    // Online, with a transaction running: the redo saved in the backup is
    // replayed, then the server's own, up to the limit.
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    ASSERT_EQ(wire_run(tx, "INSERT INTO T VALUES (7)"), 0);
    ok("BACKUP SYSTEM TO '/BACKUP/online.bak' ONLINE NOCOMPRESS");
    ASSERT_EQ(wire_run(tx, "COMMIT"), 0);
    // Cut short inside its last entry (the saved redo), just before its
    // last item, so that the next length cannot be read: refused, nothing
    // staged.
    std::string online = read_file(srv.root + "/BACKUP/online.bak");
    uint16_t last = 0, head = 0;
    ASSERT_GT(online.size(), 8u);
    memcpy(&last, &online[online.size() - 2], 2);
    ASSERT_GT(online.size(), last + 4u);
    memcpy(&head, &online[online.size() - last - 4], 2);
    ASSERT_EQ(head, last);  // the file ends with the saved redo's last item
    write_file(srv.root + "/BACKUP/online_cut.bak", online.substr(0, online.size() - last - 4));
    EXPECT_EQ(wire_run(dba, "RESTORE SYSTEM FROM '/BACKUP/online_cut.bak'"), 17003) << wire_last().error;
    EXPECT_FALSE(staged());
    ok("INSERT INTO T VALUES (8)");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    mark = now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ok("INSERT INTO T VALUES (9)");
    ASSERT_NO_FATAL_FAILURE(restore("RESTORE SYSTEM FROM '/BACKUP/online.bak' UNTIL TIME '" + mark + "'"));
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,2,3,5,6,7,8");

    // A transaction begun before the time and committed after it, with no
    // other transaction in between: its commit is past the time, so it is
    // rolled back.
    ok("BACKUP SYSTEM TO '/BACKUP/late.bak' NOCOMPRESS");
    RDBC* late = login(false);
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(wire_run(late, "INSERT INTO T VALUES (10)"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    mark = now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(wire_run(late, "COMMIT"), 0);
    logout(late);
    ASSERT_NO_FATAL_FAILURE(restore("RESTORE SYSTEM FROM '/BACKUP/late.bak' UNTIL TIME '" + mark + "'"));
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,2,3,5,6,7,8");

    // A backup of another database (another creation time in its control
    // file) is not rolled forward through this server's redo: the restored
    // system is the backup's, and the redo it did not take stays out after
    // a kill.
    std::string foreign = full;
    size_t ctl = foreign.find("$CtlInfo");
    ASSERT_NE(ctl, std::string::npos);
    ctl += 8 + 4;  // the name, then the image's length
    int64_t first_t;
    memcpy(&first_t, &foreign[ctl + 96], 8);
    first_t -= 86400;
    memcpy(&foreign[ctl + 96], &first_t, 8);
    uint16_t sum = crc(foreign.data() + ctl, 112);
    memcpy(&foreign[ctl + 112], &sum, 2);
    write_file(srv.root + "/BACKUP/foreign.bak", foreign);
    ASSERT_NO_FATAL_FAILURE(restore("RESTORE SYSTEM FROM '/BACKUP/foreign.bak'"));
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1");
    ok("INSERT INTO T VALUES (70)");
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,70");

    // A decided restore the start cannot finish stops it with status 3,
    // before anything is opened, rather than start a half-restored system.
    logout(dba);
    ASSERT_GE(srv.stop(), 0);
    mkdir(stage().c_str(), 0700);
    write_file(stage() + "/READY", "not a marker\n");
    EXPECT_FALSE(srv.start());
    EXPECT_EQ(srv.exit_status, 3) << srv.out();
    srv.pid = -1;
    unlink((stage() + "/READY").c_str());
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(staged());
    EXPECT_EQ(rows("SELECT ID FROM T ORDER BY ID"), "1,70");
}

// The number a "key value" line of the marker holds (0 when none).
uint64_t marker_field(const std::string& marker, const std::string& key) {
    size_t at = marker.find("\n" + key + " ");
    return at == std::string::npos ? 0 : std::stoull(marker.substr(at + key.size() + 2));
}

// The first n bytes of a file (the redo files are large and sparse).
std::string file_head(const std::string& path, size_t n) {
    std::string b(n, '\0');
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) return "";
    b.resize(fread(b.data(), 1, n, fp));
    fclose(fp);
    return b;
}

// The redo the roll-forward needs after the backup: readable from the
// backup's end (or the restore is refused, but for an until time that
// needs none of it), and whole (a start that meets damage in it ends with
// status 3 rather than start a system missing the commits after it). A
// marker written by an earlier build (no own_redo, no redo_to) is read.
TEST_F(RestoreSysE2E, RedoNeededAfterTheBackup) {
    ok("CREATE TABLE G (ID INT)");
    ok("INSERT INTO G VALUES (1)");
    ok("BACKUP SYSTEM TO '/BACKUP/g.bak' NOCOMPRESS");
    ok("INSERT INTO G VALUES (2)");
    // The backup's checkpoint moved off a record's start: the redo from
    // its end does not read, as after the files' reuse.
    std::string gap = read_file(srv.root + "/BACKUP/g.bak");
    size_t ctl = gap.find("$CtlInfo");
    ASSERT_NE(ctl, std::string::npos);
    ctl += 8 + 4;
    uint64_t chkpt;
    memcpy(&chkpt, &gap[ctl + 40], 8);
    chkpt -= 1;
    memcpy(&gap[ctl + 40], &chkpt, 8);
    uint16_t sum = crc(gap.data() + ctl, 112);
    memcpy(&gap[ctl + 112], &sum, 2);
    write_file(srv.root + "/BACKUP/gap.bak", gap);
    DBLkResult* res = dl_direct_execute(dba, "RESTORE SYSTEM FROM '/BACKUP/gap.bak'");
    ASSERT_EQ(wire_code(res), 21091) << wire_last().error;
    EXPECT_FALSE(staged());
    std::vector<std::string> msgs(res->msgs, res->msgs + res->msg_num);
    ASSERT_FALSE(msgs.empty());
    size_t q = msgs.back().find("UNTIL TIME '");
    ASSERT_NE(q, std::string::npos) << msgs.back();
    std::string reach = msgs.back().substr(q + 12, msgs.back().find('\'', q + 12) - q - 12);
    // Any later time would need the missing redo; the backup's own reaches.
    EXPECT_EQ(wire_run(dba, "RESTORE SYSTEM FROM '/BACKUP/gap.bak' UNTIL TIME '" + reach + "'"), 0);
    // That restore does not read the redo past the gap: a record there that
    // passes the read's checks (a position check of 0, as cached undo
    // records carry), of a kind no roll-forward applies, would end the
    // start with status 3.
    ASSERT_EQ(wait_exit(), 1);
    std::string marker = read_file(stage() + "/READY");
    uint64_t from = marker_field(marker, "chkpt");
    std::string redo_path = srv.root + "/LHOME/REDO/REDO1.LOG";
    ASSERT_EQ(file_head(redo_path, from + 12).size(), from + 12);
    {
        char frame[12] = {};
        uint16_t n = 8, type = 98;
        memcpy(frame, &n, 2);
        memcpy(frame + 2, &type, 2);
        memcpy(frame + 10, &n, 2);
        int fd = open(redo_path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, frame, sizeof frame, (off_t)from), (ssize_t)sizeof frame);
        close(fd);
    }
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(staged());
    EXPECT_EQ(rows("SELECT ID FROM G ORDER BY ID"), "1");

    // A marker of an earlier build (no own_redo, redo_to or old_end): read,
    // and the restore finished; and the same marker left by an earlier
    // build's start that finished all but the removal of the staging (no
    // file staged, the control file saved since): the staging goes.
    ok("BACKUP SYSTEM TO '/BACKUP/m.bak' NOCOMPRESS");
    ok("INSERT INTO G VALUES (3)");
    ASSERT_NO_FATAL_FAILURE(staged_restore("RESTORE SYSTEM FROM '/BACKUP/m.bak'"));
    marker = read_file(stage() + "/READY");
    for (const char* key : {"\nown_redo ", "\nredo_to ", "\nold_end "}) {
        size_t at = marker.find(key);
        ASSERT_NE(at, std::string::npos) << marker;
        marker.erase(at, marker.find('\n', at + 1) - at);
    }
    write_file(stage() + "/READY", marker);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(staged());
    EXPECT_EQ(rows("SELECT ID FROM G ORDER BY ID"), "1,3");
    logout(dba);
    ASSERT_GE(srv.stop(), 0);
    mkdir(stage().c_str(), 0700);
    write_file(stage() + "/READY", marker);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(staged());
    EXPECT_EQ(rows("SELECT ID FROM G ORDER BY ID"), "1,3");

    // A group in the redo after the backup damaged (its end record names
    // another group): the start stops with status 3.
    ok("CREATE TABLE D (K VARCHAR(200))");
    ok("CREATE INDEX D_K ON D (K)");
    ok("BACKUP SYSTEM TO '/BACKUP/d.bak' NOCOMPRESS");
    std::string pad(150, 'k');
    for (int i = 0; i < 400; i++) ok("INSERT INTO D VALUES ('" + std::to_string(i * 7919 % 400) + pad + "')");
    ok("INSERT INTO G VALUES (4)");
    ASSERT_NO_FATAL_FAILURE(staged_restore("RESTORE SYSTEM FROM '/BACKUP/d.bak'"));
    marker = read_file(stage() + "/READY");
    from = marker_field(marker, "chkpt");
    uint64_t to = marker_field(marker, "redo_to");
    ASSERT_GT(to, from) << marker;
    std::string redo = file_head(redo_path, to);
    ASSERT_EQ(redo.size(), to);
    // The last group end record before the end the restore needs: length
    // 24, type 85, its check the stream position, then the length again.
    size_t end_rec = std::string::npos;
    for (size_t p = from; p + 28 <= to; p++) {
        uint16_t n, type, n2;
        uint32_t check;
        memcpy(&n, &redo[p], 2);
        memcpy(&type, &redo[p + 2], 2);
        memcpy(&check, &redo[p + 6], 4);
        memcpy(&n2, &redo[p + 26], 2);
        if (n == 24 && type == 85 && check == p && n2 == 24) end_rec = p;
    }
    ASSERT_NE(end_rec, std::string::npos);
    uint32_t grp;
    memcpy(&grp, &redo[end_rec + 18], 4);
    grp ^= 0x40000000u;
    int fd = open(redo_path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &grp, 4, (off_t)end_rec + 18), 4);
    close(fd);
    EXPECT_FALSE(srv.start());
    EXPECT_EQ(srv.exit_status, 3) << srv.out();
    EXPECT_NE(srv.out().find("stopped early at damaged redo"), std::string::npos) << srv.out();
    srv.pid = -1;
    // The staging given up by hand, the server starts on what it has.
    std::filesystem::remove_all(stage());
    ASSERT_NO_FATAL_FAILURE(restart());
}

// The data files under dir (.DBF) whose bytes hold text.
std::vector<std::string> files_holding(const std::string& dir, const std::string& text) {
    std::vector<std::string> hits;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string p = e.path().string();
        if (e.is_regular_file() && p.size() > 4 && p.substr(p.size() - 4) == ".DBF" &&
            read_file(p).find(text) != std::string::npos)
            hits.push_back(p);
    }
    return hits;
}

// The blocks of an enciphered table come back enciphered: the backup holds
// them readable, the restore enciphers each again for the tablespace the
// backed-up control file gives its file, and the restored rows read.
TEST_F(RestoreSysE2E, EncipheredTableComesBackEnciphered) {
    const std::string marker = "RsysMarker_9d1e_plain";
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr) << srv.out();
    int made = wire_run(sso, "CREATE ENCRYPTOR 'rs1' BY 'Key-Of-Rs1-31f0'");
    EXPECT_TRUE(made == 0 || made == 21066) << wire_last().error;  // made by an earlier run of the server
    logout(sso);
    ok("CREATE TABLE E (C VARCHAR(100)) ENCRYPT BY 'rs1'");
    ok("INSERT INTO E VALUES ('" + marker + "1')");
    ok("CHECKPOINT");
    std::string data = srv.root + "/LHOME/DATA";
    ASSERT_EQ(files_holding(data, marker), std::vector<std::string>{});
    ok("BACKUP SYSTEM TO '/BACKUP/enc.bak' NOCOMPRESS");
    // Readable in the (unkeyed) backup: the restore is what enciphers it.
    EXPECT_NE(read_file(srv.root + "/BACKUP/enc.bak").find(marker + "1"), std::string::npos);
    ok("INSERT INTO E VALUES ('" + marker + "2')");
    ASSERT_NO_FATAL_FAILURE(restore("RESTORE SYSTEM FROM '/BACKUP/enc.bak'"));
    EXPECT_EQ(rows("SELECT C FROM E ORDER BY C"), marker + "1," + marker + "2");
    ok("CHECKPOINT");
    EXPECT_EQ(files_holding(data, marker), std::vector<std::string>{});
}

// A table restore cut short by a kill leaves no partial table: the table
// stays locked to other sessions until its restore ends, and the start
// after the kill drops the index-organised table the restore had made.
TEST_F(RestoreSysE2E, KilledTableRestoreLeavesNoTable) {
    ok("CREATE TABLE M (K INT PRIMARY KEY, V VARCHAR(300)) ORGANIZATION INDEX");
    std::string pad(250, 'p');
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    for (int i = 0; i < 1500; i++) {
        std::string sql = "INSERT INTO M VALUES (" + std::to_string((i * 37) % 1500) + ", '" + pad + "')";
        ASSERT_EQ(wire_run(tx, sql), 0) << sql;
        if (i % 200 == 199) ASSERT_EQ(wire_run(tx, "COMMIT"), 0);
    }
    ASSERT_EQ(wire_run(tx, "COMMIT"), 0);
    ok("BACKUP TABLE M TO '/BACKUP/m.bak'");
    ok("DROP TABLE M PURGE");

    write_file(hook, "pause");
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    std::thread th([&] {
        lm_test_attach_thread(10);
        try {
            dl_direct_execute(other, "RESTORE TABLE M FROM '/BACKUP/m.bak'");
        } catch (...) {  // the server is killed under it
        }
        lm_test_detach_thread();
    });
    JoinAtEnd join_th{th};
    for (int i = 0; i < 3000 && read_file(hook) != "paused"; i++) usleep(10000);
    ASSERT_EQ(read_file(hook), "paused");
    // The rows are committed at the splits and the index builds, but the
    // table stays locked until it is unlisted: no other session's row can
    // go into it (and be dropped with it at the next start).
    RDBC* writer = connect();
    ASSERT_NE(writer, nullptr);
    setConnect(writer, (char*)"LOCK_TIMEOUT", (char*)"300");
    EXPECT_EQ(wire_run(writer, "INSERT INTO M VALUES (5000, 'w')"), 14012);  // the table lock time-out
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    th.join();
    write_file(hook, "");
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_NE(wire_run(dba, "SELECT COUNT(*) FROM M"), 0);
    EXPECT_EQ(read_file(srv.root + "/LHOME/DATA/RESTORING.TAB"), "<missing>");
    // And the backup still restores whole, and keeps no lock on the table
    // once it ended: another session writes into it.
    ok("RESTORE TABLE M FROM '/BACKUP/m.bak'");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM M"), "1500");
    EXPECT_EQ(read_file(srv.root + "/LHOME/DATA/RESTORING.TAB"), "<missing>");
    writer = connect();
    ASSERT_NE(writer, nullptr);
    setConnect(writer, (char*)"LOCK_TIMEOUT", (char*)"300");
    EXPECT_EQ(wire_run(writer, "INSERT INTO M VALUES (5000, 'w')"), 0) << wire_last().error;
    ASSERT_EQ(wire_run(writer, "COMMIT"), 0);
    // A restore that fails inside its rows drops its table, unlists it and
    // keeps no lock: another session restores the table and writes into it.
    ok("DROP TABLE M PURGE");
    std::string whole = read_file(srv.root + "/BACKUP/m.bak");
    write_file(srv.root + "/BACKUP/m_cut.bak", whole.substr(0, whole.size() / 2));
    EXPECT_EQ(wire_run(dba, "RESTORE TABLE M FROM '/BACKUP/m_cut.bak'"), 17003) << wire_last().error;
    EXPECT_NE(wire_run(dba, "SELECT COUNT(*) FROM M"), 0);
    EXPECT_EQ(read_file(srv.root + "/LHOME/DATA/RESTORING.TAB"), "<missing>");
    ASSERT_EQ(wire_run(writer, "RESTORE TABLE M FROM '/BACKUP/m.bak'"), 0) << wire_last().error;
    EXPECT_EQ(wire_run(writer, "INSERT INTO M VALUES (5000, 'w')"), 0) << wire_last().error;
    ASSERT_EQ(wire_run(writer, "COMMIT"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM M"), "1501");
}

// A failed restore whose table cannot be dropped again: the table stays
// listed and closed to every session, past the end of the restoring one,
// until the next start drops it (a row written meanwhile would go with it).
// Nothing waits for it: since its lock is never given back, a wait queued
// before the failure ends with the lock time-out error, and later requests
// are refused at once, with or without a time-out.
TEST_F(RestoreSysE2E, UndroppedRestoredTableStaysClosedUntilTheNextStart) {
    ok("CREATE TABLE N (K INT, V VARCHAR(20))");
    ok("INSERT INTO N VALUES (1, 'a')");
    ok("BACKUP TABLE N TO '/BACKUP/n.bak'");
    ok("DROP TABLE N PURGE");
    // A statement on its own session and thread, given up to 20 s; a hang
    // kills the server (-2).
    auto bounded = [&](const std::string& sql, std::atomic<int>& rc) {
        RDBC* c = connect();
        if (!c) {
            rc = -3;
            return std::thread();
        }
        rc = -2;
        return std::thread([&rc, c, sql] {
            lm_test_attach_thread(10);
            int got = -1;
            try {
                got = wire_run(c, sql);
            } catch (...) {
            }
            dl_close(c);
            lm_test_detach_thread();
            rc = got;
        });
    };
    auto finish = [&](std::thread& th, const std::atomic<int>& rc) {
        for (int i = 0; i < 2000 && rc == -2; i++) usleep(10000);
        if (rc == -2 && srv.pid > 0) {
            kill(srv.pid, SIGKILL);
            waitpid(srv.pid, nullptr, 0);
            srv.pid = -1;
        }
        th.join();
    };

    write_file(hook, "pause");
    RDBC* restorer = connect();
    ASSERT_NE(restorer, nullptr);
    int restored = -1;
    std::thread rt([&] {
        lm_test_attach_thread(10);
        restored = wire_run(restorer, "RESTORE TABLE N FROM '/BACKUP/n.bak'");
        lm_test_detach_thread();
    });
    JoinAtEnd join_rt{rt};
    for (int i = 0; i < 3000 && read_file(hook) != "paused"; i++) usleep(10000);
    ASSERT_EQ(read_file(hook), "paused");
    // A reader without a time-out queued behind the restore's lock.
    std::atomic<int> early{0};
    std::thread et = bounded("SELECT COUNT(*) FROM N", early);
    ASSERT_NE(early.load(), -3);
    usleep(500 * 1000);
    // The restore goes on and fails; its drop fails too. The word is put
    // in place whole (renamed), so that the paused restore never reads a
    // file that is empty for a moment.
    write_file(hook + ".new", "nodrop");
    ASSERT_EQ(rename((hook + ".new").c_str(), hook.c_str()), 0);
    rt.join();
    EXPECT_EQ(restored, 17003);
    finish(et, early);
    EXPECT_EQ(early.load(), 19013) << "a wait queued before the lock was kept";
    ASSERT_GT(srv.pid, 0);
    write_file(hook, "");
    EXPECT_NE(read_file(srv.root + "/LHOME/DATA/RESTORING.TAB"), "<missing>");
    dl_close(restorer);
    // Past the restoring session's end on the server.
    usleep(500 * 1000);

    RDBC* writer = login();
    ASSERT_NE(writer, nullptr);
    setConnect(writer, (char*)"LOCK_TIMEOUT", (char*)"300");
    EXPECT_EQ(wire_run(writer, "INSERT INTO N VALUES (2, 'w')"), 14012);
    logout(writer);
    // Without a time-out: a reader, and a backup of the schema that holds
    // the table.
    for (const char* sql : {"SELECT COUNT(*) FROM N", "BACKUP SCHEMA SYSDBA TO '/BACKUP/sysdba.bak'"}) {
        std::atomic<int> rc{0};
        std::thread th = bounded(sql, rc);
        ASSERT_NE(rc.load(), -3);
        finish(th, rc);
        EXPECT_EQ(rc.load(), 19013) << sql;
        ASSERT_GT(srv.pid, 0);
    }
    ASSERT_GE(srv.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_NE(wire_run(dba, "SELECT COUNT(*) FROM N"), 0);
    EXPECT_EQ(read_file(srv.root + "/LHOME/DATA/RESTORING.TAB"), "<missing>");
    ok("RESTORE TABLE N FROM '/BACKUP/n.bak'");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM N"), "1");
}

// A failed restore whose drop of its table reports a failure after the
// table went (its catalog change committed before its stores' drop failed:
// the global-store master lost or cut off meanwhile) counts the table as
// dropped: it is not left listed, nor its lock parked, until the next start.
TEST_F(RestoreSysE2E, RestoreWhoseDropFailedAfterTheTableWentLeavesNothing) {
    ok("CREATE TABLE D1 (K INT, V VARCHAR(20))");
    ok("INSERT INTO D1 VALUES (1, 'a')");
    ok("BACKUP TABLE D1 TO '/BACKUP/d1.bak'");
    ok("DROP TABLE D1 PURGE");
    write_file(hook, "droplost");
    EXPECT_EQ(wire_run(dba, "RESTORE TABLE D1 FROM '/BACKUP/d1.bak'"), 17003) << wire_last().error;
    write_file(hook, "");
    EXPECT_EQ(read_file(srv.root + "/LHOME/DATA/RESTORING.TAB"), "<missing>");
    // Gone (no such table), not closed (19013): the same name restores.
    int gone = wire_run(dba, "SELECT COUNT(*) FROM D1");
    EXPECT_NE(gone, 0);
    EXPECT_NE(gone, 19013);
    ok("RESTORE TABLE D1 FROM '/BACKUP/d1.bak'");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM D1"), "1");
}

}  // namespace
