// The client library against the real server: the 'I' reply's key, prepared
// calls with parameter blocks of every type (one row and bulk rows), and
// many clients issuing prepared requests at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

class WireE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    WireE2E() : ServerTest("e2e_wire_") {}
    void boot(const std::string& ini = "") {
        ASSERT_NO_FATAL_FAILURE(start(ini));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
};

std::string text_of(const DBLkResult* res) { return res && res->err_text ? res->err_text : ""; }

// Runs a statement, reads its rows to the end; the result (ok checked by
// the caller) and the rows through *rows.
DBLkResult* run(RDBC* c, const std::string& sql, std::vector<Record*>* rows = nullptr) {
    DBLkResult* res = dl_direct_execute(c, sql.c_str());
    if (res->kind == DL_KIND_ROWS && !res->at_end)
        while (Record* row = dl_next_record(res))
            if (rows) rows->push_back(row);
    return res;
}

void ok(RDBC* c, const std::string& sql) {
    DBLkResult* res = run(c, sql);
    ASSERT_TRUE(res->ok) << sql << ": " << text_of(res);
}

DlParam* param(int32_t type, const void* data, int32_t len) {
    DlParam* p = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
    p->type = type;
    p->len = len;
    if (len > 0) {
        p->data = (char*)mc_alloc(curr_mem(), (uint32_t)len);
        memcpy(p->data, data, (size_t)len);
    }
    return p;
}
template <class T>
DlParam* value(int32_t type, T v) {
    return param(type, &v, (int32_t)sizeof v);
}
DlParam* text(int32_t type, const std::string& s) { return param(type, s.data(), (int32_t)s.size()); }

// Calls prepared statement `name` with the rows of parameters (one row:
// a plain call; more: a bulk call); the rows read through *rows.
DBLkResult* call(RDBC* c, const std::string& name, const std::vector<std::vector<DlParam*>>& groups,
                 std::vector<Record*>* rows = nullptr) {
    dl_clr_command(c);
    c->command = mc_strdup(curr_mem(), ("?" + name).c_str());
    size_t n = groups.empty() ? 0 : groups[0].size();
    c->param_num = (int32_t)n;
    c->param_groups = (int32_t)groups.size();
    if (n) {
        DlParam** all = (DlParam**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DlParam*) * n * groups.size()));
        for (size_t g = 0; g < groups.size(); g++)
            for (size_t i = 0; i < n; i++) all[g * n + i] = groups[g][i];
        c->params = all;
    }
    DBLkResult* res = dl_execute(c);
    if (res->kind == DL_KIND_ROWS && !res->at_end)
        while (Record* row = dl_next_record(res))
            if (rows) rows->push_back(row);
    dl_clr_command(c);
    return res;
}

LMVar* cell(Record* row, int i) { return &rec_cells(row)[i]; }
std::string bytes(Record* row, int i) {
    LMVar* v = cell(row, i);
    return std::string((const char*)var_data(v), v->len);
}

