// RESTORE SYSTEM FROM 'file': the whole server put back to the state of a
// system backup, rolled forward through its own redo to an optional time or
// transaction number. The running server's files are never rewritten under
// it: the statement decodes the backup into a staging directory, and the
// next start puts the staged files in place before anything reads them and
// rolls forward from there, as crash recovery does.
//
// States, by what the staging directory (DATA/SYS_RESTORE) holds:
//
//   NONE ----restore_sys----> STAGING ----restore_sys----> READY
//                                |   (marker written last,     |
//          start (sys_restore_   |    then the process ends    | start: sys_restore_swap
//          swap): the directory  |    with status 1)           v
//          is removed  <---------+                          SWAPPED
//                                                              | start: replay of the saved
//                                                              | redo, roll-forward, rollback
//                                                              v
//   NONE <------------- sys_restore_done (after the control file is saved)
//
// Invariants:
//   1. Nothing of the running system is written before the marker READY
//      exists: a failure or a kill while staging leaves the old system
//      whole, and the next start removes the directory.
//   2. READY is put in place (written beside, synced, renamed, directory
//      synced) only after the whole backup decoded without an error, every
//      length checked against its entry (an entry ends only where its
//      length says; the saved redo spans the backup's redo whole), every
//      staged file is whole and synced, and this server's redo the
//      roll-forward will read is readable up to its limit or its end (a
//      gap is refused, but for an until time no later than what the backup
//      alone holds). A damaged backup ends in its error and touches
//      nothing. Removing a staging unlinks READY first.
//   3. Once READY exists the restore is decided: every start finishes it
//      before the control file is read. Moving the staged files in is a
//      rename each, repeated for the files still staged after a kill; the
//      replay and the roll-forward repeat as crash recovery does; a start
//      that finds the files moved and the control file saved since (its
//      checkpoint no longer the restored one) only removes the directory.
//      A roll-forward that stops short of the redo the statement found
//      needed, other than at its limit, met damage: the start ends with
//      status 3 (RESTORE_ERR) rather than finish a system missing commits.
//   4. Only files named by the restored control file (and the system
//      tablespace's own files) are written, each mapped through the checked
//      path form of the mount map and staged on the file system of its
//      target, so that its rename is atomic.
//   5. A roll-forward stopped at a time or number erases the redo after the
//      stop before anything is written behind it, so no later recovery
//      reads the records the restore left out. The redo files are this
//      database's own: a backup of another database is not rolled forward
//      through them, and their stream from its start on is erased; nor is
//      a backup of this database restored to what it alone holds because
//      this redo after it no longer reads (records of a later cycle there
//      could pass the read's checks).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/bfile.h"
#include "backup/restore.h"
#include "catalog/auth.h"
#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/job.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "sql/raw_nodes.h"
#include "storage/block.h"
#include "storage/encryptor.h"
#include "storage/space.h"
#include "transaction/checkpoint.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "memory/inline.h"
#include "storage/datafile.h"

namespace {

enum {
    ERR_NO_BACKUP_FILE = 839,
    ERR_NOT_BACKUP = 840,
    ERR_BAD_BLOCK = 822,
    ERR_MAKE_FILE = 823,
    ERR_INCOMPLETE = 1199,
    ERR_FILE_SIZE = 1240,
    ERR_BUSY = 1178,
    ERR_UNTIL_TIME = 608,
    RIGHT_RESTORE = 42,
    CTL_MAX = 1 << 26,
};

std::atomic<bool> sys_restore_running{false};

const char STAGE_DIR[] = "/DATA/SYS_RESTORE";
const char MARKER[] = "READY";
const char MARKER_MAGIC[] = "lumo system restore 1";

// ---- small file helpers ---------------------------------------------------------

[[noreturn]] void raise_io(int err) {
    lm_raise(3, (err == ENOSPC || err == EDQUOT || err == EFBIG) ? 47 : 23);
    __builtin_unreachable();
}

void sync_fd(int fd) {
    if (fsync(fd) != 0) raise_io(errno);
}

// Whether the directory's entries reached the disk (errno says why not).
bool dir_synced(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int r = fsync(fd);
    int e = errno;
    close(fd);
    errno = e;
    return r == 0;
}

void sync_dir(const std::string& dir) {
    if (!dir_synced(dir)) raise_io(errno);
}

std::string dir_of(const std::string& path) {
    size_t k = path.rfind('/');
    if (k == std::string::npos) return ".";
    return k == 0 ? "/" : path.substr(0, k);
}

std::string stage_dir() {
    char* os = db_path_to_os_path(STAGE_DIR);
    if (!os) return "";
    std::string s = os;
    mc_free(os);
    return s;
}

// Removes the staging directory and what it holds (its files are flat).
// READY goes first, and its removal is synced before any staged file goes:
// a kill in between leaves a staging that the next start drops whole, never
// a marker beside some of its files.
void remove_stage(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    // A marker whose removal did not reach the disk keeps its files: the
    // next start finds them all.
    if (unlink((dir + "/" + MARKER).c_str()) == 0 && !dir_synced(dir)) {
        closedir(d);
        return;
    }
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
    rmdir(dir.c_str());
    dir_synced(dir_of(dir));
}

// ---- the statement: decoding the backup into the staging directory ------------------

// The end of the redo readable from pos on, read before the roll-forward
// writes anything: the stream the old system left.
uint64_t redo_end_from(uint64_t pos) {
    uint64_t end = pos;
    for (;;) {
        uint64_t q = end;
        void* rec = read_x(1, q);
        if (!rec) break;
        mc_free(rec);
        end = q;
    }
    return end;
}


// Where a roll-forward from pos with the limit will end (at_limit set when
// its limit ends it): the first record past the limit, or the end of the
// readable redo, or a group whose end record is missing; never past stop
// (the flushed end: what the page pool holds beyond it is being filled by
// other sessions, unlocked here, and may never reach the disk).
uint64_t redo_walk(uint64_t pos, uint64_t stop, RedoLimit limit, bool* at_limit) {
    *at_limit = false;
    for (;;) {
        if (pos >= stop) return pos;
        uint64_t q = pos;
        void* rec = nullptr;
        try {
            rec = read_x(1, q);
            if (!rec) return pos;
            uint32_t len = (uint32_t)(q - pos - 4);
            if (q > stop) {
                mc_free(rec);
                return pos;
            }
            uint16_t type;
            memcpy(&type, rec, 2);
            if (redo_limit_reached(limit, rec, len)) {
                mc_free(rec);
                *at_limit = true;
                return pos;
            }
            // A group is written whole under one lock: one that began
            // before stop ends before it, and its end is read only then.
            if (type == XTYPE_GRP_BEGIN && !redo_group_whole(rec, len, q)) {
                mc_free(rec);
                return pos;
            }
        } catch (LMEx&) {
            if (rec) mc_free(rec);
            clear_thd_error();
            return pos;
        }
        mc_free(rec);
        pos = q;
    }
}

// The client is told why the backup cannot be rolled forward, and the
// latest until time it can be restored to.
void tell_reach(const char* path, int64_t reach) {
    tagDateTime tm{};
    dt2tm(reach, &tm);
    char when[64];
    snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d.%06d", (int)tm.year, (int)tm.month, (int)tm.day,
             (int)(tm.secs / 3600), (int)(tm.secs / 60 % 60), (int)(tm.secs % 60), (int)tm.usecs);
    char msg[700];
    snprintf(msg, sizeof msg,
             get_xmsg("the redo after backup %s is no longer readable (its files were reused); it can be restored "
                      "UNTIL TIME '%s' at the latest",
                      false),
             backup_trace_text(path), when);
    backup_tell(msg);
}

