// Index descriptors: KEYS texts, look-ups, the clip flag, and opening and
// closing the descriptors of a table's indexes.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/index.h"

#include <cstring>

#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/ident.h"
#include "catalog/id.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_seams.h"
#include "cluster/pipe/pipe_pick.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/log.h"
#include "sql/analyse.h"
#include "sql/node_print.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/raw_nodes.h"
#include "storage/index/idx_kinds.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

bool name_is(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

enum { MAX_KEY_PARTS = 2047 };

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One item of a KEYS text: a column name (quoted parts joined at full
// stops, or a bare word) and its ordering. False at the end of the text.
bool next_key_item(const char*& p, XString& name, bool& desc, bool& function) {
    while (is_blank(*p) || *p == ',') p++;
    if (!*p) return false;
    name.length = 0;
    desc = false;
    function = false;
    if (*p == '"') {
        for (;;) {
            for (p++; *p; p++) {
                if (*p == '"') {
                    if (p[1] != '"') break;
                    p++;
                }
                name.append(p, 1);
            }
            if (*p == '"') p++;
            if (p[0] == '.' && p[1] == '"') {
                name.append(".", 1);
                p++;
                continue;
            }
            break;
        }
    } else {
        const char* s = p;
        while (*p && *p != ',' && *p != '(' && !is_blank(*p)) p++;
        name.append(s, (size_t)(p - s));
    }
    while (is_blank(*p)) p++;
    if (*p == '(') {
        // A function key: skip to the end of its argument list.
        function = true;
        int depth = 0;
        for (; *p; p++) {
            if (*p == '(') depth++;
            if (*p == ')' && --depth == 0) {
                p++;
                break;
            }
        }
        while (is_blank(*p)) p++;
    }
    if (strncasecmp(p, "DESC", 4) == 0 && (!p[4] || p[4] == ',' || is_blank(p[4]))) {
        desc = true;
        p += 4;
    } else if (strncasecmp(p, "ASC", 3) == 0 && (!p[3] || p[3] == ',' || is_blank(p[3]))) {
        p += 3;
    }
    while (*p && *p != ',') p++;
    return true;
}

// Element i of a KEYS text read by the grammar inside a CREATE INDEX
// statement (names quoted, so none can change the statement).
IndexElem* key_elem(Table* t, Index* ix, const char* keys, int32_t i) {
    XString sql;
    sql += "CREATE INDEX ";
    sql += std_name(curr_mem(), ix->name ? ix->name : "");
    sql += " ON ";
    sql += std_name(curr_mem(), t->head.name);
    sql += "(";
    sql += keys;
    sql += ");";
    List* stmts = parse_str(sql.tostr(), false, 0);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || nodeTag(first) != T_IndexStmt) return nullptr;
    return (IndexElem*)nth(i, ((IndexStmt*)first)->elems);
}

}  // namespace

char* index_key2str(Index* ix) {
    XString out;
    Table* t = ix->table;
    for (int32_t i = 0; i < ix->key_num; i++) {
        IndexKeyPart* k = &ix->keys[i];
        if (i) out += ",";
        if (k->expr) {
            // Function keys are printed back by the node printer.
            out += strof((Node*)k->expr);
        } else if (t && k->col_no >= 0 && k->col_no < t->field_num) {
            out += std_name(curr_mem(), t->fields[k->col_no].name);
        }
        if (k->desc) out += " DESC";
    }
    return out.tostr();
}

void parse_index_keys(Table* t, Index* ix, const char* keys) {
    const char* p = keys ? keys : "";
    XString name;
    bool desc, function;
    for (int32_t i = 0; i < ix->key_num && next_key_item(p, name, desc, function); i++) {
        IndexKeyPart* k = &ix->keys[i];
        char* col = name.tostr();
        if (function) {
            // Function keys are analysed by the SQL layer; without it the
            // part stays unresolved (col_no -1) and the index is not used.
            k->col_no = -1;
            IndexElem* el = key_elem(t, ix, keys, i);
            if (el) *k = parse_func_idx_elem(ix->mem, t, el);
            k->desc = desc;
            continue;
        }
        int32_t no = get_field_no(t, col);
        if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, col);  // 字段%s不存在
        k->col_no = no;
        k->desc = desc;
        switch (ix->index_type) {
            case IDX_BTREE:
            case IDX_BITMAP:
                k->type_id = t->fields[no].type->type_id;
                k->cmp = (void*)t->fields[no].type->cmp;
                break;
            case IDX_RTREE:
                ix->keys[0].col_no = no;
                ix->keys[0].type_id = t->fields[no].type->type_id;
                ix->key_num = 1;
                return;
            default:
                break;
        }
    }
}

