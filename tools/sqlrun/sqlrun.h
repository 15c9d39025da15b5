// The SQL runner's pieces that need no server: cutting a script into
// statements and laying a result out as an aligned table. main.cpp logs in
// and runs the statements over the client library.
#pragma once

#include <cstdint>
#include <cstdio>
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
// CREATE [OR REPLACE] [[NO]FORCE] [EDITIONABLE] PROCEDURE / FUNCTION /
// PACKAGE [BODY] / TRIGGER / TYPE [BODY])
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
// every column padded to its widest cell (counted in terminal cells: a
// Chinese character takes two, a combining mark none), the null
// value written NULL, and "(N rows)" or "(1 row)". Cells hold the text to
// show (shown_text for character values). Every column is aligned left,
// so a result sent as text (RESULT=CHAR) prints as the same result sent
// typed.
struct ResultTable {
    std::vector<std::string> heads;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<bool>> nulls;
    std::string render() const;
    // One column per line for wide rows: each row opens with
    // "-[ RECORD n ]", then "HEAD | value" lines with the heads padded.
    std::string render_expanded() const;
};

// Terminal cells a UTF-8 text takes: East Asian wide and full-width
// characters two, combining marks and zero-width characters none, others
// one (a control byte counts one).
size_t text_width(const std::string& s);

// A LOB cell for the table: a CLOB's text, a BLOB's bytes in hexadecimal;
// beyond max characters (0: no limit) the head, then " ...(N characters)"
// or " ...(N bytes)" with the whole value's length.
std::string lob_cell(const std::string& value, bool blob, size_t max);

// Where a syntax error is: the statement's line that its first "L<l> C<c>"
// names, and below it a caret under column c (counted in characters from
// 1, at the first non-blank from there: the token the server stopped at),
// then the token's text ("near ...", or "at the end of the statement").
// Empty when the text names no place inside the statement.
std::string error_place(const std::string& statement, const std::string& error_text);

// ---- CSV --------------------------------------------------------------------

// RFC 4180 records: fields cut at the delimiter, a field in quotes may hold
// the delimiter, quotes (doubled) and line ends. An unquoted empty field
// (or one equal to null_text when set) is the null value; a quoted one is
// always a text ("" is the empty text).
struct CsvOptions {
    char delimiter = ',';
    char quote = '"';
    std::string null_text;  // besides the unquoted empty field
    bool header = false;    // the first record names the columns
};

// Reads records from a stream, keeping the line each starts on.
struct CsvReader {
    CsvOptions opt;
    FILE* in = nullptr;
    int64_t line = 1;        // the line the next record starts on
    int64_t bytes = 0;       // bytes read so far
    // The next record; false at the end of the input. *bad is set (and the
    // record is what was read) when a quoted field runs to the end of input
    // or a quote is followed by something other than a delimiter or a line end.
    bool next(std::vector<std::string>* fields, std::vector<bool>* nulls, int64_t* first_line, std::string* bad);
};

// One CSV line (with its "\n") for the values: a null value as an empty
// field, a text quoted when it is empty or holds the delimiter, a quote, a
// line end or a leading or trailing blank (quotes doubled inside).
std::string csv_line(const std::vector<std::string>& values, const std::vector<bool>& nulls, const CsvOptions& opt);

// ---- meta commands -------------------------------------------------------------

// The statements of a meta command ("dt", "d", "df", "dv", "dn", "du"; arg
// its argument, may be empty), each one line of SQL over the system views;
// empty when the command is not one (*why says so).
std::vector<std::string> meta_queries(const std::string& command, const std::string& arg, std::string* why);

// The one-row count of the tables \d NAME names (a missing one is said,
// not shown as empty listings).
std::string meta_table_count(const std::string& arg);

// The lines of the meta commands for --help and \?.
extern const char meta_help_text[];
