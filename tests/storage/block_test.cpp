// Slotted block operations at their edges, and the block checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/error.h"
#include "runtime/err_names.h"
#include "storage/block.h"

namespace {

// Checks a slotted block's operations on a zero-filled in-memory buffer, with no store or page
// cache set up here. Tuple bytes grow upward from the 24-byte header while 4-byte slots grow down
// from the block's end, and the expected free sizes follow from that. Tests call the block
// functions directly, then read back slots, tuple bytes and free_size. Expected errors go through
// a helper that turns the exception into its code.
struct Blk {
    std::vector<char> mem = std::vector<char>(8192 + 16);
    Block* b() { return (Block*)mem.data(); }
    Blk(int kind = 1) { blk_init_slotted(b(), kind); }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture and must build their
// data inside. 0 means nothing was thrown; an exception of another type passes through.
int raised(void (*fn)(Block*), Block* b) {
    try {
        fn(b);
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}

std::string tup(Block* b, int n) { return std::string(blk_tup(b, n), blk_tup_len(b, n)); }

TEST(Block, ExactFitAcceptedOneMoreRefused) {
    Blk k;
    // 8192 less the header and one slot leaves 8164 bytes; 8165 must be refused before tup_num
    // changes.
    std::vector<char> big(8192 - 24 - 4, 'a');
    EXPECT_EQ(raised([](Block* b) {
                  std::vector<char> d(8192 - 24 - 4 + 1, 'x');
                  blk_insert_tup(b, d.data(), (short)d.size());
              }, k.b()),
              ERR_ROW_SIZE);
    EXPECT_EQ(k.b()->tup_num, 0);
    IntPair r = blk_insert_tup(k.b(), big.data(), (short)big.size());
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, 0);
    // 24 + 8164 = 8188, exactly where the only slot begins, so no free byte remains.
    EXPECT_EQ(blk_data_end(k.b()), 8192 - 4);
}

TEST(Block, DeleteKeepsSlotAndCompacts) {
    Blk k;
    blk_insert_tup(k.b(), "aaaa", 4);
    blk_insert_tup(k.b(), "bbbbbb", 6);
    blk_insert_tup(k.b(), "cc", 2);
    blk_delete_nth_tup(k.b(), 0);
    EXPECT_EQ(k.b()->tup_num, 3);
    EXPECT_TRUE(*blk_slot(k.b(), 0) & SLOT_DELETED);
    EXPECT_EQ(blk_tup_len(k.b(), 0), 0);
    EXPECT_EQ(tup(k.b(), 1), "bbbbbb");
    EXPECT_EQ(tup(k.b(), 2), "cc");
    EXPECT_EQ(blk_tup(k.b(), 1) - (char*)k.b(), 24);  // no gap left
    // The deleted tuple's 4 bytes come back but its slot does not: 24 header, 12 for three slots,
    // 8 for the remaining 6 + 2 bytes.
    EXPECT_EQ(k.b()->free_size, 8192 - 24 - 12 - 8);
    // The only tuple deleted: one deleted slot, everything else free.
    Blk one;
    blk_insert_tup(one.b(), "zz", 2);
    blk_delete_nth_tup(one.b(), 0);
    EXPECT_EQ(one.b()->tup_num, 1);
    EXPECT_EQ(one.b()->free_size, 8192 - 28);
}

TEST(Block, DeleteWithSlotRenumbers) {
    Blk k;
    blk_insert_tup(k.b(), "aaaa", 4);
    blk_insert_tup(k.b(), "bbb", 3);
    blk_insert_tup(k.b(), "cc", 2);
    blk_delete_nth_tup_i(k.b(), 0);
    EXPECT_EQ(k.b()->tup_num, 2);
    EXPECT_EQ(tup(k.b(), 0), "bbb");
    EXPECT_EQ(tup(k.b(), 1), "cc");
    // This slot held "cc" before the renumbering, so zero shows that the vacated entry is cleared.
    EXPECT_EQ(*blk_slot(k.b(), 2), 0u);
    // Here the slot is given back too: 3 + 2 data bytes and two slots of 4 remain.
    EXPECT_EQ(k.b()->free_size, 8192 - 24 - 5 - 8);
}

TEST(Block, InsertAtPositionShiftsSlots) {
    Blk k;
    blk_insert_tup(k.b(), "a", 1);
    blk_insert_tup(k.b(), "c", 1);
    IntPair r = blk_insert_nth_tup_i(k.b(), 1, "b", 1);
    EXPECT_EQ(r.first, 2);
    EXPECT_EQ(r.second, 3);
    EXPECT_EQ(tup(k.b(), 0), "a");
    EXPECT_EQ(tup(k.b(), 1), "b");
    EXPECT_EQ(tup(k.b(), 2), "c");
    blk_insert_nth_tup_i(k.b(), 99, "d", 1);  // beyond the end appends
    EXPECT_EQ(tup(k.b(), 3), "d");
    EXPECT_EQ(raised([](Block* b) { blk_insert_nth_tup_i(b, -1, "x", 1); }, k.b()), ERR_ROW_NO);
}

TEST(Block, ReplaceShorterKeepsLengthLongerMovesData) {
    Blk k;
    std::string a(100, 'a'), b2(60, 'b'), c(10, 'c');
    blk_insert_tup(k.b(), a.data(), 100);
    blk_insert_tup(k.b(), c.data(), 10);
    int free0 = k.b()->free_size;
    blk_replace_nth_tup(k.b(), 0, b2.data(), 60);
    // The slot keeps its old length, so a caller reading by slot length gets 100 bytes although
    // only 60 were supplied.
    EXPECT_EQ(blk_tup_len(k.b(), 0), 100);
    EXPECT_EQ(k.b()->free_size, free0);
    std::string longer(150, 'L');
    blk_replace_nth_tup(k.b(), 0, longer.data(), 150);
    EXPECT_EQ(tup(k.b(), 0), longer);
    EXPECT_EQ(tup(k.b(), 1), c);
    // Growth is counted from the kept length of 100, not from the 60 bytes written last: 150 - 100
    // = 50.
    EXPECT_EQ(k.b()->free_size, free0 - 50);
    EXPECT_EQ(raised([](Block* b) { blk_replace_nth_tup(b, 2, "x", 1); }, k.b()), ERR_ROW_NO);
}

TEST(Block, OverflowPieceReusesDeletedSlot) {
    Blk k;
    blk_insert_tup(k.b(), "aaaa", 4);
    blk_insert_tup(k.b(), "bb", 2);
    blk_delete_nth_tup(k.b(), 0);
    EXPECT_EQ(blk_insert_ov_tup(k.b(), 0, "ovov", 4), 0);
    // The count stays at 2 because the piece took over slot 0 instead of adding a slot.
    EXPECT_EQ(k.b()->tup_num, 2);
    EXPECT_TRUE(*blk_slot(k.b(), 0) & SLOT_OVERFLOW);
    EXPECT_EQ(tup(k.b(), 0), "ovov");
    EXPECT_EQ(tup(k.b(), 1), "bb");
    EXPECT_EQ(raised([](Block* b) { blk_insert_ov_tup(b, 3, "x", 1); }, k.b()), ERR_ROW_NO);
}

TEST(Block, Crc) {
    // 0x31C3 is the standard check value of CRC-16/XMODEM for these nine digits.
    EXPECT_EQ(crc16_xmodem(0, "123456789", 9), 0x31C3);
    // The eight-byte fold gives the bit-by-bit CRC for every length and
    // start state, and chaining over a split buffer equals one pass.
    uint8_t buf[67];
    for (int i = 0; i < 67; i++) buf[i] = (uint8_t)(i * 37 + 11);
    for (uint16_t seed : {0, 0x1D0F, 0xFFFF})
        for (size_t n = 0; n <= sizeof buf; n++) {
            uint16_t c = seed;
            for (size_t i = 0; i < n; i++) {
                c ^= (uint16_t)(buf[i] << 8);
                for (int k = 0; k < 8; k++) c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            }
            ASSERT_EQ(crc16_xmodem(seed, buf, n), c) << n;
            // For n = 67 the split is 22 + 45, so neither part is a multiple of eight.
            ASSERT_EQ(crc16_xmodem(crc16_xmodem(seed, buf, n / 3), buf + n / 3, n - n / 3), c) << n;
        }
    // Kind 5: the free gap does not count; kind 0: the whole block does.
    for (int kind : {5, 0}) {
        Blk k(kind);
        blk_insert_tup(k.b(), "hello", 5);
        block_crc(k.b());
        uint16_t c1 = k.b()->blk_stamp;
        // With one 5-byte tuple the gap runs from 29 up to the slot at 8188.
        k.mem[4000] ^= 0x5A;  // inside the free gap
        block_crc(k.b());
        if (kind == 5)
            EXPECT_EQ(k.b()->blk_stamp, c1);
        else
            EXPECT_NE(k.b()->blk_stamp, c1);
        EXPECT_TRUE(check_blk(k.b()));
        block_crc(k.b());
        // Data starts at 24, so this is the second byte of "hello", which counts for both kinds.
        k.mem[25] ^= 1;  // tuple data
        EXPECT_FALSE(check_blk(k.b()));
    }
}

TEST(Block, CheckBlockRepairsBookkeeping) {
    Blk k;
    blk_insert_tup(k.b(), "abcd", 4);
    blk_insert_tup(k.b(), "ef", 2);
    EXPECT_FALSE(check_block(1, 2, 3, k.b()));
    k.b()->free_size = 100;
    EXPECT_TRUE(check_block(1, 2, 3, k.b()));
    // Recomputed from the slots: two slots take 8, and the header plus 4 + 2 data bytes take 30.
    EXPECT_EQ(k.b()->free_size, 8192 - 8 - 30);
    *blk_slot(k.b(), 1) = (uint32_t)(9000 << 16) | 28;  // runs past the slots
    EXPECT_TRUE(check_block(1, 2, 3, k.b()));
    // The offset 28 was right but the length 9000 exceeds the block, so the slot is marked
    // deleted.
    EXPECT_TRUE(*blk_slot(k.b(), 1) & SLOT_DELETED);
}

}  // namespace
