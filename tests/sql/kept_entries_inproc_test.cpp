// The entries a committed delete leaves in a B-tree index for an older
// snapshot, counted in the index itself: they stay while that snapshot is
// active (a later read through the index neither shows nor removes them),
// and the first read through the index after every snapshot sees the delete
// removes them; a commit with no older snapshot removes its entries at once.
#include <gtest/gtest.h>

#include <string>

#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "links/native.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/store.h"
#include "tests/support/inproc_server.h"
#include "tests/support/wire_rows.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"

namespace {

RDBC* login(int port, bool auto_commit = true) {
    return dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, auto_commit,
                    true);
}

// The entries of index name of table KT, over all its lets.
long long entries(const char* name) {
    long long n = -1;
    bool done = on_server([&] {
        Thd* t = curr_thd();
        bind_thd_db(1);
        t->user_id = SYSDBA_ID;
        t->schema_id = 1;
        tx_model->begin_trans(false);
        try {
            Table* tab = open_table(1, "KT", LOCK_IS, -1);
            Index* ix = tab ? get_index(tab, name) : nullptr;
            if (ix) {
                XVector<Tablet> lets;
                pick_btlets(ix, 0, lets, 0);
                n = 0;
                for (int32_t i = 0; i < lets.count; i++) n += btlet_get_irow_num(get_store(lets[i].store));
                lets.clear();
            }
        } catch (LMEx&) {
            clear_thd_error();
        }
        if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
    });
    EXPECT_TRUE(done);
    return n;
}

TEST(KeptEntriesInproc, DeletesLeaveEntriesUntilNoSnapshotNeedsThem) {
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(inproc_boot("sql_kept_", "iscan_ini_cost = -10000;\r\n", &port));
    RDBC* w = login(port);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(wire_run(w, "CREATE TABLE KT (ID INT PRIMARY KEY, B INT)"), 0);
    ASSERT_EQ(wire_run(w, "CREATE INDEX KT_B ON KT (B)"), 0);
    std::string v;
    for (int i = 1; i <= 200; i++) v += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 10) + ")";
    ASSERT_EQ(wire_run(w, "INSERT INTO KT VALUES " + v), 0);
    long long base = entries("KT_B");
    ASSERT_GE(base, 200);  // a let counts its minimum row too

    // No older snapshot: the entries go at the commit.
    ASSERT_EQ(wire_run(w, "DELETE FROM KT WHERE ID <= 10"), 0);
    EXPECT_EQ(entries("KT_B"), base - 10);

    RDBC* old = login(port, false);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(wire_run(old, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), 0);
    EXPECT_EQ(wire_rows(old, "SELECT COUNT(*) FROM KT WHERE B = 3").size(), 1u);
    ASSERT_EQ(wire_run(w, "DELETE FROM KT WHERE ID > 100"), 0);
    EXPECT_EQ(entries("KT_B"), base - 10);
    // Read through the index while the older snapshot needs them: kept.
    EXPECT_EQ(wire_rows(w, "SELECT ID FROM KT WHERE B >= 0").size(), 90u);
    EXPECT_EQ(wire_rows(old, "SELECT ID FROM KT WHERE B >= 0").size(), 190u);
    EXPECT_EQ(entries("KT_B"), base - 10);
    ASSERT_EQ(wire_run(old, "COMMIT"), 0);
    // The first read after it removes the entries of the rows it meets.
    EXPECT_EQ(wire_rows(w, "SELECT ID FROM KT WHERE B >= 0").size(), 90u);
    EXPECT_EQ(entries("KT_B"), base - 110);
    EXPECT_EQ(wire_rows(w, "SELECT ID FROM KT WHERE B >= 0").size(), 90u);
    dl_close(old);
    dl_close(w);
}

}  // namespace
