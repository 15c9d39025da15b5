// The first start with the default counts of spaces (four data, two
// temporary, two undo data spaces; the test keeps them at the smallest size):
// after GSYS1, UNDO_SYS 257 and LSYS1 258 the spaces take 259 upward in
// creation order, each with its file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

TEST(BootSpaces, DefaultCountsTakeTheirNumbersAndFiles) {
    TestServer srv;
    srv.make("boot_spaces", "init_data_space_num = 4;\r\ninit_temp_space_num = 2;\r\ninit_undo_space_num = 2;\r\n");
    ASSERT_TRUE(srv.start()) << srv.out();
    std::string ev = read_file(srv.root + "/LMLOG/EVENT.LOG", "");
    struct Space {
        int no;
        const char* name;
        const char* file;
    } spaces[] = {
        {1, "GSYS1", "CATA/GSYS1.SYS"}, {257, "UNDO_SYS", "CATA/UNDO.SYS"}, {258, "LSYS1", "CATA/LSYS1.SYS"},
        {259, "DATA1", "DATA/DATA1.DBF"}, {260, "DATA2", "DATA/DATA2.DBF"},  {261, "DATA3", "DATA/DATA3.DBF"},
        {262, "DATA4", "DATA/DATA4.DBF"}, {263, "TEMP1", "TEMP/TEMP1.DBF"},  {264, "TEMP2", "TEMP/TEMP2.DBF"},
        {265, "UNDO1", "UNDO/UNDO1.DBF"}, {266, "UNDO2", "UNDO/UNDO2.DBF"},
    };
    for (const Space& s : spaces) {
        std::string line = "tablespace(" + std::to_string(s.no) + "," + s.name + ") inited.";
        EXPECT_NE(std::string::npos, ev.find(line)) << line;
        struct stat st;
        EXPECT_EQ(0, stat((srv.root + "/LHOME/" + s.file).c_str(), &st)) << s.file;
    }
    EXPECT_EQ(std::string::npos, ev.find("tablespace(267,")) << "no space beyond the defaults";
    EXPECT_EQ(4, srv.stop());
    srv.remove();
}

// The server's own directories live where mount.ini maps them, names
// compared without letter case as every path under them maps: "/data" and
// "/undo" written in small letters take the data and undo files, and no
// second "/DATA" or "/UNDO" mapping to the default directories is added
// beside them.
TEST(BootSpaces, DirectoriesLiveWhereMountIniMapsThem) {
    TestServer srv;
    srv.make("boot_dirs", "init_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\n");
    write_file(srv.root + "/SETUP/mount.ini", "/data      ./MYDATA\r\n/undo      ./MYUNDO\r\n");
    ASSERT_TRUE(srv.start()) << srv.out();
    struct stat st;
    for (const char* f : {"MYDATA/DATA1.DBF", "MYUNDO/UNDO1.DBF"})
        EXPECT_EQ(0, stat((srv.root + "/" + f).c_str(), &st)) << f;
    for (const char* d : {"LHOME/DATA", "LHOME/UNDO"}) EXPECT_NE(0, stat((srv.root + "/" + d).c_str(), &st)) << d;
    std::string ini = read_file(srv.root + "/SETUP/mount.ini", "");
    EXPECT_EQ(std::string::npos, ini.find("/DATA ")) << ini;
    EXPECT_EQ(std::string::npos, ini.find("/UNDO ")) << ini;
    EXPECT_NE(std::string::npos, ini.find("/CATA ")) << ini;  // the unmapped ones are added
    EXPECT_EQ(4, srv.stop());
    srv.remove();
}

}  // namespace
