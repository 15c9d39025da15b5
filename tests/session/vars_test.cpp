// Session variables, one-value results and output parameters, user
// variables and context, null sessions and the rows of the session tables,
// over a session record whose replies are captured.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "session/request.h"
#include "session/results.h"
#include "session/rows.h"
#include "session/thd_status.h"
#include "session/trust.h"
#include "session/user_vars.h"
#include "session/vars.h"
#include "sql/cursor.h"
#include "sql/exec/vt_scan.h"
#include "sql/plan.h"
#include "sql/prepare.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "types/core/registry.h"

// The users' layer as the test sets it: names to ids, database-level rights
// per user, account states.
static std::map<std::string, int> g_users;
// Rights are bit masks by user id. Only ALICE, BOB and ADMIN2 get an entry in SetUp; for an id
// without one, operator[] adds a zero mask, which means no rights.
static std::map<int, uint64_t> g_rights;
static std::map<std::string, int> g_status;
// An unknown name gives 0, so no entry of g_users may use 0 as its id.
int32_t get_user_id(int32_t, const char* name) {
    auto it = g_users.find(name);
    return it == g_users.end() ? 0 : it->second;
}
// Searches the map by value, since it is keyed by name. The caller gets its own copy from the
// current memory context, or null for an unknown id.
char* get_user_name(int32_t, int32_t id) {
    for (auto& u : g_users)
        if (u.second == id) return mc_strdup(curr_mem(), u.first.c_str());
    return nullptr;
}
// Clears the bits the user holds from the mask and passes when none is left. The mask is changed
// in place and afterwards holds the missing rights: asked for 0x3, BOB (0x1) leaves 0x2 and fails,
// while ALICE (0x3) leaves 0.
bool check_auth(int32_t, int32_t grantee, int32_t, int8_t, uint64_t* mask) {
    *mask &= ~g_rights[grantee];
    return *mask == 0;
}
// A user without an entry reads as state 0; only LOCKED is given another one, 2.
int get_user_status(int32_t, const char* user) { return g_status[user]; }
// S1 with id 77 is the one schema that exists here; any other name gives 0 and any other id gives
// null.
int32_t get_schema_id(int32_t, const char* name) { return !strcmp(name, "S1") ? 77 : 0; }
char* get_schema_name(int32_t, int32_t id) { return id == 77 ? mc_strdup(curr_mem(), "S1") : nullptr; }

namespace {

// Collects every byte sent through capture(). It only grows, so a test clears it before the reply
// it wants to compare.
std::string g_out;
// Stands in for the socket write. It reports all n bytes as written, so a sender sees a complete
// send.
int capture(DBC*, const void* p, int n) {
    g_out.append((const char*)p, (size_t)n);
    return n;
}
int no_flush(DBC*) { return 0; }

// The number as four bytes, highest first, as the replies carry it. The braced list keeps zero
// bytes as characters: 7 becomes 00 00 00 07.
std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

class Vars : public testing::Test {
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
        // Version 201 is the default because show() computes its offsets from that layout; a test
        // that changes it must set it back before using show().
        d.version = 201;
        d.user_id = d.curr_user_id = 1;
        d.mem = create_bin_mem(g_mem, 8192, false, 0);
        xlist_init(&d.cursors);
        // update_variable() and other calls take no session argument, so the session has to be
        // reachable from the current thread. The tests then look at the result through &d.
        curr_thd()->dbc = &d;
        curr_thd()->db_id = 1;
        g_out.clear();
        g_users = {{"SYSDBA", 1}, {"SYSAUDITOR", 2}, {"SYSSSO", 3}, {"ALICE", 10}, {"BOB", 11},
                   {"ADMIN2", 12}, {"LOCKED", 13}};
        // ALICE's 0x3 contains BOB's 0x1 but not the other way round, and ADMIN2 holds bit 28
        // alone. The user-switch cases depend on these relations.
        g_rights = {{10, 0x3}, {11, 0x1}, {12, 1ull << 28}};
        g_status = {{"LOCKED", 2}};
    }
    void TearDown() override {
        // The session is a member of the fixture and dies with it, so the thread lets go of it
        // before its memory is cleared and freed.
        curr_thd()->dbc = nullptr;
        curr_thd()->db_id = 0;
        clr_bin_mem_context(d.mem);
        mc_free(d.mem);
        clear_thd_error();
    }
    // The error index a SET raises, 0 when it passes.
    int set(const char* name, const char* value) {
        // The setter takes a writable buffer, so the value is copied first. Values longer than 511
        // bytes would be cut here, before the setter sees them.
        char buf[512];
        snprintf(buf, sizeof buf, "%s", value);
        try {
            set_session_builtin_var(&d, name, buf, false);
        } catch (const LMEx& e) {
            // The error is also kept on the thread; clearing it lets the next set() in the same
            // test start without one.
            clear_thd_error();
            return e.idx;
        }
        return 0;
    }
    // The text of a one-value result (its only row's value).
    std::string show(const char* name) {
        g_out.clear();
        show_session_builtin_var(&d, name);
        if (g_out.empty()) return "<none>";
        // "A", the count, the 201 column entry, then "R" and the value.
        size_t r = 5 + 4 + strlen(name) + 12;
        // For "USER", "A" and the count fill bytes 0 to 4, the name length 5 to 8, the name 9 to
        // 12 and three 4-byte fields 13 to 24, so "R" must stand at 25. The size is tested first,
        // so that neither the "R" nor the four length bytes after it are read past the end.
        if (g_out.size() < r + 5 || g_out[r] != 'R') return "<bad reply>";
        // Each byte goes through uint8_t first, because a plain char of 0x80 or more may be
        // negative and would spoil the higher bytes.
        uint32_t n = (uint8_t)g_out[r + 1] << 24 | (uint8_t)g_out[r + 2] << 16 | (uint8_t)g_out[r + 3] << 8 |
                     (uint8_t)g_out[r + 4];
        return g_out.substr(r + 5, n);
    }
};

