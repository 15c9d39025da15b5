// The analyser: SQL text through the parser to analysed Query trees over
// tables of the stand-in catalog. Each tree is checked through a compact
// print of its expressions (names, folded constants, casts, sharing) and
// the errors of the clause rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "session/user_vars.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/analyse_names.h"
#include "sql/node_copy.h"
#include "sql/node_print.h"
#include "sql/parser.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "sql/rewrite.h"
#include "tests/catalog/table_fixture.h"
#include "tests/sql/raw_dump.h"
#include "catalog/cache.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"
#include "catalog/vpd_policy.h"
#include "catalog/routine.h"
#include "procedural/compiler.h"
#include "runtime/startup.h"
#include "transaction/lock_mode.h"

// User-defined types the tests name: INTLIST a VARRAY of INTEGER, PT an
// object type (X INTEGER, Y CHAR(4)), PTS a nested table of PT, NESTED a
// nested table of INTLIST.
TType* get_udt(int, int, const char* name, LockT) {
    // The object is built once, on the first call. Its attribute array is itself static because
    // o.attrs keeps a pointer to it after the lambda has returned. The attribute types start as
    // null here and are filled in below.
    static TObject pt = [] {
        TObject o{};
        o.type_id = (TypeID)1001;
        o.name = "PT";
        static TField attrs[2] = {{"X", {0, 0}, nullptr, -1, nullptr}, {"Y", {0, 0}, nullptr, 4, nullptr}};
        o.attr_num = 2;
        o.attrs = attrs;
        return o;
    }();
    static TVarray ints{};
    static TTable pts{}, nested{};
    // The types are assigned on each call, not in the initialiser, so they are the SysType
    // pointers as they stand at the time of the call. X becomes attribute 0 and Y attribute 1, the
    // numbers that show prints as ".#0" and ".#1".
    pt.attrs[0].type = SysTypeI4;
    pt.attrs[1].type = SysTypeChar;
    ints.type_id = (TypeID)1004;
    ints.name = "INTLIST";
    ints.elem = SysTypeI4;
    ints.elem_typmod = -1;
    // The limit is what separates two constructor cases: INTLIST(1, A, '3') has three elements and
    // is accepted, while INTLIST(1, 2, 3, 4) has four and is expected to raise error 640.
    ints.limit = 3;
    pts.type_id = (TypeID)1005;
    pts.name = "PTS";
    // With an object type as element, TABLE() over PTS is expected to give one column per
    // attribute, X and Y, and not a single COLUMN_VALUE.
    pts.elem = &pt;
    nested.type_id = (TypeID)1005;
    nested.name = "NESTED";
    // An element type that is itself a collection stays one column: TABLE(CAST(NULL AS NESTED)) X
    // (V) is expected to give V of type INTLIST.
    nested.elem = &ints;
    // The name alone decides, compared exactly. The schema arguments and the lock mode are
    // ignored, so a type is found from whichever schema it is asked for, and any name outside
    // these four gets null.
    if (!strcmp(name, "INTLIST")) return &ints;
    if (!strcmp(name, "PT")) return &pt;
    if (!strcmp(name, "PTS")) return &pts;
    if (!strcmp(name, "NESTED")) return &nested;
    return nullptr;
}

// The routine catalog: stored functions F2(A INTEGER, B INTEGER DEFAULT 5)
// and F3(A INTEGER, B CHAR) returning INTEGER, the procedure PROC1(A), the
// table function PIPE() returning INTLIST, MKPT() returning PT; package PKG
// with the function PUB(A INTEGER) and the body-only PRIV(A INTEGER); the
// object type PT with the static method ORIGIN(), the method NORM() and a
// constructor PT(X INTEGER). The parameter lists are made by parse_fparam.
static Procedure f2, f3, proc1, pipe_fn, mkpt, pub, priv, origin, norm, pt_ctor;
static PLPackage pkg;
// The stand-ins answer only while a test has made the routines.
static bool routines_on = false;
// Gives the raw, not yet analysed tree of an expression by parsing it as the one item of a SELECT
// list and taking that item's value. The parse result is not checked, so the text must be a valid
// expression.
static Node* raw_expr(const char* text) {
    List* stmts = nullptr;
    std::string sql = std::string("SELECT ") + text;
    raw_parse(sql.c_str(), &lm_charset_utf8_general_ci, false, &stmts);
    auto* sel = (SelectStmt*)stmts->datum.ptr;
    return (Node*)((TargetElNode*)sel->targets->datum.ptr)->value;
}
// Builds a parameter list from name and type pairs, each passed through parse_fparam as an IN
// parameter. The names and types are kept as pointers, so callers pass string literals. A type
// name that does not resolve would put a null entry in the list, since parse_fparam answers null
// for it.
static List* formals(std::vector<std::pair<const char*, const char*>> list, Node* last_default = nullptr) {
    List* out = nullptr;
    for (size_t i = 0; i < list.size(); i++) {
        auto* tn = (Typenam*)newNode(sizeof(Typenam), T_Typenam);
        tn->name = (char*)list[i].second;
        tn->typmod = -1;
        auto* a = (FuncArg*)newNode(sizeof(FuncArg), T_FuncArg);
        a->mode = FPARAM_IN;
        a->name = (char*)list[i].first;
        a->type = tn;
        // Only the last parameter can get a default, which is enough for F2: of A and B, B alone
        // receives the raw expression 5. F2(A => 1) then binds A to 1 and B to 5.
        if (i + 1 == list.size()) a->def = last_default;
        out = lappend(out, parse_fparam(curr_mem(), a));
    }
    return out;
}
// Sets the fields common to the routines and leaves the others as they are. Flags such as
// pipelined, body_only and member_kind are therefore set by make_routines after this call. A null
// ret makes the routine a procedure, which an expression may not call.
static void routine(Procedure& p, const char* name, int32_t id, TType* ret, List* params) {
    p.head.name = (char*)name;
    p.head.db_id = 1;
    p.head.obj_id = id;
    p.ret_type = ret;
    p.ret_len = -1;
    p.params = params;
}
// Made in the test's context by each test that calls them.
static void make_routines(TType* intlist, TType* pt) {
    // Opens the look-ups below. The parameter lists made here are allocated in the current memory
    // context while the routines are static, so a test that calls this must clear the flag when it
    // ends; otherwise a later test would reach lists of an earlier context.
    routines_on = true;
    // The default is a raw constant, and a call that omits B shows it converted to the parameter's
    // type: F2(1) prints as F2(1:INTEGER, 5:INTEGER).
    routine(f2, "F2", 500, SysTypeI4, formals({{"A", "INTEGER"}, {"B", "INTEGER"}}, raw_expr("5")));
    routine(f3, "F3", 501, SysTypeI4, formals({{"A", "INTEGER"}, {"B", "CHAR"}}));
    routine(proc1, "PROC1", 502, nullptr, formals({{"A", "INTEGER"}}));
    routine(pipe_fn, "PIPE", 503, intlist, nullptr);
    // This flag separates the two uses of PIPE: in a select list the call is expected to raise
    // error 245, while in TABLE(PIPE()) it becomes the relation's function expression.
    pipe_fn.pipelined = 1;
    routine(mkpt, "MKPT", 504, pt, nullptr);
    routine(pub, "PUB", 1, SysTypeI4, formals({{"A", "INTEGER"}}));
    routine(priv, "PRIV", 2, SysTypeI4, formals({{"A", "INTEGER"}}));
    // From outside the package a call of PRIV is expected to raise error 925. The same call is
    // accepted when the running compiler's package is PKG.
    priv.body_only = 1;
    pkg.head.name = (char*)"PKG";
    pkg.head.db_id = 1;
    // A prepared statement that calls PKG.PUB records the package's id: the expected key is
    // o:1:600, not one with the member's own id, which is 1.
    pkg.head.obj_id = 600;
    routine(origin, "ORIGIN", 1, pt, nullptr);
    // A static method is called through the type name, as in PT.ORIGIN(). NORM, a plain member
    // function, needs an object: PT.NORM is expected to raise error 1081, while MKPT().NORM
    // becomes NORM(MKPT()), the object being its first argument.
    origin.member_kind = MEMBER_STATIC;
    routine(norm, "NORM", 2, SysTypeI4, nullptr);
    norm.member_kind = MEMBER_FUNC;
    routine(pt_ctor, "PT", 3, pt, formals({{"X", "INTEGER"}}));
    pt_ctor.member_kind = MEMBER_CONSTRUCTOR;
}
// Finds stand-alone routines by name, whatever the database and schema asked for. The package
// members and the methods of PT are left out of the list, so a bare PUB or ORIGIN is not found
// here; they are reached through the two functions that follow the package look-up.
Procedure* open_procedure(int, int, const char* name, LockT) {
    if (!routines_on) return nullptr;
    for (Procedure* p : {&f2, &f3, &proc1, &pipe_fn, &mkpt})
        if (p->head.name && !strcmp(p->head.name, name)) return p;
    return nullptr;
}
PLPackage* open_package(int, int, const char* name, LockT) { return routines_on && !strcmp(name, "PKG") ? &pkg : nullptr; }
// A member matches only with exactly one argument, whatever its type. PKG.NONE(1, B) therefore
// gets null, both for its name and for its two arguments, and the analyser reports the argument
// types it looked for.
Procedure* get_pack_member_proc(PLPackage*, const char* name, List* actuals) {
    if (length(actuals) != 1) return nullptr;
    return !strcmp(name, "PUB") ? &pub : !strcmp(name, "PRIV") ? &priv : nullptr;
}
// The number of arguments takes part in the match. PT with one argument gives the constructor
// routine, while PT(A, C) gets null here and is expected to be built from the two attributes.
// While routines_on is false even PT(1) finds nothing, which TypeNamesCallTheirConstructors relies
// on for its error 624.
Procedure* get_member_func(TObject*, const char* name, int32_t, List* actuals) {
    if (!routines_on) return nullptr;
    if (!strcmp(name, "ORIGIN") && !actuals) return &origin;
    if (!strcmp(name, "NORM") && !actuals) return &norm;
    if (!strcmp(name, "PT") && length(actuals) == 1) return &pt_ctor;
    return nullptr;
}
// The first member of the result is the attribute's position, not a type id. Position 0 is valid
// for X, so a name that was not found is told by the null type, as in the last return.
DType get_member_var_info(TObject* type, const char* name) {
    for (int32_t i = 0; i < type->attr_num; i++)
        if (!strcmp(type->attrs[i].name, name)) return DType{i, type->attrs[i].type, type->attrs[i].typmod};
    return DType{0, nullptr, 0};
}

// The compiler running on the thread, as the routine tests set it; the
// user-defined types it was told its unit depends on, as "name/action;".
static Compiler* test_compiler = nullptr;
// Null means that no compilation runs, the state most tests work in. A test that sets
// test_compiler points it at a local Compiler, so its guard must set it back to null before the
// test is left.
Compiler* curr_compiler() { return test_compiler; }
// Variables of the unit being compiled: V1 INTEGER, V2 CHAR(10), R a
// record of PT's layout.
DType get_var_dtype(Compiler*, const char* name) {
    // The record descriptor is static because the returned DType carries a pointer to it. The
    // compiler argument is ignored: whether a name is looked up as a variable at all is left to
    // the analyser, which takes V1 as unknown while analyse_mode is 0.
    static TRecord rec = [] {
        TRecord r{};
        r.type_id = TYPE_RECORD_DECL;
        r.name = "R";
        return r;
    }();
    if (!strcmp(name, "V1")) return DType{TYPE_I4, SysTypeI4, -1};
    if (!strcmp(name, "V2")) return DType{TYPE_CHAR, SysTypeChar, 10};
    if (!strcmp(name, "R")) return DType{TYPE_RECORD_DECL, &rec, -1};
    return DType{TYPE_NONE, nullptr, 0};
}
// Answers "no type" for every expression, so the tests get types for variables from get_var_dtype
// alone.
DType get_expr_dtype(Compiler*, Node*) { return DType{TYPE_NONE, nullptr, 0}; }
// The statement-local function of WITH FUNCTION: a routine of the written
// name returning INTEGER, with the formals as written.
static Procedure with_fn;
// Stores the function in the single static with_fn and hangs it on the outermost query, where a
// call by name finds it. The return type is INTEGER whatever was written, and the body is not
// looked at. A later WITH FUNCTION overwrites the same object, so one such function can be live at
// a time.
void create_with_function(Query* outermost, Node* node) {
    auto* def = ((CreProcedureStmt*)node)->proc;
    // The reset clears the previous statement's formals. Without it the loop below would append to
    // the old list and the new function would have too many parameters.
    with_fn = Procedure{};
    with_fn.head.name = def->name;
    with_fn.ret_type = SysTypeI4;
    with_fn.ret_len = -1;
    for (List* c = def->params; c; c = c->next)
        with_fn.params = lappend(with_fn.params, parse_fparam(curr_mem(), (FuncArg*)c->datum.ptr));
    outermost->with_function = &with_fn;
}
static std::string udt_deps;
// Each call adds an entry, with no check for repeats. That is why a statement using INTLIST once
// and PT twice is expected to leave "INTLIST/4;PT/4;PT/4;".
void add_udt_depend_item(Compiler*, TType* type, int action) {
    udt_deps += std::string(type->name) + "/" + std::to_string(action) + ";";
}

// The audit service: every action of every user is audited while
// audit_all is set, and each event is written to audit_log as
// "action/object kind/operation:name;".
static bool audit_all = false;
static std::string audit_log;
// A non-zero answer means that the action is audited. The arguments are ignored, so audit_all
// switches auditing for every user, object and action at once.
int64_t find_audit_def(int32_t, int32_t, int32_t, int64_t) { return audit_all ? 1 : 0; }
// Writes action, object kind and operation in that order, not in the order of the parameters.
// Reading T in a SELECT gives "19/5/0:T;", inserting into it "16/5/1:T;".
void audit_reg(int32_t action, int32_t, int32_t, int32_t, const char* name, int32_t obj_type, int32_t code, int64_t) {
    audit_log += std::to_string(action) + "/" + std::to_string(obj_type) + "/" + std::to_string(code) + ":" + name + ";";
}

// The JSON engine for the folding tests: a CHAR result tells what the
// cells held ("path,ERROR ON EMPTY flag,ERROR ON ERROR flag"), an INTEGER
// result is the path's length.
static char json_result[64];
// Reads the path from cell 1, the ERROR ON EMPTY flag from cell 2 and the ERROR ON ERROR flag from
// cell 4. For '$.b' with ERROR ON EMPTY the result is "$.b,1,0"; for '$.abc' returning INTEGER it
// is 5, the length of the path.
void json_value(LMVar* cells, int32_t, int32_t, int32_t ret_type, int32_t, LMVar* result) {
    if (ret_type == TYPE_I4) {
        set_i4(result, (int32_t)cells[1].len);
        return;
    }
    // The count returned by snprintf is that of the whole text, even when the buffer is too small.
    // With two one-digit flags and two commas, a path of up to 59 bytes fits the 64-byte buffer
    // with its terminator, so test paths must stay within that.
    int n = snprintf(json_result, sizeof json_result, "%.*s,%d,%d", (int)cells[1].len, var_data(&cells[1]),
                     (int)cells[2].value.i1, (int)cells[4].value.i1);
    // The text lives in one static buffer, which the next CHAR result overwrites. A result that
    // has to outlast the next call must have been copied by then.
    SetRef(result, json_result, (uint32_t)n);
}

