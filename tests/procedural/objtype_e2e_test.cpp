// Object types over the wire against the real executable, one server for
// the program: CREATE TYPE ... AS OBJECT and UNDER, CREATE TYPE BODY,
// constructors (the default one and user-defined), MEMBER and STATIC
// methods with SELF, overloads, a subtype overriding a method, the errors
// of declarations and bodies, DROP and OR REPLACE with dependants, ALTER
// TYPE ... RECOMPILE, and the types loaded again after a restart. Each
// request answers through the OUT parameter :r (CHAR); a failed one
// answers "E<code>" (the external code).
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"
#include "tests/support/wire_rows.h"

namespace {

struct Case {
    const char* text;
    const char* expect;
};

const char* const kPoint =
    "CREATE TYPE PT AS OBJECT (X INTEGER, Y INTEGER, "
    "CONSTRUCTOR FUNCTION PT(V INTEGER) RETURN SELF AS RESULT, "
    "MEMBER FUNCTION TOTAL RETURN INTEGER, MEMBER FUNCTION SCALED(K INTEGER) RETURN INTEGER, "
    "MEMBER PROCEDURE MOVE(DX INTEGER, DY INTEGER), STATIC FUNCTION ORIGIN RETURN PT, "
    "MEMBER FUNCTION KIND(A INTEGER) RETURN VARCHAR, MEMBER FUNCTION KIND(A VARCHAR) RETURN VARCHAR, "
    "STATIC FUNCTION KIND(A INTEGER) RETURN VARCHAR)";
const char* const kPointBody =
    "CREATE TYPE BODY PT AS "
    "CONSTRUCTOR FUNCTION PT(V INTEGER) RETURN SELF AS RESULT AS BEGIN X := V; SELF.Y := V * 10; RETURN; END; "
    "MEMBER FUNCTION TOTAL RETURN INTEGER AS BEGIN RETURN X + SELF.Y; END; "
    "MEMBER FUNCTION SCALED(K INTEGER) RETURN INTEGER AS BEGIN RETURN TOTAL() * K; END; "
    "MEMBER PROCEDURE MOVE(DX INTEGER, DY INTEGER) AS BEGIN X := X + DX; SELF.Y := Y + DY; END; "
    "STATIC FUNCTION ORIGIN RETURN PT AS BEGIN RETURN PT(0, 0); END; "
    "MEMBER FUNCTION KIND(A INTEGER) RETURN VARCHAR AS BEGIN RETURN 'int'; END; "
    "MEMBER FUNCTION KIND(A VARCHAR) RETURN VARCHAR AS BEGIN RETURN 'str'; END; "
    "STATIC FUNCTION KIND(A INTEGER) RETURN VARCHAR AS BEGIN RETURN 'static'; END; "
    "END;";

// Cases that use PT; they hold before and after a restart.
const Case kPointCases[] = {
    // The default constructor takes every attribute, the user-defined one
    // its own arguments.
    {"DECLARE p PT := PT(1, 2); BEGIN :r := p.X || ',' || p.Y; END;", "1,2"},
    {"DECLARE p PT := PT(3); BEGIN :r := p.X || ',' || p.Y; END;", "3,30"},
    // MEMBER functions with SELF, with and without parentheses; one calls
    // another by its bare name.
    {"DECLARE p PT := PT(3); BEGIN :r := p.TOTAL(); END;", "33"},
    {"DECLARE p PT := PT(1, 2); BEGIN :r := p.TOTAL; END;", "3"},
    {"DECLARE p PT := PT(1, 2); BEGIN :r := p.SCALED(5); END;", "15"},
    // A MEMBER procedure changes the caller's object.
    {"DECLARE p PT := PT(1, 2); BEGIN p.MOVE(10, 20); :r := p.X || ',' || p.Y; END;", "11,22"},
    // STATIC functions through the type's name; a constructed value used
    // at once.
    {"BEGIN :r := PT.ORIGIN().X || PT.ORIGIN().TOTAL(); END;", "00"},
    {"BEGIN :r := PT(4).TOTAL(); END;", "44"},
    // Overloads: the argument's type chooses; STATIC and MEMBER share a name.
    {"DECLARE p PT := PT(1); BEGIN :r := p.KIND(1) || p.KIND('a') || PT.KIND(1); END;", "intstrstatic"},
    // A variable starts as an object of NULL attributes.
    {"DECLARE p PT; BEGIN p.X := 5; :r := NVL(TO_CHAR(p.Y), 'null') || p.X; END;", "null5"},
    // Objects are values: an assignment copies.
    {"DECLARE p PT := PT(1, 2); q PT; BEGIN q := p; q.X := 9; :r := p.X || q.X; END;", "19"},
    // A MEMBER function through the type, an unknown member, a wrong
    // constructor: compile errors.
    {"BEGIN :r := PT.TOTAL(); END;", "E19212"},
    {"DECLARE p PT := PT(1, 2); BEGIN :r := p.NOPE; END;", "E19212"},
    {"DECLARE p PT := PT(1, 2, 3); BEGIN :r := 1; END;", "E19212"},
    // Collections of objects: constructed, extended with new objects,
    // elements' attributes assigned and methods called; an index-by
    // element made by the assignment to its attribute.
    {"DECLARE TYPE PTS IS TABLE OF PT; v PTS := PTS(PT(1, 2), PT(3)); BEGIN v.EXTEND; v(3).X := 7; "
     ":r := v(1).TOTAL() || ',' || v(2).Y || ',' || v(3).X || ',' || v.COUNT; END;",
     "3,30,7,3"},
    {"DECLARE TYPE VP IS VARRAY(3) OF PT; v VP := VP(); BEGIN v.EXTEND(2); v(2).Y := 5; :r := v.COUNT || v(2).Y; END;",
     "25"},
    {"DECLARE TYPE M IS TABLE OF PT INDEX BY VARCHAR(10); m M; BEGIN m('a').X := 4; "
     ":r := m('a').X || NVL(TO_CHAR(m('a').Y), 'n'); END;",
     "4n"},
    // Objects through routine parameters and results.
    {"DECLARE p PT := PT(1, 2); BEGIN BUMP(p); :r := p.X || p.Y; END;", "23"},
    {"BEGIN :r := MKPT(5).TOTAL(); END;", "10"},
    // An object attribute of object type: built, read, changed in place; an
    // attribute of a NULL attribute cannot be assigned (10119).
    {"DECLARE l SEG := SEG(PT(1, 2), PT(3, 4)); BEGIN l.A.X := 9; :r := l.B.X || l.A.TOTAL() || l.SPAN(); END;",
     "311-6"},
    {"DECLARE l SEG; BEGIN l.A.X := 1; :r := 'stored'; END;", "E10119"},
    // A stored routine that uses the type.
    {"EXECUTE USEPT(:r)", "44"},
    // An object variable's attribute and method in embedded SQL.
    {"DECLARE p PT := PT(1, 2); v INTEGER; BEGIN SELECT p.X INTO v FROM DUAL; :r := v; END;", "1"},
    {"DECLARE p PT := PT(1, 2); v INTEGER; BEGIN SELECT p.TOTAL() INTO v FROM DUAL; :r := v; END;", "3"},
    // A method of an object variable called with a value of the row.
    {"DECLARE p PT := PT(1, 2); v INTEGER; BEGIN SELECT SUM(p.SCALED(D.K)) INTO v FROM "
     "(SELECT 2 AS K FROM DUAL UNION ALL SELECT 5 FROM DUAL) D; :r := v; END;",
     "21"},
};

class ObjTypeE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    ObjTypeE2E() : ServerTest("e2e_objtype_") { share_server(); }
    void boot() {
        set_password("GUEST", "guest pw");
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    void run_all(RDBC* r, const std::vector<const char*>& stmts) {
        for (const char* s : stmts) {
            Reply rep = run_block(r, s);
            ASSERT_EQ(rep.error, "") << s;
        }
    }
    void check(RDBC* r, const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) {
            Reply rep = run_block(r, cases[i].text);
            EXPECT_EQ(rep.answer, cases[i].expect) << cases[i].text << "\n" << rep.error;
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
    }
    std::string valid(const char* name) {
        std::string q = std::string("DECLARE v VARCHAR(5); BEGIN SELECT CASE WHEN VALID THEN 'V' ELSE 'v' END INTO v "
                                    "FROM SYS_TYPES WHERE TYPE_NAME = '") +
                        name + "'; :r := v; END;";
        return run_block(dba, q).answer;
    }
};

TEST_F(ObjTypeE2E, MethodsConstructorsAndSelfAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {kPoint, kPointBody,
                                          "CREATE PROCEDURE USEPT(R OUT VARCHAR) AS P PT := PT(4); "
                                          "BEGIN R := P.TOTAL(); END;",
                                          "CREATE PROCEDURE BUMP(P IN OUT PT) AS BEGIN P.MOVE(1, 1); END;",
                                          "CREATE FUNCTION MKPT(N INTEGER) RETURN PT AS BEGIN RETURN PT(N, N); END;",
                                          "CREATE TYPE SEG AS OBJECT (A PT, B PT, MEMBER FUNCTION SPAN RETURN INTEGER)",
                                          "CREATE TYPE BODY SEG AS MEMBER FUNCTION SPAN RETURN INTEGER AS BEGIN "
                                          "RETURN B.X - A.X; END; END;"}));
    check(dba, kPointCases, sizeof kPointCases / sizeof kPointCases[0]);
    // Another user needs the right on the type.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run_block(guest, "DECLARE p SYSDBA.PT := SYSDBA.PT(1); BEGIN :r := p.TOTAL(); END;").answer, "E18012");
    logout(guest);
    // The declaration and the body are stored: after a restart the type is
    // loaded from its row and every method runs again.
    logout(dba);
    ASSERT_GE(srv.stop(), 0);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    check(dba, kPointCases, sizeof kPointCases / sizeof kPointCases[0]);
}

