// Package instances of the procedural interpreter over a fixture package
// (the package catalog's open by id is this file's), the debugger hook over
// a fixture stepping control, and init_type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/routine.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/interp.h"
#include "procedural/proc_env.h"
#include "procedural/trace.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "tests/procedural/pl_asm.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/udt.h"

namespace {

PLPackage pkg;
int32_t opened_db, opened_id;
int init_runs, init_user;
bool init_fails;

}  // namespace

// The package catalog's open by id: the fixture package is id 5.
PLPackage* open_package(int db, int id, LockT) {
    opened_db = db;
    opened_id = id;
    return id == 5 ? &pkg : nullptr;
}

// The debugger's stepping control: counts its calls; throws the trace's
// end when asked to.
namespace {
int hook_calls, hook_last_ip, hook_end_at;
}
void tracer_ctl(DBC*, Executor* ex, Procedure*, int32_t, int32_t ip, int32_t level) {
    hook_calls++;
    hook_last_ip = ip;
    EXPECT_EQ(ex->level, level);
    if (hook_calls == hook_end_at) lm_raise(4, ERR_ABORT);
}

namespace {

int32_t var_addr(int slot, bool sys_db = false) { return (5 << 12) | slot | (sys_db ? 1 << 30 : 0); }
std::string A(int slot) { return std::to_string(var_addr(slot)); }

struct Outcome {
    int32_t code = 0;
    LMVar res{};
};

struct Package : ::testing::Test {
    static void SetUpTestSuite() {
        init_type_system();
        init_proc_env();
    }
    PlAsm init_as, as;
    Procedure init{}, proc{};
    DBC a{}, b{};
    Thd* t = nullptr;

