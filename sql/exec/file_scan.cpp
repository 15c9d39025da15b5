// The file-table scans (see file_scan.h).
#include "sql/exec/file_scan.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "catalog/mount.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "types/array/stored_form.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/time_types.h"
#include "types/datetime/timezone.h"
#include "charset/charset.h"
#include "types/interval/interval.h"
#include "types/numeric/decimal.h"
#include "types/numeric/integer.h"
#include "types/numeric/numeric.h"

namespace {

// A NUL-terminated copy of a field for the parsers that read C strings: on
// the stack when short, else in the statement's memory.
struct FieldText {
    char small[128];
    char* text;
    FieldText(const char* b, size_t n) {
        text = n < sizeof small ? small : (char*)mc_alloc_size(curr_mem(), n + 1);
        memcpy(text, b, n);
        text[n] = 0;
    }
    ~FieldText() {
        if (text != small) mc_free(text);
    }
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The field without trailing blanks (the log writers pad their columns).
size_t trimmed(const char* b, size_t n) {
    while (n > 0 && (is_blank(b[n - 1]) || b[n - 1] == 0)) n--;
    return n;
}

void text_to_int(const char* b, size_t n, int64_t lo, int64_t hi, LMVar* out, int width) {
    FieldText t(b, n);
    errno = 0;
    long long v = strtoll(t.text, nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi) lm_raise(3, ERR_DATA_LEN);
    if (width == 1) set_i1(out, (int8_t)v);
    else if (width == 2) set_i2(out, (int16_t)v);
    else set_i4(out, (int32_t)v);
}

int frac_of(int typmod) { return typmod >= 0 && typmod <= 6 ? typmod : 6; }

// Bits "0" and "1", the last character bit 0 of the last byte: a 4-byte
// big-endian bit count, then (count + 7) / 8 bytes.
void text_to_bits(const char* b, size_t n, LMVar* out) {
    for (size_t i = 0; i < n; i++)
        if (b[i] != '0' && b[i] != '1') lm_raise(3, ERR_BIT_STR);
    if (n > (size_t)FILE_ROW_MAX) lm_raise(3, ERR_DATA_LEN);
    uint32_t bytes = (uint32_t)((n + 7) / 8);
    char* d = var_reserve(out, 4 + bytes);
    memset(d, 0, 4 + bytes);
    d[0] = (char)(n >> 24);
    d[1] = (char)(n >> 16);
    d[2] = (char)(n >> 8);
    d[3] = (char)n;
    for (size_t k = 0; k < n; k++) {
        // k-th character from the end is bit k % 8 of byte bytes - 1 - k / 8.
        if (b[n - 1 - k] == '1') d[4 + bytes - 1 - k / 8] |= (char)(1u << (k % 8));
    }
    out->len = 4 + bytes;
    out->flags = (uint8_t)((out->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
    out->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    out->value.ptr = d;
}

}  // namespace

void str2var(int type_id, int typmod, const char* b, const char* e, LMVar* out, const char* fmt) {
    ResetVar(out);
    if (!b || !e || b >= e) return SetNull(out);
    size_t n = (size_t)(e - b);
    switch (type_id) {
    case TYPE_BOOL: {
        size_t k = trimmed(b, n);
        bool t = (k == 4 && strncasecmp(b, "TRUE", 4) == 0) || (k == 1 && (b[0] == 'T' || b[0] == 't'));
        return set_bool(out, t);
    }
    case TYPE_I1: return text_to_int(b, n, INT8_MIN, INT8_MAX, out, 1);
    case TYPE_I2: return text_to_int(b, n, INT16_MIN, INT16_MAX, out, 2);
    case TYPE_I4: return text_to_int(b, n, INT32_MIN, INT32_MAX, out, 4);
    case TYPE_I8: {
        int code = 0;
        int64_t v = str2i8(b, (int)(n > (size_t)INT32_MAX ? INT32_MAX : n), &code);
        if (code != 0) lm_raise(3, code == 2 ? ERR_DATA_LEN : ERR_DATA_FORMAT);
        return set_i8(out, v);
    }
    case TYPE_R4: case TYPE_R8: {
        // Read in the "C" locale, whatever the process's.
        FieldText t(b, n);
        double v = strtod_c(t.text, nullptr);
        if (type_id == TYPE_R4) return set_r4(out, (float)v);
        return set_r8(out, v);
    }
    case TYPE_NUM: {
        uint8_t w[DEC_LEN] = {};
        int rc = str2numeric(b, (int)(n > (size_t)INT32_MAX ? INT32_MAX : n), w, typmod);
        if (rc == DEC_NAN) lm_raise(3, ERR_DATA_FORMAT);
        if (rc != DEC_OK) lm_raise(3, ERR_DATA_LEN);
        return numeric_store(out, w);
    }
    case TYPE_DATE: {
        FieldText t(b, trimmed(b, n));
        return set_i4(out, str2date(t.text, fmt, 6));
    }
    case TYPE_TIME: {
        FieldText t(b, trimmed(b, n));
        return set_i4(out, str2time(t.text, frac_of(typmod)));
    }
    case TYPE_DATETIME: {
        FieldText t(b, trimmed(b, n));
        return set_i8(out, str2dt(t.text, fmt, frac_of(typmod)));
    }
    case TYPE_TL_D2S: {
        FieldText t(b, trimmed(b, n));
        return set_i8(out, str2tlds(t.text, 0));
    }
    case TYPE_CHAR: {
        // Trailing blanks and NUL bytes are cut, never the first byte.
        size_t k = n;
        while (k > 1 && (b[k - 1] == ' ' || b[k - 1] == 0)) k--;
        return SetData(out, b, (uint32_t)k);
    }
    case TYPE_BIN: {
        const char* z = (const char*)memchr(b, 0, n);
        return SetData(out, b, (uint32_t)(z ? (size_t)(z - b) : n));
    }
    case TYPE_BIT: case TYPE_VARBIT: return text_to_bits(b, n, out);
    default:
        // LOB columns are held as descriptors of a LOB store, which a file
        // row has none of; other types have no text form here.
        return SetNull(out);
    }
}

namespace {

enum { E_SYS_FILE = 816 };  // a file of the server itself (3057)

void close_table_file(int fd) {
    user_reads_lock();
    mark_user_read(fd, false);
    close(fd);
    user_reads_unlock();
}

// Opens the table's file read-only, never through a symbolic link, and
// only a regular file: the descriptor and in *size the file's size, or -1
// when it cannot be opened (an empty table). An external table's database
// path is mapped again here (1389 when it now leaves its directory), and
// what was opened is judged, not the path: a directory swapped for a link
// after the mapping was checked must not lead to another file. Its real path
// from the descriptor must lie inside the mapping's real directory (1389),
// and it must be none of the server's own files (3057, by device and inode).
// Such a descriptor is closed with close_table_file.
int open_table_file(FileTable* t, int64_t* size) {
    const char* path = t->file_path;
    char* mapped = nullptr;
    if (t->db_path) {
        mapped = db_path_to_os_path_checked(t->db_path);
        if (!mapped) return -1;
        path = mapped;
    }
    if (!path) return -1;
    int fd;
    // Opened and marked at once, so that two scans of one file do not take
    // each other's descriptor for one of the server's.
    user_reads_lock();
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && t->db_path) mark_user_read(fd, true);
    user_reads_unlock();
    mc_free(mapped);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close_table_file(fd);
        fd = -1;
    }
    if (fd >= 0 && t->db_path) {
        char real[PATH_MAX];
        int err = is_server_fd(fd, real) ? E_SYS_FILE : !inside_mapping(t->db_path, real) ? ERR_INVALID_PATH : 0;
        if (err) {
            close_table_file(fd);
            lm_raise(3, err, t->db_path);
        }
    }
    if (fd >= 0) *size = st.st_size;
    return fd;
}

// The work record both scans start with.
struct FileWork {
    ScanWork h;
    int32_t fd;          // -1 when closed
    int64_t end_off;     // the file's size at begin: no byte beyond is read
    int64_t pos;         // file offset of the next byte read into buf
    char* buf;           // read buffer
    int32_t buf_len;
    int32_t buf_at;
    char* row;           // the bytes of the current row
    Record* rec;         // one cell per column of the table
    int64_t rows_read;
};

struct TextWork : FileWork {
    uint32_t row_len;
    uint32_t row_cap;
    uint8_t at_start;    // the first read is still to come (a byte-order mark)
};

enum { READ_BUF = 64 * 1024 };

void close_file(FileWork* w) {
    if (w->fd >= 0) close_table_file(w->fd);
    w->fd = -1;
}

void free_file(FileWork* w) {
    close_file(w);
    mc_free(w->buf);
    w->buf = nullptr;
    mc_free(w->row);
    w->row = nullptr;
    if (w->rec) {
        LMVar* c = rec_cells(w->rec);
        for (int i = 0; i < w->rec->col_num; i++) ReleaseVar(&c[i]);
        mc_free(w->rec);
        w->rec = nullptr;
    }
}

// The next piece of the data into the read buffer: false at its end; a
// failed read is an error (23), never a table that ends early.
bool refill(FileWork* w) {
    if (w->pos >= w->end_off) return false;
    int64_t want = w->end_off - w->pos;
    if (want > READ_BUF) want = READ_BUF;
    ssize_t got;
    do {
        got = pread(w->fd, w->buf, (size_t)want, w->pos);
    } while (got < 0 && errno == EINTR);
    if (got < 0) lm_raise(3, 23);
    if (got == 0) return false;  // the file was cut since begin
    w->pos += got;
    w->buf_len = (int32_t)got;
    w->buf_at = 0;
    return true;
}

// The next byte of the data, false at its end.
bool next_byte(TextWork* w, char* c) {
    while (w->buf_at >= w->buf_len) {
        if (!refill(w)) return false;
        // A UTF-8 byte-order mark at the start is no data.
        if (w->at_start) {
            w->at_start = 0;
            const uint8_t* b = (const uint8_t*)w->buf;
            if (w->buf_len >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) w->buf_at = 3;
        }
    }
    *c = w->buf[w->buf_at++];
    return true;
}

void add_row_byte(TextWork* w, char c) {
    if (!w->row) w->row_cap = 0;
    if (w->row_len >= w->row_cap) {
        uint32_t cap = w->row_cap ? w->row_cap * 2 : 4096;
        w->row = (char*)mc_realloc(curr_mem(), w->row, cap);
        w->row_cap = cap;
    }
    w->row[w->row_len++] = c;
}

}  // namespace

FileScan::FileScan(int32_t k, int32_t size, FileTable* t, Eval** tg, int n, Eval* f, uint16_t s)
    : Scan(k, size), table(t), col_num(t->table.field_num), work_size(size) {
    targets = tg;
    target_num = n;
    filter = f;
    step = s;
}

void FileScan::init(char* work) {
    FileWork* w = (FileWork*)wk(work);
    if (w->h.cells) {
        free_file(w);
        free_cells(work);
    }
    memset((void*)w, 0, (size_t)work_size);
    init_cells(work);
    w->fd = -1;
}

bool FileScan::next(char* work) {
    FileWork* w = (FileWork*)wk(work);
    if (w->h.end_mark) return false;
    for (;;) {
        check_cancel(work);
        if (!next_row(work)) {
            w->h.end_mark = 1;
            curr_thd()->cur_record = nullptr;
            return false;
        }
        if (filter && !cond_true(filter, work)) continue;
        eval_targets(work);
        w->h.row_cnt++;
        return true;
    }
}

void FileScan::stop(char* work) {
    FileWork* w = (FileWork*)wk(work);
    Thd* t = curr_thd();
    if (w->rec && t->cur_record == w->rec) t->cur_record = nullptr;
    close_file(w);
}

void FileScan::clean(char* work) {
    FileWork* w = (FileWork*)wk(work);
    Thd* t = curr_thd();
    if (w->rec && t->cur_record == w->rec) t->cur_record = nullptr;
    free_file(w);
    free_cells(work);
}

TextScan::TextScan(MemCtx* mem, FileTable* t, Eval** tg, int n, Eval* f, uint16_t s)
    : FileScan(841, sizeof(TextWork), t, tg, n, f, s), os_path(t->file_path) {
    sep_len = t->row_sep ? (int32_t)strlen(t->row_sep) : 0;
    col_sep_len = t->col_sep ? (int32_t)strlen(t->col_sep) : 0;
    // Knuth-Morris-Pratt fall-back: shift[m - 1] is the length of the
    // longest proper prefix of the separator that ends its first m bytes,
    // sized to the separator.
    if (sep_len > 255) sep_len = 0;  // longer than a fall-back entry holds: refused at begin
    shift = (uint8_t*)mc_alloc0(mem, (uint32_t)(sep_len > 0 ? sep_len : 1));
    for (int32_t i = 1, k = 0; i < sep_len; i++) {
        while (k > 0 && t->row_sep[i] != t->row_sep[k]) k = shift[k - 1];
        if (t->row_sep[i] == t->row_sep[k]) k++;
        shift[i] = (uint8_t)k;
    }
}

bool TextScan::begin(char* work) {
    TextWork* w = (TextWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    w->rows_read = 0;
    close_file(w);
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    if (sep_len < 1 || col_sep_len < 1 || (!os_path && !table->db_path)) lm_raise(3, ERR_NO_SUPPORT);
    // Read-only, and never through a symbolic link: the table names the
    // file itself, not whatever a link there points to.
    int64_t size = 0;
    int fd = open_table_file(table, &size);
    if (fd < 0) {
        // A file that cannot be opened reads as an empty table.
        w->h.end_mark = 1;
        return false;
    }
    w->fd = fd;
    w->end_off = size;
    if (!w->buf) w->buf = (char*)mc_alloc(curr_mem(), READ_BUF);
    w->buf_len = w->buf_at = 0;
    w->row_len = 0;
    if (!w->rec) w->rec = make_record(curr_mem(), col_num);
    w->pos = 0;
    w->at_start = 1;
    return true;
}

bool TextScan::next_row(char* work) {
    TextWork* w = (TextWork*)wk(work);
    const char* sep = table->row_sep;
    const char* csep = table->col_sep;
    for (;;) {
        // Up to the next whole row separator.
        w->row_len = 0;
        bool too_long = false;
        bool unended = false;
        int32_t m = 0;
        char c;
        for (;;) {
            if (!next_byte(w, &c)) {
                // The last row of an external table's file ends with the
                // file; a log file's last row without its separator is one
                // being written, read once it is ended.
                if (!table->db_path || (w->row_len == 0 && !too_long)) return false;
                unended = true;
                break;
            }
            while (m > 0 && c != sep[m]) m = shift[m - 1];
            if (c == sep[m]) m++;
            if (!too_long) {
                if (w->row_len < (uint32_t)FILE_ROW_MAX) add_row_byte(w, c);
                else too_long = true;
            }
            if (m == sep_len) break;
        }
        w->rows_read++;
        if (too_long) {
            reg_sys_trace("FILE_TABLE", "%s: row %lld longer than %d bytes, skipped", os_path,
                          (long long)w->rows_read, (int)FILE_ROW_MAX);
            continue;
        }
        const char* p = w->row;
        const char* end = w->row + (w->row_len - (unended ? 0u : (uint32_t)sep_len));
        LMVar* cells = rec_cells(w->rec);
        for (int32_t i = 0; i < col_num; i++) ResetVar(&cells[i]);
        // Fields in column order; columns without a field stay NULL and text
        // after the last column's field is ignored. A field the column's
        // type refuses skips the row (the raise has logged it).
        try {
            for (int32_t i = 0; i < col_num; i++) {
                const char* f =
                    p < end ? (const char*)memmem(p, (size_t)(end - p), csep, (size_t)col_sep_len) : nullptr;
                const char* fe = f ? f : end;
                const Field& fd = table->table.fields[i];
                int type = fd.type ? (int)fd.type->type_id : 0;
                str2var(type, fd.scale, p, fe, &cells[i], table->time_format);
                if (!f) break;
                p = f + col_sep_len;
            }
        } catch (LMEx1&) {
            clear_thd_error();
            continue;
        }
        Thd* t = curr_thd();
        t->cur_srow = nullptr;
        t->cur_record = w->rec;
        t->cur_rowpos = w->rows_read;
        return true;
    }
}

// ---- framed stored rows ----------------------------------------------------------

namespace {

// The current row is the bytes of one frame.
using HeapWork = FileWork;

// Room for the longest row a 16-bit frame length can give.
enum { FRAME_MAX = 65535 };

// n bytes of the data into dst: false when the data ends first.
bool read_bytes(HeapWork* w, void* dst, uint32_t n) {
    char* d = (char*)dst;
    while (n > 0) {
        if (w->buf_at >= w->buf_len && !refill(w)) return false;
        uint32_t k = (uint32_t)(w->buf_len - w->buf_at);
        if (k > n) k = n;
        memcpy(d, w->buf + w->buf_at, k);
        w->buf_at += (int32_t)k;
        d += k;
        n -= k;
    }
    return true;
}

// Whether the len bytes at p are one whole uncompressed stored row.
bool srow_fits(const uint8_t* p, uint32_t len) { return len >= 2 && !(p[0] & 0x08) && srow_image_fits(p, len); }

// Whether a column's stored bytes are a value of its type that the
// executor may read as it is. Only the scalar types whose every stored
// form can be checked here are read; the others (LOB descriptors, arrays,
// JSON and XML documents, geometry, user types) read as NULL: their bytes
// would be taken as references or headers the file cannot be trusted with.
enum { COL_BAD = 0, COL_OK = 1, COL_NULL = 2 };

int check_col(const Field& f, const LMVar* v) {
    switch (stored_form_check(f.type, (const uint8_t*)var_data(v), v->len)) {
    case STORED_OK: return COL_OK;
    case STORED_BAD: return COL_BAD;
    default: return COL_NULL;
    }
}

}  // namespace

HeapScan::HeapScan(MemCtx*, FileTable* t, Eval** tg, int n, Eval* f, uint16_t s)
    : FileScan(840, sizeof(HeapWork), t, tg, n, f, s) {}

bool HeapScan::begin(char* work) {
    HeapWork* w = (HeapWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    w->rows_read = 0;
    close_file(w);
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    int64_t size = 0;
    int fd = open_table_file(table, &size);
    if (fd < 0) {
        // A file that cannot be opened reads as an empty table.
        w->h.end_mark = 1;
        return false;
    }
    w->fd = fd;
    w->end_off = size;
    w->pos = 0;
    if (!w->buf) w->buf = (char*)mc_alloc(curr_mem(), READ_BUF);
    if (!w->row) w->row = (char*)mc_alloc(curr_mem(), FRAME_MAX);
    w->buf_len = w->buf_at = 0;
    if (!w->rec) w->rec = make_record(curr_mem(), col_num);
    return true;
}

bool HeapScan::next_row(char* work) {
    HeapWork* w = (HeapWork*)wk(work);
    for (;;) {
        uint16_t lead = 0, trail = 0;
        // A record cut short by the end of the file ends the data (a last
        // record being written); a broken frame inside the file fails the
        // statement rather than lose the rows after it unseen.
        if (!read_bytes(w, &lead, 2)) return false;
        if (lead == 0) lm_raise(3, ERR_FILE_FORMAT);
        if (!read_bytes(w, w->row, lead) || !read_bytes(w, &trail, 2)) return false;
        if (trail != lead) lm_raise(3, ERR_FILE_FORMAT);
        w->rows_read++;
        LMVar* cells = rec_cells(w->rec);
        for (int32_t i = 0; i < col_num; i++) ResetVar(&cells[i]);
        bool good = srow_fits((const uint8_t*)w->row, lead);
        int32_t n = good ? srow_cols((const SRow*)w->row) : 0;
        for (int32_t i = 0; good && i < col_num; i++) {
            if (i >= n) {
                SetNull(&cells[i]);
                continue;
            }
            srow_get_col(w->row, i, &cells[i]);
            if (var_is_null(&cells[i])) continue;
            const Field& f = table->table.fields[i];
            int c = check_col(f, &cells[i]);
            if (c == COL_BAD) good = false;
            else if (c == COL_NULL) SetNull(&cells[i]);
            else if (f.type->type_id == TYPE_CHAR) {
                // Stored CHAR values are padded to their width; a read value
                // has its trailing blanks cut, never its first byte.
                const char* d = var_data(&cells[i]);
                uint32_t l = cells[i].len;
                while (l > 1 && (d[l - 1] == ' ' || d[l - 1] == 0)) l--;
                cells[i].len = l;
            }
        }
        if (!good) {
            reg_sys_trace("FILE_TABLE", "%s: row %lld is no stored row of the table, skipped",
                          table->table.head.name, (long long)w->rows_read);
            continue;
        }
        Thd* t = curr_thd();
        t->cur_srow = nullptr;
        t->cur_record = w->rec;
        t->cur_rowpos = w->rows_read;
        return true;
    }
}