TEST_F(Vars, OneValueResultsByProtocolAndResultMode) {
    // The lambdas capture nothing, which lets them be plain function pointers; the session is
    // passed in when the case runs.
    struct Case {
        int version;
        bool as_char;
        void (*fn)(DBC*);
        std::string bytes;
    } cases[] = {
        {201, false, [](DBC* s) { send_int_var(s, "N", 7); },
         "A" + be32(1) + be32(1) + "N" + be32(5) + be32(0xFFFFFFFF) + be32(0) + "R" + be32(4) + be32(7)},
        {303, false, [](DBC* s) { send_int_var(s, "N", 7); },
         "A" + be32(1) + be16(0) + be16(0) + be16(1) + "N" + be16(0) + be32(5) + be32(0xFFFFFFFF) + be32(0) + "R" +
             be32(4) + be32(7)},
        {201, true, [](DBC* s) { send_bool_var(s, "B", true); },
         "A" + be32(1) + be32(1) + "B" + be32(30) + be32(0xFFFFFFFF) + be32(0) + "R" + be32(1) + "T"},
        {201, true, [](DBC* s) { send_int_var(s, "N", 42); },
         "A" + be32(1) + be32(1) + "N" + be32(30) + be32(0xFFFFFFFF) + be32(0) + "R" + be32(2) + "42"},
        {201, false, [](DBC* s) { send_str_var(s, "S", ""); },
         "A" + be32(1) + be32(1) + "S" + be32(30) + be32(0xFFFFFFFF) + be32(0) + "R" + be32(0)},
        {201, false, [](DBC* s) { send_double_var(s, "D", 0.5); },
         "A" + be32(1) + be32(1) + "D" + be32(9) + be32(0xFFFFFFFF) + be32(0) + "R" + be32(8) + be32(0x3FE00000) +
             be32(0)},
    };
    // Character mode changes both the type and the value: 42 goes out as type 30 with the two
    // bytes "42", not as type 5 with four binary bytes. Version 303 writes the name length in 16
    // bits and adds 16-bit zeros around the name. The double 0.5 is 0x3FE0000000000000, sent high
    // half first.
    for (const Case& c : cases) {
        d.version = c.version;
        d.result_as_char = c.as_char;
        g_out.clear();
        c.fn(&d);
        EXPECT_EQ(g_out, c.bytes) << c.version << c.as_char;
    }
    // The last case leaves its own settings behind; the cursor header below is compared in the 201
    // layout with native types.
    d.version = 201;
    d.result_as_char = 0;
    g_out.clear();
    send_cursors_info(&d);
    // One column entry of the 201 layout: name length, name, type, modifier and a zero word. A
    // modifier of -1 goes out as FF FF FF FF.
    auto entry = [](const std::string& n, int type, int mod) {
        return be32((uint32_t)n.size()) + n + be32((uint32_t)type) + be32((uint32_t)mod) + be32(0);
    };
    EXPECT_EQ(g_out, "A" + be32(4) + entry("CURSOR_NAME", 30, 128) + entry("CURSOR_TYPE", 5, -1) +
                         entry("FOR_UPDATE", 2, -1) + entry("IS_OPENED", 2, -1))
        << "four columns and no row without cursors";
}

