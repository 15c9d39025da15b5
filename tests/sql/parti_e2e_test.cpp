// Partitioned tables over the wire against the real executable: the
// partition catalogue rows of CREATE TABLE and CREATE INDEX, rows routed to
// their partitions and read back by every access path, and the pruning of
// the partitions a scan opens.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/test_hooks.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/shared_tables.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

const char* const DBA_PASS = "Dba pass 1";

// Every row of a query as "a|b;c|d" (NULL as "-").
std::string rows(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return std::string("?") + (res->err_text ? res->err_text : "");
    std::string out;
    int n = dl_get_col_num(res);
    while (Record* row = dl_next_record(res)) {
        if (!out.empty()) out += ";";
        for (int i = 0; i < n; i++) {
            if (i) out += "|";
            LMVar* c = &rec_cells(row)[i];
            if (var_is_null(c)) {
                out += "-";
                continue;
            }
            switch (dl_get_col_typeid(res, i)) {
            case 2: out += c->value.u8 ? "T" : "F"; break;
            case 3: out += std::to_string(c->value.i1); break;
            case 4: out += std::to_string(c->value.i2); break;
            case 5: out += std::to_string(c->value.i4); break;
            case 6: out += std::to_string(c->value.i8); break;
            default: out += std::string(var_data(c), c->len); break;
            }
        }
    }
    return out;
}

// rows(), or "?" when the statement ends in an error, also after some rows.
std::string rows_or_error(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    while (res->ok && dl_next_record(res)) {
    }
    return res->ok ? rows(r, sql) : "?";
}

// The first value of a statement run with one INTEGER parameter.
std::string run_with_int(RDBC* r, const std::string& sql, int32_t v) {
    r->command = mc_strdup(curr_mem(), sql.c_str());
    DlParam** p = (DlParam**)mc_alloc0(curr_mem(), sizeof(DlParam*));
    p[0] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
    p[0]->type = 5;
    p[0]->len = 4;
    p[0]->data = (char*)mc_alloc(curr_mem(), 4);
    memcpy(p[0]->data, &v, 4);
    r->params = p;
    r->param_num = 1;
    r->param_groups = 1;
    DBLkResult* res = dl_execute(r);
    if (!res->ok) return std::string("?") + (res->err_text ? res->err_text : "");
    Record* row = dl_next_record(res);
    std::string out = row ? std::to_string(rec_cells(row)[0].value.i8) : "";
    while (row && (row = dl_next_record(res))) {
    }
    return out;
}

// A prepared statement called once with one INTEGER parameter per group
// (a bulk call): "" or "?" and the error text.
std::string call_groups(RDBC* r, const std::string& name, const std::vector<int32_t>& groups) {
    dl_clr_command(r);
    r->command = mc_strdup(curr_mem(), ("?" + name).c_str());
    DlParam** p = (DlParam**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DlParam*) * groups.size()));
    for (size_t g = 0; g < groups.size(); g++) {
        p[g] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
        p[g]->type = 5;
        p[g]->len = 4;
        p[g]->data = (char*)mc_alloc(curr_mem(), 4);
        memcpy(p[g]->data, &groups[g], 4);
    }
    r->params = p;
    r->param_num = 1;
    r->param_groups = (int32_t)groups.size();
    DBLkResult* res = dl_execute(r);
    std::string out = res->ok ? "" : std::string("?") + (res->err_text ? res->err_text : "");
    if (res->ok && res->kind == DL_KIND_ROWS && !res->at_end)
        while (dl_next_record(res)) {
        }
    dl_clr_command(r);
    return out;
}

class PartiE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    // The tests run one after another on one server, each on its own
    // tables: those an earlier test left (of the same names) go first. The
    // failure-point tests start servers of their own.
    explicit PartiE2E(bool shared = true) : ServerTest("e2e_parti_", DBA_PASS) {
        if (shared) share_server();
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        ASSERT_EQ(drop_tables_left(dba), "");
    }
    std::string q(const std::string& sql) { return run(dba, sql); }
    std::string all(const std::string& sql) { return rows(dba, sql); }
    // The global stores in use, as SHOW GSTORES lists them.
    std::string stores() {
        DBLkResult* res = dl_direct_execute(dba, "SHOW GSTORES");
        if (!res->ok) return "?";
        int n = 0;
        while (dl_next_record(res)) n++;
        return std::to_string(n);
    }
    std::string partis(const char* table) {
        return all(std::string("SELECT P.PARTI_NO, P.PARTI_NAME, P.PARTI_VAL FROM SYS_PARTIS P, SYS_TABLES T WHERE "
                               "P.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = '") +
                   table + "' ORDER BY P.PARTI_NO");
    }
    std::string idx_partis(const char* index) {
        return all(std::string("SELECT P.PARTI_NO, P.PARTI_NAME, P.PARTI_VAL FROM SYS_IDX_PARTIS P, SYS_INDEXES I "
                               "WHERE P.INDEX_ID = I.INDEX_ID AND I.INDEX_NAME = '") +
                   index + "' ORDER BY P.PARTI_NO");
    }
};

TEST_F(PartiE2E, CreateTableWritesPartitionsInBoundOrder) {
    ASSERT_EQ(q("CREATE TABLE R (K INT, V VARCHAR(20)) PARTITION BY RANGE (K) PARTITIONS (P3 VALUES LESS THAN (30), "
                "P1 VALUES LESS THAN (10), PMAX VALUES LESS THAN (MAXVALUES))"),
              "");
    EXPECT_EQ(partis("R"), "0|P1|10;1|P3|30;2|PMAX|MAXVALUES");
    EXPECT_EQ(all("SELECT PARTI_TYPE, PARTI_NUM, PARTI_KEY, GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'R'"),
              "1|3|\"K\"|0");

    ASSERT_EQ(q("CREATE TABLE L (K INT) PARTITION BY LIST (K) PARTITIONS (PD VALUES (OTHERVALUES), "
                "(5), PA VALUES (1))"),
              "");
    EXPECT_EQ(partis("L"), "0|PA|1;1|PART1|5;2|PD|OTHERVALUES");

    ASSERT_EQ(q("CREATE TABLE H (K INT, S VARCHAR(10)) PARTITION BY HASH (K, S) PARTITIONS 4"), "");
    EXPECT_EQ(partis("H"), "0|PART1|0;1|PART2|1;2|PART3|2;3|PART4|3");
    EXPECT_EQ(q("SELECT PARTI_KEY FROM SYS_TABLES WHERE TABLE_NAME = 'H'"), "\"K\",\"S\"");

    int stores_before = std::stoi(stores());
    ASSERT_EQ(q("CREATE TABLE S (K INT, J INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10), "
                "B VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (J) SUBPARTITIONS 3"),
              "");
    EXPECT_EQ(all("SELECT S.SUBPARTI_NO, S.SUBPARTI_NAME, S.SUBPARTI_VAL FROM SYS_SUBPARTIS S, SYS_TABLES T WHERE "
                  "S.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'S' ORDER BY 1"),
              "0|SUBPART1|0;1|SUBPART2|1;2|SUBPART3|2");
    // One store per (partition, sub-partition) slot.
    EXPECT_EQ(std::stoi(stores()), stores_before + 6);
}

