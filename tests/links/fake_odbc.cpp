// A scripted ODBC driver for the tests of the ODBC links: the driver
// manager loads it as odbcinst.ini names it. It serves the tables of a
// script and records every call the server makes.
//
// LM_FAKE_ODBC_DIR names a directory holding script.txt; every statement
// text, connection and fetch form is appended to calls.log there. Script
// lines:
//   connect ok | info TEXT | error TEXT | refuse
//   table NAME
//   col NAME SQLTYPE TYPENAME SIZE DIGITS [unsigned] [auto] [desc=N]
//                        (desc=N: SQLDescribeCol reports type N, the
//                        column catalogue SQLTYPE; "_" in TYPENAME: space)
//   row V1|V2|...        (\N: NULL; @N:c: N copies of c; 0x..: bytes;
//                        an interval fetched as a structure is written
//                        "SIGN Y M D H MI S FRACTION-NS")
//   fail SUBSTRING TEXT  (a statement holding SUBSTRING fails with TEXT)
//   info SUBSTRING TEXT  (... answers SQL_SUCCESS_WITH_INFO with TEXT)
//   count N              (the row count a DML statement reports)
// A statement "select count(*) from X" counts X's rows; "select ... X"
// gives X's rows ("where 1=2": none); anything else succeeds without rows.
// X is the last double-quoted name of the text.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Plays an ODBC driver whose answers come from a script file and whose calls go to a log file.
// SQLConnect loads the script into the connection; a statement keeps a pointer to that connection,
// matches its text against the scripted rules and tables, and copies the result for SQLFetch and
// SQLGetData to walk. Column and parameter bindings hold the caller's pointers, used only at
// SQLFetch and SQLExecute, so those buffers must live until then. Scripted failures leave a
// message in the handle's Diag, where the diagnostic calls find it.
struct Col {
    std::string name, type_name;
    int sql_type = 0;
    long size = 0;
    int digits = 0;
    int desc_type = 0;  // the type SQLDescribeCol reports, 0: sql_type
    bool is_unsigned = false, is_auto = false;
};
struct Tab {
    std::string name;
    std::vector<Col> cols;
    std::vector<std::vector<std::string>> rows;  // "\x01N" marks NULL
};
struct Rule {
    bool fail;
    std::string sub, text;
};
struct Script {
    // The defaults matter: without a script file, connecting succeeds and there are no tables.
    std::string connect = "ok", connect_text;
    std::vector<Tab> tabs;
    std::vector<Rule> rules;
    // Zero makes SQLExecDirect answer SQL_NO_DATA for a statement that is not a select.
    long dml_count = 1;
    std::string fail_row;  // an execution with a parameter of this text fails
};

// The variable is read on each call and not cached; without it the working directory is used.
std::string dir() {
    const char* d = getenv("LM_FAKE_ODBC_DIR");
    return d ? d : ".";
}

