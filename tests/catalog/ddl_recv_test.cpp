// DDL notices from another node against cached fixture entries: each action
// of a cached table does its change (indexes reopened, renamed, dropped,
// flags and states, trace bits, the reload and the close); an action on an
// object of the wrong kind, a value that is not what the action reads and
// an unknown code change nothing; an id that is not cached takes its cached
// synonym or temporary table with it; a privilege record is replayed only
// when whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/ddl_recv.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/lmvar.h"

// The let storage as these tests need it: every partition opens.
bool open_btidx_parti(Index*, int32_t, uint32_t) { return true; }

namespace {

// A value cell holding bytes inline (at most 8) or out of line.
struct Cell {
    LMVar v{};
    std::string data;
    Cell() = default;
    explicit Cell(const std::string& bytes) : data(bytes) {
        v.flags = VAR_NOT_NULL;
        v.len = (uint32_t)data.size();
        if (data.size() <= 8)
            memcpy(v.value.bytes, data.data(), data.size());
        else
            v.flags |= VAR_OUT_LINE;
    }
    LMVar* p() {
        if (v.flags & VAR_OUT_LINE) v.value.ptr = data.data();
        return &v;
    }
};

std::string text(const char* s) { return std::string(s, strlen(s) + 1); }

struct DdlNotices : OpenedTables {
    Table* t = nullptr;
    void SetUp() override {
        OpenedTables::SetUp();
        make(700, "T", {"A", "B"});
        index(700, 701, "IX_A", "\"A\"", 1);
        index(700, 702, "IX_B", "\"B\"", 1);
        t = open("T");
        ASSERT_NE(nullptr, t);
    }
    // The table as the cache holds it now (a reload replaces it).
    Table* cached() { return (Table*)cache_get_obj(1, 700); }
    void notify(int32_t action, int32_t arg, LMVar* value, int32_t obj = 700) {
        on_ddl_notify(1, obj, action, arg, value);
    }
};

TEST_F(DdlNotices, ActionsOnACachedTable) {
    Cell one("\x01"), three("\x03"), bad_state("\x09"), zero("\x00");
    notify(59, 701, one.p());
    EXPECT_EQ(1, get_index(t, 701)->slow_modify) << "59 sets the slow-modify flag";
    notify(72, 702, three.p());
    EXPECT_EQ(3, get_index(t, 702)->valid) << "72 with a one-byte state";
    notify(72, 702, bad_state.p());
    EXPECT_EQ(3, get_index(t, 702)->valid) << "72 with a state out of range changes nothing";
    notify(12, 702, one.p());
    EXPECT_EQ(0, get_index(t, 702)->valid) << "12 keeping the index invalid";
    EXPECT_EQ(1, get_index(t, 701)->valid) << "12 with an index id reopens only that index";
    notify(12, 0, zero.p());
    EXPECT_EQ(1, get_index(t, 702)->valid) << "12 with parameter 0 reopens every index";

    int64_t stamp = t->head.change_time;
    notify(18, 0, nullptr);
    EXPECT_EQ(1, t->reg_modify & 1);
    EXPECT_GE(t->head.change_time, stamp);
    notify(19, 0, nullptr);
    EXPECT_EQ(0, t->reg_modify & 1);

    Cell ix_name(text("IX_NEW")), col_name(text("BB"));
    notify(63, 701, ix_name.p());
    EXPECT_NE(nullptr, get_index(t, "IX_NEW")) << "63 renames the index";
    notify(29, 1, col_name.p());
    EXPECT_STREQ("BB", t->fields[1].name) << "29 renames the column";
    notify(29, 9, col_name.p());  // no such column: refused, nothing read past the array

    // Codes of neither table leave the cached table as it is.
    for (int32_t code : {10, 40}) {
        notify(code, 701, one.p());
        EXPECT_EQ(t, cached()) << code;
        EXPECT_EQ(2, length(t->indexes)) << code;
    }

    notify(13, 702, nullptr);
    EXPECT_EQ(nullptr, get_index(t, 702)) << "13 closes the index";
    EXPECT_EQ(1, length(t->indexes));

    // 26 closes the table and loads it again at once from the catalog.
    opened.erase(std::find(opened.begin(), opened.end(), t));
    notify(26, 0, nullptr);
    Table* again = cached();
    ASSERT_NE(nullptr, again) << "the reload caches the table again";
    opened.push_back(again);
    EXPECT_EQ(2, length(again->indexes)) << "the new descriptor is the catalog's";
    EXPECT_STREQ("B", again->fields[1].name);
    t = again;

    Cell new_name(text("T_RENAMED"));
    notify(28, 0, new_name.p());
    EXPECT_STREQ("T_RENAMED", t->head.name) << "28 renames the object";
}

TEST_F(DdlNotices, WrongKindsAndBadValuesChangeNothing) {
    // A forged inline text longer than the cell's 8 bytes is no name.
    Cell forged(text("NAME"));
    forged.v.len = 200;
    notify(28, 0, forged.p());
    EXPECT_STREQ("T", t->head.name);
    Cell empty(text(""));
    notify(28, 0, empty.p());
    EXPECT_STREQ("T", t->head.name);
    // A check text for an index that is not unique adds no check entry.
    int32_t cons = length(t->constraints);
    Cell check(text("UK_CHECK"));
    notify(72, 701, check.p());
    EXPECT_EQ(cons, length(t->constraints));

    // A cached view: actions that need a table leave it alone.
    LMDBObj* v = (LMDBObj*)mc_alloc0(g_mem, sizeof(LMDBObj) + 64);
    v->obj_id = 710;
    v->db_id = 1;
    v->schema_id = 5;
    v->obj_type = OBJ_VIEW;
    v->name = mc_strdup(g_mem, "V");
    cache_add_obj(1, 5, "V", v);
    Cell col(text("X"));
    for (int32_t code : {11, 12, 13, 18, 29, 35, 36, 37, 59, 63, 72}) {
        notify(code, 1, col.p(), 710);
        EXPECT_EQ(v, cache_get_obj(1, 710)) << code;
        EXPECT_STREQ("V", v->name) << code;
    }
    // 26 on a view only closes it.
    notify(26, 0, nullptr, 710);
    EXPECT_EQ(nullptr, cache_get_obj(1, 710));
    EXPECT_NE(fx.calls.end(), std::find(fx.calls.begin(), fx.calls.end(), "close_view 710"));
}

TEST_F(DdlNotices, AnIdNotCachedTakesItsSynonymOrTemporaryTable) {
    Synonym* y = (Synonym*)mc_alloc0(g_mem, sizeof(Synonym));
    y->head.obj_id = 720;
    y->head.db_id = 1;
    y->head.schema_id = 5;
    y->head.obj_type = OBJ_SYNONYM;
    y->head.name = mc_strdup(g_mem, "S");
    y->targ_name = mc_strdup(g_mem, "T");
    y->targ_schema_id = 5;
    cache_add_synonym(1, 5, "S", y);
    int32_t schema = 0;
    ASSERT_NE(nullptr, cache_get_synonym(1, 5, "S", &schema));
    notify(40, 0, nullptr, 720);  // any code
    EXPECT_EQ(nullptr, cache_get_synonym(1, 5, "S", &schema));

    Table* tmp = alloc_table(1, 5, 721, "TMP", false);
    cache_add_temp_tab(1, 5, "TMP", tmp);
    ASSERT_EQ(tmp, cache_get_temp_tab(1, 721));
    notify(32, 0, nullptr, 721);
    EXPECT_EQ(nullptr, cache_get_temp_tab(1, 721));

    notify(32, 0, nullptr, 722);  // neither: nothing changes
    EXPECT_EQ(t, cached());
}

// A privilege record is its 24-byte head, or the head, a name and its zero
// byte; anything else is refused before the privilege cache reads it.
TEST_F(DdlNotices, PrivilegeRecordsAreReplayedOnlyWhenWhole) {
    auth_boot_init();
    auto record = [](int32_t role_id, const std::string& tail) {
        AuthNot n{};
        n.db_id = 1;
        n.second_id = role_id;
        n.kind = 1;  // a new role
        std::string b((const char*)&n, sizeof n);
        return Cell(b + tail);
    };
    struct Case {
        const char* what;
        std::string name;
        std::string tail;
        bool added;
    } cases[] = {
        {"a name and its zero byte", "R_OK", std::string("R_OK\0", 5), true},
        {"a zero byte inside the name", "R_IN", std::string("R_IN\0xy", 7), false},
        {"no zero byte at the end", "R_END", "R_END", false},
        {"the zero byte alone", "", std::string("\0", 1), false},
    };
    int32_t id = 900;
    for (const Case& c : cases) {
        Cell v = record(++id, c.tail);
        notify(49, 0, v.p(), 0);
        if (!c.name.empty()) EXPECT_EQ(c.added ? id : 0, get_role_id(1, c.name.c_str())) << c.what;
    }
    // The head alone is whole; a head cut short is not read.
    Cell head = record(950, "");
    notify(49, 0, head.p(), 0);
    Cell cut(std::string(20, '\0'));
    notify(49, 0, cut.p(), 0);
}

}  // namespace
