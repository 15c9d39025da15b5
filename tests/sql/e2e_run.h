// A statement through the client library, reduced to one text for tables
// of cases in end-to-end tests.
#pragma once

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

inline std::string run_error(DBLkResult* res) {
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find(']');
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

// "E<code>" of a failed statement, also of one that fails while its rows
// are fetched, else the first value of its first row as text ("" without
// a row, "-" for NULL of any type).
inline std::string run(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return run_error(res);
    if (dl_get_col_num(res) == 0) return "";
    Record* row = dl_next_record(res);
    std::string v;
    if (row) {
        LMVar* c = &rec_cells(row)[0];
        switch (var_is_null(c) ? -1 : dl_get_col_typeid(res, 0)) {
        case -1: v = "-"; break;
        case 2: v = c->value.u8 ? "T" : "F"; break;
        case 3: v = std::to_string(c->value.i1); break;
        case 4: v = std::to_string(c->value.i2); break;
        case 5: v = std::to_string(c->value.i4); break;
        case 6: v = std::to_string(c->value.i8); break;
        default: v = std::string(var_data(c), c->len); break;
        }
    }
    while (row && (row = dl_next_record(res))) {
    }
    if (!res->ok) return run_error(res);
    return v;
}

