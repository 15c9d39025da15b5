// RESTORE TABLE ... FROM 'file': one table read back from a single-file
// backup (the table entry of BACKUP TABLE, SCHEMA, USER or DATABASE): its
// definition run again, its rows stored through the batch inserter, its
// indexes built again and those of its index text created. RESTORE SCHEMA
// and USER do the same for every table entry of a file (of one schema, or
// into another); RESTORE DATABASE applies the catalogue of a database
// backup to an empty database and then fills its tables. The ALL NODE forms
// read a backup tree instead: a table directory's files on whichever node
// holds them and each storage node's data files there; a schema, user or
// database walks the subdirectories every alive node has, a database
// applying its catalogue first (on another node by pipe op 66 when the
// file is there).
//
// Rules:
//  1. A backup file is outside input. Every length read from it is checked
//     against the bytes its entry still holds before it is used (71), and a
//     row buffer grows only as bytes actually arrive, so a forged length
//     neither reads past the entry nor makes a huge allocation.
//  2. The definition and index texts run as the session's user through
//     exec_sql, never as the system. A definition text must parse to exactly
//     one CREATE TABLE of the target name, an index line to exactly one
//     CREATE INDEX on the target table (71 otherwise), so a forged file
//     cannot smuggle other statements in. The names put in place of "%s" are
//     quoted with std_name.
//  3. A restore that fails after it created its table drops that table again
//     (bulk-stored rows carry no undo): the database is left as it was. A
//     table being filled is listed in DATA/RESTORING.TAB from before its
//     first row until its restore ends, so that the start after a crash
//     drops it (restore_drop_unfinished): no partial table survives. Its X
//     lock is kept across the restore's own commits until it is unlisted,
//     and past the session when its drop failed (park_lock_ref), so no
//     other session's row is ever dropped with it.
//  4. The key never reaches a trace line; the statement text reaches the
//     logs through the secret masker, which hides ENCRYPTOR IS 'key'.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "backup/restore.h"
#include "backup/stream_int.h"

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/bfile.h"
#include "backup/import_int.h"
#include "backup/table_import.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/ident.h"
#include "catalog/index.h"
#include "catalog/mount.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "charset/hash.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/pipe/pipe_backup.h"
#include "cluster/rfc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "procedural/trigger.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "storage/store.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/table_row.h"
#include "transaction/checkpoint.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    ERR_NO_BACKUP_FILE = 839,  // the file cannot be opened
    ERR_BAD_HEAD = 835,        // the header entry's name
    ERR_BAD_VERSION = 841,     // the version text
    ERR_BAD_KEY = 1121,        // key missing or wrong
    ERR_NO_ENTRY = 1176,       // no entry for the object
    RIGHT_RESTORE = 42,
    AUDIT_RESTORE = 6,
    OBJ_TABLE = 5,
    PIECE = 1 << 20,      // a row buffer grows by at most this much past what was read
    ROW_BUF_START = 65536,
    LZ4_MAX_RATIO = 255,  // an LZ4 block inflates at most this much
    NOTICE_TABLE_RELOAD = 26,  // the other nodes load a table again
};

void new_transaction() {
    tx_model->commit_trans(curr_trans());
    tx_model->begin_trans(false);
}

// Payload bytes the current entry can still yield (an upper bound when the
// entry is compressed).
int64_t bytes_left(SimpleBackupFile* f) {
    int64_t raw = f->entry_len - f->pos;
    if (raw < 0) raw = 0;
    if (f->compress_mode <= 0) return raw;
    return (int64_t)(f->dlen - f->dpos) + raw * LZ4_MAX_RATIO;
}

void read_exact(SimpleBackupFile* f, void* buf, int64_t n) {
    if (n < 0 || n > bytes_left(f) || f->read_file(buf, n) != n) lm_raise(3, ERR_DATA_FORMAT);
}

// A growing buffer of the current context.
struct Buf {
    char* p = nullptr;
    int64_t cap = 0;
    ~Buf() { mc_free(p); }
    void reserve(int64_t want, int64_t keep) {
        if (want <= cap) return;
        char* q = (char*)mc_alloc_size(curr_mem(), (size_t)want);
        if (keep > 0) memcpy(q, p, (size_t)keep);
        mc_free(p);
        p = q;
        cap = want;
    }
};

// n bytes of the entry into b (plus a zero byte after them). The buffer
// grows as the bytes arrive, so a length the entry cannot hold ends in 71
// before much memory is taken.
void read_into(SimpleBackupFile* f, Buf& b, int64_t n) {
    if (n < 0 || n > bytes_left(f)) lm_raise(3, ERR_DATA_FORMAT);
    int64_t got = 0;
    while (got < n) {
        int64_t step = n - got < (int64_t)PIECE ? n - got : (int64_t)PIECE;
        int64_t want = got + step + 1;
        if (want > b.cap) b.reserve(want < b.cap * 2 && b.cap * 2 <= n + 1 ? b.cap * 2 : want, got);
        if (f->read_file(b.p + got, step) != step) lm_raise(3, ERR_DATA_FORMAT);
        got += step;
    }
    b.reserve(n + 1, got);
    b.p[n] = 0;
}

// A tagged text: 'S', a 32-bit length, the bytes (a new text, current context).
char* read_tagged(SimpleBackupFile* f) {
    char tag = 0;
    int32_t n = -1;
    if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
    read_exact(f, &n, 4);
    Buf b;
    read_into(f, b, n);
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(out, b.p, (size_t)n + 1);
    return out;
}

// From the first blank on, the first k characters equal want's (ASCII case folded).
bool tail_is(const char* text, const char* want, size_t k) {
    const char* b = text ? strchr(text, ' ') : nullptr;
    return b && strncasecmp(b, want, k) == 0;
}

void check_prologue(SimpleBackupFile* f, const char* path) {
    char* first = f->first_entry();
    if (!first || !tail_is(first, " Dump File", 9)) lm_raise(3, ERR_BAD_HEAD, path);
    char tag = 0;
    if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
    int32_t n = 0;
    if (f->read_file(&n, 4) != 4) n = 0;
    Buf b;
    read_into(f, b, n);
    if (!tail_is(b.p, " Dump", 5)) lm_raise(3, ERR_BAD_VERSION);
}

// The entry after the header: when it is the attribute entry, the key test
// and the file's modes.
bool is_attr(const char* name) { return name && strcasecmp(name, "LuMo Dump Attr") == 0; }

// The fields of the attribute entry the file stands in.
void read_attr(SimpleBackupFile* f, const char* key) {
    int32_t flag = 0;
    if (f->read_file(&flag, 4) != 4) flag = 0;
    if (flag > 0) {
        char tag = 0;
        int32_t len = -1;
        if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
        read_exact(f, &len, 4);
        Buf digest;
        read_into(f, digest, len);
        if (!key || !*key || len < 16) lm_raise(3, ERR_BAD_KEY);
        uint8_t md5[16];
        str_md5(key, strlen(key), md5);
        if (memcmp(md5, digest.p, 16) != 0) lm_raise(3, ERR_BAD_KEY);
        f->set_encrypt_mode(flag, key, (int32_t)strlen(key));
    }
    int32_t cflag = 0;
    if (f->read_file(&cflag, 4) != 4) cflag = 0;
    f->set_compress_mode(cflag);
}

void apply_attr(SimpleBackupFile* f, const char* key) {
    if (is_attr(f->next_entry())) read_attr(f, key);
}

// A table name split into its schema and table parts (279, 305); without a
// schema part the session's current schema (or the user of that id).
struct Name {
    char* schema;
    const char* table;
    char* qualified;  // schema.table, as open_table takes it
    char* quoted;     // "schema"."table" through std_name
};

Name make_name(char* schema, const char* table) {
    Name n{};
    n.schema = schema;
    n.table = table;
    size_t ls = strlen(n.schema), lt = strlen(n.table);
    n.qualified = (char*)mc_alloc(curr_mem(), (uint32_t)(ls + lt + 2));
    snprintf(n.qualified, ls + lt + 2, "%s.%s", n.schema, n.table);
    char* qs = std_name(curr_mem(), n.schema);
    char* qt = std_name(curr_mem(), n.table);
    size_t lq = strlen(qs) + strlen(qt) + 2;
    n.quoted = (char*)mc_alloc(curr_mem(), (uint32_t)lq);
    snprintf(n.quoted, lq, "%s.%s", qs, qt);
    return n;
}

Name split_name(const char* text) {
    char* schema = nullptr;
    const char* table = split_schema_name(text, &schema);
    if (!schema) {
        Thd* t = curr_thd();
        schema = get_schema_name(t->db_id, t->schema_id);
        if (!schema) schema = get_user_name(t->db_id, t->schema_id);
        if (!schema) lm_raise(3, SCHEMA_NOT_EXIST, "");
    }
    return make_name(schema, table);
}

// The text with its placeholders replaced in order by the quoted names: a
// placeholder written between double quotes ("%s") is replaced with its
// quotes, a bare one (%s) as it stands. Any other percent sign is ordinary
// text. A text with more placeholders than names is no text of a backup (71).
char* fill_names(const char* text, const char* const* names, int32_t count) {
    size_t extra = 0;
    for (int32_t i = 0; i < count; i++) extra += strlen(names[i]);
    size_t cap = strlen(text) + extra + 1;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)cap);
    size_t k = 0;
    int32_t used = 0;
    for (const char* p = text; *p;) {
        bool quoted = p[0] == '"' && p[1] == '%' && p[2] == 's' && p[3] == '"';
        bool bare = p[0] == '%' && p[1] == 's';
        if (quoted || bare) {
            if (used == count) lm_raise(3, ERR_DATA_FORMAT);
            size_t l = strlen(names[used]);
            memcpy(out + k, names[used++], l);
            k += l;
            p += quoted ? 4 : 2;
            continue;
        }
        out[k++] = *p++;
    }
    out[k] = 0;
    return out;
}

// The one statement of a text, parsed in the current context; 71 unless the
// text is exactly one statement of the tag.
Node* parse_one(const char* text, NodeTag want) {
    List* l = parse_str(text, false, 0);
    if (!l || l->next || !l->datum.ptr || nodeTag((Node*)l->datum.ptr) != want) lm_raise(3, ERR_DATA_FORMAT);
    return (Node*)l->datum.ptr;
}

