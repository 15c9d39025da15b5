// Automatic interval partitions: a row of a RANGE table with an interval
// (YEAR, MONTH, DAY or HOUR times a span) whose key lies beyond the last
// bound, or in a gap before an automatic partition, gets a partition on the
// interval grid, written to the catalog in an autonomous transaction and
// then applied to the cached descriptor and told to every other node that
// holds the table open (DDL notice 73), which applies it to its own.
//
// Lock: the partition-extension lock of the table (0xC...) is held in S by
// every writer while it routes; an extension holds it in X across the
// catalog transaction and the apply. A writer that waited for X checks the
// partition count first, so a partition another writer created is reused,
// never created twice. The notice goes before X is let go, so this holds
// across the nodes of a cluster too.
//
// Invariants:
//  1. The new arrays are complete before they are published; parti_num is
//     stored last with release ordering (routing reads it first).
//  2. A failed catalog transaction is rolled back and leaves the descriptor
//     as it was.
#include "catalog/partition.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_funcs.h"
#include "types/datetime/dtfmt.h"
#include "types/core/ttype.h"
#include "types/datetime/dt_types.h"

namespace {

enum { ERR_ROW_PARTI = 1142 };  // 查找记录所在分区失败
enum { NOTICE_EXT_PARTI = 73 };  // the DDL notice of an extension
enum { AUTO_YEAR = 1, AUTO_MONTH = 2, AUTO_DAY = 3, AUTO_HOUR = 4 };

uint64_t ext_lock_id(Table* t) {
    return 0xC000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
}

Field* key_field(Table* t) { return &t->fields[t->parti.parti_keys[0]]; }

// v + I, the table's interval, by the addition of (key type, interval
// type) of the date-time types: months for YEAR and MONTH, days for DAY,
// microseconds for HOUR (DATETIME only).
void add_interval(Table* t, LMVar* v, LMVar* out) {
    TypeID kt = key_field(t)->type->type_id;
    int64_t span = t->auto_parti_span;
    if (span < 1 || (kt != TYPE_DATE && kt != TYPE_DATETIME)) lm_raise(3, ERR_NO_SUPPORT);
    LMVar args[2];
    args[0] = *v;
    args[1] = LMVar{};
    TypeID types[2] = {kt, TYPE_NONE};
    void (*fn)(SysFuncArgs*, LMVar*) = nullptr;
    switch (t->auto_parti_type) {
    case AUTO_YEAR:
    case AUTO_MONTH:
        types[1] = TYPE_TL_Y2M;
        set_i4(&args[1], (int32_t)(t->auto_parti_type == AUTO_YEAR ? span * 12 : span));
        fn = kt == TYPE_DATE ? date_fn::date_add_tl2 : dt_fn::datetime_add_tl2;
        break;
    case AUTO_DAY:
        types[1] = TYPE_TL_D;
        set_i4(&args[1], (int32_t)span);
        fn = kt == TYPE_DATE ? date_fn::date_add_tld : dt_fn::datetime_add_tld;
        break;
    case AUTO_HOUR:
        types[1] = TYPE_TL_D2S;
        set_i8(&args[1], span * 3600000000LL);
        if (kt == TYPE_DATETIME) fn = dt_fn::datetime_add_tlds;
        break;
    }
    if (!fn) lm_raise(3, ERR_NO_SUPPORT);
    SysFuncArgs a{2, types, args};
    *out = LMVar{};
    fn(&a, out);
}

int cmp_vals(Table* t, LMVar* a, LMVar* b) {
    CmpFunc cmp = key_field(t)->type->cmp;
    return cmp(var_is_null(a) ? nullptr : var_data(a), (int)a->len, var_is_null(b) ? nullptr : var_data(b), (int)b->len);
}

LMVar* bound_of(Table* t, int p) {
    Key* k = t->parti.parti_vals[p];
    return k && k->num > 0 ? k->cells[0].val : nullptr;
}

// Values-only routing over the current bounds: the partition or -1.
int route_values(Table* t, Key* key) { return get_parti_no(t, key); }

void insert_row(const char* table, const std::initializer_list<std::pair<const char*, int32_t>>& ints,
                const char* str_col = nullptr, const char* str = nullptr, const char* str_col2 = nullptr,
                const char* str2 = nullptr, const char* bool_col = nullptr) {
    Table* s = get_sys_table(0, table);
    if (!s) lm_raise(3, ERR_TAB_NO_EXIST, table);
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + CATA_ROW_MAX_COLS * sizeof(LMVar)));
    r->col_num = CATA_ROW_MAX_COLS;
    for (auto& [c, v] : ints) set_field_i4(r, s, c, v);
    if (str_col) set_field_str(r, s, str_col, str);
    if (str_col2) set_field_str(r, s, str_col2, str2);
    if (bool_col) set_field_bool(r, s, bool_col, 1);
    insert_cata_row(s, r);
}

