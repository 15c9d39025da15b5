// Partition clauses of CREATE TABLE and CREATE INDEX (see ddl_parti.h).
//
// A new partitioned table gets, in one statement: one SYS_PARTIS row per
// partition in bound order (PARTI_NO 0 ..), one SYS_SUBPARTIS row per
// sub-partition, and one store per (partition, sub-partition) slot. Every
// store is registered with the DDL frame and the statement's undo as soon as
// it exists, so a statement that fails later (a duplicate bound, a full
// disk, a key index over duplicates) leaves no store behind, and recovery
// drops them after a crash before the commit.
//
// The bound keys built here only order and compare the partitions of the
// statement; the table loader evaluates the same value texts again
// (catalog/partition.cpp), so what is sorted here is what routes later.
#include "sql/ddl_parti.h"

#include <cstdio>
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/ident.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "cluster/clu_config.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/node_print.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "storage/store.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// The two duplicate-value and two duplicate-name codes are passed down as dup_err, so partitions
// and sub-partitions share the same naming and sorting code but report different errors.
enum {
    ERR_PARTI_NOT_CONST = 396,   // 分区条件表达式必须是常数表达式
    ERR_PARTI_VAL_COUNT = 398,   // 分区条件值的个数与分区条件字段不匹配
    ERR_PARTI_DUP_VAL = 445,     // 分区条件值出现重复
    ERR_SUBPARTI_DUP_VAL = 446,  // 子分区条件值出现重复
    ERR_SUBPARTI_DUP_NAME = 462, // 子分区名%s出现重复
    ERR_PARTI_DUP_NAME = 463,    // 分区名%s出现重复
    ERR_PARTI_KEY = 464,         // 分区键%s错误(不存在或不可比较或不可Hash化)
    ERR_PARTI_TYPE = 465,        // 分区条件表达式与分区键的数据类型不兼容
};

// A null name matches nothing, not even another null. Column lookup and the duplicate-name check
// both go through here, so both follow the same g_cata_caps setting.
bool same_name(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

Key* alloc_key(MemCtx* mem, int32_t n) {
    // Key already holds one cell, so only n - 1 more are added: three key columns need sizeof(Key)
    // plus two cells, while 0 or 1 needs just sizeof(Key). The memory is zeroed, so num and each
    // bound start at 0.
    size_t sz = sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 1 ? n - 1 : 0);
    return (Key*)mc_alloc0(mem, (uint32_t)sz);
}

// The constant expression of one bound value: a literal, or a cast of one.
Expr* const_value(Node* raw) {
    if (!raw) lm_raise(3, ERR_PARTI_NOT_CONST);
    Node* lit = raw;
    // Just one cast level is looked through. A cast whose argument is itself a cast is not a
    // T_ConstNode and raises 396.
    if (nodeTag(raw) == T_TypeCastNode) lit = ((TypeCastNode*)raw)->arg;
    if (!lit || nodeTag(lit) != T_ConstNode) lm_raise(3, ERR_PARTI_NOT_CONST);
    // The parser functions want a query to work in; an empty one is enough because a literal or a
    // cast of one refers to no tables.
    Query* ctx = (Query*)mc_alloc0(curr_mem(), sizeof(Query));
    ctx->tag = T_Query;
    Expr* e = raw == lit ? parse_const(ctx, raw) : parse_expr(ctx, raw);
    if (!e) lm_raise(3, ERR_PARTI_NOT_CONST);
    return e;
}

void check_values(PartiProp* p, const PartiKeyCols& kc) {
    for (List* l = p->items; l; l = l->next) {
        auto* item = (PartiItem*)l->datum.ptr;
        // An item without values is the open partition (MAXVALUES or OTHERVALUES) and has nothing
        // to check.
        if (!item->values) continue;
        // This must precede the loop below, which uses the value's position as an index into
        // kc.types. With two key columns, a list of one or three values stops here with 398.
        if (length(item->values) != kc.n) lm_raise(3, ERR_PARTI_VAL_COUNT);
        int32_t i = 0;
        for (List* v = item->values; v; v = v->next, i++) {
            Expr* e = const_value((Node*)v->datum.ptr);
            if (e->type && !can_convert(e->type, kc.types[i])) lm_raise(3, ERR_PARTI_TYPE);
        }
    }
}

