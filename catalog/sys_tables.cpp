// Opening the system tables at start, their look-up by name, the global
// store numbers of their rows, indexes and LOB columns, and the rows of
// SYS_SYSTEM_TABLES.
//
// Store numbers. With m master groups and the owner id O = 2^32 + table id,
// the group slot is s = ((O - 1) mod m) + 1; a table or index of base g is in
// ((g - 1) div m + 1) * m + s, a LOB column of base b in (b div m + 1) * m + s.
// Every store of a table is in its table's group, so one master answers for
// the whole table.
//
// An index whose B-tree cannot be opened is traced and left out; the table
// stays readable, but the index's name is kept (sys_broken_index) and the
// catalog writers refuse to change the table, so the index never falls
// behind its rows. A build without the B-tree layer keeps no index at all.
#include "catalog/sys_tables.h"

#include <cstdio>
#include <cstring>

#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_seams.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "storage/row.h"
#include "storage/store.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

Table* sys_tables[SYS_TAB_NUM];

namespace {

// Name of the broken index of each stored table (definition order), or null.
const char* broken_idx[SYS_TAB_NUM];

const struct {
    const char* table;
    const char* file;
} log_tables[] = {
    {"SYS_ERROR_LOG", "./LMLOG/ERROR.LOG"},     {"SYS_ALL_ERROR_LOG", "./LMLOG/ERROR.LOG"},
    {"SYS_EVENT_LOG", "./LMLOG/EVENT.LOG"},     {"SYS_ALL_EVENT_LOG", "./LMLOG/EVENT.LOG"},
    {"SYS_TRACE_LOG", "./LMLOG/TRACE.LOG"},     {"SYS_ALL_TRACE_LOG", "./LMLOG/TRACE.LOG"},
    {"SYS_COMMAND_LOG", "./LMLOG/COMMAND.LOG"}, {"SYS_ALL_COMMAND_LOG", "./LMLOG/COMMAND.LOG"},
    {"SYS_SLOWSQL_LOG", "./LMLOG/SLOWSQL.LOG"}, {"SYS_ALL_SLOWSQL_LOG", "./LMLOG/SLOWSQL.LOG"},
};

bool name_is(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

uint64_t owner_key(int32_t table_id) { return (1ull << 32) | (uint32_t)table_id; }

uint32_t group_slot(int32_t table_id, int32_t m) {
    if (m < 1) m = 1;
    return (uint32_t)((owner_key(table_id) - 1) % (uint64_t)m) + 1;
}

// Makes the global store exist: loads its chain when it is there, creates it
// otherwise (a first start).
void open_gstore(int32_t table_id, uint32_t n, int32_t kind) {
    GStore g{};
    if (get_gstore(n, g))
        load_gstores(n);
    else
        init_gstore(owner_key(table_id), n, 3, kind);
}

// The columns of one definition, filled once per column array (several
// tables share one; they see the same descriptors).
struct ColSet {
    const SysColDef* defs;
    Field* fields;
};
ColSet col_sets[SYS_TAB_NUM];

Field* resolve_columns(const SysTabDef& d) {
    for (ColSet& c : col_sets) {
        if (c.defs == d.cols) return c.fields;
        if (!c.defs) {
            Field* f = (Field*)mc_alloc0(cata_mem, (uint32_t)(sizeof(Field) * (size_t)d.col_num));
            for (int32_t i = 0; i < d.col_num; i++) {
                const SysColDef& cd = d.cols[i];
                Field& fd = f[i];
                fd.name = (char*)cd.name;
                fd.type_name = (char*)cd.type_name;
                fd.scale = cd.length;
                fd.timestamp_t = 'n';
                fd.is_lob = (cd.flags & COL_LOB) != 0;
                fd.hidden = (cd.flags & COL_HIDDEN) != 0;
                if (strcasecmp(cd.type_name, "VARCHAR") == 0) {
                    fd.type = get_type(TYPE_CHAR);
                    fd.varying = 1;
                    fd.preset_len = 0;
                } else {
                    fd.type = get_type(cd.type_name);
                    if (!fd.type) lm_raise(7, ERR_TYPE_NO_EXIST, cd.type_name);
                    fd.preset_len = get_preset_dlen(fd.type, cd.length);
                }
            }
            c.defs = d.cols;
            c.fields = f;
            return f;
        }
    }
    return nullptr;
}

// Opens the B-tree indexes of a stored table; their stores are made in any
// case, so that a later build with the B-tree layer finds them.
void open_sys_indexes(Table* t, int32_t slot, int32_t m) {
    for (const SysIdxDef& d : idx_attrs) {
        if (d.table_id != t->head.obj_id) continue;
        uint32_t n = sys_gsto_no(d.table_id, d.gsto_base, m);
        open_gstore(d.table_id, n, STYPE_ROWS);
        if (!open_btidx_parti) continue;
        Index* ix =
            (Index*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart) * (size_t)(d.key_num - 1)));
        ix->db_id = 1;
        ix->table_id = d.table_id;
        ix->index_id = d.index_id;
        ix->table = t;
        ix->index_type = IDX_BTREE;
        ix->copy_num = 3;
        ix->parti.parti_num = 1;
        ix->parti.subparti_num = 1;
        ix->mem = create_link_mem(t->head.mem, false);
        ix->name = mc_strdup(ix->mem, d.name);
        ix->key_num = d.key_num;
        parse_index_keys(t, ix, d.keys);
        ix->key_types = (uint16_t*)mc_alloc0(ix->mem, (uint32_t)(sizeof(uint16_t) * (size_t)(d.key_num + 1)));
        for (int32_t i = 0; i < d.key_num; i++) ix->key_types[i] = (uint16_t)ix->keys[i].type_id;
        ix->let_tabs = (LetTab*)mc_alloc0(ix->mem, sizeof(LetTab));
        ix->valid = 1;
        if (open_btidx_parti(ix, 0, n)) {
            t->indexes = cata_lappend(t->indexes, ix);
        } else {
            reg_sys_trace("SYS_IDX_OPEN_ERR", "System Index Open Error(idx_name:%s)", d.name);
            if (!broken_idx[slot]) broken_idx[slot] = d.name;
        }
    }
}

