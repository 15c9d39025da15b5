// Partitioned tables and indexes: the partition arrays a table loads from
// SYS_PARTIS and SYS_SUBPARTIS, the routing of a row or a key to its
// (sub-)partition, and the pruning tests of the scans.
//
// Invariants the routing relies on (the loader enforces the first two):
//  1. parti_vals[p] (RANGE, LIST) and gsto_nos[p x subparti_num + s] exist
//     for every p < parti_num; a catalog row numbered outside 0 .. parti_num - 1,
//     or a number without a row, fails the open.
//  2. RANGE bounds ascend strictly; LIST values ascend and only the last
//     partition may be the default (its first cell carries a marker).
//  3. HASH routes a value by its normalised bytes (CHAR without trailing
//     blanks and zero bytes, NUMERIC without trailing zero bytes, never
//     below 2): rows, keys and pruning hash alike, so an equality on a
//     padded constant finds the partition that holds the row.
#include "catalog/partition.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "charset/hash.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "storage/store.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_PARTI_LOAD = 422 };  // 表%s无分区

// Key already contains one cell, so only n - 1 more are added: n = 3 takes sizeof(Key) plus two
// cells. Each of the n cells gets a zeroed value that eval_bound can release and fill; num stays 0
// until then.
Key* alloc_key(MemCtx* mem, int32_t n) {
    size_t sz = sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 1 ? n - 1 : 0);
    Key* k = (Key*)mc_alloc0(mem, (uint32_t)sz);
    for (int32_t i = 0; i < n; i++) k->cells[i].val = (LMVar*)mc_alloc0(mem, sizeof(LMVar));
    return k;
}

bool is_word(const char* text, const char* word) { return strcasecmp(text, word) == 0; }

// Evaluates a bound text into key; types[i] / mods[i] give the cast of cell i.
void eval_bound(MemCtx* mem, Key* key, int32_t n, TType** types, const int32_t* mods, const char* text) {
    // Three outcomes are possible: a marker word sets the same marker in all n cells, a null text
    // leaves them NULL with marker 0, and other text is evaluated as a list of expressions.
    key->num = n;
    int32_t marker = 0;
    // -1 places the bound below every value and 1 above every value; in a LIST group the marker
    // means the default partition instead.
    if (text && is_word(text, "MINVALUES")) marker = -1;
    if (text && (is_word(text, "MAXVALUES") || is_word(text, "OTHERVALUES"))) marker = 1;
    if (marker || !text) {
        for (int32_t i = 0; i < n; i++) {
            KeyCell& c = key->cells[i];
            if (c.val) ReleaseVar(c.val);
            c.type_id = types[i] ? types[i]->type_id : 0;
            c.bound = marker;
        }
        return;
    }
    // The text becomes the target list of a query, which lets the SQL parser split and read it: a
    // text of 10, 20 gives two targets, for cells 0 and 1.
    XString sql;
    sql += "SELECT ";
    sql += text;
    sql += " FROM DUAL";
    List* stmts = parse_str(sql.tostr(), false, 0);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || nodeTag(first) != T_SelectStmt) lm_raise(3, ERR_PARSE);  // 语法错误
    int32_t i = 0;
    // Targets beyond n are ignored. With fewer targets than n the remaining cells keep the state
    // they had on entry, which for a key from alloc_key is NULL without a marker.
    for (List* l = ((SelectStmt*)first)->targets; l && i < n; l = l->next, i++) {
        TargetElNode* target = (TargetElNode*)l->datum.ptr;
        if (!target || !target->value) lm_raise(3, ERR_PARSE);
        Query* ctx = (Query*)mc_alloc0(curr_mem(), sizeof(Query));
        ctx->tag = T_Query;
        Expr* e = parse_expr(ctx, (Node*)target->value);
        if (!e) lm_raise(3, ERR_PARSE);
        // The bound must have the column's own type, because routing hands its bytes and the row's
        // bytes to that type's compare function.
        if (types[i]) e = cast_expr(e, types[i], mods[i]);
        if (!e) lm_raise(3, ERR_PARSE);
        Eval* ev = plan_catalog_expr(curr_mem(), e);
        LMVar v{};
        compute_expr(ev, &v, nullptr);
        KeyCell& c = key->cells[i];
        c.bound = 0;
        c.type_id = e->type ? e->type->type_id : (types[i] ? types[i]->type_id : 0);
        ReleaseVar(c.val);
        // The result is copied into mem because the key outlives this evaluation. A NULL result is
        // not copied: the cell just released stands for it.
        if (!var_is_null(&v)) CopyVar(mem, c.val, &v);
        ReleaseVar(&v);
    }
}

