/*
 * Turns dotted names into identifier chains and back, and gathers what a reusable plan depends on.
 * Each recorder climbs the parent links to the top query and searches its list linearly before
 * adding, so repeated reports cost time but no space. The trail and merge routines feed their
 * entries through the same recorders and pass on the deferred-plan mark. Everything is allocated
 * in the context current at the call, so that context must outlive the lists.
 */
#include "sql/analyse_names.h"

#include <cstring>
#include <string>

#include "catalog/registry.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "sql/analyse.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"

char* ident2names(Ident* id) {
    std::string out;
    for (Ident* p = id; p && p->kind != IDENT_CALL && p->name; p = p->next) {
        // Tests the text, not the position: an empty first name followed by "b" gives "b", without
        // a leading dot.
        if (!out.empty()) out += '.';
        out += p->name;
    }
    return mc_strdup(curr_mem(), out.c_str());
}

Ident* names2ident(const char* text) {
    // All parts point into this one copy, cut in place at the dots. Null text acts as "" and still
    // yields one identifier with an empty name.
    char* s = mc_strdup(curr_mem(), text ? text : "");
    Ident* head = nullptr;
    Ident* last = nullptr;
    for (char* part = s;;) {
        char* dot = strchr(part, '.');
        if (dot) *dot = 0;
        auto* id = (Ident*)newNode(sizeof(Ident), T_Ident);
        id->name = part;
        if (last) last->next = id;
        else head = id;
        last = id;
        if (!dot) break;
        part = dot + 1;
    }
    return head;
}

namespace {

void collect_dep_key(Query* q, int64_t key) {
    if (q->prepare_kind == PREPARE_DIRECT) return;
    // Every key goes to the outermost query, the one planned: an object read
    // by a sub-query of a sub-query, a join, a set operation's branch or a
    // view's body belongs to the plan as much as one read directly, and a
    // change to it (or removals an older snapshot must not miss) must make
    // the plan again.
    Query* t = q;
    while (t->parent) t = t->parent;
    for (int32_t i = 0; i < t->dep_count; i++)
        if (t->dep_pages[i / DEP_PAGE][i % DEP_PAGE] == key) return;
    // Full pages stay where they are and only the table of pointers is copied. With 256 keys
    // stored, a second page is added and key 256 lands in page 1, slot 0.
    if (t->dep_count == t->dep_cap) {
        // One more page; the page table grows by one entry.
        int32_t pages = t->dep_cap / DEP_PAGE;
        auto** table = (int64_t**)mc_alloc(curr_mem(), (uint32_t)sizeof(int64_t*) * (pages + 1));
        if (pages) memcpy(table, t->dep_pages, sizeof(int64_t*) * pages);
        table[pages] = (int64_t*)mc_alloc(curr_mem(), (uint32_t)sizeof(int64_t) * DEP_PAGE);
        t->dep_pages = table;
        t->dep_cap += DEP_PAGE;
    }
    t->dep_pages[t->dep_count / DEP_PAGE][t->dep_count % DEP_PAGE] = key;
    t->dep_count++;
}

}  // namespace

void parse_collect_prepare_dep_obj(Query* q, int32_t db_id, int32_t object_id, bool is_table) {
    // The unsigned cast keeps a negative object id from overwriting the database half. Database 3,
    // object 5 gives 0x300000005.
    int64_t key = (int64_t(db_id) << 32) | uint32_t(object_id);
    if (is_table) key |= DEP_TABLE_BIT;
    collect_dep_key(q, key);
}

void parse_collect_prepare_dep_synonym(Query* q, int32_t db_id, int32_t synonym_id) {
    collect_dep_key(q, (int64_t(db_id) << 32) | uint32_t(synonym_id) | DEP_SYNONYM_BIT);
}

void parse_collect_prepare_dep_shadow(Query* q, int32_t db_id, int32_t schema_id, const char* name) {
    // Shadow records bypass collect_dep_key, so the direct-execution test is repeated here.
    if (q->prepare_kind == PREPARE_DIRECT || !name) return;
    Query* t = q;
    while (t->parent) t = t->parent;
    for (List* c = t->shadow_deps; c; c = c->next) {
        auto* d = (ShadowDep*)c->datum.ptr;
        if (d->db_id == db_id && d->schema_id == schema_id && !strcmp(d->name, name)) return;
    }
    auto* d = (ShadowDep*)mc_alloc0(curr_mem(), sizeof(ShadowDep));
    d->db_id = db_id;
    d->schema_id = schema_id;
    d->name = mc_strdup(curr_mem(), name);
    t->shadow_deps = lappend(t->shadow_deps, d);
}

void parse_collect_prepare_dep_trail(Query* q, int32_t db_id, const SynonymTrail& trail) {
    for (int32_t i = 0; i < trail.n; i++) parse_collect_prepare_dep_synonym(q, db_id, trail.ids[i]);
    for (int32_t i = 0; i < trail.nmiss; i++)
        parse_collect_prepare_dep_shadow(q, db_id, trail.miss_schema[i], trail.miss_name[i]);
    if (trail.lost) set_defer_plan(q);
}

void parse_collect_prepare_deps_of(Query* into, Query* from) {
    // Keys are copied whole, flag bits included. Since recorders write to the top query, from must
    // itself have no parent, or its lists would be empty.
    for (int32_t i = 0; i < from->dep_count; i++) collect_dep_key(into, from->dep_pages[i / DEP_PAGE][i % DEP_PAGE]);
    for (List* c = from->shadow_deps; c; c = c->next) {
        auto* d = (ShadowDep*)c->datum.ptr;
        parse_collect_prepare_dep_shadow(into, d->db_id, d->schema_id, d->name);
    }
    if (from->defer_plan) set_defer_plan(into);
}