// Opening and closing the file for each line flushes it at once, so a test can read the log while
// the server still runs. If the file cannot be opened, the line is dropped and the call goes on.
void log_call(const std::string& line) {
    FILE* f = fopen((dir() + "/calls.log").c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

// Turns one script field into the bytes served: "@3:a" gives "aaa", "@3:" gives "xxx" and "0x4142"
// gives "AB". A hex digit left without a partner at the end is ignored.
std::string decode(const std::string& v) {
    if (v == "\\N") return std::string("\x01N", 2);
    if (v.size() > 1 && v[0] == '@') {
        size_t colon = v.find(':');
        long n = atol(v.substr(1, colon - 1).c_str());
        return std::string((size_t)n, colon + 1 < v.size() ? v[colon + 1] : 'x');
    }
    if (v.rfind("0x", 0) == 0) {
        std::string out;
        for (size_t i = 2; i + 1 < v.size(); i += 2) out += (char)strtol(v.substr(i, 2).c_str(), nullptr, 16);
        return out;
    }
    return v;
}

// Reads the script line by line. Lines with an unknown keyword are skipped, and so are "col" and
// "row" lines that come before the first "table".
Script load() {
    Script s;
    FILE* f = fopen((dir() + "/script.txt").c_str(), "r");
    if (!f) return s;
    // A line has to fit in 4095 bytes with its newline. Long values are written as "@N:c", which
    // decode expands after the line is read.
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        size_t sp = l.find(' ');
        // Without a space, sp is npos: the keyword is the whole line and rest is empty.
        std::string kw = l.substr(0, sp), rest = sp == std::string::npos ? "" : l.substr(sp + 1);
        if (kw == "connect") {
            size_t s2 = rest.find(' ');
            // "connect error no route" gives the mode "error" and the text "no route".
            s.connect = rest.substr(0, s2);
            s.connect_text = s2 == std::string::npos ? "" : rest.substr(s2 + 1);
        } else if (kw == "table") {
            s.tabs.push_back(Tab{rest, {}, {}});
        } else if (kw == "col" && !s.tabs.empty()) {
            Col c;
            char name[256], tn[256];
            int t, d;
            long size;
            // The flags are optional, and sscanf leaves those it does not reach untouched, so they
            // must start out empty.
            char f1[32] = "", f2[32] = "", f3[32] = "";
            sscanf(rest.c_str(), "%255s %d %255s %ld %d %31s %31s %31s", name, &t, tn, &size, &d, f1, f2, f3);
            // "desc=" is accepted in any of the three places, but "unsigned" and "auto" only in
            // the first two, so "desc=" goes last when all are given.
            for (const char* f : {f1, f2, f3})
                if (!strncmp(f, "desc=", 5)) c.desc_type = atoi(f + 5);
            c.name = name;
            c.sql_type = t;
            // "-" stands for an empty type name: sscanf needs a word here, or the size and digits
            // after it would not line up.
            c.type_name = strcmp(tn, "-") ? tn : "";
            for (char& ch : c.type_name)
                if (ch == '_') ch = ' ';
            c.size = size;
            c.digits = d;
            c.is_unsigned = !strcmp(f1, "unsigned") || !strcmp(f2, "unsigned");
            c.is_auto = !strcmp(f1, "auto") || !strcmp(f2, "auto");
            s.tabs.back().cols.push_back(c);
        } else if (kw == "row" && !s.tabs.empty()) {
            std::vector<std::string> row;
            size_t at = 0;
            // Splits at each bar and keeps empty fields: "1||x" gives three values. Nothing
            // escapes a bar, so a value holding one is written in hex, as 0x7C.
            for (;;) {
                size_t bar = rest.find('|', at);
                row.push_back(decode(rest.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
                if (bar == std::string::npos) break;
                at = bar + 1;
            }
            s.tabs.back().rows.push_back(row);
        } else if (kw == "fail" || kw == "info") {
            size_t s2 = rest.find(' ');
            // The substring ends at the first space: "fail INSERT disk full" matches "INSERT" and
            // reports "disk full".
            s.rules.push_back(Rule{kw == "fail", rest.substr(0, s2), s2 == std::string::npos ? "" : rest.substr(s2 + 1)});
        } else if (kw == "failrow") {
            s.fail_row = rest;
        } else if (kw == "count") {
            s.dml_count = atol(rest.c_str());
        }
    }
    fclose(f);
    return s;
}

// One message per handle; a new one replaces the old. It stays pending until SQLError takes it,
// while SQLGetDiagRec only reads it.
struct Diag {
    std::string text;
    bool pending = false;
    void set(const std::string& t) {
        text = t;
        pending = true;
    }
};

struct Env {
    Diag diag;
};
struct Dbc {
    Diag diag;
    Script script;
    bool connected = false;
};
// The statement does not own dbc, which must outlive it. cols and rows are copies, so filling or
// clearing them leaves the script's tables alone.
struct Stmt {
    Diag diag;
    Dbc* dbc;
    std::vector<Col> cols;
    std::vector<std::vector<std::string>> rows;
    // -1 means before the first row; SQLFetch steps forward first and then tests.
    long row = -1;
    std::vector<size_t> got;  // bytes of the column already returned
    long count = -1;
    struct Bind {
        SQLSMALLINT type;
        SQLPOINTER buf;
        SQLLEN len;
        SQLLEN* ind;
    };
    std::vector<Bind> binds;
    // Kept as pointers and read at each SQLExecute, so a caller can change the buffers and execute
    // again without binding anew.
    struct Param {
        SQLSMALLINT ctype, sqltype;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLPOINTER buf;
        SQLLEN len;
        SQLLEN* ind;
    };
    std::vector<Param> params;
    std::string prepared;
};

// Takes the text between the last two double quotes: for select * from "HR"."EMP" the name is EMP.
// The schema is ignored and case counts. A quoted column after the table would be taken for the
// table, and a text without quotes leaves the name empty.
const Tab* find_tab(const Script& s, const std::string& text) {
    size_t end = text.rfind('"');
    std::string name;
    if (end != std::string::npos && end > 0) {
        size_t start = text.rfind('"', end - 1);
        if (start != std::string::npos) name = text.substr(start + 1, end - start - 1);
    }
    for (const Tab& t : s.tabs)
        if (t.name == name) return &t;
    return nullptr;
}

// Only for recognising keywords; table names and rule substrings are matched against the original
// text.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}

// *out gets the full length even when the buffer is smaller, so the caller can tell that text was
// cut: "03.00" into 4 bytes writes "03." and reports 5.
SQLRETURN put_text(const std::string& v, SQLCHAR* buf, SQLSMALLINT len, SQLSMALLINT* out) {
    if (out) *out = (SQLSMALLINT)v.size();
    if (buf && len > 0) {
        size_t n = v.size() < (size_t)len - 1 ? v.size() : (size_t)len - 1;
        memcpy(buf, v.data(), n);
        buf[n] = 0;
    }
    return SQL_SUCCESS;
}

// Recognises the two-byte marker that decode makes from \N. The hex field 0x014E decodes to the
// same bytes and so is NULL too.
bool is_null(const std::string& v) { return v.size() == 2 && v[0] == '\x01' && v[1] == 'N'; }

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE in, SQLHANDLE* out) {
    if (type == SQL_HANDLE_ENV) *out = new Env;
    else if (type == SQL_HANDLE_DBC) *out = new Dbc;
    else if (type == SQL_HANDLE_STMT) {
        // Only a statement records its parent; it needs the connection's script when it executes.
        auto* s = new Stmt;
        s->dbc = (Dbc*)in;
        *out = s;
    } else
        return SQL_ERROR;
    return SQL_SUCCESS;
}

// The handle is an untyped pointer, so type must be the one it was allocated with. Freeing a
// connection does not free its statements.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
    if (type == SQL_HANDLE_ENV) delete (Env*)h;
    else if (type == SQL_HANDLE_DBC) delete (Dbc*)h;
    else if (type == SQL_HANDLE_STMT) delete (Stmt*)h;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
    // Other options change nothing: bindings and rows stay until they are replaced or the
    // statement is freed.
    if (option == SQL_DROP) delete (Stmt*)h;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER v, SQLINTEGER, SQLINTEGER*) {
    if (v) *(SQLINTEGER*)v = SQL_OV_ODBC3;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER) {
    // The value travels in the pointer itself and is not pointed to: null is off, anything else
    // on.
    if (attr == SQL_ATTR_AUTOCOMMIT) log_call(std::string("AUTOCOMMIT ") + ((SQLULEN)v ? "on" : "off"));
    return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER v, SQLINTEGER, SQLINTEGER*) {
    if (v) *(SQLUINTEGER*)v = 0;
    return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT, SQLINTEGER, SQLPOINTER v, SQLINTEGER, SQLINTEGER*) {
    // Writes a whole pointer whatever the attribute, so the caller's variable must be at least
    // that wide.
    if (v) *(SQLPOINTER*)v = nullptr;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER v, SQLSMALLINT len, SQLSMALLINT* out) {
    if (type == SQL_DRIVER_ODBC_VER) return put_text("03.00", (SQLCHAR*)v, len, out);
    // All other items read as zero or as an empty string, since the whole buffer is cleared; one
    // shorter than four bytes is left as it was.
    if (v && len >= 4) memset(v, 0, (size_t)len);
    if (out) *out = 0;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT, SQLCHAR* user, SQLSMALLINT, SQLCHAR* pwd,
                             SQLSMALLINT) {
    auto* d = (Dbc*)h;
    // Loaded anew for each connection, so a test can rewrite the script between two connects.
    d->script = load();
    // Logged before the outcome is chosen, so failed attempts show up too. The arguments are read
    // as zero-terminated texts; their lengths are ignored.
    log_call(std::string("CONNECT ") + (dsn ? (char*)dsn : "") + " " + (user ? (char*)user : "") + " " +
             (pwd ? (char*)pwd : ""));
    if (d->script.connect == "info") {
        d->diag.set(d->script.connect_text);
        d->connected = true;
        return SQL_SUCCESS_WITH_INFO;
    }
    if (d->script.connect == "error") {
        d->diag.set(d->script.connect_text);
        return SQL_ERROR;
    }
    // Fails without setting a message, unlike "error".
    if (d->script.connect == "refuse") return SQL_INVALID_HANDLE;
    d->connected = true;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
    ((Dbc*)h)->connected = false;
    log_call("DISCONNECT");
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT kind) {
    log_call(kind == SQL_COMMIT ? "COMMIT" : "ROLLBACK");
    return SQL_SUCCESS;
}

// Decides the result from the text alone: rules first, then a count, a select or anything else.
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER len) {
    auto* s = (Stmt*)h;
    std::string t = len == SQL_NTS ? std::string((char*)text) : std::string((char*)text, (size_t)len);
    log_call("EXEC " + t);
    // The old result goes before the rules run, so a failing statement leaves no earlier rows to
    // fetch.
    s->cols.clear();
    s->rows.clear();
    s->row = -1;
    s->count = -1;
    bool info = false;
    // Rules apply in script order. An info rule lets the search go on, so a later match replaces
    // its text, and a fail rule after it still fails the statement.
    for (const Rule& r : s->dbc->script.rules) {
        if (t.find(r.sub) == std::string::npos) continue;
        s->diag.set(r.text);
        if (r.fail) return SQL_ERROR;
        info = true;
    }
    std::string l = lower(t);
    const Tab* tab = find_tab(s->dbc->script, t);
    // Must come before the plain select test, which would match this text too. An unknown table
    // counts as 0 rows here, while the plain select reports an error.
    if (l.rfind("select count(*) from", 0) == 0) {
        Col c;
        c.name = "COUNT";
        c.sql_type = SQL_BIGINT;
        // The largest signed 64-bit value, 9223372036854775807, has 19 digits.
        c.size = 19;
        s->cols.push_back(c);
        s->rows.push_back({std::to_string(tab ? tab->rows.size() : 0)});
    } else if (l.rfind("select", 0) == 0) {
        if (!tab) {
            s->diag.set("no such table");
            return SQL_ERROR;
        }
        s->cols = tab->cols;
        // With this condition the columns are still described but no row is served.
        if (l.find("where 1=2") == std::string::npos) s->rows = tab->rows;
    } else {
        s->count = s->dbc->script.dml_count;
        // ODBC 3 answers SQL_NO_DATA when an update or delete touches no row. SQLRowCount still
        // gives 0 afterwards.
        if (s->count == 0) return SQL_NO_DATA;
    }
    s->got.assign(s->cols.size(), 0);
    return info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* n) {
    *n = ((Stmt*)h)->count;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* n) {
    *n = (SQLSMALLINT)((Stmt*)h)->cols.size();
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT i, SQLCHAR* name, SQLSMALLINT len, SQLSMALLINT* name_len,
                                 SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    auto* s = (Stmt*)h;
    // ODBC numbers columns from 1, so 0 is refused before the index i - 1 is formed.
    if (i < 1 || i > s->cols.size()) return SQL_ERROR;
    const Col& c = s->cols[i - 1];
    put_text(c.name, name, len, name_len);
    // Lets the description differ from the catalogue: with "desc=-1" on a column of type 12, this
    // reports -1 and SQLColumns 12.
    if (type) *type = (SQLSMALLINT)(c.desc_type ? c.desc_type : c.sql_type);
    if (size) *size = (SQLULEN)c.size;
    if (digits) *digits = (SQLSMALLINT)c.digits;
    if (nullable) *nullable = SQL_NULLABLE;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT i, SQLUSMALLINT field, SQLPOINTER, SQLSMALLINT,
                                  SQLSMALLINT*, SQLLEN* num) {
    auto* s = (Stmt*)h;
    if (i < 1 || i > s->cols.size()) return SQL_ERROR;
    const Col& c = s->cols[i - 1];
    if (field == SQL_DESC_AUTO_UNIQUE_VALUE) *num = c.is_auto;
    else if (field == SQL_DESC_UNSIGNED) *num = c.is_unsigned;
    else *num = 0;
    return SQL_SUCCESS;
}

