// lumo.ini: the writer's bytes, the reader's edge cases, --start-ini, the
// refused starts (bad value, second instance, unusable file) and the
// parameter table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/thd.h"
#include "tests/support/test_files.h"

namespace {

// Files written as a program would (fopen's mode, less the umask).
void spit(const std::string& path, const std::string& text) { write_file(path, text, 0666); }

// Saves every parameter's value and puts it back after the test.
struct SavedVars {
    union Val {
        int32_t i;
        bool b;
        char* s;
    } vals[G_VAR_ROWS];
    SavedVars() {
        for (int i = 0; i < g_var_num; i++) {
            GlobalVar* v = &g_var[i];
            if (v->range.type == 'i') vals[i].i = *(int32_t*)v->var;
            else if (v->range.type == 'b') vals[i].b = *(bool*)v->var;
            else if (v->range.type == 's') vals[i].s = *(char**)v->var;
        }
    }
    ~SavedVars() {
        for (int i = 0; i < g_var_num; i++) {
            GlobalVar* v = &g_var[i];
            if (v->range.type == 'i') *(int32_t*)v->var = vals[i].i;
            else if (v->range.type == 'b') *(bool*)v->var = vals[i].b;
            else if (v->range.type == 's') *(char**)v->var = vals[i].s;
        }
    }
};

// An installation: <dir>/BIN (the dir passed to the loader), <dir>/SETUP,
// and the working directory <dir>/work with its LMLOG.
class ConfigTest : public testing::Test {
protected:
    TempInstall inst;
    std::string dir;
    char old_cwd[1024];
    std::string bin, setup, ini;
    SavedVars* saved = nullptr;
    void SetUp() override {
        saved = new SavedVars;
        inst.make("lm_cfg_", "BIN", 0755);
        if (HasFatalFailure()) return;
        dir = inst.root;
        bin = inst.bin;
        setup = inst.setup;
        ini = setup + "/lumo.ini";
        ASSERT_EQ(mkdir((std::string(dir) + "/work").c_str(), 0755), 0);
        ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
        ASSERT_EQ(chdir((std::string(dir) + "/work").c_str()), 0);
        init_err_mgr();
    }
    void TearDown() override {
        for (int32_t* fd : {&h_error_log, &h_event_log, &h_trace_log, &h_cfg})
            if (*fd > 0) close(*fd);
        h_error_log = h_event_log = h_trace_log = h_cfg = -1;
        delete saved;
        ASSERT_EQ(chdir(old_cwd), 0);
        inst.remove();
    }
    int32_t load(const char* start_ini = nullptr) {
        char msg[1200];
        return load_setup_file(bin.c_str(), start_ini, msg, sizeof(msg));
    }
    std::string events() { return read_file("./LMLOG/EVENT.LOG"); }
};

TEST(ConfigTable, RowsInOrder) {
    EXPECT_EQ(g_var_num, 196);
    int titles = 0, params = 0;
    for (int i = 0; i < g_var_num; i++) {
        ASSERT_NE(g_var[i].comment, nullptr) << i;
        if (g_var[i].range.type == 't') {
            titles++;
            EXPECT_EQ(g_var[i].var, nullptr);
        } else {
            params++;
            ASSERT_NE(g_var[i].var, nullptr) << i;
            EXPECT_TRUE(g_var[i].access == 0 || g_var[i].access == 3 || g_var[i].access == 5) << g_var[i].name;
        }
    }
    EXPECT_EQ(titles, 14);
    EXPECT_EQ(params, 182);
    EXPECT_STREQ(g_var[1].name, "listen_port");
    EXPECT_STREQ(g_var[195].name, "free_zone_level");
    EXPECT_EQ(max_conn_num, 1024);
    EXPECT_EQ(max_loop_num, 100000);
    EXPECT_FALSE(is_zh);
    EXPECT_EQ(find_global_var("G_MAX_LOOP_NUM"), find_global_var("max_loop_num"));
    EXPECT_EQ(find_global_var("empty_str_as_null")->var, (void*)&def_empty_str_as_null);
    EXPECT_EQ(find_global_var("reg_command")->var, (void*)&g_reg_command);
}

TEST(ConfigTable, ValueChecksAndRangeTexts) {
    char buf[256];
    GlobalVar* port = find_global_var("listen_port");
    ival_to_string(&port->range, buf);
    EXPECT_STREQ(buf, "[1024,65535]");
    GlobalVar* bs = find_global_var("block_size");
    ival_to_string(&bs->range, buf);
    EXPECT_STREQ(buf, "{2048,4096,8192,16384}");
    EXPECT_FALSE(check_ival(&bs->range, 1024));
    EXPECT_FALSE(check_ival(&bs->range, 32768));
    EXPECT_TRUE(check_ival(&bs->range, 4096));
    GlobalVar* mode = find_global_var("def_compatible_mode");
    sval_to_string(&mode->range, buf);
    EXPECT_STREQ(buf, "{NONE,ORACLE,MYSQL,POSTGRESQL}");
    EXPECT_TRUE(check_sval(mode, "mysql"));
    EXPECT_FALSE(check_sval(mode, "db2"));
    GlobalVar* at = find_global_var("analyze_time");
    sval_to_string(&at->range, buf);
    EXPECT_STREQ(buf, "[00:00:00,23:59:59]");
    EXPECT_FALSE(check_sval(mode, std::string(129, 'a').c_str()));
    // Texts the file cannot hold are refused even where anything goes.
    EXPECT_TRUE(check_sval(at, "03:00:00"));
    for (const char* bad : {"03:00\r\n    listen_port = 80", "a;b", "a#b", "a\"b", "a=b"}) EXPECT_FALSE(check_sval(at, bad)) << bad;
    struct {
        const char* text;
        int32_t v;
    } bools[] = {{"true", 1}, {"ON", 1}, {"Off", 0}, {"false", 0}, {"no", -1}, {"", -1}};
    for (auto& b : bools) EXPECT_EQ(check_bval(b.text), b.v) << b.text;
}

// The bytes the writer gives a fresh installation (its head and a few rows).
TEST_F(ConfigTest, FreshFileBytes) {
    ASSERT_EQ(load(), 0);
    std::string s = read_file(ini);
    std::string dash = "#" + std::string(63, '-') + "\r\n";
    std::string head = dash + "# LumoDB 12.0.0\r\n" + dash + "\r\n#网络侦听设置\r\n" +
                       "    listen_port = 5138;  客户端侦听端口\r\n" + "    nio_timeout = 100;  网络读写超时(秒)\r\n";
    EXPECT_EQ(s.substr(0, head.size()), head);
    EXPECT_NE(s.find("\r\n    use_std_nio = true;  使用标准侦听(select模型)\r\n"), std::string::npos);
    EXPECT_NE(s.find("\r\n    def_timezone = \"GMT+08:00\";  "), std::string::npos);
    EXPECT_NE(s.find("\r\n    keepalive_idle = 0;  "), std::string::npos);
    EXPECT_NE(s.find("\r\n    max_temp_space_size = -1;  "), std::string::npos);
    // Derived: write_back_thd_num 1 with asynchronous I/O.
    EXPECT_NE(s.find("\r\n    write_back_thd_num = 1;  "), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
    int rows = 0;
    for (size_t p = 0; (p = s.find(" = ", p)) != std::string::npos; p++) rows++;
    EXPECT_EQ(rows, 182);
    // The file, read back by a second load, gives the same bytes.
    close(h_cfg);
    h_cfg = -1;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(read_file(ini), s);
    EXPECT_EQ(access((ini + ".tmp").c_str(), F_OK), -1);
}

TEST_F(ConfigTest, ReaderEdgeCases) {
    std::string text = std::string("# comment = 1\r\n") +
                       "    is_zh = true;  comment after\r\n" +
                       "    def_timefmt = \"YYYY MM DD\";\r\n" +  // quotes keep the blanks
                       "max_idle_time = 12 = 60;\r\n" +         // a second '=' starts afresh
                       "g_max_loop_num = 5;\r\n" +              // alias
                       "no_such_parameter = 1;\r\n" +           // ignored
                       std::string(63, 'n') + " = 1;\r\n" +    // a name at its limit (unknown)
                       std::string(70, 'm') + " = 1;\r\n" +    // a name over it
                       "session_per_user = 000000000000000000000012;\r\n" +
                       "max_cursor_num = \"\";\r\n" +           // empty value: unchanged
                       "min_pass_number = -;\r\n" +             // a lone '-' is 0
                       "no_such = " + std::string(300, 'v') + ";\r\n" +  // over-long, unknown
                       "analyze_time = " + std::string(128, 'x') + ";\r\n" +  // 128 bytes pass
                       "conn_fail_cnt = 5";                       // no ';' or CR at the end: dropped
    min_pass_number = 9;
    int32_t cursors = max_cursor_num;
    EXPECT_EQ(read_setup_text(text.data(), text.size()), 0);
    EXPECT_TRUE(is_zh);
    EXPECT_STREQ(def_timefmt, "YYYY MM DD");
    EXPECT_EQ(max_idle_time, 60);
    EXPECT_EQ(max_loop_num, 5);
    EXPECT_EQ(session_per_user, 12);
    EXPECT_EQ(max_cursor_num, cursors);
    EXPECT_EQ(min_pass_number, 0);
    EXPECT_EQ(strlen(analyze_time), 128u);
    EXPECT_EQ(conn_fail_cnt, 3);
    // Lines ended by a bare LF run on: the next line's '=' restarts the
    // value, so only the first name is set, to the second line's value.
    std::string lf = "max_idle_time = 70\nlogin_timeout = 20;\r\n";
    EXPECT_EQ(read_setup_text(lf.data(), lf.size()), 0);
    EXPECT_EQ(max_idle_time, 20);
    EXPECT_EQ(login_timeout, 30);
    // Over the limits: a 129-byte text, a 256-byte number.
    std::string t129 = "analyze_time = " + std::string(129, 'x') + ";\r\n";
    EXPECT_EQ(read_setup_text(t129.data(), t129.size()), 3);
    std::string over = "listen_port = " + std::string(256, '7') + ";\r\n";
    EXPECT_EQ(read_setup_text(over.data(), over.size()), 3);
    EXPECT_EQ(listen_port, 5138);
}

TEST_F(ConfigTest, BadValueRefusesTheStart) {
    struct Case {
        const char* line;
        const char* range;
    } cases[] = {
        {"listen_port = 80;", "[1024,65535]"},
        {"block_size = 32768;", "{2048,4096,8192,16384}"},
        {"max_idle_time = 12a;", "[0,86400]"},
        {"send_warning = no;", "true|false"},
        // 2^64 + 5138: wrapping 64 bits would read it as the default port.
        {"listen_port = 18446744073709556754;", "[1024,65535]"},
        {"listen_port = 99999999999;", "[1024,65535]"},
    };
    for (const Case& c : cases) {
        spit(ini, std::string(c.line) + "\r\n");
        if (h_cfg > 0) close(h_cfg);
        h_cfg = -1;
        EXPECT_EQ(load(), 3) << c.line;
        EXPECT_EQ(_curr_thd->err_index, ERR_SYSVAR_ILLEGAL);
        EXPECT_EQ(_curr_thd->err_code, 1021);
        std::string name(c.line, strchr(c.line, ' ') - c.line);
        std::string value = strchr(c.line, '=') + 2;
        value.pop_back();
        EXPECT_EQ(std::string(_curr_thd->err_text), "系统参数" + name + "的合法取值范围为:" + c.range);
        EXPECT_NE(events().find("SYS_START_ERR"), std::string::npos);
        EXPECT_NE(events().find("system parameter(" + name + "=" + value + ") error,startup fails"),
                  std::string::npos)
            << events();
    }
    // The refused file is left as it was.
    EXPECT_EQ(read_file(ini), "listen_port = 99999999999;\r\n");
}

TEST_F(ConfigTest, StartIni) {
    struct Case {
        const char* text;
        int32_t status;
        const char* msg;
    } cases[] = {
        {"max_loop_num=5", 0, ""},
        {"g_max_loop_num=6,is_zh=on", 0, ""},
        {"a=1,,b=2", 255, "option '--start-ini' format error.\n"},
        {"=1", 255, "option '--start-ini' format error.\n"},
        {"is_zh=", 255, "option '--start-ini' format error.\n"},
        {"is_zh = on", 255, "option '--start-ini' format error, cannot contain the character ' '.\n"},
        {"listen_port=80", 3, ""},
    };
    for (const Case& c : cases) {
        char msg[512] = "";
        EXPECT_EQ(apply_start_ini(c.text, msg, sizeof(msg)), c.status) << c.text;
        EXPECT_STREQ(msg, c.msg) << c.text;
    }
    EXPECT_EQ(max_loop_num, 6);
    EXPECT_TRUE(is_zh);
    char msg[512] = "";
    std::string long_name = std::string(64, 'x') + "=1";
    EXPECT_EQ(apply_start_ini(long_name.c_str(), msg, sizeof(msg)), 255);
    EXPECT_STREQ(msg, "option '--start-ini' format error, the option name is too long(greater than 64).\n");
    std::string long_value = "def_timefmt=" + std::string(256, 'Y');
    EXPECT_EQ(apply_start_ini(long_value.c_str(), msg, sizeof(msg)), 255);
    // Start options win over the file and are written back.
    spit(ini, "    max_loop_num = 9;\r\n");
    ASSERT_EQ(load("max_loop_num=11"), 0);
    EXPECT_EQ(max_loop_num, 11);
    EXPECT_NE(read_file(ini).find("    max_loop_num = 11;  "), std::string::npos);
}

TEST_F(ConfigTest, SecondInstanceIsRefused) {
    ASSERT_EQ(load(), 0);
    // fcntl locks are per process: the second instance is a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        h_cfg = -1;
        char msg[1200];
        int32_t st = load_setup_file(bin.c_str(), nullptr, msg, sizeof(msg));
        _exit(st == 3 && strcmp(msg, "Another instance is running.") == 0 ? 3 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // A rewrite replaces lumo.ini, but the lock on lumo.lock holds.
    save_setups();
    pid = fork();
    if (pid == 0) {
        h_cfg = -1;
        char msg[1200];
        _exit(load_setup_file(bin.c_str(), nullptr, msg, sizeof(msg)));
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(ConfigTest, UnusableFilesRefuseTheStart) {
    char msg[1200];
    // No lock file can be made (SETUP is no directory): no unlocked start.
    std::string real_setup = setup + ".real";
    ASSERT_EQ(rename(setup.c_str(), real_setup.c_str()), 0);
    spit(setup, "");
    EXPECT_EQ(load_setup_file(bin.c_str(), nullptr, msg, sizeof(msg)), 3);
    EXPECT_STREQ(msg, "Can not open or create file:lumo.lock.\r\n");
    ASSERT_EQ(unlink(setup.c_str()), 0);
    ASSERT_EQ(rename(real_setup.c_str(), setup.c_str()), 0);
    // lumo.ini is missing and cannot be created (its temporary name is taken
    // by a directory): refused as well, with nothing half-written.
    ASSERT_EQ(mkdir((ini + ".tmp").c_str(), 0700), 0);
    EXPECT_EQ(load_setup_file(bin.c_str(), nullptr, msg, sizeof(msg)), 3);
    EXPECT_STREQ(msg, "Can not open or create file:lumo.ini.\r\n");
    EXPECT_EQ(access(ini.c_str(), F_OK), -1);
    ASSERT_EQ(rmdir((ini + ".tmp").c_str()), 0);
    // lumo.ini exists but cannot be opened (a socket).
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(ini.size(), sizeof(addr.sun_path));
    strcpy(addr.sun_path, ini.c_str());
    ASSERT_EQ(bind(sock, (struct sockaddr*)&addr, sizeof(addr)), 0);
    EXPECT_EQ(load_setup_file(bin.c_str(), nullptr, msg, sizeof(msg)), 3);
    // Told through the start-error event, which also prints it.
    EXPECT_STREQ(msg, "");
    EXPECT_NE(events().find("Cann't open file:'" + bin + "/../SETUP/lumo.ini'."), std::string::npos);
    EXPECT_NE(events().find("SYS_START_ERR"), std::string::npos);
    close(sock);
}

// A file that cannot be read whole, or holds a zero byte, stops the start
// and is left as it was: what was read of it is never written back.
TEST_F(ConfigTest, UnreadableOrCutFilesStopTheStartUntouched) {
    std::string with_zero = std::string("login_timeout = 20;\r\n") + '\0' + "listen_port = 6000;\r\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string event;
    } cases[] = {
        {"read error", [&] { ASSERT_EQ(mkdir(ini.c_str(), 0700), 0); }, "Cann't open file:'" + ini + "'."},
        {"zero byte", [&] { spit(ini, with_zero); }, "File '" + ini + "' holds a zero byte."},
        {"over 16 MiB", [&] { spit(ini, "login_timeout = 20;\r\n"); ASSERT_EQ(truncate(ini.c_str(), (16 << 20) + 1), 0); },
         "File '" + ini + "' is larger than 16 MiB."},
    };
    std::string shown = bin + "/../SETUP/lumo.ini";
    for (Case& c : cases) c.event.replace(c.event.find(ini), ini.size(), shown);
    for (const Case& c : cases) {
        c.make();
        struct stat before;
        ASSERT_EQ(stat(ini.c_str(), &before), 0);
        std::string image = S_ISREG(before.st_mode) ? read_file(ini) : "";
        if (h_cfg > 0) close(h_cfg);
        h_cfg = -1;
        EXPECT_EQ(load(), 3) << c.what;
        EXPECT_NE(events().find(c.event), std::string::npos) << c.what << ": " << events();
        EXPECT_EQ(login_timeout, 30) << c.what;
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(read_file(ini), image) << c.what;
        }
        if (S_ISDIR(before.st_mode)) {
            ASSERT_EQ(rmdir(ini.c_str()), 0);
        } else {
            ASSERT_EQ(unlink(ini.c_str()), 0);
        }
    }
}

TEST_F(ConfigTest, CommentsEndAnEntry) {
    // After '#' nothing of the line counts, not even an '='.
    spit(ini, "#listen_port = 6000;\r\nlogin_timeout = 20 #= 5;\r\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(listen_port, 5138);
    EXPECT_EQ(login_timeout, 20);
}

TEST_F(ConfigTest, DerivedSettings) {
    spit(ini, "system_sga_mem = 40;\r\nmax_hash_mem = 64;\r\ncata_case_sensitive = true;\r\nsize_per_chunk = 4;\r\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(max_hash_mem, 40);
    EXPECT_EQ(g_cata_caps, 0);
    EXPECT_EQ(g_chunk_size, 4LL * 1048576);
    EXPECT_EQ(g_datafile_flag, 0x1000 + 0x2000);
    EXPECT_NE(read_file(ini).find("    max_hash_mem = 40;  "), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ConfigTest, FailedRewriteKeepsTheOldFile) {
    ASSERT_EQ(load(), 0);
    std::string before = read_file(ini);
    max_loop_num = 77;
    ASSERT_EQ(mkdir((ini + ".tmp").c_str(), 0700), 0);  // the rewrite cannot make its copy
    save_setups();
    EXPECT_EQ(read_file(ini), before);
    ASSERT_EQ(rmdir((ini + ".tmp").c_str()), 0);
    save_setups();
    EXPECT_NE(read_file(ini).find("    max_loop_num = 77;  "), std::string::npos);
}

TEST(ConfigLimits, CoreFileLimitOnlyWithCoreDump) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
    if (saved.rlim_max == 0) GTEST_SKIP() << "core files are off for this process";
    bool saved_flag = core_dump;
    struct rlimit zero = {0, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &zero), 0);
    core_dump = false;
    ability_test();
    struct rlimit now;
    getrlimit(RLIMIT_CORE, &now);
    EXPECT_EQ(now.rlim_cur, 0u);
    core_dump = true;
    ability_test();
    getrlimit(RLIMIT_CORE, &now);
    EXPECT_EQ(now.rlim_cur, now.rlim_max);
    EXPECT_NE(now.rlim_cur, 0u);
    core_dump = saved_flag;
    setrlimit(RLIMIT_CORE, &saved);
}

}  // namespace
