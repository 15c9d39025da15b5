// INSERT in process: statements through run_command over tables of the
// stand-in catalog whose rows lie in heap stores of the storage test
// database; the replies caught from a session whose send appends to a
// string. Values, defaults and column lists, INSERT ... SELECT, the 'I'
// reply bytes per protocol with and without a generated key, the identity
// modes, the planner's errors, the change limit and bulk parameter groups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "charset/codec.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/dispatch.h"
#include "sql/parser.h"
#include "storage/heap.h"
#include "storage/store.h"
#include "tests/catalog/table_fixture.h"
#include "tests/sql/stmt_frame.h"
#include "tests/storage/st_support.h"
#include "tests/storage/store_env.h"
#include "catalog/sequence.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

int glock(uint64_t, int32_t, int32_t) { return 1; }
void gunlock(uint64_t, int32_t) {}
bool sys_check_auth(int32_t, int32_t, int32_t, int32_t, int32_t, int8_t, int32_t) { return true; }

// Serial columns draw from one stand-in sequence: 41, 42, ... (a local one,
// which closing a table leaves alone).
static int64_t next_serial = 41;
static Sequence the_sequence = [] {
    Sequence s{};
    s.is_local = true;
    return s;
}();
Sequence* open_sequence(int32_t, int32_t) { return &the_sequence; }
int64_t get_next_seq_val(Sequence*) { return next_serial++; }

namespace {

std::string out;
int sink_send(DBC*, const void* src, int len) {
    out.append((const char*)src, (size_t)len);
    return len;
}
int sink_flush(DBC*) { return 0; }
int sink_test_in(DBC*) { return 0; }

void no_hook(bool) {}
void no_end() {}
bool all_visible(uint64_t) { return true; }
TxModel model;

std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
uint32_t get32(const std::string& s, size_t at) {
    return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
           (uint8_t)s[at + 3];
}

struct Insert : TableTest {
    TransCtl* ctl = nullptr;
    const TxModel* saved = nullptr;
    stmt::DbFrame db;
    int32_t saved_limit = 0;
    DBC dbc{};
    std::vector<int32_t> ids;

    void SetUp() override {
        se::open_db();
        TableTest::SetUp();
        ctl = db.enter();
        saved = tx_model;
        model = {};
        model.is_visible_trans = all_visible;
        model.begin_command = no_hook;
        model.end_command = no_end;
        tx_model = &model;
        init_ov_mgr();
        dbc.send = sink_send;
        dbc.flush = sink_flush;
        dbc.test_in = sink_test_in;
        dbc.version = 302;
        curr_thd()->dbc = &dbc;
        saved_limit = max_trans_modify;
        next_serial = 41;
        // T(A INTEGER, B INTEGER DEFAULT 7, C INTEGER NOT NULL DEFAULT 0).
        make(100, "T", {{"A", "INTEGER", {}},
                        {"B", "INTEGER", {{"DEF_VAL", "7"}}},
                        {"C", "INTEGER", {{"NOT_NULL", "1"}, {"DEF_VAL", "0"}}}});
        // U(A, B): the source of INSERT ... SELECT.
        make(101, "U", {{"A", "INTEGER", {}}, {"B", "INTEGER", {}}});
    }
    void TearDown() override {
        curr_thd()->dbc = nullptr;
        curr_thd()->params = nullptr;
        curr_thd()->param_num = 0;
        curr_thd()->param_groups = 0;
        max_trans_modify = saved_limit;
        for (int32_t id : ids) {
            auto* t = (Table*)cache_get_obj(1, id);
            if (t) close_table(t, 0);
        }
        tx_model = saved;
        db.leave();
        TableTest::TearDown();
        se::close_db();
    }

    void make(int32_t id, const char* name, const std::vector<stmt::ColDef>& cols) {
        stmt::heap_table(*this, id, name, cols);
        ids.push_back(id);
    }

