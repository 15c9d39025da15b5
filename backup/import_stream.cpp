// IMPORT ... FROM STREAM: rows a client streams over its own connection
// into one table, and what the LOAD form shares with it (the row parser,
// the warning replies, the restart positions of SYS_IMPORT_LOGS).
//
// One stream import:
//
//   opened (table checked and locked) --send_last_pos--> streaming
//   streaming --frame [len][row]--> streaming (row stored, or one 'W')
//   streaming --len 0 / severe error / 10,001st rejected row--> finishing
//   finishing: inserter flushed, indexes built again (batch mode),
//              position recorded, committed, row count refreshed
//
// Invariants:
//  1. Every length read from the client is checked before it is used: a
//     frame length below 0 is 1160 and ends the stream; a length inside a
//     binary row that runs past its frame makes the row malformed. The
//     receive buffer grows as the bytes arrive (never to a length the
//     client only announced) and always keeps room for the separator and
//     the zero byte appended behind a row.
//  2. A rejected row (level 3 or below) is answered with one 'W' and
//     changes nothing: in row mode its command is rolled back, in batch
//     mode it never reached the inserter.
//  3. In batch mode the table's indexes are detached during the load and
//     built again over every row afterwards (each marked not valid before
//     its build): no index misses a bulk-stored row, also after a failure.
//     A table with LOB columns and a store whose valid copy or major copy
//     is on another node takes batch mode's rows as row mode stores them:
//     ordinary inserts of the session's transaction with their index
//     entries, so undo, redo and the acknowledged replica sync keep every
//     copy equal. Without LOB columns the batch inserter writes every copy
//     of such a store itself (table_import.cpp, invariant 9).
//  4. The rows stored before a broken connection stay, and the recorded
//     position counts every row stored or rejected with a warning (never
//     one cut short by a severe error).
//  5. The frames are taken from the connection in large pieces (FrameReader),
//     but never a byte past the stream's end mark or a refused length: the
//     bytes behind the stream (a cancel) are the session's, as before.
//  6. Every stored row passed every check an INSERT makes (NOT NULL, unique
//     and foreign keys, checks): a table with such an entry is loaded row by
//     row in either mode, and a row that fails is answered with its 'W'
//     (naming the entry) and left out while the others are stored.
//  7. In a cluster the rows that invariant 6 stores one by one go through
//     the statement batch inserter instead (bulk::load_batch_add: those for
//     a major copy on another node many to a call), a thousand to a
//     command; a row failing late (a unique key at the flush) rolls its
//     command back and is refused, and the command's other rows are queued
//     again, so exactly the rows of invariant 6 are refused. The recorded
//     position counts a queued row only once it settled.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <new>

#include "backup/backup.h"
#include "backup/bulk_load.h"
#include "backup/import_int.h"
#include "backup/stream_int.h"
#include "backup/table_import.h"
#include "catalog/col_stats.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/ddl_truncate.h"
#include "sql/exec/client_cancel.h"
#include "sql/exec_change.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "transaction/checkpoint.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

enum {
    ERR_SYS_TABLE = 402,      // 不能更改系统表%s
    ERR_BAD_KIND = 410,       // 不能更改文件表或虚拟表或函数表
    ERR_STREAM_FORMAT = 1160,
    MAX_REJECTED = 10000,
    RECV_START = 64 * 1024,
    // Bytes read from the socket per step while a long frame arrives.
    RECV_STEP = 1 << 20,
    FMT_TEXT = 1,
    FMT_BINARY = 2,
};

// A field spelled NULL (any case), nothing else.
bool is_null_word(const char* p, int64_t n) {
    return n == 4 && (p[0] | 0x20) == 'n' && (p[1] | 0x20) == 'u' && (p[2] | 0x20) == 'l' && (p[3] | 0x20) == 'l';
}

