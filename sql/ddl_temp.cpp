// A session-local temporary table made by CREATE TABLE: a Table descriptor
// from cata_mem with its own pool, a temporary object id, one column per
// definition, a private row store of this node; listed in the session, so
// that the key indexes CREATE INDEX makes find it by name. It never has a
// catalog row, so other sessions never see it and a restart forgets it.
//
// An external table is listed the same way: a FileTable with the file
// checked by check_external, no store and no index.
#include "sql/ddl_temp.h"

#include <strings.h>

#include "catalog/cache.h"
#include "catalog/constraint.h"
#include "catalog/domain.h"
#include "catalog/id.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/analyse.h"
#include "sql/ddl_external.h"
#include "sql/ddl_index.h"
#include "sql/raw_nodes.h"
#include "storage/store.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

int32_t db_charset(int32_t db) {
    DBInfo info{};
    return cache_get_dbinfo(db, info) && info.charset ? (int32_t)info.charset->index : 0;
}

int64_t int_value(Node* n, int64_t dflt) { return n ? longVal((Value*)n) : dflt; }

void fill_field(Table* t, Field* f, ColumnDef* col) {
    MemCtx* mem = t->head.mem;
    int32_t len = -1;
    TType* type = parse_typenam(t->head.db_id, col->type, &len);
    f->name = mc_strdup(mem, col->name);
    f->type = type;
    f->type_name = mc_strdup(mem, get_type_full_name(type));
    f->scale = len;
    f->varying = col->type && col->type->varying;
    f->is_serial = col->serial;
    f->is_lob = type->is_lob;
    f->not_null = col->not_null || col->on_null || col->serial;
    f->on_null = (int8_t)col->on_null;
    f->preset_len = f->varying ? 0 : get_preset_dlen(type, len);
    // Only whether the column is a timestamp is kept; the automatic update
    // marker of permanent tables is not.
    f->timestamp_t = col->type && col->type->ts_mode ? 'i' : 'n';
    if (col->def_expr) {
        Expr* e = check_default_expr(t->head.db_id, col->type, col->def_expr);
        f->def_text = mc_strdup(mem, default_to_str(col->def_expr, e));
        f->def_val = parse_default_val(mem, f->def_text, type, len);
    }
    // A column of a domain takes the domain's default and NOT NULL (its CHECK
    // once every column is there), as a permanent table's column does when
    // its table is loaded.
    if (col->domain_id > 0) {
        Domain d = get_domain(t->head.db_id, col->domain_id, true);
        if (d.domain_id) {
            f->not_null = f->not_null || d.not_null;
            f->def_text = d.def_text ? mc_strdup(mem, d.def_text) : nullptr;
            f->def_val = d.def_text ? parse_default_val(mem, f->def_text, type, len) : nullptr;
        }
    }
    if (col->serial) {
        int64_t start = int_value(col->serial_spec ? col->serial_spec->start : nullptr, 1);
        int64_t step = int_value(col->serial_spec ? col->serial_spec->increment : nullptr, 1);
        f->serial_seq = create_temp_sequence(mem, start, step ? step : 1);
    }
}

}  // namespace

