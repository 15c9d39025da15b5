// The trust lists: trust.ini reading (the decisions that stop a start),
// address ranges, the login check, connect-policy changes and their saved
// file, and the failed-login cache.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "session/trust.h"
#include "tests/support/test_files.h"

namespace {

uint32_t IP(int a, int b, int c, int d) { return (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | (uint32_t)d; }

// Each list as "db user start-end" lines, in order.
std::string dump(XList* h) {
    std::string s;
    for (XList* l = h->next; l != h; l = l->next) {
        TrustEntry* e = XLIST_ENTRY(l, TrustEntry, link);
        s += std::string(e->db) + " " + e->user + " " + std::to_string(e->start_ip) + "-" +
             std::to_string(e->end_ip) + ";";
    }
    return s;
}

void reset_lists() {
    free_trust_list(&white_ip_list);
    free_trust_list(&black_ip_list);
}

const char kDefault[] =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n"
    "  trust everydb everyone from anywhere\r\n";

TEST(TrustFile, LinesAreReadOrRefused) {
    struct Case {
        const char* text;
        TrustParse want;
        const char* white;  // dump() of the lists when the text is accepted
        const char* black;
    } cases[] = {
        {kDefault, TRUST_PARSE_OK, "everydb everyone 0-0;", ""},
        {"trust db1 u1 from 10.0.0.1 to 10.0.0.9\r\n", TRUST_PARSE_OK, "db1 u1 167772161-167772169;", ""},
        {"TRUST db1 u1 FROM 10.0.0.1 TO 10.0.0.9", TRUST_PARSE_OK, "db1 u1 167772161-167772169;", ""},
        {"trust u1 from 10.0.0.1\n", TRUST_PARSE_OK, "everydb u1 167772161-167772161;", ""},
        {"trust u1 from 10.0.0.1 to 10.0.0.2", TRUST_PARSE_OK, "everydb u1 167772161-167772162;", ""},
        {"untrust db u from anywhere\rtrust 'db2' \"u2\" from Anywhere", TRUST_PARSE_OK, "db2 u2 0-0;",
         "db u 0-0;"},
        {"# only\r\n\r\n   \n\t# comments\n", TRUST_PARSE_OK, "", ""},
        // Not one of the two forms.
        {"trust a b", TRUST_FORMAT_ERR, nullptr, nullptr},
        {"allow a b from 1.1.1.1", TRUST_FORMAT_ERR, nullptr, nullptr},
        {"trust a b from", TRUST_FORMAT_ERR, nullptr, nullptr},
        {"trust a b c d", TRUST_FORMAT_ERR, nullptr, nullptr},
        // An untrust line in the short form must not be dropped silently.
        {"untrust u from 1.1.1.1", TRUST_FORMAT_ERR, nullptr, nullptr},
        // A range written without "to" would shrink to its first address.
        {"untrust a b from 1.1.1.0 1.1.1.255", TRUST_FORMAT_ERR, nullptr, nullptr},
        {"trust a b from 1.1.1.1 to", TRUST_FORMAT_ERR, nullptr, nullptr},
        {"trust a b from 1.1.1.1 to 1.1.1.9 x", TRUST_FORMAT_ERR, nullptr, nullptr},
        {"trust u from 1.1.1.1 to 1.1.1.9 x", TRUST_FORMAT_ERR, nullptr, nullptr},
        {"trust everydb everyone from anywhere\r\nbogus\r\n", TRUST_FORMAT_ERR, nullptr, nullptr},
        // Ranges.
        {"trust a b from 10.0.0.9 to 10.0.0.1", TRUST_IP_ERR, nullptr, nullptr},
        {"trust a b from 10.0.0", TRUST_IP_ERR, nullptr, nullptr},
        {"trust a b from 10.0.0.1 to anywhere", TRUST_IP_ERR, nullptr, nullptr},
        {"trust u from 10.0.0.256", TRUST_IP_ERR, nullptr, nullptr},
    };
    for (auto& c : cases) {
        XList white, black;
        xlist_init(&white);
        xlist_init(&black);
        EXPECT_EQ(parse_trust_text(c.text, strlen(c.text), &white, &black), c.want) << c.text;
        if (c.want == TRUST_PARSE_OK) {
            EXPECT_EQ(dump(&white), c.white) << c.text;
            EXPECT_EQ(dump(&black), c.black) << c.text;
        }
        free_trust_list(&white);
        free_trust_list(&black);
    }
    // A NUL byte would cut a name short.
    std::string nul("trust db\0x u from 1.1.1.1", 25);
    XList white, black;
    xlist_init(&white);
    xlist_init(&black);
    EXPECT_EQ(parse_trust_text(nul.data(), nul.size(), &white, &black), TRUST_FORMAT_ERR);
    free_trust_list(&white);
}

TEST(TrustFile, RangesAreParsedStrictly) {
    struct Case {
        const char* first;
        const char* last;
        int ok;
        uint32_t start, end;
    } cases[] = {
        {"anywhere", "garbage", 1, 0, 0},
        {"ANYWHERE", nullptr, 1, 0, 0},
        {"10.0.0.1", nullptr, 1, IP(10, 0, 0, 1), IP(10, 0, 0, 1)},
        {"10.0.0.1", "10.0.0.1", 1, IP(10, 0, 0, 1), IP(10, 0, 0, 1)},
        {"0.0.0.0", "10.0.0.5", 1, 0, IP(10, 0, 0, 5)},
        {"255.255.255.255", nullptr, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {nullptr, nullptr, 0, 0, 0},
        {"", nullptr, 0, 0, 0},
        {"10.0.0.1", "", 0, 0, 0},
        {"10.0.0.9", "10.0.0.1", 0, 0, 0},
        {"10..0.1", nullptr, 0, 0, 0},    // an empty part is not 0
        {"10.0.0.1.", nullptr, 0, 0, 0},
        {".10.0.0.1", nullptr, 0, 0, 0},
        {"10.0.0.1.5", nullptr, 0, 0, 0},
        {"1.2.3.4x", nullptr, 0, 0, 0},
        {"1.2.3.-4", nullptr, 0, 0, 0},
        {"1.2.3.256", nullptr, 0, 0, 0},
        {"4294967297.0.0.1", nullptr, 0, 0, 0},  // must not wrap to a valid part
        {"0001.2.3.4", nullptr, 0, 0, 0},
    };
    for (auto& c : cases) {
        uint32_t s = 7, e = 7;
        EXPECT_EQ(parse_ip_addrs(c.first, c.last, &s, &e), c.ok) << (c.first ? c.first : "null");
        if (c.ok) {
            EXPECT_EQ(s, c.start) << c.first;
            EXPECT_EQ(e, c.end) << c.first;
        }
    }
}

TEST(TrustCheck, BlackListFirstThenWhiteElseRefused) {
    reset_lists();
    const char text[] =
        "trust everydb everyone from anywhere\r\n"
        "untrust db1 bob from 10.0.0.0 to 10.0.0.255\r\n"
        "untrust SYSTEM SYSDBA from anywhere\r\n";
    ASSERT_EQ(parse_trust_text(text, strlen(text), &white_ip_list, &black_ip_list), TRUST_PARSE_OK);
    struct Case {
        const char* db;
        const char* user;
        uint32_t ip;
        int want;
    } cases[] = {
        {"db1", "bob", IP(10, 0, 0, 7), 0},
        {"DB1", "BOB", IP(10, 0, 0, 255), 0},
        {"db1", "bob", IP(10, 0, 1, 0), 1},
        {"db2", "bob", IP(10, 0, 0, 7), 1},
        {"db1", "alice", IP(10, 0, 0, 7), 1},
        {"system", "sysdba", IP(127, 0, 0, 1), 1},  // local administrator, whatever the lists say
        {"SYSTEM", "SYSDBA", IP(127, 0, 0, 2), 0},
    };
    for (auto& c : cases) EXPECT_EQ(check_trust(c.db, c.user, c.ip), c.want) << c.db << " " << c.user << " " << c.ip;

    reset_lists();
    const char narrow[] =
        "trust db2 alice from 0.0.0.0 to 10.0.0.5\r\n"
        "trust db3 everyone from 192.168.1.10\r\n";
    ASSERT_EQ(parse_trust_text(narrow, strlen(narrow), &white_ip_list, &black_ip_list), TRUST_PARSE_OK);
    Case narrow_cases[] = {
        {"db2", "alice", IP(10, 0, 0, 5), 1},
        {"db2", "alice", IP(1, 2, 3, 4), 1},
        {"db2", "alice", IP(10, 0, 0, 6), 0},  // a range from 0.0.0.0 is not every address
        {"db2", "bob", IP(10, 0, 0, 1), 0},
        {"db3", "anyone", IP(192, 168, 1, 10), 1},
        {"db3", "anyone", IP(192, 168, 1, 11), 0},
        {"db4", "alice", IP(10, 0, 0, 1), 0},
    };
    for (auto& c : narrow_cases)
        EXPECT_EQ(check_trust(c.db, c.user, c.ip), c.want) << c.db << " " << c.user << " " << c.ip;
    reset_lists();
    EXPECT_EQ(check_trust("db2", "alice", IP(10, 0, 0, 1)), 0);  // empty lists refuse
}

// An installation: root/bin (the directory given to the loader) and
// root/SETUP/trust.ini.
struct TrustInstall : ::testing::Test {
    TempInstall inst;
    std::string root, bin, path;
    void SetUp() override {
        inst.make("lm_trust_", "bin");
        root = inst.root;
        bin = inst.bin;
        path = inst.setup + "/trust.ini";
    }
    void TearDown() override {
        reset_lists();
        inst.remove();
    }
};

TEST_F(TrustInstall, MissingFileIsCreatedAndTrustsEveryLogin) {
    load_trust_info((bin + "/").c_str());
    EXPECT_EQ(read_file(path), kDefault);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
    EXPECT_EQ(check_trust("anydb", "anyone", IP(8, 8, 8, 8)), 1);
    // Read back, the written file gives the same lists.
    load_trust_info(bin.c_str());
    EXPECT_EQ(dump(&white_ip_list), "everydb everyone 0-0;");
    EXPECT_EQ(dump(&black_ip_list), "");
}

TEST_F(TrustInstall, MalformedFileStopsTheStartWithStatus3) {
    struct {
        const char* text;
    } cases[] = {{"trust a b from 10.0.0.9 to 10.0.0.1\r\n"}, {"untrust u from 1.1.1.1\r\n"}};
    for (auto& c : cases) {
        write_file(path, c.text);
        EXPECT_EXIT(load_trust_info(bin.c_str()), ::testing::ExitedWithCode(3), "") << c.text;
    }
}

// A 4 GiB file once wrapped the 32-bit allocation size and overran the heap:
// every size above the setup-file limit is refused before anything is read.
TEST_F(TrustInstall, OversizeFileStopsTheStartBeforeItIsRead) {
    write_file(path, "trust everydb everyone from anywhere\r\n");
    for (off_t size : {(off_t)(16 << 20) + 1, (off_t)(4LL << 30) + 16}) {
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        EXPECT_EXIT(load_trust_info(bin.c_str()), ::testing::ExitedWithCode(3), "") << size;
    }
}

TEST_F(TrustInstall, PolicyChangesAreAppliedAndSaved) {
    write_file(path, "trust db1 u1 from 10.1.1.0 to 10.1.1.255\r\n");
    load_trust_info(bin.c_str());
    const std::string head =
        "#Trusted db user ip setup:\r\n"
        "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";

    // A narrower range of the same database and user changes nothing, the
    // file included.
    alter_conn_policy(IP(10, 1, 1, 1), IP(10, 1, 1, 9), "U1", "DB1", CONN_POLICY_ADD, TRUST_WHITE, false);
    EXPECT_EQ(read_file(path), "trust db1 u1 from 10.1.1.0 to 10.1.1.255\r\n");

    // A wider one replaces it; black entries are saved after white ones.
    alter_conn_policy(IP(10, 1, 0, 0), IP(10, 1, 255, 255), "u1", "db1", CONN_POLICY_ADD, TRUST_WHITE, false);
    alter_conn_policy(IP(10, 9, 9, 9), IP(10, 9, 9, 9), "u2", "db1", CONN_POLICY_ADD, TRUST_BLACK, false);
    alter_conn_policy(0, IP(10, 0, 0, 5), "u3", "db2", CONN_POLICY_ADD, TRUST_WHITE, false);
    alter_conn_policy(0, 0, "u4", "db2", CONN_POLICY_ADD, TRUST_WHITE, false);
    EXPECT_EQ(read_file(path), head +
                                   " trust db1 u1 from 10.1.0.0 to 10.1.255.255\r\n"
                                   " trust db2 u3 from 0.0.0.0 to 10.0.0.5\r\n"
                                   " trust db2 u4 from anywhere\r\n"
                                   " untrust db1 u2 from 10.9.9.9\r\n");
    // The saved file reads back to the same lists.
    std::string white = dump(&white_ip_list), black = dump(&black_ip_list);
    load_trust_info(bin.c_str());
    EXPECT_EQ(dump(&white_ip_list), white);
    EXPECT_EQ(dump(&black_ip_list), black);

    // DROP needs the exact range; a DROP that removes nothing leaves the file.
    std::string before = read_file(path);
    alter_conn_policy(IP(10, 1, 0, 0), IP(10, 1, 0, 255), "u1", "db1", CONN_POLICY_DROP, TRUST_WHITE, false);
    EXPECT_EQ(read_file(path), before);
    alter_conn_policy(IP(10, 1, 0, 0), IP(10, 1, 255, 255), "u1", "db1", CONN_POLICY_DROP, TRUST_WHITE, false);
    EXPECT_EQ(dump(&white_ip_list), "db2 u3 0-167772165;db2 u4 0-0;");

    // DROP ALL of both lists for one database leaves the others' entries.
    alter_conn_policy(0, 0, nullptr, "db1", CONN_POLICY_DROP, TRUST_BOTH, true);
    EXPECT_EQ(dump(&black_ip_list), "");
    EXPECT_EQ(dump(&white_ip_list), "db2 u3 0-167772165;db2 u4 0-0;");
    alter_conn_policy(0, 0, "u4", "db2", CONN_POLICY_DROP, TRUST_WHITE, true);
    EXPECT_EQ(dump(&white_ip_list), "db2 u3 0-167772165;");
    alter_conn_policy(0, 0, nullptr, nullptr, CONN_POLICY_DROP, TRUST_WHITE, true);
    EXPECT_EQ(dump(&white_ip_list), "");
    EXPECT_EQ(read_file(path), head);
}

TEST_F(TrustInstall, NamesThatCannotBeSavedAreRefused) {
    load_trust_info(bin.c_str());
    std::string before = read_file(path);
    const char* bad[] = {"", "a b", "a'b", "a\"b", "a\tb", "x\r\nuntrust", nullptr};
    for (const char* name : bad) {
        EXPECT_THROW(alter_conn_policy(0, 0, name, "db1", CONN_POLICY_ADD, TRUST_WHITE, false), LMEx) << name;
        EXPECT_THROW(alter_conn_policy(0, 0, "u1", name, CONN_POLICY_ADD, TRUST_BLACK, false), LMEx) << name;
    }
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(dump(&white_ip_list), "everydb everyone 0-0;");
}

TEST(ForbidCache, FailuresRefuseAnAddressFor180Seconds) {
    int32_t saved_cnt = conn_fail_cnt;
    int64_t saved_time = sys_time;
    conn_fail_cnt = 3;
    sys_time = 1000000;
    const uint32_t a = IP(10, 0, 0, 1), b = IP(10, 0, 0, 65);  // the same bucket
    cache_add_forbid(a);
    cache_add_forbid(b);
    sys_time += 100;
    cache_add_forbid(a);
    EXPECT_EQ(test_forbid(a), 0);
    sys_time += 150;  // 250 s after the first failure, 150 s after the second
    cache_add_forbid(a);
    EXPECT_EQ(test_forbid(a), 1);
    EXPECT_EQ(test_forbid(b), 0);
    EXPECT_EQ(test_forbid(IP(10, 0, 0, 2)), 0);
    sys_time += 180;
    EXPECT_EQ(test_forbid(a), 1);
    sys_time += 1;
    EXPECT_EQ(test_forbid(a), 0);
    cache_add_forbid(a);  // counts from the start again
    EXPECT_EQ(test_forbid(a), 0);

    // Old entries go in a later sweep (one of every three registrations).
    sys_time += 1000;
    for (int i = 0; i < 3; i++) cache_add_forbid(IP(10, 0, 1, 1));
    for (ForbidEntry* e : forbid_hash_tab)
        for (; e; e = e->next) EXPECT_EQ(e->ip, (int64_t)IP(10, 0, 1, 1));
    conn_fail_cnt = saved_cnt;
    sys_time = saved_time;
}

}  // namespace

// A change that cannot be saved fails and leaves the lists as the file says.
TEST_F(TrustInstall, AnUnsavableChangeFailsAndKeepsTheLists) {
    write_file(path, "trust db1 u1 from 10.1.1.0 to 10.1.1.255\r\n");
    load_trust_info(bin.c_str());
    std::string before = read_file(path), white = dump(&white_ip_list);
    // The temporary file cannot be made where a directory stands.
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);
    struct Case {
        uint32_t start, end;
        const char *user, *db;
        int action, list;
        bool all;
    } cases[] = {
        {IP(10, 2, 0, 0), IP(10, 2, 0, 9), "u2", "db1", CONN_POLICY_ADD, TRUST_WHITE, false},
        {IP(10, 1, 0, 0), IP(10, 1, 255, 255), "u1", "db1", CONN_POLICY_ADD, TRUST_WHITE, false},  // replaces
        {IP(10, 1, 1, 0), IP(10, 1, 1, 255), "u1", "db1", CONN_POLICY_DROP, TRUST_WHITE, false},
    };
    for (const Case& c : cases) {
        try {
            alter_conn_policy(c.start, c.end, c.user, c.db, c.action, c.list, c.all);
            ADD_FAILURE() << "the change must fail";
        } catch (const LMEx& e) {
            EXPECT_EQ(e.idx, ERR_CREATE_FILE);
        }
        clear_thd_error();
        EXPECT_EQ(dump(&white_ip_list), white);
        EXPECT_EQ(read_file(path), before);
    }
    rmdir((path + ".new").c_str());
}
