// Tracer clean-up when the traced block ends or either session ends.
#include <gtest/gtest.h>

#include <cstring>

#include "procedural/proc_env.h"
#include "procedural/trace.h"
#include "session/dbc.h"

namespace {

struct Trace : ::testing::Test {
    static void SetUpTestSuite() {
        init_trace_mgr();
        init_proc_env();
    }
    DBC dbg, traced;
    void SetUp() override {
        memset((void*)&dbg, 0, sizeof dbg);
        memset((void*)&traced, 0, sizeof traced);
    }
    // A tracer of a debugging session bound to a traced session.
    Tracer* bound() {
        Tracer* t = alloc_tracer();
        t->refcount = 2;
        t->traced = &traced;
        t->cmd = 1;
        t->status = 2;
        dbg.tracer = t;
        traced.tracer = t;
        return t;
    }
};

TEST_F(Trace, EndOfTracedBlockUnbindsThenDebuggerEndReturnsTheTracer) {
    Tracer* t = bound();
    int pooled = tracer_free_count();
    trace_unbind(&traced);
    EXPECT_EQ(traced.tracer, nullptr);
    EXPECT_EQ(t->traced, nullptr);
    EXPECT_EQ(t->status, TRACE_IDLE);
    EXPECT_EQ(t->cmd, TRACE_CMD_RUN);
    EXPECT_EQ(t->reported, 1);
    EXPECT_EQ(t->refcount, 1);
    trace_stop(&dbg);  // unbound: the last reference returns it
    EXPECT_EQ(dbg.tracer, nullptr);
    EXPECT_EQ(tracer_free_count(), pooled + 1);
}

TEST_F(Trace, DebuggerEndsFirstThenTracedSessionEndReturnsTheTracer) {
    Tracer* t = bound();
    int pooled = tracer_free_count();
    trace_stop(&dbg);  // the traced session is stopped: its run is aborted
    EXPECT_EQ(t->cmd, TRACE_CMD_END);
    EXPECT_EQ(t->refcount, 1);
    trace_stop(&traced);
    EXPECT_EQ(traced.tracer, nullptr);
    EXPECT_EQ(tracer_free_count(), pooled + 1);
}

TEST_F(Trace, StatementLockByAddress) {
    alignas(16) char entries[32];
    EXPECT_EQ(stmt_lock_of(entries), stmt_lock_of(entries + 7));
    EXPECT_NE(stmt_lock_of(entries), stmt_lock_of(entries + 8));
}

}  // namespace