int64_t bytes_left(SimpleBackupFile* f) { return restore_bytes_left(f); }

void read_exact(SimpleBackupFile* f, void* buf, int64_t n) {
    if (n < 0 || n > bytes_left(f) || f->read_file(buf, n) != n) lm_raise(3, ERR_DATA_FORMAT);
}

// One staged file: the target's OS path and the staged copy being written.
struct Staged {
    std::string name;    // as the backup names it
    std::string target;  // OS path
    std::string staged;  // OS path in the staging directory
    int fd = -1;
    int64_t size = 0;
    bool kept = false;   // named by the final control file
};

struct Stage {
    std::string dir;
    std::vector<Staged> files;
    std::string ctl;                 // the last control image
    std::vector<std::string> named;  // data files the last control image lists (kinds 1, 2, 5)
    std::vector<int32_t> named_space;  // the tablespace id of each, as the backup knew it
    bool have_xlog = false;
    int64_t redo_start = 0;
    int64_t last_time = 0;  // the latest transaction time in the saved redo
    int64_t xlog_end = 0;   // the end position the saved redo names
    int32_t seq = 0;
    ~Stage() {
        for (Staged& s : files)
            if (s.fd >= 0) close(s.fd);
    }
};

// Reads a control image's tablespace section: the file names of the
// tablespaces a system backup copies.
bool parse_ctl_files(const std::string& img, std::vector<std::string>& out, std::vector<int32_t>& space) {
    out.clear();
    space.clear();
    size_t p = sizeof(CtlVar);
    auto token = [&](std::string& t) {
        if (p + 5 > img.size() || img[p] != 'S') return false;
        int32_t n;
        memcpy(&n, img.data() + p + 1, 4);
        if (n < 0 || (size_t)n > img.size() - p - 5) return false;
        t.assign(img.data() + p + 5, (size_t)n);
        p += 5 + (size_t)n;
        return true;
    };
    auto i32 = [&](int32_t& v) {
        if (p + 4 > img.size()) return false;
        memcpy(&v, img.data() + p, 4);
        p += 4;
        return true;
    };
    std::string t;
    if (!token(t) || t != "<TABLESPACES>") return false;
    for (;;) {
        if (!token(t)) return false;
        if (t == "</TABLESPACES>") return true;
        if (t != "<TABLESPACE>") return false;
        int32_t id, kind;
        std::string name;
        if (!i32(id) || !i32(kind) || !token(name)) return false;
        for (;;) {
            if (!token(t)) return false;
            if (t == "</TABLESPACE>") break;
            if (t != "<FILE>") return false;
            std::string file;
            if (!token(file) || p + 24 > img.size()) return false;
            p += 24;
            if (!token(t) || t != "</FILE>") return false;
            if (kind == SPACE_LSYS || kind == SPACE_DATA || kind == SPACE_USYS) {
                out.push_back(file);
                space.push_back(id);
            }
        }
    }
}

// The system tablespace is not in the control file's section: its files are
// the running system's.
void system_space_files(std::vector<std::string>& out) {
    for (int32_t i = 0; i < all_space_num; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts || ts->kind != SPACE_GSYS) continue;
        for (DataFile* df = ts->files; df; df = df->next)
            if (df->name) out.push_back(df->name);
    }
}

bool listed(const std::vector<std::string>& v, const std::string& s) {
    for (const std::string& x : v)
        if (x == s) return true;
    return false;
}

void write_all(int fd, const void* p, int64_t n, int64_t off) { bf_write_all(fd, p, n, off); }

// Copies the target's current bytes into the staged file (a block record
// overwrites a block of the file as it is, as an incremental backup expects).
void copy_current(int from, int to, int64_t size) {
    char* buf = (char*)mc_alloc_size(curr_mem(), (size_t)g_chunk_size);
    struct Free {
        char* p;
        ~Free() { mc_free(p); }
    } fr{buf};
    for (int64_t off = 0; off < size;) {
        int64_t want = size - off < g_chunk_size ? size - off : g_chunk_size;
        ssize_t r = pread(from, buf, (size_t)want, (off_t)off);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) raise_io(errno);
        if (r == 0) break;
        write_all(to, buf, r, off);
        off += r;
    }
}