// Every row of table with key = id (and COL_NO = col when col >= 0) whose
// PARTI_NO is at least from moves up by one.
void renumber(int32_t db, const char* table, const char* key, int32_t id, int32_t col, int32_t from) {
    Table* s = get_sys_table(0, table);
    if (!s) return;
    LMVar v{}, cv{};
    set_i4(&v, id);
    set_i4(&cv, col);
    CScan scan(db, s, key, &v, true);
    if (col >= 0) scan.add_key("COL_NO", &cv);
    if (!scan.begin()) return;
    while (scan.next()) {
        int32_t p = get_field_i4(&scan, "PARTI_NO");
        if (p < from) continue;
        Record* r = copy_current_row(&scan);
        set_field_i4(r, s, "PARTI_NO", p + 1);
        scan.update(r);
    }
}

void set_parti_num(int32_t db, int32_t id, int32_t n) {
    Table* s = get_sys_table(0, "SYS_TABLES");
    if (!s) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_TABLES");
    LMVar v{};
    set_i4(&v, id);
    CScan scan(db, s, "TABLE_ID", &v, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_TABLES");
    Record* r = copy_current_row(&scan);
    set_field_i4(r, s, "PARTI_NUM", n);
    scan.update(r);
}

// PARTI_NUM of an index's SYS_INDEXES row.
void set_index_parti_num(int32_t db, int32_t table_id, int32_t index_id, int32_t n) {
    Table* s = get_sys_table(0, "SYS_INDEXES");
    if (!s) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_INDEXES");
    LMVar v{}, iv{};
    set_i4(&v, table_id);
    set_i4(&iv, index_id);
    CScan scan(db, s, "TABLE_ID", &v, true);
    scan.add_key("INDEX_ID", &iv);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_INDEXES");
    Record* r = copy_current_row(&scan);
    set_field_i4(r, s, "PARTI_NUM", n);
    scan.update(r);
}

template <typename T>
T* grown(MemCtx* mem, T* old, int32_t n, int32_t at, size_t per) {
    // n old entries of per elements, one new (zeroed) group at position at.
    T* a = (T*)mc_alloc0(mem, (uint32_t)(sizeof(T) * per * (size_t)(n + 1)));
    if (old) {
        memcpy(a, old, sizeof(T) * per * (size_t)at);
        memcpy(a + per * (size_t)(at + 1), old + per * (size_t)at, sizeof(T) * per * (size_t)(n - at));
    }
    return a;
}

// The notice of an extension to the other nodes: s, n, the name and the
// PARTI_VAL text (each a 16-bit length counting its zero byte, then the
// bytes), the index ids and the store numbers (each a 32-bit count, then
// 32-bit entries), in this node's byte order (the nodes of a cluster share
// one build).
std::string ext_notice_bytes(int32_t s, int32_t n, const char* name, const char* val,
                             const std::vector<int32_t>& ids, const std::vector<uint32_t>& stores) {
    std::string b;
    auto put = [&](const void* p, size_t k) { b.append((const char*)p, k); };
    auto put_text = [&](const char* t) {
        uint16_t k = (uint16_t)(strlen(t) + 1);
        put(&k, 2);
        put(t, k);
    };
    put(&s, 4);
    put(&n, 4);
    put_text(name);
    put_text(val);
    int32_t k = (int32_t)ids.size();
    put(&k, 4);
    put(ids.data(), ids.size() * 4);
    k = (int32_t)stores.size();
    put(&k, 4);
    put(stores.data(), stores.size() * 4);
    return b;
}

}  // namespace