bool same_text(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// A name of a parsed statement kept past later parses (current context).
char* keep(const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(out, s, n + 1);
    return out;
}

// Runs a checked text as the session's user; its own error goes on.
void run_text(const char* text) {
    if (!exec_sql(text, 0)) lm_raise(0, 0);
}

void send_info(const char* text) { backup_send_info(text); }

// "%s" of a name in a 63-character field: the name, a blank, hyphens.
void field63(char* out, size_t cap, const char* name) {
    size_t n = strlen(name);
    if (n >= 63) {
        snprintf(out, cap, "%s", name);
        return;
    }
    memcpy(out, name, n);
    out[n] = ' ';
    for (size_t i = n + 1; i < 63; i++) out[i] = '-';
    out[63] = 0;
}

void send_table_restore_info(const char* name, int64_t rows) {
    Thd* t = curr_thd();
    if (!t || !t->dbc) return;
    size_t cap = strlen(name) + 64;
    char* field = (char*)mc_alloc(curr_mem(), (uint32_t)cap);
    field63(field, cap, name);
    const char* fmt = get_xmsg("restore table %s data rows %ld success", false);
    size_t mcap = strlen(fmt) + cap + 32;
    char* msg = (char*)mc_alloc(curr_mem(), (uint32_t)mcap);
    snprintf(msg, mcap, fmt, field, (long)rows);
    send_info(msg);
}

void send_restore_reindex(const char* action, const char* table, const char* item) {
    Thd* t = curr_thd();
    if (!t || !t->dbc) return;
    size_t lt = strlen(table), li = strlen(item);
    size_t cap = lt + li + strlen(action) + 96;
    char* msg = (char*)mc_alloc(curr_mem(), (uint32_t)cap);
    if (lt + li <= 62) {
        char joined[64];
        snprintf(joined, sizeof joined, "%s.%s", table, item);
        char field[64];
        size_t n = lt + 1 + li;
        memcpy(field, joined, n);
        for (size_t i = n; i < 63; i++) field[i] = '-';
        field[63] = 0;
        snprintf(msg, cap, get_xmsg("%s %s success.", false), action, field);
    } else {
        snprintf(msg, cap, get_xmsg("%s %s.%s success.", false), action, table, item);
    }
    send_info(msg);
}

// Every index of the table built again over its rows, each marked not valid
// (committed) before its build and valid after it, so an index whose build
// fails is never read as complete.
void rebuild_indexes(Table* t) {
    for (List* l = t->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        set_index_valid(t->head.db_id, ix->index_id, 0);
        new_transaction();
        bulk::build_one(t, ix, 1);
        new_transaction();
        set_index_valid(t->head.db_id, ix->index_id, 1);
        // A node part opened the table before the build: every other node
        // loads it again at the commit, with the index as built.
        notify_at_commit(t->head.db_id, t->head.obj_id, NOTICE_TABLE_RELOAD, 0, nullptr);
        new_transaction();
        send_restore_reindex("Reindex", t->head.name, ix->name);
        reg_sys_trace("RESTORE", "Import table %s.%s reindex done.", backup_trace_text(t->head.name),
                      backup_trace_text(ix->name));
    }
}

// The lines of the index text, each one CREATE INDEX on the target (rule
// 2), run in turn; a last line without a newline is not run.
void create_indexes(int32_t count, const char* text, const Name& target, const char* probe_table) {
    const char* qs = std_name(curr_mem(), target.schema);
    const char* qt = std_name(curr_mem(), target.table);
    const char* names[2] = {qs, qt};
    int32_t no = 0;
    for (const char* p = text; *p;) {
        const char* nl = strchr(p, '\n');
        if (!nl) break;
        size_t len = (size_t)(nl - p);
        char* line = (char*)mc_alloc(curr_mem(), (uint32_t)len + 1);
        memcpy(line, p, len);
        line[len] = 0;
        p = nl + 1;
        no++;
        char* sql = fill_names(line, names, 2);
        auto* ix = (IndexStmt*)parse_one(sql, T_IndexStmt);
        if (!same_text(ix->table, probe_table)) lm_raise(3, ERR_DATA_FORMAT);
        run_text(sql);
        new_transaction();
        char item[32];
        snprintf(item, sizeof item, "%d-%d", count, no);
        send_restore_reindex("Create index", target.table, item);
        reg_sys_trace("RESTORE", "Import table %s create index %s done.", backup_trace_text(target.table), item);
    }
}

void audit_restore(Table* t) {
    Thd* thd = curr_thd();
    if (!enable_audit || !thd->dbc || sys_state != 1) return;
    int64_t setting = find_audit_def(t->head.db_id, thd->user_id, t->head.obj_id, AUDIT_RESTORE);
    if (setting)
        audit_reg(AUDIT_RESTORE, t->head.db_id, t->head.schema_id, t->head.obj_id, t->head.name, OBJ_TABLE,
                  RIGHT_RESTORE, setting);
}

// A definition text with the target's quoted name put in, checked to be
// exactly one CREATE TABLE of the target (rule 2). want_table is the table
// name an index line of the entry must name, as the parser gives it.
struct Definition {
    char* sql;
    const char* want_table;
};

Definition check_definition(const char* ddl, const Name& dst) {
    const char* one[1] = {dst.quoted};
    Definition d{fill_names(ddl, one, 1), nullptr};
    size_t pl = strlen(dst.quoted) + 64;
    char* probe = (char*)mc_alloc(curr_mem(), (uint32_t)pl);
    snprintf(probe, pl, "CREATE TABLE %s (\"X\" INT)", dst.quoted);
    const char* want_name = keep(((CreateTabStmt*)parse_one(probe, T_CreateTabStmt))->name);
    auto* ct = (CreateTabStmt*)parse_one(d.sql, T_CreateTabStmt);
    if (!same_text(ct->name, want_name) || ct->if_not_exists) lm_raise(3, ERR_DATA_FORMAT);
    snprintf(probe, pl, "CREATE INDEX \"X\" ON %s(\"X\")", dst.quoted);
    d.want_table = keep(((IndexStmt*)parse_one(probe, T_IndexStmt))->table);
    return d;
}

// Tables being filled by a restore, listed in DATA/RESTORING.TAB (one line
// "db table" each) from before their first row is stored until their
// restore has ended: a restore cut short by a crash leaves its table there,
// and the next start drops it (restore_drop_unfinished), so no partial
// table outlives a restore (rows are committed as they go: bulk-stored
// heap rows carry no undo, and an index-organised table commits at each
// iotlet split).
pthread_mutex_t marks_lock = PTHREAD_MUTEX_INITIALIZER;

// A test's kill and failure points (test builds only), chosen by the word
// in the file LM_TEST_RESTORE_PAUSE names: with "pause", a restore whose
// rows are all stored writes "paused" there and waits up to 60 s for another
// word; with "nodrop", it fails there and every drop of its table fails;
// with "droplost", it fails there and its first drop of the table reports a
// failure after it ran (as a drop whose catalog change committed before its
// stores' drop failed).
#if LM_TEST_HOOKS
std::string hook_restore_word() { return test_hook_word("LM_TEST_RESTORE_PAUSE"); }

bool hook_restore_nodrop() { return hook_restore_word() == "nodrop"; }
bool hook_restore_drop_lost() { return hook_restore_word() == "droplost"; }

void hook_restore_pause() { test_hook_pause("LM_TEST_RESTORE_PAUSE"); }
#else
bool hook_restore_nodrop() { return false; }
bool hook_restore_drop_lost() { return false; }
void hook_restore_pause() {}
#endif
const char MARKS_FILE[] = "/DATA/RESTORING.TAB";

struct Mark {
    int32_t db, table;
};

std::string marks_path() {
    char* os = db_path_to_os_path(MARKS_FILE);
    if (!os) return "";
    std::string s = os;
    mc_free(os);
    return s;
}

// No file is an empty list; a file that cannot be read is an error (a list
// written again without its entries would lose them).
std::vector<Mark> read_marks(const std::string& path) {
    std::vector<Mark> v;
    FILE* fp = fopen(path.c_str(), "r");
    if (!fp) {
        if (errno == ENOENT) return v;
        lm_raise(3, 23);
    }
    long long db, tab;
    while (fscanf(fp, "%lld %lld", &db, &tab) == 2)
        if (db > 0 && db <= INT32_MAX && tab > 0 && tab <= INT32_MAX) v.push_back(Mark{(int32_t)db, (int32_t)tab});
    fclose(fp);
    return v;
}

// The list written whole beside the file, synced and renamed over it (the
// directory synced), or the file removed when the list is empty.
void write_marks(const std::string& path, const std::vector<Mark>& v) {
    std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    if (dir.empty()) dir = ".";
    if (v.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) lm_raise(3, 23);
    } else {
        std::string text;
        for (const Mark& m : v) text += std::to_string(m.db) + " " + std::to_string(m.table) + "\n";
        std::string tmp = path + ".tmp";
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (fd < 0) lm_raise(3, 23);
        try {
            bf_write_all(fd, text.data(), (int64_t)text.size(), 0);
        } catch (LMEx&) {
            close(fd);
            unlink(tmp.c_str());
            throw;
        }
        bool synced = fsync(fd) == 0;
        close(fd);
        if (!synced || rename(tmp.c_str(), path.c_str()) != 0) {
            unlink(tmp.c_str());
            lm_raise(3, 23);
        }
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) lm_raise(3, 23);
    bool ok = fsync(dfd) == 0;
    close(dfd);
    if (!ok) lm_raise(3, 23);
}

void mark_restoring(int32_t db, int32_t table, bool on) {
    std::string path = marks_path();
    if (path.empty()) lm_raise(3, 23);
    pthread_mutex_lock(&marks_lock);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&marks_lock); }
    } unlock;
    std::vector<Mark> v = read_marks(path), out;
    for (const Mark& m : v)
        if (m.db != db || m.table != table) out.push_back(m);
    if (on) out.push_back(Mark{db, table});
    write_marks(path, out);
}

// Fills table t: its rows (rows_fn, which returns their count), then its
// indexes (index_fn: every index built again and those of an index text
// created). With made, the restore's definition made t: a failure drops
// the table again before the error goes on (rule 3), and it is listed
// while it is filled (rule 4). Returns the rows stored.
template <class RowsFn, class IndexFn>
int64_t fill_table(Table* t, const Name& dst, bool audit, bool made, RowsFn rows_fn, IndexFn index_fn) {
    int64_t rows = 0;
    bool marked = false;
    const int32_t db = t->head.db_id, table = t->head.obj_id;
    // The table's X lock outlives the commits below (the index builds', an
    // iotlet split's) until the table is unlisted: no other session can
    // commit a row into a table the next start would drop. It goes with the
    // first transaction that ends after this returns.
    struct Held {
        uint64_t id;
        bool keep = false;  // the table stays listed: its lock is parked past the session
        ~Held() {
            set_restoring_table(0, 0);
            if (!keep) dec_lock_ref(id);
        }
    } held{table_obj_lock_id(db, table)};
    inc_lock_ref(held.id);
    set_restoring_table(db, table);
    try {
        if (made) {
            mark_restoring(db, table, true);
            marked = true;
        }
        if (audit) audit_restore(t);
        rows = rows_fn();
        try {
            int64_t (*count_rows)(Table*, bool, bool) = get_table_row_num;
            if (count_rows) t->record_num = count_rows(t, false, true);
        } catch (LMEx&) {
            clear_thd_error();
        }
        index_fn();
        hook_restore_pause();
        if (hook_restore_nodrop() || hook_restore_drop_lost()) lm_raise(3, ERR_DATA_FORMAT);
        if (marked) mark_restoring(db, table, false);
    } catch (LMEx&) {
        if (!made) throw;
        // Rule 3: the table this restore made goes again. The drop takes the
        // database's DDL lock, which other DDL takes before a table's lock:
        // a session holding it may be waiting for this table, and the drop
        // then ends as the deadlock's victim. That session's wait has its
        // DDL time-out, so the drop is tried again. A table whose drop still
        // fails stays listed, and its lock is kept past this session until
        // the next start drops it (park_lock_ref), so that no session, this
        // one included, commits a row the next start would drop with it.
        ErrSlot err;
        bool dropped = false;
        try {
            size_t dl = strlen(dst.quoted) + 32;
            char* drop = (char*)mc_alloc(curr_mem(), (uint32_t)dl);
            snprintf(drop, dl, "DROP TABLE %s CASCADE PURGE", dst.quoted);
            bool nodrop = hook_restore_nodrop(), lost = hook_restore_drop_lost();
            for (int attempt = 0; attempt < 4 && !dropped; attempt++) {
                tx_model->rollback_trans(curr_trans());
                tx_model->begin_trans(false);
                dropped = !nodrop && exec_sql(drop, 0) && !(lost && attempt == 0);
                if (dropped) break;
                clear_thd_error();
                // A drop that failed after its catalog change committed (its
                // stores' drop refused: the global-store master lost or cut
                // off) took the table away all the same: a retry would only
                // find no such table and leave a table that is gone listed,
                // its lock parked until the next start.
                if (!nodrop && get_obj_info(db, table).obj_type != OBJ_TABLE) {
                    reg_sys_trace("RESTORE", "drop of the restored table %s failed after the table was gone",
                                  backup_trace_text(dst.qualified));
                    dropped = true;
                }
            }
            if (!dropped)
                reg_sys_trace("RESTORE",
                              "drop of the restored table %s failed; it stays locked until the next start drops it",
                              backup_trace_text(dst.qualified));
            else if (marked)
                mark_restoring(db, table, false);  // a table left marked is dropped at the next start
            new_transaction();
        } catch (LMEx&) {
            try {
                tx_model->rollback_trans(curr_trans());
                tx_model->begin_trans(false);
            } catch (LMEx&) {
            }
        }
        if (!dropped && marked) {
            if (park_lock_ref(held.id)) held.keep = true;
        }
        err.restore();
        throw;
    }
    return rows;
}

