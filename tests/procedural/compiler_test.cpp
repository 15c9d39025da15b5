// The procedural compiler in the process: blocks parsed and compiled, their
// code compared word by word with listings written for the shared opcode
// table (the test assembler reads them), and the collected errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "memory/list.h"
#include "procedural/compiler.h"
#include "procedural/compiler/comp_int.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/interp.h"
#include "session/request.h"
#include "types/core/lmvar.h"
#include "procedural/interpreter/opcodes.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "tests/procedural/pl_asm.h"
#include "types/core/registry.h"
#include "types/core/udt.h"

namespace {

struct Compiled {
    Compiler comp;
    std::string errors;  // "code@line text" per collected error, " | " between
    std::string thrown;  // the error that ended the compilation, if any
};

struct PlCompile : ::testing::Test {
    static void SetUpTestSuite() { init_type_system(); }
    void SetUp() override {
        Thd* t = curr_thd();
        if (!t->charset) t->charset = &lm_charset_utf8_general_ci;
        clear_thd_error();
    }
    Compiled compile_text(const char* text) {
        Compiled out{};
        clear_thd_error();
        try {
            List* stmts = parse_str(text, false, 0);
            ProcDef* def = (ProcDef*)stmts->datum.ptr;
            compile(curr_mem(), def, text, nullptr, &out.comp);
        } catch (LMEx& e) {
            out.thrown = std::to_string(e.idx) + " " + curr_thd()->err_text;
        }
        for (ParseError* e = (ParseError*)curr_thd()->parse_errors; e; e = e->next) {
            if (!out.errors.empty()) out.errors += " | ";
            out.errors += std::to_string(e->code) + "@" + std::to_string(src_pos_line(e->pos)) + " " + e->text;
        }
        clear_thd_error();
        return out;
    }
    // The code words of a listing (its constants are not compared).
    std::vector<int32_t> words(const std::string& listing) {
        PlAsm as;
        Procedure p{};
        EXPECT_TRUE(as.assemble(listing, &p)) << as.error;
        // The assembler pads the image with zero words; the compiler's
        // area has its spare room after code_len.
        std::vector<int32_t> w = as.code;
        while (!w.empty() && w.back() == 0) w.pop_back();
        return w;
    }
    std::vector<int32_t> code_of(const Compiled& c) {
        return std::vector<int32_t>(c.comp.code, c.comp.code + c.comp.code_len);
    }
};

// A listing of compiled words, for the failure messages.
std::string listing(const std::vector<int32_t>& w) {
    std::string s;
    for (size_t i = 0; i < w.size();) {
        const PlOpInfo* info = pl_op_info(w[i]);
        s += std::to_string(i) + ": ";
        if (!info || info->words <= 0) {
            s += std::to_string(w[i]) + "\n";
            i++;
            continue;
        }
        s += info->name;
        for (int k = 1; k < info->words && i + k < w.size(); k++) s += " " + std::to_string(w[i + k]);
        s += "\n";
        i += (size_t)info->words;
    }
    return s;
}

// Compiles and runs a block with one CHAR request parameter :r; its value
// as text, "-" NULL, or "E<code>" of the error that ended it.
std::string run_text(PlCompile* fx, const char* text) {
    LMParam r{};
    r.type = 30;
    r.kind = 1;
    r.name = (char*)"r";
    Thd* t = curr_thd();
    Request req{nullptr, 1, 1, &r};
    Compiled c{};
    clear_thd_error();
    try {
        List* stmts = parse_str(text, false, 0);
        compile(curr_mem(), (ProcDef*)stmts->datum.ptr, text, &req, &c.comp);
    } catch (LMEx& e) {
        return "C" + std::to_string(e.idx);
    }
    if (t->parse_errors) return "E19212";
    Procedure proc{};
    proc.head.name = (char*)"";
    proc.rights = 2;
    proc.valid = proc.compiled = 1;
    proc.code = c.comp.code;
    proc.code_len = c.comp.code_len;
    proc.consts = c.comp.consts;
    proc.pos_num = c.comp.pos_count;
    proc.positions = c.comp.positions;
    t->params = &r;
    t->param_num = 1;
    LMVar res{};
    std::string out;
    try {
        call_user_func(&proc, &res, 0);
        out = var_is_null(&r.value) ? "-" : std::string(var_data(&r.value), r.value.len);
    } catch (LMEx& e) {
        out = "E" + std::to_string(t->err_code);
    }
    t->params = nullptr;
    t->param_num = 0;
    clear_thd_error();
    (void)fx;
    return out;
}

// The instruction sequences the compiler's forms spell out, word by word.
TEST_F(PlCompile, EmittedForms) {
    struct {
        const char* block;
        const char* listing;
    } cases[] = {
        // Numeric FOR: the bounds evaluated once, the loop left after the
        // iteration at the bound, before the step.
        {"DECLARE n INTEGER := 0; BEGIN FOR i IN 1 .. n LOOP n := 1; END LOOP; END;", R"(
            .header 0 0
            ADJ_SP 3 0
            CONST_I 0
            STO 0
            CONST_I 1
            STO 1
            LOAD_VAR 0
            STO 2
          head:
            LOAD_VAR 2
            LOAD_VAR 1
            CMPJGEI @body @exit
          body:
            CONST_I 1
            STO 0
            LOAD_VAR 1
            LOAD_VAR 2
            CMPJGEI @exit @step
          step:
            INC_I 1
            REP @head
          exit:
            RET_NULL 1
            END_CODE_SEGMENT)"},
        // AND and OR route exits; NOT is pushed down to the comparison
        // (= becomes <>), so an unknown outcome still takes the FALSE exit:
        // no AND, OR or NOT instruction.
        {"DECLARE a INTEGER; b INTEGER; BEGIN IF a > 1 AND b < 2 OR NOT a = b THEN a := 1; ELSE a := 2; END IF; END;", R"(
            .header 0 0
            ADJ_SP 2 0
            LOAD_VAR 0
            CONST_I 1
            CMPJGI @right @or
          right:
            LOAD_VAR 1
            CONST_I 2
            CMPJLI @then @or
          or:
            LOAD_VAR 0
            LOAD_VAR 1
            CMPJNEI @then @else
          then:
            CONST_I 1
            STO 0
            GOTO @end 0
          else:
            CONST_I 2
            STO 0
          end:
            RET_NULL 1
            END_CODE_SEGMENT)"},
        // A selector CASE: the selector stored once in a hidden variable.
        {"DECLARE x INTEGER; BEGIN CASE x WHEN 1 THEN x := 2; ELSE x := 3; END CASE; END;", R"(
            .header 0 0
            ADJ_SP 2 0
            LOAD_VAR 0
            STO 1
            LOAD_VAR 1
            CONST_I 1
            CMPJEI @one @other
          one:
            CONST_I 2
            STO 0
            GOTO @end 0
          other:
            CONST_I 3
            STO 0
          end:
            RET_NULL 1
            END_CODE_SEGMENT)"},
        // A call with an OUT argument passes a reference; the nested
        // procedure's table and segment follow the body.
        {"DECLARE x INTEGER; BEGIN PROCEDURE p(o OUT INTEGER) IS BEGIN o := 1; END; p(x); END;", R"(
            .header 0 @tab
            ADJ_SP 1 0
            L_REF 0
            LCALL @p 1
            POP
            RET_NULL 1
            END_CODE_SEGMENT
          tab:
            .words 1 1 0 @p
          p:
            .header 0 0
            ADJ_SP 0 1
            CONST_I 1
            STO 0
            RET_NULL 1
            END_CODE_SEGMENT)"},
        // A handler table: OTHERS last wherever it is written, then the
        // handlers, their join and CLR_EX.
        {"DECLARE e EXCEPTION; BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; WHEN e THEN NULL; END;", R"(
            .header @tab 0
            ADJ_SP 0 0
            RET_NULL 1
            END_CODE_SEGMENT
          tab:
            .extab 50001 @e -1 @others
          e:
            GOTO @join 0
          others:
            GOTO @join 0
          join:
            CLR_EX
            RET_NULL 1
            END_CODE_SEGMENT)"},
        // NOT NULL: the value is tested before each store (the variable
        // keeps its value), and the error's code thrown with its message.
        {"DECLARE x INTEGER NOT NULL := 1; BEGIN x := 2; END;", R"(
            .header 0 0
            ADJ_SP 1 0
            CONST_I 1
            IF NULL @null1 @ok1 NO POP
          null1:
            CONST_STR 0
            THROW 16005
          ok1:
            STO 0
            CONST_I 2
            IF NULL @null2 @ok2 NO POP
          null2:
            CONST_STR 28
            THROW 16005
          ok2:
            STO 0
            RET_NULL 1
            END_CODE_SEGMENT)"},
        // A nested block with a handler: PUSH_FRAME names its table, the
        // GOTO after the statements lands on POP_FRAME.
        {"BEGIN BEGIN NULL; EXCEPTION WHEN ZERO_DIVIDE THEN NULL; END; END;", R"(
            .header 0 0
            ADJ_SP 0 0
            PUSH_FRAME @tab
            GOTO @pop 0
          tab:
            .extab 19005 @h
          h:
            GOTO @join 0
          join:
            CLR_EX
          pop:
            POP_FRAME
            RET_NULL 1
            END_CODE_SEGMENT)"},
    };
    for (auto& k : cases) {
        Compiled c = compile_text(k.block);
        EXPECT_EQ(c.errors, "") << k.block;
        EXPECT_EQ(c.thrown, "") << k.block;
        std::vector<int32_t> got = code_of(c), want = words(k.listing);
        while (!got.empty() && got.back() == 0) got.pop_back();
        EXPECT_EQ(got, want) << k.block << "\ngot:\n" << listing(got) << "want:\n" << listing(want);
    }
}

// Forward jumps are patched after the code area grows past its first
// 10,240 bytes; a constant pushing the constant area past 4,096 bytes is
// stored whole.
TEST_F(PlCompile, AreasGrowAndKeepTheirPatches) {
    std::string body = "DECLARE n INTEGER := 0; s VARCHAR(8000); BEGIN IF n = 0 THEN ";
    for (int i = 0; i < 1500; i++) body += "n := n + 1; ";
    body += "END IF; s := '" + std::string(6000, 'x') + "'; :r := n || length(s); END;";
    EXPECT_EQ(run_text(this, body.c_str()), "15006000");
}

TEST_F(PlCompile, ScopesNestToOneHundred) {
    std::string ok, deep;
    for (int i = 0; i < 99; i++) ok += "BEGIN ";
    ok += ":r := 'ok';";
    for (int i = 0; i < 99; i++) ok += " END;";
    ok = "BEGIN " + ok + " END;";
    EXPECT_EQ(run_text(this, ok.c_str()), "ok");
    deep = "BEGIN " + ok + " END;";
    EXPECT_EQ(run_text(this, deep.c_str()), "C266");
    // The thread is left as it was: no compiler, no parameters.
    EXPECT_EQ(curr_compiler(), nullptr);
}

// A type probe leaves nothing behind: code, constants and slots.
TEST_F(PlCompile, ProbesLeaveNoTrace) {
    Compiled c = compile_text("DECLARE a INTEGER; BEGIN a := CASE WHEN a > 0 THEN 1 + a ELSE 2 END + NVL(a, 3); END;");
    ASSERT_EQ(c.errors, "");
    // Each constant of the expression is emitted once, in order.
    std::vector<int32_t> got = code_of(c);
    int consts = 0;
    for (size_t i = 0; i < got.size();) {
        const PlOpInfo* info = pl_op_info(got[i]);
        if (!info || info->words <= 0) {
            i++;
            continue;
        }
        if (got[i] == OP_CONST_I) consts++;
        i += (size_t)info->words;
    }
    EXPECT_EQ(consts, 4) << listing(got);
    EXPECT_EQ(c.comp.const_len, 0);
}

// The sites of the instructions that make values of catalogue types go
// with the code taken back, whatever code then runs past their places; a
// note while earlier code is patched in place keeps them in order.
TEST_F(PlCompile, TakenBackCodeTakesItsTypeSites) {
    Compiler c{};
    TObject obj;
    memset((void*)&obj, 0, sizeof obj);
    obj.type_id = TYPE_OBJECT;
    obj.udt_db = 1;
    obj.udt_id = 5000;
    auto at = [&](int32_t ip) {
        c.code_len = ip;
        note_type_site(&c, &obj);
    };
    auto ips = [&] {
        std::string out;
        for (int32_t i = 0; i < c.site_count; i++) out += std::to_string(c.type_sites[i].ip) + " ";
        return out;
    };
    at(10);
    at(20);
    take_back_code(&c, 8);
    at(30);
    EXPECT_EQ(ips(), "30 ");
    at(25);
    at(30);
    at(40);
    EXPECT_EQ(ips(), "25 30 40 ");
    take_back_code(&c, 30);
    EXPECT_EQ(ips(), "25 ");
    EXPECT_EQ(c.code_len, 30);
}

// A typed literal whose analysed type has no constant instruction (a
// BOOLEAN-typed text) is refused with 303, not compiled to nothing.
TEST_F(PlCompile, TypedLiteralWithoutInstructionIs303) {
    const char* text = "DECLARE s VARCHAR(10); BEGIN s := DATE '2024-01-01'; END;";
    clear_thd_error();
    List* stmts = parse_str(text, false, 0);
    ProcDef* def = (ProcDef*)stmts->datum.ptr;
    VarAssign* a = (VarAssign*)def->stmts->datum.ptr;
    ConstNode* k = (ConstNode*)((OperNode*)a->value);
    ASSERT_EQ(nodeTag(k), T_ConstNode);
    k->type_name = (char*)"BOOLEAN";
    k->val.str = (char*)"T";
    Compiler comp;
    // As the value of an expression (its natural type): 303.
    OperNode cat{};
    cat.type = T_OperNode;
    cat.kind = OPER_OP;
    cat.op = (char*)"||";
    Ident s{};
    s.type = T_Ident;
    s.name = (char*)"s";
    cat.left = (Node*)&s;
    cat.right = (Node*)k;
    a->value = (Node*)&cat;
    compile(curr_mem(), def, text, nullptr, &comp);
    ParseError* e = (ParseError*)curr_thd()->parse_errors;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 19076);
    clear_thd_error();
}