TEST_F(Vars, SetAndShowTable) {
    d.trans = nullptr;
    // Longer than APP_NAME can hold, for the check of the 127 bytes kept.
    static const std::string long_text(200, 'a');
    const char* long_name = long_text.c_str();
    struct Case {
        const char* name;
        const char* value;
        int err;
        const char* shown;  // what SHOW answers afterwards (null: not checked)
    } cases[] = {
        {"RESULT", "char", 0, "CHAR"},          {"RESULT", "YES", 0, "DEFAULT"},
        {"AUTO_COMMIT", "", 559, nullptr},      {"AUTO_COMMIT", "on", 0, "T"},
        {"auto_commit", "Off", 0, "F"},         {"ISO_LEVEL", "0", 0, "READ ONLY"},
        {"ISO_LEVEL", "4", 1123, nullptr},      {"ISO_LEVEL", "-1", 560, nullptr},
        {"ISO_LEVEL", "1 ", 560, nullptr},      {"SESSION_ISO_LEVEL", "3", 0, "SERIALIZABLE"},
        {"LOCK_TIMEOUT", "", 0, nullptr},       {"LOCK_TIMEOUT", "99999999999", 560, nullptr},
        {"OPTIMIZER_MODE", "first_rows(25)", 0, "FIRST_ROWS(25)"},
        {"OPTIMIZER_MODE", "FIRST_ROWS", 0, "FIRST_ROWS(1)"},
        {"OPTIMIZER_MODE", "ALL_ROWS", 0, "ALL_ROWS"},
        {"OPTIMIZER_MODE", "BEST", 556, nullptr},
        {"COMPATIBLE_MODE", "sqlserver", 0, "NONE"},
        {"COMPATIBLE_MODE", "postgresql", 0, "POSTGRESQL"},
        {"TIME_FORMAT", "YYYY-MM-DD HH24:MI:SS.FF6XXXXXXXX", 603, nullptr},
        {"TIME_FORMAT", "YYYY", 0, "YYYY"},
        {"APP_NAME", long_name, 0, nullptr},
        {"KEYWORD_FILTER", "LEVEL,SIZE", 0, ",LEVEL,SIZE,"},
        {"KEYWORD_FILTER", "", 0, ",LEVEL,SIZE,"},
        {"VERSION", "303", 1289, nullptr},      {"SESSION_CMDSTR", "x", 1289, nullptr},
        {"ENCRYPTOR", "x", 0, nullptr},         {"NO_SUCH_NAME", "1", 68, nullptr},
        {"LANGUAGE", "tsql", 1277, nullptr},    {"LANGUAGE", "", 558, nullptr},
        {"LANGUAGE", "pl/sql", 0, "PL/SQL"},    {"CHAR_SET", "gbk", 0, "GBK"},
        {"CHAR_SET", "NOSUCHSET", 154, nullptr},
        {"IDENTITY_MODE", "zero_as_auto_increment", 0, "ZERO_AS_AUTO_INCREMENT"},
        {"IDENTITY_MODE", "BAD", 1408, nullptr},
        {"SCHEMA", "S1", 0, "S1"},              {"SCHEMA", "NONE", 280, nullptr},
        {"SCHEMA", "", 280, nullptr},           {"CURRENT_SCHEMA", "default", 0, "SYSDBA"},
        {"FILTER_POLICY", "2", 0, nullptr},     {"DEBUG_PIPE", "on", 0, "T"},
        {"DEBUG_PIPE", "no", 0, "F"},           {"RETURN_ROWID", "true", 0, "T"},
    };
    // All cases run on one session in table order, so a row can depend on the one before: the
    // empty KEYWORD_FILTER passes and still shows ",LEVEL,SIZE,", the list set just above it. Take
    // care when moving or inserting rows.
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.name, c.value), c.err) << c.name << "=" << c.value;
        if (c.shown) {
            EXPECT_EQ(show(c.name), c.shown) << c.name;
        }
    }
    EXPECT_EQ(strlen(d.app_name), 127u) << "APP_NAME keeps its first 127 bytes";
    // The empty LOCK_TIMEOUT was accepted and 99999999999, too large for 32 bits, was refused, so
    // neither left a value other than 0.
    EXPECT_EQ(d.lock_timeout, 0);
    EXPECT_EQ(d.filter_policy, 2);
    char q[] = "1";
    EXPECT_EQ(set_session_builtin_var(&d, "NO_SUCH_NAME", q, true), 0) << "quiet callers get 0";
    EXPECT_EQ(show_session_builtin_var(&d, "VERSION"), 0) << "the server variable answers VERSION";
    g_out.clear();
    // The result is the variable's token, not a status; 0 means the name was not answered here.
    EXPECT_EQ(show_session_builtin_var(&d, "PASSWORD"), 3);
    EXPECT_EQ(g_out, "") << "PASSWORD answers without a result";
    // Without a database the settings that need one refuse.
    curr_thd()->db_id = 0;
    // The same SCHEMA value passed in the table above while db_id was 1, so the missing database
    // alone makes the difference.
    EXPECT_EQ(set("TIME_ZONE", "GMT+08:00"), 603);
    EXPECT_EQ(set("SCHEMA", "S1"), 603);
}

