// SHOW and SET of server variables and lumo.ini parameters over a session
// record whose replies are captured; the excluded error numbers under
// concurrent changes; the kind-23 message applied on arrival.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "cluster/msg.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "sql/dispatch.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "sql/sys_vars.h"
#include "cluster/clu_config.h"
#include "tests/support/test_files.h"
#include "types/core/registry.h"

// Drives SET and SHOW through direct calls, parsed statements and arriving messages, and checks
// the reply bytes, the error numbers and the server globals they change. The fixture gives the
// thread a fresh DBC for each test, whose send hook appends to g_out; set turns a thrown LMEx into
// its number, and show and excluded unpack the captured reply. The variables themselves are
// process-wide and outlive a test, so tests that depend on a starting value set it first, often
// with change_ex_errno(0), which empties the excluded numbers.
extern int64_t g_trace_print;

namespace {

std::string g_out;
int capture(DBC*, const void* p, int n) {
    g_out.append((const char*)p, (size_t)n);
    return n;
}
int no_flush(DBC*) { return 0; }

uint32_t be32_at(const std::string& s, size_t at) {
    return (uint8_t)s[at] << 24 | (uint8_t)s[at + 1] << 16 | (uint8_t)s[at + 2] << 8 | (uint8_t)s[at + 3];
}

class SysVars : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_max_user_num = 8;
        tcp_thd_num = 1;
        init_session_mgr();
        init_dtype_tab();
    }
    DBC d{};
    void SetUp() override {
        memset(&d, 0, sizeof d);
        d.send = capture;
        d.flush = no_flush;
        d.version = 201;
        d.result_as_char = 1;  // values as text
        d.user_id = d.curr_user_id = 1;
        d.mem = create_bin_mem(g_mem, 8192, false, 0);
        // Set up after the memset, which would wipe the list head.
        xlist_init(&d.cursors);
        curr_thd()->dbc = &d;
        // User 1 in database 1 may change node-wide variables; with another user or another
        // database the same SET ends in error 168. The thread and the session both carry the
        // database number.
        curr_thd()->db_id = 1;
        d.db_id = 1;
        g_out.clear();
    }
    void TearDown() override {
        curr_thd()->dbc = nullptr;
        curr_thd()->db_id = 0;
        clr_bin_mem_context(d.mem);
        mc_free(d.mem);
        clear_thd_error();
    }
    // Returns 0 for an accepted change and otherwise the index of the thrown error. The thread's
    // error is cleared so that one refused case does not reach into the next. Node 0 is what a
    // plain SET uses here.
    int set(const char* name, const char* value, int32_t node = 0) {
        try {
            set_variable(&d, name, value, 0, node);
        } catch (const LMEx& e) {
            clear_thd_error();
            return e.idx;
        }
        return 0;
    }
    // The value text of a one-value result named as asked (protocol 201).
    std::string show(const char* name) {
        g_out.clear();
        try {
            show_variable(&d, name);
        } catch (const LMEx& e) {
            clear_thd_error();
            return "E" + std::to_string(e.idx);
        }
        if (g_out.size() < 9 || g_out[0] != 'A') return "<bad reply>";
        // The name length follows the 'A' and the 4-byte column count, and the name starts at byte
        // 9. After it come 12 bytes of type data and then the row. For TRACE_PRINT, 11 letters
        // long, the 'R' is at 9 + 11 + 12 = 32, the value length at 33 and the value at 37.
        uint32_t nl = be32_at(g_out, 5);
        // The comparison is exact, so a reply that changes the case of the asked name fails too.
        if (std::string(g_out, 9, nl) != name) return "<column named otherwise>";
        size_t r = 9 + nl + 12;
        if (g_out.size() < r + 5 || g_out[r] != 'R') return "<bad reply>";
        return g_out.substr(r + 5, be32_at(g_out, r + 1));
    }
    // The ERR_NO rows of SHOW EXCLUDE_ERRNO.
    std::string excluded() {
        g_out.clear();
        show_variable(&d, "EXCLUDE_ERRNO");
        std::string list;
        // Skips the header of the single column: the tag and count (5), the name length (4), the
        // six letters of ERR_NO and 12 bytes of type data. Each row after it is an 'R', a length
        // and a text.
        size_t at = 5 + 4 + 6 + 12;
        while (at < g_out.size() && g_out[at] == 'R') {
            uint32_t n = be32_at(g_out, at + 1);
            list += (list.empty() ? "" : ",") + g_out.substr(at + 5, n);
            at += 5 + n;
        }
        return list;
    }
};