// The 'I' reply's key is the key cell's value word as the row holds it:
// read as a host-order word it is the key, whatever the width of the key
// column; a table without a serial key sends -1 and no key; protocol 301
// sends neither.
TEST_F(WireE2E, InsertReplyKeyIsTheCellsWord) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // Only INTEGER, BIGINT and NUMERIC columns may be serial: a TINYINT or
    // SMALLINT key can never be generated.
    for (const char* type : {"TINYINT", "SMALLINT"}) {
        DBLkResult* res = run(r, std::string("CREATE TABLE KX (ID ") + type + " IDENTITY(1, 1) PRIMARY KEY)");
        EXPECT_EQ(text_of(res).substr(0, 6), "[E5168") << type;
    }
    struct Table {
        const char* type;
        std::vector<int64_t> explicit_keys;
    } tables[] = {
        {"INTEGER", {255, 256, 2147483647, -5}},
        {"BIGINT", {255, 256, 2147483647, 4294967296LL * 3 + 1, -9000000000LL}},
    };
    int n = 0;
    for (const Table& t : tables) {
        std::string name = "K" + std::to_string(n++);
        // The key is the second column: its number is 1.
        ok(r, "CREATE TABLE " + name + " (V INTEGER, ID " + t.type + " IDENTITY(1, 1) PRIMARY KEY)");
        for (int version : {301, 303}) {
            ASSERT_EQ(dl_set_version(r, version), 1);
            DBLkResult* res = run(r, "INSERT INTO " + name + " (V) VALUES (1)");
            ASSERT_TRUE(res->ok) << t.type << ": " << text_of(res);
            EXPECT_EQ(res->insert_count, 1);
            EXPECT_EQ(res->insert_key_col, version > 301 ? 1 : -1) << t.type;
            if (version > 301) EXPECT_EQ(res->insert_key, 2) << t.type;  // 1 went to protocol 301
            if (version == 301) EXPECT_EQ(res->insert_key, 0) << t.type;
        }
        // Several rows in one statement: one reply each, the last one kept.
        DBLkResult* res = run(r, "INSERT INTO " + name + " (V) VALUES (2), (3), (4)");
        ASSERT_TRUE(res->ok) << text_of(res);
        EXPECT_EQ(res->insert_count, 3);
        EXPECT_EQ(res->insert_key, 5) << t.type;
        for (int64_t k : t.explicit_keys) {
            res = run(r, "INSERT INTO " + name + " (V, ID) VALUES (9, " + std::to_string(k) + ")");
            ASSERT_TRUE(res->ok) << t.type << " " << k << ": " << text_of(res);
            EXPECT_EQ(res->insert_key_col, 1);
            EXPECT_EQ(res->insert_key, k) << t.type;
        }
    }
    // A key of 75 ('K' in its low byte) is read as data, not taken for the end.
    ok(r, "CREATE TABLE KK (ID INTEGER IDENTITY(75, 1) PRIMARY KEY, V INTEGER)");
    DBLkResult* res = run(r, "INSERT INTO KK (V) VALUES (1), (2)");
    ASSERT_TRUE(res->ok) << text_of(res);
    EXPECT_EQ(res->insert_count, 2);
    EXPECT_EQ(res->insert_key, 76);
    // Without a serial key: -1 and no key.
    ok(r, "CREATE TABLE NK (ID INTEGER PRIMARY KEY, V INTEGER)");
    res = run(r, "INSERT INTO NK VALUES (1, 1), (2, 2)");
    ASSERT_TRUE(res->ok) << text_of(res);
    EXPECT_EQ(res->insert_count, 2);
    EXPECT_EQ(res->insert_key_col, -1);
    // The stream is in step after every reply.
    std::vector<Record*> rows;
    res = run(r, "SELECT COUNT(*) FROM KK", &rows);
    ASSERT_TRUE(res->ok) << text_of(res);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(cell(rows[0], 0)->value.i8 & 0xFFFFFFFF, 2);
}

