// The shared row parser of the stream import and LOAD over a table with a
// hidden column: text rows, like binary rows, give it no field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backup/stream_int.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "storage/row.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

struct StreamRow : TableTest {
    Table* t = nullptr;
    void SetUp() override {
        TableTest::SetUp();
        t = alloc_table(1, 5, 1, "SR", false);
        t->field_num = 3;
        t->fields = (Field*)mc_alloc0(t->head.mem, 3 * sizeof(Field));
        for (int i = 0; i < 3; i++) {
            t->fields[i].type = SysTypeI4;
            t->fields[i].name = (char*)(i == 0 ? "A" : i == 1 ? "SECRET" : "C");
        }
        t->fields[1].hidden = 1;
    }
    void TearDown() override {
        free_table(t);
        TableTest::TearDown();
    }
    // The cells parsed from row ("-" for NULL), or "refused".
    std::string parse(const std::string& row) {
        Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * 3));
        r->col_num = 3;
        char buf[64] = {};
        memcpy(buf, row.data(), row.size());
        bool ok = false;
        try {
            ok = bulk::text2record(t, buf, (int64_t)row.size(), ',', r);
        } catch (...) {
        }
        if (!ok) return "refused";
        std::string out;
        for (int i = 0; i < 3; i++) {
            LMVar* v = &rec_cells(r)[i];
            out += (i ? "|" : "") + (var_is_null(v) ? std::string("-") : std::to_string(v->value.i4));
        }
        return out;
    }
};

TEST_F(StreamRow, HiddenColumnTakesNoField) {
    EXPECT_EQ(parse("1,3,"), "1|-|3");
    EXPECT_EQ(parse("1,3"), "1|-|3");  // the closing separator added
    EXPECT_EQ(parse("1,2,3,"), "refused");
}

}  // namespace