TEST_F(SysVars, TableIsSortedAndEveryNameIsFound) {
    // The case folded to matters for the order, because '_' (95) lies after the capitals and
    // before the small letters: MAXA sorts before MAX_A in capitals but after it in small letters.
    auto fold = [](const char* s) {
        std::string t(s);
        for (char& c : t)
            if (c >= 'a' && c <= 'z') c -= 32;
        return t;
    };
    for (int i = 0; i < SYS_VAR_NUM; i++) {
        if (i) {
            // Strictly less, so two names that differ only in case fail as well.
            EXPECT_LT(fold(sys_var_tab[i - 1].name), fold(sys_var_tab[i].name));
        }
        std::string lower = sys_var_tab[i].name;
        for (char& c : lower) c = (char)tolower(c);
        EXPECT_EQ(get_var_token(lower.c_str(), false), sys_var_tab[i].token) << lower;
    }
    // A mere prefix of a name, or an empty one, is not found and gives token 0.
    EXPECT_EQ(get_var_token("VERSION_NU", false), 0u);
    EXPECT_EQ(get_var_token("", false), 0u);
}

TEST_F(SysVars, SetAndShowCases) {
    change_ex_errno(0);
    struct Case {
        const char* name;
        const char* value;
        // What set returns: 559 for a switch text that is refused, 560 for a bad fault level, 1289
        // for a read-only variable, 1287 or 1288 for a refused lumo.ini parameter, 68 for an
        // unknown name.
        int err;
        const char* shown_as;  // name SHOW uses afterwards (null: none)
        const char* shown;
    } cases[] = {
        {"DEBUG_PRINT", "on", 0, "debug_print", "T"},
        {"DEBUG_PRINT", "FALSE", 0, "Debug_Print", "F"},
        {"DEBUG_PRINT", "1", 559, nullptr, nullptr},
        {"DEBUG_PRINT", "yes", 559, nullptr, nullptr},
        {"MSG_TIMEOUT", "100", 1289, nullptr, nullptr},
        {"version", "1", 1289, nullptr, nullptr},
        {"MAINTENANCE_MODE", "Off", 0, "MAINTENANCE_MODE", "F"},
        {"TRACE_PRINT", "-4", 0, "TRACE_PRINT", "-3"},
        {"TRACE_PRINT", "0", 0, "TRACE_PRINT", "1"},
        {"TRACE_PRINT", " 6", 0, "TRACE_PRINT", "7"},
        {"TRACE_PRINT", "8589934592", 0, "TRACE_PRINT", "8589934593"},  // a 64-bit selector
        {"CLUSTER_FAULT_LEVEL", "1a", 560, nullptr, nullptr},
        {"CLUSTER_FAULT_LEVEL", "-1", 560, nullptr, nullptr},
        {"CLUSTER_FAULT_LEVEL", "3", 0, "CLUSTER_FAULT_LEVEL", "3"},
        {"CLUSTER_FAULT_LEVEL", "", 0, "CLUSTER_FAULT_LEVEL", "0"},
        {"max_idle_time", "60", 0, "MAX_IDLE_TIME", "60"},
        {"listen_port", "5000", 1287, nullptr, nullptr},
        {"size_per_chunk", "16", 1289, nullptr, nullptr},
        {"max_idle_time", "100000", 1288, "max_idle_time", "60"},
        {"max_idle_time", "", 1288, nullptr, nullptr},
        {"max_idle_time", "99999999999", 1288, nullptr, nullptr},
        {"send_warning", "OFF", 0, "send_warning", "F"},
        {"send_warning", "no", 1288, nullptr, nullptr},
        {"g_max_loop_num", "5000", 0, "max_loop_num", "5000"},
        {"NO_SUCH_NAME", "1", 68, nullptr, nullptr},
    };
    // The cases run in order and build on each other: the refused 100000 must leave the 60 set
    // earlier. TRACE_PRINT always comes back with its lowest bit set, so 6 shows as 7 and -4 as
    // -3. An empty text means 0 for the fault level but is refused for max_idle_time.
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.name, c.value), c.err) << c.name << "=" << c.value;
        if (c.shown_as) {
            EXPECT_EQ(show(c.shown_as), c.shown) << c.name << "=" << c.value;
        }
    }
    EXPECT_EQ(show("NO_SUCH_NAME"), "E68");
    EXPECT_EQ(show("OS_TYPE"), "LINUX64");
    EXPECT_EQ(show("DB_KERNEL"), "12.10.8");
    // Both globals would otherwise keep the last case's values for the tests that follow.
    cluster_fault_level = 0;
    g_trace_print = 0;
}