// The rows of t from a table entry, with its indexes detached: the batch
// inserter stores no index entries, the indexes are built again after it
// over every stored row.
int64_t import_detached(SimpleBackupFile* f, Table* t, CharSet* cs, bool to_end = false) {
    struct Detached {
        Table* t;
        List* saved;
        ~Detached() { t->indexes = saved; }
    } detached{t, t->indexes};
    t->indexes = nullptr;
    return data_import(f, t, cs, nullptr, nullptr, to_end);
}

// The rest of a table entry after its definition ran and made t: the rows,
// the index count and text, every index built again and those of the text
// created.
int64_t fill_restored_table(SimpleBackupFile* f, Table* t, CharSet* cs, const Name& dst, const Definition& d,
                            bool audit) {
    return fill_table(t, dst, audit, true, [&] { return import_detached(f, t, cs); }, [&] {
        int32_t count = 0;
        char* index_text = nullptr;
        if (f->read_file(&count, 4) == 4 && count != 0) index_text = read_tagged(f);
        else count = 0;
        new_transaction();
        rebuild_indexes(t);
        if (count != 0 && index_text) create_indexes(count, index_text, dst, d.want_table);
    });
}

void restore_table(ImportStmt* s) {
    Thd* thd = curr_thd();
    new_transaction();
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, RIGHT_RESTORE)) lm_raise(3, ERR_NO_AUTH);
    if (!s->name || !s->path) lm_raise(3, ERR_NO_SUPPORT);
    Name src = split_name(s->name);
    Name dst = s->new_name && *s->new_name ? split_name(s->new_name) : src;
    char* entry = backup_entry_name(src.schema, src.table);

    SimpleBackupFile* f = bf_open(s->path);
    if (!f) lm_raise(3, ERR_NO_BACKUP_FILE, s->path);
    BfGuard guard(f);
    check_prologue(f, s->path);
    apply_attr(f, s->encryptor);
    if (!f->to_entry(entry)) lm_raise(3, ERR_NO_ENTRY, entry);
    char* cs_name = read_tagged(f);
    CharSet* cs = load_charset(cs_name);
    char* ddl = read_tagged(f);

    Definition d = check_definition(ddl, dst);
    run_text(d.sql);
    new_transaction();
    Table* t = open_table(thd->db_id, dst.qualified, LOCK_X, ddl_timeout);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, dst.qualified);
    int64_t rows = fill_restored_table(f, t, cs, dst, d, true);
    reg_sys_trace("RESTORE", "import table %s data row %ld", backup_trace_text(entry), (long)rows);
    new_transaction();
    sys_checkpoint();
    send_table_restore_info(entry, rows);
}

// An entry name "schema.table" split at its first full stop; a "\" takes
// the next byte as it stands (the writer puts one before a "." or "\" of a
// name). A second full stop is 279, a part of 128 bytes or more 305; a name
// without a full stop is no table entry any writer makes (71).
void split_entry(const char* e, char** schema, char** table) {
    size_t n = strlen(e);
    char* parts[2] = {(char*)mc_alloc(curr_mem(), (uint32_t)n + 1), (char*)mc_alloc(curr_mem(), (uint32_t)n + 1)};
    size_t len[2] = {0, 0};
    int part = 0;
    for (const char* p = e; *p; p++) {
        if (*p == '\\' && p[1]) {
            parts[part][len[part]++] = *++p;
            continue;
        }
        if (*p == '.') {
            if (part == 1) {
                parts[0][len[0]] = 0;
                lm_raise(3, OBJ_NAME_ERR, parts[0]);
            }
            part = 1;
            continue;
        }
        parts[part][len[part]++] = *p;
    }
    parts[0][len[0]] = 0;
    parts[1][len[1]] = 0;
    if (part == 0 || !len[0] || !len[1]) lm_raise(3, ERR_DATA_FORMAT);
    for (size_t l : len)
        if (l >= 128) lm_raise(3, NAME_TOO_LONG, 128);
    *schema = parts[0];
    *table = parts[1];
}

// The schema the tables go into, made (as the session's user, so owned by
// it and under its CREATE SCHEMA right) when it does not exist.
void ensure_schema(const char* name) {
    Thd* thd = curr_thd();
    if (get_schema_id(thd->db_id, name) > 0) return;
    char* q = std_name(curr_mem(), name);
    size_t l = strlen(q) + 16;
    char* sql = (char*)mc_alloc(curr_mem(), (uint32_t)l);
    snprintf(sql, l, "CREATE SCHEMA %s", q);
    run_text(sql);
    new_transaction();
}

// The schema and user restores (kinds 3 and 2): every table entry of a
// single-file backup (of a schema, a user or a database), kind 3 only those
// of the named schema, each into its own schema or the second name's. A
// table whose definition fails (it exists, say) is reported and passed
// over; any other error ends the restore, the tables restored before stay
// and the one being filled is dropped again.
void restore_schemas(ImportStmt* s) {
    Thd* thd = curr_thd();
    new_transaction();
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, RIGHT_RESTORE)) lm_raise(3, ERR_NO_AUTH);
    if (!s->path || (s->kind == 3 && !s->name)) lm_raise(3, ERR_NO_SUPPORT);
    const char* into = s->new_name && *s->new_name ? s->new_name : nullptr;
    if (into) {
        char* sch = nullptr;
        split_schema_name(into, &sch);
        if (sch) lm_raise(3, OBJ_NAME_ERR, into);
    }
    SimpleBackupFile* f = bf_open(s->path);
    if (!f) lm_raise(3, ERR_NO_BACKUP_FILE, s->path);
    BfGuard guard(f);
    check_prologue(f, s->path);
    bool found = false;
    // Each entry's texts go with a context of their own.
    MemCtx* caller = thd->curr_mem;
    for (char* name; (name = f->next_entry());) {
        if (is_attr(name)) {
            read_attr(f, s->encryptor);
            continue;
        }
        if (!strcasecmp(name, "$SYS_TABLES") || !strcasecmp(name, "$USER_TABLES")) continue;
        MemCtx* mem = create_link_mem(caller, false);
        struct EntryMem {
            Thd* t;
            MemCtx* m;
            MemCtx* back;
            ~EntryMem() {
                t->curr_mem = back;
                clear_link_mem(m);
                mc_free(m);
            }
        } mem_guard{thd, mem, caller};
        thd->curr_mem = mem;
        char* entry = keep(name);
        char* cs_name = read_tagged(f);
        CharSet* cs = load_charset(cs_name);
        char* ddl = read_tagged(f);
        char *schema, *table;
        split_entry(entry, &schema, &table);
        if (s->kind == 3 && strcasecmp(schema, s->name) != 0) continue;
        char* target = into && strcasecmp(into, schema) != 0 ? keep(into) : schema;
        Name dst = make_name(target, table);
        // Rule 2 before anything is made, the schema included.
        Definition d = check_definition(ddl, dst);
        ensure_schema(target);
        if (!exec_sql(d.sql, 0)) {
            ErrSlot err;
            clear_thd_error();
            tx_model->rollback_trans(curr_trans());
            tx_model->begin_trans(false);
            reg_sys_trace("RESTORE", "create table %s failed ", backup_trace_text(dst.qualified));
            if (thd->dbc) {
                size_t cap = strlen(dst.quoted) + 64;
                char* field = (char*)mc_alloc(curr_mem(), (uint32_t)cap);
                field63(field, cap, dst.quoted);
                const char* fmt = get_xmsg("restore table %s failed,%s", false);
                size_t mcap = strlen(fmt) + cap + sizeof err.text + 8;
                char* msg = (char*)mc_alloc(curr_mem(), (uint32_t)mcap);
                snprintf(msg, mcap, fmt, field, err.text);
                send_info(msg);
            }
            found = true;
            continue;
        }
        new_transaction();
        Table* t = open_table(thd->db_id, dst.qualified, LOCK_X, ddl_timeout);
        if (!t) {
            clear_thd_error();
            reg_sys_trace("RESTORE", "open table %s failed after created  ", backup_trace_text(dst.qualified));
            found = true;
            continue;
        }
        int64_t rows = fill_restored_table(f, t, cs, dst, d, true);
        reg_sys_trace("RESTORE", "import table %s data row %ld", backup_trace_text(entry), (long)rows);
        new_transaction();
        send_table_restore_info(entry, rows);
        found = true;
    }
    if (!found) lm_raise(3, ERR_STO_SCHEMA_RESTORE);
    guard.f = nullptr;
    bf_close(f);
    new_transaction();
    sys_checkpoint();
}


// ---- database restore --------------------------------------------------------------

// A cell of a system-table record by column name (71: a column this server's
// table does not have cannot come from one of its backups).
LMVar* sys_cell(Table* st, Record* r, const char* column) {
    int32_t no = get_field_no(st, column);
    if (no < 0 || no >= st->field_num) lm_raise(3, ERR_DATA_FORMAT);
    return &rec_cells(r)[no];
}

int64_t cell_int(const LMVar* v) {
    if (var_is_null(v)) return 0;
    switch (v->len) {
    case 1: return v->value.i1;
    case 2: return v->value.i2;
    case 4: return v->value.i4;
    case 8: return v->value.i8;
    default: lm_raise(3, ERR_DATA_FORMAT);
    }
    return 0;
}

int64_t row_int(Table* st, Record* r, const char* column) { return cell_int(sys_cell(st, r, column)); }

// A new, empty global store for an object of table table_id in this
// database; dropped again when the catalogue phase fails (its DDL frame).
// A catalogue applied for another node's statement has no DDL frame of its
// own here: the stores it made are listed, and dropped when it fails.
struct MadeStores {
    std::vector<std::pair<uint32_t, uint64_t>> v;
};
thread_local MadeStores* made_stores = nullptr;

uint32_t new_store(int32_t table_id, int32_t copies, int32_t type) {
    uint64_t key = ((uint64_t)(uint32_t)curr_thd()->db_id << 32) | (uint32_t)table_id;
    uint32_t g = create_gstore(key, copies > 0 ? copies : 1, type, 0, 0);
    reg_new_ddl_gstore(g, key);
    if (made_stores && g) made_stores->v.push_back({g, key});
    return g;
}

// Every 32-bit element of a store-number column replaced by a new store.
void renew_stores(Table* st, Record* r, const char* column, int32_t table_id, int32_t copies, int32_t type) {
    LMVar* v = sys_cell(st, r, column);
    if (var_is_null(v)) return;
    if (v->len % 4 != 0) lm_raise(3, ERR_DATA_FORMAT);
    char* p = var_data(v);
    for (uint32_t at = 0; at < v->len; at += 4) {
        uint32_t g = new_store(table_id, copies, type);
        memcpy(p + at, &g, 4);
    }
}

// The copies of the tables restored so far, by table id, for the stores of
// their partitions and LOB columns; and the tables of the restored indexes.
struct IdPair {
    int32_t key, value;
};
struct IdMap {
    IdPair* v = nullptr;
    int32_t n = 0, cap = 0;
    void put(int32_t key, int32_t value) {
        if (n == cap) {
            cap = cap ? cap * 2 : 64;
            IdPair* q = (IdPair*)mc_alloc(curr_mem(), (uint32_t)(sizeof(IdPair) * (size_t)cap));
            if (n) memcpy(q, v, sizeof(IdPair) * (size_t)n);
            v = q;
        }
        v[n++] = {key, value};
    }
    bool get(int32_t key, int32_t& value) const {
        for (int32_t i = n - 1; i >= 0; i--)
            if (v[i].key == key) {
                value = v[i].value;
                return true;
            }
        return false;
    }
};

