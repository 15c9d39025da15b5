// The setup-file helpers shared by mount.ini and types.ini: the word reader,
// and the whole-file replacement.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/setup_text.h"
#include "memory/memctx.h"
#include "tests/support/test_files.h"

namespace {

TEST(SetupText, WordsAndTheirLines) {
    std::string text = " \t\r\nab  c\r\n\n\td\te\n" + std::string(300, 'x');
    WordCursor c = word_cursor(text.data(), text.size());
    std::vector<std::string> got;
    const char* w;
    size_t n;
    int32_t line;
    while (read_text(&c, &w, &n, &line)) got.push_back(std::string(w, n) + "@" + std::to_string(line));
    // A long word comes back whole; the caller decides what its length means.
    EXPECT_EQ(got, (std::vector<std::string>{"ab@2", "c@2", "d@4", "e@4", std::string(300, 'x') + "@5"}));
    WordCursor empty = word_cursor("", 0);
    EXPECT_FALSE(read_text(&empty, &w, &n, nullptr));
}

struct SetupFiles : ::testing::Test {
    TempCwd cwd;
    void SetUp() override { cwd.enter("lm_setup_text_"); }
    void TearDown() override { cwd.leave(); }
};

TEST_F(SetupFiles, ReplacesWholeOrNotAtAll) {
    write_file("f.ini", "old");
    ASSERT_TRUE(replace_setup_file("f.ini", "new text", 8));
    EXPECT_EQ(read_file("f.ini"), "new text");
    EXPECT_EQ(read_file("f.ini.tmp"), "<missing>");

    // A directory where the temporary file cannot be made: the file stays.
    ASSERT_EQ(mkdir("ro", 0700), 0);
    write_file("ro/g.ini", "keep");
    chmod("ro", 0500);
    if (access("ro", W_OK) == 0) GTEST_SKIP() << "running with rights that ignore modes";
    EXPECT_FALSE(replace_setup_file("ro/g.ini", "lost", 4));
    EXPECT_EQ(read_file("ro/g.ini"), "keep");
    chmod("ro", 0700);
}

}  // namespace
