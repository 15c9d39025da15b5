// The SQL runner's pieces that need no server: cutting a script into
// statements and laying a result out as an aligned table. main.cpp logs in
// and runs the statements over the client library.
#pragma once

#include <string>
#include <vector>

// A statement of a script and the line (from 1) its text starts on.
struct Statement {
    std::string text;
    int line;
};

// Cuts a script into statements. A statement ends at a ';' outside quotes
// ('...', "...") and comments (-- to the line end, /* ... */); a procedural
// block (DECLARE ..., BEGIN ... that is not a transaction statement,
// CREATE [OR REPLACE] PROCEDURE / FUNCTION / PACKAGE / TRIGGER / TYPE)
// holds ';' inside it and ends at a line that is only '/'. A '/' line also
// ends any statement pending before it. Statements come back trimmed, the
// ending ';' dropped from plain statements and kept in blocks; statements
// that are only blanks or comments are dropped.
std::vector<std::string> split_statements(const std::string& script);

// The same cut for a script that arrives piece by piece (a terminal, a
// pipe): appends the statements complete in `script` to out and returns
// the bytes they took; the rest waits for more input. at_end: no more input
// comes, so the rest is a statement too. first_line is the line number of
// script[0]; line_start tells whether script[0] begins a line (a '/' line
// counts only there).
size_t take_statements(const std::string& script, bool at_end, int first_line, bool line_start,
                       std::vector<Statement>* out);

// True when the text holds only blanks and comments.
bool blank_statement(const std::string& text);

// How a character value prints in a table: as it is, unless it could be
// read as NULL or as a quoted value ("NULL", or starting with a quote);
// then it is quoted, its quotes doubled. So a bare NULL cell is always the
// null value.
std::string shown_text(const std::string& value);

// True when the statement's first words open a procedural block.
bool opens_block(const std::string& text);

// A result laid out for a reader: the column heads, a rule, the rows with
// every column padded to its widest cell (counted in characters), the null
// value written NULL, and "(N rows)" or "(1 row)". Cells hold the text to
// show (shown_text for character values). Every column is aligned left,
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
