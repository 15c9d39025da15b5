// The mount map: mount.ini reading and appending, path normalisation and
// mapping, confinement of mapped paths, directory listing and removal.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/mount.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "tests/support/test_files.h"

namespace {

std::string str(const char* s) { return s ? std::string(s) : std::string("<null>"); }

// Each test runs in its own directory, laid out as an installation:
// <tmp>/BIN (the installation directory), <tmp>/SETUP/mount.ini, and the
// test's own directories; the working directory is <tmp>.
class MountTest : public ::testing::Test {
protected:
    TempInstall inst;
    std::string tmp, bin, ini;
    char old_cwd[4096];

    void SetUp() override {
        inst.make("lm_mount_", "BIN", 0770);
        if (HasFatalFailure()) return;
        tmp = inst.root;
        bin = inst.bin;
        ini = inst.setup + "/mount.ini";
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(tmp.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(old_cwd), 0);
        inst.remove();
    }

    // Writes mount.ini and loads it.
    void load(const std::string& text) {
        write_file(ini, text, 0660);
        load_mount_info(bin.c_str());
    }
    void mk(const std::string& rel) { ASSERT_EQ(mkdir((tmp + "/" + rel).c_str(), 0770), 0) << rel; }
    void touch(const std::string& rel) { write_file(tmp + "/" + rel, "x", 0660); }
    bool exists(const std::string& rel) {
        struct stat st;
        return lstat((tmp + "/" + rel).c_str(), &st) == 0;
    }

    static std::vector<std::string> map_pairs() {
        std::vector<std::string> v;
        for (PathMap* m = fir_mount; m; m = m->next)
            v.push_back(std::string(m->db_path) + "=" + m->os_path + (m->is_sys ? " S" : "") +
                        (m->is_dir ? " D" : ""));
        return v;
    }
    // "db|os|D" per listing entry, sorted (directories yield no set order).
    static std::vector<std::string> listing(List* l) {
        std::vector<std::string> v;
        for (List* c = l; c; c = c->next) {
            PathMap* e = (PathMap*)c->datum.ptr;
            v.push_back(str(e->db_path) + "|" + str(e->os_path) + "|" + e->name + (e->is_dir ? "|D" : "") +
                        (e->is_sys ? "|S" : ""));
        }
        std::sort(v.begin(), v.end());
        return v;
    }
};

using V = std::vector<std::string>;

TEST_F(MountTest, ReadsWordPairsInFileOrder) {
    load("/DATA /disk1/data\r\n\t/DATA   /disk2/data\n" + std::string(255, 'L') + " /l\n/CATA ./c");
    EXPECT_EQ(map_pairs(), (V{"/DATA=/disk1/data S D", "/DATA=/disk2/data S D",
                              std::string(255, 'L') + "=/l S D", "/CATA=./c S D"}));
    EXPECT_EQ(str(db_path_to_os_path("/DATA/A.DBF")), "/disk1/data/A.DBF");

    // A missing file is created empty and the map stays as it was.
    unlink(ini.c_str());
    load_mount_info(bin.c_str());
    EXPECT_EQ(read_file(ini), "");
    EXPECT_EQ(map_pairs().size(), 4u);
    // Loading again (now an empty file) empties the map.
    load_mount_info(nullptr);
    EXPECT_EQ(fir_mount, nullptr);
}

// A word without its partner would pair every later word wrongly (a path
// with a blank in it maps /CATA to the wrong directory): the start stops and
// says which file and line.
TEST_F(MountTest, MalformedFileStopsTheStart) {
    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {"/DATA /x\r\n/CATA ./c\r\n/ODD", "mount.ini line 3: a database path without its OS path"},
        {"/DATA /my dir\r\n/CATA ./LHOME/CATA", "mount.ini line 2: a database path without its OS path"},
        {"/DATA /x\n/L " + std::string(256, 'x'), "mount.ini line 2: a path longer than 255 bytes"},
        {"\n" + std::string(300, 'y') + " /x", "mount.ini line 2: a path longer than 255 bytes"},
        {std::string("/DATA /x\n/C\0 ./c", 17), "mount.ini line 2: a NUL byte"},
    };
    for (const Case& c : cases) {
        write_file(ini, c.text, 0660);
        // The message goes to standard output; the death test reads stderr.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                load_mount_info(bin.c_str());
            },
            ::testing::ExitedWithCode(3), c.says)
            << c.text;
    }
}

