// Row-level policies of a table: each policy function is called by its
// quoted name and its predicate text becomes the relation's filter; the
// predicates of all the object's policies are AND-ed.
//
// The policy lists of the cached tables and the run of a stored function
// belong to subsystems not built here; this program stands in for both: a
// table loads the policies listed for it below, and running a policy
// function gives the predicate listed for its name.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "catalog/routine.h"
#include "catalog/table.h"
#include "catalog/vpd_policy.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/node_print.h"
#include "sql/parser.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/registry.h"

namespace {

// Policy functions by name and the predicate text each returns; "" stands
// for a NULL result (no restriction).
const std::map<std::string, std::string> predicates = {
    {"POL_A", "A > 1"},
    {"POL_B", "B < 5"},
    {"POL_NONE", ""},
};
// The policy functions of each table, in catalog order.
const std::map<std::string, std::vector<const char*>> table_policies = {
    {"T1", {"POL_A"}},
    {"T2", {"POL_A", "POL_B"}},
    {"T3", {"POL_NONE", "POL_B"}},
};

Procedure policy_fns[3];

}  // namespace

// The stored routines: the policy functions, each returning CHAR.
Procedure* open_procedure(int, int, const char* name, LockT) {
    int i = 0;
    for (auto& [fname, text] : predicates) {
        Procedure& p = policy_fns[i++];
        if (strcmp(fname.c_str(), name)) continue;
        p = Procedure{};
        p.head.name = (char*)fname.c_str();
        p.head.db_id = 1;
        p.head.obj_id = 700 + i;
        p.ret_type = SysTypeChar;
        p.ret_len = -1;
        return &p;
    }
    return nullptr;
}

// A table's policies, loaded with its descriptor into the table's own
// memory.
void load_obj_vpd_policies(Table* t) {
    auto it = table_policies.find(t->head.name);
    if (it == table_policies.end()) return;
    for (const char* fn : it->second) {
        auto* p = (VpdPolicy*)mc_alloc0(t->head.mem, sizeof(VpdPolicy));
        p->function = (char*)fn;
        p->select = p->insert = p->update = p->del = p->enabled = true;
        t->vpd_policies = mc_lappend(t->head.mem, t->vpd_policies, p);
    }
}

// Running the policy function: the call's routine names the predicate.
char* compute_expr_text(Query*, Expr* e, int* len) {
    EXPECT_EQ(e->tag, T_ExprFunc);
    auto* f = (ExprFunc*)e;
    EXPECT_EQ(f->call_kind, CALL_ROUTINE);
    const std::string& text = predicates.at(((Procedure*)f->callee)->head.name);
    *len = (int)text.size();
    if (text.empty()) return nullptr;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)text.size() + 1);
    memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

namespace {

struct Policies : OpenedTables {
    int32_t saved_db = 0;
    void SetUp() override {
        OpenedTables::SetUp();
        saved_db = curr_thd()->db_id;
        curr_thd()->db_id = 1;
        int32_t id = 100;
        for (const char* name : {"T0", "T1", "T2", "T3"}) {
            obj_row(id, name);
            table_row(id, name, 2);
            column(id, 0, "A", "INTEGER", {});
            column(id, 1, "B", "INTEGER", {});
            id++;
        }
        // The policy call "SELECT f();" reads DUAL.
        obj_row(id, "DUAL");
        table_row(id, "DUAL", 1);
        column(id, 0, "DUMMY", "CHAR", {});
    }
    void TearDown() override {
        curr_thd()->db_id = saved_db;
        OpenedTables::TearDown();
    }
    // The printed policy filters of the relations of sql's query (its FROM
    // items and DML targets), as "name: filter" joined by "; ".
    std::string filter(const char* sql) {
        try {
            clear_thd_error();
            List* stmts = nullptr;
            EXPECT_EQ(raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts), 0) << sql;
            Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_DIRECT, nullptr);
            std::string out;
            for (List* c = q->from; c; c = c->next) {
                auto* r = (Relation*)c->datum.ptr;
                opened.push_back((Table*)r->object);
                if (r->filter) out += (out.empty() ? "" : "; ") + std::string(r->name) + ": " + strof((Node*)r->filter);
            }
            return out;
        } catch (LMEx& e) {
            return "error " + std::to_string(e.idx) + ": " + curr_thd()->err_text;
        }
    }
};

TEST_F(Policies, PredicatesOfAllPoliciesAreAnded) {
    struct Case {
        const char* sql;
        const char* filter;
    } cases[] = {
        {"SELECT A FROM T0", ""},
        {"SELECT A FROM T1", "T1: (T1.A)>(1)"},
        {"SELECT A FROM T2", "T2: ((T2.A)>(1) ) AND ((T2.B)<(5))"},
        {"SELECT A FROM T3", "T3: (T3.B)<(5)"},
        // The target of a DELETE or UPDATE is filtered as a FROM item is:
        // a policy never lets a statement reach rows it hides.
        {"DELETE FROM T2 WHERE A = 3", "T2: ((T2.A)>(1) ) AND ((T2.B)<(5))"},
        {"DELETE FROM T1 FROM T0 WHERE T1.A = T0.A", "T1: (T1.A)>(1)"},
        {"UPDATE T2 SET A = 1", "T2: ((T2.A)>(1) ) AND ((T2.B)<(5))"},
        {"UPDATE T1 SET A = T0.B FROM T0 WHERE T1.A = T0.A", "T1: (T1.A)>(1)"},
        // A predicate's names are those of its own table, whatever else the
        // FROM list holds and in whichever order.
        {"SELECT T0.A FROM T0, T1", "T1: (T1.A)>(1)"},
        {"SELECT T0.A FROM T0, T2 WHERE T0.B = T2.B", "T2: ((T2.A)>(1) ) AND ((T2.B)<(5))"},
        {"SELECT T1.A FROM T1, T3", "T1: (T1.A)>(1); T3: (T3.B)<(5)"},
    };
    for (auto& c : cases) EXPECT_EQ(filter(c.sql), c.filter) << c.sql;
}

}  // namespace