// ---- routing ------------------------------------------------------------------

// How the markers of the key and of the bound take part in a comparison.
enum MarkMode {
    MARK_BOUND,  // the bound's marker decides; the key has none
    MARK_NONE,   // values only: a marker cell counts as NULL
    MARK_BOTH,   // key marker minus bound marker decides
};

// The cells of one key to route: a record's columns or a Key's cells.
struct Src {
    // Either rec or key is set. A record is read through cols, a Key by position from off on, and
    // only a Key can carry markers.
    Record* rec;
    Key* key;
    int32_t off;  // first cell of a Key
    const int32_t* cols;

    // The marker and value (null data: NULL) of key column i.
    int32_t get(int32_t i, const void*& data, int32_t& len) const {
        LMVar* v;
        int32_t marker = 0;
        if (rec) {
            v = &rec_cells(rec)[cols[i]];
        } else {
            // A key with fewer cells than the group has columns reads as NULL without a marker in
            // the missing ones.
            if (off + i >= key->num) {
                data = nullptr;
                len = 0;
                return 0;
            }
            KeyCell& c = key->cells[off + i];
            marker = c.bound;
            v = c.val;
        }
        // A marker cell yields null data even if it holds a value, so a caller that ignores the
        // marker sees a NULL.
        if (marker || !v || var_is_null(v)) {
            data = nullptr;
            len = 0;
        } else {
            data = var_data(v);
            len = (int32_t)v->len;
        }
        return marker;
    }
};

// One level of partitioning in a common form, so that the same routing and pruning code serves
// partitions and subpartitions. The type is 1 for RANGE, 2 for LIST and 3 for HASH; the arrays are
// borrowed from the PartiGroup and not copied.
struct Group {
    int32_t type, num, key_num;
    const int32_t* keys;
    Key** vals;
};

Group parti_group(const PartiGroup& g) { return {g.parti_type, g.parti_num, g.parti_key_num, g.parti_keys, g.parti_vals}; }
Group subparti_group(const PartiGroup& g) {
    return {g.subparti_type, g.subparti_num, g.subparti_key_num, g.subparti_keys, g.subparti_vals};
}

// Null for a column number outside the table or a column without a type; cmp_values then compares
// lengths and bytes.
CmpFunc col_cmp(Table* t, int32_t col) {
    if (!t || col < 0 || col >= t->field_num || !t->fields[col].type) return nullptr;
    return t->fields[col].type->cmp;
}
int32_t col_type(Table* t, int32_t col) {
    if (!t || col < 0 || col >= t->field_num || !t->fields[col].type) return 0;
    return t->fields[col].type->type_id;
}

int cmp_values(CmpFunc cmp, const void* a, int32_t al, const void* b, int32_t bl) {
    // NULL sorts after every value and equals another NULL.
    if (!a || !b) return !a && !b ? 0 : (a ? -1 : 1);
    // Without a compare function the shorter value is the smaller one, and only values of equal
    // length are compared by bytes.
    return cmp ? cmp(a, al, b, bl) : (al == bl ? memcmp(a, b, (size_t)al) : (al < bl ? -1 : 1));
}

// -1 smaller, 0 equal on every column, +1 greater.
int cmp_key_bound(Table* t, const Group& g, const Src& src, Key* bound, MarkMode mode) {
    // The columns are compared from left to right and the first difference decides, so (1, 9) is
    // below (2, 0).
    for (int32_t i = 0; i < g.key_num; i++) {
        const void* kd;
        int32_t kl;
        int32_t km = src.get(i, kd, kl);
        KeyCell* bc = bound && i < bound->num ? &bound->cells[i] : nullptr;
        int32_t bm = bc ? bc->bound : 0;
        // Equal markers on both sides say nothing about the order, so the next column decides. A
        // key marker 1 against a finite bound gives 1 - 0, greater; against a bound marker of 1 it
        // gives 0.
        if (mode == MARK_BOTH && (km || bm)) {
            int32_t d = km - bm;
            if (d != 0) return d > 0 ? 1 : -1;
            continue;
        }
        // A record is below an upper marker whatever its value, so even a NULL, which sorts after
        // all finite bounds, finds a place in a MAXVALUES partition.
        if (mode == MARK_BOUND && bm) return bm < 0 ? 1 : -1;
        const void* bd = nullptr;
        int32_t bl = 0;
        // Under MARK_NONE a marker cell leaves bd null. As NULL sorts last, an upper marker still
        // compares greater than any key value that is not NULL.
        if (bc && !bm && bc->val && !var_is_null(bc->val)) {
            bd = var_data(bc->val);
            bl = (int32_t)bc->val->len;
        }
        int r = cmp_values(col_cmp(t, g.keys[i]), kd, kl, bd, bl);
        if (r) return r < 0 ? -1 : 1;
    }
    return 0;
}