    int run(const char* sql) {
        clear_thd_error();
        return st::err_of([&] {
            List* stmts = nullptr;
            raw_parse(sql, &lm_charset_utf8_general_ci, false, &stmts);
            ASSERT_TRUE(stmts) << sql;
            run_command((Node*)stmts->datum.ptr);
        });
    }

    // The rows of an all-INTEGER (or BIGINT) SELECT as "a,b" texts, "-"
    // for NULL, read back from the 'A' and 'R' replies of protocol 302.
    std::vector<std::string> rows(const char* sql) {
        out.clear();
        EXPECT_EQ(run(sql), 0) << sql;
        std::vector<std::string> r;
        size_t at = 1;
        uint32_t n = get32(out, at);
        at += 4;
        for (uint32_t i = 0; i < n; i++) at += 4 + get32(out, at) + 12;
        while (at < out.size() && out[at] == 'R') {
            at++;
            std::string row;
            for (uint32_t i = 0; i < n; i++) {
                uint32_t len = get32(out, at);
                at += 4;
                std::string v = "-";
                if (len == 4) v = std::to_string((int32_t)get32(out, at));
                if (len == 8) v = std::to_string((int64_t)((uint64_t)get32(out, at) << 32 | get32(out, at + 4)));
                at += len;
                row += (i ? "," : "") + v;
            }
            r.push_back(row);
        }
        out.clear();
        return r;
    }

    // The 'I' replies in out: key column (protocol above 301) and key
    // value per reply; every ROWID text is checked to decode to 16 bytes.
    struct IReply {
        int32_t key_col;
        int64_t key;
    };
    std::vector<IReply> i_replies(int version) {
        std::vector<IReply> r;
        size_t at = 0;
        while (at < out.size() && out[at] == 'I') {
            EXPECT_EQ(get32(out, at + 1), 24u);
            std::string text = out.substr(at + 5, 24);
            uint8_t raw[32];
            EXPECT_EQ(base64_decode(text.c_str(), 24, raw), 16) << text;
            at += 5 + 24;
            IReply x{-1, 0};
            if (version > 301) {
                x.key_col = (int32_t)get32(out, at);
                at += 4;
                if (x.key_col >= 0) {
                    memcpy(&x.key, out.data() + at, 8);  // the cell's word, host order
                    at += 8;
                }
            }
            r.push_back(x);
        }
        out.erase(0, at);
        return r;
    }

