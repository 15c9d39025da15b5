// The rows of SYS_INDEXES: registering an index, finding an index's id by
// name and its table by id, and rewriting single columns of a row.
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// A null on either side never matches, so a row without an index name is passed over instead of
// compared. g_cata_caps sets how name_cmp treats the two names.
bool name_is(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

// Callers use the result without testing it, so they rely on the level 3 raise not returning.
Table* sys_indexes() {
    Table* t = get_sys_table(0, "SYS_INDEXES");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_INDEXES");  // 表或视图%s不存在
    return t;
}

Record* new_row() {
    // Header and cells share one zeroed block from the current memory context, so a column the
    // caller does not set stays zeroed.
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + CATA_ROW_MAX_COLS * sizeof(LMVar)));
    r->col_num = CATA_ROW_MAX_COLS;
    return r;
}

// Runs set on a fresh copy of the first row with that INDEX_ID and writes
// it back; nothing when there is no row.
template <typename Set>
void update_first(int32_t db, int32_t index_id, Set set) {
    Table* sys = sys_indexes();
    LMVar iv{};
    set_i4(&iv, index_id);
    // The last argument is true because scan.update follows; the read-only lookups below pass
    // false.
    CScan scan(db, sys, "INDEX_ID", &iv, true);
    // A missing row ends the call silently, so the setters below give their callers no sign that
    // nothing was written.
    if (!scan.begin() || !scan.next()) return;
    Record* r = copy_current_row(&scan);
    set(r, sys);
    scan.update(r);
}

}  // namespace

ROWID reg_index_info(int32_t db, int32_t table_id, int32_t index_id, const char* name, int32_t index_type,
                     uint32_t gsto_no, int32_t field_num, const char* keys, int32_t copy_num, const char* filter,
                     const char* vocable, const char* lexer, int32_t word_len, bool enable_trans, bool is_primary,
                     bool is_unique, bool nologging, bool is_local, int32_t parti_type, int32_t parti_num,
                     const char* parti_key, int32_t subparti_type, int32_t subparti_num, const char* subparti_key) {
    Table* sys = sys_indexes();
    Record* r = new_row();
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", table_id);
    set_field_i4(r, sys, "INDEX_ID", index_id);
    set_field_str(r, sys, "INDEX_NAME", name);
    set_field_i4(r, sys, "INDEX_TYPE", index_type);
    set_field_i4(r, sys, "PARTI_TYPE", parti_type);
    // The cast keeps the bits, and disk_drop_index casts back to uint32_t: store 3000000000 is
    // held as -1294967296 and reads back as 3000000000.
    set_field_i4(r, sys, "GSTO_NO", (int32_t)gsto_no);
    set_field_i4(r, sys, "COPY_NUM", copy_num);
    set_field_i4(r, sys, "FIELD_NUM", field_num);
    set_field_str(r, sys, "KEYS", keys);
    // These three texts are optional: a null one leaves its column as new_row made it.
    if (filter) set_field_str(r, sys, "FILTER", filter);
    if (vocable) set_field_str(r, sys, "VOCABLE", vocable);
    if (lexer) set_field_str(r, sys, "LEXER", lexer);
    set_field_i4(r, sys, "WORD_LEN", word_len);
    set_field_bool(r, sys, "ENABLE_TRANS", enable_trans);
    set_field_bool(r, sys, "IS_PRIMARY", is_primary);
    set_field_bool(r, sys, "IS_UNIQUE", is_unique);
    set_field_bool(r, sys, "IS_LOCAL", is_local);
    set_field_i4(r, sys, "PARTI_NUM", parti_num);
    set_field_str(r, sys, "PARTI_KEY", parti_key);
    set_field_i4(r, sys, "SUBPARTI_TYPE", subparti_type);
    set_field_i4(r, sys, "SUBPARTI_NUM", subparti_num);
    set_field_str(r, sys, "SUBPARTI_KEY", subparti_key);
    set_field_i8(r, sys, "CREATE_TIME", get_sys_time());
    Thd* thd = curr_thd();
    // True only when the thread runs under a negative user id; without a current thread the index
    // counts as an ordinary one.
    set_field_bool(r, sys, "IS_SYS", thd && thd->user_id < 0);
    set_field_bool(r, sys, "NOLOGGING", nologging);
    // A new row starts with VALID at 0; set_index_valid writes the later states.
    set_field_i1(r, sys, "VALID", 0);
    return insert_cata_row(sys, r);
}

// Returns 0 when no name matches, which DROP INDEX by name takes as a missing index, so 0 cannot
// serve as a real id.
int32_t get_index_id(int32_t db, int32_t table_id, const char* name) {
    Table* sys = sys_indexes();
    LMVar tv{};
    set_i4(&tv, table_id);
    // The scan narrows by table only; names are compared row by row so that the g_cata_caps rule
    // of name_is applies.
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    if (!scan.begin()) return 0;
    while (scan.next())
        if (name_is(get_field_str(&scan, "INDEX_NAME"), name)) return get_field_i4(&scan, "INDEX_ID");
    return 0;
}

int32_t get_index_table_oid(int32_t db, int32_t index_id) {
    Table* sys = sys_indexes();
    LMVar iv{};
    set_i4(&iv, index_id);
    CScan scan(db, sys, "INDEX_ID", &iv, false);
    // Here too 0 means that no row was found.
    if (!scan.begin() || !scan.next()) return 0;
    return get_field_i4(&scan, "TABLE_ID");
}

void set_index_valid(int32_t db, int32_t index_id, int8_t state) {
    update_first(db, index_id, [state](Record* r, Table* sys) { set_field_i1(r, sys, "VALID", state); });
}

void cata_set_index_type(int32_t db, int32_t index_id, bool is_primary, bool is_unique) {
    // Both flags go into one row update, so neither is written without the other.
    update_first(db, index_id, [=](Record* r, Table* sys) {
        set_field_bool(r, sys, "IS_PRIMARY", is_primary);
        set_field_bool(r, sys, "IS_UNIQUE", is_unique);
    });
}

// reg_index_info leaves ONLINELOG_ID unset, so this call is what fills it.
void set_index_onlinelogid(int32_t db, int32_t index_id, int32_t log_table_id) {
    update_first(db, index_id, [=](Record* r, Table* sys) { set_field_i4(r, sys, "ONLINELOG_ID", log_table_id); });
}

// Writes the KEYS text anew from the descriptor's current key parts. drop_uk_index and
// set_index_not_uk find an index by this exact text, so with a stale one they would match no row
// and quietly do nothing.
void rebuild_index_keys(Index* ix) {
    char* keys = index_key2str(ix);
    update_first(ix->db_id, ix->index_id, [keys](Record* r, Table* sys) { set_field_str(r, sys, "KEYS", keys); });
}