// Prepared calls through the library: the first call after PREPARE returns
// its rows, later calls theirs; every parameter type the block carries
// round-trips; NULLs; bulk rows of one call, with and without type bytes.
TEST_F(WireE2E, PreparedCallsThroughTheLibrary) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(r, "CREATE TABLE P (ID INTEGER PRIMARY KEY, BO BOOLEAN, TI TINYINT, SI SMALLINT, I INTEGER, BI BIGINT, "
          "F FLOAT, D DOUBLE, DT DATE, TM TIME, TS DATETIME, C VARCHAR(40), BN BINARY)");
    ok(r, "INSERT INTO P (ID, C) VALUES (0, 'zero')");
    DBLkResult* res = run(r, "PREPARE sel AS SELECT ID, C FROM P WHERE ID = ?");
    ASSERT_TRUE(res->ok) << text_of(res);
    EXPECT_EQ(res->param_count, 1);
    std::vector<Record*> rows;
    res = call(r, "sel", {{value<int32_t>(5, 0)}}, &rows);
    ASSERT_TRUE(res->ok) << text_of(res);
    ASSERT_EQ(rows.size(), 1u) << "the first call after PREPARE returns its row";
    EXPECT_EQ(bytes(rows[0], 1), "zero");

    res = run(r, "PREPARE ins AS INSERT INTO P VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ASSERT_TRUE(res->ok) << text_of(res);
    const std::string bin("\x10\x00\xfe\xff\x20", 5), long_text(3000, 'c');
    const int32_t days = 19782;                 // 2024-02-29
    const int32_t msecs = 47655250;             // 13:14:15.250
    const int64_t usecs = 1709212455123456LL;   // 2024-02-29 13:14:15.123456
    auto full_row = [&](int32_t id) {
        return std::vector<DlParam*>{value<int32_t>(5, id),     value<int8_t>(2, 1),
                                     value<int8_t>(3, -5),      value<int16_t>(4, -300),
                                     value<int32_t>(5, 123456), value<int64_t>(6, -9000000000LL),
                                     value<float>(8, 1.5f),     value<double>(9, -2.25),
                                     value<int32_t>(10, days),  value<int32_t>(11, msecs),
                                     value<int64_t>(13, usecs), text(30, "h\xc3\xa9llo"),
                                     text(33, bin)};
    };
    auto null_row = [&](int32_t id) {
        std::vector<DlParam*> row{value<int32_t>(5, id)};
        for (int32_t t : {2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 30, 33}) row.push_back(param(t, nullptr, 0));
        return row;
    };
    res = call(r, "ins", {full_row(1)});
    ASSERT_TRUE(res->ok) << text_of(res);
    EXPECT_EQ(res->insert_count, 1);
    res = call(r, "ins", {null_row(2)});
    ASSERT_TRUE(res->ok) << text_of(res);

    res = run(r, "PREPARE one AS SELECT * FROM P WHERE ID = ?");
    ASSERT_TRUE(res->ok) << text_of(res);
    rows.clear();
    res = call(r, "one", {{value<int32_t>(5, 1)}}, &rows);
    ASSERT_TRUE(res->ok) << text_of(res);
    ASSERT_EQ(rows.size(), 1u);
    Record* row = rows[0];
    EXPECT_TRUE(cell(row, 1)->value.i1 != 0);
    EXPECT_EQ(cell(row, 2)->value.i1, -5);
    EXPECT_EQ(cell(row, 3)->value.i2, -300);
    EXPECT_EQ(cell(row, 4)->value.i4, 123456);
    EXPECT_EQ(cell(row, 5)->value.i8, -9000000000LL);
    float f;
    memcpy(&f, &cell(row, 6)->value, 4);
    EXPECT_EQ(f, 1.5f);
    double d;
    memcpy(&d, &cell(row, 7)->value, 8);
    EXPECT_EQ(d, -2.25);
    EXPECT_EQ(bytes(row, 11), "h\xc3\xa9llo");
    EXPECT_EQ(bytes(row, 12), bin);
    // The date and time values as the server prints them.
    rows.clear();
    res = run(r, "SELECT COUNT(*) FROM P WHERE ID = 1 AND DT = DATE '2024-02-29' AND TM = TIME '13:14:15.250' AND "
                 "TS = TIMESTAMP '2024-02-29 13:14:15.123456'",
              &rows);
    ASSERT_TRUE(res->ok) << text_of(res);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(cell(rows[0], 0)->value.i8, 1);
    // A long text crosses the send buffer of the library.
    res = run(r, "PREPARE upd AS UPDATE P SET C = SUBSTR(?, 1, 40) WHERE ID = ?");
    ASSERT_TRUE(res->ok) << text_of(res);
    res = call(r, "upd", {{text(30, long_text), value<int32_t>(5, 1)}});
    ASSERT_TRUE(res->ok) << text_of(res);
    EXPECT_EQ(res->update_count, 1);
    // Every NULL stayed NULL; a later call of the same statement.
    rows.clear();
    res = call(r, "one", {{value<int32_t>(5, 2)}}, &rows);
    ASSERT_TRUE(res->ok) << text_of(res);
    ASSERT_EQ(rows.size(), 1u);
    for (int i = 1; i < 13; i++) EXPECT_TRUE(var_is_null(cell(rows[0], i))) << i;

    // Bulk rows: one call, many groups, at protocol 201 (no type bytes) and
    // 303 (a type byte per entry); values long enough to cross chunks.
    for (int version : {201, 303}) {
        ASSERT_EQ(dl_set_version(r, version), 1);
        res = run(r, "PREPARE blk AS INSERT INTO P (ID, I, C) VALUES (?, ?, ?)");
        ASSERT_TRUE(res->ok) << text_of(res);
        int base = version * 10000;
        std::vector<std::vector<DlParam*>> groups;
        for (int g = 0; g < 2000; g++) {
            DlParam* c = g % 7 == 3 ? param(30, nullptr, 0) : text(30, std::string(g % 40, 'a' + g % 26));
            groups.push_back({value<int32_t>(5, base + g), value<int32_t>(5, g), c});
        }
        res = call(r, "blk", groups);
        ASSERT_TRUE(res->ok) << version << ": " << text_of(res);
        EXPECT_EQ(res->insert_count, 2000);
        rows.clear();
        res = run(r, "SELECT COUNT(*), CAST(SUM(I) AS BIGINT), COUNT(C), CAST(SUM(LENGTH(C)) AS BIGINT) FROM P WHERE ID >= " + std::to_string(base) +
                         " AND ID < " + std::to_string(base + 2000),
                  &rows);
        ASSERT_TRUE(res->ok) << text_of(res);
        ASSERT_EQ(rows.size(), 1u);
        int64_t nulls = 0, len = 0;
        for (int g = 0; g < 2000; g++) {
            if (g % 7 == 3 || g % 40 == 0) nulls++;  // the empty string is stored as given
            else len += g % 40;
        }
        EXPECT_EQ(cell(rows[0], 0)->value.i8, 2000);
        EXPECT_EQ(cell(rows[0], 1)->value.i8, 1999 * 2000 / 2);
        EXPECT_GE(cell(rows[0], 2)->value.i8, 2000 - nulls);
        EXPECT_EQ(cell(rows[0], 3)->value.i8, len);
        ok(r, "DEALLOCATE blk");
    }
}

