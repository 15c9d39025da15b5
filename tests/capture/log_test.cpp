// The change receiver and the change-log files on one node with the capture
// service started: committed items reach every partition's file as records,
// rolled-back work never does, files switch at the piece length, a torn tail
// is cut at open, and a failing write stops the partition loudly. The files
// are read back with the independent reader of dmf_files.h.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "capture/modi.h"
#include "capture/modi_fno.h"
#include "capture/modi_log.h"
#include "capture/modi_read.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "tests/capture/dmf_files.h"
#include "tests/transaction/tx_support.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "catalog/cscan.h"
#include <sys/stat.h>
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string dir() { return modi_os_dir(); }

// Waits (bounded) until the data file holds n records.
dmf::File wait_recs(int db, unsigned parti, unsigned fno, size_t n) {
    dmf::File f;
    tx::wait_for([&] {
        f = dmf::read_file(dmf::data_path(dir(), db, parti, fno));
        return f.recs.size() >= n;
    });
    return f;
}

uint64_t ddl_commit(int db, int action, const char* text) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    modi_send_ddl(action, db, 0, 0, 40, text, nullptr, true);
    uint64_t tid = ctl->l_tid;
    tx_model->commit_trans(ctl);
    return tid;
}

TType t_int{0, "INTEGER", 0, 4, 4, 0}, t_char{0, "CHAR", 0, 30, -1, 0};

struct Cells {
    Record rec;
    LMVar v[2];
};

void set_bytes(LMVar* v, const void* p, uint32_t n) {
    memset(v, 0, sizeof *v);
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    v->len = n;
    v->value.ptr = (void*)p;
}

struct CaptureLog : ::testing::Test {
    static void SetUpTestSuite() {
        tx::setup();
        if (!clu_nodes) load_cluster_setups(nullptr);
        init_catalog_cache(1024);
        init_msg_buffs();
        init_trans_proxy(64, 2);
        init_modi_sender();
        modify_log_parti_num = 8;
        modify_log_pice_len = 10;
        modi_single_node_boot();
        open_modify_logs();
    }
    static void TearDownTestSuite() { tx::teardown(); }
    Field fields[2];
    int32_t key[1] = {1};
    Table table;
    void SetUp() override {
        memset(&table, 0, sizeof table);
        memset(fields, 0, sizeof fields);
        fields[0].name = (char*)"ID";
        fields[0].type = &t_int;
        fields[1].name = (char*)"K";
        fields[1].type = &t_char;
        fields[1].varying = 1;
        table.head.name = (char*)"T";
        table.head.db_id = 20;
        table.head.obj_id = 500;
        table.field_num = 2;
        table.fields = fields;
        table.modify_key_num = 1;  // a modify key given by hand
        table.modify_key = key;
    }
};

TEST_F(CaptureLog, TextItemIsWrittenToEveryPartitionAtCommit) {
    uint64_t tid = ddl_commit(3, 10, "DROP TABLE \"T\"");
    for (unsigned p = 0; p < 8; p++) {
        dmf::File f = wait_recs(3, p, 0, 1);
        ASSERT_EQ(f.recs.size(), 1u) << p;
        const dmf::Rec& r = f.recs[0];
        EXPECT_EQ(r.tran_id, tid);
        EXPECT_EQ(r.action, 10);
        EXPECT_EQ(r.parti, (int)p);
        EXPECT_EQ(r.src_nid, 1);
        EXPECT_EQ(r.db_id, 3);
        EXPECT_EQ(r.obj_id, 40);
        EXPECT_EQ(r.fno, 0);
        EXPECT_EQ(r.fpos, 0u);
        EXPECT_EQ(r.rsv0, 0u);
        EXPECT_EQ(dmf::text_of(r), "DROP TABLE \"T\"");
        EXPECT_FALSE(f.ended);  // a file being written has no marker
        EXPECT_EQ(f.mode, 0660u);
    }
}