TEST_F(PartiE2E, CreateTableRefusalsLeaveNoStore) {
    std::string before = stores();
    std::string keys33, keys32, cols;
    for (int i = 0; i < 33; i++) {
        cols += (i ? ", C" : "C") + std::to_string(i) + " INT";
        if (i < 32) keys32 += (i ? ", C" : "C") + std::to_string(i);
        keys33 += (i ? ", C" : "C") + std::to_string(i);
    }
    struct Case {
        std::string sql;
        const char* want;
    } cases[] = {
        {"CREATE TABLE X (K INT) PARTITION BY LIST (K) PARTITIONS ((OTHERVALUES), P2 VALUES (OTHERVALUES))",
         "E5102"},
        {"CREATE TABLE X (K INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10), "
         "B VALUES LESS THAN (10))",
         "E5102"},
        {"CREATE TABLE X (K INT) PARTITION BY RANGE (K) PARTITIONS (PART1 VALUES LESS THAN (10), (20))", "E5109"},
        {"CREATE TABLE X (K INT) PARTITION BY HASH (K) PARTITIONS (A, a)", "E5109"},
        {"CREATE TABLE X (K INT) PARTITION BY HASH (Z) PARTITIONS 2", "E5110"},
        {"CREATE TABLE X (K INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (1, 2))", "E5068"},
        {"CREATE TABLE X (K INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (K))", "E5066"},
        {"CREATE TABLE X (K INT) PARTITION BY HASH (K) PARTITIONS 0", "E5281"},
        {"CREATE TABLE X (K INT, J INT) PARTITION BY HASH (K) PARTITIONS 2 SUBPARTITION BY HASH (J) "
         "SUBPARTITIONS 2",
         "E5125"},
        {"CREATE TABLE X (K INT) PARTITION BY RANGE (K) INTERVAL 1 DAY PARTITIONS (A VALUES LESS THAN (1))", "E5246"},
        {"CREATE TABLE X (K DATE) PARTITION BY RANGE (K) INTERVAL 1 DAY PARTITIONS (A VALUES LESS THAN "
         "(MAXVALUES))",
         "E5262"},
        {"CREATE TABLE X (K DATE) PARTITION BY RANGE (K) INTERVAL 1 HOUR PARTITIONS (A VALUES LESS THAN "
         "('2020-01-01'))",
         "E21094"},
        {"CREATE TABLE X (" + cols + ") PARTITION BY HASH (" + keys33 + ") PARTITIONS 2", "E5280"},
        {"CREATE TEMPORARY TABLE X (K INT) PARTITION BY HASH (K) PARTITIONS 2", "E5124"},
        // A failure after the partitions' stores exist: the sub-partition
        // bounds are checked once the partitions are written.
        {"CREATE TABLE X (K INT, J INT) PARTITION BY RANGE (K) PARTITIONS ((10), (MAXVALUES)) SUBPARTITION BY "
         "LIST (J) SUBPARTITIONS ((1), (1))",
         "E5103"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(q(c.sql), c.want) << c.sql;
        EXPECT_EQ(stores(), before) << c.sql;
    }
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'X'"), "0");
    EXPECT_EQ(q("CREATE TABLE X (" + cols + ") PARTITION BY HASH (" + keys32 + ") PARTITIONS 2"), "");
}

TEST_F(PartiE2E, RowsGoToTheirPartitionsAndReadBackByEveryPath) {
    ASSERT_EQ(q("CREATE TABLE R (K INT, J INT, V VARCHAR(20)) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS "
                "THAN (10), P2 VALUES LESS THAN (20), P3 VALUES LESS THAN (MAXVALUES))"),
              "");
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(q("INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ", 'v" +
                    std::to_string(i) + "')"),
                  "");
    ASSERT_EQ(q("CREATE INDEX IL ON R (K)"), "");
    ASSERT_EQ(q("CREATE INDEX IG ON R (J) GLOBAL PARTITION BY RANGE (J) PARTITIONS (G2 VALUES LESS THAN "
                "(MAXVALUES), G1 VALUES LESS THAN (1))"),
              "");
    ASSERT_EQ(q("CREATE INDEX IN1 ON R (V) GLOBAL"), "");
    EXPECT_EQ(all("SELECT IS_LOCAL, PARTI_TYPE, PARTI_NUM, GSTO_NO FROM SYS_INDEXES WHERE INDEX_NAME IN "
                  "('IL', 'IG', 'IN1') ORDER BY INDEX_NAME"),
              "F|1|2|0;T|1|3|0;F|0|1|" + q("SELECT GSTO_NO FROM SYS_INDEXES WHERE INDEX_NAME = 'IN1'"));
    EXPECT_EQ(q("SELECT PARTI_KEY FROM SYS_INDEXES WHERE INDEX_NAME = 'IG'"), "\"J\"");
    EXPECT_EQ(idx_partis("IG"), "0|G1|1;1|G2|MAXVALUES");
    EXPECT_EQ(idx_partis("IL"), "0|-|-;1|-|-;2|-|-");
    // Each row in the partition its key routes to.
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT COUNT(*) FROM R PARTITION (P1)", "10"},
        {"SELECT COUNT(*) FROM R PARTITION (P3)", "10"},
        {"SELECT MIN(K) || '-' || MAX(K) FROM R PARTITION (P2)", "10-19"},
        {"SELECT COUNT(*) FROM R WHERE K = 15", "1"},
        {"SELECT V FROM R WHERE K = 25", "v25"},
        {"SELECT COUNT(*) FROM R WHERE J = 0", "10"},
        {"SELECT COUNT(*) FROM R WHERE V = 'v7'", "1"},
        {"SELECT COUNT(*) FROM R WHERE K >= 5 AND K < 25", "20"},
    };
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
    // After a restart the partitioned indexes load and still find every row.
    logout(dba);
    ASSERT_GE(srv.stop(), 0);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(all("SELECT INDEX_NAME, VALID FROM SYS_INDEXES WHERE INDEX_NAME IN ('IL', 'IG') ORDER BY 1"),
              "IG|1;IL|1");
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
    // Both load usable: the planner takes them when asked.
    for (const char* sql : {"SELECT /*+ INDEX(R IG) */ COUNT(*) FROM R WHERE J = 0",
                            "SELECT /*+ INDEX(R IL) */ COUNT(*) FROM R WHERE K = 15"}) {
        std::string plan = q(std::string("EXPLAIN ") + sql);
        EXPECT_EQ(plan.find("SeqScan"), std::string::npos) << plan;
    }
    EXPECT_EQ(q("SELECT /*+ INDEX(R IG) */ COUNT(*) FROM R WHERE J = 0"), "10");
    EXPECT_EQ(q("SELECT /*+ INDEX(R IL) */ COUNT(*) FROM R WHERE K = 15"), "1");
    ASSERT_EQ(q("UPDATE R SET K = K + 10 WHERE K < 5"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R PARTITION (P2) WHERE K < 15"), "10");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE K = 12"), "2");
    EXPECT_EQ(q("DELETE FROM R WHERE J = 1"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R"), "20");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE J = 1"), "0");
    EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'IG'"), "1");
    // A unique index with partitions of its own finds a duplicate in the
    // partition its key routes to.
    ASSERT_EQ(q("CREATE UNIQUE INDEX UG ON R (J, K) GLOBAL PARTITION BY RANGE (J) PARTITIONS (U1 VALUES LESS THAN "
                "(1), U2 VALUES LESS THAN (MAXVALUES))"),
              "");
    EXPECT_EQ(q("INSERT INTO R VALUES (13, 0, 'dup')"), "E13001");
    EXPECT_EQ(q("INSERT INTO R VALUES (14, 2, 'dup')"), "E13001");
    EXPECT_EQ(q("INSERT INTO R VALUES (14, 0, 'new')"), "");
    EXPECT_EQ(q("CREATE UNIQUE INDEX UX ON R (K, J) GLOBAL PARTITION BY RANGE (J) PARTITIONS ((MAXVALUES))"), "E5081");
}