namespace {

std::string show(Expr* e);

// Joins the printed items with a comma and a blank. A null list gives an empty string, which is
// how a call without arguments prints as "ORIGIN()".
std::string show_list(List* l) {
    std::string s;
    for (List* c = l; c; c = c->next) s += (s.empty() ? "" : ", ") + show((Expr*)c->datum.ptr);
    return s;
}

// Prints the value without its type. NULL is tested first, before the type is looked at, because a
// NULL constant has no value to read. Types without a case of their own, such as BINARY, fall to
// the last branch and print their raw bytes in hexadecimal.
std::string const_text(ExprConst* c) {
    if (var_is_null(&c->value)) return "NULL";
    const LMVar* v = &c->value;
    // A constant without a type takes number 0 and, unless a case has that number, ends in the
    // hexadecimal branch instead of following a null pointer.
    switch (c->type ? c->type->type_id : 0) {
    case TYPE_BOOL: return v->value.u8 & 0xFF ? "TRUE" : "FALSE";
    case TYPE_I1: return std::to_string(v->value.i1);
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    case TYPE_CHAR: return "'" + std::string(var_data(v), v->len) + "'";
    default: {
        std::string hex;
        static const char digits[] = "0123456789ABCDEF";
        // Two digits per byte, high half first: the bytes 0A BC give x0ABC, the expected form of
        // X'ABC', whose odd number of digits is filled with a zero in front.
        for (uint32_t i = 0; i < v->len; i++) {
            uint8_t b = (uint8_t)var_data(v)[i];
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return "x" + hex;
    }
    }
}

// Expressions printed with their kinds made visible: a constant as its
// value and type, a column as relation.column.
std::string show(Expr* e) {
    // A missing expression prints in lower case, while a NULL constant prints as "NULL" with its
    // type. Thus "WHERE null" means that there is no condition and "ELSE null" that the CASE has
    // no ELSE.
    if (!e) return "null";
    // The cases are written as tag numbers, and the cast inside each names the node it handles. A
    // tag without a case prints as its number in angle brackets. Some expectations use this form:
    // <266> for a JSON_VALUE left unfolded and <249> for PRIOR A.
    switch ((int32_t)e->tag) {
    case 223: return const_text((ExprConst*)e) + ":" + (e->type ? e->type->name : "?");
    case 221: {
        auto* f = (ExprField*)e;
        // A column of a join is printed as the expression behind it, so the text names the base
        // table even after a reference was redirected to the join. The step repeats through nested
        // joins. A negative col is no index into cols, so such a reference prints by its names.
        if (f->rel && f->rel->tag == T_RSubJoin && f->col >= 0) return show(f->rel->cols[f->col]->expr);
        return std::string(f->rel_name ? f->rel_name : "") + "." + (f->col_name ? f->col_name : "");
    }
    case 225: {
        auto* p = (ExprParam*)e;
        // Parameters are numbered from 0 in the tree and printed from 1, so the first placeholder
        // appears as ?1.
        return "?" + std::to_string(p->no + 1) + ":" + (e->type ? e->type->name : "?");
    }
    case 216: return "CAST(" + show(((ExprUnary*)e)->arg) + " AS " + e->type->name + ")";
    case 228: {
        auto* o = (ExprOp*)e;
        // An operator without a left operand prints with the operator first, so unary and binary
        // forms can be told apart.
        return "(" + (o->left ? show(o->left) + " " : "") + o->oname + " " + show(o->right) + ")";
    }
    case 230: case 231: {
        auto* o = (ExprOp*)e;
        return "(" + show(o->left) + (e->tag == 230 ? " AND " : " OR ") + show(o->right) + ")";
    }
    case 232: return "NOT " + show(((ExprOp*)e)->right);
    case 247: return show(((ExprUnary*)e)->arg) + " IS NULL";
    case 248: return show(((ExprUnary*)e)->arg) + " IS NOT NULL";
    case 227: return std::string(((ExprFunc*)e)->fname) + "(" + show_list(((ExprFunc*)e)->args) + ")";
    case 238: {
        // The reference holds no argument of its own; name, star and argument come from the shared
        // AggrItem. Equal aggregates that share one item therefore print alike at each place they
        // are used.
        AggrItem* it = ((AggrRef*)e)->item;
        return std::string(it->aggre->name) + "(" + (it->star ? "*" : show(it->arg)) + ")";
    }
    case 260: {
        auto* x = (ExprIn*)e;
        return "(" + show(x->arg) + (x->is_not ? " NOT IN (" : " IN (") + show_list(x->values) + "))";
    }
    case 239: {
        auto* s = (ExprSubLink*)e;
        // The array is indexed by the sub-link's kind, so its order must follow the numbering of
        // the kinds; "?" fills the positions given no name here.
        static const char* kinds[] = {"EXISTS", "?", "NOT EXISTS", "ALL", "ANY", "?", "CMP", "EXPR", "UNIQUE", "MATCH"};
        // The operands stand before the bar, the sub-query's select list after it. T.B IN (SELECT
        // D FROM U WHERE U.A = T.A) prints as ANY[T.B|U.D WHERE (U.A = T.A)].
        return std::string(kinds[s->kind]) + "[" + show_list(s->operands) + "|" + show_list(s->subq->targets) +
               " WHERE " + show(s->subq->where) + "]";
    }
    case 240: {
        std::string s = "CASE";
        for (List* c = ((ExprCase*)e)->whens; c; c = c->next)
            s += " WHEN " + show(((ExprWhen*)c->datum.ptr)->cond) + " THEN " + show(((ExprWhen*)c->datum.ptr)->result);
        return s + " ELSE " + show(((ExprCase*)e)->else_expr) + " END";
    }
    case 235: return "COALESCE(" + show_list(((ExprCoalesce*)e)->args) + ")";
    case 226: return std::string(e->type->name) + "(" + show_list(((ExprObjCons*)e)->args) + ")";
    // Members print by position, not by name: P.Y of the object type PT is OBJT.P.#1, since Y is
    // its second attribute.
    case 250: case 251: case 252: return show(((ExprMember*)e)->base) + ".#" + std::to_string(((ExprMember*)e)->index);
    default: return "<" + std::to_string(e->tag) + ">";
    }
}

// The fixture of the analyser tests. SetUp fills the catalog with small tables; an() takes one
// statement through parser and analyser and hands the tables it opened to the list "opened", which
// the base fixture closes. The helpers err, targets and where wrap an() and turn a raised error
// into a number or a text that a table of cases can compare.
struct Analyse : OpenedTables {
    int32_t saved_db = 0;
    void SetUp() override {
        OpenedTables::SetUp();
        // The thread object outlives the test, so its database is saved here and put back in
        // TearDown. The routines and packages made by the tests carry database id 1 as well.
        saved_db = curr_thd()->db_id;
        curr_thd()->db_id = 1;
        // T and U share the column A, so an unqualified A over both is ambiguous, while D and E
        // occur in U alone. The ids matter too: the dependency tests expect 100 for T and 101 for
        // U.
        add(100, "T", {{"A", "INTEGER"}, {"B", "INTEGER"}, {"C", "CHAR"}});
        add(101, "U", {{"A", "INTEGER"}, {"D", "INTEGER"}, {"E", "BIGINT"}});
        add(102, "DUAL", {{"DUMMY", "CHAR"}});
        // W lists its columns in another order than T and has a narrower A, which the
        // set-operation test needs: its SMALLINT must be cast to the INTEGER of T.
        add(103, "W", {{"C", "CHAR"}, {"A", "SMALLINT"}});
        // The column name K occurs twice, so that a USING (K) finds it ambiguous: error 109 with L
        // as the right side of the join, error 107 with L on the left.
        add(104, "L", {{"K", "INTEGER"}, {"K", "INTEGER"}});
        // With this mask an INSERT into the table is expected to be refused with error 371, while
        // an UPDATE through MERGE is accepted.
        add(105, "NOINS", {{"A", "INTEGER"}}, {{"ACL_MASK", "11"}});
    }
    void TearDown() override {
        curr_thd()->db_id = saved_db;
        OpenedTables::TearDown();
    }
    // Adds a table to the catalog, its columns numbered from 0 in the order given. A test may call
    // it for tables of its own, before the first statement that names them and with an id that is
    // not taken; the tests use 106 to 109.
    void add(int32_t id, const char* name, std::vector<std::pair<std::string, std::string>> cols, const Cells& extra = {}) {
        obj_row(id, name);
        table_row(id, name, (int32_t)cols.size(), extra);
        for (size_t i = 0; i < cols.size(); i++) column(id, (int32_t)i, cols[i].first, cols[i].second, {});
    }

    // Runs parser and analyser on the first statement of sql. Parser failures are reported as test
    // failures, while errors of the analysis leave as LMEx for the caller to catch. The thread's
    // error is cleared first, so an earlier expected error cannot be taken for one of this
    // statement.
    Query* an(const char* sql) {
        clear_thd_error();
        List* stmts = nullptr;
        EXPECT_EQ(raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts), 0) << sql;
        EXPECT_EQ(curr_thd()->parse_errors, nullptr) << sql;
        // A failed EXPECT does not end the function, so a parse that produced no statement has to
        // be stopped here before the list is read.
        if (!stmts) return nullptr;
        Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_DIRECT, nullptr);
        collect(q);
        return q;
    }
    // Every table the analysis opened is closed at the end.
    void collect(Query* q) {
        // Walks the places of a query that can hold relations: the FROM list, the target of a DML
        // statement, the source query and the sub-queries of its expressions. The null test ends
        // the recursion, since most queries have no source.
        if (!q) return;
        for (List* c = q->from; c; c = c->next) collect_rel((Relation*)c->datum.ptr);
        if (q->dml_target) collect_rel(q->dml_target);
        collect(q->source);
        for (List* c = q->sublinks; c; c = c->next) collect(((ExprSubLink*)c->datum.ptr)->subq);
    }
    // Descends through joins and set operations to both sides and into derived tables, and records
    // the base tables found at the leaves.
    void collect_rel(Relation* r) {
        if (!r) return;
        if (r->tag == T_RTable) {
            auto* t = (Table*)r->object;
            // A descriptor already in the list is not entered again. A table can be reached
            // several ways, for example both from the FROM list and as the DML target.
            for (Table* o : opened)
                if (o == t) return;
            opened.push_back(t);
        } else if (r->tag == T_RSubJoin || r->tag == T_RSetOp) {
            collect_rel(r->left);
            collect_rel(r->right);
        } else if (r->tag == T_RSubQry) {
            collect(r->subq);
        }
    }
    // The error index analysing sql raises, 0 when none.
    int err(const char* sql) {
        // An index of 0 stands for success, so a case that expects 0 asserts that the statement is
        // accepted, not merely that some other error was avoided.
        int idx = 0;
        try {
            an(sql);
        } catch (LMEx& e) {
            idx = e.idx;
        }
        // Tables opened before the error stay opened under their locks until
        // the transaction ends; the fixture closes what it knows of.
        return idx;
    }
    // The select list or the WHERE printed, or the error raised.
    std::string targets(const char* sql) {
        // Returns the raised error with its message from the thread, which is still there because
        // nothing clears it before the next statement. Cases can thus hold a printed tree or an
        // error text in the same column.
        try {
            Query* q = an(sql);
            return q ? show_list(q->targets) : "";
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx) + ": " + curr_thd()->err_text;
        }
    }
    std::string where(const char* sql) {
        // Works as targets does, but a query without a WHERE gives "null", the text show uses for
        // a missing expression.
        try {
            Query* q = an(sql);
            return q ? show(q->where) : "";
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx) + ": " + curr_thd()->err_text;
        }
    }
};

// Integer constants take the smallest type that holds them: 127 is a TINYINT, 128 a SMALLINT and
// 32768 an INTEGER. -128 is expected as INTEGER although the value itself would fit a TINYINT.
// Arithmetic on constants is already done in the analysed tree, with BIGINT as its type.
TEST_F(Analyse, ConstantsAreTypedAndConvertedAtAnalysis) {
    struct Case {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"SELECT 127, 128, 32768, -128", "127:TINYINT, 128:SMALLINT, 32768:INTEGER, -128:INTEGER"},
        {"SELECT X'ABC'", "x0ABC:BINARY"},
        {"SELECT 1 + 2, -(1 + 2)", "3:BIGINT, -3:BIGINT"},
        {"SELECT 'abc', NULL, TRUE", "'abc':CHAR, NULL:NULL, TRUE:BOOLEAN"},
        {"SELECT CASE WHEN 1 = 1 THEN 'a' ELSE 'b' END", "'a':CHAR"},
        {"SELECT COALESCE(NULL, 5)", "5:TINYINT"},
    };
    for (auto& c : cases) EXPECT_EQ(targets(c.sql), c.shown) << c.sql;
    Query* bits = an("SELECT B'101'");
    auto* b = (ExprConst*)bits->targets->datum.ptr;
    // The value is five bytes: four that hold the number of bits, 3, with the highest byte first,
    // then the bits 101 as the byte 5. The length is passed to std::string because the text
    // contains zero bytes, at which it would otherwise end.
    EXPECT_EQ(std::string(var_data(&b->value), b->value.len), std::string("\0\0\0\3\5", 5));
    // The first number has 39 digits and the second 38. The longer one is expected as a double,
    // the shorter still as an exact NUMERIC, so the switch between the types lies between these
    // two lengths.
    Query* q = an("SELECT 123456789012345678901234567890123456789, 12345678901234567890123456789012345678");
    EXPECT_EQ(((Expr*)q->targets->datum.ptr)->type->type_id, TYPE_R8);
    EXPECT_EQ(((Expr*)q->targets->next->datum.ptr)->type->type_id, TYPE_NUM);
}

// Checks which names a clause can see. An alias of the select list answers in WHERE, a table can
// be named by its alias or by its own name, and an unqualified column found in two relations is
// refused, while D, which U alone has, needs no qualifier.
TEST_F(Analyse, NamesResolveByRankAndOutputName) {
    EXPECT_EQ(where("SELECT A AS X FROM T WHERE X = 1"), "(T.A = 1:INTEGER)");
    EXPECT_EQ(targets("SELECT T1.A, T.B FROM T T1"), "T.A, T.B");
    EXPECT_EQ(err("SELECT A FROM T, U"), 969);
    EXPECT_EQ(targets("SELECT T.A, D FROM T, U"), "T.A, U.D");
    EXPECT_EQ(err("SELECT Z FROM T"), 624);
    EXPECT_EQ(err("SELECT T.Z FROM T"), 654);
    // The detailed name joins the relation's name with the output name, so the alias X replaces A:
    // T.X.
    EXPECT_EQ(std::string(get_detail_expr_name((Expr*)an("SELECT A AS X FROM T")->targets->datum.ptr)), "T.X");
    EXPECT_EQ(targets("SELECT * FROM T"), "T.A, T.B, T.C");
    EXPECT_EQ(targets("SELECT U.*, T.C FROM T, U"), "U.A, U.D, U.E, T.C");
    EXPECT_EQ(err("SELECT V.* FROM T"), 652);
    Query* q = an("SELECT A FROM T ORDER BY A");
    // Compares pointers, not texts: the sort item must be the very node of the select list, so
    // that the value is held once and not as two equal expressions.
    EXPECT_EQ(((SortItem*)q->sort_items->datum.ptr)->expr, q->targets->datum.ptr);
    // A self-join: T.B in WHERE is the unaliased T, not the select list's V.B
    // (whose table is also named T); V.B is the select list's reference.
    q = an("SELECT T.A, V.B FROM T, T V WHERE T.B = V.B");
    auto* eq = (ExprOp*)q->where;
    ASSERT_EQ(eq->tag, T_ExprOp);
    auto* l = (ExprField*)eq->left;
    auto* r = (ExprField*)eq->right;
    ASSERT_TRUE(l->tag == T_ExprField && r->tag == T_ExprField);
    // The two relations have the same table name, so a printed text could not tell them apart. The
    // test therefore compares the relation pointers behind the two sides.
    EXPECT_NE(l->rel, r->rel);
    EXPECT_EQ(l->rel, ((ExprField*)q->targets->datum.ptr)->rel);
    EXPECT_EQ(r, q->targets->next->datum.ptr);
}

TEST_F(Analyse, CorrelatedReferencesEnterOuterReferences) {
    Query* q = an("SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.D = T.B)");
    auto* s = (ExprSubLink*)q->where;
    ASSERT_EQ(s->tag, T_ExprSubLink);
    EXPECT_TRUE(member(q, s->subq->outer_refs));
    // A derived table is analysed without sight of its neighbours in the FROM list, so T.A inside
    // it is an error and not a correlation.
    EXPECT_EQ(err("SELECT * FROM T, (SELECT D FROM U WHERE U.A = T.A) X"), 101);
}

// A constant compared with a column is converted to the column's type, on whichever side it
// stands: '12' becomes 12:INTEGER. Between two columns the narrower one is cast, here T.A from
// INTEGER to BIGINT.
TEST_F(Analyse, OperatorsCastConstantsAndShareEqualNodes) {
    EXPECT_EQ(where("SELECT A FROM T WHERE A = '12'"), "(T.A = 12:INTEGER)");
    EXPECT_EQ(where("SELECT A FROM T WHERE '12' = A"), "(12:INTEGER = T.A)");
    EXPECT_EQ(where("SELECT T.A FROM T, U WHERE T.A = U.E"), "(CAST(T.A AS BIGINT) = U.E)");
    Query* q = an("SELECT A FROM T WHERE A = 1 OR A = 1");
    // The two equal comparisons become one node, and an OR of a node with itself is reduced to
    // that node; the tag is therefore that of a comparison, not of an OR.
    EXPECT_EQ(q->where->tag, T_ExprOp) << "one shared node for the two equal comparisons";
    EXPECT_EQ(where("SELECT A FROM T WHERE NOT (A = B)"), "(T.A <> T.B)");
    // NOT is pushed down to the comparisons: AND turns into OR, = into <> and < into >=. No NOT
    // node is left in the tree.
    EXPECT_EQ(where("SELECT A FROM T WHERE NOT (A = 1 AND B < 2)"), "((T.A <> 1:INTEGER) OR (T.B >= 2:INTEGER))");
    EXPECT_EQ(err("SELECT A FROM T WHERE A + 1"), 100);
}

