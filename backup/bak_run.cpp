// The BACKUP statement: the transaction step around it, the five methods
// (system, database, user, schema, table), the table entry and its row
// records, "$SYS_TABLES", and the list of running backups.
//
// Every backup file is written as a temporary file beside its target and
// renamed over it only when the whole backup succeeded (bfile.h), so a
// failed backup leaves the previous file as it was.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "backup/backup.h"
#include "backup/bfile.h"
#include "backup/ddl_text.h"
#include "backup/stream_int.h"
#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/vt_scan.h"
#include "memory/xvector.h"
#include "storage/row.h"
#include "sql/raw_nodes.h"
#include "sql/row_scan.h"
#include "transaction/checkpoint.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/binary/lob_store.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

enum { ERR_NO_PATH = 828, ERR_CRE_EXPORT = 834, ERR_SYS_OBJ = 1001, OBJ_TABLE_KIND = 5, BACKUP_RIGHT = 41 };
enum { TRACE_NAME_MAX = 256, AUDIT_BACKUP = 6 };
// The lock of a database as ALTER and DROP DATABASE take it.

// The audit record of a backup of an object (a table, or the database with
// object 0) when its definitions ask for one; internal sessions and a
// starting system record nothing.
void audit_backup(int32_t db, int32_t schema, int32_t obj, const char* name) {
    // The definition is looked up for the current user and this object together, so a database
    // backup, which passes object 0, is matched apart from its tables. Without a definition
    // nothing is recorded.
    Thd* thd = curr_thd();
    if (!enable_audit || !thd->dbc || sys_state != 1) return;
    int64_t setting = find_audit_def(db, thd->user_id, obj, AUDIT_BACKUP);
    if (setting) audit_reg(AUDIT_BACKUP, db, schema, obj, name, OBJ_TABLE_KIND, BACKUP_RIGHT, setting);
}

// Falls back to "UTF8" when there is no session, no session character set, or one without a name,
// so the result is never null. export_table puts this name in front of the table definition.
const char* session_charset_name() {
    Thd* t = curr_thd();
    const CharSet* cs = t && t->charset ? t->charset : nullptr;
    return cs && cs->charset_name ? cs->charset_name : "UTF8";
}

// Writes one tag byte, the length in four bytes in the machine's own byte order, then the bytes
// without a terminating zero. The text "UTF8" thus takes 9 bytes: 'S', the number 4 and four
// characters.
void write_tagged(BackupFile* f, const char* text, int32_t n) {
    char tag = 'S';
    f->write_file(&tag, 1);
    f->write_file(&n, 4);
    f->write_file(text, n);
}

// The bytes and length a value cell puts in a row record. A LOB cell is
// written from its descriptor (stored LOBs are read piece by piece later);
// a LOB cell in its row form (the LOB header with the inline bytes, or a
// stored LOB's header, as a table scan gives it) is written as its value
// too: the header's bytes are no value, and a stored LOB's header would
// name the LOB of a table that may be dropped before the restore.
struct CellOut {
    // Borrowed, not owned: it points into the scanned cell or its LOB, so it has to be written
    // before the scan moves on to the next row.
    const char* data;
    // The length of the value in bytes; write_row sets -1 for NULL, which keeps it apart from an
    // empty value of length 0.
    int64_t len;
    Blob* stored;    // a stored LOB to read at write time
    Blob row_blob;   // the header of a row-form stored LOB (stored points here once placed)
    // Tells write_row to read through its own copy of row_blob. The struct is returned and
    // assigned by value, so a pointer to row_blob set inside cell_out would point at the old copy.
    bool row_stored;
};

