// Constraint entries loaded with their tables: keys, foreign keys from
// either side, self-references, rows that cannot be used, partners left
// when a table closes; the foreign-key text and the referenced index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/constraint.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "runtime/err_names.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "tests/catalog/table_fixture.h"

// Loads tables from catalog rows that the fixture writes, then checks the constraint entries
// linked to them and the rows left in SYS_CONSTRAINTS. The first tests cover loading and the
// choice of an index; the later ones register, rename, drop and look up constraints. Many of them
// work on rows and opened tables together, because a change has to show in both. Index partitions
// open successfully throughout, so an entry that is absent or not valid has some other cause.
bool open_btidx_parti(Index*, int32_t, uint32_t) { return true; }

namespace {

struct Constraints : OpenedTables {
    // Writes an F row for the child table with delete action c. No update action is given unless
    // extra brings one, and that gap is what the NO ACTION expectation relies on.
    void fkey(int32_t table, int32_t ref, const std::string& name, const std::string& define, const Cells& extra = {}) {
        Cells c = {{"REF_TABLE_ID", std::to_string(ref)}, {"DELETE_ACTION", "c"}};
        for (auto& e : extra) c.push_back(e);
        cons(table, name, "F", define, c);
    }
    // Parent P(X, Y) keyed on X, child C(A, PX) referring to it.
    void parent_child() {
        make(700, "P", {"X", "Y"});
        index(700, 701, "PK_P", "\"X\"", 1, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
        cons(700, "PK_P", "P", "\"X\"");
        make(710, "C", {"A", "PX"});
        fkey(710, 700, "FK_C", "(\"PX\")(\"X\")");
    }
};

// Keeps the order of the table's list, which the tests rely on when they index the result.
std::vector<Constraint*> entries(Table* t, int kind) {
    std::vector<Constraint*> out;
    for (List* c = t->constraints; c; c = c->next)
        if (((Constraint*)c->datum.ptr)->kind == kind) out.push_back((Constraint*)c->datum.ptr);
    return out;
}

// One catalog row yields two entries: a checking one on the child and a referenced one on the
// parent. The pair must come out the same whichever table is opened first.
TEST_F(Constraints, ForeignKeyPairFromEitherSide) {
    parent_child();
    for (bool child_first : {true, false}) {
        // When the parent goes first, c stays null here and is opened after P, so the second round
        // loads the tables in the opposite order.
        Table* c = child_first ? open("C") : nullptr;
        Table* p = open("P");
        if (!c) c = open("C");
        ASSERT_TRUE(p && c);
        auto ck = entries(c, CONS_CHECK_FKEY);
        auto fk = entries(p, CONS_FKEY);
        ASSERT_EQ(1u, ck.size()) << child_first;
        ASSERT_EQ(1u, fk.size()) << child_first;
        CheckFKey* k = (CheckFKey*)ck[0];
        EXPECT_STREQ("FK_C", k->head.name);
        EXPECT_EQ(700, k->ref_table_id);
        EXPECT_EQ(get_index(p, 701), k->ref_index);
        // Column lists hold zero-based positions: PX is column 1 of C, and X is column 0 of P.
        EXPECT_EQ(1, k->fk_cols[0]);
        EXPECT_EQ(0, k->ref_cols[0]);
        FkeyCons* f = (FkeyCons*)fk[0];
        EXPECT_EQ(c, f->fk_table);
        EXPECT_EQ('c', f->delete_action);
        EXPECT_EQ('n', f->update_action) << "an empty action reads as NO ACTION";
        EXPECT_TRUE(c->fields[1].in_key);
        ASSERT_EQ(1u, entries(p, CONS_UKEY).size());
        EXPECT_EQ(get_index(p, 701), ((UKeyCons*)entries(p, CONS_UKEY)[0])->index);
        // Closing one side leaves no entry pointing at it in the other.
        close_table(c, 0);
        EXPECT_TRUE(entries(p, CONS_FKEY).empty());
        close_table(p, 0);
        // Both tables have been closed by hand, so the fixture's list must not keep their
        // pointers.
        opened.clear();
    }
}

// Each bad row fails in a different way while the table itself still opens. A foreign key with an
// unknown column, a pseudo-column or a missing table gives no entry at all.
TEST_F(Constraints, SelfReferenceAndUnusableRows) {
    make(720, "S", {"ID", "PARENT", "V"});
    index(720, 721, "UK_S", "\"ID\"", 1, {{"IS_UNIQUE", "1"}});
    fkey(720, 720, "FK_SELF", "(\"PARENT\")(\"ID\")", {{"DEFERRABLE", "1"}, {"INITDEFERRED", "1"}});
    cons(720, "UK_GONE", "U", "\"V\"");                        // its index was dropped
    fkey(720, 720, "FK_BADCOL", "(\"NOPE\")(\"ID\")");         // no such column
    fkey(720, 720, "FK_ROWID", "(\"ROWID\")(\"ID\")");         // a pseudo-column
    fkey(720, 720, "FK_NOIDX", "(\"ID\")(\"V\")");             // no index serves
    fkey(720, 799, "FK_NOTAB", "(\"ID\")(\"X\")");             // no such table
    cons(720, "CK_V", "C", "\"V\" > 0");
    cons(720, "CK_BAD", "C", "\"V\" + 1");                 // not boolean
    Table* s = open("S");
    ASSERT_NE(nullptr, s);
    auto ck = entries(s, CONS_CHECK_FKEY);
    auto fk = entries(s, CONS_FKEY);
    ASSERT_EQ(1u, ck.size());
    // FK_NOIDX resolves its columns, so it still appears on the referenced side, but without an
    // index on V it gets no checking entry. FK_SELF contributes one of each kind, giving one
    // checking and two referenced entries.
    ASSERT_EQ(2u, fk.size()) << "FK_SELF and the referenced side of FK_NOIDX";
    EXPECT_STREQ("FK_SELF", ck[0]->name);
    EXPECT_TRUE(ck[0]->deferred);
    EXPECT_EQ(s, ((FkeyCons*)fk[0])->fk_table);
    EXPECT_TRUE(entries(s, CONS_UKEY).empty()) << "a UNIQUE row without its index";
    auto checks = entries(s, CONS_CHECK);
    ASSERT_EQ(2u, checks.size());
    EXPECT_TRUE(checks[0]->valid);
    // The failed CHECK stays in the list as not valid, since leaving it out would let rows through
    // unchecked.
    EXPECT_FALSE(checks[1]->valid) << "a CHECK that cannot be planned refuses changes instead of passing them";
    auto& sys = fx.table("SYS_CONSTRAINTS");
    for (size_t r : sys.find("TABLE_ID", 720))
        if (sys.rows[r][sys.col("CONS_NAME")].s == "CK_BAD") {
            EXPECT_EQ(0, sys.get_i(r, "VALID")) << "its row is marked";
        }
}

// Parsing keeps the order as written, and pick_fk_index then rearranges both lists in step to
// follow the index. For (B,A)(Y,X) the parsed lists are {1,0} and {1,0}; index 731 leads with X,
// Y, so they become {0,1} and {0,1}. That index is expected even though 732 has the written order.
TEST_F(Constraints, ReferencedIndexReordersBothLists) {
    make(730, "R", {"X", "Y", "Z"});
    index(730, 731, "IX_XYZ", "\"X\",\"Y\",\"Z\"", 3);
    index(730, 732, "IX_YX", "\"Y\",\"X\"", 2);
    make(740, "F", {"A", "B"});
    Table* r = open("R");
    Table* f = open("F");
    ASSERT_TRUE(r && f);
    struct Case {
        const char* text;
        int32_t count;
        std::vector<int32_t> fk, ref;
        int32_t index;  // 0 none
    } cases[] = {
        {"(\"B\",\"A\")(\"Y\",\"X\")", 2, {0, 1}, {0, 1}, 731},
        {"(\"A\")(\"X\")", 1, {0}, {0}, 731},
        {"(\"A\")(\"Z\")", 1, {0}, {2}, 0},
        {"(\"A\",\"NOPE\")(\"X\",\"Y\")", 0, {}, {}, 0},
        {"(\"ROWID\")(\"X\")", 0, {}, {}, 0},
        {"(\"A\",\"B\")(\"X\")", 0, {}, {}, 0},
    };
    for (const Case& c : cases) {
        int32_t *fk, *ref;
        int32_t n = parse_fk_fields(curr_mem(), f, r, c.text, &fk, &ref);
        ASSERT_EQ(c.count, n) << c.text;
        // A count of 0 covers an unknown column, a pseudo-column and lists of unequal length.
        // There is no array to hand on, so the index search is skipped.
        if (!n) {
            EXPECT_EQ(nullptr, fk);
            continue;
        }
        Index* ix = pick_fk_index(r, fk, ref, n);
        // Z alone finds nothing because it is third in 731: the referenced columns must be the
        // leading ones of the index. The lists then stay as parsed.
        EXPECT_EQ(c.index ? get_index(r, c.index) : nullptr, ix) << c.text;
        EXPECT_EQ(c.fk, std::vector<int32_t>(fk, fk + n)) << c.text;
        EXPECT_EQ(c.ref, std::vector<int32_t>(ref, ref + n)) << c.text;
    }
    // An index-organised table offers only its own index.
    Table* iot = alloc_table(1, 5, 750, "IOT", false);
    iot->org_kind = ORG_INDEX;
    // The list is borrowed from r, so 731 is within reach, yet the first pick returns null because
    // org_index is not set.
    iot->indexes = r->indexes;
    int32_t fk[] = {0}, ref[] = {0};
    EXPECT_EQ(nullptr, pick_fk_index(iot, fk, ref, 1));
    iot->org_index = get_index(r, 732);
    EXPECT_EQ(nullptr, pick_fk_index(iot, fk, ref, 1)) << "(Y, X) does not lead with X";
    iot->org_index = get_index(r, 731);
    EXPECT_EQ(get_index(r, 731), pick_fk_index(iot, fk, ref, 1));
    // Detaches the borrowed list before the table is freed, as the indexes still belong to r.
    iot->indexes = nullptr;
    free_table(iot);
}

// A doubled quote inside a quoted name becomes one quote. A bracket is a token when it stands by
// itself, but inside an unquoted word it belongs to the word, so f(x),y gives f(x) and y. An empty
// quoted name ends the scan like the end of the text.
TEST(ConsText, Tokens) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"\"A\",\"B\"", {"A", "B"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"(\"X\")(\"Y\")", {"(", "X", ")", "(", "Y", ")"}},
        {"f(x),y", {"f(x)", "y"}},
        {"\"unterminated", {"unterminated"}},
        {"\"\"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        char buf[TOKEN_BUF];
        int32_t pos = 0;
        // Each call moves pos past the token it returns. The buffer is reused, so the token is
        // copied into a string before the next call.
        for (char* t; (t = next_token(c.text, pos, buf));) got.push_back(t);
        EXPECT_EQ(c.tokens, got) << c.text;
    }
    std::string longname = "\"" + std::string(300, 'N') + "\"";
    char buf[TOKEN_BUF];
    int32_t pos = 0;
    ASSERT_NE(nullptr, next_token(longname.c_str(), pos, buf));
    EXPECT_EQ(TOKEN_BUF - 1, (int)strlen(buf)) << "a long token is cut at the buffer";
    // The position moves over all 302 characters, quotes included, so the part that was cut off
    // can't turn up as another token.
    EXPECT_EQ((int32_t)longname.size(), pos);
}

}  // namespace

