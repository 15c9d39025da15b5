// Domains read back through the catalog scan, against a fixture of
// SYS_DOMAINS rows: the name forms, the search order and what is filled.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/domain.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"

namespace {

// One SYS_DOMAINS row of the fixture; a null text is a NULL column.
struct Row {
    // id is what the tests expect back as domain_id; 0 is kept free, since an empty result carries
    // it.
    int db, schema, user, id;
    const char* name;
    const char* type;
    int preci;
    int varying, notnull;  // -1: NULL
    const char* def;
    const char* check;
    bool global;
};

// The name D occurs three times: rows 100 and 200 differ by schema and by being global, and 300
// sits in another database under the same schema id as 100. A lookup that drops one of its keys
// can therefore return the wrong id.
std::vector<Row> rows = {
    {1, 10, 5, 100, "D", "INTEGER", -1, 0, 1, "0", "VALUE > 0", false},
    {1, 20, 5, 200, "D", "CHAR", 10, 1, -1, nullptr, nullptr, true},
    {1, 20, 5, 201, "G", "NUMERIC", 10 << 16 | 2, 0, 0, nullptr, nullptr, true},
    {2, 10, 5, 300, "D", "BIGINT", -1, 0, 0, nullptr, nullptr, false},
};

// Copies by length, so the key's text need not end in a zero byte for strcmp. The result points
// into buf and lasts only while buf is unchanged.
const char* text_key(LMVar* v, std::string& buf) {
    buf.assign(var_data(v), v->len);
    return buf.c_str();
}

// All keys must hold at once; with no keys, every row of the database matches. An unexpected
// column fails the test instead of being ignored, which would widen the search unnoticed.
bool matches(const Row& r, int db, const CataKey* keys, int n) {
    if (r.db != db) return false;
    for (int i = 0; i < n; i++) {
        std::string buf;
        LMVar* v = keys[i].value;
        if (!strcmp(keys[i].column, "DOMAIN_NAME")) {
            if (strcmp(r.name, text_key(v, buf))) return false;
        } else if (!strcmp(keys[i].column, "SCHEMA_ID")) {
            if (r.schema != v->value.i4) return false;
        } else if (!strcmp(keys[i].column, "DOMAIN_ID")) {
            if (r.id != v->value.i4) return false;
        } else if (!strcmp(keys[i].column, "IS_GLOBAL")) {
            if (r.global != (v->value.bytes[0] != 0)) return false;
        } else {
            ADD_FAILURE() << "unexpected key " << keys[i].column;
            return false;
        }
    }
    return true;
}

void put_text(LMVar* c, const char* s) {
    if (s) SetData(c, s, (uint32_t)strlen(s));
    else SetNull(c);
}
// A negative number becomes NULL, so -1 in the fixture is distinct from a stored 0.
void put_byte(LMVar* c, int b) {
    if (b < 0) SetNull(c);
    else set_i1(c, (int8_t)b);
}

}  // namespace

// Takes the place of the real scan and returns the first match in fixture order. Cells 10, 12 and
// 14 are never written and keep what the caller put there; on false, no cell is touched.
bool cata_scan_first(int db, int table_id, const CataKey* keys, int nkeys, LMVar* row, int ncols) {
    EXPECT_EQ(21, table_id);
    EXPECT_EQ(15, ncols);
    for (const Row& r : rows) {
        if (!matches(r, db, keys, nkeys)) continue;
        set_i4(&row[0], r.db);
        set_i4(&row[1], r.schema);
        set_i4(&row[2], r.user);
        set_i4(&row[3], r.id);
        put_text(&row[4], r.name);
        put_text(&row[5], r.type);
        set_i4(&row[6], r.preci);
        put_byte(&row[7], r.varying);
        put_byte(&row[8], r.notnull);
        put_text(&row[9], r.def);
        put_text(&row[11], r.check);
        put_byte(&row[13], r.global);
        return true;
    }
    return false;
}

// 0 stands for an unknown schema, which is how "S1.D1" comes to find nothing. The database is
// ignored, so S10 is 10 in both.
int32_t get_schema_id(int, const char* name) {
    if (!strcmp(name, "S10")) return 10;
    if (!strcmp(name, "S20")) return 20;
    return 0;
}

namespace {

// The current schema belongs to the thread and outlives a test, so it is put back even after a
// failed expectation.
struct DomainTest : testing::Test {
    int32_t saved = 0;
    void SetUp() override { saved = curr_thd()->schema_id; }
    void TearDown() override { curr_thd()->schema_id = saved; }
};

// The error's index, or 0 when the lookup returns normally, whether or not it found a domain.
int raised(const char* name) {
    try {
        get_domain(1, name, false);
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

TEST_F(DomainTest, ByName) {
    curr_thd()->schema_id = 10;
    struct Case { const char* name; int want_id; } cases[] = {
        {"D", 100},       // the current schema's domain hides the global one
        {"S20.D", 200},   // qualified
        {"S1.D1", 0},     // unknown schema: empty, no error
        {"G", 201},       // global, seen from another schema
        {"S10.G", 0},     // qualified names do not fall back to global ones
        {"E", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want_id, get_domain(1, c.name, false).domain_id) << c.name;
    // No row has schema 30, so the unqualified D passes over 100 and reaches the global 200.
    curr_thd()->schema_id = 30;
    EXPECT_EQ(200, get_domain(1, "D", false).domain_id) << "no domain in the schema: the global one";
    EXPECT_EQ(300, get_domain(2, "S10.D", false).domain_id) << "another database";

    EXPECT_EQ(OBJ_NAME_ERR, raised("A.B.C"));
    // One past the limit: 128 characters are refused, alone or after a schema, while 127 pass and
    // merely find nothing.
    std::string long_name(128, 'N');
    EXPECT_EQ(NAME_TOO_LONG, raised(long_name.c_str()));
    EXPECT_EQ(NAME_TOO_LONG, raised(("S." + long_name).c_str()));
    EXPECT_EQ(0, raised(std::string(127, 'N').c_str()));
}

TEST_F(DomainTest, WhatIsFilled) {
    Domain d = get_domain(1, 100, false);
    EXPECT_EQ(10, d.schema_id);
    EXPECT_EQ(5, d.user_id);
    EXPECT_STREQ("D", d.name);
    EXPECT_STREQ("INTEGER", d.type_name);
    EXPECT_EQ(-1, d.preci_scale);
    EXPECT_TRUE(d.not_null);
    EXPECT_FALSE(d.varying);
    EXPECT_EQ(nullptr, d.def_text) << "texts only on request";
    EXPECT_EQ(nullptr, d.check_text);
    d = get_domain(1, 100, true);
    EXPECT_STREQ("0", d.def_text);
    EXPECT_STREQ("VALUE > 0", d.check_text);
    // Row 200 has -1 for notnull, which put_byte turns into NULL, and no texts, so def_text stays
    // null even when texts are requested.
    d = get_domain(1, 200, true);
    EXPECT_FALSE(d.not_null) << "a NULL NOTNULL column reads as nullable";
    EXPECT_TRUE(d.varying);
    EXPECT_EQ(10, d.preci_scale);
    EXPECT_EQ(nullptr, d.def_text);
    EXPECT_EQ(0, get_domain(1, 999, false).domain_id);
}

}  // namespace