// The normalised bytes of a value for hashing (invariant 3).
int32_t hash_len(int32_t type_id, const void* data, int32_t len) {
    // Only the length shrinks; the bytes stay in place. A CHAR of A, B and two blanks hashes with
    // length 2, an all-blank CHAR with length 0, and a NUMERIC of four bytes ending in two zero
    // bytes with length 2.
    const unsigned char* b = (const unsigned char*)data;
    if (type_id == TYPE_NUM)
        while (len > 2 && b[len - 1] == 0) len--;
    else if (type_id == TYPE_CHAR)
        while (len > 0 && (b[len - 1] == ' ' || b[len - 1] == 0)) len--;
    return len;
}

// The hash of one column is passed into the call for the next. NULL columns are skipped, so a key
// of nothing but NULLs hashes to 0 and goes to member 0.
uint32_t hash_src(Table* t, const Group& g, const Src& src) {
    int32_t h = 0;
    for (int32_t i = 0; i < g.key_num; i++) {
        const void* d;
        int32_t l;
        src.get(i, d, l);
        if (!d) continue;
        h = tag_hash(h, d, hash_len(col_type(t, g.keys[i]), d, l));
    }
    return (uint32_t)h;
}

// Returns the member's number, or -1 when no member takes the key. It is a binary search over the
// bounds for RANGE and LIST, and a hash modulo the count otherwise. The searches depend on the
// ascending order of the bounds.
int route(Table* t, const Group& g, const Src& src, MarkMode mode, bool sub) {
    int32_t n = __atomic_load_n(&g.num, __ATOMIC_ACQUIRE);
    if (g.type == 1) {
        if (n <= 0) return -1;
        // Finds the first bound greater than the key. With bounds 10, 20, 30 and key 20: mid 1 is
        // equal, so lo becomes 2; mid 2 is greater, so hi becomes 1, and member 2 is returned. Key
        // 30 ends with lo = 3, which is no member, hence -1.
        int32_t lo = 0, hi = n - 1;
        while (lo <= hi) {
            int32_t mid = (lo + hi) / 2;
            int r = cmp_key_bound(t, g, src, g.vals[mid], mode);
            if (r < 0)
                hi = mid - 1;
            else
                lo = mid + 1;  // equal: the bound is exclusive
        }
        return lo < n ? lo : -1;
    }
    if (g.type == 2) {
        if (n <= 0) return -1;
        int32_t d = n - 1;
        // The default is recognised by the marker in the first cell of the last value. It is kept
        // out of the search, since it has no value to compare: with four members and a default,
        // the search covers 0 to 2.
        bool has_default = g.vals[d] && g.vals[d]->num > 0 && g.vals[d]->cells[0].bound != 0;
        int32_t lo = 0, hi = has_default ? n - 2 : n - 1;
        if (has_default && n == 1) return 0;
        while (lo <= hi) {
            int32_t mid = (lo + hi) / 2;
            int r = cmp_key_bound(t, g, src, g.vals[mid], mode);
            if (r == 0) return mid;
            if (r < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        // A value that is not listed goes to the default member, or nowhere when the list has
        // none.
        return has_default ? d : -1;
    }
    if (!sub && n <= 0) return -1;
    if (!sub && g.key_num < 1) return 0;
    if (n <= 0) return 0;
    // The modulo is unsigned, so a hash with its top bit set still gives a number from 0 to n - 1:
    // a signed -1 counts as 4294967295, which gives 7 for n = 8.
    return (int)(hash_src(t, g, src) % (uint32_t)n);
}

// Interval tables: a row routed beyond the partitions DDL defined goes
// through the extension check with a key referring to its value.
int interval_check(Table* t, int p, Record* rec) {
    // p passes unchanged for a table without interval partitions and for numbers from 0 to
    // auto_parti_no. A -1, meaning above the last bound, goes to chk_ext_part like the higher
    // numbers.
    if (t->auto_parti_type == 0 || (p >= 0 && p <= t->auto_parti_no)) return p;
    if (t->parti.parti_key_num != 1) lm_raise(3, ERR_NO_SUPPORT);
    Key key{};
    key.num = 1;
    int32_t col = t->parti.parti_keys[0];
    key.cells[0].type_id = col_type(t, col);
    // The key borrows the record's cell without a copy, so it must not be released here and is
    // valid only as long as the record is.
    key.cells[0].val = &rec_cells(rec)[col];
    return chk_ext_part(t, p, &key);
}

Src rec_src(Record* rec, const int32_t* cols) { return {rec, nullptr, 0, cols}; }
Src key_src(Key* key, int32_t off) { return {nullptr, key, off, nullptr}; }

}  // namespace

// ---- loading ---------------------------------------------------------------------

void set_parti_key_vals(Table* t, const int32_t* cols, int32_t n, Key* key, const char* text) {
    // The arrays are fixed at 32 columns and n is cut to that; load_table_partis refuses a table
    // with more. A column number outside the table leaves its type null, and eval_bound then
    // stores the value without a cast.
    TType* types[32] = {};
    int32_t mods[32] = {};
    if (n > 32) n = 32;
    for (int32_t i = 0; i < n; i++) {
        if (cols[i] < 0 || cols[i] >= t->field_num) continue;
        types[i] = t->fields[cols[i]].type;
        mods[i] = t->fields[cols[i]].scale;
    }
    eval_bound(t->head.mem, key, n, types, mods, text);
}

// The types come from the columns of the indexed table, but the cast modifier is -1 where the
// table's form passes the column's scale. Without a table the values keep the types of their
// expressions. The values live in the index's memory.
void set_parti_key_vals(Index* ix, const int32_t* cols, int32_t n, Key* key, const char* text) {
    TType* types[32] = {};
    int32_t mods[32];
    if (n > 32) n = 32;
    for (int32_t i = 0; i < n; i++) {
        mods[i] = -1;
        Table* t = ix->table;
        if (t && cols[i] >= 0 && cols[i] < t->field_num) types[i] = t->fields[cols[i]].type;
    }
    eval_bound(ix->mem, key, n, types, mods, text);
}

namespace {

// A numbered catalog row outside the table's partitions, or a partition no
// row describes, fails the open (invariant 1).
void bad_catalog(Table* t, const char* what, int32_t no) {
    // The detail, such as the column and the bad number, goes to the trace only; the error that is
    // raised names just the table.
    char buf[64];
    snprintf(buf, sizeof buf, "%s %d", what, no);
    reg_sys_trace("PARTI_ERR", "table %s: bad %s", t->head.name ? t->head.name : "", buf);
    lm_raise(3, ERR_PARTI_LOAD, t->head.name ? t->head.name : "");
}

}  // namespace

// Expects the column definitions and the partition types, counts and key columns to be set
// already, because the bounds are cast to the types of those columns. What the table keeps is
// allocated in its own memory; the two arrays of seen flags are scratch in the current context.
void load_table_partis(Table* t) {
    PartiGroup& g = t->parti;
    MemCtx* mem = t->head.mem;
    int32_t db = t->head.db_id;
    // The count comes from the catalog and sizes the allocations below, so it is checked before
    // the first of them.
    if (g.parti_num < 1 || g.parti_num > 1024 * 1024) bad_catalog(t, "PARTI_NUM", g.parti_num);
    if (g.subparti_num < 1) g.subparti_num = 1;
    // A table without subpartitions counts as having one per partition, so the index p x
    // subparti_num + s is simply p.
    if (g.subparti_type == 0) g.subparti_num = 1;
    if (g.parti_key_num > 32 || g.subparti_key_num > 32) bad_catalog(t, "key count", g.parti_key_num);
    size_t np = (size_t)g.parti_num, ns = (size_t)g.subparti_num;
    // The product is formed in size_t and limited to 67108864. The largest array, with 8 bytes per
    // member, then takes 512 MiB, which still fits the uint32_t size passed to the allocator.
    if (np * ns > 64u * 1024 * 1024) bad_catalog(t, "SUBPARTI_NUM", g.subparti_num);
    t->gsto_nos = (uint32_t*)mc_alloc0(mem, (uint32_t)(sizeof(uint32_t) * np * ns));
    t->parti_rows = (int64_t*)mc_alloc0(mem, (uint32_t)(sizeof(int64_t) * np * ns));
    g.parti_names = (char**)mc_alloc0(mem, (uint32_t)(sizeof(char*) * np));
    // HASH members have no bounds, so parti_vals is not allocated for them and must not be read.
    if (g.parti_type != 3) g.parti_vals = (Key**)mc_alloc0(mem, (uint32_t)(sizeof(Key*) * np));
    // One bit per partition, rounded up to whole bytes: 9 partitions take 2 bytes.
    g.parti_online = (uint8_t*)mc_alloc0(mem, (uint32_t)((np + 7) / 8));
    uint8_t* seen = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)np);
    if (g.subparti_type != 0) {
        // Names and values are kept once per subpartition number and shared by all partitions;
        // only the store numbers differ from one partition to the next.
        g.subparti_names = (char**)mc_alloc0(mem, (uint32_t)(sizeof(char*) * ns));
        if (g.subparti_type != 3) g.subparti_vals = (Key**)mc_alloc0(mem, (uint32_t)(sizeof(Key*) * ns));
    }

    LMVar tv{};
    set_i4(&tv, t->head.obj_id);
    Table* sys_partis = get_sys_table(0, "SYS_PARTIS");
    if (!sys_partis) lm_raise(3, ERR_PARTI_LOAD, t->head.name ? t->head.name : "");
    {
        // The rows may come in any order, as each one is placed by its PARTI_NO. The block ends
        // the scan object's life before the stores are loaded and the second catalog table is
        // scanned.
        CScan scan(db, sys_partis, "TABLE_ID", &tv, false);
        if (scan.begin()) {
            while (scan.next()) {
                int32_t p = get_field_i4(&scan, "PARTI_NO");
                // A NULL number, one out of range and one met twice are all refused before p is
                // used as an index.
                if (cata_test_null(&scan, "PARTI_NO") || p < 0 || p >= g.parti_num || seen[p])
                    bad_catalog(t, "PARTI_NO", p);
                seen[p] = 1;
                if (!cata_test_null(&scan, "PARTI_NAME")) {
                    char* name = get_field_str(&scan, "PARTI_NAME");
                    g.parti_names[p] = name ? mc_strdup(mem, name) : nullptr;
                }
                if (g.parti_type != 3) {
                    g.parti_vals[p] = alloc_key(mem, g.parti_key_num);
                    char* text = cata_test_null(&scan, "PARTI_VAL") ? nullptr : get_field_str(&scan, "PARTI_VAL");
                    set_parti_key_vals(t, g.parti_keys, g.parti_key_num, g.parti_vals[p], text);
                }
                // Partition 10 is bit 2 of byte 1.
                if (get_field_bool(&scan, "ONLINE")) g.parti_online[p / 8] |= (uint8_t)(1u << (p % 8));
                if (g.subparti_type != 0) {
                    int32_t len = get_field_len(&scan, "GSTO_NOS");
                    // With subpartitions the column holds a packed array of 4-byte store numbers,
                    // one for each subpartition: 4 subpartitions need exactly 16 bytes. The length
                    // is checked first because the loop below reads all of them.
                    if (len != (int32_t)(ns * 4)) bad_catalog(t, "GSTO_NOS of partition", p);
                    const char* raw = get_field_bin(&scan, "GSTO_NOS");
                    for (size_t s = 0; s < ns; s++) {
                        uint32_t gs;
                        // memcpy makes no demand on the alignment of the column's bytes.
                        memcpy(&gs, raw + 4 * s, 4);
                        // The stores of one partition lie side by side: with 4 subpartitions,
                        // partition 2 and subpartition 3 use entry 2 x 4 + 3 = 11.
                        t->gsto_nos[(size_t)p * ns + s] = gs;
                    }
                } else {
                    t->gsto_nos[p] = (uint32_t)get_field_i4(&scan, "GSTO_NOS");
                }
            }
        }
    }
    // Duplicates were refused during the scan, so after this check each partition has exactly one
    // row.
    for (int32_t p = 0; p < g.parti_num; p++)
        if (!seen[p]) bad_catalog(t, "missing PARTI_NO", p);
    // Stores are loaded only once every partition row has passed its checks. An entry of 0 is
    // skipped.
    for (size_t i = 0; i < np * ns; i++)
        if (t->gsto_nos[i]) load_gstores(t->gsto_nos[i]);

    if (g.subparti_type == 0) return;
    Table* sys_sub = get_sys_table(0, "SYS_SUBPARTIS");
    if (!sys_sub) lm_raise(3, ERR_PARTI_LOAD, t->head.name ? t->head.name : "");
    uint8_t* sseen = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)ns);
    CScan scan(db, sys_sub, "TABLE_ID", &tv, false);
    if (scan.begin()) {
        while (scan.next()) {
            int32_t s = get_field_i4(&scan, "SUBPARTI_NO");
            if (cata_test_null(&scan, "SUBPARTI_NO") || s < 0 || s >= g.subparti_num || sseen[s])
                bad_catalog(t, "SUBPARTI_NO", s);
            sseen[s] = 1;
            if (!cata_test_null(&scan, "SUBPARTI_NAME")) {
                char* name = get_field_str(&scan, "SUBPARTI_NAME");
                g.subparti_names[s] = name ? mc_strdup(mem, name) : nullptr;
            }
            if (g.subparti_type != 3) {
                g.subparti_vals[s] = alloc_key(mem, g.subparti_key_num);
                char* text = cata_test_null(&scan, "SUBPARTI_VAL") ? nullptr : get_field_str(&scan, "SUBPARTI_VAL");
                set_parti_key_vals(t, g.subparti_keys, g.subparti_key_num, g.subparti_vals[s], text);
            }
        }
    }
    // RANGE and LIST need a value for every subpartition, because the search reads any of them.
    // HASH routes by the count alone, so a missing row is accepted there and leaves the name null.
    if (g.subparti_type != 3)
        for (int32_t s = 0; s < g.subparti_num; s++)
            if (!sseen[s]) bad_catalog(t, "missing SUBPARTI_NO", s);
}