TEST_F(CaptureLog, RowItemsGoToTheirKeyPartitionAndUndoneWorkIsNeverWritten) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    Cells c{};
    c.rec.col_num = 2;
    int32_t id = 1;
    ROWID rid{{1, 0}};
    struct Case {
        const char* key;
        int parti;
    } cases[] = {{"A", 1}, {"\xff", 7}, {nullptr, 0}};
    set_bytes(&c.v[0], &id, 4);
    for (const Case& k : cases) {
        if (k.key)
            set_bytes(&c.v[1], k.key, 1);
        else
            memset(&c.v[1], 0, sizeof c.v[1]);  // NULL key: partition 0
        modi_send_insert(&table, rid, &c.rec);
    }
    // A statement undone and a savepoint undone: their rows never reach a file.
    uint32_t cid = ctl->curr_cid;
    ctl->curr_cid = cid + 50;
    static const char b = 'B';
    set_bytes(&c.v[1], &b, 1);
    modi_send_insert(&table, rid, &c.rec);
    send_modify_ctls(ctl, MODI_CTL_CMD, (int)cid + 50);
    ctl->curr_cid = cid;
    int32_t sp = ctl->savepoint_level;
    ctl->savepoint_level = sp + 1;
    modi_send_insert(&table, rid, &c.rec);
    send_modify_ctls(ctl, MODI_CTL_TO_SAVEPOINT, sp + 1);
    ctl->savepoint_level = sp;
    uint64_t tid = ctl->l_tid;
    tx_model->commit_trans(ctl);

    // A rolled-back transaction writes nothing.
    tx_model->begin_trans(false);
    set_bytes(&c.v[1], "A", 1);
    modi_send_insert(&table, rid, &c.rec);
    tx_model->rollback_trans(curr_trans());
    ddl_commit(20, 10, "DROP VIEW V");  // a later record in every partition

    for (const Case& k : cases) {
        dmf::File f = wait_recs(20, (unsigned)k.parti, 0, 2);
        ASSERT_EQ(f.recs.size(), 2u) << k.parti;
        EXPECT_EQ(f.recs[0].action, 1);
        EXPECT_EQ(f.recs[0].tran_id, tid);
        EXPECT_EQ(f.recs[0].parti, k.parti);
        EXPECT_EQ(f.recs[0].obj_id, 500);
        EXPECT_EQ(f.recs[1].action, 10);
        EXPECT_EQ(f.recs[1].fpos, 60u + (uint64_t)f.recs[0].dat_len);
    }
    dmf::File b_parti = wait_recs(20, 2, 0, 1);  // 'B' hashes to partition 2 of 8
    ASSERT_EQ(b_parti.recs.size(), 1u);
    EXPECT_EQ(b_parti.recs[0].action, 10);
}

TEST_F(CaptureLog, OneTransactionsItemsAreContiguous) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    for (int i = 0; i < 3; i++) modi_send_ddl(9, 21, 0, 0, 41 + i, "ALTER X", nullptr, true);
    uint64_t tid = ctl->l_tid;
    tx_model->commit_trans(ctl);
    ddl_commit(21, 10, "DROP Y");
    dmf::File f = wait_recs(21, 5, 0, 4);
    ASSERT_EQ(f.recs.size(), 4u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(f.recs[i].tran_id, tid);
        EXPECT_EQ(f.recs[i].obj_id, 41 + i);
    }
    // Alter items are metadata: the meta file holds byte copies of them.
    dmf::File m = dmf::read_file(dmf::meta_path(dir(), 21, 5));
    ASSERT_EQ(m.recs.size(), 3u);
    EXPECT_EQ(m.recs[2].fpos, f.recs[2].fpos);
    EXPECT_EQ(m.recs[2].data, f.recs[2].data);
}

TEST_F(CaptureLog, FileSwitchesAtThePieceLengthAndOnASwitchItem) {
    int64_t saved = modi_pice_len;
    modi_pice_len = 200;
    ddl_commit(22, 10, std::string(100, 'a').c_str());  // 0..174
    ddl_commit(22, 10, std::string(100, 'b').c_str());  // crosses 200: marker follows
    ddl_commit(22, 10, "c");
    wait_recs(22, 0, 1, 1);
    modi_pice_len = saved;
    ddl_commit(22, 18, "SWITCH");
    ddl_commit(22, 10, "d");
    dmf::File f2 = wait_recs(22, 0, 2, 1);
    dmf::File f0 = dmf::read_file(dmf::data_path(dir(), 22, 0, 0));
    dmf::File f1 = dmf::read_file(dmf::data_path(dir(), 22, 0, 1));
    ASSERT_EQ(f0.recs.size(), 2u);
    EXPECT_TRUE(f0.ended);
    EXPECT_EQ(f0.marker.dat_len, 0);
    EXPECT_EQ(f0.after_marker, 0u);
    EXPECT_EQ(dmf::text_of(f0.recs[1]), std::string(100, 'b'));
    ASSERT_EQ(f1.recs.size(), 2u);
    EXPECT_EQ(f1.recs[0].fno, 1);
    EXPECT_EQ(f1.recs[0].fpos, 0u);
    EXPECT_EQ(f1.recs[1].action, 18);  // the switch item is its file's last record
    EXPECT_TRUE(f1.ended);
    ASSERT_EQ(f2.recs.size(), 1u);
    EXPECT_EQ(f2.recs[0].fno, 2);
    EXPECT_EQ(dmf::text_of(f2.recs[0]), "d");
}

