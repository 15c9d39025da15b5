// For end-to-end tests whose tests share one server (ServerTest::
// share_server) while naming their tables alike: the tables an earlier
// test left are dropped before the next one makes its own.
#pragma once

#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

// Drops every table of the schema with what depends on it (views), newest
// first (a referencing table goes before the one it refers to; a drop
// refused for a later reference is tried again after the others). "" when none is left, else the error of a
// drop that kept failing, or of the listing.
inline std::string drop_tables_left(RDBC* r, const std::string& schema = "SYSDBA") {
    std::string list = "SELECT T.TABLE_NAME FROM SYS_TABLES T, SYS_SCHEMAS S WHERE T.SCHEMA_ID = S.SCHEMA_ID AND "
                       "S.SCHEMA_NAME = '" + schema + "' ORDER BY T.TABLE_ID DESC";
    auto quoted = [](const std::string& name) {
        std::string q = "\"";
        for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string last;
    for (int pass = 0; pass < 4; pass++) {
        DBLkResult* res = dl_direct_execute(r, list.c_str());
        if (!res->ok) return res->err_text ? res->err_text : "the listing failed";
        std::vector<std::string> names;
        while (Record* row = dl_next_record(res)) {
            LMVar* c = &rec_cells(row)[0];
            names.emplace_back(var_data(c), c->len);
        }
        if (names.empty()) return "";
        last.clear();
        for (const std::string& n : names) {
            DBLkResult* d = dl_direct_execute(r, ("DROP TABLE " + quoted(schema) + "." + quoted(n) + " CASCADE").c_str());
            if (!d->ok) last = n + ": " + (d->err_text ? d->err_text : "?");
        }
        if (last.empty()) return "";
    }
    return last;
}
