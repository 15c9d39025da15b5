// The procedural interpreter's calls, rights and transaction brackets on a
// bootstrapped database: the server is booted inside this process (as its
// executable does, in the foreground, on a new database of its own), and
// each case runs assembled images on one of its task threads, with a
// connectionless session, the real lock manager, privilege checks and
// transactions. The process ends without the server's shutdown.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler.h"
#include "procedural/compiler/comp_int.h"
#include "procedural/interpreter/interp.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/pl_objects.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "types/core/udt.h"
#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "sql/auth_chk.h"
#include "sql/dispatch.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "charset/charset.h"
#include "tests/procedural/pl_asm.h"
#include "tests/support/inproc_server.h"
#include "tests/support/test_files.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

std::string setup_error;


// Images of this file: each its own assembler storage.
struct Image {
    PlAsm as;
    Procedure proc{};
    bool make(const std::string& listing, int32_t obj_id, int32_t owner, int32_t rights) {
        proc = Procedure{};
        proc.head.name = (char*)"P";
        proc.head.db_id = 1;
        proc.head.obj_id = obj_id;
        proc.head.schema_id = 1;
        proc.head.owner_id = owner;
        proc.rights = rights;
        return as.assemble(listing, &proc);
    }
};

// The probes the images call: each appends the current user (or the
// function flag) to a list the test reads.
int32_t users[8], n_users;
void who(SysFuncArgs*, LMVar* r) {
    if (n_users < 8) users[n_users++] = curr_thd()->user_id;
    SetNull(r);
}
int32_t flags[8], n_flags;
TransCtl* trans_seen[8];
bool insert_ok[8];
int32_t insert_code[8];
void fn_flag(SysFuncArgs*, LMVar* r) {
    if (n_flags < 8) {
        trans_seen[n_flags] = curr_trans();
        flags[n_flags++] = curr_thd()->pl_func;
    }
    SetNull(r);
}
int n_inserts;
void insert_row(SysFuncArgs*, LMVar* r) {
    bool ok = exec_sql("INSERT INTO PL_AT VALUES(1)", 0);
    if (n_inserts < 8) {
        insert_code[n_inserts] = ok ? 0 : curr_thd()->err_code;
        insert_ok[n_inserts++] = ok;
    }
    if (!ok) clear_thd_error();
    SetNull(r);
}

// The outcome of one call_user_func on the task thread.
struct Out {
    int32_t code = 0;
    int32_t user_after = 0, schema_after = 0;
    LMVar res{};
};

class InterpDb : public testing::Test {
  protected:
    static bool up;
    static int32_t plain_user;  // a user without rights on the test's routines (GUEST)

    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("pl_interp_db_", "", nullptr));
        up = true;
        // A table for the autonomous transaction and an ordinary user.
        ASSERT_TRUE(on_server([] {
            bind_thd_db(1);
            curr_thd()->schema_id = 1;
            curr_thd()->user_id = SYSDBA_ID;
            DBC* d = new_null_dbc(curr_mem());
            d->db_id = 1;
            curr_thd()->dbc = d;
            for (const char* sql : {"CREATE TABLE PL_AT (A INT)"}) {
                tx_model->begin_trans(false);
                if (!exec_sql(sql, 0)) setup_error += std::string(sql) + ": " + curr_thd()->err_text + "; ";
                clear_thd_error();
                if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
            }
            plain_user = GUEST_ID;
            curr_thd()->dbc = nullptr;
            free_null_dbc(d);
        }));
    }

    // Runs proc on a task thread as user (in its schema 1) with a session of
    // its own, inside a transaction committed afterwards.
    static Out call(Procedure* proc, int32_t user) {
        Out o;
        bool done = on_server([&] {
            Thd* t = curr_thd();
            bind_thd_db(1);
            DBC* saved = t->dbc;
            DBC* d = new_null_dbc(curr_mem());
            d->db_id = 1;
            t->dbc = d;
            t->user_id = user;
            t->schema_id = 1;
            tx_model->begin_trans(false);
            try {
                call_user_func(proc, &o.res, 0);
            } catch (LMEx&) {
                o.code = t->err_code;
                clear_thd_error();
            }
            o.user_after = t->user_id;
            o.schema_after = t->schema_id;
            if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
            t->dbc = saved;
            free_null_dbc(d);
        });
        EXPECT_TRUE(done) << "the call did not end within 120 s";
        return o;
    }

    void SetUp() override {
        ASSERT_TRUE(up);
        ASSERT_EQ(setup_error, "");
        n_users = n_flags = n_inserts = 0;
    }
};
bool InterpDb::up = false;
int32_t InterpDb::plain_user = 0;