TEST_F(SysVars, ExcludedErrorNumbers) {
    change_ex_errno(0);
    struct Case {
        const char* value;
        int err;
        const char* list;
    } cases[] = {
        {"168", 0, "168"},   {"5", 0, "5,168"},  {"3", 0, "3,5,168"}, {"-168", 0, "3,5"},
        {"0", 0, ""},        {"12x", 0, "12"},   {"abc", 0, ""},      {"7", 0, "7"},
        {"-", 0, ""},        {"1279", 0, "1279"}, {"1280", 380, "1279"}, {"-1280", 380, "1279"},
        {"  -1279", 0, ""},
    };
    // Each case works on the list the one before it left. A positive number is added, a negative
    // one removed, and 0 or a text without leading digits empties the list. Blanks in front are
    // skipped and digits count up to the first other character, so "12x" adds 12. The range ends
    // at 1279; beyond it the list stays as it was.
    for (const Case& c : cases) {
        EXPECT_EQ(set("EXCLUDE_ERRNO", c.value), c.err) << c.value;
        EXPECT_EQ(excluded(), c.list) << c.value;
    }
}

TEST_F(SysVars, ConcurrentChangesOfOneByteKeepEachOthersBits) {
    change_ex_errno(0);
    std::vector<std::thread> ts;
    for (int b = 0; b < 8; b++)
        ts.emplace_back([b] {
            for (int k = 0; k < 20000; k++) {
                // Numbers 16 to 23 are the eight bits of byte 16 / 8 = 2, one for each thread. A
                // plain read, change and write of that byte could put back an old copy and lose a
                // neighbour's bit.
                change_ex_errno(16 + b);
                change_ex_errno(-(16 + b));
            }
            // Each thread ends with its own bit set, so 0xFF is the one correct result whatever
            // the interleaving.
            change_ex_errno(16 + b);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(g_ex_errno_tab[2], 0xFF);
    change_ex_errno(0);
}

TEST_F(SysVars, NodeWideChangesNeedTheSystemDatabasesAdministrator) {
    struct Case {
        int db, user;
        const char* name;
        const char* value;
        int err;
    } cases[] = {
        {1, 10, "DEBUG_PRINT", "on", 168},
        {2, 1, "DEBUG_PRINT", "on", 168},   // SYSDBA of another database
        {2, 1, "max_idle_time", "70", 168},
        {1, 10, "max_idle_time", "70", 168},
        {1, 10, "VERSION", "1", 1289},      // read-only before rights
        {1, 1, "max_idle_time", "70", 0},
    };
    for (const Case& c : cases) {
        // The thread and the session must name the same database, and both user fields the same
        // user, for the case to mean one thing.
        curr_thd()->db_id = d.db_id = c.db;
        d.user_id = d.curr_user_id = c.user;
        EXPECT_EQ(set(c.name, c.value), c.err) << c.db << "/" << c.user << " " << c.name;
    }
    EXPECT_EQ(max_idle_time, 70);
}

TEST_F(SysVars, ParameterThatCannotTravelOrUnknownNode) {
    int32_t before = max_idle_time;
    EXPECT_EQ(set("max_idle_time", "60", 5), 1274);
    // Name, value and their two zero bytes must fit the 64-byte area.
    std::string v(50, '1');
    // The name has 13 characters and the value 50, which with two zero bytes makes 65, one more
    // than fits.
    EXPECT_EQ(set("max_idle_time", v.c_str()), 380);
    EXPECT_EQ(max_idle_time, before) << "a refused change leaves the value";
}

TEST_F(SysVars, MessageAppliedOnArrival) {
    struct {
        MsgBuff m;
        // Room for the 96 bytes of body that send writes from data() onwards.
        uint8_t rest[96];
    } buf{};
    // Builds a message as it arrives: the token at offset 24 of the body and the value at 32. A
    // value may be up to 64 bytes, which ends exactly at the 96 cleared here.
    auto send = [&](VarToken tk, const void* v, size_t n) {
        memset(buf.m.data(), 0, 96);
        buf.m.head.kind = MSG_SETUP;
        buf.m.head.len = MSG_SETUP_LEN;
        memcpy(buf.m.data() + 24, &tk, 4);
        memcpy(buf.m.data() + 32, v, n);
        on_msg_setup(&buf.m);
    };
    change_ex_errno(0);
    int32_t n = 40;
    // Token 22 carries an error number to exclude; 40 is bit 0 of byte 40 / 8 = 5. A value of 0
    // empties the whole list.
    send(22, &n, 4);
    EXPECT_EQ(g_ex_errno_tab[5], 1);
    n = 0;
    send(22, &n, 4);
    EXPECT_EQ(g_ex_errno_tab[5], 0);
    uint8_t on = 1;
    send(20, &on, 1);
    EXPECT_TRUE(g_debug_print);
    char kv[64] = {};
    // The literal is split because "\0120" would be read as the octal escape \012 followed by a 0.
    // The 17 bytes are the name (13), its zero byte and three digits; the rest of kv is already
    // zero and ends the value.
    memcpy(kv, "max_idle_time\0" "120", 17);
    // Token 0 stands for a lumo.ini parameter, sent by name and value.
    send(0, kv, 64);
    EXPECT_EQ(max_idle_time, 120);
    memcpy(kv, "max_idle_time\0" "999999", 20);
    send(0, kv, 64);
    EXPECT_EQ(max_idle_time, 120) << "a refused change is dropped";
    memset(kv, 'x', 64);
    send(0, kv, 64);  // no zero byte: ignored
    g_debug_print = false;
}

// A value SET could not have sent (for the message time-out, one cluster.ini
// refuses) is dropped on arrival; the switch keeps its value.
TEST_F(SysVars, ArrivingValueIsCheckedAsSetChecksIt) {
    struct {
        MsgBuff m;
        uint8_t rest[96];
    } buf{};
    auto send = [&](VarToken tk, int64_t v) {
        memset(buf.m.data(), 0, 96);
        buf.m.head.kind = MSG_SETUP;
        buf.m.head.len = MSG_SETUP_LEN;
        memcpy(buf.m.data() + 24, &tk, 4);
        // All eight bytes are copied; on a little-endian machine a receiver that reads only one or
        // four of them gets the low part, so 20000 arrives whole in 32 bits.
        memcpy(buf.m.data() + 32, &v, 8);
        on_msg_setup(&buf.m);
    };
    int32_t timeout = msg_timeout;
    int64_t trace = g_trace_print;
    bool debug = g_debug_print;
    change_ex_errno(0);
    // The starting values differ from the ones the accepted cases bring, so an applied message is
    // visible as a change.
    msg_timeout = 10000;
    g_trace_print = 0;
    g_debug_print = false;
    struct Case {
        VarToken tk;
        int64_t value;
        // The trace selector 6 is dropped because SET always sends it with the lowest bit on; 7
        // passes. A switch takes 1 but not 2, and an error number outside 1279 either way is
        // dropped.
        bool applied;
    } cases[] = {
        {30, 0, false},       {30, 9, false},  {30, -5, false}, {30, 20000, true},
        {23, 6, false},       {23, 7, true},   {20, 2, false},  {20, 1, true},
        {22, 1280, false},    {22, -1280, false}, {22, 41, true},
    };
    for (const Case& c : cases) {
        int32_t t0 = msg_timeout;
        int64_t p0 = g_trace_print;
        bool d0 = g_debug_print;
        // Byte 5 is enough to watch, since the accepted number 41 is bit 1 of byte 41 / 8 = 5.
        uint8_t e0 = g_ex_errno_tab[5];
        send(c.tk, c.value);
        bool changed = msg_timeout != t0 || g_trace_print != p0 || g_debug_print != d0 || g_ex_errno_tab[5] != e0;
        EXPECT_EQ(changed, c.applied) << "token " << c.tk << " value " << c.value;
    }
    EXPECT_EQ(msg_timeout, 20000);
    msg_timeout = timeout;
    g_trace_print = trace;
    g_debug_print = debug;
    change_ex_errno(0);
}

TEST_F(SysVars, ParameterRowsAndShowAll) {
    int params = 0;
    for (int i = 0; i < g_var_num; i++) params += g_var[i].var != nullptr;
    XVector<SRow*> rows;
    append_setup_rows(d.mem, rows);
    EXPECT_EQ(rows.count, params);
    rows.clear();
    g_out.clear();
    show_setups(&d);
    int r = 0;
    // show_setups sends rows alone, with no column header before them, so parsing starts at the
    // first byte.
    size_t at = 0;
    while (at < g_out.size()) {
        ASSERT_EQ(g_out[at], 'R');
        at++;
        for (int col = 0; col < 4; col++) {
            uint32_t n = be32_at(g_out, at);
            if (col == 1) {
                EXPECT_EQ(g_out.substr(at + 4, n), "T");
            }
            at += 4 + n;
        }
        r++;
    }
    EXPECT_EQ(r, params);
}

// A file that cannot be opened gives an empty text, so the searches in it fail rather than the
// read.
std::string file_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A change is traced with the row's own name and the session's address,
// and lumo.ini is rewritten with it.
TEST_F(SysVars, ChangeIsTracedAndSaved) {
    TempCwd cwd;
    cwd.enter("lm_sysvars_");
    // Without the temporary directory the test must stop here, or it would create its folders in
    // the real working directory.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir("BIN", 0700), 0);
    ASSERT_EQ(mkdir("SETUP", 0700), 0);
    char msg[256];
    ASSERT_EQ(load_setup_file((cwd.dir + "/BIN").c_str(), nullptr, msg, sizeof msg), 0) << msg;
    init_err_mgr();
    // The first change of each pair fixes the old value that the trace line of the second must
    // quote. The second name is in capitals to show that the trace uses the table's spelling.
    ASSERT_EQ(set("max_idle_time", "3600"), 0);
    ASSERT_EQ(set("MAX_IDLE_TIME", "60"), 0);
    ASSERT_EQ(set("send_warning", "on"), 0);
    ASSERT_EQ(set("send_warning", "off"), 0);
    close(h_trace_log);
    close(h_error_log);
    close(h_event_log);
    // The handles are reset because a closed descriptor number can be given to another file, and a
    // later log line would land in it.
    h_error_log = h_event_log = h_trace_log = -1;
    std::string trace = file_text("LMLOG/TRACE.LOG");
    EXPECT_NE(trace.find("set max_idle_time  to 60;(old: 3600, ip: 127.0.0.1)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("set send_warning to false; (old: true, ip: 127.0.0.1)"), std::string::npos) << trace;
    std::string ini = file_text("SETUP/lumo.ini");
    EXPECT_NE(ini.find("max_idle_time = 60;"), std::string::npos);
    EXPECT_NE(ini.find("send_warning = false;"), std::string::npos);
    // Left only after the files are read, as their paths are relative to this directory.
    cwd.leave();
}

std::string be32s(uint32_t v) {
    std::string s(4, '\0');
    // Highest byte first: the shifts are 24, 16, 8 and 0, so 258 becomes 00 00 01 02.
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (24 - 8 * i));
    return s;
}
std::string be16s(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

// SHOW and SET statements through the dispatcher, reply bytes per protocol:
// the column is named as the statement gives the name (a quoted name keeps
// its case), the type is sent as CHAR (30) under
// RESULT=CHAR, the value as the type's output writes it.
TEST_F(SysVars, StatementsThroughTheDispatcher) {
    auto col302 = [](const std::string& n) { return be32s((uint32_t)n.size()) + n; };
    // Protocol 303 puts two 16-bit zeros before a 16-bit name length and one after the name, where
    // 302 has just a 32-bit length.
    auto col303 = [](const std::string& n) { return be16s(0) + be16s(0) + be16s((uint16_t)n.size()) + n + be16s(0); };
    // Follows the 4-byte type; together they are the 12 bytes that show steps over.
    const std::string tail = be32s(0xFFFFFFFF) + be32s(0);
    // Version 12.10.8 as one number: 1200000 + 10000 + 8 = 1210008. It is sent as four binary
    // bytes here and as seven characters when values go as text.
    const std::string v123 = "R" + be32s(4) + be32s(12 * 100000 + 10 * 1000 + 8);
    struct Case {
        int version;
        uint8_t as_char;
        const char* sql;
        std::string bytes;
    } cases[] = {
        {302, 0, "SHOW version_num", "A" + be32s(1) + col302("VERSION_NUM") + be32s(5) + tail + v123},
        {303, 0, "SHOW version_num", "A" + be32s(1) + col303("VERSION_NUM") + be32s(5) + tail + v123},
        {302, 1, "SHOW VERSION_NUM", "A" + be32s(1) + col302("VERSION_NUM") + be32s(30) + tail + "R" + be32s(7) + "1210008"},
        {302, 0, "SHOW \"debug_print\"", "A" + be32s(1) + col302("debug_print") + be32s(2) + tail + "R" + be32s(1) + "F"},
        {302, 0, "SET DEBUG_PRINT OFF", ""},
        // The session-only time zone form reaches the session's TIME_ZONE.
        {302, 0, "SET TIME ZONE 'GMT+02:00'", ""},
        {302, 1, "SHOW TIME ZONE", "A" + be32s(1) + col302("TIME_ZONE") + be32s(30) + tail + "R" + be32s(9) + "GMT+02:00"},
    };
    // The order counts: SHOW TIME ZONE reads what the SET before it stored. A successful SET sends
    // no bytes at all.
    for (const Case& c : cases) {
        d.version = c.version;
        d.result_as_char = c.as_char;
        g_out.clear();
        List* stmts = parse_str(c.sql, false, 0);
        // Runs the first statement of the parsed list; each case holds just one.
        run_command((Node*)stmts->datum.ptr);
        EXPECT_EQ(g_out, c.bytes) << c.sql << " protocol " << c.version;
    }
}

}  // namespace
