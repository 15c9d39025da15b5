// The system backup: the control file, the data files of the system, user
// system and data tablespaces, and for an online backup the redo written
// while it ran, in one file:
//
//   "LuMo Backup File"  S "LumoDB 12.0.0", then three 64-bit fields (the
//                       transaction-id counter, the backup time, the redo
//                       start), 0 until the backup has finished
//   "LuMo Dump Attr"    key flag, digest, compress flag
//   "$CtlInfo"          32-bit length and the control file's bytes
//   one entry per data file, named by its path: kind, size, block size,
//                       position, first block, 0, then its content (whole
//                       chunks; block records for data tablespaces)
//   "$XLOG"             online only: the end position and the redo bytes
//
// Invariants:
//   1. The three header fields are written last, after every entry: a file
//      whose third field is 0 is incomplete.
//   2. An online backup that cannot include the redo it needs fails: a file
//      without it could not be made consistent.
//   3. The file replaces its target only when all of it is written
//      (bf_commit); the system-backup mark, the listener and new
//      transactions are restored on every path.
//   4. Every block of a data tablespace that a backup copies has its change
//      mark (bit 7 of the kind byte, set by every X release of the buffer
//      pool) cleared only after the whole file is in place, and only when the
//      block is still as it was copied: a failed backup, or a block changed
//      again while an online backup ran, keeps its mark for the next
//      incremental backup. An incremental backup copies the marked blocks.
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/bfile.h"
#include "catalog/ctl.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "sql/raw_nodes.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "transaction/checkpoint.h"
#include "transaction/lock_mode.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "types/string/strconv.h"
#include "charset/charset.h"

namespace {

enum {
    ERR_BUSY = 1178,
    ERR_FULL_APPEND = 829,
    ERR_CRE_BACKUP = 830,
    ERR_OPEN_BACKUP = 831,
    ERR_INCOMPLETE = 1199,
    ERR_NO_BASE_BACKUP = 1192,
    ERR_BLK = 329,
    ERR_CLUSTER = 1175,
    CHANGE_MARK = 0x80,
};
constexpr int64_t REDO_PIECE = 1 << 20;

std::atomic<bool> sys_backup_running{false};


// A test's hold and failure points (test builds only, runtime/test_hooks.h):
// LM_TEST_SYS_BACKUP names a file whose first word, read at each point, is
// "pause" (the backup, marked as running, writes "paused" there and waits up
// to 60 s for another word), "no_xlog" (an online backup takes its redo for
// lost) or "fail" (the backup fails after its data files are written).
#if LM_TEST_HOOKS
std::string hook_word() { return test_hook_word("LM_TEST_SYS_BACKUP"); }
void hook_pause() { test_hook_pause("LM_TEST_SYS_BACKUP"); }
bool hook_is(const char* w) { return hook_word() == w; }
#else
void hook_pause() {}
bool hook_is(const char*) { return false; }
#endif

void write_i4(BackupFile* f, int32_t v) { f->write_file(&v, 4); }
void write_i8(BackupFile* f, int64_t v) { f->write_file(&v, 8); }

void write_ctl_info(BackupFile* f) {
    pthread_mutex_lock(&ctl_op_lock);
    struct Unlock {
        ~Unlock() { pthread_mutex_unlock(&ctl_op_lock); }
    } unlock;
    int fd = ctl_hfile[0];
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > (1 << 26)) lm_raise(3, 23);
    int32_t n = (int32_t)st.st_size;
    char* buf = (char*)mc_alloc_size(curr_mem(), (size_t)n);
    for (int32_t got = 0; got < n;) {
        ssize_t r = pread(fd, buf + got, (size_t)(n - got), got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) lm_raise(3, 23);
        got += (int32_t)r;
    }
    f->entry_begin("$CtlInfo");
    write_i4(f, n);
    f->write_file(buf, n);
    f->entry_end();
    mc_free(buf);
}