// TRUE decides an OR and FALSE an AND, so the whole condition becomes that constant. The other
// constant of each pair changes nothing and is dropped, leaving T.A = 1. In the last case NOT is
// pushed through the AND while NULL stays NULL, because its negation is unknown as well.
TEST_F(Analyse, BooleanConstantsFoldOnlyWhereTheyDecide) {
    struct Case {
        const char* where;
        const char* shown;
    } cases[] = {
        {"A = 1 OR TRUE", "TRUE:BOOLEAN"},
        {"A = 1 OR FALSE", "(T.A = 1:INTEGER)"},
        {"A = 1 AND TRUE", "(T.A = 1:INTEGER)"},
        {"A = 1 AND FALSE", "FALSE:BOOLEAN"},
        // A NULL constant is kept for three-valued evaluation.
        {"A = 1 AND CAST(NULL AS BOOLEAN)", "((T.A = 1:INTEGER) AND NULL:BOOLEAN)"},
        {"NOT (B = 2 AND CAST(NULL AS BOOLEAN))", "((T.B <> 2:INTEGER) OR NULL:BOOLEAN)"},
    };
    for (auto& c : cases) EXPECT_EQ(where(("SELECT A FROM T WHERE " + std::string(c.where)).c_str()), c.shown) << c.where;
}

// A NULL in the list may not be dropped. For A = 2, "A NOT IN (1, NULL)" is unknown and the row is
// filtered out; without the NULL it would be true and the row would appear.
TEST_F(Analyse, InListsKeepNullValuesAndNeverFoldNotIn) {
    EXPECT_EQ(where("SELECT A FROM T WHERE A IN (1, NULL)"), "(T.A IN (1:INTEGER, NULL:INTEGER))");
    EXPECT_EQ(where("SELECT A FROM T WHERE A NOT IN (1, NULL)"), "(T.A NOT IN (1:INTEGER, NULL:INTEGER))");
    // A list that mixes constants and columns is split. The constants 1 and 2 stay together in one
    // IN, and B becomes an equality joined to it with OR, although B was written between them.
    EXPECT_EQ(where("SELECT A FROM T WHERE A IN (1, B, 2)"), "((T.A IN (1:INTEGER, 2:INTEGER)) OR (T.A = T.B))");
}

// Each statement parses and then breaks one rule of a clause, such as an ungrouped column beside
// an aggregate, a position outside the select list or a branch with a different number of columns.
// The error index is the expected result, so a change in the order of the checks shows up here as
// well.
TEST_F(Analyse, ClauseRules) {
    struct Case {
        const char* sql;
        int error;
    } cases[] = {
        {"SELECT A, COUNT(*) FROM T", 118},
        {"SELECT A FROM T GROUP BY 2", 953},
        {"SELECT A FROM T ORDER BY 0", 952},
        {"SELECT A FROM T GROUP BY A, A", 130},
        {"SELECT A FROM T ORDER BY A, A", 132},
        {"SELECT DISTINCT A FROM T ORDER BY B", 1070},
        {"SELECT A FROM T GROUP BY A HAVING B > 1", 128},
        {"SELECT A FROM T WHERE COUNT(*) > 1", 1270},
        {"SELECT SUM(SUM(A)) FROM T", 616},
        {"SELECT A FROM T, T", 111},
        {"SELECT A FROM T X, U X", 111},
        {"SELECT A FROM NOSUCH", 191},
        {"SELECT A FROM T UNION SELECT A, D FROM U", 123},
        {"SELECT A FROM T GROUP BY A ORDER BY B", 131},
        {"SELECT A FROM T ORDER BY ROWNUM", 1159},
        {"SELECT A FROM T GROUP BY ROWNUM", 1159},
        {"SELECT A FROM T WHERE A IN (SELECT A, D FROM U)", 125},
        {"SELECT (SELECT A, D FROM U) FROM T", 627},
        {"SELECT * FROM T JOIN L USING (K)", 109},
        {"SELECT * FROM L JOIN T ON 1 = 1 JOIN U USING (K)", 107},
        {"SELECT * FROM T JOIN U USING (B)", 110},
    };
    for (auto& c : cases) EXPECT_EQ(err(c.sql), c.error) << c.sql;
    EXPECT_EQ(err("SELECT COUNT(*) FROM T ORDER BY A"), 0);
    // Two uses of one table are accepted once they have different names. The cases above refuse T,
    // T and also two different tables that share the alias X.
    EXPECT_EQ(err("SELECT T.A, X.B FROM T, T X"), 0);
}

// The errors of the expression, placeholder and DML rules, each with the
// statement that meets it first.
TEST_F(Analyse, ErrorsOfTheRules) {
    // Both lists get 2049 items: one written here and 2048 from the loop. The number of items is
    // the same, so the different results come from what they are: the columns and sums are
    // expected to raise error 1294, while the constants, which stay in a single IN, are accepted.
    std::string many_cols = "SELECT A FROM T WHERE A IN (B";
    std::string many_consts = "SELECT A FROM T WHERE A IN (0";
    for (int i = 1; i < 2049; i++) {
        many_cols += ", B + " + std::to_string(i);
        many_consts += ", " + std::to_string(i);
    }
    many_cols += ")";
    many_consts += ")";
    std::string deep = "SELECT 1";
    // Addition groups to the left, so 2100 additions make a tree about 2100 levels deep. The
    // analyser is expected to stop with error 1215 instead of descending through the whole of it.
    for (int i = 0; i < 2100; i++) deep += " + 1";
    struct Case {
        std::string sql;
        int error;
    } cases[] = {
        {"SELECT A FROM T WHERE A = :NOPE", 605},
        {"SELECT A FROM T WHERE A = :0", 606},
        {many_cols, 1294},
        {many_consts, 0},
        {deep, 1215},
        {"SELECT TRUE * X'01'", 79},
        {"SELECT CASE WHEN A = 1 THEN 1 ELSE X'01' END FROM T", 127},
        {"SELECT A FROM T WHERE (A, B) IN ((1, 2), (3, 4, 5))", 784},
        {"SELECT A FROM T WHERE (A, B) IN ((1, C))", 1047},
        {"SELECT A.NEXTVAL FROM T", 227},
        {"SELECT A FROM T PARTITION (P9)", 321},
        {"DELETE FROM T WHERE A IN (WITH X AS (SELECT D FROM U) SELECT D FROM X)", 1231},
        {"UPDATE T SET B = 1 WHERE A IN (WITH X AS (SELECT D FROM U) SELECT D FROM X)", 1231},
        {"DELETE FROM T WHERE A IN (SELECT MAX(T.B) FROM U)", 950},
        {"UPDATE T SET B = 1 WHERE A IN (SELECT MAX(T.B) FROM U)", 949},
        {"INSERT INTO T SELECT * FROM U WHERE 1", 100},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D WHERE U.E", 100},
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN NOT MATCHED THEN INSERT VALUES (U.A, U.D, 'x') WHERE 2", 100},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U HAVING T.A > 1)", 0},
    };
    // The generated statements are thousands of characters long, so a failure message shows the
    // first 120.
    for (auto& c : cases) EXPECT_EQ(err(c.sql.c_str()), c.error) << c.sql.substr(0, 120);
}

// Equal aggregates share one item. SUM(B) is written three times, twice in the select list and
// once in HAVING, and COUNT(*) once, which makes two entries in aggrs while the select list still
// prints four expressions.
TEST_F(Analyse, GroupingAndAggregates) {
    Query* q = an("SELECT A, SUM(B), SUM(B), COUNT(*) FROM T GROUP BY A HAVING SUM(B) > 1");
    EXPECT_EQ(length(q->aggrs), 2);
    EXPECT_EQ(show_list(q->targets), "T.A, SUM(CAST(T.B AS NUMERIC)), SUM(CAST(T.B AS NUMERIC)), COUNT(*)");
    EXPECT_EQ(length(q->group_keys), 1);
    EXPECT_EQ(q->grouping_items, nullptr);
    // The argument T.B belongs to the outer block, so MAX(T.B) is counted there although it is
    // written in the sub-query. The outer list then holds COUNT(*) and MAX, and the sub-query's
    // own list stays empty.
    q = an("SELECT COUNT(*) FROM T HAVING EXISTS (SELECT MAX(T.B) FROM U)");
    EXPECT_EQ(length(q->aggrs), 2) << "the outer column's aggregate belongs to the outer block";
    EXPECT_EQ(((ExprSubLink*)q->having)->subq->aggrs, nullptr);
    // The same kind of aggregate is refused when the sub-query stands in the outer WHERE, because
    // the outer block's groups do not exist yet while its rows are being filtered.
    EXPECT_EQ(err("SELECT COUNT(*) FROM T WHERE EXISTS (SELECT 1 FROM U HAVING MAX(T.B) > 0)"), 114);
}

// A limit of -1 means no limit, and has_limit tells whether one was given: LIMIT 0 sets it and
// keeps 0, while LIMIT ALL leaves the query as if nothing had been written. In the comma form the
// offset comes first, so LIMIT 2, 5 skips 2 rows and returns 5.
TEST_F(Analyse, LimitForms) {
    struct Case {
        const char* sql;
        int32_t limit, offset;
        uint8_t has;
    } cases[] = {
        {"SELECT A FROM T", -1, 0, 0},
        {"SELECT A FROM T LIMIT ALL", -1, 0, 0},
        {"SELECT A FROM T LIMIT 0", 0, 0, 1},
        {"SELECT A FROM T LIMIT 5 OFFSET 2", 5, 2, 1},
        {"SELECT A FROM T LIMIT 2, 5", 5, 2, 1},
    };
    for (auto& c : cases) {
        Query* q = an(c.sql);
        EXPECT_EQ(q->limit, c.limit) << c.sql;
        EXPECT_EQ(q->offset, c.offset) << c.sql;
        EXPECT_EQ(q->has_limit, c.has) << c.sql;
    }
}

// The statement is analysed directly and not through an(), because an() uses PREPARE_DIRECT and
// this test needs PREPARE_REUSE. All three placeholders are counted, the one in WHERE as number 1,
// and the plan is put off because the limit is not known yet.
TEST_F(Analyse, ParametersAreNumberedInLimitOrder) {
    clear_thd_error();
    List* stmts = nullptr;
    ASSERT_EQ(raw_parse("SELECT A FROM T WHERE A = ? LIMIT ?, ?", &lm_charset_utf8_general_ci, false, &stmts), 0);
    Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_REUSE, nullptr);
    collect(q);
    EXPECT_EQ(q->param_count, 3);
    EXPECT_EQ(show(q->where), "(T.A = ?1:INTEGER)");
    EXPECT_TRUE(q->defer_plan);
}

TEST_F(Analyse, RequestParameterValuesTypeAndFold) {
    // The values live on this function's stack while the thread holds a pointer to them, so the
    // three fields are set back at the end of the test.
    LMParam params[2] = {};
    params[0].type = TYPE_I4;
    set_i4(&params[0].value, 7);
    params[1].type = TYPE_I4;
    set_i4(&params[1].value, -3);
    Thd* t = curr_thd();
    t->params = params;
    t->param_num = 2;
    t->param_groups = 1;
    // With one row of values a compared parameter becomes its value.
    EXPECT_EQ(where("SELECT A FROM T WHERE A = ?"), "(T.A = 7:INTEGER)");
    // The second value is -3 and here it is the limit, which is expected to be refused with error
    // 91. The next statement has three placeholders for two values and fails with 622.
    EXPECT_EQ(err("SELECT A FROM T WHERE A = ? LIMIT ?"), 91);
    EXPECT_EQ(err("SELECT A FROM T WHERE A = ? AND B = ? AND C = ?"), 622);
    // A batch of rows keeps the parameters.
    t->param_groups = 2;
    EXPECT_EQ(where("SELECT A FROM T WHERE A = ?"), "(T.A = ?1:INTEGER)");
    // Puts the thread back to having no parameters, since the array it points to is gone after the
    // test.
    t->params = nullptr;
    t->param_num = 0;
    t->param_groups = 0;
}

// The merged column counts once: T and U have three columns each, which leaves 5 after USING (A).
// The join condition still compares the two original columns.
TEST_F(Analyse, JoinsMergeUsingColumns) {
    Query* q = an("SELECT * FROM T JOIN U USING (A)");
    auto* j = (Relation*)q->from->datum.ptr;
    ASSERT_EQ(j->tag, T_RSubJoin);
    EXPECT_EQ(j->col_num, 5);
    EXPECT_EQ(show(j->join_cond), "(T.A = U.A)");
    q = an("SELECT * FROM T NATURAL FULL JOIN U");
    j = (Relation*)q->from->datum.ptr;
    // In a full join either side can be missing, so the merged column takes T.A when it is present
    // and U.A otherwise. Reading T.A alone would give NULL for rows found only in U.
    EXPECT_EQ(show(j->cols[0]->expr), "CASE WHEN T.A IS NOT NULL THEN T.A ELSE U.A END");
    q = an("SELECT T.B, U.D FROM T LEFT JOIN U ON T.A = U.A WHERE U.D IS NULL");
    j = (Relation*)q->from->datum.ptr;
    EXPECT_EQ(j->kind, 1);
    EXPECT_EQ(show(j->join_cond), "(T.A = U.A)");
    // The test on U.D stays in WHERE and out of the join condition. It has to see the rows after
    // the join has filled in NULLs, or it could not find the rows of T that have no partner.
    EXPECT_EQ(show(q->where), "U.D IS NULL");
    EXPECT_EQ(err("SELECT * FROM T CROSS JOIN U"), 0);
}

// The common type is worked out over all branches: SMALLINT from W, INTEGER from T and the TINYINT
// constant 1 give INTEGER. The branch over W needs a cast, while the constant is converted in
// place. The operations group to the left, so the left side of the last one is itself a set
// operation.
TEST_F(Analyse, SetOperationsCastEveryBranch) {
    Query* q = an("SELECT A FROM W UNION SELECT A FROM T UNION ALL SELECT 1");
    ASSERT_NE(q->setop, nullptr);
    EXPECT_EQ(((Expr*)q->targets->datum.ptr)->type->type_id, TYPE_I4);
    Relation* left = q->setop->left;
    ASSERT_EQ(left->tag, T_RSetOp);
    EXPECT_EQ(show_list(left->left->subq->targets), "CAST(W.A AS INTEGER)");
    EXPECT_EQ(show_list(q->setop->right->subq->targets), "1:INTEGER");
    q = an("SELECT A, C FROM W UNION CORRESPONDING BY C SELECT C, A FROM T");
    // CORRESPONDING BY C keeps the listed column alone and matches it by name, so it does not
    // matter that the second branch lists C before A.
    EXPECT_EQ(q->setop->col_num, 1);
    EXPECT_EQ(show_list(q->setop->right->subq->targets), "T.C");
}

// The select list of the derived table a PIVOT or UNPIVOT becomes, as
// "name=expression" items; the error raised instead.
static std::string named(List* targets) {
    // Puts the output name before each expression, since the generated names are a result of their
    // own that show does not print.
    std::string s;
    for (List* c = targets; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        s += (s.empty() ? "" : ", ") + std::string(get_expr_name(e, true)) + "=" + show(e);
    }
    return s;
}

// PIVOT turns into a derived table with one aggregate per IN item, each over a CASE that lets
// through the rows of that item. Columns used neither in the aggregate nor after FOR become group
// keys: C for SUM(B) FOR A. When A, B and C are all used, no key is left and the text ends right
// after the bar.
TEST_F(Analyse, PivotBecomesGroupedCaseAggregates) {
    auto pivot = [&](const char* clause) -> std::string {
        try {
            Query* q = an(("SELECT * FROM T PIVOT (" + std::string(clause) + ")").c_str());
            // The result of PIVOT replaces the table in the FROM list, so the generated query is
            // the sub-query of its first item.
            Query* sub = ((Relation*)q->from->datum.ptr)->subq;
            return named(sub->targets) + " | " + show_list(sub->group_keys);
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx);
        }
    };
    // The alias is chosen to meet the limit on names: its 120 characters and the 8 of "_S20_CHA"
    // make 128, so the rest of the aggregate's alias is cut. A constant of 130 characters used as
    // a name by itself is expected to raise error 586.
    std::string long_alias(120, 'N');
    struct Case {
        std::string clause;
        std::string shown;
    } cases[] = {
        {"SUM(B) FOR A IN (1, 2)",
         "C=T.C, 1=SUM(CAST(CASE WHEN (T.A = 1:INTEGER) THEN T.B ELSE null END AS NUMERIC)), "
         "2=SUM(CAST(CASE WHEN (T.A = 2:INTEGER) THEN T.B ELSE null END AS NUMERIC)) | T.C"},
        {"SUM(B) AS S FOR A IN (1 AS Q1, -2)",
         "C=T.C, Q1_S=SUM(CAST(CASE WHEN (T.A = 1:INTEGER) THEN T.B ELSE null END AS NUMERIC)), "
         "-2_S=SUM(CAST(CASE WHEN (T.A = -2:INTEGER) THEN T.B ELSE null END AS NUMERIC)) | T.C"},
        {"COUNT(*) FOR C IN ('a', NULL)",
         "A=T.A, B=T.B, 'a'=COUNT(CASE WHEN (T.C = 'a':CHAR) THEN 1:TINYINT ELSE null END), "
         "NULL=COUNT(CASE WHEN (T.C = NULL:CHAR) THEN 1:TINYINT ELSE null END) | T.A, T.B"},
        {"MAX(B) M, MIN(B) N FOR (A, C) IN ((1, 'x'))",
         "1_'x'_M=MAX(CASE WHEN ((T.A = 1:INTEGER) AND (T.C = 'x':CHAR)) THEN T.B ELSE null END), "
         "1_'x'_N=MIN(CASE WHEN ((T.A = 1:INTEGER) AND (T.C = 'x':CHAR)) THEN T.B ELSE null END) | "},
        {"MAX(B) AS S20_CHARACTERS_LONGX FOR A IN (1 AS " + long_alias + ")",
         "C=T.C, " + long_alias + "_S20_CHA=MAX(CASE WHEN (T.A = 1:INTEGER) THEN T.B ELSE null END) | T.C"},
        {"SUM(B), SUM(A) FOR C IN ('a')", "error 1308"},
        {"B FOR A IN (1)", "error 578"},
        {"(B + 1) FOR A IN (1)", "error 1410"},
        {"UPPER(C) FOR A IN (1)", "error 1410"},
        {"SUM(B) OVER () FOR A IN (1)", "error 1411"},
        {"SUM(B) FOR A IN (ANY)", "error 245"},
        {"SUM(B) FOR A IN (SELECT A FROM U)", "error 245"},
        {"SUM(B) FOR A IN ((1, 2))", "error 784"},
        {"SUM(B) FOR A IN ('" + std::string(130, 'z') + "')", "error 586"},
    };
    for (auto& c : cases) EXPECT_EQ(pivot(c.clause.c_str()), c.shown) << c.clause;
}

