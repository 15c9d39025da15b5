// The compiled system-table definitions and their store numbers, datafile.ini
// and the splitting of the init script.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/bootstrap.h"
#include "catalog/sys_tables.h"
#include "tests/support/test_files.h"

namespace {

// Exact, case-sensitive match; an unknown name gives null. The tests below use the result at once,
// so they may pass just names that stand in sys_tab_defs.
const SysTabDef* def_of(const char* name) {
    for (const SysTabDef& d : sys_tab_defs)
        if (strcmp(d.name, name) == 0) return &d;
    return nullptr;
}

TEST(SysTables, DefinitionsAndShapes) {
    EXPECT_EQ(119, SYS_TAB_NUM);
    int stored = 0;
    for (const SysTabDef& d : sys_tab_defs) {
        stored += d.gsto_base > 0;
        // The equality ties the two facts in both directions: a definition with id 57 or less
        // needs a positive store base, and one above 57 must not have one.
        EXPECT_EQ(d.gsto_base > 0, d.table_id <= 57) << d.name;
        EXPECT_LE(d.col_num, 49) << d.name;
        // Every stored table but SYS_SNAPSRCS begins with DB_ID.
        if (d.gsto_base > 0) {
            // Table 25 must fail the DB_ID comparison while the other stored tables must pass it,
            // so one line checks both the rule and its exception.
            EXPECT_EQ(strcmp(d.cols[0].name, "DB_ID") == 0, d.table_id != 25) << d.name;
        }
    }
    EXPECT_EQ(44, stored);
    EXPECT_EQ(49, def_of("SYS_TABLES")->col_num);
    // Pointers are compared, not contents: the two definitions must share one column array, and an
    // equal copy would fail.
    EXPECT_EQ(def_of("SYS_TABLES")->cols, def_of("SYS_SYSTEM_TABLES")->cols);
    EXPECT_EQ(1, def_of("DUAL")->col_num);
    EXPECT_EQ(def_of("SYS_SESSIONS")->cols, def_of("SYS_ALL_SESSIONS")->cols);
    EXPECT_EQ(2, def_of("SYS_POLICIES")->schema_id);
    EXPECT_EQ(3, def_of("SYS_AUDIT_RULES")->schema_id);
    EXPECT_EQ(57, def_of("SYS_AUDIT_RULES")->gsto_base);
    EXPECT_STREQ("./LMLOG/EVENT.LOG", sys_log_file("SYS_ALL_EVENT_LOG"));
    EXPECT_EQ(nullptr, sys_log_file("SYS_MONITORS"));
}

TEST(SysTables, StoreNumbers) {
    struct Case {
        int32_t table_id, base, m;
        bool lob;
        uint32_t want;
    } cases[] = {
        {1, 1, 1, false, 2},     // SYS_DATABASES
        {6, 70, 1, false, 71},   // OBJ_IDX1 of SYS_OBJECTS
        {18, 40, 1, true, 42},   // DEFINE of SYS_PROCEDURES
        {1, 1, 2, false, 3},     // two master groups: slot 1
        {2, 2, 2, false, 4},     // slot 2
        {18, 40, 2, true, 44},
    };
    for (const Case& c : cases) {
        // The lob flag picks the function. Table 18 with base 40 gives LOB number 42 for one group
        // and 44 for two.
        uint32_t got = c.lob ? sys_lob_gsto_no(c.table_id, c.base, c.m) : sys_gsto_no(c.table_id, c.base, c.m);
        EXPECT_EQ(c.want, got) << c.table_id << " " << c.base << " " << c.m;
    }
}

TEST(Bootstrap, DatafileIniSections) {
    std::string many;
    // One path more than the 32 the case expects back, so the reader has to stop storing at its
    // limit.
    for (int i = 1; i <= 33; i++) many += "/DATA/D" + std::to_string(i) + ".DBF\r\n";
    struct Case {
        const char* name;
        std::string text;
        int data, temp, undo;
        const char* first_temp;
    } cases[] = {
        {"lower-case marker", "#temp_files /TEMP/A.DBF\t/TEMP/B.DBF\n", 0, 2, 0, "/TEMP/A.DBF"},
        {"data section first", "/DATA/X.DBF #UNDO_FILES /UNDO/U.DBF #DATA_FILES #ANY.DBF", 2, 0, 1, nullptr},
        {"33 paths keep 32", many, 32, 0, 0, nullptr},
        {"empty file", "", 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempCwd cwd;
        cwd.enter("dfini");
        mkdir("SETUP", 0700);
        write_file("SETUP/datafile.ini", c.text);
        DataFileList l;
        read_datafile_ini(l);
        // Index 0 counts data, 1 temporary and 2 undo files. In the second case X.DBF stands
        // before any marker and counts as data; #DATA_FILES later reopens that section for
        // #ANY.DBF, which gives 2, 0, 1.
        EXPECT_EQ(c.data, l.num[0]);
        EXPECT_EQ(c.temp, l.num[1]);
        EXPECT_EQ(c.undo, l.num[2]);
        if (c.first_temp) {
            EXPECT_STREQ(c.first_temp, l.paths[1][0]);
        }
        if (c.data == 2) {
            EXPECT_STREQ("#ANY.DBF", l.paths[0][1]);  // not a marker: a path
        }
        cwd.leave();
    }
    TempCwd none;
    // No SETUP directory is made here, so the reader finds no file at its relative path.
    none.enter("dfini");
    DataFileList l;
    read_datafile_ini(l);  // missing: defaults everywhere
    EXPECT_EQ(0, l.num[0] + l.num[1] + l.num[2]);
    none.leave();
}

TEST(Bootstrap, InitScriptPieces) {
    std::string text = "CREATE TABLE A(X INT)\r\n/\r\nbad syntax\r\n/\r\nINSERT INTO A VALUES(1)";
    std::vector<std::string> pieces;
    // The lambda captures nothing and gets the vector through arg. The splitter does not parse the
    // pieces, so "bad syntax" comes out like any other statement.
    split_init_script(
        text.data(), text.size(),
        [](const char* p, void* arg) { ((std::vector<std::string>*)arg)->push_back(p); }, &pieces);
    // The last statement lacks its separator: it is not run.
    EXPECT_EQ((std::vector<std::string>{"CREATE TABLE A(X INT)", "bad syntax"}), pieces);
}

}  // namespace
