// Change rows as SQL text: the statement that repeats a change-log record on
// another database, and the statement that reverses it.
//
// Identifiers (schema, table and column names) are written between double
// quotes with embedded double quotes doubled, and every value through its
// type's literal routine (array texts with their single quotes doubled), so
// that neither a name nor row data can add SQL on a subscriber. The data part
// is read only within its length, with the part's own counts; a part shorter
// than its layout is a metadata error.
#pragma once

#include <cstdint>

struct ModiMeta;

struct ModiSql {
    char* sql;        // never null for a rendered record ("" for control items)
    char* undo;       // null: the undo is NULL
    bool meta_err;    // the data part does not fit its layout or the table description
};

// Renders one record (action and data part). table may be null for text
// items; row items need it. supplement: log_supplement at the poll.
ModiSql modi_render(const ModiMeta* table, int action, const uint8_t* data, int32_t dat_len, bool supplement);
// "a""b" for a"b (current context).
char* modi_quote_ident(const char* name, uint32_t len);