// A global index partitioned by a column that is not one of its keys: each
// entry goes to the partition of its row's value of that column, through
// the build, inserts, updates that move a row between partitions and
// deletes, so every read through the index equals the full scan.
TEST_F(PartiE2E, AGlobalIndexPartitionedByAnotherColumn) {
    ASSERT_EQ(q("CREATE TABLE GN (A INT, B INT, C VARCHAR(10))"), "");
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(q("INSERT INTO GN VALUES (" + std::to_string(i % 7) + ", " + std::to_string(i) + ", 'c" +
                    std::to_string(i) + "')"),
                  "");
    ASSERT_EQ(q("CREATE INDEX GNA ON GN (A) GLOBAL PARTITION BY RANGE (B) PARTITIONS (B1 VALUES LESS THAN (10), "
                "B2 VALUES LESS THAN (30), B3 VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("CREATE INDEX GNH ON GN (C) GLOBAL PARTITION BY HASH (A) PARTITIONS 3"), "");
    // The build put each entry where its row's B routes it (the index check
    // prints the entries of each partition on the server's output).
    ASSERT_EQ(q("DECLARE R INT; BEGIN R := LM_ADMIN.CHECK_INDEX('SYSDBA.GN'); END;"), "");
    std::string out = srv.out();
    for (const char* line : {"Idx(GNA) parti_no:0 part_irow_num=10\r\n", "Idx(GNA) parti_no:1 part_irow_num=20\r\n",
                             "Idx(GNA) parti_no:2 part_irow_num=10\r\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    ASSERT_EQ(q("INSERT INTO GN VALUES (3, 35, 'x')"), "");
    ASSERT_EQ(q("UPDATE GN SET B = B + 25 WHERE A = 2"), "");  // rows move from B1 and B2 onward
    ASSERT_EQ(q("UPDATE GN SET A = 6 WHERE B = 11"), "");      // the hash slot of GNH changes
    ASSERT_EQ(q("DELETE FROM GN WHERE A = 4 AND B < 20"), "");
    const char* conds[] = {"A = 2", "A = 3", "A = 6", "A = 4", "A IN (0, 5)", "A = 2 AND B > 30", "A = 3 AND B < 10",
                           "C = 'c11'", "C = 'x'", "C = 'c32'"};
    for (const char* c : conds) {
        std::string full = all(std::string("SELECT /*+ FULL(GN) */ A, B, C FROM GN WHERE ") + c + " ORDER BY B");
        const char* idx = c[0] == 'C' ? "GNH" : "GNA";
        std::string hinted = std::string("SELECT /*+ INDEX(GN ") + idx + ") */ A, B, C FROM GN WHERE " + c;
        std::string plan = q("EXPLAIN " + hinted);
        EXPECT_EQ(plan.find("SeqScan"), std::string::npos) << c << ": " << plan;
        EXPECT_EQ(all(hinted + " ORDER BY B"), full) << c;
        EXPECT_NE(full, "") << c;
    }
    // The column that partitions GNA stays while the index does, as the
    // table's own partition keys do.
    std::string count = q("SELECT COUNT(*) FROM GN");
    EXPECT_EQ(q("ALTER TABLE GN DROP COLUMN B"), "E5076");
    EXPECT_EQ(q("ALTER TABLE GN MODIFY B BIGINT"), "E5279");
    EXPECT_EQ(q("SELECT /*+ INDEX(GN GNA) */ COUNT(*) FROM GN WHERE A >= 0"), count);
    ASSERT_EQ(q("DROP INDEX GN.GNA"), "");
    ASSERT_EQ(q("ALTER TABLE GN DROP COLUMN B"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM GN WHERE C = 'x'"), "1");
    ASSERT_EQ(q("DROP TABLE GN"), "");
}

// The cost EXPLAIN prints for the scan: the rows of the partitions it visits.
std::string scan_cost(RDBC* r, const std::string& sql) {
    std::string plan = run(r, "EXPLAIN " + sql);
    size_t at = plan.find("SeqScan[");
    if (at == std::string::npos) return "no SeqScan in " + plan;
    at = plan.find("cost=", at);
    return plan.substr(at + 5, plan.find(',', at) - at - 5);
}

TEST_F(PartiE2E, ScansVisitOnlyThePartitionsTheirConditionsReach) {
    // Six RANGE partitions of ten rows each over K; two-column keys on
    // (K, J); names over VARCHAR bounds.
    ASSERT_EQ(q("CREATE TABLE R (K INT, J INT, N VARCHAR(10)) PARTITION BY RANGE (K) PARTITIONS ((10), (20), (30), "
                "(40), (50), (MAXVALUES))"),
              "");
    ASSERT_EQ(q("CREATE TABLE R2 (K INT, K2 INT) PARTITION BY RANGE (K, K2) PARTITIONS ((10, 0), (20, 0), "
                "(MAXVALUES))"),
              "");
    ASSERT_EQ(q("CREATE TABLE N (S VARCHAR(10)) PARTITION BY RANGE (S) PARTITIONS (('abc'), ('abd'), ('b'), "
                "(MAXVALUES))"),
              "");
    ASSERT_EQ(q("CREATE TABLE HL (K INT) PARTITION BY HASH (K) PARTITIONS 4"), "");
    for (int i = 0; i < 60; i++) {
        std::string k = std::to_string(i);
        ASSERT_EQ(q("INSERT INTO R VALUES (" + k + ", " + std::to_string(i % 3) + ", 'n" + k + "')"), "");
        ASSERT_EQ(q("INSERT INTO R2 VALUES (" + std::to_string(i / 2) + ", " + std::to_string(i % 2) + ")"), "");
        ASSERT_EQ(q("INSERT INTO HL VALUES (" + k + ")"), "");
    }
    const char* names[] = {"aaa", "abb", "abc", "abc1", "abcz", "abd", "abe", "b", "c", "d"};
    for (const char* n : names) ASSERT_EQ(q(std::string("INSERT INTO N VALUES ('") + n + "')"), "");
    struct Case {
        const char* sql;
        const char* cost;   // rows of the partitions reached
        const char* count;  // the rows the query gives
    } cases[] = {
        {"SELECT COUNT(*) FROM R WHERE K = 5", "10", "1"},
        {"SELECT COUNT(*) FROM R WHERE K IN (1, 12, 25)", "30", "3"},
        {"SELECT COUNT(*) FROM R WHERE K >= 15 AND K < 35", "30", "20"},
        {"SELECT COUNT(*) FROM R WHERE K BETWEEN 41 AND 200", "20", "19"},
        {"SELECT COUNT(*) FROM R WHERE K = 5 OR K = 55", "20", "2"},
        {"SELECT COUNT(*) FROM R WHERE K > 5 OR J = 1", "60", "56"},
        {"SELECT COUNT(*) FROM R WHERE J = 1", "60", "20"},
        {"SELECT COUNT(*) FROM R2 WHERE K2 = 1", "60", "30"},
        {"SELECT COUNT(*) FROM R2 WHERE K = 12 AND K2 = 1", "20", "1"},
        {"SELECT COUNT(*) FROM N WHERE S LIKE 'abc%'", "3", "3"},
        {"SELECT COUNT(*) FROM N WHERE S LIKE '%bc'", "10", "1"},
        {"SELECT COUNT(*) FROM HL WHERE K = 7", "", "1"},
    };
    for (const Case& c : cases) {
        if (*c.cost) EXPECT_EQ(scan_cost(dba, c.sql), c.cost) << c.sql;
        EXPECT_EQ(q(c.sql), c.count) << c.sql;
    }
    // A key known at run time only: each execution finds its own partition.
    for (int k : {5, 55, 25, 1000, -3})
        EXPECT_EQ(run_with_int(dba, "SELECT COUNT(*) FROM R WHERE K = ?", k), k >= 0 && k < 60 ? "1" : "0") << k;
    for (int k : {7, 31})
        EXPECT_EQ(run_with_int(dba, "SELECT COUNT(*) FROM HL WHERE K = ?", k), "1") << k;
    // A constant and a parameter bound the same side: the greater one, at
    // run time.
    for (int k : {3, 50})
        EXPECT_EQ(run_with_int(dba, "SELECT COUNT(*) FROM R WHERE K >= 5 AND K >= ?", k), k == 3 ? "55" : "10") << k;
    // A HASH equality reaches one of the four partitions.
    EXPECT_LT(std::stoi(scan_cost(dba, "SELECT COUNT(*) FROM HL WHERE K = 7")), 60);
    // A partition clause reads the named partition alone, by the full scan
    // and through a local index alike.
    EXPECT_EQ(q("SELECT COUNT(*) FROM R PARTITION (PART2) WHERE J = 1"), "4");
    // 1,024 rows, so that an index look-up is cheaper than the scan.
    ASSERT_EQ(q("CREATE TABLE RB (K INT, N VARCHAR(10)) PARTITION BY RANGE (K) PARTITIONS (PA VALUES LESS THAN "
                "(500), PB VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO RB VALUES (0, 'n0')"), "");
    for (int c = 1; c < 1024; c *= 2)
        ASSERT_EQ(q("INSERT INTO RB SELECT K + " + std::to_string(c) + ", 'n' || (K + " + std::to_string(c) +
                    ") FROM RB"),
                  "");
    ASSERT_EQ(q("CREATE INDEX RN ON RB (N)"), "");
    const std::string by_index = "SELECT K FROM RB PARTITION (PA) WHERE N = 'n12'";
    EXPECT_EQ(q("EXPLAIN " + by_index).find("SeqScan"), std::string::npos) << q("EXPLAIN " + by_index);
    EXPECT_EQ(q(by_index), "12");
    EXPECT_EQ(all("SELECT K FROM RB PARTITION (PB) WHERE N = 'n12'"), "");
    EXPECT_EQ(q("SELECT K FROM RB PARTITION (PB) WHERE N = 'n612'"), "612");
    EXPECT_EQ(q("SELECT COUNT(*) FROM RB PARTITION (PB) WHERE N > 'n9'"), "100");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE J = 1"), "20");
    // A local index is read only in the partitions the partition key's
    // conditions reach: a row whose Z is 0 has the key but lies in a
    // partition the condition leaves out, so 10 / Z is never computed on it
    // (the same query over both partitions fails on it).
    ASSERT_EQ(q("CREATE TABLE RZ (K INT, N VARCHAR(10), Z INT) PARTITION BY RANGE (K) PARTITIONS (PA VALUES LESS "
                "THAN (500), PB VALUES LESS THAN (MAXVALUES))"),
              "");
    for (const char* v : {"1, 'x', 1", "2, 'y', 1", "3, 'x', 1", "4, 'w', 0", "600, 'x', 0", "700, 'x', 1",
                          "800, 'w', 1"})
        ASSERT_EQ(q(std::string("INSERT INTO RZ VALUES (") + v + ")"), "");
    ASSERT_EQ(q("CREATE INDEX RZN ON RZ (N)"), "");
    struct Pruned {
        const char* sql;
        const char* want;
    } pruned[] = {
        {"SELECT /*+ INDEX(RZ RZN) */ K FROM RZ WHERE 10 / Z > 0 AND N = 'x' AND K < 400 ORDER BY K", "1;3"},
        {"SELECT /*+ INDEX(RZ RZN) */ K FROM RZ WHERE 10 / Z > 0 AND N = 'w' AND K > 650", "800"},
        {"SELECT /*+ INDEX(RZ RZN) */ K FROM RZ WHERE 10 / Z > 0 AND N >= 'x' AND K BETWEEN 2 AND 400 ORDER BY K",
         "2;3"},
        {"SELECT /*+ INDEX(RZ RZN) */ K FROM RZ WHERE 10 / Z > 0 AND N = 'x' AND K IN (1, 3, 300) ORDER BY K", "1;3"},
        {"SELECT /*+ INDEX(RZ RZN) */ K FROM RZ WHERE 10 / Z > 0 AND N = 'x'", "?"},
    };
    for (const Pruned& c : pruned) {
        EXPECT_NE(q("EXPLAIN " + std::string(c.sql)).find("BtIdxScan"), std::string::npos) << c.sql;
        EXPECT_EQ(rows_or_error(dba, c.sql), c.want) << c.sql;
    }
}

// The results of one table of queries over every partition method, heap
// and index-organised, equal those of an unpartitioned copy of the rows,
// before and after updates that move rows between partitions and deletes;
// EXPLAIN's scan cost is the rows of exactly the (sub-)partitions that hold
// a qualifying row where the condition restrains the partition keys.
TEST_F(PartiE2E, ResultsEqualTheUnpartitionedCopy) {
    const char* cols = " (K INT, J INT, V VARCHAR(20))";
    const char* iot_cols = " (K INT, J INT, V VARCHAR(20), PRIMARY KEY (K)) ORGANIZATION INDEX";
    // The (sub-)partition of a slot: the clause that names it, and for a
    // sub-partitioned table the condition on K of its partition.
    struct Slot {
        const char* parti;
        const char* sub;
        const char* range;
    };
    struct Tab {
        const char* name;
        bool iot;
        const char* parts;
        char pkey, skey;     // the column of the (sub-)partition key, 0: none
        bool phash, shash;   // HASH partitions (sub-partitions)
        std::vector<Slot> slots;
    };
    const std::vector<Slot> range4 = {{"P1", nullptr, nullptr}, {"P2", nullptr, nullptr}, {"P3", nullptr, nullptr},
                                      {"P4", nullptr, nullptr}};
    std::vector<Slot> rh;
    for (const char* s : {"SUBPART1", "SUBPART2", "SUBPART3"})
        for (const char* r : {"K < 20", "K >= 20 AND K < 40", "K >= 40"}) rh.push_back({nullptr, s, r});
    const char* range_parts = " PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (15), P2 VALUES LESS THAN "
                              "(30), P3 VALUES LESS THAN (45), P4 VALUES LESS THAN (MAXVALUES))";
    const char* hash_parts = " PARTITION BY HASH (K) PARTITIONS 4";
    const Tab tabs[] = {
        {"XR", false, range_parts, 'K', 0, false, false, range4},
        {"XLD", false, " PARTITION BY LIST (J) PARTITIONS (P1 VALUES (0), P2 VALUES (1), P3 VALUES (2), P4 VALUES "
                       "(OTHERVALUES))",
         'J', 0, false, false, range4},
        {"XLN", false, " PARTITION BY LIST (J) PARTITIONS (P1 VALUES (0), P2 VALUES (1), P3 VALUES (2), P4 VALUES "
                       "(3), P5 VALUES (4))",
         'J', 0, false, false, {{"P1", nullptr, nullptr}, {"P2", nullptr, nullptr}, {"P3", nullptr, nullptr},
                                {"P4", nullptr, nullptr}, {"P5", nullptr, nullptr}}},
        {"XH", false, hash_parts, 'K', 0, true, false,
         {{"PART1", nullptr, nullptr}, {"PART2", nullptr, nullptr}, {"PART3", nullptr, nullptr},
          {"PART4", nullptr, nullptr}}},
        {"XRH", false, " PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (20), P2 VALUES LESS THAN (40), "
                       "P3 VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (J) SUBPARTITIONS 3",
         'K', 'J', false, true, rh},
        {"XIR", true, range_parts, 'K', 0, false, false, range4},
        {"XIL", true, " PARTITION BY LIST (K) PARTITIONS (P1 VALUES (3), P2 VALUES (17), P3 VALUES (40), P4 VALUES "
                      "(OTHERVALUES))",
         'K', 0, false, false, range4},
        {"XIH", true, hash_parts, 'K', 0, true, false,
         {{"PART1", nullptr, nullptr}, {"PART2", nullptr, nullptr}, {"PART3", nullptr, nullptr},
          {"PART4", nullptr, nullptr}}},
    };
    ASSERT_EQ(q("CREATE TABLE XU" + std::string(cols)), "");
    ASSERT_EQ(q("CREATE TABLE XD (J INT, NAME VARCHAR(10))"), "");
    ASSERT_EQ(q("INSERT INTO XD VALUES (0, 'zero'), (1, 'one'), (2, 'two'), (4, 'four')"), "");
    ASSERT_EQ(q("CREATE TABLE XM (K INT, J INT)"), "");
    ASSERT_EQ(q("INSERT INTO XM VALUES (25, 0), (225, 0)"), "");
    std::string rows;
    for (int k = 0; k < 60; k++)
        rows += std::string(k ? ", " : "") + "(" + std::to_string(k) + ", " + std::to_string(k % 5) + ", " +
                (k == 7 ? std::string("NULL") : "'v" + std::to_string(k) + "'") + ")";
    ASSERT_EQ(q("INSERT INTO XU VALUES " + rows), "");
    for (const Tab& t : tabs) {
        ASSERT_EQ(q(std::string("CREATE TABLE ") + t.name + (t.iot ? iot_cols : cols) + t.parts), "") << t.name;
        ASSERT_EQ(q(std::string("INSERT INTO ") + t.name + " VALUES " + rows), "") << t.name;
    }
    // How a condition restrains a column: 0 not, 1 by equalities, 2 by a
    // range.
    struct Cond {
        const char* where;
        int k, j;
    } conds[] = {
        {"K = 17", 1, 0},
        {"J = 3", 0, 1},
        {"K = 17 AND J = 2", 1, 1},
        {"K BETWEEN 12 AND 33", 2, 0},
        {"K > 50", 2, 0},
        {"K < 5 OR K >= 58", 2, 0},
        {"K IN (1, 16, 59)", 1, 0},
        {"J IN (1, 4)", 0, 1},
        {"K >= 20 AND J IN (0, 2)", 2, 1},
        {"V = 'v8'", 0, 0},
        {"V IS NULL", 0, 0},
        {"K = 100", -1, 0},  // no row: the partition it routes to is read (no cost checked)
    };
    auto sub = [](const std::string& sql, const char* t) {
        std::string s = sql;
        for (size_t at; (at = s.find("%T")) != std::string::npos;) s.replace(at, 2, t);
        return s;
    };
    auto restrained = [](const Cond& c, char col) { return col == 'K' ? c.k : col == 'J' ? c.j : 0; };
    // The rows of the slots that can hold a row of the condition: at each
    // level, every (sub-)partition when the condition does not restrain its
    // key (or restrains a HASH key by a range), else those holding one.
    auto expected_cost = [&](const Tab& t, const Cond& c) {
        int64_t sum = 0;
        int pr = restrained(c, t.pkey), sr = restrained(c, t.skey);
        bool pall = pr == 0 || (pr == 2 && t.phash), sall = sr == 0 || (sr == 2 && t.shash);
        for (const Slot& s : t.slots) {
            std::string from = std::string(" FROM ") + t.name + (s.sub ? " SUBPARTITION (" : " PARTITION (") +
                               (s.sub ? s.sub : s.parti) + ")";
            std::string slot_rows = q("SELECT COUNT(*)" + from + (s.range ? std::string(" WHERE ") + s.range : ""));
            bool in = true;
            if (s.sub) {
                if (!sall) in = q("SELECT COUNT(*)" + from + " WHERE " + c.where) != "0";
                if (!pall) in = in && q("SELECT COUNT(*) FROM " + std::string(t.name) + " WHERE (" + s.range +
                                        ") AND (" + c.where + ")") != "0";
            } else if (!pall) {
                in = q("SELECT COUNT(*)" + from + " WHERE " + c.where) != "0";
            }
            if (in) sum += std::stoll(slot_rows);
        }
        return std::to_string(sum);
    };
    const char* selects[] = {
        "SELECT K, J, V FROM %T WHERE %W ORDER BY K",
        "SELECT J, COUNT(*), SUM(K), MIN(V) FROM %T WHERE %W GROUP BY J ORDER BY J",
    };
    const char* whole[] = {
        "SELECT K, J, V FROM %T ORDER BY K",
        "SELECT J, COUNT(*), SUM(K), MAX(V) FROM %T GROUP BY J ORDER BY J",
        "SELECT A.K, B.K FROM %T A, %T B WHERE A.K = B.K + 15 AND A.J = 2 ORDER BY 1",
        "SELECT D.NAME, COUNT(*), SUM(A.K) FROM %T A, XD D WHERE A.J = D.J AND A.K < 30 GROUP BY D.NAME ORDER BY 1",
        "SELECT COUNT(*) FROM %T A, XU U WHERE A.K = U.K AND A.J = U.J AND A.K BETWEEN 10 AND 40",
        "SELECT K FROM %T WHERE K IN (SELECT J * 10 FROM XD) ORDER BY K",
    };
    auto compare = [&](const char* when, bool costs) {
        for (const Tab& t : tabs) {
            for (const Cond& c : conds) {
                for (const char* s : selects) {
                    std::string w = sub(s, t.name), u = sub(s, "XU");
                    size_t at = w.find("%W");
                    w.replace(at, 2, c.where);
                    u.replace(u.find("%W"), 2, c.where);
                    EXPECT_EQ(all(w), all(u)) << when << ": " << w;
                }
                std::string sql = std::string("SELECT K FROM ") + t.name + " WHERE " + c.where;
                std::string plan = q("EXPLAIN " + sql);
                if (t.iot) {
                    // The partition key leads the key: a condition that
                    // prunes partitions reads key ranges. The full scan's
                    // cost counts the rows of the partitions it reads from
                    // the iotlets' row counts, as a heap table's does from
                    // its stores', also after rows moved between iotlets.
                    bool by_key = restrained(c, 'K') != 0;
                    EXPECT_NE(plan.find(by_key ? "IotIdxScan" : "IotSeqScan"), std::string::npos) << sql << ": " << plan;
                    if (!by_key) EXPECT_EQ(scan_cost(dba, sql), expected_cost(t, c)) << when << ": " << sql;
                } else if (costs && c.k >= 0) {
                    EXPECT_EQ(scan_cost(dba, sql), expected_cost(t, c)) << sql;
                }
            }
            for (const char* s : whole) EXPECT_EQ(all(sub(s, t.name)), all(sub(s, "XU"))) << when << ": " << s;
        }
    };
    compare("as loaded", true);
    // Each change, and its form for index-organised tables where it has
    // another (MERGE writes heap tables only).
    struct Change {
        const char* sql;
        const char* iot;
    } changes[] = {
        {"UPDATE %T SET V = 'u' || K WHERE K IN (3, 33)", nullptr},
        {"UPDATE %T SET K = K + 100 WHERE K BETWEEN 15 AND 24", nullptr},  // to other RANGE, LIST and HASH partitions
        {"UPDATE %T SET J = 4 - J WHERE K < 10", nullptr},  // to other LIST partitions and sub-partitions
        {"DELETE FROM %T WHERE J = 2 AND K > 40", nullptr},
        {"DELETE FROM %T WHERE K IN (5, 115)", nullptr},
        {"INSERT INTO %T SELECT K + 1000, J, V FROM %T WHERE K < 3", nullptr},
        {"MERGE INTO %T T USING XD D ON (T.K = D.J * 10) WHEN MATCHED THEN UPDATE SET T.J = 4 - T.J, T.V = 'm'",
         "UPDATE %T SET J = 4 - J, V = 'm' WHERE K IN (SELECT J * 10 FROM XD)"},
        // Every row of the LIST tables moves to a partition after its own.
        {"UPDATE %T SET J = J + 1 WHERE J < 4", nullptr},
        // Row 25 moves to a partition the hash join's one read of the
        // target reaches later, where it would meet source row 225: that
        // source row has no partner in the unpartitioned copy and inserts.
        {"MERGE INTO %T T USING XM S ON (T.K = S.K) WHEN MATCHED THEN UPDATE SET T.K = T.K + 200, T.J = 4 WHEN NOT "
         "MATCHED THEN INSERT VALUES (S.K + 1, S.J, 'n')",
         "BEGIN UPDATE %T SET K = K + 200, J = 4 WHERE K = 25; INSERT INTO %T VALUES (226, 0, 'n'); END;"},
    };
    for (const Change& c : changes) {
        ASSERT_EQ(q(sub(c.sql, "XU")), "") << c.sql;
        for (const Tab& t : tabs) {
            std::string sql = sub(t.iot && c.iot ? c.iot : c.sql, t.name);
            ASSERT_EQ(q(sql), "") << sql;
            EXPECT_EQ(all(sub("SELECT K, J, V FROM %T ORDER BY K", t.name)), all("SELECT K, J, V FROM XU ORDER BY K"))
                << sql;
        }
    }
    compare("after the changes", false);
    // Each row is where its key routes it: the partition clause of a moved
    // row's new partition reads it, the old one no longer does.
    EXPECT_EQ(all("SELECT K FROM XR PARTITION (P4) ORDER BY K"), all("SELECT K FROM XU WHERE K >= 45 ORDER BY K"));
    EXPECT_EQ(all("SELECT K FROM XR PARTITION (P2)"), "26;27;28;29");
    EXPECT_EQ(all("SELECT K FROM XIL PARTITION (P2)"), "");
    EXPECT_EQ(all("SELECT K FROM XIL PARTITION (P4) WHERE K > 100 ORDER BY K"),
              all("SELECT K FROM XU WHERE K > 100 ORDER BY K"));
    EXPECT_EQ(all("SELECT K FROM XLN PARTITION (P5) ORDER BY K"), all("SELECT K FROM XU WHERE J = 4 ORDER BY K"));
}

// Rows routed as the partition bounds say, over the wire: a key equal to a
// RANGE bound goes to the next partition, NULL to MAXVALUE's, a key above
// the last bound has no partition; two-column bounds compare column by
// column; LIST keys without a value go to the default partition or have
// none; a HASH CHAR row is found by a padded constant; an update of the
// key moves the row (a new ROWID, its LOB into the new partition's LOB
// store); an offline partition takes no row.
TEST_F(PartiE2E, RowsGoWhereTheirKeysRouteThem) {
    ASSERT_EQ(q("CREATE TABLE QR (K INT) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS "
                "THAN (20), P3 VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO QR VALUES (9), (10), (20), (1000000), (NULL)"), "");
    ASSERT_EQ(q("CREATE TABLE QN (K INT) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS "
                "THAN (20))"),
              "");
    ASSERT_EQ(q("CREATE TABLE Q2 (A INT, B INT) PARTITION BY RANGE (A, B) PARTITIONS (P1 VALUES LESS THAN (5, 10), "
                "P2 VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO Q2 VALUES (5, 9), (5, 10), (4, 99), (6, 0)"), "");
    ASSERT_EQ(q("CREATE TABLE QL (K INT) PARTITION BY LIST (K) PARTITIONS (P1 VALUES (1), P3 VALUES (3), P7 VALUES "
                "(7), PD VALUES (OTHERVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO QL VALUES (3), (4), (7), (NULL)"), "");
    ASSERT_EQ(q("CREATE TABLE QLN (K INT) PARTITION BY LIST (K) PARTITIONS (P1 VALUES (1), P3 VALUES (3))"), "");
    ASSERT_EQ(q("CREATE TABLE QH (S CHAR(4), N INT) PARTITION BY HASH (S) PARTITIONS 4"), "");
    ASSERT_EQ(q("INSERT INTO QH VALUES ('ab', 1), ('cd', 2), ('ef', 3), ('gh', 4)"), "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT K FROM QR PARTITION (P1)", "9"},
        {"SELECT K FROM QR PARTITION (P2)", "10"},
        {"SELECT K FROM QR PARTITION (P3) ORDER BY K", "20;1000000;-"},
        {"INSERT INTO QN VALUES (20)", "E5247"},
        {"INSERT INTO QN VALUES (NULL)", "E5247"},
        {"INSERT INTO QN VALUES (19)", ""},
        {"SELECT A || ',' || B FROM Q2 PARTITION (P1) ORDER BY A", "4,99;5,9"},
        {"SELECT A || ',' || B FROM Q2 PARTITION (P2) ORDER BY A", "5,10;6,0"},
        {"SELECT K FROM QL PARTITION (P3)", "3"},
        {"SELECT K FROM QL PARTITION (PD) ORDER BY K", "4;-"},
        {"INSERT INTO QLN VALUES (4)", "E5247"},
        {"INSERT INTO QLN VALUES (3)", ""},
        {"SELECT N FROM QH WHERE S = 'ab  '", "1"},
        {"SELECT N FROM QH WHERE S = 'ab'", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.sql[0] == 'I' ? q(c.sql) : all(c.sql), c.want) << c.sql;
    // A row whose key changes moves, with a LOB longer than the row keeps.
    ASSERT_EQ(q("CREATE TABLE QM (K INT, C CLOB) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), P2 "
                "VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO QM VALUES (1, RPAD('x', 3000, 'y')), (2, 'short'), (3, RPAD('p', 2000, 'q'))"), "");
    std::string before = q("SELECT ROWIDTOCHAR(ROWID) FROM QM WHERE K = 1");
    ASSERT_EQ(q("UPDATE QM SET K = K + 10 WHERE K = 1"), "");
    ASSERT_EQ(q("UPDATE QM SET K = 13, C = SUBSTR(C, 1, 1999) || 'z' WHERE K = 3"), "");
    EXPECT_NE(q("SELECT ROWIDTOCHAR(ROWID) FROM QM WHERE K = 11"), before);
    EXPECT_EQ(all("SELECT K FROM QM PARTITION (P1)"), "2");
    // The old partition's stores go; the moved rows' LOBs, kept and
    // changed, are in P2's.
    ASSERT_EQ(q("ALTER TABLE QM DROP PARTITION P1"), "");
    EXPECT_EQ(all("SELECT K, LENGTH(C), SUBSTR(C, 1, 2) || SUBSTR(C, LENGTH(C) - 1) FROM QM ORDER BY K"),
              "11|3000|xyyy;13|2000|pqqz");
    // An offline partition takes no row, by insert or by a move.
    ASSERT_EQ(q("ALTER TABLE QR SET PARTITION P1 OFFLINE"), "");
    EXPECT_EQ(q("INSERT INTO QR VALUES (1)"), "E5090");
    EXPECT_EQ(q("UPDATE QR SET K = 5 WHERE K = 10"), "E5090");
    EXPECT_EQ(q("INSERT INTO QR VALUES (15)"), "");
    EXPECT_EQ(all("SELECT K FROM QR WHERE K < 100 ORDER BY K"), "10;15;20");
    ASSERT_EQ(q("ALTER TABLE QR SET PARTITION P1 ONLINE"), "");
    EXPECT_EQ(q("UPDATE QR SET K = 5 WHERE K = 10"), "");
    EXPECT_EQ(all("SELECT K FROM QR PARTITION (P1) ORDER BY K"), "5;9");
    // A cursor's own updates move its rows to partitions it reads later:
    // each row is still fetched once.
    ASSERT_EQ(q("CREATE TABLE QC (K INT, J INT) PARTITION BY LIST (J) PARTITIONS (P0 VALUES (0), P1 VALUES (1), "
                "P2 VALUES (2), PD VALUES (OTHERVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO QC VALUES (0, 0), (1, 1), (2, 0)"), "");
    ASSERT_EQ(q("DECLARE CURSOR C IS SELECT K FROM QC FOR UPDATE; BEGIN FOR R IN C LOOP UPDATE QC SET J = J + 1 "
                "WHERE CURRENT OF C; END LOOP; END;"),
              "");
    EXPECT_EQ(all("SELECT K, J FROM QC ORDER BY K"), "0|1;1|2;2|1");
}

// A move to another partition copies a kept LOB into the new partition's
// LOB store: the column is still one the UPDATE did not assign, so a
// trigger on it does not fire; assigning it does.
TEST_F(PartiE2E, AMovedRowsKeptLobIsNotAssigned) {
    ASSERT_EQ(q("CREATE TABLE QT (K INT, C CLOB) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), P2 "
                "VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("CREATE TABLE QTLOG (S VARCHAR(10))"), "");
    ASSERT_EQ(q("CREATE TRIGGER QTC AFTER UPDATE OF C ON QT FOR EACH ROW BEGIN INSERT INTO QTLOG VALUES ('c'); END;"),
              "");
    ASSERT_EQ(q("INSERT INTO QT VALUES (1, RPAD('x', 3000, 'y'))"), "");
    ASSERT_EQ(q("UPDATE QT SET K = 11 WHERE K = 1"), "");
    EXPECT_EQ(all("SELECT S FROM QTLOG"), "");
    EXPECT_EQ(all("SELECT K, LENGTH(C) FROM QT PARTITION (P2)"), "11|3000");
    ASSERT_EQ(q("UPDATE QT SET K = 2, C = RPAD('z', 2000, 'w') WHERE K = 11"), "");
    EXPECT_EQ(all("SELECT S FROM QTLOG"), "c");
    EXPECT_EQ(all("SELECT K, LENGTH(C) FROM QT PARTITION (P1)"), "2|2000");
}

// MERGE moving a matched row to a partition its read of the target reaches
// later skips it there, whichever source row that meeting matches: the
// result is the unpartitioned copy's, by a hash join and a nested loop.
TEST_F(PartiE2E, MergeChangesAMovedRowOnce) {
    ASSERT_EQ(q("CREATE TABLE MT (K INT, N INT) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (100), P2 "
                "VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("CREATE TABLE MU (K INT, N INT)"), "");
    ASSERT_EQ(q("CREATE TABLE MS (K INT)"), "");
    ASSERT_EQ(q("INSERT INTO MS VALUES (1), (101)"), "");
    const char* merges[] = {
        "MERGE INTO %T T USING MS S ON (T.K = S.K) WHEN MATCHED THEN UPDATE SET T.K = T.K + 100, T.N = T.N + 1",
        "MERGE INTO %T T USING MS S ON (T.K >= S.K AND T.K <= S.K) WHEN MATCHED THEN UPDATE SET T.K = T.K + 100, "
        "T.N = T.N + 1",
    };
    for (const char* m : merges) {
        for (const char* t : {"MT", "MU"}) {
            ASSERT_EQ(q(std::string("DELETE FROM ") + t), "");
            ASSERT_EQ(q(std::string("INSERT INTO ") + t + " VALUES (1, 0)"), "");
            std::string sql = m;
            sql.replace(sql.find("%T"), 2, t);
            ASSERT_EQ(q(sql), "") << sql;
        }
        EXPECT_EQ(all("SELECT K, N FROM MT ORDER BY K, N"), all("SELECT K, N FROM MU ORDER BY K, N")) << m;
    }
}

// A parameter-group UPDATE moves the rows of each group once: every run of
// its source starts with no moved row.
TEST_F(PartiE2E, EachGroupOfABulkUpdateMovesARowOnce) {
    ASSERT_EQ(q("CREATE TABLE QB (K INT, J INT) PARTITION BY LIST (J) PARTITIONS (P0 VALUES (0), P1 VALUES (1), "
                "P2 VALUES (2), PD VALUES (OTHERVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO QB VALUES (1, 0), (2, 0), (3, 0)"), "");
    ASSERT_EQ(q("PREPARE QBU AS UPDATE QB SET J = J + 1 WHERE K <= ?"), "");
    ASSERT_EQ(call_groups(dba, "QBU", {1, 2, 3}), "");
    EXPECT_EQ(all("SELECT K, J FROM QB ORDER BY K"), "1|3;2|2;3|1");
}

// L: LIST (1), (10), OTHER-less, a LOB column and a local index; the
// numbers of every per-partition row of the table and its local index.
TEST_F(PartiE2E, AddPartitionRenumbersEveryPerPartitionRow) {
    ASSERT_EQ(q("CREATE TABLE L (K INT, C CLOB) PARTITION BY LIST (K) PARTITIONS (P1 VALUES (1), P10 VALUES (10))"),
              "");
    ASSERT_EQ(q("CREATE INDEX LK ON L (K)"), "");
    ASSERT_EQ(q("INSERT INTO L VALUES (1, 'one')"), "");
    ASSERT_EQ(q("INSERT INTO L VALUES (10, 'ten')"), "");
    auto lob_stores = [&] {
        return all("SELECT L.PARTI_NO, L.LOB_GSTOS FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = T.TABLE_ID AND "
                   "T.TABLE_NAME = 'L' ORDER BY 1");
    };
    auto idx_stores = [&] {
        return all("SELECT P.PARTI_NO, P.GSTO_NOS FROM SYS_IDX_PARTIS P, SYS_INDEXES I WHERE P.INDEX_ID = "
                   "I.INDEX_ID AND I.INDEX_NAME = 'LK' ORDER BY 1");
    };
    // The store of partition P10 before, by number.
    std::string lob10 = q("SELECT L.LOB_GSTOS FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = T.TABLE_ID AND "
                          "T.TABLE_NAME = 'L' AND L.PARTI_NO = 1");
    std::string idx10 = q("SELECT P.GSTO_NOS FROM SYS_IDX_PARTIS P, SYS_INDEXES I WHERE P.INDEX_ID = I.INDEX_ID AND "
                          "I.INDEX_NAME = 'LK' AND P.PARTI_NO = 1");
    std::string before = stores();
    ASSERT_EQ(q("ALTER TABLE L ADD PARTITION P5 VALUES (5)"), "");
    EXPECT_EQ(partis("L"), "0|P1|1;1|P5|5;2|P10|10");
    EXPECT_EQ(std::stoi(stores()), std::stoi(before) + 3);  // data, LOB, local index
    EXPECT_EQ(q("SELECT L.LOB_GSTOS FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = T.TABLE_ID AND "
                "T.TABLE_NAME = 'L' AND L.PARTI_NO = 2"),
              lob10);
    EXPECT_EQ(q("SELECT P.GSTO_NOS FROM SYS_IDX_PARTIS P, SYS_INDEXES I WHERE P.INDEX_ID = I.INDEX_ID AND "
                "I.INDEX_NAME = 'LK' AND P.PARTI_NO = 2"),
              idx10);
    EXPECT_EQ(q("SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'LK'"), "3");
    EXPECT_EQ(q("SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'L'"), "3");
    (void)lob_stores;
    (void)idx_stores;
    // Rows route to the new partition and every path finds them.
    ASSERT_EQ(q("INSERT INTO L VALUES (5, 'five')"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM L PARTITION (P5)"), "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM L PARTITION (P10)"), "1");
    EXPECT_EQ(q("SELECT C FROM L WHERE K = 10"), "ten");
    EXPECT_EQ(q("SELECT C FROM L WHERE K = 5"), "five");
    EXPECT_EQ(q("SELECT COUNT(*) FROM L WHERE K >= 1"), "3");

    ASSERT_EQ(q("CREATE TABLE R (K INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10), B VALUES LESS "
                "THAN (20))"),
              "");
    ASSERT_EQ(q("CREATE TABLE RM (K INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (MAXVALUES))"), "");
    ASSERT_EQ(q("CREATE TABLE LD (K INT) PARTITION BY LIST (K) PARTITIONS (A VALUES (1), D VALUES (OTHERVALUES))"),
              "");
    ASSERT_EQ(q("CREATE TABLE H (K INT) PARTITION BY HASH (K) PARTITIONS 2"), "");
    before = stores();
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"ALTER TABLE L ADD PARTITION p5 VALUES (7)", "E5109"},
        {"ALTER TABLE L ADD PARTITION P7 VALUES (5)", "E5063"},
        {"ALTER TABLE LD ADD PARTITION P7 VALUES (7)", "E5063"},
        {"ALTER TABLE R ADD PARTITION C VALUES LESS THAN (15)", "E5063"},
        {"ALTER TABLE R ADD PARTITION C VALUES LESS THAN (20)", "E5063"},
        {"ALTER TABLE RM ADD PARTITION C VALUES LESS THAN (100)", "E5063"},
        {"ALTER TABLE R ADD PARTITION C VALUES (30)", "E5064"},
        {"ALTER TABLE L ADD PARTITION C VALUES LESS THAN (30)", "E5064"},
        {"ALTER TABLE H ADD PARTITION C VALUES (3)", "E5064"},
        {"ALTER TABLE R ADD PARTITION C VALUES LESS THAN (30, 40)", "E5065"},
        {"ALTER TABLE SYS_TABLES ADD PARTITION C VALUES LESS THAN (30)", "E5072"},
    };
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
    EXPECT_EQ(stores(), before);
    ASSERT_EQ(q("ALTER TABLE R ADD PARTITION C VALUES LESS THAN (30)"), "");
    EXPECT_EQ(partis("R"), "0|A|10;1|B|20;2|C|30");
    EXPECT_EQ(q("INSERT INTO R VALUES (25)"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R PARTITION (C)"), "1");
}

TEST_F(PartiE2E, DropPartitionKeepsTheOtherRows) {
    ASSERT_EQ(q("CREATE TABLE R (K INT, V INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10), B VALUES "
                "LESS THAN (20), C VALUES LESS THAN (30))"),
              "");
    ASSERT_EQ(q("CREATE UNIQUE INDEX RK ON R (K)"), "");
    ASSERT_EQ(q("CREATE INDEX RV ON R (V) GLOBAL"), "");
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(q("INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string(i % 5) + ")"), "");
    ASSERT_EQ(q("CREATE TABLE ONE (K INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10))"), "");
    ASSERT_EQ(q("CREATE TABLE H (K INT) PARTITION BY HASH (K) PARTITIONS 2"), "");
    ASSERT_EQ(q("CREATE TABLE I (K DATE) PARTITION BY RANGE (K) INTERVAL 1 DAY PARTITIONS (A VALUES LESS THAN "
                "('2020-01-01'), B VALUES LESS THAN ('2020-01-02'))"),
              "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"ALTER TABLE ONE DROP PARTITION A", "E14083"},
        {"ALTER TABLE H DROP PARTITION PART1", "E19067"},
        {"ALTER TABLE I DROP PARTITION A", "E21093"},
        {"ALTER TABLE R DROP PARTITION Z", "E5069"},
    };
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
    // The interval table extends itself past its last bound.
    EXPECT_EQ(all("SELECT AUTO_PARTI_TYPE, AUTO_PARTI_SPAN, AUTO_PARTI_NO FROM SYS_TABLES WHERE TABLE_NAME = 'I'"),
              "3|1|1");
    // With a local unique index, which takes a partition of its own each
    // time: past the last bound, then in the gap before that partition.
    ASSERT_EQ(q("CREATE UNIQUE INDEX IK ON I (K)"), "");
    EXPECT_EQ(q("SELECT IS_LOCAL FROM SYS_INDEXES WHERE INDEX_NAME = 'IK'"), "T");
    ASSERT_EQ(q("INSERT INTO I VALUES ('2020-01-05')"), "");
    EXPECT_EQ(q("SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'I'"), "3");
    ASSERT_EQ(q("INSERT INTO I VALUES ('2020-01-03')"), "");
    EXPECT_EQ(q("SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'I'"), "4");
    EXPECT_EQ(q("SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'IK'"), "4");
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_IDX_PARTIS P, SYS_INDEXES I WHERE P.INDEX_ID = I.INDEX_ID AND "
                "I.INDEX_NAME = 'IK'"),
              "4");
    EXPECT_EQ(q("INSERT INTO I VALUES ('2020-01-05')"), "E13001");
    EXPECT_EQ(q("INSERT INTO I VALUES ('2020-01-03')"), "E13001");
    EXPECT_EQ(q("SELECT COUNT(*) FROM I WHERE K = '2020-01-05'"), "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM I WHERE K = '2020-01-03'"), "1");
    // The renumbered index partitions load again.
    logout(dba);
    ASSERT_GE(srv.stop(), 0);
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(q("INSERT INTO I VALUES ('2020-01-03')"), "E13001");
    EXPECT_EQ(q("INSERT INTO I VALUES ('2020-01-04')"), "");
    EXPECT_EQ(q("SELECT /*+ INDEX(I IK) */ COUNT(*) FROM I WHERE K >= '2020-01-03'"), "3");
    ASSERT_EQ(q("ALTER TABLE R DROP PARTITION B"), "");
    EXPECT_EQ(partis("R"), "0|A|10;1|C|30");
    EXPECT_EQ(q("SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'R'"), "2");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R"), "20");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R PARTITION (C)"), "10");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE K = 25"), "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE K = 15"), "0");
    // The rows of the dropped partition route to C now; the local unique
    // index holds the others.
    EXPECT_EQ(q("INSERT INTO R VALUES (15, 0)"), "");
    EXPECT_EQ(q("INSERT INTO R VALUES (25, 0)"), "E13001");
    // The global index is not valid until it is rebuilt.
    EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'RV'"), "0");
    ASSERT_EQ(q("REINDEX R.RV"), "");
    EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'RV'"), "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE V = 0"), "5");
    ASSERT_EQ(q("ALTER TABLE R DROP PARTITION A REBUILD GLOBAL INDEX"), "");
    EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'RV'"), "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE V = 0"), "3");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R"), "11");
}

TEST_F(PartiE2E, TruncatePartitionAndReindex) {
    ASSERT_EQ(q("CREATE TABLE R (K INT, V INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10), B VALUES "
                "LESS THAN (20), C VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("CREATE INDEX RK ON R (K)"), "");
    ASSERT_EQ(q("CREATE UNIQUE INDEX RV ON R (V) GLOBAL"), "");
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(q("INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string(100 + i) + ")"), "");
    ASSERT_EQ(q("ALTER TABLE R TRUNCATE PARTITION B"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R"), "20");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE K = 15"), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE K = 25"), "1");
    // Without REBUILD the global index is unusable until REINDEX.
    EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'RV'"), "0");
    EXPECT_EQ(q("INSERT INTO R VALUES (40, 105)"), "E13097");  // its constraint is not valid
    ASSERT_EQ(q("REINDEX R.RV"), "");
    EXPECT_EQ(q("INSERT INTO R VALUES (40, 115)"), "");
    EXPECT_EQ(q("INSERT INTO R VALUES (41, 105)"), "E13001");
    ASSERT_EQ(q("ALTER TABLE R TRUNCATE PARTITION C REBUILD GLOBAL INDEX"), "");
    EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'RV'"), "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE V >= 0"), q("SELECT COUNT(*) FROM R"));
    EXPECT_EQ(q("SELECT COUNT(*) FROM R"), "10");
    EXPECT_EQ(q("INSERT INTO R VALUES (42, 125)"), "");

    // REINDEX forms: a table, an index, a local partition.
    ASSERT_EQ(q("CREATE TABLE S (K INT, J INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10), "
                "B VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (J) SUBPARTITIONS 2"),
              "");
    ASSERT_EQ(q("CREATE INDEX SK ON S (K)"), "");
    ASSERT_EQ(q("CREATE SYNONYM SR FOR R"), "");
    ASSERT_EQ(q("CREATE INDEX RBM ON R (V, K) INDEXTYPE IS BITMAP"), "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"REINDEX R.*", ""},
        {"REINDEX R.RK PARTITION A", ""},
        {"REINDEX R.RK ONLINE", ""},
        {"REINDEX R.RK PARTITION Z", "E5247"},
        {"REINDEX R.RV PARTITION A", "E19067"},
        {"REINDEX S.SK PARTITION A", "E19067"},
        {"REINDEX R.RBM PARTITION A", "E19067"},
        {"REINDEX R.RBM", ""},
        {"REINDEX R.NOPE", "E12007"},
        {"REINDEX R", "E12016"},
        {"REINDEX SYS_TABLES.*", "E5072"},
        {"REINDEX SYS_SYNONYMS.SYNO_IDX", "E5072"},
        // A system table in maintenance mode only.
        {"SET MAINTENANCE_MODE ON", ""},
        {"REINDEX SYS_SYNONYMS.*", ""},
        {"REINDEX SYS_SYNONYMS.SYNO_IDX", ""},
        {"SET MAINTENANCE_MODE OFF", ""},
        {"REINDEX SYS_SYNONYMS.*", "E5072"},
    };
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
    // The rebuilt system index finds the synonym, and takes new ones.
    EXPECT_EQ(q("SELECT COUNT(*) FROM SR"), q("SELECT COUNT(*) FROM R"));
    ASSERT_EQ(q("CREATE SYNONYM SR2 FOR R"), "");
    EXPECT_EQ(q("DROP SYNONYM SR"), "");
    EXPECT_EQ(q("SELECT SYNO_NAME FROM SYS_SYNONYMS WHERE SYNO_NAME LIKE 'SR%'"), "SR2");
    ASSERT_EQ(q("CREATE TABLE NOIDX (K INT)"), "");
    EXPECT_EQ(q("REINDEX NOIDX.*"), "");
    EXPECT_EQ(all("SELECT K FROM R WHERE K < 100 ORDER BY K"), all("SELECT K FROM R PARTITION (A) ORDER BY K") + ";42");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE K = 5"), "1");
    // The rebuild of one partition leaves the others' entries as they were:
    // every path still gives each row once.
    for (int i = 50; i < 60; i++)
        ASSERT_EQ(q("INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string(200 + i) + ")"), "");
    ASSERT_EQ(q("REINDEX R.RK PARTITION C"), "");
    ASSERT_EQ(q("REINDEX R.RK PARTITION A"), "");
    EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'RK'"), "1");
    EXPECT_EQ(all("SELECT /*+ INDEX(R RK) */ K FROM R WHERE K >= 0 ORDER BY K"), all("SELECT K FROM R ORDER BY K"));
    EXPECT_EQ(q("SELECT /*+ INDEX(R RK) */ COUNT(*) FROM R WHERE K = 55"), "1");
    EXPECT_EQ(q("SELECT /*+ INDEX(R RK) */ COUNT(*) FROM R WHERE K = 5"), "1");
}

// More global indexes than a list of 256 holds: TRUNCATE PARTITION marks
// every one not valid, and with REBUILD rebuilds every one. The indexes are
// unique keys of the table, made by one statement: those that do not lead
// with the partition key are global.
TEST_F(PartiE2E, TruncatePartitionReachesEveryIndexOfAManyIndexedTable) {
    // The 7 columns, their 42 ordered pairs and 210 ordered triples: 259
    // keys over distinct column lists.
    const char* cols[] = {"A", "B", "C", "D", "E", "F", "G"};
    std::string sql = "CREATE TABLE W (K INT, A INT, B INT, C INT, D INT, E INT, F INT, G INT";
    int n = 0;
    for (int a = 0; a < 7; a++)
        for (int b = -1; b < 7; b++)
            for (int c = -1; c < 7; c++) {
                if ((b < 0 && c >= 0) || b == a || (c >= 0 && (c == a || c == b))) continue;
                sql += std::string(", UNIQUE (") + cols[a];
                if (b >= 0) sql += std::string(", ") + cols[b];
                if (c >= 0) sql += std::string(", ") + cols[c];
                sql += ")";
                n++;
            }
    ASSERT_EQ(n, 259);
    ASSERT_EQ(q(sql + ") PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN "
                      "(MAXVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO W VALUES (1, 1, 1, 1, 1, 1, 1, 1)"), "");
    ASSERT_EQ(q("INSERT INTO W VALUES (11, 2, 2, 2, 2, 2, 2, 2)"), "");
    const std::string valid = "SELECT COUNT(*) FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                              "T.TABLE_NAME = 'W' AND I.IS_LOCAL = 0 AND I.VALID = ";
    EXPECT_EQ(q(valid + "1"), "259");
    ASSERT_EQ(q("ALTER TABLE W TRUNCATE PARTITION P1"), "");
    EXPECT_EQ(q(valid + "1"), "0");
    ASSERT_EQ(q("ALTER TABLE W TRUNCATE PARTITION P1 REBUILD GLOBAL INDEX"), "");
    EXPECT_EQ(q(valid + "1"), "259");
    EXPECT_EQ(q("INSERT INTO W VALUES (12, 2, 3, 3, 3, 3, 3, 3)"), "E13001");
    EXPECT_EQ(q("SELECT COUNT(*) FROM W"), "1");
}

// Renaming a partition key column (of the table, of a sub-partitioned
// table, of a global index's own partitions) rewrites the key texts the
// load reads by name: the table stays usable, across a restart too.
TEST_F(PartiE2E, RenamingAPartitionKeyColumnKeepsTheTableUsable) {
    ASSERT_EQ(q("CREATE TABLE R (K INT, J INT, S INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10), "
                "B VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (S) SUBPARTITIONS 2"),
              "");
    ASSERT_EQ(q("CREATE INDEX IG ON R (J) GLOBAL PARTITION BY RANGE (J) PARTITIONS (G1 VALUES LESS THAN (5), G2 "
                "VALUES LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("INSERT INTO R VALUES (1, 1, 1)"), "");
    ASSERT_EQ(q("INSERT INTO R VALUES (11, 11, 2)"), "");
    for (const char* sql : {"ALTER TABLE R RENAME COLUMN K TO K2", "ALTER TABLE R RENAME COLUMN J TO J2",
                            "ALTER TABLE R RENAME COLUMN S TO S2"})
        ASSERT_EQ(q(sql), "") << sql;
    EXPECT_EQ(all("SELECT PARTI_KEY, SUBPARTI_KEY FROM SYS_TABLES WHERE TABLE_NAME = 'R'"), "\"K2\"|\"S2\"");
    EXPECT_EQ(q("SELECT PARTI_KEY FROM SYS_INDEXES WHERE INDEX_NAME = 'IG'"), "\"J2\"");
    for (int restart = 0; restart < 2; restart++) {
        EXPECT_EQ(q("SELECT COUNT(*) FROM R PARTITION (B)"), std::to_string(1 + restart)) << restart;
        EXPECT_EQ(q("SELECT K2 FROM R WHERE K2 = 11"), "11") << restart;
        EXPECT_EQ(q("SELECT /*+ INDEX(R IG) */ K2 FROM R WHERE J2 = 11"), "11") << restart;
        EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'IG'"), "1") << restart;
        ASSERT_EQ(q("INSERT INTO R VALUES (" + std::to_string(20 + restart) + ", 3, 3)"), "") << restart;
        if (restart) break;
        logout(dba);
        ASSERT_GE(srv.stop(), 0);
        ASSERT_TRUE(srv.start()) << srv.out();
        dba = login();
        ASSERT_NE(dba, nullptr);
    }
    EXPECT_EQ(q("SELECT COUNT(*) FROM R PARTITION (B)"), "3");
}

TEST_F(PartiE2E, AlterIndex) {
    ASSERT_EQ(q("CREATE TABLE T (K INT, V INT)"), "");
    ASSERT_EQ(q("CREATE INDEX TK ON T (K)"), "");
    ASSERT_EQ(q("CREATE INDEX TV ON T (V) GLOBAL PARTITION BY LIST (V) PARTITIONS (P10 VALUES (10), P20 VALUES "
                "(20))"),
              "");
    ASSERT_EQ(q("CREATE INDEX TR ON T (K, V) GLOBAL PARTITION BY RANGE (K) PARTITIONS (R1 VALUES LESS THAN (10), "
                "RM VALUES LESS THAN (MAXVALUES))"),
              "");
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(q("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(10 * (1 + i % 2)) + ")"), "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"ALTER INDEX TK RENAME TO TK2", "E12016"},
        {"ALTER INDEX T.TK RENAME TO TV", "E12008"},
        {"ALTER INDEX T.TK RENAME TO TK", "E12008"},
        {"ALTER INDEX T.NOPE RENAME TO X", "E12007"},
        {"ALTER INDEX T.TV ADD PARTITION P30 VALUES LESS THAN (30)", "E5064"},
        {"ALTER INDEX T.TV ADD PARTITION p10 VALUES (5)", "E5109"},
        {"ALTER INDEX T.TV ADD PARTITION P5 VALUES (10)", "E5063"},
        {"ALTER INDEX T.TV ADD PARTITION P5 VALUES (5, 6)", "E5065"},
        {"ALTER INDEX T.TR ADD PARTITION R2 VALUES LESS THAN (20)", "E5063"},
        {"ALTER INDEX T.TK ADD PARTITION R2 VALUES LESS THAN (20)", "E5064"},
        {"ALTER INDEX T.TK RENAME TO TK2", ""},
        {"ALTER INDEX T.TK2 SLOW MODIFY ON", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
    EXPECT_EQ(q("SELECT SLOW_MODIFY FROM SYS_INDEXES WHERE INDEX_NAME = 'TK2'"), "T");
    EXPECT_EQ(q("ALTER INDEX T.TK2 SLOW MODIFY OFF"), "");
    EXPECT_EQ(q("SELECT SLOW_MODIFY FROM SYS_INDEXES WHERE INDEX_NAME = 'TK2'"), "F");
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'TK'"), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM T WHERE K = 7"), "1");
    // A list value below the others goes first and shifts them.
    ASSERT_EQ(q("ALTER INDEX T.TV ADD PARTITION P5 VALUES (5)"), "");
    EXPECT_EQ(idx_partis("TV"), "0|P5|5;1|P10|10;2|P20|20");
    EXPECT_EQ(q("SELECT PARTI_NUM FROM SYS_INDEXES WHERE INDEX_NAME = 'TV'"), "3");
    ASSERT_EQ(q("INSERT INTO T VALUES (100, 5)"), "");
    EXPECT_EQ(q("SELECT K FROM T WHERE V = 5"), "100");
    EXPECT_EQ(q("SELECT COUNT(*) FROM T WHERE V = 20"), "15");
    // The organising index of an index-organised table is not ALTER INDEX's.
    ASSERT_EQ(q("CREATE TABLE IO (K INT PRIMARY KEY, V INT) ORGANIZATION INDEX"), "");
    std::string key = q("SELECT I.INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                        "T.TABLE_NAME = 'IO'");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(q("ALTER INDEX IO." + key + " RENAME TO IOK"), "E12007");
    EXPECT_EQ(q("ALTER INDEX IO." + key + " SLOW MODIFY ON"), "E12007");
}

// A server whose partition statements fail at a test's failure point
// (LM_TEST_PARTI_FAIL): after ADD PARTITION made all its stores, or between
// the cut of TRUNCATE PARTITION's data and that of its local indexes. The
// points exist in test builds only.
class PartiFailE2E : public PartiE2E {
  protected:
    PartiFailE2E() : PartiE2E(false) {}
    void start_failing(const char* point) {
        setenv("LM_TEST_PARTI_FAIL", point, 1);
        PartiE2E::SetUp();
    }
    void SetUp() override {
        if (!LM_TEST_HOOKS) GTEST_SKIP() << "a release server has no failure points";
    }
    void TearDown() override {
        unsetenv("LM_TEST_PARTI_FAIL");
        PartiE2E::TearDown();
    }
};

TEST_F(PartiFailE2E, AFailedAddPartitionLeavesNoStore) {
    ASSERT_NO_FATAL_FAILURE(start_failing("add"));
    ASSERT_EQ(q("CREATE TABLE L (K INT, C CLOB) PARTITION BY LIST (K) PARTITIONS (P1 VALUES (1), P10 VALUES (10))"),
              "");
    ASSERT_EQ(q("CREATE INDEX LK ON L (K)"), "");
    ASSERT_EQ(q("INSERT INTO L VALUES (10, 'ten')"), "");
    std::string before = stores();
    EXPECT_EQ(q("ALTER TABLE L ADD PARTITION P5 VALUES (5)"), "E19067");
    EXPECT_EQ(stores(), before);
    EXPECT_EQ(partis("L"), "0|P1|1;1|P10|10");
    EXPECT_EQ(q("SELECT COUNT(*) FROM L WHERE K = 10"), "1");
    EXPECT_EQ(q("INSERT INTO L VALUES (5, 'five')"), "E5247");
}

TEST_F(PartiFailE2E, AFailedTruncatePartitionLeavesNoValidIndexOverCutRows) {
    ASSERT_NO_FATAL_FAILURE(start_failing("truncate"));
    ASSERT_EQ(q("CREATE TABLE R (K INT, V INT) PARTITION BY RANGE (K) PARTITIONS (A VALUES LESS THAN (10), B VALUES "
                "LESS THAN (MAXVALUES))"),
              "");
    ASSERT_EQ(q("CREATE UNIQUE INDEX RK ON R (K)"), "");
    ASSERT_EQ(q("CREATE UNIQUE INDEX RV ON R (V) GLOBAL"), "");
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(q("INSERT INTO R VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")"), "");
    EXPECT_EQ(q("ALTER TABLE R TRUNCATE PARTITION A"), "E19067");
    // The rows of A are cut; neither index may still call itself valid.
    EXPECT_EQ(q("SELECT COUNT(*) FROM R"), "10");
    EXPECT_EQ(all("SELECT INDEX_NAME, VALID FROM SYS_INDEXES WHERE INDEX_NAME IN ('RK', 'RV') ORDER BY 1"),
              "RK|0;RV|0");
    EXPECT_EQ(q("INSERT INTO R VALUES (3, 3)").substr(0, 1), "E");
    ASSERT_EQ(q("REINDEX R.*"), "");
    EXPECT_EQ(all("SELECT INDEX_NAME, VALID FROM SYS_INDEXES WHERE INDEX_NAME IN ('RK', 'RV') ORDER BY 1"),
              "RK|1;RV|1");
    EXPECT_EQ(q("INSERT INTO R VALUES (3, 3)"), "");
    EXPECT_EQ(q("INSERT INTO R VALUES (13, 4)"), "E13001");
    EXPECT_EQ(q("SELECT COUNT(*) FROM R WHERE K = 3"), "1");
}

// SIGKILL while ADD PARTITION holds its new stores and rows, uncommitted:
// after the restart the catalogue and the stores are as before the
// statement, and the table takes the partition afterwards. The kill may
// come before the redo writer's next pass: the last store's undo item must
// be on disk by then, or that store stays in use after the restart.
TEST_F(PartiFailE2E, AKillDuringAddPartitionLeavesTheTableAsBefore) {
#if LM_TEST_HOOKS
    char hold[] = "/tmp/lm_parti_hold_XXXXXX";
    int fd = mkstemp(hold);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "pause", 5), 5);
    close(fd);
    setenv("LM_TEST_PARTI_PAUSE", hold, 1);
    struct Unlink {
        const char* path;
        ~Unlink() {
            unsetenv("LM_TEST_PARTI_PAUSE");
            unlink(path);
        }
    } unlink_hold{hold};
    ASSERT_NO_FATAL_FAILURE(start_failing("add_pause"));
    ASSERT_EQ(q("CREATE TABLE L (K INT, C CLOB) PARTITION BY LIST (K) PARTITIONS (P1 VALUES (1), P10 VALUES (10))"),
              "");
    ASSERT_EQ(q("CREATE INDEX LK ON L (K)"), "");
    ASSERT_EQ(q("INSERT INTO L VALUES (10, 'ten')"), "");
    ASSERT_EQ(q("CHECKPOINT"), "");
    std::string before = stores();
    RDBC* w = connect("SYSDBA", true);
    ASSERT_NE(w, nullptr);
    auto add = std::async(std::launch::async, [w] {
        lm_test_attach_thread(1);
        std::string got;
        try {
            got = run(w, "ALTER TABLE L ADD PARTITION P5 VALUES (5)");
        } catch (...) {
            got = "connection lost";
        }
        lm_test_detach_thread();
        return got;
    });
    // The statement holds once all its stores exist (the rows', the CLOB
    // column's and the local index's) and each is registered with its
    // transaction: the kill waits for the hold's "paused", as a store is
    // listed before its registration.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (test_hook_word("LM_TEST_PARTI_PAUSE") != "paused" && std::chrono::steady_clock::now() < deadline)
        usleep(20000);
    ASSERT_EQ(test_hook_word("LM_TEST_PARTI_PAUSE"), "paused");
    ASSERT_EQ(stores(), std::to_string(std::stoi(before) + 3));
    ASSERT_EQ(0, kill(srv.pid, SIGKILL));
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    ASSERT_EQ(add.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    dl_close(w);
    logout(dba);
    unsetenv("LM_TEST_PARTI_FAIL");
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(partis("L"), "0|P1|1;1|P10|10");
    EXPECT_EQ(stores(), before);
    EXPECT_EQ(q("SELECT C FROM L WHERE K = 10"), "ten");
    ASSERT_EQ(q("ALTER TABLE L ADD PARTITION P5 VALUES (5)"), "");
    ASSERT_EQ(q("INSERT INTO L VALUES (5, 'five')"), "");
    EXPECT_EQ(q("SELECT C FROM L WHERE K = 5"), "five");
#endif
}

}  // namespace
