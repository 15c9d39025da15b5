// Test tooling: an in-memory stand-in for the catalog access core (system
// tables as rows of cells, the catalog scan over them, the typed field
// access, the row insert) and for the schema, synonym and trigger look-ups,
// so that the registry and the identifier counters can be tested before the
// real catalog exists. A program built with it links with
// --allow-multiple-definition, so that its definitions win over the real
// catalog scan of the library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog/cata_obj.h"

struct FxCell {
    bool null = true;
    int64_t i = 0;
    std::string s;
};

struct FxTable {
    std::string name;
    std::vector<std::pair<std::string, char>> cols;  // name, 'i' int, 'l' 64-bit, 'b' bool, 's' text, 'd' double, 'c' clob
    std::vector<std::vector<FxCell>> rows;
    std::vector<bool> gone;  // removed rows
    int col(const std::string& c) const;
    // Appends a row from "COL=value" pairs (text, or an integer for i and b).
    void add(const std::vector<std::pair<std::string, std::string>>& cells);
    // Rows still present whose column has the integer value.
    std::vector<size_t> find(const std::string& column, int64_t value) const;
    int64_t get_i(size_t row, const std::string& column) const { return rows[row][col(column)].i; }
};

struct CataFixture {
    std::map<std::string, FxTable> tables;
    std::map<std::string, int32_t> schemas;  // name (upper case) -> id
    // (schema, name) -> (target schema, target name); schema 0: public
    std::map<std::pair<int32_t, std::string>, std::pair<int32_t, std::string>> synonyms;
    std::map<std::string, ObjInfo> triggers;  // name -> summary
    std::vector<std::string> calls;          // close_*, drop_* and create_schema calls, "close_view 120"

    CataFixture();   // installs itself as the catalog the seams read
    ~CataFixture();
    FxTable& table(const std::string& name) { return tables[name]; }
};
