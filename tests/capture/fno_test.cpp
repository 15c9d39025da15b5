// SYS_MODIFY_LOGS: the file-number rows and the transaction frame of the
// capture catalogue writers, over the real system tables.
#include <gtest/gtest.h>

#include "capture/modi_fno.h"
#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "memory/list.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "tests/transaction/tx_support.h"
#include "tests/transaction/undo_support.h"
#include "transaction/checkpoint.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

namespace {

int rows_of(int db) {
    Table* t = get_sys_table(0, "SYS_MODIFY_LOGS");
    CScan scan(db, t, nullptr, nullptr, false);
    int n = 0;
    if (scan.begin())
        while (scan.next()) n++;
    return n;
}

struct ModifyLogs : testing::Test {
    static void SetUpTestSuite() {
        ud::create(4, 32);
        set_idx_let_ops(&btidx_let_ops);
        init_type_system();
        open_system_tables();
        forcibly_checkpoint(true);
    }
    static void TearDownTestSuite() { ud::close(); }
};

TEST_F(ModifyLogs, NumbersAreCreatedRaisedAndRead) {
    EXPECT_EQ(get_modify_log_max_fn(5, 2), 0);
    EXPECT_EQ(get_modify_log_min_fn(5, 2), 0);
    set_modify_log_max_fn(5, 2, 0);
    EXPECT_EQ(rows_of(5), 1);
    set_modify_log_max_fn(5, 2, 3);
    set_modify_log_max_fn(6, 2, 9);  // another database: its own row
    EXPECT_EQ(get_modify_log_max_fn(5, 2), 3);
    EXPECT_EQ(get_modify_log_min_fn(5, 2), 0);
    EXPECT_EQ(rows_of(5), 1);
    set_modify_log_min_fn(5, 7, 4);  // no row: nothing written
    EXPECT_EQ(rows_of(5), 1);
    set_modify_log_min_fn(5, 2, 1);
    EXPECT_EQ(get_modify_log_min_fn(5, 2), 1);
    List* l = modify_log_rows(2);
    ASSERT_EQ(length(l), 2);
    bool seen5 = false, seen6 = false;
    for (List* c = l; c; c = c->next) {
        if (c->datum.lval == (5ll << 32 | 3)) seen5 = true;
        if (c->datum.lval == (6ll << 32 | 9)) seen6 = true;
    }
    EXPECT_TRUE(seen5 && seen6);
}

TEST_F(ModifyLogs, TheFrameCommitsTheCallersWorkAndRefusesInsideATrigger) {
    tx_model->begin_trans(false);
    set_modify_log_max_fn(8, 0, 0);  // the caller's open work...
    TransCtl* ctl = curr_trans();
    uint64_t before = ctl->l_tid;
    set_modify_log_max_fn(8, 1, 0);  // ...is committed by the next frame
    ctl = curr_trans();
    EXPECT_TRUE(ctl->active);  // the caller goes on in a new transaction
    EXPECT_NE(ctl->l_tid, before);
    tx_model->rollback_trans(ctl);
    EXPECT_EQ(rows_of(8), 2);

    Thd* t = curr_thd();
    t->trig_depth = 1;
    int err = 0;
    try {
        set_modify_log_max_fn(9, 0, 0);
    } catch (const LMEx& e) {
        err = e.idx;
    }
    t->trig_depth = 0;
    EXPECT_EQ(err, ERR_TRIG_NO_DDL);
    EXPECT_EQ(rows_of(9), 0);
}

}  // namespace