TEST_F(ObjTypeE2E, SubtypesInheritAndOverride) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE SHAPE AS OBJECT (NAME VARCHAR(20), MEMBER FUNCTION AREA RETURN INTEGER, "
              "MEMBER FUNCTION LABEL RETURN VARCHAR, MEMBER FUNCTION DESCR(K VARCHAR) RETURN VARCHAR) NOT FINAL",
              "CREATE TYPE BODY SHAPE AS MEMBER FUNCTION AREA RETURN INTEGER AS BEGIN RETURN 0; END; "
              "MEMBER FUNCTION LABEL RETURN VARCHAR AS BEGIN RETURN NAME || ':' || AREA(); END; "
              "MEMBER FUNCTION DESCR(K VARCHAR) RETURN VARCHAR AS BEGIN RETURN 'shape' || K; END; END;",
              "CREATE TYPE SQUARE UNDER SHAPE (SIDE INTEGER, MEMBER FUNCTION AREA RETURN INTEGER, "
              "MEMBER FUNCTION AREA(K INTEGER) RETURN INTEGER, MEMBER FUNCTION DESCR(K INTEGER) RETURN VARCHAR)",
              "CREATE TYPE BODY SQUARE AS MEMBER FUNCTION AREA RETURN INTEGER AS BEGIN RETURN SIDE * SIDE; END; "
              "MEMBER FUNCTION AREA(K INTEGER) RETURN INTEGER AS BEGIN RETURN AREA() * K; END; "
              "MEMBER FUNCTION DESCR(K INTEGER) RETURN VARCHAR AS BEGIN RETURN 'square' || (K + 1); END; END;"}));
    const Case cases[] = {
        // Inherited attributes come first in the default constructor.
        {"DECLARE s SQUARE := SQUARE('sq', 3); BEGIN :r := s.NAME || s.SIDE; END;", "sq3"},
        // The subtype's method overrides the supertype's for its objects.
        {"DECLARE s SQUARE := SQUARE('sq', 3); BEGIN :r := s.AREA() || ',' || s.AREA(2); END;", "9,18"},
        {"DECLARE s SHAPE := SHAPE('c'); BEGIN :r := s.AREA(); END;", "0"},
        // A method the subtype does not declare is the supertype's.
        {"DECLARE s SHAPE := SHAPE('c'); BEGIN :r := s.LABEL(); END;", "c:0"},
        {"DECLARE s SQUARE := SQUARE('sq', 3); BEGIN :r := s.LABEL(); END;", "sq:0"},
        // Once a method of the subtype's qualifies, the supertype's of that
        // name is not tried, though it fits the argument better.
        {"DECLARE s SHAPE := SHAPE('c'); BEGIN :r := s.DESCR('5'); END;", "shape5"},
        {"DECLARE s SQUARE := SQUARE('sq', 3); BEGIN :r := s.DESCR('5'); END;", "square6"},
        {"DECLARE s SQUARE := SQUARE('sq', 3); BEGIN :r := s.AREA(1, 2); END;", "E19212"},
    };
    check(dba, cases, sizeof cases / sizeof cases[0]);
    // The subtype depends on its supertype; CASCADE drops it with its
    // supertype (it could never be loaded again).
    EXPECT_EQ(run_block(dba, "DROP TYPE SHAPE").answer, "E17025");
    EXPECT_EQ(run_block(dba, "DECLARE s SQUARE := SQUARE('sq', 2); BEGIN :r := s.AREA(); END;").answer, "4");
    EXPECT_EQ(run_block(dba, "DROP TYPE SHAPE CASCADE").answer, "");
    EXPECT_EQ(run_block(dba, "DECLARE s SQUARE; BEGIN :r := 'compiled'; END;").answer, "E19212");
}

TEST_F(ObjTypeE2E, DeclarationAndBodyErrors) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TYPE BASE1 AS OBJECT (A INTEGER, MEMBER FUNCTION F RETURN INTEGER)",
                                          "CREATE TYPE VA1 AS VARRAY(3) OF INTEGER"}));
    const Case cases[] = {
        {"CREATE TYPE E1 AS OBJECT (A INTEGER, MEMBER FUNCTION A RETURN INTEGER)", "E9006"},           // 344
        {"CREATE TYPE E2 AS OBJECT (A CLOB)", "E9007"},                                               // 345
        {"CREATE TYPE E3 AS OBJECT (A INTEGER, MEMBER FUNCTION F(P NO_TYPE) RETURN INTEGER)", "E9008"},  // 346
        {"CREATE TYPE E4 AS OBJECT (A INTEGER, MEMBER FUNCTION F RETURN NO_TYPE)", "E9009"},          // 347
        {"CREATE TYPE E5 UNDER NO_SUPER (A INTEGER)", "E19082"},                                      // 354
        {"CREATE TYPE E6 UNDER BASE1 (B INTEGER, MEMBER FUNCTION A RETURN INTEGER)", "E9010"},        // 355
        {"CREATE TYPE E7 AS OBJECT (A INTEGER, MEMBER FUNCTION F(X INTEGER) RETURN INTEGER, "
         "MEMBER FUNCTION F(Y INTEGER) RETURN INTEGER)",
         "E9011"},                                                                                   // 356
        {"CREATE TYPE E8 AS OBJECT (A INTEGER DEFAULT 1 + 1)", "E9012"},                              // 357
        {"CREATE TYPE E9 AS OBJECT (MEMBER FUNCTION F RETURN INTEGER)", "E17096"},                    // 1265
        {"CREATE TYPE BASE1 AS OBJECT (A INTEGER)", "E9016"},                                         // 364
        // Accepted: a MEMBER and a STATIC function of one signature, and
        // overloads by parameter type.
        {"CREATE TYPE OK1 AS OBJECT (A INTEGER, MEMBER FUNCTION F(X INTEGER) RETURN INTEGER, "
         "STATIC FUNCTION F(X INTEGER) RETURN INTEGER, MEMBER FUNCTION F(X VARCHAR) RETURN INTEGER)",
         ""},
        // Bodies: a method defined twice, one not declared, one that does not
        // compile, a body of no object type.
        {"CREATE TYPE BODY BASE1 AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN 1; END; "
         "MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN 2; END; END;",
         "E9014"},  // 359
        {"CREATE TYPE BODY BASE1 AS MEMBER FUNCTION G RETURN INTEGER AS BEGIN RETURN 1; END; END;", "E9015"},  // 360
        {"CREATE TYPE BODY BASE1 AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN NO_VAR; END; END;",
         "E19212"},  // 597
        {"CREATE TYPE BODY VA1 AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN 1; END; END;", "E17033"},  // 489
        {"CREATE TYPE BODY NO_TYPE AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN 1; END; END;", "E17033"},
        // A body that failed stored nothing: the method has no code.
        {"DECLARE b BASE1 := BASE1(1); BEGIN :r := b.F(); END;", "E?"},
        {"CREATE TYPE BODY BASE1 AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN A + 1; END; END;", ""},
        {"DECLARE b BASE1 := BASE1(1); BEGIN :r := b.F(); END;", "2"},
    };
    // A declaration error is placed at its member.
    EXPECT_NE(run_block(dba, cases[0].text).error.find("L1 C27"), std::string::npos) << run_block(dba, cases[0].text).error;
    for (const Case& c : cases) {
        Reply rep = run_block(dba, c.text);
        if (std::string(c.expect) == "E?") EXPECT_EQ(rep.answer.substr(0, 1), "E") << c.text;
        else if (!*c.expect) EXPECT_EQ(rep.error, "") << c.text;
        else EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
    }
}

TEST_F(ObjTypeE2E, DropReplaceAndRecompileWithDependants) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TABLE OT_SRC (V INTEGER)", "INSERT INTO OT_SRC VALUES (7)",
              "CREATE TYPE CNT AS OBJECT (N INTEGER, MEMBER FUNCTION GET RETURN INTEGER)",
              "CREATE TYPE BODY CNT AS MEMBER FUNCTION GET RETURN INTEGER AS V INTEGER; "
              "BEGIN SELECT V INTO V FROM OT_SRC; RETURN N + V; END; END;",
              "CREATE PROCEDURE USECNT(R OUT VARCHAR) AS C CNT := CNT(1); BEGIN R := C.GET(); END;"}));
    EXPECT_EQ(run_block(dba, "EXECUTE USECNT(:r)").answer, "8");
    // Refused while a routine depends on the type.
    EXPECT_EQ(run_block(dba, "DROP TYPE CNT").answer, "E17025");  // 362
    EXPECT_EQ(run_block(dba, "CREATE OR REPLACE TYPE CNT AS OBJECT (N INTEGER)").answer, "E17025");
    EXPECT_EQ(run_block(dba, "EXECUTE USECNT(:r)").answer, "8");
    // A new body invalidates the routine; it runs again once recompiled.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE OR REPLACE TYPE BODY CNT AS MEMBER FUNCTION GET RETURN INTEGER AS "
                                          "BEGIN RETURN N * 100; END; END;"}));
    EXPECT_EQ(run_block(dba, "EXECUTE USECNT(:r)").answer.substr(0, 1), "E");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"ALTER PROCEDURE USECNT RECOMPILE"}));
    EXPECT_EQ(run_block(dba, "EXECUTE USECNT(:r)").answer, "100");
    // RECOMPILE of a type whose body no longer compiles: 898, VALID false,
    // and the type unusable until a body that compiles is stored.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE OR REPLACE TYPE BODY CNT AS MEMBER FUNCTION GET RETURN INTEGER AS "
                                          "V INTEGER; BEGIN SELECT V INTO V FROM OT_SRC; RETURN V; END; END;",
                                          "DROP TABLE OT_SRC CASCADE"}));
    Reply failed = run_block(dba, "ALTER TYPE CNT RECOMPILE");
    EXPECT_EQ(failed.answer, "E9028");  // 898, naming the type and saying why
    EXPECT_NE(failed.error.find("UDT类型CNT被标识为失效"), std::string::npos) << failed.error;
    size_t listed = failed.error.find("\r\n\t[E");
    EXPECT_NE(listed, std::string::npos) << failed.error;
    if (listed != std::string::npos) {
        EXPECT_NE(failed.error.find("OT_SRC", listed), std::string::npos) << failed.error;
    }
    EXPECT_EQ(valid("CNT"), "v");
    EXPECT_EQ(run_block(dba, "DECLARE c CNT := CNT(1); BEGIN :r := c.GET(); END;").answer, "E19212");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TABLE OT_SRC (V INTEGER)", "INSERT INTO OT_SRC VALUES (5)",
                                          "ALTER TYPE CNT RECOMPILE"}));
    EXPECT_EQ(valid("CNT"), "V");
    EXPECT_EQ(run_block(dba, "DECLARE c CNT := CNT(1); BEGIN :r := c.GET(); END;").answer, "5");
    // A type whose stored body broke still takes a new body.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TABLE OT_SRC CASCADE"}));
    EXPECT_EQ(run_block(dba, "DECLARE c CNT := CNT(1); BEGIN :r := c.GET(); END;").answer, "E19212");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE OR REPLACE TYPE BODY CNT AS MEMBER FUNCTION GET RETURN INTEGER AS "
                                          "BEGIN RETURN N + 40; END; END;"}));
    EXPECT_EQ(run_block(dba, "DECLARE c CNT := CNT(2); BEGIN :r := c.GET(); END;").answer, "42");
    // CASCADE lets the routine go invalid.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TYPE CNT CASCADE"}));
    EXPECT_EQ(run_block(dba, "EXECUTE USECNT(:r)").answer.substr(0, 1), "E");
    EXPECT_EQ(run_block(dba, "DROP TYPE CNT").answer, "E17026");  // 363
    // Without dependants OR REPLACE keeps the id and empties the body.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TYPE RT AS OBJECT (A INTEGER, MEMBER FUNCTION F RETURN INTEGER)",
                                          "CREATE TYPE BODY RT AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN "
                                          "RETURN A; END; END;"}));
    EXPECT_EQ(run_block(dba, "DECLARE x RT := RT(6); BEGIN :r := x.F(); END;").answer, "6");
    std::string id_before =
        run_block(dba, "DECLARE i INTEGER; BEGIN SELECT TYPE_ID INTO i FROM SYS_TYPES WHERE TYPE_NAME = 'RT'; :r := i; END;")
            .answer;
    ASSERT_NO_FATAL_FAILURE(
        run_all(dba, {"CREATE OR REPLACE TYPE RT AS OBJECT (A INTEGER, B INTEGER, MEMBER FUNCTION F RETURN INTEGER)"}));
    EXPECT_EQ(
        run_block(dba, "DECLARE i INTEGER; BEGIN SELECT TYPE_ID INTO i FROM SYS_TYPES WHERE TYPE_NAME = 'RT'; :r := i; END;")
            .answer,
        id_before);
    EXPECT_EQ(run_block(dba, "DECLARE x RT := RT(6, 7); BEGIN :r := x.B; END;").answer, "7");
    EXPECT_EQ(run_block(dba, "DECLARE x RT := RT(6, 7); BEGIN :r := x.F(); END;").answer.substr(0, 1), "E");
    // A collection type is replaced the same way: its new limit holds.
    ASSERT_NO_FATAL_FAILURE(
        run_all(dba, {"CREATE TYPE CV AS VARRAY(2) OF INTEGER", "CREATE OR REPLACE TYPE CV AS VARRAY(4) OF INTEGER"}));
    EXPECT_EQ(run_block(dba, "DECLARE v CV := CV(1, 2, 3, 4); BEGIN :r := v.COUNT || v.LIMIT; END;").answer, "44");
}

