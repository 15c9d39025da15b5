// Tree node allocation and the literal nodes.
#include "memory/node.h"
#include "tests/memory/mem_test_util.h"

// Checks that new nodes carry their tag, start zeroed and belong to the context asked for, then
// reads literal nodes back through longVal. Plain allocation follows curr_mem(), while a null
// context falls back to g_mem.
TEST(NodeTest, Allocation) {
    Node* n = newNode(40, T_Query);
    EXPECT_EQ(nodeTag(n), T_Query);
    // The tag fills the first four bytes, so the zero check starts at 4.
    for (int i = 4; i < 40; i++) EXPECT_EQ(((unsigned char*)n)[i], 0) << i;
    EXPECT_EQ(mc_owner(n), curr_mem());
    EXPECT_EQ(mc_owner(mcNewNode(nullptr, 16, T_Ident)), g_mem);
    EXPECT_EQ(mc_owner(gNewNode(16, T_Ident)), g_mem);
    Node* c = cataNewNode(24, (NodeTag)11);
    EXPECT_EQ(mc_owner(c), cata_mem);
    EXPECT_EQ(nodeTag(c), 11);
    MemCtx* own = create_link_mem(curr_mem(), false);
    EXPECT_EQ(mc_owner(mcNewNode(own, 8, T_SelectStmt)), own);
    own->clear(own);
    mc_free(own);
}

TEST(NodeTest, ValuesAndLongVal) {
    char buf[8] = "abc";
    Value* s = makeString(buf);
    EXPECT_EQ(s->type, T_String);
    buf[0] = 'z';  // the node keeps the caller's text
    EXPECT_STREQ(s->val.str, "zbc");
    EXPECT_EQ(makeHexString(buf)->type, T_HexString);
    EXPECT_EQ(makeBitString(buf)->type, T_BitString);
    Value* i = makeInteger(-7);
    EXPECT_EQ(i->type, T_Integer);
    // The 32-bit pattern of -7 is 0xFFFFFFF9, so val.raw reads 4294967289 while longVal still
    // gives -7.
    EXPECT_EQ(i->val.raw, (int64_t)(uint32_t)-7);  // the upper half stays zero
    EXPECT_EQ(longVal(i), -7);

    struct Case { const char* text; int64_t v; } cases[] = {
        {"123", 123}, {"-45", -45}, {"4-5", -45}, {"", 0}, {"12a", 0}, {"+3", 0},
        {"9223372036854775807", INT64_MAX},
    };
    for (const Case& k : cases) {
        // A minus sign counts even between digits, so 4-5 reads as -45, while a plus sign or a
        // letter gives 0.
        Value* v = makeNumeric((char*)k.text);
        EXPECT_EQ(v->type, T_Numeric);
        EXPECT_EQ(longVal(v), k.v) << k.text;
    }
    // Kinds without a text pointer read as their own datum.
    Value* t = (Value*)newNode(sizeof(Value), T_TinyInt);
    t->val.bval = -3;
    EXPECT_EQ(longVal(t), -3);
    Value* z = (Value*)newNode(sizeof(Value), T_Null);
    EXPECT_EQ(longVal(z), 0);
}