Staged& staged_file(Stage& st, const std::string& name, int64_t size) {
    for (Staged& s : st.files)
        if (s.name == name) {
            if (s.size != size) {
                if (ftruncate(s.fd, (off_t)size) != 0) lm_raise(3, ERR_DISK_SPACE);
                s.size = size;
            }
            return s;
        }
    if (name.empty() || name.find('\n') != std::string::npos || name.find('\t') != std::string::npos)
        lm_raise(3, ERR_DATA_FORMAT);
    // Only data files of the server's own kinds (the names CREATE TABLESPACE
    // and the boot give them).
    size_t n = name.size();
    if (n <= 4 || (strcasecmp(name.c_str() + n - 4, ".DBF") != 0 && strcasecmp(name.c_str() + n - 4, ".SYS") != 0))
        lm_raise(3, ERR_INVALID_PATH, name.c_str());
    // A file the restored control file does not name is never written.
    if (!listed(st.named, name)) {
        std::vector<std::string> sys;
        system_space_files(sys);
        if (!listed(sys, name)) lm_raise(3, ERR_INVALID_PATH, name.c_str());
    }
    char* os = db_path_to_os_path_checked(name.c_str());
    if (!os) lm_raise(3, ERR_INVALID_PATH, name.c_str());
    Staged s;
    s.name = name;
    s.target = os;
    mc_free(os);
    // The staged copy is renamed over its target: one file system.
    struct stat tdir, sdir;
    if (stat(dir_of(s.target).c_str(), &tdir) != 0 || stat(st.dir.c_str(), &sdir) != 0 || tdir.st_dev != sdir.st_dev)
        lm_raise(3, ERR_MAKE_FILE, name.c_str());
    s.staged = st.dir + "/f" + std::to_string(st.seq++);
    s.fd = open(s.staged.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (s.fd < 0) lm_raise(3, ERR_MAKE_FILE, name.c_str());
    int cur = open(s.target.c_str(), O_RDONLY | O_CLOEXEC);
    if (cur >= 0) {
        struct Close {
            int fd;
            ~Close() { close(fd); }
        } c{cur};
        copy_current(cur, s.fd, size);
    }
    if (ftruncate(s.fd, (off_t)size) != 0) lm_raise(3, ERR_DISK_SPACE);
    s.size = size;
    st.files.push_back(std::move(s));
    return st.files.back();
}

// A data-file entry at the file's current position, into its staged copy.
void stage_data_file(SimpleBackupFile* f, Stage& st, const char* name) {
    if (st.ctl.empty()) lm_raise(3, ERR_DATA_FORMAT);
    int32_t kind, blk_size, position, first;
    int64_t size, zero;
    read_exact(f, &kind, 4);
    read_exact(f, &size, 8);
    read_exact(f, &blk_size, 4);
    read_exact(f, &position, 4);
    read_exact(f, &first, 4);
    read_exact(f, &zero, 8);
    if (blk_size != g_blk_size || size < 0 || size > ((int64_t)1 << 42) || first < 0 || position < 0)
        lm_raise(3, ERR_DATA_FORMAT);
    Staged& s = staged_file(st, name, size);
    reg_sys_trace("RESTORE", "restore database file %s,size %ld ", backup_trace_text(s.target.c_str()), (long)size);
    char* buf = (char*)mc_alloc_size(curr_mem(), (size_t)g_chunk_size);
    struct Free {
        char* p;
        ~Free() { mc_free(p); }
    } fr{buf};
    if (kind == SPACE_GSYS || kind == SPACE_LSYS || kind == SPACE_USYS) {
        // The writer copies the file's whole blocks, a chunk at a time.
        int64_t whole = size / g_blk_size * g_blk_size;
        for (int64_t off = 0; off < whole; off += g_chunk_size) {
            int64_t k = whole - off < g_chunk_size ? whole - off : g_chunk_size;
            read_exact(f, buf, k);
            write_all(s.fd, buf, k, off);
        }
    } else if (kind == SPACE_DATA) {
        if (position == 0) {
            // The first chunk whole, zeros past a shorter file's end.
            read_exact(f, buf, g_chunk_size);
            write_all(s.fd, buf, size < g_chunk_size ? size : g_chunk_size, 0);
        }
        char* blk = buf;  // a chunk holds at least one block
        for (;;) {
            // The entry ends only where its length says; a file cut short
            // inside it is damaged (71), never a shorter entry.
            if (bytes_left(f) == 0) break;
            int32_t no;
            read_exact(f, &no, 4);
            int16_t code;
            read_exact(f, &code, 2);
            if (no < 0) lm_raise(3, ERR_BAD_BLOCK);
            memset(blk, 0, (size_t)g_blk_size);
            if (code > 0) {
                int16_t gap;
                read_exact(f, &gap, 2);
                if (gap < 0 || (int32_t)code + gap > g_blk_size) lm_raise(3, ERR_BAD_BLOCK);
                read_exact(f, blk, code);
                int32_t tail = g_blk_size - code - gap;
                read_exact(f, blk + g_blk_size - tail, tail);
            } else if (code == 0) {
                read_exact(f, blk, g_blk_size);
            } else if (code == -1) {
                int16_t n;
                read_exact(f, &n, 2);
                if (n < 0 || n > g_blk_size) lm_raise(3, ERR_BAD_BLOCK);
                read_exact(f, blk, n);
            } else if (code != -2) {
                lm_raise(3, ERR_BAD_BLOCK);
            }
            if (no < first) lm_raise(3, ERR_BAD_BLOCK);
            int64_t off = (int64_t)(no - first) * g_blk_size;
            if (off + g_blk_size > size) lm_raise(3, ERR_FILE_SIZE, name);
            uint8_t enc = (uint8_t)blk[11];
            if (enc != 0) {
                exist_encryptor(enc);
                // Keyed by the id the backed-up tablespace has in the
                // restored control file, not by today's tablespace of
                // that file name (dropped, or made again with a new id).
                int32_t space = -1;
                for (size_t i = 0; i < st.named.size(); i++)
                    if (st.named[i] == name) space = st.named_space[i];
                if (space < 0 || !encrypt_blk((Block*)blk, g_blk_size, (uint16_t)space, no)) lm_raise(3, 1171, (int)enc);
            }
            write_all(s.fd, blk, g_blk_size, off);
        }
    }
    struct stat sb;
    if (fstat(s.fd, &sb) != 0 || sb.st_size != size) lm_raise(3, ERR_FILE_SIZE, name);
    char msg[600];
    snprintf(msg, sizeof msg, get_xmsg("restore file %s success", false), backup_trace_text(name));
    backup_tell(msg);
}

// The time a begin or commit record carries (0 for other items, and for a
// commit record written without one).
int64_t redo_item_time(const char* item, uint16_t n) {
    uint16_t type;
    memcpy(&type, item, 2);
    int64_t v = 0;
    if ((type == XTYPE_BEGIN || type == XTYPE_COMMIT) && n >= 24) memcpy(&v, item + 8 + (type == XTYPE_BEGIN ? 8 : 0), 8);
    return v;
}

// The saved redo: its end position and items, checked and copied as they are.
void stage_xlog(SimpleBackupFile* f, Stage& st) {
    int fd = open((st.dir + "/xlog").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) lm_raise(3, ERR_MAKE_FILE, "$XLOG");
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } c{fd};
    int64_t end = 0;
    read_exact(f, &end, 8);
    int64_t off = 0;
    write_all(fd, &end, 8, off);
    int64_t span = 0;  // the stream length of the items
    off += 8;
    char* item = (char*)mc_alloc_size(curr_mem(), 65536 + 2);
    struct Free {
        char* p;
        ~Free() { mc_free(p); }
    } fr{item};
    for (;;) {
        if (bytes_left(f) == 0) break;
        uint16_t n = 0;
        read_exact(f, &n, 2);
        if (n == 0) break;
        read_exact(f, item, (int64_t)n + 2);
        uint16_t trailer;
        memcpy(&trailer, item + n, 2);
        if (trailer != n || n < 8) lm_raise(3, ERR_DATA_FORMAT);
        span += (int64_t)n + 4;
        int64_t when = redo_item_time(item, n);
        if (when > st.last_time) st.last_time = when;
        write_all(fd, &n, 2, off);
        write_all(fd, item, (int64_t)n + 2, off + 2);
        off += (int64_t)n + 4;
    }
    // The items are the redo from the backup's start to the end it names,
    // every byte of it.
    if (end <= st.redo_start || span != end - st.redo_start) lm_raise(3, ERR_DATA_FORMAT);
    uint16_t zero = 0;
    write_all(fd, &zero, 2, off);
    sync_fd(fd);
    st.have_xlog = true;
    st.xlog_end = end;
}

