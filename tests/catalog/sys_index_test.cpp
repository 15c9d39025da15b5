// A system index whose B-tree cannot be opened: the table stays readable
// (its descriptor is there, the index left out), but every catalog writer
// refuses to change its rows with error 56 naming the index, so the index
// never falls behind. A table without indexes is written as before.
//
// The store layer and the row writer are this test's doubles; the system
// tables are opened by the real open_system_tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "memory/memctx.h"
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

TEST(SysIndexes, AnIndexThatCannotOpenRefusesWritesToItsTable) {
    init_type_system();
    open_system_tables();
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

}  // namespace