// Eight clients issue prepared requests at once; every request gets its
// reply (each wait is bounded by the link's read time-out). The count per
// client is LUMO_WIRE_REQUESTS / 8 (100,000 in all by that variable; a
// small number in the normal run).
TEST_F(WireE2E, NoPreparedRequestIsLost) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(r, "CREATE TABLE R (ID INTEGER PRIMARY KEY, V INTEGER)");
    for (int i = 1; i <= 1000; i += 100) {
        std::string sql = "INSERT INTO R VALUES ";
        for (int k = i; k < i + 100; k++) sql += (k > i ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k * 2) + ")";
        ok(r, sql);
    }
    const char* env = getenv("LUMO_WIRE_REQUESTS");
    long total = env ? strtol(env, nullptr, 10) : 8 * 300;
    if (total < 8) total = 8;
    const int clients = 8;
    long each = total / clients;
    std::atomic<long> done{0}, wrong{0}, failed{0};
    std::vector<std::thread> threads;
    auto started = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            lm_test_attach_thread(9);
            RDBC* s = connect();
            if (!s) {
                failed++;
                lm_test_detach_thread();
                return;
            }
            try {
                DBLkResult* p = run(s, "PREPARE rq AS SELECT COUNT(*), MAX(V) FROM R WHERE ID BETWEEN ? AND ?");
                if (!p->ok) throw 1;
                for (long i = 0; i < each; i++) {
                    int32_t lo = (int32_t)((i * 7 + c) % 1000) + 1, hi = lo + (int32_t)(i % 50);
                    if (hi > 1000) hi = 1000;
                    std::vector<Record*> got;
                    DBLkResult* q = call(s, "rq", {{value<int32_t>(5, lo), value<int32_t>(5, hi)}}, &got);
                    if (!q->ok || got.size() != 1 || cell(got[0], 0)->value.i8 != hi - lo + 1 ||
                        cell(got[0], 1)->value.i4 != hi * 2) {
                        if (wrong++ == 0)
                            fprintf(stderr, "%d..%d: ok %d rows %zu %s\n", lo, hi, q->ok, got.size(),
                                    got.empty() ? text_of(q).c_str()
                                                : (std::to_string(cell(got[0], 0)->value.i8) + " " +
                                                   std::to_string(cell(got[0], 1)->value.i4)).c_str());
                    }
                    for (Record* g : got) {
                        for (int k = 0; k < g->col_num; k++) ReleaseVar(cell(g, k));
                        mc_free(g);
                    }
                    mc_free(q);
                    done++;
                }
            } catch (...) {
                clear_thd_error();
                failed++;
            }
            dl_close(s);
            lm_test_detach_thread();
        });
    }
    for (std::thread& t : threads) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(failed.load(), 0) << "a client lost its connection or waited past its read time-out";
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(done.load(), each * clients);
    printf("%ld prepared requests from %d clients in %.1f s\n", done.load(), clients, secs);
}

}  // namespace