// Bound order: a marker decides against a value (the maximum above every
// value); two values compare by their type; the first difference decides.
int cmp_bounds(const Key* a, const Key* b, const PartiKeyCols& kc) {
    for (int32_t i = 0; i < kc.n; i++) {
        const KeyCell* x = i < a->num ? &a->cells[i] : nullptr;
        const KeyCell* y = i < b->num ? &b->cells[i] : nullptr;
        // A key that runs out of cells counts as equal from there on. Two open partitions, each
        // with one marker cell, tie on the first column and end here with 0 when there are more
        // columns.
        if (!x || !y) return 0;
        if (x->bound || y->bound) {
            // Ordinary values have bound 0 and the open partition has 1, so the marker wins before
            // any value is looked at. Equal markers leave the decision to the next column.
            if (x->bound != y->bound) return x->bound < y->bound ? -1 : 1;
            continue;
        }
        // NULL sorts after every other value but still below the marker, and two NULLs are equal,
        // so they count as duplicate bounds.
        bool xn = !x->val || var_is_null(x->val), yn = !y->val || var_is_null(y->val);
        int r;
        if (xn || yn)
            r = xn == yn ? 0 : (xn ? 1 : -1);
        else {
            // Without a comparison function, the shorter value comes first and equal lengths are
            // compared byte by byte. Both check_parti_keys variants refuse such types, so keys
            // resolved through them use cmp.
            CmpFunc cmp = kc.types[i] ? kc.types[i]->cmp : nullptr;
            int32_t xl = (int32_t)x->val->len, yl = (int32_t)y->val->len;
            r = cmp ? cmp(var_data(x->val), xl, var_data(y->val), yl)
                    : (xl == yl ? memcmp(var_data(x->val), var_data(y->val), (size_t)xl) : (xl < yl ? -1 : 1));
        }
        if (r) return r < 0 ? -1 : 1;
    }
    return 0;
}

// The partition sort: a quicksort whose pivot walks the middle, the three
// quarter and the quarter point of successive ranges.
void quick_sort(PartiKeyInfo* a, int32_t first, int32_t last, int32_t& rot, const PartiKeyCols& kc) {
    while (first < last) {
        // The product is taken in 64 bits so that a wide range cannot overflow. With rot 2 and the
        // range 0 to 7, the pivot is at 0 + 14 / 4 = 3. rot is passed by reference, so its 2, 3, 1
        // cycle continues through the recursive calls.
        int32_t at = first + (int32_t)(((int64_t)rot * (last - first)) / 4);
        rot = rot == 2 ? 3 : rot == 3 ? 1 : 2;
        // The pivot is copied because the swaps below may move the element at this position.
        PartiKeyInfo pivot = a[at];
        int32_t i = first, j = last;
        // The inner scans have no range check of their own. They stop at elements equal to the
        // pivot, and each swap moves both indexes inward, so runs of equal keys still make
        // progress.
        while (i <= j) {
            while (cmp_bounds(a[i].key, pivot.key, kc) < 0) i++;
            while (cmp_bounds(a[j].key, pivot.key, kc) > 0) j--;
            if (i <= j) {
                PartiKeyInfo t = a[i];
                a[i] = a[j];
                a[j] = t;
                i++;
                j--;
            }
        }
        // Recursing into the shorter side and looping on the longer one keeps the recursion depth
        // logarithmic even when the pivots are bad.
        if (j - first < last - i) {
            quick_sort(a, first, j, rot, kc);
            first = i;
        } else {
            quick_sort(a, i, last, rot, kc);
            last = j;
        }
    }
}

// Both halves go through uint32_t so that a negative id cannot spread its sign into the database
// half. Database 1 and id 5 give 0x100000005.
uint64_t owner_key(int32_t db, int32_t id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)id; }

uint32_t new_store(uint64_t key, int32_t copy_num, int32_t encry, int32_t zone) {
    uint32_t g = create_gstore(key, copy_num, STYPE_ROWS, encry, zone < 0 ? 0 : zone);
    if (!g) lm_raise(3, ERR_DISK_SPACE);
    // Registration follows creation directly, with nothing in between that could raise and leave
    // the store unknown to the undo.
    reg_new_ddl_gstore(g, key);
    return g;
}

}  // namespace

int32_t slot_zone(int32_t zone, int32_t parti_no, int32_t sub_no, int32_t sub_count) {
    if (zone >= 0) return zone;
    // Spread over the zones, which are numbered from 16; without zones
    // (none counted) the store goes where an unzoned one goes.
    if (sto_zones_num <= 0) return 0;
    if (sub_count < 1) sub_count = 1;
    // Slots are numbered partition by partition and dealt out in turn. With 4 zones and 3
    // sub-partitions, partition 2, sub-partition 1 is slot 7, and 7 % 4 + 16 gives zone 19. The
    // product is 64-bit to avoid overflow.
    return (int32_t)(((int64_t)sub_count * parti_no + sub_no) % sto_zones_num) + 16;
}

