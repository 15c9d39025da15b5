// Value cells: inline and buffered storage, buffer growth and reuse, copies,
// NULL against empty values.
#include <gtest/gtest.h>

#include "memory/memctx.h"
#include "types/core/lmvar.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

// Follows a value cell as its bytes move between the eight-byte inline slot and a buffer the cell
// owns, and checks what copy, reset and release do to both. The SetData cases share one cell and
// must run in order, because each expected buffer size depends on the calls before it. Later tests
// copy cells that point at a descriptor or an object, where the copy must get a descriptor of its
// own or be refused.
TEST(Cell, SetDataInlineThenBufferAndGrowth) {
    struct Case {
        uint32_t n;
        bool inline_;
        uint32_t buf_size;  // after the call, starting from the previous case's cell
    } cases[] = {{8, true, 0}, {9, false, 10}, {5, true, 10}, {9, false, 10}, {10, false, 21}, {30, false, 61}};
    LMVar v{};
    char src[64];
    for (int i = 0; i < 64; i++) src[i] = (char)('a' + i % 26);
    char* first_buf = nullptr;
    for (const Case& c : cases) {
        SetData(&v, src, c.n);
        SCOPED_TRACE(c.n);
        EXPECT_EQ(c.n, v.len);
        EXPECT_TRUE(v.flags & VAR_NOT_NULL);
        EXPECT_EQ(c.inline_, !(v.flags & VAR_OUT_LINE));
        // A buffered value needs n + 1 bytes. The first 9 allocates exactly 10; 10 then needs 11,
        // so the buffer grows to 2n + 1 = 21, and 30 gives 61. The inline 5 in between leaves the
        // buffer in place.
        EXPECT_EQ(c.buf_size, v.buf_size);
        EXPECT_EQ(0, memcmp(var_data(&v), src, c.n));
        if (!c.inline_) {
            EXPECT_EQ(v.buf, v.value.ptr);
            // A zero byte follows the value and is not counted in len.
            EXPECT_EQ(0, var_data(&v)[c.n]);
        }
        if (c.n == 9 && first_buf) {
            EXPECT_EQ(first_buf, v.buf) << "a buffer large enough is reused";
        }
        if (c.n == 9) first_buf = v.buf;
    }
    ReleaseVar(&v);
    EXPECT_EQ(nullptr, v.buf);
    EXPECT_EQ(0u, v.buf_size);
}

TEST(Cell, SetStrKeepsTwoTerminators) {
    LMVar v{};
    SetStr(&v, "abcdef", 6);
    // Six bytes and two terminators just fill the inline slot. A seventh would leave room for one,
    // so "abcdefg" moves to a buffer of 7 + 3 bytes, while SetData keeps up to eight inline.
    EXPECT_FALSE(v.flags & VAR_OUT_LINE);
    EXPECT_EQ(0, v.value.bytes[6]);
    EXPECT_EQ(0, v.value.bytes[7]);
    SetStr(&v, "abcdefg", 7);
    EXPECT_TRUE(v.flags & VAR_OUT_LINE);
    EXPECT_EQ(10u, v.buf_size);
    EXPECT_EQ(0, memcmp(v.buf, "abcdefg\0\0\0", 10));
    SetStr(&v, "0123456789", 10);  // 13 > 10: regrown to 2n + 5
    EXPECT_EQ(25u, v.buf_size);
    ReleaseVar(&v);
}

TEST(Cell, NullEmptyResetAndCopy) {
    LMVar v{};
    EXPECT_TRUE(var_is_null(&v));
    SetData(&v, "", 0);
    EXPECT_FALSE(var_is_null(&v)) << "length 0 with the not-NULL flag is an empty value";
    SetData(&v, "0123456789ABCDEF", 16);
    char* buf = v.buf;
    ResetVar(&v);
    EXPECT_TRUE(var_is_null(&v));
    EXPECT_EQ(0u, v.value.u8);
    EXPECT_EQ(buf, v.buf) << "reset keeps the buffer for the next value";

    LMVar src{}, dst{};
    SetData(&src, "0123456789ABCDEF", 16);
    CopyVar(curr_mem(), &dst, &src);
    EXPECT_NE(src.buf, dst.buf) << "the copy owns its bytes";
    EXPECT_EQ(0, memcmp(var_data(&dst), "0123456789ABCDEF", 16));
    // dst still has its buffer from the copy before, so the out-of-line flag must be cleared or
    // readers would go on using the old bytes.
    set_i8(&src, -5);
    CopyVar(curr_mem(), &dst, &src);
    EXPECT_EQ(8u, dst.len);
    EXPECT_EQ(-5, dst.value.i8);
    EXPECT_FALSE(dst.flags & VAR_OUT_LINE);
    SetNull(&src);
    CopyVar(curr_mem(), &dst, &src);
    EXPECT_TRUE(var_is_null(&dst));
    ReleaseVar(&src);
    ReleaseVar(&dst);
    ReleaseVar(&v);
}