// A data file written by hand: one whole record, then what a crash leaves.
void write_raw(const std::string& path, const std::string& bytes) {
    std::string d = path.substr(0, path.rfind('/'));
    std::string mk = "mkdir -p " + d;
    ASSERT_EQ(system(mk.c_str()), 0);
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o << bytes;
}

std::string raw_rec(uint64_t fpos, int32_t fno, const std::string& data, uint8_t action = 10) {
    std::string h(60, '\0');
    h[8] = (char)action;
    memcpy(&h[32], &fno, 4);
    memcpy(&h[40], &fpos, 8);
    int32_t n = (int32_t)data.size();
    memcpy(&h[56], &n, 4);
    return h + data;
}

TEST_F(CaptureLog, ATornTailIsCutAtOpen) {
    std::string whole = raw_rec(0, 0, "abcd");
    std::string bad_len = raw_rec(64, 0, "xyz").substr(0, 62);             // header cut short
    std::string past_end = raw_rec(64, 0, std::string(50, 'q')).substr(0, 80);  // DAT_LEN past the end
    std::string wrong_pos = raw_rec(999, 0, "zz");                          // FPOS not its place
    struct Case {
        int db;
        std::string tail;
    } cases[] = {{30, bad_len}, {31, past_end}, {32, wrong_pos}, {33, ""}};
    for (const Case& c : cases) {
        std::string path = dmf::data_path(dir(), c.db, 0, 0);
        write_raw(path, whole + c.tail);
        ModiLog* l = get_modify_log(c.db, 0);
        EXPECT_EQ(l->offset, 64) << c.db;
        dmf::File f = dmf::read_file(path);
        EXPECT_EQ(f.size, 64u) << c.db;
        EXPECT_EQ(f.torn, 0u);
        ddl_commit(c.db, 10, "next");  // continues behind the whole record
        f = wait_recs(c.db, 0, 0, 2);
        ASSERT_EQ(f.recs.size(), 2u) << c.db;
        EXPECT_EQ(f.recs[1].fpos, 64u);
    }
    std::string ev = slurp("./LMLOG/EVENT.LOG");
    EXPECT_NE(ev.find("torn last record"), std::string::npos);
}

TEST_F(CaptureLog, AClosedLastFileMovesOnToTheNextNumber) {
    std::string path = dmf::data_path(dir(), 34, 0, 0);
    std::string marker(60, '\0');
    marker[8] = (char)127;
    write_raw(path, raw_rec(0, 0, "abcd") + marker);
    ModiLog* l = get_modify_log(34, 0);
    EXPECT_EQ(l->file_no, 1u);
    EXPECT_EQ(l->offset, 0);
    EXPECT_EQ(dmf::read_file(path).size, 124u);  // the closed file is left as it was
}

int fail_calls;
ssize_t failing_pwrite(int, const void*, size_t, off_t) {
    fail_calls++;
    errno = ENOSPC;
    return -1;
}

