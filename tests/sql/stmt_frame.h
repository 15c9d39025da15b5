// What the in-process statement tests share: database 1 current with a
// transaction block of the test's own, and heap tables made from the catalog
// fixture's rows with a store of their own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/quota.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/cursor.h"
#include "sql/prepare.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/catalog/table_fixture.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace stmt {

// Database 1 in the catalog cache and current, and a level-1 transaction
// block of the test's own as the thread's; leave() gives both back.
struct DbFrame {
    TransCtl* ctl = nullptr;
    int32_t saved_db = 0;

    TransCtl* enter() {
        init_table_mgr();
        DBInfo info{};
        if (!cache_get_dbinfo(1, info)) {
            DBInfo* d = (DBInfo*)mc_alloc0(cata_mem, sizeof(DBInfo));
            d->db_id = 1;
            strcpy(d->db_name, "SYSTEM");
            cache_add_dbinfo("SYSTEM", d);
        }
        saved_db = curr_thd()->db_id;
        curr_thd()->db_id = 1;
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->cmd_undo_pos = -1;
        ctl->iso_level = 1;
        ctl->l_tid = 10;
        xlist_init(&ctl->lock_owner_list);
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        return ctl;
    }
    void leave() {
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        ctl = nullptr;
        curr_thd()->db_id = saved_db;
    }
};

// The session's lists of prepared statements and cursors, emptied and
// freed at the end of a test.
struct SessionLists {
    DBC* d;
    explicit SessionLists(DBC* dbc) : d(dbc) {
        d->mem = create_bin_mem(g_mem, 2048, false, 0);
        xlist_init(&d->prepares);
        xlist_init(&d->cursors);
        d->quota.slot[QUOTA_CURSOR] = -1;
    }
    ~SessionLists() {
        close_all_cursor(d);
        close_all_prepares(d);
        clr_bin_mem_context(d->mem);
        mc_free(d->mem);
        d->mem = nullptr;
        curr_thd()->params = nullptr;
        curr_thd()->param_num = 0;
        curr_thd()->sql_text = nullptr;
    }
    SessionLists(const SessionLists&) = delete;
    SessionLists& operator=(const SessionLists&) = delete;
};

struct ColDef {
    std::string name, type;
    Cells extra;
};

// The SYS_OBJECTS, SYS_TABLES and SYS_COLUMNS rows of heap table id and a
// store of its own; returns the store.
inline Store* heap_table(TableTest& tt, int32_t id, const char* name, const std::vector<ColDef>& cols) {
    uint32_t g = create_gstore(0x100000000ull | (uint32_t)id, 1, STYPE_ROWS, 0, 0);
    tt.obj_row(id, name);
    tt.table_row(id, name, (int32_t)cols.size(), {{"GSTO_NO", std::to_string(g)}});
    for (size_t i = 0; i < cols.size(); i++) tt.column(id, (int32_t)i, cols[i].name, cols[i].type, cols[i].extra);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    return get_store(sto);
}

// INTEGER columns named by cols.
inline std::vector<ColDef> int_cols(const std::vector<std::string>& cols) {
    std::vector<ColDef> out;
    for (auto& c : cols) out.push_back({c, "INTEGER", {}});
    return out;
}

// Stores rows of INTEGER cells in s; INT32_MIN stands for NULL.
inline void put_int_rows(Store* s, const std::vector<std::vector<int>>& rows) {
    for (auto& r : rows) {
        std::vector<char> buf(sizeof(Record) + r.size() * sizeof(LMVar), 0);
        Record* rec = (Record*)buf.data();
        rec->col_num = (int16_t)r.size();
        for (size_t i = 0; i < r.size(); i++)
            if (r[i] != INT32_MIN) set_i4(&rec_cells(rec)[i], r[i]);
        ROWID pos{};
        ASSERT_EQ(insert_heap_row(s, make_heap_row(curr_mem(), rec, false), 0, pos, 0), 0);
    }
}

}  // namespace stmt
