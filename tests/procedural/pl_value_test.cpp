// The composite values of procedural code, in the process: making and
// freeing (every block returned to its context), moves against copies in
// the member store, deep copies, the nested table's blocks, the index-by
// table's order, and the bulk appends. Values are made in a link context of
// their own, whose list of live blocks tells what was not freed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "procedural/proc_env.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

class PlValue : public testing::Test {
  protected:
    static void SetUpTestSuite() { init_type_system(); }
    MemCtx* mem = nullptr;
    MemCtx* saved = nullptr;
    void SetUp() override {
        mem = create_link_mem(curr_mem(), false);
        saved = curr_thd()->curr_mem;
        curr_thd()->curr_mem = mem;
        curr_thd()->pl_exec.mem = mem;  // the call memory too
    }
    void TearDown() override {
        curr_thd()->curr_mem = saved;
        curr_thd()->pl_exec.mem = nullptr;
        clear_link_mem(mem);
        mc_free(mem);
    }
    int live() const {
        int n = 0;
        const XList* h = &((LinkMem*)mem)->allocs;
        for (const XList* p = h->next; p != h; p = p->next) n++;
        return n;
    }
    // The error index a call raises, 0 for none.
    template <class F>
    static int err_of(F f) {
        try {
            f();
        } catch (LMEx1& e) {
            clear_thd_error();
            return e.idx;
        }
        return 0;
    }
};

LMVar str(const char* s) {
    LMVar v{};
    SetData(&v, s, (uint32_t)strlen(s));
    return v;
}
LMVar num(int32_t i) {
    LMVar v{};
    set_i4(&v, i);
    return v;
}
std::string text(const LMVar* v) { return var_is_null(v) ? "<null>" : std::string(var_data(v), v->len); }

TEST_F(PlValue, MakersCheckTheirLimits) {
    int base = live();
    EXPECT_EQ(err_of([] { make_pls_object(32768, false); }), 1265);
    EXPECT_EQ(err_of([] { make_pls_object(-1, false); }), 1265);
    EXPECT_EQ(err_of([] { make_pls_varray(-1, false, TYPE_I4); }), 1265);
    EXPECT_EQ(err_of([] { make_pls_tab(100001, false, TYPE_I4); }), 1294);
    PlsTab* t = (PlsTab*)make_pls_tab(100000, false, TYPE_I4);
    EXPECT_EQ(t->capacity, 100000);
    EXPECT_NE(t->blocks[99], nullptr);
    free_obj(t);
    PlsTab* d = (PlsTab*)make_pls_tab(-1, false, TYPE_I4);
    EXPECT_EQ(d->capacity, 1000);
    PlsTab* z = (PlsTab*)make_pls_tab(0, false, TYPE_I4);
    EXPECT_EQ(z->capacity, 0);
    EXPECT_EQ(z->blocks[0], nullptr);
    // EXTEND of a capacity-0 table makes block 0, the 1,001st member block 1.
    tab_append((PlsObj*)z, 1, false);
    EXPECT_EQ(z->capacity, 1000);
    tab_append((PlsObj*)z, 1000, false);
    EXPECT_EQ(z->capacity, 2000);
    free_obj(d);
    free_obj(z);
    free_obj(make_pls_object(3, false));
    free_obj(make_pls_varray(0, false, TYPE_I4));
    EXPECT_EQ(live(), base);
}

TEST_F(PlValue, MemberStoreMovesOwnedAndCopiesBorrowed) {
    int base = live();
    PlsObj* t = make_pls_tab(-1, false, TYPE_CHAR);
    tab_append(t, 2, false);
    // A source owning its buffer is moved: it keeps a view, owns nothing.
    LMVar owned = str("a string of twenty b");
    char* buf = owned.buf;
    set_tab_member(t, 1, &owned, 0);
    LMVar* m1 = nth_tab_member(t, 1);
    EXPECT_EQ(m1->buf, buf);
    EXPECT_EQ(owned.buf, nullptr);
    EXPECT_EQ(text(&owned), "a string of twenty b");
    ReleaseVar(&owned);  // frees nothing
    EXPECT_EQ(text(m1), "a string of twenty b");
    // A borrowed view is copied into a buffer of length + 1.
    LMVar view{};
    SetRef(&view, "twenty bytes of text", 20);
    set_tab_member(t, 2, &view, 0);
    LMVar* m2 = nth_tab_member(t, 2);
    EXPECT_NE(m2->value.ptr, view.value.ptr);
    EXPECT_EQ(m2->buf_size, 21u);
    EXPECT_EQ(m2->buf[20], 0);
    // A NULL store leaves an existing NULL member.
    LMVar null{};
    set_tab_member(t, 2, &null, 0);
    EXPECT_TRUE(var_is_null(nth_tab_member(t, 2)));
    EXPECT_TRUE(tab_member_exist(t, 2));
    // A view of the member stored back into it is no change.
    LMVar back{};
    pv_view(&back, m1);
    set_tab_member(t, 1, &back, 0);
    EXPECT_EQ(text(m1), "a string of twenty b");
    free_obj(t);
    EXPECT_EQ(live(), base);
}