Table* make_local_temp_table(CreateTabStmt* stmt, int32_t db, int32_t schema, int32_t owner, const char* name,
                             List* indexes, int32_t encry) {
    int32_t id = alloc_temp_oid(db);
    Table* t = alloc_table(db, schema, id, name, true);
    t->head.owner_id = owner;
    t->org_kind = ORG_HEAP;
    t->temp_type = TEMP_LOCAL;
    t->charset_id = db_charset(db);
    t->pctfree = block_pctfree;
    t->on_commit_del = stmt->on_commit == 1;
    t->acl_mask = ACL_READ | ACL_UPDATE | ACL_INSERT | ACL_DELETE;
    t->copy_num = 1;
    t->hotspot_num = 1;
    t->encry_id = encry;
    t->parti.parti_num = 1;
    t->parti.subparti_num = 1;
    t->gsto_nos = &t->gsto_no;
    t->parti_rows = &t->record_num;
    bool listed = false;
    try {
        t->field_num = length(stmt->elements);
        t->fields = (Field*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Field) * (size_t)(t->field_num + 1)));
        int32_t no = 0;
        for (List* c = stmt->elements; c; c = c->next, no++) {
            fill_field(t, &t->fields[no], (ColumnDef*)c->datum.ptr);
            if (t->fields[no].is_lob) t->lob_num++;
        }
        uint64_t key = (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
        t->gsto_no = create_gstore(key, 1, STYPE_TMP_ROWS, encry, 0);
        if (!t->gsto_no) lm_raise(3, ERR_DISK_SPACE);
        if (t->lob_num) {
            // One private LOB store serves every LOB column, as in an
            // instance of a global temporary table.
            t->lob_cols = (LobColumn*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(LobColumn) * (size_t)t->lob_num));
            uint32_t lob = create_gstore(key, 1, STYPE_TMP_LOB, encry, 0);
            if (!lob) lm_raise(3, ERR_DISK_SPACE);
            for (int32_t i = 0, k = 0; i < t->field_num && k < t->lob_num; i++) {
                if (!t->fields[i].is_lob) continue;
                LobColumn* lc = &t->lob_cols[k++];
                lc->col_no = i;
                lc->valid = 1;
                lc->gsto_no = lob;
                lc->gsto_nos = &lc->gsto_no;
            }
        }
        add_temp_table(t);
        listed = true;
        for (List* i = indexes; i; i = i->next) create_index((IndexStmt*)i->datum.ptr, true);
        for (List* c = stmt->constraints; c; c = c->next) {
            auto* k = (ConstraintDef*)c->datum.ptr;
            if (nodeTag(k) != T_ConstraintDef || k->kind != CONSTR_CHECK || !k->cooked) continue;
            if (CheckCons* check = make_check_val(t, k->cooked)) publish_constraint(t, &check->head);
        }
        no = 0;
        for (List* c = stmt->elements; c; c = c->next, no++) {
            auto* col = (ColumnDef*)c->datum.ptr;
            if (col->domain_id <= 0) continue;
            Domain d = get_domain(db, col->domain_id, true);
            if (!d.domain_id || !d.check_text || !*d.check_text) continue;
            if (CheckCons* check = make_check_val(t, bind_domain_check(d.check_text, t->fields[no].name)))
                publish_constraint(t, &check->head);
        }
    } catch (LMEx&) {
        if (listed) {
            close_table(t, 0);
        } else {
            uint64_t key = (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
            if (t->gsto_no) delay_drop_gstores(t->gsto_no, key);
            if (t->lob_cols && t->lob_cols[0].gsto_no) delay_drop_gstores(t->lob_cols[0].gsto_no, key);
            release_temp_oid(db, id);
            free_table(t);
        }
        throw;
    }
    return t;
}

Table* make_external_table(CreateTabStmt* stmt, int32_t db, int32_t schema, int32_t owner, const char* name) {
    auto* p = (PhysiProp*)stmt->physi;
    int32_t id = alloc_temp_oid(db);
    Table* t = alloc_table(db, schema, id, name, true, sizeof(FileTable));
    auto* f = (FileTable*)t;
    t->head.owner_id = owner;
    t->org_kind = ORG_FILE;
    t->temp_type = TEMP_LOCAL;
    t->charset_id = db_charset(db);
    t->acl_mask = ACL_READ | ACL_UPDATE | ACL_INSERT | ACL_DELETE;
    t->parti.parti_num = 1;
    t->parti.subparti_num = 1;
    t->parti_rows = &t->record_num;
    try {
        MemCtx* mem = t->head.mem;
        t->field_num = length(stmt->elements);
        t->fields = (Field*)mc_alloc0(mem, (uint32_t)(sizeof(Field) * (size_t)(t->field_num + 1)));
        int32_t no = 0;
        for (List* c = stmt->elements; c; c = c->next, no++) fill_field(t, &t->fields[no], (ColumnDef*)c->datum.ptr);
        bool row_file = p->file_type && strcasecmp(p->file_type, "ROW") == 0;
        f->format = row_file ? FILE_FMT_FRAMED : FILE_FMT_TEXT;
        // The database path is mapped again at every scan; the OS path
        // found now names the file in traces.
        f->db_path = mc_strdup(mem, p->location);
        char* os = external_os_path(p->location);
        f->file_path = mc_strdup(mem, os);
        mc_free(os);
        f->row_sep = mc_strdup(mem, p->rec_delim ? p->rec_delim : "\n");
        f->col_sep = mc_strdup(mem, p->field_term ? p->field_term : " ");
        add_temp_table(t);
    } catch (LMEx&) {
        for (int32_t i = 0; t->fields && i < t->field_num; i++)
            if (t->fields[i].serial_seq) close_sequence(t->fields[i].serial_seq);
        release_temp_oid(db, id);
        free_table(t);
        throw;
    }
    return t;
}