// The branches of a set-operation tree in order, each as its select list
// and WHERE.
static void branches_of(Relation* r, std::string& out) {
    // Goes down the left side before the right, which gives the branches in the order they were
    // written. The text is collected in out over the whole recursion, so a separator is added as
    // soon as something stands there.
    if (r->tag == T_RSetOp) {
        branches_of(r->left, out);
        branches_of(r->right, out);
        return;
    }
    out += (out.empty() ? "" : " ; ") + named(r->subq->targets) + " WHERE " + show(r->subq->where);
}

TEST_F(Analyse, PivotKeepsThePlaceholdersAnalysedBeforeIt) {
    // The aggregate is analysed once only to be checked: the placeholders
    // numbered before it (here in the derived table) stay the statement's.
    clear_thd_error();
    List* stmts = nullptr;
    ASSERT_EQ(raw_parse("SELECT * FROM (SELECT A, B, C FROM T WHERE A = ?) PIVOT (MAX(B + ?) FOR C IN ('x'))",
                        &lm_charset_utf8_general_ci, false, &stmts), 0);
    Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_REUSE, nullptr);
    collect(q);
    // One placeholder is in the derived table and one in the aggregate's argument. Both the
    // counter and the list must hold 2, so neither loses the first nor counts the second again.
    EXPECT_EQ(q->param_count, 2);
    EXPECT_EQ(length(q->req_params), 2);
}

// Each listed column becomes a SELECT of its own: the other columns, the column's name as a
// constant in K and its value in V. The branches are joined by a set operation. By default a
// branch drops NULL values with its WHERE; INCLUDE NULLS leaves the WHERE out, which prints as
// "null".
TEST_F(Analyse, UnpivotBranchesTurnColumnsIntoRows) {
    auto branches = [&](const char* sql) -> std::string {
        try {
            Query* q = an(sql);
            Query* sub = ((Relation*)q->from->datum.ptr)->subq;
            // A single listed column needs no set operation, so the derived table is then a plain
            // query without a setop and is printed directly.
            if (!sub->setop) return named(sub->targets) + " WHERE " + show(sub->where);
            std::string s;
            branches_of(sub->setop, s);
            return s;
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx);
        }
    };
    struct Case {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"SELECT * FROM T UNPIVOT (V FOR K IN (A, B))",
         "C=T.C, K='A':CHAR, V=T.A WHERE T.A IS NOT NULL ; C=T.C, K='B':CHAR, V=T.B WHERE T.B IS NOT NULL"},
        {"SELECT * FROM T UNPIVOT INCLUDE NULLS (V FOR K IN (A AS 'first', B AS 'second'))",
         "C=T.C, K='first':CHAR, V=T.A WHERE null ; C=T.C, K='second':CHAR, V=T.B WHERE null"},
        {"SELECT * FROM T UNPIVOT (V FOR K IN (A))", "B=T.B, C=T.C, K='A':CHAR, V=T.A WHERE T.A IS NOT NULL"},
        {"SELECT * FROM T UNPIVOT ((V1, V2) FOR (K) IN ((A, B)))", "error 784"},
        {"SELECT * FROM T UNPIVOT (V FOR K IN (NOSUCH))", "error 624"},
    };
    for (auto& c : cases) EXPECT_EQ(branches(c.sql), c.shown) << c.sql;
    Query* q = an("SELECT K, V FROM T UNPIVOT (V FOR K IN (A, B)) X WHERE X.V > 1");
    EXPECT_EQ(show(q->where), "(X.V > 1:INTEGER)");
}

// A correlated IN stays IN in the analysis (as a value it answers UNKNOWN,
// which EXISTS cannot); as a conjunct of WHERE the pull-up makes it EXISTS
// with the IN's equality a key beside the correlation.
TEST_F(Analyse, CorrelatedInBecomesExistsOnlyAsAWhereConjunct) {
    Query* q = an("SELECT A FROM T WHERE B IN (SELECT D FROM U WHERE U.A = T.A)");
    EXPECT_EQ(show(q->where), "ANY[T.B|U.D WHERE (U.A = T.A)]");
    // The rewrite changes the query in place, so the analysed WHERE has to be checked before this
    // call.
    rewrite_select(q);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    auto* l = (ExprSubLink*)q->pulled_sublinks->datum.ptr;
    EXPECT_EQ(l->kind, SUBLINK_EXISTS);
    // One key is the correlation U.A = T.A, the other the equality of the IN itself, D with T.B.
    EXPECT_EQ(length(l->outer_keys), 2);
    // Below NOT the difference between false and unknown counts: NOT of unknown filters the row
    // out, while NOT EXISTS would let it through. The form ANY must therefore be kept here.
    q = an("SELECT A FROM T WHERE NOT (B IN (SELECT D FROM U WHERE U.A = T.A))");
    EXPECT_EQ(show(q->where), "NOT ANY[T.B|U.D WHERE (U.A = T.A)]");
    q = an("SELECT A FROM T WHERE B IN (SELECT D FROM U)");
    EXPECT_EQ(show(q->where), "ANY[T.B|U.D WHERE null]");
}

TEST_F(Analyse, DmlTargetsAndTheirRules) {
    Query* q = an("INSERT INTO T VALUES (1, 2, 'x')");
    EXPECT_EQ(q->command, CMD_INSERT);
    EXPECT_EQ(q->dml_target->name, std::string("T"));
    // The values of an INSERT keep the types of their constants in the analysed tree, TINYINT for
    // the INTEGER columns A and B. In the UPDATE below the constant added to B is already an
    // INTEGER.
    EXPECT_EQ(show_list((List*)q->insert_rows->datum.ptr), "1:TINYINT, 2:TINYINT, 'x':CHAR");
    q = an("UPDATE T SET B = B + 1 WHERE A = 3");
    EXPECT_EQ(q->command, CMD_UPDATE);
    auto* u = (UpdateItem*)q->set_items->datum.ptr;
    EXPECT_EQ(show(u->col) + " := " + show(u->value), "T.B := (T.B + 1:INTEGER)");
    q = an("DELETE FROM T WHERE A = 3");
    EXPECT_EQ(q->command, CMD_DELETE);
    EXPECT_EQ(show(q->where), "(T.A = 3:INTEGER)");
    struct Case {
        const char* sql;
        int error;
    } cases[] = {
        {"UPDATE T SET B = COUNT(*)", 656},
        {"UPDATE T SET ROWID = 1", 223},
        {"UPDATE T SET Z = 1", 220},
        {"INSERT INTO NOINS VALUES (1)", 371},
        {"DELETE FROM NOSUCH", 191},
        {"DELETE FROM T WHERE A", 100},
    };
    for (auto& c : cases) EXPECT_EQ(err(c.sql), c.error) << c.sql;
    q = an("UPDATE T SET B = B + 1 RETURNING OLD.B, NEW.B, B");
    ASSERT_EQ(length(q->returning), 3);
    EXPECT_EQ(((ExprField*)q->returning->datum.ptr)->row_kind, ROW_OLD);
    EXPECT_EQ(((ExprField*)q->returning->next->datum.ptr)->row_kind, ROW_NEW);
    // In an UPDATE a column without a prefix means the row after the change, and it is the same
    // node as NEW.B, which the pointer comparison checks.
    EXPECT_EQ(q->returning->next->datum.ptr, q->returning->next->next->datum.ptr);
    q = an("INSERT INTO T VALUES (1, 2, 'x') RETURNING A");
    // An INSERT has a new row and no old one, so a plain column in RETURNING refers to the new
    // row.
    EXPECT_EQ(((ExprField*)q->returning->datum.ptr)->row_kind, ROW_NEW);
    EXPECT_EQ(err("INSERT INTO T VALUES (1, 2, 'x') RETURNING D"), 220);
}

// Both branches resolve their names against the join of target and source. The target is marked
// for_update inside that join, because its rows are read first and changed afterwards, and it is
// also kept as dml_target in the form of a plain table.
TEST_F(Analyse, MergeBranchesResolveInTheJoin) {
    Query* q = an("MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D "
                  "WHEN NOT MATCHED THEN INSERT (A, B) VALUES (U.A, U.D)");
    EXPECT_EQ(q->command, CMD_MERGE);
    EXPECT_EQ(q->merge_branches, 3);
    ASSERT_EQ(length(q->update_targets), 1);
    EXPECT_TRUE(((Relation*)q->update_targets->datum.ptr)->for_update);
    auto* u = (UpdateItem*)q->set_items->datum.ptr;
    EXPECT_EQ(show(u->col) + " := " + show(u->value), "T.B := U.D");
    EXPECT_EQ(show_list((List*)q->insert_rows->datum.ptr), "U.A, U.D");
    EXPECT_EQ(q->dml_target->tag, T_RTable);
    // The target needs the protection rights of the branches written.
    EXPECT_EQ(err("MERGE INTO NOINS USING U ON (NOINS.A = U.A) WHEN NOT MATCHED THEN INSERT VALUES (U.A)"), 371);
    EXPECT_EQ(err("MERGE INTO NOINS USING U ON (NOINS.A = U.A) WHEN MATCHED THEN UPDATE SET A = U.D"), 0);
    // A second table whose mask gives the reverse of NOINS: inserting is accepted and updating is
    // refused with error 374. Together the two show that MERGE asks for the right of each branch
    // that is written and not for both.
    add(109, "NOUPD", {{"A", "INTEGER"}}, {{"ACL_MASK", "13"}});
    EXPECT_EQ(err("MERGE INTO NOUPD USING U ON (NOUPD.A = U.A) WHEN MATCHED THEN UPDATE SET A = U.D"), 374);
    EXPECT_EQ(err("MERGE INTO NOUPD USING U ON (NOUPD.A = U.A) WHEN NOT MATCHED THEN INSERT VALUES (U.A)"), 0);
    EXPECT_EQ(err("UPDATE NOUPD SET A = 1"), 374);
}

TEST_F(Analyse, MultiColumnUpdateAndMultiTableInsert) {
    Query* q = an("UPDATE T SET (A, B) = (SELECT A, D FROM U WHERE U.E = 1)");
    ASSERT_EQ(length(q->set_items), 2);
    auto* second = (UpdateItem*)q->set_items->next->datum.ptr;
    // Positions in the sub-query's row count from 1, so the second assigned column takes value 2.
    // Each assignment refers to one column of the row instead of holding a sub-query of its own.
    EXPECT_EQ(second->pos, 2);
    EXPECT_EQ(second->value->tag, T_ExprSubCol);
    EXPECT_EQ(err("UPDATE T SET (A, B) = (SELECT 1, 2, 3 FROM DUAL)"), 1166);
    q = an("INSERT ALL WHEN D > 1 THEN INTO T (A) VALUES (D) ELSE INTO W (A) VALUES (E) SELECT D, E FROM U");
    EXPECT_EQ(q->command, CMD_INSERT_MULTI);
    auto* node = (ExprInsertWhen*)q->insert_branches->datum.ptr;
    auto* when = (ExprInsertBranch*)node->whens->datum.ptr;
    EXPECT_EQ(show(when->cond), "(U.D > 1:INTEGER)");
    // Every INTO of a multi-table INSERT is a query of its own, with its own target and row of
    // values, while its expressions read the columns of the common source U.
    auto* into = (Query*)when->targets->datum.ptr;
    EXPECT_EQ(into->dml_target->name, std::string("T"));
    EXPECT_EQ(show_list((List*)into->insert_rows->datum.ptr), "U.D");
    EXPECT_EQ(length(node->else_targets), 1);
}

TEST_F(Analyse, InternalEntries) {
    Node* def = parse_type_define("VARCHAR(10)");
    ASSERT_NE(def, nullptr);
    // An unknown type name and a type followed by further text both raise error 70, so the whole
    // text has to be one type.
    EXPECT_EQ(raised_by([] { parse_type_define("NOSUCHTYPE"); }), 70);
    EXPECT_EQ(raised_by([] { parse_type_define("INTEGER +"); }), 70);
    // No plan for a statement that is no query; a recorded error stays.
    clear_thd_error();
    // The error is set before the call to show that a refused COMMIT leaves it in place: null
    // alone does not mean that a new error was recorded. The syntax error that follows does
    // replace it, with 90.
    set_error(1, 220, "X");
    EXPECT_EQ(parse_and_plan(curr_mem(), (char*)"COMMIT", false, false), nullptr);
    EXPECT_EQ(curr_thd()->err_index, 220);
    EXPECT_EQ(parse_and_plan(curr_mem(), (char*)"SELECT FROM WHERE", false, false), nullptr);
    EXPECT_EQ(curr_thd()->err_index, 90);
    clear_thd_error();
    int32_t user = curr_thd()->user_id;
    // The id is changed for the rest of the test and put back on its last line, because later
    // tests share the thread.
    curr_thd()->user_id = -1;  // internal work: every right
    EXPECT_NE(parse_and_plan(curr_mem(), (char*)"SELECT A FROM T WHERE B = 1", false, false), nullptr)
        << curr_thd()->err_index << " " << curr_thd()->err_text;
    // A plan that depends on parameter values is not made unless asked for.
    EXPECT_EQ(parse_and_plan(curr_mem(), (char*)"SELECT A FROM T WHERE B < ?", false, false), nullptr);
    // No plan here is an answer, not a failure: the error level stays 0, so a caller can tell this
    // case from a statement that is wrong.
    EXPECT_EQ(curr_thd()->err_level, 0);
    curr_thd()->user_id = user;
}