// COALESCE of a DATE and a DATETIME is typed CHAR (neither one type nor
// all numbers): both are converted and COALESCE_STR steps between them.
TEST_F(PlCompile, CoalesceOfDateAndDatetimeIsChar) {
    Compiled c = compile_text("DECLARE d DATE; t DATETIME; s VARCHAR(40); BEGIN s := COALESCE(d, t); END;");
    ASSERT_EQ(c.errors, "");
    std::string l = listing(code_of(c));
    EXPECT_NE(l.find("TYPE_CONVERT 10 -1 30 -1"), std::string::npos) << l;
    EXPECT_NE(l.find("TYPE_CONVERT 13 -1 30 -1"), std::string::npos) << l;
    EXPECT_NE(l.find("COALESCE_STR"), std::string::npos) << l;
}

// The constant area's entries: a text at a 4-byte offset with its length
// word and two zero bytes; a statement entry at the next offset after 4
// more bytes, 40 bytes plus its text; growth keeps a long entry whole.
TEST_F(PlCompile, ConstantAreaLayout) {
    Compiled c = compile_text("BEGIN NULL; END;");
    Compiler& k = c.comp;
    k.const_len = 0;
    memset(k.consts, 0, (size_t)k.const_cap);
    EXPECT_EQ(make_const_str(&k, "abc"), 0);
    EXPECT_EQ(k.const_len, 9);
    EXPECT_EQ(make_const_sql(&k, "SELECT 1"), 16);
    EXPECT_EQ(k.const_len, 56 + 8);
    EXPECT_EQ(pl_const_len(k.consts, 16), PL_STMT_TAG);
    EXPECT_STREQ(k.consts + 16 + 29, "SELECT 1");
    int32_t empty = make_const_str(&k, "");
    EXPECT_EQ(k.const_len, empty + 6);
    std::string big(5000, 'z');
    int32_t cap = k.const_cap;
    int32_t at = make_const_str(&k, big.c_str());
    EXPECT_GT(k.const_cap, cap);
    EXPECT_EQ(pl_const_len(k.consts, at), 5000);
    EXPECT_EQ(std::string(pl_const_data(k.consts, at), 5000), big);
    EXPECT_EQ(make_const_str(&k, "abc") % 4, 0);
}