    // A serial primary-key column: the primary-key flag is the index's,
    // set here on the cached descriptor the statements open.
    void make_serial(int32_t id, const char* name, const char* key_type, int32_t scale = -1) {
        make(id, name,
             {{"ID", key_type, {{"IS_SERIAL", "1"}, {"SERIAL_ID", "9"}, {"SCALE", std::to_string(scale)}}},
              {"V", "INTEGER", {}}});
        Table* t = open_table(1, id, 0);
        ASSERT_TRUE(t);
        t->fields[0].is_pkey = 1;
    }
};

typedef std::vector<std::string> Rows;

TEST_F(Insert, ValuesDefaultsAndColumnLists) {
    ASSERT_EQ(run("INSERT INTO T VALUES (1, 10, 100), (2, DEFAULT, NULL)"), ERR_NULL_VAL);
    // The NOT NULL column refused the second row; the first stays stored.
    out.clear();
    ASSERT_EQ(run("INSERT INTO T VALUES (2, DEFAULT, 5)"), 0);
    ASSERT_EQ(run("INSERT INTO T (C, A) VALUES (6, 3)"), 0);
    ASSERT_EQ(run("INSERT INTO T (A) VALUES (NULL)"), 0);
    ASSERT_EQ(run("INSERT INTO T DEFAULT VALUES"), 0);
    EXPECT_EQ(i_replies(302).size(), 4u);
    EXPECT_EQ(dbc.row_count, 1);
    EXPECT_EQ(rows("SELECT A, B, C FROM T"), (Rows{"1,10,100", "2,7,5", "3,7,6", "-,7,0", "-,7,0"}));
}

TEST_F(Insert, SelectSourceWithAndWithoutColumnList) {
    ASSERT_EQ(run("INSERT INTO U VALUES (1, 10), (2, NULL), (3, 30)"), 0);
    ASSERT_EQ(run("INSERT INTO T SELECT A, B, A * 100 FROM U WHERE A < 3"), 0);
    ASSERT_EQ(run("INSERT INTO T (C, A) SELECT B, A FROM U WHERE B IS NOT NULL"), 0);
    EXPECT_EQ(dbc.row_count, 2);
    EXPECT_TRUE(dbc.found);
    ASSERT_EQ(run("INSERT INTO T SELECT A, B, 1 FROM U WHERE A > 9"), 0);
    EXPECT_EQ(dbc.row_count, 0);
    EXPECT_FALSE(dbc.found);
    EXPECT_EQ(rows("SELECT A, B, C FROM T"), (Rows{"1,10,100", "2,-,200", "1,7,10", "3,7,30"}));
}

// Without a column list, values are counted against and given to the same
// columns: those neither dropped nor a security-label column.
TEST_F(Insert, ValuesWithoutAListSkipDroppedAndLabelColumns) {
    make(104, "V", {{"A", "INTEGER", {}}, {"B", "INTEGER", {}}, {"C", "INTEGER", {}}, {"L", "BIGINT", {}}});
    Table* t = open_table(1, 104, 0);
    ASSERT_TRUE(t);
    t->fields[1].deleted = 1;
    t->fields[3].is_label = 1;
    ASSERT_EQ(run("INSERT INTO U VALUES (5, 50)"), 0);
    EXPECT_EQ(run("INSERT INTO V VALUES (1, 2, 3)"), ERR_VAL_NUM);
    EXPECT_EQ(run("INSERT INTO V SELECT A, B, A FROM U"), ERR_VAL_NUM);
    ASSERT_EQ(run("INSERT INTO V VALUES (1, 3)"), 0);
    ASSERT_EQ(run("INSERT INTO V SELECT A, B FROM U"), 0);
    EXPECT_EQ(rows("SELECT A, C FROM V"), (Rows{"1,3", "5,50"}));
    t->fields[1].deleted = 0;
    t->fields[3].is_label = 0;
}

// A value copied out of a source row keeps its length, an empty text
// included: the same row as from VALUES.
TEST_F(Insert, SourceValuesKeepTheirLength) {
    make(103, "W", {{"S", "CHAR", {{"SCALE", "10"}, {"VARYING", "1"}}}});
    ASSERT_EQ(run("INSERT INTO W VALUES (''), ('abcdefghij')"), 0);
    ASSERT_EQ(run("INSERT INTO W SELECT S FROM W"), 0);
    EXPECT_EQ(rows("SELECT LENGTH(S) FROM W"), (Rows{"0", "10", "0", "10"}));
}

// The statement errors of planning and of the values: nothing is stored.
TEST_F(Insert, PlannerAndValueErrors) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"INSERT INTO T (A, A) VALUES (1, 2)", 443},
        {"INSERT INTO T (A, B) VALUES (1)", ERR_VAL_NUM},
        {"INSERT INTO T VALUES (1, 2)", ERR_VAL_NUM},
        {"INSERT INTO T (A, Z) VALUES (1, 2)", ERR_FIELD_NO_EXIST},
        {"INSERT INTO T (A, B) SELECT A FROM U", ERR_VAL_NUM},
        {"INSERT INTO T (A) VALUES ('abc')", 1211},
        {"INSERT INTO T (A) VALUES (1), ('x' || 'y')", 1211},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(rows("SELECT A FROM T"), Rows{});
    // 1211 names the column and carries the conversion's own text.
    run("INSERT INTO T (C, B) VALUES (1, 'abc')");
    EXPECT_EQ(curr_thd()->err_index, 1211);
    EXPECT_NE(strstr(curr_thd()->err_text, "col_no:1,col_name:B"), nullptr) << curr_thd()->err_text;
}

