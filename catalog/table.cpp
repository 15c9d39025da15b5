// Table descriptors: their life, column look-up by name, the sorted name
// table, index look-up and the tokens of catalog column lists.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/table.h"

#include <algorithm>
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "procedural/trigger.h"
#include "runtime/config.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// Sorting in build_name2fno_tab and searching in search_name_tab both go through this comparison;
// under different case rules the binary search would miss names.
int name_order(const char* a, const char* b) { return name_cmp(a, b, g_cata_caps != 0); }
bool name_is(const char* a, const char* b) { return a && b && name_order(a, b) == 0; }

// Binary search over the sorted name table: the equal range of name, then
// the first live column in it (a deleted column may share a live one's name).
int32_t search_name_tab(Table* t, const char* name) {
    Name2Fn* tab = t->name_tab;
    int32_t lo = 0, hi = t->field_num;
    while (lo < hi) {
        // Finds the lower bound: lo ends on the first entry not below name. With A, B, B, C and
        // name B, mid goes 2, 1, 0 and lo stops at 1.
        int32_t mid = lo + (hi - lo) / 2;
        if (name_order(tab[mid].name, name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Equal names lie in ascending column number, so the lowest live column wins, as in the linear
    // scan of get_field_no.
    for (int32_t i = lo; i < t->field_num && name_order(tab[i].name, name) == 0; i++)
        if (!t->fields[tab[i].field_no].deleted) return tab[i].field_no;
    return NO_SUCH_FIELD;
}

}  // namespace

Table* alloc_table(int32_t db, int32_t schema, int32_t id, const char* name, bool locked_mem, size_t size) {
    // A size below sizeof(Table) is raised to it, so the Table part is always whole.
    Table* t = (Table*)mc_alloc0(cata_mem, (uint32_t)(size > sizeof(Table) ? size : sizeof(Table)));
    t->head.db_id = db;
    t->head.schema_id = schema;
    t->head.obj_id = id;
    t->head.obj_type = OBJ_TABLE;
    t->head.mem = create_link_mem(cata_mem, locked_mem);
    t->head.name = mc_strdup(t->head.mem, name);
    t->parti.parti_num = 1;
    t->parti.subparti_num = 1;
    // These pointers aim into the block itself, so a bytewise copy of the descriptor would still
    // refer to the original's fields.
    t->gsto_nos = &t->gsto_no;
    t->parti_rows = &t->record_num;
    return t;
}

void free_table(Table* t) {
    if (!t) return;
    // This and the trigger call read the descriptor, so both must come before the pool is cleared
    // and the block zeroed.
    if (t->sga_ctl) free_sga_mems(*t->sga_ctl);  // the row hash cache
    // Harmless when absent: only the trigger catalog loads triggers.
    if (t->triggers && close_table_triggers) close_table_triggers(t);
    if (t->head.mem) {
        clear_link_mem(t->head.mem);
        mc_free(t->head.mem);
    }
    memset(t, 0, sizeof *t);
    mc_free(t);
}

int32_t get_pseudo_field_no(const char* name) {
    static const struct {
        const char* name;
        int32_t no;
    } pseudo[] = {{"ROWID", PSEUDO_ROWID},   {"ROWVER", PSEUDO_ROWVER}, {"ROWPOS", PSEUDO_ROWPOS},
                  {"TRANID", PSEUDO_TRANID}, {"ISDEL", PSEUDO_ISDEL},   {"#F", PSEUDO_F}};
    if (!name) return NO_SUCH_FIELD;
    for (const auto& p : pseudo)
        if (name_is(name, p.name)) return p.no;
    return NO_SUCH_FIELD;
}

int32_t get_field_no(Table* t, const char* name) {
    if (!t || !name) return NO_SUCH_FIELD;
    if (t->name_tab) {
        int32_t no = search_name_tab(t, name);
        if (no != NO_SUCH_FIELD) return no;
    } else {
        for (int32_t i = 0; i < t->field_num; i++)
            if (!t->fields[i].deleted && name_is(t->fields[i].name, name)) return i;
    }
    // Reached only when no live column matches, so a real column named ROWID hides the
    // pseudo-column.
    return get_pseudo_field_no(name);
}

void build_name2fno_tab(Table* t) {
    // The extra entry keeps the request above zero bytes for a table without columns.
    Name2Fn* tab = (Name2Fn*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(Name2Fn) * (size_t)(t->field_num + 1)));
    // Entries borrow the name pointers of the fields, so after a rename the table must be built
    // again to stay sorted.
    for (int32_t i = 0; i < t->field_num; i++) tab[i] = {t->fields[i].name, i};
    std::sort(tab, tab + t->field_num, [](const Name2Fn& a, const Name2Fn& b) {
        int c = name_order(a.name, b.name);
        // std::sort is not stable; the tie on column number fixes the order of equal names.
        return c ? c < 0 : a.field_no < b.field_no;
    });
    t->name_tab = tab;
}

Index* get_index(Table* t, const char* name) {
    if (!t || !name) return nullptr;
    // For an index-organised table only org_index is considered; the indexes list is not searched.
    if (t->org_kind == ORG_INDEX) return t->org_index && name_is(t->org_index->name, name) ? t->org_index : nullptr;
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (name_is(ix->name, name)) return ix;
    }
    return nullptr;
}

Index* get_index(Table* t, int32_t index_id) {
    if (!t) return nullptr;
    if (t->org_kind == ORG_INDEX) return t->org_index && t->org_index->index_id == index_id ? t->org_index : nullptr;
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (ix->index_id == index_id) return ix;
    }
    return nullptr;
}

// From A,"B,""C""",D successive calls give A, then B,"C", then D. An empty item returns null just
// as the end of the text does.
char* next_token(const char* text, int32_t& pos, char* buf) {
    const char* p = text + pos;
    int32_t n = 0;
    auto put = [&](char c) {
        // Excess characters are dropped while p still advances, so pos passes the whole token even
        // when buf holds only its first 128 bytes.
        if (n < TOKEN_BUF - 1) buf[n++] = c;
    };
    if (*p == '(' || *p == ')') {
        put(*p++);
    } else {
        // The comma that ended the previous token was left in place and is skipped here.
        if (*p == ',') p++;
        if (*p == '"') {
            for (p++; *p; p++) {
                if (*p == '"') {
                    if (p[1] != '"') {
                        p++;
                        break;
                    }
                    // Steps over the first quote of a doubled pair, so one quote is stored.
                    p++;
                }
                put(*p);
            }
        } else {
            for (; *p && *p != ','; p++) put(*p);
        }
    }
    buf[n] = 0;
    pos = (int32_t)(p - text);
    return n ? buf : nullptr;
}


void srow2vars(SRow* row, LMVar* cells) {
    // Short values are copied into the cell, longer ones point into the
    // image (out-of-line); a NULL column only loses its not-null flag.
    for (int i = 0, n = srow_cols(row); i < n; i++) {
        // The null bitmap starts at byte 2 of the row head, and a set bit means NULL: column 10 is
        // bit 2 of byte 3. Cells past the row's own column count are left untouched.
        if (row->head[2 + i / 8] & (1u << (i % 8)))
            cells[i].flags &= (uint8_t)~VAR_NOT_NULL;
        else
            srow_get_col(row, i, &cells[i]);
    }
}