TEST_F(ObjTypeE2E, ASupertypesNewBodyReachesWhatIsBuiltOnItsSubtypes) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE SB AS OBJECT (N INTEGER, MEMBER FUNCTION F RETURN INTEGER) NOT FINAL",
              "CREATE TYPE BODY SB AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN N + 1; END; END;",
              "CREATE TYPE SU UNDER SB (S INTEGER)", "CREATE TYPE SUS AS VARRAY(3) OF SU",
              "CREATE TYPE USER3 AS OBJECT (A INTEGER, MEMBER FUNCTION G RETURN INTEGER)",
              "CREATE TYPE BODY USER3 AS MEMBER FUNCTION G RETURN INTEGER AS BEGIN RETURN SU(A, 2).F(); END; END;",
              "CREATE PROCEDURE USESU(R OUT VARCHAR) AS Q SU := SU(1, 2); BEGIN R := Q.F(); END;"}));
    EXPECT_EQ(run_block(dba, "DECLARE t USER3 := USER3(5); BEGIN :r := t.G(); END;").answer, "6");
    EXPECT_EQ(run_block(dba, "EXECUTE USESU(:r)").answer, "2");
    // Code and types that reach the supertype's methods only through the
    // subtype hold the old body's method records: the dependency walk goes
    // on through the subtype, so they are invalidated with it rather than
    // left pointing into freed memory.
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE OR REPLACE TYPE BODY SB AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN N + 100; END; END;"}));
    EXPECT_EQ(valid("USER3"), "v");
    EXPECT_EQ(valid("SUS"), "v");
    EXPECT_EQ(run_block(dba, "DECLARE t USER3 := USER3(5); BEGIN :r := t.G(); END;").answer, "105");
    EXPECT_EQ(run_block(dba, "DECLARE v SUS := SUS(SU(1, 2)); BEGIN :r := v(1).F(); END;").answer, "101");
    EXPECT_EQ(run_block(dba, "EXECUTE USESU(:r)").answer.substr(0, 1), "E");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"ALTER PROCEDURE USESU RECOMPILE"}));
    EXPECT_EQ(run_block(dba, "EXECUTE USESU(:r)").answer, "101");
}

// SELF is a view of the caller's object and OUT arguments refer to the
// caller's cells: an argument that shows the same object takes a copy, so
// an IN argument keeps its value while SELF changes, and replacing an OUT
// parameter's value never frees the object SELF (or an IN argument) shows.
TEST_F(ObjTypeE2E, ArgumentsThatShowSelfsObject) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE AP AS OBJECT (X INTEGER, Y INTEGER, MEMBER FUNCTION SETX(O AP) RETURN INTEGER, "
              "MEMBER PROCEDURE TAKE(O IN OUT AP))",
              "CREATE TYPE BODY AP AS MEMBER FUNCTION SETX(O AP) RETURN INTEGER AS BEGIN X := 50; RETURN O.X; END; "
              "MEMBER PROCEDURE TAKE(O IN OUT AP) AS BEGIN O := AP(3, 3); X := X + 1; Y := Y + X; END; END;",
              "CREATE FUNCTION APF(A IN AP, B IN OUT AP) RETURN INTEGER AS BEGIN B := AP(9, 9); RETURN A.X; END;"}));
    const Case cases[] = {
        {"DECLARE p AP := AP(1, 2); BEGIN :r := p.SETX(p) || ',' || p.X; END;", "1,50"},
        // The OUT parameter's value is what the variable keeps.
        {"DECLARE p AP := AP(1, 2); BEGIN p.TAKE(p); :r := p.X || ',' || p.Y; END;", "3,3"},
        {"DECLARE p AP := AP(1, 2); BEGIN :r := APF(p, p) || ',' || p.X; END;", "1,9"},
        // Without an alias SELF still changes the caller's object.
        {"DECLARE p AP := AP(1, 2); q AP := AP(5, 5); BEGIN p.TAKE(q); :r := p.X || p.Y || q.X; END;", "243"},
    };
    check(dba, cases, sizeof cases / sizeof cases[0]);
    // An IN parameter is the caller's value: its attributes are read-only
    // (756, code 19174, inside the compile error), as a scalar IN is.
    for (const char* s : {"CREATE PROCEDURE APIN(O IN AP) AS BEGIN O.X := 55; END;",
                          "CREATE TYPE BODY AP AS MEMBER FUNCTION SETX(O AP) RETURN INTEGER AS BEGIN O.X := 77; "
                          "RETURN X; END; MEMBER PROCEDURE TAKE(O IN OUT AP) AS BEGIN NULL; END; END;",
                          "DECLARE c CONSTANT AP := AP(1, 2); BEGIN c.X := 3; END;"}) {
        Reply rep = run_block(dba, s);
        EXPECT_EQ(rep.answer, "E19212") << s;
        EXPECT_NE(rep.error.find("E19174"), std::string::npos) << rep.error;
    }
}

// Objects built by SQL itself: the default constructor gives the packed
// value, attributes are read from it (nested too); a statement prepared
// over a type is analysed again once the type was dropped or replaced.
TEST_F(ObjTypeE2E, ObjectsBuiltBySql) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE SP1 AS OBJECT (X INTEGER, Y VARCHAR(40), MEMBER FUNCTION F RETURN INTEGER)",
              "CREATE TYPE BODY SP1 AS MEMBER FUNCTION F RETURN INTEGER AS BEGIN RETURN X; END; END;",
              "CREATE TYPE SS1 AS OBJECT (A SP1, B SP1, N INTEGER)", "CREATE TYPE SQ1 AS OBJECT (A INTEGER, B INTEGER)"}));
    const Case sql[] = {
        {"SELECT CAST(SP1(1, 'one').X AS VARCHAR(10)) FROM DUAL", "1"},
        {"SELECT SP1(1, 'a text longer than eight bytes').Y FROM DUAL", "a text longer than eight bytes"},
        {"SELECT NVL(SP1(NULL, 'b').Y || TO_CHAR(SP1(NULL, 'b').X), 'null') FROM DUAL", "b"},
        {"SELECT CAST(SS1(SP1(1, 'p'), SP1(2, 'q'), 3).B.X AS VARCHAR(10)) || SS1(SP1(1, 'p'), SP1(2, 'q'), 3).A.Y "
         "FROM DUAL",
         "2p"},
        {"SELECT NVL(SS1(NULL, SP1(2, 'q'), 3).A.Y, 'null') FROM DUAL", "null"},
        // A method of a packed value runs on the object it stands for.
        {"SELECT CAST(SP1(7, 'a').F() AS VARCHAR(10)) FROM DUAL", "7"},
    };
    for (const Case& c : sql) EXPECT_EQ(first_text(dba, c.text), c.expect) << c.text;
    EXPECT_EQ(run_block(dba, "DECLARE v VARCHAR(40); BEGIN SELECT SP1(3, 'c').Y INTO v FROM DUAL; :r := v; END;").answer,
              "c");
    // The prepared statement holds the type's descriptor in its plan.
    EXPECT_EQ(first_text(dba, "PREPARE PQ1 AS SELECT CAST(SQ1(5, 6).B AS VARCHAR(10)) FROM DUAL"), "");
    EXPECT_EQ(first_text(dba, "?PQ1"), "6");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TYPE SQ1"}));
    EXPECT_EQ(first_text(dba, "?PQ1").substr(0, 1), "E");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TYPE SQ1 AS OBJECT (B INTEGER, A INTEGER)"}));
    EXPECT_EQ(first_text(dba, "?PQ1"), "5");
    // No conversion retypes stored values to or from an object type: the
    // change is refused as not supported, before anything is written.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TABLE SOT2 (ID INTEGER)", "INSERT INTO SOT2 VALUES (1)"}));
    EXPECT_EQ(run_block(dba, "ALTER TABLE SOT2 ALTER ID SP1").answer, "E19067");
    EXPECT_EQ(first_text(dba, "SELECT CAST(ID AS VARCHAR(10)) FROM SOT2"), "1");
}

