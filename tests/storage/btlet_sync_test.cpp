// B-tree let replica ops: a let workload on a major copy (scattered wide
// keys splitting leaves and the root, deletes) whose every shipped change
// is encoded as the wire payload and applied at once to a copy through the
// copy side's decoder leaves the same pages on both stores. The senders are
// doubles, so this file keeps an executable of its own.
#include "tests/storage/bt_env.h"

#include <cstdlib>

#include "cluster/rfc.h"
#include "runtime/err_names.h"

using namespace bt;

namespace {
Store* g_copy;
int g_msgs;

struct Wire {
    std::vector<char> b;
    void put(const void* p, size_t n) { b.insert(b.end(), (const char*)p, (const char*)p + n); }
    void i2(int16_t v) { put(&v, 2); }
    void i4(int32_t v) { put(&v, 4); }
    void row(const void* p, int n) {
        uint16_t l = (uint16_t)n;
        put(&l, 2);
        put(p, (size_t)n);
    }
    void apply(int op) {
        g_msgs++;
        on_sync_btlet(op, g_copy->gsto_no, g_copy->store_no, b.data(), (int)b.size());
    }
};
}  // namespace

void sync_btlet_init(Store*) { Wire{}.apply(19); }
void sync_btlet_insert(Store*, int16_t page, int16_t slot, BtLRow* row) {
    Wire w;
    w.i2(page);
    w.i2(slot);
    w.row(row, std::abs((int)row->len));
    w.apply(21);
}
void sync_btlet_split_insert(Store*, VStack& path, int16_t page, int16_t slot, BtLRow* row, int n) {
    Wire w;
    w.i4(path.n);
    w.i2((int16_t)(4 * path.n));
    w.put(path.v, 4 * (size_t)path.n);
    w.i2(page);
    w.i2(slot);
    w.row(row, std::abs((int)row->len));
    w.i4(n);
    w.apply(22);
}
void sync_btlet_delete(Store*, int16_t page, int16_t slot) {
    Wire w;
    w.i2(page);
    w.i2(slot);
    w.apply(25);
}

namespace {

std::string wide_key(int i, int size) {
    char head[16];
    snprintf(head, sizeof head, "%08d", i);
    std::string k(head);
    k.resize((size_t)size, 'k');
    return k;
}

TEST(BtLetSync, SplitsAndDeletesLeaveTheSamePagesOnTheCopy) {
    se::open_db();
    install_types();
    uint16_t kt[1] = {TYPE_CHAR};
    Store* major = create_store(61, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    g_copy = create_store(61, STYPE_ROWS, COPY_COPY, 0, 0, 0, se::data2->id);
    mc_free(get_btlet_info(1, major->store_no, 1));  // the empty tree, shipped as op 19
    EXPECT_EQ(g_copy->hot_blk_no, major->hot_blk_no);
    int n = 0;
    for (int i = 0; i < 400; i++) {
        auto r = lrow(1000 + i, {str(wide_key((i * 37) % 211, 300 + (i % 5) * 200))});
        int rc = btlet_insert(major, (BtLRow*)r.data(), kt, 1);
        if (rc == BT_FULL) break;
        ASSERT_EQ(0, rc);
        n++;
    }
    ASSERT_GT(major->hot_blk_no, 20);  // leaves and the root have split
    for (int i = 0; i < n; i += 3) {
        auto r = lrow(1000 + i, {str(wide_key((i * 37) % 211, 300 + (i % 5) * 200))});
        ASSERT_EQ(BT_OK, btlet_delete(major, (BtLRow*)r.data(), kt, 1, true)) << i;
    }
    EXPECT_GT(g_msgs, n);
    ASSERT_EQ(g_copy->hot_blk_no, major->hot_blk_no);
    for (int16_t p = 0; p <= major->hot_blk_no; p++) EXPECT_EQ(page_img(g_copy, p), page_img(major, p)) << p;
    EXPECT_EQ(chain(g_copy).size(), chain(major).size());
    g_copy = nullptr;
    se::close_db();
}

}  // namespace