// Picks where the bytes of a non-NULL cell come from; write_row has handled NULL before calling
// this. Nothing is copied except the header of a row-form stored LOB, and an unknown LOB kind
// raises an error instead of writing doubtful bytes.
CellOut cell_out(LMVar* v, bool lob) {
    CellOut o{nullptr, 0, nullptr, Blob{}, false};
    if (lob && (v->flags & VAR_DESC)) {
        Blob* b = lob_of(v);
        // A descriptor cell without a LOB goes out as an empty value, length 0, and not as NULL.
        if (!b) return o;
        o.len = b->length;
        switch (blob_kind(b)) {
        case LOB_INLINE: o.data = b->data; break;
        case LOB_STORED: o.stored = b; break;
        case LOB_REF:
        case LOB_OWNED: o.data = b->ptr; break;
        default: lm_raise(3, ERR_INVALID_LOB);
        }
        return o;
    }
    if (lob) {
        const char* d = var_data(v);
        Blob b{};
        // A short inline value can be smaller than the whole Blob, so only the bytes present are
        // copied and the rest of b stays zero. Below 8 bytes even the inline header is incomplete,
        // and the kind becomes -1, which ends in the error below.
        memcpy(&b, d, v->len < sizeof b ? v->len : sizeof b);
        int32_t kind = v->len >= 8 ? blob_kind(&b) : -1;
        if (kind == LOB_INLINE) {
            // The value follows an 8-byte header, so a 20-byte cell can hold at most 12 value
            // bytes. A larger stated length would make the writer read past the end of the cell.
            if (b.length > v->len - 8) lm_raise(3, ERR_INVALID_LOB);
            o.data = d + 8;
            o.len = b.length;
            return o;
        }
        if (kind != LOB_STORED || v->len < sizeof b) lm_raise(3, ERR_INVALID_LOB);
        o.row_blob = b;
        o.row_stored = true;
        o.len = b.length;
        return o;
    }
    o.data = var_data(v);
    o.len = v->len;
    return o;
}

// Copies a stored LOB in pieces of at most 64 KB, so its size does not decide how much memory is
// needed. A LOB of 150000 bytes is asked for as 65536, 65536 and 18928; a shorter read just moves
// off by what arrived.
void write_stored_lob(BackupFile* f, Blob* b) {
    LobCtl ctl;
    open_lob(ctl, b->lob_id, false);
    enum { PIECE = 65536 };
    char* buf = (char*)mc_alloc(curr_mem(), PIECE);
    uint32_t off = 0;
    while (off < b->length) {
        int want = (int)(b->length - off < (uint32_t)PIECE ? b->length - off : (uint32_t)PIECE);
        int got = read_lob(ctl, off, buf, want);
        // The record already states the full length, so ending early would shift everything that
        // follows in the file. A read that brings nothing would also keep this loop running
        // forever.
        if (got <= 0) lm_raise(3, ERR_INVALID_LOB);
        f->write_file(buf, got);
        off += (uint32_t)got;
    }
    mc_free(buf);
}

// One row record over the table's live columns.
void write_row(BackupFile* f, Table* t, LMVar* cells, CellOut* outs, uint8_t* bitmap) {
    // The record is an 8-byte total, a bitmap with two bits per live column, then for each
    // non-NULL column its length and bytes. It takes two passes, because the total and the bitmap
    // stand before the values. cells is indexed by field number, outs and the bitmap by k, which
    // skips deleted fields.
    int32_t n = 0;
    for (int32_t i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted) n++;
    if (n == 0) return;
    // Four columns share a byte, rounded up: 5 live columns need (5 + 3) / 4 = 2 bytes. The total
    // counts these bytes but not its own 8.
    int32_t bm = (n + 3) / 4;
    memset(bitmap, 0, (size_t)bm);
    int64_t total = bm;
    int32_t k = 0;
    for (int32_t i = 0; i < t->field_num; i++) {
        const Field& fd = t->fields[i];
        if (fd.deleted) continue;
        LMVar* v = &cells[i];
        if (var_is_null(v)) {
            // The lower bit of a column's pair marks NULL. Column k = 5 uses byte 1 and the pair
            // at bits 2 and 3, so NULL sets bit 2. A NULL column adds neither a length nor bytes
            // to the record.
            bitmap[k / 4] |= (uint8_t)(1 << (2 * (k % 4)));
            outs[k] = CellOut{nullptr, -1, nullptr, Blob{}, false};
        } else {
            bool lob = fd.is_lob || (fd.type && (fd.type->type_id == TYPE_BLOB || fd.type->type_id == TYPE_CLOB));
            outs[k] = cell_out(v, lob);
            // Lengths up to 32767 fit the signed two-byte form; from 32768 on the upper bit of the
            // pair announces a four-byte length. A value of 40000 bytes therefore adds 40004 to
            // the total, one of 100 bytes adds 102.
            if (outs[k].len >= 32768) {
                bitmap[k / 4] |= (uint8_t)(1 << (2 * (k % 4) + 1));
                total += 4;
            } else {
                total += 2;
            }
            total += outs[k].len;
        }
        k++;
    }
    f->write_file(&total, 8);
    f->write_file(bitmap, bm);
    for (int32_t j = 0; j < n; j++) {
        const CellOut& o = outs[j];
        if (o.len < 0) continue;
        // This has to be the same limit as in the first pass, or the lengths written here would
        // disagree with the bitmap and the total that are already in the file.
        if (o.len >= 32768) {
            int32_t l = (int32_t)o.len;
            f->write_file(&l, 4);
        } else {
            int16_t l = (int16_t)o.len;
            f->write_file(&l, 2);
        }
        if (o.row_stored) write_stored_lob(f, const_cast<Blob*>(&o.row_blob));
        else if (o.stored) write_stored_lob(f, o.stored);
        else if (o.len > 0) f->write_file(o.data, o.len);
    }
}