enum {
    ERR_DB_NOT_EMPTY = 1234,
    ERR_OBJ_EXISTS = 364,
    ERR_BAD_BACKUP_DATA = 822,
    BUILTIN_ID_MAX = 10,
    NOTICE_SCHEMA = 8,  // a schema's cached definition read again
};

// The current database's own SYS_DATABASES row takes the backup's id
// counters where they are ahead, so new ids never meet restored ones.
void merge_db_counters(Table* st, Record* r) {
    int32_t db = curr_thd()->db_id;
    CScan scan(db, st, nullptr, nullptr, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_DB_NO_EXIST, "");
    Record* cur = copy_current_row(&scan);
    static const char* const counters[3] = {"MAX_PACK_ID", "MAX_OBJ_ID", "MAX_USER_ID"};
    for (const char* c : counters) {
        int64_t mine = get_field_i4(&scan, c), theirs = row_int(st, r, c);
        set_field_i4(cur, st, c, (int32_t)(theirs > mine ? theirs : mine));
    }
    scan.update(cur);
}

// ---- principals of a database backup ---------------------------------------------
//
// A database backup brings its own users, roles, role memberships and
// grants. They are outside input like the rest of the file, so nothing of
// them is taken unchecked:
//  1. Users and roles are made only when the restoring user may create them
//     (168 otherwise: the catalogue frame is rolled back). A name that is
//     taken ends the restore like any other collision.
//  2. A stored password is kept only in the verifier form this server
//     writes now (version, salt, a work factor in its range). Any other form
//     (an old unsalted digest, a forged or cheap work factor) is dropped: the
//     user is restored without a password, cannot log in until one is set,
//     and the client is told.
//  3. A built-in role is granted only by the officer who may grant it in a
//     statement (DB_ADMIN by SYSDBA, the policy and audit operator roles by
//     their officers; the two administrator roles never), never two of the
//     officer kinds to one principal; database rights the same way, the
//     others only when the restoring user may grant database rights.
//     Grants on the built-in schemas and on system objects need the
//     restoring user's grant right on them. Grants on the backup's own
//     schemas and objects (ids above the built-in ones) are that
//     database's own rights and come back with it.
//  4. A security label on a user comes back only for a policy administrator.
//  5. Whatever is passed over is told to the client ("restore ... skipped:
//     ..."); every user, role, membership and grant made is written to the
//     event log.
struct Principal {
    int32_t id;
    bool role;
    int8_t officer;  // 1 administrator, 2 security, 3 audit: at most one kind
    char* name;
    char* alias;
};

struct SysRestore {
    IdMap copies, index_tables;
    IdMap iots;  // the index-organised tables: their key index holds the rows
    Principal* pr = nullptr;
    int32_t n_pr = 0, cap_pr = 0;
    IdMap schema_owners;
    IdMap schemas;  // the restored schemas' ids
    const char* db_name = "";
    // The highest principal (user, role, schema) and object ids the rows
    // brought: the database's counters must not stay below them.
    int64_t high_user = 0, high_obj = 0;

    Principal* find(int32_t id) {
        for (int32_t i = 0; i < n_pr; i++)
            if (pr[i].id == id) return &pr[i];
        return nullptr;
    }
    void add(int32_t id, bool role, char* name, char* alias) {
        if (n_pr == cap_pr) {
            cap_pr = cap_pr ? cap_pr * 2 : 16;
            Principal* q = (Principal*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Principal) * (size_t)cap_pr));
            if (n_pr) memcpy(q, pr, sizeof(Principal) * (size_t)n_pr);
            pr = q;
        }
        pr[n_pr++] = {id, role, 0, name, alias};
    }
};

enum {
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    ACTION_GRANT = 38,
    DB_ADMIN_ROLE = 5,
    DB_POLICY_ADMIN_ROLE = 6,
    DB_POLICY_OPER_ROLE = 7,
    DB_AUDIT_ADMIN_ROLE = 8,
    DB_AUDIT_OPER_ROLE = 9,
    PASS_ITERATIONS_MAX = PASS_ITERATIONS * 16,  // a login must stay cheap enough to serve
};

bool restorer_may(int32_t obj, int32_t schema, int8_t type, int32_t action) {
    Thd* t = curr_thd();
    return sys_check_auth(t->db_id, t->user_id, obj, schema, 0, type, action);
}

// A text cell as a terminated copy; null when NULL or empty.
char* cell_text(Table* st, Record* r, const char* column) {
    LMVar* v = sys_cell(st, r, column);
    if (var_is_null(v) || v->len == 0) return nullptr;
    if (memchr(var_data(v), 0, v->len)) lm_raise(3, ERR_DATA_FORMAT);
    char* s = (char*)mc_alloc(curr_mem(), v->len + 1);
    memcpy(s, var_data(v), v->len);
    s[v->len] = 0;
    return s;
}

void set_cell_null(Table* st, Record* r, const char* column) {
    LMVar* v = sys_cell(st, r, column);
    v->flags &= ~VAR_NOT_NULL;
    v->len = 0;
}

void restore_skipped(const char* what, const char* name, const char* why) {
    char msg[400];
    snprintf(msg, sizeof msg, "restore %s %.128s skipped: %s", what, name ? name : "", why);
    backup_send_info(msg);
    reg_sys_trace("RESTORE", "%s %s skipped: %s", what, backup_trace_text(name ? name : ""), why);
}

bool verifier_form(const LMVar* v) {
    if (var_is_null(v) || v->len != PASS_VERIFIER_LEN) return false;
    const uint8_t* b = (const uint8_t*)var_data(v);
    uint32_t iterations = (uint32_t)b[1] | (uint32_t)b[2] << 8 | (uint32_t)b[3] << 16 | (uint32_t)b[4] << 24;
    return b[0] == PASS_VERIFIER_VERSION && iterations >= PASS_ITERATIONS && iterations <= PASS_ITERATIONS_MAX;
}

