// The partner master's calls on a server booted in the test program, through
// its own node (each call takes the dispatch and task road of a remote one):
// with this node named its own partner, the syncs and registrations of the
// global-store records, the database-id counter and a global-lock ownership
// (served where it arrives, never waiting for a task) reach their handlers
// and change this node's tables as they change a partner's; with another node named partner the same requests are dropped;
// the pipe operations that copy a master's tables (1, 2, 5) stream what the
// tables hold; a partner whose GSYS tablespace cannot grow stops the copy
// with 1144.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/ctl.h"
#include "catalog/id.h"
#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/ddl_notice.h"
#include "cluster/listen.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/partner.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rpc.h"
#include "memory/inline.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/seal.h"
#include "storage/datafile.h"
#include "storage/encryptor.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_remote.h"
#include "links/native.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/inproc_server.h"
#include "tests/support/wire_rows.h"
#include "transaction/glock_msg.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

namespace {

// This node is named its own partner master while the scope lasts.
struct AsPartner {
    int32_t saved_mirror, saved_state;
    explicit AsPartner(int32_t who) : saved_mirror(mirror_nid), saved_state(clu_nodes[my_node_id - 1].state) {
        mirror_nid = who;
        clu_nodes[my_node_id - 1].state = NODE_ALIVE;
    }
    ~AsPartner() {
        mirror_nid = saved_mirror;
        clu_nodes[my_node_id - 1].state = saved_state;
    }
};

GStore cached(uint32_t n) {
    GStore g{};
    cache_get_gstore(n, g);
    return g;
}

// The next record a creation in group 1 takes, made in use as the master
// makes it (the partner receives both records).
void next_creation(uint64_t key, GStore& fh, GStore& rec) {
    fh = cached(1);
    rec = cached(fh.next_no);
    fh.lsn++;
    fh.next_no = rec.next_no;
    rec.obj_key = key;
    rec.head_or_tail_no = rec.gsto_no;
    rec.next_no = 0;
    rec.gstore_bits = 1;
    rec.lsn++;
    gs_set_copy_num(rec, 1);
    rec.node_ids[0] = (uint16_t)my_node_id;
    rec.store_nos[0] = 0;
}

// A free record of group 1 taken as the master takes it behind the free
// record before (a number the master was still making): before moves past
// it, and the taken record is made in use by fill.
template <class F>
GStore take_behind(GStore& before, F fill) {
    GStore rec = cached(before.next_no);
    before.lsn++;
    before.next_no = rec.next_no;
    rec.lsn++;
    rec.next_no = 0;
    gs_set_copy_num(rec, 1);
    rec.node_ids[0] = (uint16_t)my_node_id;
    rec.store_nos[0] = 0;
    fill(rec);
    return rec;
}

// How often the trace log holds text.
int traced(const std::string& text) {
    std::ifstream f(inproc_root() + "/LMLOG/TRACE.LOG", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string log = ss.str();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

std::vector<uint32_t> registry_ids() {
    uint32_t ids[64];
    int32_t n = sys_oper_list(ids, nullptr, 64);
    return std::vector<uint32_t>(ids, ids + (n < 64 ? n : 64));
}

std::set<std::tuple<uint16_t, uint64_t, int>> glock_ownerships() {
    std::set<std::tuple<uint16_t, uint64_t, int>> s;
    each_glock_ownership([](uint16_t node, uint64_t gid, int32_t mode, void* a) {
        ((std::set<std::tuple<uint16_t, uint64_t, int>>*)a)->insert({node, gid, mode});
    }, &s);
    return s;
}

class PartnerCalls : public testing::Test {
  protected:
    static bool up;
    static int port;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_partner_", "", &port));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool PartnerCalls::up = false;
int PartnerCalls::port = 0;

const uint64_t KEY = 0x1000007B1ull;  // an object key no catalog object has

// A creation, an encryptor change, a saved record and a duplicate mask
// synced to the partner, then the chain's release: the partner's group
// table follows, and the master can go on numbering from it afterwards.
TEST_F(PartnerCalls, TheSyncsKeepThePartnersGroupTableInStep) {
    ASSERT_TRUE(on_server([&] {
        GStore fh, rec;
        next_creation(KEY, fh, rec);
        const uint32_t n = rec.gsto_no, next_free = fh.next_no;
        {
            AsPartner p(my_node_id);
            rfc_sync_create_gstore(fh, rec);
        }
        EXPECT_EQ(cached(1).next_no, next_free) << "the free-list head is the master's";
        GStore got = cached(n);
        EXPECT_EQ(gs_copy_num(got), 1);
        EXPECT_EQ(got.obj_key, KEY);
        {
            AsPartner p(my_node_id);
            rfc_sync_encry_gstores(n, 0);
            got = cached(n);
            got.dup_store_no = 0;
            got.node_ids[0] = (uint16_t)my_node_id;
            GStore saved = got;
            saved.lsn += 5;
            rfc_sync_save_gstore(saved);
            rfc_sync_dupli_gstore(n, 0x6);
        }
        got = cached(n);
        EXPECT_EQ(got.lsn, rec.lsn + 1 + 5) << "the re-encryption and the saved record";
        EXPECT_EQ(got.dup_mask, 0x6u);
        {
            AsPartner p(my_node_id);
            rfc_sync_drop_gstores(n);
        }
        EXPECT_EQ(gs_copy_num(cached(n)), 0) << "the released record is free";
        EXPECT_EQ(cached(1).next_no, n) << "and heads the free list again";
        // The master's own creation takes the same number afterwards.
        uint32_t again = create_gstore(KEY, 1, STYPE_ROWS, 0, 0);
        EXPECT_EQ(again, n);
        drop_gstores(again, KEY);
    }));
}

// An append registered with its records applied at once, a modification
// registered and replaced, each withdrawn by its id; ids of a partner that
// is absent are 0 and draw nothing.
TEST_F(PartnerCalls, RegistrationsApplyQueueAndWithdraw) {
    ASSERT_TRUE(on_server([&] {
        uint32_t head = create_gstore(KEY + 1, 1, STYPE_ROWS, 0, 0);
        ASSERT_NE(head, 0u);
        GStore fh = cached(1), h = cached(head), g = cached(fh.next_no);
        fh.lsn++;
        fh.next_no = g.next_no;
        g.obj_key = h.obj_key;
        g.head_or_tail_no = head;
        g.next_no = 0;
        g.gstore_bits = 0;
        g.lsn++;
        gs_set_copy_num(g, 1);
        g.node_ids[0] = (uint16_t)my_node_id;
        h.head_or_tail_no = g.gsto_no;
        h.next_no = g.gsto_no;
        h.lsn++;
        uint64_t before = sys_op_id_gen.load();
        int64_t id1;
        int32_t id2;
        std::vector<uint32_t> queued, after_unreg;
        {
            AsPartner p(my_node_id);
            id1 = rfc_reg_append_gstore(fh, h, h, g);
            GStore m = cached(head);
            id2 = rfc_reg_modify_gstore(m);
            m.lsn += 3;
            rfc_rereg_modify_gstore((uint32_t)id2, m);
            queued = registry_ids();
            rfc_unreg_sys_oper(id1);
            rfc_unreg_sys_oper(id1);  // no entry: nothing
            after_unreg = registry_ids();
            rfc_unreg_sys_oper(id2);
        }
        EXPECT_EQ((uint64_t)id1, before + 1);
        EXPECT_EQ((uint64_t)id2, before + 2);
        EXPECT_EQ(queued, (std::vector<uint32_t>{(uint32_t)id1, (uint32_t)id2}));
        EXPECT_EQ(after_unreg, (std::vector<uint32_t>{(uint32_t)id2}));
        EXPECT_TRUE(registry_ids().empty());
        EXPECT_EQ(cached(head).head_or_tail_no, g.gsto_no) << "the append was applied at registration";
        EXPECT_EQ(gs_copy_num(cached(g.gsto_no)), 1);
        {
            AsPartner p(0);
            GStore m = cached(head);
            EXPECT_EQ(rfc_reg_modify_gstore(m), 0);
            EXPECT_EQ(rfc_reg_append_gstore(fh, h, h, g), 0);
        }
        EXPECT_EQ(sys_op_id_gen.load(), before + 2) << "no id drawn without a partner";
        // Registered then abandoned (the registering master died): emptied.
        {
            AsPartner p(my_node_id);
            GStore m = cached(head);
            rfc_reg_modify_gstore(m);
        }
        EXPECT_EQ(registry_ids().size(), 1u);
        cleanup_sys_operations();
        EXPECT_TRUE(registry_ids().empty());
        drop_gstores(head, KEY + 1);
    }));
}

// The master's first free number is still being made: a creation and an
// append behind it name the free record before their number, not the
// group's head, and the partner takes them as they come (no drift), its
// head and that record left free. A first record in use is refused:
// nothing changes.
TEST_F(PartnerCalls, RecordsTakenBehindANumberBeingMadeKeepItFree) {
    ASSERT_TRUE(on_server([&] {
        const int drifts = traced("exception local fgno");
        const uint32_t made = cached(1).next_no;
        GStore before = cached(made);
        GStore head = take_behind(before, [](GStore& r) {
            r.obj_key = KEY + 2;
            r.head_or_tail_no = r.gsto_no;
            r.gstore_bits = 1;
        });
        {
            AsPartner p(my_node_id);
            rfc_sync_create_gstore(before, head);
        }
        EXPECT_EQ(gs_copy_num(cached(head.gsto_no)), 1);
        GStore again = cached(made);
        GStore member = take_behind(again, [&](GStore& r) {
            r.obj_key = KEY + 2;
            r.head_or_tail_no = head.gsto_no;
            r.gstore_bits = 0;
        });
        head = cached(head.gsto_no);
        head.head_or_tail_no = head.next_no = member.gsto_no;
        head.lsn++;
        {
            AsPartner p(my_node_id);
            rfc_unreg_sys_oper(rfc_reg_append_gstore(again, head, head, member));
        }
        EXPECT_EQ(gs_copy_num(cached(member.gsto_no)), 1);
        EXPECT_EQ(cached(head.gsto_no).next_no, member.gsto_no);
        EXPECT_EQ(cached(1).next_no, made) << "the head is untouched";
        EXPECT_EQ(gs_copy_num(cached(made)), 0);
        EXPECT_EQ(cached(made).next_no, again.next_no) << "the record before moved past both";
        // Behind a record in use: refused.
        GStore used = cached(head.gsto_no);
        GStore next = cached(cached(made).next_no);
        GStore forged = next;
        forged.obj_key = KEY + 2;
        forged.head_or_tail_no = forged.gsto_no;
        forged.gstore_bits = 1;
        gs_set_copy_num(forged, 1);
        used.next_no = next.next_no;
        {
            AsPartner p(my_node_id);
            rfc_sync_create_gstore(used, forged);
        }
        EXPECT_EQ(gs_copy_num(cached(next.gsto_no)), 0);
        EXPECT_EQ(traced("exception local fgno"), drifts);
        drop_gstores(head.gsto_no, KEY + 2);
    }));
}

// The database-id counter: raised by the partner's sync, never lowered; a
// take-over draws past every database the catalog holds although the
// counter lags (the dead master's last sync lost); op 14 draws one for
// another node.
TEST_F(PartnerCalls, TheDatabaseIdCounterFollowsAndATakeOverDrawsPastTheCatalog) {
    RDBC* dba = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                         true);
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(wire_run(dba, "CREATE DATABASE PAIR_DB_A"), 0) << wire_last().error;
    ASSERT_EQ(wire_run(dba, "CREATE DATABASE PAIR_DB_B"), 0) << wire_last().error;
    dl_close(dba);
    ASSERT_TRUE(on_server([&] {
        int32_t start = g_ctl_var.next_db_id;
        ASSERT_GT(start, 3);
        {
            AsPartner p(my_node_id);
            rfc_sync_db_id(start + 10);
            EXPECT_EQ(g_ctl_var.next_db_id, start + 10);
            rfc_sync_db_id(start + 3);
            EXPECT_EQ(g_ctl_var.next_db_id, start + 10) << "a smaller value does not lower it";
        }
        int32_t drawn = rfc_alloc_db_id(my_node_id);
        EXPECT_EQ(drawn, start + 10);
        EXPECT_EQ(g_ctl_var.next_db_id, start + 11);
        // A counter behind the catalog: the two databases made above hold
        // ids up to start - 1.
        g_ctl_var.next_db_id = 2;
        db_id_on_takeover();
        tx_model->begin_trans(false);
        int32_t id = alloc_db_id();
        tx_model->commit_trans(curr_trans());
        EXPECT_EQ(id, start) << "past the largest SYS_DATABASES.DB_ID";
        // Only the first id after the take-over looks at the catalog.
        g_ctl_var.next_db_id = 2;
        EXPECT_EQ(alloc_db_id(), 2);
        g_ctl_var.next_db_id = start + 11;
        save_ctl();
    }));
}

// Every partner call from a node that is not this node's partner master is
// dropped: the tables stay as they were.
TEST_F(PartnerCalls, CallsFromAnotherNodeThanThePartnerAreDropped) {
    ASSERT_TRUE(on_server([&] {
        GStore fh, rec;
        next_creation(KEY + 2, fh, rec);
        auto img = [](std::vector<uint8_t>& b, const GStore& g) {
            const uint8_t* p = (const uint8_t*)&g;
            b.insert(b.end(), p, p + 72);
        };
        std::map<std::string, std::pair<uint16_t, std::vector<uint8_t>>> cases;
        {
            std::vector<uint8_t> b;
            img(b, fh), img(b, cached(rec.gsto_no)), img(b, cached(rec.gsto_no)), img(b, rec), put<uint32_t>(b, 77);
            cases["append registration"] = {PARTNER_OP_REG_APPEND, b};
        }
        {
            std::vector<uint8_t> b;
            img(b, rec), put<uint32_t>(b, 78);
            cases["modify registration"] = {PARTNER_OP_REG_MODIFY, b};
        }
        {
            std::vector<uint8_t> b;
            img(b, fh), img(b, rec);
            cases["creation"] = {PARTNER_OP_SYNC_CREATE, b};
        }
        {
            std::vector<uint8_t> b;
            img(b, rec);
            cases["saved record"] = {PARTNER_OP_SYNC_SAVE, b};
        }
        {
            std::vector<uint8_t> b;
            put<uint32_t>(b, 1), put<uint64_t>(b, 0xFF);
            cases["duplicate mask"] = {PARTNER_OP_SYNC_DUPLI, b};
        }
        {
            std::vector<uint8_t> b;
            put<uint32_t>(b, fh.gsto_no), put<int32_t>(b, 3);
            cases["encryptor"] = {PARTNER_OP_SYNC_ENCRY, b};
        }
        {
            std::vector<uint8_t> b;
            put<int32_t>(b, g_ctl_var.next_db_id + 1000);
            cases["database-id counter"] = {PARTNER_OP_SYNC_DB_ID, b};
        }
        {
            std::vector<uint8_t> b;
            put<uint16_t>(b, 2), put<uint64_t>(b, GLOCK_BIT | 0x7B1), put<int32_t>(b, LOCK_S);
            cases["global-lock ownership"] = {PARTNER_OP_SYNC_OWN_GLOCK, b};
        }
        GStore head_before = cached(1), rec_before = cached(rec.gsto_no);
        int32_t db_before = g_ctl_var.next_db_id;
        auto locks_before = glock_ownerships();
        for (auto& [name, c] : cases) {
            AsPartner p(my_node_id == 2 ? 3 : 2);  // another node is the partner
            EXPECT_EQ(raw_call(c.first, c.second), 0) << name;
        }
        GStore h_after = cached(1), r = cached(rec.gsto_no);
        EXPECT_EQ(memcmp(&head_before, &h_after, 48), 0);
        EXPECT_EQ(memcmp(&rec_before, &r, 48), 0);
        EXPECT_EQ(r.lsn, rec_before.lsn);
        EXPECT_EQ(g_ctl_var.next_db_id, db_before);
        EXPECT_TRUE(registry_ids().empty());
        EXPECT_EQ(glock_ownerships(), locks_before);
        // The same ownership from the partner counts, served where it
        // arrives (the own node's post dispatches in the posting thread,
        // here playing the receive thread): the master's grant waits for
        // it, and no task thread of the mirror may be free (its sessions
        // waiting for grants).
        {
            AsPartner p(my_node_id);
            AsReceiveThread as_receiver;
            const int64_t in_place = rfc_in_place_num;
            rfc_sync_own_glock(2, GLOCK_BIT | 0x7B1, LOCK_S);
            EXPECT_EQ(rfc_in_place_num, in_place + 1);
        }
        auto locks = glock_ownerships();
        EXPECT_EQ(locks.count({2, GLOCK_BIT | 0x7B1, LOCK_S}), 1u);
        EXPECT_TRUE(on_msg_rel_glock(2, GLOCK_BIT | 0x7B1, LOCK_S));
        EXPECT_EQ(glock_ownerships(), locks_before);
    }));
}

// Pipe ops 1, 2 and 5 stream the tables a master holds, each ended by its
// end mark, and each waits for the opener's answer.
TEST_F(PartnerCalls, ThePipeCopiesStreamWholeTables) {
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        // Op 2: the listener table.
        sys_reg_listener(3, 5, 100);
        sys_reg_listener(4, 5, 1124);
        sys_reg_listener(3, 6, 100);
        std::set<std::tuple<uint16_t, int32_t, int32_t>> listeners;
        RpcPipe* p = rpc_begin(me, RPC_OP_LOAD_LISTENERS);
        rpc_flush(p);
        for (;;) {
            uint16_t n = 0;
            rpc_read(p, &n, 2);
            if (!n) break;
            int32_t db, obj;
            rpc_read(p, &db, 4);
            rpc_read(p, &obj, 4);
            listeners.insert({n, db, obj});
        }
        uint16_t ack = 99;
        rpc_send(p, &ack, 2);
        rpc_flush(p);
        rpc_stop(p);
        EXPECT_EQ(listeners.count({3, 5, 100}), 1u);
        EXPECT_EQ(listeners.count({4, 5, 1124}), 1u);
        EXPECT_EQ(listeners.count({3, 6, 100}), 1u);
        rnt_on_node_dead(3);
        rnt_on_node_dead(4);

        // Op 1: the global-lock ownerships.
        EXPECT_TRUE(on_sync_own_glock(2, GLOCK_BIT | 0x7B2, LOCK_IX));
        EXPECT_TRUE(on_sync_own_glock(2, GLOCK_BIT | 0x7B2, LOCK_S));
        auto want = glock_ownerships();
        std::set<std::tuple<uint16_t, uint64_t, int>> got;
        p = rpc_begin(me, RPC_OP_LOAD_GLOCKS);
        rpc_flush(p);
        for (;;) {
            uint16_t n = 0;
            rpc_read(p, &n, 2);
            if (!n) break;
            uint64_t gid;
            int32_t mode;
            rpc_read(p, &gid, 8);
            rpc_read(p, &mode, 4);
            got.insert({n, gid, mode});
        }
        rpc_send(p, &ack, 2);
        rpc_flush(p);
        rpc_stop(p);
        EXPECT_EQ(got, want);
        EXPECT_EQ(got.count({2, GLOCK_BIT | 0x7B2, LOCK_IX}), 1u);
        on_msg_rel_glock(2, GLOCK_BIT | 0x7B2, LOCK_IX);
        on_msg_rel_glock(2, GLOCK_BIT | 0x7B2, LOCK_S);

        // Op 5: a group's whole table, free records included; a group this
        // node does not keep answers 0 chunks and no record.
        uint32_t n = create_gstore(KEY + 3, 1, STYPE_ROWS, 0, 0);
        auto group = [&](int32_t g, int32_t& chunks, std::set<uint32_t>& nos) {
            RpcPipe* q = rpc_begin(me, RPC_OP_SYNC_GSTORES);
            rpc_send(q, &g, 4);
            rpc_flush(q);
            rpc_read(q, &chunks, 4);
            read_gstore_list(q, [](GStore& r, void* a) { ((std::set<uint32_t>*)a)->insert(r.gsto_no); }, &nos);
            rpc_send(q, &ack, 2);
            rpc_flush(q);
            rpc_stop(q);
        };
        int32_t chunks = -1, none = -1;
        std::set<uint32_t> nos, other;
        group(0, chunks, nos);
        group(200, none, other);
        EXPECT_EQ(chunks, all_spaces[1]->chunk_num);
        EXPECT_EQ(nos.count(n), 1u);
        EXPECT_EQ(nos.count(cached(1).next_no), 1u) << "free records travel too";
        EXPECT_GE(nos.size(), 65536u);
        EXPECT_EQ(none, 0);
        EXPECT_TRUE(other.empty());
        drop_gstores(n, KEY + 3);
    }));
}