// A package cell's collection: stores, bulk appends and copies place their
// storage in the package pool and mark the cells; a local one never does.
TEST_F(PlValue, PackageModePlacesStorageInThePool) {
    init_proc_env();
    ASSERT_NE(proc_gmem, nullptr);
    PlsObj* t = make_pls_tab(-1, true, TYPE_CHAR);
    tab_append(t, 1, true);
    LMVar owned = str("owned by a request cell");
    set_tab_member(t, 1, &owned, 1);
    LMVar* m = nth_tab_member(t, 1);
    EXPECT_EQ(mc_owner(m->buf), proc_gmem);  // copied, not moved, into the pool
    EXPECT_NE(owned.buf, nullptr);
    EXPECT_TRUE(m->flags2 & PV_PKG);
    append_tab_with_data(t, &owned, true);
    EXPECT_EQ(mc_owner(nth_tab_member(t, 2)->buf), proc_gmem);
    EXPECT_TRUE(nth_tab_member(t, 2)->flags2 & PV_PKG);
    PlsObj* local = make_pls_tab(-1, false, TYPE_CHAR);
    append_tab_with_data(local, &owned, false);
    EXPECT_EQ(mc_owner(nth_tab_member(local, 1)->buf), mem);
    EXPECT_FALSE(nth_tab_member(local, 1)->flags2 & PV_PKG);
    PlsObj* copy = (PlsObj*)clone_obj(proc_gmem, local);
    EXPECT_TRUE(nth_tab_member(copy, 1)->flags2 & PV_PKG);
    free_obj(copy);
    free_obj(local);
    free_obj(t);
    ReleaseVar(&owned);
}

TEST_F(PlValue, IndexByValueKeepsItsBuffer) {
    int base = live();
    PlsObj* t = make_pls_itab(TYPE_I4, false, TYPE_CHAR);
    LMVar k = num(7);
    LMVar v{};
    SetRef(&v, "twenty bytes of text", 20);
    set_itab_member(t, &k, &v, 2);
    LMVar* val = get_itab_member_addr(t, &k, false);
    EXPECT_EQ(val->buf_size, 21u);
    char* b = val->buf;
    SetRef(&v, "fifteen bytes!!", 15);
    set_itab_member(t, &k, &v, 2);
    EXPECT_EQ(val->buf, b);
    SetRef(&v, "thirty bytes of text, and more", 30);
    set_itab_member(t, &k, &v, 2);
    EXPECT_EQ(val->buf_size, 61u);
    EXPECT_EQ(text(val), "thirty bytes of text, and more");
    free_obj(t);
    EXPECT_EQ(live(), base);
}

TEST_F(PlValue, CloneIsDeepAndFreesWhole) {
    int base = live();
    // A nested table of records holding strings, with a deleted member.
    PlsObj* t = make_pls_tab(-1, false, TYPE_RECORD_DECL);
    tab_append_r(t, 2, 1500, false);
    for (int i = 1; i <= 1500; i++) {
        PlsRecord* r = (PlsRecord*)nth_tab_member(t, i)->value.ptr;
        LMVar s = str(("value number " + std::to_string(i)).c_str());
        set_rec_member((PlsObj*)r, 1, &s, 0);
        LMVar n = num(i);
        set_rec_member((PlsObj*)r, 0, &n, 0);
    }
    del_tab_member1(t, 700);
    PlsTab* c = (PlsTab*)clone_obj(mem, t);
    EXPECT_EQ(c->count, 1499);
    EXPECT_EQ(c->capacity, 2000);
    EXPECT_FALSE(tab_member_exist((PlsObj*)c, 700));
    PlsRecord* r1 = (PlsRecord*)nth_tab_member((PlsObj*)c, 1500)->value.ptr;
    PlsRecord* r0 = (PlsRecord*)nth_tab_member(t, 1500)->value.ptr;
    EXPECT_NE(r1, r0);
    EXPECT_NE(pls_fields(r1)[1].value.ptr, pls_fields(r0)[1].value.ptr);
    EXPECT_EQ(text(&pls_fields(r1)[1]), "value number 1500");
    // Changing the copy leaves the original.
    LMVar s = str("changed in the copy");
    set_rec_member((PlsObj*)r1, 1, &s, 0);
    EXPECT_EQ(text(&pls_fields(r0)[1]), "value number 1500");
    free_obj(c);
    // An index-by table and a varray of strings.
    PlsObj* it = make_pls_itab(TYPE_CHAR, false, TYPE_CHAR);
    for (const char* k : {"pear", "apple", "fig"}) {
        LMVar kk = str(k);
        LMVar vv = str("a value longer than eight");
        set_itab_member(it, &kk, &vv, 0);
        ReleaseVar(&kk);
        ReleaseVar(&vv);
    }
    PlsObj* itc = (PlsObj*)clone_obj(mem, it);
    LMVar first{};
    itab_first(itc, &first);
    EXPECT_EQ(text(&first), "apple");
    free_obj(itc);
    free_obj(it);
    free_obj(t);
    // A freed value reads as tag 0 and freeing it again would do nothing;
    // clr_obj of an empty table keeps its capacity.
    PlsObj* e = make_pls_tab(-1, false, TYPE_I4);
    clr_obj(e);
    EXPECT_EQ(((PlsTab*)e)->capacity, 1000);
    free_obj(e);
    EXPECT_EQ(live(), base);
}