TEST_F(Vars, SetUserChecksTheAccountAndTheRights) {
    // This name is not in g_users either, yet it must give 305 and not the 498 of NOBODY: the
    // length is judged before the name is looked up.
    static const std::string long_text(128, 'X');
    const char* long_user = long_text.c_str();
    struct Case {
        int login;
        const char* target;
        int err;
    } cases[] = {
        {1, "ALICE", 0},       // user 1 may become anyone without bits 28 and 30
        {1, "ADMIN2", 913},    // but not an administrator of another kind
        {1, "SYSAUDITOR", 168},
        {1, "NOBODY", 498},
        {1, "LOCKED", 1403},
        {10, "BOB", 0},        // ALICE holds all BOB holds
        {11, "ALICE", 168},    // BOB lacks a right ALICE holds
        {10, "SYSDBA", 168},   // nobody else becomes the first user
        {10, "ALICE", 0},      // oneself
        {12, "ALICE", 168},    // no right among bits 0 to 22
        {1, long_user, 305},
    };
    for (const Case& c : cases) {
        // A switch that passes changes curr_user_id, so both ids are set again for each case;
        // otherwise a case would run with the rights of the previous target.
        d.user_id = d.curr_user_id = c.login;
        // A marker that no target uses, which shows whether a refused switch touched the name.
        snprintf(d.user_name, sizeof d.user_name, "before");
        EXPECT_EQ(set("USER", c.target), c.err) << c.login << " -> " << c.target;
        if (c.err == 0) {
            EXPECT_STREQ(d.user_name, c.target);
            EXPECT_EQ(d.curr_user_id, g_users[c.target]);
            EXPECT_EQ(d.schema_id, d.curr_user_id);
            EXPECT_EQ(d.user_id, c.login) << "the login user stays";
        } else {
            EXPECT_STREQ(d.user_name, "before") << "a refused switch changes nothing";
        }
    }
    d.user_id = d.curr_user_id = 1;
    // g_users holds only "ALICE", and the lookup compares exactly, so the lower-case name can be
    // found only after conversion. SESSION_USER sets what USER shows.
    EXPECT_EQ(set("SESSION_USER", "alice"), 0) << "names are upper-cased";
    EXPECT_EQ(show("USER"), "ALICE");
}

TEST_F(Vars, LoginWordsAndOptimizerMode) {
    // A writable array, walked by moving p. Both "=" signs separate words, the quotes keep the
    // blank inside "a b" and are dropped, and null marks the end.
    char text[] = "USER='a b'=x";
    char* p = text;
    EXPECT_STREQ(get_next_word(&p), "USER");
    EXPECT_STREQ(get_next_word(&p), "a b");
    EXPECT_STREQ(get_next_word(&p), "x");
    EXPECT_EQ(get_next_word(&p), nullptr);
    // Names match in any case but must be complete: "CHAR_SE" is one letter short of CHAR_SET and
    // gives 0.
    EXPECT_EQ(get_session_var_token("client_encoding"), 5);
    EXPECT_EQ(get_session_var_token("CHAR_SE"), 0);
    // Blanks inside the brackets are skipped and a negative count comes back as it is.
    EXPECT_EQ(parse_opti_mode("FIRST_ROWS( -3)"), -3);
    EXPECT_EQ(parse_opti_mode(""), 0);
}

