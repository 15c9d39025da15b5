// Privilege questions answered from SYS_ACLS itself: the exact-key test
// that GRANT, REVOKE and DROP USER ask about users other than the session's,
// and the grant options (never cached).
#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "types/core/lmvar.h"

namespace {
// Runs row(scan) for each SYS_ACLS row of the grantee on one key, until it
// answers false. Nothing when the table is not open.
template <typename Row>
void each_acl_row(int32_t db, int32_t grantee, int32_t obj, int8_t type, Row row) {
    Table* t = get_sys_table(0, "SYS_ACLS");
    if (!t) return;
    LMVar g{}, o{}, ty{};
    set_i4(&g, grantee);
    set_i4(&o, obj);
    set_i4(&ty, type);
    CScan scan(db, t, "GRANTEE_ID", &g, false);
    scan.add_key("OBJECT_ID", &o);
    scan.add_key("OBJECT_TYPE", &ty);
    if (!scan.begin()) return;
    while (scan.next())
        if (!row(&scan)) return;
}
}  // namespace

bool check_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type, uint64_t* mask) {
    uint64_t held = get_auth_mask(db, grantee, obj, type);
    if (held) {
        *mask &= ~held;
        if (!*mask) return true;
        int32_t* roles = nullptr;
        int32_t n = get_user_roles(db, grantee, &roles);
        bool ok = false;
        for (int32_t i = 0; i < n && !ok; i++) ok = cache_check_auth(db, roles[i], obj, type, mask);
        if (roles) mc_free(roles);
        return ok;
    }
    each_acl_row(db, grantee, obj, type, [&](CScan* s) {
        *mask &= ~(uint64_t)get_field_i8(s, "AUTHORITY");
        return *mask != 0;
    });
    return *mask == 0;
}

uint64_t get_regrant_mask(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    uint64_t m = 0;
    each_acl_row(db, grantee, obj, type, [&](CScan* s) {
        m |= (uint64_t)get_field_i8(s, "REGRANT");
        return true;
    });
    return m;
}

List* sys_get_regrant_auth(int32_t db, int32_t grantee, int32_t obj, int8_t type) {
    List* out = nullptr;
    each_acl_row(db, grantee, obj, type, [&](CScan* s) {
        RegrantItem* it = (RegrantItem*)mc_alloc(curr_mem(), (uint32_t)sizeof(RegrantItem));
        it->grantor_id = get_field_i4(s, "GRANTOR_ID");
        it->mask = (uint64_t)get_field_i8(s, "REGRANT");
        out = lappend(out, it);
        return true;
    });
    return out;
}
