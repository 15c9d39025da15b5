// Domains read back from SYS_DOMAINS.
#include "catalog/domain.h"

#include "catalog/ident.h"
#include "catalog/schema.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"

namespace {

enum { SYS_DOMAINS_ID = 21, NAME_MAX_BYTES = 128 };

// SYS_DOMAINS columns, in table order.
enum {
    // These values index the row array that the scan fills, so their order must match the table's
    // column order; C_NUM, kept last, sizes that array.
    C_DB_ID, C_SCHEMA_ID, C_USER_ID, C_DOMAIN_ID, C_DOMAIN_NAME, C_TYPE_NAME, C_PRECI_SCALE,
    C_VARYING, C_NOTNULL, C_DEF_VAL, C_CONS_NAME, C_CHECK_VAL, C_COMMENTS, C_IS_GLOBAL, C_IS_SYS,
    C_NUM
};

// Copies the value into the current memory context with a terminating zero, so the text outlives
// the release of the row. NULL gives nullptr, while an empty value gives an allocated "".
char* text_of(LMVar* c) {
    if (var_is_null(c)) return nullptr;
    char* s = (char*)mc_alloc(curr_mem(), c->len + 1);
    memcpy(s, var_data(c), c->len);
    s[c->len] = 0;
    return s;
}

int32_t i4_of(LMVar* c) { return var_is_null(c) ? 0 : c->value.i4; }
int8_t byte_of(LMVar* c) { return var_is_null(c) || !c->len ? 0 : (int8_t)var_data(c)[0]; }

Domain fill(LMVar* row, bool with_texts) {
    Domain d{};
    d.user_id = i4_of(&row[C_USER_ID]);
    d.schema_id = i4_of(&row[C_SCHEMA_ID]);
    d.domain_id = i4_of(&row[C_DOMAIN_ID]);
    d.name = text_of(&row[C_DOMAIN_NAME]);
    d.type_name = text_of(&row[C_TYPE_NAME]);
    // NULL becomes -1 here because i4_of alone would return 0, the same as a stored 0.
    d.preci_scale = var_is_null(&row[C_PRECI_SCALE]) ? -1 : i4_of(&row[C_PRECI_SCALE]);
    d.not_null = byte_of(&row[C_NOTNULL]) > 0;
    d.varying = byte_of(&row[C_VARYING]) == 1;
    if (with_texts) {
        d.def_text = text_of(&row[C_DEF_VAL]);
        d.check_text = text_of(&row[C_CHECK_VAL]);
    }
    return d;
}

// The first row matching the keys, filled; the empty descriptor when none.
Domain scan(int db, const CataKey* keys, int n, bool with_texts) {
    LMVar row[C_NUM] = {};
    Domain d{};
    if (cata_scan_first(db, SYS_DOMAINS_ID, keys, n, row, C_NUM)) d = fill(row, with_texts);
    // Runs whether or not a row matched, which the zeroed array allows; fill has already copied
    // the texts it keeps.
    for (LMVar& c : row) ReleaseVar(&c);
    return d;
}

}  // namespace

Domain get_domain(int db, const char* name, bool with_texts) {
    LMVar name_v{}, schema_v{}, global_v{};
    Domain d{};
    char* schema = nullptr;
    const char* rest = split_schema_name(name, &schema);
    if (schema) {
        int32_t sid = get_schema_id(db, schema);
        mc_free(schema);
        // A qualified name whose schema is unknown ends here with the empty descriptor; the global
        // domains are tried only for unqualified names.
        if (!sid) return d;
        SetStrVar(&name_v, rest);
        set_i4(&schema_v, sid);
        CataKey keys[] = {{"DOMAIN_NAME", &name_v}, {"SCHEMA_ID", &schema_v}};
        d = scan(db, keys, 2, with_texts);
    } else {
        Thd* t = curr_thd();
        SetStrVar(&name_v, name);
        set_i4(&schema_v, t ? t->schema_id : 0);
        CataKey keys[] = {{"DOMAIN_NAME", &name_v}, {"SCHEMA_ID", &schema_v}};
        d = scan(db, keys, 2, with_texts);
        // A zero domain_id means that no row matched, so a domain in the session's schema hides a
        // global one of the same name.
        if (!d.domain_id) {
            set_bool(&global_v, true);
            CataKey gkeys[] = {{"DOMAIN_NAME", &name_v}, {"IS_GLOBAL", &global_v}};
            d = scan(db, gkeys, 2, with_texts);
        }
    }
    ReleaseVar(&name_v);
    return d;
}

// Looks up by id alone: neither the session's schema nor the global flag plays a part.
Domain get_domain(int db, int domain_id, bool with_texts) {
    LMVar id_v{};
    set_i4(&id_v, domain_id);
    CataKey keys[] = {{"DOMAIN_ID", &id_v}};
    return scan(db, keys, 1, with_texts);
}