TEST_F(Vars, OutputParametersByType) {
    // Zeroed parameters have no PARAM_OUT bit, so p[1], whose kind is left alone, counts as input.
    LMParam p[6] = {};
    p[0].type = 5;
    p[0].kind = PARAM_OUT;
    set_i4(&p[0].value, 9);
    p[1].type = 5;  // input only
    set_i4(&p[1].value, 1);
    p[2].type = 30;
    p[2].kind = PARAM_OUT | 1;
    SetStr(&p[2].value, "", 0);  // empty, not NULL
    p[3].type = 12;  // a type the message does not carry
    p[3].kind = PARAM_OUT;
    p[4].type = 2;
    p[4].kind = PARAM_OUT;  // NULL
    p[5].type = 1008;
    p[5].kind = PARAM_OUT;  // a NULL cursor
    d.return_cursor_id = 1;
    // Each message names the parameter by its index from 0, and index 1 is left out as input. An
    // empty text goes as length 1 with one zero byte, which keeps it apart from NULL, sent as
    // length 0. Type 12 gets a header without length or value. With return_cursor_id set, the NULL
    // cursor at index 5 gives two messages, the second with a zero.
    send_qry_out_params(&d, p, 6);
    std::string want = "P" + be32(0) + be32(5) + be32(4) + be32(9) + "P" + be32(2) + be32(30) + be32(1) +
                       std::string(1, 0) + "P" + be32(3) + be32(12) + "P" + be32(4) + be32(2) + be32(0) + "P" +
                       be32(5) + be32(1008) + "P" + be32(5) + be32(1008) + be32(0);
    EXPECT_EQ(g_out, want);
    g_out.clear();
    // A null array sends nothing, even with a count of 3.
    send_qry_out_params(&d, nullptr, 3);
    EXPECT_EQ(g_out, "");
}

TEST_F(Vars, UserVariablesAndContext) {
    LMVar v{};
    set_i4(&v, 1);
    update_variable("Ab", &v, 5);
    // The length argument limits the name, so "aBc" with 2 is looked up as "aB". The next lookup
    // shows that a shorter prefix, "a", does not match.
    SessionVarEntry* e = get_session_var(&d, "aBc", 2, 0);
    ASSERT_NE(e, nullptr) << "the first 2 bytes, any case";
    EXPECT_STREQ(e->name, "Ab") << "the name keeps its first case";
    EXPECT_EQ(get_session_var(&d, "a", 1, 0), nullptr);
    // A 20-byte text, then a 4-byte integer: the buffer stays, the value
    // moves into the cell.
    LMVar t{};
    SetData(&t, "01234567890123456789", 20);
    update_variable("AB", &t, 30);
    // Kept to compare later: storing the integer must leave this same buffer attached to the
    // variable, although the value no longer lies in it.
    char* buf = e->value.buf;
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(var_data(&e->value), e->value.len), "01234567890123456789");
    update_variable("ab", &v, 5);
    EXPECT_EQ(e->value.buf, buf);
    EXPECT_EQ(e->value.len, 4u);
    EXPECT_EQ(e->value.value.i4, 1);
    EXPECT_FALSE(var_is_null(&e->value));
    EXPECT_EQ(del_session_var(&d, "AB", 2), 1);
    EXPECT_EQ(get_session_var(&d, "AB", 2, 0), nullptr);
    ReleaseVar(&t);

    // Namespace and attribute both ignore case, so the second call replaces the value of the first
    // and adds no entry.
    set_session_context(&d, "ns", "Attr", "one");
    set_session_context(&d, "NS", "attr", "two");
    ContextEntry* c = get_session_context(&d, "Ns", "ATTR");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->value, "two");
    EXPECT_EQ(c->next, nullptr) << "one entry";
}

// An object value (a descriptor cell) is copied into a user variable only by
// the object service; a value it cannot copy (an object of an unknown kind,
// or any object where the service is not linked) is refused with "not
// supported" and the variable keeps its value; a new name is not created.
TEST_F(Vars, AnObjectValueTheServiceCannotCopyIsRefusedAndChangesNothing) {
    LMVar v{};
    set_i4(&v, 7);
    update_variable("KEPT", &v, 5);
    // The cell is zeroed and as long as the len given below, 32 bytes; the kind in its first word
    // is all that is set.
    int32_t* obj = (int32_t*)mc_alloc0(curr_mem(), 32);
    obj[0] = 200;  // an object, not a LOB descriptor
    LMVar o{};
    o.len = 32;
    o.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    o.value.ptr = obj;
    // KEPT exists with the value 7 and FRESH does not, which covers both replacing and creating a
    // variable.
    for (const char* name : {"KEPT", "FRESH"}) {
        int err = 0;
        try {
            update_variable(name, &o, 5);
        } catch (LMEx1& e) {
            err = e.idx;
        }
        EXPECT_EQ(err, (int)ERR_NO_SUPPORT) << name;
    }
    SessionVarEntry* e = get_session_var(&d, "KEPT", 4, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value.value.i4, 7);
    EXPECT_EQ(e->value.len, 4u);
    EXPECT_EQ(get_session_var(&d, "FRESH", 5, 0), nullptr) << "no variable made";
    EXPECT_EQ(del_session_var(&d, "KEPT", 4), 1);
}

