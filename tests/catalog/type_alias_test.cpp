// Type-name aliases: the default types.ini, pair reading, first-wins lookup
// and the behaviour when the file cannot be had.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "catalog/type_alias.h"
#include "tests/support/test_files.h"

namespace {

// An installation: root/bin (the directory given to the loader) and
// root/SETUP (where types.ini lives).
struct Install : ::testing::Test {
    TempInstall inst;
    std::string root, bin, types;
    void SetUp() override {
        inst.make("lm_types_", "bin");
        root = inst.root;
        bin = inst.bin;
        types = inst.setup + "/types.ini";
    }
    void TearDown() override { inst.remove(); }
};

TEST_F(Install, MissingFileIsCreatedWithTheDefaultAliases) {
    load_type_maps(bin.c_str());
    std::string f = read_file(types);
    EXPECT_EQ(f.size(), 348u);
    EXPECT_EQ(f.substr(0, 38), "BOOL      BOOLEAN\r\nINT       INTEGER\r\n");
    EXPECT_EQ(f.substr(f.size() - 25), "RAW BINARY\r\nXMLTYPE XML\r\n");
    struct stat st;
    ASSERT_EQ(stat(types.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);

    struct { const char* name; const char* want; } cases[] = {
        {"int", "INTEGER"},        {"Nvarchar2", "VARCHAR"}, {"binary_integer", "INTEGER"},
        {"xmltype", "XML"},        {"LONG", "CLOB"},         {"decimal", "NUMERIC"},
        {"raw", "BINARY"},         {"bool", "BOOLEAN"},
    };
    for (auto& c : cases) EXPECT_STREQ(xlateSqlType(c.name), c.want) << c.name;
}

TEST_F(Install, WordsArePairedWhateverTheLayout) {
    struct Case {
        const char* text;
        const char* name;
        const char* want;  // null: the name comes back unchanged
    } cases[] = {
        {"INT INTEGER LONG", "int", "INTEGER"},        // trailing word ignored
        {"INT INTEGER LONG", "long", nullptr},
        {"INT\tINTEGER\r\nLONG\nCLOB", "long", "CLOB"},  // tabs and line breaks
        {"  INT INTEGER LONG CLOB  ", "LONG", "CLOB"},
        {"X A\r\nx B\r\n", "X", "A"},                    // the first of an alias wins
        {"INTEGERX INT", "INTEGER", nullptr},            // whole-word match only
        {"", "INT", nullptr},
    };
    for (auto& c : cases) {
        write_file(types, c.text);
        load_type_maps(bin.c_str());
        const char* got = xlateSqlType(c.name);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.text;
        else
            EXPECT_EQ(got, c.name) << c.text;  // the same pointer
    }
}

// A word of 255 bytes is taken; a longer one stops the start with status 3
// and a message naming the file.
TEST_F(Install, OverlongWordStopsTheStart) {
    std::string w255(255, 'T');
    write_file(types, "A " + w255 + " B BB\r\n");
    load_type_maps(bin.c_str());
    EXPECT_EQ(xlateSqlType("a"), w255);
    EXPECT_STREQ(xlateSqlType("b"), "BB");

    write_file(types, "A " + std::string(256, 'T') + " B BB\r\n");
    // The console text goes to standard output; the check reads it on the
    // error stream.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            load_type_maps(bin.c_str());
        },
        testing::ExitedWithCode(3), "types.ini: a word longer than 255 bytes, startup fails");
}

TEST_F(Install, ReloadWithoutDirectoryUsesTheRememberedPath) {
    write_file(types, "INT INTEGER");
    load_type_maps(bin.c_str());
    write_file(types, "INT BIGINT");
    load_type_maps(nullptr);
    EXPECT_STREQ(xlateSqlType("INT"), "BIGINT");
}

TEST_F(Install, UnreachableFileKeepsTheCurrentMap) {
    write_file(types, "INT INTEGER");
    load_type_maps(bin.c_str());
    // No SETUP beside this directory: neither openable nor creatable.
    std::string other = root + "/bin/nested";
    mkdir(other.c_str(), 0700);
    load_type_maps(other.c_str());
    rmdir(other.c_str());
    EXPECT_STREQ(xlateSqlType("int"), "INTEGER");
}

}  // namespace