// The state a row scan carries from row to row. outs and bitmap are scratch space that write_row
// fills anew for each row, so they are allocated once per table.
struct RowSink {
    BackupFile* f;
    Table* t;
    CellOut* outs;
    uint8_t* bitmap;
    int64_t rows;
};

// Sends a text message to the client in the client's character set, or in UTF-8 when it has set
// none. Without a connection that can send, it does nothing, so callers need not test for one.
void send_info_text(const char* utf8) {
    Thd* t = curr_thd();
    DBC* d = t ? t->dbc : nullptr;
    if (!d || !d->send) return;
    int len = 0;
    const CharSet* to = d->client_charset ? (const CharSet*)d->client_charset : &lm_charset_utf8_general_ci;
    char* text = strconv(curr_mem(), &lm_charset_utf8_general_ci, to, utf8, 0, &len);
    char* msg = (char*)mc_alloc(curr_mem(), (uint32_t)len + 5);
    // The message is 'M', the text length in four bytes with the highest first, then the text
    // without a terminator. A length of 300 goes out as 0, 0, 1, 44. The length is taken after the
    // conversion, as that can change the number of bytes.
    msg[0] = 'M';
    msg[1] = (char)(len >> 24);
    msg[2] = (char)(len >> 16);
    msg[3] = (char)(len >> 8);
    msg[4] = (char)len;
    memcpy(msg + 5, text, (size_t)len);
    d->send(d, msg, len + 5);
    if (d->flush) d->flush(d);
}

// Opens the table under an intention-shared lock and raises an error for a missing table or a
// system table, so the result is never null.
Table* open_for_backup(const char* name) {
    Thd* t = curr_thd();
    Table* tab = open_table(t->db_id, name, LOCK_IS, -1);
    if (!tab) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (tab->head.is_sys) lm_raise(3, ERR_SYS_OBJ, obj_type_name(OBJ_TABLE_KIND), name);
    return tab;
}

// The running-backup record of a scope, removed on every path.
struct InfoGuard {
    BackupInfo* info;
    ~InfoGuard() { unreg_backup_info(info); }
};

// ---- the running-backup list ---------------------------------------------------------

struct InfoNode {
    InfoNode* next;
    // Held inside the node, so the address given out by reg_backup_info also identifies the node
    // when unreg_backup_info looks for it.
    BackupInfo info;
};
// The list starts empty (static initialisation); init_backup_info empties
// it again and registers its view.
pthread_mutex_t backup_info_lock = PTHREAD_MUTEX_INITIALIZER;
enum { SYS_ALL_RESTORES_ID = 178 };
InfoNode* backup_info_list = nullptr;

}  // namespace

void backup_send_info(const char* utf8) { send_info_text(utf8); }

// Frees the nodes still listed, so a BackupInfo pointer handed out earlier must not be used after
// this call.
void init_backup_info() {
    pthread_mutex_lock(&backup_info_lock);
    while (InfoNode* n = backup_info_list) {
        backup_info_list = n->next;
        top_mem_free(n);
    }
    pthread_mutex_unlock(&backup_info_lock);
    set_vtab_maker(SYS_ALL_RESTORES_ID, sys_restores_rows_maker);
}

void sys_restores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    pthread_mutex_lock(&backup_info_lock);
    // A guard object rather than a plain unlock at the end: building a row allocates memory and
    // may raise an error, and the list must not stay locked then.
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&backup_info_lock); }
    } unlock;
    for (InfoNode* p = backup_info_list; p; p = p->next) {
        const BackupInfo& b = p->info;
        LMVar c[7] = {};
        set_i4(&c[0], b.node);
        set_i4(&c[1], b.type);
        set_i4(&c[2], b.model);
        const char* path = b.path ? b.path : "";
        SetData(&c[3], path, (uint32_t)strlen(path));
        set_i8(&c[4], b.total);
        set_i8(&c[5], b.done);
        set_i8(&c[6], b.start_time);
        int len = 0;
        // The row is built first and then copied into ctx, the caller's context, because the rows
        // have to outlive this call. The temporary row and the path value are released in each
        // round.
        SRow* r = make_srow(c, 7, len);
        SRow* copy = (SRow*)mc_alloc(ctx, (uint32_t)len);
        memcpy(copy, r, (size_t)len);
        mc_free(r);
        ReleaseVar(&c[3]);
        rows.add(copy);
    }
}

