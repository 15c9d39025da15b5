// The polling loop over a started change-log service and the real system
// tables: budgets, waits ended by the client, saved stream positions,
// explicit starts, output modes and missing table metadata.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/modi.h"
#include "capture/modi_fno.h"
#include "capture/modi_log.h"
#include "capture/modi_poll.h"
#include "capture/modi_log.h"
#include "catalog/constraint.h"
#include "capture/modi_subs.h"
#include "capture/modi_sync.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "tests/transaction/tx_support.h"
#include "tests/transaction/undo_support.h"
#include "transaction/checkpoint.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

struct Sink : ModiPollSink {
    std::vector<std::string> sql;   // "-" for NULL
    std::vector<bool> data;
    std::vector<std::string> msgs;
    int stops_after = -1;  // client_stop answers true from this call on
    int asked = 0;
    std::vector<ModiRecHead> heads;
    std::vector<std::string> bytes;  // the DATA sent, "" when none
    std::vector<uint32_t> fnos;
    void row(const ModiPollRow& r) override {
        sql.push_back(r.with_sql && r.sql ? r.sql : "-");
        data.push_back(r.with_data);
        heads.push_back(r.item->h);
        bytes.push_back(r.with_data ? std::string((const char*)const_cast<ModiData*>(r.item)->dat(), r.item->h.dat_len)
                                    : "");
        fnos.push_back(r.fno);
    }
    void message(const char* t) override { msgs.push_back(t); }
    bool client_stop() override { return stops_after >= 0 && ++asked > stops_after; }
};

