// The log-node calls of change capture on a server booted in the test
// program, through its own node (every pipe and call takes the dispatch and
// task road of a remote one), which is its own log node: a record written
// apart from its item lands at the end of the log at the place the reply
// names; the file-length call answers the file's size; the alignment of a
// partition hands over its pending items and the new file numbers after
// ending every file of the partition with a numbered marker; malformed or
// unsafe requests are refused before anything is written, and the joining
// side refuses a malformed stream.
#define LM_CALL_UP
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture/modi.h"
#include "capture/modi_log.h"
#include "capture/modi_sync.h"
#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/pipe/pipe_capture.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "tests/capture/dmf_files.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/inproc_server.h"

namespace {

enum { SYSDBA = 1, ERR_BAD_FIELD = 578, DB = 1 };

std::string os_dir() { return modi_os_dir(); }

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(seed + i * 7 + (i >> 9));
    return v;
}

// The log of the database in partition j on this node, and its place.
ModiLog* log_of(int j) {
    for (ModiLog* l = modi_partis[j].logs; l; l = l->next)
        if (l->db == DB) return l;
    return nullptr;
}

class CaptureCallsInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_capcalls_", "modify_log_parti_num = 2;\n", nullptr));
        // A captured database: its definitions reach every partition, so
        // that each holds a log of the database.
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("BEGIN LM_CAPTURE.CREATE_MODIFY_SOURCE(NULL, NULL); END;", 0)) lm_raise0();
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("CREATE TABLE CAP_T(A INT PRIMARY KEY, B VARCHAR(20))", 0)) lm_raise0();
                      if (!exec_sql("INSERT INTO CAP_T VALUES(1, 'one')", 0)) lm_raise0();
                  }),
                  0);
        ASSERT_TRUE(on_server([] {
            for (int i = 0; i < 500 && !(log_of(0) && log_of(1)); i++) usleep(10000);
        }));
        ASSERT_TRUE(log_of(0) && log_of(1)) << "no log of the database in each partition";
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool CaptureCallsInproc::up = false;

// Sends a raw request on a pipe operation; the error its server end raised
// (0: it answered). Nothing must come back for a refused request.
int raw_pipe(uint16_t op, const std::string& body, std::string* reply = nullptr, int reply_len = 0) {
    return error_of([&] {
        RpcPipe* p = rpc_begin((uint16_t)my_node_id, op);
        try {
            rpc_send(p, body.data(), (int)body.size());
            rpc_flush(p);
            std::string r(reply_len ? (size_t)reply_len : 1, '\0');
            rpc_read(p, r.data(), (int)r.size());
            if (reply) *reply = r;
            if (!reply_len) ADD_FAILURE() << "a reply";
        } catch (...) {
            rpc_abort(p);
            throw;
        }
        rpc_stop(p);
    });
}

std::string blob_req(uint32_t parti, uint32_t action, uint32_t db, uint32_t len, size_t data_len) {
    std::string q;
    auto u4 = [&](uint32_t v) { q.append((const char*)&v, 4); };
    u4(parti);
    uint64_t tid = 77;
    q.append((const char*)&tid, 8);
    u4(0);
    u4(0);
    u4(action);
    u4(db);
    u4(9);
    u4(len);
    q.append(data_len, 'x');
    return q;
}

// Op 59: the record sits where the reply says, with the peer as its source
// and the request's fields; a length past one piece crosses pieces intact.
TEST_F(CaptureCallsInproc, ARecordWrittenApartLandsWhereTheReplySays) {
    ASSERT_TRUE(on_server([] {
        for (size_t n : {size_t(0), size_t(1000), size_t(600000)}) {
            std::vector<uint8_t> data = pattern(n, (uint8_t)n);
            uint32_t fno = 0;
            uint64_t pos = 0;
            ASSERT_EQ(error_of([&] {
                          modi_send_blob((uint16_t)my_node_id, 1, 4242 + n, 3, 4, 1, DB, 9, data.data(),
                                         (uint32_t)n, &fno, &pos);
                      }),
                      0)
                << n;
            dmf::File f = dmf::read_file(dmf::data_path(os_dir(), DB, 1, fno));
            const dmf::Rec* r = nullptr;
            for (const dmf::Rec& x : f.recs)
                if (x.at == pos) r = &x;
            ASSERT_NE(r, nullptr) << "no record at " << pos;
            EXPECT_EQ(r->tran_id, 4242 + n);
            EXPECT_EQ(r->action, 1);
            EXPECT_EQ(r->src_nid, my_node_id);
            EXPECT_EQ(r->db_id, DB);
            EXPECT_EQ(r->obj_id, 9);
            EXPECT_EQ(r->fpos, pos);
            EXPECT_EQ(r->parti, 1);
            EXPECT_EQ(r->data, std::string(data.begin(), data.end()));
        }
    }));
}