// CALL switches to the callee's owner under definer's rights and not under
// current user's rights; the caller's user comes back at the return. The
// execute privilege is checked: a user without it gets 168, with its user
// and schema as they were.
TEST_F(InterpDb, CallRightsAndPrivilege) {
    ASSERT_GT(plain_user, 1);
    for (int32_t rights : {1, 2}) {
        Image callee, caller;
        caller.as.set_ptr("callee", &callee.proc);
        callee.as.set_ptr("who", (void*)who);
        ASSERT_TRUE(callee.make(".header 0 0\nADJ_SP 0 0\nSYS_CALL ptr:who 0 5\nPOP\nCONST_I 1\nRET 1\n", 700001,
                                plain_user, rights));
        caller.as.set_ptr("who", (void*)who);
        ASSERT_TRUE(caller.make(".header 0 0\nADJ_SP 0 0\nCALL ptr:callee\nPOP\nSYS_CALL ptr:who 0 5\nPOP\n"
                                "CONST_I 2\nRET 1\n",
                                700002, SYSDBA_ID, 2));
        n_users = 0;
        Out o = call(&caller.proc, SYSDBA_ID);
        ASSERT_EQ(o.code, 0) << "rights " << rights;
        EXPECT_EQ(o.res.value.i4, 2);
        ASSERT_EQ(n_users, 2);
        EXPECT_EQ(users[0], rights == 1 ? plain_user : SYSDBA_ID) << "rights " << rights;
        EXPECT_EQ(users[1], SYSDBA_ID);
        EXPECT_EQ(o.user_after, SYSDBA_ID);
    }
    // The plain user may not execute a routine SYSDBA owns.
    Image callee, caller;
    callee.as.set_ptr("who", (void*)who);
    ASSERT_TRUE(callee.make(".header 0 0\nADJ_SP 0 0\nSYS_CALL ptr:who 0 5\nPOP\nCONST_I 1\nRET 1\n", 700003,
                            SYSDBA_ID, 1));
    caller.as.set_ptr("callee", &callee.proc);
    ASSERT_TRUE(caller.make(".header @ex 0\nADJ_SP 0 0\nCALL ptr:callee\nRET 1\nEND_CODE_SEGMENT\nex:\n.extab -1 @h\n"
                            "h:\nCONST_I 9\nRET 1\n",
                            700004, plain_user, 2));
    n_users = 0;
    Out o = call(&caller.proc, plain_user);
    EXPECT_NE(o.code, 0) << "no handler sees the refusal";
    EXPECT_EQ(n_users, 0);
    EXPECT_EQ(o.user_after, plain_user);
    EXPECT_EQ(o.schema_after, 1);
    const ErrInfo* e = get_err_info(ERR_NO_AUTH);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(o.code, e->code);
}