TEST_F(Vars, NullSessionsSwallowTheirOutput) {
    DBC* n = new_null_dbc(nullptr);
    EXPECT_EQ(mc_owner(n), net_mem) << "made from net_mem without a context";
    // The full length comes back although nothing is stored, so a sender takes the output as
    // delivered.
    EXPECT_EQ(n->send(n, "abc", 3), 3);
    EXPECT_EQ(n->flush(n), 0);
    EXPECT_EQ(n->read, nullptr);
    EXPECT_EQ(n->state, 0);
    EXPECT_EQ(n->quota.slot[QUOTA_SESSION], -1);
    send_int_var(n, "X", 1);  // disappears
    curr_thd()->dbc = n;
    EXPECT_EQ(show_session_builtin_var(n, "CHAR_SET"), 5);
    // The thread is given the fixture's session back before the null session is freed, so that it
    // never points at freed memory.
    curr_thd()->dbc = &d;
    free_null_dbc(n);
}

// The value of column i of a serialised row.
std::string col(SRow* r, int i) {
    // srow_col_at() sets len through a reference. The bytes are copied into the string, so the
    // result does not depend on the row afterwards.
    int len = 0;
    uint8_t* p = srow_col_at(r, i, len);
    return std::string((const char*)p, (size_t)len);
}
int32_t col_i4(SRow* r, int i) {
    int32_t v;
    // The temporary string lives until the end of this statement, long enough for the copy. The
    // column must hold at least four bytes.
    memcpy(&v, col(r, i).data(), 4);
    return v;
}

TEST_F(Vars, SessionRows) {
    // The cells lie directly behind the record header, so one allocation must have room for all
    // SYS_SESSIONS_COLS of them.
    Record* rec = (Record*)mc_alloc0(curr_mem(), sizeof(Record) + sizeof(LMVar) * SYS_SESSIONS_COLS);
    d.logged_in = 1;
    d.alive = 1;
    d.state = DBC_IDLE;
    d.optimizer_mode = 10;
    struct Case {
        int kind, state, status;
    } cases[] = {{0, DBC_IDLE, 112}, {1, DBC_BUSY, 1114}, {2, 0, 10}};
    // The same record is filled for each case; the checks after the loop read what the last one,
    // kind 2, left in it.
    for (const Case& c : cases) {
        d.state = (uint8_t)c.state;
        make_sessions_record(&d, rec, c.kind);
        EXPECT_EQ(rec_cells(rec)[13].value.i4, c.status) << c.kind;
    }
    LMVar* v = rec_cells(rec);
    EXPECT_EQ(std::string(var_data(&v[34]), v[34].len), "FIRST_ROWS(10)");
    EXPECT_TRUE(var_is_null(&v[14])) << "no transaction: no CURR_TID";
    EXPECT_TRUE(var_is_null(&v[42])) << "no prepared statement: no SQL";
    EXPECT_EQ(std::string(var_data(&v[43]), v[43].len), "NONE");
    EXPECT_TRUE(var_is_null(&v[44]));
    EXPECT_EQ(v[10].len, 0u) << "a session without a connection has no address";
    // A cell can own a buffer outside the record, so the cells are released before the record is
    // freed.
    for (int i = 0; i < SYS_SESSIONS_COLS; i++) ReleaseVar(&v[i]);
    mc_free(rec);
}

