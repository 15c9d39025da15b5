// The snapshot scan over the storage test database: the rules of one row
// between a start and an end mark (unchanged, changed, deleted inside the
// interval, changed after the end mark: its image at the mark), the version
// the reader sees standing for a current image it cannot see, and the file
// form of the snapshot select as golden bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/mount.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/sync_scan.h"
#include "sql/plan.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/sql/scan_env.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/registry.h"

namespace {

using scan_env::visible;

struct SyncScanTest : testing::Test {
    static void SetUpTestSuite() { init_type_system(); }
    TransCtl*& ctl = scan_env::ctl;
    Table tab{};
    Field fields[2]{};
    uint32_t head = 0;
    std::vector<char*> works;

    void SetUp() override {
        scan_env::open();
        head = create_gstore(0x100000078ull, 1, STYPE_ROWS, 0, 0);
        for (Field& f : fields) f.type = get_type(TYPE_I4);
        fields[0].name = (char*)"A";
        fields[1].name = (char*)"B";
        tab.head.db_id = 1;
        tab.head.obj_id = 78;
        tab.head.name = (char*)"T";
        tab.field_num = 2;
        tab.fields = fields;
        tab.parti.parti_num = 1;
        tab.parti.subparti_num = 1;
        tab.gsto_no = head;
        tab.gsto_nos = &tab.gsto_no;
    }
    void TearDown() override {
        for (char* w : works) free(w);
        scan_env::close();
    }
    Store* store() { return scan_env::local(head); }
    void as(uint64_t tid) { scan_env::as(tid); }
    int16_t insert(uint64_t tid, int a, int b) {
        as(tid);
        char buf[sizeof(Record) + 2 * sizeof(LMVar)] = {};
        Record* r = (Record*)buf;
        r->col_num = 2;
        set_i4(&rec_cells(r)[0], a);
        set_i4(&rec_cells(r)[1], b);
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID out{};
        EXPECT_EQ(insert_heap_row(store(), row, 0, out, 0), 0);
        return pos_slot(out.w[0]);
    }
    void update(uint64_t tid, int16_t slot, int b) {
        as(tid);
        char buf[sizeof(Record) + 2 * sizeof(LMVar)] = {};
        Record* r = (Record*)buf;
        r->col_num = 2;
        LMVar* c = &rec_cells(r)[1];
        set_i4(c, b);
        c->flags2 |= CELL_CHANGED;
        ASSERT_EQ(update_heap_row(store(), 0, slot, r, 1), 0);
    }
    void del(uint64_t tid, int16_t slot) {
        as(tid);
        ASSERT_EQ(delete_heap_row(store(), 0, slot, 0), 0);
    }
    SyncScan* scan(uint64_t start, uint64_t end) {
        SyncCtl c{start, end, 0};
        curr_thd()->work_area_size = 0;
        return new (mc_alloc0(curr_mem(), sizeof(SyncScan))) SyncScan(curr_mem(), &tab, &c);
    }
    char* work_area() {
        char* w = (char*)calloc(1, curr_thd()->work_area_size + 8);
        works.push_back(w);
        return w;
    }
    // "A:B" or "-A:B" (deleted) per row of one pass, in store order.
    std::vector<std::string> run(SyncScan* s) {
        char* w = work_area();
        std::vector<std::string> out;
        s->init(w);
        if (s->begin(w))
            while (s->next(w)) {
                LMVar* c = s->wk(w)->cells;
                EXPECT_EQ(c[0].len, 16u);  // the ROWID first
                out.push_back(std::string(s->isdel(w) ? "-" : "") + std::to_string(c[1].value.i4) + ":" +
                              std::to_string(c[2].value.i4));
            }
        s->stop(w);
        s->clean(w);
        return out;
    }
};

TEST_F(SyncScanTest, RowsBetweenTwoMarks) {
    visible = {10, 20, 25, 50};
    insert(10, 1, 0);                 // unchanged before the start
    int16_t s2 = insert(10, 2, 0);    // changed in the interval
    update(20, s2, 20);
    int16_t s3 = insert(20, 3, 0);    // inserted and deleted in the interval
    del(25, s3);
    int16_t s4 = insert(10, 4, 0);    // changed in the interval, then after the end
    update(20, s4, 20);
    update(50, s4, 50);
    int16_t s5 = insert(10, 5, 0);    // changed after the end only
    update(50, s5, 50);
    insert(30, 6, 0);                 // an unseen transaction's insert
    int16_t s7 = insert(10, 7, 0);    // an unseen transaction's update
    update(35, s7, 35);
    int16_t s8 = insert(20, 8, 0);    // in the interval, then an unseen delete
    del(35, s8);
    as(99);
    struct Case {
        uint64_t start, end;
        std::vector<std::string> want;
    } cases[] = {
        {15, 40, {"2:20", "-3:0", "4:20", "8:0"}},
        // No upper limit: the current images the reader sees.
        {15, ~0ull, {"2:20", "-3:0", "4:50", "5:50", "8:0"}},
        // From the beginning: row 7 as the reader sees it.
        {0, ~0ull, {"1:0", "2:20", "-3:0", "4:50", "5:50", "7:0", "8:0"}},
        // A start mark newer than every row.
        {60, ~0ull, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(scan(c.start, c.end)), c.want) << c.start << " " << c.end;
}

// Hidden and dropped columns are no targets: the ROWID, then the rest.
TEST_F(SyncScanTest, HiddenColumnsAbsent) {
    visible = {10};
    insert(10, 1, 2);
    as(99);
    for (int which = 0; which < 2; which++) {
        fields[0].hidden = which == 0;
        fields[0].deleted = which == 1;
        SyncScan* s = scan(0, ~0ull);
        ASSERT_EQ(s->target_num, 2);
        EXPECT_EQ(s->column_of(0), -1);
        EXPECT_EQ(s->column_of(1), 1);
        char* w = work_area();
        s->init(w);
        ASSERT_TRUE(s->begin(w));
        ASSERT_TRUE(s->next(w));
        LMVar* c = s->wk(w)->cells;
        EXPECT_EQ(c[0].len, 16u);
        EXPECT_EQ(c[1].value.i4, 2);
        EXPECT_FALSE(s->next(w));
        s->stop(w);
        s->clean(w);
    }
    fields[0].hidden = fields[0].deleted = 0;
}

// The file form: header and rows in host byte order, every target written
// (the first one, "#F", reads the ROWID), an old tail kept.
TEST_F(SyncScanTest, FileFormGoldenBytes) {
    visible = {10, 20};
    int16_t s1 = insert(10, 1, 7);
    int16_t s2 = insert(10, 2, 8);
    del(20, s2);
    as(99);
    char dir[] = "/tmp/lm_snap_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    PathMap map{};
    map.db_path = (char*)"/SNAP";
    map.os_path = dir;
    map.is_dir = 1;
    PathMap* saved_map = fir_mount;
    fir_mount = &map;
    std::string file = std::string(dir) + "/out.bin";
    {
        int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        std::string old(400, 'Z');
        ASSERT_EQ(write(fd, old.data(), old.size()), (ssize_t)old.size());
        close(fd);
    }

    SyncScan* s = scan(0, ~0ull);
    SelectNode node{};
    node.tag = T_SelectNode;
    node.mem = curr_mem();
    node.root = s;
    node.work_size = curr_thd()->work_area_size;
    node.snapshot = 1;
    node.out_file = (char*)"/SNAP/out.bin";
    const char* names[] = {"#F", "A", "B"};
    TypeID types[] = {TYPE_ROWID, TYPE_I4, TYPE_I4};
    Target t[4]{};
    for (int i = 0; i < 3; i++) {
        t[i].column = (char*)names[i];
        t[i].column_len = (uint16_t)strlen(names[i]);
        t[i].type = get_type(types[i]);
        t[i].eval = make_scan_data(curr_mem(), s, i, types[i]);
    }
    node.targets = t;
    node.target_num = 3;
    do_snapshot_scan(&node);

    auto u32 = [](uint32_t v) { return std::string((const char*)&v, 4); };
    auto rowid = [&](int16_t slot) {
        uint64_t r[2] = {make_rowpos(head, 0, slot), 0};
        return u32(16) + std::string((const char*)r, 16);
    };
    auto i4 = [&](int32_t v) { return u32(4) + std::string((const char*)&v, 4); };
    std::string want = "A" + u32(4) + "#F" + u32(30);
    for (int i = 0; i < 3; i++) want += u32((uint32_t)strlen(names[i])) + names[i] + u32((uint32_t)types[i]);
    want += "R" + u32(2) + std::string("+\0", 2) + rowid(s1) + i4(1) + i4(7);
    want += "R" + u32(2) + std::string("-\0", 2) + rowid(s2) + i4(2) + i4(8);
    want += std::string(400 - want.size(), 'Z');
    std::string got;
    {
        int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char b[1024];
        ssize_t n = read(fd, b, sizeof b);
        close(fd);
        got.assign(b, n > 0 ? (size_t)n : 0);
    }
    EXPECT_EQ(got, want);

    // Outside every mapped directory, or through a symbolic link: refused.
    std::string link = std::string(dir) + "/link.bin";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    for (const char* path : {"/ELSEWHERE/out.bin", "/SNAP/link.bin", "/SNAP/../x.bin"}) {
        node.out_file = (char*)path;
        int err = 0;
        try {
            do_snapshot_scan(&node);
        } catch (LMEx1& e) {
            err = e.idx;
            clear_thd_error();
        }
        EXPECT_NE(err, 0) << path;
    }
    fir_mount = saved_map;
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

}  // namespace