// One value through its column type's import routine; the byte behind the
// field is a zero while the routine reads it.
void import_field(const Field& f, char* p, int64_t n, int fmt, LMVar* cell) {
    if (is_null_word(p, n)) return;  // the cell stays NULL
    // An object, varray or nested-table column: its constructor's text
    // (udt_import.cpp), in text and binary rows alike.
    TypeID k = f.type ? f.type->type_id : TYPE_NONE;
    if (k == TYPE_OBJECT || k == TYPE_VARRAY || k == TYPE_NESTED_TAB) return bulk::import_udt_field(f.type, p, n, cell);
    if (!f.type || !f.type->import) return;
    char saved = p[n];
    p[n] = 0;
    try {
        f.type->import(p, f.scale, (int)n, fmt, cell);
    } catch (...) {
        p[n] = saved;
        throw;
    }
    p[n] = saved;
}

bool malformed(const char* row, int64_t len) {
    switch (stream_import_error) {
    case 0: lm_raise(3, ERR_STREAM_FORMAT); return false;
    case 1: {
        char* copy = (char*)mc_alloc_size(curr_mem(), (size_t)len + 1);
        memcpy(copy, row, (size_t)len);
        copy[len] = 0;
        reg_sys_trace("IMPORT_ERROR", "error data: %s", backup_trace_text(copy));
        mc_free(copy);
        return false;
    }
    default: return false;
    }
}

bool text_row(Table* t, char* row, int64_t len, char sep, LMVar* cells) {
    // A row whose last field has no separator behind it gets one.
    if (len > 0 && row[len - 1] != sep) row[len++] = sep;
    int64_t pos = 0;
    for (int32_t i = 0; i < t->field_num; i++) {
        const Field& f = t->fields[i];
        if (f.deleted || f.hidden) continue;  // no data, as in binary rows
        char* at = pos < len ? (char*)memchr(row + pos, sep, (size_t)(len - pos)) : nullptr;
        if (!at) return malformed(row, len);
        int64_t n = at - (row + pos);
        bulk::mark_filled(&cells[i]);
        import_field(f, row + pos, n, FMT_TEXT, &cells[i]);
        bulk::mark_filled(&cells[i]);
        pos += n + 1;
    }
    // One field per live column, each closed by its separator, nothing after.
    if (pos != len) return malformed(row, len);
    return true;
}

bool binary_row(Table* t, char* row, int64_t len, LMVar* cells) {
    int32_t live = 0;
    for (int32_t i = 0; i < t->field_num; i++) live += !t->fields[i].deleted && !t->fields[i].hidden;
    int64_t bm = (live + 3) / 4;
    if (len < bm) return malformed(row, len);
    const uint8_t* bitmap = (const uint8_t*)row;
    int64_t off = bm;
    int32_t k = 0;  // rank among the columns that take data (the writer counts the same way)
    for (int32_t i = 0; i < t->field_num; i++) {
        const Field& f = t->fields[i];
        if (f.deleted || f.hidden) continue;
        uint8_t bits = (uint8_t)(bitmap[k / 4] >> (2 * (k % 4)));
        k++;
        bulk::mark_filled(&cells[i]);
        if (bits & 1) continue;
        int64_t n;
        if (bits & 2) {
            if (len - off < 4) return malformed(row, len);
            n = (int32_t)get_be32(row + off);
            off += 4;
        } else {
            if (len - off < 2) return malformed(row, len);
            n = (uint8_t)row[off] << 8 | (uint8_t)row[off + 1];
            off += 2;
        }
        if (n < 0 || n > len - off) return malformed(row, len);
        import_field(f, row + off, n, FMT_BINARY, &cells[i]);
        bulk::mark_filled(&cells[i]);
        off += n;
    }
    if (off != len) return malformed(row, len);
    return true;
}

// The checks of a table that takes rows from a stream, in their order.
Table* open_stream_table(const char* name, int32_t mode) {
    Thd* thd = curr_thd();
    Table* t = open_table(thd->db_id, name, mode, ddl_timeout);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (t->dropped) lm_raise(3, ERR_RECYCLE_DDL);
    if (t->head.is_sys) lm_raise(3, ERR_SYS_TABLE, name);
    if (t->org_kind > ORG_INDEX) lm_raise(3, ERR_BAD_KIND);
    return t;
}

