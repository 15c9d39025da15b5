// The CREATE TABLE and CREATE INDEX texts of an opened table.
//
// Every identifier goes out between double quotes with an embedded double
// quote written twice, and every text between single quotes with an
// embedded single quote written twice, so a name or a comment can never end
// its quoting early and change the statement that the restore runs.
// Multi-byte UTF-8 characters are copied whole.
#include "backup/ddl_text.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/encryptor.h"
#include "storage/store.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

// Copies byte by byte, which is enough for UTF-8: the bytes of a multi-byte character are all 0x80
// or above, so none can be mistaken for the quote or for \x01. The name a"b goes out as "a""b"; a
// null name goes out as an empty pair of quotes.
void ddl_put_ident(XString& x, const char* name) {
    x += "\"";
    for (const char* p = name ? name : ""; *p; p++) {
        if (*p == '"') x += "\"\"";
        else if (*p == '\x01') x += ".";  // how the catalogue keeps a quoted name's dot
        else x.append(p, 1);
    }
    x += "\"";
}

namespace {

void put_ident(XString& x, const char* name) { ddl_put_ident(x, name); }

// The length of the UTF-8 character at p (1 for a byte that starts none).
int utf8_len(const unsigned char* p) {
    unsigned char c = p[0];
    int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    // A character cut short counts as one byte. The terminating zero is no continuation byte
    // either, so the loop stops there and put_text cannot step past the end of the string.
    for (int i = 1; i < n; i++)
        if ((p[i] & 0xC0) != 0x80) return 1;
    return n;
}

// A text's characters, single quotes written twice.
void put_text(XString& x, const char* s) {
    const unsigned char* p = (const unsigned char*)(s ? s : "");
    while (*p) {
        int n = utf8_len(p);
        if (n == 1 && *p == '\'') x += "''";
        else x.append((const char*)p, (size_t)n);
        p += n;
    }
}

void put_int(XString& x, int64_t v) {
    // The longest 64-bit value, with its sign, takes 20 characters and the terminator, so 32 bytes
    // hold any of them.
    char b[32];
    snprintf(b, sizeof b, "%lld", (long long)v);
    x += b;
}

// The format must hold exactly one %d, and put_fmt2 below needs two. The result is cut at 95
// characters, so long text belongs in x directly and not in the format.
void put_fmt1(XString& x, const char* f, int a) {
    char b[96];
    snprintf(b, sizeof b, f, a);
    x += b;
}

void put_fmt2(XString& x, const char* f, int a, int c) {
    char b[96];
    snprintf(b, sizeof b, f, a, c);
    x += b;
}

void put_type(XString& x, const Field& fd) {
    // A field without a type object is handled as TYPE_CHAR. The user-defined cases below can
    // therefore use fd.type without a null test, as their id can only have come from it.
    int32_t id = fd.type ? fd.type->type_id : TYPE_CHAR;
    const char* tn = fd.type_name ? fd.type_name : "";
    int32_t N = fd.scale;
    // For sized types scale packs two numbers, the first in the high 16 bits and the second in the
    // low 16. 655362 is 10 * 65536 + 2, so P is 10 and S is 2.
    int P = (int16_t)((uint32_t)N >> 16);
    int S = N & 0xFFFF;
    auto size_parts = [&]() {
        // -1 means that no size was given and must be tested on the whole value, since its halves
        // would read as -1 and 65535. With P at 0 only S is written: 20 gives (20), while 655362
        // gives (10,2).
        if (N == -1) return;
        if (P == 0) put_fmt1(x, "(%d)", S);
        else put_fmt2(x, "(%d,%d)", P, S);
    };
    switch (id) {
    case TYPE_NUM:
    case TYPE_TIME:
    case TYPE_CHAR:
    case TYPE_BIN:
        // The prefix is added only when the stored type name lacks it: a varying field named CHAR
        // becomes VARCHAR, and one already named varchar is left alone, whatever its case.
        if (fd.varying && strncasecmp(tn, "var", 3) != 0) x += "VAR";
        x += tn;
        size_parts();
        break;
    case TYPE_TIMEZ:
        x += "TIME";
        // Here, and in the two timestamp cases, scale is not packed: the whole value is the
        // precision, and a negative one writes no parentheses.
        if (N >= 0) put_fmt1(x, "(%d)", N);
        x += " WITH TIME ZONE";
        break;
    case TYPE_DATETIME:
        x += fd.timestamp_t == 'n' ? tn : "TIMESTAMP";
        if (N >= 0) put_fmt1(x, "(%d)", N);
        break;
    case TYPE_DATETIMEZ:
        x += fd.timestamp_t == 'n' ? "DATETIME" : "TIMESTAMP";
        if (N >= 0) put_fmt1(x, "(%d)", N);
        x += " WITH TIME ZONE";
        break;
    case TYPE_TL_Y:
    case TYPE_TL_MON:
    case TYPE_TL_D:
    case TYPE_TL_H:
    case TYPE_TL_MI:
        x += tn;
        // Interval types keep the leading field's digits in the high half, so P is printed and not
        // N. The types that end in seconds also print S, the digits of the fraction.
        put_fmt1(x, "(%d)", P);
        break;
    case TYPE_TL_Y2M: put_fmt1(x, "INTERVAL YEAR(%d) TO MONTH", P); break;
    case TYPE_TL_D2H: put_fmt1(x, "INTERVAL DAY(%d) TO HOUR", P); break;
    case TYPE_TL_D2M: put_fmt1(x, "INTERVAL DAY(%d) TO MINUTE", P); break;
    case TYPE_TL_H2M: put_fmt1(x, "INTERVAL HOUR(%d) TO MINUTE", P); break;
    case TYPE_TL_D2S:
        if (S) put_fmt2(x, "INTERVAL DAY(%d) TO SECOND(%d)", P, S);
        else put_fmt1(x, "INTERVAL DAY(%d) TO SECOND(0)", P);
        break;
    case TYPE_TL_H2S:
        if (S) put_fmt2(x, "INTERVAL HOUR(%d) TO SECOND(%d)", P, S);
        else put_fmt1(x, "INTERVAL HOUR(%d) TO SECOND(0)", P);
        break;
    case TYPE_TL_M2S:
        if (S) put_fmt2(x, "INTERVAL MINUTE(%d) TO SECOND(%d)", P, S);
        else put_fmt1(x, "INTERVAL MINUTE(%d) TO SECOND(0)", P);
        break;
    case TYPE_TL_S:
        x += tn;
        if (S) put_fmt2(x, "(%d,%d)", P, S);
        else put_fmt1(x, "(%d,0)", P);
        break;
    case TYPE_BIT:
    case TYPE_VARBIT:
        x += tn;
        // The length of a bit type is the whole of scale, not its low half, so a length above
        // 65535 comes out right.
        if (N != -1) put_fmt1(x, "(%d)", N);
        break;
    case TYPE_OBJECT:
    case TYPE_VARRAY:
    case TYPE_NESTED_TAB: {
        // A user-defined type by its schema and name, each quoted: a name
        // may hold a blank or a quote, which the stored full name does not
        // escape.
        int32_t db = 0, schema = 0;
        // Each of the three kinds keeps its database and schema in its own structure, so the cast
        // has to follow the type id.
        if (id == TYPE_OBJECT) {
            db = ((TObject*)fd.type)->udt_db;
            schema = ((TObject*)fd.type)->schema_id;
        } else if (id == TYPE_VARRAY) {
            db = ((TVarray*)fd.type)->udt_db;
            schema = ((TVarray*)fd.type)->schema_id;
        } else {
            db = ((TTable*)fd.type)->udt_db;
            schema = ((TTable*)fd.type)->schema_id;
        }
        // Without a type name or a schema name the quoted pair cannot be built, and the field's
        // stored type name is written as it stands.
        char* sn = fd.type->name ? get_schema_name(db, schema) : nullptr;
        if (!sn) {
            x += tn;
            break;
        }
        put_ident(x, sn);
        x += ".";
        put_ident(x, fd.type->name);
        break;
    }
    case TYPE_ARR_BASE + TYPE_NUM: {
        x += "NUMERIC";
        size_parts();
        // The size has to stand between the word and the brackets, so the brackets are cut from
        // the stored name and put after it. With scale 655362 and a name ending in [] the text is
        // NUMERIC(10,2)[].
        const char* br = strchr(tn, '[');
        if (br) x += br;
        break;
    }
    default: x += tn; break;
    }
}

// The letters are easy to confuse: n is NO ACTION and u is SET NULL. An unknown letter adds no
// clause. The blanks around each text keep it apart from its neighbours.
const char* fk_action(char c, bool update) {
    switch (c) {
    case 'c': return update ? " ON UPDATE CASCADE " : " ON DELETE CASCADE ";
    case 'd': return update ? " ON UPDATE SET DEFAULT " : " ON DELETE SET DEFAULT ";
    case 'n': return update ? " ON UPDATE NO ACTION " : " ON DELETE NO ACTION ";
    case 'r': return update ? " ON UPDATE RESTRICT " : " ON DELETE RESTRICT ";
    case 'u': return update ? " ON UPDATE SET NULL " : " ON DELETE SET NULL ";
    default: return "";
    }
}

// Adds the table's constraints to the still open column list, so each one brings its own leading
// comma. If the catalogue table is missing or the scan does not start, nothing is added and no
// error is raised.
void put_constraints(XString& x, Table* t, int32_t db) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    if (!sys) return;
    LMVar tv{};
    set_i4(&tv, t->head.obj_id);
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    if (!scan.begin()) return;
    while (scan.next()) {
        char* name = get_field_str(&scan, "CONS_NAME");
        char type = get_field_char(&scan, "CONS_TYPE");
        char* define = get_field_str(&scan, "DEFINE");
        if (name && strncmp(name, "IDX_UK", 6) == 0) continue;
        if (type == 'U') {
            // A unique key on one identity column comes back with the column.
            Index* ix = find_puk_index(t, define);
            // The column number is checked before it is used as an index. A key whose column
            // number is outside the table's fields, or one with several columns, is written as an
            // ordinary UNIQUE constraint.
            if (ix && ix->key_num == 1 && ix->keys[0].col_no >= 0 && ix->keys[0].col_no < t->field_num &&
                t->fields[ix->keys[0].col_no].is_serial)
                continue;
        }
        x += ", CONSTRAINT";
        put_ident(x, name);
        const char* def = define ? define : "";
        switch (type) {
        case 'P': x += " PRIMARY KEY ("; x += def; x += ")"; break;
        case 'U': x += " UNIQUE ("; x += def; x += ")"; break;
        case 'C': x += " CHECK("; x += def; x += ")"; break;
        case 'F': {
            // The stored text holds both column lists back to back, and the referenced table's
            // name has to go between them. For (A,B)(X,Y) the cut is at offset 4 and head is 5, so
            // (A,B) goes before REFERENCES and (X,Y) after the name. Without a second list, head
            // is the whole length and nothing follows the name.
            const char* cut = strstr(def, ")(");
            size_t head = cut ? (size_t)(cut - def + 1) : strlen(def);
            x += " FOREIGN KEY ";
            x.append(def, head);
            x += " REFERENCES ";
            Table* ref = open_table(db, get_field_i4(&scan, "REF_TABLE_ID"), 0);
            // A foreign key cannot be written without the name of the table it refers to, so a
            // table that does not open ends the whole text with an error.
            if (!ref) lm_raise(3, ERR_TAB_NO_EXIST, "");
            put_ident(x, ref->head.name);
            x += def + head;
            switch (get_field_char(&scan, "MATCH_TYPE")) {
            case 'P': x += " MATCH PARTIAL "; break;
            case 'U': x += " "; break;
            case 'F': x += " MATCH FULL "; break;
            default: break;
            }
            x += fk_action(get_field_char(&scan, "UPDATE_ACTION"), true);
            x += fk_action(get_field_char(&scan, "DELETE_ACTION"), false);
            x += get_field_bool(&scan, "DEFERRABLE") ? " DEFERRABLE " : " NOT DEFERRABLE ";
            x += get_field_bool(&scan, "INITDEFERRED") ? " INITIALLY DEFERRED" : " INITIALLY IMMEDIATE ";
            break;
        }
        default: break;
        }
    }
}