// Copies bytes [off, off + n) of a data file as they are on disk.
void copy_file_range_to(BackupFile* f, DataFile* df, int64_t off, int64_t n) {
    char* buf = (char*)mc_alloc_size(curr_mem(), (size_t)g_chunk_size);
    while (n > 0) {
        int64_t k = n < g_chunk_size ? n : g_chunk_size;
        int64_t got = 0;
        while (got < k) {
            ssize_t r = pread(df->fd, buf + got, (size_t)(k - got), (off_t)(off + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) lm_raise(3, 23);
            if (r == 0) break;
            got += r;
        }
        // Past the file's end (a file still growing) the chunk is zeros.
        if (got < k) memset(buf + got, 0, (size_t)(k - got));
        f->write_file(buf, k);
        off += k;
        n -= k;
    }
    mc_free(buf);
}

// b is a copy of the block with its change mark cleared.
void write_block_record(BackupFile* f, int32_t blk_no, const Block* b) {
    int kind = b->blk_kind & 0x7F;
    f->write_file(&blk_no, 4);
    int16_t code;
    if (kind >= 1 && kind <= 13) {
        int slots = 4 * (int)b->tup_num;
        int c = g_blk_size - slots - (int)b->free_size;
        if (c <= 0 || c > g_blk_size) {  // a damaged header: the whole block
            code = 0;
            f->write_file(&code, 2);
            f->write_file(b, g_blk_size);
            return;
        }
        code = (int16_t)c;
        int16_t gap = (int16_t)b->free_size;
        f->write_file(&code, 2);
        f->write_file(&gap, 2);
        f->write_file(b, c);
        f->write_file((const char*)b + g_blk_size - slots, slots);
    } else if (kind >= 14 && kind <= 16) {
        int n = g_blk_size - (int)b->free_size;
        if (n < 0 || n > g_blk_size) n = g_blk_size;
        code = -1;
        int16_t len = (int16_t)n;
        f->write_file(&code, 2);
        f->write_file(&len, 2);
        f->write_file(b, n);
    } else if (kind == 0 && b->tup_num == 0) {
        code = -2;
        f->write_file(&code, 2);
    } else {
        code = 0;
        f->write_file(&code, 2);
        f->write_file(b, g_blk_size);
    }
}

// A block a backup copied: cleared of its change mark once the backup is in
// place, when its bytes (the mark aside) are still those copied.
struct CopiedBlock {
    int32_t space;
    int32_t blk;
    uint64_t sum;
};

uint64_t block_sum(const char* b) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (int32_t i = 0; i < g_blk_size; i++) {
        uint8_t c = (uint8_t)b[i];
        if (i == 10) c &= (uint8_t)~CHANGE_MARK;
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

// Invariant 4, after the file is in place. Best effort: a block that cannot
// be had keeps its mark (it is copied again, never missed).
void clear_change_marks(const std::vector<CopiedBlock>& copied) {
    for (const CopiedBlock& c : copied) {
        Buffer* buf = lock_space_buff(c.space, c.blk, LOCK_X, 0);
        if (!buf) continue;
        if (block_sum(buf->frame) == c.sum) buf->frame[10] = (char)(buf->frame[10] & ~CHANGE_MARK);
        unlock_buff_unmarked(buf, 0);
    }
}

void backup_datafile(BackupFile* f, Tablespace* ts, DataFile* df, int32_t first_block, int32_t position,
                     bool incremental, std::vector<CopiedBlock>& copied) {
    f->entry_begin(df->name);
    write_i4(f, ts->kind);
    write_i8(f, df->size);
    write_i4(f, g_blk_size);
    write_i4(f, position);
    write_i4(f, first_block);
    write_i8(f, 0);
    if (ts->kind == SPACE_DATA) {
        int32_t from = 0;
        if (position == 0) {
            copy_file_range_to(f, df, 0, g_chunk_size);
            from = blocks_per_chunk();
        }
        Thd* t = curr_thd();
        char* img = (char*)mc_alloc_size(curr_mem(), (size_t)g_blk_size);
        struct FreeImg {
            char* p;
            ~FreeImg() { mc_free(p); }
        } free_img{img};
        for (int32_t i = from; i < df->blocks; i++) {
            if (t->intr_code == 101) {
                t->intr_code = 0;
                lm_raise(4, ERR_ABORT);
            }
            int32_t blk = first_block + i;
            Buffer* buf = lock_space_buff(ts->id, blk, LOCK_X, 0);
            if (!buf) lm_raise(7, ERR_BLK, my_node_id, (int)ts->id, blk);
            struct Release {
                Buffer* b;
                ~Release() { unlock_buff_unmarked(b, 0); }
            } rel{buf};
            bool marked = (uint8_t)buf->frame[10] & CHANGE_MARK;
            if (incremental && !marked) continue;
            memcpy(img, buf->frame, (size_t)g_blk_size);
            img[10] = (char)(img[10] & ~CHANGE_MARK);
            if (marked) copied.push_back(CopiedBlock{(int32_t)ts->id, blk, block_sum(buf->frame)});
            write_block_record(f, blk, (const Block*)img);
        }
    } else {
        copy_file_range_to(f, df, 0, (int64_t)df->blocks * g_blk_size);
    }
    f->entry_end();
    char msg[600];
    snprintf(msg, sizeof msg, get_xmsg("backup file %s success", false), df->name);
    backup_tell(msg);
}

// The header of an existing system backup an incremental one is appended to
// (the file positioned at its first entry): 71 for a bad tag, 1199 when its
// last backup did not finish. Its last backup's time.
int64_t check_sys_header(BackupFile* f, const char* path) {
    char* first = f->first_entry();
    if (!first || strcmp(first, "LuMo Backup File") != 0) lm_raise(3, ERR_DATA_FORMAT);
    char tag = 0;
    int32_t n = -1;
    if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
    if (f->read_file(&n, 4) != 4 || n < 0 || n > 256) lm_raise(3, ERR_DATA_FORMAT);
    char version[257];
    if (f->read_file(version, n) != n) lm_raise(3, ERR_DATA_FORMAT);
    int64_t fields[3] = {};
    if (f->read_file(fields, sizeof fields) != (int64_t)sizeof fields || fields[2] == 0)
        lm_raise(3, ERR_INCOMPLETE, path);
    return fields[1];
}

// An increment holds the blocks changed since the last system backup, which
// cleared their marks: appended to a file whose last backup is another (an
// older file, after a backup to another file), the file would lack every
// change between the two. Refused before the file is touched; 0 recorded
// (a control file of an earlier build) lets the append go as before.
void check_append_base(int64_t file_time, const char* path) {
    int64_t last = g_ctl_var.last_sys_backup;
    if (last == 0 || file_time == last) return;
    auto text = [](int64_t us, char* out, size_t n) {
        time_t secs = (time_t)(us / 1000000);
        struct tm tm {};
        gmtime_r(&secs, &tm);  // the times are in the server's zone already
        strftime(out, n, "%Y-%m-%d %H:%M:%S", &tm);
    };
    char mine[32], newest[32], msg[1024];
    text(file_time, mine, sizeof mine);
    text(last, newest, sizeof newest);
    snprintf(msg, sizeof msg,
             get_xmsg("backup file %s holds the system backup of %s, not the last one (%s): an increment appended "
                      "to it would lack the changes between them",
                      false),
             backup_trace_text(path), mine, newest);
    reg_sys_trace("BACKUP", "%s", msg);
    backup_tell(msg);
    lm_raise(3, ERR_NO_BASE_BACKUP);
}

}  // namespace

void backup_tell(const char* text) {
    const char* msg = get_xmsg(text, false);
    printf("%s\n", msg);
    fflush(stdout);
    Thd* t = curr_thd();
    DBC* d = t ? t->dbc : nullptr;
    if (!d || !d->send) return;
    int len = 0;
    const CharSet* to = d->client_charset ? (const CharSet*)d->client_charset : &lm_charset_utf8_general_ci;
    char* out = strconv(curr_mem(), &lm_charset_utf8_general_ci, to, msg, 0, &len);
    char head[5] = {'M', (char)(len >> 24), (char)(len >> 16), (char)(len >> 8), (char)len};
    d->send(d, head, 5);
    d->send(d, out, len);
    if (d->flush) d->flush(d);
}

void backup_redo_log(BackupFile* f, uint64_t from, uint64_t to) {
    f->entry_begin("$XLOG");
    write_i8(f, (int64_t)to);
    flush_redo_log(to);
    char* buf = (char*)mc_alloc_size(curr_mem(), (size_t)REDO_PIECE);
    uint64_t pos = from;
    while (pos < to) {
        int32_t k = (int32_t)(to - pos < (uint64_t)REDO_PIECE ? to - pos : (uint64_t)REDO_PIECE);
        read_xbytes(1, k, pos, buf);
        f->write_file(buf, k);
    }
    mc_free(buf);
    f->entry_end();
}

void do_backup_sys(BackupStmt* s) {
    Thd* t = curr_thd();
    if (t->db_id != 1 || t->user_id != 1) lm_raise(3, ERR_NO_AUTH);
    // A cluster of more than three storage nodes is not copied by one node.
    if (!s->all_nodes && clu_node_num > 3) lm_raise(3, ERR_CLUSTER);
    if (!s->increment && s->append) lm_raise(3, ERR_FULL_APPEND);
    bool expected = false;
    if (!sys_backup_running.compare_exchange_strong(expected, true)) lm_raise(3, ERR_BUSY);
    bool offline = !s->online;
    bool listener_off = false;
    bool trans_held = false;
    struct Restore {
        bool& listener_off;
        bool& trans_held;
        ~Restore() {
            if (trans_held) enable_new_trans(true);
            if (listener_off) enable_net_listen(true);
            sys_backup_running = false;
        }
    } restore{listener_off, trans_held};
    hook_pause();
    if (offline) {
        backup_tell("prepare system backup,close other db connection");
        enable_net_listen(false);
        listener_off = true;
        close_all_dbcs(t->dbc);
    }
    forcibly_checkpoint(true);
    int64_t backup_time = sys_time_us;
    uint64_t start = g_ctl_var.chkpt_xpos;
    if (!offline) {
        int64_t started = 0;
        int64_t oldest = get_trans_min_xpos(started);
        if (oldest > 0 && (uint64_t)oldest < start) start = (uint64_t)oldest;
    }
    static const char version[] = "LumoDB 12.0.0";
    const int64_t fields_at = 13 + (int64_t)strlen("LuMo Backup File") + 1 + 4 + (int64_t)strlen(version);
    const int64_t zeros[3] = {};
    BackupFile* f;
    if (s->increment && s->append) {
        f = bf_open_append(s->path);
        if (!f) lm_raise(3, ERR_OPEN_BACKUP, s->path);
    } else {
        f = bf_create(s->path);
        if (!f) lm_raise(3, ERR_CRE_BACKUP, s->path);
    }
    BfGuard g(f);
    if (s->increment && s->append) {
        check_append_base(check_sys_header(f, s->path), s->path);
        backup_check_file_attr(f, s->encryptor, s->compress);
        // Incomplete again until this backup has finished (invariant 1).
        bf_write_all(((SimpleBackupFile*)f)->fd, zeros, sizeof zeros, fields_at);
        // The redo of the earlier backup is superseded by this one's.
        f->set_encrypt_mode(0, nullptr, 0);
        f->set_compress_mode(0);
        f->delete_entry("$XLOG");
        if (s->encryptor && *s->encryptor) f->set_encrypt_mode(1, s->encryptor, (int32_t)strlen(s->encryptor));
        f->set_compress_mode(s->compress > 0 ? s->compress : 0);
        backup_tell("open backup file,start backing up system increment data");
        reg_sys_event("BACKUP", "SYSTEM", "SYSTEM", "Backup system append to %s", backup_trace_text(s->path));
        reg_sys_trace("BACKUP", "Backup system append to %s start", backup_trace_text(s->path));
    } else {
        if (s->increment) {
            backup_tell("create new backup file,start backing up system increment data");
            reg_sys_event("BACKUP", "SYSTEM", "SYSTEM", "Backup system append to %s", backup_trace_text(s->path));
            reg_sys_trace("BACKUP", "Backup system append to %s start", backup_trace_text(s->path));
        } else {
            reg_sys_event("BACKUP", "SYSTEM", "SYSTEM", "Backup entire system to %s", backup_trace_text(s->path));
            reg_sys_trace("BACKUP", "Backup entire system to %s start", backup_trace_text(s->path));
            backup_tell("create new backup file,start backing up entire system");
        }
        f->entry_begin("LuMo Backup File");
        char tag = 'S';
        f->write_file(&tag, 1);
        write_i4(f, (int32_t)strlen(version));
        f->write_file(version, (int64_t)strlen(version));
        f->write_file(zeros, sizeof zeros);
        f->entry_end();
        backup_write_file_attr(f, s->encryptor, s->compress);
    }
    write_ctl_info(f);
    std::vector<CopiedBlock> copied;
    for (int32_t i = 0; i < all_space_num; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts || !(ts->kind == SPACE_GSYS || ts->kind == SPACE_LSYS || ts->kind == SPACE_DATA ||
                     ts->kind == SPACE_USYS))
            continue;
        int32_t first = 0, position = 0;
        for (DataFile* df = ts->files; df; df = df->next, position++) {
            backup_datafile(f, ts, df, first, position, s->increment != 0, copied);
            first += df->blocks;
        }
    }
    if (!offline) {
        enable_new_trans(false);
        trans_held = true;
        uint64_t now = flush_redo_log(xlog_put_pos);
        if (now < xlog_put_pos) now = xlog_put_pos;
        reg_sys_trace("BACKUP", "    backup log from %ld to %ld...", (long)start, (long)now);
        bool archived = log_archive_mode != 0;
        if (start < now && (archived || (int64_t)(now - start) <= x_file_size / 3 * 4) && !hook_is("no_xlog")) {
            backup_redo_log(f, start, now);
        } else if (start < now || hook_is("no_xlog")) {
            reg_sys_trace("BACKUP", "    ignore xlog ,noarchive mode xlog rolled from %ld to %ld...", (long)start,
                          (long)now);
            // Without that redo the copy cannot be made consistent.
            lm_raise(3, 1199, s->path);
        }
        enable_new_trans(true);
        trans_held = false;
    }
    if (hook_is("fail")) lm_raise(3, ERR_NO_SUPPORT);
    f->set_encrypt_mode(0, nullptr, 0);
    f->set_compress_mode(0);
    ((SimpleBackupFile*)f)->flush();
    int64_t fields[3] = {(int64_t)g_ctl_var.next_tid, backup_time, (int64_t)start};
    bf_write_all(((SimpleBackupFile*)f)->fd, fields, sizeof fields, fields_at);
    bf_commit(f);
    // Recorded before the marks are cleared: a crash between the two leaves
    // marks that the next increment copies once too many, never an append
    // accepted to a file that lacks what this backup took.
    pthread_mutex_lock(&ctl_op_lock);
    g_ctl_var.last_sys_backup = backup_time;
    pthread_mutex_unlock(&ctl_op_lock);
    save_ctl();
    clear_change_marks(copied);
    reg_sys_trace("BACKUP", "backup system finish");
    backup_tell("backup system finish");
}
