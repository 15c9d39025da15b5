// List cells: head and tail upkeep through every routine that changes a list,
// the integer families, and the error of joining a list to itself.
#include <string>
#include <vector>

#include "memory/list.h"
#include "memory/mem_ext.h"
#include "tests/memory/mem_test_util.h"

namespace {
// With no values the result stays nullptr, which is how an empty list is represented.
List* ints(std::initializer_list<int32_t> vs) {
    List* l = nullptr;
    for (int32_t v : vs) l = lappendi(l, v);
    return l;
}
// Reads the ival member of each datum, so it suits only lists built by the integer routines.
std::vector<int32_t> vals(List* l) {
    std::vector<int32_t> r;
    for (; l; l = l->next) r.push_back(l->datum.ival);
    return r;
}
// Follows the next links and never reads tail, so it can serve as an independent check on it.
List* last_cell(List* l) {
    while (l && l->next) l = l->next;
    return l;
}
// The head's tail must be the last cell.
void expect_tail(List* l) {
    // A null list has no head to hold a tail, so cases that end up empty pass here.
    if (l) {
        EXPECT_EQ(l->tail, last_cell(l));
    }
}
}  // namespace

TEST(ListTest, AppendAndPrepend) {
    int a, b, c, d;
    List* l = lappend(nullptr, &a);
    EXPECT_EQ(l->tail, l);
    l = lappend(l, &b);
    l = lappend(l, &c);
    // lcons makes a new head, and the tail is read from the head, so it has to be carried over
    // from the old one.
    List* old_last = l->tail;
    l = lcons(&d, l);
    EXPECT_EQ(length(l), 4);
    EXPECT_EQ(l->tail, old_last);
    EXPECT_EQ(nth(0, l), &d);
    // The list is now d, a, b, c. A negative index gives the first element, and one past the end
    // gives null.
    EXPECT_EQ(nth(-1, l), &d);
    EXPECT_EQ(nth(3, l), &c);
    EXPECT_EQ(nth(5, l), nullptr);
    EXPECT_EQ(member_no(&c, l), 3);
    EXPECT_EQ(member_no(&l, l), -1);
    EXPECT_EQ(member_no(&a, nullptr), -1);
    EXPECT_TRUE(member(&a, l));
    EXPECT_EQ(length(nullptr), 0);
    // Cells come from the context named: current, given, catalog.
    EXPECT_EQ(mc_owner(l), curr_mem());
    List* g = mc_lappend(g_mem, nullptr, &a);
    g = mc_lcons(g_mem, &b, g);
    EXPECT_EQ(mc_owner(g), g_mem);
    // One append starts the list, one extends it and lcons replaces the head, so checking the
    // owner of both head and tail covers cells made in different ways.
    List* k = cata_lappendi(cata_lappend(nullptr, &a), 5);
    k = cata_lcons(&c, k);
    EXPECT_EQ(mc_owner(k), cata_mem);
    EXPECT_EQ(mc_owner(k->tail), cata_mem);
    expect_tail(k);
    // mc_lappend alone copes with a head whose tail was never set.
    g->tail = nullptr;
    g = mc_lappend(g_mem, g, &d);
    EXPECT_EQ(nth(2, g), &d);
    expect_tail(g);
    freeList(g);
    freeList(k);
    // 1ll << 40 doesn't fit in 32 bits, so a cell that kept only an int32 would fail these checks.
    List* x = mc_lappendl(g_mem, lappendl(nullptr, 1ll << 40), -(1ll << 40));
    EXPECT_EQ(nthl(1, x), -(1ll << 40));
    EXPECT_TRUE(long_member(1ll << 40, x));
    EXPECT_FALSE(long_member(0, x));
    List* y = lconsi(-3, mc_lappendi(g_mem, nullptr, 4));
    EXPECT_EQ(nthi(1, y), 4);
    EXPECT_EQ(int_member_no(4, y), 1);
}

TEST(ListTest, OrderedInsert) {
    struct Case { int32_t v; std::vector<int32_t> want; } cases[] = {
        {3, {1, 3, 3, 5}}, {0, {0, 1, 3, 5}}, {9, {1, 3, 5, 9}}, {-7, {-7, 1, 3, 5}},
    };
    for (const Case& k : cases) {
        List* l = ints({1, 3, 5});
        // This is the existing cell holding 3. Its address tells it apart from the equal value
        // inserted below.
        List* second3 = l->next;
        // The result must be assigned back: inserting 0 or -7 puts a new cell in front, and the
        // old head is then no longer the start of the list.
        l = linserti(l, k.v);
        EXPECT_EQ(vals(l), k.want) << k.v;
        expect_tail(l);
        if (k.v == 3) {
            EXPECT_EQ(l->next->next, second3);  // the new 3 precedes the old
        }
        // Appending after the insert shows that the tail is usable, which matters most for 9,
        // where the inserted cell itself became the last one.
        l = lappendi(l, 10);
        EXPECT_EQ(vals(l).back(), 10);
        expect_tail(l);
    }
    List* e = linserti(nullptr, 4);
    EXPECT_EQ(e->tail, e);
}