// A requirement of the routine that its owner does not pass gives 168 at
// entry, with the caller's user and schema restored; the same for a
// package member whose package's requirement fails, and a member whose
// package passes runs under the member's owner.
TEST_F(InterpDb, RequirementsOfRoutinesAndPackages) {
    const ErrInfo* no_auth = get_err_info(ERR_NO_AUTH);
    // Reading a system table is SYSDBA's alone.
    AuthChk need{};
    need.kind = 0;
    need.obj_id = 1;  // the first system table
    need.obj_type = 5;
    List cell{};
    cell.datum.ptr = &need;
    Image p;
    p.as.set_ptr("who", (void*)who);
    ASSERT_TRUE(p.make(".header 0 0\nADJ_SP 0 0\nSYS_CALL ptr:who 0 5\nPOP\nCONST_I 1\nRET 1\n", 700010, plain_user, 1));
    p.proc.auth_chks = &cell;
    Out o = call(&p.proc, SYSDBA_ID);
    EXPECT_EQ(o.code, no_auth->code);
    EXPECT_EQ(n_users, 0);
    EXPECT_EQ(o.user_after, SYSDBA_ID);
    EXPECT_EQ(o.schema_after, 1);
    // The same routine owned by SYSDBA passes.
    p.proc.head.owner_id = SYSDBA_ID;
    o = call(&p.proc, plain_user);
    EXPECT_EQ(o.code, 0);
    ASSERT_EQ(n_users, 1);
    EXPECT_EQ(users[0], SYSDBA_ID);
    EXPECT_EQ(o.user_after, plain_user);

    // PACK_CALL: the package's requirements are checked after the switch
    // to the member's owner.
    PLPackage pk{};
    pk.head.db_id = 1;
    pk.head.obj_id = 700020;
    pk.head.schema_id = 1;
    pk.head.owner_id = plain_user;
    pk.head.name = (char*)"PKG";
    Image member, caller;
    member.as.set_ptr("who", (void*)who);
    ASSERT_TRUE(member.make(".header 0 0\nADJ_SP 0 0\nSYS_CALL ptr:who 0 5\nPOP\nCONST_I 1\nRET 1\n", 1, plain_user, 1));
    member.proc.package = &pk;
    caller.as.set_ptr("member", &member.proc);
    caller.as.set_ptr("who", (void*)who);
    ASSERT_TRUE(caller.make(".header 0 0\nADJ_SP 0 0\nPACK_CALL ptr:member\nPOP\nSYS_CALL ptr:who 0 5\nPOP\n"
                            "CONST_I 3\nRET 1\n",
                            700021, SYSDBA_ID, 2));
    n_users = 0;
    o = call(&caller.proc, SYSDBA_ID);
    ASSERT_EQ(o.code, 0) << o.code;
    ASSERT_EQ(n_users, 2);
    EXPECT_EQ(users[0], plain_user);
    EXPECT_EQ(users[1], SYSDBA_ID);
    pk.auth_chks = &cell;
    n_users = 0;
    o = call(&caller.proc, SYSDBA_ID);
    EXPECT_EQ(o.code, no_auth->code);
    EXPECT_EQ(n_users, 0);
    EXPECT_EQ(o.user_after, SYSDBA_ID);
    // An invalid member is refused before anything runs.
    pk.auth_chks = nullptr;
    member.proc.valid = 0;
    o = call(&caller.proc, SYSDBA_ID);
    EXPECT_EQ(o.code, get_err_info(793)->code);
}

// An INSERT inside a function is refused (984); ATRAN_BEGIN clears the
// function flag and runs an autonomous transaction, in which the INSERT goes
// through; ATRAN_POP puts the flag and the outer transaction back, and the
// INSERT is refused again.
TEST_F(InterpDb, AutonomousTransactionInsideAFunction) {
    Image f;
    f.as.set_ptr("flag", (void*)fn_flag);
    f.as.set_ptr("ins", (void*)insert_row);
    ASSERT_TRUE(f.make(".header 0 0\nADJ_SP 0 0\nSYS_CALL ptr:flag 0 5\nPOP\nSYS_CALL ptr:ins 0 5\nPOP\n"
                       "ATRAN_BEGIN\nSYS_CALL ptr:flag 0 5\nPOP\nSYS_CALL ptr:ins 0 5\nPOP\nTRANS_COMMIT\nATRAN_POP\n"
                       "SYS_CALL ptr:flag 0 5\nPOP\nSYS_CALL ptr:ins 0 5\nPOP\nCONST_I 4\nRET 1\n",
                       700030, SYSDBA_ID, 2));
    f.proc.ret_type = get_sys_type(TYPE_I4);
    Out o = call(&f.proc, SYSDBA_ID);
    ASSERT_EQ(o.code, 0) << o.code;
    EXPECT_EQ(o.res.value.i4, 4);
    ASSERT_EQ(n_flags, 3);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 1);
    EXPECT_NE(trans_seen[1], trans_seen[0]) << "an autonomous transaction of its own";
    EXPECT_EQ(trans_seen[2], trans_seen[0]);
    ASSERT_EQ(n_inserts, 3);
    EXPECT_FALSE(insert_ok[0]) << "a function may not modify data";
    EXPECT_EQ(insert_code[0], get_err_info(984)->code);
    EXPECT_TRUE(insert_ok[1]) << "its autonomous block may";
    EXPECT_FALSE(insert_ok[2]) << "and after the block it may not again";
    EXPECT_EQ(insert_code[2], get_err_info(984)->code);
}

// What the compiler emits for cursors, on the booted database (a cursor's
// SELECT is analysed against the catalog): the opcodes of the body in order
// (operands after the name), and the collected error codes.
struct CursorCode {
    std::string ops;
    std::string errors;
};