// A partner whose GSYS tablespace has more chunks than this node's can
// grow to stops the copy with 1144 (no endless retry), leaving the pipe
// released.
void fake_sync_gstores(RpcPipe* p) {
    int32_t g;
    rpc_read(p, &g, 4);
    int32_t want = all_spaces[1]->chunk_num + 1;
    rpc_send(p, &want, 4);
    static const GStore end{};
    rpc_send(p, &end, 72);
    rpc_flush(p);
    uint16_t ack;
    rpc_read(p, &ack, 2);
}

TEST_F(PartnerCalls, AGsysTablespaceThatCannotGrowStopsTheCopyWith1144) {
    ASSERT_TRUE(on_server([&] {
        DataFile* f = all_spaces[1]->files;
        ASSERT_NE(f, nullptr);
        std::vector<int64_t> saved;
        for (DataFile* d = f; d; d = d->next) {
            saved.push_back(d->maximum);
            d->maximum = d->size;
        }
        int open_before = rpc_open_num();
        replace_rpc_op(RPC_OP_SYNC_GSTORES, fake_sync_gstores);
        int err;
        {
            AsPartner p(my_node_id);
            err = error_of([] { sync_all_gstores((uint16_t)my_node_id, 1); });
        }
        replace_rpc_op(RPC_OP_SYNC_GSTORES, _rpc_sync_gstores);
        size_t k = 0;
        for (DataFile* d = f; d; d = d->next) d->maximum = saved[k++];
        EXPECT_EQ(err, ERR_SYS_SPACE_EXTEND);
        FreeAllRs(curr_thd());
        for (int i = 0; i < 100 && rpc_open_num() > open_before; i++) usleep(50 * 1000);
        EXPECT_LE(rpc_open_num(), open_before);
    }));
}