// Constructors and methods called by statements: a user-defined
// constructor runs on a new object, a method on the object its packed
// value stands for, and an object result is packed again; routines taking
// objects get them from constructors and other routines' results; SELECT
// and FETCH (BULK COLLECT too) give objects; a method of a NULL object runs
// nothing (10119); EXECUTE on the type is needed for each call (168); a
// procedural value bound by dynamic SQL must be of the routine's type all
// the way down.
TEST_F(ObjTypeE2E, SqlCallsOfConstructorsAndMethods) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE OF_M AS OBJECT (X INTEGER, S VARCHAR(20), "
              "CONSTRUCTOR FUNCTION OF_M(A INTEGER) RETURN SELF AS RESULT, MEMBER FUNCTION TWICE RETURN INTEGER, "
              "MEMBER FUNCTION BUMPED(K INTEGER) RETURN OF_M)",
              "CREATE TYPE BODY OF_M AS CONSTRUCTOR FUNCTION OF_M(A INTEGER) RETURN SELF AS RESULT AS "
              "BEGIN X := A; S := 'made'; RETURN; END; "
              "MEMBER FUNCTION TWICE RETURN INTEGER AS BEGIN RETURN 2 * X; END; "
              "MEMBER FUNCTION BUMPED(K INTEGER) RETURN OF_M AS BEGIN RETURN OF_M(X + K, 'b'); END; END;",
              "CREATE TYPE OF_Q AS OBJECT (S VARCHAR(20), X INTEGER)",
              "CREATE TYPE OF_N AS TABLE OF OF_M", "CREATE TYPE OF_I AS TABLE OF INTEGER",
              "CREATE TABLE OF_T (ID INTEGER)", "INSERT INTO OF_T VALUES (1)", "INSERT INTO OF_T VALUES (2)",
              "INSERT INTO OF_T VALUES (3)", "GRANT SELECT ON OF_T TO GUEST", "GRANT CREATE VIEW TO GUEST",
              "CREATE FUNCTION OF_TOT(P OF_M) RETURN INTEGER AS BEGIN RETURN P.TWICE() + P.X; END;",
              "CREATE FUNCTION OF_MK(A INTEGER) RETURN OF_M AS BEGIN RETURN OF_M(A, 'mk'); END;",
              "CREATE FUNCTION OF_NUL RETURN OF_M AS BEGIN RETURN NULL; END;",
              "CREATE FUNCTION OF_CNT(V OF_N) RETURN INTEGER AS BEGIN RETURN V.COUNT; END;",
              "GRANT EXECUTE ON OF_MK TO GUEST",
              "CREATE TYPE OF_Z AS OBJECT (S VARCHAR(20), X INTEGER, "
              "CONSTRUCTOR FUNCTION OF_Z(A INTEGER) RETURN SELF AS RESULT)",
              "CREATE TYPE BODY OF_Z AS CONSTRUCTOR FUNCTION OF_Z(A INTEGER) RETURN SELF AS RESULT AS "
              "BEGIN S := 'zz'; X := A; RETURN; END; END;",
              "CREATE TYPE OF_W AS OBJECT (X INTEGER, S VARCHAR(20), Y INTEGER)"}));
    const Case cases[] = {
        {"SELECT OF_M(2) FROM DUAL", "[2,made]"},
        {"SELECT CAST(OF_M(3).TWICE() AS VARCHAR(10)) FROM DUAL", "6"},
        {"SELECT OF_M(1, 'a').BUMPED(4) FROM DUAL", "[5,b]"},
        {"SELECT CAST(OF_M(ID).BUMPED(10).X AS VARCHAR(10)) FROM OF_T WHERE ID = 2", "12"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM OF_T WHERE OF_M(ID).TWICE() >= 4", "2"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM OF_T WHERE OF_M(ID) = OF_M(2, 'made')", "1"},
        // A routine taking an object gets it from a constructor and from
        // another routine's result.
        {"SELECT CAST(OF_TOT(OF_M(4)) AS VARCHAR(10)) FROM DUAL", "12"},
        {"SELECT CAST(OF_TOT(OF_MK(2)) AS VARCHAR(10)) FROM DUAL", "6"},
        {"SELECT CAST(OF_MK(ID).BUMPED(1).X AS VARCHAR(10)) FROM OF_T WHERE ID = 3", "4"},
        // A method of a NULL object: the uninitialised reference (10119).
        {"SELECT CAST(OF_NUL().TWICE() AS VARCHAR(10)) FROM DUAL", "E10119"},
        {"SELECT CAST(OF_TOT(OF_NUL()) AS VARCHAR(10)) FROM DUAL", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(first_text(dba, c.text), c.expect) << c.text;
    const Case pl[] = {
        {"DECLARE p OF_M := OF_M(1, 'v'); v INTEGER; BEGIN SELECT OF_TOT(p) INTO v FROM DUAL; :r := v; END;", "3"},
        {"DECLARE p OF_M; BEGIN SELECT OF_M(7) INTO p FROM DUAL; :r := p.X || p.S; END;", "7made"},
        {"DECLARE TYPE RR IS RECORD (ID INTEGER, M OF_M); r1 RR; BEGIN "
         "SELECT ID, OF_M(ID) INTO r1 FROM OF_T WHERE ID = 2; :r := r1.ID || r1.M.TWICE(); END;",
         "24"},
        {"DECLARE TYPE RR IS RECORD (ID INTEGER, M OF_M); r1 RR; BEGIN EXECUTE IMMEDIATE "
         "'SELECT ID, OF_M(ID) FROM OF_T WHERE ID = 3' INTO r1; :r := r1.ID || r1.M.TWICE(); END;",
         "36"},
        // The record read so far is let go when a later field fails.
        {"DECLARE TYPE RR IS RECORD (M OF_M, N INTEGER); r1 RR; BEGIN EXECUTE IMMEDIATE "
         "'SELECT OF_M(ID), ''x'' FROM OF_T WHERE ID = 3' INTO r1; :r := 'read'; END;",
         "E17003"},
        // An object of another type is no target's value (1027).
        {"DECLARE q OF_Q; BEGIN SELECT OF_M(1) INTO q FROM DUAL; :r := 'read'; END;", "E10103"},
        // A variable bound by dynamic SQL as a routine's argument: of the
        // routine's type it is read in place; another type is refused (75),
        // by the analyser or, where the kinds agree, when the call is made:
        // a table of integers or of objects of another type, an object of
        // another type with as many attributes.
        {"DECLARE v OF_N := OF_N(OF_M(1), OF_M(2)); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT OF_CNT(:1) FROM DUAL' "
         "INTO n USING v; :r := n; END;",
         "2"},
        {"DECLARE p OF_M := OF_M(5); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT OF_TOT(:1) FROM DUAL' "
         "INTO n USING p; :r := n; END;",
         "15"},
        {"DECLARE v OF_I := OF_I(1, 2); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT OF_CNT(:1) FROM DUAL' INTO n "
         "USING v; :r := n; END;",
         "E17007"},
        {"DECLARE TYPE QS IS TABLE OF OF_Q; v QS := QS(OF_Q('a', 1)); n INTEGER; BEGIN EXECUTE IMMEDIATE "
         "'SELECT OF_CNT(:1) FROM DUAL' INTO n USING v; :r := n; END;",
         "E17007"},
        {"DECLARE v OF_N := OF_N(OF_M(1)); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT OF_TOT(:1) FROM DUAL' INTO n "
         "USING v; :r := n; END;",
         "E17007"},
        {"DECLARE q OF_Q := OF_Q('a', 1); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT OF_TOT(:1) FROM DUAL' INTO n "
         "USING q; :r := n; END;",
         "E17007"},
        // An object made by its own constructor records its attributes'
        // types as one made by the default constructor does; an object
        // with more attributes than the routine's type is another type.
        {"DECLARE z OF_Z := OF_Z(3); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT OF_TOT(:1) FROM DUAL' INTO n "
         "USING z; :r := n; END;",
         "E17007"},
        {"DECLARE w OF_W := OF_W(1, 'a', 2); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT OF_TOT(:1) FROM DUAL' "
         "INTO n USING w; :r := n; END;",
         "E17007"},
        {"DECLARE z OF_Z := OF_Z(3); BEGIN :r := z.S || z.X; END;", "zz3"},
        // A procedural value selected into an object or collection variable
        // is checked as a packed one is (1027): a table of integers for a
        // table of objects, an object of another type.
        {"DECLARE v OF_N; BEGIN EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO v USING OF_I(1, 2); "
         ":r := 'read'; END;",
         "E10103"},
        {"DECLARE p OF_M; BEGIN EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO p USING OF_Z(3); "
         ":r := 'read'; END;",
         "E10103"},
        // BULK COLLECT into a collection of objects and into records with
        // an object field, by SELECT and by FETCH: objects, whose methods
        // run.
        {"DECLARE TYPE MS IS TABLE OF OF_M; ms MS; BEGIN SELECT OF_M(ID) BULK COLLECT INTO ms FROM OF_T WHERE ID < 3 "
         "ORDER BY ID; :r := ms.COUNT || ms(1).TWICE() || ms(2).S; END;",
         "22made"},
        {"DECLARE TYPE RR IS RECORD (ID INTEGER, M OF_M); TYPE RS IS TABLE OF RR; rs RS; BEGIN "
         "SELECT ID, OF_M(ID) BULK COLLECT INTO rs FROM OF_T WHERE ID < 3 ORDER BY ID; "
         ":r := rs(2).ID || rs(2).M.TWICE() || rs(1).M.S; END;",
         "24made"},
        {"DECLARE CURSOR c IS SELECT ID, OF_M(ID) M FROM OF_T WHERE ID < 3 ORDER BY ID; TYPE RS IS TABLE OF "
         "c%ROWTYPE; rs RS; TYPE MS IS TABLE OF OF_M; ms MS; ids OF_I; BEGIN "
         "OPEN c; FETCH c BULK COLLECT INTO rs; CLOSE c; "
         "OPEN c; FETCH c BULK COLLECT INTO ids, ms; CLOSE c; "
         ":r := rs(1).M.TWICE() || ms(2).TWICE() || ids(2); END;",
         "242"},
    };
    check(dba, pl, sizeof pl / sizeof pl[0]);
    // The default constructor of a statement fits CHAR and NUMERIC
    // attributes as a stored value is fitted (trimmed, rounded to the
    // scale; 963 and 73 when they do not fit).
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TYPE OF_F AS OBJECT (C CHAR(5), N NUMERIC(6,2))"}));
    const Case fitted[] = {
        {"SELECT CAST(OF_F('ab', 1.234).N AS VARCHAR(20)) FROM DUAL", "1.23"},
        {"SELECT OF_F('ab ', 1.235).C || '|' FROM DUAL", "ab|"},
        {"SELECT OF_F('ab', 1.234) FROM DUAL", "[ab,1.23]"},
        {"SELECT OF_F('abcdefg', 1) FROM DUAL", "E17090"},
        {"SELECT OF_F('a', 12345.6) FROM DUAL", "E17005"},
    };
    for (const Case& c : fitted) EXPECT_EQ(first_text(dba, c.text), c.expect) << c.text;
    // Without EXECUTE on the type (168): its constructors and its methods
    // from SQL, also in a view; reading an attribute runs no code.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    const Case refused[] = {
        {"SELECT SYSDBA.OF_M(4) FROM DUAL", "E18012"},
        {"SELECT SYSDBA.OF_M(4, 'x') FROM DUAL", "E18012"},
        {"SELECT CAST(SYSDBA.OF_MK(2).TWICE() AS VARCHAR(10)) FROM DUAL", "E18012"},
        {"SELECT CAST(SYSDBA.OF_MK(2).X AS VARCHAR(10)) FROM DUAL", "2"},
    };
    for (const Case& c : refused) EXPECT_EQ(first_text(guest, c.text), c.expect) << c.text;
    EXPECT_EQ(run_block(guest, "CREATE VIEW OF_GW AS SELECT SYSDBA.OF_MK(ID).TWICE() W FROM SYSDBA.OF_T").answer,
              "E18012");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"GRANT EXECUTE ON OF_M TO GUEST"}));
    EXPECT_EQ(first_text(guest, "SELECT CAST(SYSDBA.OF_MK(2).TWICE() AS VARCHAR(10)) FROM DUAL"), "4");
    EXPECT_EQ(first_text(guest, "SELECT SYSDBA.OF_M(4) FROM DUAL"), "[4,made]");
    // The right taken back: the calls are refused again.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"REVOKE EXECUTE ON OF_M FROM GUEST"}));
    EXPECT_EQ(first_text(guest, "SELECT CAST(SYSDBA.OF_MK(2).TWICE() AS VARCHAR(10)) FROM DUAL"), "E18012");
    EXPECT_EQ(first_text(guest, "SELECT SYSDBA.OF_M(4) FROM DUAL"), "E18012");
    logout(guest);
}