bool on_extend_parti(uint16_t node, int32_t db, int32_t table_id, int32_t s, int32_t n, const char* name,
                     const char* val, const int32_t* idx_ids, int32_t idx_num, const uint32_t* stores,
                     int32_t store_num) {
    LMDBObj* o = (LMDBObj*)cache_get_obj(db, table_id);
    if (!o || o->obj_type != OBJ_TABLE) return false;
    Table* t = (Table*)o;
    if (!t->auto_parti_type) return false;
    PartiGroup& g = t->parti;
    bool ok = true;
    if (g.parti_num != n || s < 0 || s > n || store_num < 1 + t->lob_num + idx_num) {
        reg_sys_trace("on_extend_parti", "table %s old_part_num(%d) tab_part_num(%d) new_part_name(%s) from node(%d) failed",
                      t->head.name, n, g.parti_num, name ? name : "", (int)node);
        ok = false;
    } else {
        MemCtx* mem = t->head.mem;
        uint32_t* gsto = grown(mem, t->gsto_nos, n, s, 1);
        gsto[s] = stores[0];
        load_gstores(stores[0]);
        int64_t* rows = grown(mem, t->parti_rows, n, s, 1);
        char** names = grown(mem, g.parti_names, n, s, 1);
        names[s] = name ? mc_strdup(mem, name) : nullptr;
        Key** vals = grown(mem, g.parti_vals, n, s, 1);
        Key* k = (Key*)mc_alloc0(mem, sizeof(Key));
        k->cells[0].val = (LMVar*)mc_alloc0(mem, sizeof(LMVar));
        set_parti_key_vals(t, g.parti_keys, g.parti_key_num, k, val);
        vals[s] = k;
        uint8_t* online = (uint8_t*)mc_alloc0(mem, (uint32_t)((n + 1 + 7) / 8));
        for (int32_t p = 0; p <= n; p++) {
            bool on = p == s ? true : (g.parti_online[(p < s ? p : p - 1) / 8] >> ((p < s ? p : p - 1) % 8)) & 1;
            if (on) online[p / 8] |= (uint8_t)(1u << (p % 8));
        }
        for (int32_t i = 0; i < t->lob_num; i++) {
            LobColumn& lc = t->lob_cols[i];
            uint32_t* a = grown(mem, lc.gsto_nos == &lc.gsto_no ? nullptr : lc.gsto_nos, n, s, 1);
            if (lc.gsto_nos == &lc.gsto_no) a[0] = lc.gsto_no;
            a[s] = stores[1 + i];
            load_gstores(stores[1 + i]);
            __atomic_store_n(&lc.gsto_nos, a, __ATOMIC_RELEASE);
        }
        __atomic_store_n(&t->gsto_nos, gsto, __ATOMIC_RELEASE);
        __atomic_store_n(&t->parti_rows, rows, __ATOMIC_RELEASE);
        __atomic_store_n(&g.parti_names, names, __ATOMIC_RELEASE);
        __atomic_store_n(&g.parti_vals, vals, __ATOMIC_RELEASE);
        __atomic_store_n(&g.parti_online, online, __ATOMIC_RELEASE);
        if (t->hotspot_num >= 2 && t->insert_ctls) {
            HotRing** rings = grown(mem, (HotRing**)t->insert_ctls, n, s, 1);
            rings[s] = build_parti_insert_ctl(t, s);
            __atomic_store_n(&t->insert_ctls, (void*)rings, __ATOMIC_RELEASE);
        }
        __atomic_store_n(&g.parti_num, n + 1, __ATOMIC_RELEASE);
    }
    // The local partitioned indexes get their new slot at s (their stores
    // follow the table's and the LOB columns' in the list). A local index
    // shares the table's names and bounds, so it takes the new arrays; its
    // count goes last, as the table's did.
    for (int32_t i = 0; i < idx_num; i++) {
        Index* ix = nullptr;
        for (List* c = t->indexes; c && !ix; c = c->next) {
            Index* x = (Index*)c->datum.ptr;
            if (x && x->index_id == idx_ids[i] && x->is_local && x->parti.parti_type != 0) ix = x;
        }
        if (!ix) {
            reg_sys_trace("ExtPartErr", "Extended idx(%d) not existed", idx_ids[i]);
            ok = false;
            continue;
        }
        if (ix->parti.parti_num == n + 1) {
            reg_sys_trace("ExtPartWarning", "idx(%d) part_no(%d) part_num(%d) already extend", idx_ids[i], s, n + 1);
            continue;
        }
        if (!ok || ix->parti.parti_num != n || 1 + t->lob_num + i >= store_num) {
            ok = false;
            continue;
        }
        uint32_t store = stores[1 + t->lob_num + i];
        LetTab* old = ix->let_tabs;
        // The old table stays in the index's memory: a scan that read it
        // before the switch still reads valid slots.
        LetTab* tabs = grown(ix->mem, old, n, s, 1);
        load_gstores(store);
        __atomic_store_n(&ix->let_tabs, tabs, __ATOMIC_RELEASE);
        if (!open_index_parti(ix, s, store)) {
            __atomic_store_n(&ix->let_tabs, old, __ATOMIC_RELEASE);
            reg_sys_trace("ExtPartErr", "Open extended idx(%d) part(%d) failure", idx_ids[i], s);
            ok = false;
            continue;
        }
        __atomic_store_n(&ix->parti.parti_names, g.parti_names, __ATOMIC_RELEASE);
        __atomic_store_n(&ix->parti.parti_vals, g.parti_vals, __ATOMIC_RELEASE);
        __atomic_store_n(&ix->parti.parti_online, g.parti_online, __ATOMIC_RELEASE);
        __atomic_store_n(&ix->parti.parti_num, n + 1, __ATOMIC_RELEASE);
    }
    return ok;
}