// Op 131: an encryptor made on the active master for another node; its key
// travels sealed, so a request whose key is plain (or sealed under another
// key) is refused and makes nothing.
TEST_F(PartnerCalls, AnEncryptorIsMadeOnTheMasterFromASealedKeyOnly) {
    ASSERT_TRUE(on_server([&] {
        // A one-node server has no cluster key: the test gives it one.
        if (!cluster_key_loaded()) {
            uint8_t k[CLU_KEY_LEN];
            memset(k, 0x3C, sizeof k);
            set_cluster_key(k);
        }
        const char* key = "a key of twenty-four b";
        EXPECT_EQ(get_encryptor_id("PAIR_ENC", 8), 0);
        EXPECT_EQ(error_of([&] { rfc_sys_create_encryptor((uint16_t)my_node_id, "PAIR_ENC", 8, key, 22); }), 0);
        EXPECT_GT(get_encryptor_id("PAIR_ENC", 8), 0);
        auto request = [&](const char* name, const void* k, int16_t announced, int32_t len) {
            std::vector<uint8_t> b;
            put<uint16_t>(b, (uint16_t)strlen(name));
            put<uint16_t>(b, (uint16_t)strlen(name));
            b.insert(b.end(), name, name + strlen(name));
            put<uint16_t>(b, (uint16_t)announced);
            put<uint16_t>(b, (uint16_t)len);
            b.insert(b.end(), (const uint8_t*)k, (const uint8_t*)k + len);
            return b;
        };
        std::vector<uint8_t> forged(seal_len(22), 0x5A);
        struct Case {
            const char* what;
            std::vector<uint8_t> req;
        } cases[] = {
            {"a plain key", request("PAIR_PLAIN", key, 22, 22)},
            {"a key sealed under another key", request("PAIR_FORGED", forged.data(), 22, (int32_t)forged.size())},
        };
        for (const Case& c : cases) {
            EXPECT_NE(raw_call(RFC_OP_SYS_CREATE_ENCRYPTOR, c.req), 0) << c.what;
        }
        EXPECT_EQ(get_encryptor_id("PAIR_PLAIN", 10), 0);
        EXPECT_EQ(get_encryptor_id("PAIR_FORGED", 11), 0);
    }));
}

// Batch call 5: the partner master saves a record its active master
// repaired, from that master only.
TEST_F(PartnerCalls, ARepairedRecordIsSavedFromThePartnerOnly) {
    ASSERT_TRUE(on_server([&] {
        uint32_t n = create_gstore(KEY + 4, 1, STYPE_ROWS, 0, 0);
        ASSERT_NE(n, 0u);
        auto send = [&](const GStore& g) {
            uint8_t a[16 + 72] = {};
            memcpy(a + 16, &g, 72);
            RbcCtl c(false, false);
            rbc_add_call(c, (uint16_t)my_node_id, RBC_SYNC_GSTORE, a, sizeof a);
            rbc_call_end(c);
        };
        GStore g = cached(n);
        const uint64_t lsn = g.lsn;
        g.lsn = lsn + 7;
        {
            AsPartner p(my_node_id == 2 ? 3 : 2);
            send(g);
        }
        EXPECT_EQ(cached(n).lsn, lsn) << "from another node than the partner: dropped";
        {
            AsPartner p(my_node_id);
            send(g);
        }
        EXPECT_EQ(cached(n).lsn, lsn + 7);
        drop_gstores(n, KEY + 4);
    }));
}

}  // namespace