Index* find_index_by_keys(Table* t, const char* keys) {
    if (!t || !keys) return nullptr;
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (name_is(index_key2str(ix), keys)) return ix;
    }
    return nullptr;
}

Index* find_puk_index(Table* t, const char* keys) {
    if (!t || !keys) return nullptr;
    // An index-organised table's key index is its organising index.
    if (t->org_kind == ORG_INDEX) {
        Index* ix = t->org_index;
        return ix && name_is(index_key2str(ix), keys) ? ix : nullptr;
    }
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if ((ix->is_primary || ix->is_unique) && name_is(index_key2str(ix), keys)) return ix;
    }
    return nullptr;
}

Index* find_index(Table* t, const int32_t* cols, int32_t count) {
    if (!t) return nullptr;
    if (t->org_kind != ORG_HEAP) return t->org_index;
    Index* best = nullptr;
    int32_t best_n = 0;
    for (List* c = t->indexes; c && count >= 1; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (ix->key_num < 1 || ix->keys[0].expr || ix->keys[0].col_no < 0) continue;
        int32_t n = 0;
        for (; n < ix->key_num && !ix->keys[n].expr && ix->keys[n].col_no >= 0; n++) {
            bool given = false;
            for (int32_t j = 0; j < count && !given; j++) given = cols[j] == ix->keys[n].col_no;
            if (!given) break;
        }
        if (n > best_n) {
            best = ix;
            best_n = n;
        }
    }
    return best;
}

void pre_set_clip_flag(Index* ix) {
    int32_t a = ix->parti.parti_key_num, b = ix->parti.subparti_key_num;
    if (a + b > ix->key_num) {
        ix->clip = 0;
        return;
    }
    bool clip = true;
    for (int32_t i = 0; i < a && clip; i++) clip = ix->keys[i].col_no == ix->parti.parti_keys[i];
    for (int32_t i = 0; i < b && clip; i++) clip = ix->keys[a + i].col_no == ix->parti.subparti_keys[i];
    ix->clip = clip;
}

// ---- opening ---------------------------------------------------------------------

namespace {

void mark_columns(Table* t, Index* ix);

}  // namespace

// Opens one index partition under the S lock of its head store and the IX
// lock of the table; a failure of the opener (false or an error) is not
// passed on. The locks wait at most lock_ms each (-1: without limit): a let
// split of the partition holds the head store's lock in IX, so a first load
// waits for a split under way. A lock not granted in time raises the lock
// time-out, and a kill or the client's cancel during the wait raises too
// (glock), in both cases with nothing of the slot loaded and neither lock
// held.
bool open_index_parti(Index* ix, int32_t slot, uint32_t head, int32_t lock_ms) {
    uint64_t glid = 0x5000000000000000ull | head;
    uint64_t tlid = 0x3000000000000000ull | (uint64_t)(uint32_t)ix->db_id << 32 | (uint32_t)ix->table_id;
    if (glock(glid, LOCK_S, lock_ms) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_TIMEOUT);
    try {
        if (glock(tlid, LOCK_IX, lock_ms) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_TIMEOUT);
    } catch (...) {
        gunlock(glid, LOCK_S);
        throw;
    }
    bool ok = false;
    try {
        bool iot = ix->table && ix->table->org_kind == ORG_INDEX;
        bool (*opener)(Index*, int32_t, uint32_t) = iot                              ? open_iot_parti
                                                    : ix->index_type == IDX_BTREE    ? open_btidx_parti
                                                    : ix->index_type == IDX_RTREE    ? open_rtidx_parti
                                                    : ix->index_type == IDX_FULLTEXT ? open_ftidx_parti
                                                                                     : open_bmpidx_parti;
        // Without its unit an R-tree, full-text or bitmap partition does not open (false).
        ok = opener && opener(ix, slot, head);
    } catch (LMEx1&) {
        ok = false;
    }
    remove_cached_idxlets(ix->table, head);
    gunlock(tlid, LOCK_IX);
    gunlock(glid, LOCK_S);
    if (ix->let_tabs) ix->let_tabs[slot].head_gsto = head;
    return ok;
}

