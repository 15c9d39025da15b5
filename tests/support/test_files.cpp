#include "tests/support/test_files.h"

#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>
#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

std::string read_file(const std::string& path, const char* missing) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return missing;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    close(fd);
    return s;
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    ASSERT_EQ(n, (ssize_t)text.size()) << path;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int count_of(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
}

bool in_order(const std::string& s, const std::vector<std::string>& texts) {
    size_t p = 0;
    for (const auto& t : texts) {
        size_t q = s.find(t, p);
        if (q == std::string::npos) return false;
        p = q + t.size();
    }
    return true;
}

void TempInstall::make(const char* prefix, const char* bin_name, mode_t dir_mode) {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr) << tmpl;
    root = tmpl;
    bin = root + "/" + bin_name;
    setup = root + "/SETUP";
    ASSERT_EQ(mkdir(bin.c_str(), dir_mode), 0) << bin;
    ASSERT_EQ(mkdir(setup.c_str(), dir_mode), 0) << setup;
}

void TempInstall::remove() {
    if (root.empty()) return;
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    root.clear();
}

void TempCwd::enter(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr) << tmpl;
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0) << dir;
}

void TempCwd::leave() {
    if (!old_cwd_.empty()) {
        ASSERT_EQ(chdir(old_cwd_.c_str()), 0) << old_cwd_;
    }
    if (dir.empty()) return;
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    dir.clear();
}

// A port below the kernel's ephemeral range (32768 and up), so that no
// client connection of a concurrent test can be handed it between this
// choice and the server's bind, claimed for this process by a lock file that
// stays locked until the process exits, so that no other test program picks
// it too; and free now (it binds).
int free_tcp_port() {
    static unsigned seed = (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr);
    const char* dir = "/tmp/lm_test_ports";
    mkdir(dir, 01777);
    for (int attempt = 0; attempt < 2000; attempt++) {
        seed = seed * 1103515245u + 12345u;
        int port = 20000 + (int)((seed >> 8) % 12000u);
        char path[64];
        snprintf(path, sizeof path, "%s/%d", dir, port);
        int lock = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) != 0) {
            close(lock);
            continue;
        }
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        bool ok = s >= 0 && bind(s, (sockaddr*)&a, sizeof a) == 0;
        if (s >= 0) close(s);
        if (ok) return port;  // the lock stays held: the port is this process's
        if (lock >= 0) close(lock);
    }
    return 0;
}

std::string test_ini_defaults(const std::string& text) {
    static const char* const lines[] = {
        "init_data_space_num = 1", "init_temp_space_num = 1", "init_undo_space_num = 1",
        "def_data_space_size = 64", "def_temp_space_size = 64", "def_undo_space_size = 64",
        "size_per_chunk = 1", "datafile_write_through = false", "catalog_write_through = 1",
    };
    std::string add;
    for (const char* l : lines) {
        std::string key(l, strchr(l, ' ') - l);
        if (text.find(key) == std::string::npos) add += std::string(l) + ";\r\n";
    }
    return add;
}

int use_free_listen_port(const std::string& setup_dir) {
    std::string path = setup_dir + "/lumo.ini";
    std::string text = read_file(path, "");
    if (!text.empty() || access(path.c_str(), F_OK) == 0) {
        std::string add = test_ini_defaults(text);
        if (!add.empty()) {
            text += add;
            write_file(path, text);
        }
    } else {
        text = test_ini_defaults("");
    }
    size_t at = text.find("listen_port");
    if (at != std::string::npos) {
        size_t eq = text.find('=', at);
        size_t end = text.find(';', at);
        int cur = atoi(text.c_str() + eq + 1);
        if (cur != 5138) return cur;
        int port = free_tcp_port();
        text.replace(eq + 1, end - eq - 1, " " + std::to_string(port));
        write_file(path, text);
        return port;
    }
    int port = free_tcp_port();
    text += "listen_port = " + std::to_string(port) + ";\r\n";
    mkdir(setup_dir.c_str(), 0700);
    write_file(path, text);
    return port;
}