char* form_parti_key_str(List* names) {
    size_t sum = 0;
    // Room is reserved for three times the name's length, plus quotes and a comma, since quoting
    // can lengthen a name. The write position is then found again with strlen after each std_name.
    for (List* l = names; l; l = l->next) sum += 3 * strlen((const char*)l->datum.ptr) + 3 + 1;
    char* out = (char*)mc_alloc0(curr_mem(), (uint32_t)(sum + 8));
    char* at = out;
    for (List* l = names; l; l = l->next) {
        if (at != out) *at++ = ',';
        std_name((const char*)l->datum.ptr, at);
        at += strlen(at);
    }
    return out;
}

// Works in two passes: the first prints every value and adds up the lengths, the second copies the
// texts into one buffer of that size. The zeroed buffer supplies the terminator.
char* parti_key2str(List* values) {
    int32_t n = length(values);
    char** texts = (char**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(char*) * (size_t)(n > 0 ? n : 1)));
    size_t sum = 0;
    int32_t i = 0;
    for (List* l = values; l; l = l->next, i++) {
        texts[i] = strof((Node*)l->datum.ptr);
        sum += (texts[i] ? strlen(texts[i]) : 0) + 3;
    }
    char* out = (char*)mc_alloc0(curr_mem(), (uint32_t)(sum + 8));
    char* at = out;
    for (i = 0; i < n; i++) {
        // The comma depends on the index, not on what has been written, so a value that prints as
        // nothing still keeps its place in the list.
        if (i) *at++ = ',';
        size_t len = texts[i] ? strlen(texts[i]) : 0;
        if (len) memcpy(at, texts[i], len);
        at += len;
    }
    return out;
}

Key* parse_parti_key(const PartiKeyCols& kc, List* values) {
    MemCtx* mem = curr_mem();
    Key* k = alloc_key(mem, kc.n > 0 ? kc.n : 1);
    if (!values) {
        // cmp_bounds finds a key of count 0 equal to everything. sorted_partitions therefore
        // builds its open bound itself, with count 1.
        k->num = 0;
        k->cells[0].bound = 1;
        return k;
    }
    int32_t i = 0;
    for (List* l = values; l && i < kc.n; l = l->next, i++) {
        Expr* e = const_value((Node*)l->datum.ptr);
        if (e->type && !can_convert(e->type, kc.types[i])) lm_raise(3, ERR_PARTI_TYPE);
        // Values are brought to the key column's type and modifier before they are evaluated,
        // because cmp_bounds hands the raw data of both sides to that type's cmp.
        Expr* c = cast_expr(e, kc.types[i], kc.mods[i]);
        Thd* t = curr_thd();
        if (!c || (t && t->err_level >= 3)) lm_raise0();
        Eval* ev = plan_catalog_expr(mem, c);
        KeyCell& cell = k->cells[i];
        cell.type_id = kc.types[i] ? kc.types[i]->type_id : 0;
        cell.bound = 0;
        cell.val = (LMVar*)mc_alloc0(mem, sizeof(LMVar));
        LMVar v{};
        compute_expr(ev, &v, nullptr);
        // The result is copied into the key's memory context before the local variable is
        // released, so the key does not depend on the evaluation's storage.
        if (!var_is_null(&v)) CopyVar(mem, cell.val, &v);
        ReleaseVar(&v);
    }
    // The count is the number of values converted. Values beyond the key columns are ignored here;
    // check_values is what rejects a wrong count.
    k->num = i;
    return k;
}

void check_parti_keys(int32_t db, List* defs, PartiProp* p, PartiKeyCols& kc) {
    kc.n = 0;
    for (List* l = p->keys; l; l = l->next) {
        const char* name = (const char*)l->datum.ptr;
        ColumnDef* col = nullptr;
        int32_t no = 0;
        // The step expression still runs after a match, so no ends one past the column found: a
        // match at index 2 leaves 3. That is why no - 1 is stored below.
        for (List* c = defs; c && !col; c = c->next, no++)
            if (same_name(((ColumnDef*)c->datum.ptr)->name, name)) col = (ColumnDef*)c->datum.ptr;
        // The limit of 32 is the size of the arrays in PartiKeyCols and must change together with
        // them.
        if (!col || kc.n >= 32) lm_raise(3, ERR_PARTI_KEY, name);
        int32_t len = -1;
        TType* type = parse_typenam(db, col->type, &len);
        if (!type || !type->cmp) lm_raise(3, ERR_PARTI_KEY, name);
        kc.types[kc.n] = type;
        kc.mods[kc.n] = len;
        kc.cols[kc.n] = no - 1;
        kc.n++;
    }
    // Runs last because it needs the complete key count and types.
    check_values(p, kc);
}