// The 'I' reply: the key of a serial primary key as the key cell's 8-byte
// value word in host order (a NUMERIC key as a BIGINT's word); protocol 301
// ends after the ROWID text.
TEST_F(Insert, ReplyCarriesTheGeneratedKey) {
    struct Case {
        const char* type;
        int32_t scale;
        int version;
        int64_t first;
    } cases[] = {
        {"INTEGER", -1, 302, 41},
        {"BIGINT", -1, 302, 5000000000},
        {"NUMERIC", 18 << 16, 302, 5000000000},
        {"INTEGER", -1, 301, 41},
    };
    int32_t id = 200;
    for (auto& c : cases) {
        std::string name = "S" + std::to_string(id);
        make_serial(id, name.c_str(), c.type, c.scale);
        next_serial = c.first;
        dbc.version = c.version;
        out.clear();
        std::string sql = "INSERT INTO " + name + " (V) VALUES (1), (2), (3)";
        ASSERT_EQ(run(sql.c_str()), 0) << c.type;
        auto r = i_replies(c.version);
        ASSERT_EQ(r.size(), 3u) << c.type;
        EXPECT_EQ(out, "") << "no 'U' after the rows";
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(r[i].key_col, c.version > 301 ? 0 : -1) << c.type;
            EXPECT_EQ(r[i].key, c.version > 301 ? c.first + i : 0) << c.type;
        }
        EXPECT_EQ(dbc.last_insert_id, c.first) << c.type;
        id++;
    }
    // No serial key: column -1 and no value.
    dbc.version = 302;
    out.clear();
    ASSERT_EQ(run("INSERT INTO U VALUES (1, 2)"), 0);
    EXPECT_EQ(out.substr(0, 5), "I" + be32(24));
    EXPECT_EQ(out.substr(29), be32((uint32_t)-1));
}

// The identity modes: which given values draw the next serial value.
TEST_F(Insert, IdentityModes) {
    make_serial(300, "S", "INTEGER");
    struct Case {
        int mode;
        const char* value;
        const char* stored;
    } cases[] = {
        {1, "NULL", "41"}, {1, "0", "0"}, {2, "0", "42"}, {2, "NULL", "43"}, {2, "5", "5"},
    };
    for (auto& c : cases) {
        dbc.identity_mode = c.mode;
        std::string sql = std::string("INSERT INTO S VALUES (") + c.value + ", " + std::to_string(c.mode) + ")";
        ASSERT_EQ(run(sql.c_str()), 0) << sql;
    }
    EXPECT_EQ(rows("SELECT ID FROM S"), (Rows{"41", "0", "42", "43", "5"}));
    dbc.identity_mode = 0;
    EXPECT_EQ(run("INSERT INTO S VALUES (NULL, 0)"), ERR_NULL_VAL);
}

// With max_trans_modify 2 the fourth change of the transaction fails; the
// three before it are stored and replied.
TEST_F(Insert, ChangeLimit) {
    max_trans_modify = 2;
    out.clear();
    EXPECT_EQ(run("INSERT INTO U VALUES (1, 1), (2, 2), (3, 3), (4, 4)"), ERR_TRAN_MODIFY_EXCEED);
    EXPECT_EQ(i_replies(302).size(), 3u);
    EXPECT_EQ(ctl->modify_count, 3);
    max_trans_modify = 0;
    EXPECT_EQ(run("INSERT INTO U VALUES (5, 5)"), 0);
    EXPECT_EQ(rows("SELECT A FROM U"), (Rows{"1", "2", "3", "5"}));
}

