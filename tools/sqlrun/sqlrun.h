// The SQL runner's pieces that need no server: cutting a script into
// statements and laying a result out as an aligned table. main.cpp logs in
// and runs the statements over the client library.
#pragma once

#include <string>
#include <vector>

// Cuts a script into statements. A statement ends at a ';' outside quotes
// ('...', "...") and comments (-- to the line end, /* ... */); a procedural
// block (DECLARE ..., BEGIN ... that is not a transaction statement,
// CREATE [OR REPLACE] PROCEDURE / FUNCTION / PACKAGE / TRIGGER / TYPE)
// holds ';' inside it and ends at a line that is only '/'. A '/' line also
// ends any statement pending before it. Statements come back trimmed, the
// ending ';' dropped from plain statements and kept in blocks; statements
// that are only blanks or comments are dropped.
std::vector<std::string> split_statements(const std::string& script);

// True when the statement's first words open a procedural block.
bool opens_block(const std::string& text);

// A result laid out for a reader: the column heads, a rule, the rows with
// every column padded to its widest cell (counted in characters), NULL
// written "NULL", and "(N rows)" or "(1 row)". Every column is aligned left,
// so a result sent as text (RESULT=CHAR) prints as the same result sent
// typed.
struct ResultTable {
    std::vector<std::string> heads;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<bool>> nulls;
    std::string render() const;
};

// Characters of a UTF-8 text (continuation bytes not counted).
size_t text_width(const std::string& s);
