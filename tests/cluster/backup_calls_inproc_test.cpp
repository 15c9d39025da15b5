// The node parts of the all-nodes backups and restores on a server booted in
// the test program, through its own node (every pipe takes the dispatch and
// task road of a remote one): a node writes its data file from its stores
// and imports it back, the definition, index and meta texts come back, a
// node part's rows reach the waiting record; malformed requests are refused
// before anything is read or written, and a completion message counts only
// for an open waiting record, a pending slot and the node it was given to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cata_obj.h"
#include "catalog/database.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/pipe/pipe_backup.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/dispatch.h"
#include "sql/row_scan.h"
#include "storage/store_report.h"
#include "storage/tablet.h"
#include "tests/support/inproc_server.h"
#include "transaction/lock_mode.h"

namespace {

enum { SYSDBA = 1, ERR_REQ_BAD = 578, ERR_BAD_KEY = 1121, ERR_NO_FILE = 839, ERR_DB_NOT_EMPTY_CODE = 1234, ROWS = 20 };

const char* const kDir = "/BACKUP/ip/TABLE$BKP_T";
const char* const kTree = "/BACKUP/ip2/TABLE$BKP_T";

int in_db(const std::function<void()>& fn) {
    int idx = on_server_in_db(SYSDBA, fn);
    EXPECT_NE(idx, -2) << "the step did not end within 120 s";
    return idx;
}

void sql(const std::string& s) {
    if (!exec_sql(s.c_str(), 0)) lm_raise0();
}

int64_t count_rows(const char* name) {
    Table* t = open_table(1, name, LOCK_IS, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    int64_t n = 0;
    scan_rows(t, [](void* a, LMVar*) { return ++*(int64_t*)a, true; }, &n);
    return n;
}

std::vector<Tablet> stores_of(const char* name) {
    Table* t = open_table(1, name, LOCK_IS, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    XVector<Tablet> v;
    collect_tab_store(t, v);
    std::vector<Tablet> out;
    for (int32_t i = 0; i < v.count; i++) out.push_back(v[i]);
    v.clear();
    return out;
}

int32_t table_id(const char* name) {
    Table* t = open_table(1, name, LOCK_IS, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    return t->head.obj_id;
}

// A raw request of op: for ops 64 to 66 an empty transaction context, then
// the frame as given (its u32 length first unless raw_len says otherwise).
struct Raw {
    std::vector<uint8_t> b;
    Raw& i4(int32_t v) { return put(&v, 4); }
    Raw& u8(uint64_t v) { return put(&v, 8); }
    Raw& text(const std::string& s) {
        i4((int32_t)s.size());
        return put(s.data(), s.size());
    }
    Raw& put(const void* p, size_t n) {
        b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n);
        return *this;
    }
};

int send_raw(uint16_t op, const Raw& r, int64_t frame_len = -1) {
    int err = 0;
    try {
        RpcPipe* p = rpc_begin((uint16_t)my_node_id, op);
        try {
            if (op >= 64 && op <= 66) {
                uint64_t none = 0;
                rpc_send(p, &none, 8);
            }
            uint32_t n = frame_len >= 0 ? (uint32_t)frame_len : (uint32_t)r.b.size();
            rpc_send(p, &n, 4);
            if (!r.b.empty()) rpc_send(p, r.b.data(), (int)r.b.size());
            rpc_flush(p);
        } catch (...) {
            rpc_abort(p);
            throw;
        }
        rpc_stop(p);
    } catch (const LMEx& e) {
        err = e.idx;
        clear_thd_error();
    }
    return err;
}

class BackupCalls : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_bak_", "", nullptr));
        // Keys travel sealed with the cluster key.
        uint8_t key[CLU_KEY_LEN];
        for (int i = 0; i < CLU_KEY_LEN; i++) key[i] = (uint8_t)(i * 7 + 3);
        set_cluster_key(key);
        mkdir((inproc_root() + "/BACKUP/ip2").c_str(), 0750);
        ASSERT_EQ(in_db([] {
                      sql("CREATE TABLE BKP_T (ID INT PRIMARY KEY, V VARCHAR(20))");
                      sql("CREATE TABLE BKP_R (ID INT PRIMARY KEY, V VARCHAR(20))");
                      for (int i = 1; i <= ROWS; i++)
                          sql("INSERT INTO BKP_T VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')");
                      sql("CREATE INDEX BKP_V ON BKP_T(V)");
                  }),
                  0);
        // The definition files this node writes alone.
        ASSERT_EQ(in_db([] { sql("BACKUP TABLE BKP_T TO '/BACKUP/ip2' ALL NODE"); }), 0);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool BackupCalls::up = false;

// Op 64 writes the node's data file from the named stores, in a directory it
// makes; op 65 imports it into another table, the row count of each reaching
// the waiting record; the password is needed again (1121 without it).
TEST_F(BackupCalls, ANodeWritesItsStoresAndImportsThemBack) {
    int64_t written = -1, restored = -1, wrong_key = 0;
    ASSERT_EQ(in_db([&] {
                  std::vector<Tablet> st = stores_of("BKP_T");
                  ASSERT_FALSE(st.empty());
                  uint64_t w = bak_waiter_open(1);
                  bak_waiter_mark(w, 0, (uint16_t)my_node_id);
                  rpc_backup_store((uint16_t)my_node_id, st.data(), 0, (int32_t)st.size(), kDir, 1,
                                   table_id("BKP_T"), "Pass 1", 1, w, 0);
                  written = bak_waiter_wait(w, 1, 30000);
                  bak_waiter_close(w);
              }),
              0);
    EXPECT_EQ(written, ROWS);
    struct stat sb;
    char name[64];
    snprintf(name, sizeof name, "/BACKUP/ip/TABLE$BKP_T/data_%04d_000000.exp", my_node_id);
    EXPECT_EQ(stat((inproc_root() + name).c_str(), &sb), 0);

    int err = in_db([&] {
        uint64_t w = bak_waiter_open(1);
        bak_waiter_mark(w, 0, (uint16_t)my_node_id);
        struct Close {
            uint64_t w;
            ~Close() { bak_waiter_close(w); }
        } close{w};
        rpc_restore_table_data((uint16_t)my_node_id, kDir, "SYSDBA.BKP_R", w, 0, "UTF8", "wrong");
        wrong_key = bak_waiter_wait(w, 1, 30000);
    });
    EXPECT_EQ(err, ERR_BAD_KEY);
    ASSERT_EQ(in_db([&] {
                  uint64_t w = bak_waiter_open(1);
                  bak_waiter_mark(w, 0, (uint16_t)my_node_id);
                  rpc_restore_table_data((uint16_t)my_node_id, kDir, "SYSDBA.BKP_R", w, 0, "UTF8", "Pass 1");
                  restored = bak_waiter_wait(w, 1, 30000);
                  bak_waiter_close(w);
              }),
              0);
    EXPECT_EQ(restored, ROWS);
    int64_t n = -1;
    ASSERT_EQ(in_db([&] { n = count_rows("BKP_R"); }), 0);
    EXPECT_EQ(n, ROWS);
}

// Ops 67, 68 and 71 hand back the texts a node holds; a file no node holds
// is 839 from the node asked.
TEST_F(BackupCalls, TextsComeBackFromTheNodeThatHoldsThem) {
    std::string table, index, meta;
    int32_t count = -1;
    ASSERT_EQ(in_db([&] {
                  uint16_t me = (uint16_t)my_node_id;
                  char* t = rpc_restore_table_define(me, (std::string(kTree) + "/table.sql").c_str());
                  table = t ? t : "";
                  char* i = rpc_restore_index_define(me, (std::string(kTree) + "/index.sql").c_str(), count);
                  index = i ? i : "";
                  char* m = rfc_restore_meta_info(me, kTree, "SYSDBA.BKP_T", nullptr);
                  meta = m ? m : "";
              }),
              0);
    EXPECT_EQ(table.rfind("CREATE TABLE %s", 0), 0u) << table;
    EXPECT_EQ(count, 1);
    EXPECT_NE(index.find("\"BKP_V\""), std::string::npos) << index;
    EXPECT_FALSE(meta.empty());
    EXPECT_EQ(in_db([] { rpc_restore_table_define((uint16_t)my_node_id, "/BACKUP/ip2/none/table.sql"); }),
              ERR_NO_FILE);
}

// Every count and length is checked against the frame; paths stay inside
// their mapping; keys arrive sealed or not at all.
TEST_F(BackupCalls, MalformedRequestsAreRefused) {
    std::vector<Tablet> st;
    int32_t tid = 0;
    ASSERT_EQ(in_db([&] {
                  st = stores_of("BKP_T");
                  tid = table_id("BKP_T");
              }),
              0);
    ASSERT_FALSE(st.empty());
    const std::string table_sql = std::string(kTree) + "/table.sql";
    auto op64 = [&](int32_t m, const std::vector<uint32_t>& stores, int32_t slot) {
        Raw r;
        r.i4(1).text("/BACKUP/ip/TABLE$M").i4(0).i4(0).i4(tid).i4(m);
        for (uint32_t s : stores) r.put(&s, 4);
        r.u8(1).i4(slot);
        return r;
    };
    struct Case {
        const char* what;
        uint16_t op;
        Raw req;
        int64_t frame_len;  // -1: the real length
        int err;
    } cases[] = {
        {"a frame past the limit", 68, Raw().text(table_sql), BAK_REQ_MAX + 1, ERR_REQ_BAD},
        {"a text longer than its frame", 68, Raw().i4(10).put("abc", 3), -1, ERR_REQ_BAD},
        {"a negative text length", 68, Raw().i4(-5), -1, ERR_REQ_BAD},
        {"a zero byte inside a text", 68, Raw().i4(3).put("a\0b", 3), -1, ERR_REQ_BAD},
        {"bytes after the last field", 68, Raw().text(table_sql).put("x", 1), -1, ERR_REQ_BAD},
        {"a path with ..", 68, Raw().text("/BACKUP/ip2/../ip2/TABLE$BKP_T/table.sql"), -1, ERR_INVALID_PATH},
        {"a relative path", 71, Raw().text("ip2/TABLE$BKP_T/index.sql"), -1, ERR_INVALID_PATH},
        {"a server directory", 68, Raw().text("/DATA/table.sql"), -1, ERR_INVALID_PATH},
        {"no entry name", 67, Raw().text(kTree).i4(0).i4(0), -1, ERR_REQ_BAD},
        {"a key in the clear", 67, Raw().text(kTree).text("SYSDBA.BKP_T").text("Pass 1"), -1, ERR_REQ_BAD},
        {"more stores than allowed", 64, op64(BAK_STORES_MAX + 1, {}, 0), -1, ERR_REQ_BAD},
        {"fewer stores than counted", 64, op64(2, {st[0].store}, 0), -1, ERR_REQ_BAD},
        {"a store of no such table here", 64, op64(1, {st[0].store + 100000}, 0), -1, ERR_REQ_BAD},
        {"a slot out of range", 64, op64(1, {st[0].store}, -1), -1, ERR_REQ_BAD},
        {"op 66 outside the caller's transaction", 66, Raw().i4(1).i4(SYSDBA).text(kDir).i4(0), -1, ERR_REQ_BAD},
        {"op 66 with a key in the clear", 66, Raw().i4(1).i4(SYSDBA).text(kDir).text("Pass 1"), -1, ERR_REQ_BAD},
        {"op 66 without its directory", 66, Raw().i4(1).i4(SYSDBA), -1, ERR_REQ_BAD},
        {"a restore without a table name", 65, Raw().i4(1).text(kTree).i4(0).u8(1).i4(0).i4(0).i4(0), -1,
         ERR_REQ_BAD},
    };
    for (const Case& c : cases) {
        int err = -1;
        ASSERT_TRUE(on_server([&] { err = send_raw(c.op, c.req, c.frame_len); })) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
    // Nothing was written for the refused backups.
    struct stat sb;
    EXPECT_NE(stat((inproc_root() + "/BACKUP/ip/TABLE$M").c_str(), &sb), 0);
}

// Op 66 applies a database backup's catalogue to the caller's (empty)
// database inside the caller's transaction: its rollback leaves nothing,
// its commit keeps the tables, whose rows the table restores then bring.
// The serving node checks the user again (168 for one who is not the
// database's administrator), refuses a database that is not empty (1234)
// and a directory without the file (839).
TEST_F(BackupCalls, ADatabaseCatalogueIsAppliedInTheCallersTransaction) {
    auto db_of = [](const char* name) {
        DBInfo i{};
        if (!get_db_info(name, i)) lm_raise(3, ERR_DB_NO_EXIST, name);
        return i.db_id;
    };
    mkdir((inproc_root() + "/BACKUP/ipd").c_str(), 0750);
    int32_t src = 0, dst = 0, plain = 0;
    ASSERT_EQ(in_db([&] {
                  sql("CREATE DATABASE IPD1");
                  sql("CREATE DATABASE IPD2");
                  sql("CREATE USER IPU IDENTIFIED BY 'Pass word 12'");
                  src = db_of("IPD1");
                  dst = db_of("IPD2");
                  plain = get_user_id(1, "IPU");
              }),
              0);
    ASSERT_GT(plain, 0);
    ASSERT_EQ(in_db([&] {
                  bind_thd_db(src);
                  curr_thd()->dbc->db_id = src;
                  sql("CREATE TABLE DX (A INT PRIMARY KEY)");
                  sql("INSERT INTO DX VALUES (1), (2)");
                  sql("BACKUP DATABASE TO '/BACKUP/ipd' ENCRYPTOR IS 'Pass 3' ALL NODE");
              }),
              0);
    const char* dir = "/BACKUP/ipd/DB$IPD1";
    auto apply = [&](int32_t db, const char* key, bool commit) {
        return in_db([&] {
            bind_thd_db(db);
            curr_thd()->dbc->db_id = db;
            rpc_restore_sys_tables((uint16_t)my_node_id, dir, key);
            if (!commit) lm_raise(3, ERR_REQ_BAD);  // the caller's statement fails after the call
        });
    };
    auto has_dx = [&](int32_t db) {
        bool has = false;
        EXPECT_EQ(in_db([&] { has = open_table(db, "SYSDBA.DX", LOCK_IS, -1) != nullptr; }), 0);
        return has;
    };
    EXPECT_EQ(apply(1, "Pass 3", true), ERR_DB_NOT_EMPTY_CODE);
    EXPECT_EQ(apply(dst, "wrong", true), ERR_BAD_KEY);
    EXPECT_EQ(in_db([&] {
                  bind_thd_db(dst);
                  rpc_restore_sys_tables((uint16_t)my_node_id, "/BACKUP/ipd/none", "Pass 3");
              }),
              ERR_NO_FILE);
    EXPECT_EQ(on_server_in_db(plain, [&] {
                  bind_thd_db(dst);
                  rpc_restore_sys_tables((uint16_t)my_node_id, dir, "Pass 3");
              }),
              ERR_NO_AUTH);
    EXPECT_FALSE(has_dx(dst));
    EXPECT_EQ(apply(dst, "Pass 3", false), ERR_REQ_BAD);
    EXPECT_FALSE(has_dx(dst)) << "the rolled-back catalogue left its table";
    EXPECT_EQ(apply(dst, "Pass 3", true), 0);
    EXPECT_TRUE(has_dx(dst));
}

// A completion message is taken only for an open waiting record, a pending
// slot in range, from the node that slot was given to, and only once.
TEST_F(BackupCalls, CompletionMessagesCountOnlyForTheirWaiter) {
    int64_t total = -1;
    int pending_err = 0, lost_err = 0;
    ASSERT_TRUE(on_server([&] {
        uint64_t w = bak_waiter_open(2);
        uint16_t me = (uint16_t)my_node_id;
        bak_waiter_mark(w, 0, me);
        bak_waiter_mark(w, 1, me);
        auto deliver = [](uint64_t id, int64_t rows, int32_t slot, uint16_t from) {
            MsgBuff* m = alloc_udp_lbuff(0);
            memset(m->data(), 0, 56);
            m->head.kind = MSG_BAK_FIN;
            m->head.len = 56;
            m->head.src = from;
            memcpy(m->data() + 24, &id, 8);
            memcpy(m->data() + 32, &rows, 8);
            memcpy(m->data() + 40, &slot, 4);
            on_msg_backup_ret(m);
            free_udp_buff(m);
        };
        deliver(w + 1, 5, 0, me);           // an id no record has
        deliver(w, 5, 2, me);               // a slot out of range
        deliver(w, 5, 0, (uint16_t)(me + 1));  // another node than the slot's
        deliver(w, -3, 0, me);              // a negative count
        try {
            bak_waiter_wait(w, 2, 0);
        } catch (const LMEx& e) {
            pending_err = e.idx;
            clear_thd_error();
        }
        deliver(w, 7, 0, me);
        deliver(w, 9, 0, me);  // taken once only
        deliver(w, 4, 1, me);
        total = bak_waiter_wait(w, 2, 0);
        bak_waiter_close(w);
        // A slot given to a node that is not alive ends the wait at once.
        uint64_t v = bak_waiter_open(1);
        bak_waiter_mark(v, 0, 9);
        try {
            bak_waiter_wait(v, 1, 60000);
        } catch (const LMEx& e) {
            lost_err = e.idx;
            clear_thd_error();
        }
        bak_waiter_close(v);
    }));
    EXPECT_EQ(pending_err, ERR_CLU_NODE_LOST);
    EXPECT_EQ(total, 11);
    EXPECT_EQ(lost_err, ERR_CLU_NODE_LOST);
}

// A catalog load lock taken in a context that is gone before the
// transaction rolls back is still released by its command-error callback
// (the callback once read its lock id from that context's memory).
TEST_F(BackupCalls, ALoadLockOutlivesTheContextItWasTakenIn) {
    int err = in_db([] {
        Thd* t = curr_thd();
        MemCtx* back = t->curr_mem;
        // A context of its own blocks, given back at once, as a task's
        // context is reset after each task.
        BinMem own;
        init_bin_mem(&own, 1 << 16, false, nullptr, 0);
        MemCtx* m = (MemCtx*)&own;
        t->curr_mem = m;
        { LoadLockGuard g(table_load_lock_id(4321)); }
        t->curr_mem = back;
        reset_bin_mem_context(m);
        lm_raise(3, ERR_DATA_FORMAT);
    });
    EXPECT_EQ(err, ERR_DATA_FORMAT);
}

}  // namespace