TEST_F(Analyse, PrintedTreesReadBack) {
    // Names that read back only quoted: lower case, a blank, a keyword, a
    // double quote.
    add(108, "t x", {{"select", "INTEGER"}, {"lc", "CHAR"}, {"Q\"T", "INTEGER"}});
    // Raw trees: print, parse, print gives the same text; analysed trees:
    // the query analysed from the printed text prints as the first did.
    const char* texts[] = {
        "SELECT \"select\", \"lc\" AS \"a b\", \"Q\"\"T\" + 1 FROM \"t x\" WHERE \"lc\" = 'it''s' ORDER BY \"select\"",
        "SELECT Y.\"select\" FROM \"t x\" Y JOIN T ON Y.\"Q\"\"T\" = T.A GROUP BY Y.\"select\"",
        "UPDATE \"t x\" SET \"lc\" = 'v' WHERE \"select\" > 1",
        "SELECT A, B + 1 AS \"x y\", 'it''s' FROM T WHERE A IN (1, 2) AND NOT (B = 3) ORDER BY 1 DESC",
        "SELECT T.A, COUNT(*) FROM T JOIN U ON T.A = U.A GROUP BY T.A HAVING COUNT(*) > 1",
        "SELECT A FROM T UNION ALL SELECT A FROM W",
        "SELECT CASE WHEN A > 1 THEN 'x' ELSE 'y' END, COALESCE(B, 0), CAST(A AS VARCHAR(10)) FROM T",
        "SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.D = T.B) AND B BETWEEN 1 AND 5",
        "SELECT X.A FROM (SELECT A FROM T) X LEFT JOIN U ON X.A = U.A LIMIT 3 OFFSET 1",
        "SELECT A FROM T WHERE C LIKE 'a%' ESCAPE '!' OR B IS NULL",
        "SELECT SUM(B) OVER (PARTITION BY A ORDER BY B DESC ROWS BETWEEN 2 PRECEDING AND CURRENT ROW) FROM T",
        "INSERT INTO T (A, B) VALUES (1, DEFAULT), (2, 3)",
        "INSERT INTO T SELECT A, D, 'x' FROM U",
        "UPDATE T SET B = B + 1, C = DEFAULT WHERE A = 1",
        "UPDATE T SET (A, B) = (SELECT A, D FROM U WHERE U.E = 1)",
        "DELETE FROM T WHERE A > 2",
        "MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D WHERE U.E > 0 "
        "WHEN NOT MATCHED THEN INSERT (A, B) VALUES (U.A, U.D)",
        "INSERT ALL WHEN D > 1 THEN INTO T (A) VALUES (D) ELSE INTO W (A) VALUES (E) SELECT D, E FROM U",
        "SELECT NVL(A, 1), NVL2(A, 1, 2), IF(A > 1, 'a', 'b'), LEAST(A, B), GREATEST(A, 2) FROM T",
        "SELECT A FROM T WHERE (A, B) IN ((1, 2), (3, 4)) AND A NOT BETWEEN 1 AND 2",
        "SELECT A FROM T WHERE B > ALL (SELECT D FROM U) OR NOT EXISTS (SELECT 1 FROM U)",
        "SELECT -A, 1.5, TRUE, FALSE, 'a\\b' FROM T",
        "SELECT COUNT(DISTINCT A), GROUP_CONCAT(C ORDER BY A SEPARATOR ',') FROM T",
        "SELECT A FROM T GROUP BY ROLLUP (A, B) HAVING SUM(B) > 1 ORDER BY A NULLS FIRST",
        "SELECT A FROM T CONNECT BY NOCYCLE PRIOR A = B START WITH A = 1",
        "WITH X (P) AS (SELECT A FROM T) SELECT P FROM X",
        "SELECT A AS \"lower\", B AS \"a\"\"b\" FROM T",
        "SELECT A FROM T WHERE C IS NOT NULL AND A IS TRUE",
        "SELECT A FROM T FOR UPDATE OF A",
    };
    // The try block is the body of the loop, so an error raised by one statement is reported with
    // its text and the next one is still tried.
    for (const char* text : texts) try {
        clear_thd_error();
        List* s1 = nullptr;
        ASSERT_EQ(raw_parse(text, &lm_charset_utf8_general_ci, false, &s1), 0) << text;
        std::string p1 = strof((Node*)s1->datum.ptr);
        List* s2 = nullptr;
        ASSERT_EQ(raw_parse(p1.c_str(), &lm_charset_utf8_general_ci, false, &s2), 0) << p1;
        ASSERT_EQ(curr_thd()->parse_errors, nullptr) << p1;
        // The second print is compared with the first and not with the original text, as printing
        // may choose other blanks, quotes or brackets. What must hold is that the printed form
        // reads back to the same form.
        EXPECT_EQ(strof((Node*)s2->datum.ptr), p1) << text;
        // A deep copy prints as its source.
        EXPECT_EQ(strof(clone_node(curr_mem(), (Node*)s1->datum.ptr)), p1) << text;
        Query* q1 = analyse_stmt((Node*)s1->datum.ptr, PREPARE_DIRECT, nullptr);
        collect(q1);
        Query* q2 = analyse_stmt((Node*)s2->datum.ptr, PREPARE_DIRECT, nullptr);
        collect(q2);
        // Both raw trees are analysed on their own and their prints compared. This also finds a
        // printed text that parses but means something else, such as a lost bracket that changes
        // how operators group.
        EXPECT_EQ(std::string(strof((Node*)q2)), strof((Node*)q1)) << text;
    } catch (LMEx& e) {
        ADD_FAILURE() << text << ": error " << e.idx << " " << curr_thd()->err_text;
    }
    // The dot is part of the column's alias, so the name must be quoted as a whole; without quotes
    // it would read back as column y of a relation x.
    EXPECT_EQ(std::string(strof((Node*)an("SELECT A AS \"x.y\" FROM T WHERE A = 1"))),
              "SELECT T.\"x.y\" FROM \"T\" WHERE (T.\"x.y\")=(1)");
}

TEST_F(Analyse, WindowFunctions) {
    // frame_start counts rows backwards and frame_end forwards, so 2 PRECEDING is a start of 2, 1
    // FOLLOWING is a start of -1 or an end of 1, and 0 is the current row. The values -2147483647
    // and 2147483647 stand for the open ends. With ORDER BY and no frame the end is the current
    // row; without ORDER BY the frame is the whole partition.
    struct Case {
        const char* expr;
        int32_t kind, start, end;
        uint8_t running;
        int error;
    } cases[] = {
        {"ROW_NUMBER() OVER ()", WIN_ROW_NUMBER, -2147483647, 2147483647, 0, 0},
        {"RANK() OVER ()", 0, 0, 0, 0, 309},
        {"RANK() OVER (ORDER BY A)", WIN_RANK, -2147483647, 2147483647, 0, 0},
        {"NTILE(0) OVER (ORDER BY A)", 0, 0, 0, 0, 309},
        {"LAG(B, 0) OVER (ORDER BY A)", 0, 0, 0, 0, 309},
        {"SUM(B) OVER (ORDER BY A)", WIN_AGGR, -2147483647, 0, 1, 0},
        {"SUM(B) OVER (PARTITION BY A)", WIN_AGGR, -2147483647, 2147483647, 0, 0},
        {"LAST_VALUE(B) OVER (ORDER BY A)", WIN_LAST_VALUE, -2147483647, 0, 0, 0},
        {"SUM(B) OVER (ORDER BY A ROWS BETWEEN 2 PRECEDING AND 1 FOLLOWING)", WIN_AGGR, 2, 1, 0, 0},
        {"SUM(B) OVER (ORDER BY A ROWS BETWEEN 1 FOLLOWING AND 3 FOLLOWING)", WIN_AGGR, -1, 3, 0, 0},
        {"SUM(B) OVER (ORDER BY A, B RANGE BETWEEN 5 PRECEDING AND CURRENT ROW)", 0, 0, 0, 0, 1247},
        {"SUM(B) OVER (ORDER BY A, A)", 0, 0, 0, 0, 132},
    };
    for (auto& c : cases) {
        std::string sql = std::string("SELECT ") + c.expr + " FROM T";
        // For the refused cases the other columns of the table are placeholders and are not
        // compared.
        if (c.error) {
            EXPECT_EQ(err(sql.c_str()), c.error) << c.expr;
            continue;
        }
        Query* q = an(sql.c_str());
        auto* w = (ExprWindow*)q->targets->datum.ptr;
        ASSERT_EQ(w->tag, T_ExprWindow) << c.expr;
        EXPECT_EQ(w->kind, c.kind) << c.expr;
        EXPECT_EQ(w->frame_start, c.start) << c.expr;
        EXPECT_EQ(w->frame_end, c.end) << c.expr;
        // running is set for SUM over a frame from the start of the partition to the current row.
        // It stays 0 for LAST_VALUE over the same frame and for the SUM cases whose frame starts
        // elsewhere or has no ORDER BY.
        EXPECT_EQ(w->running, c.running) << c.expr;
        EXPECT_EQ(length(q->windows), 1);
    }
    Query* q = an("SELECT SUM(B) OVER (ORDER BY A DESC RANGE BETWEEN 5 PRECEDING AND CURRENT ROW) FROM T");
    // In descending order the rows before the current one have greater values, so "5 PRECEDING"
    // begins at A + 5. Taking A - 5 would look on the wrong side of the current row.
    EXPECT_EQ(show(((ExprWindow*)q->targets->datum.ptr)->start_bound), "(T.A + 5:INTEGER)");
    EXPECT_EQ(err("SELECT A, ROW_NUMBER() OVER () FROM T GROUP BY B"), 118);
}

// A JSON aggregate with OVER becomes a window over that aggregate, its
// argument cast to the aggregate's argument type. This build registers no
// JSON aggregate: the test lends a bare descriptor for the look-up.
TEST_F(Analyse, JsonAggregateOverAWindow) {
    Aggre stand_in{};
    stand_in.name = "JSON_ARRAYAGG";
    stand_in.arg_type = SysTypeNum->name;
    stand_in.ret_type = SysTypeChar->name;
    stand_in.number = 4242;
    // The registry is a plain array of pointers, so a longer copy is made and put in its place.
    // The global then points into this vector, which therefore must not grow afterwards and must
    // stay alive until the old array is restored.
    std::vector<Aggre*> with(buildin_aggrs, buildin_aggrs + buildin_aggr_num);
    with.push_back(&stand_in);
    Aggre** saved = buildin_aggrs;
    int32_t saved_num = buildin_aggr_num;
    buildin_aggrs = with.data();
    buildin_aggr_num = (int32_t)with.size();
    struct Case {
        const char* sql;
        int32_t start, end;
        uint8_t running;
    } cases[] = {
        {"SELECT JSON_ARRAYAGG(A) OVER (PARTITION BY B) FROM T", -2147483647, 2147483647, 0},
        {"SELECT JSON_ARRAYAGG(A) OVER (ORDER BY B) FROM T", -2147483647, 0, 1},
    };
    for (auto& c : cases) {
        Query* q = an(c.sql);
        auto* w = (ExprWindow*)q->targets->datum.ptr;
        ASSERT_EQ(w->tag, T_ExprWindow) << c.sql;
        EXPECT_EQ(w->kind, WIN_AGGR) << c.sql;
        EXPECT_EQ(w->aggr_no, 4242) << c.sql;
        EXPECT_EQ(w->distinct, 0) << c.sql;
        EXPECT_EQ(w->type, SysTypeChar) << c.sql;
        ASSERT_TRUE(w->arg) << c.sql;
        // A is an INTEGER column and the descriptor asks for NUMERIC, so the window's argument
        // must have been cast, just as for a call without OVER.
        EXPECT_EQ(w->arg->type, SysTypeNum) << c.sql;
        EXPECT_EQ(w->frame_start, c.start) << c.sql;
        EXPECT_EQ(w->frame_end, c.end) << c.sql;
        EXPECT_EQ(w->running, c.running) << c.sql;
        EXPECT_EQ(length(q->windows), 1) << c.sql;
    }
    // The look-up remembered the lent descriptor.
    cache_del_aggr("JSON_ARRAYAGG", SysTypeNum->name);
    buildin_aggrs = saved;
    buildin_aggr_num = saved_num;
}

// ARRAY[...] takes the built-in array type of its elements' common type.
// The array types themselves (descriptors, storage, text form) belong to
// the type system's array unit, which registers none in this build; the
// test registers bare INTEGER[] and CHAR[] descriptors for the analysis
// to find, and leaves BINARY without one.
TEST_F(Analyse, ArrayConstructorTypesItsElements) {
    TType int_arr{}, char_arr{};
    // The id of an array type is the base plus the id of its element: INTEGER is 5 and its array
    // 10005, CHAR is 30 and its array 10030. The cases below check both numbers.
    int_arr.type_id = TYPE_ARR_BASE + TYPE_I4;
    int_arr.name = "INTEGER[]";
    char_arr.type_id = TYPE_ARR_BASE + TYPE_CHAR;
    char_arr.name = "CHAR[]";
    for (TType* t : {&int_arr, &char_arr}) {
        t->base_type = TYPE_ARRAY;
        t->length = -1;
    }
    // The table of array types is global and the descriptors are local, so the old entries are
    // kept and put back at the end; otherwise the table would point to objects that no longer
    // exist.
    TType* saved_int = sys_arr_dtypes[TYPE_I4];
    TType* saved_char = sys_arr_dtypes[TYPE_CHAR];
    sys_arr_dtypes[TYPE_I4] = &int_arr;
    sys_arr_dtypes[TYPE_CHAR] = &char_arr;
    struct Case {
        const char* expr;
        const char* printed;  // or the error text
        int32_t array_type, elem_type;
        uint8_t nested;
    } cases[] = {
        {"ARRAY[1, 2, 3]", "'{1,2,3}'::INTEGER[]", 10005, 5, 0},
        {"ARRAY['a', 'bc']", "'{'a','bc'}'::CHAR[]", 10030, 30, 0},
        {"ARRAY[NULL, 'a']", "'{ NULL ,'a'}'::CHAR[]", 10030, 30, 0},
        {"ARRAY[ARRAY[1], ARRAY[2, 3]]", "'{'{1}'::INTEGER[],'{2,3}'::INTEGER[]}'::INTEGER[]", 10005, 5, 1},
        {"ARRAY[ARRAY['ab'], ARRAY[NULL, 'cde']]", "'{'{'ab'}'::CHAR[],'{ NULL ,'cde'}'::CHAR[]}'::CHAR[]", 10030, 30, 1},
        {"ARRAY[X'AB']", "error 1398: 数组类型: 找不到数据类型对应的数组类型(BINARY)", 0, 0, 0},
    };
    for (auto& c : cases) {
        std::string sql = std::string("SELECT ") + c.expr + " FROM T";
        try {
            Query* q = an(sql.c_str());
            auto* a = (ExprArray*)q->targets->datum.ptr;
            ASSERT_EQ(a->tag, T_ExprArray) << c.expr;
            EXPECT_EQ(std::string(strof((Node*)a)), c.printed) << c.expr;
            EXPECT_EQ(a->array_type, c.array_type) << c.expr;
            EXPECT_EQ(a->elem_type, c.elem_type) << c.expr;
            EXPECT_EQ(a->nested, c.nested) << c.expr;
            EXPECT_EQ(a->type->type_id, c.array_type) << c.expr;
            // The elements of a nested constructor are arrays themselves and carry the same array
            // type as the whole. ARRAY[ARRAY[1], ARRAY[2, 3]] has type 10005 and elements of type
            // 10005, while elem_type stays 5, the innermost type.
            for (List* e = a->elems; e; e = e->next)
                EXPECT_EQ(((Expr*)e->datum.ptr)->type->type_id, c.nested ? c.array_type : c.elem_type) << c.expr;
        } catch (LMEx& e) {
            EXPECT_EQ("error " + std::to_string(e.idx) + ": " + curr_thd()->err_text, c.printed) << c.expr;
        }
    }
    sys_arr_dtypes[TYPE_I4] = saved_int;
    sys_arr_dtypes[TYPE_CHAR] = saved_char;
}

TEST_F(Analyse, SessionVariablesAreCopiedIntoTheConstant) {
    // The connection is made zeroed in the test's memory and lent to the thread, because session
    // variables belong to a connection. The thread's own one is put back at the end.
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    d->mem = curr_mem();
    DBC* saved = curr_thd()->dbc;
    curr_thd()->dbc = d;
    SessionVarEntry* v = create_session_var(d, "V", 1);
    v->type_id = TYPE_CHAR;
    SetStr(&v->value, "0123456789", 10);
    Query* q = an("SELECT @V, @NONE FROM T");
    auto* c = (ExprConst*)q->targets->datum.ptr;
    // The variable's buffer is overwritten in place after the analysis, with the same length. A
    // constant that only pointed to the buffer would now print the letters; the digits show that
    // it holds a copy.
    memcpy(var_data(&v->value), "abcdefghij", 10);
    EXPECT_EQ(show(c), "'0123456789':CHAR");
    // A variable that was never set is no error and reads as NULL. As the values can change before
    // the statement runs again, the plan is put off, which the next line checks.
    EXPECT_EQ(show((Expr*)q->targets->next->datum.ptr), "NULL:NULL");
    EXPECT_TRUE(q->defer_plan);
    curr_thd()->dbc = saved;
}

TEST_F(Analyse, TableFunctionsTakeTheirColumnsFromTheOperandType) {
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    d->mem = curr_mem();
    DBC* saved = curr_thd()->dbc;
    curr_thd()->dbc = d;
    // Prints the relation's columns as name and type, followed by the operand. A scalar element
    // gives one column named COLUMN_VALUE, an object type one column per attribute, and a list
    // written after the alias, as in X (V), replaces the names.
    auto columns = [&](const char* sql) -> std::string {
        try {
            Query* q = an(sql);
            auto* r = (Relation*)q->from->datum.ptr;
            std::string s;
            for (int32_t i = 0; i < r->col_num; i++)
                s += (i ? ", " : "") + std::string(r->cols[i]->alias) + ":" + r->cols[i]->type->name;
            return s + (r->func_expr ? " | " + show(r->func_expr) : "");
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx) + ": " + curr_thd()->err_text;
        }
    };
    struct Case {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"SELECT * FROM TABLE(CAST(NULL AS INTLIST))", "COLUMN_VALUE:INTEGER | NULL:INTLIST"},
        {"SELECT * FROM TABLE(CAST(NULL AS NESTED)) X (V)", "V:INTLIST | NULL:NESTED"},
        {"SELECT * FROM TABLE(CAST(NULL AS PTS))", "X:INTEGER, Y:CHAR | NULL:PTS"},
        {"SELECT * FROM TABLE(CAST(NULL AS PT))", "X:INTEGER, Y:CHAR | NULL:PT"},
        {"SELECT * FROM TABLE(1)", "error 191: 表或视图1不存在"},
        {"SELECT * FROM T@REMOTE", "error 331: 数据库连接REMOTE未定义"},
    };
    for (auto& c : cases) EXPECT_EQ(columns(c.sql), c.shown) << c.sql;
    // A table function has no stored rows: the planner must not read it as a
    // table, and a name of its columns resolves.
    Query* q = an("SELECT COLUMN_VALUE + 1 FROM TABLE(CAST(NULL AS INTLIST)) L");
    EXPECT_EQ(((Table*)((Relation*)q->from->datum.ptr)->object)->org_kind, ORG_TABLE_FUNC);
    EXPECT_EQ(show_list(q->targets), "(L.COLUMN_VALUE + 1:INTEGER)");
    curr_thd()->dbc = saved;
}

