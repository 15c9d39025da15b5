// Query forms as users write them, over the wire against the real
// executable: window functions and GROUPING calls under an alias, DISTINCT,
// MEDIAN and ordered or separated string aggregates per group, a row IN a
// list of rows, sub-query predicates whose outcome is UNKNOWN read as
// values, and array elements, slices and object attributes of a derived
// table's or a view's columns. Each form is tried with and without alias,
// in a derived table, per group, in HAVING, through a view, over NULLs and
// duplicates, and compared with what an equivalent plain form gives.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// Every row of a result as "a,b;c,d;" (NULL as "-"), or "E<code>".
std::string rows(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return run_error(res);
    int n = dl_get_col_num(res);
    std::string out;
    for (Record* row; (row = dl_next_record(res));) {
        for (int i = 0; i < n; i++) {
            LMVar* c = &rec_cells(row)[i];
            if (i) out += ",";
            if (var_is_null(c)) {
                out += "-";
                continue;
            }
            switch (dl_get_col_typeid(res, i)) {
            case 2: out += c->value.u8 ? "T" : "F"; break;
            case 3: out += std::to_string(c->value.i1); break;
            case 4: out += std::to_string(c->value.i2); break;
            case 5: out += std::to_string(c->value.i4); break;
            case 6: out += std::to_string(c->value.i8); break;
            default: out += std::string(var_data(c), c->len); break;
            }
        }
        out += ";";
    }
    if (!res->ok) return run_error(res);
    return out;
}

struct Case {
    const char* sql;
    const char* want;
};

// A form and a plain form of the same question: both answer alike.
struct Pair {
    const char* form;
    const char* plain;
};

class UserFormsE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    UserFormsE2E() : ServerTest("e2e_user_forms_") { share_server(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    void exec(const std::string& sql) { ASSERT_EQ(run(r, sql), "") << sql; }
    // A table of seven rows: three groups (1, 2 and NULL), duplicates (20,
    // 40), a NULL value and a NULL text.
    void make_groups(const std::string& name) {
        exec("CREATE TABLE " + name + " (ID INT, G INT, V INT, S VARCHAR(10))");
        exec("INSERT INTO " + name +
             " VALUES (1, 1, 10, 'a'), (2, 1, 20, 'b'), (3, 1, 20, 'c'), (4, 2, 30, 'd'), (5, 2, NULL, 'e'), "
             "(6, NULL, 40, 'f'), (7, NULL, 40, NULL)");
    }
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(rows(r, cases[i].sql), cases[i].want) << cases[i].sql;
    }
    void check(const Pair* pairs, size_t n) {
        for (size_t i = 0; i < n; i++) {
            std::string plain = rows(r, pairs[i].plain);
            EXPECT_NE(plain.substr(0, 1), "E") << pairs[i].plain;
            EXPECT_NE(plain, "") << pairs[i].plain;
            EXPECT_EQ(rows(r, pairs[i].form), plain) << pairs[i].form;
        }
    }
};

