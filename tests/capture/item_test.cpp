// Row and value encodings of change items, the key hash and chained items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/modi.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/transaction/tx_support.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/numeric/decimal.h"

namespace {

// Checks the bytes of change items in two ways. encode puts one value into an item of its own and
// returns what follows the 80-byte header, while the row tests send whole rows and compare what
// keep_item, installed as the MSG_MODI_DAT handler, has gathered in posted. Expected strings are
// put together with u16 and u32 in the host's byte order. posted is shared by the suite and
// emptied before each test.
std::vector<std::string> posted;  // data parts of the items delivered, in order
// Joins the buffers of a chained item, leaving out the 80-byte header that each repeats and that
// head.len includes. The handler owns the message and frees it whatever its kind.
void keep_item(MsgBuff* m) {
    if (m->head.kind == MSG_MODI_DAT) {
        std::string data;
        for (MsgBuff* b = m; b; b = b->next) data.append((const char*)b->data() + 80, b->head.len - 80);
        posted.push_back(data);
    }
    free_udp_buff(m);
}

// The numbers 4, 30 and 40 come back in the expected bytes, in front of each column's value.
TType t_int{0, "INTEGER", 0, 4, 4, 0}, t_char{0, "CHAR", 0, 30, -1, 0}, t_clob{0, "CLOB", 0, 40, -1, 1};

// The cells must directly follow the record, where code given only &rec looks for them; put no
// member in between.
struct Cells {
    Record rec;
    LMVar v[4];
};

// Keeps only the pointer, so the bytes must outlive the cell. A length of 0 is still not NULL.
void set_bytes(LMVar* v, const void* p, uint32_t n) {
    memset(v, 0, sizeof *v);
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    v->len = n;
    v->value.ptr = (void*)p;
}

std::string u16(uint16_t x) { return std::string((const char*)&x, 2); }
std::string u32(uint32_t x) { return std::string((const char*)&x, 4); }

// The put calls may move cur on to a new buffer, so first is kept for reading and freeing. A
// refused value frees the item before the error goes on.
std::string encode(int32_t type, bool lob, const LMVar* v) {
    MsgBuff* first = modi_new_item(1, 1, 1, 0, nullptr);
    MsgBuff* cur = first;
    try {
        modi_put_value(cur, type, lob, v);
    } catch (...) {
        free_udp_buff(first);
        throw;
    }
    modi_close_item(cur);
    std::string out;
    for (MsgBuff* b = first; b; b = b->next) out.append((const char*)b->data() + 80, b->head.len - 80);
    free_udp_buff(first);
    return out;
}

struct Items : ::testing::Test {
    static void SetUpTestSuite() {
        tx::setup();
        if (!clu_nodes) load_cluster_setups(nullptr);
        init_catalog_cache(1024);
        init_msg_buffs();
        init_trans_proxy(64, 1);
        init_modi_sender();
        modi_single_node_boot();
        set_msg_handler(MSG_MODI_DAT, keep_item);
    }
    static void TearDownTestSuite() { tx::teardown(); }
    Field fields[3];
    // Column index of the key: ID alone, which is why updates and deletes below carry index 0.
    int32_t key[1] = {0};
    Table table;
    void SetUp() override {
        posted.clear();
        memset(&table, 0, sizeof table);
        memset(fields, 0, sizeof fields);
        fields[0].name = (char*)"ID";
        fields[0].type = &t_int;
        fields[1].name = (char*)"NAME";
        fields[1].type = &t_char;
        fields[1].varying = 1;
        fields[2].name = (char*)"DOC";
        fields[2].type = &t_clob;
        table.head.name = (char*)"T";
        table.head.db_id = 1;
        table.head.obj_id = 300;
        table.field_num = 3;
        table.fields = fields;
        table.modify_key_num = 1;
        table.modify_key = key;
    }
};

TEST_F(Items, KeyHash) {
    uint32_t a = 63689;
    const uint8_t b41 = 0x41, bff = 0xFF;
    EXPECT_EQ(modi_key_bytes_hash(0, &a, &b41, 1), 65u);
    // Set again because the first call got a pointer to it.
    a = 63689;
    // The byte counts as signed: 0xFF adds -1 to 0, which is 4294967295 in 32 bits.
    EXPECT_EQ(modi_key_bytes_hash(0, &a, &bff, 1), 4294967295u);
    Cells c{};
    c.rec.col_num = 3;  // every key value NULL
    ROWID rid{};
    EXPECT_EQ(key_hash(&table, rid, &c.rec), 0);
    int32_t saved = modify_log_parti_num;
    // Enough partitions for the hash 65 to come back as it is.
    modify_log_parti_num = 256;
    static const char one = 0x41;
    set_bytes(&c.v[0], &one, 1);
    EXPECT_EQ(key_hash(&table, rid, &c.rec), 65);
    modify_log_parti_num = saved;
}

TEST_F(Items, ValueEncodings) {
    LMVar v{};
    EXPECT_EQ(encode(30, false, &v), u16(0));  // NULL
    set_bytes(&v, "", 0);
    // An empty text is sent as one zero byte with length 1, because length 0 already means NULL.
    EXPECT_EQ(encode(30, false, &v), u16(1) + std::string(1, '\0'));  // empty text differs from NULL
    uint8_t num[20];
    ASSERT_EQ(str2numeric("12.50", 5, num, -1), DEC_OK);
    set_bytes(&v, num, DEC_LEN);
    std::string txt = encode(7, false, &v);
    EXPECT_EQ(txt.substr(0, 2), u16((uint16_t)(txt.size() - 2)));
    EXPECT_EQ(txt.substr(2), "12.5");  // the decimal text form
    set_bytes(&v, "abc", 3);
    EXPECT_EQ(encode(30, false, &v), u16(3) + "abc");
    std::string wide(70000, 'w');  // longer than a value's 16-bit length field
    set_bytes(&v, wide.data(), (uint32_t)wide.size());
    EXPECT_THROW(encode(30, false, &v), LMEx);
    // With a 10 MB limit a LOB of 10485756 bytes is sent whole, one byte more as NULL.
    max_allow_lob_len = 10;
    // 10 MB is 10485760 bytes and the 4-byte length counts towards it, which leaves 10485756 for
    // the data.
    std::string big(10485757, 'z');
    set_bytes(&v, big.data(), 10485756);
    std::string enc = encode(40, true, &v);
    EXPECT_EQ(enc.size(), 2u + 4u + 10485756u);
    // The 16-bit field holds 4, the size of the 32-bit length after it, so a LOB can pass 65535
    // bytes.
    EXPECT_EQ(enc.substr(0, 6), u16(4) + u32(10485756));
    set_bytes(&v, big.data(), 10485757);
    EXPECT_EQ(encode(40, true, &v), u16(0));
}

TEST_F(Items, InsertUpdateDeleteBytes) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    Cells c{};
    c.rec.col_num = 3;
    int32_t id = 7;
    set_bytes(&c.v[0], &id, 4);
    set_bytes(&c.v[1], "ab", 2);
    ROWID rid{{0x1122334455667788ull, 9}};
    modi_send_insert(&table, rid, &c.rec);
    ASSERT_EQ(posted.size(), 1u);
    std::string name = get_full_name(&table);
    std::string head = std::string((const char*)&rid, 16) + u16((uint16_t)name.size()) + name;
    // Each column is its type, length and bytes; DOC was left zeroed, so it is NULL with length 0.
    std::string cols = u16(4) + u16(4) + u32(7) + u16(30) + u16(2) + "ab" + u16(40) + u16(0);
    EXPECT_EQ(posted[0], head + u16(3) + cols);

    Cells nw = c;
    int32_t id2 = 8;
    set_bytes(&nw.v[0], &id2, 4);
    // Only ID is marked, so the new values list column 0 and leave out NAME.
    nw.v[0].flags2 |= 0x02;  // assigned by the update
    log_supplement = false;
    modi_send_update(&table, rid, &c.rec, &nw.rec);
    ASSERT_EQ(posted.size(), 2u);
    // After the column count come the old key (index 0, value 7) and the one assigned column
    // (index 0, value 8). It ends in 0xFFFF with log_supplement off; the delete below, with it on,
    // ends in the whole old row.
    EXPECT_EQ(posted[1], head + u16(3) + u16(1) + u16(0) + u16(4) + u16(4) + u32(7) + u16(1) + u16(0) + u16(4) +
                             u16(4) + u32(8) + u16(0xFFFF));

    log_supplement = true;
    modi_send_delete(&table, rid, &c.rec);
    log_supplement = false;
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[2], head + u16(1) + u16(0) + u16(4) + u16(4) + u32(7) + u16(3) + cols);
    tx_model->commit_trans(ctl);
}

}  // namespace
