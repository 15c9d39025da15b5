// The procedural compiler in the process: blocks parsed and compiled, their
// code compared word by word with listings written for the shared opcode
// table (the test assembler reads them), and the collected errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "memory/list.h"
#include "procedural/compiler.h"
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
            out.errors += std::to_string(e->code) + "@" + std::to_string((e->pos >> 16) + 1) + " " + e->text;
        }
        clear_thd_error();
        return out;
    }
    // The code words of a listing (its constants are not compared).
    std::vector<int32_t> words(const std::string& listing) {
        PlAsm as;
        Procedure p{};
        EXPECT_TRUE(as.assemble(listing, &p)) << as.error;
        return as.code;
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

TEST_F(PlCompile, Smoke) {
    printf("run: %s\n", run_text(this, "DECLARE x CONSTANT INTEGER := 5; y x%TYPE := 7; BEGIN :r := x + y; END;").c_str());
    const char* blocks[] = {
        "DECLARE x CONSTANT INTEGER := 5; y x%TYPE := 7; BEGIN x := x + y; END;",
    };
    for (const char* b : blocks) {
        Compiled c = compile_text(b);
        std::vector<int32_t> w = code_of(c);
        printf("%s\nerrors: %s\nthrown: %s\n%s\n", b, c.errors.c_str(), c.thrown.c_str(), listing(w).c_str());
    }
}

}  // namespace