TEST_F(CaptureLog, AFailedWriteStopsThePartitionLoudly) {
    ddl_commit(35, 10, "first");
    wait_recs(35, 0, 0, 1);
    for (unsigned p = 0; p < 8; p++) wait_recs(35, p, 0, 1);
    modi_pwrite = failing_pwrite;
    fail_calls = 0;
    ddl_commit(35, 10, "lost");
    const char* file = nullptr;
    int err = 0;
    EXPECT_TRUE(tx::wait_for([&] { return modi_parti_failed(0, &file, &err); }));
    // The item goes to every partition: each writer fails on its own thread.
    // All must have stopped before the write is put back and the partitions
    // are opened again below, or a writer still failing would stop its
    // partition after that and the later tests would find it stopped.
    EXPECT_TRUE(tx::wait_for([&] {
        for (unsigned p = 0; p < 8; p++)
            if (!modi_parti_failed(p, nullptr, nullptr)) return false;
        return true;
    }));
    EXPECT_EQ(err, ENOSPC);
    EXPECT_NE(std::string(file).find("DB_00000000_00000000.DMF"), std::string::npos);
    EXPECT_GE(fail_calls, 2);  // tried once more
    modi_pwrite = [](int fd, const void* b, size_t n, off_t pos) { return pwrite(fd, b, n, pos); };
    // The file keeps its whole records only; FLUSH_MODIFY_LOG says FALSE.
    dmf::File f = dmf::read_file(dmf::data_path(dir(), 35, 0, 0));
    EXPECT_EQ(f.recs.size(), 1u);
    EXPECT_EQ(f.torn, 0u);
    LMVar r{};
    flush_modify_log(nullptr, &r);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(r.value.u8, 0);
    std::string ev = slurp("./LMLOG/EVENT.LOG");
    EXPECT_NE(ev.find("DB_00000000_00000000.DMF failed (errno 28)"), std::string::npos);
    ModiReader rd(35, 0, 0, 0);  // a poll of the partition fails instead of waiting for ever
    EXPECT_THROW(rd.read_item(true), LMEx);
    for (unsigned p = 0; p < 8; p++) modi_partis[p].failed = false;  // later tests write again
}

TEST_F(CaptureLog, MetadataLookupFindsTheTableWrittenBefore) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    table.head.db_id = 36;
    table.head.obj_id = 777;
    modi_send_ddl(8, 36, 0, 0, 777, "CREATE TABLE T(ID INT, K VARCHAR)", &table, true);
    tx_model->commit_trans(ctl);
    dmf::File f = wait_recs(36, 3, 0, 1);
    ASSERT_EQ(f.recs.size(), 1u);
    ModiRecHead row{};
    row.obj_id = 777;
    row.db_id = 36;
    row.parti_no = 3;
    row.fno = 0;
    row.fpos = f.recs[0].fpos + 60 + (uint64_t)f.recs[0].dat_len;
    ModiMeta* m = nullptr;
    tx::wait_for([&] { return (m = cache_get_ddl_modi_log(&row)) != nullptr; });  // added after the meta copy
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->name, "T");
    ASSERT_EQ(m->col_num, 2);
    EXPECT_STREQ(m->col_names[1], "K");
    row.fpos = 0;
    row.fno = -1;  // a row written before the table's metadata record
    EXPECT_EQ(cache_get_ddl_modi_log(&row), nullptr);
}

TEST_F(CaptureLog, SuppressedSessionsSendOnlyTableMetadata) {
    Thd* t = curr_thd();
    int32_t saved = trigger_modify_log_level;
    trigger_modify_log_level = 0;
    t->trig_depth = 1;
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    Cells c{};
    c.rec.col_num = 2;
    ROWID rid{};
    modi_send_insert(&table, rid, &c.rec);
    modi_send_ddl(10, 20, 0, 0, 1, "DROP VIEW W", nullptr, true);  // not sent
    EXPECT_EQ(ctl->modify_stubs, nullptr);
    table.head.db_id = 37;
    modi_send_ddl(9, 37, 0, 0, 500, "ALTER TABLE T ADD C INT", &table, true);
    t->trig_depth = 0;
    trigger_modify_log_level = saved;
    tx_model->commit_trans(ctl);
    dmf::File f = wait_recs(37, 0, 0, 1);
    ASSERT_EQ(f.recs.size(), 1u);
    EXPECT_EQ(dmf::text_of(f.recs[0]), "load meta");
}

// ---- the reader ----------------------------------------------------------------

