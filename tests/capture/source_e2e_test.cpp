// Registered sources end to end: the server is booted inside this process
// (as its executable does, on a new database of its own, with small
// change-log files) and serves its client port; the statements go over the
// wire through the client library. The registration built-ins are called
// directly on one of the server's task threads (the system package that
// names them is tested in wire_e2e_test.cpp). The change-log files are read with
// the independent reader of dmf_files.h. The process ends without the
// server's shutdown.
#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture/md_scan.h"
#include "capture/modi_log.h"
#include "capture/modi_subs.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "storage/row.h"
#include "transaction/lock_mode.h"
#include "links/native.h"
#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "tests/capture/dmf_files.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/inproc_server.h"
#include "tests/support/test_files.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

int g_port = 0;

// Calls a source built-in as SYSDBA in the SYSTEM database, in a
// transaction committed afterwards; the error index, 0 when none.
int call_source(void (*fn)(SysFuncArgs*, LMVar*), const char* schema, const char* table) {
    int code = -1;
    bool done = on_server([&] {
        Thd* t = curr_thd();
        bind_thd_db(1);
        DBC* saved = t->dbc;
        DBC* d = new_null_dbc(curr_mem());
        d->db_id = 1;
        t->dbc = d;
        t->user_id = SYSDBA_ID;
        t->schema_id = 1;
        LMVar cells[2] = {};
        if (schema) SetData(&cells[0], schema, (uint32_t)strlen(schema));
        if (table) SetData(&cells[1], table, (uint32_t)strlen(table));
        SysFuncArgs args{2, nullptr, cells};
        LMVar result{};
        tx_model->begin_trans(false);
        try {
            fn(&args, &result);
            code = 0;
            tx_model->commit_trans(curr_trans());
        } catch (LMEx& e) {
            code = e.idx;
            clear_thd_error();
            // Ended, not only undone: its locks go with the end.
            if (TransCtl* c = curr_trans()) tx_model->abort_trans(c);
        }
        t->dbc = saved;
        free_null_dbc(d);
    });
    EXPECT_TRUE(done) << "the call did not end within 120 s";
    return code;
}

// Row records (insert 1, update 2, delete 3) and "load meta" items (8, the
// action of CREATE) of a
// partition's first file.
std::vector<dmf::Rec> recs_of(unsigned parti, std::initializer_list<int> actions) {
    std::vector<dmf::Rec> out;
    for (const dmf::Rec& r : dmf::read_file(dmf::data_path(modi_os_dir(), 1, parti, 0)).recs)
        for (int a : actions)
            if (r.action == a) out.push_back(r);
    return out;
}

// Waits (at most 30 s) until ready() holds: the writers write after the
// commit has been acknowledged.
bool wait_until(const std::function<bool()>& ready) {
    for (int i = 0; i < 300; i++) {
        if (ready()) return true;
        usleep(100000);
    }
    return ready();
}

// Row records of table obj in a partition's first file.
int rows_of(unsigned parti, int obj) {
    int n = 0;
    for (const dmf::Rec& r : recs_of(parti, {1, 2, 3})) n += r.obj_id == obj;
    return n;
}

class SourceE2E : public testing::Test {
  protected:
    static bool up;
    static RDBC* dba;

    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(
            inproc_boot("capture_src_", "modify_log_parti_num = 8;\r\nmodify_log_pice_len = 10;\r\n", &g_port));
        dba = dl_login("127.0.0.1", (short)g_port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                       true);
        ASSERT_NE(dba, nullptr);
        up = true;
    }

    void SetUp() override { ASSERT_TRUE(up); }
};
bool SourceE2E::up = false;
RDBC* SourceE2E::dba = nullptr;