void mark_index_columns(Table* t, Index* ix) { mark_columns(t, ix); }

namespace {

void mark_columns(Table* t, Index* ix) {
    auto mark = [t](int32_t no) {
        if (no >= 0 && no < t->field_num) t->fields[no].in_key = 1;
    };
    for (int32_t i = 0; i < ix->key_num; i++) {
        IndexKeyPart* k = &ix->keys[i];
        if (!k->expr) mark(k->col_no);  // mark ignores an unresolved part
        for (int32_t r = 0; r < k->ref_num && r < 8; r++) mark(k->ref_cols[r]);
    }
    for (int32_t i = 0; i < ix->parti.parti_key_num; i++) mark(ix->parti.parti_keys[i]);
    for (int32_t i = 0; i < ix->parti.subparti_key_num; i++) mark(ix->parti.subparti_keys[i]);
}

// The partition layout of a partitioned index and its slots. A local index
// shares the table's partition description (keys, names, bounds); an index
// with its own partitions reads its key texts from its SYS_INDEXES row and
// its names and bounds from SYS_IDX_PARTIS and SYS_IDX_SUBPARTIS. False when
// the catalog does not describe every slot or a slot does not open: the
// index is then loaded invalid.
bool load_index_partis(Table* t, Index* ix, CScan* row, int32_t lock_ms) {
    int32_t db = t->head.db_id;
    PartiGroup& g = ix->parti;
    if (ix->is_local) {
        if (t->parti.parti_type == 0) return false;
        g = t->parti;
    } else {
        g.parti_key_num = 0;
        g.subparti_key_num = 0;
        g.parti_keys = resolve_columns(t, get_field_str(row, "PARTI_KEY"), &g.parti_key_num);
        if (g.subparti_type != 0)
            g.subparti_keys = resolve_columns(t, get_field_str(row, "SUBPARTI_KEY"), &g.subparti_key_num);
        if (g.subparti_type == 0 || g.subparti_num < 1) g.subparti_num = 1;
        g.parti_names = nullptr;
        g.parti_vals = nullptr;
        g.parti_online = nullptr;
        g.subparti_names = nullptr;
        g.subparti_vals = nullptr;
    }
    if (g.parti_num < 1 || g.parti_num > 1024 * 1024 || g.subparti_num < 1) return false;
    size_t np = (size_t)g.parti_num, ns = (size_t)g.subparti_num;
    if (np * ns > 64u * 1024 * 1024) return false;
    MemCtx* mem = ix->mem;
    ix->let_tabs = (LetTab*)mc_alloc0(mem, (uint32_t)(sizeof(LetTab) * np * ns));
    if (!ix->is_local) {
        g.parti_names = (char**)mc_alloc0(mem, (uint32_t)(sizeof(char*) * np));
        if (g.parti_type != 3) g.parti_vals = (Key**)mc_alloc0(mem, (uint32_t)(sizeof(Key*) * np));
        if (g.subparti_type != 0) {
            g.subparti_names = (char**)mc_alloc0(mem, (uint32_t)(sizeof(char*) * ns));
            if (g.subparti_type != 3) g.subparti_vals = (Key**)mc_alloc0(mem, (uint32_t)(sizeof(Key*) * ns));
        }
    }
    auto new_key = [mem](int32_t n) {
        Key* k = (Key*)mc_alloc0(mem, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 1 ? n - 1 : 0)));
        for (int32_t i = 0; i < n; i++) k->cells[i].val = (LMVar*)mc_alloc0(mem, sizeof(LMVar));
        return k;
    };
    LMVar iv{};
    set_i4(&iv, ix->index_id);
    uint8_t* seen = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)np);
    Table* parts = get_sys_table(0, "SYS_IDX_PARTIS");
    if (!parts) return false;
    {
        CScan scan(db, parts, "INDEX_ID", &iv, false);
        if (scan.begin()) {
            while (scan.next()) {
                int32_t p = get_field_i4(&scan, "PARTI_NO");
                if (cata_test_null(&scan, "PARTI_NO") || p < 0 || (size_t)p >= np || seen[p]) return false;
                seen[p] = 1;
                if (g.subparti_type != 0) {
                    // Sub-partitioned: the raw array of the slots' stores,
                    // trusted only when it is exactly as long as the slots.
                    if (get_field_len(&scan, "GSTO_NOS") != (int32_t)(4 * ns)) return false;
                    const char* raw = get_field_bin(&scan, "GSTO_NOS");
                    for (size_t s = 0; s < ns; s++) memcpy(&ix->let_tabs[p * ns + s].head_gsto, raw + 4 * s, 4);
                } else {
                    ix->let_tabs[p].head_gsto = (uint32_t)get_field_i4(&scan, "GSTO_NOS");
                }
                if (ix->is_local) continue;
                if (!cata_test_null(&scan, "PARTI_NAME")) g.parti_names[p] = mc_strdup(mem, get_field_str(&scan, "PARTI_NAME"));
                if (g.parti_type != 3) {
                    g.parti_vals[p] = new_key(g.parti_key_num);
                    const char* text = cata_test_null(&scan, "PARTI_VAL") ? nullptr : get_field_str(&scan, "PARTI_VAL");
                    set_parti_key_vals(ix, g.parti_keys, g.parti_key_num, g.parti_vals[p], text);
                }
            }
        }
    }
    for (size_t p = 0; p < np; p++)
        if (!seen[p]) return false;
    if (!ix->is_local && g.subparti_type != 0) {
        Table* subs = get_sys_table(0, "SYS_IDX_SUBPARTIS");
        if (!subs) return false;
        uint8_t* sseen = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)ns);
        CScan scan(db, subs, "INDEX_ID", &iv, false);
        if (scan.begin()) {
            while (scan.next()) {
                int32_t s = get_field_i4(&scan, "SUBPARTI_NO");
                if (cata_test_null(&scan, "SUBPARTI_NO") || s < 0 || (size_t)s >= ns || sseen[s]) return false;
                sseen[s] = 1;
                if (!cata_test_null(&scan, "SUBPARTI_NAME"))
                    g.subparti_names[s] = mc_strdup(mem, get_field_str(&scan, "SUBPARTI_NAME"));
                if (g.subparti_type != 3) {
                    g.subparti_vals[s] = new_key(g.subparti_key_num);
                    const char* text =
                        cata_test_null(&scan, "SUBPARTI_VAL") ? nullptr : get_field_str(&scan, "SUBPARTI_VAL");
                    set_parti_key_vals(ix, g.subparti_keys, g.subparti_key_num, g.subparti_vals[s], text);
                }
            }
        }
        for (size_t s = 0; s < ns; s++)
            if (!sseen[s]) return false;
    }
    pre_set_clip_flag(ix);
    for (size_t i = 0; i < np * ns; i++) {
        if (!ix->let_tabs[i].head_gsto) return false;
        load_gstores(ix->let_tabs[i].head_gsto);
    }
    // An index of more stores than index_preload_cnt has their first blocks
    // read in the background where they live (a failure there only leaves
    // them unread).
    if (index_preload_cnt > 0 && preload_index_stores) preload_index_stores(ix, (int32_t)(np * ns));
    bool ok = true;
    for (size_t i = 0; i < np * ns; i++)
        if (!open_index_parti(ix, (int32_t)i, ix->let_tabs[i].head_gsto, lock_ms)) ok = false;
    return ok;
}