TEST_F(CaptureLog, TheReaderFollowsTheWriterAcrossFiles) {
    int64_t saved = modi_pice_len;
    modi_pice_len = 150;
    for (const char* t : {"one", "two", "three"}) ddl_commit(50, 10, t);  // the second fills file 0
    wait_recs(50, 0, 1, 1);
    modi_pice_len = saved;
    ModiReader rd(50, 0, 0, 0);
    ASSERT_GE(rd.fd, 0);
    std::vector<std::string> got;
    while (ModiData* d = rd.read_item(false)) {
        dmf::Rec r;
        r.data.assign((const char*)d->dat(), (size_t)d->h.dat_len);
        got.push_back(dmf::text_of(r));
        mc_free(d);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(rd.file_no, 1u);
    int64_t end = rd.pos;
    EXPECT_EQ(rd.read_item(false), nullptr);  // at the end: nothing, the position kept
    EXPECT_EQ(rd.pos, end);
    ddl_commit(50, 10, "four");
    wait_recs(50, 0, 1, 2);
    ModiData* d = rd.read_item(true);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->h.fpos, (uint64_t)end);
    mc_free(d);
}

TEST_F(CaptureLog, TheReaderStepsOverSkipRecordsAndRefusesAMisplacedStart) {
    std::string marker(60, '\0');
    marker[8] = (char)127;
    write_raw(dmf::data_path(dir(), 51, 0, 0), raw_rec(0, 0, "zz", 4) + marker);
    write_raw(dmf::data_path(dir(), 51, 0, 1), raw_rec(0, 1, "abc") + raw_rec(63, 1, "de"));
    ModiReader rd(51, 0, 0, 0);
    ModiData* d = rd.read_item(false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->h.fno, 1);
    EXPECT_EQ(d->h.dat_len, 3);
    mc_free(d);
    ModiReader mid(51, 0, 1, 10);  // inside the first record
    EXPECT_THROW(mid.read_item(false), LMEx);
}

TEST_F(CaptureLog, AWaitAtTheEndIsEndedByTheClientCheck) {
    write_raw(dmf::data_path(dir(), 52, 0, 0), raw_rec(0, 0, "abc"));
    ModiReader rd(52, 0, 0, 63);
    int calls = 0;
    rd.wait_arg = &calls;
    rd.on_wait = [](void* arg, int waited) {
        int* n = (int*)arg;
        ++*n;
        return waited < 5;  // the client went away
    };
    EXPECT_EQ(rd.read_item(true), nullptr);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(rd.pos, 63);
}

// ---- the send pause ------------------------------------------------------------

TEST_F(CaptureLog, APauseHoldsTheSendersUntilTheJoiningNodeResumes) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    modi_send_ddl(10, 60, 0, 0, 1, "DROP A", nullptr, true);  // a sender before the pause
    pause_modi_send(2);
    EXPECT_TRUE(modi_send_lock_busy());
    std::atomic<bool> sent{false};
    tx::Worker w;
    w.start([&] {
        tx_model->begin_trans(false);
        modi_send_ddl(10, 60, 0, 0, 2, "DROP B", nullptr, true);  // waits for the resume
        sent = true;
        tx_model->commit_trans(curr_trans());
    });
    usleep(100000);
    EXPECT_FALSE(sent);
    resume_modi_send(3);  // not the pausing node: the lock stays
    EXPECT_TRUE(modi_send_lock_busy());
    resume_modi_send(2);
    EXPECT_EQ(w.join(), 0);
    EXPECT_TRUE(sent);
    EXPECT_EQ(modi_pausing_node, 0);
    bool has2 = false;
    for (RStub* s = (RStub*)ctl->modify_stubs; s; s = s->next) has2 |= s->node == 2;
    EXPECT_TRUE(has2);  // the joining node gets the open transaction's controls
    tx_model->commit_trans(ctl);
    std::string tr = slurp("./LMLOG/TRACE.LOG");
    EXPECT_NE(tr.find("ignore free wlock, free node 3 not match request node 2"), std::string::npos);
    EXPECT_NE(tr.find("free node 2  wlock of modify send success"), std::string::npos);

    // A pausing node that is not alive has its lock released.
    pause_modi_send(5);
    check_unlock_wlock();
    EXPECT_FALSE(modi_send_lock_busy());
    EXPECT_NE(slurp("./LMLOG/TRACE.LOG").find("node 5 exception,free wlock of modify send"), std::string::npos);
    EXPECT_FALSE(have_gnode_be_joining());
    modi_srv_tab[0].active = 0;
    EXPECT_TRUE(have_gnode_be_joining());
    modi_srv_tab[0].active = 1;
}

