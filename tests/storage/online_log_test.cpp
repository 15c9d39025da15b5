// The log row of an online index build: NODEID the own node (the log table
// is not partitioned, so every row finds its place), the index id, the op
// and the row position, then the key column's value copied (a long value
// into the record's own memory, so the row it came from may go).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "types/core/lmvar.h"

namespace {

TEST(OnlineLog, RecordCarriesTheOwnNodeAndTheKeyValues) {
    int32_t saved = my_node_id;
    my_node_id = 3;
    Table log{};
    log.field_num = 5;  // NODEID, INDEX_ID, OP, ROWPOS, one key column
    char im[sizeof(Index) + sizeof(IndexKeyPart)] = {};
    Index* ix = (Index*)im;
    ix->index_id = 613;
    ix->key_num = 1;
    ix->keys[0].col_no = 1;
    Record* row = make_record(curr_mem(), 2);
    set_i4(&rec_cells(row)[0], 7);
    std::string text(40, 'k');
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)text.size());
    memcpy(buf, text.data(), text.size());
    SetRef(&rec_cells(row)[1], buf, (uint32_t)text.size());
    for (int op : {0, 1}) {
        Record* r = make_onlinelog_rec(&log, ix, row, 0x123456789ll, op);
        ASSERT_EQ(r->col_num, 5);
        LMVar* c = rec_cells(r);
        EXPECT_EQ(c[0].value.i4, 3) << "the own node";
        EXPECT_EQ(c[1].value.i4, 613);
        EXPECT_EQ(c[2].value.i1, op);
        EXPECT_EQ(c[3].value.i8, 0x123456789ll);
        ASSERT_EQ(c[4].len, text.size());
        EXPECT_EQ(std::string(var_data(&c[4]), c[4].len), text);
        EXPECT_NE(var_data(&c[4]), buf) << "a copy";
    }
    mc_free(buf);
    my_node_id = saved;
}

}  // namespace
