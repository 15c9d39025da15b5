// The native built-in table and the system package texts, in the process:
// the table's shape, the lookup rules, and that every native routine the
// packages declare names a row.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "procedural/bldin/bldin.h"
#include "runtime/config.h"

TEST(BldinTable, ShapeAndLookup) {
    std::set<std::string> names;
    std::set<SysFunc> handlers;
    for (int32_t i = 0; i < BLDIN_ROWS; i++) {
        const char* n = buildin_row_name(i);
        ASSERT_NE(n, nullptr) << i;
        EXPECT_EQ(strncmp(n, "BLDIN_", 6), 0) << n;
        EXPECT_LE(strlen(n), 31u) << n;
        for (const char* p = n; *p; p++) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << n;
        names.insert(n);
        SysFunc h = get_buildin_func(n);
        ASSERT_NE(h, nullptr) << n;
        handlers.insert(h);
    }
    EXPECT_EQ(names.size(), (size_t)BLDIN_ROWS);
    EXPECT_EQ(handlers.size(), (size_t)BLDIN_ROWS);  // no handler serves two rows
    EXPECT_EQ(buildin_row_name(BLDIN_ROWS), nullptr);
    EXPECT_STREQ(buildin_row_name(3), "BLDIN_PUTLINE");
    EXPECT_STREQ(buildin_row_name(75), "BLDIN_RAW2VARCHAE2");
    EXPECT_STREQ(buildin_row_name(152), "BLDIN_PRE_PARSE");

    struct Case {
        const char* name;
        bool sensitive;
        int32_t row;  // -1: no row
    } cases[] = {
        {"BLDIN_PUTLINE", false, 3},      {"bldin_putline", false, 3},   {"Bldin_PutLine", false, 3},
        {"BLDIN_PUTLINE", true, 3},       {"bldin_putline", true, -1},   {"Bldin_PutLine", true, -1},
        {"BLDIN_PUTLIN", false, -1},      {"BLDIN_PUTLINEX", false, -1}, {"BLDIN_RAW2VARCHAR2", false, -1},
        {"BLDIN_RAW2VARCHAE2", false, 75}, {"", false, -1},              {"BLDIN_SET_SET_STR_ATTRIBUTE", false, 18},
        {"BLDIN_SET_STR_ATTRIBUTE", false, -1},
    };
    bool saved = cata_case_sensitive;
    for (const Case& c : cases) {
        cata_case_sensitive = c.sensitive;
        SysFunc want = c.row < 0 ? nullptr : get_buildin_func(buildin_row_name(c.row));
        EXPECT_EQ(get_buildin_func(c.name), want) << c.name << " " << c.sensitive;
    }
    cata_case_sensitive = saved;
    EXPECT_EQ(get_buildin_func(nullptr), nullptr);
}

// Every "NAME BLDIN_..." of a package body is a row, and the specification
// declares each body routine.
TEST(BldinTable, PackageTextsNameRows) {
    int32_t n = 0;
    const SysPackage* p = sys_packages(&n);
    ASSERT_EQ(n, 8);
    int32_t routines = 0;
    for (int32_t i = 0; i < n; i++) {
        std::string body = p[i].body, spec = p[i].header;
        EXPECT_EQ(spec.find(std::string("CREATE OR REPLACE PACKAGE ") + p[i].name + " AS"), 0u) << p[i].name;
        for (size_t at = body.find("NAME BLDIN_"); at != std::string::npos; at = body.find("NAME BLDIN_", at + 1)) {
            size_t end = body.find(';', at);
            std::string row = body.substr(at + 5, end - at - 5);
            EXPECT_NE(get_buildin_func(row.c_str()), nullptr) << row;
            // The routine's name is the row's without BLDIN_.
            std::string routine = row.substr(6);
            EXPECT_TRUE(spec.find(" " + routine + "(") != std::string::npos ||
                        spec.find(" " + routine + " RETURN") != std::string::npos)
                << routine;
            routines++;
        }
    }
    EXPECT_EQ(routines, 91);
}