CursorCode compile_cursor_block(const char* text) {
    CursorCode out;
    bool done = on_server([&] {
        Thd* t = curr_thd();
        bind_thd_db(1);
        DBC* saved = t->dbc;
        DBC* d = new_null_dbc(curr_mem());
        d->db_id = 1;
        t->dbc = d;
        t->user_id = SYSDBA_ID;
        t->schema_id = 1;
        tx_model->begin_trans(false);
        clear_thd_error();
        Compiler comp;
        try {
            List* stmts = parse_str(text, false, 0);
            compile(curr_mem(), (ProcDef*)stmts->datum.ptr, text, nullptr, &comp);
            for (int32_t i = 2; i < comp.code_len;) {
                const PlOpInfo* info = pl_op_info(comp.code[i]);
                if (!info || info->words <= 0) break;
                out.ops += std::string(out.ops.empty() ? "" : "; ") + info->name;
                for (int k = 1; k < info->words; k++) out.ops += " " + std::to_string(comp.code[i + k]);
                i += info->words;
            }
        } catch (LMEx& e) {
            out.errors = "thrown " + std::to_string(e.idx);
        }
        for (ParseError* e = (ParseError*)t->parse_errors; e; e = e->next)
            out.errors += (out.errors.empty() ? "" : " ") + std::to_string(e->code);
        clear_thd_error();
        // Ended, not only undone, so that no lock of the compile stays
        // with the task thread.
        if (TransCtl* c = curr_trans()) tx_model->abort_trans(c);
        t->dbc = saved;
        free_null_dbc(d);
    });
    EXPECT_TRUE(done);
    return out;
}

bool has(const std::string& ops, const std::string& part) { return ops.find(part) != std::string::npos; }

// OPEN with one argument of two: the argument as a constant of the formal's
// type, the default, then the binds (the two formals) with their type ids,
// and CONST_CURSOR counting them. FETCH into two scalars: one CURSOR_NEXT,
// then one FETCH per target; into one scalar the same with column 0.
TEST_F(InterpDb, CursorOpenAndFetchCode) {
    CursorCode c = compile_cursor_block(
        "DECLARE x INT; y INT; CURSOR c(lo INT, hi INT DEFAULT 5) IS "
        "SELECT A, A FROM PL_AT WHERE A BETWEEN lo AND hi; BEGIN OPEN c(1); FETCH c INTO x, y; FETCH c INTO x; END;");
    ASSERT_EQ(c.errors, "");
    // x 0, y 1, c 2, lo 3, hi 4.
    EXPECT_TRUE(has(c.ops, "CONST_I 1; STO 3; CONST_I 5; STO 4; LOAD_VAR 3; CONST_I 5; LOAD_VAR 4; CONST_I 5; CONST_CURSOR"))
        << c.ops;
    size_t open = c.ops.find("CONST_CURSOR");
    ASSERT_NE(open, std::string::npos);
    std::string rest = c.ops.substr(open);
    // CONST_CURSOR name text 2 2, then the fetches.
    EXPECT_TRUE(has(rest, " 2 2; CURSOR_NEXT 2; LOAD_VAR 2; FETCH 0 5 -1; STO 0; LOAD_VAR 2; FETCH 1 5 -1; STO 1; "
                          "CURSOR_NEXT 2; LOAD_VAR 2; FETCH 0 5 -1; STO 0"))
        << c.ops;
}