TEST_F(CaptureCallsInproc, UnsafeRecordsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string body;
        int err;
    } cases[] = {
        {"a partition not served", blob_req(2, 1, DB, 4, 4), ERR_BAD_FIELD},
        {"a partition past any", blob_req(0x80000000u, 1, DB, 4, 4), ERR_BAD_FIELD},
        {"a database without a log here", blob_req(0, 1, 777, 4, 4), ERR_BAD_FIELD},
        {"an end-of-file marker", blob_req(0, MODI_ACT_EOF, DB, 0, 0), ERR_BAD_FIELD},
        {"a metadata record", blob_req(0, MODI_ACT_META_CREATE, DB, 4, 4), ERR_BAD_FIELD},
        {"a length past the bound", blob_req(0, 1, DB, MODI_BLOB_MAX + 1, 0), ERR_BAD_FIELD},
    };
    ASSERT_TRUE(on_server([&] {
        int64_t before = log_of(0)->offset;
        for (const Case& c : cases) EXPECT_EQ(raw_pipe(59, c.body), c.err) << c.what;
        // Not a gather node of this cluster: the same request that is
        // written otherwise is refused.
        uint16_t own = modi_srv_tab[0].node;
        modi_srv_tab[0].node = (uint16_t)(own + 7);
        int err = raw_pipe(59, blob_req(0, 1, DB, 4, 4));
        modi_srv_tab[0].node = own;
        EXPECT_EQ(err, ERR_BAD_FIELD) << "from a node that is not a gather node";
        EXPECT_EQ(log_of(0)->offset, before);
        std::string reply;
        EXPECT_EQ(raw_pipe(59, blob_req(0, 1, DB, 4, 4), &reply, 12), 0);
        EXPECT_EQ(log_of(0)->offset, before + MODI_REC_HEAD + 4);
    }));
}

// Call 151: a file's length, 0 for a file that is not there; malformed
// payloads are refused.
TEST_F(CaptureCallsInproc, TheFileLengthCallAnswersTheSize) {
    ASSERT_TRUE(on_server([] {
        ModiLog* l = log_of(0);
        struct stat st;
        ASSERT_EQ(stat(dmf::data_path(os_dir(), DB, 0, l->file_no).c_str(), &st), 0);
        EXPECT_EQ(rfc_check_modi_log_file((uint16_t)my_node_id, DB, 0, (int)l->file_no, 0), (int64_t)st.st_size);
        EXPECT_EQ(rfc_check_modi_log_file((uint16_t)my_node_id, DB, 0, (int)l->file_no + 50, 0), 0);
        EXPECT_EQ(rfc_check_modi_log_file((uint16_t)my_node_id, 555, 0, 0, 0), 0);
        struct Case {
            const char* what;
            std::vector<uint8_t> body;
            int err;
        } cases[] = {
            {"short", [] { std::vector<uint8_t> b; put(b, 1); put(b, 0); put(b, 0); put(b, 0); return b; }(),
             ERR_DATA_FORMAT},
            {"long", [] { std::vector<uint8_t> b(24, 0); return b; }(), ERR_DATA_FORMAT},
            {"partition below 0",
             [] { std::vector<uint8_t> b; put(b, 1); put(b, -1); put(b, 0); put(b, (int64_t)0); return b; }(),
             ERR_BAD_FIELD},
            {"partition past any",
             [] { std::vector<uint8_t> b; put(b, 1); put(b, 256); put(b, 0); put(b, (int64_t)0); return b; }(),
             ERR_BAD_FIELD},
            {"file number below 0",
             [] { std::vector<uint8_t> b; put(b, 1); put(b, 0); put(b, -3); put(b, (int64_t)0); return b; }(),
             ERR_BAD_FIELD},
        };
        for (const Case& c : cases) EXPECT_EQ(raw_call(151, c.body), c.err) << c.what;
    }));
}

ModiData* fake_item(uint64_t tid, int parti, const std::string& data) {
    ModiData* d = (ModiData*)mc_alloc0(modi_mem, (uint32_t)(sizeof(ModiData) + data.size()));
    d->h.tran_id = tid;
    d->h.action = 1;
    d->h.parti_no = (uint8_t)parti;
    d->h.src_nid = (uint16_t)my_node_id;
    d->h.db_id = DB;
    d->h.obj_id = 9;
    d->h.dat_len = (int32_t)data.size();
    d->sp_no = 2;
    memcpy(d->dat(), data.data(), data.size());
    return d;
}

void rollback_fake(uint64_t tid) {
    MsgModiCtl c;
    memset(&c, 0, sizeof c);
    c.tran_id = tid;
    c.action = MODI_CTL_ROLLBACK;
    c.root_nid = (uint16_t)my_node_id;
    handle_modi_ctl_msg(&c);
}