// A SYS_USERS row of the backup's own users and roles.
bool restore_principal(SysRestore& rs, Table* st, Record* r) {
    int32_t db = curr_thd()->db_id;
    int32_t id = (int32_t)row_int(st, r, "USER_ID");
    // Ids between the built-in ones and the first user id are the system's:
    // no backup of this server holds one.
    if (id <= SYS_USER_ID_MAX || rs.find(id)) lm_raise(3, ERR_DATA_FORMAT);
    bool role = row_int(st, r, "IS_ROLE") != 0;
    char* name = cell_text(st, r, "USER_NAME");
    char* alias = cell_text(st, r, "ALIAS");
    if (!name || strlen(name) >= 128 || (alias && strlen(alias) >= 128)) lm_raise(3, ERR_DATA_FORMAT);
    if (!restorer_may(0, 0, role ? OBJ_ROLE : OBJ_USER, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
    // The backup's own names first: the look-ups below load what they find
    // into the caches, and a row of this frame must never get there (the
    // frame may still be rolled back).
    auto same = [](const char* a, const char* b) { return cata_case_sensitive ? !strcmp(a, b) : !strcasecmp(a, b); };
    for (int32_t i = 0; i < rs.n_pr; i++) {
        const Principal& o = rs.pr[i];
        if (same(o.name, name) || (o.alias && same(o.alias, name))) lm_raise(3, ERR_USER_EXIST, name);
        if (alias && (same(o.name, alias) || (o.alias && same(o.alias, alias)))) lm_raise(3, ERR_USER_EXIST, alias);
    }
    if (get_role_id(db, name) || get_user_id(db, name)) lm_raise(3, ERR_USER_EXIST, name);
    if (alias && (get_role_id(db, alias) || get_user_id(db, alias))) lm_raise(3, ERR_USER_EXIST, alias);
    set_field_bool(r, st, "IS_SYS", 0);
    if (role) {
        set_cell_null(st, r, "PASSWORD");
    } else {
        if (!var_is_null(sys_cell(st, r, "PASSWORD")) && !verifier_form(sys_cell(st, r, "PASSWORD"))) {
            set_cell_null(st, r, "PASSWORD");
            char msg[300];
            snprintf(msg, sizeof msg, "user %.128s restored without its password (not in this server's form): "
                     "it cannot log in until ALTER USER sets one", name);
            backup_send_info(msg);
        }
        int64_t pri = row_int(st, r, "PRIORITY");
        if (pri < 1 || pri > 3) set_field_i4(r, st, "PRIORITY", 3);
        bool labelled = row_int(st, r, "LLS_PID") || row_int(st, r, "LLS_LID") || row_int(st, r, "LLS_CIDS");
        uint64_t need = AUTH_POLICY_ADMIN;
        if (labelled && !cache_check_auth(db, curr_thd()->user_id, 0, 0, &need)) {
            set_field_i4(r, st, "LLS_PID", 0);
            set_field_i4(r, st, "LLS_LID", 0);
            set_field_i8(r, st, "LLS_CIDS", 0);
            restore_skipped("security label of user", name, "only a policy administrator sets labels");
        }
    }
    rs.add(id, role, name, alias);
    reg_sys_event("RESTORE", rs.db_name, name, "%s %s restored", role ? "role" : "user", backup_trace_text(name));
    return true;
}

const char* officer_name(int8_t k) { return k == 1 ? "administrator" : k == 2 ? "security" : "audit"; }

// One more officer kind for a principal; false (told) when it holds another.
bool take_officer(Principal* p, int8_t kind) {
    if (p->officer && p->officer != kind) {
        char why[120];
        snprintf(why, sizeof why, "it would hold both %s and %s rights", officer_name(p->officer), officer_name(kind));
        restore_skipped("right of", p->name, why);
        return false;
    }
    p->officer = kind;
    return true;
}

// A SYS_ROLE_MEMBERS row: a restored principal joining a role.
bool restore_membership(SysRestore& rs, Table* st, Record* r) {
    int32_t me = curr_thd()->user_id;
    int32_t member = (int32_t)row_int(st, r, "USER_ID"), role = (int32_t)row_int(st, r, "ROLE_ID");
    Principal* m = rs.find(member);
    char label[64];
    snprintf(label, sizeof label, "%d", member);
    if (!m) {
        restore_skipped("role membership of", label, "the member is not restored");
        return false;
    }
    Principal* rp = rs.find(role);
    const char* role_name = rp ? rp->name : nullptr;
    const char* why = nullptr;
    int8_t officer = 0;
    if (rp) {
        if (!rp->role) why = "the role is a user";
    } else {
        switch (role) {
        case PUBLIC_ROLE_ID: role_name = "PUBLIC"; break;
        case DB_ADMIN_ROLE:
            role_name = "DB_ADMIN";
            officer = 1;
            if (me != SYSDBA_ID) why = "only SYSDBA grants DB_ADMIN";
            break;
        case DB_POLICY_OPER_ROLE:
            role_name = "DB_POLICY_OPER";
            officer = 2;
            if (me != SYSSSO_ID) why = "only SYSSSO grants DB_POLICY_OPER";
            break;
        case DB_AUDIT_OPER_ROLE:
            role_name = "DB_AUDIT_OPER";
            officer = 3;
            if (me != SYSAUDITOR_ID) why = "only SYSAUDITOR grants DB_AUDIT_OPER";
            break;
        case DB_POLICY_ADMIN_ROLE:
        case DB_AUDIT_ADMIN_ROLE: why = "this system role is never granted"; break;
        default: why = "the role is not restored"; break;
        }
    }
    if (!why && officer != 2 && officer != 3 && !restorer_may(0, 0, OBJ_ROLE, ACTION_ALTER))
        why = "the restoring user may not grant roles";
    char item[300];
    snprintf(item, sizeof item, "%s to %s", role_name ? role_name : "?", m->name);
    if (why) {
        restore_skipped("role", item, why);
        return false;
    }
    if (officer && !take_officer(m, officer)) return false;
    reg_sys_event("RESTORE", rs.db_name, m->name, "role %s granted", backup_trace_text(item));
    return true;
}

// A SYS_ACLS row: a right granted to a restored principal.
bool restore_grant(SysRestore& rs, Table* st, Record* r) {
    int32_t me = curr_thd()->user_id;
    int32_t grantee = (int32_t)row_int(st, r, "GRANTEE_ID");
    int32_t obj = (int32_t)row_int(st, r, "OBJECT_ID");
    int32_t type = (int32_t)row_int(st, r, "OBJECT_TYPE");
    uint64_t mask = (uint64_t)row_int(st, r, "AUTHORITY");
    Principal* g = rs.find(grantee);
    char item[300];
    snprintf(item, sizeof item, "%#llx on object %d type %d to %s", (unsigned long long)mask, obj, type,
             g ? g->name : "?");
    const char* why = nullptr;
    int8_t officer = 0;
    if (!g) why = "the grantee is not restored";
    else if (mask >> 32) why = "not a right of this server";
    else if (obj == 0) {
        if (mask & (AUTH_AUDIT_ADMIN | AUTH_POLICY_ADMIN)) why = "the administrator rights of the officers are never granted";
        else if ((mask & AUTH_SSO) && (mask & AUTH_AUDITOR)) why = "security and audit rights together";
        else if (mask & AUTH_SSO) {
            officer = 2;
            if (me != SYSSSO_ID) why = "only SYSSSO grants security rights";
        } else if (mask & AUTH_AUDITOR) {
            officer = 3;
            if (me != SYSAUDITOR_ID) why = "only SYSAUDITOR grants audit rights";
        }
        if (!why && (mask & AUTH_DBA)) {
            if (officer) why = "administrator rights with an officer's";
            officer = 1;
            if (!why && !restorer_may(0, 0, 0, ACTION_GRANT)) why = "the restoring user may not grant database rights";
        }
    } else if (obj < 0) {
        // A schema-wide right: on a schema of the backup, or on a built-in
        // one, which needs the restoring user's grant right on it.
        if (-obj <= BUILTIN_ID_MAX && !restorer_may(0, -obj, 0, ACTION_GRANT))
            why = "the restoring user may not grant rights on that schema";
    } else {
        int32_t base = type == OBJ_FIELD || type == OBJ_VIEW_FIELD ? obj / 1024 : obj;
        if (base <= SYS_OBJ_ID_MAX && !restorer_may(base, 0, (int8_t)type, ACTION_GRANT))
            why = "the restoring user may not grant rights on that system object";
    }
    if (why) {
        restore_skipped("grant", item, why);
        return false;
    }
    if (officer && !take_officer(g, officer)) return false;
    set_field_i8(r, st, "REGRANT", (int64_t)((uint64_t)row_int(st, r, "REGRANT") & mask));
    set_field_bool(r, st, "IS_SYS", 0);
    reg_sys_event("RESTORE", rs.db_name, g->name, "grant %s restored", backup_trace_text(item));
    return true;
}

// Applies one catalogue row of system table position p; false when the
// row is passed over.
bool apply_sys_row(int32_t p, Table* st, Record* r, SysRestore& rs) {
    int32_t db = curr_thd()->db_id;
    // Views, routines, packages, triggers, types and jobs run with their
    // owner's rights: one owned by an officer could be made only by that
    // officer, so the file cannot bring it for anyone else.
    if ((p == 15 || p == 17 || p == 18 || p == 19 || p == 21 || p == 22) && !(p == 18 && row_int(st, r, "IS_SYS"))) {
        int64_t owner = row_int(st, r, "USER_ID");
        if ((owner == SYSSSO_ID || owner == SYSAUDITOR_ID) && owner != curr_thd()->user_id) lm_raise(3, ERR_NO_AUTH);
    }
    IdMap& copies = rs.copies;
    IdMap& iots = rs.iots;
    IdMap& index_tables = rs.index_tables;
    switch (p) {
    case 0: merge_db_counters(st, r); return false;
    case 1: {
        if (row_int(st, r, "SCHEMA_ID") <= BUILTIN_ID_MAX) return false;
        // Its owner must come with the backup or be built in (checked once
        // the users are read).
        rs.schema_owners.put((int32_t)row_int(st, r, "USER_ID"), 0);
        rs.schemas.put((int32_t)row_int(st, r, "SCHEMA_ID"), 0);
        set_field_bool(r, st, "IS_SYS", 0);
        return true;
    }
    case 2:
        if (row_int(st, r, "USER_ID") <= BUILTIN_ID_MAX) return false;
        return restore_principal(rs, st, r);
    case 3:
        if (row_int(st, r, "USER_ID") <= BUILTIN_ID_MAX) return false;
        return restore_membership(rs, st, r);
    case 4:
        if (row_int(st, r, "GRANTEE_ID") <= BUILTIN_ID_MAX) return false;
        return restore_grant(rs, st, r);
    case 5: {
        if (row_int(st, r, "IS_SYS")) return false;
        ObjInfo have = get_obj_info(db, (int32_t)row_int(st, r, "OBJ_ID"));
        if (have.obj_type != 0 && have.obj_type == (int32_t)row_int(st, r, "OBJ_TYPE"))
            lm_raise(3, ERR_OBJ_EXISTS, obj_type_name(have.obj_type), have.obj_name ? have.obj_name : "");
        return true;
    }
    case 6: {
        int32_t tid = (int32_t)row_int(st, r, "TABLE_ID");
        int32_t n = (int32_t)row_int(st, r, "COPY_NUM");
        copies.put(tid, n);
        if (row_int(st, r, "TABLE_TYPE") == ORG_INDEX) iots.put(tid, 1);
        if (row_int(st, r, "PARTI_TYPE") == 0 && !var_is_null(sys_cell(st, r, "GSTO_NO")))
            set_field_i4(r, st, "GSTO_NO", (int32_t)new_store(tid, n, STYPE_ROWS));
        return true;
    }
    case 7:
    case 10: {
        int32_t tid = (int32_t)row_int(st, r, "TABLE_ID"), n = 1;
        copies.get(tid, n);
        if (p == 7) renew_stores(st, r, "GSTO_NOS", tid, n, STYPE_ROWS);
        else renew_stores(st, r, "LOB_GSTOS", tid, n, STYPE_LOB);
        return true;
    }
    case 12: {
        int32_t tid = (int32_t)row_int(st, r, "TABLE_ID");
        index_tables.put((int32_t)row_int(st, r, "INDEX_ID"), tid);
        if (row_int(st, r, "PARTI_TYPE") == 0 && !var_is_null(sys_cell(st, r, "GSTO_NO")))
            set_field_i4(r, st, "GSTO_NO", (int32_t)new_store(tid, (int32_t)row_int(st, r, "COPY_NUM"), STYPE_ROWS));
        // Rebuilt indexes are not valid until their build; the key index
        // of an index-organised table is filled by the rows themselves.
        int32_t iot = 0;
        set_field_bool(r, st, "VALID", iots.get(tid, iot) ? 1 : 0);
        return true;
    }
    case 13: {
        int32_t tid = 0, n = 1;
        if (index_tables.get((int32_t)row_int(st, r, "INDEX_ID"), tid) && tid != 0) {
            copies.get(tid, n);
            renew_stores(st, r, "GSTO_NOS", tid, n, STYPE_ROWS);
        } else {
            fputs("not find idx's tab_id\r\n", stdout);
            fflush(stdout);
        }
        return true;
    }
    case 18: return !row_int(st, r, "IS_SYS");
    default: return true;
    }
}

void note_high_ids(int32_t p, Table* st, Record* r, SysRestore& rs) {
    static const struct {
        int32_t pos;
        const char* col;
        bool user;
    } ids[] = {{1, "SCHEMA_ID", true}, {2, "USER_ID", true}, {5, "OBJ_ID", false}, {6, "TABLE_ID", false},
               {12, "INDEX_ID", false}};
    for (const auto& i : ids) {
        if (i.pos != p) continue;
        int64_t v = row_int(st, r, i.col);
        int64_t& high = i.user ? rs.high_user : rs.high_obj;
        if (v > high) high = v;
    }
}

// A file's counters can be lower than the ids its own rows use (forged or
// damaged): the database's counters are raised to those ids, so a later
// CREATE never hands out an id a restored principal or object holds.
void raise_db_counters(const SysRestore& rs) {
    Table* st = sys_tables[0];
    int32_t db = curr_thd()->db_id;
    CScan scan(db, st, nullptr, nullptr, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_DB_NO_EXIST, "");
    // The counters hold the next id to hand out.
    int64_t user = get_field_i4(&scan, "MAX_USER_ID"), obj = get_field_i4(&scan, "MAX_OBJ_ID");
    if (user > rs.high_user && obj > rs.high_obj) return;
    Record* cur = copy_current_row(&scan);
    if (user <= rs.high_user) set_field_i4(cur, st, "MAX_USER_ID", (int32_t)(rs.high_user + 1));
    if (obj <= rs.high_obj) set_field_i4(cur, st, "MAX_OBJ_ID", (int32_t)(rs.high_obj + 1));
    scan.update(cur);
}

// "$SYS_TABLES" at the file's position applied to the current database in
// the caller's transaction: per system table position its number, its row
// count and the rows (a length of 0 ends them early).
void restore_sys_tables(SimpleBackupFile* f, const char* db_name) {
    int32_t db = curr_thd()->db_id;
    SysRestore rs;
    rs.db_name = db_name;
    Buf row;
    row.reserve(ROW_BUF_START, 0);
    for (int32_t p = 0; p <= 43; p++) {
        if (p == 24 || p == 36) continue;
        Table* st = sys_tables[p];
        if (!st) lm_raise(3, ERR_NO_SUPPORT);
        // A catalogue cut short would restore a database with tables
        // missing: every count and length must read whole (71).
        int32_t head[2] = {0, 0};
        read_exact(f, head, 8);
        int32_t n = head[1];
        if (n < 0) lm_raise(3, ERR_DATA_FORMAT);
        for (int32_t i = 0; i < n; i++) {
            int64_t len = 0;
            read_exact(f, &len, 8);
            if (len == 0) break;
            read_into(f, row, len);
            Record* r = make_record(curr_mem(), st->field_num);
            dat2record(st, row.p, len, r, nullptr);
            if (!apply_sys_row(p, st, r, rs)) continue;
            note_high_ids(p, st, r, rs);
            // A trigger on the database names the database as its object:
            // the source's id becomes the target's, or the restored triggers
            // would never run and could not be dropped or altered (harmless
            // where absent: without the procedural layer no row is a
            // database trigger).
            if (p == 19 && is_db_trigger_row &&
                is_db_trigger_row((int32_t)row_int(st, r, "DB_ID"), (int32_t)row_int(st, r, "OBJ_ID"),
                                  (int32_t)row_int(st, r, "TRIG_EVENT")))
                set_field_oid(r, st, "OBJ_ID", db);
            set_field_oid(r, st, "DB_ID", db);
            try_insert_blob(st, r, 2);
            insert_cata_row(st, r);
        }
        // Every restored schema is owned by a built-in user or by one the
        // backup brought.
        if (p == 2)
            for (int32_t i = 0; i < rs.schema_owners.n; i++) {
                int32_t owner = rs.schema_owners.v[i].key;
                Principal* o = rs.find(owner);
                if (owner < 1 || (owner > BUILTIN_ID_MAX && (!o || o->role))) lm_raise(3, ERR_DATA_FORMAT);
            }
    }
    raise_db_counters(rs);
    // The other nodes forget what they cached of the restored principals
    // and schemas once the rows commit (a rollback sends nothing); this
    // node loads the database's principals after its commit.
    for (int32_t i = 0; i < rs.n_pr; i++) auth_notify(7, db, rs.pr[i].id, 0, 0, 0, rs.pr[i].name);
    for (int32_t i = 0; i < rs.schemas.n; i++) notify_at_commit(db, rs.schemas.v[i].key, NOTICE_SCHEMA, 0, nullptr);
}

// The current database holds no objects of its own: no schema, user, role
// membership or grant beyond the built-in ids (up to 100), and no row in any
// other stored system table.
bool is_empty_database() {
    int32_t db = curr_thd()->db_id;
    const char* id_col[5] = {nullptr, "SCHEMA_ID", "USER_ID", "ROLE_ID", "GRANTEE_ID"};
    for (int32_t p = 1; p <= 43; p++) {
        if (p == 24 || p == 36) continue;
        Table* st = sys_tables[p];
        if (!st) continue;
        CScan scan(db, st, nullptr, nullptr, false);
        if (!scan.begin()) continue;
        while (scan.next()) {
            if (p > 4) return false;
            int32_t id = get_field_oid(&scan, id_col[p]);
            if (id == -1 || id > 100) return false;
        }
    }
    return true;
}

// The table entry's rows into the table the catalogue made (or its
// definition, when the catalogue has none). A row that does not convert or
// store is reported and passed over; a damaged file ends the restore, and
// the table being filled is emptied again first.
int64_t restore_db_table(SimpleBackupFile* f, const char* entry, int64_t& failed) {
    Thd* thd = curr_thd();
    char* cs_name = read_tagged(f);
    CharSet* cs = load_charset(cs_name);
    char* ddl = read_tagged(f);
    char *schema, *table;
    split_entry(entry, &schema, &table);
    Name dst = make_name(schema, table);
    Table* t = nullptr;
    try {
        t = open_table(thd->db_id, dst.qualified, LOCK_X, ddl_timeout);
    } catch (LMEx&) {
        clear_thd_error();
        reg_sys_trace("RESTORE", "open table %s  exception", backup_trace_text(entry));
        return 0;
    }
    if (!t) {
        Definition d = check_definition(ddl, dst);
        if (!exec_sql(d.sql, 0)) {
            clear_thd_error();
            tx_model->rollback_trans(curr_trans());
            tx_model->begin_trans(false);
            reg_sys_trace("RESTORE", "create table %s failed ", backup_trace_text(dst.quoted));
            return 0;
        }
        new_transaction();
        t = open_table(thd->db_id, dst.qualified, LOCK_X, ddl_timeout);
        if (!t) {
            clear_thd_error();
            reg_sys_trace("RESTORE", "open table %s failed after created  ", backup_trace_text(entry));
            return 0;
        }
    }
    int64_t rows = 0, bad = 0;
    try {
        struct Detached {
            Table* t;
            List* saved;
            ~Detached() { t->indexes = saved; }
        } detached{t, t->indexes};
        t->indexes = nullptr;
        rows = data_import(f, t, cs, &bad, entry);
    } catch (LMEx&) {
        // Bulk-stored rows carry no undo: a table cut short is emptied.
        ErrSlot err;
        try {
            tx_model->rollback_trans(curr_trans());
            tx_model->begin_trans(false);
            size_t l = strlen(dst.quoted) + 32;
            char* sql = (char*)mc_alloc(curr_mem(), (uint32_t)l);
            snprintf(sql, l, "TRUNCATE TABLE %s", dst.quoted);
            if (!exec_sql(sql, 0))
                reg_sys_trace("RESTORE", "truncate of the restored table %s failed", backup_trace_text(entry));
            new_transaction();
        } catch (LMEx&) {
        }
        err.restore();
        throw;
    }
    failed += bad;
    try {
        int64_t (*count_rows)(Table*, bool, bool) = get_table_row_num;
        if (count_rows) t->record_num = count_rows(t, false, true);
    } catch (LMEx&) {
        clear_thd_error();
    }
    new_transaction();
    send_table_restore_info(entry, rows);
    reg_sys_trace("RESTORE", "import table %s data row %ld", backup_trace_text(entry), (long)rows);
    return rows;
}

// Every index of every table of the current database built again, from
// the catalogue rows (not the cache), one commit per index.
void restore_db_reindex() {
    int32_t db = curr_thd()->db_id;
    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) lm_raise(3, ERR_NO_SUPPORT);
    IdMap ids;
    {
        CScan scan(db, sys, nullptr, nullptr, false);
        if (scan.begin())
            while (scan.next())
                if (!get_field_bool(&scan, "IS_SYS")) ids.put(get_field_i4(&scan, "TABLE_ID"), 0);
    }
    new_transaction();
    reg_sys_trace("RESTORE", "rebuild all tables indexes");
    for (int32_t i = 0; i < ids.n; i++) {
        Table* t = open_table(db, ids.v[i].key, LOCK_X);
        if (!t) continue;
        if (t->indexes) reg_sys_trace("RESTORE", "rebuild index of %s", backup_trace_text(t->head.name));
        rebuild_indexes(t);
    }
    new_transaction();
    sys_checkpoint();
}

void restore_db(ImportStmt* s) {
    Thd* thd = curr_thd();
    DBInfo info;
    if (!get_db_info(thd->db_id, info)) lm_raise(3, ERR_DB_NO_EXIST, "");
    new_transaction();
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, RIGHT_RESTORE)) lm_raise(3, ERR_NO_AUTH);
    // The catalogue rows are written as they stand: only the database's
    // owner or its administrator may do that. The owner is recorded by its
    // user id in the system database, where databases are created; a user
    // id of another database names someone else, so there only the
    // database's administrator (user 1) passes.
    bool owner = thd->db_id == 1 && thd->user_id == info.owner_id;
    if (!owner && thd->user_id != 1) lm_raise(3, ERR_NO_AUTH);
    if (!s->path) lm_raise(3, ERR_NO_SUPPORT);
    if (!is_empty_database()) lm_raise(3, ERR_DB_NOT_EMPTY);
    SimpleBackupFile* f = bf_open(s->path);
    if (!f) lm_raise(3, ERR_NO_BACKUP_FILE, s->path);
    BfGuard guard(f);
    check_prologue(f, s->path);
    int64_t failed = 0;
    bool catalogue_done = false;
    MemCtx* caller = thd->curr_mem;
    for (char* name; (name = f->next_entry());) {
        if (is_attr(name)) {
            read_attr(f, s->encryptor);
            continue;
        }
        if (!strcasecmp(name, "$USER_TABLES")) continue;
        MemCtx* mem = create_link_mem(caller, false);
        struct EntryMem {
            Thd* t;
            MemCtx* m;
            MemCtx* back;
            ~EntryMem() {
                t->curr_mem = back;
                clear_link_mem(m);
                mc_free(m);
            }
        } mem_guard{thd, mem, caller};
        thd->curr_mem = mem;
        if (!strcasecmp(name, "$SYS_TABLES")) {
            // A second catalogue would be applied over the first.
            if (catalogue_done) lm_raise(3, ERR_DATA_FORMAT);
            catalogue_done = true;
            // One frame: a failure rolls every catalogue row back and drops
            // the stores made for them.
            DdlFrame frame;
            // The catalogue may bring logon triggers: logins look for them
            // again (harmless where absent: without the procedural layer no
            // login runs one).
            if (logon_triggers_changing) logon_triggers_changing(thd->db_id);
            restore_sys_tables(f, info.db_name);
            frame.commit();
            load_sys_auths(thd->db_id);
            continue;
        }
        char* entry = keep(name);
        restore_db_table(f, entry, failed);
    }
    guard.f = nullptr;
    bf_close(f);
    new_transaction();
    sys_checkpoint();
    if (s->reindex) restore_db_reindex();
    reg_sys_event("RESTORE", info.db_name, info.db_name, "database %s restore complete", backup_trace_text(info.db_name));
    if (failed) lm_raise(3, ERR_BAD_BACKUP_DATA);
}


