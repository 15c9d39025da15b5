// Domains: named data types with optional NOT NULL, default and check, kept
// in SYS_DOMAINS. Read back by name (the analyser, for a type name that is
// neither built-in nor user-defined) and by identifier (the table loader, for
// a column declared with a domain). Not cached: every call reads the table.
#pragma once

#include <cstdint>

struct LMVar;

struct Domain {
    int32_t user_id;
    int32_t schema_id;
    int32_t domain_id;    // 0: no domain found
    char* name;
    char* type_name;      // resolved later by get_type
    int32_t preci_scale;  // type modifier of the base type, -1 none
    bool not_null;
    char* def_text;       // only with with_texts, else null
    char* check_text;     // only with with_texts, else null
    bool varying;         // CHAR declared as VARCHAR
};

// The domain named name in database db: "schema.domain" in that schema
// (an unknown schema gives the empty descriptor); a plain name in the
// running thread's current schema first, then among the global domains.
// Errors 279 (a second dot) and 305 (a part of 128 bytes or more). Texts
// are new copies in the current context.
Domain get_domain(int db, const char* name, bool with_texts);
// The domain with that identifier in database db, or the empty descriptor.
Domain get_domain(int db, int domain_id, bool with_texts);
// A domain check made a check of one column: every "VALUE" (with its
// quotes) replaced by the quoted column name; a copy in the current context.
char* bind_domain_check(const char* check, const char* column);

// ---- the catalog access core's one-row scan -------------------------------------

// Key of an equality scan: a column of the table and the value it must equal.
struct CataKey {
    const char* column;
    LMVar* value;
};
// The first row of system table table_id in database db whose key columns
// equal their values; its ncols cells, in the table's column order, go to
// row. False when no row matches.
// The cells are copies of the current context (the caller releases them).
bool cata_scan_first(int db, int table_id, const CataKey* keys, int nkeys, LMVar* row, int ncols);
