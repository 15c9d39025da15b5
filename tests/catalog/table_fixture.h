// Test tooling for the table catalog: the in-memory catalog with the type
// families booted, and writers of a table's catalog rows as CREATE TABLE
// leaves them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/catalog/cata_fixture.h"

struct Table;

typedef std::vector<std::pair<std::string, std::string>> Cells;

struct TableTest : ::testing::Test {
    CataFixture fx;
    int32_t saved_schema = 0;
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // The SYS_TABLES row of a permanent heap table of database 1, schema 5,
    // owner 7; extra cells override the defaults.
    void table_row(int32_t id, const std::string& name, int32_t field_num, const Cells& extra = {});
    // One SYS_COLUMNS row.
    void column(int32_t table_id, int32_t col_no, const std::string& name, const std::string& type,
                const Cells& extra);
    // The SYS_OBJECTS row of a table.
    void obj_row(int32_t id, const std::string& name);
    // A descriptor with its columns loaded (freed and null when the load fails).
    Table* load(int32_t id, const std::string& name);
};

// Tables opened through open_table over the real lock table (a temporary
// transaction-layer installation per test); every table opened through
// open() is closed at the end.
struct OpenedTables : TableTest {
    std::vector<Table*> opened;
    // Also starts a one-thread task pool whose index-invalid tasks record
    // the index id in last_invalid_index.
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // A registered table of INTEGER columns.
    void make(int32_t id, const std::string& name, const std::vector<std::string>& cols, const Cells& extra = {});
    // One SYS_INDEXES row (a B-tree, valid, unpartitioned) of keys parts.
    void index(int32_t table, int32_t id, const std::string& name, const std::string& keys, int parts,
               const Cells& extra = {});
    // One SYS_CONSTRAINTS row (enabled, valid) and extra cells.
    void cons(int32_t table, const std::string& name, const char* type, const std::string& define,
              const Cells& extra = {});
    Table* open(const char* name);
    Table* open(int32_t id);
};

extern std::atomic<int32_t> last_invalid_index;

// The error index fn raises, 0 when none.
int raised_by(const std::function<void()>& fn);