TEST(ListTest, Concatenate) {
    List* a = ints({1, 2});
    List* b = ints({3});
    EXPECT_EQ(lconc(a, nullptr), a);
    EXPECT_EQ(lconc(nullptr, b), b);
    // Joining a list to itself would link its last cell back to its head, and a walk such as vals
    // would never end. The error must come before any link changes, so a is still 1, 2 afterwards.
    EXPECT_EQ(raised_idx([&] { lconc(a, a); }), ERR_NCONC);
    EXPECT_EQ(vals(a), (std::vector<int32_t>{1, 2}));
    a = lconc(a, b);
    EXPECT_EQ(vals(a), (std::vector<int32_t>{1, 2, 3}));
    // lconc links the cells of b rather than copying them, so b is now the tail of a and the two
    // share that cell.
    EXPECT_EQ(a->tail, b);
    a = lappendi(a, 4);
    expect_tail(a);
}

TEST(ListTest, RemoveAndTruncate) {
    // The cases take out the sole cell, the head, a middle cell and the last cell, since each
    // affects head or tail differently. With {1, 2, 2} only one of the equal values goes, and a
    // value not found leaves the list as it was.
    struct Rm { std::vector<int32_t> in; int32_t v; std::vector<int32_t> out; } rms[] = {
        {{1}, 1, {}},
        {{1, 2, 3}, 1, {2, 3}},
        {{1, 2, 3}, 2, {1, 3}},
        {{1, 2, 3}, 3, {1, 2}},
        {{1, 2, 2}, 2, {1, 2}},
        {{1, 2, 3}, 9, {1, 2, 3}},
    };
    for (const Rm& r : rms) {
        List* l = nullptr;
        for (int32_t v : r.in) l = lappendi(l, v);
        l = lremovei(r.v, l);
        EXPECT_EQ(vals(l), r.out) << r.v;
        expect_tail(l);
        // Removing 1 from {1} leaves null, so there is nothing to append to.
        if (l) {
            l = lappendi(l, 7);  // links after the (new) last cell
            EXPECT_EQ(vals(l).back(), 7);
            expect_tail(l);
        }
    }
    int a, b;
    List* p = lappend(lappend(nullptr, &a), &b);
    // lremove matches on the pointer itself. The removed cell was the head, so the remaining cell
    // must become its own tail.
    p = lremove(&a, p);
    EXPECT_EQ(nth(0, p), &b);
    EXPECT_EQ(p->tail, p);

    // A count of zero or less empties the list, and one at or above the length of 3 changes
    // nothing, not even the tail cell.
    struct Tr { int32_t n; std::vector<int32_t> out; } trs[] = {
        {0, {}}, {-1, {}}, {1, {1}}, {2, {1, 2}}, {3, {1, 2, 3}}, {5, {1, 2, 3}}};
    for (const Tr& t : trs) {
        List* l = ints({1, 2, 3});
        List* tail_before = l->tail;
        l = ltruncate(t.n, l);
        EXPECT_EQ(vals(l), t.out) << t.n;
        expect_tail(l);
        if (t.n >= 3) {
            EXPECT_EQ(l->tail, tail_before);
        }
    }
    EXPECT_EQ(ltruncate(1, nullptr), nullptr);
}

TEST(ListTest, SubsetAndFreeing) {
    // Repeats don't count: {2, 2} is a subset of {1, 2} because each 2 is found there. An empty
    // list, here a null pointer, is a subset of any list.
    struct Case { std::vector<int32_t> a, b; bool sub; } cases[] = {
        {{}, {}, true}, {{1}, {}, false}, {{2, 2}, {1, 2}, true}, {{}, {4}, true},
        {{3, 1}, {1, 2, 3}, true}, {{1, 4}, {1, 2, 3}, false},
    };
    for (const Case& k : cases) {
        List *a = nullptr, *b = nullptr;
        for (int32_t v : k.a) a = lappendi(a, v);
        for (int32_t v : k.b) b = lappendi(b, v);
        EXPECT_EQ(is_subseti(a, b), k.sub);
        EXPECT_FALSE(int_member(99, b));
    }
    // freeListD frees the data too, skipping null ones.
    List* l = lappend(lappend(lappend(nullptr, mc_strdup(curr_mem(), "x")), nullptr),
                      mc_alloc(curr_mem(), 40));
    // Each datum that isn't null must be its own allocation from a memory context, as the string
    // and the 40 bytes are. Addresses of locals, as used in the other tests, must not be passed to
    // this routine.
    freeListD(l);
    freeListD(nullptr);
    freeList(nullptr);
}