// Builds, opens and attaches the descriptor of the scan's current row;
// parts_ok says whether its partitions opened. A partition's locks wait at
// most lock_ms (open_index_parti); one not granted raises, and the
// descriptor is not attached.
Index* fill_index(Table* t, CScan* scan, bool& parts_ok, int32_t lock_ms) {
    int32_t n = get_field_i4(scan, "FIELD_NUM");
    if (n < 0 || n > MAX_KEY_PARTS) n = 0;
    int8_t v = (int8_t)get_field_i4(scan, "VALID");
    Index* ix = (Index*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart) * (size_t)(n ? n - 1 : 0)));
    ix->table = t;
    ix->db_id = t->head.db_id;
    ix->table_id = t->head.obj_id;
    ix->temp_type = t->temp_type;
    ix->mem = create_link_mem(t->head.mem, false);
    ix->index_id = get_field_i4(scan, "INDEX_ID");
    char* name = get_field_str(scan, "INDEX_NAME");
    ix->name = name ? mc_strdup(ix->mem, name) : nullptr;
    ix->index_type = get_field_i4(scan, "INDEX_TYPE");
    ix->is_unique = get_field_bool(scan, "IS_UNIQUE");
    ix->is_primary = get_field_bool(scan, "IS_PRIMARY");
    ix->is_local = get_field_bool(scan, "IS_LOCAL");
    ix->parti.parti_type = get_field_i4(scan, "PARTI_TYPE");
    ix->parti.parti_num = get_field_i4(scan, "PARTI_NUM");
    ix->parti.subparti_type = get_field_i4(scan, "SUBPARTI_TYPE");
    ix->parti.subparti_num = get_field_i4(scan, "SUBPARTI_NUM");
    ix->copy_num = get_field_i4(scan, "COPY_NUM");
    ix->key_num = n;
    ix->slow_modify = get_field_bool(scan, "SLOW_MODIFY");
    ix->onlinelog_id = get_field_i4(scan, "ONLINELOG_ID");
    parse_index_keys(t, ix, get_field_str(scan, "KEYS"));
    ix->key_types = (uint16_t*)mc_alloc0(ix->mem, (uint32_t)(sizeof(uint16_t) * (size_t)(ix->key_num + 1)));
    for (int32_t i = 0; i < ix->key_num; i++) ix->key_types[i] = (uint16_t)ix->keys[i].type_id;
    if (ix->index_type == IDX_FULLTEXT) {
        ix->word_len = get_field_i4(scan, "WORD_LEN");
        // A vocabulary that no longer loads leaves the index unopened rather
        // than splitting its texts another way.
        char* voc = get_field_str(scan, "VOCABLE");
        if (voc && *voc) {
            ix->vocable = load_vocable_table ? load_vocable_table(voc, false) : nullptr;
            if (!ix->vocable) lm_raise0();
        }
        ix->enable_trans = get_field_bool(scan, "ENABLE_TRANS");
    } else if (ix->index_type == IDX_BTREE && t->org_kind == ORG_HEAP && t->temp_type == TEMP_NONE && !t->head.is_sys) {
        for (int32_t i = 0; i < ix->key_num; i++)
            if (ix->keys[i].desc) ix->key_types[i] |= 0x8000;
    }
    if (t->temp_type != TEMP_NONE) {
        // A temporary table's index keeps the session's entries in a private
        // store, under an id of its own.
        ix->parti.parti_type = 0;
        ix->parti.parti_num = 1;
        ix->parti.subparti_num = 1;
        ix->let_tabs = (LetTab*)mc_alloc0(ix->mem, sizeof(LetTab));
        ix->index_id = alloc_temp_oid(t->head.db_id);
        uint64_t key = (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
        uint32_t g = create_gstore(key, 1, STYPE_TMP_ROWS, t->encry_id, 0);
        parts_ok = g && open_index_parti(ix, 0, g, lock_ms);
        ix->let_tabs[0].head_gsto = g;
    } else if (ix->parti.parti_type == 0) {
        ix->parti.parti_num = 1;
        ix->parti.subparti_num = 1;
        ix->let_tabs = (LetTab*)mc_alloc0(ix->mem, sizeof(LetTab));
        parts_ok = open_index_parti(ix, 0, (uint32_t)get_field_i4(scan, "GSTO_NO"), lock_ms);
    } else {
        parts_ok = load_index_partis(t, ix, scan, lock_ms);
    }
    if (!parts_ok) v = 0;
    for (int32_t i = 0; i < ix->key_num; i++)
        if (ix->keys[i].col_no < 0 && !ix->keys[i].expr) v = 0;  // an unresolved function key
    mark_columns(t, ix);
    ix->valid = v;
    if (t->org_kind == ORG_INDEX)
        t->org_index = ix;
    else
        t->indexes = mc_lappend(t->head.mem, t->indexes, ix);
    if (ix->is_primary)
        for (int32_t i = 0; i < ix->key_num; i++)
            if (ix->keys[i].col_no >= 0 && ix->keys[i].col_no < t->field_num) t->fields[ix->keys[i].col_no].is_pkey = 1;
    return ix;
}

}  // namespace