// Builds the catalogue rows in rows, to be read through SQLBindCol and SQLFetch. The values keep
// ODBC's column order, with name, type and type name as columns 4 to 6, size as 7 and digits as 9.
// The table name must match exactly; it is no pattern.
SQLRETURN SQL_API SQLColumns(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR* schema, SQLSMALLINT, SQLCHAR* table,
                             SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
    auto* s = (Stmt*)h;
    std::string tn = table ? (char*)table : "";
    log_call("COLUMNS " + std::string(schema ? (char*)schema : "-") + " " + tn);
    s->cols.clear();
    s->rows.clear();
    s->row = -1;
    for (const Tab& t : s->dbc->script.tabs) {
        if (t.name != tn) continue;
        for (const Col& c : t.cols)
            s->rows.push_back({"", schema ? (char*)schema : "", tn, c.name, std::to_string(c.sql_type), c.type_name,
                               std::to_string(c.size), "0", std::to_string(c.digits)});
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT type, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
    auto* s = (Stmt*)h;
    // Columns skipped by the caller get an empty binding with a null buffer, which SQLFetch passes
    // over.
    if (s->binds.size() < i) s->binds.resize(i);
    s->binds[i - 1] = Stmt::Bind{type, buf, len, ind};
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
    auto* s = (Stmt*)h;
    if (++s->row >= (long)s->rows.size()) return SQL_NO_DATA;
    // A new row starts with no column read, so SQLGetData begins each value from its first byte.
    s->got.assign(s->rows[s->row].size(), 0);
    // Bound columns (the column catalogue): texts and numbers.
    for (size_t i = 0; i < s->binds.size() && i < s->rows[s->row].size(); i++) {
        const Stmt::Bind& b = s->binds[i];
        if (!b.buf) continue;
        const std::string& v = s->rows[s->row][i];
        if (b.type == SQL_C_CHAR) {
            // One byte is kept for the zero, so len must be at least 1. The indicator reports the
            // uncut length: "INTEGER" into 4 bytes gives "INT" and 7.
            size_t n = v.size() < (size_t)b.len - 1 ? v.size() : (size_t)b.len - 1;
            memcpy(b.buf, v.data(), n);
            ((char*)b.buf)[n] = 0;
            if (b.ind) *b.ind = (SQLLEN)v.size();
        } else if (b.type == SQL_C_SSHORT) {
            *(SQLSMALLINT*)b.buf = (SQLSMALLINT)atoi(v.c_str());
        } else if (b.type == SQL_C_SLONG) {
            *(SQLINTEGER*)b.buf = (SQLINTEGER)atol(v.c_str());
        }
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT type, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
    auto* s = (Stmt*)h;
    if (s->row < 0 || s->row >= (long)s->rows.size() || i < 1 || i > s->rows[s->row].size()) return SQL_ERROR;
    const std::string& v = s->rows[s->row][i - 1];
    // Texts and bytes read in pieces are logged once, at the first piece, as got is above 0
    // afterwards.
    if (s->got[i - 1] == 0) log_call("GETDATA " + std::to_string(i) + " " + std::to_string(type));
    // NULL is reported through the indicator alone; the buffer is not written, whatever the type.
    if (is_null(v)) {
        *ind = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    switch (type) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
        size_t& at = s->got[i - 1];
        // Long values come in pieces. Ten characters into a 5-byte text buffer give 4, 4 and 2
        // bytes with indicators 10, 6 and 2; the first two calls return SQL_SUCCESS_WITH_INFO, the
        // third SQL_SUCCESS and a fourth SQL_NO_DATA. Testing at > 0 lets an empty value succeed
        // once before it ends.
        if (at > 0 && at >= v.size()) return SQL_NO_DATA;
        size_t left = v.size() - at;
        size_t room = type == SQL_C_CHAR ? (len > 0 ? (size_t)len - 1 : 0) : (size_t)len;
        size_t n = left < room ? left : room;
        memcpy(buf, v.data() + at, n);
        if (type == SQL_C_CHAR && len > 0) ((char*)buf)[n] = 0;
        *ind = (SQLLEN)left;
        at += n;
        if (n < left) {
            s->diag.set("String data, right truncated");
            return SQL_SUCCESS_WITH_INFO;
        }
        if (at == 0) at = 1;  // an empty value was returned
        return SQL_SUCCESS;
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: *(SQLINTEGER*)buf = (SQLINTEGER)atol(v.c_str()); *ind = 4; return SQL_SUCCESS;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: *(SQLSMALLINT*)buf = (SQLSMALLINT)atoi(v.c_str()); *ind = 2; return SQL_SUCCESS;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: *(SQLSCHAR*)buf = (SQLSCHAR)atoi(v.c_str()); *ind = 1; return SQL_SUCCESS;
    case SQL_C_BIT: *(SQLCHAR*)buf = (SQLCHAR)(atoi(v.c_str()) != 0); *ind = 1; return SQL_SUCCESS;
    // Parsed as unsigned, because strtoll would stop at 9223372036854775807.
    case SQL_C_UBIGINT: *(SQLUBIGINT*)buf = strtoull(v.c_str(), nullptr, 10); *ind = 8; return SQL_SUCCESS;
    case SQL_C_SBIGINT: *(SQLBIGINT*)buf = strtoll(v.c_str(), nullptr, 10); *ind = 8; return SQL_SUCCESS;
    case SQL_C_FLOAT: *(SQLREAL*)buf = strtof(v.c_str(), nullptr); *ind = 4; return SQL_SUCCESS;
    case SQL_C_DOUBLE: *(SQLDOUBLE*)buf = strtod(v.c_str(), nullptr); *ind = 8; return SQL_SUCCESS;
    case SQL_C_TYPE_DATE: {
        auto* d = (SQL_DATE_STRUCT*)buf;
        int y = 0, m = 0, dd = 0;
        sscanf(v.c_str(), "%d-%d-%d", &y, &m, &dd);
        d->year = (SQLSMALLINT)y, d->month = (SQLUSMALLINT)m, d->day = (SQLUSMALLINT)dd;
        *ind = sizeof *d;
        return SQL_SUCCESS;
    }
    case SQL_C_TYPE_TIMESTAMP: {
        auto* t = (SQL_TIMESTAMP_STRUCT*)buf;
        memset(t, 0, sizeof *t);
        int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
        unsigned long frac = 0;
        // Fewer than three fields means that the text is no date: "12:30:00" matches only one. It
        // is then read as a time on 1900-01-01.
        if (sscanf(v.c_str(), "%d-%d-%d %d:%d:%d.%lu", &y, &m, &d, &hh, &mi, &ss, &frac) < 3) {
            sscanf(v.c_str(), "%d:%d:%d", &hh, &mi, &ss);
            y = 1900, m = 1, d = 1;
        }
        t->year = (SQLSMALLINT)y, t->month = (SQLUSMALLINT)m, t->day = (SQLUSMALLINT)d;
        t->hour = (SQLUSMALLINT)hh, t->minute = (SQLUSMALLINT)mi, t->second = (SQLUSMALLINT)ss;
        // The field holds nanoseconds and the script microseconds, so all six digits must be
        // written: ".500000" gives 500000000, but ".5" only 5000.
        t->fraction = (SQLUINTEGER)(frac * 1000);
        *ind = sizeof *t;
        return SQL_SUCCESS;
    }
    default:
        if (type >= SQL_C_INTERVAL_YEAR && type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
            auto* iv = (SQL_INTERVAL_STRUCT*)buf;
            memset(iv, 0, sizeof *iv);
            unsigned sign = 0, y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0, frac = 0;
            sscanf(v.c_str(), "%u %u %u %u %u %u %u %u", &sign, &y, &m, &d, &hh, &mi, &ss, &frac);
            // The C interval codes are the interval kinds plus 100: SQL_C_INTERVAL_DAY_TO_SECOND,
            // 110, becomes kind 10.
            iv->interval_type = (SQLINTERVAL)(type - 100);
            iv->interval_sign = (SQLSMALLINT)sign;
            // intval is a union, so only the half that belongs to the kind may be filled.
            if (type == SQL_C_INTERVAL_YEAR || type == SQL_C_INTERVAL_MONTH || type == SQL_C_INTERVAL_YEAR_TO_MONTH) {
                iv->intval.year_month.year = y;
                iv->intval.year_month.month = m;
            } else {
                iv->intval.day_second.day = d;
                iv->intval.day_second.hour = hh;
                iv->intval.day_second.minute = mi;
                iv->intval.day_second.second = ss;
                iv->intval.day_second.fraction = frac;
            }
            *ind = sizeof *iv;
            return SQL_SUCCESS;
        }
        return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT i, SQLSMALLINT, SQLSMALLINT ctype, SQLSMALLINT sqltype,
                                   SQLULEN size, SQLSMALLINT digits, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
    auto* s = (Stmt*)h;
    // A parameter number that is never bound stays zeroed and is rendered as "0/0/0/0=?".
    if (s->params.size() < i) s->params.resize(i);
    s->params[i - 1] = Stmt::Param{ctype, sqltype, size, digits, buf, len, ind};
    return SQL_SUCCESS;
}

// Only keeps and logs the text. The script's rules and tables are not consulted, so "fail
// SUBSTRING" has no effect on a prepared statement; "failrow" is used there.
SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER len) {
    auto* s = (Stmt*)h;
    s->prepared = len == SQL_NTS ? std::string((char*)text) : std::string((char*)text, (size_t)len);
    log_call("PREPARE " + s->prepared);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* n) {
    auto* s = (Stmt*)h;
    *n = (SQLSMALLINT)std::count(s->prepared.begin(), s->prepared.end(), '?');
    return SQL_SUCCESS;
}

// "ctype/sqltype/size/digits=value" of each parameter, by its C type.
static std::string render(const Stmt::Param& p) {
    std::string v;
    // Tested first, since the buffer need not hold a value when the indicator says NULL.
    if (p.ind && *p.ind == SQL_NULL_DATA) v = "NULL";
    else switch (p.ctype) {
    case SQL_C_BIT:
    case SQL_C_TINYINT: v = std::to_string(*(SQLSCHAR*)p.buf); break;
    case SQL_C_SSHORT: v = std::to_string(*(SQLSMALLINT*)p.buf); break;
    case SQL_C_SLONG:
    case SQL_C_LONG: v = std::to_string(*(SQLINTEGER*)p.buf); break;
    case SQL_C_SBIGINT: v = std::to_string(*(SQLBIGINT*)p.buf); break;
    case SQL_C_FLOAT: v = std::to_string(*(SQLREAL*)p.buf); break;
    case SQL_C_DOUBLE: v = std::to_string(*(SQLDOUBLE*)p.buf); break;
    // Read up to the zero byte, so the bound text must be terminated whatever its indicator says.
    case SQL_C_CHAR: v = std::string((char*)p.buf); break;
    case SQL_C_BINARY: {
        static const char hex[] = "0123456789ABCDEF";
        // The number of bytes is the buffer length given when binding, not the indicator. Each
        // byte gives two digits, 0x4A as "4A".
        for (SQLLEN i = 0; i < p.len; i++) {
            v += hex[((unsigned char*)p.buf)[i] >> 4];
            v += hex[((unsigned char*)p.buf)[i] & 15];
        }
        break;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
        auto* d = (SQL_DATE_STRUCT*)p.buf;
        char b[32];
        snprintf(b, sizeof b, "%04d-%02u-%02u", d->year, d->month, d->day);
        v = b;
        break;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        auto* t = (SQL_TIMESTAMP_STRUCT*)p.buf;
        char b[64];
        // The fraction is in nanoseconds and padded to nine digits, so 5000 shows as .000005000.
        snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t->year, t->month, t->day, t->hour, t->minute,
                 t->second, t->fraction);
        v = b;
        break;
    }
    default:
        if (p.ctype >= SQL_C_INTERVAL_YEAR && p.ctype <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
            // "sign type: fields" (year month, or day hour minute second
            // fraction, by the interval's kind)
            auto* iv = (SQL_INTERVAL_STRUCT*)p.buf;
            const SQL_DAY_SECOND_STRUCT& ds = iv->intval.day_second;
            char b[128];
            if (iv->interval_type == SQL_IS_YEAR_TO_MONTH)
                snprintf(b, sizeof b, "%d %d: %u %u", iv->interval_sign, (int)iv->interval_type,
                         iv->intval.year_month.year, iv->intval.year_month.month);
            else
                snprintf(b, sizeof b, "%d %d: %u %u %u %u %u", iv->interval_sign, (int)iv->interval_type, ds.day,
                         ds.hour, ds.minute, ds.second, ds.fraction);
            v = b;
            break;
        }
        v = "?";
    }
    // Lengths of zero and more are shown; negative markers such as SQL_NTS are not. A 3-byte text
    // bound with size 5 reads "1/12/5/0=abc #3".
    if (p.ind && *p.ind >= 0) v += " #" + std::to_string(*p.ind);
    return std::to_string(p.ctype) + "/" + std::to_string(p.sqltype) + "/" + std::to_string(p.size) + "/" +
           std::to_string(p.digits) + "=" + v;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
    auto* s = (Stmt*)h;
    std::string line = "EXECUTE";
    bool fail = false;
    for (const Stmt::Param& p : s->params) {
        std::string r = render(p);
        line += " " + r;
        const std::string& f = s->dbc->script.fail_row;
        // Compares the end of the rendered parameter, including any " #n". "failrow =7" hits only
        // the value 7, while "failrow 7" would hit 17 as well.
        if (!f.empty() && r.size() >= f.size() && r.compare(r.size() - f.size(), f.size(), f) == 0) fail = true;
    }
    // The line is logged before a failure is returned, with all the parameters in it, so a test
    // also sees the refused row.
    log_call(line);
    if (fail) {
        s->diag.set("row refused");
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// Any type other than environment and connection is taken for a statement.
static Diag* diag_of(SQLSMALLINT type, SQLHANDLE h) {
    if (!h) return nullptr;
    if (type == SQL_HANDLE_ENV) return &((Env*)h)->diag;
    if (type == SQL_HANDLE_DBC) return &((Dbc*)h)->diag;
    return &((Stmt*)h)->diag;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native,
                                SQLCHAR* text, SQLSMALLINT len, SQLSMALLINT* out) {
    Diag* d = diag_of(type, h);
    // There is one record at most, so asking for number 2 ends a caller's loop. The message stays
    // pending and can be read again.
    if (!d || !d->pending || rec != 1) return SQL_NO_DATA;
    // Six bytes: the five characters of the state and the terminating zero.
    if (state) memcpy(state, "HY000", 6);
    if (native) *native = 1;
    return put_text(d->text, text, len, out);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER v,
                                  SQLSMALLINT, SQLSMALLINT*) {
    Diag* d = diag_of(type, h);
    if (field == SQL_DIAG_NUMBER && v) {
        *(SQLINTEGER*)v = d && d->pending ? 1 : 0;
        return SQL_SUCCESS;
    }
    return SQL_NO_DATA;
}

SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native,
                           SQLCHAR* text, SQLSMALLINT len, SQLSMALLINT* out) {
    // The most specific handle given wins: statement, then connection, then environment.
    Diag* d = stmt ? &((Stmt*)stmt)->diag : dbc ? &((Dbc*)dbc)->diag : env ? &((Env*)env)->diag : nullptr;
    if (!d || !d->pending) return SQL_NO_DATA;
    // This call has no record number, so the message is taken off here; otherwise a caller looping
    // until SQL_NO_DATA would never stop.
    d->pending = false;
    if (state) memcpy(state, "HY000", 6);
    if (native) *native = 1;
    return put_text(d->text, text, len, out);
}

}  // extern "C"