// ---- routing -------------------------------------------------------------------------

int get_parti_no(Table* t, Record* rec) {
    // The cells of a record have no markers, so only the bound's marker counts. This is the one
    // routing call here that goes on to interval_check, so a row may reach the extension check.
    int p = route(t, parti_group(t->parti), rec_src(rec, t->parti.parti_keys), MARK_BOUND, false);
    return interval_check(t, p, rec);
}

// The number counts within a partition and is the same whichever partition the row is in; the
// store is found by combining it with the partition number.
int get_subparti_no(Table* t, Record* rec) {
    return route(t, subparti_group(t->parti), rec_src(rec, t->parti.subparti_keys), MARK_BOUND, true);
}

// A key above the last bound gives -1: a lookup by key does not go through the extension check.
int get_parti_no(Table* t, Key* key) {
    return route(t, parti_group(t->parti), key_src(key, 0), MARK_NONE, false);
}

int get_subparti_no(Table* t, Key* key) {
    return route(t, subparti_group(t->parti), key_src(key, 0), MARK_NONE, true);
}

// rec must be laid out like a row of the table, since the same column numbers pick its cells and
// the table's column types.
int get_parti_no(Index* ix, Record* rec) {
    return route(ix->table, parti_group(ix->parti), rec_src(rec, ix->parti.parti_keys), MARK_BOUND, false);
}