void open_sys_lobs(Table* t, int32_t m) {
    int32_t n = 0;
    for (const SysLobDef& d : sys_lob_defs)
        if (d.table_id == t->head.obj_id) n++;
    if (!n) return;
    t->lob_cols = (LobColumn*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(LobColumn) * (size_t)n));
    t->lob_num = n;
    int32_t i = 0;
    for (const SysLobDef& d : sys_lob_defs) {
        if (d.table_id != t->head.obj_id) continue;
        LobColumn& c = t->lob_cols[i++];
        c.col_no = get_field_no(t, d.column);
        c.valid = 1;
        c.gsto_no = sys_lob_gsto_no(d.table_id, d.gsto_base, m);
        c.gsto_nos = &c.gsto_no;
        open_gstore(d.table_id, c.gsto_no, STYPE_LOB);
    }
}

void say(const char* text) {
    fputs(get_xmsg(text, false), stdout);
    fflush(stdout);
}

}  // namespace

uint32_t sys_gsto_no(int32_t table_id, int32_t base, int32_t m) {
    if (m < 1) m = 1;
    return (uint32_t)(((base - 1) / m + 1) * m) + group_slot(table_id, m);
}

uint32_t sys_lob_gsto_no(int32_t table_id, int32_t base, int32_t m) {
    if (m < 1) m = 1;
    return (uint32_t)((base / m + 1) * m) + group_slot(table_id, m);
}

const char* sys_log_file(const char* name) {
    for (const auto& l : log_tables)
        if (name_is(name, l.table)) return l.file;
    return nullptr;
}

