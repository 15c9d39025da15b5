// The modify key a table registered for change capture gets when it opens:
// the best primary or unique index, else every comparable column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/modi.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "tests/catalog/table_fixture.h"

namespace {

struct ModifyKey : OpenedTables {
    // Columns given as (name, type, scale); REG_MODIFY on.
    void typed(int32_t id, const std::string& name,
               const std::vector<std::vector<std::string>>& cols) {
        obj_row(id, name);
        table_row(id, name, (int32_t)cols.size(), {{"REG_MODIFY", "1"}});
        for (size_t i = 0; i < cols.size(); i++)
            column(id, (int32_t)i, cols[i][0], cols[i][1], {{"SCALE", cols[i][2]}, {"VARYING", "1"}});
    }
    std::vector<int32_t> key_of(const char* name) {
        Table* t = open(name);
        EXPECT_NE(nullptr, t) << name;
        if (!t) return {};
        return std::vector<int32_t>(t->modify_key, t->modify_key + t->modify_key_num);
    }
};

TEST_F(ModifyKey, ChoosesFewestColumnsThenShortestThenFirst) {
    std::vector<std::vector<std::string>> cols = {
        {"K1", "INTEGER", "0"}, {"K2", "INTEGER", "0"}, {"U1", "CHAR", "40"}, {"U2", "CHAR", "8"},
        {"U3", "CHAR", "8"},    {"D", "DOUBLE", "0"},   {"L", "CLOB", "0"},   {"N", "NUMERIC", std::to_string(30 << 16)}};
    typed(800, "PK_UK", cols);
    index(800, 801, "PK", "K1,K2", 2, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
    index(800, 802, "UK1", "U1", 1, {{"IS_UNIQUE", "1"}});
    typed(810, "TWO_UK", cols);
    index(810, 811, "UKA", "U1", 1, {{"IS_UNIQUE", "1"}});
    index(810, 812, "UKB", "U2", 1, {{"IS_UNIQUE", "1"}});
    index(810, 813, "UKC", "U3", 1, {{"IS_UNIQUE", "1"}});
    typed(820, "NUM_UK", cols);
    index(820, 821, "UKN", "N", 1, {{"IS_UNIQUE", "1"}});
    index(820, 822, "UKU1", "U1", 1, {{"IS_UNIQUE", "1"}});
    typed(830, "DOUBLE_UK", cols);
    index(830, 831, "UKD", "D", 1, {{"IS_UNIQUE", "1"}});
    index(830, 832, "PLAIN", "K1", 1);
    struct Case {
        const char* table;
        std::vector<int32_t> key;
    } cases[] = {
        {"PK_UK", {2}},                    // one column beats two
        {"TWO_UK", {3}},                   // CHAR(8) beats CHAR(40); the first of two equal
        {"NUM_UK", {7}},                   // NUMERIC(30) beats CHAR(40)
        {"DOUBLE_UK", {0, 1, 2, 3, 4, 7}}, // no candidate: no DOUBLE, no LOB
    };
    for (auto& c : cases) EXPECT_EQ(c.key, key_of(c.table)) << c.table;
    Table* t = open("TWO_UK");
    ASSERT_NE(nullptr, t);
    EXPECT_TRUE(t->fields[3].in_key);
    EXPECT_EQ(40, compute_idx_key_len(get_index(t, "UKA")));
    // Once UKA and UKB no longer qualify, only a forced rebuild takes UKC.
    get_index(t, "UKA")->is_unique = 0;
    get_index(t, "UKB")->is_unique = 0;
    build_modify_key(t, false);
    EXPECT_EQ(3, t->modify_key[0]);
    build_modify_key(t, true);
    EXPECT_EQ(4, t->modify_key[0]);
}

}  // namespace
