// Notices of user, role and privilege changes between nodes. The node that
// makes a change updates its own caches and sends one AuthNot per change
// (DDL notice action 49); every other node applies it to its caches with
// on_auth_notify, in the order sent, once the change's transaction commits
// (notice_at_commit.h): a rolled-back grant reaches no other node. Nothing
// here writes the catalog except what del_user_audits does for a dropped
// principal.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "catalog/cache.h"
#include "catalog/notice_at_commit.h"
#include "cluster/ddl_notice.h"
#include "memory/memctx.h"
#include "types/core/lmvar.h"

namespace {
enum { NOTICE_AUTH = 49, AUTH_NOT_HEAD = 24, NAME_MAX = 128 };
}

AuthNot* make_auth_not(int32_t kind, int32_t db, int32_t first_id, int32_t second_id, int8_t type, uint64_t mask,
                       const char* name, int32_t* len) {
    size_t n = name ? strnlen(name, NAME_MAX) : 0;
    int32_t size = AUTH_NOT_HEAD + (name ? (int32_t)n + 1 : 0);
    auto* r = (AuthNot*)mc_alloc0(curr_mem(), (uint32_t)size);
    r->db_id = db;
    r->first_id = first_id;
    r->second_id = second_id;
    r->obj_type = type;
    r->zero = 0;
    r->kind = (uint16_t)kind;
    r->mask = mask;
    if (name) memcpy((char*)r + AUTH_NOT_HEAD, name, n);
    *len = size;
    return r;
}

void auth_notify(int32_t kind, int32_t db, int32_t first_id, int32_t second_id, int8_t type, uint64_t mask,
                 const char* name) {
    int32_t len = 0;
    AuthNot* r = make_auth_not(kind, db, first_id, second_id, type, mask, name, &len);
    LMVar v{};
    SetRef(&v, r, (uint32_t)len);
    notify_at_commit(db, 0, NOTICE_AUTH, kind, &v);
    mc_free(r);
}

bool auth_not_valid(const AuthNot* n, int32_t len) {
    if (!n || len < AUTH_NOT_HEAD) return false;
    if (len == AUTH_NOT_HEAD) return true;
    // Bytes from another node: the name's zero byte must be the record's
    // last byte and its only one.
    const char* p = (const char*)n + AUTH_NOT_HEAD;
    size_t k = (size_t)(len - AUTH_NOT_HEAD);
    return memchr(p, 0, k) == p + k - 1;
}

void on_auth_notify(const AuthNot* n, int32_t len) {
    if (!auth_not_valid(n, len)) return;
    const char* name = len > AUTH_NOT_HEAD ? (const char*)n + AUTH_NOT_HEAD : nullptr;
    int32_t db = n->db_id;
    switch (n->kind) {
    case 1:
        if (name) cache_add_user(db, name, nullptr, n->second_id, 0, nullptr, 0, 0, nullptr, nullptr, true, false, false);
        break;
    case 2: cache_join_role(db, n->first_id, n->second_id); break;
    case 3:
        cache_remove_user_audit(db, n->first_id);
        if (name) cache_del_user(db, name, nullptr, true);
        break;
    case 4: cache_disjoin_role(db, n->first_id, n->second_id); break;
    case 5: cache_add_auth(db, n->first_id, n->second_id, n->obj_type, n->mask); break;
    case 6: cache_revoke_auth(db, n->first_id, n->second_id, n->obj_type, n->mask); break;
    case 7:
        if (name) {
            cache_del_user(db, name, nullptr, false);
            cache_del_schema(db, name);
        }
        break;
    default: break;
    }
}
