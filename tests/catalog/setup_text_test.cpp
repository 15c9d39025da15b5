// The setup-file helpers shared by mount.ini and types.ini: the word reader,
// the bounded whole-file read and the whole-file replacement.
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

TEST_F(SetupFiles, ReadsWholeFilesUpToTheBound) {
    write_file("small", std::string("a\0b", 3));
    int fd = open("small", O_RDONLY);
    ASSERT_GE(fd, 0);
    char* text = nullptr;
    size_t len = 0;
    ASSERT_EQ(read_setup_text(fd, curr_mem(), &text, &len), 0);
    close(fd);
    EXPECT_EQ(std::string(text, len), std::string("a\0b", 3));
    EXPECT_EQ(text[len], 0);
    mc_free(text);

    // One byte over the bound is refused before anything is read.
    fd = open("big", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, SETUP_FILE_MAX + 1), 0);
    text = nullptr;
    EXPECT_EQ(read_setup_text(fd, curr_mem(), &text, &len), EFBIG);
    EXPECT_EQ(text, nullptr);
    close(fd);
}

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