// The path pointer is kept as it is, not copied, so the string must stay valid until
// unreg_backup_info. The node is filled before the lock is taken and is added at the tail, which
// lists backups in the order they registered. done starts at 0 through the memset.
BackupInfo* reg_backup_info(int32_t type, int32_t model, const char* path, int64_t total) {
    auto* n = (InfoNode*)top_mem_alloc(sizeof(InfoNode));
    memset(n, 0, sizeof *n);
    n->info.node = my_node_id;
    n->info.type = type;
    n->info.model = model;
    n->info.path = path;
    n->info.total = total;
    n->info.start_time = sys_time_us;
    pthread_mutex_lock(&backup_info_lock);
    InfoNode** p = &backup_info_list;
    while (*p) p = &(*p)->next;
    *p = n;
    pthread_mutex_unlock(&backup_info_lock);
    return &n->info;
}

// Accepts null, and a pointer that is not in the list changes nothing. After a match info is freed
// memory.
void unreg_backup_info(BackupInfo* info) {
    if (!info) return;
    pthread_mutex_lock(&backup_info_lock);
    for (InfoNode** p = &backup_info_list; *p; p = &(*p)->next) {
        if (&(*p)->info == info) {
            InfoNode* n = *p;
            *p = n->next;
            top_mem_free(n);
            break;
        }
    }
    pthread_mutex_unlock(&backup_info_lock);
}

// The count holds only for the moment of the call; other sessions can register or remove backups
// as soon as the lock is released.
int32_t backup_info_count() {
    pthread_mutex_lock(&backup_info_lock);
    int32_t n = 0;
    for (InfoNode* p = backup_info_list; p; p = p->next) n++;
    pthread_mutex_unlock(&backup_info_lock);
    return n;
}

// A name from a statement or the catalogue as a trace line may carry it:
// control bytes as \xNN, at most TRACE_NAME_MAX bytes.
char* backup_trace_text(const char* s) {
    if (!s) s = "";
    size_t n = strlen(s);
    if (n > TRACE_NAME_MAX) n = TRACE_NAME_MAX;
    // A byte grows to at most four characters, as a line feed becomes \x0A, hence n * 4 and one
    // for the terminator. Null is treated as an empty name.
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)(n * 4 + 1));
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x20 || c == 0x7F) k += (size_t)snprintf(out + k, 5, "\\x%02X", c);
        else out[k++] = (char)c;
    }
    out[k] = 0;
    return out;
}

// ---- the table entry ---------------------------------------------------------------

char* backup_entry_name(const char* schema, const char* table) {
    // Joins schema and table with a dot and puts a backslash before each dot or backslash inside
    // the names. Schema "a.b" with table "c" gives a\.b.c, while "a" with "b.c" gives a.b\.c;
    // unescaped, both would be a.b.c and the two tables would share one entry.
    auto esc_len = [](const char* s) {
        size_t n = 0;
        for (; *s; s++) n += (*s == '.' || *s == '\\') ? 2 : 1;
        return n;
    };
    schema = schema ? schema : "";
    table = table ? table : "";
    // The 2 is for the separating dot and the terminator. For "a.b" and "c" that is 4 + 1 + 2 = 7
    // bytes. esc_len and put must agree on which characters are escaped, or the buffer would be
    // too small.
    size_t n = esc_len(schema) + esc_len(table) + 2;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    size_t k = 0;
    auto put = [&](const char* s) {
        for (; *s; s++) {
            if (*s == '.' || *s == '\\') out[k++] = '\\';
            out[k++] = *s;
        }
    };
    put(schema);
    out[k++] = '.';
    put(table);
    out[k] = 0;
    return out;
}