int32_t open_table_indexes(Table* t, int32_t table_id) {
    // A permanent table's first load on this node waits for a partition's
    // locks as long as the statement waits for a lock. A temporary table's
    // heads are the session's own, made here.
    const int32_t lock_ms = t->temp_type == TEMP_NONE ? thd_lock_timeout() : -1;
    Table* sys = get_sys_table(0, "SYS_INDEXES");
    if (!sys) return 0;
    LMVar tv{};
    set_i4(&tv, table_id);
    CScan scan(t->head.db_id, sys, "TABLE_ID", &tv, false);
    if (!scan.begin()) return 0;
    int32_t valid = 0, invalid = 0;
    while (scan.next()) {
        bool ok = true;
        Index* ix = fill_index(t, &scan, ok, lock_ms);
        if (!ok && t->temp_type == TEMP_NONE) report_index_invalid(t->head.db_id, ix->index_id);
        if (ix->valid > 0)
            valid++;
        else
            invalid++;
    }
    return invalid << 16 | valid;
}

void open_table_index(Table* t, int32_t index_id) {
    Table* sys = get_sys_table(0, "SYS_INDEXES");
    if (!sys) return;
    LMVar tv{}, iv{};
    set_i4(&tv, t->head.obj_id);
    set_i4(&iv, index_id);
    CScan scan(t->head.db_id, sys, "TABLE_ID", &tv, false);
    scan.add_key("INDEX_ID", &iv);
    if (!scan.begin() || !scan.next()) return;
    if (get_field_i4(&scan, "VALID") == 0) reg_sys_trace("OpenIdxErr", "open_table_index(%s,%d)", t->head.name, index_id);
    bool ok = true;
    fill_index(t, &scan, ok, -1);
}

