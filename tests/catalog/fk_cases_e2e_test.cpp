// Foreign-key actions over the wire, as one table of cases with the rows of
// both tables afterwards: RESTRICT and NO ACTION with and without a
// referring row, SET DEFAULT with and without a default, a key set to
// itself or to NULL, ON UPDATE CASCADE between key columns of different
// lengths. Each case runs on tables made before a restart, without a child
// index before it and with and without one after it, so that the action
// runs on the scan the loader built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

const char* const kPassword = "Dba pass 1";
typedef std::vector<std::string> Rows;

std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

// "" for success, else "E<code>" of the error ("?<text>" when it has none).
std::string code_of(DBLkResult* res) {
    if (res->ok) return "";
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find_first_of("] ");
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

// text with every "{P}" and "{C}" replaced by the case's table names.
std::string named(std::string text, const std::string& p, const std::string& c) {
    for (size_t at; (at = text.find("{P}")) != std::string::npos;) text.replace(at, 3, p);
    for (size_t at; (at = text.find("{C}")) != std::string::npos;) text.replace(at, 3, c);
    return text;
}

class FkCasesE2E : public ServerTest {
  protected:
    FkCasesE2E() : ServerTest("e2e_fkc_", kPassword) {}
    std::string code(RDBC* r, const std::string& sql) { return code_of(dl_direct_execute(r, sql.c_str())); }
    Rows rows(RDBC* r, const std::string& sql) {
        Rows out;
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << (res->err_text ? res->err_text : "");
        if (!res->ok) return out;
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        return out;
    }
};

// Parent {P} (ID) with rows 1, 2, 3; child {C} (ID, PID) whose rows 1 and
// 2 refer to parent 1 and row 3 to parent 2.
TEST_F(FkCasesE2E, ActionsBeforeAndAfterARestart) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const char* pk = "ID INT PRIMARY KEY";
    const char* del1 = "DELETE FROM {P} WHERE ID = 1";
    const char* del3 = "DELETE FROM {P} WHERE ID = 3";
    const char* upd1 = "UPDATE {P} SET ID = 10 WHERE ID = 1";
    const char* upd3 = "UPDATE {P} SET ID = 30 WHERE ID = 3";
    const Rows kept_p{"1", "2", "3"}, kept_c{"1|1", "2|1", "3|2"};
    struct Case {
        const char* what;
        const char* parent_key;
        const char* column;  // the referencing column and its actions
        const char* stmt;
        const char* err;
        Rows parents, children;
    } cases[] = {
        {"no action, delete of a referenced row", pk, "PID INT REFERENCES {P}(ID)", del1, "E5058", kept_p, kept_c},
        {"no action, delete of an unreferenced row", pk, "PID INT REFERENCES {P}(ID) ON DELETE NO ACTION", del3, "",
         {"1", "2"}, kept_c},
        {"restrict, delete of a referenced row", pk, "PID INT REFERENCES {P}(ID) ON DELETE RESTRICT", del1, "E5058",
         kept_p, kept_c},
        {"restrict, delete of an unreferenced row", pk, "PID INT REFERENCES {P}(ID) ON DELETE RESTRICT", del3, "",
         {"1", "2"}, kept_c},
        {"no action, key update of a referenced row", pk, "PID INT REFERENCES {P}(ID) ON UPDATE NO ACTION", upd1,
         "E5058", kept_p, kept_c},
        {"no action, key update of an unreferenced row", pk, "PID INT REFERENCES {P}(ID)", upd3, "",
         {"1", "2", "30"}, kept_c},
        {"restrict, key update of a referenced row", pk, "PID INT REFERENCES {P}(ID) ON UPDATE RESTRICT", upd1,
         "E5058", kept_p, kept_c},
        {"restrict, key update of an unreferenced row", pk, "PID INT REFERENCES {P}(ID) ON UPDATE RESTRICT", upd3, "",
         {"1", "2", "30"}, kept_c},
        {"set default on delete, with a default", pk, "PID INT DEFAULT 3 REFERENCES {P}(ID) ON DELETE SET DEFAULT",
         del1, "", {"2", "3"}, {"1|3", "2|3", "3|2"}},
        {"set default on delete, no default", pk, "PID INT REFERENCES {P}(ID) ON DELETE SET DEFAULT", del1, "",
         {"2", "3"}, {"1|-", "2|-", "3|2"}},
        {"set default on delete, a default without parent", pk,
         "PID INT DEFAULT 7 REFERENCES {P}(ID) ON DELETE SET DEFAULT", del1, "E13005", kept_p, kept_c},
        {"set default on update, no default", pk, "PID INT REFERENCES {P}(ID) ON UPDATE SET DEFAULT", upd1, "",
         {"2", "3", "10"}, {"1|-", "2|-", "3|2"}},
        {"set default on update, a default without parent", pk,
         "PID INT DEFAULT 7 REFERENCES {P}(ID) ON UPDATE SET DEFAULT", upd1, "E13005", kept_p, kept_c},
        {"set default, no default, NOT NULL column", pk, "PID INT NOT NULL REFERENCES {P}(ID) ON DELETE SET DEFAULT",
         del1, "E16005", kept_p, kept_c},
        {"cascade, a key set to itself", pk, "PID INT REFERENCES {P}(ID) ON UPDATE CASCADE",
         "UPDATE {P} SET ID = 1 WHERE ID = 1", "", kept_p, kept_c},
        {"set null, every key set to itself", pk, "PID INT REFERENCES {P}(ID) ON UPDATE SET NULL",
         "UPDATE {P} SET ID = ID", "", kept_p, kept_c},
        {"set default, a key set to itself", pk, "PID INT DEFAULT 2 REFERENCES {P}(ID) ON UPDATE SET DEFAULT",
         "UPDATE {P} SET ID = 1 WHERE ID = 1", "", kept_p, kept_c},
        // A key set to NULL counts as unchanged: the referring rows stay.
        {"cascade, a key set to NULL", "ID INT UNIQUE", "PID INT REFERENCES {P}(ID) ON UPDATE CASCADE",
         "UPDATE {P} SET ID = NULL WHERE ID = 1", "", {"-", "2", "3"}, kept_c},
        {"set null, a key set to NULL", "ID INT UNIQUE", "PID INT REFERENCES {P}(ID) ON UPDATE SET NULL",
         "UPDATE {P} SET ID = NULL WHERE ID = 1", "", {"-", "2", "3"}, kept_c},
        // Key columns of one type but different lengths: the new key is
        // assigned to the child column as any value would be.
        {"cascade into a shorter VARCHAR", "ID VARCHAR(10) PRIMARY KEY",
         "PID VARCHAR(3) REFERENCES {P}(ID) ON UPDATE CASCADE", "UPDATE {P} SET ID = 'abcdef' WHERE ID = '1'",
         "E17111", kept_p, kept_c},
        {"cascade into a VARCHAR that holds it", "ID VARCHAR(10) PRIMARY KEY",
         "PID VARCHAR(3) REFERENCES {P}(ID) ON UPDATE CASCADE", "UPDATE {P} SET ID = 'abc' WHERE ID = '1'", "",
         {"2", "3", "abc"}, {"1|abc", "2|abc", "3|2"}},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    // Copy k of case i: 0 acts before the restart; 1 and 2 after it, 2
    // with a child index.
    auto p_of = [](int i, int k) { return "FKP" + std::to_string(i) + "_" + std::to_string(k); };
    auto c_of = [](int i, int k) { return "FKC" + std::to_string(i) + "_" + std::to_string(k); };
    auto how = [](int k) { return k == 0 ? ", before a restart" : k == 1 ? ", after a restart" : ", after a restart, indexed"; };
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 3; k++) {
            std::string p = p_of(i, k), c = c_of(i, k);
            ASSERT_EQ(code(r, "CREATE TABLE " + p + " (" + cases[i].parent_key + ")"), "") << cases[i].what;
            ASSERT_EQ(code(r, named("CREATE TABLE {C} (ID INT PRIMARY KEY, " + std::string(cases[i].column) + ")", p, c)),
                      "")
                << cases[i].what;
            if (k == 2) {
                ASSERT_EQ(code(r, "CREATE INDEX " + c + "_PID ON " + c + " (PID)"), "");
            }
            ASSERT_EQ(code(r, "INSERT INTO " + p + " VALUES (1), (2), (3)"), "");
            ASSERT_EQ(code(r, "INSERT INTO " + c + " VALUES (1, 1), (2, 1), (3, 2)"), "");
        }
    }
    auto check = [&](int i, int k, const std::string& what) {
        const Case& cs = cases[i];
        std::string p = p_of(i, k), c = c_of(i, k);
        // A NULL key first whatever the order of NULLs, as in the table.
        Rows ps = rows(r, "SELECT ID FROM " + p + " WHERE ID IS NOT NULL ORDER BY ID");
        for (const std::string& x : rows(r, "SELECT '-' FROM " + p + " WHERE ID IS NULL")) ps.insert(ps.begin(), x);
        EXPECT_EQ(ps, cs.parents) << what;
        EXPECT_EQ(rows(r, "SELECT ID, PID FROM " + c + " ORDER BY ID"), cs.children) << what;
        // The index, when there is one, follows the rows the action changed.
        Rows want;
        for (const std::string& row : cs.children)
            if (row.substr(row.find('|') + 1) == "1") want.push_back(row.substr(0, row.find('|')));
        EXPECT_EQ(rows(r, "SELECT ID FROM " + c + " WHERE PID = '1' ORDER BY ID"), want) << what;
    };
    auto act = [&](int i, int k) {
        std::string what = cases[i].what + std::string(how(k));
        EXPECT_EQ(code(r, named(cases[i].stmt, p_of(i, k), c_of(i, k))), cases[i].err) << what;
        check(i, k, what);
    };
    for (int i = 0; i < n; i++) act(i, 0);

    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    for (int i = 0; i < n; i++) {
        check(i, 0, cases[i].what + std::string(", read after the restart"));
        act(i, 1);
        act(i, 2);
    }
}

// Referencing and referenced columns of different types are refused when
// the key is made, so no action ever converts a key between types.
TEST_F(FkCasesE2E, KeysOfDifferentTypesAreRefused) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(code(r, "CREATE TABLE PI (ID INT PRIMARY KEY)"), "");
    ASSERT_EQ(code(r, "CREATE TABLE PB (ID BIGINT PRIMARY KEY)"), "");
    EXPECT_EQ(code(r, "CREATE TABLE CB (ID INT, PID BIGINT REFERENCES PI(ID) ON UPDATE CASCADE)"), "E16014");
    EXPECT_EQ(code(r, "CREATE TABLE CI (ID INT, PID INT REFERENCES PB(ID) ON UPDATE CASCADE)"), "E16014");
}

}  // namespace