// Writes the parenthesised part of CREATE TABLE: columns first, then constraints.
// identity_from_min chooses where an identity column starts again: with a minimum of 1 and a
// current value of 57 it gives IDENTITY(1,...) when true and IDENTITY(57,...) when false.
void get_tab_fields(Table* t, XString& x, bool identity_from_min) {
    // The table id is looked up in the session's current database, so the session has to be in the
    // table's database when this runs.
    int32_t db = curr_thd()->db_id;
    int32_t n = t->field_num;
    // Column comments are gathered in one scan and kept by column number, so the column loop needs
    // no scan of its own for them. The zeroed array makes null mean no comment, and the extra
    // element keeps the size above zero for a table without fields.
    char** comments = (char**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(char*) * (size_t)(n + 1)));
    if (Table* sys = get_sys_table(0, "SYS_COLUMNS")) {
        LMVar tv{};
        set_i4(&tv, t->head.obj_id);
        CScan scan(db, sys, "TABLE_ID", &tv, false);
        if (scan.begin())
            while (scan.next()) {
                int32_t col = get_field_i4(&scan, "COL_NO");
                // The number comes from a catalogue row, so it is checked against the array before
                // it is used to store into it.
                if (col >= 0 && col < n && !cata_test_null(&scan, "COMMENTS"))
                    comments[col] = get_field_str(&scan, "COMMENTS");
            }
    }
    x += " (\n";
    bool first = true;
    for (int32_t i = 0; i < n; i++) {
        const Field& fd = t->fields[i];
        // A dropped column keeps its place in the array. The loop passes over it but i still
        // counts it, because defaults, comments and key columns are all found by that full
        // position. For the same reason the comma depends on first and not on i: column 0 may be a
        // dropped one.
        if (fd.deleted) continue;
        if (!first) x += ",\n";
        first = false;
        put_ident(x, fd.name);
        x += " ";
        put_type(x, fd);
        if (fd.is_serial) {
            Sequence* s = fd.serial_seq;
            // An identity column with no sequence attached is written as IDENTITY(1,1).
            x += " IDENTITY(";
            put_int(x, s ? (identity_from_min ? s->min_val : s->curr_val) : 1);
            x += ",";
            put_int(x, s ? s->step_val : 1);
            x += ")";
        }
        if (fd.not_null) x += " NOT NULL ";
        char* def = get_field_def_val(db, t->head.obj_id, i);
        if (def) {
            x += " DEFAULT ";
            if (fd.on_null == 1) x += "ON NULL FOR INSERT ONLY ";
            else if (fd.on_null == 2) x += "ON NULL FOR INSERT AND UPDATE ";
            // The default is already SQL text, so it goes out unquoted; put_text would double the
            // quotes of a string literal in it.
            x += def;
        }
        if (comments[i]) {
            x += " COMMENT '";
            put_text(x, comments[i]);
            x += "'";
        }
    }
    put_constraints(x, t, db);
    x += "\n)\n";
}