    void SetUp() override {
        t = curr_thd();
        clear_thd_error();
        a.db_id = b.db_id = 3;
        init_runs = 0;
        init_fails = false;
        // $INIT: var 0 := 10, var 1 := a text longer than a cell; then the
        // fixture may make it fail.
        auto probe = +[](SysFuncArgs*, LMVar* r) {
            init_runs++;
            init_user = curr_thd()->user_id;
            SetNull(r);
        };
        auto maybe_fail = +[](SysFuncArgs*, LMVar* r) {
            if (init_fails) lm_raise(3, ERR_DIV_ZERO);
            SetNull(r);
        };
        init_as.set_ptr("probe", (void*)probe);
        init_as.set_ptr("fail", (void*)maybe_fail);
        init = Procedure{};
        init.head.name = (char*)"$INIT";
        init.head.owner_id = 77;
        ASSERT_TRUE(init_as.assemble(".header 0 0\nADJ_SP 0 0\nSYS_CALL ptr:probe 0 5\nPOP\nCONST_I 10\nSTO " + A(0) +
                                         "\nCONST_STR 'a package text'\nSTO_STR " + A(1) +
                                         " 0\nSYS_CALL ptr:fail 0 5\nPOP\nRET_NULL 1\nEND_CODE_SEGMENT\n",
                                     &init))
            << init_as.error;
        pkg = PLPackage{};
        pkg.head.obj_id = 5;
        pkg.var_num = 2;
        pkg.init = &init;
    }
    void TearDown() override {
        free_package_instances(&a);
        free_package_instances(&b);
        t->dbc = nullptr;
        t->user_id = 0;
    }
    Outcome run(DBC* session, const std::string& listing) {
        Outcome o;
        t->dbc = session;
        proc = Procedure{};
        proc.head.name = (char*)"P";
        proc.rights = 2;
        EXPECT_TRUE(as.assemble(listing, &proc)) << as.error;
        try {
            call_user_func(&proc, &o.res, 0);
        } catch (LMEx&) {
            o.code = t->err_code;
        }
        return o;
    }
    int32_t read_var0(DBC* session) {
        Outcome o = run(session, ".header 0 0\nADJ_SP 0 0\nLOAD_VAR " + A(0) + "\nRET 1\n");
        EXPECT_EQ(o.code, 0) << t->err_text;
        return o.res.value.i4;
    }
    PackageState* instance(DBC* d) {
        for (PackageState* e = (PackageState*)d->package_states[5]; e; e = e->next)
            if (e->package_id == 5) return e;
        return nullptr;
    }
};

// Each session has its own instance, made and initialised on its first
// reference and kept between its requests.
TEST_F(Package, EachSessionSeesItsOwnValues) {
    t->user_id = 9;
    Outcome o = run(&a, ".header 0 0\nADJ_SP 0 0\nCONST_I 42\nSTO " + A(0) + "\nCONST_I 0\nRET 1\n");
    ASSERT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(init_runs, 1);
    EXPECT_EQ(init_user, 77) << "$INIT runs under the owner's rights";
    EXPECT_EQ(t->user_id, 9);
    EXPECT_EQ(opened_db, 3);
    EXPECT_EQ(opened_id, 5);
    EXPECT_EQ(read_var0(&b), 10);
    EXPECT_EQ(init_runs, 2);
    EXPECT_EQ(read_var0(&a), 42);
    EXPECT_EQ(read_var0(&b), 10);
    EXPECT_EQ(init_runs, 2);
    // Package values are copies in the package pool, marked as package cells.
    PackageState* e = instance(&a);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->count, 2);
    EXPECT_EQ(std::string(var_data(&e->vars[1]), e->vars[1].len), "a package text");
    ASSERT_NE(e->vars[1].buf, nullptr);
    EXPECT_EQ(mc_owner(e->vars[1].buf), proc_gmem);
    EXPECT_TRUE(e->vars[1].flags2 & 0x01);
    // A value that owns its buffer (a returned 20-byte text) is copied into
    // the pool, not moved; so is one stored through a reference.
    o = run(&a, R"(.header 0 @subs
ADJ_SP 0 0
LCALL @sub 1
STO_STR )" + A(1) + R"( 0
L_REF )" + A(0) + R"(
CONST_I 7
STO 0
POP
CONST_I 0
RET 1
END_CODE_SEGMENT
subs:
.words 1 0 @sub
sub:
.header 0 0
ADJ_SP 0 0
CONST_STR '01234567890123456789'
RET 1
END_CODE_SEGMENT
)");
    ASSERT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(std::string(var_data(&e->vars[1]), e->vars[1].len), "01234567890123456789");
    EXPECT_EQ(mc_owner(e->vars[1].buf), proc_gmem);
    EXPECT_EQ(read_var0(&a), 7);
    EXPECT_EQ(t->pl_exec.level, 0);
    EXPECT_EQ(t->pl_exec.sp, 0);
}

// A failing $INIT fails the reference that ran it and leaves the instance
// with what it assigned before the error; it is not run again.
TEST_F(Package, AFailingInitRunsOnce) {
    init_fails = true;
    Outcome o = run(&a, ".header 0 0\nADJ_SP 0 0\nLOAD_VAR " + A(0) + "\nRET 1\n");
    EXPECT_EQ(o.code, 19005);
    EXPECT_NE(instance(&a), nullptr);
    EXPECT_EQ(t->pl_exec.level, 0);
    EXPECT_EQ(t->pl_exec.sp, 0);
    init_fails = false;
    EXPECT_EQ(read_var0(&a), 10);
    EXPECT_EQ(init_runs, 1);
    // A handler of the referencing block does not see the error: it leaves
    // the invocation (the package cannot be used).
    free_package_instances(&a);
    init_fails = true;
    o = run(&a, ".header @ex 0\nADJ_SP 0 0\nLOAD_VAR " + A(0) + "\nRET 1\nEND_CODE_SEGMENT\nex:\n.extab -1 @h\nh:\n"
                "CONST_I 5\nRET 1\n");
    EXPECT_EQ(o.code, 19005);
}

