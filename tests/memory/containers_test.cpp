// The string builder, the paged vectors and the embedded linked list.
#include <string>

#include "memory/xstring.h"
#include "memory/xvector.h"
#include "tests/memory/mem_test_util.h"

namespace {
std::string text_of(const XString& s) {
    char* t = s.tostr();
    std::string r(t);
    EXPECT_EQ((int32_t)r.size(), s.length);
    mc_free(t);
    return r;
}
}  // namespace

TEST(XStringTest, ChunkBoundaries) {
    {
        XString s;
        s += "";
        EXPECT_EQ(s.chunks, 1);  // an empty append still makes the first chunk
        EXPECT_EQ(s.capacity, 256);
        EXPECT_EQ(text_of(s), "");
    }
    std::string k1(1024, 'x');
    XString s;
    s += k1.c_str();
    EXPECT_EQ(s.chunks, 1);
    EXPECT_EQ(s.room, 1024);
    s += "y";
    EXPECT_EQ(s.chunks, 2);
    EXPECT_EQ(text_of(s), k1 + "y");
    // Pieces that straddle chunks land in order.
    std::string want = k1 + "y";
    for (int i = 0; i < 500; i++) {
        std::string piece = std::to_string(i) + std::string(i % 37, 'a' + i % 26);
        s += piece.c_str();
        want += piece;
    }
    EXPECT_EQ(text_of(s), want);
    EXPECT_EQ(s.room, s.chunks * 1024);
}

TEST(XStringTest, PagesAndDirectoryGrow) {
    std::string k(1024, 'q');
    XString s;
    for (int i = 0; i < 256; i++) s += k.c_str();
    EXPECT_EQ(s.capacity, 256);
    char** first_page = s.dir[0];
    s += "z";  // byte 262,145: chunk 257 needs the second page
    EXPECT_EQ(s.capacity, 512);
    EXPECT_EQ(s.dir[0], first_page);
    for (int i = 257; i < 65536; i++) s += k.c_str();
    EXPECT_EQ(s.capacity, 65536);
    s += k.c_str();  // chunk 65,537 grows the directory
    EXPECT_EQ(s.capacity, 65536 + 256);
    EXPECT_EQ(s.length, 65536 * 1024 + 1);
    char* t = s.tostr();
    EXPECT_EQ(t[262144], 'z');
    EXPECT_EQ(t[s.length - 1], 'q');
    EXPECT_EQ(t[s.length], 0);
    mc_free(t);
}

TEST(XVectorTest, PagesKeepElementsInPlace) {
    XVector<int64_t> v;
    v.clear();  // never used: nothing happens
    for (int i = 0; i < 256; i++) v.add(i * 3);
    int64_t* addr0 = &v[0];
    int64_t* addr255 = &v[255];
    v.add(999);  // the 257th element takes the second page
    EXPECT_EQ(v.capacity, 512);
    EXPECT_EQ(&v[0], addr0);
    EXPECT_EQ(&v[255], addr255);
    EXPECT_EQ(v[256], 999);
    EXPECT_EQ(v[257], 0);  // pages are zeroed
    for (int i = 257; i < 256 * 300; i++) v.add(i);  // grows the page table past 256 pages
    EXPECT_EQ(&v[0], addr0);
    EXPECT_EQ(v[128], 384);
    EXPECT_EQ(v[256 * 300 - 1], 256 * 300 - 1);
    v.clear();
    EXPECT_EQ(v.pages, nullptr);
    EXPECT_EQ(v.count, 0);
    v.add(5);  // a fresh page table
    EXPECT_EQ(v.capacity, 256);
    EXPECT_EQ(v[0], 5);
    v.clear();

    XVector1K<int64_t> w;
    for (int i = 0; i < 1025; i++) w.add(-i);
    EXPECT_EQ(w.capacity, 2048);
    EXPECT_EQ(w[1024], -1024);
    w.clear();
    XVector2<void*> x;
    for (int i = 0; i < 8193; i++) x.add(&x);
    EXPECT_EQ(x.capacity, 16384);
    x.clear();
}

TEST(XVectorTest, TableGrowsInItsOwnContext) {
    // The page table is grown by the context that made it, even when the
    // current context has changed since.
    MemCtx* home = curr_mem();
    XVector<int32_t> v;
    for (int i = 0; i < 256 * 256; i++) v.add(i);
    MemCtx* other = create_bin_mem(home, 64 * 1024, false, 0);
    _curr_thd->curr_mem = other;
    v.add(-1);  // page 257: the table grows
    _curr_thd->curr_mem = home;
    EXPECT_EQ(mc_owner(v.pages), home);
    EXPECT_EQ(mc_owner(v.pages[256]), other);
    EXPECT_EQ(v[256 * 256], -1);
    EXPECT_EQ(v[1000], 1000);
    v.clear();
    other->clear(other);
    mc_free(other);
}

TEST(XListTest, MoveList) {
    struct Rec { int id; XList link; } r[5] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}};
    XList src, dst;
    xlist_init(&src);
    xlist_init(&dst);
    auto ids = [](XList& h) {
        std::string s;
        for (XList* l = h.next; l != &h; l = l->next) s += char('0' + XLIST_ENTRY(l, Rec, link)->id);
        std::string back;
        for (XList* l = h.prev; l != &h; l = l->prev) back = char('0' + XLIST_ENTRY(l, Rec, link)->id) + back;
        EXPECT_EQ(s, back);  // both directions agree
        return s;
    };
    ListMov2List(dst, src);  // empty source: nothing changes
    EXPECT_TRUE(xlist_empty(&dst));
    for (int i = 0; i < 3; i++) xlist_append(&src, &r[i].link);
    ListMov2List(dst, src);
    EXPECT_EQ(ids(dst), "012");
    EXPECT_TRUE(xlist_empty(&src));
    xlist_append(&src, &r[3].link);
    xlist_append(&src, &r[4].link);
    ListMov2List(dst, src);  // placed in front of the existing elements
    EXPECT_EQ(ids(dst), "34012");
    EXPECT_TRUE(xlist_empty(&src));
    xlist_remove(&r[0].link);
    EXPECT_EQ(r[0].link.next, nullptr);
    EXPECT_EQ(ids(dst), "3412");
}