// ---- the all-nodes table restore --------------------------------------------------

enum { NODE_PART_WAIT_MS = 30000 };

char* join_path(const char* dir, const char* name) { return make_path_name(dir, name); }

// A file of a backup directory opened on this node, or null when it does
// not open here.
SimpleBackupFile* open_here(const char* path) { return bf_open(path); }

// Runs read on this node when the file opens here, else on each other
// alive node in node order until one has it (839 from a node means: not
// there); 839 with the path when none has it.
template <class Local, class Remote>
char* read_anywhere(const char* path, Local local, Remote remote) {
    if (SimpleBackupFile* f = open_here(path)) {
        bf_close(f);
        return local();
    }
    for (int32_t j = 1; j <= clu_node_num; j++) {
        if (j == my_node_id || !node_alive(j)) continue;
        try {
            return remote((uint16_t)j);
        } catch (LMEx&) {
            if (curr_thd()->err_index != ERR_NO_BACKUP_FILE) throw;
            clear_thd_error();
        }
    }
    lm_raise(3, ERR_NO_BACKUP_FILE, path);
    return nullptr;
}

// 1176 as the routines outside this namespace name it (another header
// names an error alike).
const int RESTORE_NO_ENTRY = ERR_NO_ENTRY;

char* load_meta_info(const char* dir, const char* name, const char* key) {
    char* path = join_path(dir, "META.INFO");
    return read_anywhere(path, [&] { return load_meta_info_here(dir, name, key); }, [&](uint16_t node) {
        if (!rfc_restore_meta_info) lm_raise(3, ERR_NO_SUPPORT);
        return rfc_restore_meta_info(node, dir, name, key);
    });
}

char* get_table_define(const char* path) {
    return read_anywhere(path, [&] { return get_table_define_here(path); }, [&](uint16_t node) {
        if (!rpc_restore_table_define) lm_raise(3, ERR_NO_SUPPORT);
        return rpc_restore_table_define(node, path);
    });
}

char* get_index_define(const char* path, int32_t& count) {
    count = 0;
    return read_anywhere(path, [&] { return get_index_define_here(path, count); }, [&](uint16_t node) {
        if (!rpc_restore_index_define) lm_raise(3, ERR_NO_SUPPORT);
        return rpc_restore_index_define(node, path, count);
    });
}

// The storage nodes a restore asks, in node order; every one must be
// alive (1125 before anything is changed).
std::vector<uint16_t> storage_nodes() {
    std::vector<uint16_t> v;
    for (int32_t j = 1; j <= clu_node_num; j++) {
        bool sto = false;
        for (int32_t i = 0; i < stosrv_num && !sto; i++) sto = stosrvs[i] == j;
        if (!sto) continue;
        if (j != my_node_id && !node_alive(j)) lm_raise(3, ERR_CLU_NODE_LOST);
        v.push_back((uint16_t)j);
    }
    if (v.empty()) v.push_back((uint16_t)my_node_id);
    return v;
}

