// The per-database counters of SYS_DATABASES: object ids (MAX_OBJ_ID, from
// 0x100000), package ids (MAX_PACK_ID, 8192 to 0xFFFFF) and user and schema
// ids (MAX_USER_ID). The counter holds the next id; it is changed in the
// caller's transaction, so a rolled-back statement gives its id back and two
// transactions allocating in one database are ordered by the row lock.
#include "catalog/cscan.h"
#include "catalog/id.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {
enum CounterKind { OBJ_IDS, PACK_IDS, USER_IDS };
enum { FIRST_OBJ_ID = 0x100000, FIRST_PACK_ID = 8192, LAST_PACK_ID = 0xFFFFF, ERR_PACK_ID_FULL = 1130 };

int32_t alloc_counter(int32_t db, const char* column, CounterKind kind) {
    Table* t = get_sys_table(0, "SYS_DATABASES");
    if (!t) lm_raise(3, OPEN_DB_ERR, "");
    CScan scan(db, t, nullptr, nullptr, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, OPEN_DB_ERR, "");
    int32_t v = get_field_i4(&scan, column);
    int32_t id = v;
    if (kind == OBJ_IDS && v < FIRST_OBJ_ID) id = FIRST_OBJ_ID;
    if (kind == PACK_IDS) {
        if (v > LAST_PACK_ID) lm_raise(3, ERR_PACK_ID_FULL);  // "包ID已达到最大分配额度1M"
        if (v < FIRST_PACK_ID) id = FIRST_PACK_ID;
    }
    Record* rec = copy_current_row(&scan);
    set_field_i4(rec, t, column, id + 1);
    scan.update(rec);
    return id;
}
}  // namespace

int32_t alloc_oid(int32_t db) { return alloc_counter(db, "MAX_OBJ_ID", OBJ_IDS); }
int32_t alloc_pack_id(int32_t db) { return alloc_counter(db, "MAX_PACK_ID", PACK_IDS); }
int32_t alloc_uid(int32_t db) { return alloc_counter(db, "MAX_USER_ID", USER_IDS); }