// The table's row count and column statistics after a load; errors up to
// level 3 leave them as they were.
int64_t refresh_row_count(Table* t, bool store_zero) {
    int64_t count = 0;
    try {
        int64_t (*count_rows)(Table*, bool, bool) = get_table_row_num;
        count = count_rows ? count_rows(t, false, true) : 0;
        if (count > 0 || store_zero) t->record_num = count;
        if (!store_zero) compute_field_repeat(t);
    } catch (LMEx1&) {
        clear_thd_error();
    }
    return count;
}

}  // namespace

namespace bulk {

bool text2record(Table* t, char* row, int64_t len, char sep, Record* rec) {
    LMVar* cells = rec_cells(rec);
    for (int32_t i = 0; i < t->field_num; i++) {
        ReleaseVar(&cells[i]);
        SetNull(&cells[i]);
    }
    return sep ? text_row(t, row, len, sep, cells) : binary_row(t, row, len, cells);
}

void send_import_err_info(DBC* dbc, const char* row, int32_t row_len) {
    if (!dbc || !dbc->send || !dbc->alive) return;
    char* reply = nullptr;
    size_t n = build_err_reply(&reply, false);
    const char* text = n > 5 ? reply + 5 : "";
    int text_len = (int)strlen(text);
    const CharSet* to = dbc->client_charset ? (const CharSet*)dbc->client_charset : &lm_charset_utf8_general_ci;
    if (to->cset != lm_charset_utf8_general_ci.cset) {
        int out = 0;
        text = strconv(curr_mem(), &lm_charset_utf8_general_ci, to, text, text_len, &out);
        text_len = out;
    }
    if (!row) row_len = 0;
    uint32_t body = (uint32_t)text_len + 1 + (uint32_t)row_len;
    char head[5] = {'W', (char)(body >> 24), (char)(body >> 16), (char)(body >> 8), (char)body};
    dbc->send(dbc, head, 5);
    dbc->send(dbc, text, text_len + 1);
    if (row_len > 0) dbc->send(dbc, row, row_len);
    if (dbc->flush) dbc->flush(dbc);
}

// The next n bytes of the stream; a connection that ended (its read gives
// fewer bytes) ends the statement instead of leaving the bytes unset.
static void read_exact(DBC* dbc, void* p, int n) {
    enum { ERR_RECV = 572 };  // receive failed (network)
    if (dbc->read(dbc, p, n) != n) lm_raise(8, ERR_RECV, "");
}

void send_last_pos(DBC* dbc, int64_t* import_no, int64_t* position) {
    *import_no = *position = 0;
    char b[8] = {'<'};
    dbc->send(dbc, b, 1);
    dbc->flush(dbc);
    read_exact(dbc, b, 8);
    *import_no = (int64_t)get_be64(b);
    if (*import_no > 0) {
        Table* logs = get_sys_table(0, "SYS_IMPORT_LOGS");
        if (!logs) lm_raise(3, ERR_NO_SUPPORT);
        LMVar key{};
        set_i8(&key, *import_no);
        CScan scan(curr_thd()->db_id, logs, "IMPORT_NO", &key, false);
        if (scan.begin() && scan.next()) *position = get_field_i8(&scan, "IMPORT_POS");
    }
    put_be64(b, (uint64_t)*position);
    dbc->send(dbc, b, 8);
    dbc->flush(dbc);
}

void reg_import_pos(int64_t no, int64_t previous, int64_t rows) {
    if (no <= 0 || rows <= 0) return;
    ErrSlot saved;
    begin_autonomous_trans();
    try {
        Table* logs = get_sys_table(0, "SYS_IMPORT_LOGS");
        if (!logs) lm_raise(3, ERR_NO_SUPPORT);
        bool found = false;
        if (previous > 0) {
            LMVar key{};
            set_i8(&key, no);
            CScan scan(curr_thd()->db_id, logs, "IMPORT_NO", &key, true);
            if (scan.begin() && scan.next()) {
                Record* r = new_record(logs);
                set_field_i8(r, logs, "IMPORT_POS", previous + rows);
                scan.update(r);
                found = true;
            }
        }
        if (previous <= 0 && !found) {
            Record* r = new_record(logs);
            // The database's own rows: its scans filter on DB_ID, so two
            // databases never share an import number's position.
            set_field_i4(r, logs, "DB_ID", curr_thd()->db_id);
            set_field_i8(r, logs, "IMPORT_NO", no);
            set_field_i8(r, logs, "IMPORT_POS", rows);
            insert_table_row(logs, r, 0);
        }
        tx_model->commit_trans(curr_trans());
    } catch (LMEx&) {
        ErrSlot err;
        try {
            tx_model->rollback_trans(curr_trans());
        } catch (LMEx1&) {
        }
        pop_autonomous_trans();
        err.restore();
        throw;
    }
    pop_autonomous_trans();
    saved.restore();
}

// Reads n bytes into *buf by read(p, k) steps, growing the buffer as the
// bytes arrive (read_stream_bytes).
template <class Read>
static void read_growing(char** buf, int64_t* cap, int64_t n, Read read) {
    int64_t got = 0;
    while (got < n) {
        int64_t step = n - got < (int64_t)RECV_STEP ? n - got : (int64_t)RECV_STEP;
        if (got + step + 2 > *cap) {
            // Grown to what arrives next, doubling, never to the announced
            // length ahead of its bytes.
            int64_t want = *cap * 2;
            if (want < got + step + 2) want = got + step + 2;
            // In the context that owns the buffer: a piece of LOAD lives in
            // the loader's shared pool and is freed by a parse task.
            char* more = (char*)mc_alloc_size(*buf ? mc_owner(*buf) : curr_mem(), (size_t)want);
            if (got) memcpy(more, *buf, (size_t)got);
            mc_free(*buf);
            *buf = more;
            *cap = want;
        }
        read(*buf + got, (int)step);
        got += step;
    }
}

void read_stream_bytes(DBC* dbc, char** buf, int64_t* cap, int64_t n) {
    read_growing(buf, cap, n, [dbc](char* p, int k) { read_exact(dbc, p, k); });
}

static int32_t checked_len(DBC* dbc, const char* b) {
    int32_t v = (int32_t)get_be32(b);
    if (v < 0) {
        dbc->close_req = CLOSE_REQ;
        lm_raise(3, ERR_STREAM_FORMAT);
    }
    return v;
}

int32_t read_stream_len(DBC* dbc) {
    char b[4];
    read_exact(dbc, b, 4);
    return checked_len(dbc, b);
}

// The frames of a stream import ([4-byte big-endian length][bytes], a length
// of 0 ending them) taken from the connection a block at a time: a refill
// looks at what has arrived (tcp_peek), walks the frames in it and takes,
// in one read, every byte up to and with the end mark or a refused length,
// never one past it (invariant 5). A session that cannot look ahead is read
// frame by frame as before. Before: two receive calls a row.
struct FrameReader {
    enum { BLOCK = 256 * 1024 };
    DBC* dbc;
    char* blk;
    int32_t pos = 0, end = 0;
    // The walk over the bytes taken so far: the frame bytes still due, the
    // bytes of the length being gathered and its value so far; done once
    // the end mark or a length below 0 was taken; direct once a look ahead
    // gave nothing (from then on every read is the session's own).
    int64_t due = 0;
    int len_got = 0;
    uint32_t len_val = 0;
    bool done = false, direct = false;