TEST_F(PlValue, NestedTableBlockArrayGrowth) {
    struct Case { int need_blocks, block_cap; } cases[] = {{150, 200}, {200, 300}, {350, 400}};
    for (auto& k : cases) {
        int base = live();
        PlsTab* t = (PlsTab*)make_pls_tab(0, false, TYPE_I4);
        tab_append((PlsObj*)t, k.need_blocks * 1000, false);
        EXPECT_EQ(t->block_cap, k.block_cap) << k.need_blocks;
        EXPECT_EQ(t->capacity, k.need_blocks * 1000);
        free_obj(t);
        EXPECT_EQ(live(), base);
    }
}

// 10,000 random inserts and deletes against std::map; FIRST/NEXT walk in
// key order, DELETE ranges as the map's erase.
TEST_F(PlValue, IndexByTableMatchesMap) {
    int base = live();
    PlsObj* t = make_pls_itab(TYPE_I4, false, TYPE_I4);
    std::map<int, int> ref;
    std::mt19937 gen(7);
    for (int i = 0; i < 10000; i++) {
        int key = (int)(gen() % 3001) - 1500;
        LMVar k = num(key);
        if (gen() % 4 == 0) {
            del_itab_member(t, &k, nullptr);
            ref.erase(key);
        } else {
            LMVar v = num(i);
            set_itab_member(t, &k, &v, 0);
            ref[key] = i;
        }
    }
    LMVar lo = num(-100), hi = num(100);
    del_itab_member(t, &lo, &hi);
    ref.erase(ref.lower_bound(-100), ref.upper_bound(100));
    ASSERT_EQ(((PlsITab*)t)->count, (int)ref.size());
    LMVar k{};
    itab_first(t, &k);
    for (auto& kv : ref) {
        ASSERT_FALSE(var_is_null(&k));
        EXPECT_EQ(k.value.i4, kv.first);
        LMVar v{};
        get_itab_member(t, &k, &v);
        EXPECT_EQ(v.value.i4, kv.second);
        LMVar probe = k;
        itab_next(t, &probe, &k);
    }
    EXPECT_TRUE(var_is_null(&k));
    // Bulk appends continue after the last key.
    LMVar v = num(1);
    append_itab_with_data(t, &v, false);
    LMVar last{};
    itab_last(t, &last);
    EXPECT_EQ(last.value.i4, ref.rbegin()->first + 1);
    free_obj(t);
    EXPECT_EQ(live(), base);
}

TEST_F(PlValue, VarrayRulesAndBulkAppend) {
    int base = live();
    PlsObj* v = make_pls_varray(3, false, TYPE_CHAR);
    LMVar s = str("a value longer than eight");
    for (int i = 0; i < 3; i++) append_varray_with_data(v, &s, false);
    EXPECT_EQ(err_of([&] { append_varray_with_data(v, &s, false); }), 810);
    EXPECT_EQ(err_of([&] { varray_append(v, 1, false); }), 810);
    EXPECT_EQ(err_of([&] { varray_trim(v, 4); }), 1042);
    del_varray_member(v);
    EXPECT_FALSE(varray_member_exist(v, 2));
    set_varray_member(v, 2, &s, 0);
    EXPECT_TRUE(varray_member_exist(v, 2));  // revived beyond count
    EXPECT_EQ(((PlsVarray*)v)->count, 1);
    LMVar r{};
    EXPECT_EQ(err_of([&] { get_pls_varray_member(v, 1, &r); }), 807);
    ReleaseVar(&s);
    free_obj(v);
    EXPECT_EQ(live(), base);
}

}  // namespace