void open_system_tables() {
    say("Open all system tables...");
    reg_sys_event("SYS_START", "SYSTEM", "", "Open all system tables...");
    int32_t m = master_grp_num;
    int32_t utf8 = (int32_t)lm_charset_utf8_general_ci.index;
    for (int32_t k = 0; k < SYS_TAB_NUM; k++) {
        const SysTabDef& d = sys_tab_defs[k];
        if (sys_tables[k]) continue;  // opened already (a new database opens them twice)
        Field* fields = resolve_columns(d);
        const char* log_file = d.gsto_base > 0 ? nullptr : sys_log_file(d.name);
        Table* t = alloc_table(1, d.schema_id, d.table_id, d.name, false, log_file ? sizeof(FileTable) : sizeof(Table));
        t->head.owner_id = d.schema_id;
        t->head.is_sys = 1;
        t->field_num = d.col_num;
        t->fields = fields;
        t->acl_mask = 15;
        if (d.gsto_base > 0) {
            t->org_kind = SYS_KIND_STORED;
            t->pctfree = 15;
            t->copy_num = 3;
            t->gsto_no = sys_gsto_no(d.table_id, d.gsto_base, m);
            open_gstore(d.table_id, t->gsto_no, STYPE_ROWS);
        } else if (log_file) {
            // Read back from a log file of the server, in the log writers' layout.
            FileTable* f = (FileTable*)t;
            t->org_kind = SYS_KIND_LOG;
            f->format = FILE_FMT_TEXT;
            f->file_path = log_file;
            f->row_sep = log_row_separator;
            f->col_sep = log_col_separator;
            f->charset = &lm_charset_utf8_general_ci;
            f->time_format = g_log_time_format;
        } else {
            t->org_kind = SYS_KIND_MEMORY;
        }
        t->record_num = name_is(d.name, "DUAL") ? 1 : 1000;
        if (d.col_num > 8) build_name2fno_tab(t);
        cache_add_obj(1, d.schema_id, d.name, t);
        if (d.gsto_base > 0) {
            open_sys_indexes(t, k, m);
            open_sys_lobs(t, m);
        }
        t->charset_id = utf8;
        sys_tables[k] = t;
    }
    say("ok\r\n");
}

Table* get_sys_table(int32_t schema_id, const char* name) {
    if (!name) return nullptr;
    for (int32_t k = 0; k < SYS_TAB_NUM; k++) {
        const SysTabDef& d = sys_tab_defs[k];
        if ((schema_id == 0 || d.schema_id == schema_id) && name_is(d.name, name)) return sys_tables[k];
    }
    return nullptr;
}

Table* sys_table_of(int32_t table_id) {
    for (int32_t k = 0; k < SYS_TAB_NUM; k++)
        if (sys_tab_defs[k].table_id == table_id) return sys_tables[k];
    return nullptr;
}

List* get_sys_idx_defs(const char* table_name) {
    List* out = nullptr;
    for (const SysIdxDef& d : idx_attrs)
        if (name_is(d.table_name, table_name)) out = lappend(out, (void*)&d);
    return out;
}

const char* sys_broken_index(Table* t) {
    if (!t) return nullptr;
    for (int32_t k = 0; k < SYS_TAB_NUM; k++)
        if (sys_tables[k] == t) return broken_idx[k];
    return nullptr;
}

void systab_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    Table* st = get_sys_table(0, "SYS_TABLES");
    if (!st) return;
    int32_t n = st->field_num;
    Record* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)n));
    for (const SysTabDef& d : sys_tab_defs) {
        for (int32_t i = 0; i < n; i++) ReleaseVar(&rec_cells(rec)[i]);
        memset(rec_cells(rec), 0, sizeof(LMVar) * (size_t)n);
        rec->col_num = (int16_t)n;
        set_field_i4(rec, st, "DB_ID", 1);
        set_field_i4(rec, st, "TABLE_ID", d.table_id);
        set_field_str(rec, st, "TABLE_NAME", d.name);
        set_field_i4(rec, st, "SCHEMA_ID", d.schema_id);
        set_field_i4(rec, st, "USER_ID", d.schema_id);
        if (d.gsto_base > 0) set_field_i4(rec, st, "GSTO_NO", (int32_t)sys_gsto_no(d.table_id, d.gsto_base, master_grp_num));
        rows.add(make_srow(mem, rec));
    }
}