// A window function or a GROUPING call given a name (AS name or a bare
// name) is the same computation as the unnamed one.
TEST_F(UserFormsE2E, WindowFunctionsAndGroupingCallsTakeAliases) {
    make_groups("WA");
    exec("CREATE VIEW WA_RANKS AS SELECT ID, RANK() OVER (ORDER BY V DESC) RK FROM WA");
    const Pair pairs[] = {
        {"SELECT ID, SUM(V) OVER (PARTITION BY G ORDER BY ID) RUNNING FROM WA ORDER BY ID",
         "SELECT ID, SUM(V) OVER (PARTITION BY G ORDER BY ID) FROM WA ORDER BY ID"},
        {"SELECT ID, SUM(V) OVER (PARTITION BY G ORDER BY ID) AS RUNNING FROM WA ORDER BY ID",
         "SELECT ID, SUM(V) OVER (PARTITION BY G ORDER BY ID) FROM WA ORDER BY ID"},
        {"SELECT * FROM (SELECT ID, RANK() OVER (ORDER BY V DESC) R FROM WA) X ORDER BY ID",
         "SELECT ID, RANK() OVER (ORDER BY V DESC) FROM WA ORDER BY ID"},
        {"SELECT ID, RK FROM WA_RANKS ORDER BY ID", "SELECT ID, RANK() OVER (ORDER BY V DESC) FROM WA ORDER BY ID"},
        // The same function under two names, and ordered by its alias.
        {"SELECT ID, COUNT(*) OVER (PARTITION BY G) A, COUNT(*) OVER (PARTITION BY G) B FROM WA ORDER BY ID",
         "SELECT ID, COUNT(*) OVER (PARTITION BY G), COUNT(*) OVER (PARTITION BY G) FROM WA ORDER BY ID"},
        {"SELECT ID, ROW_NUMBER() OVER (ORDER BY ID DESC) RN FROM WA ORDER BY RN",
         "SELECT ID, ROW_NUMBER() OVER (ORDER BY ID DESC) FROM WA ORDER BY 2"},
        // Over groups.
        {"SELECT G, SUM(V) S, RANK() OVER (ORDER BY SUM(V) DESC) R FROM WA GROUP BY G ORDER BY G",
         "SELECT G, SUM(V), RANK() OVER (ORDER BY SUM(V) DESC) FROM WA GROUP BY G ORDER BY G"},
        {"SELECT G, GROUPING(G) GG FROM WA GROUP BY ROLLUP(G) ORDER BY G, 2",
         "SELECT G, GROUPING(G) FROM WA GROUP BY ROLLUP(G) ORDER BY G, 2"},
        {"SELECT G, GROUPING_ID(G) AS GID, COUNT(*) FROM WA GROUP BY ROLLUP(G) ORDER BY G, 2",
         "SELECT G, GROUPING_ID(G), COUNT(*) FROM WA GROUP BY ROLLUP(G) ORDER BY G, 2"},
    };
    check(pairs, sizeof pairs / sizeof pairs[0]);
    const Case cases[] = {
        // DESC puts the NULL first; ties share a rank.
        {"SELECT * FROM (SELECT ID, RANK() OVER (ORDER BY V DESC) R FROM WA) X ORDER BY ID",
         "1,7;2,5;3,5;4,4;5,1;6,2;7,2;"},
        {"SELECT ID, CAST(SUM(V) OVER (PARTITION BY G ORDER BY ID) AS INT) RUNNING FROM WA WHERE G = 1 ORDER BY ID",
         "1,10;2,30;3,50;"},
        {"SELECT G, GROUPING(G) GG FROM WA GROUP BY ROLLUP(G) ORDER BY G, GG", "1,0;2,0;-,0;-,1;"},
        {"SELECT * FROM (SELECT G, GROUPING_ID(G) GID, COUNT(*) C FROM WA GROUP BY ROLLUP(G)) X WHERE GID = 1",
         "-,1,7;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// DISTINCT aggregates per group and MEDIAN are grouped by sorting: each
// value counts once per group, NULLs not at all.
TEST_F(UserFormsE2E, DistinctAggregatesAndMedianPerGroup) {
    make_groups("DA");
    exec("CREATE VIEW DA_V AS SELECT * FROM DA");
    const Case cases[] = {
        {"SELECT G, COUNT(DISTINCT V) FROM DA GROUP BY G ORDER BY G", "1,2;2,1;-,1;"},
        {"SELECT G, COUNT(DISTINCT V), COUNT(V), COUNT(*), CAST(SUM(DISTINCT V) AS INT), CAST(SUM(V) AS INT) FROM DA GROUP BY G ORDER BY G",
         "1,2,3,3,30,50;2,1,1,2,30,30;-,1,2,2,40,80;"},
        {"SELECT G FROM DA GROUP BY G HAVING COUNT(DISTINCT V) > 1", "1;"},
        {"SELECT G, COUNT(*) FROM DA GROUP BY G HAVING COUNT(DISTINCT V) = 1 ORDER BY G", "2,2;-,2;"},
        {"SELECT * FROM (SELECT G, COUNT(DISTINCT V) C FROM DA GROUP BY G) X WHERE C = 1 ORDER BY G", "2,1;-,1;"},
        {"SELECT G, COUNT(DISTINCT V) FROM DA_V GROUP BY G ORDER BY G", "1,2;2,1;-,1;"},
        {"SELECT G, COUNT(DISTINCT V) FROM DA WHERE ID < 0 GROUP BY G", ""},
        {"SELECT COUNT(DISTINCT V), CAST(SUM(DISTINCT V) AS INT) FROM DA", "4,100;"},
        {"SELECT COUNT(DISTINCT V) FROM DA WHERE ID < 0", "0;"},
        // MEDIAN reads its values sorted: the middle one, or the mean of
        // the two middle ones.
        {"SELECT G, CAST(MEDIAN(V) AS VARCHAR(20)) FROM DA GROUP BY G ORDER BY G", "1,20;2,30;-,40;"},
        {"SELECT CAST(MEDIAN(V) AS VARCHAR(20)) FROM DA", "25;"},
        {"SELECT G FROM DA GROUP BY G HAVING MEDIAN(V) > 25 ORDER BY G", "2;-;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    const Pair pairs[] = {
        {"SELECT G, COUNT(DISTINCT V) FROM DA GROUP BY G ORDER BY G",
         "SELECT G, COUNT(V) FROM (SELECT DISTINCT G, V FROM DA) X GROUP BY G ORDER BY G"},
        {"SELECT G, SUM(DISTINCT V), COUNT(DISTINCT S) FROM DA GROUP BY G ORDER BY G",
         "SELECT A.G, A.SV, B.CS FROM (SELECT G, SUM(V) SV FROM (SELECT DISTINCT G, V FROM DA) X GROUP BY G) A, "
         "(SELECT G, COUNT(S) CS FROM (SELECT DISTINCT G, S FROM DA) Y GROUP BY G) B "
         "WHERE A.G = B.G OR (A.G IS NULL AND B.G IS NULL) ORDER BY A.G"},
    };
    check(pairs, sizeof pairs / sizeof pairs[0]);
}

// LISTAGG and GROUP_CONCAT with a separator and an order of their own,
// per group and over the whole table; NULL values are skipped.
TEST_F(UserFormsE2E, OrderedAndSeparatedStringAggregates) {
    make_groups("LA");
    exec("CREATE VIEW LA_V AS SELECT G, LISTAGG(S, '/') WITHIN GROUP (ORDER BY ID DESC) L FROM LA GROUP BY G");
    const Case cases[] = {
        {"SELECT G, LISTAGG(S, '/') WITHIN GROUP (ORDER BY ID DESC) FROM LA GROUP BY G ORDER BY G",
         "1,c/b/a;2,e/d;-,f;"},
        {"SELECT G, LISTAGG(S, '/') WITHIN GROUP (ORDER BY S) NAMES FROM LA GROUP BY G ORDER BY G",
         "1,a/b/c;2,d/e;-,f;"},
        {"SELECT G, LENGTH(LISTAGG(S, '/')) FROM LA GROUP BY G ORDER BY G", "1,5;2,3;-,1;"},
        {"SELECT G, GROUP_CONCAT(S ORDER BY ID DESC SEPARATOR ';') FROM LA GROUP BY G ORDER BY G",
         "1,c;b;a;2,e;d;-,f;"},
        {"SELECT G, GROUP_CONCAT(DISTINCT V ORDER BY V DESC SEPARATOR '/') FROM LA GROUP BY G ORDER BY G",
         "1,20/10;2,30;-,40;"},
        // NULLs of the ordering placed as written.
        {"SELECT LISTAGG(S, '/') WITHIN GROUP (ORDER BY V DESC NULLS LAST, ID) FROM LA WHERE G = 2", "d/e;"},
        {"SELECT LISTAGG(S, '/') WITHIN GROUP (ORDER BY V DESC NULLS FIRST, ID) FROM LA WHERE G = 2", "e/d;"},
        {"SELECT LISTAGG(S, '/') WITHIN GROUP (ORDER BY S DESC) FROM LA", "f/e/d/c/b/a;"},
        {"SELECT LISTAGG(S, '-') WITHIN GROUP (ORDER BY ID) FROM LA WHERE ID IN (1, 2, 7)", "a-b;"},
        {"SELECT LISTAGG(S, '/') WITHIN GROUP (ORDER BY S) FROM LA WHERE ID < 0", "-;"},
        {"SELECT G FROM LA GROUP BY G HAVING LISTAGG(S, '/') WITHIN GROUP (ORDER BY S) = 'd/e'", "2;"},
        {"SELECT * FROM (SELECT G, LISTAGG(S, '/') WITHIN GROUP (ORDER BY ID) L FROM LA GROUP BY G) X "
         "WHERE L LIKE 'a%'",
         "1,a/b/c;"},
        {"SELECT G, L FROM LA_V ORDER BY G", "1,c/b/a;2,e/d;-,f;"},
        // Grouping sets merge the groups' states with the separator.
        {"SELECT G, LENGTH(LISTAGG(S, '/')), GROUPING(G) FROM LA GROUP BY ROLLUP(G) ORDER BY 3, 1",
         "1,5,0;2,3,0;-,1,0;-,11,1;"},
        {"SELECT G, LENGTH(GROUP_CONCAT(S SEPARATOR '||')) L FROM LA WHERE G = 2 GROUP BY CUBE(G) ORDER BY G",
         "2,4;-,4;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A row IN a list of rows answers as the same row IN a sub-query of those
// rows: TRUE on an equal row, UNKNOWN when only NULL pairs keep a row from
// being equal, FALSE otherwise.
TEST_F(UserFormsE2E, RowInListOfRows) {
    make_groups("RI");
    exec("CREATE VIEW RI_V AS SELECT * FROM RI WHERE (G, V) IN ((1, 10), (2, 30), (NULL, 40))");
    const char* list = "((1, 10), (2, 30))";
    const char* subq = "(SELECT 1, 10 FROM DUAL UNION ALL SELECT 2, 30 FROM DUAL)";
    std::string forms[] = {
        "SELECT ID FROM RI WHERE (G, V) IN %s ORDER BY ID",
        "SELECT ID FROM RI WHERE (G, V) NOT IN %s ORDER BY ID",
        "SELECT ID, (G, V) IN %s FROM RI ORDER BY ID",
        "SELECT ID, (G, V) NOT IN %s AS OUTSIDE FROM RI ORDER BY ID",
        "SELECT G, COUNT(*) FROM RI WHERE (G, V) IN %s GROUP BY G ORDER BY G",
        "SELECT * FROM (SELECT ID, G, V FROM RI WHERE (G, V) IN %s) X ORDER BY ID",
    };
    auto fill = [](std::string f, const char* with) { return f.replace(f.find("%s"), 2, with); };
    for (const std::string& f : forms) {
        std::string plain = rows(r, fill(f, subq));
        EXPECT_NE(plain.substr(0, 1), "E") << fill(f, subq);
        EXPECT_EQ(rows(r, fill(f, list)), plain) << fill(f, list);
    }
    const Case cases[] = {
        {"SELECT ID FROM RI WHERE (G, V) IN ((1, 10), (2, 30)) ORDER BY ID", "1;4;"},
        {"SELECT ID FROM RI WHERE (G, V) NOT IN ((1, 10), (2, 30)) ORDER BY ID", "2;3;6;7;"},
        {"SELECT ID, (G, V) IN ((1, 10), (2, 30)) FROM RI ORDER BY ID", "1,T;2,F;3,F;4,T;5,-;6,F;7,F;"},
        {"SELECT ID FROM RI WHERE (S, G) IN (('b', 1), ('c', 1), ('x', 2)) ORDER BY ID", "2;3;"},
        // A NULL in the list never equals.
        {"SELECT ID FROM RI_V ORDER BY ID", "1;4;"},
        {"SELECT COUNT(*) FROM RI WHERE ((G, V) IN ((2, 30), (1, 99))) IS NULL", "1;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// IN, NOT IN, = ANY and ALL over a sub-query whose outcome is UNKNOWN give
// NULL as a value: in the select list, through INSERT ... SELECT, under a
// comparison and IS NULL, as a per-row flag.
TEST_F(UserFormsE2E, UnknownSubqueryPredicatesAreNull) {
    exec("CREATE TABLE UK (K INT)");
    exec("INSERT INTO UK VALUES (1), (2), (3), (4), (NULL)");
    exec("CREATE TABLE UK_IDS (ID INT)");
    exec("INSERT INTO UK_IDS VALUES (1), (4), (5), (NULL)");
    exec("CREATE TABLE UK_FLAGS (ID INT, F BOOLEAN)");
    exec("CREATE VIEW UK_V AS SELECT ID, ID IN (SELECT K FROM UK) IS_MEMBER FROM UK_IDS");
    const Case cases[] = {
        {"SELECT 2 IN (SELECT K FROM UK) FROM DUAL", "T;"},
        {"SELECT 9 IN (SELECT K FROM UK) FROM DUAL", "-;"},
        {"SELECT 9 IN (SELECT K FROM UK WHERE K IS NOT NULL) FROM DUAL", "F;"},
        {"SELECT 9 NOT IN (SELECT K FROM UK) FROM DUAL", "-;"},
        {"SELECT 2 NOT IN (SELECT K FROM UK) FROM DUAL", "F;"},
        {"SELECT 9 = ANY (SELECT K FROM UK) FROM DUAL", "-;"},
        {"SELECT 0 < ALL (SELECT K FROM UK) FROM DUAL", "-;"},
        {"SELECT 3 < ALL (SELECT K FROM UK) FROM DUAL", "F;"},
        {"SELECT 0 < ALL (SELECT K FROM UK WHERE K IS NOT NULL) FROM DUAL", "T;"},
        {"SELECT 9 IN (SELECT K FROM UK WHERE K > 9) FROM DUAL", "F;"},
        {"SELECT (9 IN (SELECT K FROM UK)) IS NULL, (2 IN (SELECT K FROM UK)) IS NULL FROM DUAL", "T,F;"},
        {"SELECT (9 IN (SELECT K FROM UK)) = TRUE FROM DUAL", "-;"},
        {"SELECT NOT (9 IN (SELECT K FROM UK)) FROM DUAL", "-;"},
        {"SELECT 1 = (SELECT K FROM UK WHERE K IS NULL) FROM DUAL", "-;"},
        {"SELECT ID, ID IN (SELECT K FROM UK) IS_MEMBER FROM UK_IDS ORDER BY ID", "1,T;4,T;5,-;-,-;"},
        {"SELECT ID, IS_MEMBER FROM UK_V ORDER BY ID", "1,T;4,T;5,-;-,-;"},
        {"SELECT COUNT(*) FROM UK_IDS WHERE (ID IN (SELECT K FROM UK)) IS NULL", "2;"},
        {"SELECT CASE WHEN ID IN (SELECT K FROM UK) THEN 'y' WHEN NOT (ID IN (SELECT K FROM UK)) THEN 'n' "
         "ELSE '?' END FROM UK_IDS ORDER BY ID",
         "y;y;?;?;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    exec("INSERT INTO UK_FLAGS SELECT ID, ID IN (SELECT K FROM UK) FROM UK_IDS");
    EXPECT_EQ(rows(r, "SELECT ID, F FROM UK_FLAGS ORDER BY ID"), "1,T;4,T;5,-;-,-;");
    // Correlated: the other rows of the same group. Group 2 holds a NULL, a
    // NULL group has no other rows.
    make_groups("UC");
    const char* others = "(SELECT U.V FROM UC U WHERE U.G = UC.G AND U.ID <> UC.ID)";
    auto with = [&](std::string f) { return f.replace(f.find("%s"), 2, others); };
    const Case correlated[] = {
        {"SELECT ID, V IN %s F FROM UC ORDER BY ID", "1,F;2,T;3,T;4,-;5,-;6,F;7,F;"},
        {"SELECT ID FROM UC WHERE V IN %s ORDER BY ID", "2;3;"},
        {"SELECT ID FROM UC WHERE NOT (V IN %s) ORDER BY ID", "1;6;7;"},
        {"SELECT ID FROM UC WHERE V NOT IN %s ORDER BY ID", "1;6;7;"},
        {"SELECT ID FROM UC WHERE ID > 5 OR V IN %s ORDER BY ID", "2;3;6;7;"},
        {"SELECT COUNT(*) FROM UC WHERE (V IN %s) IS NULL", "2;"},
    };
    for (const Case& c : correlated) EXPECT_EQ(rows(r, with(c.sql)), c.want) << with(c.sql);
}

// Array elements and slices, and object attributes, of a derived table's
// or a view's column, whether the derived table is merged into the block
// or kept.
TEST_F(UserFormsE2E, ArrayAndMemberAccessOnDerivedColumns) {
    exec("CREATE TABLE AR (ID INT, A INT ARRAY[3])");
    exec("INSERT INTO AR VALUES (1, ARRAY[1, 2, 3]), (2, ARRAY[4, 5, 6]), (3, NULL)");
    exec("CREATE VIEW AR_V AS SELECT ID, A FROM AR");
    exec("CREATE VIEW AR_W AS SELECT ID, A FROM AR WHERE A[1] > 1");
    exec("CREATE TYPE AR_PT AS OBJECT (X INT, Y INT)");
    exec("CREATE TABLE AR_OB (ID INT, P AR_PT)");
    exec("INSERT INTO AR_OB VALUES (1, AR_PT(1, 2)), (2, AR_PT(3, 4))");
    const Case cases[] = {
        {"SELECT A[2] FROM (SELECT ID, A FROM AR) X ORDER BY ID", "2;5;-;"},
        {"SELECT ID, A[3] FROM (SELECT ID, A FROM AR WHERE ID > 0) X ORDER BY ID", "1,3;2,6;3,-;"},
        {"SELECT ID, CAST(A[1:2] AS VARCHAR(30)) FROM (SELECT * FROM AR) X WHERE ID < 3 ORDER BY ID",
         "1,{1,2};2,{4,5};"},
        {"SELECT ID FROM (SELECT ID, A FROM AR) X WHERE A[3] = 6", "2;"},
        {"SELECT ID, A[1] + A[2] FROM (SELECT ID, A FROM AR ORDER BY ID) X WHERE A[1] > 0 ORDER BY ID",
         "1,3;2,9;"},
        {"SELECT MAX(A[2]), CAST(SUM(A[1]) AS INT) FROM (SELECT ID, A FROM AR) X", "5,5;"},
        {"SELECT ID, CAST(SUM(A[1]) AS INT) FROM (SELECT ID, A FROM AR) X GROUP BY ID HAVING SUM(A[1]) > 1 ORDER BY ID",
         "2,4;"},
        {"SELECT ID, A[2] FROM AR_V ORDER BY ID", "1,2;2,5;3,-;"},
        {"SELECT ID, A[3] FROM AR_W", "2,6;"},
        {"SELECT B[2] FROM (SELECT ARRAY[7, 8] B FROM DUAL) Z", "8;"},
        // The condition goes down into both branches (copied).
        {"SELECT ID FROM (SELECT ID, A FROM AR UNION ALL SELECT ID + 10, A FROM AR) X WHERE A[1] = 1 ORDER BY ID",
         "1;11;"},
        // Per group: a subscripted reference is one key wherever it is
        // written; a column read only under a subscript or an attribute is
        // still a column of the block.
        {"SELECT A[1], COUNT(*) FROM AR GROUP BY A[1] ORDER BY 1", "1,1;4,1;-,1;"},
        {"SELECT A[1], COUNT(*) FROM AR_V GROUP BY A[1] ORDER BY 1", "1,1;4,1;-,1;"},
        {"SELECT A[2] K, COUNT(*) FROM (SELECT ID, A FROM AR) X GROUP BY A[2] HAVING A[2] > 2", "5,1;"},
        {"SELECT A[1] + A[2] FROM AR GROUP BY A[1], A[2] ORDER BY 1", "3;9;-;"},
        {"SELECT A[1] FROM AR GROUP BY ID", "E19039"},
        {"SELECT ID FROM AR GROUP BY ID HAVING A[1] > 1", "E5013"},
        {"SELECT D.P.Y FROM AR_OB D GROUP BY D.ID", "E19039"},
        {"SELECT D.P.X, D.P.Y FROM (SELECT ID, P FROM AR_OB) D ORDER BY D.ID", "1,2;3,4;"},
        {"SELECT D.ID FROM (SELECT ID, P FROM AR_OB WHERE ID > 0) D WHERE D.P.Y = 4", "2;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// Changes through a join delete or update exactly the rows the join
// matches: DELETE t FROM t JOIN u deletes the rows of t that have a
// partner (never every row of t), and a MERGE whose two source rows meet
// one target row is refused and changes nothing, whatever the source's
// order, while one source row per target row merges as usual.
TEST_F(UserFormsE2E, DeleteJoinAndMergeChangeOnlyMatchedRows) {
    exec("CREATE TABLE DJ_T (K INT, V INT)");
    exec("CREATE TABLE DJ_U (K INT, TAG VARCHAR(5))");
    exec("INSERT INTO DJ_U VALUES (1, 'del'), (2, 'keep'), (3, 'del'), (3, 'del')");
    const Case deletes[] = {
        {"DELETE DJ_T FROM DJ_T JOIN DJ_U ON DJ_T.K = DJ_U.K WHERE DJ_U.TAG = 'del'", "2;4;5;"},
        {"DELETE DJ_T FROM DJ_T A JOIN DJ_U ON A.K = DJ_U.K WHERE DJ_U.TAG = 'keep'", "1;3;4;5;"},
        {"DELETE A FROM DJ_T A JOIN DJ_U B ON A.K = B.K", "4;5;"},
        {"DELETE DJ_T FROM DJ_U JOIN DJ_T ON DJ_T.K = DJ_U.K AND DJ_U.TAG = 'del' WHERE DJ_T.V > 10", "1;2;4;5;"},
        {"DELETE DJ_T FROM DJ_T, DJ_U WHERE DJ_T.K = DJ_U.K AND DJ_U.K = 2", "1;3;4;5;"},
    };
    for (const Case& c : deletes) {
        exec("DELETE FROM DJ_T");
        exec("INSERT INTO DJ_T VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50)");
        EXPECT_EQ(run(r, c.sql), "") << c.sql;
        EXPECT_EQ(rows(r, "SELECT K FROM DJ_T ORDER BY K"), c.want) << c.sql;
    }
    exec("CREATE TABLE MC_T (K INT, V INT)");
    exec("INSERT INTO MC_T VALUES (1, 10), (2, 20)");
    exec("CREATE TABLE MC_S (K INT, V INT)");
    exec("INSERT INTO MC_S VALUES (1, 100), (1, 200), (3, 300)");
    const Case merges[] = {
        {"MERGE INTO MC_T T USING MC_S S ON (T.K = S.K) WHEN MATCHED THEN UPDATE SET V = S.V", "E16037"},
        {"MERGE INTO MC_T T USING (SELECT K, V FROM MC_S ORDER BY V DESC) S ON (T.K = S.K) "
         "WHEN MATCHED THEN UPDATE SET V = S.V WHEN NOT MATCHED THEN INSERT VALUES (S.K, S.V)", "E16037"},
        {"MERGE INTO MC_T T USING MC_S S ON (T.K = S.K) WHEN MATCHED THEN UPDATE SET V = S.V DELETE WHERE V > 0",
         "E16037"},
        // Only the matched clause counts twice: a second insert is no match.
        {"MERGE INTO MC_T T USING (SELECT DISTINCT K FROM MC_S) S ON (T.K = S.K) "
         "WHEN MATCHED THEN UPDATE SET V = V + 1 WHEN NOT MATCHED THEN INSERT VALUES (S.K, 0)", ""},
    };
    for (const Case& c : merges) EXPECT_EQ(run(r, c.sql), c.want) << c.sql;
    EXPECT_EQ(rows(r, "SELECT K, V FROM MC_T ORDER BY K"), "1,11;2,20;3,0;");
}

// An unqualified name two joined tables both have is ambiguous wherever
// the join stands (ON, comma, nested, outer), while a name only one side
// has, a qualified one and a column merged by USING or NATURAL stay plain.
TEST_F(UserFormsE2E, ColumnOfBothJoinedTablesIsAmbiguous) {
    exec("CREATE TABLE AM_C (ID INT, NAME VARCHAR(10))");
    exec("CREATE TABLE AM_O (ID INT, CUST_ID INT)");
    exec("INSERT INTO AM_C VALUES (1, 'a'), (7, 'b')");
    exec("INSERT INTO AM_O VALUES (7, 1)");
    const Case cases[] = {
        {"SELECT ID FROM AM_C C JOIN AM_O O ON C.ID = O.CUST_ID", "E16033"},
        {"SELECT ID FROM AM_C C LEFT JOIN AM_O O ON C.ID = O.CUST_ID ORDER BY 1", "E16033"},
        {"SELECT NAME FROM AM_C C JOIN AM_O O ON C.ID = O.CUST_ID WHERE ID > 0", "E16033"},
        {"SELECT C.NAME FROM (AM_C C JOIN AM_O O ON C.ID = O.CUST_ID) JOIN AM_C D ON D.NAME = C.NAME ORDER BY ID",
         "E16033"},
        {"SELECT ID FROM AM_C C, AM_O O WHERE C.ID = O.CUST_ID", "E16033"},
        {"SELECT NAME, CUST_ID, O.ID FROM AM_C C JOIN AM_O O ON C.ID = O.CUST_ID", "a,1,7;"},
        {"SELECT ID, NAME FROM AM_C JOIN AM_O USING (ID)", "7,b;"},
        {"SELECT ID FROM AM_C NATURAL JOIN AM_O", "7;"},
        {"SELECT X.ID FROM (SELECT C.ID, O.CUST_ID FROM AM_C C JOIN AM_O O ON C.ID = O.CUST_ID) X", "1;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// NOT BETWEEN over an operand holding a sub-query answers as the two
// comparisons written out do: a CASE over EXISTS (reading a column in its
// select list) or over IN, in WHERE and as a value.
TEST_F(UserFormsE2E, NotBetweenOverSubQueryOperand) {
    exec("CREATE TABLE NB_A (C0 INT)");
    exec("CREATE TABLE NB_B (C0 INT)");
    exec("INSERT INTO NB_A VALUES (1), (5)");
    exec("INSERT INTO NB_B VALUES (2)");
    const std::string ex = "CASE WHEN EXISTS (SELECT S.C0 FROM NB_B S WHERE S.C0 < A.C0) THEN 5 ELSE 50 END";
    const std::string in = "CASE WHEN A.C0 IN (SELECT S.C0 + 3 FROM NB_B S) THEN 5 ELSE 50 END";
    struct Form {
        std::string form, plain;
        const char* want;
    } forms[] = {
        {"SELECT C0 FROM NB_A A WHERE " + ex + " NOT BETWEEN 10 AND 100 ORDER BY 1",
         "SELECT C0 FROM NB_A A WHERE " + ex + " < 10 OR " + ex + " > 100 ORDER BY 1", "5;"},
        {"SELECT C0 FROM NB_A A WHERE " + in + " NOT BETWEEN 10 AND 100 ORDER BY 1",
         "SELECT C0 FROM NB_A A WHERE " + in + " < 10 OR " + in + " > 100 ORDER BY 1", "5;"},
        {"SELECT C0, " + ex + " NOT BETWEEN 10 AND 100 FROM NB_A A ORDER BY 1",
         "SELECT C0, " + ex + " < 10 OR " + ex + " > 100 FROM NB_A A ORDER BY 1", "1,F;5,T;"},
        {"SELECT C0 FROM NB_A A WHERE " + ex + " BETWEEN 1 AND 9 ORDER BY 1",
         "SELECT C0 FROM NB_A A WHERE " + ex + " >= 1 AND " + ex + " <= 9 ORDER BY 1", "5;"},
    };
    for (const Form& f : forms) {
        EXPECT_EQ(rows(r, f.plain), f.want) << f.plain;
        EXPECT_EQ(rows(r, f.form), f.want) << f.form;
    }
}

// A call with constant or column arguments written in the select list
// and in GROUP BY or ORDER BY is one expression: built-in calls whose
// arguments are cast to their parameters' types and a user function.
TEST_F(UserFormsE2E, CallsWithArgumentsAreOneGroupKey) {
    exec("CREATE TABLE GK (V INT, W INT)");
    exec("INSERT INTO GK VALUES (1, 1), (2, 1), (3, 2), (-1, 2)");
    exec("CREATE FUNCTION GK_F(X INT) RETURN INT AS BEGIN RETURN X * 10; END;");
    const Case cases[] = {
        // MOD and ROUND give NUMERIC: read as INT outside.
        {"SELECT CAST(K AS INT), N FROM (SELECT MOD(V, 2) K, COUNT(*) N FROM GK GROUP BY MOD(V, 2) ORDER BY 1) X",
         "-1,1;0,1;1,2;"},
        {"SELECT CAST(K AS INT), N FROM (SELECT MOD(V, W) K, COUNT(*) N FROM GK GROUP BY MOD(V, W)) X ORDER BY 1",
         "-1,1;0,2;1,1;"},
        {"SELECT CAST(K AS INT), N FROM (SELECT ROUND(V, 0) K, COUNT(*) N FROM GK GROUP BY ROUND(V, 0)) X ORDER BY 1",
         "-1,1;1,1;2,1;3,1;"},
        {"SELECT SUBSTR('ab', V + 2, 1), COUNT(*) FROM GK GROUP BY SUBSTR('ab', V + 2, 1) ORDER BY 1", ",3;a,1;"},
        {"SELECT GK_F(V), COUNT(*) FROM GK GROUP BY GK_F(V) ORDER BY 1", "-10,1;10,1;20,1;30,1;"},
        {"SELECT GK_F(W) FROM GK GROUP BY GK_F(W) HAVING GK_F(W) > 10", "20;"},
        {"SELECT DISTINCT GK_F(W) FROM GK ORDER BY GK_F(W)", "10;20;"},
        {"SELECT MOD(V, 2) FROM GK GROUP BY MOD(V, 3)", "E19039"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A name the analyser finds after a search that missed (a correlated
// column tried in the inner block first, a package's function tried as a
// column) brings no warning to the client.
TEST_F(UserFormsE2E, ResolvedNamesBringNoWarning) {
    exec("CREATE TABLE NW (V INT, W INT)");
    exec("INSERT INTO NW VALUES (1, 1), (2, 1), (5, 2)");
    exec("CREATE PACKAGE NW_P AS FUNCTION TWICE(X INT) RETURN INT; END;");
    exec("CREATE PACKAGE BODY NW_P AS FUNCTION TWICE(X INT) RETURN INT AS BEGIN RETURN X * 2; END; END;");
    const Case cases[] = {
        {"SELECT V FROM NW G WHERE V > (SELECT MIN(V) FROM NW H WHERE H.W = G.W) ORDER BY V", "2;"},
        {"SELECT V FROM NW G WHERE EXISTS (SELECT 1 FROM NW H WHERE H.V = G.V + 3)", "2;"},
        {"SELECT NW_P.TWICE(V) FROM NW WHERE V = 5", "10;"},
    };
    for (const Case& c : cases) {
        DBLkResult* res = dl_direct_execute(r, c.sql);
        std::string got;
        for (Record* row; res->ok && (row = dl_next_record(res));) got += std::to_string(rec_cells(row)[0].value.i4) + ";";
        EXPECT_EQ(res->ok, 1) << c.sql << ": " << (res->err_text ? res->err_text : "");
        EXPECT_EQ(got, c.want) << c.sql;
        EXPECT_EQ(res->warn_text ? std::string(res->warn_text) : "", "") << c.sql;
    }
}

// TABLE(...) over a collection constructor walks its members (the packed
// value the constructor gives is unpacked), and PKG.F(1) calls the
// package's F even when a stand-alone F exists: the first part of a dotted
// call is a schema only when it names one.
TEST_F(UserFormsE2E, CollectionConstructorsAndPackageCallsInSql) {
    exec("CREATE TYPE TC_IDS AS TABLE OF INT");
    exec("CREATE FUNCTION TC_F(X INT) RETURN INT AS BEGIN RETURN -1; END;");
    exec("CREATE PACKAGE TC_P AS FUNCTION TC_F(X INT) RETURN INT; END;");
    exec("CREATE PACKAGE BODY TC_P AS FUNCTION TC_F(X INT) RETURN INT AS BEGIN RETURN X * 100; END; END;");
    const Case cases[] = {
        {"SELECT COUNT(*) FROM TABLE(TC_IDS(4, 5, 6))", "3;"},
        {"SELECT COLUMN_VALUE FROM TABLE(TC_IDS(6, NULL, 4)) ORDER BY 1", "4;6;-;"},
        {"SELECT COUNT(*) FROM TABLE(TC_IDS())", "0;"},
        {"SELECT TC_P.TC_F(2) FROM DUAL", "200;"},
        {"SELECT TC_F(2) FROM DUAL", "-1;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
