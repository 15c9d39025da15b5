// Session variables through their built-ins, over a session record: names
// ignore case, unknown names, NULL values, long texts kept whole in the
// session's memory and reused buffers, kinds replacing each other, CLR_VARS,
// and no session at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/memctx.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "types/core/lmvar.h"
#include "types/string/str_sess.h"

namespace {

// Tests describe arguments as Arg values, call() turns them into cells, runs the handler and
// renders its result as text, and the fixture supplies the session record the handlers work on.
// Variables live in that record between calls, so the order of calls within a test matters.
struct Arg {
    enum Kind { NUL, TEXT, INT, DBL } kind;
    std::string s;
    int64_t i = 0;
    double d = 0;
};
Arg T(const std::string& s) { return {Arg::TEXT, s}; }
Arg I(int64_t i) { return {Arg::INT, "", i}; }
Arg D(double d) { return {Arg::DBL, "", 0, d}; }
const Arg N{Arg::NUL};

// Runs a handler; the result as text: TRUE, FALSE, NULL, 'text', or a number.
std::string call(SysFunc fn, std::vector<Arg> args, char kind) {
    // The spare cell keeps data() pointing at real storage when there are no arguments, as with
    // clr_sess_vars.
    std::vector<LMVar> cells(args.size() + 1);
    for (size_t i = 0; i < args.size(); i++) {
        LMVar* c = &cells[i];
        // A NUL argument matches none of the branches below, so the zeroed cell itself stands for
        // NULL.
        memset(c, 0, sizeof *c);
        // The cell is given a pointer into args, which is held by value and so lives until call()
        // returns.
        if (args[i].kind == Arg::TEXT) SetRef(c, args[i].s.data(), (uint32_t)args[i].s.size());
        if (args[i].kind == Arg::INT) set_i4(c, (int32_t)args[i].i);
        if (args[i].kind == Arg::DBL) set_r8(c, args[i].d);
    }
    SysFuncArgs a{(int32_t)args.size(), nullptr, cells.data()};
    LMVar r{};
    fn(&a, &r);
    // Tested before kind, so NULL reads the same for every getter; text is quoted, which keeps the
    // string 'NULL' distinct from it.
    if (var_is_null(&r)) return "NULL";
    switch (kind) {
        case 'b': return r.value.u8 ? "TRUE" : "FALSE";
        case 's': return "'" + std::string(var_data(&r), r.len) + "'";
        case 'i': return std::to_string(r.value.i4);
        // std::to_string prints six decimals, hence 2.5 is expected as "2.500000".
        case 'd': return std::to_string(r.value.r8);
    }
    return "?";
}

struct SessVars : ::testing::Test {
    DBC dbc{};
    // Each test gets a new fixture object with a zeroed record and its own memory context, so no
    // variable carries over from another test.
    void SetUp() override {
        dbc.mem = create_bin_mem(g_mem, 64u << 10, false, 0);
        curr_thd()->dbc = &dbc;
    }
    void TearDown() override {
        // The thread outlives the fixture, so it must let go of the record before the record's
        // memory is freed.
        curr_thd()->dbc = nullptr;
        clr_bin_mem_context(dbc.mem);
        mc_free(dbc.mem);
    }
};

TEST_F(SessVars, SettersAndGettersInOrder) {
    const std::string nine = "123456789";
    const std::string longer(300, 'x');
    struct Step {
        const char* what;
        SysFunc fn;
        std::vector<Arg> args;
        char kind;
        std::string want;
    } steps[] = {
        {"set int", set_ivar, {T("a"), I(5)}, 'b', "TRUE"},
        {"name ignores case", get_ivar, {T("A")}, 'i', "5"},
        {"unknown text is empty", get_svar, {T("never_set")}, 's', "''"},
        {"unknown int is NULL", get_ivar, {T("never_set")}, 'i', "NULL"},
        {"empty name", set_svar, {T(""), T("x")}, 'b', "FALSE"},
        {"NULL name", set_svar, {N, T("x")}, 'b', "FALSE"},
        {"NULL value", set_ivar, {T("a"), N}, 'b', "TRUE"},
        {"NULL read back", get_ivar, {T("a")}, 'i', "NULL"},
        {"9-byte text", set_svar, {T("s"), T(nine)}, 'b', "TRUE"},
        {"9-byte text whole", get_svar, {T("S")}, 's', "'" + nine + "'"},
        {"longer text reuses and grows", set_svar, {T("s"), T(longer)}, 'b', "TRUE"},
        {"longer text whole", get_svar, {T("s")}, 's', "'" + longer + "'"},
        {"short text inline", set_svar, {T("s"), T("ab")}, 'b', "TRUE"},
        {"short text back", get_svar, {T("s")}, 's', "'ab'"},
        {"double", set_dvar, {T("d"), D(2.5)}, 'b', "TRUE"},
        {"double back", get_dvar, {T("d")}, 'd', "2.500000"},
        {"another kind replaces", set_ivar, {T("d"), I(7)}, 'b', "TRUE"},
        {"replaced value", get_ivar, {T("d")}, 'i', "7"},
        {"clear", clr_sess_vars, {}, 'b', "TRUE"},
        {"cleared text", get_svar, {T("s")}, 's', "''"},
        {"cleared int", get_ivar, {T("d")}, 'i', "NULL"},
    };
    // The steps share one record and build on each other: "a" is set to 5, read back as "A", then
    // overwritten with NULL. Moving a step can change later answers.
    for (const Step& s : steps) EXPECT_EQ(s.want, call(s.fn, s.args, s.kind)) << s.what;
}

TEST_F(SessVars, NoSession) {
    // Detaches the record SetUp attached. TearDown frees through the fixture's own dbc member, so
    // the memory is still released.
    curr_thd()->dbc = nullptr;
    EXPECT_EQ("FALSE", call(set_ivar, {T("a"), I(1)}, 'b'));
    EXPECT_EQ("NULL", call(get_ivar, {T("a")}, 'i'));
    EXPECT_EQ("''", call(get_svar, {T("a")}, 's'));
    EXPECT_EQ("TRUE", call(clr_sess_vars, {}, 'b'));
}

}  // namespace