int64_t export_table_data(BackupFile* f, Table* t) {
    // Rows the scan cannot read would restore as an empty table: refuse.
    if (t->org_kind != ORG_HEAP && t->org_kind != ORG_INDEX) lm_raise(3, ERR_NO_SUPPORT);
    int32_t n = t->field_num;
    MemCtx* mem = create_link_mem(curr_mem(), false);
    // Releases the scratch memory on the error path as well, when the scan or a write raises in
    // the middle of the table.
    struct Free {
        MemCtx* m;
        ~Free() {
            clear_link_mem(m);
            mc_free(m);
        }
    } guard{mem};
    // Sized by all fields, deleted ones included, which is never less than write_row needs for the
    // live ones. For 5 fields the bitmap gets 5 / 4 + 2 = 3 bytes where at most 2 are used.
    RowSink sink{f, t, (CellOut*)mc_alloc0(mem, (uint32_t)(sizeof(CellOut) * (size_t)(n + 1))),
                 (uint8_t*)mc_alloc0(mem, (uint32_t)(n / 4 + 2)), 0};
    // The function captures nothing and gets its state through the argument pointer; returning
    // true asks for the next row.
    scan_rows(t, [](void* arg, LMVar* cells) {
        RowSink* k = (RowSink*)arg;
        write_row(k->f, k->t, cells, k->outs, k->bitmap);
        k->rows++;
        return true;
    }, &sink);
    return sink.rows;
}

// Writes the rows of a single store of a heap table on this node, in the same record form as
// export_table_data. It drives the scan operator by hand: set the store, read, check the status,
// stop and clean.
int64_t export_store_rows(BackupFile* f, Table* t, uint32_t store) {
    if (t->org_kind != ORG_HEAP) lm_raise(3, ERR_NO_SUPPORT);
    Thd* thd = curr_thd();
    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    // The guard receives the caller's memory context and work area size, so it has to be built
    // before both are changed further down.
    bulk::RunMem guard{thd, run, caller, thd->work_area_size, true};
    int32_t n = t->field_num;
    Eval** targets = (Eval**)mc_alloc0(run, (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    // Each field gets a target, deleted ones too, since write_row finds a cell by its field
    // number. Leaving out a deleted field would shift all the cells after it.
    for (int32_t i = 0; i < n; i++) {
        targets[i] = make_field_val_col(run, i, t->fields[i].type ? t->fields[i].type->type_id : TYPE_CHAR);
        ((FieldVal*)targets[i])->length = t->fields[i].preset_len;
    }
    RowSink sink{f, t, (CellOut*)mc_alloc0(run, (uint32_t)(sizeof(CellOut) * (size_t)(n + 1))),
                 (uint8_t*)mc_alloc0(run, (uint32_t)(n / 4 + 2)), 0};
    // The size is set to 0 before the scan is constructed and read again after it, so that the
    // work area allocated next has the size this scan alone asks for.
    thd->work_area_size = 0;
    USeqScan* s = new (mc_alloc0(run, sizeof(USeqScan))) USeqScan(targets, n, nullptr, false, false);
    char* work = (char*)mc_alloc0(run, (uint32_t)(thd->work_area_size + 8));
    thd->curr_mem = run;
    bool begun = false;
    try {
        s->init(work);
        // Only a scan whose init came through is stopped and cleaned in the error path; before
        // that the work area is not ready for it.
        begun = true;
        s->set_store(work, (uint16_t)my_node_id, store);
        if (s->begin(work))
            while (s->next(work)) {
                write_row(f, t, s->wk(work)->cells, sink.outs, sink.bitmap);
                sink.rows++;
            }
        // A store that stopped being the major copy would be read as empty.
        if (s->status(work) != 0) lm_raise(3, s->status(work));
        s->stop(work);
        s->clean(work);
    } catch (...) {
        // The error is kept here and put back after the clean-up, so a second error from stop or
        // clean, which is swallowed, does not replace the one that ended the scan.
        ErrSlot slot;
        try {
            if (begun) {
                s->stop(work);
                s->clean(work);
            }
        } catch (...) {
        }
        slot.restore();
        throw;
    }
    return sink.rows;
}

void export_index_define(BackupFile* f, Table* t) {
    int32_t count = 0;
    char* text = index2sql(t, true, count);
    // The count is written even when there is no index text, so a reader can tell from it whether
    // a text follows. index2sql fills it in, so the call has to come first.
    f->write_file(&count, 4);
    if (text) write_tagged(f, text, (int32_t)strlen(text));
}

// Writes a table as one entry in three parts, each closed by entry_end: the name, then the
// character set and table definition, then the rows and the index definitions. The order is the
// file format, so a change here must be matched by whatever reads it.
int64_t export_table(BackupFile* f, Table* t) {
    char* schema = get_schema_name(t->head.db_id, t->head.schema_id);
    char* entry = backup_entry_name(schema, t->head.name);
    f->to_entry_end();
    f->entry_begin(entry);
    f->entry_end();
    const char* cs = session_charset_name();
    write_tagged(f, cs, (int32_t)strlen(cs));
    char* ddl = table2sql(t, true, false);
    if (ddl) write_tagged(f, ddl, (int32_t)strlen(ddl));
    f->entry_end();
    int64_t rows = export_table_data(f, t);
    // A total of 0 ends the rows. No row record can look like it, because its total includes at
    // least one bitmap byte.
    int64_t end = 0;
    f->write_file(&end, 8);
    export_index_define(f, t);
    f->entry_end();
    reg_sys_trace("BACKUP", "    export table %s rows %ld", backup_trace_text(entry), (long)rows);
    return rows;
}

void send_export_info(const char* name, int64_t rows) {
    char field[128];
    size_t n = strlen(name);
    // Shorter names are filled up to 63 characters with a space and dashes so that the reports
    // line up: a 4-byte name gets one space and 58 dashes. Longer ones are cut at 120 bytes to fit
    // the field.
    if (n >= 63) {
        snprintf(field, sizeof field, "%.120s", name);
    } else {
        memcpy(field, name, n);
        field[n] = ' ';
        for (size_t i = n + 1; i < 63; i++) field[i] = '-';
        field[63] = 0;
    }
    char msg[256];
    // The translated text is used as the format, so each translation must keep %s and %ld, in this
    // order.
    snprintf(msg, sizeof msg, get_xmsg("backup table %s data rows %ld success", false), field, (long)rows);
    send_info_text(msg);
}

// ---- "$SYS_TABLES" ---------------------------------------------------------------------


void export_sys_table(BackupFile* f) {
    int32_t db = curr_thd()->db_id;
    for (int32_t no = 0; no <= 43; no++) {
        if (no == 24 || no == 36) continue;
        Table* st = sys_tables[no];
        if (!st) lm_raise(3, ERR_NO_SUPPORT);
        int32_t n = st->field_num;
        CellOut* outs = (CellOut*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CellOut) * (size_t)(n + 1)));
        uint8_t* bitmap = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)(n / 4 + 2));
        // The scan runs twice, first to count and then to write, because the count stands in front
        // of the rows. Rows that appear between the passes are left out by the limit on written;
        // if rows vanish, the check at the end raises.
        CScan scan(db, st, nullptr, nullptr, false);
        int32_t rows = 0;
        if (scan.begin())
            while (scan.next()) rows++;
        f->write_file(&no, 4);
        f->write_file(&rows, 4);
        if (rows == 0) continue;
        scan.begin();
        int32_t written = 0;
        while (written < rows && scan.next()) {
            // LOB columns come in their row form; the row writer stores
            // their values.
            write_row(f, st, scan.cells, outs, bitmap);
            written++;
        }
        // The count went out first: the rows must match it.
        if (written != rows) lm_raise(3, ERR_DATA_FORMAT);
    }
}