TEST_F(Analyse, RelationsAreAuditedByStatementKind) {
    // Both switches are global, so they are saved and then set to values under which the analyser
    // reports events. audit_all makes find_audit_def answer that each action is audited.
    bool saved_enable = enable_audit;
    int32_t saved_state = sys_state;
    enable_audit = true;
    sys_state = 1;
    audit_all = true;
    struct Case {
        const char* sql;
        const char* events;
    } cases[] = {
        {"SELECT T.A FROM T, U", "19/5/0:T;19/5/0:U;"},
        {"INSERT INTO T SELECT A, D, 'x' FROM U", "16/5/1:T;19/5/0:U;"},
        {"UPDATE T SET B = 1", "17/5/2:T;"},
        {"DELETE FROM T", "18/5/3:T;"},
        // A MERGE reads its target in the join and audits it once more per
        // branch, as the single statements do.
        {"MERGE INTO T USING U ON (T.A = U.A) WHEN MATCHED THEN UPDATE SET B = U.D "
         "WHEN NOT MATCHED THEN INSERT VALUES (U.A, U.D, 'm')",
         "19/5/0:T;19/5/0:U;17/5/2:T;16/5/1:T;"},
    };
    for (auto& c : cases) {
        // The log grows over all statements, so it is emptied before each case; otherwise a case
        // would also show the events of the one before.
        audit_log.clear();
        EXPECT_EQ(err(c.sql), 0) << c.sql;
        EXPECT_EQ(audit_log, c.events) << c.sql;
    }
    // audit_all is still set here, so the empty log shows that enable_audit by itself is enough to
    // stop the events.
    enable_audit = false;
    audit_log.clear();
    an("SELECT A FROM T");
    EXPECT_EQ(audit_log, "");
    audit_all = false;
    enable_audit = saved_enable;
    sys_state = saved_state;
}

TEST_F(Analyse, PolicyFunctionsAreCalledByQuotedNames) {
    VpdPolicy p{};
    p.func_owner = (char*)"S1";
    p.function = (char*)"F\"; DROP";
    // The double quote inside the name is doubled, which keeps the rest of the name, semicolon
    // included, within the quoted identifier. The statement ends at the semicolon that follows the
    // call's brackets.
    EXPECT_STREQ(vpd_policy_call_text(&p), "SELECT \"S1\".\"F\"\"; DROP\"();");
    p.func_owner = (char*)"";
    // A package name that contains a dot is split there and each part quoted by itself, giving
    // "PK"."G". Quoted as one name it would mean a single object with a dot in its name.
    p.package = (char*)"PK.G";
    p.function = (char*)"F";
    EXPECT_STREQ(vpd_policy_call_text(&p), "SELECT \"PK\".\"G\".\"F\"();");
    // No policy, no filter; a policy whose function does not resolve fails
    // the statement instead of being skipped.
    EXPECT_EQ(parse_vpd_filter(nullptr, 0), nullptr);
    p.package = nullptr;
    p.function = (char*)"NO_SUCH_POLICY_FN";
    // The policy is switched on for SELECT, so that the function is really looked up. The name
    // does not exist, and the look-up error must reach the caller: a statement that ran without
    // the filter would show rows the policy hides.
    p.select = true;
    List* policies = lcons(&p, nullptr);
    int idx = 0;
    try {
        parse_vpd_filter(policies, 0);
    } catch (LMEx& e) {
        idx = e.idx;
    }
    EXPECT_EQ(idx, 624);
}

// With constant arguments JSON_VALUE is computed during the analysis, and the text produced by
// json_value above shows what its cells held. With a column as document it stays a node, printed
// by its tag as <266>. A wrong return type is refused even though nothing could be folded.
TEST_F(Analyse, JsonValueFoldsOrIsSharedAndJsonAggregatesAreChecked) {
    struct Case {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"SELECT JSON_VALUE('{\"a\":1}', '$.a')", "'$.a,0,0':CHAR"},
        {"SELECT JSON_VALUE('{}', '$.b' ERROR ON EMPTY)", "'$.b,1,0':CHAR"},
        {"SELECT JSON_VALUE('{}', '$.abc' RETURNING INTEGER)", "5:INTEGER"},
        {"SELECT JSON_VALUE(C, '$.a') FROM T", "<266>"},
        {"SELECT JSON_VALUE(C, '$.a' RETURNING BLOB) FROM T", "error 78: 函数JSON_VALUE的返回类型不正确"},
        {"SELECT JSON_VALUE(C, '$.a' RETURNING NOSUCHTYPE) FROM T", "error 70: 数据类型NOSUCHTYPE不存在"},
        {"SELECT A FROM T WHERE JSON_ARRAYAGG(A) IS NULL", "error 1270: 此处不允许使用统计函数"},
        // No JSON type nor JSON aggregate in this build: refused.
        {"SELECT JSON_ARRAYAGG(A) FROM T", "error 245: 系统不支持的操作"},
        {"SELECT A FROM T WHERE 1 MEMBER OF ('[1,2]') = 1", "error 245: 系统不支持的操作"},
    };
    for (auto& c : cases) EXPECT_EQ(targets(c.sql), c.shown) << c.sql;
    Query* q = an("SELECT JSON_VALUE(C, '$.a' DEFAULT 0 ON EMPTY), JSON_VALUE(C, '$.a' DEFAULT 0 ON EMPTY), "
                  "JSON_VALUE(C, '$.a' DEFAULT 1 ON EMPTY) FROM T");
    auto* a = (ExprJsonValue*)q->targets->datum.ptr;
    auto* b = (ExprJsonValue*)q->targets->next->datum.ptr;
    auto* c = (ExprJsonValue*)q->targets->next->next->datum.ptr;
    ASSERT_EQ(a->tag, T_ExprJsonValue);
    // Equal parts are shared as nodes: the first two calls have the same document and the same
    // default and point to one node for each. The third differs in its default, so it needs a node
    // of its own.
    EXPECT_EQ(a->on_empty, b->on_empty);
    EXPECT_EQ(a->doc, b->doc);
    EXPECT_NE(a->on_empty, c->on_empty);
    // The default was written as the number 0 but is held as a character string, the type
    // JSON_VALUE returns when none is given.
    EXPECT_EQ(show(a->on_empty->value), "'0':CHAR");
}

TEST_F(Analyse, TriggerBodiesNameTheRowsTheyFireFor) {
    Query* base = an("SELECT A FROM T");
    // Takes the open descriptor of T from an ordinary query, so that the thread can name it as the
    // trigger's table. The query's collection keeps the table open until the fixture closes it.
    auto* tab = (Table*)((Relation*)base->from->datum.ptr)->object;
    Thd* t = curr_thd();
    t->analyse_mode = 3;
    t->trig_table = tab;
    t->trig_new_alias = (char*)"N";
    t->trig_old_alias = (char*)"O";
    // Prints each reference with the row it means, new or old, since show gives the same text for
    // both.
    auto rows = [&](const char* sql) -> std::string {
        try {
            Query* q = an(sql);
            std::string s;
            for (List* c = q->targets; c; c = c->next) {
                auto* f = (ExprField*)c->datum.ptr;
                s += (s.empty() ? "" : ", ") + show(f) + (f->row_kind == ROW_NEW ? ":new" : f->row_kind == ROW_OLD ? ":old" : "");
            }
            return s;
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx);
        }
    };
    struct Case {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"SELECT NEW.A, N.B, OLD.C, O.A FROM DUAL", "T.A:new, T.B:new, T.C:old, T.A:old"},
        {"SELECT NEW.* FROM DUAL", "T.A:new, T.B:new, T.C:new"},
        {"SELECT NEW.Z FROM DUAL", "error 654"},
        // The trigger's row names come before the FROM relations.
        {"SELECT N.A FROM U N", "T.A:new"},
    };
    // Clears the marks first, so that the check after the loop sees what these statements read and
    // nothing left by an earlier one.
    for (int32_t i = 0; i < tab->field_num; i++) tab->fields[i].trig_used = 0;
    for (auto& c : cases) EXPECT_EQ(rows(c.sql), c.shown) << c.sql;
    // The columns whose OLD value the body reads are marked on the table.
    EXPECT_EQ(std::to_string(tab->fields[0].trig_used) + std::to_string(tab->fields[1].trig_used) +
                  std::to_string(tab->fields[2].trig_used),
              "101");
    Query* q = an("SELECT NEW.A FROM DUAL WHERE NEW.A > 1");
    EXPECT_EQ(((ExprOp*)q->where)->left, q->targets->datum.ptr) << "one reference per column and row";
    // Without a table the names NEW and OLD have nothing to refer to: a column of NEW is expected
    // to raise error 620 and OLD.* error 653. The mode and the aliases are reset after that, for
    // the tests that follow.
    t->trig_table = nullptr;
    EXPECT_EQ(rows("SELECT NEW.A FROM DUAL"), "error 620");
    EXPECT_EQ(rows("SELECT OLD.* FROM DUAL"), "error 653");
    t->analyse_mode = 0;
    t->trig_new_alias = t->trig_old_alias = nullptr;
}

TEST_F(Analyse, TypeNamesCallTheirConstructors) {
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    d->mem = curr_mem();
    DBC* saved = curr_thd()->dbc;
    curr_thd()->dbc = d;
    // Prints the constructor node when there is one and any other expression through show. The
    // error text is left out, so these cases compare the index alone.
    auto call = [&](const char* sql) -> std::string {
        try {
            Query* q = an(sql);
            auto* c = (ExprObjCons*)q->targets->datum.ptr;
            if (c->tag != T_ExprObjCons) return show(c);
            return std::string(c->type->name) + "(" + show_list(c->args) + ")";
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx);
        }
    };
    struct Case {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"SELECT INTLIST(1, A, '3') FROM T", "INTLIST(1:INTEGER, T.A, 3:INTEGER)"},
        {"SELECT PT(A, C) FROM T", "PT(T.A, T.C)"},
        {"SELECT INTLIST() FROM T", "INTLIST()"},
        {"SELECT INTLIST(1, 2, 3, 4) FROM T", "error 640"},
        {"SELECT INTLIST('x') FROM T", "error 639"},
        {"SELECT INTLIST FROM T", "error 636"},
        {"SELECT INTLIST(1, P => 2) FROM T", "error 1076"},
        // No constructor of that form: the name answers nothing.
        {"SELECT PT(1) FROM T", "error 624"},
    };
    for (auto& c : cases) EXPECT_EQ(call(c.sql), c.shown) << c.sql;
    Query* q = an("SELECT COLUMN_VALUE FROM TABLE(INTLIST(1, 2))");
    // The relation has no name, as no alias was written and a constructor is no table. show then
    // prints nothing before the dot.
    EXPECT_EQ(show_list(q->targets), ".COLUMN_VALUE");
    // A correlated constructor argument makes an outer reference.
    q = an("SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE INTLIST(T.B) IS NOT NULL)");
    // The only reference to the outer block stands inside the constructor's argument, so this
    // holds only if the arguments take part in collecting outer references.
    EXPECT_TRUE(member(q, ((ExprSubLink*)q->where)->subq->outer_refs));
    curr_thd()->dbc = saved;
}

TEST_F(Analyse, RoutineCallsBindTheirParameters) {
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    d->mem = curr_mem();
    // The guard saves the connection when it is built, which must happen before the thread gets
    // the new one below. Its destructor also runs when a failed ASSERT leaves the test early, so
    // neither the routines nor the compiler pointer remain for later tests.
    struct Guard {
        DBC* saved = curr_thd()->dbc;
        ~Guard() {
            routines_on = false;
            curr_thd()->dbc = saved;
            test_compiler = nullptr;
        }
    } guard;
    curr_thd()->dbc = d;
    make_routines(get_udt(1, 0, "INTLIST", LOCK_S), get_udt(1, 0, "PT", LOCK_S));
    auto call = [&](const char* sql) -> std::string {
        try {
            Query* q = an(sql);
            return show((Expr*)q->targets->datum.ptr);
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx) + ": " + curr_thd()->err_text;
        }
    };
    struct Case {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"SELECT F2(A, '2') FROM T", "F2(T.A, 2:INTEGER)"},
        {"SELECT F2(B => 2, A => 1) FROM T", "F2(1:INTEGER, 2:INTEGER)"},
        {"SELECT F2(A => 1) FROM T", "F2(1:INTEGER, 5:INTEGER)"},
        {"SELECT F2(1) FROM T", "F2(1:INTEGER, 5:INTEGER)"},
        {"SELECT F2(1, B => 2) FROM T", "error 1076: 存储过程F2调用参数绑定方式不统一"},
        {"SELECT F2(A => 1, 2) FROM T", "error 1076: 存储过程F2调用参数绑定方式不统一"},
        {"SELECT F3(A => 1) FROM T", "error 1077: 存储过程F3调用参数B未指定值"},
        {"SELECT F2 FROM T", "error 1077: 存储过程F2调用参数A未指定值"},
        {"SELECT F2(1, 2, 3) FROM T", "error 548: 形实参数个数不相等"},
        {"SELECT F3(1) FROM T", "error 548: 形实参数个数不相等"},
        {"SELECT F2('x', 1) FROM T", "error 545: 参数A类型错误"},
        {"SELECT PROC1(1) FROM T", "error 1078: PROC1不是函数,不能作为表达式"},
        {"SELECT PIPE() FROM T", "error 245: 系统不支持的操作"},
        {"SELECT PKG.PUB(A) FROM T", "PUB(T.A)"},
        {"SELECT PKG.PRIV(1) FROM T", "error 925: 不能调用包私有的成员过程或函数PRIV"},
        {"SELECT PKG.NONE(1, B) FROM T", "error 635: 包PKG中无成员函数NONE(TINYINT,INTEGER)"},
        {"SELECT PT.ORIGIN() FROM T", "ORIGIN()"},
        {"SELECT PT.NORM FROM T", "error 1081: 在无对象的情况下调用类型PT成员函数NORM"},
        {"SELECT PT(A) FROM T", "PT(T.A)"},
        {"SELECT PT(1, 'a').Y FROM T", "PT(1:INTEGER, 'a':CHAR).#1"},
        {"SELECT MKPT().X FROM T", "MKPT().#0"},
        {"SELECT MKPT().NORM FROM T", "NORM(MKPT())"},
        {"SELECT MKPT().Z FROM T", "error 636: 成员表达式\"Z\"错误"},
    };
    // Arguments may be given by position or by name, but not mixed. Named ones are put in the
    // order of the parameters, so F2(B => 2, A => 1) prints as F2(1, 2). A parameter left out
    // takes its default; without one the call fails, with 1077 for a named call and 548 for a
    // positional one.
    for (auto& c : cases) EXPECT_EQ(call(c.sql), c.shown) << c.sql;
    // The one-argument form of PT is its constructor routine.
    Query* q = an("SELECT PT(A) FROM T");
    // PT(A) prints the same whether it was built from attributes or by a routine, so the
    // constructor pointer is checked as well.
    EXPECT_EQ(((ExprObjCons*)q->targets->datum.ptr)->ctor, &pt_ctor);
    q = an("SELECT F2(A, 1) FROM T");
    auto* f = (ExprFunc*)q->targets->datum.ptr;
    EXPECT_EQ(f->call_kind, CALL_ROUTINE);
    EXPECT_EQ(f->callee, &f2);
    EXPECT_EQ(f->type, SysTypeI4);
    // A query that calls a stored routine is marked serial_only.
    EXPECT_TRUE(q->serial_only);
    // A table function answers in FROM.
    q = an("SELECT * FROM TABLE(PIPE())");
    EXPECT_EQ(show(((Relation*)q->from->datum.ptr)->func_expr), "PIPE()");
    // Inside a package being compiled its members are named bare, the
    // body-only ones included; inside an object type, its methods.
    Compiler comp{};
    // Compiling inside PKG changes the result for PRIV: it is found by its bare name and the check
    // for body-only members does not refuse it. The package is taken away again before object_type
    // is set, so each of the two contexts is tested alone.
    comp.package = &pkg;
    pkg.head.schema_id = curr_thd()->schema_id;
    test_compiler = &comp;
    EXPECT_EQ(call("SELECT PRIV(1) FROM T"), "PRIV(1:INTEGER)");
    comp.package = nullptr;
    comp.object_type = (TObject*)get_udt(1, 0, "PT", LOCK_S);
    EXPECT_EQ(call("SELECT ORIGIN() FROM T"), "ORIGIN()");
}