// An instance made before the package gained variables is replaced, never
// read past; a package that cannot be opened gives 787; a system-database
// package opens in database 1; a run without a session has no package state.
TEST_F(Package, StaleMissingAndSystemPackages) {
    EXPECT_EQ(read_var0(&a), 10);
    pkg.var_num = 3;
    Outcome o = run(&a, ".header 0 0\nADJ_SP 0 0\nCONST_I 8\nSTO " + A(2) + "\nLOAD_VAR " + A(2) + "\nRET 1\n");
    ASSERT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(o.res.value.i4, 8);
    EXPECT_EQ(init_runs, 2);
    ASSERT_NE(instance(&a), nullptr);
    EXPECT_EQ(instance(&a)->count, 3);
    EXPECT_EQ(instance(&a)->next, nullptr) << "the old instance is gone";

    o = run(&a, ".header 0 0\nADJ_SP 0 0\nLOAD_VAR " + std::to_string((6 << 12) | 1) + "\nRET 1\n");
    EXPECT_EQ(o.code, 8010);
    EXPECT_EQ(t->pl_exec.level, 0);

    o = run(&a, ".header 0 0\nADJ_SP 0 0\nLOAD_VAR " + std::to_string(var_addr(0, true)) + "\nRET 1\n");
    ASSERT_EQ(o.code, 0) << t->err_text;
    EXPECT_EQ(opened_db, 1);
    EXPECT_EQ(opened_id, 5);
    EXPECT_EQ(init_runs, 3) << "an instance of its own";

    o = run(nullptr, ".header 0 0\nADJ_SP 0 0\nLOAD_VAR " + A(0) + "\nRET 1\n");
    EXPECT_EQ(o.code, 19067);
}

// The debugger hook runs before every instruction while the session's
// tracer traces this very session, and whatever it throws ends the run.
TEST_F(Package, DebuggerHook) {
    Tracer tr{};
    DBC other{};
    a.tracer = &tr;
    tr.traced = &other;  // the tracer of a debugging session: no hook
    hook_calls = 0;
    hook_end_at = 0;
    const std::string body = ".header 0 0\nADJ_SP 0 0\nCONST_I 1\nCONST_I 2\nADD_I\nRET 1\n";
    Outcome o = run(&a, body);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(hook_calls, 0);
    tr.traced = &a;
    o = run(&a, body);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.res.value.i4, 3);
    EXPECT_EQ(hook_calls, 5);
    EXPECT_EQ(hook_last_ip, 10 + 1);  // RET at index 10, passed as index + 1
    hook_calls = 0;
    hook_end_at = 3;
    t->user_id = 4;
    o = run(&a, body);
    EXPECT_EQ(o.code, 19001);
    EXPECT_EQ(t->user_id, 4);
    EXPECT_EQ(t->pl_exec.level, 0);
    EXPECT_EQ(t->pl_exec.sp, 0);
    a.tracer = nullptr;
}

TEST(InitType, EmbeddedTypeDescriptions) {
    init_type_system();
    init_proc_env();
    int32_t words[] = {1003, 2, 5, 30, 5 | 0x8000, 1005, 1008, 10005, 999999};
    int32_t i = 0;
    TType* rec = init_type(words, i);
    EXPECT_EQ(i, 4);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type_id, 1003);
    TRecord* r = (TRecord*)rec;
    ASSERT_EQ(r->field_num, 2);
    EXPECT_EQ(r->fields[0].type->type_id, 5);
    EXPECT_EQ(r->fields[1].type->type_id, 30);
    EXPECT_EQ(mc_owner(rec), proc_gmem);
    TType* ty = init_type(words, i);
    ASSERT_NE(ty, nullptr);
    EXPECT_EQ(ty->type_id, 5);  // bit 15 ignored
    EXPECT_EQ(init_type(words, i), nullptr);  // 1005: no type
    EXPECT_NE(init_type(words, i), nullptr);  // REF CURSOR
    EXPECT_EQ(init_type(words, i), get_type((TypeID)10005));  // the array type, when registered
    EXPECT_EQ(init_type(words, i), nullptr);  // no user-defined type of that id
    EXPECT_EQ(i, 9);
}

}  // namespace