void close_table_index(Table* t, int32_t index_id) {
    Index* ix = get_index(t, index_id);
    if (!ix || t->org_index == ix) return;
    t->indexes = lremove(ix, t->indexes);
    if (ix->is_primary || ix->is_unique) drop_index_constraint(t, ix);
    if (ix->is_primary)
        for (int32_t i = 0; i < ix->key_num; i++)
            if (ix->keys[i].col_no >= 0 && ix->keys[i].col_no < t->field_num) t->fields[ix->keys[i].col_no].is_pkey = 0;
    for (int32_t s = 0; s < ix->parti.parti_num * ix->parti.subparti_num; s++) {
        if (!ix->let_tabs) break;
        cache_clear_gstores(ix->let_tabs[s].head_gsto);
        if (free_idx_lets) free_idx_lets(ix, s);
    }
    clear_link_mem(ix->mem);
    mc_free(ix->mem);
    mc_free(ix);
}

int32_t reopen_table_index(Table* t, int32_t index_id, bool mark_invalid, bool* all_opened) {
    Index* ix = get_index(t, index_id);
    bool ok = false;
    if (ix && ix->let_tabs) {
        ok = true;
        int32_t slots = ix->parti.parti_num * ix->parti.subparti_num;
        for (int32_t s = 0; s < slots; s++) {
            // The opener replaces the slot's lets; free them first so that a
            // failed open leaves no stale let behind either.
            if (free_idx_lets) free_idx_lets(ix, s);
            if (!open_index_parti(ix, s, ix->let_tabs[s].head_gsto)) ok = false;
        }
        ix->valid = mark_invalid ? 0 : ok ? 1 : 0;
    }
    if (all_opened) *all_opened = ok;
    return ix ? ix->valid : 0;
}

void reopen_table_indexes(Table* t) {
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        reopen_table_index(t, ix->index_id, false, nullptr);
    }
}