// The compile errors of cursor statements, each in a block of its own (by
// the code the client sees; the error's index in the comment).
TEST_F(InterpDb, CursorCompileErrors) {
    struct Case {
        const char* block;
        const char* errors;
    } cases[] = {
        {"DECLARE CURSOR c IS SELECT A FROM PL_AT; x INT; BEGIN FETCH c; END;", "10062"},  // 683
        {"DECLARE x INT; BEGIN CLOSE x; END;", "19156"},  // 684
        {"DECLARE CURSOR c IS SELECT A, A FROM PL_AT; x INT; BEGIN FETCH c INTO x, x, x; END;", "16028"},  // 686
        {"DECLARE CURSOR c IS SELECT A FROM PL_AT; BEGIN OPEN c FOR SELECT A FROM PL_AT; END;", "19159"},  // 696
        {"DECLARE TYPE rc IS REF CURSOR; c rc; BEGIN OPEN c; END;", "19160"},  // 699
        {"DECLARE TYPE rc IS REF CURSOR; c rc; n INT := 1; BEGIN OPEN c FOR n; END;", "17061"},  // 698
        {"DECLARE CURSOR c(k INT) IS SELECT A FROM PL_AT WHERE A = k; BEGIN OPEN c; END;", "10023"},  // 537
        {"DECLARE CURSOR c(k INT) IS SELECT A FROM PL_AT WHERE A = k; BEGIN OPEN c(1, 2); END;", "10023"},  // 537
        {"DECLARE CURSOR c IS SELECT A FROM PL_AT; CURSOR c IS SELECT A FROM PL_AT; BEGIN NULL; END;", "19173"},  // 751
        {"DECLARE CURSOR c IS SELECT A FROM PL_AT; BEGIN FOR r IN c LOOP NULL; END LOOP; END;", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(compile_cursor_block(k.block).errors, k.errors) << k.block;
}

// A cursor's row type against a record: the same count and every column
// converting to its field.
TEST_F(InterpDb, CheckCursorType) {
    auto rec = [](std::initializer_list<TypeID> types) {
        TRecord* r = (TRecord*)mc_alloc0(curr_mem(), sizeof(TRecord));
        r->field_num = (int32_t)types.size();
        r->fields = (TField*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TField) * types.size()));
        int i = 0;
        for (TypeID t : types) {
            r->fields[i].type = get_type(t);
            r->fields[i++].typmod = -1;
        }
        return r;
    };
    EXPECT_TRUE(check_cursor_type(rec({TYPE_I4, TYPE_CHAR}), rec({TYPE_I8, TYPE_CHAR})));
    EXPECT_FALSE(check_cursor_type(rec({TYPE_I4, TYPE_CHAR}), rec({TYPE_I4})));
    EXPECT_FALSE(check_cursor_type(nullptr, rec({TYPE_I4})));
}

// A call by name: arguments converted to the formals' types, the function's
// value, and the refusals (no routine, another count, a value that does not
// convert, no EXECUTE), each leaving the operand stack as it was; a body
// that fails answers false with its error recorded.
TEST_F(InterpDb, CallByName) {
    struct Arg {
        int32_t type;
        const char* text;  // CHAR text, or the INTEGER in decimal
    };
    struct Case {
        const char* name;
        int32_t user;
        std::vector<Arg> args;
        int32_t raised;      // error index raised, 0 none
        bool done;           // the result when nothing is raised
        const char* result;  // the function's value; null: NULL or a procedure
    };
    const Case cases[] = {
        {"DX_CAT", SYSDBA_ID, {{TYPE_CHAR, "x"}, {TYPE_I4, "5"}}, 0, true, "x/5"},
        // INTEGER for the VARCHAR formal and text for the INTEGER one.
        {"DX_CAT", SYSDBA_ID, {{TYPE_I4, "7"}, {TYPE_CHAR, "9"}}, 0, true, "7/9"},
        {"DX_CAT", SYSDBA_ID, {{TYPE_CHAR, "x"}}, 532, false, nullptr},
        {"DX_CAT", SYSDBA_ID, {{TYPE_CHAR, "x"}, {TYPE_CHAR, "abc"}}, 1027, false, nullptr},
        {"DX_NOPE", SYSDBA_ID, {}, 1084, false, nullptr},
        {"DX_CAT", GUEST_ID, {{TYPE_CHAR, "x"}, {TYPE_I4, "5"}}, ERR_NO_AUTH, false, nullptr},
        {"DX_DIV", SYSDBA_ID, {{TYPE_I4, "0"}}, 0, false, nullptr},
        {"DX_DIV", SYSDBA_ID, {{TYPE_I4, "2"}}, 0, true, nullptr},
    };
    std::string failures;
    bool done = on_server([&] {
        Thd* t = curr_thd();
        bind_thd_db(1);
        DBC* saved = t->dbc;
        DBC* d = new_null_dbc(curr_mem());
        d->db_id = 1;
        t->dbc = d;
        t->user_id = SYSDBA_ID;
        t->schema_id = 1;
        for (const char* sql : {"CREATE FUNCTION DX_CAT(A VARCHAR, B INTEGER) RETURN VARCHAR AS BEGIN "
                                "RETURN A || '/' || B; END;",
                                "CREATE PROCEDURE DX_DIV(A INTEGER) AS N INTEGER; BEGIN N := 10 / A; END;"}) {
            tx_model->begin_trans(false);
            if (!exec_sql(sql, 0)) failures += std::string(sql) + ": " + t->err_text + "\n";
            clear_thd_error();
            if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
        }
        for (const Case& k : cases) {
            t->user_id = k.user;
            tx_model->begin_trans(false);
            std::vector<LMVar> args(2 * k.args.size() + 1);
            for (size_t i = 0; i < k.args.size(); i++) {
                LMVar* v = &args[2 * i];
                if (k.args[i].type == TYPE_I4) {
                    v->flags = VAR_NOT_NULL;
                    v->len = 4;
                    v->value.i4 = atoi(k.args[i].text);
                } else {
                    SetRef(v, k.args[i].text, (uint32_t)strlen(k.args[i].text));
                }
                args[2 * i + 1].flags = VAR_NOT_NULL;
                args[2 * i + 1].len = 4;
                args[2 * i + 1].value.i4 = k.args[i].type;
            }
            int32_t sp = pl_executor(t)->sp;
            LMVar res{};
            int32_t raised = 0;
            bool ok = false;
            clear_thd_error();
            try {
                ok = dyna_exec((char*)k.name, args.data(), (int)k.args.size(), &res);
            } catch (LMEx&) {
                raised = t->err_index;
            }
            std::string bad;
            if (raised != k.raised) bad += "raised " + std::to_string(raised) + "; ";
            if (!raised && ok != k.done) bad += std::string("done ") + (ok ? "true" : "false") + "; ";
            if (!ok && !raised && t->err_code == 0) bad += "a failure without its error; ";
            std::string got = var_is_null(&res) ? "" : std::string(var_data(&res), res.len);
            if (ok && k.result && got != k.result) bad += "result " + got + "; ";
            if (pl_executor(t)->sp != sp) bad += "operand stack moved; ";
            if (!bad.empty()) failures += std::string(k.name) + " user " + std::to_string(k.user) + ": " + bad + "\n";
            ReleaseVar(&res);
            clear_thd_error();
            if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
        }
        t->user_id = SYSDBA_ID;
        t->dbc = saved;
        free_null_dbc(d);
    });
    ASSERT_TRUE(done) << "the calls did not end within 120 s";
    EXPECT_EQ(failures, "");
}