void write_file_whole(const std::string& path, const void* p, int64_t n) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) lm_raise(3, ERR_MAKE_FILE, "$CtlInfo");
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } c{fd};
    write_all(fd, p, n, 0);
    sync_fd(fd);
}

// The marker: what the start needs to finish the restore. Its text is the
// magic line, one "key value" line per field, a "file" line per staged file
// (its name in the staging directory, a tab, its target) and "end". Earlier
// builds wrote the same magic without own_redo (and without redo_to and
// old_end); the start reads those too (read_marker).
struct Marker {
    uint64_t until_time = 0, until_tid = 0, trans_id = 0, chkpt = 0, redo_to = 0;
    uint64_t old_end = 0;  // where this database's redo stood when the restore was decided (0: not known)
    bool xlog = false;
    // 1: the roll-forward goes on through this server's redo (the backup is
    // of this database, and the redo after it reads as far as the restore
    // needs); 0: it does not, and the redo from its start is erased (a
    // backup of another database, or one restored to what it alone holds
    // past a gap); -1 unknown (an earlier build's marker).
    int own_redo = -1;
    std::vector<std::pair<std::string, std::string>> files;  // staged name, target
};

std::string marker_text(const Marker& m) {
    std::string t = MARKER_MAGIC;
    t += "\nuntil_time " + std::to_string(m.until_time) + "\nuntil_tid " + std::to_string(m.until_tid) +
         "\ntrans_id " + std::to_string(m.trans_id) + "\nchkpt " + std::to_string(m.chkpt) + "\nxlog " +
         (m.xlog ? "1" : "0") + "\nown_redo " + (m.own_redo == 1 ? "1" : "0") + "\nredo_to " +
         std::to_string(m.redo_to) + "\nold_end " + std::to_string(m.old_end) + "\n";
    for (const auto& [name, target] : m.files) t += "file " + name + "\t" + target + "\n";
    return t + "end\n";
}

// The marker put in place: written beside, synced, renamed, directory synced.
void put_marker(const std::string& dir, const Marker& m) {
    std::string text = marker_text(m);
    std::string tmp = dir + "/READY.tmp";
    write_file_whole(tmp, text.data(), (int64_t)text.size());
    if (rename(tmp.c_str(), (dir + "/" + MARKER).c_str()) != 0) raise_io(errno);
    sync_dir(dir);
}

// Invariant 2: the marker is the last thing written.
void write_marker(Stage& st, uint64_t until_time, uint64_t until_tid, uint64_t trans_id, bool own_redo,
                  uint64_t redo_to, uint64_t old_end) {
    CtlVar h;
    memcpy(&h, st.ctl.data(), sizeof h);
    Marker m;
    m.until_time = until_time;
    m.until_tid = until_tid;
    m.trans_id = trans_id;
    m.chkpt = h.chkpt_xpos;
    m.xlog = st.have_xlog;
    m.own_redo = own_redo ? 1 : 0;
    m.redo_to = redo_to;
    m.old_end = old_end;
    for (int32_t i = 0; i < ctl_file_num; i++) {
        char* os = ctl_os_path(i);
        if (!os) lm_raise(3, ERR_MAKE_FILE, "$CtlInfo");
        std::string target = os;
        mc_free(os);
        struct stat tdir, sdir;
        if (stat(dir_of(target).c_str(), &tdir) != 0 || stat(st.dir.c_str(), &sdir) != 0 ||
            tdir.st_dev != sdir.st_dev)
            lm_raise(3, ERR_MAKE_FILE, "$CtlInfo");
        std::string staged = st.dir + "/ctl" + std::to_string(i);
        write_file_whole(staged, st.ctl.data(), (int64_t)st.ctl.size());
        m.files.emplace_back("ctl" + std::to_string(i), target);
    }
    for (Staged& s : st.files)
        if (s.kept) m.files.emplace_back(s.staged.substr(st.dir.size() + 1), s.target);
    put_marker(st.dir, m);
}

uint64_t until_time_of(ImportStmt* s) {
    if (!s->until_time || !*s->until_time || strcasecmp(s->until_time, "NOW") == 0) return 0;
    // The fraction of a second kept: a limit between two commits of one
    // second, or the exact end of a backup, is given to the microsecond.
    int64_t v = str2dt(s->until_time, dt_curr_format(), 6);
    return v > 0 ? (uint64_t)v : 0;
}

