// A column's NOT NULL, default and ON NULL option in its SYS_COLUMNS row.
//
// ON_NULL holds the option in its low bits (1 inserts, 2 also updates) and,
// while an option is set, bit value 4 records that the column was NOT NULL
// before the option made it so: dropping the option restores that NOT NULL
// instead of dropping it. The column loader masks the bit off.
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "types/core/lmvar.h"

namespace {

enum { ON_NULL_OPTION = 3, ON_NULL_WAS_NOT_NULL = 4 };

// Rewrites the column's row with change applied; false when there is none.
template <typename Fn>
bool change_column(int32_t db, int32_t table_id, int32_t col_no, Fn change) {
    Table* sys = get_sys_table(0, "SYS_COLUMNS");
    if (!sys) return false;
    LMVar tv{}, cv{};
    set_i4(&tv, table_id);
    set_i4(&cv, col_no);
    CScan scan(db, sys, "TABLE_ID", &tv, true);
    scan.add_key("COL_NO", &cv);
    if (!scan.begin() || !scan.next()) return false;
    Record* rec = copy_current_row(&scan);
    change(&scan, rec, sys);
    scan.update(rec);
    return true;
}

}  // namespace

bool set_field_not_null(int32_t db, int32_t table_id, int32_t col_no, bool flag) {
    change_column(db, table_id, col_no, [flag](CScan* s, Record* rec, Table* sys) {
        set_field_bool(rec, sys, "NOT_NULL", flag);
        int32_t on_null = get_field_i4(s, "ON_NULL");
        // Under an ON NULL option the declared NOT NULL is what dropping the
        // option comes back to.
        if (on_null & ON_NULL_OPTION)
            set_field_i1(rec, sys, "ON_NULL",
                         (int8_t)((on_null & ON_NULL_OPTION) | (flag ? ON_NULL_WAS_NOT_NULL : 0)));
    });
    return true;
}

bool set_field_def_val(int32_t db, int32_t table_id, int32_t col_no, const char* text, int32_t on_null) {
    change_column(db, table_id, col_no, [text, on_null](CScan* s, Record* rec, Table* sys) {
        set_field_str(rec, sys, "DEF_VAL", text);
        int32_t stored = get_field_i4(s, "ON_NULL");
        int32_t old = stored & ON_NULL_OPTION, now = on_null & ON_NULL_OPTION;
        bool was_not_null = old ? (stored & ON_NULL_WAS_NOT_NULL) != 0 : get_field_bool(s, "NOT_NULL");
        if (old == now) return;
        if (!old) {
            set_field_bool(rec, sys, "NOT_NULL", true);
            set_field_i1(rec, sys, "ON_NULL", (int8_t)(now | (was_not_null ? ON_NULL_WAS_NOT_NULL : 0)));
        } else if (!now) {
            set_field_bool(rec, sys, "NOT_NULL", was_not_null);
            set_field_i1(rec, sys, "ON_NULL", 0);
        } else {
            set_field_i1(rec, sys, "ON_NULL", (int8_t)(now | (stored & ON_NULL_WAS_NOT_NULL)));
        }
    });
    return true;
}

char* get_field_def_val(int32_t db, int32_t table_id, int32_t col_no) {
    Table* sys = get_sys_table(0, "SYS_COLUMNS");
    if (!sys) return nullptr;
    LMVar tv{}, cv{};
    set_i4(&tv, table_id);
    set_i4(&cv, col_no);
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    scan.add_key("COL_NO", &cv);
    if (!scan.begin() || !scan.next()) return nullptr;
    return get_field_str(&scan, "DEF_VAL");
}