TEST_F(MountTest, AddedMappingsRewriteTheFileWholeAndSurviveAReload) {
    load("");
    save_mount();
    add_mount("/EXTRA", "/mnt/extra");
    const std::string eight =
        "\r\n/LMLOG      ./LMLOG\r\n/CATA      ./LHOME/CATA\r\n/DATA      ./LHOME/DATA"
        "\r\n/TEMP      ./LHOME/TEMP\r\n/REDO      ./LHOME/REDO\r\n/BACKUP      ./BACKUP"
        "\r\n/ARCH      ./LHOME/ARCH\r\n/UNDO      ./LHOME/UNDO";
    EXPECT_EQ(read_file(ini), eight + "\r\n/EXTRA      /mnt/extra");
    EXPECT_EQ(read_file(ini + ".tmp"), "<missing>");
    // Added at run time: a system directory mapping at once, as the file
    // holds it (SHOW DIR '/' of a fresh server shows its directories so).
    EXPECT_EQ(map_pairs().back(), "/EXTRA=/mnt/extra S D");
    // A pair the file holds already is not written again.
    add_mount("/EXTRA", "/mnt/extra");
    EXPECT_EQ(read_file(ini), eight + "\r\n/EXTRA      /mnt/extra");
    load_mount_info(bin.c_str());
    V m = map_pairs();
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[0], "/LMLOG=./LMLOG S D");
    EXPECT_EQ(m[8], "/EXTRA=/mnt/extra S D");

    // A file written by hand without a final line end keeps its words apart.
    load("/A ./a");
    add_mount("/B", "./b");
    EXPECT_EQ(read_file(ini), "/A ./a\r\n/B      ./b");
}

// A mapping that cannot be saved is an error, and the map does not get it.
TEST_F(MountTest, AddMountRefusesWhatItCannotSave) {
    load("/A ./a");
    std::string longword(256, 'z');
    struct Case {
        const char* db;
        const char* os;
    } cases[] = {
        {"", "./root"},              // would be no word at all
        {"/B", "./with blank"},      // would be two words
        {"/B\r\n/C", "./c"},
        {"/B", ""},
        {"/B", longword.c_str()},
    };
    auto refused = [](const char* db, const char* os) -> int32_t {
        try {
            add_mount(db, os);
        } catch (const LMEx1& e) {
            return e.idx;
        }
        return 0;
    };
    for (const Case& c : cases) EXPECT_EQ(refused(c.db, c.os), ERR_PATH) << c.db << " " << c.os;
    // The file turned malformed since the load: nothing is written.
    write_file(ini, "/A ./a /B", 0660);
    EXPECT_EQ(refused("/C", "./c"), ERR_FILE_FORMAT);
    EXPECT_EQ(read_file(ini), "/A ./a /B");
    // The temporary file cannot be made: the file and the map stay as they were.
    write_file(ini, "/A ./a", 0660);
    ASSERT_EQ(mkdir((ini + ".tmp").c_str(), 0700), 0);
    EXPECT_EQ(refused("/C", "./c"), ERR_OPEN_FILE);
    rmdir((ini + ".tmp").c_str());
    EXPECT_EQ(read_file(ini), "/A ./a");
    EXPECT_EQ(map_pairs(), (V{"/A=./a S D"}));
}

TEST_F(MountTest, NormalisesDotsWithoutLeavingTheRoot) {
    struct Case {
        const char* in;
        const char* out;  // null: error 1389
    } cases[] = {
        {"/DATA/./x/../y.dbf", "/DATA/y.dbf"},
        {"/DATA/x/.", "/DATA/x/."},  // a last "." alone is left as it is
        {"/DATA/a.b", "/DATA/a.b"},
        {"/DATA/a/..", "/DATA"},
        {"/DATA/..", ""},
        {"//DATA//a/./b/", "/DATA/a/b"},
        {"/DATA/a..b/.../c", "/DATA/a..b/.../c"},
        {"/", "/"},
        {"/../x", nullptr},
        {"/DATA/../../x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        if (!c.out) {
            try {
                normalized_db_path(c.in);
                ADD_FAILURE() << "no error";
            } catch (const LMEx1& e) {
                EXPECT_EQ(e.idx, ERR_INVALID_PATH);
            }
            continue;
        }
        const char* r = normalized_db_path(c.in);
        EXPECT_EQ(std::string(r), c.out);
    }
    // Nothing to resolve: the caller's own text comes back.
    const char* same = "/DATA/x.dbf";
    EXPECT_EQ(normalized_db_path(same), same);
}

