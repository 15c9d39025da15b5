// The steps of a table store rebuild that need no stores: the temporary
// descriptor and its generated name, and the internal IMPORT TABLE text
// (names quoted with their quotes doubled, unconvertible columns NULL, a
// NOT NULL one refused with the conversion error, defaults of new columns).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/table.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl_rebuild.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/cast.h"
#include "types/core/ttype.h"

namespace {

struct Rebuild : TableTest {};

TEST_F(Rebuild, TransferTextQuotesNamesAndKeepsNotNull) {
    table_row(800, "OLD", 3);
    column(800, 0, "A", "INTEGER", {});
    column(800, 1, "Q\"X", "INTEGER", {});
    column(800, 2, "GONE", "INTEGER", {});
    table_row(801, "NEW\"T", 3);
    column(801, 0, "A", "INTEGER", {{"NOT_NULL", "1"}});
    column(801, 1, "Q\"X", "BIGINT", {});
    column(801, 2, "D", "INTEGER", {{"DEF_VAL", "7"}});
    Table* from = load(800, "OLD");
    Table* to = load(801, "NEW\"T");
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    Table* temp = dup_temp_table(from, false);
    ASSERT_NE(temp, nullptr);
    std::string name = temp->head.name;
    EXPECT_EQ(name.rfind("ALT_TMP__S", 0), 0u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", 10), std::string::npos) << name;
    EXPECT_EQ(temp->field_num, 3);
    EXPECT_STREQ(temp->fields[1].name, "Q\"X");
    EXPECT_NE(temp->fields[1].name, from->fields[1].name) << "a copy, not the old descriptor's";
    Table* temp2 = dup_temp_table(from, false);
    EXPECT_STRNE(temp->head.name, temp2->head.name) << "the counter tells two names of one second apart";
    std::string text = make_transfer_text(temp, to);
    EXPECT_EQ(text, "IMPORT TABLE \"NEW\"\"T\"(\"A\",\"Q\"\"X\",\"D\") FROM SELECT \"A\",\"Q\"\"X\",7 FROM \"" + name +
                        "\";");
    // A column whose old values cannot be converted: NULL, unless the new
    // column is NOT NULL.
    const char* types[] = {"BLOB", "BOOLEAN", "DATE", "POINT", "BINARY"};
    const char* odd = nullptr;
    for (const char* ty : types) {
        TType* a = get_type(ty);
        if (a && !can_convert(a->type_id, -1, TYPE_I4, -1)) {
            odd = ty;
            break;
        }
    }
    ASSERT_NE(odd, nullptr) << "a type that does not convert to INTEGER";
    {
        from->fields[0].type = get_type(odd);
        from->fields[0].scale = -1;
        int idx = 0;
        try {
            make_transfer_text(from, to);
        } catch (LMEx& e) {
            idx = e.idx;
            clear_thd_error();
        }
        EXPECT_EQ(idx, 75) << "the conversion error, never NULL in a NOT NULL column";
        to->fields[0].not_null = 0;
        std::string t2 = make_transfer_text(from, to);
        EXPECT_NE(t2.find("SELECT null,"), std::string::npos) << t2;
    }
    free_table(from);
    free_table(to);
}

}  // namespace