TEST(Cell, FixedWidthResultsWriteTheWholeSlot) {
    LMVar v{};
    v.value.u8 = ~0ull;
    set_bool(&v, false);
    EXPECT_EQ(0u, v.value.u8);
    v.value.u8 = ~0ull;
    set_i4(&v, 7);
    // i8 reads all eight bytes, so it equals 7 only if the upper four were overwritten too.
    EXPECT_EQ(7, v.value.i8);
    EXPECT_EQ(4u, v.len);
}

TEST(Cell, OwnedDescriptorIsCopiedDeepAndFreedOnReset) {
    // A 16-byte LOB descriptor of kind '*' pointing at bytes owned elsewhere.
    static const char bytes[] = "0123456789";
    char* desc = (char*)mc_alloc0(curr_mem(), 16);
    // The descriptor has its kind in byte 0, the length at offset 4 and the data pointer at offset
    // 8.
    desc[0] = '*';
    uint32_t len = 10;
    memcpy(desc + 4, &len, 4);
    const char* p = bytes;
    memcpy(desc + 8, &p, 8);
    LMVar src{};
    src.len = 16;
    src.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    // The ownership flag hands desc to the cell: resetting src frees it, so the test must not free
    // it as well.
    src.flags2 = VAR_OWN_OBJ;
    src.value.ptr = desc;

    LMVar dst{};
    // Gives dst a buffer first, so the copy also has to dispose of what the cell held before.
    SetData(&dst, "a value longer than eight", 25);
    CopyVar(curr_mem(), &dst, &src);
    EXPECT_EQ(0x0B, dst.flags);
    EXPECT_EQ(VAR_OWN_OBJ, dst.flags2);
    EXPECT_NE(src.value.ptr, dst.value.ptr) << "the copy owns a descriptor of its own";
    // The same value: its length and bytes (the object service, where it is
    // linked, gives the copy bytes of its own as well).
    const char* cd = (const char*)dst.value.ptr;
    EXPECT_EQ(0, memcmp(cd + 4, desc + 4, 4));
    const char* data;
    memcpy(&data, cd + 8, 8);
    EXPECT_EQ(0, memcmp(data, bytes, 10));
    EXPECT_EQ(nullptr, dst.buf) << "the previous buffer went back to its context";
    // Both cells are reset, each freeing its own descriptor; a shared one would be freed twice.
    ResetVar(&dst);
    EXPECT_TRUE(var_is_null(&dst));
    EXPECT_EQ(0, dst.flags2);
    ResetVar(&src);  // frees desc
    EXPECT_EQ(0u, src.value.u8);
}

// An object cell (first word 80 or above) is copied only by the object
// service; without it the copy is refused, never left pointing at nothing.
TEST(Cell, AnObjectCellWithoutTheObjectServiceIsRefused) {
    int32_t* obj = (int32_t*)mc_alloc0(curr_mem(), 32);
    obj[0] = 200;
    LMVar src{};
    // VAR_OWN_OBJ is not set, so the object stays with the test, which frees it at the end.
    src.len = 32;
    src.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    src.value.ptr = obj;
    LMVar dst{};
    try {
        CopyVar(curr_mem(), &dst, &src);
        ADD_FAILURE() << "copied";
    } catch (LMEx1& e) {
        EXPECT_EQ(ERR_NO_SUPPORT, e.idx);
    }
    EXPECT_TRUE(var_is_null(&dst));
    mc_free(obj);
}