const char* parti_word(int32_t kind) {
    // The word brings its opening parenthesis and the caller writes the closing one. Anything but
    // 1 and 2 comes out as HASH, so callers test for 0, not partitioned, first.
    return kind == 1 ? "RANGE(" : kind == 2 ? "LIST(" : "HASH(";
}

void put_keys(XString& x, Table* t, int32_t num, const int32_t* keys) {
    for (int32_t i = 0; i < num; i++) {
        if (i) x += ",";
        int32_t c = keys[i];
        put_ident(x, c >= 0 && c < t->field_num ? t->fields[c].name : "");
    }
}

// The rows of a partition table of the table (or index) id, as
// "name" VALUES ... separated by sep.
void put_parts(XString& x, const char* sys_name, const char* key_col, int32_t db, int32_t id, const char* name_col,
               const char* val_col, int32_t kind, const char* sep) {
    // The same routine serves tables and indexes: key_col says which id column is matched,
    // TABLE_ID or INDEX_ID. Partitions come out in the order of the scan; nothing sorts them here.
    Table* sys = get_sys_table(0, sys_name);
    if (!sys) return;
    LMVar tv{};
    set_i4(&tv, id);
    CScan scan(db, sys, key_col, &tv, false);
    if (!scan.begin()) return;
    bool first = true;
    while (scan.next()) {
        if (!first) x += sep;
        first = false;
        put_ident(x, get_field_str(&scan, name_col));
        char* v = get_field_str(&scan, val_col);
        // Range partitions get an upper bound and list partitions their values; for hash the
        // quoted name stands alone.
        if (kind == 1) {
            x += " VALUES LESS THAN(";
            x += v ? v : "";
            x += ")";
        } else if (kind == 2) {
            x += " VALUES(";
            x += v ? v : "";
            x += ")";
        }
    }
}