// ---- the methods ----------------------------------------------------------------------

// The database's lock, the one ALTER and DROP DATABASE take exclusively,
// held shared until the statement's transaction ends; its wait honours the
// session's lock time-out (874 past it).
void lock_backup_db(int32_t db) {
    if (glock(audit_lock_id(db), LOCK_S, thd_lock_timeout()) == LOCK_REFUSED) lm_raise(3, 874);
}

void do_backup_table(BackupStmt* s) {
    Table* t = open_for_backup(s->name);
    audit_backup(t->head.db_id, t->head.schema_id, t->head.obj_id, t->head.name);
    if (s->all_nodes) {
        backup_table_all_nodes(s, t);
        return;
    }
    char* schema = get_schema_name(t->head.db_id, t->head.schema_id);
    char* entry = backup_entry_name(schema, t->head.name);
    BackupFile* f = nullptr;
    // When bf_open_append returns no file, the branch below creates a new one, so appending also
    // works for the first backup to a path.
    if (s->append) {
        f = bf_open_append(s->path);
        if (f) {
            BfGuard g(f);
            backup_check_prologue(f, s->path, s->encryptor, s->compress);
            // Removes the table's earlier entry, so that backing up the same table again replaces
            // it and does not leave two entries of one name.
            f->delete_entry(entry);
            reg_sys_trace("BACKUP", "backup table %s append to %s start", backup_trace_text(entry), backup_trace_text(s->path));
            // Hands f from this inner guard to the one declared before the export; without this
            // the file would be given up at the end of the block.
            g.f = nullptr;
        }
    }
    if (!f) {
        f = bf_create(s->path);
        if (!f) lm_raise(3, ERR_CRE_EXPORT, s->path);
        BfGuard g(f);
        reg_sys_trace("BACKUP", "backup table %s to %s start", backup_trace_text(entry), backup_trace_text(s->path));
        backup_write_header(f);
        backup_write_file_attr(f, s->encryptor, s->compress);
        g.f = nullptr;
    }
    BfGuard g(f);
    int64_t rows = export_table(f, t);
    // The commit comes before the success message, so the client is told only about a backup that
    // is in place.
    bf_commit(f);
    reg_sys_trace("BACKUP", "backup table %s finish", backup_trace_text(entry));
    send_export_info(entry, rows);
}