void extend_table_parti(Table* t, int f, LMVar* k) {
    PartiGroup& g = t->parti;
    int32_t db = t->head.db_id, id = t->head.obj_id;
    int32_t n = g.parti_num;
    // The local partitioned indexes, in index-list order, each get a
    // partition too.
    std::vector<Index*> locals;
    std::vector<int32_t> idx_ids;
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (ix && ix->is_local && ix->parti.parti_type != 0) {
            locals.push_back(ix);
            idx_ids.push_back(ix->index_id);
        }
    }
    // 1. The first grid point above the key, from the previous bound.
    LMVar* start = bound_of(t, f >= 0 ? f - 1 : n - 1);
    if (!start || var_is_null(start)) lm_raise(3, ERR_ROW_PARTI);
    LMVar v = *start;
    for (int guard = 0; cmp_vals(t, &v, k) <= 0; guard++) {
        LMVar next{};
        add_interval(t, &v, &next);
        // A grid that does not advance (or runs out of its domain) is no grid.
        if (var_is_null(&next) || cmp_vals(t, &next, &v) <= 0 || guard > 10000000) lm_raise(3, ERR_ROW_PARTI);
        v = next;
    }
    // 2. Name and bound text.
    bool is_date = key_field(t)->type->type_id == TYPE_DATE;
    bool is_dt = key_field(t)->type->type_id == TYPE_DATETIME;
    char name[64];
    if (is_date)
        snprintf(name, sizeof name, "EXT_PART_%d", v.value.i4);
    else if (is_dt)
        snprintf(name, sizeof name, "EXT_PART_%lld", (long long)(v.value.i8 / 1000000));
    else
        snprintf(name, sizeof name, "EXT_PART_");
    // DATE as YYYY-MM-DD, DATETIME in the server's default format.
    tagDateTime tm{};
    if (is_date)
        date2tm(v.value.i4, &tm);
    else
        dt2tm(v.value.i8, &tm);
    const char* fmt = is_date ? "YYYY-MM-DD" : nullptr;
    std::string out(tm2str_room(fmt) + 1, '\0');
    tm2str(&tm, &out[0], fmt);
    std::string val = "'" + std::string(out.c_str()) + "'";

    // 3-5. The catalog rows and stores, in an autonomous transaction.
    int32_t s = f >= 0 ? f : n;
    uint64_t obj_key = (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
    std::vector<uint32_t> stores;
    Thd* thd = curr_thd();
    int saved_level = thd ? thd->err_level : 0;
    begin_autonomous_trans();
    try {
        if (f >= 0) {
            renumber(db, "SYS_PARTIS", "TABLE_ID", id, -1, f);
            for (int32_t i = 0; i < t->lob_num; i++) renumber(db, "SYS_LOBS", "TABLE_ID", id, t->lob_cols[i].col_no, f);
            for (Index* ix : locals) renumber(db, "SYS_IDX_PARTIS", "INDEX_ID", ix->index_id, -1, f);
        }
        uint32_t gs = create_gstore(obj_key, t->copy_num, STYPE_ROWS, t->encry_id, 0);
        stores.push_back(gs);
        insert_row("SYS_PARTIS", {{"GSTO_NOS", (int32_t)gs}, {"DB_ID", db}, {"TABLE_ID", id}, {"PARTI_NO", s}},
                   "PARTI_NAME", name, "PARTI_VAL", val.c_str(), "ONLINE");
        set_parti_num(db, id, n + 1);
        for (int32_t i = 0; i < t->lob_num; i++) {
            uint32_t ls = create_gstore(obj_key, t->copy_num, STYPE_LOB, t->encry_id, 0);
            stores.push_back(ls);
            insert_row("SYS_LOBS", {{"LOB_GSTOS", (int32_t)ls}, {"DB_ID", db}, {"TABLE_ID", id}, {"PARTI_NO", s},
                                    {"COL_NO", t->lob_cols[i].col_no}});
        }
        for (Index* ix : locals) {
            uint32_t is = create_gstore(obj_key, ix->copy_num, STYPE_ROWS, t->encry_id, 0);
            stores.push_back(is);
            insert_row("SYS_IDX_PARTIS", {{"GSTO_NOS", (int32_t)is}, {"DB_ID", db}, {"INDEX_ID", ix->index_id},
                                          {"PARTI_NO", s}});
            set_index_parti_num(db, id, ix->index_id, ix->parti.parti_num + 1);
        }
    } catch (LMEx&) {
        if (TransCtl* ctl = curr_trans()) tx_model->rollback_trans(ctl);
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
    if (thd && saved_level <= 1 && thd->err_level > 1) clear_thd_error();
    // 6. Apply here, then 7. tell every other node that holds the table
    // open, still under X: a writer there that waits for X finds the new
    // count when it gets it and routes again instead of extending a second
    // time. A notice that fails fails the statement (the partition stays:
    // its transaction committed).
    on_extend_parti((uint16_t)my_node_id, db, id, s, n, name, val.c_str(), idx_ids.data(), (int32_t)idx_ids.size(),
                    stores.data(), (int32_t)stores.size());
    std::string note = ext_notice_bytes(s, n, name, val.c_str(), idx_ids, stores);
    LMVar nv{};
    SetRef(&nv, note.data(), (uint32_t)note.size());
    notify_other_nodes(db, id, NOTICE_EXT_PARTI, my_node_id, &nv);
}

bool on_ext_parti_notice(uint16_t node, int32_t db, int32_t table_id, const char* p, uint32_t len) {
    uint32_t at = 0;
    auto take = [&](void* out, uint32_t k) {
        if (len - at < k) return false;
        memcpy(out, p + at, k);
        at += k;
        return true;
    };
    auto text = [&](const char** out) {
        uint16_t k = 0;
        if (!take(&k, 2) || k < 1 || len - at < k || p[at + k - 1] != 0) return false;
        *out = p + at;
        at += k;
        return true;
    };
    int32_t s = 0, n = 0, idx_num = 0, store_num = 0;
    const char *name = nullptr, *val = nullptr;
    if (!take(&s, 4) || !take(&n, 4) || !text(&name) || !text(&val) || !take(&idx_num, 4) || idx_num < 0 ||
        (uint32_t)idx_num > (len - at) / 4)
        return false;
    std::vector<int32_t> ids((size_t)idx_num);
    if (idx_num && !take(ids.data(), (uint32_t)idx_num * 4)) return false;
    if (!take(&store_num, 4) || store_num < 1 || (uint32_t)store_num != (len - at) / 4 || (len - at) % 4) return false;
    std::vector<uint32_t> stores((size_t)store_num);
    take(stores.data(), (uint32_t)store_num * 4);
    on_extend_parti(node, db, table_id, s, n, name, val, ids.data(), idx_num, stores.data(), store_num);
    return true;
}

int chk_ext_part(Table* t, int p, Key* key) {
    if (p >= 0 && p <= t->auto_parti_no) return p;
    if (!key || key->num < 1 || !key->cells[0].val || var_is_null(key->cells[0].val)) lm_raise(3, ERR_ROW_PARTI);
    uint64_t lid = ext_lock_id(t);
    int32_t c = t->parti.parti_num;
    bool upgraded = false;
    auto upgrade = [&]() {
        gunlock(lid, LOCK_S);
        glock(lid, LOCK_X, -1);
        upgraded = true;
    };
    // Whatever happens under X, the caller gets the lock back in S, as it
    // holds it (and releases it) around the routing.
    struct BackToShared {
        uint64_t lid;
        bool& upgraded;
        ~BackToShared() {
            if (!upgraded) return;
            gunlock(lid, LOCK_X);
            glock(lid, LOCK_S, -1);
        }
    } back{lid, upgraded};
    int b = p;
    if (b < 0) upgrade();
    for (;;) {
        if (b >= 0) {
            // The gap test: key + I at or above b's bound lies in b's interval.
            LMVar* bound = bound_of(t, b);
            LMVar up{};
            add_interval(t, key->cells[0].val, &up);
            if (bound && cmp_vals(t, &up, bound) >= 0) {
                if (!upgraded) return b;
                break;
            }
            if (!upgraded) upgrade();
        }
        if (t->parti.parti_num == c) {
            extend_table_parti(t, b, key->cells[0].val);
            break;
        }
        // Another writer extended the table meanwhile: route again.
        c = t->parti.parti_num;
        upgraded = true;
        b = route_values(t, key);
    }
    gunlock(lid, LOCK_X);
    glock(lid, LOCK_S, -1);
    upgraded = false;
    return route_values(t, key);
}
