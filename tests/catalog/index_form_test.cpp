// CREATE INDEX's descriptor: index kinds, key parts and their limits, the
// R-tree and full-text rules, and function keys (the analyser played by a
// double that says what the function's arguments analyse to).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "sql/exec/eval.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {
std::string g_args;  // per argument: c column, k constant, x cast of a column, o anything else
// Gives the analysed function a CLOB result instead of an INT one, whatever its arguments are.
bool g_lob = false;

// The size must be that of the concrete node struct, because callers cast the result to it; fields
// not set here stay zero, so a function starts with an empty argument list.
Expr* node(NodeTag tag, size_t size, TType* type) {
    Expr* e = (Expr*)mc_alloc0(curr_mem(), (uint32_t)size);
    e->tag = tag;
    e->type = type;
    return e;
}
}  // namespace

// Ignores the node it is given and builds the call from g_args and g_lob, so the text between the
// parentheses of a test's "F(I)" has no effect on the references found.
Expr* parse_expr(Query*, Node*) {
    ExprFunc* f = (ExprFunc*)node(T_ExprFunc, sizeof(ExprFunc), g_lob ? SysTypeClob : SysTypeI4);
    int col = 0;
    for (char a : g_args) {
        Expr* arg;
        if (a == 'k') {
            arg = node(T_ExprConst, sizeof(ExprConst), SysTypeI4);
        } else if (a == 'o') {
            // Neither a field, a constant nor a cast of a field: the argument that makes "co" fail
            // with 1053.
            arg = node((NodeTag)228, sizeof(ExprOp), SysTypeI4);
            ((ExprOp*)arg)->oname = (char*)"-";
        } else {
            ExprField* c = (ExprField*)node(T_ExprField, sizeof(ExprField), SysTypeI4);
            c->col = col++ % 2;
            // Set so that FunctionKeys can see form_index clear it.
            c->rel_name = (char*)"T";
            arg = c;
            if (a == 'x') {
                ExprUnary* cast = (ExprUnary*)node(T_ExprCast, sizeof(ExprUnary), SysTypeI8);
                cast->arg = c;
                arg = cast;
            }
        }
        f->args = lappend(f->args, arg);
    }
    return f;
}
// The value is a placeholder that is never evaluated here; the tests only look for a non-null eval
// on the key.
Eval* plan_expr(MemCtx* mem, Expr*) {
    LMVar v{};
    return make_const_node(mem, &v, TYPE_I4);
}

namespace {

struct IndexForm : TableTest {
    Table* t = nullptr;
    void SetUp() override {
        TableTest::SetUp();
        table_row(300, "T", 5);
        column(300, 0, "I", "INTEGER", {});
        column(300, 1, "J", "INTEGER", {});
        column(300, 2, "C600", "CHAR", {{"SCALE", "600"}});
        column(300, 3, "C500", "CHAR", {{"SCALE", "500"}});
        column(300, 4, "C1000", "CHAR", {{"SCALE", "1000"}});
        t = load(300, "T");
        ASSERT_NE(nullptr, t);
    }
    void TearDown() override {
        free_table(t);
        TableTest::TearDown();
    }
    // "I,J DESC", "F(...)" for a function element.
    IndexStmt* stmt(const char* kind, std::vector<std::string> elems, const char* vocable = nullptr, int word_len = 0) {
        IndexStmt* s = (IndexStmt*)mc_alloc0(curr_mem(), sizeof(IndexStmt));
        s->type = (char*)kind;
        s->vocable = (char*)vocable;
        s->vocable_count = word_len;
        for (auto& e : elems) {
            IndexElem* el = (IndexElem*)mc_alloc0(curr_mem(), sizeof(IndexElem));
            std::string name = e;
            // The suffix is cut before the test for a closing parenthesis, since "F(I) DESC" does
            // not end in one: it becomes "F(I)" with desc set, then the name "F" with one
            // argument.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, " DESC") == 0) {
                el->desc = 1;
                name.resize(name.size() - 5);
            }
            if (name.back() == ')') {
                name = name.substr(0, name.find('('));
                // One zeroed node is enough to mark the element as a function; the parse_expr
                // double never reads it.
                el->args = lappend(nullptr, mc_alloc0(curr_mem(), sizeof(RawNode)));
            }
            el->name = mc_strdup(curr_mem(), name.c_str());
            s->elems = lappend(s->elems, el);
        }
        return s;
    }
    // The key parts lie directly behind the Index in the same zeroed block, so parts must be at
    // least the number of elements that form_index will fill.
    Index* fresh(int parts) {
        Index* ix = (Index*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart) * (size_t)parts));
        ix->mem = create_link_mem(t->head.mem, false);
        ix->key_num = parts;
        return ix;
    }
    // Returns the error raised, or 0. The descriptor is handed out before form_index runs, so out
    // is set even when forming fails.
    int form(IndexStmt* s, Index** out = nullptr) {
        Index* ix = fresh(length(s->elems));
        if (out) *out = ix;
        return raised_by([&] { form_index(t, ix, s); });
    }
};

