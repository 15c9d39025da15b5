// Statements a trigger body may not run: with the thread's trigger depth
// above zero every DDL statement, a database switch and the DDL frame itself
// are refused with 1273 before the session's transaction is touched; at
// depth zero the frame commits and begins as usual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/list.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/parse_entry.h"
#include "transaction/trans.h"

namespace {

std::vector<std::string> hooks;
void commit_tr(TransCtl*) { hooks.push_back("commit"); }
void begin_tr(bool) { hooks.push_back("begin"); }
void rollback_tr(TransCtl*) { hooks.push_back("rollback"); }

struct TrigDdl : testing::Test {
    TxModel model{};
    const TxModel* saved = nullptr;
    void SetUp() override {
        saved = tx_model;
        model.commit_trans = commit_tr;
        model.begin_trans = begin_tr;
        model.rollback_trans = rollback_tr;
        tx_model = &model;
        hooks.clear();
    }
    void TearDown() override {
        curr_thd()->trig_depth = 0;
        tx_model = saved;
        clear_thd_error();
    }
    // The error index the statement raised, 0 when it passed.
    static int32_t run(const char* text) {
        try {
            List* stmts = parse_str(text, false, 0);
            run_command((Node*)stmts->datum.ptr);
        } catch (LMEx& e) {
            return e.idx;
        }
        return 0;
    }
};

TEST_F(TrigDdl, InsideATriggerNothingRunsThatEndsTheTransaction) {
    const char* refused[] = {
        "CREATE TABLE T (K INT)", "DROP TABLE T",          "TRUNCATE TABLE T",     "CREATE INDEX I ON T (K)",
        "DROP INDEX T.I",         "CREATE SCHEMA S",       "DROP SCHEMA S",        "CREATE SEQUENCE Q",
        "ALTER SEQUENCE Q INCREMENT BY 2", "DROP SEQUENCE Q", "USE SYSTEM",
    };
    for (int32_t depth : {1, 10}) {
        curr_thd()->trig_depth = depth;
        for (const char* sql : refused) {
            EXPECT_EQ(run(sql), ERR_TRIG_NO_DDL) << sql << " at depth " << depth;
            EXPECT_TRUE(hooks.empty()) << sql << ": the transaction was touched";
            hooks.clear();
        }
    }
}

TEST_F(TrigDdl, OutsideATriggerTheFrameRuns) {
    curr_thd()->trig_depth = 0;
    {
        DdlFrame frame;
        frame.commit();
    }
    EXPECT_EQ(hooks, (std::vector<std::string>{"commit", "begin", "commit"}))
        << "the open transaction is committed, the work runs in a new one";
    hooks.clear();
    // A database switch passes the trigger check and fails on what follows
    // it: a thread without a session.
    curr_thd()->dbc = nullptr;
    EXPECT_NE(run("USE SYSTEM"), ERR_TRIG_NO_DDL);
}

}  // namespace