TEST_F(Analyse, PreparedStatementsRecordWhatTheyDependOn) {
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    d->mem = curr_mem();
    struct Guard {
        DBC* saved = curr_thd()->dbc;
        ~Guard() {
            routines_on = false;
            curr_thd()->dbc = saved;
            test_compiler = nullptr;
        }
    } guard;
    curr_thd()->dbc = d;
    make_routines(get_udt(1, 0, "INTLIST", LOCK_S), get_udt(1, 0, "PT", LOCK_S));
    // The keys of a statement analysed with kind, as "t:db:id" for a table
    // and "o:db:id" for another object, in the order recorded.
    auto keys = [&](const char* sql, PrepareType kind) -> std::string {
        clear_thd_error();
        List* stmts = nullptr;
        EXPECT_EQ(raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts), 0) << sql;
        Query* q = analyse_stmt((Node*)stmts->datum.ptr, kind, nullptr);
        collect(q);
        std::string s;
        for (int32_t i = 0; i < q->dep_count; i++) {
            // The keys are stored in pages of DEP_PAGE entries, so the quotient picks the page and
            // the remainder the place in it.
            int64_t k = q->dep_pages[i / DEP_PAGE][i % DEP_PAGE];
            // A key packs three parts: the kind in the bits from 60 up, where 1 means a table, the
            // database id in the 28 bits below, and the object id in the low 32. Table T of
            // database 1 therefore prints as "t:1:100".
            s += std::string(k >> 60 == 1 ? "t:" : "o:") + std::to_string((k >> 32) & 0xFFFFFFF) + ":" +
                 std::to_string((int32_t)(k & 0xFFFFFFFF)) + " ";
        }
        return s;
    };
    struct Case {
        const char* sql;
        const char* keys;
    } cases[] = {
        // A table named twice, once in a sub-query, is recorded once, on the
        // statement's block.
        {"SELECT T.A FROM T, U WHERE EXISTS (SELECT 1 FROM T X WHERE X.A = U.A)", "t:1:100 t:1:101 "},
        {"INSERT INTO T SELECT A, D, 'x' FROM U", "t:1:100 t:1:101 "},
        {"SELECT F2(A), PKG.PUB(B) FROM T", "t:1:100 o:1:500 o:1:600 "},
        {"SELECT A FROM T WHERE B = F2(1) AND C = 'x' AND A = F2(2)", "t:1:100 o:1:500 "},
    };
    // Each statement is analysed twice, since the kind of preparation alone decides whether keys
    // are recorded. F2, called twice in one statement, gives one key, and PKG.PUB gives the key of
    // the package.
    for (auto& c : cases) {
        EXPECT_EQ(keys(c.sql, PREPARE_REUSE), c.keys) << c.sql;
        EXPECT_EQ(keys(c.sql, PREPARE_DIRECT), "") << "direct execution records nothing: " << c.sql;
    }
    // The page table grows one page of keys at a time.
    Query* q = make_query(nullptr, CMD_SELECT);
    q->prepare_kind = PREPARE_REUSE;
    // Records two keys more than one page holds, with tables and other objects in turn. The ids
    // all differ, so none of them can be taken for a repeat.
    for (int32_t i = 0; i < DEP_PAGE + 2; i++) parse_collect_prepare_dep_obj(q, 1, 1000 + i, i % 2 == 0);
    // Repeats a key that stands on the second page. The count must not change, which shows that
    // the search for repeats covers more than the first page.
    parse_collect_prepare_dep_obj(q, 1, 1000 + DEP_PAGE, true);
    EXPECT_EQ(q->dep_count, DEP_PAGE + 2);
    EXPECT_EQ(q->dep_cap, 2 * DEP_PAGE);
    // The first key after a full page is number DEP_PAGE, counted from 0. It must be at the start
    // of the second page, with its id, its database and the table bit.
    EXPECT_EQ(q->dep_pages[1][0], (int64_t(1) << 32 | (1000 + DEP_PAGE)) | DEP_TABLE_BIT);
    // A unit being compiled depends on the user-defined types its SQL calls.
    udt_deps.clear();
    // The same statement runs twice, first without a compiler and then with one, so the entries in
    // the second run come from the compilation alone. The call of a static method counts as a use
    // of its type, as a constructor does.
    an("SELECT INTLIST(1), PT(A), PT.ORIGIN() FROM T");
    EXPECT_EQ(udt_deps, "") << "no compilation runs";
    Compiler comp{};
    test_compiler = &comp;
    an("SELECT INTLIST(1), PT(A), PT.ORIGIN() FROM T");
    EXPECT_EQ(udt_deps, "INTLIST/4;PT/4;PT/4;");
}

TEST_F(Analyse, ProceduralBindsCursorFormalsAndWithFunctions) {
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    d->mem = curr_mem();
    Compiler comp{};
    struct Guard {
        DBC* saved = curr_thd()->dbc;
        ~Guard() {
            curr_thd()->dbc = saved;
            curr_thd()->analyse_mode = 0;
            test_compiler = nullptr;
        }
    } guard;
    curr_thd()->dbc = d;
    test_compiler = &comp;
    // Variables become binds only while SQL is compiled.
    EXPECT_EQ(err("SELECT A FROM T WHERE A = V1"), 624);
    // This mode makes names of variables valid in SQL. The statement before it shows that a
    // running compiler does not suffice: V1 was still an unknown column.
    curr_thd()->analyse_mode = 1;
    Query* q = an("SELECT V2 FROM T WHERE A = V1 AND B = :V1 AND A < V1 + 1");
    // One bind per variable as written (V1 twice is one, :V1 another);
    // no request parameter.
    ASSERT_EQ(length(q->proc_binds), 3);
    auto* v2 = (ExprParam*)q->proc_binds->datum.ptr;
    auto* v1 = (ExprParam*)q->proc_binds->next->datum.ptr;
    // Puts number, type and length into one text: bind 0, CHAR, length 10, as get_var_dtype
    // declares V2.
    EXPECT_EQ(std::to_string(v2->no) + v2->type->name + std::to_string(v2->len), "0CHAR10");
    EXPECT_EQ(v1->no, 1);
    EXPECT_EQ(((ExprParam*)nth(2, q->proc_binds))->decl->kind, IDENT_PLACEHOLDER);
    EXPECT_EQ(q->req_params, nullptr);
    // A column comes before a variable of the same name; a sub-query's
    // binds are the statement's.
    q = an("SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.D = V1)");
    EXPECT_EQ(length(q->proc_binds), 1);
    // VALUES with a record variable: the record is the one row.
    q = an("INSERT INTO T VALUES R");
    ASSERT_EQ(length(q->insert_rows), 1);
    // The row is a list with a single element, the record's bind itself, and not one value per
    // column of T. A scalar variable in the same place is refused with error 245.
    EXPECT_EQ(((Expr*)((List*)q->insert_rows->datum.ptr)->datum.ptr)->tag, T_ExprParam);
    EXPECT_EQ(err("INSERT INTO T VALUES V1"), 245);
    curr_thd()->analyse_mode = 0;
    EXPECT_EQ(err("INSERT INTO T VALUES R"), 245);
    // The formals of a cursor being declared.
    auto formal = [](const char* name, const char* type) {
        auto* tn = (Typenam*)newNode(sizeof(Typenam), T_Typenam);
        tn->name = (char*)type;
        tn->typmod = -1;
        auto* a = (FuncArg*)newNode(sizeof(FuncArg), T_FuncArg);
        a->mode = FPARAM_IN;
        a->name = (char*)name;
        a->type = tn;
        return a;
    };
    // P2 has an unknown type on purpose. A statement that uses P1 alone is still accepted, and
    // error 623 appears when P2 is named, so a formal's type is reported at its use.
    List* formals = lappend(lappend(nullptr, formal("P1", "BIGINT")), formal("P2", "NOSUCHTYPE"));
    auto with_formals = [&](const char* sql) -> std::string {
        clear_thd_error();
        List* stmts = nullptr;
        EXPECT_EQ(raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts), 0) << sql;
        try {
            Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_CURSOR, formals);
            collect(q);
            // This relies on the form of the test statements: WHERE is a comparison with the
            // parameter on the right. E and P1 are both BIGINT, so no cast stands between the
            // comparison and the parameter.
            auto* p = (ExprParam*)((ExprOp*)q->where)->right;
            return std::string(p->pname) + ":" + std::to_string(p->no) + ":" + p->type->name;
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx);
        }
    };
    EXPECT_EQ(with_formals("SELECT D FROM U WHERE E = P1"), "P1:0:BIGINT");
    EXPECT_EQ(with_formals("SELECT D FROM U WHERE E = P2"), "error 623");
    // WITH FUNCTION: the statement's own function, called by name.
    q = an("WITH FUNCTION F9(X INTEGER) RETURN INTEGER IS BEGIN RETURN X; END; SELECT F9(A) FROM T");
    auto* call = (ExprFunc*)q->targets->datum.ptr;
    ASSERT_EQ(call->tag, T_ExprFunc);
    EXPECT_EQ(call->callee, &with_fn);
    EXPECT_EQ(show(call), "F9(T.A)");
    // The function disappears with the statement, so there is no object whose change could make
    // the prepared statement outdated.
    EXPECT_EQ(q->dep_count, 0) << "no dependency on a statement-local function";
}

TEST_F(Analyse, ArraySubscriptsAndElementTargets) {
    // No array type is registered in this build: INTEGER[] is made here for
    // the column V of table ARR.
    static TType int_arr = [] {
        TType t = *SysTypeI4;
        t.type_id = (TypeID)(TYPE_ARR_BASE + TYPE_I4);
        t.name = "INTEGER[]";
        t.base_type = TYPE_ARRAY;
        t.length = -1;
        return t;
    }();
    // Lends the array type to the global table for as long as the test runs. The member
    // initialiser reads the old entry before the constructor's body replaces it, and the
    // destructor puts it back on every way out of the test.
    struct Slot {
        TType* saved = sys_arr_dtypes[TYPE_I4];
        Slot() { sys_arr_dtypes[TYPE_I4] = &int_arr; }
        ~Slot() { sys_arr_dtypes[TYPE_I4] = saved; }
    } slot;
    add(106, "ARR", {{"A", "INTEGER"}, {"V", "INTEGER[]"}});
    // Prints the base and then one pair of brackets per link of the subscript chain, so V[1][2]
    // shows two. A slice keeps its bounds in a node of its own and prints them with a colon.
    // Subscripts are converted to INTEGER: '3' becomes a constant, while A + 1, a BIGINT, needs a
    // cast.
    auto shown = [&](const char* sql) -> std::string {
        try {
            Query* q = an(sql);
            auto* s = (ExprSubscript*)q->targets->datum.ptr;
            if (s->tag != T_ExprSubscript) return "<" + std::to_string(s->tag) + ">";
            std::string out;
            for (ExprSubscript* x = s; x; x = x->next) {
                out += std::string(x->type->name) + (x->type->base_type == TYPE_ARRAY ? "/array" : "") + "[";
                if (x->slice) {
                    auto* sl = (ExprSlice*)x->subscript;
                    out += show(sl->lower) + ":" + show(sl->upper);
                } else {
                    out += show((Expr*)x->subscript);
                }
                out += "]";
            }
            return show(s->base) + " " + out;
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx);
        }
    };
    struct Case {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"SELECT V[2] FROM ARR", "ARR.V INTEGER/array[2:INTEGER]"},
        {"SELECT V[A + 1] FROM ARR", "ARR.V INTEGER/array[CAST((ARR.A + 1:INTEGER) AS INTEGER)]"},
        {"SELECT V['3'] FROM ARR", "ARR.V INTEGER/array[3:INTEGER]"},
        {"SELECT V[1:2] FROM ARR", "ARR.V INTEGER[]/array[1:INTEGER:2:INTEGER]"},
        {"SELECT V[1][2] FROM ARR", "ARR.V INTEGER/array[1:INTEGER]INTEGER/array[2:INTEGER]"},
        {"SELECT A[1] FROM ARR", "error 1398"},
        {"SELECT V[1, 2, 3] FROM ARR", "error 624"},
        {"SELECT Z[1] FROM ARR", "error 624"},
    };
    for (auto& c : cases) EXPECT_EQ(shown(c.sql), c.shown) << c.sql;
    // SET a[i]: the column's reference carrying the elements assigned.
    Query* q = an("UPDATE ARR SET V[2] = 5, A = 1");
    auto* u = (UpdateItem*)q->set_items->datum.ptr;
    auto* f = (ExprField*)u->col;
    ASSERT_EQ(f->tag, T_ExprField);
    EXPECT_EQ(f->col, 1);
    // The reference keeps the position of V, counted from 0, but its type is that of the element,
    // since a single INTEGER is assigned. The chain holds the subscripts, and the plain assignment
    // to A further down has none.
    EXPECT_EQ(f->type->type_id, TYPE_I4);
    ASSERT_NE(f->elem_chain, nullptr);
    EXPECT_EQ(((ExprSubscript*)f->elem_chain)->rel, f->rel);
    EXPECT_EQ(((ExprField*)((UpdateItem*)q->set_items->next->datum.ptr)->col)->elem_chain, nullptr);
    struct ErrCase {
        const char* sql;
        int error;
    } errors[] = {
        {"UPDATE ARR SET A[1] = 5", 1398},
        {"UPDATE ARR SET Z[1] = 5", 220},
        {"UPDATE ARR SET V[1, 2, 3] = 5", 220},
        // A member of a scalar column types nothing; a call form is no column.
        {"UPDATE T SET C.F = 1", 309},
        {"UPDATE ARR SET V(1) = 5", 220},
    };
    for (auto& c : errors) EXPECT_EQ(err(c.sql), c.error) << c.sql;
    // A column of an object type: its attributes are read, never assigned.
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    d->mem = curr_mem();
    DBC* saved = curr_thd()->dbc;
    curr_thd()->dbc = d;
    // P is a column of the object type PT, so P.Y and OBJT.P.X read its attributes by position. An
    // attribute that does not exist and a member of the scalar column K are both refused with
    // error 309.
    add(107, "OBJT", {{"K", "INTEGER"}, {"P", "PT"}});
    EXPECT_EQ(targets("SELECT P.Y, OBJT.P.X FROM OBJT"), "OBJT.P.#1, OBJT.P.#0");
    EXPECT_EQ(err("SELECT P.Z FROM OBJT"), 309);
    EXPECT_EQ(err("SELECT K.Z FROM OBJT"), 309);
    EXPECT_EQ(err("UPDATE OBJT SET P.X = 1"), 1117);
    curr_thd()->dbc = saved;
    // The planner assigns the element (the new array computed from the
    // column's value); the end-to-end tests of types/array check the rows.
    int32_t user = curr_thd()->user_id;
    // User id -1 has every right, so planning cannot fail for a missing privilege. The id is put
    // back at the end of the test.
    curr_thd()->user_id = -1;
    clear_thd_error();
    EXPECT_NE(parse_and_plan(curr_mem(), (char*)"UPDATE ARR SET V[2] = 5", false, false), nullptr);
    EXPECT_EQ(curr_thd()->err_index, 0);
    clear_thd_error();
    curr_thd()->user_id = user;
}

TEST_F(Analyse, FormalParametersResolveTheirTypes) {
    auto formal = [](const char* type, int32_t kind) {
        auto* tn = (Typenam*)newNode(sizeof(Typenam), T_Typenam);
        tn->name = (char*)type;
        tn->kind = kind;
        tn->typmod = -1;
        auto* a = (FuncArg*)newNode(sizeof(FuncArg), T_FuncArg);
        a->mode = FPARAM_INOUT;
        a->name = (char*)"P";
        a->type = tn;
        a->def = raw_expr("1 + 2");
        return a;
    };
    clear_thd_error();
    FParam* f = parse_fparam(curr_mem(), formal("BIGINT", 0));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type->type_id, TYPE_I8);
    EXPECT_EQ(f->mode, FPARAM_INOUT);
    EXPECT_STREQ(f->name, "P");
    ASSERT_NE(f->def, nullptr);
    // The default is kept as the raw tree, not analysed: its tag is that of a freshly parsed 1 +
    // 2, not that of a folded constant 3.
    EXPECT_EQ(nodeTag(f->def), nodeTag(formal("INTEGER", 0)->def));
    // A type that does not resolve is reported by a null result with the error recorded on the
    // thread; no exception is raised. With TYPENAM_TYPE the name means a column, so an unknown
    // table gives 674 in place of 623.
    EXPECT_EQ(parse_fparam(curr_mem(), formal("NOSUCH", 0)), nullptr);
    EXPECT_EQ(curr_thd()->err_index, 623);
    EXPECT_EQ(parse_fparam(curr_mem(), formal("NOSUCH.C", TYPENAM_TYPE)), nullptr);
    EXPECT_EQ(curr_thd()->err_index, 674);
    // A %TYPE name without a table part names no column at all.
    EXPECT_EQ(parse_fparam(curr_mem(), formal("NOSUCH", TYPENAM_TYPE)), nullptr);
    EXPECT_EQ(curr_thd()->err_index, 675);
    clear_thd_error();
}