// The SQL column: "name:text" of every prepared statement in list order,
// secrets masked, long texts cut, the whole cut once it passes 16,384 bytes.
TEST_F(Vars, SessionRowsShowThePreparedTexts) {
    Record* rec = (Record*)mc_alloc0(curr_mem(), sizeof(Record) + sizeof(LMVar) * SYS_SESSIONS_COLS);
    const std::string t4000(4000, 'x'), t5000(5000, 'y'), secret("ALTER USER U IDENTIFIED BY 'Secret_1'");
    struct Case {
        std::vector<std::pair<const char*, const std::string*>> stmts;
        std::string want;  // "-" for NULL
    } cases[] = {
        {{}, "-"},
        {{{"a", nullptr}, {"B", nullptr}}, "a:PREPARE a AS XB:PREPARE B AS X"},
        // Passwords and keys never show.
        {{{"p", &secret}}, "p:ALTER USER U IDENTIFIED BY '******'"},
        {{{"L", &t5000}}, "L:" + t5000.substr(0, 4096) + "..."},
        {{{"1", &t4000}, {"2", &t4000}, {"3", &t4000}, {"4", &t4000}, {"5", &t4000}, {"6", &t4000}},
         "1:" + t4000 + "2:" + t4000 + "3:" + t4000 + "4:" + t4000 + "5:" + t4000 + "......"},
    };
    // Six texts of 4,000 bytes are each below the 4,096 limit for one text. With its two-byte name
    // prefix each adds 4,002: four make 16,008, the fifth reaches 20,010 and passes 16,384, so the
    // fifth is still shown, dots follow and the sixth is left out.
    for (const Case& c : cases) {
        xlist_init(&d.prepares);
        // Cells and nodes get their full size at once, because the list links and node pointers
        // refer to their elements and a growing vector would move them.
        std::vector<PrepCell> cells(c.stmts.size());
        std::vector<DMLNode> nodes(c.stmts.size());
        std::vector<std::string> texts;
        for (size_t i = 0; i < c.stmts.size(); i++) {
            const char* n = c.stmts[i].first;
            texts.push_back(c.stmts[i].second ? *c.stmts[i].second : std::string("PREPARE ") + n + " AS X");
        }
        // A second loop, since adding to texts can move the strings, and a short string keeps its
        // characters inside itself. Pointers to them hold only once all texts are in.
        for (size_t i = 0; i < c.stmts.size(); i++) {
            nodes[i].name = (char*)c.stmts[i].first;
            nodes[i].text = texts[i].data();
            cells[i].node = &nodes[i];
            xlist_append(&d.prepares, &cells[i].link);
        }
        make_sessions_record(&d, rec, 0);
        LMVar* v = &rec_cells(rec)[42];
        EXPECT_EQ(var_is_null(v) ? std::string("-") : std::string(var_data(v), v->len), c.want) << c.stmts.size();
    }
    for (int i = 0; i < SYS_SESSIONS_COLS; i++) ReleaseVar(&rec_cells(rec)[i]);
    mc_free(rec);
    // The last case's cells are gone by now while d lives on until TearDown, so the list head must
    // not keep pointing at them.
    memset(&d.prepares, 0, sizeof d.prepares);
}

// SHOW CURSORS: one row per cursor of the session, in list order.
TEST_F(Vars, ShowCursorsListsTheSessionsCursors) {
    Cursor a{}, b{};
    a.name = (char*)"C1";
    a.kind = 1;
    a.is_open = 1;
    b.name = (char*)"C2";
    b.kind = 1;
    b.for_update = 1;
    xlist_init(&d.cursors);
    xlist_append(&d.cursors, &a.link);
    xlist_append(&d.cursors, &b.link);
    g_out.clear();
    send_cursors_info(&d);
    auto entry = [](const std::string& n, int type, int mod) {
        return be32((uint32_t)n.size()) + n + be32((uint32_t)type) + be32((uint32_t)mod) + be32(0);
    };
    const std::string head = "A" + be32(4) + entry("CURSOR_NAME", 30, 128) + entry("CURSOR_TYPE", 5, -1) +
                             entry("FOR_UPDATE", 2, -1) + entry("IS_OPENED", 2, -1);
    // A boolean value in a row: length 1, then the letter T or F.
    auto bool_of = [](bool v) { return be32(1) + (v ? "T" : "F"); };
    EXPECT_EQ(g_out, head + "R" + be32(2) + "C1" + be32(4) + be32(1) + bool_of(false) + bool_of(true) + "R" +
                                      be32(2) + "C2" + be32(4) + be32(1) + bool_of(true) + bool_of(false));
    // Both cursors are locals, so the session's list has to forget them before they go out of
    // scope.
    memset(&d.cursors, 0, sizeof d.cursors);
}