// A table registered by itself: its committed rows reach the partition of
// their key hash with its definition before them; a rolled-back row, another
// table's rows and the rows after unregistration never do.
TEST_F(SourceE2E, ARegisteredTablesCommittedChangesReachTheFiles) {
    ASSERT_EQ(run(dba, "CREATE TABLE T(K VARCHAR(10) PRIMARY KEY, V VARCHAR(60))"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE U(K VARCHAR(10) PRIMARY KEY)"), "");
    int obj = atoi(run(dba, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T'").c_str());
    ASSERT_GT(obj, 0);
    ASSERT_EQ(call_source(bldin_create_modify_source, "SYSDBA", "T"), 0);
    EXPECT_EQ(run(dba, "SELECT REG_MODIFY FROM SYS_TABLES WHERE TABLE_NAME = 'T'"), "T");
    ASSERT_EQ(call_source(bldin_create_modify_source, "SYSDBA", "T"), 0);  // a no-op: no second "load meta"

    ASSERT_EQ(run(dba, "INSERT INTO T VALUES('A', 'it''s; DROP TABLE T; --')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO U VALUES('A')"), "");
    ASSERT_EQ(run(dba, "UPDATE T SET V = 'second' WHERE K = 'A'"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES('B', 'other partition')"), "");
    RDBC* s = dl_login("127.0.0.1", (short)g_port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, false,
                       true);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(run(s, "INSERT INTO T VALUES('A2', 'rolled back')"), "");
    ASSERT_EQ(run(s, "ROLLBACK"), "");
    ASSERT_EQ(run(s, "DELETE FROM T WHERE K = 'A'"), "");
    ASSERT_EQ(run(s, "INSERT INTO T VALUES('A', 'again')"), "");
    ASSERT_EQ(run(s, "COMMIT"), "");
    dl_close(s);
    // Each partition has a writer of its own: the definition's record in
    // the other six is waited for as well, not inferred from 1 and 2.
    ASSERT_TRUE(wait_until([&] {
        for (unsigned p = 0; p < 8; p++)
            if (recs_of(p, {8}).empty()) return false;
        return rows_of(1, obj) >= 4 && rows_of(2, obj) >= 1;
    }));

    // The definition went to every partition, once.
    for (unsigned p = 0; p < 8; p++) {
        std::vector<dmf::Rec> meta = recs_of(p, {8});
        ASSERT_EQ(meta.size(), 1u) << p;
        EXPECT_EQ(meta[0].obj_id, obj);
        EXPECT_NE(dmf::text_of(meta[0]).find("load meta"), std::string::npos) << dmf::text_of(meta[0]);
    }
    struct Case {
        int action;
        const char* bytes;  // a value the data part carries
    } want[] = {{1, "it's; DROP TABLE T; --"}, {2, "second"}, {3, "A"}, {1, "again"}};
    std::vector<dmf::Rec> r1 = recs_of(1, {1, 2, 3});  // 'A' hashes to partition 1 of 8
    ASSERT_EQ(r1.size(), 4u);
    for (size_t i = 0; i < r1.size(); i++) {
        EXPECT_EQ(r1[i].action, want[i].action) << i;
        EXPECT_EQ(r1[i].obj_id, obj) << i;
        EXPECT_EQ(r1[i].db_id, 1) << i;
        EXPECT_EQ(r1[i].parti, 1) << i;
        EXPECT_NE(r1[i].data.find(want[i].bytes), std::string::npos) << i;
        EXPECT_NE(r1[i].data.find("SYSDBA.T"), std::string::npos) << i;
    }
    EXPECT_EQ(r1[2].tran_id, r1[3].tran_id);  // the delete and the insert: one transaction
    EXPECT_NE(r1[1].tran_id, r1[2].tran_id);
    std::vector<dmf::Rec> r2 = recs_of(2, {1, 2, 3});  // 'B': partition 2
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_NE(r2[0].data.find("other partition"), std::string::npos);
    size_t rows_before = 0;
    for (unsigned p = 0; p < 8; p++)
        for (const dmf::Rec& r : recs_of(p, {1, 2, 3})) {
            EXPECT_EQ(r.data.find("rolled back"), std::string::npos) << p;
            EXPECT_EQ(r.obj_id, obj) << p;
            rows_before++;
        }

    // Unregistered: later changes are not captured, the files stay. U's
    // row, registered and written after them, shows the writer got past them.
    ASSERT_EQ(call_source(bldin_drop_modify_source, "SYSDBA", "T"), 0);
    EXPECT_EQ(run(dba, "SELECT REG_MODIFY FROM SYS_TABLES WHERE TABLE_NAME = 'T'"), "F");
    ASSERT_EQ(run(dba, "DELETE FROM T"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES('A', 'after')"), "");
    ASSERT_EQ(call_source(bldin_create_modify_source, "SYSDBA", "U"), 0);
    ASSERT_EQ(run(dba, "DELETE FROM U"), "");
    int u = atoi(run(dba, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'U'").c_str());
    ASSERT_TRUE(wait_until([&] { return rows_of(1, u) == 1; }));
    size_t rows_after = 0;
    for (unsigned p = 0; p < 8; p++) rows_after += (size_t)rows_of(p, obj);
    EXPECT_EQ(rows_after, rows_before);
    ASSERT_EQ(call_source(bldin_drop_modify_source, "SYSDBA", "U"), 0);
}

// A registered schema covers its tables, those created later included, and
// sends their DDL texts; unregistering it leaves a table registered by
// itself captured.
TEST_F(SourceE2E, ASchemaCoversItsTablesAndATableKeepsItsOwnRegistration) {
    ASSERT_EQ(run(dba, "CREATE SCHEMA S2"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE S2.OWN(K VARCHAR(10) PRIMARY KEY)"), "");
    ASSERT_EQ(call_source(bldin_create_modify_source, "S2", "OWN"), 0);
    ASSERT_EQ(call_source(bldin_create_modify_source, "S2", "*"), 0);
    ASSERT_EQ(run(dba, "CREATE TABLE S2.LATER(K VARCHAR(10) PRIMARY KEY)"), "");
    int later = atoi(run(dba, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'LATER'").c_str());
    int own = atoi(run(dba, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'OWN'").c_str());
    ASSERT_EQ(run(dba, "INSERT INTO S2.LATER VALUES('A')"), "");
    ASSERT_EQ(call_source(bldin_drop_modify_source, "S2", nullptr), 0);
    ASSERT_EQ(run(dba, "INSERT INTO S2.LATER VALUES('B')"), "");  // no longer captured
    ASSERT_EQ(run(dba, "INSERT INTO S2.OWN VALUES('B')"), "");    // still captured by itself
    // OWN's row was committed last in partition 2.
    ASSERT_TRUE(wait_until([&] { return rows_of(2, own) == 1 && rows_of(1, later) == 1; }));
    EXPECT_EQ(rows_of(2, later), 0);
    // The CREATE TABLE text reached every partition with the quoted schema prefix.
    std::string text;
    EXPECT_TRUE(wait_until([&] {
        for (const dmf::Rec& r : dmf::read_file(dmf::data_path(modi_os_dir(), 1, 3, 0)).recs) {
            if (r.action < 4) continue;
            std::string t = dmf::text_of(r);
            if (t.find("LATER") != std::string::npos) text = t;
        }
        return !text.empty();
    }));
    EXPECT_EQ(text.rfind("SET SCHEMA TO \"S2\";", 0), 0u) << text;
    EXPECT_NE(text.find("CREATE TABLE"), std::string::npos) << text;

    // An ALTER of the table registered by itself names the table's schema
    // (not the schema whose number is the owner's) in every partition.
    ASSERT_EQ(run(dba, "ALTER TABLE S2.OWN ADD C INT"), "");
    std::string alter;
    EXPECT_TRUE(wait_until([&] {
        for (const dmf::Rec& r : dmf::read_file(dmf::data_path(modi_os_dir(), 1, 5, 0)).recs)
            if (r.action == 9 && r.obj_id == own) alter = dmf::text_of(r);
        return !alter.empty();
    }));
    EXPECT_EQ(alter.rfind("SET SCHEMA TO \"S2\";", 0), 0u) << alter;
}

// The keyed scan over a real table with indexes: the index bound longest
// by the leading key columns (none when the first key column leads none),
// CHAR keys compared with case, NULL keys as IS NULL, and update and remove
// of the held row seen afterwards over the wire.
TEST_F(SourceE2E, TheKeyedScanFindsUpdatesAndRemovesItsRow) {
    for (const char* sql : {"CREATE TABLE K(C0 INT, C1 INT, C2 INT, C3 VARCHAR(10), C4 INT)",
                            "CREATE INDEX K_01 ON K(C0, C1)", "CREATE INDEX K_023 ON K(C0, C2, C3)",
                            "INSERT INTO K VALUES(1, 10, 100, 'a', 1)", "INSERT INTO K VALUES(1, 20, 200, 'B', 2)",
                            "INSERT INTO K VALUES(2, 10, 100, 'b', 3)", "INSERT INTO K VALUES(NULL, 5, 5, 'n', 4)"})
        ASSERT_EQ(run(dba, sql), "") << sql;
    int id = atoi(run(dba, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'K'").c_str());
    struct Case {
        const char* what;
        std::vector<int> cols;
        std::vector<const char*> vals;  // null: NULL; digits: INT
        int found_c4;                   // 0: no row
        int key_len;                    // the leading index columns bound
        int second_col;                 // the chosen index's second column, -1 none
    } cases[] = {
        {"two columns of the longer index", {0, 2}, {"1", "200"}, 2, 2, 2},
        {"two columns of the first index", {0, 1}, {"1", "10"}, 1, 2, 1},
        {"a NULL key", {0}, {nullptr}, 4, 1, -1},
        {"text with case", {3}, {"b"}, 3, 0, -1},
        {"text of another case", {3}, {"A"}, 0, 0, -1},
        {"first column leads no index", {1, 0}, {"10", "2"}, 3, 0, -1},
        {"no key: the first row", {}, {}, -1, 0, -1},
        {"nothing matches", {0, 1}, {"9", "9"}, 0, 2, 1},
    };
    bool done = on_server([&] {
        Thd* t = curr_thd();
        bind_thd_db(1);
        t->user_id = SYSDBA_ID;
        t->schema_id = 1;
        tx_model->begin_trans(false);
        try {
            Table* tab = open_table(1, id, LOCK_IX);
            ASSERT_NE(tab, nullptr);
            for (const Case& c : cases) {
                std::vector<LMVar> vals(c.vals.size());
                for (size_t i = 0; i < c.vals.size(); i++) {
                    memset(&vals[i], 0, sizeof vals[i]);
                    if (!c.vals[i]) continue;
                    if (c.cols[i] == 3)
                        SetData(&vals[i], c.vals[i], (uint32_t)strlen(c.vals[i]));
                    else
                        set_i4(&vals[i], atoi(c.vals[i]));
                }
                std::vector<int> cols = c.cols;
                MDScan scan(1, tab, (int)cols.size(), cols.data(), vals.data(), false);
                EXPECT_EQ(scan.key_len, c.key_len) << c.what;
                if (c.second_col >= 0) {
                    ASSERT_NE(scan.index, nullptr) << c.what;
                    EXPECT_EQ(scan.index->keys[1].col_no, c.second_col) << c.what;
                }
                bool found = scan.scan_begin();
                EXPECT_EQ(found, c.found_c4 != 0) << c.what;
                if (found && c.found_c4 > 0) EXPECT_EQ(scan.values[4].value.i4, c.found_c4) << c.what;
                EXPECT_EQ(scan.remove() == 0 || !found, true) << c.what;  // never raises without a row
                if (found) {
                    tx_model->rollback_trans(curr_trans());  // the remove is undone
                    tx_model->begin_trans(false);
                    tab = open_table(1, id, LOCK_IX);
                }
            }
            // A scan not begun holds no row: remove does nothing.
            int c0[1] = {0};
            LMVar v{};
            set_i4(&v, 1);
            MDScan idle(1, tab, 1, c0, &v, true);
            EXPECT_EQ(idle.remove(), 0);
            // The row (1, 200) gets C4 = 22; the row 'b' goes.
            int c02[2] = {0, 2};
            LMVar k[2] = {};
            set_i4(&k[0], 1);
            set_i4(&k[1], 200);
            auto update = [&](MDScan& up, int c2) {
                Record* nw = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * 5));
                nw->col_num = 5;
                for (int i = 0; i < 5; i++) rec_cells(nw)[i] = up.values[i];
                set_i4(&rec_cells(nw)[4], 22);
                rec_cells(nw)[4].flags2 |= 0x02;  // assigned by the update
                set_i4(&rec_cells(nw)[2], c2);
                rec_cells(nw)[2].flags2 |= 0x02;
                up.update(nw);
            };
            {
                // An update, an index key among its columns, is undone with
                // its transaction: the row and its entries as they were.
                MDScan up(1, tab, 2, c02, k, true);
                ASSERT_TRUE(up.scan_begin());
                update(up, 201);
                tx_model->rollback_trans(curr_trans());
                tx_model->begin_trans(false);
                tab = open_table(1, id, LOCK_IX);
            }
            MDScan up(1, tab, 2, c02, k, true);
            ASSERT_TRUE(up.scan_begin());
            EXPECT_EQ(up.values[4].value.i4, 2);
            update(up, 200);
            int c3[1] = {3};
            LMVar b{};
            SetData(&b, "b", 1);
            MDScan del(1, tab, 1, c3, &b, true);
            ASSERT_TRUE(del.scan_begin());
            EXPECT_EQ(del.remove(), 0);
            tx_model->commit_trans(curr_trans());
        } catch (LMEx& e) {
            ADD_FAILURE() << "error " << e.idx << ": " << curr_thd()->err_text;
            clear_thd_error();
            if (TransCtl* c = curr_trans()) tx_model->abort_trans(c);
        }
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM K"), "3");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM K WHERE C4 IN (1, 22, 4)"), "3");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM K WHERE C2 = 200 AND C4 = 22"), "1");
}

}  // namespace

// PURGE RECYCLEBIN in a registered schema reaches the log as one text item
// (action 20): the tables it removes send none of their own.
TEST_F(SourceE2E, ABinWidePurgeSendsItsText) {
    ASSERT_EQ(run(dba, "CREATE SCHEMA S3"), "");
    ASSERT_EQ(call_source(bldin_create_modify_source, "S3", "*"), 0);
    ASSERT_EQ(run(dba, "SET SCHEMA S3"), "");
    ASSERT_EQ(run(dba, "PURGE RECYCLEBIN"), "");
    ASSERT_EQ(run(dba, "SET SCHEMA SYSDBA"), "");
    std::string text;
    EXPECT_TRUE(wait_until([&] {
        for (unsigned p = 1; p <= 8; p++)
            for (const dmf::Rec& r : recs_of(p, {20}))
                if (dmf::text_of(r).find("PURGE RECYCLEBIN") != std::string::npos) text = dmf::text_of(r);
        return !text.empty();
    }));
    EXPECT_EQ(text.rfind("SET SCHEMA TO \"S3\";", 0), 0u) << text;
    ASSERT_EQ(call_source(bldin_drop_modify_source, "S3", nullptr), 0);
}