// A test's hold and kill points (test builds only): LM_TEST_SYS_RESTORE
// names a file whose first word is read at each point: "pause" (the staging,
// after its first data file, writes "paused" there and waits up to 60 s for
// another word) or "swap_kill" (the next start, after it moved its first
// file in place, clears the word and ends the process with status 9).
#if LM_TEST_HOOKS
std::string hook_word() { return test_hook_word("LM_TEST_SYS_RESTORE"); }
void hook_say(const char* word) { test_hook_say("LM_TEST_SYS_RESTORE", word); }
void hook_pause() { test_hook_pause("LM_TEST_SYS_RESTORE"); }
void hook_swap_kill() {
    if (hook_word() != "swap_kill") return;
    hook_say("");
    _exit(9);
}
#else
void hook_pause() {}
void hook_swap_kill() {}
#endif

void check_cluster() {
    if (!clu_nodes || clu_node_num <= 1) return;
    if (my_node_id < 1) lm_raise(3, ERR_CLU_RESTORE_SYS);
    uint32_t r = clu_nodes[my_node_id - 1].roles;
    if (!(r & CLU_ROLE_MASTER) || (r & CLU_ROLE_STANDBY)) lm_raise(3, ERR_CLU_RESTORE_SYS);
    for (int32_t i = 1; i <= clu_node_num; i++)
        if (i != my_node_id && clu_nodes[i - 1].node_id > 0 && clu_nodes[i - 1].state == NODE_ALIVE)
            lm_raise(3, ERR_CLU_RESTORE_SYS);
}

void wait_jobs() {
    Thd* t = curr_thd();
    while (job_task_num > 0) {
        if (t->intr_code == 101) {
            t->intr_code = 0;
            lm_raise(4, ERR_ABORT);
        }
        usleep(1000);
    }
}

}  // namespace

void restore_sys(ImportStmt* s) {
    Thd* t = curr_thd();
    uint64_t until_time = until_time_of(s);
    uint64_t until_tid = s->until_trans > 0 ? (uint64_t)s->until_trans : 0;
    // The refusals come before the session's work is committed and before
    // the wait for the jobs.
    check_cluster();
    if (t->db_id != 1 || t->user_id != 1 || !sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, RIGHT_RESTORE))
        lm_raise(3, ERR_NO_AUTH);
    if (!s->path) lm_raise(3, ERR_NO_SUPPORT);
    tx_model->commit_trans(curr_trans());
    tx_model->begin_trans(false);
    wait_jobs();
    // One staging at a time: both would fill the one directory.
    bool expected = false;
    if (!sys_restore_running.compare_exchange_strong(expected, true)) lm_raise(3, ERR_BUSY);
    struct Running {
        ~Running() { sys_restore_running = false; }
    } running;
    SimpleBackupFile* f = bf_open(s->path);
    if (!f) lm_raise(3, ERR_NO_BACKUP_FILE, s->path);
    BfGuard guard(f);
    char* first = f->first_entry();
    const char* blank = first ? strchr(first, ' ') : nullptr;
    if (!blank || strncasecmp(blank, " Backup File", 10) != 0) lm_raise(3, ERR_NOT_BACKUP, s->path, "SYSTEM");
    char tag = 0;
    int32_t n = -1;
    if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
    read_exact(f, &n, 4);
    if (n < 0 || n > 256) lm_raise(3, ERR_DATA_FORMAT);
    char version[257];
    read_exact(f, version, n);
    int64_t trans_id = 0, backup_time = 0, redo_start = 0;
    if (bytes_left(f) < 8 || f->read_file(&trans_id, 8) != 8) trans_id = 0;
    if (bytes_left(f) < 8 || f->read_file(&backup_time, 8) != 8 || bytes_left(f) < 8 ||
        f->read_file(&redo_start, 8) != 8 || redo_start == 0)
        lm_raise(3, ERR_INCOMPLETE, s->path);
    // The restored system is the backup's at its end: an until time before
    // its start cannot be reached (the saved redo's last time is checked
    // once it is read).
    if (until_time > 0 && (int64_t)until_time < backup_time) lm_raise(3, ERR_UNTIL_TIME, s->until_time);
    restore_apply_attr(f, s->encryptor);

    // Staging (invariants 1, 2): a staging left by a failed statement or a
    // kill goes first; any error below removes this one.
    Stage st;
    st.redo_start = redo_start;
    st.dir = stage_dir();
    if (st.dir.empty()) lm_raise(3, ERR_MAKE_FILE, STAGE_DIR);
    remove_stage(st.dir);
    if (mkdir(st.dir.c_str(), 0700) != 0) lm_raise(3, ERR_MAKE_FILE, STAGE_DIR);
    // The directory's entry in DATA is on disk before READY can count.
    sync_dir(dir_of(st.dir));
    struct Drop {
        std::string& dir;
        bool keep = false;
        ~Drop() {
            if (!keep) remove_stage(dir);
        }
    } drop{st.dir};
    reg_sys_event("RESTORE", "SYSTEM", "SYSTEM", "Restore system from %s", backup_trace_text(s->path));
    if (!f->to_entry("$CtlInfo")) lm_raise(3, ERR_NOT_BACKUP, s->path, "System");
    for (const char* e = "$CtlInfo"; e; e = f->next_entry()) {
        if (t->intr_code == 101) {
            t->intr_code = 0;
            lm_raise(4, ERR_ABORT);
        }
        if (strcmp(e, "$CtlInfo") == 0) {
            int32_t len = -1;
            read_exact(f, &len, 4);
            if (len <= 0 || len > CTL_MAX) lm_raise(3, ERR_DATA_FORMAT);
            std::string img((size_t)len, '\0');
            read_exact(f, img.data(), len);
            std::vector<std::string> named;
            std::vector<int32_t> space;
            if (!ctl_image_valid(img.data(), len) || !parse_ctl_files(img, named, space))
                lm_raise(3, ERR_DATA_FORMAT);
            st.ctl = std::move(img);
            st.named = std::move(named);
            st.named_space = std::move(space);
            CtlVar h;
            memcpy(&h, st.ctl.data(), sizeof h);
            reg_sys_trace("RESTORE", "restore ctl:%ld...", (long)h.chkpt_xpos);
        } else if (strcmp(e, "$XLOG") == 0) {
            stage_xlog(f, st);
        } else if (strcasecmp(e, "LuMo Dump Attr") != 0 && !(strchr(e, ' ') && strncasecmp(strchr(e, ' '), " Backup File", 10) == 0)) {
            stage_data_file(f, st, e);
            hook_pause();
        }
    }
    // Every file the restored control file names must have come whole: a
    // file cut short lacks its last entries (71).
    std::vector<std::string> need = st.named;
    system_space_files(need);
    for (const std::string& name : need) {
        bool found = false;
        for (Staged& sf : st.files)
            if (sf.name == name) found = sf.kept = true;
        if (!found) lm_raise(3, ERR_DATA_FORMAT);
    }
    // Redo from before the checkpoint of the restored control file is only
    // in the backup: without it the copy cannot be made consistent.
    CtlVar h;
    memcpy(&h, st.ctl.data(), sizeof h);
    if ((uint64_t)redo_start < h.chkpt_xpos && !st.have_xlog) lm_raise(3, ERR_INCOMPLETE, s->path);
    if (until_time > 0 && (int64_t)until_time < st.last_time) lm_raise(3, ERR_UNTIL_TIME, s->until_time);
    // The roll-forward goes on through this server's redo from the
    // backup's end to its limit, or to the end: that redo must be readable
    // (not overwritten by the files' reuse, nor damaged), or the restored
    // system would silently miss the commits in the gap. The next start
    // checks it reads as far again.
    uint64_t redo_to = 0, old_end = 0;
    bool own_redo = h.first_t == g_ctl_var.first_t;
    if (own_redo) {
        uint64_t from = st.have_xlog ? (uint64_t)st.xlog_end : h.chkpt_xpos;
        uint64_t now = __atomic_load_n(&xlog_put_pos, __ATOMIC_SEQ_CST);
        // Only the flushed redo is sure to be there at the next start: what
        // the page pool holds beyond it may be lost by a kill before the
        // final checkpoint, and the start would then refuse for good.
        flush_redo_log(now);
        old_end = now;
        RedoLimit limit;
        limit.stop_time = until_time;
        limit.stop_tid = until_tid;
        bool at_limit = false;
        uint64_t end = redo_walk(from, now, limit, &at_limit);
        if (at_limit || end >= now) {
            redo_to = end < now ? end : now;
        } else {
            // Every commit after the backup is at or after the latest time
            // the backup holds: a limit no later than that needs none of
            // the missing redo. Anything later is refused, and the client
            // is told how far the backup alone reaches.
            int64_t reach = backup_time > st.last_time ? backup_time : st.last_time;
            if (until_time == 0 || (int64_t)until_time > reach) {
                tell_reach(s->path, reach);
                lm_raise(3, ERR_INCOMPLETE, s->path);
            }
            // The restored system is the backup's alone: the start does not
            // read the redo from the backup's end (unreadable, or reused by
            // later records that may pass its checks), and erases it as for
            // a backup of another database (invariant 5).
            own_redo = false;
        }
    }
    for (Staged& sf : st.files) sync_fd(sf.fd);
    write_marker(st, until_time, until_tid, (uint64_t)trans_id, own_redo, redo_to, old_end);
    drop.keep = true;

    // The restore is decided (invariant 3): the server ends and its next
    // start puts the staged system in place, whatever happens from here on.
    // Sessions are closed and a checkpoint taken first, so that the redo the
    // roll-forward reads is whole and no transaction is left open in it.
    try {
        sys_state = 5;
        enable_net_listen(false);
        close_all_dbcs(t->dbc);
        usleep((useconds_t)((int64_t)undo_delay_free + 1000) * 1000);
        forcibly_checkpoint(true);
        reg_sys_trace("RESTORE", "restore system staged,%d files", (int)st.files.size());
        backup_tell("restore system success,system will be shutdown");
        DBC* d = t->dbc;
        if (d && d->send) {
            d->send(d, "K", 1);
            if (d->flush) d->flush(d);
        }
        tx_model->commit_trans(curr_trans());
    } catch (...) {
        reg_sys_trace("RESTORE", "restore system staged; the quiesce before the exit failed");
    }
    reg_sys_event("RESTORE", "SYSTEM", "", "Exit after system is successfully restored");
    sys_exit(1);
}