int poll_err(const ModiPollArgs& a, Sink& s) {
    try {
        modi_poll(a, &s);
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

void put_user(int32_t id, const char* name) {
    Table* t = get_sys_table(0, "SYS_USERS");
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "USER_NAME", name);
    set_field_bool(r, t, "IS_ROLE", 0);
    static const char digest[16] = {1, 2, 3};
    set_field_data(r, t, "PASSWORD", digest, 16);
    insert_cata_row(t, r);
}

TType t_int{0, "INTEGER", 0, TYPE_I4, 4, 0};

struct Poll : testing::Test {
    static void SetUpTestSuite() {
        ud::create(4, 32);
        set_idx_let_ops(&btidx_let_ops);
        init_type_system();
        open_system_tables();
        forcibly_checkpoint(true);
        tx_model->begin_trans(false);
        Table* t = get_sys_table(0, "SYS_DATABASES");
        Record* r = new_record(t);
        set_field_i4(r, t, "DB_ID", 1);
        set_field_i4(r, t, "MAX_OBJ_ID", 0x100000);
        set_field_str(r, t, "DB_NAME", "SYSTEM");
        insert_cata_row(t, r);
        put_user(50, "ALICE");
        put_user(51, "BOB");
        tx_model->commit_trans(curr_trans());
        if (!clu_nodes) load_cluster_setups(nullptr);
        init_msg_buffs();
        init_trans_proxy(64, 2);
        init_modi_sender();
        modify_log_parti_num = 2;
        modi_single_node_boot();
        open_modify_logs();
        Thd* th = curr_thd();
        th->db_id = 1;
        th->user_id = 50;
        LMVar cells[2] = {};
        SetData(&cells[0], "SUB", 3);
        SetData(&cells[1], "ALICE", 5);
        SysFuncArgs args{2, nullptr, cells};
        tx_model->begin_trans(false);
        bldin_create_subscriber(&args, nullptr);
        th->user_id = 51;  // BOB's own subscriber of the same name
        SetData(&cells[1], "BOB", 3);
        bldin_create_subscriber(&args, nullptr);
        th->user_id = 50;
        tx_model->commit_trans(curr_trans());
        init_auth_mgr(64, 16, 64, 4);
        cache_add_auth(1, 50, 0, 0, AUTH_DBA);  // ALICE reads every table's rows
        // Three text items in both partitions, then a row item of a table
        // whose metadata is not in the log, in partition 1.
        for (const char* text : {"DROP A", "DROP B", "DROP C"}) {
            tx_model->begin_trans(false);
            modi_send_ddl(10, 1, 0, 0, 7, text, nullptr, true);
            tx_model->commit_trans(curr_trans());
        }
        static Field f[1];
        static int32_t key[1] = {0};
        static Table tab;
        f[0].name = (char*)"ID";
        f[0].type = &t_int;
        tab.head.name = (char*)"T";
        tab.head.db_id = 1;
        tab.head.obj_id = 900;
        tab.field_num = 1;
        tab.fields = f;
        tab.modify_key_num = 1;
        tab.modify_key = key;
        struct {
            Record rec;
            LMVar v[1];
        } row{};
        row.rec.col_num = 1;
        static int32_t one = 1;  // key byte 0x01 first: hashes to partition 1 of 2
        row.v[0].flags = VAR_NOT_NULL | VAR_OUT_LINE;
        row.v[0].len = 4;
        row.v[0].value.ptr = &one;
        tx_model->begin_trans(false);
        ROWID rid{};
        modi_send_insert(&tab, rid, &row.rec);
        tx_model->commit_trans(curr_trans());
        ASSERT_TRUE(tx::wait_for([] {
            ModiPollArgs a;
            a.subscriber = "SUB";
            a.parti = 1;
            a.budget = 1 << 30;
            a.mode = 2;
            Sink s;
            modi_poll(a, &s);
            return s.sql.size() == 4;
        }));
        // Each partition has a writer of its own: the three statements of
        // partition 0 are on disk too before any case reads them.
        ASSERT_TRUE(tx::wait_for([] {
            ModiPollArgs a;
            a.subscriber = "SUB";
            a.parti = 0;
            a.budget = 1 << 30;
            a.mode = 2;
            Sink s;
            modi_poll(a, &s);
            return s.sql.size() == 3;
        }));
    }
    static void TearDownTestSuite() { ud::close(); }
};

TEST_F(Poll, BudgetsModesAndSavedPositions) {
    struct Case {
        const char* what;
        int64_t budget;
        int32_t mode;
        size_t rows;
    } cases[] = {
        {"budget 1: one record", 1, 0, 1},
        {"negative budget: none", -1, 0, 0},
        {"to the end without waiting", 1 << 30, 0, 3},
        {"mode 2 needs no metadata", 1 << 30, 2, 3},
    };
    for (const Case& c : cases) {
        ModiPollArgs a;
        a.subscriber = "SUB";
        a.budget = c.budget;
        a.mode = c.mode;
        Sink s;
        EXPECT_EQ(poll_err(a, s), 0) << c.what;
        EXPECT_EQ(s.sql.size(), c.rows) << c.what;
        if (c.mode == 2 && !s.sql.empty()) EXPECT_EQ(s.sql[0], "-");
        if (c.mode == 0 && !s.sql.empty()) EXPECT_EQ(s.sql[0], "DROP A");
    }
    // Saved: the next call without a start continues behind the last record.
    ModiPollArgs a;
    a.subscriber = "SUB";
    a.budget = 1;
    a.save = true;
    Sink s1, s2;
    modi_poll(a, &s1);
    a.budget = 1 << 30;
    modi_poll(a, &s2);
    EXPECT_EQ(s2.sql, (std::vector<std::string>{"DROP B", "DROP C"}));
    long long off = 0;
    EXPECT_EQ(get_stream_pos(get_subscriber_id("SUB"), 0, off), 0);
    EXPECT_GT(off, 0);
    // An explicit start at a record, inside one, and in a missing file.
    a.save = false;
    a.start_fno = 0;
    a.start_off = 0;
    Sink s3;
    EXPECT_EQ(poll_err(a, s3), 0);
    EXPECT_EQ(s3.sql.size(), 3u);
    a.start_off = 10;
    EXPECT_EQ(poll_err(a, s3), 702);
    a.start_fno = 7;
    a.start_off = 0;
    EXPECT_EQ(poll_err(a, s3), ERR_OPEN_FILE);
}

TEST_F(Poll, MissingMetadataAndRefusals) {
    int32_t saved = ignore_when_meta_err;
    struct Case {
        int32_t level;
        int err;
        size_t rows;
        const char* last;  // SQL of the row item
    } cases[] = {{2, 0, 3, "DROP C"}, {1, 0, 4, "-"}, {0, 1177, 3, nullptr}};
    for (const Case& c : cases) {
        ignore_when_meta_err = c.level;
        ModiPollArgs a;
        a.subscriber = "SUB";
        a.parti = 1;
        a.budget = 1 << 30;
        Sink s;
        EXPECT_EQ(poll_err(a, s), c.err) << c.level;
        EXPECT_EQ(s.sql.size(), c.rows) << c.level;
        if (c.last && !s.sql.empty()) EXPECT_EQ(s.sql.back(), c.last) << c.level;
        if (c.level != 0) {
            ASSERT_EQ(s.msgs.size(), 1u);
            EXPECT_NE(s.msgs[0].find("table meta info not found,tabid=900"), std::string::npos);
        }
    }
    ignore_when_meta_err = saved;
    ModiPollArgs a;
    a.subscriber = "NOBODY";
    Sink s;
    EXPECT_EQ(poll_err(a, s), 1164);
    a.subscriber = "SUB";
    a.condition = nullptr;
    Thd* t = curr_thd();
    t->trig_depth = 1;
    EXPECT_EQ(poll_err(a, s), ERR_TRIG_NO_DDL);
    t->trig_depth = 0;
}

TEST_F(Poll, TheConditionIsOneBooleanExpressionOverTheHeader) {
    struct Case {
        const char* cond;
        int32_t parti;
        int err;
        size_t rows;
    } cases[] = {
        {"ACTION=10 AND OBJ_ID=7", 0, 0, 3},
        {"ACTION=1", 0, 0, 0},
        {"ACTION=1 AND OBJ_ID=900", 1, 0, 0},  // passes, then dropped: no metadata (level 2)
        {"FPOS > 0", 0, 0, 2},
        {"ACTION", 0, ERR_MUST_BOOL, 0},
        {"ACTION=10; DROP TABLE T", 0, ERR_MUST_BOOL, 0},  // not one expression
        {"ACTION IN (SELECT 10 FROM DUAL)", 0, -1, 0},
    };
    for (const Case& c : cases) {
        ModiPollArgs a;
        a.subscriber = "SUB";
        a.parti = c.parti;
        a.budget = 1 << 30;
        a.start_fno = 0;  // from the start, whatever position was saved
        a.start_off = 0;
        a.condition = c.cond;
        Sink s;
        int err = poll_err(a, s);
        if (c.err < 0)
            EXPECT_NE(err, 0) << c.cond;
        else
            EXPECT_EQ(err, c.err) << c.cond;
        EXPECT_EQ(s.sql.size(), c.rows) << c.cond;
    }
}

TEST_F(Poll, RowsOfTablesTheUserMayNotReadAreSkipped) {
    Thd* t = curr_thd();
    t->user_id = 51;
    ModiPollArgs a;
    a.subscriber = "SUB";
    a.parti = 1;
    a.budget = 1 << 30;
    a.mode = 2;
    Sink s;
    EXPECT_EQ(poll_err(a, s), 0);
    t->user_id = 50;
    EXPECT_EQ(s.sql.size(), 3u);  // the three DDL texts, not the row of table 900
}

TEST_F(Poll, AWaitAtTheEndIsEndedByTheClient) {
    ModiPollArgs a;
    a.subscriber = "SUB";
    a.start_fno = 0;
    a.start_off = 0;  // budget 0: waits at the end for new changes
    Sink s;
    s.stops_after = 2;  // the client sends "." while the poll waits
    EXPECT_EQ(poll_err(a, s), 0);
    EXPECT_EQ(s.sql.size(), 3u);
    EXPECT_EQ(s.asked, 3);
}

// A large object written apart from its item (pipe operation 59) follows
// the item's row as a row of its own: the record's header values and its
// bytes, no SQL. A reference that does not match its record is refused.
TEST_F(Poll, LargeObjectsWrittenApartFollowTheirItem) {
    const std::string lob = "large object bytes";
    uint32_t fno = 0;
    uint64_t pos = 0;
    ModiLog* log = modi_blob_log((uint16_t)my_node_id, 1, 1, 1, (uint32_t)lob.size());
    modi_write_blob(log, (uint16_t)my_node_id, 77, 1, 1, 900, (const uint8_t*)lob.data(), (uint32_t)lob.size(),
                    &fno, &pos);
    auto put_item = [&](int32_t len) {
        ModiData* d = (ModiData*)mc_alloc0(modi_mem, (uint32_t)sizeof(ModiData) + 4 + 16);
        d->h.tran_id = 77;
        d->h.action = 10;
        d->h.parti_no = 1;
        d->h.db_id = 1;
        d->h.obj_id = 900;
        d->h.commit_time = 1;
        d->h.lob_num = 1;
        d->h.dat_len = 4 + 16;
        int32_t f = (int32_t)fno;
        int64_t at = (int64_t)pos;
        memcpy(d->dat() + 4, &len, 4);
        memcpy(d->dat() + 8, &f, 4);
        memcpy(d->dat() + 12, &at, 8);
        modi_log_write_item(d);
    };
    put_item((int32_t)lob.size());
    ModiPollArgs a;
    a.subscriber = "SUB";
    a.parti = 1;
    a.start_fno = 0;
    a.start_off = 0;
    a.budget = 1 << 30;
    a.mode = 2;
    Sink s;
    ASSERT_TRUE(tx::wait_for([&] {
        s = Sink();
        // 4 earlier, the LOB's record where it stands in the file, the
        // item, the LOB's row after it.
        return poll_err(a, s) == 0 && s.sql.size() == 7;
    })) << s.sql.size();
    const ModiRecHead& item = s.heads[5];
    EXPECT_EQ(item.action, 10);
    EXPECT_EQ(item.lob_num, 1);
    const ModiRecHead& l = s.heads[6];
    EXPECT_EQ(l.tran_id, 77u);
    EXPECT_EQ(l.action, 1);
    EXPECT_EQ(l.obj_id, 900);
    EXPECT_EQ(l.lob_num, 1);
    EXPECT_EQ(l.fpos, pos);
    EXPECT_EQ(l.dat_len, (int32_t)lob.size());
    EXPECT_EQ(s.fnos[6], fno);
    EXPECT_EQ(s.bytes[6], lob);
    EXPECT_EQ(s.sql[6], "-");

    put_item((int32_t)lob.size() - 1);  // the record holds one byte more
    ASSERT_TRUE(tx::wait_for([&] {
        s = Sink();
        return poll_err(a, s) == 1177;
    }));
}

}  // namespace