char* table_comment(int32_t db, int32_t table_id) {
    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) return nullptr;
    LMVar tv{};
    set_i4(&tv, table_id);
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    // The order of the tests matters: a row is fetched only from a started scan, and the column is
    // looked at only once there is a row.
    if (!scan.begin() || !scan.next() || cata_test_null(&scan, "COMMENTS")) return nullptr;
    return get_field_str(&scan, "COMMENTS");
}

}  // namespace

// Builds the statement in a fixed order of clauses. placeholder_name leaves a bare %s for the name
// and drops the schema even if qualified is set; qualified still makes identity columns start from
// their minimum.
char* table2sql(Table* t, bool placeholder_name, bool qualified) {
    XString x;
    x += "CREATE ";
    if (t->temp_type == TEMP_LOCAL) x += "LOCAL TEMP ";
    else if (t->temp_type == TEMP_GLOBAL) x += "GLOBAL TEMP ";
    x += "TABLE ";
    if (placeholder_name) {
        x += "%s";
    } else {
        if (qualified) {
            put_ident(x, get_schema_name(t->head.db_id, t->head.schema_id));
            x += ".";
        }
        put_ident(x, t->head.name);
    }
    get_tab_fields(t, x, qualified);
    if (t->org_kind == ORG_INDEX) {
        // The rows live in the key index, which is not among the table's
        // indexes: a key that is not the primary key is named by its columns.
        x += "ORGANIZATION INDEX";
        const Index* ix = t->org_index;
        if (ix && !ix->is_primary) {
            x += " (";
            for (int32_t i = 0; i < ix->key_num; i++) {
                int32_t c = ix->keys[i].col_no;
                // A key part that is not a plain column of the table has no name to write here, so
                // the table is refused rather than described wrongly.
                if (c < 0 || c >= t->field_num) lm_raise(3, ERR_NO_SUPPORT);
                if (i) x += ",";
                put_ident(x, t->fields[c].name);
            }
            x += ")";
        }
        x += "\n";
    }
    const PartiGroup& pg = t->parti;
    if (pg.parti_type != 0) {
        x += "PARTITION BY ";
        x += parti_word(pg.parti_type);
        put_keys(x, t, pg.parti_key_num, pg.parti_keys);
        x += ")";
        // Only range partitioning can carry an interval. A span of 3 with type 2 gives INTERVAL 3
        // MONTH; the empty first element of unit lets the type serve directly as the index.
        if (pg.parti_type == 1 && t->auto_parti_type != 0) {
            x += " INTERVAL ";
            put_int(x, t->auto_parti_span);
            static const char* const unit[] = {"", " YEAR", " MONTH", " DAY", " HOUR"};
            if (t->auto_parti_type >= 1 && t->auto_parti_type <= 4) x += unit[t->auto_parti_type];
        }
        x += " PARTITIONS(\n";
        put_parts(x, "SYS_PARTIS", "TABLE_ID", t->head.db_id, t->head.obj_id, "PARTI_NAME", "PARTI_VAL",
                  pg.parti_type, ",\n");
        x += "\n)\n";
        if (pg.subparti_type != 0) {
            x += "SUBPARTITION BY ";
            x += parti_word(pg.subparti_type);
            put_keys(x, t, pg.subparti_key_num, pg.subparti_keys);
            x += ") SUBPARTITIONS(\n";
            // Subpartitions are looked up by table id alone, so they form one list for the whole
            // table and are not grouped under their partitions.
            put_parts(x, "SYS_SUBPARTIS", "TABLE_ID", t->head.db_id, t->head.obj_id, "SUBPARTI_NAME",
                      "SUBPARTI_VAL", pg.subparti_type, ",\n");
            x += "\n)\n";
        }
    }
    x += "PCTFREE ";
    put_int(x, t->pctfree);
    x += "\nCOPY NUMBER ";
    put_int(x, t->copy_num);
    x += "\n";
    // The text records only that the table is compressed, not its level.
    if (t->compress_level != 0) x += "COMPRESS\n";
    if (char* c = table_comment(curr_thd()->db_id, t->head.obj_id)) {
        x += " COMMENT '";
        put_text(x, c);
        x += "'\n";
    }
    if (t->encry_id != 0) {
        // Without the encryptor's name the text would create a table in
        // clear: refuse instead.
        const char* en = get_encryptor_name(t->encry_id);
        if (!en) lm_raise(3, ERR_NO_SUPPORT);
        x += "ENCRYPT BY '";
        put_text(x, en);
        x += "'\n";
    }
    x += ";\n";
    return x.tostr();
}