// Op 61: the pending items of the partition come over whole (another
// partition's stay out), every log of the partition moves to a new file
// whose number the reply gives, the old one ending with a marker carrying
// its number and length, and the partition takes the joiner as its peer
// with the opposite major flag.
TEST_F(CaptureCallsInproc, TheAlignmentHandsOverPendingItemsAndNewFiles) {
    ASSERT_TRUE(on_server([] {
        const uint64_t tid = 0x5EED0001;
        std::string big(300000, 'q');
        reg_modi_item(fake_item(tid, 0, "first"));
        reg_modi_item(fake_item(tid, 0, big));
        reg_modi_item(fake_item(tid, 1, "other partition"));
        ModiLog* l = log_of(0);
        unsigned old_fno = l->file_no;
        int64_t old_len = l->offset;
        ModiAligned a;
        ASSERT_EQ(error_of([&] { a = rpc_align_mlog_parti((uint16_t)my_node_id, 0, false); }), 0);
        modi_set_parti_role(0, true, 0);  // this node alone again
        ASSERT_EQ(a.items.size(), 2u);
        EXPECT_EQ(std::string((char*)a.items[0]->dat(), (size_t)a.items[0]->h.dat_len), "first");
        EXPECT_EQ(a.items[1]->h.dat_len, (int32_t)big.size());
        EXPECT_EQ(std::string((char*)a.items[1]->dat(), big.size()), big);
        EXPECT_EQ(a.items[0]->h.tran_id, tid);
        EXPECT_EQ(a.items[0]->sp_no, 2);
        for (ModiData* d : a.items) mc_free(d);
        ASSERT_EQ(a.files.size(), 1u);
        EXPECT_EQ(a.files[0].first, DB);
        EXPECT_EQ(a.files[0].second, old_fno + 1);
        EXPECT_EQ(l->file_no, old_fno + 1);
        dmf::File f = dmf::read_file(dmf::data_path(os_dir(), DB, 0, old_fno));
        EXPECT_TRUE(f.ended);
        EXPECT_EQ(f.marker.fno, (int32_t)old_fno);
        EXPECT_EQ(f.marker.fpos, (uint64_t)old_len);
        rollback_fake(tid);
        EXPECT_EQ(modi_pending_count(0), 0);
        EXPECT_EQ(modi_pending_count(1), 0);
    }));
}

// A joining node's request that is out of range is refused; a malformed
// stream from the running node is refused by the joining side.
TEST_F(CaptureCallsInproc, MalformedAlignmentsAreRefusedOnBothSides) {
    auto req = [](uint32_t parti, uint8_t flag) {
        std::string q((const char*)&parti, 4);
        q.push_back((char)flag);
        return q;
    };
    ASSERT_TRUE(on_server([&] {
        EXPECT_EQ(raw_pipe(61, req(2, 0)), ERR_BAD_FIELD) << "a partition not served";
        EXPECT_EQ(raw_pipe(61, req(0x80000000u, 0)), ERR_BAD_FIELD) << "a partition past any";
        EXPECT_EQ(raw_pipe(61, req(0, 2)), ERR_BAD_FIELD) << "a flag other than 0 or 1";
        EXPECT_EQ(modi_partis[0].peer, 0);
        EXPECT_TRUE(modi_partis[0].major);
    }));
    // Streams a running node must not send: the joining side refuses each.
    static std::string stream;
    struct Case {
        const char* what;
        std::string body;
    };
    auto block = [](int32_t dat_len, uint8_t parti, uint32_t l) {
        ModiData h;
        memset(&h, 0, sizeof h);
        h.h.dat_len = dat_len;
        h.h.parti_no = parti;
        std::string s((const char*)&l, 4);
        s.append((const char*)&h, sizeof h);
        s.append((size_t)(dat_len > 0 ? dat_len : 0), 'd');
        return s;
    };
    auto u4 = [](uint32_t v) { return std::string((const char*)&v, 4); };
    Case cases[] = {
        {"a block shorter than an item", u4(10) + std::string(10, 'z') + u4(0) + u4(0)},
        {"a length that is not its header's", block(8, 0, sizeof(ModiData) + 9) + u4(0) + u4(0)},
        {"an item of another partition", block(4, 1, sizeof(ModiData) + 4) + u4(0) + u4(0)},
        {"a block past the bound", u4(0xFFFFFFF0u)},
        {"too many files", u4(0) + u4(1u << 20)},
    };
    for (const Case& c : cases) {
        stream = c.body;
        replace_rpc_op(61, [](RpcPipe* p) {
            char q[5];
            rpc_read(p, q, 5);
            rpc_send(p, stream.data(), (int)stream.size());
            rpc_flush(p);
        });
        ASSERT_TRUE(on_server([&] {
            EXPECT_EQ(error_of([] { rpc_align_mlog_parti((uint16_t)my_node_id, 0, false); }), ERR_DATA_FORMAT)
                << c.what;
        }));
    }
    replace_rpc_op(61, nullptr);
    init_pipe_capture();
}

}  // namespace