TEST_F(Vars, ForbiddenAddressAndTrustListRows) {
    int32_t saved = conn_fail_cnt;
    int64_t saved_time = sys_time;
    conn_fail_cnt = 3;
    sys_time = 1000000;
    // 0x0A000001 is 10.0.0.1. Three failures reach the limit set in conn_fail_cnt above, which
    // makes the address forbidden.
    for (int i = 0; i < 3; i++) cache_add_forbid(0x0A000001);
    XVector<SRow*> rows;
    sys_forbidden_ips_rows_maker(curr_mem(), rows);
    ASSERT_EQ(rows.count, 1);
    EXPECT_EQ(col(rows[0], 1), "10.0.0.1");
    EXPECT_EQ(col_i4(rows[0], 2), 3);
    EXPECT_EQ(col_i4(rows[0], 3), 3);
    EXPECT_EQ(col(rows[0], 7), std::string(1, 1)) << "forbidden now";
    sys_time += 181;
    // A new vector, so its count covers this call alone. The entry is still listed after 181
    // seconds; only its last flag changes.
    XVector<SRow*> later;
    sys_forbidden_ips_rows_maker(curr_mem(), later);
    ASSERT_EQ(later.count, 1);
    EXPECT_EQ(col(later[0], 7), std::string(1, 0)) << "181 s after the last failure";
    conn_fail_cnt = saved;
    sys_time = saved_time;

    const char* text = "trust everydb everyone from anywhere\n"
                       "untrust db1 u1 from 10.0.0.1\n"
                       "trust db2 u2 from 10.0.0.1 to 10.0.0.9\n";
    // A list head must point to itself before the parser can append to it.
    xlist_init(&white_ip_list);
    xlist_init(&black_ip_list);
    ASSERT_EQ(parse_trust_text(text, strlen(text), &white_ip_list, &black_ip_list), TRUST_PARSE_OK);
    XVector<SRow*> tl;
    sys_back_white_list_rows_maker(curr_mem(), tl);
    // The black entry comes first although it is the second line of the text; the white ones
    // follow in file order. An address whose start and end are equal is shown once, the range 0-0
    // as "anywhere", and other ranges with a dash.
    ASSERT_EQ(tl.count, 3);
    EXPECT_EQ(col(tl[0], 1), "blacklist") << "black entries first";
    EXPECT_EQ(col(tl[0], 4), "10.0.0.1");
    EXPECT_EQ(col(tl[1], 4), "anywhere");
    EXPECT_EQ(col(tl[2], 4), "10.0.0.1-10.0.0.9");
    EXPECT_EQ(col(tl[2], 2), "db2");
    // The virtual table scan finds the makers the session layer registered,
    // for the table and its ALL form.
    for (int32_t id : {139, 171}) {
        XVector<SRow*> vt;
        make_vtab_rows(curr_mem(), id, vt);
        EXPECT_EQ(vt.count, 3) << id;
    }
    free_trust_list(&white_ip_list);
    free_trust_list(&black_ip_list);
}

TEST_F(Vars, StatusReportsHideOtherSessionsFromNonAdministrators) {
    // A task thread serving another session, with a statement holding a
    // password.
    DBC other{};
    other.client_charset = &lm_charset_utf8_general_ci;
    other.session_id = 99;
    snprintf(other.user_name, sizeof other.user_name, "BOB");
    Thd fake{};
    fake.thd_type = THD_TASK;
    fake.dbc = &other;
    // Ready before the thread is linked, because from then on a report that walks the thread list
    // may lock it.
    pthread_mutex_init(&fake.mutex, nullptr);
    char sql[] = "ALTER USER bob IDENTIFIED BY 'secret1'";
    fake.sql_text = sql;
    thd_list_link(&fake);
    struct Case {
        int user;
        bool listed;
    } cases[] = {{1, true}, {10, true}, {11, false}};
    // Bits 0 to 22 all set, in place of ALICE's 0x3, so that she counts as an administrator here.
    // SetUp fills the map anew for the next test.
    g_rights[10] = 0x7FFFFF;
    for (const Case& c : cases) {
        d.user_id = c.user;
        g_out.clear();
        send_conn_sql_cmd(&d);
        // The statement spells the name in lower case and d has no user name, so "BOB" can come
        // only from the other session's entry.
        EXPECT_EQ(g_out.find("BOB") != std::string::npos, c.listed) << c.user;
        EXPECT_EQ(g_out.find("secret1"), std::string::npos) << "the password is masked";
    }
    XVector<SRow*> rows;
    // The session user is still BOB's id 11 from the last case. The row is expected all the same,
    // with the password masked.
    sys_thd_session_rows_maker(curr_mem(), rows);
    bool found = false;
    for (int32_t i = 0; i < rows.count; i++)
        if (col_i4(rows[i], 4) == 99) {
            found = true;
            EXPECT_EQ(col(rows[i], 8).find("secret1"), std::string::npos);
        }
    EXPECT_TRUE(found);
    // The thread and its session are locals: they must leave the global list before the mutex is
    // destroyed and the function returns, or later walks would reach dead memory.
    thd_list_unlink(&fake);
    pthread_mutex_destroy(&fake.mutex);
}

}  // namespace