// Parameter groups: one 'I' per group and no 'U'; a failing group answers
// 'U' with the groups done before it, then the error.
TEST_F(Insert, BulkParameterGroups) {
    struct Case {
        int groups;
        int null_at;  // the group whose NOT NULL value is NULL, -1 none
        int err;
        int stored;
    } cases[] = {{5, -1, 0, 5}, {5, 3, ERR_NULL_VAL, 3}};
    int before = 0;
    for (auto& c : cases) {
        std::vector<LMParam> ps((size_t)c.groups * 2);
        for (int g = 0; g < c.groups; g++) {
            for (int k = 0; k < 2; k++) {
                LMParam& p = ps[(size_t)g * 2 + k];
                p.type = TYPE_I4;
                if (!(k == 1 && g == c.null_at)) set_i4(&p.value, (g + 1) * (k ? 10 : 1));
            }
        }
        Thd* t = curr_thd();
        t->params = ps.data();
        t->param_num = 2;
        t->param_groups = c.groups;
        out.clear();
        EXPECT_EQ(run("INSERT INTO T (A, C) VALUES (?, ?)"), c.err);
        EXPECT_EQ(t->param_groups, 0);
        EXPECT_EQ((void*)t->params, (void*)ps.data());
        EXPECT_EQ(i_replies(302).size(), (size_t)c.stored);
        EXPECT_EQ(out, c.err ? "U" + be32((uint32_t)c.stored) : "");
        if (!c.err) {
            EXPECT_EQ(dbc.row_count, c.groups);
        }
        t->params = nullptr;
        t->param_num = 0;
        before += c.stored;
    }
    Rows got = rows("SELECT A, C FROM T");
    EXPECT_EQ((int)got.size(), before);
    EXPECT_EQ(got[4], "5,50");
    EXPECT_EQ(got[7], "3,30");
}

// INSERT ALL and FIRST over one source: every clause that holds, or the
// first, else the ELSE targets; the final 'U' counts the rows handed to
// targets. Several parameter groups are refused.
TEST_F(Insert, MultiTableInsert) {
    make(102, "V", {{"A", "INTEGER", {}}});
    ASSERT_EQ(run("INSERT INTO U VALUES (1, 10), (2, 20), (3, 30)"), 0);
    struct Case {
        const char* sql;
        uint32_t count;
    } cases[] = {
        {"INSERT ALL WHEN A >= 2 THEN INTO T (A, C) VALUES (A, B) WHEN A >= 3 THEN INTO V VALUES (A) "
         "ELSE INTO V VALUES (A * 100) SELECT A, B FROM U",
         4},
        {"INSERT FIRST WHEN A >= 2 THEN INTO V VALUES (A + 1000) WHEN A >= 3 THEN INTO V VALUES (A + 2000) "
         "ELSE INTO V VALUES (0) SELECT A FROM U ORDER BY A",
         3},
        {"INSERT ALL INTO V VALUES (A) INTO V (A) VALUES (B) SELECT A, B FROM U WHERE A = 1", 2},
        {"INSERT ALL INTO V SELECT A FROM U WHERE A = 2", 1},
    };
    for (auto& c : cases) {
        out.clear();
        ASSERT_EQ(run(c.sql), 0) << c.sql;
        EXPECT_EQ(out, "U" + be32(c.count)) << c.sql;
        EXPECT_EQ(dbc.row_count, (int32_t)c.count) << c.sql;
    }
    EXPECT_EQ(rows("SELECT A, B, C FROM T"), (Rows{"2,7,20", "3,7,30"}));
    EXPECT_EQ(rows("SELECT A FROM V"), (Rows{"100", "3", "0", "1002", "1003", "1", "10", "2"}));
    curr_thd()->param_groups = 2;
    EXPECT_EQ(run("INSERT ALL INTO V VALUES (A) SELECT A FROM U"), ERR_TAB_5266);
    curr_thd()->param_groups = 0;
}

}  // namespace