int get_subparti_no(Index* ix, Record* rec) {
    return route(ix->table, subparti_group(ix->parti), rec_src(rec, ix->parti.subparti_keys), MARK_BOUND, true);
}

// Index keys can be ends of a scan range, so their own markers take part: a lower marker sorts
// before every finite bound and leads to the first RANGE partition.
int get_parti_no(Index* ix, Key* key) {
    return route(ix->table, parti_group(ix->parti), key_src(key, 0), MARK_BOTH, false);
}

int get_subparti_no(Index* ix, Key* key) {
    return route(ix->table, subparti_group(ix->parti), key_src(key, 0), MARK_NONE, true);
}

// For a key that holds the partition columns first and the subpartition columns after them: with
// two partition columns, the subpartition key starts at cell 2. get_subparti_no reads from cell 0
// instead.
int get_subparti_no1(Index* ix, Key* key) {
    return route(ix->table, subparti_group(ix->parti), key_src(key, ix->parti.parti_key_num), MARK_NONE, true);
}

// ---- pruning ---------------------------------------------------------------------------

namespace {

// A null key or one without cells stands for an open end of a range.
bool has_cells(Key* k) { return k && k->num > 0; }

// A HASH group places a row by its key's bytes (CHAR padding cut), which
// agree with the columns' equality only for types whose equal values have
// equal bytes: text compares by its collation (letter case, in the default
// one), zoned times by their instant and doubles take -0 for 0. The
// placement of stored rows stays as it is; an equal key of another type is
// not routed, it is looked for in every member.
bool hash_by_bytes(Table* t, const Group& g) {
    // RANGE and LIST place rows with the column's compare function, so equality and placement
    // agree for every type.
    if (g.type == 1 || g.type == 2) return true;
    for (int32_t i = 0; i < g.key_num; i++) {
        switch (col_type(t, g.keys[i])) {
        case TYPE_BOOL: case TYPE_I1: case TYPE_I2: case TYPE_I4: case TYPE_I8:
        case TYPE_DATE: case TYPE_TIME: case TYPE_DATETIME: break;
        default: return false;
        }
    }
    return true;
}

// Marker-aware comparison of a range key with a bound: the key's marker
// first, then the bound's, then the values (negated for a descending cell).
int cmp_range_bound(Table* t, const Group& g, Key* a, Key* b) {
    // Unlike cmp_key_bound, this lets the key's marker decide alone, even against a bound with the
    // same marker. Callers may rely only on the sign of the result.
    for (int32_t i = 0; i < g.key_num; i++) {
        KeyCell* ac = i < a->num ? &a->cells[i] : nullptr;
        KeyCell* bc = b && i < b->num ? &b->cells[i] : nullptr;
        // A range key may cover just the leading columns. If those are equal the result is 0, so
        // (5) equals the bound (5, 7).
        if (!ac) return 0;
        if (ac->bound) return ac->bound;
        if (bc && bc->bound) return -bc->bound;
        const void *ad = nullptr, *bd = nullptr;
        int32_t al = 0, bl = 0;
        if (ac->val && !var_is_null(ac->val)) ad = var_data(ac->val), al = (int32_t)ac->val->len;
        if (bc && bc->val && !var_is_null(bc->val)) bd = var_data(bc->val), bl = (int32_t)bc->val->len;
        int r = cmp_values(col_cmp(t, g.keys[i]), ad, al, bd, bl);
        if (ac->type_id & 0x8000) r = -r;
        if (r) return r < 0 ? -1 : 1;
    }
    return 0;
}

// Tells whether member no must be scanned for the count ranges low[i] to high[i]. False prunes the
// member, so cases that cannot be decided, such as a LIST default or a HASH range that is no
// equality, answer true.
bool cond(Table* t, const Group& g, Key** low, Key** high, int count, int no) {
    if (no < 0 || no >= g.num) return false;
    if (g.type == 2) {
        Key* v = g.vals[no];
        // The default member holds whatever the others do not list, so its value cannot rule it
        // out.
        if (!v || (v->num > 0 && v->cells[0].bound)) return true;
        for (int i = 0; i < count; i++) {
            // Both ends count as inclusive: for the value 5 and the range 3 to 5, the low end is
            // not above 5 and the high end reaches it, so the member stays.
            if (has_cells(low[i]) && cmp_range_bound(t, g, low[i], v) > 0) continue;
            if (!has_cells(high[i])) return true;
            if (cmp_range_bound(t, g, high[i], v) >= 0) return true;
        }
        return false;
    }
    if (g.type == 1) {
        Key* u = g.vals[no];
        // The bound before this one is the member's inclusive lower limit, its own bound the
        // exclusive upper one. Member 0 has no lower limit.
        Key* l = no > 0 ? g.vals[no - 1] : nullptr;
        for (int i = 0; i < count; i++) {
            if (!has_cells(low[i])) continue;
            int r = cmp_range_bound(t, g, low[i], u);
            // For a member from 10 up to 20, a range starting at 20 lies beyond it, while one
            // ending at 10 still touches it.
            if (r >= 0) continue;
            if (no == 0 || !has_cells(high[i])) return true;
            if (cmp_range_bound(t, g, high[i], l) >= 0) return true;
        }
        return false;
    }
    if (g.type == 3) {
        if (count < 1) return false;
        // The hash needs a value for each key column and types whose equal values have equal
        // bytes; otherwise the member stays in the scan.
        if (!low[0] || g.key_num != low[0]->num || !hash_by_bytes(t, g)) return true;
        for (int i = 0; i < count; i++) {
            uint32_t h = 0;
            if (has_cells(low[i])) {
                Key* lo = low[i];
                Key* hi = high[i];
                if (!hi || hi->num != lo->num) return true;
                for (int32_t c = 0; c < lo->num; c++)
                    if (lo->cells[c].bound || hi->cells[c].bound) return true;
                // Only a range whose two ends are equal has one hash value; 5 to 6 could lie in
                // any member.
                if (cmp_range_bound(t, g, lo, hi) != 0) return true;
                h = hash_src(t, g, key_src(lo, 0));
            }
            // A hash of 13 over 4 members keeps member 1 and rules out the others for this range.
            if ((uint32_t)no == h % (uint32_t)g.num) return true;
        }
        return false;
    }
    return true;
}

// False without a list and for a member without a name. cata_case_sensitive decides whether letter
// case counts.
bool name_in(const char* name, PartiClip* clip) {
    if (!clip->names) return false;
    if (!name) return false;
    for (List* l = clip->names; l; l = l->next) {
        const char* n = (const char*)l->datum.ptr;
        if (!n) continue;
        if (cata_case_sensitive ? strcmp(n, name) == 0 : strcasecmp(n, name) == 0) return true;
    }
    return false;
}

}  // namespace