void check_parti_keys(Table* t, PartiProp* p, PartiKeyCols& kc) {
    kc.n = 0;
    for (List* l = p->keys; l; l = l->next) {
        const char* name = (const char*)l->datum.ptr;
        int32_t found = -1;
        // Deleted and hidden fields are skipped, so a key cannot resolve to them, but they still
        // count in the field numbers stored in kc.cols.
        for (int32_t i = 0; i < t->field_num && found < 0; i++)
            if (!t->fields[i].deleted && !t->fields[i].hidden && same_name(t->fields[i].name, name)) found = i;
        if (found < 0 || kc.n >= 32 || !t->fields[found].type || !t->fields[found].type->cmp)
            lm_raise(3, ERR_PARTI_KEY, name);
        kc.types[kc.n] = t->fields[found].type;
        kc.mods[kc.n] = t->fields[found].scale;
        kc.cols[kc.n] = found;
        kc.n++;
    }
    check_values(p, kc);
}

char** name_partitions(PartiProp* p, const char* prefix, int32_t dup_err) {
    int32_t n = p->method == 3 ? p->count : length(p->items);
    if (n < 1) n = 1;
    char** names = (char**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(char*) * (size_t)n));
    char buf[160];
    int32_t i = 0, unnamed = 0;
    if (p->method == 3) {
        if (p->hash_names) {
            for (List* l = p->hash_names; l && i < n; l = l->next) names[i++] = (char*)l->datum.ptr;
        } else {
            for (; i < p->count; i++) {
                snprintf(buf, sizeof buf, "%s%d", prefix, i + 1);
                names[i] = mc_strdup(curr_mem(), buf);
            }
        }
    } else {
        for (List* l = p->items; l; l = l->next, i++) {
            auto* item = (PartiItem*)l->datum.ptr;
            if (item->name) {
                names[i] = item->name;
            } else {
                // The counter advances for unnamed items alone: A, unnamed, B, unnamed become A,
                // PART1, B, PART2.
                snprintf(buf, sizeof buf, "%s%d", prefix, ++unnamed);
                names[i] = mc_strdup(curr_mem(), buf);
            }
        }
    }
    // Generated names are compared too, so a partition explicitly called PART1 collides with the
    // first unnamed one and raises dup_err.
    for (int32_t a = 0; a < i; a++)
        for (int32_t b = a + 1; b < i; b++)
            if (same_name(names[a], names[b])) lm_raise(3, dup_err, names[a]);
    return names;
}

PartiKeyInfo* sorted_partitions(PartiProp* p, char** names, const PartiKeyCols& kc, int32_t dup_err) {
    int32_t n = length(p->items);
    auto* d = (PartiKeyInfo*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(PartiKeyInfo) * (size_t)(n > 0 ? n : 1)));
    int32_t i = 0, open = 0;
    for (List* l = p->items; l; l = l->next, i++) {
        auto* item = (PartiItem*)l->datum.ptr;
        // Names are attached while the items are still in definition order; after the sort, the
        // index no longer matches the names array.
        d[i].name = names[i];
        if (item->values) {
            d[i].text = parti_key2str(item->values);
            d[i].key = parse_parti_key(kc, item->values);
        } else {
            d[i].text = (char*)(p->method == 1 ? "MAXVALUES" : "OTHERVALUES");
            d[i].key = alloc_key(curr_mem(), 1);
            d[i].key->num = 1;
            d[i].key->cells[0].bound = 1;
            open++;
        }
    }
    // A second open partition is refused by count, before any sorting.
    if (open > 1) lm_raise(3, dup_err);
    int32_t rot = 2;
    if (n > 1) quick_sort(d, 0, n - 1, rot, kc);
    // After sorting, equal bounds are neighbours, so comparing adjacent pairs finds every
    // duplicate.
    for (i = 1; i < n; i++)
        if (cmp_bounds(d[i - 1].key, d[i].key, kc) == 0) lm_raise(3, dup_err);
    return d;
}

