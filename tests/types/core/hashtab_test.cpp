// Value hash tables (DISTINCT of ordered aggregates) and the per-session
// sequence table.
#include <gtest/gtest.h>

#include "charset/hash.h"
#include "memory/memctx.h"
#include "types/core/hashtab.h"


namespace {

// add_hash_item returns true when the value is new to the table and false when an equal one is
// already there.
TEST(HashTab, DistinctValuesAreKeptOnce) {
    HashTable* t = create_hash_table(7);
    EXPECT_EQ(7, t->count);
    LMVar v{};
    SetData(&v, "twenty bytes of text", 20);
    EXPECT_TRUE(add_hash_item(t, &v));
    EXPECT_FALSE(add_hash_item(t, &v));
    // The entry holds its own copy: changing the source does not change it.
    v.buf[0] = 'T';
    // The first byte is now 'T' instead of 't', so this is a second text value. It would be
    // reported as a duplicate if the entry pointed at the source buffer.
    EXPECT_TRUE(add_hash_item(t, &v));
    LMVar small{};
    set_i8(&small, 1);
    EXPECT_TRUE(add_hash_item(t, &small));
    set_i4(&small, 1);
    EXPECT_TRUE(add_hash_item(t, &small)) << "a different length is a different value";
    set_i8(&small, 1);
    EXPECT_FALSE(add_hash_item(t, &small));
    int entries = 0;
    for (int64_t b = 0; b < t->count; b++)
        for (HashItem* e = t->buckets[b]; e; e = e->next) {
            entries++;
            EXPECT_EQ((int64_t)(e->hash % 7), b);
            // Values over 8 bytes do not fit inline, so the entry's pointer must lead to its own
            // buffer and not to the caller's.
            if (e->value.len > 8) {
                EXPECT_EQ(e->value.buf, e->value.value.ptr);
            }
        }
    // The four are the two spellings of the text, the 8-byte 1 and the 4-byte 1.
    EXPECT_EQ(4, entries);
    delete_hash_table(t);
    ReleaseVar(&v);
}

TEST(HashTab, EqualHashDifferentBytesBothEnter) {
    // The hash folds 4-byte words as h = h * 37 ^ w, so two 8-byte keys with
    // the same running hash after the second word collide.
    uint32_t w1 = 0x11111111, w1b = 0x22222222, w2 = 0x33333333;
    uint32_t h1 = w1 * 37u ^ w2;
    // Solves w1b * 37 ^ w2b = h1 for w2b. In 32 bits w1 * 37 is 0x77777775, so h1 is 0x44444446;
    // w1b * 37 is 0xEEEEEEEA, so w2b is 0xAAAAAAAC.
    uint32_t w2b = w1b * 37u ^ h1;
    uint32_t a[2] = {w1, w2}, b[2] = {w1b, w2b};
    ASSERT_EQ(tag_hash(0, a, 8), tag_hash(0, b, 8));
    HashTable* t = create_hash_table(3);
    LMVar va{}, vb{};
    SetData(&va, a, 8);
    SetData(&vb, b, 8);
    EXPECT_TRUE(add_hash_item(t, &va));
    EXPECT_TRUE(add_hash_item(t, &vb));
    EXPECT_FALSE(add_hash_item(t, &vb));
    delete_hash_table(t);
}

TEST(HashTab, HugeCountsAreCapped) {
    // 2^29 rows would wrap a 32-bit byte size of the bucket array.
    HashTable* t = create_hash_table(int64_t(1) << 29);
    // With 8-byte pointers the request needs 2^29 * 8 = 2^32 bytes, which is 0 in 32 bits.
    EXPECT_EQ(HASH_TABLE_MAX_BUCKETS, t->count);
    LMVar v{};
    set_i4(&v, 3);
    EXPECT_TRUE(add_hash_item(t, &v));
    EXPECT_FALSE(add_hash_item(t, &v));
    delete_hash_table(t);
    SeqHashTable* s = create_seq_hash_table(curr_mem(), int64_t(1) << 40);
    EXPECT_EQ(HASH_TABLE_MAX_BUCKETS, s->count);
    search_seq_hash_item(curr_mem(), s, 7)->value = 5;
    EXPECT_EQ(5, search_seq_hash_item(curr_mem(), s, 7)->value);
    delete_seq_hash_table(s);
}

TEST(HashTab, EmptyTableTakesNothing) {
    HashTable* t = create_hash_table(0);
    LMVar v{};
    set_i4(&v, 3);
    EXPECT_EQ(0, t->count);
    // With no buckets there is nowhere to store the value, yet the call still reports it as new.
    EXPECT_TRUE(add_hash_item(t, &v));
    delete_hash_table(t);
}

TEST(SeqTab, EntriesAreCreatedZeroedAndFoundAgain) {
    SeqHashTable* t = create_seq_hash_table(curr_mem(), 16);
    EXPECT_EQ(16, t->count);
    // The search creates the entry when the id is missing, so it does not return null here.
    SeqItem* e = search_seq_hash_item(curr_mem(), t, 42);
    EXPECT_EQ(0, e->has_value) << "a sequence never drawn has no current value";
    EXPECT_EQ(0, e->value);
    e->has_value = 1;
    e->value = 1000;
    // 64 ids in 16 buckets force chains to form. Id 42 is among them and already present, so the
    // total stays 64, and its entry must keep its address and value.
    for (int id = 0; id < 64; id++) search_seq_hash_item(curr_mem(), t, id);
    SeqItem* again = search_seq_hash_item(curr_mem(), t, 42);
    EXPECT_EQ(e, again);
    EXPECT_EQ(1000, again->value);
    int entries = 0;
    for (int64_t b = 0; b < t->count; b++)
        for (SeqItem* s = t->buckets[b]; s; s = s->next) entries++;
    EXPECT_EQ(64, entries);
    delete_seq_hash_table(t);
}

}  // namespace