void restore_table_allnode(ImportStmt* s) {
    Thd* thd = curr_thd();
    new_transaction();
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, RIGHT_RESTORE)) lm_raise(3, ERR_NO_AUTH);
    if (!s->name || !s->path) lm_raise(3, ERR_NO_SUPPORT);
    bool cluster = clu_node_num > 1;
    if (cluster && (!rpc_restore_table_data || !bak_waiter_open)) lm_raise(3, ERR_NO_SUPPORT);
    std::vector<uint16_t> nodes = cluster ? storage_nodes() : std::vector<uint16_t>{(uint16_t)my_node_id};
    BackupInfo* info = reg_backup_info(2, 4, s->path, (int64_t)nodes.size());
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    Name dst = split_name(s->new_name && *s->new_name ? s->new_name : s->name);
    char* entry = backup_entry_name(dst.schema, dst.table);
    char* cs_name = load_meta_info(s->path, entry, s->encryptor);

    // An existing table takes the rows as it stands; otherwise its
    // definition runs (checked as in the file form, rule 2).
    Table* t = open_table(thd->db_id, dst.qualified, LOCK_X, ddl_timeout);
    bool made = false;
    Definition d{nullptr, nullptr};
    if (!t) {
        char* ddl = get_table_define(join_path(s->path, "table.sql"));
        if (!ddl) lm_raise(3, ERR_NO_BACKUP_FILE, s->path);
        d = check_definition(ddl, dst);
        run_text(d.sql);
        new_transaction();
        t = open_table(thd->db_id, dst.qualified, LOCK_X, ddl_timeout);
        if (!t) lm_raise(3, ERR_TAB_NO_EXIST, dst.qualified);
        made = true;
    }
    const char* path = s->path;
    const char* key = s->encryptor;
    int64_t rows = fill_table(t, dst, true, made, [&]() -> int64_t {
        // One slot per storage node, asked one after another; the rows of
        // each come back to the waiting record.
        if (!cluster) return restore_table_data(path, dst.qualified, cs_name, key);
        uint64_t w = bak_waiter_open((int32_t)nodes.size());
        struct Close {
            uint64_t w;
            ~Close() { bak_waiter_close(w); }
        } close{w};
        int32_t slot = 0;
        for (uint16_t j : nodes) {
            if (j == (uint16_t)my_node_id) {
                bak_waiter_fill(w, slot, restore_table_data(path, dst.qualified, cs_name, key));
            } else {
                bak_waiter_mark(w, slot, j);
                rpc_restore_table_data(j, path, dst.qualified, w, slot, cs_name, key);
            }
            info->done = ++slot;
        }
        return bak_waiter_wait(w, slot, NODE_PART_WAIT_MS);
    }, [&] {
        // Every index the table has is built again over the imported rows
        // (an index left empty would answer wrongly); with REINDEX those of
        // the index text are created too.
        new_transaction();
        rebuild_indexes(t);
        if (!s->reindex) return;
        int32_t count = 0;
        char* text = get_index_define(join_path(path, "index.sql"), count);
        if (count != 0 && text) {
            if (!made) {
                char* ddl = get_table_define(join_path(path, "table.sql"));
                if (!ddl) lm_raise(3, ERR_NO_BACKUP_FILE, path);
                d = check_definition(ddl, dst);
            }
            create_indexes(count, text, dst, d.want_table);
        }
    });
    info->rows = rows;
    reg_sys_trace("RESTORE", "import table %s data row %ld", backup_trace_text(dst.qualified), (long)rows);
    new_transaction();
    sys_checkpoint();
    send_table_restore_info(s->name, rows);
}

// ---- the all-nodes schema, user and database restores ----------------------------

// The restore right, and for a database the owner's or its administrator's
// (the catalogue rows are written as they stand).
void check_restore_right(bool database) {
    Thd* thd = curr_thd();
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, RIGHT_RESTORE)) lm_raise(3, ERR_NO_AUTH);
    if (!database) return;
    DBInfo info;
    if (!get_db_info(thd->db_id, info)) lm_raise(3, ERR_DB_NO_EXIST, "");
    bool owner = thd->db_id == 1 && thd->user_id == info.owner_id;
    if (!owner && thd->user_id != 1) lm_raise(3, ERR_NO_AUTH);
}

// Every subdirectory of s->path restored as an object of kind by its
// all-nodes method: its name less the first prefix characters, qualified by
// s's names when qualify. In a cluster a node writes only the directories
// of the tables whose stores it holds, so the subdirectories of every
// alive node count (in node order, each once), wherever the statement
// runs. Links are not followed. A name with no characters left after the
// prefix is refused (1389).
void next_level_restore(BackupInfo* info, ImportStmt* s, int32_t kind, size_t prefix, bool qualify,
                        void (*method)(ImportStmt*)) {
    std::vector<std::string> dirs;
    int64_t entries = 0;
    auto take = [&](List* l) {
        for (; l; l = l->next) {
            auto* e = (PathMap*)l->datum.ptr;
            if (!e) continue;
            std::string name(e->name, strnlen(e->name, sizeof e->name));
            bool seen = false;
            for (const std::string& d : dirs) seen = seen || d == name;
            if (seen) continue;
            entries++;
            if (e->is_dir) dirs.push_back(name);
        }
    };
    // The path passes the checked mapping (1389 outside it) before any
    // node lists it; an empty directory restores nothing, one that no node
    // has is 839.
    char* os = backup_os_path(make_path_name(s->path, "META.INFO"));
    *strrchr(os, '/') = 0;
    struct stat st;
    bool here = lstat(os, &st) == 0 && S_ISDIR(st.st_mode);
    take(get_dirs(s->path));
    if (clu_node_num > 1) {
        if (!rpc_get_dirs) lm_raise(3, ERR_NO_SUPPORT);
        for (int32_t j = 1; j <= clu_node_num; j++)
            if (j != my_node_id && node_alive(j)) take(rpc_get_dirs(j, s->path));
    }
    if (entries == 0 && !here) lm_raise(3, ERR_NO_BACKUP_FILE, s->path);
    info->total = entries;
    int64_t done = 0;
    for (const std::string& name : dirs) {
        if (name.size() <= prefix) lm_raise(3, ERR_INVALID_PATH, name.c_str());
        std::string obj = name.substr(prefix);
        ImportStmt* sub = (ImportStmt*)mc_alloc0(curr_mem(), sizeof(ImportStmt));
        *sub = *s;
        sub->kind = kind;
        sub->path = make_path_name(s->path, name.c_str());
        if (qualify) {
            sub->name = keep((std::string(s->name ? s->name : "") + "." + obj).c_str());
            sub->new_name = s->new_name && *s->new_name ? keep((std::string(s->new_name) + "." + obj).c_str()) : nullptr;
        } else {
            sub->name = keep(obj.c_str());
            sub->new_name = nullptr;
        }
        method(sub);
        info->done = ++done;
    }
}

void restore_schema_allnode(ImportStmt* s) {
    check_restore_right(false);
    if (!s->name || !s->path) lm_raise(3, ERR_NO_SUPPORT);
    const char* into = s->new_name && *s->new_name ? s->new_name : s->name;
    ensure_schema(into);
    BackupInfo* info = reg_backup_info(2, 3, s->path, 0);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    next_level_restore(info, s, 4, 6, true, restore_table_allnode);
}

void restore_user_allnode(ImportStmt* s) {
    check_restore_right(false);
    if (!s->path) lm_raise(3, ERR_NO_SUPPORT);
    BackupInfo* info = reg_backup_info(2, 2, s->path, 0);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    next_level_restore(info, s, 3, 7, false, restore_schema_allnode);
}

// META.INFO of dir on this node: false when it does not open here;
// otherwise its attribute entry (the key test, 1121) and its "$SYS_TABLES"
// entry applied to the current database in the caller's transaction.
bool restore_local_sys_tables(const char* dir, const char* key, const char* db_name) {
    SimpleBackupFile* f = bf_open(make_path_name(dir, "META.INFO"));
    if (!f) return false;
    BfGuard guard(f);
    check_prologue(f, dir);
    char* name = f->next_entry();
    if (is_attr(name)) {
        read_attr(f, key);
        name = f->next_entry();
    }
    if (!name || strcasecmp(name, "$SYS_TABLES") != 0) lm_raise(3, ERR_NO_ENTRY, "$SYS_TABLES");
    // The catalogue may bring logon triggers: logins look for them again
    // (harmless where absent: without the procedural layer no login runs
    // one).
    if (logon_triggers_changing) logon_triggers_changing(curr_thd()->db_id);
    restore_sys_tables(f, db_name);
    return true;
}

void restore_db_allnode(ImportStmt* s) {
    Thd* thd = curr_thd();
    new_transaction();
    check_restore_right(true);
    if (!s->path) lm_raise(3, ERR_NO_SUPPORT);
    DBInfo db;
    if (!get_db_info(thd->db_id, db)) lm_raise(3, ERR_DB_NO_EXIST, "");
    if (!is_empty_database()) lm_raise(3, ERR_DB_NOT_EMPTY);
    bool reindex = s->reindex;
    {
        // One frame: a failure rolls every catalogue row back, here and on
        // the node that applied them, and drops the stores made here (that
        // node drops its own).
        DdlFrame frame;
        if (!restore_local_sys_tables(s->path, s->encryptor, db.db_name)) {
            bool done = false;
            if (clu_node_num > 1) {
                if (!rpc_restore_sys_tables) lm_raise(3, ERR_NO_SUPPORT);
                for (int32_t j = 1; j <= clu_node_num && !done; j++) {
                    if (j == my_node_id || !node_alive(j)) continue;
                    try {
                        rpc_restore_sys_tables((uint16_t)j, s->path, s->encryptor);
                        done = true;
                    } catch (LMEx&) {
                        // 839 from a node: the file is not there.
                        if (curr_thd()->err_index != ERR_NO_BACKUP_FILE) throw;
                        clear_thd_error();
                    }
                }
            }
            if (!done) lm_raise(3, ERR_NO_BACKUP_FILE, s->path);
        }
        frame.commit();
    }
    load_sys_auths(thd->db_id);
    BackupInfo* info = reg_backup_info(2, 1, s->path, 0);
    struct Unreg {
        BackupInfo* i;
        ~Unreg() { unreg_backup_info(i); }
    } unreg{info};
    // The tables' own restores build their indexes; REINDEX rebuilds all of
    // them once at the end instead of table by table.
    s->reindex = 0;
    next_level_restore(info, s, 2, 5, false, restore_user_allnode);
    if (reindex) restore_db_reindex();
    reg_sys_event("RESTORE", db.db_name, db.db_name, "database %s restore complete", backup_trace_text(db.db_name));
}

}  // namespace

void restore_sys_tables_for_node(const char* dir, const char* key) {
    DBInfo db;
    if (!get_db_info(curr_thd()->db_id, db)) lm_raise(3, ERR_DB_NO_EXIST, "");
    if (!is_empty_database()) lm_raise(3, ERR_DB_NOT_EMPTY);
    MadeStores made;
    struct Scope {
        MadeStores* back;
        explicit Scope(MadeStores* m) : back(made_stores) { made_stores = m; }
        ~Scope() { made_stores = back; }
    } scope(&made);
    try {
        if (!restore_local_sys_tables(dir, key, db.db_name)) lm_raise(3, ERR_NO_BACKUP_FILE, dir);
    } catch (LMEx&) {
        ErrSlot err;
        for (const auto& [g, owner] : made.v) {
            try {
                drop_gstores(g, owner);
            } catch (LMEx& e) {
                reg_sys_trace("RESTORE", "drop of new store %u of a failed catalogue restore raised %d", g, e.idx);
            }
        }
        err.restore();
        throw;
    }
}

bool dat2record(Table* t, char* data, int64_t n, Record* rec, CharSet* cs) {
    LMVar* cells = rec_cells(rec);
    int32_t live = 0;
    for (int32_t i = 0; i < t->field_num; i++) {
        ReleaseVar(&cells[i]);
        SetNull(&cells[i]);
        if (!t->fields[i].deleted) live++;
    }
    int64_t bm = (live + 3) / 4;
    if (n < bm) lm_raise(3, ERR_DATA_FORMAT);
    const uint8_t* bitmap = (const uint8_t*)data;
    int64_t off = bm;
    int32_t k = 0;
    bool any = false;
    for (int32_t i = 0; i < t->field_num; i++) {
        const Field& fd = t->fields[i];
        if (fd.deleted) continue;
        uint8_t bits = (uint8_t)(bitmap[k / 4] >> (2 * (k % 4)));
        k++;
        any = true;
        bulk::mark_filled(&cells[i]);
        if (bits & 1) continue;
        int64_t len;
        if (bits & 2) {
            int32_t l4;
            if (n - off < 4) lm_raise(3, ERR_DATA_FORMAT);
            memcpy(&l4, data + off, 4);
            off += 4;
            len = l4;
        } else {
            int16_t l2;
            if (n - off < 2) lm_raise(3, ERR_DATA_FORMAT);
            memcpy(&l2, data + off, 2);
            off += 2;
            len = (uint16_t)l2;
        }
        if (len < 0 || len > n - off) lm_raise(3, ERR_DATA_FORMAT);
        // A type without a restore routine is not read back here.
        if (!fd.type || !fd.type->restore) lm_raise(3, ERR_NO_SUPPORT);
        fd.type->restore(data + off, &cells[i], (int)len, cs);
        bulk::mark_filled(&cells[i]);
        off += len;
    }
    if (off != n) lm_raise(3, ERR_DATA_FORMAT);
    return any;
}

