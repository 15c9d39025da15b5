// Dotted names and raw identifier chains; dependency keys of prepared
// statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/node.h"
#include "sql/analyse_names.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"

namespace {

TEST(AnalyseNames, DottedNamesRoundTrip) {
    struct Case {
        const char* text;
        int parts;
    } cases[] = {{"T", 1}, {"S.T.C", 3}, {"a..b", 3}, {"", 1}};
    for (const Case& c : cases) {
        Ident* id = names2ident(c.text);
        int n = 0;
        for (Ident* p = id; p; p = p->next) {
            EXPECT_EQ(p->type, T_Ident);
            n++;
        }
        EXPECT_EQ(n, c.parts) << c.text;
        if (c.text[0] && !strstr(c.text, "..")) {
            EXPECT_STREQ(ident2names(id), c.text);
        }
    }
    // A call part ends the name.
    Ident* id = names2ident("S.F.X");
    id->next->kind = IDENT_CALL;
    EXPECT_STREQ(ident2names(id), "S");
}

TEST(AnalyseNames, DependencyKeys) {
    auto* top = (Query*)newNode(sizeof(Query), T_Query);
    auto* sub = (Query*)newNode(sizeof(Query), T_Query);
    auto* deep = (Query*)newNode(sizeof(Query), T_Query);
    sub->parent = top;
    deep->parent = sub;
    // Direct execution records nothing.
    parse_collect_prepare_dep_obj(top, 1, 2, true);
    EXPECT_EQ(top->dep_count, 0);
    top->prepare_kind = sub->prepare_kind = deep->prepare_kind = PREPARE_REUSE;
    parse_collect_prepare_dep_obj(top, 1, 2, true);
    parse_collect_prepare_dep_obj(sub, 1, 2, true);   // same table, through a sub-query
    parse_collect_prepare_dep_obj(sub, 1, 2, false);  // a view with the same ids is another key
    parse_collect_prepare_dep_obj(deep, 1, 3, true);  // two levels down: still the top's
    EXPECT_EQ(sub->dep_count, 0);
    EXPECT_EQ(deep->dep_count, 0);
    ASSERT_EQ(top->dep_count, 3);
    int64_t k = top->dep_pages[0][0];
    EXPECT_EQ(k >> 60, 1);
    EXPECT_EQ((k >> 32) & 0xFFFFFFF, 1);
    EXPECT_EQ(k & 0xFFFFFFFF, 2);
    EXPECT_EQ(top->dep_pages[0][1], (int64_t(1) << 32) | 2);
    EXPECT_EQ(top->dep_pages[0][2], (int64_t(1) << 32 | 3) | DEP_TABLE_BIT);
    // Past one page the table grows a page at a time and keeps every key.
    for (int32_t i = 0; i < 600; i++) parse_collect_prepare_dep_obj(top, 7, i, true);
    EXPECT_EQ(top->dep_count, 603);
    EXPECT_EQ(top->dep_cap, 768);
    EXPECT_EQ(top->dep_pages[2][603 - 513] & 0xFFFFFFFF, 599);
    parse_collect_prepare_dep_obj(top, 7, 599, true);
    EXPECT_EQ(top->dep_count, 603);
    // A synonym with a table's ids is a key of its own.
    parse_collect_prepare_dep_synonym(deep, 7, 599);
    ASSERT_EQ(top->dep_count, 604);
    EXPECT_EQ(top->dep_pages[2][604 - 513], (int64_t(7) << 32 | 599) | DEP_SYNONYM_BIT);
}

}  // namespace