// ---- the next start ----------------------------------------------------------------

namespace {

struct BootState {
    bool active = false;
    std::string dir;
    Marker m;
    uint64_t redo_end = 0;  // the end of the readable redo before the roll-forward
    uint64_t start = 0;     // where the roll-forward starts
    uint64_t erase_end = 0; // the end of the old system's redo, readable or not from start
    bool checked = false;   // the redo was found whole to where the restore needs it
} boot;

[[noreturn]] void boot_fail(const char* fmt, const char* what) {
    reg_sys_event("RESTORE_ERR", "SYSTEM", "", fmt, what);
    printf(fmt, what);
    printf("\r\n");
    sys_exit(3);
}

// A marker of this build or an earlier one: the fields by their keys (an
// earlier build wrote no own_redo, or no redo_to or old_end: unknown, and
// 0, which checks and erases nothing more, as that build did). Anything
// else, a key of a later build included, is not read.
bool read_marker(const std::string& path, Marker& m) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        text.append(buf, (size_t)r);
        if (text.size() > (1 << 24)) break;
    }
    close(fd);
    size_t p = 0;
    auto line = [&](std::string& out) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos) return false;
        out = text.substr(p, e - p);
        p = e + 1;
        return true;
    };
    std::string l;
    if (!line(l) || l != MARKER_MAGIC) return false;
    struct Field {
        const char* key;
        uint64_t* v;
        uint64_t max;
        bool seen;
    };
    uint64_t xlog = 0, own = 0;
    Field fields[] = {{"until_time", &m.until_time, UINT64_MAX, false}, {"until_tid", &m.until_tid, UINT64_MAX, false},
                      {"trans_id", &m.trans_id, UINT64_MAX, false},     {"chkpt", &m.chkpt, UINT64_MAX, false},
                      {"xlog", &xlog, 1, false},                        {"own_redo", &own, 1, false},
                      {"redo_to", &m.redo_to, UINT64_MAX, false},       {"old_end", &m.old_end, UINT64_MAX, false}};
    for (;;) {
        if (!line(l)) return false;
        if (l == "end" || l.compare(0, 5, "file ") == 0) break;
        size_t sp = l.find(' ');
        if (sp == std::string::npos) return false;
        Field* f = nullptr;
        for (Field& x : fields)
            if (l.compare(0, sp, x.key) == 0 && strlen(x.key) == sp) f = &x;
        if (!f || f->seen) return false;
        auto r = std::from_chars(l.data() + sp + 1, l.data() + l.size(), *f->v);
        if (r.ec != std::errc() || r.ptr != l.data() + l.size() || sp + 1 == l.size() || *f->v > f->max) return false;
        f->seen = true;
    }
    // Every build wrote these five.
    for (int i = 0; i < 5; i++)
        if (!fields[i].seen) return false;
    m.xlog = xlog == 1;
    m.own_redo = fields[5].seen ? (int)own : -1;
    for (;;) {
        if (l == "end") return p == text.size();
        if (l.compare(0, 5, "file ") != 0) return false;
        size_t tab = l.find('\t');
        if (tab == std::string::npos) return false;
        std::string name = l.substr(5, tab - 5), target = l.substr(tab + 1);
        if (name.empty() || name.find('/') != std::string::npos || target.empty()) return false;
        m.files.emplace_back(name, target);
        if (!line(l)) return false;
    }
}

