// The checked-in system-table definitions are what tools/gen_sys_tabs.py
// makes of its table listing: regenerating them changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened reads as an empty string rather than an error, so callers have to
// check for empty content themselves.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Generated, SystemTableDefinitionsRegenerateUnchanged) {
    const char* src = getenv("LM_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a literal.
    char dir[] = "/tmp/lm_gen_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cmd = std::string("timeout 120 python3 ") + src + "/tools/gen_sys_tabs.py --out " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string mine = slurp(std::string(src) + "/catalog/sys_tab_defs.cpp");
    // Without this check two unreadable files would both read as empty and compare equal.
    EXPECT_FALSE(mine.empty());
    EXPECT_TRUE(mine == slurp(std::string(dir) + "/catalog/sys_tab_defs.cpp"))
        << "catalog/sys_tab_defs.cpp differs from what tools/gen_sys_tabs.py makes; run it and commit the result";
    system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