TEST_F(CaptureLog, ALobOverTheLimitIsNullInTheFileAndSaidInTheEventLog) {
    static TType t_clob{0, "CLOB", 0, 32, -1, 1};
    fields[1].name = (char*)"DOC";
    fields[1].type = &t_clob;
    key[0] = 0;
    table.head.db_id = 61;
    table.head.name = (char*)"BIG";
    int32_t saved = max_allow_lob_len;
    max_allow_lob_len = 1;
    std::string big(1048576, 'b');
    Cells c{};
    c.rec.col_num = 2;
    int32_t id = 1;
    set_bytes(&c.v[0], &id, 4);
    set_bytes(&c.v[1], big.data(), (uint32_t)big.size());
    tx_model->begin_trans(false);
    ROWID rid{};
    modi_send_insert(&table, rid, &c.rec);
    modi_send_insert(&table, rid, &c.rec);  // the same statement: one line
    tx_model->commit_trans(curr_trans());
    max_allow_lob_len = saved;
    unsigned parti = 0;
    dmf::File f;
    ASSERT_TRUE(tx::wait_for([&] {
        for (parti = 0; parti < 8; parti++) {
            f = dmf::read_file(dmf::data_path(dir(), 61, parti, 0));
            if (f.recs.size() == 2) return true;
        }
        return false;
    }));
    const std::string& d = f.recs[0].data;
    // ROWID, name, count, INTEGER (type, length, value), CLOB type, then NULL.
    size_t at = 16 + 2 + (uint8_t)d[16] + 2 + 2 + 2 + 4 + 2;
    ASSERT_EQ(d.size(), at + 2);
    EXPECT_EQ(d.substr(at), std::string(2, '\0'));
    std::string ev = slurp("./LMLOG/EVENT.LOG");
    std::string line = "a value of column DOC of table BIG is at or over max_allow_lob_len (1 MB)";
    size_t first = ev.find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(ev.find(line, first + 1), std::string::npos);
}

TEST_F(CaptureLog, FlushAndSwitchFileOfACapturedDatabase) {
    Thd* t = curr_thd();
    int32_t saved = t->db_id;
    t->db_id = 62;
    LMVar r{};
    flush_modify_log(nullptr, &r);  // a database that is not captured: no marker comes
    EXPECT_EQ(r.value.u8, 0);
    DBInfo* d = (DBInfo*)mc_alloc0(cata_mem, sizeof(DBInfo));
    d->db_id = 62;
    snprintf(d->db_name, sizeof d->db_name, "CAPTURED");
    d->reg_modify = 1;
    cache_add_dbinfo("CAPTURED", d);
    tx_model->begin_trans(false);
    modi_send_ddl(10, 62, 0, 0, 1, "DROP OPEN", nullptr, true);  // the caller's open work
    flush_modify_log(nullptr, &r);
    EXPECT_EQ(r.value.u8, 1);
    EXPECT_TRUE(curr_trans()->active);  // the caller's transaction goes on
    tx_model->rollback_trans(curr_trans());
    for (unsigned p = 0; p < 8; p++) {
        dmf::File f = dmf::read_file(dmf::data_path(dir(), 62, p, 0));
        EXPECT_EQ(f.recs.size(), 0u) << p;  // the marker is no record, the rolled-back DROP is none
        EXPECT_FALSE(f.ended);
    }
    // The switch-file item: a database captured as a whole starts new files;
    // another sends nothing.
    t->db_id = 63;
    tx_model->begin_trans(false);
    modi_switch_file();
    EXPECT_EQ(curr_trans()->modify_stubs, nullptr);
    tx_model->commit_trans(curr_trans());
    t->db_id = 62;
    tx_model->begin_trans(false);
    modi_switch_file();
    tx_model->commit_trans(curr_trans());
    for (unsigned p = 0; p < 8; p++) {
        dmf::File f;
        tx::wait_for([&] { return (f = dmf::read_file(dmf::data_path(dir(), 62, p, 0))).ended; });
        ASSERT_EQ(f.recs.size(), 1u) << p;
        EXPECT_EQ(f.recs[0].action, 18);
        EXPECT_TRUE(f.ended);
    }
    t->db_id = saved;
}

}  // namespace