#include "transaction/lock.h"

namespace {

// The cases build on one another, because each row that is accepted stays for the next. A name may
// be shared by constraints of different types, so X works for both C and U, but a second U named X
// is refused. Y is refused for repeating the key text of X, and Z then succeeds with the text of
// the refused X, which shows that the refusal stored nothing.
TEST_F(Constraints, RegisteringNamesAndDuplicates) {
    // A null name asks for a generated one, which begins with CONS_S.
    reg_constraint(1, 760, nullptr, 'C', "\"A\">0");
    reg_constraint(1, 760, nullptr, 'C', "\"A\"<9");
    auto rows = fx.table("SYS_CONSTRAINTS").find("TABLE_ID", 760);
    ASSERT_EQ(2u, rows.size());
    int name_col = fx.table("SYS_CONSTRAINTS").col("CONS_NAME");
    std::string n1 = fx.table("SYS_CONSTRAINTS").rows[rows[0]][name_col].s;
    std::string n2 = fx.table("SYS_CONSTRAINTS").rows[rows[1]][name_col].s;
    EXPECT_EQ(0u, n1.find("CONS_S"));
    EXPECT_NE(n1, n2) << "two names in one second differ by the counter";
    struct Case {
        const char* name;
        char type;
        const char* define;
        int err;
    } cases[] = {
        {"X", 'C', "\"B\">0", 0},
        {"X", 'U', "\"B\"", 0},
        {"X", 'U', "\"C\"", ERR_CONS_EXIST},
        {"Y", 'U', "\"B\"", 975},
        {"Z", 'U', "\"C\"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.err, raised_by([&] { reg_constraint(1, 760, c.name, c.type, c.define); })) << c.name << c.type;
}

// Old names match without regard to case, and a quote in the new name is doubled in the text. With
// fk_group set, the second bracket group is the one rewritten, so (A)(A) changes just on the
// right. There a new name with a dot is split into two quoted parts: s.t becomes "s"."t".
TEST_F(Constraints, RenamedColumnsKeepKeyTextsQuoted) {
    struct Case {
        bool fk_group;
        const char* text;
        const char* old_name;
        const char* new_name;
        const char* want;
    } cases[] = {
        {false, "\"X\",\"Y\"", "X", "a\"b", "\"a\"\"b\",\"Y\""},
        {false, "\"X\",\"Y\"", "x", "Q", "\"Q\",\"Y\""},
        {false, "(\"A\",\"B\")(\"X\",\"Y\")", "A", "Z", "(\"Z\",\"B\")(\"X\",\"Y\")"},
        {true, "(\"A\",\"B\")(\"X\",\"Y\")", "X", "Q", "(\"A\",\"B\")(\"Q\",\"Y\")"},
        {true, "(\"A\")(\"A\")", "A", "s.t", "(\"A\")(\"s\".\"t\")"},
    };
    for (const Case& c : cases) {
        char* got = c.fk_group ? replace_fk_str(c.text, c.old_name, c.new_name)
                               : replace_pk_str(c.text, c.old_name, c.new_name);
        EXPECT_STREQ(c.want, got) << c.text;
    }
    // The renamed key text still finds its index.
    make(770, "R", {"a\"b", "Y"});
    index(770, 771, "UK_R", "\"a\"\"b\"", 1, {{"IS_UNIQUE", "1"}});
    cons(770, "UK_R", "U", "\"X\"");
    cons(770, "CK_R", "C", "X > 0 AND Y < X");
    update_cons_col_name(1, 770, "X", "a\"b");
    auto& sys = fx.table("SYS_CONSTRAINTS");
    // The second row of the table is CK_R, as rows are found in the order they were added.
    std::string check = sys.rows[sys.find("TABLE_ID", 770)[1]][sys.col("DEFINE")].s;
    EXPECT_EQ(std::string::npos, check.find('X')) << check;
    EXPECT_NE(std::string::npos, check.find("\"a\"\"b\"")) << check << ": both uses renamed and quoted";
    Table* r = open("R");
    ASSERT_NE(nullptr, r);
    // The unique entry loads only if the rewritten text, with its doubled quote, matches the
    // column text of index 771.
    EXPECT_EQ(1u, entries(r, CONS_UKEY).size());
}

// Both tables stay open, so the drop has to remove the catalog row and also unlink the entry from
// the child that is already loaded.
TEST_F(Constraints, DroppingForeignKeysOfAKey) {
    parent_child();
    Table* p = open("P");
    Table* c = open("C");
    ASSERT_TRUE(p && c);
    // The key text is compared without regard to case.
    EXPECT_TRUE(have_fk_depend(1, 700, "\"x\""));
    drop_fk_constraints(1, p, "\"Y\"");  // no key index: nothing
    EXPECT_EQ(1u, entries(c, CONS_CHECK_FKEY).size());
    drop_fk_constraints(1, p, "\"X\"");
    EXPECT_TRUE(entries(c, CONS_CHECK_FKEY).empty());
    EXPECT_FALSE(have_fk_depend(1, 700, "\"X\""));
    // Looks up the lock this transaction holds on the child, table 710, although the drop was
    // asked for on the parent.
    LockOwner* o = trans_get_owner(table_obj_lock_id(1, 710) | GLOCK_BIT);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(LOCK_X, o->mode) << "the referencing table is changed under its X lock";
    remove_constraints(1, 700);
    EXPECT_TRUE(fx.table("SYS_CONSTRAINTS").find("TABLE_ID", 700).empty());
}

}  // namespace

namespace {
TEST_F(Constraints, RowLookupsAndRemovals) {
    parent_child();
    cons(700, "CK_P", "C", "\"Y\">0");
    EXPECT_STREQ("PK_P", get_puk_cons_name(1, 700, "\"x\""));
    EXPECT_EQ(nullptr, get_puk_cons_name(1, 700, "\"Y\""));
    EXPECT_STREQ("\"Y\">0", get_check_define(1, 700, "ck_p"));
    // A bare table carrying just the id is enough, as the call works on catalog rows and the
    // loaded entries are not needed.
    Table* p = alloc_table(1, 5, 700, "P", false);
    cata_enable_fk_constraints(1, p, "\"X\"", false);
    free_table(p);
    auto& rows = fx.table("SYS_CONSTRAINTS");
    // The foreign-key row is stored under the child's id, so it is found through REF_TABLE_ID.
    size_t fk = rows.find("REF_TABLE_ID", 700)[0];
    EXPECT_EQ(0, rows.get_i(fk, "ENABLE"));
    drop_cons_def(1, 700, "CK_P");
    EXPECT_EQ(nullptr, get_check_define(1, 700, "CK_P"));
    remove_fk_constraints(1, 700);
    EXPECT_TRUE(rows.find("REF_TABLE_ID", 700).empty());
    // CK_P has been dropped by now, so PK_P is the single row left under the parent's own id.
    EXPECT_EQ(1u, rows.find("TABLE_ID", 700).size()) << "the key row stays";
}
}  // namespace

#include "sql/raw_nodes.h"

namespace {

// The nodes come from the current memory context, but the names still point at the caller's
// strings, which must outlive the list.
List* idents(std::vector<const char*> names) {
    List* l = nullptr;
    for (const char* n : names) {
        Ident* i = (Ident*)mc_alloc0(curr_mem(), sizeof(Ident));
        i->name = (char*)n;
        l = lappend(l, i);
    }
    return l;
}

// The actions are bits: the low four select the delete action and the next four the update action.
// 0x21 gives update c and delete r, stored as "cr" after the match type; 0x48 gives u and d. Two
// bits within one half, as in 0x03 or 0x30, are refused. An empty match type is stored as U, and
// "full" is accepted in lower case.
TEST_F(Constraints, RegisteringForeignKeys) {
    make(770, "PARENT", {"X", "Y\"Q"});
    make(771, "CHILD", {"A", "B"});
    make(772, "OTHER", {"X"});
    struct Case {
        const char* what;
        const char* ref;
        const char* name;
        const char* match;
        int32_t actions;
        int err;
        const char* row;  // MATCH_TYPE, UPDATE_ACTION, DELETE_ACTION
    } cases[] = {
        {"plain", "PARENT", "FK1", "", 0x21, 0, "Ucr"},
        {"same lists to the same table", "PARENT", "FK2", "FULL", 0, 975, nullptr},
        {"same name", "OTHER", "FK1", "", 0, ERR_CONS_EXIST, nullptr},
        {"same lists to another table", "OTHER", "FK3", "full", 0x48, 0, "Fud"},
        {"two delete actions", "OTHER", "FK4", "PARTIAL", 0x03, ERR_FK_ON_UPDATE, nullptr},
        {"two update actions", "OTHER", "FK4", "PARTIAL", 0x30, ERR_FK_ON_UPDATE, nullptr},
        {"no such table", "NOPE", "FK5", "", 0, 1136, nullptr},
    };
    auto& sys = fx.table("SYS_CONSTRAINTS");
    for (const Case& c : cases) {
        FkConstraint fk{};
        fk.name = (char*)c.name;
        fk.ref_table = (char*)c.ref;
        fk.match = c.match;
        fk.cols = idents({"A", "B"});
        fk.ref_cols = idents({"X", "Y\"Q"});
        fk.actions = c.actions;
        fk.deferrable = 1;
        size_t before = sys.find("TABLE_ID", 771).size();
        EXPECT_EQ(c.err, raised_by([&] { reg_fkconstraint(1, 7, 0, 771, &fk); })) << c.what;
        auto rows = sys.find("TABLE_ID", 771);
        // A refused constraint must leave the row count as it was.
        if (c.err) {
            EXPECT_EQ(before, rows.size()) << c.what;
            continue;
        }
        ASSERT_EQ(before + 1, rows.size()) << c.what;
        auto cell = [&](const char* col) { return sys.rows[rows.back()][sys.col(col)].s; };
        EXPECT_EQ("(\"A\",\"B\")(\"X\",\"Y\"\"Q\")", cell("DEFINE")) << c.what;
        EXPECT_EQ(c.row, cell("MATCH_TYPE") + cell("UPDATE_ACTION") + cell("DELETE_ACTION")) << c.what;
        EXPECT_EQ(1, sys.get_i(rows.back(), "DEFERRABLE"));
    }
    auto deps = fx.table("SYS_DEPENDS").find("OBJ_ID2", 771);
    // Tables 770 and 772 give one row each, so the refused attempts have added none.
    ASSERT_EQ(2u, deps.size()) << "one dependency per referenced table";
    EXPECT_EQ(770, fx.table("SYS_DEPENDS").get_i(deps[0], "OBJ_ID1"));
}

// Dropping A removes C1, which uses no other column, and also N1 and the two-column key P1. C2
// stays because it needs AB as well, and U1 stays because AB must not be mistaken for A.
TEST_F(Constraints, DroppedColumnTakesItsConstraintRows) {
    make(780, "DC", {"A", "AB"}, {});
    // Sets the flag in the column's row by hand, so that the final check can see it cleared along
    // with the NOT NULL constraint N1.
    fx.table("SYS_COLUMNS").rows[fx.table("SYS_COLUMNS").find("TABLE_ID", 780)[0]][fx.table("SYS_COLUMNS").col("NOT_NULL")].i = 1;
    cons(780, "C1", "C", "ABS(\"A\") > 0");  // the column alone in brackets
    cons(780, "C2", "C", "\"A\" > 0 AND ABS(\"AB\") > 0");
    cons(780, "N1", "N", "\"a\"");
    cons(780, "P1", "P", "\"A\",\"AB\"");
    cons(780, "U1", "U", "\"AB\"");
    Table* t = load(780, "DC");
    ASSERT_NE(nullptr, t);
    check_invalid_cons(t, "A");
    std::vector<std::string> left;
    auto& sys = fx.table("SYS_CONSTRAINTS");
    for (size_t r : sys.find("TABLE_ID", 780)) left.push_back(sys.rows[r][sys.col("CONS_NAME")].s);
    EXPECT_EQ((std::vector<std::string>{"C2", "U1"}), left);
    auto& cols = fx.table("SYS_COLUMNS");
    EXPECT_EQ(0, cols.get_i(cols.find("TABLE_ID", 780)[0], "NOT_NULL"));
    free_table(t);
}

}  // namespace
