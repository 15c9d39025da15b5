// Small routines of the analyser: dotted names to and from raw identifier
// chains, and the catalog objects a prepared statement depends on.
#pragma once

#include <cstdint>

struct Ident;
struct Query;
struct SynonymTrail;

// The parts of a dotted raw identifier joined with '.', in the current
// context; stops at an argument-list part or a part without text.
char* ident2names(Ident* id);
// The text copied and split at every '.' into a chain of raw identifiers.
Ident* names2ident(const char* text);

// Dependency key of a catalog object: database id << 32 | object id, with
// bit 60 set for a table.
constexpr int64_t DEP_TABLE_BIT = int64_t(1) << 60;
// Bit 61 set for a synonym the names of the statement went through.
constexpr int64_t DEP_SYNONYM_BIT = int64_t(1) << 61;
constexpr int32_t DEP_PAGE = 256;
// Records one dependency of a statement prepared for reuse (nothing for
// direct execution) on the outermost query of the block, at any depth of
// sub-queries, joins, set operations and views; each key once.
void parse_collect_prepare_dep_obj(Query* q, int32_t db_id, int32_t object_id, bool is_table);
// The same for a synonym followed to a table or view.
void parse_collect_prepare_dep_synonym(Query* q, int32_t db_id, int32_t synonym_id);
// Every synonym a look-up in database db went through (a sequence, a
// routine, a package reached by a synonym) as a dependency of q's plan:
// one pointed elsewhere makes the plan again. Past the trail's room the
// statement is analysed again at each call.
void parse_collect_prepare_dep_trail(Query* q, int32_t db_id, const SynonymTrail& trail);
// A name looked up in schema of database db that reached a public synonym
// because the schema had no object of the name (outermost query, once).
struct ShadowDep {
    int32_t db_id;
    int32_t schema_id;
    char* name;
};
void parse_collect_prepare_dep_shadow(Query* q, int32_t db_id, int32_t schema_id, const char* name);
// Every dependency recorded on from (an INTO clause of a multi-table
// INSERT, analysed as a query of its own) also on into's plan.
void parse_collect_prepare_deps_of(Query* into, Query* from);