namespace {

// Tables of SYS_TABLES whose column key_col equals id (IS_SYS false), as
// (table id) in catalogue order.
struct TabList {
    int32_t* ids;
    int32_t n;
};

// Collects the ids before anything is exported, so the catalogue scan is over when the tables are
// opened. A null key_col selects the whole database. The array doubles when full, from 16 to 32 at
// the 17th table; ids stays null when nothing matches.
TabList list_tables(int32_t db, const char* key_col, int32_t id) {
    TabList l{nullptr, 0};
    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) return l;
    LMVar v{};
    set_i4(&v, id);
    CScan scan(db, sys, key_col, key_col ? &v : nullptr, false);
    int32_t cap = 0;
    if (!scan.begin()) return l;
    while (scan.next()) {
        if (get_field_bool(&scan, "IS_SYS")) continue;
        if (l.n == cap) {
            cap = cap ? cap * 2 : 16;
            int32_t* ids = (int32_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)cap));
            if (l.n) memcpy(ids, l.ids, sizeof(int32_t) * (size_t)l.n);
            l.ids = ids;
        }
        l.ids[l.n++] = get_field_i4(&scan, "TABLE_ID");
    }
    return l;
}

// Writes the tables of the list into f, reporting each; record counts them.
void export_tables(BackupFile* f, const TabList& l, BackupInfo* info) {
    int32_t db = curr_thd()->db_id;
    for (int32_t i = 0; i < l.n; i++) {
        Table* t = open_table(db, l.ids[i], LOCK_IS);
        if (!t) continue;  // dropped meanwhile
        int64_t rows = export_table(f, t);
        send_export_info(backup_entry_name(get_schema_name(db, t->head.schema_id), t->head.name), rows);
        // This is the position in the list, not the number of tables written: if the second of
        // three was dropped, done goes from 1 to 3.
        if (info) info->done = i + 1;
    }
}

// An entry without content, used as a marker in front of the user tables.
void empty_entry(BackupFile* f, const char* name) {
    f->entry_begin(name);
    f->entry_end();
}

BackupFile* create_or_raise(const char* path) {
    BackupFile* f = bf_create(path);
    if (!f) lm_raise(3, ERR_CRE_EXPORT, path);
    return f;
}

}  // namespace

void do_backup_schema(BackupStmt* s) {
    int32_t db = curr_thd()->db_id;
    int32_t sid = get_schema_id(db, s->name);
    if (sid <= 0) lm_raise(3, SCHEMA_NOT_EXIST, s->name);
    if (s->all_nodes) {
        backup_schema_all_nodes(s, sid);
        return;
    }
    // Registered before the table list exists, so total is 0 at first and is set once the list is
    // known. As ig is declared before the file guard, it is destroyed after it, and the backup
    // stays listed until the file has been dealt with.
    InfoGuard ig{reg_backup_info(1, 3, s->path, 0)};
    BackupFile* f = create_or_raise(s->path);
    BfGuard g(f);
    backup_write_header(f);
    backup_write_file_attr(f, s->encryptor, s->compress);
    empty_entry(f, "$USER_TABLES");
    reg_sys_trace("BACKUP", "backup schena %s to %s start", backup_trace_text(s->name), backup_trace_text(s->path));
    TabList l = list_tables(db, "SCHEMA_ID", sid);
    ig.info->total = l.n;
    export_tables(f, l, ig.info);
    bf_commit(f);
    reg_sys_trace("BACKUP", "backup schena %s finish", backup_trace_text(s->name));
}