TEST_F(MountTest, MapsThroughTheFirstCoveringMapping) {
    load("/DAT ./dat /DATA ./LHOME/DATA /DATA/SUB /elsewhere /REDO ./LHOME/REDO/");
    struct Case {
        const char* db;
        const char* os;
    } cases[] = {
        {"/data/sub/../USER1.DBF", "./LHOME/DATA/USER1.DBF"},
        {"/DATA/SUB/x", "./LHOME/DATA/SUB/x"},  // first in file order, not the longest
        {"/DATA", "./LHOME/DATA"},
        {"/DAT/x", "./dat/x"},
        {"/DATAX/y", nullptr},  // /DAT and /DATA are not whole components of it
        {"/DATA/..", nullptr},  // normalises to the empty text
        {"/OTHER/x", nullptr},
        {"/REDO/r.log", "./LHOME/REDO//r.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(str(db_path_to_os_path(c.db)), str(c.os));
    }
    EXPECT_EQ(str(find_path_map("/DATA")), "./LHOME/DATA");
    EXPECT_EQ(find_path_map("/data"), nullptr);  // exact compare
    ASSERT_NE(find_dir("/data/x"), nullptr);
    EXPECT_EQ(str(find_dir("/data/x")->os_path), "./LHOME/DATA");
    EXPECT_EQ(find_dir("/DATAX"), nullptr);
    // A server directory maps as the paths under it map; a text that does
    // not fit is no answer.
    char out[64];
    struct Dir {
        const char* db;
        const char* os;  // null: no answer
    } dirs[] = {{"/data", "./LHOME/DATA"}, {"/DATA/SUB", "./LHOME/DATA/SUB"}, {"/REDO", "./LHOME/REDO/"},
                {"/MODI", nullptr}};
    for (const Dir& d : dirs) {
        bool ok = mapped_dir(d.db, out, sizeof out);
        EXPECT_EQ(ok, d.os != nullptr) << d.db;
        if (ok && d.os) EXPECT_EQ(std::string(out), d.os) << d.db;
    }
    EXPECT_FALSE(mapped_dir("/DATA", out, 5));
    try {
        db_path_to_os_path("/DATA/../../etc/passwd");
        ADD_FAILURE() << "no error";
    } catch (const LMEx1& e) {
        EXPECT_EQ(e.idx, ERR_INVALID_PATH);
    }

    EXPECT_EQ(str(os_path_to_db_path("./lhome/data/a/b")), "/DAT" "A/a/b");
    EXPECT_EQ(str(os_path_to_db_path("./LHOME/DATA\\x")), "/DATA\\x");
    EXPECT_EQ(str(os_path_to_db_path("./LHOME/DATAX")), "<null>");
}

// Paths from statements that climb out of their mapped directory through
// links are refused; links that stay inside, and a mapped directory that is
// itself a link, work.
TEST_F(MountTest, RefusesLinksThatLeaveTheMappedDirectory) {
    mk("outside");
    touch("outside/secret");
    mk("real");
    ASSERT_EQ(symlink("real", (tmp + "/data").c_str()), 0);  // the mapped directory is a link
    mk("real/sub");
    ASSERT_EQ(symlink("../outside", (tmp + "/real/up").c_str()), 0);
    ASSERT_EQ(symlink((tmp + "/outside/secret").c_str(), (tmp + "/real/file").c_str()), 0);
    ASSERT_EQ(symlink("../outside/new", (tmp + "/real/dangling").c_str()), 0);
    ASSERT_EQ(symlink("sub", (tmp + "/real/inner").c_str()), 0);
    ASSERT_EQ(symlink("/", (tmp + "/real/sub/root").c_str()), 0);
    load("/DATA ./data /ABS " + tmp + "/data");

    struct Case {
        const char* db;
        bool ok;
    } cases[] = {
        {"/DATA", true},
        {"/DATA/new.dbf", true},
        {"/DATA/sub/a/b/new.dbf", true},  // nothing of it exists yet
        {"/DATA/inner/x.dbf", true},      // a link that stays inside
        {"/DATA/up", false},
        {"/DATA/up/secret", false},
        {"/DATA/up/new.dbf", false},
        {"/DATA/file", false},
        {"/DATA/dangling", false},  // would create a file outside
        {"/DATA/sub/root/etc/passwd", false},
        {"/ABS/up/secret", false},
        {"/ABS/sub/x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        int32_t err = 0;
        try {
            EXPECT_NE(db_path_to_os_path_checked(c.db), nullptr);
        } catch (const LMEx1& e) {
            err = e.idx;
        }
        EXPECT_EQ(err, c.ok ? 0 : ERR_INVALID_PATH);
        // The server's own files take the plain form, which maps by name.
        EXPECT_NE(db_path_to_os_path(c.db), nullptr);
    }
}

TEST_F(MountTest, ListsTheMapAndDirectories) {
    mk("d");
    mk("d/sub");
    touch("d/f1");
    ASSERT_EQ(symlink("sub", (tmp + "/d/lnk").c_str()), 0);
    mk("empty");
    load("/D ./d /E ./empty");

    V root = {"/D|./d||D|S", "/E|./empty||D|S"};
    for (const char* p : {"/", "/D/..", "/.", "/D.."}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(listing(get_dirs(p)), root);
    }
    V d = {"/D/f1|./d/f1|f1", "/D/lnk|./d/lnk|lnk", "/D/sub|./d/sub|sub|D"};
    for (const char* p : {"/D", "/D/", "/d/.", "/D/sub/..", "/D/sub.."}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(listing(get_dirs(p)), d);
    }
    for (const char* p : {"/E", "/..", "/NONE", "D", "/D/f1", "/D/missing"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(get_dirs(p), nullptr);
    }
    EXPECT_EQ(get_dirs(nullptr), nullptr);
}

TEST_F(MountTest, DropDirRemovesTheTreeButNotWhatLinksPointAt) {
    mk("d");
    mk("d/t");
    mk("d/t/a");
    mk("d/t/a/b");
    touch("d/t/f");
    touch("d/t/a/b/g");
    mk("keep");
    touch("keep/k");
    ASSERT_EQ(symlink((tmp + "/keep").c_str(), (tmp + "/d/t/a/lnk").c_str()), 0);
    load("/D ./d");

    drop_dir("/D/t");
    EXPECT_FALSE(exists("d/t"));
    EXPECT_TRUE(exists("d"));
    EXPECT_TRUE(exists("keep/k"));
    drop_dir("/NONE/x");  // unmapped: nothing happens
    drop_dir("/D/gone");  // missing: nothing happens
    EXPECT_TRUE(exists("keep/k"));
}

TEST_F(MountTest, DropDirRefusesWhatTheDatabaseNeeds) {
    mk("d");
    mk("d/busy");
    mk("d/busy/deep");
    touch("d/busy/deep/data.dbf");
    touch("d/busy/other");
    mk("outside");
    touch("outside/x");
    ASSERT_EQ(symlink("../outside", (tmp + "/d/up").c_str()), 0);
    load("/D ./d");
    add_mount("/W", ".");  // a run-time mapping holding the system one
    mk("d/rt");
    add_mount("/R", "./d/rt");  // a run-time mapping inside the system one
    int fd = open((tmp + "/d/busy/deep/data.dbf").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    auto refused = [](const char* path) -> int32_t {
        try {
            drop_dir(path);
        } catch (const LMEx1& e) {
            return e.idx;
        }
        return 0;
    };
    struct Case {
        const char* path;
        int32_t err;
    } cases[] = {
        {"/D", ERR_INVALID_PATH},         // a system mapping
        {"/W", ERR_INVALID_PATH},         // holds a system mapping
        {"/D/up", ERR_INVALID_PATH},      // leads out through a link
        {"/D/busy", ERR_DROP_DFILE},      // holds a file the server has open
        {"/D/rt", ERR_INVALID_PATH},      // a run-time mapping's directory
    };
    for (const Case& c : cases) EXPECT_EQ(refused(c.path), c.err) << c.path;
    // Nothing was removed by the refusals.
    EXPECT_TRUE(exists("d/busy/other"));
    EXPECT_TRUE(exists("outside/x"));
    EXPECT_TRUE(exists("d/rt"));
    close(fd);
    EXPECT_EQ(refused("/D/busy"), 0);
    EXPECT_FALSE(exists("d/busy"));

    // The first removal that fails stops the drop and is reported.
    mk("d/ro");
    mk("d/ro/sub");
    touch("d/ro/sub/f");
    chmod((tmp + "/d/ro/sub").c_str(), 0500);
    if (access((tmp + "/d/ro/sub").c_str(), W_OK) != 0) {
        EXPECT_EQ(refused("/D/ro"), ERR_DROP_DFILE);
        EXPECT_TRUE(exists("d/ro/sub/f"));
    }
    chmod((tmp + "/d/ro/sub").c_str(), 0700);
}

TEST_F(MountTest, BuildsFileNames) {
    struct Case {
        const char *dir, *name, *out;
    } cases[] = {
        {"/a/", "b", "/a/b"},
        {"/a", "b", "/a/b"},
        {"", "b", "/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(str(make_path_name(c.dir, c.name)), c.out);

    load("/ARCH ./LHOME/ARCH");
    int32_t saved = my_node_id;
    my_node_id = 3;
    EXPECT_EQ(str(build_arch_path(1, 7)), "./LHOME/ARCH/REDO_M1_N003_00007.ARH");
    EXPECT_EQ(str(build_arch_path(2, 123456)), "./LHOME/ARCH/REDO_M2_N003_123456.ARH");

    my_node_id = saved;
}

}  // namespace
