// Statements through the client library reduced to codes and texts, for
// end-to-end tables of cases: the error code of a statement, the rows of a
// query as "|"-joined cell texts, the one row of a query.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#include "links/native.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

// What the last statement of this thread left: its error and warning texts.
struct WireLast {
    std::string error, warning;
};
inline WireLast& wire_last() {
    static thread_local WireLast last;
    return last;
}

// The error code of a result ("[E9016] ..." gives 9016), 0 on success, -1
// for an error text of another form.
inline int wire_code(DBLkResult* res) {
    wire_last().error = res->err_text ? res->err_text : "";
    wire_last().warning = res->warn_text ? res->warn_text : "";
    if (res->ok) return 0;
    if (!res->err_text || strncmp(res->err_text, "[E", 2)) return -1;
    return atoi(res->err_text + 2);
}

// The error code of a statement, 0 when it succeeded.
inline int wire_run(RDBC* r, const std::string& sql) { return wire_code(dl_direct_execute(r, sql.c_str())); }

// A client's close reaches the server a moment later: a DROP USER right after
// the client closed that user's last session may still find it open (1019).
// Runs sql, waiting such a refusal out (every 50 ms, at most 30 s); any other
// answer, or 1019 past the bound, is returned. Only for a test that holds no
// session of the user: while one is open, 1019 is the answer to check.
inline int wire_run_after_close(RDBC* r, const std::string& sql) {
    int rc = wire_run(r, sql);
    for (int waited = 0; rc == 1019 && waited < 30000; waited += 50) {
        timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        rc = wire_run(r, sql);
    }
    return rc;
}

// A cell as text: "-" for NULL, "1"/"0" for booleans, integers in decimal.
inline std::string wire_cell(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case 2: return v->value.i1 ? "1" : "0";
    case 3: return std::to_string(v->value.i1);
    case 4: return std::to_string(v->value.i2);
    case 5: return std::to_string(v->value.i4);
    case 6: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

// The rows of a query, each as its cells joined by "|"; a failure gives one
// row "E<code>", after the rows read before it when it came among the rows.
inline std::vector<std::string> wire_rows(RDBC* r, const std::string& sql) {
    std::vector<std::string> out;
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (int code = wire_code(res)) {
        out.push_back("E" + std::to_string(code));
        return out;
    }
    for (Record* row; (row = dl_next_record(res));) {
        std::string line;
        for (int i = 0; i < dl_get_col_num(res); i++) {
            if (i) line += "|";
            line += wire_cell(res, i, &rec_cells(row)[i]);
        }
        out.push_back(line);
    }
    // An error among the rows ends them as the last row would: it is an
    // answer of its own, never the end of a shorter result.
    if (int code = wire_code(res)) out.push_back("E" + std::to_string(code));
    return out;
}

// The one row of a query, or "<n rows>".
inline std::string wire_one(RDBC* r, const std::string& sql) {
    auto rows = wire_rows(r, sql);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
}