// The head of a control file (false when unreadable).
bool read_ctl_head(const char* path, CtlVar& h) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int64_t r = pread_retry(fd, &h, (int64_t)sizeof h, 0);
    close(fd);
    return r == (int64_t)sizeof h;
}

// The creation time recorded in a control file (false when unreadable).
bool ctl_first_t(const std::string& path, int64_t& first_t) {
    CtlVar h;
    if (!read_ctl_head(path.c_str(), h)) return false;
    first_t = h.first_t;
    return true;
}

// A marker of an earlier build does not say whether the backup is of this
// database: the staged control file and the one in place, both still there
// before any file moved, tell it. The marker is then written again in this
// build's form before anything moves, so a start killed later reads it
// whole. False when the answer cannot be had (the earlier build's start
// moved files already).
bool complete_marker(const std::string& dir, Marker& m) {
    if (m.own_redo >= 0) return true;
    if (m.files.empty() || m.files[0].first != "ctl0") return false;
    int64_t staged = 0, current = 0;
    if (!ctl_first_t(dir + "/ctl0", staged) || !ctl_first_t(m.files[0].second, current)) return false;
    m.own_redo = staged == current ? 1 : 0;
    try {
        put_marker(dir, m);
    } catch (LMEx&) {
        return false;
    }
    reg_sys_trace("RESTORE", "system restore marker of an earlier build read, written again (own redo %d)", m.own_redo);
    return true;
}

// The checkpoint position of the control file on disk (0 when unreadable).
uint64_t ctl_chkpt_on_disk() {
    char* os = ctl_os_path(0);
    if (!os) return 0;
    CtlVar h;
    bool ok = read_ctl_head(os, h);
    mc_free(os);
    return ok ? h.chkpt_xpos : 0;
}

}  // namespace

bool sys_restore_swap(uint64_t* until_time, uint64_t* until_tid) {
    std::string dir = stage_dir();
    struct stat sb;
    if (dir.empty() || stat(dir.c_str(), &sb) != 0) return false;
    std::string marker = dir + "/" + MARKER;
    if (access(marker.c_str(), F_OK) != 0) {
        // A staging that never finished: the system was never touched.
        remove_stage(dir);
        reg_sys_trace("RESTORE", "unfinished system restore staging removed");
        return false;
    }
    Marker m;
    if (!read_marker(marker, m))
        boot_fail("system restore marker %s cannot be read (damaged, or written by another build)", marker.c_str());
    // Every file was in place before; when the control file was saved since,
    // the restore had finished but for this directory (invariant 3),
    // whichever build's start finished it.
    bool left = false;
    for (const auto& f : m.files)
        if (access((dir + "/" + f.first).c_str(), F_OK) == 0) left = true;
    if (!left && ctl_chkpt_on_disk() != m.chkpt) {
        remove_stage(dir);
        reg_sys_trace("RESTORE", "finished system restore: its staging removed");
        return false;
    }
    if (!complete_marker(dir, m))
        boot_fail("system restore marker %s of an earlier build names files that build moved already: finish the "
                  "restore with it", marker.c_str());
    for (auto& [name, target] : m.files) {
        std::string staged = dir + "/" + name;
        if (access(staged.c_str(), F_OK) != 0) continue;  // moved before a kill
        if (rename(staged.c_str(), target.c_str()) != 0) boot_fail("system restore cannot move %s in place", target.c_str());
        try {
            sync_dir(dir_of(target));
        } catch (LMEx&) {
            boot_fail("system restore cannot sync the directory of %s", target.c_str());
        }
        hook_swap_kill();
    }
    // The table restores the old system left unfinished name its catalogue,
    // not the restored one's: the list goes (a kill repeats this).
    if (char* os = db_path_to_os_path("/DATA/RESTORING.TAB")) {
        std::string list = os;
        mc_free(os);
        if (unlink(list.c_str()) == 0) {
            try {
                sync_dir(dir_of(list));
            } catch (LMEx&) {
                boot_fail("system restore cannot sync the directory of %s", list.c_str());
            }
        } else if (errno != ENOENT) {
            boot_fail("system restore cannot remove %s", list.c_str());
        }
    }
    printf("%s\r\n", get_xmsg("Restoring system from staged backup", false));
    reg_sys_event("RESTORE", "SYSTEM", "", "Restoring system from staged backup");
    boot.active = true;
    boot.dir = dir;
    boot.m = std::move(m);
    *until_time = boot.m.until_time;
    *until_tid = boot.m.until_tid;
    return true;
}