bool test_parti_cond(Table* t, Key** low, Key** high, int count, int no) {
    return cond(t, parti_group(t->parti), low, high, count, no);
}

bool test_subparti_cond(Table* t, Key** low, Key** high, int count, int no) {
    // Without a second level there is nothing to prune, and the group's arrays are not looked at.
    if (t->parti.subparti_type == 0) return true;
    return cond(t, subparti_group(t->parti), low, high, count, no);
}

bool test_parti_name(Table* t, int no, PartiClip* clip) {
    // A clip of kind 0 names partitions and one of kind 1 subpartitions; each test lets clips of
    // the other kind pass.
    if (!clip || clip->kind != 0) return true;
    const char* name = t->parti.parti_names && no >= 0 && no < t->parti.parti_num ? t->parti.parti_names[no] : nullptr;
    return name_in(name, clip);
}

bool test_subparti_name(Table* t, int no, PartiClip* clip) {
    if (!clip || clip->kind != 1) return true;
    const char* name =
        t->parti.subparti_names && no >= 0 && no < t->parti.subparti_num ? t->parti.subparti_names[no] : nullptr;
    return name_in(name, clip);
}

// ---- clipping ---------------------------------------------------------------------------

namespace {

// Both ends are included, and bits are only added, so the ranges of several calls unite. From 6 to
// 9 sets the top two bits of byte 0 and the low two of byte 1.
void set_bits(uint8_t* map, int a, int b) {
    for (int p = a; p <= b; p++) map[p / 8] |= (uint8_t)(1u << (p % 8));
}

// Range marking (RANGE and LIST tables, RANGE indexes) routes both ends;
// equality marking (the rest) sets the one partition of an equality range
// and every partition otherwise.
void clip(Table* t, const Group& g, MarkMode mode, bool sub, bool by_range, Key** low, Key** high, int count,
          uint8_t* map) {
    int32_t n = __atomic_load_n(&g.num, __ATOMIC_ACQUIRE);
    if (n <= 0) return;
    bool by_bytes = hash_by_bytes(t, g);
    for (int i = 0; i < count; i++) {
        if (by_range) {
            int a = has_cells(low[i]) ? route(t, g, key_src(low[i], 0), mode, sub) : 0;
            int b = has_cells(high[i]) ? route(t, g, key_src(high[i], 0), mode, sub) : n - 1;
            // -1 means no member was found, and the range is widened on that side. With RANGE
            // bounds 10, 20, 30 a high end of 40 marks up to member 2, and a low end of 40 starts
            // at member 0, which marks too much but misses nothing.
            if (b < 0) b = n - 1;
            if (a < 0) a = 0;
            if (a <= b) set_bits(map, a, b);
            continue;
        }
        Key* lo = low[i];
        Key* hi = high[i];
        // An equality needs both ends present with the same number of cells and no marker in any
        // of them; only then are the values compared.
        bool eq = has_cells(lo) && hi && hi->num == lo->num && !lo->cells[0].bound && !hi->cells[0].bound;
        for (int32_t c = 1; eq && c < lo->num; c++) eq = !lo->cells[c].bound && !hi->cells[c].bound;
        if (eq) eq = by_bytes && cmp_range_bound(t, g, lo, hi) == 0;
        int p = eq ? route(t, g, key_src(lo, 0), mode, sub) : -1;
        // An equality that no member takes marks all of them, just like a range that is not an
        // equality.
        if (p >= 0)
            set_bits(map, p, p);
        else
            set_bits(map, 0, n - 1);
    }
}

}  // namespace

