// The system tables as open_system_tables makes them: a system index whose
// B-tree cannot be opened leaves its table readable (the descriptor is
// there, the index left out), but every catalog writer refuses to change the
// table's rows with error 56 naming the index, so the index never falls
// behind, while a table without indexes is written as before; the log tables
// are file tables over the server's log files in the log writers' layout.
//
// The store layer and the row writer are this test's doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "storage/store.h"
#include "types/core/registry.h"

namespace {
int inserts = 0;
}  // namespace

// No store exists and none is made: the descriptors need only their numbers.
bool get_gstore(uint32_t, GStore&) { return false; }
void init_gstore(uint64_t, uint32_t, int32_t, int32_t) {}
void load_gstores(uint32_t) {}
void cache_add_obj(int32_t, int32_t, const char*, void*) {}
// Every system index fails to open.
bool open_btidx_parti(Index*, int32_t, uint32_t) { return false; }
ROWID insert_table_row(Table*, Record*, int) {
    inserts++;
    return ROWID{};
}

namespace {

struct SysTables : testing::Test {
    static void SetUpTestSuite() {
        init_type_system();
        open_system_tables();
    }
};

TEST_F(SysTables, AnIndexThatCannotOpenRefusesWritesToItsTable) {
    struct Case {
        const char* table;
        const char* index;  // the first index left out, or null
    } cases[] = {
        {"SYS_USERS", "USER_IDX"},
        {"SYS_OBJECTS", "OBJ_IDX1"},
        {"SYS_SEQUENCES", "SEQ_IDX"},
        {"SYS_ROLE_MEMBERS", nullptr},  // no index: written as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        Table* t = get_sys_table(0, c.table);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->indexes, nullptr);  // left out, the table readable by its store
        if (c.index)
            EXPECT_STREQ(sys_broken_index(t), c.index);
        else
            EXPECT_EQ(sys_broken_index(t), nullptr);
        Record* rec = new_record(t);
        set_field_i4(rec, t, "DB_ID", 1);
        int before = inserts, idx = 0;
        std::string text;
        try {
            insert_cata_row(t, rec);
        } catch (LMEx& e) {
            idx = e.idx;
            text = curr_thd()->err_text;
            clear_thd_error();
        }
        if (c.index) {
            EXPECT_EQ(idx, 56);
            EXPECT_NE(text.find(c.index), std::string::npos) << text;
            EXPECT_EQ(inserts, before);
        } else {
            EXPECT_EQ(idx, 0);
            EXPECT_EQ(inserts, before + 1);
        }
    }
}

TEST_F(SysTables, LogTablesReadTheServerLogs) {
    struct Case {
        const char* table;
        const char* file;  // null: rows made in memory
    } cases[] = {
        {"SYS_ERROR_LOG", "./LMLOG/ERROR.LOG"},       {"SYS_ALL_EVENT_LOG", "./LMLOG/EVENT.LOG"},
        {"SYS_TRACE_LOG", "./LMLOG/TRACE.LOG"},       {"SYS_ALL_COMMAND_LOG", "./LMLOG/COMMAND.LOG"},
        {"SYS_SLOWSQL_LOG", "./LMLOG/SLOWSQL.LOG"},   {"SYS_MONITORS", nullptr},
        {"SYS_ALL_MONITORS", nullptr},                {"DUAL", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        Table* t = get_sys_table(0, c.table);
        ASSERT_NE(t, nullptr);
        if (!c.file) {
            EXPECT_EQ(t->org_kind, SYS_KIND_MEMORY);
            continue;
        }
        ASSERT_EQ(t->org_kind, SYS_KIND_LOG);
        FileTable* f = (FileTable*)t;
        EXPECT_EQ(f->format, FILE_FMT_TEXT);
        EXPECT_STREQ(f->file_path, c.file);
        EXPECT_STREQ(f->row_sep, "\x1e\r\n");
        EXPECT_STREQ(f->col_sep, "\x1f\t");
        EXPECT_STREQ(f->time_format, "YYYY-MM-DD HH24:MI:SS");
        EXPECT_NE(f->charset, nullptr);
    }
}

// Names compare under the catalog case rule; a schema other than 0 must be
// the table's own.
TEST_F(SysTables, LookUpByNameFollowsTheCaseRuleAndSchema) {
    int32_t saved = g_cata_caps;
    struct Case {
        int32_t caps, schema;
        const char* name;
        const char* found;  // null: none
    } cases[] = {
        {1, 0, "sys_users", "SYS_USERS"}, {0, 0, "sys_users", nullptr},     {0, 0, "SYS_USERS", "SYS_USERS"},
        {1, 2, "SYS_USERS", nullptr},     {1, 2, "SYS_POLICIES", "SYS_POLICIES"}, {1, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        g_cata_caps = c.caps;
        Table* t = get_sys_table(c.schema, c.name);
        if (c.found) {
            ASSERT_NE(t, nullptr) << c.name;
            EXPECT_STREQ(t->head.name, c.found);
        } else {
            EXPECT_EQ(t, nullptr) << (c.name ? c.name : "null") << " caps " << c.caps << " schema " << c.schema;
        }
    }
    g_cata_caps = saved;
}

}  // namespace
