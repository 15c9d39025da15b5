#include "tests/support/test_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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