// Exception ids: declared ones count up from 50001, or on from a number
// given; an error-table name cannot be declared; a compatibility name
// (NO_DATA_FOUND) can, but still means the predefined exception; OTHERS
// written first still comes last.
TEST_F(PlCompile, ExceptionIds) {
    struct {
        const char* block;
        const char* expect;
    } cases[] = {
        {"DECLARE a EXCEPTION; b EXCEPTION; c EXCEPTION; BEGIN RAISE c; END;", "E50003"},
        {"DECLARE a EXCEPTION; b EXCEPTION 60000; c EXCEPTION; BEGIN RAISE c; END;", "E60001"},
        {"DECLARE a EXCEPTION 60000; b EXCEPTION 60000; BEGIN NULL; END;", "E19212"},
        {"DECLARE a EXCEPTION; a EXCEPTION; BEGIN NULL; END;", "E19212"},
        {"DECLARE ERR_DIV_ZERO EXCEPTION; BEGIN NULL; END;", "E19212"},
        {"DECLARE NO_DATA_FOUND EXCEPTION; BEGIN RAISE NO_DATA_FOUND; END;", "E19009"},
        {"DECLARE i INTEGER := 0; BEGIN i := 1 / i; EXCEPTION WHEN OTHERS THEN :r := 'others'; WHEN ZERO_DIVIDE THEN :r := 'zd'; END;",
         "zd"},
        {"DECLARE i INTEGER := 0; BEGIN i := 1 / i; EXCEPTION WHEN 19005 THEN :r := 'by number'; END;", "by number"},
    };
    for (auto& k : cases) EXPECT_EQ(run_text(this, k.block), k.expect) << k.block;
    Compiled c = compile_text("BEGIN NULL; EXCEPTION WHEN ZERO_DIVIDE THEN NULL; WHEN OTHERS THEN NULL; FINALLY NULL; END;");
    ASSERT_EQ(c.errors, "");
    EXPECT_EQ(c.comp.code[c.comp.code[0]], 2);  // FINALLY has no entry
}

}  // namespace
