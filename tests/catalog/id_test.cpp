// Identifier generators: GUIDs, temporary ids with reuse and wrap, database
// ids in the control file, record ids and their replay.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>

#include "catalog/ctl.h"
#include "catalog/id.h"
#include "catalog/mount.h"
#include "memory/memctx.h"
#include "tests/support/test_files.h"

// The redo log, recorded: the last record registered.
static uint8_t last_redo[64];
static int32_t last_redo_len;
uint64_t reg_redo_item(void* body, int32_t length) {
    memcpy(last_redo, body, (size_t)length);
    last_redo_len = length;
    return 1;
}

namespace {

TEST(Ids, GuidsShareTheNodePartAndCount) {
    init_id_mgr();
    uint8_t a[16], b[16];
    alloc_guid(a);
    alloc_guid(b);
    EXPECT_EQ(memcmp(a + 8, b + 8, 8), 0);
    EXPECT_EQ(memcmp(a + 8, guid_head, 8), 0);
    EXPECT_NE(memcmp(a, b, 4), 0);
    uint32_t ca, cb;
    memcpy(&ca, a, 4);
    memcpy(&cb, b, 4);
    EXPECT_EQ(cb, ca + 1);
}

TEST(Ids, TemporaryIdsSkipWhatIsInUseAndWrap) {
    // Fresh process state: the first id of any database is 0xC0000000.
    int32_t first = alloc_temp_oid(1);
    EXPECT_EQ((uint32_t)first, 0xC0000000u);
    int32_t second = alloc_temp_oid(2);  // another database: the next candidate
    EXPECT_EQ((uint32_t)second, 0xC0000001u);
    release_temp_oid(1, first);
    release_temp_oid(2, second);
    release_temp_oid(2, second);  // unknown pair: ignored

    // Near the end of the range; ids still held in a database are skipped
    // after the wrap.
    int32_t held = alloc_temp_oid(5);  // 0xC0000002
    EXPECT_EQ((uint32_t)held, 0xC0000002u);
    int32_t held2 = alloc_temp_oid(5);  // 0xC0000003
    temp_oid_gen = 0xFFFFFFFEu;
    EXPECT_EQ((uint32_t)alloc_temp_oid(6), 0xFFFFFFFEu);
    int32_t last = alloc_temp_oid(6);
    EXPECT_EQ((uint32_t)last, 0xFFFFFFFFu);
    release_temp_oid(6, last);
    release_temp_oid(6, (int32_t)0xFFFFFFFEu);
    EXPECT_EQ((uint32_t)alloc_temp_oid(5), 0xC0000000u);  // wrapped
    EXPECT_EQ((uint32_t)alloc_temp_oid(5), 0xC0000001u);
    EXPECT_EQ((uint32_t)alloc_temp_oid(5), 0xC0000004u);  // 2 and 3 are held
    EXPECT_EQ((uint32_t)alloc_temp_oid(6), 0xC0000005u);
    release_temp_oid(5, held2);
    EXPECT_EQ((uint32_t)alloc_temp_oid(7), 0xC0000006u);
    for (uint32_t v : {0xC0000000u, 0xC0000001u, 0xC0000004u}) release_temp_oid(5, (int32_t)v);
    release_temp_oid(5, held);
    release_temp_oid(6, (int32_t)0xC0000005u);
    release_temp_oid(7, (int32_t)0xC0000006u);
}

struct CtlIds : ::testing::Test {
    TempInstall inst;
    std::string cata;
    void SetUp() override {
        inst.make("lm_ids_", "BIN");
        cata = inst.root + "/CATA";
        ASSERT_EQ(0, mkdir(cata.c_str(), 0700));
        write_file(inst.setup + "/mount.ini", "/CATA " + cata + "\n");
        load_mount_info(inst.bin.c_str());
        load_ctl();
    }
    void TearDown() override {
        close_ctl();
        inst.remove();
    }
    int32_t stored_next_db_id() {
        std::string s = read_file(cata + "/LUMO.CTL");
        int32_t v = -1;
        if (s.size() >= 84) memcpy(&v, s.data() + 80, 4);
        return v;
    }
};

TEST_F(CtlIds, DatabaseIdsStartAtTwoAndAreSavedAtOnce) {
    for (int32_t start : {0, 1}) {
        g_ctl_var.next_db_id = start;
        EXPECT_EQ(alloc_db_id(), 2);
        EXPECT_EQ(g_ctl_var.next_db_id, 3);
        EXPECT_EQ(stored_next_db_id(), 3);
    }
    EXPECT_EQ(alloc_db_id(), 3);
    EXPECT_EQ(stored_next_db_id(), 4);
}

TEST_F(CtlIds, RecordIdsAreLoggedAndReplayed) {
    g_ctl_var.next_rec_id = 41;
    EXPECT_EQ(alloc_rec_id(), 42);
    EXPECT_EQ(alloc_rec_id(), 43);
    ASSERT_EQ(last_redo_len, REDO_REC_ID_LEN);
    uint16_t type;
    int64_t v;
    memcpy(&type, last_redo, 2);
    memcpy(&v, last_redo + 16, 8);
    EXPECT_EQ(type, REDO_REC_ID);
    EXPECT_EQ(v, 43);
    uint8_t saved[REDO_REC_ID_LEN];
    memcpy(saved, last_redo, sizeof saved);

    // A restart that lost the counter: replaying the stream restores it.
    g_ctl_var.next_rec_id = 0;
    EXPECT_EQ(redo_rec_id(saved), 1);
    EXPECT_EQ(g_ctl_var.next_rec_id, 43u);
    EXPECT_EQ(alloc_rec_id(), 44);
}

}  // namespace
