// On-disk layouts read back by byte offset: the common block header, the
// bitmap block at the head of a data file, the row prefixes and the redo
// records of space changes. Each field is written through the structure and
// found at its offset, so two swapped fields fail. Also: the block checksum
// covers the slot array.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

#include "memory/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/space_redo.h"
#include "tests/storage/st_support.h"
#include "types/core/lmvar.h"

namespace {

uint64_t le(const void* base, int off, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = (v << 8) | ((const uint8_t*)base)[off + i];
    return v;
}

struct Field {
    const char* name;
    int off, width;
    uint64_t value;
};

void expect_fields(const void* img, const std::vector<Field>& fields) {
    for (auto& f : fields) EXPECT_EQ(le(img, f.off, f.width), f.value) << f.name << " at " << f.off;
}

TEST(Layout, BlockHeader) {
    std::vector<char> mem(8192);
    Block* b = (Block*)mem.data();
    b->change_no = 0x0102030405060708ull;
    b->blk_stamp = 0x1112;
    b->blk_kind = 0x13;
    b->encryptor_id = 0x14;
    b->own12 = 0x15;
    b->own13 = 0x16;
    b->free_size = 0x1718;
    b->tup_num = 0x191A;
    b->own18 = 0x1B1C;
    memcpy(b->own20, "\x1D\x1E\x1F\x20", 4);
    expect_fields(b, {{"change_no", 0, 8, 0x0102030405060708ull},
                      {"blk_stamp", 8, 2, 0x1112},
                      {"blk_kind", 10, 1, 0x13},
                      {"encryptor_id", 11, 1, 0x14},
                      {"owner byte 12", 12, 1, 0x15},
                      {"owner byte 13", 13, 1, 0x16},
                      {"free_size", 14, 2, 0x1718},
                      {"tup_num", 16, 2, 0x191A},
                      {"owner i16 18", 18, 2, 0x1B1C},
                      {"owner bytes 20", 20, 4, 0x201F1E1D}});
    EXPECT_EQ(sizeof(Block), 24u);
    // Slot 0 is the last four bytes; a tuple starts at 24.
    blk_init_slotted(b, 1);
    blk_insert_tup(b, "abc", 3);
    EXPECT_EQ(le(b, 8188, 4), (3u << 16) | 24u);
    EXPECT_EQ(memcmp(mem.data() + 24, "abc", 3), 0);
}

// Changing a slot changes the checksum, though the slot array lies past the
// free gap the checksum skips.
TEST(Layout, ChecksumCoversTheSlotArray) {
    std::vector<char> mem(8192);
    Block* b = (Block*)mem.data();
    blk_init_slotted(b, 1);
    blk_insert_tup(b, "hello", 5);
    blk_insert_tup(b, "world", 5);
    block_crc(b);
    EXPECT_TRUE(check_blk(b));
    block_crc(b);
    *blk_slot(b, 1) ^= 1u << 31;  // slot 1 marked deleted
    EXPECT_FALSE(check_blk(b));
    *blk_slot(b, 1) ^= 1u << 31;
    block_crc(b);
    *blk_slot(b, 0) ^= 1;  // slot 0's offset
    EXPECT_FALSE(check_blk(b));
}

// The first block of a new data file: its bitmap header and bits as they
// are on disk.
TEST(Layout, BitmapBlockOnDisk) {
    st::setup(8, 1, false);
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 16);
    Buffer* buf = lock_space_buff(ts->id, 0, LOCK_X, 0);
    ((BmpBlk*)buf->frame)->change_no = 0x0A0B0C0D0E0F1011ull;
    unlock_buff(buf, 0, false);
    ASSERT_TRUE(flush_all_buffs());
    std::vector<uint8_t> disk(8192);
    ASSERT_EQ(pread(ts->files->fd, disk.data(), 8192, 0), 8192);
    expect_fields(disk.data(), {{"change_no", 0, 8, 0x0A0B0C0D0E0F1011ull},
                                {"encryptor_id", 11, 1, 0},
                                {"unit_num", 12, 4, 16},
                                {"free_num", 16, 4, 15},
                                {"bits", 20, 1, 1}});
    st::teardown();
}