    FrameReader(DBC* d, MemCtx* mem) : dbc(d), blk((char*)mc_alloc_size(mem, BLOCK)) {}

    // How many of the n bytes at p belong to the stream (walked).
    int32_t walk(const char* p, int32_t n) {
        int32_t i = 0;
        while (i < n && !done) {
            if (due > 0) {
                int64_t k = due < n - i ? due : n - i;
                i += (int32_t)k;
                due -= k;
                continue;
            }
            len_val = len_val << 8 | (uint8_t)p[i++];
            if (++len_got < 4) continue;
            int32_t v = (int32_t)len_val;
            len_got = 0;
            len_val = 0;
            if (v <= 0) done = true;
            else due = v;
        }
        return i;
    }

    bool refill() {
        if (direct || done) return false;
        int32_t n = tcp_peek(dbc, blk, BLOCK);
        if (n <= 0) {
            direct = true;
            return false;
        }
        int32_t take = walk(blk, n);
        read_exact(dbc, blk, take);
        pos = 0;
        end = take;
        return true;
    }

    void read(char* out, int64_t n) {
        while (n > 0) {
            if (pos == end && !refill()) {
                direct = true;
                read_exact(dbc, out, (int)n);
                return;
            }
            int64_t k = n < end - pos ? n : end - pos;
            memcpy(out, blk + pos, (size_t)k);
            pos += (int32_t)k;
            out += k;
            n -= k;
        }
    }