void do_backup_user(BackupStmt* s) {
    int32_t db = curr_thd()->db_id;
    int32_t uid = get_user_id(db, s->name);
    if (uid <= 0) lm_raise(3, ERR_USER_NO_EXIST, s->name);
    if (s->all_nodes) {
        backup_user_all_nodes(s, uid);
        return;
    }
    InfoGuard ig{reg_backup_info(1, 2, s->path, 0)};
    BackupFile* f = create_or_raise(s->path);
    BfGuard g(f);
    backup_write_header(f);
    backup_write_file_attr(f, s->encryptor, s->compress);
    empty_entry(f, "$USER_TABLES");
    reg_sys_trace("BACKUP", "backup user %s to %s start", backup_trace_text(s->name), backup_trace_text(s->path));
    // Chooses tables by their owner, in whatever schema they are; apart from this and the model
    // number the steps are those of do_backup_schema.
    TabList l = list_tables(db, "USER_ID", uid);
    ig.info->total = l.n;
    export_tables(f, l, ig.info);
    bf_commit(f);
    reg_sys_trace("BACKUP", "backup user %s finish", backup_trace_text(s->name));
}

void do_backup_db(BackupStmt* s) {
    int32_t db = curr_thd()->db_id;
    DBInfo info;
    if (!get_db_info(db, info)) lm_raise(3, ERR_DB_NO_EXIST, "");
    audit_backup(db, 0, 0, info.db_name);
    // Done ahead of the branch, so that the backup over all nodes starts from a checkpoint too;
    // the local path runs another one once it holds the database lock.
    forcibly_checkpoint(false);
    if (s->all_nodes) {
        backup_db_all_nodes(s, info.db_name);
        return;
    }
    InfoGuard ig{reg_backup_info(1, 1, s->path, 0)};
    BackupFile* f = create_or_raise(s->path);
    BfGuard g(f);
    const char* dbname = info.db_name;
    reg_sys_event("BACKUP", dbname, dbname, "Backup database %s to %s", backup_trace_text(dbname), backup_trace_text(s->path));
    reg_sys_trace("BACKUP", "Backup database %s to %s start", backup_trace_text(dbname), backup_trace_text(s->path));
    backup_write_header(f);
    backup_write_file_attr(f, s->encryptor, s->compress);
    // Taken before the catalogue is read and kept beyond bf_commit, so the database cannot be
    // altered or dropped between writing its system tables and its user tables.
    lock_backup_db(db);
    forcibly_checkpoint(false);
    f->entry_begin("$SYS_TABLES");
    export_sys_table(f);
    f->entry_end();
    empty_entry(f, "$USER_TABLES");
    TabList l = list_tables(db, nullptr, 0);
    ig.info->total = l.n;
    export_tables(f, l, ig.info);
    bf_commit(f);
    reg_sys_trace("BACKUP", "backup database %s finish", backup_trace_text(dbname));
}

void do_backup(BackupStmt* s) {
    // Kinds 6 and 7 export the changes of a range of transactions, for the database or for one
    // table. They run inside a command of the transaction model instead of a DdlFrame, and need no
    // path.
    if (s->kind == 6 || s->kind == 7) {
        Thd* t = curr_thd();
        if (!sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, BACKUP_RIGHT)) lm_raise(3, ERR_NO_AUTH);
        if (!tx_model) lm_raise(3, ERR_NO_SUPPORT);
        tx_model->begin_command(false);
        uint64_t from = (uint64_t)s->first_trans, to = (uint64_t)s->last_trans;
        if (s->kind == 6) export_database_changes(from, to);
        else export_table_changes(s->name, from, to);
        tx_model->end_command();
        return;
    }
    // Checked before the DdlFrame is built, because that commits the open transaction; an
    // unsupported kind leaves it alone. The test also keeps the index into backup_methods within
    // its five entries.
    if (s->kind < 0 || s->kind > 4) lm_raise(3, ERR_NO_SUPPORT);
    DdlFrame frame;  // 1273 inside a trigger; commits and begins the step
    Thd* t = curr_thd();
    // No schema or object id is passed, so the same right is asked for whichever of the five
    // methods runs.
    if (!sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, BACKUP_RIGHT)) lm_raise(3, ERR_NO_AUTH);
    if (!s->path || !*s->path) lm_raise(3, ERR_NO_PATH);
    if (t->trig_depth > 0) lm_raise(3, ERR_TRIG_NO_DDL);
    // The position is the statement kind: 0 system, 1 database, 2 user, 3 schema, 4 table. A new
    // method needs its place here and a wider range test above.
    static void (*const backup_methods[5])(BackupStmt*) = {do_backup_sys, do_backup_db, do_backup_user,
                                                           do_backup_schema, do_backup_table};
    backup_methods[s->kind](s);
    // Reached only when the method returned normally; this ends the transaction, and with it the
    // shared database lock.
    frame.commit();
}