void process_partition(int32_t db, int32_t id, PartiProp* parti, PartiProp* sub, List* defs, int32_t copy_num,
                       int32_t encry, int32_t zone, uint32_t** stores) {
    uint64_t key = owner_key(db, id);
    // 1, 2. Names.
    char** names = name_partitions(parti, "PART", ERR_PARTI_DUP_NAME);
    char** sub_names = sub ? name_partitions(sub, "SUBPART", ERR_SUBPARTI_DUP_NAME) : nullptr;
    int32_t np = parti->method == 3 ? parti->count : length(parti->items);
    int32_t ns = sub ? (sub->method == 3 ? sub->count : length(sub->items)) : 1;
    if (ns < 1) ns = 1;
    uint32_t* slots = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)np * (size_t)ns));
    // The caller's pointer is set before the slots are filled; the store numbers appear in it as
    // write runs for each partition.
    if (stores) *stores = slots;

    Table* sys = get_sys_table(0, "SYS_PARTIS");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_PARTIS");
    auto write = [&](int32_t p, const char* name, const char* text) {
        Record* r = new_record(sys);
        set_field_i4(r, sys, "DB_ID", db);
        set_field_i4(r, sys, "TABLE_ID", id);
        set_field_i4(r, sys, "PARTI_NO", p);
        set_field_str(r, sys, "PARTI_NAME", name);
        set_field_str(r, sys, "PARTI_VAL", text);
        // The stores are created before the row is written because the row records their numbers.
        // With 3 sub-partitions, partition 2 owns slots 6 to 8, stored together as 12 bytes in
        // GSTO_NOS; without sub-partitions, the field holds the single number.
        for (int32_t s = 0; s < ns; s++) slots[p * ns + s] = new_store(key, copy_num, encry, slot_zone(zone, p, s, ns));
        if (sub)
            set_field_data(r, sys, "GSTO_NOS", &slots[p * ns], 4 * ns);
        else
            set_field_i4(r, sys, "GSTO_NOS", (int32_t)slots[p]);
        set_field_bool(r, sys, "ONLINE", true);
        insert_cata_row(sys, r);
    };

    char buf[16];
    if (parti->method == 3) {
        // 3. HASH partitions.
        for (int32_t p = 0; p < np; p++) {
            snprintf(buf, sizeof buf, "%d", p);
            write(p, names[p], buf);
        }
    } else {
        // 4-7. RANGE and LIST partitions in bound order.
        PartiKeyCols kc;
        check_parti_keys(db, defs, parti, kc);
        // Sorting finishes before the first write, so a bad or repeated partition bound raises
        // before any store has been created.
        PartiKeyInfo* d = sorted_partitions(parti, names, kc, ERR_PARTI_DUP_VAL);
        // PARTI_NO follows bound order, not the order written. Ranges given as P1 up to 200 and P2
        // up to 100 become P2 with number 0 and P1 with number 1.
        for (int32_t p = 0; p < np; p++) write(p, d[p].name, d[p].text);
    }
    if (!sub) return;

    // 8. Sub-partitions: their rows; their stores are the slots above.
    Table* ssys = get_sys_table(0, "SYS_SUBPARTIS");
    if (!ssys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_SUBPARTIS");
    // The row has no partition number: one set of sub-partition rows serves all partitions, and
    // SUBPARTI_NO is the position within each partition's GSTO_NOS.
    auto write_sub = [&](int32_t s, const char* name, const char* text) {
        Record* r = new_record(ssys);
        set_field_i4(r, ssys, "DB_ID", db);
        set_field_i4(r, ssys, "TABLE_ID", id);
        set_field_i4(r, ssys, "SUBPARTI_NO", s);
        set_field_str(r, ssys, "SUBPARTI_NAME", name);
        set_field_str(r, ssys, "SUBPARTI_VAL", text);
        insert_cata_row(ssys, r);
    };
    if (sub->method == 3) {
        for (int32_t s = 0; s < ns; s++) {
            snprintf(buf, sizeof buf, "%d", s);
            write_sub(s, sub_names[s], buf);
        }
        return;
    }
    PartiKeyCols kc;
    // By now the stores and SYS_PARTIS rows exist, so an error in the sub-partition keys or bounds
    // relies on the statement's undo to remove them.
    check_parti_keys(db, defs, sub, kc);
    PartiKeyInfo* d = sorted_partitions(sub, sub_names, kc, ERR_SUBPARTI_DUP_VAL);
    for (int32_t s = 0; s < ns; s++) write_sub(s, d[s].name, d[s].text);
}