// A stored column's type whose method body no longer compiles is built from
// its attributes alone in the caller's memory, which it goes with: loading
// it again and again costs the catalogue's memory nothing. A thread without
// a control block gets no type rather than a crash.
TEST_F(InterpDb, ABrokenColumnTypesLayoutGoesWithItsCallersMemory) {
    std::string failures;
    int64_t grown = -1;
    bool done = on_server([&] {
        Thd* t = curr_thd();
        bind_thd_db(1);
        DBC* saved = t->dbc;
        DBC* d = new_null_dbc(curr_mem());
        d->db_id = 1;
        t->dbc = d;
        t->user_id = SYSDBA_ID;
        t->schema_id = 1;
        for (const char* sql :
             {"CREATE TABLE PL_LX (A INT)", "CREATE TYPE PL_LT AS OBJECT (N INTEGER, MEMBER FUNCTION F RETURN INTEGER)",
              "CREATE TYPE BODY PL_LT AS MEMBER FUNCTION F RETURN INTEGER AS C INTEGER; "
              "BEGIN SELECT COUNT(*) INTO C FROM PL_LX; RETURN C + N; END; END;",
              "DROP TABLE PL_LX CASCADE"}) {
            tx_model->begin_trans(false);
            if (!exec_sql(sql, 0)) failures += std::string(sql) + ": " + t->err_text + "; ";
            clear_thd_error();
            if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
        }
        tx_model->begin_trans(false);
        auto layout_once = [&] {
            MemCtx* m = create_link_mem(curr_mem(), false);
            TType* ty = udt_column_type(1, "SYSDBA.PL_LT", m);
            bool ok = ty && ty->type_id == TYPE_OBJECT && ((TObject*)ty)->attr_num == 1;
            m->clear(m);
            mc_free(m);
            return ok;
        };
        for (int i = 0; i < 50; i++)
            if (!layout_once()) failures += "no layout; ";
        int64_t before = ((BinMem*)cata_mem)->held;
        for (int i = 0; i < 2000 && failures.empty(); i++)
            if (!layout_once()) failures += "no layout; ";
        grown = ((BinMem*)cata_mem)->held - before;
        if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
        clear_thd_error();
        t->dbc = saved;
        free_null_dbc(d);
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(failures, "");
    EXPECT_EQ(grown, 0);
    TType* bare = (TType*)1;
    std::thread([&] { bare = udt_column_type(1, "SYSDBA.PL_LT", cata_mem); }).join();
    EXPECT_EQ(bare, nullptr);
}

}  // namespace