// Every object, varray and nested table knows the type of the catalog it
// was made as, wherever it was made: a variable filled attribute by
// attribute, EXTEND's new elements, an index-by element made by a store,
// constructors, values selected back. A routine's argument bound by dynamic
// SQL and a value selected into a variable must be of the target's type or,
// for an object, of a type under it; another type of the same shape is
// refused. A value selected back by dynamic SQL arrives whole.
TEST_F(ObjTypeE2E, ValuesKnowTheirType) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE TK_M AS OBJECT (X INTEGER, S VARCHAR(20), MEMBER FUNCTION TWICE RETURN INTEGER) NOT FINAL",
              "CREATE TYPE BODY TK_M AS MEMBER FUNCTION TWICE RETURN INTEGER AS BEGIN RETURN 2 * X; END; END;",
              "CREATE TYPE TK_S UNDER TK_M (Z INTEGER)", "CREATE TYPE TK_Q AS OBJECT (X INTEGER, S VARCHAR(20))",
              "CREATE TYPE TK_N AS TABLE OF TK_M", "CREATE TYPE TK_N2 AS TABLE OF TK_M",
              "CREATE TYPE TK_V AS VARRAY(4) OF TK_M",
              "CREATE FUNCTION TK_TOT(P TK_M) RETURN INTEGER AS BEGIN RETURN P.TWICE() + P.X; END;",
              "CREATE FUNCTION TK_CNT(V TK_N) RETURN INTEGER AS BEGIN RETURN V.COUNT; END;",
              "CREATE FUNCTION TK_VC(V TK_V) RETURN INTEGER AS BEGIN RETURN V.COUNT; END;"}));
    const Case pl[] = {
        // Made without a constructor, then filled; EXTEND's new objects; an
        // index-by element made by the store into its attribute.
        {"DECLARE p TK_M; n INTEGER; BEGIN p.X := 5; EXECUTE IMMEDIATE 'SELECT TK_TOT(:1) FROM DUAL' INTO n USING p; "
         ":r := n; END;",
         "15"},
        {"DECLARE v TK_N := TK_N(); n INTEGER; BEGIN v.EXTEND; v(1).X := 2; EXECUTE IMMEDIATE "
         "'SELECT TK_CNT(:1) + TK_TOT(:2) FROM DUAL' INTO n USING v, v(1); :r := n; END;",
         "7"},
        {"DECLARE v TK_V := TK_V(); n INTEGER; BEGIN v.EXTEND(2); v(2).X := 2; EXECUTE IMMEDIATE "
         "'SELECT TK_VC(:1) + TK_TOT(:2) FROM DUAL' INTO n USING v, v(2); :r := n; END;",
         "8"},
        {"DECLARE TYPE M IS TABLE OF TK_M INDEX BY VARCHAR(10); m M; n INTEGER; BEGIN m('a').X := 4; "
         "EXECUTE IMMEDIATE 'SELECT TK_TOT(:1) FROM DUAL' INTO n USING m('a'); :r := n; END;",
         "12"},
        // A subtype's object for its supertype; another type of the same
        // shape, made by its constructor or filled, is refused (75).
        {"DECLARE s TK_S := TK_S(1, 'a', 2); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT TK_TOT(:1) FROM DUAL' INTO n "
         "USING s; :r := n; END;",
         "3"},
        {"DECLARE q TK_Q := TK_Q(1, 'a'); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT TK_TOT(:1) FROM DUAL' INTO n "
         "USING q; :r := n; END;",
         "E17007"},
        {"DECLARE q TK_Q; n INTEGER; BEGIN q.X := 1; EXECUTE IMMEDIATE 'SELECT TK_TOT(:1) FROM DUAL' INTO n USING q; "
         ":r := n; END;",
         "E17007"},
        {"DECLARE v TK_N2 := TK_N2(TK_M(1, 'a')); n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT TK_CNT(:1) FROM DUAL' "
         "INTO n USING v; :r := n; END;",
         "E17007"},
        // Selected back by dynamic SQL into a variable of its type: whole,
        // as an object, a nested table, a record's field and a collection's
        // elements; a subtype's object into its supertype; another type of
        // the same shape refused (1027).
        {"DECLARE p TK_M; BEGIN EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO p USING TK_M(3, 'c'); "
         ":r := p.X || p.S || p.TWICE(); END;",
         "3c6"},
        {"DECLARE p TK_M; q TK_M; BEGIN q.X := 4; EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO p USING q; "
         ":r := p.X || NVL(p.S, '-'); END;",
         "4-"},
        {"DECLARE p TK_N; q TK_N := TK_N(TK_M(4, 'd')); BEGIN EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO p USING q; "
         ":r := p.COUNT || p(1).S; END;",
         "1d"},
        {"DECLARE TYPE RR IS RECORD (ID INTEGER, M TK_M); r1 RR; BEGIN EXECUTE IMMEDIATE 'SELECT 1, :1 FROM DUAL' "
         "INTO r1 USING TK_M(5, 'e'); :r := r1.ID || r1.M.S || r1.M.TWICE(); END;",
         "1e10"},
        {"DECLARE TYPE MS IS TABLE OF TK_M; ms MS; BEGIN EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' BULK COLLECT INTO ms "
         "USING TK_M(6, 'f'); :r := ms.COUNT || ms(1).S; END;",
         "1f"},
        {"DECLARE p TK_M; BEGIN EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO p USING TK_S(3, 'c', 1); "
         ":r := p.X || p.S; END;",
         "3c"},
        {"DECLARE p TK_M; BEGIN EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO p USING TK_Q(3, 'c'); :r := 'read'; END;",
         "E10103"},
        // What is selected back knows its type in turn.
        {"DECLARE p TK_M; n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO p USING TK_M(2, 'g'); "
         "EXECUTE IMMEDIATE 'SELECT TK_TOT(:1) FROM DUAL' INTO n USING p; :r := n; END;",
         "6"},
        {"DECLARE p TK_M; n INTEGER; BEGIN SELECT TK_M(7, 'h') INTO p FROM DUAL; "
         "EXECUTE IMMEDIATE 'SELECT TK_TOT(:1) FROM DUAL' INTO n USING p; :r := n; END;",
         "21"},
        // A type of the block has no id: a value for it is read by the
        // declared type's shape, statically as dynamically; a type of the
        // same shape is one (as an assignment takes it).
        {"DECLARE TYPE A IS TABLE OF VARCHAR(10); TYPE B IS TABLE OF TK_M; x A; y B := B(TK_M(1, 'a')); BEGIN "
         "EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO x USING y; :r := x(1); END;",
         "E10103"},
        {"DECLARE TYPE A IS TABLE OF VARCHAR(10); TYPE B IS TABLE OF TK_M; x A; y B := B(TK_M(1, 'a')); BEGIN "
         "SELECT y INTO x FROM DUAL; :r := x(1); END;",
         "E10103"},
        {"DECLARE TYPE A IS RECORD (I INTEGER); TYPE B IS RECORD (S VARCHAR(10)); TYPE TA IS TABLE OF A; "
         "TYPE TB IS TABLE OF B; x TA; y TB := TB(); BEGIN y.EXTEND; y(1).S := 'zz'; "
         "EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO x USING y; :r := x(1).I; END;",
         "E10103"},
        {"DECLARE TYPE A IS TABLE OF VARCHAR(10); TYPE C IS TABLE OF VARCHAR(10); x A; y C := C('q'); BEGIN "
         "EXECUTE IMMEDIATE 'SELECT :1 FROM DUAL' INTO x USING y; :r := x(1); END;",
         "q"},
        {"DECLARE TYPE A IS TABLE OF VARCHAR(10); x A; y A := A('q'); BEGIN SELECT y INTO x FROM DUAL; "
         ":r := x(1); END;",
         "q"},
        // So is a record's field of such a type fetched in bulk.
        {"DECLARE TYPE A IS TABLE OF VARCHAR(10); TYPE FR IS RECORD (F A, N INTEGER); TYPE FRT IS TABLE OF FR; "
         "y A := A('q'); x FRT; CURSOR c IS SELECT y, 4 FROM DUAL; BEGIN OPEN c; FETCH c BULK COLLECT INTO x; "
         ":r := x(1).F(1) || x(1).N; END;",
         "q4"},
        {"DECLARE TYPE A IS TABLE OF VARCHAR(10); TYPE B IS TABLE OF TK_M; TYPE FR IS RECORD (F A); "
         "TYPE FRT IS TABLE OF FR; y B := B(TK_M(1, 'a')); x FRT; CURSOR c IS SELECT y FROM DUAL; BEGIN OPEN c; "
         "FETCH c BULK COLLECT INTO x; :r := x.COUNT; END;",
         "E10103"},
    };
    check(dba, pl, sizeof pl / sizeof pl[0]);
}