TEST_F(Analyse, HierarchicalPseudoColumns) {
    Query* q = an("SELECT LEVEL, LEVEL + 1, SYS_CONNECT_BY_PATH(C, '/'), CONNECT_BY_ROOT(A) FROM T "
                  "CONNECT BY PRIOR A = B START WITH A = 1");
    auto* level = (Expr*)q->targets->datum.ptr;
    ASSERT_EQ(level->tag, T_ExprHierCol);
    // LEVEL alone and LEVEL inside the sum must be the same node, compared by pointer. The tests
    // after it read the types: the path is always text, while CONNECT_BY_ROOT(A) has the type of
    // A.
    EXPECT_EQ(((ExprOp*)nth(1, q->targets))->left, level) << "one node per pseudo column";
    EXPECT_EQ(((Expr*)nth(2, q->targets))->type->type_id, TYPE_CHAR);
    EXPECT_EQ(((Expr*)nth(3, q->targets))->type->type_id, TYPE_I4);
    // PRIOR A prints as its tag, <249>, since show has no case for it. What the line checks is
    // that the parent's value stands on the left and the plain column on the right.
    EXPECT_EQ(show(q->connect_by), "(<249> = T.B)");
    EXPECT_EQ(err("SELECT CONNECT_BY_ROOT(A, B) FROM T CONNECT BY PRIOR A = B"), 309);
    EXPECT_EQ(err("SELECT SYS_CONNECT_BY_PATH(C, 1) FROM T CONNECT BY PRIOR A = B"), 309);
    EXPECT_EQ(err("SELECT A FROM T CONNECT BY PRIOR 1 = B"), 1145);
    // START WITH picks the first rows before any level exists, so LEVEL is refused there. PRIOR
    // needs a column of the parent row, which the constant 1 in the case before is not.
    EXPECT_EQ(err("SELECT A FROM T CONNECT BY PRIOR A = B START WITH LEVEL = 1"), 1146);
}

TEST_F(Analyse, ForUpdateHintsAndHiddenRowids) {
    EXPECT_EQ(targets("SELECT T.A FROM T, U WHERE T.A = U.A FOR UPDATE OF T.A"), "T.A");
    Query* q = an("SELECT T.A FROM T, U WHERE T.A = U.A FOR UPDATE OF T.A");
    auto* t = (Relation*)q->from->datum.ptr;
    auto* u = (Relation*)q->from->next->datum.ptr;
    // FOR UPDATE OF T.A marks the relation of the named column and leaves U unmarked, and the
    // query no longer counts as read-only. Without OF, the only table of the next statement is
    // marked.
    EXPECT_TRUE(t->for_update);
    EXPECT_FALSE(u->for_update);
    EXPECT_EQ(q->read_only, 0);
    EXPECT_EQ(err("SELECT A FROM T FOR UPDATE OF D"), 648);
    q = an("SELECT A FROM T FOR UPDATE");
    EXPECT_TRUE(((Relation*)q->from->datum.ptr)->for_update);
    // A hint that cannot be read is dropped and does not fail the statement, which is analysed as
    // if the comment were not there.
    q = an("SELECT /*+ NO SUCH HINT ( */ A FROM T");
    EXPECT_EQ(show_list(q->targets), "T.A");
    EXPECT_EQ(q->hints, nullptr);
    q = an("SELECT /*+ ALL_ROWS */ A FROM T");
    EXPECT_EQ(length(q->hints), 1);
    // With RETURN_ROWID on, a hidden ROWID follows the targets, but not for
    // DISTINCT.
    auto* d = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
    // The setting belongs to the connection, so one is made with this flag alone and lent to the
    // thread until the end of the test.
    d->return_rowid = 1;
    DBC* saved = curr_thd()->dbc;
    curr_thd()->dbc = d;
    q = an("SELECT A FROM T");
    EXPECT_EQ(show_list(q->targets), "T.A, T.ROWID");
    // The extra column carries a flag bit by which it can be told from the columns the user wrote.
    EXPECT_EQ(((Expr*)q->targets->next->datum.ptr)->col_flags & 0x200, 0x200);
    // With a ROWID in the select list no two rows would be equal and DISTINCT would remove
    // nothing, so the column is left out.
    q = an("SELECT DISTINCT A FROM T");
    EXPECT_EQ(show_list(q->targets), "T.A");
    curr_thd()->dbc = saved;
}

TEST_F(Analyse, PlusMarkedComparisonsBecomeOuterJoins) {
    // The four conditions end in three places. Those marked on U, the optional table, go into the
    // join condition. The mark on T.B, a column of the preserved side, makes a filter of the join.
    // The condition without a mark stays in WHERE and is applied after the join.
    Query* q = an("SELECT T.B, U.D FROM T, U WHERE T.A = U.A(+) AND U.D(+) = 5 AND T.B(+) = 6 AND T.C = 'x'");
    ASSERT_EQ(length(q->from), 1);
    Relation* j = (Relation*)q->from->datum.ptr;
    ASSERT_EQ(j->tag, T_RSubJoin);
    // This is the same kind that a written LEFT JOIN has in the test of the joins.
    EXPECT_EQ(j->kind, 1);
    EXPECT_EQ(show(j->join_cond), "((T.A = U.A) AND (U.D = 5:INTEGER))");
    EXPECT_EQ(show(j->filter), "(T.B = 6:INTEGER)");
    EXPECT_EQ(show(q->where), "(T.C = 'x':CHAR)");
    // The select list was redirected to the join's columns.
    EXPECT_EQ(((ExprField*)q->targets->datum.ptr)->rel, j);
    struct Case {
        const char* sql;
        int error;
    } cases[] = {
        {"SELECT T.A FROM T, U WHERE T.A(+) = 1", 619},
        {"SELECT T.A FROM T, U WHERE T.A = T.B(+)", 619},
        {"SELECT T.A FROM T, U WHERE T.A + T.B = U.A(+)", 619},
        {"SELECT T.A FROM T, U WHERE T.A + 1 = U.A(+) AND T.B * 2 = U.D(+)", 0},
        {"SELECT T.A FROM T, U WHERE T.A + 1 = U.A(+) AND T.B * 2 (+) = U.D", 619},
        {"SELECT T.A FROM T JOIN U ON T.A = U.A(+)", 0},
    };
    for (auto& c : cases) EXPECT_EQ(err(c.sql), c.error) << c.sql;
    // Whole expressions over one column on each side join as columns do; a
    // later one between the same tables joins the members' columns.
    q = an("SELECT T.B FROM T, U WHERE T.A + 1 = U.A(+) AND T.B * 2 = U.D - 1(+)");
    ASSERT_EQ(length(q->from), 1);
    j = (Relation*)q->from->datum.ptr;
    EXPECT_EQ(j->kind, 1);
    // T.A + 1 is a BIGINT, so U.A is cast to match. In the second pair both sides are computed
    // values and are compared without a cast. Both conditions moved into the join, which leaves no
    // WHERE.
    EXPECT_EQ(show(j->join_cond), "(((T.A + 1:INTEGER) = CAST(U.A AS BIGINT)) AND ((T.B * 2:INTEGER) = (U.D - 1:INTEGER)))");
    EXPECT_EQ(q->where, nullptr);
}

TEST_F(Analyse, CopiesAreIndependentAndCompleteOrRefused) {
    clear_thd_error();
    List* s = nullptr;
    ASSERT_EQ(raw_parse("SELECT 'abc' FROM T", &lm_charset_utf8_general_ci, false, &s), 0);
    // The copy is made before the source is changed below. If it shared the string with the
    // source, it would print 'xbc' and the search for 'abc' would fail.
    Node* copy = clone_node(curr_mem(), (Node*)s->datum.ptr);
    auto* target = (TargetElNode*)((SelectStmt*)s->datum.ptr)->targets->datum.ptr;
    ((ConstNode*)target->value)->val.str[0] = 'x';
    EXPECT_NE(std::string(strof(copy)).find("'abc'"), std::string::npos);
    EXPECT_EQ(clone_node(curr_mem(), nullptr), nullptr);
    // Analysed trees are never copied with it.
    Query* analysed = an("SELECT A FROM T");
    // The copy routine handles raw trees. An analysed query is refused with error 172 instead of
    // being copied in part.
    EXPECT_EQ(raised_by([&] { clone_node(curr_mem(), (Node*)analysed); }), 172);
    // PIVOT and UNPIVOT clauses copy whole (their IN items hold lists): the
    // copy analyses as the source does.
    for (const char* text : {"SELECT * FROM T PIVOT (SUM(B) AS S FOR A IN (1 AS Q, 2)) P",
                             "SELECT * FROM T UNPIVOT (V FOR K IN (A AS 'x', B))"}) {
        ASSERT_EQ(raw_parse(text, &lm_charset_utf8_general_ci, false, &s), 0) << text;
        Node* c = clone_node(curr_mem(), (Node*)s->datum.ptr);
        // Printing alone could miss a list that was left out of the copy. Analysing copy and
        // source and comparing the two results shows that the clauses work the same.
        Query* from_copy = analyse_stmt(c, PREPARE_DIRECT, nullptr);
        collect(from_copy);
        Query* from_source = analyse_stmt((Node*)s->datum.ptr, PREPARE_DIRECT, nullptr);
        collect(from_source);
        EXPECT_EQ(std::string(strof((Node*)from_copy)), strof((Node*)from_source)) << text;
    }
    // CREATE TABLE ... AS names its columns.
    Query* q = an("CREATE TABLE Z (P, Q) AS SELECT A, B FROM T");
    // The names written after the table replace those of the select list, so column B is called Q.
    // The list must have as many names as there are columns, or error 142 is raised.
    EXPECT_EQ(get_expr_name((Expr*)q->targets->next->datum.ptr, true), std::string("Q"));
    EXPECT_EQ(err("CREATE TABLE Z (P, Q, R) AS SELECT A, B FROM T"), 142);
}

// Procedural code, routines, triggers, views and the statements a block
// may hold copy whole: the copy dumps as its source (positions aside).
TEST(NodeCopy, ProceduralAndDdlKindsCopyWhole) {
    const char* texts[] = {
        "DECLARE x INT := 1; BEGIN x := x + 1; IF x > 1 THEN RETURN; ELSIF x < 0 THEN NULL; ELSE RAISE e 'm'; END "
        "IF; EXCEPTION WHEN OTHERS THEN RAISE; FINALLY NULL; END",
        "BEGIN FOR i IN REVERSE 1..10 LOOP EXIT WHEN i = 5; END LOOP; FOR r IN c(1) LOOP NULL; END LOOP; "
        "<<l>> WHILE a LOOP CONTINUE l; END LOOP; END",
        "BEGIN p(1, x => 2); EXECUTE IMMEDIATE 'sql' USING a INTO b; SELECT 1 INTO v FROM t; END",
        "CREATE OR REPLACE FORCE PROCEDURE s.p (a IN INT, b OUT VARCHAR DEFAULT 'x') AUTHID definer IS BEGIN NULL; "
        "END p",
        "CREATE FUNCTION f RETURN INT AS x INT; BEGIN RETURN x; END",
        "CREATE TRIGGER g BEFORE UPDATE OF a OR INSERT ON t FOR EACH ROW WHEN (NEW.a > 1) BEGIN NULL; END g",
        "CREATE VIEW v (a, b) AS SELECT a, b FROM t",
        "DROP TABLE t",
        "TRUNCATE TABLE t",
        "SAVEPOINT s",
        "SELECT * FROM t PIVOT (SUM(b) AS s FOR a IN (1 AS q, 2)) p, u UNPIVOT (v FOR k IN (d AS 'x', e))",
    };
    for (const char* text : texts) {
        clear_thd_error();
        List* s = nullptr;
        ASSERT_EQ(raw_parse(text, &lm_charset_utf8_general_ci, false, &s), 0) << text;
        ASSERT_EQ(curr_thd()->parse_errors, nullptr) << text;
        // One text can parse to several statements, so each of them is copied and compared. The
        // dump is used in place of strof, as the texts include kinds that are no queries.
        for (List* c = s; c; c = c->next) {
            try {
                Node* copy = clone_node(curr_mem(), (Node*)c->datum.ptr);
                EXPECT_EQ(raw_dump(copy), raw_dump((Node*)c->datum.ptr)) << text;
            } catch (LMEx& e) {
                ADD_FAILURE() << text << ": error " << e.idx;
            }
        }
    }
}

TEST(NodePrint, AnalysedDatesPrintAsConversions) {
    TType date{};
    date.type_id = TYPE_DATE;
    date.name = "DATE";
    auto* c = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
    c->type = &date;
    // Day 19723 is 2024-01-01, and 30 days later is 2024-01-31, the date expected below.
    set_i4(&c->value, 19753);  // days since 1970-01-01
    EXPECT_EQ(std::string(strof((Node*)c)), "TO_LDATE('2024-01-31','YYYY-MM-DD')");
    TType tz{};
    tz.type_id = TYPE_TIMEZ;
    c->type = &tz;
    // A type for which the printer has no form raises error 850, so it cannot leave a constant
    // that would read back differently.
    EXPECT_EQ(raised_by([&] { strof((Node*)c); }), 850);
    TType iv{};
    iv.type_id = TYPE_TL_Y;
    c->type = &iv;
    set_i4(&c->value, 3);
    EXPECT_EQ(std::string(strof((Node*)c)), " INTERVAL '3' YEAR");
    // The constant points to iv, so changing the id here changes how the same node prints. The
    // value counts microseconds: 1500000 gives 1.5 seconds.
    iv.type_id = TYPE_TL_S;
    set_i8(&c->value, 1500000);
    EXPECT_EQ(std::string(strof((Node*)c)), " INTERVAL '1.5' SECOND");
    // NULL is printed without regard to the type, although the type still says that this is an
    // interval.
    SetNull(&c->value);
    EXPECT_EQ(std::string(strof((Node*)c)), " NULL ");
}

// A stored text reads back as itself: with backslash escapes on, a
// backslash of a string constant is written doubled; off, as it is.
TEST(NodePrint, StringConstantsReadBackUnderBothEscapeRules) {
    // The switch is global and affects both reading and printing, so it is saved and put back
    // after the loop.
    bool saved = backslash_escapes;
    for (bool on : {true, false}) {
        backslash_escapes = on;
        // After C++ has read the literals, the first text holds two backslashes and the second
        // one. With its own setting each gives the same value in memory, a\b, which the check on
        // val.str confirms before anything is printed.
        const char* text = on ? "SELECT 'a\\\\b', 'it''s' FROM T" : "SELECT 'a\\b', 'it''s' FROM T";
        clear_thd_error();
        List* s1 = nullptr;
        ASSERT_EQ(raw_parse(text, &lm_charset_utf8_general_ci, false, &s1), 0) << text;
        auto* c = (ConstNode*)((TargetElNode*)((SelectStmt*)s1->datum.ptr)->targets->datum.ptr)->value;
        EXPECT_STREQ(c->val.str, "a\\b") << on;
        std::string p1 = strof((Node*)s1->datum.ptr);
        EXPECT_NE(p1.find(on ? "'a\\\\b'" : "'a\\b'"), std::string::npos) << p1;
        List* s2 = nullptr;
        ASSERT_EQ(raw_parse(p1.c_str(), &lm_charset_utf8_general_ci, false, &s2), 0) << p1;
        EXPECT_EQ(std::string(strof((Node*)s2->datum.ptr)), p1);
    }
    backslash_escapes = saved;
}

TEST(NodeEqual, ComparesWholeExpressions) {
    // Gives the raw tree of an expression, parsed afresh for each call. The two sides of a case
    // are therefore separate nodes even when their texts are the same, so equality cannot come
    // from comparing pointers.
    auto expr = [](const char* text) {
        clear_thd_error();
        List* s = nullptr;
        std::string sql = std::string("SELECT ") + text;
        EXPECT_EQ(raw_parse(sql.c_str(), &lm_charset_utf8_general_ci, false, &s), 0) << text;
        return (Node*)((TargetElNode*)((SelectStmt*)s->datum.ptr)->targets->datum.ptr)->value;
    };
    struct Case {
        const char* a;
        const char* b;
        bool eq;
    } cases[] = {
        {"F(A)", "F(A)", true},
        {"F(A)", "F(B)", false},  // the arguments count, not only the name
        {"F(A)", "F(A, B)", false},
        {"T.A + 1", "T.A + 1", true},
        {"T.A + 1", "T.A + 2", false},
        {"'x'", "'x'", true},
        {"NULL", "NULL", false},
        {"CASE WHEN A = 1 THEN 2 END", "CASE WHEN A = 1 THEN 2 END", true},
        {"A IN (1, 2)", "A IN (1, 3)", false},
        {"CAST(A AS VARCHAR(10))", "CAST(A AS VARCHAR(20))", false},
    };
    // Two NULL constants do not count as equal, in keeping with SQL, where NULL = NULL is unknown.
    // The arguments, their number and the length of a CAST all take part in the comparison.
    for (auto& c : cases) EXPECT_EQ(equal(expr(c.a), expr(c.b)), c.eq) << c.a << " vs " << c.b;
    // Two missing expressions are equal, while a missing one and a present one are not. This is a
    // matter of null pointers and separate from the NULL constant in the cases above.
    EXPECT_TRUE(equal(nullptr, nullptr));
    EXPECT_FALSE(equal(expr("A"), nullptr));
    Node* n = expr("A * 2");
    EXPECT_TRUE(equal(n, clone_node(curr_mem(), n)));
}

}  // namespace