TEST_F(IndexForm, KindsAndKeyParts) {
    struct Case {
        const char* what;
        const char* kind;
        std::vector<std::string> elems;
        const char* vocable;
        int word_len;
        // 0 means the index must form; rows that expect an error carry type -1, which is never
        // compared.
        int err;
        int type;
    } cases[] = {
        {"default on a number", "DEFAULT", {"I", "J DESC"}, nullptr, 0, 0, IDX_BTREE},
        {"unknown kind", "HASH", {"I"}, nullptr, 0, ERR_NO_SUPPORT_IDX, -1},
        {"unknown column", "BTREE", {"NOPE"}, nullptr, 0, ERR_FIELD_NO_EXIST, -1},
        {"600 + 500 over the limit", "BTREE", {"C600", "C500"}, nullptr, 0, 917, -1},
        {"1000 + 8 within it", "BTREE", {"C1000", "I"}, nullptr, 0, 0, IDX_BTREE},
        {"a column twice", "BITMAP", {"I", "J", "I"}, nullptr, 0, 443, -1},
        {"R-tree of two", "RTREE", {"I", "J"}, nullptr, 0, ERR_RT_ONE_FIELD, -1},
        {"R-tree function", "RTREE", {"F(I)"}, nullptr, 0, 1056, -1},
        {"R-tree on a number", "RTREE", {"I"}, nullptr, 0, TYPE_CANT_RT, -1},
        {"full text in small letters", "fulltext", {"C600"}, nullptr, 4, 0, IDX_FULLTEXT},
        {"full text of two", "FULL_TEXT", {"C600", "C500"}, nullptr, 4, TANTO_FT_FIELD, -1},
        {"full text function", "FULL_TEXT", {"F(I)"}, nullptr, 4, 1057, -1},
        {"full text on a number", "FULL_TEXT", {"I"}, nullptr, 4, TYPE_CANT_FT, -1},
        {"full text without word length", "FULL_TEXT", {"C600"}, nullptr, 0, ERR_PARSE, -1},
    };
    for (const Case& c : cases) {
        Index* ix = nullptr;
        EXPECT_EQ(c.err, form(stmt(c.kind, c.elems, c.vocable, c.word_len), &ix)) << c.what;
        if (c.err) continue;
        EXPECT_EQ(c.type, ix->index_type) << c.what;
        EXPECT_EQ(t, ix->table) << c.what;
    }
    Index* ix = nullptr;
    ASSERT_EQ(0, form(stmt("BTREE", {"I", "J DESC"}), &ix));
    EXPECT_EQ(1, ix->keys[1].col_no);
    EXPECT_EQ(1, ix->keys[1].desc);
    EXPECT_EQ(0, ix->keys[0].desc);
    EXPECT_EQ(TYPE_I4, ix->keys[0].type_id);
    EXPECT_NE(nullptr, ix->keys[0].cmp);
    ASSERT_EQ(0, form(stmt("FULLTEXT", {"C500"}, nullptr, 2), &ix));
    EXPECT_EQ(1, ix->key_num);
    EXPECT_EQ(2, ix->word_len);
    EXPECT_FALSE(ix->enable_trans);
}

// A kind whose builder is not linked is refused, never left as an empty
// index.
TEST_F(IndexForm, KindsWithoutTheirBuilderAreRefused) {
    Index* ix = nullptr;
    ASSERT_EQ(0, form(stmt("FULLTEXT", {"C500"}, nullptr, 2), &ix));
    // Forming has already succeeded for both kinds, so the refusal comes from build_index alone.
    EXPECT_EQ(ERR_NO_SUPPORT, raised_by([&] { build_index(ix, t, false, 0, 0); }));
    ASSERT_EQ(0, form(stmt("BITMAP", {"I"}), &ix));
    EXPECT_EQ(ERR_NO_SUPPORT, raised_by([&] { build_index(ix, t, false, 0, 0); }));
}

TEST_F(IndexForm, FunctionKeys) {
    struct Case {
        const char* args;
        bool lob;
        int err;
        // References counted in the function key, repeats included: "cccccccc" gives 8 although it
        // names two columns, and the constant in "ckx" adds nothing.
        int ref_num;
    } cases[] = {
        {"ckx", false, 0, 2},           // column, constant, cast of a column
        {"ccccccccc", false, 1055, 0},  // nine columns
        {"cccccccc", false, 0, 8},
        {"kk", false, 1054, 0},         // only constants
        {"", false, 1054, 0},           // no argument
        {"co", false, 1053, 0},
        {"c", true, ERR_INX_ON_LOB_FUNC, 0},
    };
    for (const Case& c : cases) {
        // Both globals must be set before form, which reaches the parse_expr double through
        // form_index.
        g_args = c.args;
        g_lob = c.lob;
        Index* ix = nullptr;
        EXPECT_EQ(c.err, form(stmt("BTREE", {"F(I) DESC", "I"}), &ix)) << c.args;
        if (c.err) continue;
        EXPECT_EQ(c.ref_num, ix->keys[0].ref_num) << c.args;
        EXPECT_EQ(0, ix->keys[0].col_no);
        EXPECT_EQ(1, ix->keys[0].desc);
        EXPECT_NE(nullptr, ix->keys[0].eval);
        // The cast to ExprField holds because each case that forms starts with 'c'; one starting
        // with 'k' or 'x' would put another node type first.
        EXPECT_EQ(nullptr, ((ExprField*)((ExprFunc*)ix->keys[0].expr)->args->datum.ptr)->rel_name)
            << "column references lose their table qualifier";
    }
    g_args = "c";
    g_lob = false;
    EXPECT_EQ(0, form(stmt("BTREE", {"F(I)", "I"}))) << "a column both plain and inside a function";
}

}  // namespace