namespace {

uint64_t replay_saved_xlog() {
    if (g_ctl_var.next_tid < boot.m.trans_id) g_ctl_var.next_tid = boot.m.trans_id;
    if (!boot.m.xlog) return 0;
    std::string path = boot.dir + "/xlog";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) boot_fail("system restore cannot open %s", path.c_str());
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } c{fd};
    int64_t end = 0;
    int64_t off = 0;
    if (pread_retry(fd, &end, 8, 0) != 8 || end <= 0) boot_fail("system restore cannot read %s", path.c_str());
    off = 8;
    char* item = (char*)mc_alloc_size(curr_mem(), 65536 + 2);
    struct Free {
        char* p;
        ~Free() { mc_free(p); }
    } fr{item};
    Thd* t = curr_thd();
    for (;;) {
        // The file was checked whole when it was staged: a short read is
        // damage, and a restore cannot go on without the redo it misses.
        uint16_t n = 0;
        if (pread_retry(fd, &n, 2, off) != 2) boot_fail("system restore cannot read %s", path.c_str());
        if (n == 0) break;
        if (pread_retry(fd, item, (int64_t)n, off + 2) != (int64_t)n) boot_fail("system restore cannot read %s", path.c_str());
        off += (int64_t)n + 4;
        uint16_t type;
        memcpy(&type, item, 2);
        bool ok;
        try {
            ok = do_redo_item(item);
        } catch (LMEx&) {
            if (t) FreeAllRs(t);
            reg_sys_event("RESTORE_ERR", "SYSTEM", "", "REPAIR_CRASH XTYPE=%d", (int)type);
            sys_exit(3);
        }
        if (!ok) {
            reg_sys_event("RESTORE_ERR", "SYSTEM", "", "Repairing database from backup xlog err");
            sys_exit(3);
        }
    }
    reg_sys_trace("RESTORE", "Repairing system from backup xlog to %ld", (long)end);
    return end > 0 ? (uint64_t)end : 0;
}

}  // namespace

// The roll-forward starts at the saved redo's end, else at the checkpoint.
namespace {

// Zeros the redo stream's bytes [pos, end) on disk (end at most two files'
// length past the roll-forward's start, so it aliases nothing of the redo
// from there to pos), reads the cached pages after pos's page again and
// reloads pos's.
void erase_redo(uint64_t pos, uint64_t end) {
    if (end <= pos) return;
    static const char zeros[XPAGE_SIZE] = {};
    for (uint64_t p = pos; p < end;) {
        uint64_t in_file = p % (uint64_t)x_file_size;
        uint64_t k = end - p;
        if (k > sizeof zeros) k = sizeof zeros;
        if (k > (uint64_t)x_file_size - in_file) k = (uint64_t)x_file_size - in_file;
        int fd = xlog_hfile[(p / (uint64_t)x_file_size) % 2];
        try {
            write_all(fd, zeros, (int64_t)k, (int64_t)in_file);
        } catch (LMEx&) {
            boot_fail("system restore cannot erase the redo after %s", "the stop");
        }
        p += k;
    }
    for (int i = 0; i < 2; i++)
        if (xlog_sync_fn(xlog_hfile[i]) != 0) boot_fail("system restore cannot sync %s", "the redo");
    repin_xbuff((pos / XPAGE_SIZE + 1) * XPAGE_SIZE);
    set_curr_xpos(pos);
}

}  // namespace

uint64_t sys_restore_replay_xlog(uint64_t chkpt) {
    if (!boot.active) return 0;
    uint64_t from = replay_saved_xlog();
    uint64_t start = from ? from : chkpt;
    boot.redo_end = redo_end_from(start);
    boot.start = start;
    // The old system's redo may go on past a gap or damage that ends the
    // reading from start (a restore limited to what the backup alone holds):
    // from where it stood when the restore was decided, to its last record.
    boot.erase_end = boot.redo_end;
    if (boot.m.old_end > boot.erase_end) boot.erase_end = redo_end_from(boot.m.old_end);
    // The redo the statement found readable must be so still: a roll-forward
    // that stopped short of it would start a system missing its commits.
    // Checked once: a start killed after the roll-forward erased the redo
    // past an until limit reads less the next time, rightly.
    boot.checked = boot.m.own_redo != 1 || access((boot.dir + "/REDO_CHECKED").c_str(), F_OK) == 0;
    if (!boot.checked && boot.redo_end < boot.m.redo_to)
        boot_fail("system restore cannot read the redo to its end (%s)", "the files were reused");
    // The redo files hold this database's stream only: a backup of another
    // database (another creation time in its control file), or one restored
    // to what it alone holds past a gap, is not rolled forward through them,
    // and what they hold from the start on is erased so that no later
    // recovery replays it over the restored files.
    if (boot.m.own_redo != 1) {
        reg_sys_trace("RESTORE", "no roll-forward through this server's redo: its redo from %ld on erased", (long)start);
        erase_redo(start, boot.redo_end);
        boot.redo_end = start;
    }
    return from;
}

void sys_restore_cut_redo(uint64_t pos, int why) {
    if (!boot.active) return;
    // A roll-forward that ended before the redo the statement found it
    // needs, and not at its limit, met damage (a group without its end
    // record, a record that does not read): the restored system would miss
    // the commits after it. Checked once, before the erase below: a start
    // killed after it reads less the next time, rightly.
    if (!boot.checked) {
        if (why != RF_LIMIT && pos < boot.m.redo_to) {
            char at[32];
            snprintf(at, sizeof at, "%lu", (unsigned long)pos);
            boot_fail("system restore roll-forward stopped early at damaged redo (position %s)", at);
        }
        std::string checked = boot.dir + "/REDO_CHECKED";
        try {
            write_file_whole(checked, "1\n", 2);
            sync_dir(boot.dir);
        } catch (LMEx&) {
            boot_fail("system restore cannot write %s", checked.c_str());
        }
        boot.checked = true;
    }
    if (boot.m.until_time == 0 && boot.m.until_tid == 0) return;
    // Invariant 5: what the old system wrote past the new end is erased,
    // never more than the files hold past the roll-forward's start (the
    // redo from there to the stop is replayed again by a start killed
    // before the control file is saved).
    uint64_t end = boot.erase_end;  // never below redo_end
    uint64_t cap = boot.start + 2 * (uint64_t)x_file_size;
    if (end > cap) end = cap;
    erase_redo(pos, end);
    reg_sys_trace("RESTORE", "system restore stops the redo at %ld (erased to %ld)", (long)pos, (long)end);
}

void sys_restore_done() {
    if (!boot.active) return;
    remove_stage(boot.dir);
    boot.active = false;
    reg_sys_event("RESTORE", "SYSTEM", "", "System restored");
}