// RANGE and LIST go by the members of the two ends, HASH by equality. Markers in the keys read as
// NULL here.
void clip_partitions(Table* t, Key** low, Key** high, int count, uint8_t* map) {
    int type = t->parti.parti_type;
    clip(t, parti_group(t->parti), MARK_NONE, false, type == 1 || type == 2, low, high, count, map);
}

void clip_subpartitions(Table* t, Key** low, Key** high, int count, uint8_t* map) {
    int type = t->parti.subparti_type;
    clip(t, subparti_group(t->parti), MARK_NONE, true, type == 1 || type == 2, low, high, count, map);
}

// Only RANGE goes by the two ends here; a LIST index, unlike a LIST table, is marked by equality.
// Markers count: a high end with marker 1 is above every finite bound, routes to -1 and so reaches
// the last partition.
void clip_partitions(Index* ix, Key** low, Key** high, int count, uint8_t* map) {
    clip(ix->table, parti_group(ix->parti), MARK_BOTH, false, ix->parti.parti_type == 1, low, high, count, map);
}

void clip_subpartitions(Index* ix, Key** low, Key** high, int count, uint8_t* map) {
    clip(ix->table, subparti_group(ix->parti), MARK_NONE, true, ix->parti.subparti_type == 1, low, high, count, map);
}

// Tells whether an equal key may be routed to a single member. False for a HASH group with, say, a
// text column: equal texts may differ in their bytes, so every member has to be looked at.
bool parti_found_by_key(Index* ix, bool sub) {
    return hash_by_bytes(ix->table, sub ? subparti_group(ix->parti) : parti_group(ix->parti));
}