// Writes one CREATE INDEX statement per line and sets count to their number. With nothing to write
// it returns null, not an empty text, and count is 0.
char* index2sql(Table* t, bool placeholder_names, int32_t& count) {
    count = 0;
    XString x;
    int32_t written = 0;
    for (List* l = t->indexes; l; l = l->next) {
        auto* ix = (Index*)l->datum.ptr;
        if (!ix || ix->valid <= 0 || !ix->name) continue;
        // Indexes with these prefixes get no statement of their own; primary and unique keys go
        // out as constraints in the text of table2sql.
        if (strncmp(ix->name, "PK_IDX", 6) == 0 || strncmp(ix->name, "UK_IDX", 6) == 0) continue;
        x += "CREATE";
        if (ix->is_unique && !ix->is_primary) x += " UNIQUE";
        x += " INDEX ";
        put_ident(x, ix->name);
        x += " ON ";
        if (placeholder_names) {
            // The first %s stands for the schema and the second for the table, and the double
            // quotes are already part of the text. The index name above is written out in both
            // forms.
            x += "\"%s\".\"%s\"";
        } else {
            put_ident(x, get_schema_name(t->head.db_id, t->head.schema_id));
            x += ".";
            put_ident(x, t->head.name);
        }
        x += "(";
        char* keys = index_key2str(ix);
        // The key text may not break the one-statement-per-line rule.
        for (char* p = keys; p && *p; p++)
            if (*p == '\n' || *p == '\r') *p = ' ';
        x += keys ? keys : "";
        x += ")";
        switch (ix->index_type) {
        case IDX_BTREE: x += " INDEXTYPE IS BTREE"; break;
        case IDX_RTREE: x += " INDEXTYPE IS RTREE"; break;
        case IDX_BITMAP: x += " INDEXTYPE IS BITMAP"; break;
        case IDX_FULLTEXT:
            x += " INDEXTYPE IS FULL_TEXT";
            // At most one of these options is written, the first that is set: vocabulary table,
            // word length, filter, then lexer.
            if (ix->vocable) {
                x += " USING VOCABLE TABLE '";
                // The cast reads the object's first member as its name, here and for the filter
                // and lexer below, so the name pointer has to stay first in those structures.
                put_text(x, *(const char**)ix->vocable);
                x += "'";
            } else if (ix->word_len != 0) {
                x += " FOR EVERY ";
                put_int(x, ix->word_len);
                x += " VOCABLE";
            } else if (ix->filter) {
                x += " USING FILTER '";
                put_text(x, *(const char**)ix->filter);
                x += "'";
            } else if (ix->lexer) {
                x += " USING LEXER '";
                put_text(x, *(const char**)ix->lexer);
                x += "'";
            }
            break;
        default: x += " DEFAULT"; break;
        }
        x += ix->is_local ? " LOCAL" : " GLOBAL";
        // A local index stops at the word LOCAL; only a global index lists partitions of its own.
        if (!ix->is_local && ix->parti.parti_type != 0) {
            x += " PARTITION BY ";
            x += parti_word(ix->parti.parti_type);
            // The partition keys are column positions in the table, not positions within the index
            // key, so the names are taken from t.
            put_keys(x, t, ix->parti.parti_key_num, ix->parti.parti_keys);
            x += ") PARTITIONS (";
            // The separator is a bare comma, where table2sql uses a comma and a line break,
            // because each index statement has to stay on one line.
            put_parts(x, "SYS_IDX_PARTIS", "INDEX_ID", t->head.db_id, ix->index_id, "PARTI_NAME", "PARTI_VAL",
                      ix->parti.parti_type, ",");
            x += ")";
            if (ix->parti.subparti_type != 0) {
                x += " SUBPARTITION BY ";
                x += parti_word(ix->parti.subparti_type);
                put_keys(x, t, ix->parti.subparti_key_num, ix->parti.subparti_keys);
                x += ") SUBPARTITIONS (";
                put_parts(x, "SYS_IDX_SUBPARTIS", "INDEX_ID", t->head.db_id, ix->index_id, "SUBPARTI_NAME",
                          "SUBPARTI_VAL", ix->parti.subparti_type, ",");
                x += ")";
            }
        }
        x += ";\n";
        written++;
        count = written;
    }
    return written ? x.tostr() : nullptr;
}