// Object, varray and nested-table columns: rows hold the packed form of
// values made by statements and by procedural code; they are read back by
// clients (the text form), into variables (whole values, by static and
// dynamic SQL) and by attribute and method; UPDATE replaces them. A value
// of another type is refused by the analyser (75) or, bound by dynamic
// SQL, by the row check (1211), which also refuses a subtype's object (its
// packed form holds attributes the column's type does not read). ALTER
// TABLE ADD takes such a column; retyping to one stays refused. The table
// depends on the types of its columns through later ALTER TABLEs (362
// while they stay). EXPORT sends the text form; a dump, which rebuilds rows
// from literals, refuses the table (19067) before writing anything.
TEST_F(ObjTypeE2E, ObjectAndCollectionColumns) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE CO_P AS OBJECT (X INTEGER, S VARCHAR(20), MEMBER FUNCTION TWICE RETURN INTEGER) NOT FINAL",
              "CREATE TYPE BODY CO_P AS MEMBER FUNCTION TWICE RETURN INTEGER AS BEGIN RETURN 2 * X; END; END;",
              "CREATE TYPE CO_S UNDER CO_P (Z INTEGER)", "CREATE TYPE CO_Q AS OBJECT (X INTEGER, S VARCHAR(20))",
              "CREATE TYPE CO_N AS TABLE OF CO_P", "CREATE TYPE CO_V AS VARRAY(3) OF INTEGER",
              "CREATE TABLE CO_T (ID INTEGER, P CO_P, N CO_N, V CO_V)", "CREATE TABLE CO_TQ (Q CO_Q)",
              "INSERT INTO CO_TQ VALUES (CO_Q(1, 'a'))",
              "INSERT INTO CO_T VALUES (1, CO_P(1, 'a'), NULL, NULL)",
              "DECLARE n CO_N := CO_N(CO_P(2, 'b'), CO_P(3, 'c')); v CO_V := CO_V(4, 5); p CO_P; BEGIN p.X := 6; "
              "INSERT INTO CO_T VALUES (2, p, n, v); END;"}));
    const Case sql[] = {
        {"SELECT P FROM CO_T WHERE ID = 1", "[1,a]"},
        {"SELECT P FROM CO_T WHERE ID = 2", "[6,]"},
        {"SELECT N FROM CO_T WHERE ID = 2", "[[2,b],[3,c]]"},
        {"SELECT V FROM CO_T WHERE ID = 2", "[4,5]"},
        {"SELECT CAST(T.P.X AS VARCHAR(10)) || T.P.S FROM CO_T T WHERE ID = 1", "1a"},
        {"SELECT CAST(T.P.TWICE() AS VARCHAR(10)) FROM CO_T T WHERE ID = 2", "12"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CO_T WHERE P = CO_P(1, 'a')", "1"},
        // Elements of collection columns, by a constant or a column, and
        // an element object's attribute; a NULL collection's is NULL, a
        // subscript past the last one is refused (5210).
        {"SELECT CAST(V(2) AS VARCHAR(10)) FROM CO_T WHERE ID = 2", "5"},
        {"SELECT CAST(T.V(1) + T.V(ID) AS VARCHAR(10)) FROM CO_T T WHERE ID = 2", "9"},
        {"SELECT N(ID).S FROM CO_T WHERE ID = 2", "c"},
        {"SELECT CAST(T.N(1).X AS VARCHAR(10)) FROM CO_T T WHERE ID = 2", "2"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CO_T WHERE V(1) = 4 OR V(1) IS NULL", "2"},
        {"SELECT CAST(SUM(V(1)) AS VARCHAR(10)) FROM (SELECT V FROM CO_T) D", "4"},
        {"SELECT V(3) FROM CO_T WHERE ID = 2", "E5210"},
        // Another type, also of the same shape, or a subtype: no row.
        {"INSERT INTO CO_T (ID, P) VALUES (3, CO_Q(1, 'a'))", "E19230"},
        {"INSERT INTO CO_T (ID, P) VALUES (3, CO_S(1, 'a', 2))", "E19230"},
        {"INSERT INTO CO_T (ID, P) SELECT 3, Q FROM CO_TQ", "E17007"},
        {"UPDATE CO_T SET P = (SELECT Q FROM CO_TQ)", "E19230"},
        // A collection's constructor takes elements of its element type
        // (10054), as many as its limit (10055).
        {"INSERT INTO CO_T (ID, V) VALUES (3, CO_V(1, 2, 3, 4))", "E10055"},
        {"UPDATE CO_T SET V = CO_V('x') WHERE ID = 1", "E10054"},
        {"INSERT INTO CO_T (ID, N) VALUES (3, CO_N(CO_Q(1, 'a')))", "E10054"},
    };
    for (const Case& c : sql) EXPECT_EQ(first_text(dba, c.text), c.expect) << c.text;
    const Case pl[] = {
        {"DECLARE p CO_P; BEGIN SELECT P INTO p FROM CO_T WHERE ID = 1; :r := p.X || p.S || p.TWICE(); END;", "1a2"},
        {"DECLARE s VARCHAR(20); BEGIN SELECT N(ID).S || V(ID - 1) INTO s FROM CO_T WHERE ID = 2; :r := s; END;", "c4"},
        {"DECLARE n CO_N; BEGIN SELECT N INTO n FROM CO_T WHERE ID = 2; :r := n.COUNT || n(2).S || n(1).TWICE(); END;",
         "2c4"},
        {"DECLARE v CO_V; BEGIN SELECT V INTO v FROM CO_T WHERE ID = 2; :r := v.COUNT || (v(1) + v(2)); END;", "29"},
        {"DECLARE p CO_P; BEGIN EXECUTE IMMEDIATE 'SELECT P FROM CO_T WHERE ID = 1' INTO p; :r := p.X || p.S; END;",
         "1a"},
        {"DECLARE q CO_Q; BEGIN SELECT P INTO q FROM CO_T WHERE ID = 1; :r := 'read'; END;", "E10103"},
        // Bound by dynamic SQL: of the column's type, stored; another type
        // of the same shape or a subtype's object, refused.
        {"DECLARE q CO_Q := CO_Q(1, 'a'); BEGIN EXECUTE IMMEDIATE 'INSERT INTO CO_T (ID, P) VALUES (3, :1)' USING q; "
         ":r := 'stored'; END;",
         "E19230"},
        {"DECLARE s CO_S := CO_S(1, 'a', 2); BEGIN EXECUTE IMMEDIATE 'INSERT INTO CO_T (ID, P) VALUES (3, :1)' "
         "USING s; :r := 'stored'; END;",
         "E19230"},
        {"DECLARE nn CO_N; BEGIN SELECT N INTO nn FROM CO_T WHERE ID = 2; nn.EXTEND; nn(3).X := 7; "
         "UPDATE CO_T SET N = nn WHERE ID = 2; :r := SQL%ROWCOUNT; END;",
         "1"},
        {"DECLARE p CO_P; BEGIN p.X := 8; p.S := 'h'; EXECUTE IMMEDIATE 'UPDATE CO_T SET P = :1 WHERE ID = 1' USING p; "
         ":r := 'stored'; END;",
         "stored"},
        // A collection of the block subscripted by the row: the statement
        // reads the element of each row (nested tables, varrays, index-by
        // tables; of scalars, records and objects; a record's collection
        // field; a loop record's collection column), also in cursors and
        // when a kept plan runs again over changed values.
        {"DECLARE TYPE TI IS TABLE OF INTEGER; v TI := TI(10, 20, 30); s INTEGER; BEGIN "
         "SELECT SUM(v(ID)) INTO s FROM CO_T; :r := s; END;",
         "30"},
        {"DECLARE TYPE VA IS VARRAY(5) OF VARCHAR(10); v VA := VA('p', 'q'); s VARCHAR(20); BEGIN "
         "SELECT MAX(v(ID)) || MIN(v(3 - ID)) INTO s FROM CO_T WHERE v(ID) <> 'x'; :r := s; END;",
         "qp"},
        {"DECLARE TYPE AB IS RECORD (A INTEGER, B VARCHAR(10)); TYPE ABS IS TABLE OF AB INDEX BY INTEGER; v ABS; "
         "s VARCHAR(20); BEGIN v(1).B := 'one'; v(2).A := 2; v(2).B := 'two'; "
         "SELECT v(ID).B || v(ID).A INTO s FROM CO_T WHERE ID = 2; :r := s; END;",
         "two2"},
        {"DECLARE n CO_N := CO_N(CO_P(5, 'e'), CO_P(6, 'f')); s VARCHAR(20); BEGIN "
         "SELECT n(ID).S || n(ID).X || n(ID).TWICE() INTO s FROM CO_T WHERE ID = 2; :r := s; END;",
         "f612"},
        {"DECLARE TYPE TI IS TABLE OF INTEGER; TYPE AL IS RECORD (A INTEGER, L TI); r AL; s INTEGER; BEGIN "
         "r.L := TI(7, 8); SELECT r.L(ID) INTO s FROM CO_T WHERE ID = 2; :r := s; END;",
         "8"},
        {"DECLARE s VARCHAR(20); BEGIN FOR x IN (SELECT N FROM CO_T WHERE ID = 2) LOOP "
         "SELECT x.N(ID + 1).S INTO s FROM CO_T WHERE ID = 1; END LOOP; :r := s; END;",
         "c"},
        {"DECLARE TYPE TI IS TABLE OF INTEGER; v TI := TI(1, 2); s INTEGER; t INTEGER := 0; BEGIN FOR k IN 1..3 LOOP "
         "v(2) := k * 100; SELECT v(ID) INTO s FROM CO_T WHERE ID = 2; t := t + s; END LOOP; :r := t; END;",
         "600"},
        {"DECLARE TYPE TI IS TABLE OF INTEGER; v TI := TI(5, 6); c SYS_REFCURSOR; s INTEGER; t INTEGER := 0; "
         "i INTEGER := 1; CURSOR d IS SELECT v(ID) + ID * i AS Y FROM CO_T; BEGIN "
         "OPEN c FOR SELECT v(ID) FROM CO_T; LOOP FETCH c INTO s; EXIT WHEN c%NOTFOUND; t := t + s; END LOOP; "
         "CLOSE c; FOR x IN d LOOP t := t + x.Y; END LOOP; :r := t; END;",
         "25"},
        // The subscript past the last element, a name that is neither a
        // column nor a variable, a member the element has not.
        {"DECLARE TYPE TI IS TABLE OF INTEGER; v TI := TI(1); s INTEGER; BEGIN "
         "SELECT v(ID) INTO s FROM CO_T WHERE ID = 2; :r := s; END;",
         "E5210"},
        {"DECLARE TYPE TI IS TABLE OF INTEGER; v TI := TI(1); s INTEGER; BEGIN "
         "SELECT v(NOPE) INTO s FROM CO_T WHERE ID = 2; :r := s; END;",
         "E19212"},
        {"DECLARE n CO_N := CO_N(CO_P(5, 'e')); s INTEGER; BEGIN "
         "SELECT n(ID).NOPE INTO s FROM CO_T WHERE ID = 1; :r := s; END;",
         "E19212"},
    };
    check(dba, pl, sizeof pl / sizeof pl[0]);
    EXPECT_EQ(first_text(dba, "SELECT N FROM CO_T WHERE ID = 2"), "[[2,b],[3,c],[7,]]");
    EXPECT_EQ(first_text(dba, "SELECT P FROM CO_T WHERE ID = 1"), "[8,h]");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"UPDATE CO_T SET P = CO_P(9, 'z') WHERE ID = 1"}));
    EXPECT_EQ(first_text(dba, "SELECT P FROM CO_T WHERE ID = 1"), "[9,z]");
    EXPECT_EQ(first_text(dba, "SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CO_T"), "2");

    // A column of another user's type needs EXECUTE on the type (168): the
    // column keeps the type from being dropped.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"GRANT CREATE TABLE TO GUEST"}));
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    ASSERT_NO_FATAL_FAILURE(run_all(guest, {"CREATE TABLE CO_G1 (A INTEGER)"}));
    for (const char* ddl : {"CREATE TABLE CO_G2 (A INTEGER, P SYSDBA.CO_P)", "ALTER TABLE CO_G1 ADD P SYSDBA.CO_P"})
        EXPECT_EQ(run_block(guest, ddl).answer, "E18012") << ddl;
    // The owner's right counts, not the right of a DBA making its table.
    for (const char* ddl : {"CREATE TABLE GUEST.CO_G3 (A INTEGER, P SYSDBA.CO_P)", "ALTER TABLE GUEST.CO_G1 ADD P SYSDBA.CO_P"})
        EXPECT_EQ(run_block(dba, ddl).answer, "E18012") << ddl;
    EXPECT_EQ(first_text(dba, "SELECT COUNT(*) FROM GUEST.CO_G3"), "E5021");
    // Nor is a table with such a column given to an owner without the right.
    // Nor is a table with such a column given to an owner without the
    // right, alone or with its schema.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TABLE CO_GO (A INTEGER, P CO_P)", "CREATE SCHEMA CO_SC",
                                          "CREATE TABLE CO_SC.CO_GS (A INTEGER)",
                                          "CREATE TABLE CO_SC.CO_GP (A INTEGER, P SYSDBA.CO_P)"}));
    EXPECT_EQ(run_block(dba, "ALTER TABLE CO_GO OWNER TO GUEST").answer, "E18012");
    EXPECT_EQ(first_text(dba, "SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM SYSDBA.CO_GO"), "0");
    EXPECT_EQ(run_block(dba, "ALTER SCHEMA CO_SC OWNER TO GUEST").answer, "E18012");
    EXPECT_EQ(first_text(guest, "SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CO_SC.CO_GS"), "E18012");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"GRANT EXECUTE ON CO_P TO GUEST", "ALTER TABLE CO_GO OWNER TO GUEST",
                                          "ALTER SCHEMA CO_SC OWNER TO GUEST"}));
    ASSERT_NO_FATAL_FAILURE(run_all(guest, {"ALTER TABLE CO_G1 ADD P SYSDBA.CO_P", "DROP TABLE CO_G1", "DROP TABLE CO_GO",
                                            "DROP TABLE CO_SC.CO_GS", "DROP TABLE CO_SC.CO_GP"}));
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP SCHEMA CO_SC"}));
    logout(guest);

    // ALTER TABLE ADD; a retype to an object type stays refused.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TABLE CO_T2 (ID INTEGER)", "INSERT INTO CO_T2 VALUES (1)",
                                          "ALTER TABLE CO_T2 ADD P CO_P", "UPDATE CO_T2 SET P = CO_P(1, 'x')"}));
    EXPECT_EQ(first_text(dba, "SELECT P FROM CO_T2"), "[1,x]");
    EXPECT_EQ(run_block(dba, "ALTER TABLE CO_T2 ALTER ID CO_P").answer, "E19067");
    // The types stay under their columns through later changes of the tables.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"ALTER TABLE CO_T ADD W INTEGER", "ALTER TABLE CO_T DROP COLUMN W",
                                          "ALTER TABLE CO_T2 ADD W VARCHAR(10)", "ALTER TABLE CO_T2 ALTER W VARCHAR(20)",
                                          "ALTER TABLE CO_T RENAME TO CO_T3"}));
    for (const char* t : {"CO_P", "CO_N", "CO_V"})
        EXPECT_EQ(run_block(dba, std::string("DROP TYPE ") + t).answer, "E17025") << t;
    EXPECT_EQ(first_text(dba, "SELECT N FROM CO_T3 WHERE ID = 2"), "[[2,b],[3,c],[7,]]");

    // EXPORT sends the text form of the values.
    std::vector<WireMsg> r = wire_call(dba, "EXPORT TABLE CO_T2 TRANSACTION BETWEEN 0 AND 99999999999");
    ASSERT_EQ(wire_error(r), "") << srv.out();
    std::vector<std::string> got;
    for (const WireMsg& m : r)
        if (m.tag == 'R') {
            std::vector<std::string> row = wire_row(m, r[0]);
            ASSERT_EQ(row.size(), 5u);
            got.push_back(row[2] + "," + row[3]);
        }
    EXPECT_EQ(got, (std::vector<std::string>{"1,[1,x]"}));
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE PROCEDURE CO_DUMP(N VARCHAR, C VARCHAR, F VARCHAR, TC INTEGER, "
                                          "D INTEGER) AS LANGUAGE C NAME BLDIN_DUMP_TABLE"}));
    // A dump writes each object or collection as its type's constructor,
    // members nested, NULL members and values as NULL; the script builds
    // the same rows again.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TYPE \"CO V2\" AS VARRAY(3) OF VARCHAR(10)",
                                          "CREATE TABLE CO_TD (ID INTEGER, P CO_P, N CO_N, V \"CO V2\")",
                                          "INSERT INTO CO_TD VALUES (1, CO_P(1, 'a''b'), CO_N(CO_P(2, NULL), CO_P(3, 'c')), "
                                          "\"CO V2\"('x', NULL))",
                                          "INSERT INTO CO_TD VALUES (2, NULL, CO_N(), NULL)"}));
    const char* td = "SELECT ID, P, N, V FROM CO_TD ORDER BY ID";
    std::vector<std::string> before = wire_rows(dba, td);
    std::vector<std::string> script;
    {
        std::vector<WireMsg> reply = wire_call(dba, "BEGIN CO_DUMP('CO_TD', NULL, NULL, 1, 0); END;");
        ASSERT_EQ(wire_error(reply), "");
        const WireMsg* descr = nullptr;
        for (const WireMsg& m : reply) {
            if (m.tag == 'A' && !descr) descr = &m;
            if (m.tag == 'R' && descr) script.push_back(wire_row(m, *descr).at(0));
        }
    }
    EXPECT_EQ(script, (std::vector<std::string>{
                          "INSERT INTO \"CO_TD\" (\"ID\",\"P\",\"N\",\"V\") VALUES (1,\"SYSDBA\".\"CO_P\"(1,'a''b'),"
                          "\"SYSDBA\".\"CO_N\"(\"SYSDBA\".\"CO_P\"(2,NULL),\"SYSDBA\".\"CO_P\"(3,'c')),"
                          "\"SYSDBA\".\"CO V2\"('x',NULL));",
                          "INSERT INTO \"CO_TD\" (\"ID\",\"P\",\"N\",\"V\") VALUES (2,NULL,\"SYSDBA\".\"CO_N\"(),NULL);"}));
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DELETE FROM CO_TD"}));
    for (const std::string& line : script) ASSERT_NO_FATAL_FAILURE(run_all(dba, {line.c_str()}));
    EXPECT_EQ(wire_rows(dba, td), before);
    ASSERT_EQ(before.size(), 2u);
    // The table's text names a type whose name needs quotes quoted, so a
    // table backup restores (its CREATE TABLE runs again).
    {
        std::vector<WireMsg> reply = wire_call(dba, "BEGIN CO_DUMP('CO_TD', 'ID < 0', NULL, 1, 1); END;");
        ASSERT_EQ(wire_error(reply), "");
        std::string text;
        const WireMsg* descr = nullptr;
        for (const WireMsg& m : reply) {
            if (m.tag == 'A' && !descr) descr = &m;
            if (m.tag == 'R' && descr) text += wire_row(m, *descr).at(0);
        }
        EXPECT_NE(text.find("\"V\" \"SYSDBA\".\"CO V2\""), std::string::npos) << text;
    }
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"BACKUP TABLE CO_TD TO '/BACKUP/cotd.bak'", "DROP TABLE CO_TD",
                                          "RESTORE TABLE CO_TD FROM '/BACKUP/cotd.bak'"}));
    EXPECT_EQ(wire_rows(dba, td), before);
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TABLE CO_TD", "DROP TYPE \"CO V2\""}));

    // BACKUP and RESTORE keep the stored values; the restored table depends
    // on its columns' types again.
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"BACKUP TABLE CO_T3 TO '/BACKUP/co.bak'", "DROP TABLE CO_T3",
                                          "RESTORE TABLE CO_T3 FROM '/BACKUP/co.bak'"}));
    EXPECT_EQ(first_text(dba, "SELECT N FROM CO_T3 WHERE ID = 2"), "[[2,b],[3,c],[7,]]");
    EXPECT_EQ(first_text(dba, "SELECT V FROM CO_T3 WHERE ID = 2"), "[4,5]");
    EXPECT_EQ(run_block(dba, "DROP TYPE CO_V").answer, "E17025");

    // A backup holds no type ids: its values restored under a type of the
    // same name and attribute count but other attribute types are read
    // member by member against the new types and refused.
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE CO_R AS OBJECT (A VARCHAR(20), B INTEGER)", "CREATE TABLE CO_TR (R CO_R)",
              "INSERT INTO CO_TR VALUES (CO_R('a longer text', 5))", "BACKUP TABLE CO_TR TO '/BACKUP/cor.bak'",
              "DROP TABLE CO_TR", "DROP TYPE CO_R"}));
    const char* const retyped[] = {
        "CREATE TYPE CO_R AS OBJECT (A INTEGER, B INTEGER)",       // a text where a 4-byte integer goes
        "CREATE TYPE CO_R AS OBJECT (A VARCHAR(4), B INTEGER)",    // longer than the declared length
        "CREATE TYPE CO_R AS OBJECT (A NUMBER(20), B INTEGER)",     // a text's bytes as a number
        "CREATE TYPE CO_R AS OBJECT (A VARCHAR(20), B BIGINT)",     // 4 bytes where 8 go
    };
    for (const char* type : retyped) {
        ASSERT_NO_FATAL_FAILURE(run_all(dba, {type}));
        EXPECT_NE(run_block(dba, "RESTORE TABLE CO_TR FROM '/BACKUP/cor.bak'").error, "") << type;
        EXPECT_NE(first_text(dba, "SELECT R FROM CO_TR"), "[a longer text,5]") << type;
        run_block(dba, "DROP TABLE CO_TR");
        ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TYPE CO_R"}));
    }
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"CREATE TYPE CO_R AS OBJECT (A VARCHAR(30), B INTEGER)"}));
    EXPECT_EQ(run_block(dba, "RESTORE TABLE CO_TR FROM '/BACKUP/cor.bak'").error, "");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TABLE CO_TR", "DROP TYPE CO_R",
                                          "CREATE TYPE CO_R AS OBJECT (A VARCHAR(20), B INTEGER)",
                                          "RESTORE TABLE CO_TR FROM '/BACKUP/cor.bak'"}));
    EXPECT_EQ(first_text(dba, "SELECT R FROM CO_TR"), "[a longer text,5]");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TABLE CO_TR", "DROP TYPE CO_R"}));
    // Scaled numbers stored from SQL and from a block keep their checks.
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE CO_M AS OBJECT (X NUMBER(5, 2), C CHAR(3))", "CREATE TABLE CO_TM (ID INTEGER, M CO_M)",
              "INSERT INTO CO_TM VALUES (1, CO_M(1.5, 'ab'))",
              "DECLARE m CO_M; BEGIN m.X := 2; m.C := 'x'; INSERT INTO CO_TM VALUES (2, m); END;",
              "BACKUP TABLE CO_TM TO '/BACKUP/com.bak'", "DROP TABLE CO_TM",
              "RESTORE TABLE CO_TM FROM '/BACKUP/com.bak'"}));
    EXPECT_EQ(first_text(dba, "SELECT M FROM CO_TM WHERE ID = 1"), "[1.5,ab]");
    EXPECT_EQ(first_text(dba, "SELECT M FROM CO_TM WHERE ID = 2"), "[2,x]");
    // Members made in a block, or taken from a column, are stored as a
    // column of their type stores them: a number at its declared scale
    // (rounded), a text without its trailing blanks; only what does not fit
    // the declared precision or length is refused.
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TYPE CO_MV AS VARRAY(3) OF NUMBER(5, 2)", "CREATE TABLE CO_TMV (ID INTEGER, V CO_MV)",
              "CREATE TABLE CO_S3 (C CHAR(3))", "INSERT INTO CO_S3 VALUES ('ab')"}));
    const Case members[] = {
        {"DECLARE n INTEGER := 2; m CO_M; BEGIN m := CO_M(n, 'x'); INSERT INTO CO_TM VALUES (3, m); :r := 'ok'; END;",
         "ok"},
        {"DECLARE v NUMBER(6, 3) := 1.255; m CO_M; BEGIN m.X := v; m.C := 'ab   '; INSERT INTO CO_TM VALUES (4, m); "
         ":r := 'ok'; END;",
         "ok"},
        {"BEGIN INSERT INTO CO_TM SELECT 5, CO_M(1, C) FROM CO_S3; :r := SQL%ROWCOUNT; END;", "1"},
        {"DECLARE m CO_M; BEGIN SELECT 7, C INTO m.X, m.C FROM CO_S3; INSERT INTO CO_TM VALUES (7, m); :r := 'ok'; "
         "END;",
         "ok"},
        {"DECLARE a NUMBER(4, 1) := 1.5; b INTEGER := 3; w CO_MV := CO_MV(a, b); BEGIN "
         "INSERT INTO CO_TMV VALUES (1, w); w(1) := 0.004; INSERT INTO CO_TMV VALUES (2, w); :r := SQL%ROWCOUNT; END;",
         "1"},
        {"DECLARE v NUMBER(6, 1) := 1234.5; m CO_M; BEGIN m.X := v; INSERT INTO CO_TM VALUES (6, m); :r := 'ok'; END;",
         "E19230"},
        {"DECLARE m CO_M; BEGIN m.X := 1; m.C := 'abcd'; INSERT INTO CO_TM VALUES (6, m); :r := 'ok'; END;",
         "E19230"},
    };
    check(dba, members, sizeof members / sizeof members[0]);
    const Case stored[] = {
        {"SELECT M FROM CO_TM WHERE ID = 3", "[2,x]"},
        {"SELECT M FROM CO_TM WHERE ID = 4", "[1.26,ab]"},
        {"SELECT M FROM CO_TM WHERE ID = 5", "[1,ab]"},
        {"SELECT M FROM CO_TM WHERE ID = 7", "[7,ab]"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CO_TM WHERE M = CO_M(1.26, 'ab')", "1"},
        {"SELECT V FROM CO_TMV WHERE ID = 1", "[1.5,3]"},
        {"SELECT V FROM CO_TMV WHERE ID = 2", "[0,3]"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CO_TM WHERE ID = 6", "0"},
    };
    for (const Case& c : stored) EXPECT_EQ(first_text(dba, c.text), c.expect) << c.text;
    // They come back from a backup as they went in.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"BACKUP TABLE CO_TM TO '/BACKUP/com2.bak'", "DROP TABLE CO_TM",
                                          "RESTORE TABLE CO_TM FROM '/BACKUP/com2.bak'"}));
    EXPECT_EQ(first_text(dba, "SELECT M FROM CO_TM WHERE ID = 4"), "[1.26,ab]");
    ASSERT_NO_FATAL_FAILURE(
        run_all(dba, {"DROP TABLE CO_TM", "DROP TYPE CO_M", "DROP TABLE CO_TMV", "DROP TYPE CO_MV", "DROP TABLE CO_S3"}));

    // Without the tables, or the columns, the types may go.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TABLE CO_T3", "DROP TABLE CO_TQ", "DROP TYPE CO_N", "DROP TYPE CO_V",
                                          "DROP TYPE CO_S"}));
    EXPECT_EQ(run_block(dba, "DROP TYPE CO_P").answer, "E17025");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"ALTER TABLE CO_T2 DROP COLUMN P", "DROP TYPE CO_P", "DROP TABLE CO_T2"}));
}

}  // namespace