    int32_t len() {
        char b[4];
        read(b, 4);
        return checked_len(dbc, b);
    }

    void bytes(char** buf, int64_t* cap, int64_t n) {
        read_growing(buf, cap, n, [this](char* p, int k) { read(p, k); });
    }
};

void lock_stream_table(Table* t) {
    uint64_t id = 0x3000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
    glock(id, LOCK_IX, -1);
}

}  // namespace bulk

int64_t import_table_from_stream(const char* name, int32_t append_mode, int32_t import_mode, char sep) {
    Thd* thd = curr_thd();
    if (thd->trig_depth) lm_raise(3, ERR_TRIG_NO_DDL);
    if (!enable_stream_import && import_mode != 2) lm_raise(3, ERR_NO_SUPPORT);
    DBC* dbc = thd->dbc;
    if (!dbc || !dbc->read) lm_raise(3, ERR_NO_SUPPORT);
    reg_sys_trace("LOAD_DATA", "Load by : %s", dbc->user_name);
    Table* t = open_stream_table(name, import_mode == 2 && append_mode == 1 ? LOCK_IX : LOCK_X);
    if (import_mode != 1 && import_mode != 2) lm_raise(3, ERR_IMPORT_ERR_MODE);
    if ((t->org_kind == ORG_INDEX || t->auto_parti_type) && import_mode != 2) lm_raise(3, ERR_IMPORT_1291);

    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    bulk::RunMem run_guard{thd, run, caller};
    thd->curr_mem = run;

    if (append_mode == 2) truncate_table(t, false);
    bulk::Detached detached{t, t->indexes};
    TableImport1* imp = nullptr;
    // Invariant 3: LOB columns and stores elsewhere, and a table whose keys
    // or checks each row must pass (invariant 6), take row mode's inserts.
    if (import_mode == 1 && !TableImport1::needs_ordinary_inserts(t) && !bulk::checks_each_row(t)) {
        // Invariant 3: rebuilt after the load.
        t->indexes = nullptr;
        imp = new (mc_alloc0(run, sizeof(TableImport1))) TableImport1(t);
        imp->store_beside();
    }
    struct ImpGuard {
        TableImport1* i;
        ~ImpGuard() {
            if (i) i->~TableImport1();
        }
    } imp_guard{imp};
    bulk::lock_stream_table(t);

    int64_t import_no = 0, position = 0;
    ClientStreamIn streaming;  // the bytes behind the statement are rows, not a cancel
    bulk::send_last_pos(dbc, &import_no, &position);
    Record* rec = make_record(run, t->field_num);
    int64_t cap = RECV_START;
    char* buf = (char*)mc_alloc_size(run, (size_t)cap);
    bulk::FrameReader frames(dbc, run);
    int64_t received = 0, rejected = 0;
    ErrSlot severe;  // a severe error that ended the stream, passed on after the finish
    bool ended_by_error = false;
    TransCtl* ctl = curr_trans();
    bool in_row = false;  // row mode: a row's command is open (its cid below)
    uint32_t row_cid = 0;
    // Invariant 7: the checked rows in batches; received and rejected count
    // only the rows settled outside the batch, which counts its own.
    bulk::LoadBatch* batch = imp ? nullptr : bulk::load_batch_open(t, bulk::stream_row_refused, dbc);
    try {
        for (;;) {
            int32_t len = frames.len();
            if (len == 0) break;
            frames.bytes(&buf, &cap, len);
            int64_t n = len;
            // Invariant 1: room for the separator the parser may add and the
            // zero behind it is kept by the reader.
            buf[n] = 0;
            uint32_t cid = ctl ? ctl->curr_cid : 0;
            row_cid = cid;
            in_row = ctl && !imp && !batch;
            try {
                if (batch) {
                    // Checked, queued, and settled by the batch (a severe
                    // error undoes the queued rows itself).
                    if (bulk::text2record(t, buf, n, sep, rec)) {
                        bulk::load_batch_add(batch, rec, buf, len);
                    } else {
                        received++;
                    }
                    chg::release_row(rec);
                    if (rejected + bulk::load_batch_refused(batch) > MAX_REJECTED)
                        net_error(get_xmsg("stream import error", false));
                    continue;
                }
                if (bulk::text2record(t, buf, n, sep, rec)) {
                    if (imp) {
                        check_insert_record(t, rec);
                        try_insert_blob(t, rec, 2);
                        imp->insert(rec);
                    } else {
                        bulk::insert_checked(t, rec);
                    }
                    chg::count_change();
                }
                if (!imp) bulk::end_row_command(ctl);
                in_row = false;
                // Counted once stored: a row cut short by a severe error is
                // not, so a restarting client sends it again.
                received++;
            } catch (LMEx1&) {
                in_row = false;
                // Invariant 2.
                if (!imp && !batch) bulk::undo_row_command(ctl, cid);
                received++;  // rejected with its warning: settled, not sent again
                bulk::send_import_err_info(dbc, buf, len);
                clear_thd_error();
                if (++rejected + bulk::load_batch_refused(batch) > MAX_REJECTED)
                    net_error(get_xmsg("stream import error", false));
            }
            chg::release_row(rec);
        }
    } catch (LMEx&) {
        // Invariant 4: a broken stream ends the import as its end mark would;
        // a refused frame length (1160) likewise.
        severe = ErrSlot();
        ended_by_error = true;
        // A row cut short by a severe error keeps no part of itself: its
        // command is rolled back before the rows before it are committed.
        if (in_row) {
            try {
                tx_model->rollback_cmd(row_cid);
            } catch (LMEx&) {
            }
            ctl->curr_cid++;
        }
        chg::release_row(rec);
        clear_thd_error();
    }
    // Invariant 4: the rows queued before the stream ended are settled; a
    // severe error there ends the import as one of the stream does.
    try {
        bulk::load_batch_flush(batch);
    } catch (LMEx&) {
        if (!ended_by_error) severe = ErrSlot();
        ended_by_error = true;
        clear_thd_error();
    }
    received += bulk::load_batch_stored(batch) + bulk::load_batch_refused(batch);

    try {
        if (imp) {
            imp->flush();
            imp->attach_stores();
            imp->~TableImport1();
            imp_guard.i = imp = nullptr;
            t->indexes = detached.saved;
            if (t->indexes) {
                bulk::new_transaction();
                bulk::build_indexes_again(t);
            }
        }
    } catch (LMEx&) {
        ErrSlot err;
        if (imp) {
            imp->~TableImport1();
            imp_guard.i = nullptr;
        }
        t->indexes = detached.saved;
        bulk::rebuild_after_failure(t);
        err.restore();
        throw;
    }
    t->indexes = detached.saved;
    bulk::reg_import_pos(import_no, position, received);
    bulk::new_transaction();
    sys_checkpoint();
    refresh_row_count(t, false);
    sys_checkpoint();
    reg_sys_trace("LOAD_DATA", "Load finish,table:%s,total rows:%ld,import rows:%ld", t->head.name,
                  (long)t->record_num, (long)received);
    if (ended_by_error) {
        severe.restore();
        lm_raise0();
    }
    return received;
}

namespace bulk {

void stream_row_refused(void* dbc, const char* row, int32_t len) { send_import_err_info((DBC*)dbc, row, len); }

void new_transaction() {
    tx_model->commit_trans(curr_trans());
    tx_model->begin_trans(false);
}

RunMem::~RunMem() {
    t->curr_mem = back;
    if (keep_area) t->work_area_size = area;
    clear_link_mem(m);
    mc_free(m);
}

Detached::~Detached() { t->indexes = saved; }

int64_t refresh_count_after_load(Table* t) { return refresh_row_count(t, true); }

Table* open_load_table(const char* name) { return open_stream_table(name, LOCK_X); }

}  // namespace bulk