TEST(Layout, RowPrefixes) {
    std::vector<char> mem(sizeof(Record) + sizeof(LMVar));
    Record* r = (Record*)mem.data();
    r->col_num = 1;
    LMVar* c = rec_cells(r);
    set_i4(c, 7);
    Row* heap = make_heap_row(curr_mem(), r, false);
    BRow* iot = make_iot_row(curr_mem(), r);
    for (int i = 0; i < 18; i++) EXPECT_EQ(((uint8_t*)heap)[i], i < 8 ? 0xFF : 0) << "heap prefix byte " << i;
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(((uint8_t*)iot)[i], i >= 6 && i < 14 ? 0xFF : 0) << "index row prefix byte " << i;
    // The serialised row follows each prefix: one column, one-byte offsets.
    EXPECT_EQ(((uint8_t*)heap)[18], 0x40);
    EXPECT_EQ(((uint8_t*)iot)[24], 0x40);
    EXPECT_EQ(memcmp((char*)heap + 18, (char*)iot + 24, (size_t)srow_len(&heap->body)), 0);
}

TEST(Layout, SpaceRedoRecords) {
    XAllocChunk a{};
    a.type = 1, a.change_no = 0x1122334455667788ull, a.space_id = 0x0A0B0C0D, a.free_num = 0x01020304;
    a.byte_idx = 0x05060708, a.value = 0x99;
    expect_fields(&a, {{"type", 0, 2, 1},
                       {"change_no", 8, 8, 0x1122334455667788ull},
                       {"space_id", 16, 4, 0x0A0B0C0D},
                       {"free_num", 20, 4, 0x01020304},
                       {"byte_idx", 24, 4, 0x05060708},
                       {"value", 28, 1, 0x99}});
    XFreeChunk f{};
    f.type = 2, f.change_no = 0x2122232425262728ull, f.space_id = 0x31323334, f.chunk = 0x41424344;
    f.free_num = 0x51525354, f.byte_idx = 0x61626364, f.value = 0x71;
    expect_fields(&f, {{"type", 0, 2, 2},
                       {"change_no", 8, 8, 0x2122232425262728ull},
                       {"space_id", 16, 4, 0x31323334},
                       {"chunk", 20, 4, 0x41424344},
                       {"free_num", 24, 4, 0x51525354},
                       {"byte_idx", 28, 4, 0x61626364},
                       {"value", 32, 1, 0x71}});
    XInitBmpBlk i{};
    i.type = 0, i.space_id = 0x0102, i.blk = 0x0304, i.count = 0x0506;
    expect_fields(&i, {{"space_id", 16, 4, 0x0102}, {"blk", 20, 4, 0x0304}, {"count", 24, 4, 0x0506}});
    XAppendChunk c{};
    c.type = 3, c.change_no = 0x0807060504030201ull, c.space_id = 0x11, c.blk = 0x22, c.unit_num = 0x33,
    c.free_num = 0x44;
    expect_fields(&c, {{"type", 0, 2, 3},
                       {"change_no", 8, 8, 0x0807060504030201ull},
                       {"space_id", 16, 4, 0x11},
                       {"blk", 20, 4, 0x22},
                       {"unit_num", 24, 4, 0x33},
                       {"free_num", 28, 4, 0x44}});
    XAppendSpace s{};
    s.type = 4, s.space_id = 0x55, s.kind = 0x66, s.size = 0x0102030405060708ll;
    expect_fields(&s, {{"type", 0, 2, 4},
                       {"zero", 8, 8, 0},
                       {"space_id", 16, 4, 0x55},
                       {"kind", 20, 4, 0x66},
                       {"size", 24, 8, 0x0102030405060708ull}});
}

}  // namespace