// A column's type whose method body names a table that is then dropped:
// the type is invalid, yet the table with the column stays open, its rows
// readable, deletable and the table droppable; a method called through
// the column fails instead of running.
TEST_F(ObjTypeE2E, AColumnTypeWhoseBodyBrokeKeepsItsTable) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all(
        dba, {"CREATE TABLE CB_X (A INTEGER)", "CREATE TYPE CB_T AS OBJECT (N INTEGER, MEMBER FUNCTION F RETURN INTEGER)",
              "CREATE TYPE BODY CB_T AS MEMBER FUNCTION F RETURN INTEGER AS C INTEGER; "
              "BEGIN SELECT COUNT(*) INTO C FROM CB_X; RETURN C + N; END; END;",
              "CREATE TABLE CB_Y (ID INTEGER, P CB_T)", "INSERT INTO CB_Y VALUES (1, CB_T(4))",
              "INSERT INTO CB_Y VALUES (2, CB_T(5))", "CREATE TYPE CB_N AS TABLE OF CB_T",
              "CREATE TABLE CB_Z (N CB_N)",
              "DECLARE n CB_N := CB_N(CB_T(6), CB_T(7)); BEGIN INSERT INTO CB_Z VALUES (n); END;"}));
    EXPECT_EQ(first_text(dba, "SELECT CAST(T.P.F() AS VARCHAR(10)) FROM CB_Y T WHERE ID = 1"), "4");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TABLE CB_X CASCADE"}));
    EXPECT_EQ(first_text(dba, "SELECT P FROM CB_Y WHERE ID = 1"), "[4]");
    // So does a column of a collection of that type.
    EXPECT_EQ(first_text(dba, "SELECT N FROM CB_Z"), "[[6],[7]]");
    EXPECT_EQ(first_text(dba, "SELECT CAST(T.P.F() AS VARCHAR(10)) FROM CB_Y T WHERE ID = 1").substr(0, 1), "E");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DELETE FROM CB_Y WHERE ID = 2"}));
    EXPECT_EQ(first_text(dba, "SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CB_Y"), "1");
    // The table's dependencies rebuilt by a column change keep the type
    // under the column.
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"ALTER TABLE CB_Y ADD W INTEGER"}));
    EXPECT_EQ(run_block(dba, "DROP TYPE CB_T").answer, "E17025");
    // Still there after a restart, when nothing of the type is cached.
    logout(dba);
    ASSERT_GE(srv.stop(), 0);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(first_text(dba, "SELECT P FROM CB_Y"), "[4]");
    EXPECT_EQ(first_text(dba, "SELECT N FROM CB_Z"), "[[6],[7]]");
    ASSERT_NO_FATAL_FAILURE(run_all(dba, {"DROP TABLE CB_Z", "DROP TYPE CB_N", "DROP TABLE CB_Y", "DROP TYPE CB_T"}));
}