int64_t data_import(SimpleBackupFile* f, Table* t, CharSet* cs, int64_t* failed, const char* entry, bool to_end) {
    if (t->org_kind != ORG_HEAP && t->org_kind != ORG_INDEX) lm_raise(3, ERR_NO_SUPPORT);
    Thd* thd = curr_thd();
    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    bulk::RunMem run_guard{thd, run, caller};
    thd->curr_mem = run;
    Record* rec = make_record(run, t->field_num);
    LMVar* cells = rec_cells(rec);
    auto release = [&] {
        for (int32_t i = 0; i < t->field_num; i++) ReleaseVar(&cells[i]);
    };
    // A heap table's rows are packed into whole blocks in memory and each
    // full chunk is written into a new global store and synced there: when
    // the inserter's flush returns, the rows are on disk. An index-organised
    // table's rows go into its key index on insert tasks, each committing
    // its rows as it goes: the table is the restore's own, dropped (or
    // emptied) again when the restore fails.
    // In a cluster a heap table's stores may have copies on other nodes,
    // which the whole-block inserter's row-by-row part cannot fill: the
    // rows go through the table's insert (logged, in the statement's
    // transaction, each row on the node of its store's or iotlet's major
    // copy, the key checked there; the indexes are still built again
    // afterwards). An index-organised table's rows go the same way rather
    // than through the insert tasks, which commit on their own: a node
    // part's rows are then the restore's (its proxy's) and commit or roll
    // back with it on every node, as the heap rows do.
    struct RowInsert : TableImport {
        Table* t;
        explicit RowInsert(Table* table) : t(table) {}
        void insert(Record* r) override {
            if (t->org_kind == ORG_INDEX) insert_iot_table(t, r, 0);
            else insert_heap_table(t, r, 0);
        }
        void flush() override {}
    };
    TableImport* imp;
    if (clu_node_num > 1)
        imp = new (mc_alloc0(run, sizeof(RowInsert))) RowInsert(t);
    else if (t->org_kind == ORG_INDEX)
        imp = new (mc_alloc0(run, sizeof(TableImport2))) TableImport2(t);
    else
        imp = new (mc_alloc0(run, sizeof(TableImport3))) TableImport3(t);
    struct ImpGuard {
        TableImport* i;
        ~ImpGuard() { i->~TableImport(); }
    } imp_guard{imp};
    Buf row;
    row.reserve(ROW_BUF_START, 0);
    int64_t rows = 0;
    try {
        for (;;) {
            int64_t len = 0;
            // The end mark is part of the entry: an entry that ends before
            // it was cut. A node data file has none: its rows end with its
            // entry.
            if (to_end && bytes_left(f) == 0) break;
            read_exact(f, &len, 8);
            if (len == 0) break;
            read_into(f, row, len);
            if (failed) {
                // A row that does not convert or store is reported and
                // passed over; the rows counted are the ones stored.
                try {
                    dat2record(t, row.p, len, rec, cs);
                    check_insert_record(t, rec);
                    try_insert_blob(t, rec, 2);
                } catch (LMEx&) {
                    ErrSlot err;
                    clear_thd_error();
                    release();
                    (*failed)++;
                    reg_sys_trace("RESTORE", "import table %s data row %ld exception", backup_trace_text(entry),
                                  (long)(rows + *failed));
                    char msg[ERR_TEXT_MAX + 256];
                    snprintf(msg, sizeof msg, "restore table %.120s row %ld skipped: %s", entry ? entry : "",
                             (long)(rows + *failed), err.text);
                    backup_send_info(msg);
                    continue;
                }
            } else {
                dat2record(t, row.p, len, rec, cs);
                check_insert_record(t, rec);
                try_insert_blob(t, rec, 2);
            }
            imp->insert(rec);
            release();
            rows++;
        }
        imp->flush();
    } catch (LMEx&) {
        ErrSlot err;
        release();
        err.restore();
        throw;
    }
    return rows;
}

void restore_drop_unfinished() {
    std::string path = marks_path();
    if (path.empty()) return;
    std::vector<Mark> v, left;
    try {
        v = read_marks(path);
    } catch (LMEx&) {
        clear_thd_error();
        reg_sys_event("RESTORE_ERR", "SYSTEM", "", "the list of unfinished table restores cannot be read");
        return;
    }
    if (v.empty()) {
        unlink(path.c_str());
        return;
    }
    Thd* t = curr_thd();
    for (const Mark& m : v) {
        int32_t sdb = t->db_id, suser = t->user_id, sschema = t->schema_id;
        CharSet* scs = t->charset;
        void* scc = t->client_charset;
        TransCtl* strans = t->curr_trans;
        bool gone = false;
        try {
            DBInfo info{};
            if (!get_db_info(m.db, info) || !info.charset) {
                gone = true;  // the database went with it
            } else {
                NullSessionScope scope(t, m.db);
                DBC* d = scope.dbc;
                d->user_id = d->curr_user_id = d->schema_id = 1;
                d->db_charset = info.charset;
                d->client_charset = &lm_charset_utf8_general_ci;
                t->db_id = m.db;
                t->user_id = t->schema_id = 1;
                t->charset = info.charset;
                t->client_charset = &lm_charset_utf8_general_ci;
                if (d->trans) bind_trans_thd(t, d->trans);
                tx_model->begin_trans(false);
                Table* tab = open_table(m.db, m.table, LOCK_S);
                if (!tab) {
                    gone = true;
                } else {
                    char* schema = get_schema_name(m.db, tab->head.schema_id);
                    char* q = std_name(curr_mem(), tab->head.name);
                    char* qs = schema ? std_name(curr_mem(), schema) : nullptr;
                    std::string drop = "DROP TABLE " + (qs ? std::string(qs) + "." : std::string()) + q + " CASCADE PURGE";
                    std::string name = tab->head.name;  // the table goes with the drop
                    tx_model->commit_trans(curr_trans());
                    tx_model->begin_trans(false);
                    gone = exec_sql(drop.c_str(), 0);
                    reg_sys_event("RESTORE", "SYSTEM", "", "unfinished restore of table %s dropped: %s",
                                  backup_trace_text(name.c_str()), gone ? "ok" : "failed");
                }
                tx_model->commit_trans(curr_trans());
            }
        } catch (LMEx&) {
            try {
                if (TransCtl* c = curr_trans()) tx_model->rollback_trans(c);
            } catch (LMEx&) {
            }
            clear_thd_error();
            reg_sys_event("RESTORE_ERR", "SYSTEM", "", "unfinished restore of table %d in database %d not dropped",
                          (int)m.table, (int)m.db);
        }
        if (strans)
            bind_trans_thd(t, strans);
        else
            unbind_trans_thd(t);
        t->db_id = sdb;
        t->user_id = suser;
        t->schema_id = sschema;
        t->charset = scs;
        t->client_charset = scc;
        if (!gone) left.push_back(m);
    }
    try {
        write_marks(path, left);
    } catch (LMEx&) {
        clear_thd_error();
    }
}

void restore_apply_attr(SimpleBackupFile* f, const char* key) { apply_attr(f, key); }

int64_t restore_bytes_left(SimpleBackupFile* f) { return bytes_left(f); }

// ---- the node parts of the all-nodes restore --------------------------------------

char* load_meta_info_here(const char* dir, const char* name, const char* key) {
    char* path = make_path_name(dir, "META.INFO");
    SimpleBackupFile* f = bf_open(path);
    if (!f) lm_raise(3, ERR_NO_BACKUP_FILE, path);
    BfGuard guard(f);
    check_prologue(f, dir);
    // With the backup's key the entry is read as written (1121 for a wrong
    // key); without one the file's cipher stays off, and an enciphered
    // entry reads as no valid text.
    if (is_attr(f->next_entry())) {
        if (key && *key) {
            read_attr(f, key);
        } else {
            int32_t flag = 0;
            if (f->read_file(&flag, 4) != 4) flag = 0;
            if (flag > 0) {
                char tag = 0;
                int32_t len = -1;
                if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
                read_exact(f, &len, 4);
                Buf digest;
                read_into(f, digest, len);
            }
            int32_t cflag = 0;
            if (f->read_file(&cflag, 4) != 4) cflag = 0;
            f->set_compress_mode(cflag);
        }
    }
    if (!f->to_entry(name)) lm_raise(3, RESTORE_NO_ENTRY, name);
    return read_tagged(f);
}

char* get_table_define_here(const char* path) {
    SimpleBackupFile* f = bf_open(path);
    if (!f) lm_raise(3, ERR_NO_BACKUP_FILE, path);
    BfGuard guard(f);
    if (!f->first_entry() || bytes_left(f) == 0) return nullptr;
    return read_tagged(f);
}

char* get_index_define_here(const char* path, int32_t& count) {
    count = 0;
    SimpleBackupFile* f = bf_open(path);
    if (!f) lm_raise(3, ERR_NO_BACKUP_FILE, path);
    BfGuard guard(f);
    if (!f->first_entry()) return nullptr;
    int32_t n = 0;
    if (f->read_file(&n, 4) != 4) return nullptr;
    count = n;
    return n != 0 ? read_tagged(f) : nullptr;
}

int64_t restore_table_data(const char* dir, const char* name, const char* cs_name, const char* key) {
    Thd* thd = curr_thd();
    // Opened without a lock of its own: the coordinator holds the table's X
    // lock (cluster-wide) from before its first node part until its end,
    // and a node part acts in its transaction. The coordinator made or
    // found the table: a node that does not know it would lose its rows
    // unseen, so that is the part's error.
    Table* t = open_table(thd->db_id, name, LOCK_NONE, 0);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    CharSet* cs = cs_name ? load_charset(cs_name) : nullptr;
    char* os = backup_os_path(make_path_name(dir, "META.INFO"));
    *strrchr(os, '/') = 0;
    std::vector<std::string> files;
    if (DIR* d = opendir(os)) {
        while (struct dirent* e = readdir(d)) {
            if (strncmp(e->d_name, "dat", 3) != 0) continue;
            // A regular file, not a link (a file system that does not fill
            // in the entry's type is asked).
            bool reg = e->d_type == DT_REG;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                reg = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            }
            if (reg) files.push_back(e->d_name);
        }
        closedir(d);
    }
    int64_t rows = 0;
    for (const std::string& name : files) {
        SimpleBackupFile* f = bf_open(make_path_name(dir, name.c_str()));
        if (!f) continue;
        BfGuard guard(f);
        check_prologue(f, dir);
        if (!is_attr(f->next_entry())) continue;
        BackupInfo* info = reg_backup_info(2, 5, dir, 1);
        struct Unreg {
            BackupInfo* i;
            ~Unreg() { unreg_backup_info(i); }
        } unreg{info};
        read_attr(f, key);
        rows += import_detached(f, t, cs, true);
        info->rows = rows;
        info->done = 1;
    }
    // The rows' copies acknowledge to the coordinator's transaction, which
    // waits for them at its commit (a part on another node hands what it
    // asked for back with its reply).
    return rows;
}

void do_restore(ImportStmt* s) {
    Thd* t = curr_thd();
    if (t->trig_depth) lm_raise(3, ERR_TRIG_NO_DDL);
    if (s->all_nodes) {
        switch (s->kind) {
        case 1: restore_db_allnode(s); break;
        case 2: restore_user_allnode(s); break;
        case 3: restore_schema_allnode(s); break;
        case 4: restore_table_allnode(s); break;
        default: lm_raise(3, ERR_NO_SUPPORT);
        }
        return;
    }
    switch (s->kind) {
    case 0: restore_sys(s); break;
    case 1: restore_db(s); break;
    case 2:
    case 3: restore_schemas(s); break;
    case 4: restore_table(s); break;
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
}
