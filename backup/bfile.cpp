// The backup entry file (see bfile.h for the layout).
//
// States of a SimpleBackupFile:
//   created / append copy -- fd on a temporary file beside the target
//       (bf_create, bf_open_append); entries appended with entry_begin,
//       write_file and entry_end
//   committed -- bf_commit: buffer flushed, file and directory synced, the
//       temporary file renamed over the target; temp is null
//   reading -- bf_open: fd on the target itself, read-only
//   closed -- bf_close: fd closed; a temporary file still named is removed
// Invariants:
//   1. The target is replaced only by bf_commit, and only after every write
//      of the file succeeded and was synced: a failed backup leaves the
//      previous file (or no file) at the target.
//   2. Every write is checked whole (bf_write_all); a failure raises and no
//      caller reaches bf_commit.
//   3. Bytes read from the file are bounded before use: a length word that
//      cannot be read whole, or that does not cover its own header, ends the
//      entry walk; a block header that does not fit its entry is 71.
#include "backup/bfile.h"

#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "catalog/mount.h"
#include "charset/hash.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sources/crypto/turing.h"

namespace {

// HDR_FIXED is the entry header without its name: 8 bytes of length, the tag 'S' and a 4-byte name
// length. An entry named "$XLOG" thus has a header of 13 + 5 = 18 bytes.
enum { WBUF_CAP = 65536, HDR_FIXED = 13, COPY_CHUNK = 32768, IO_ERR = 23 };
// A single write above this becomes several blocks: LZ4 takes int sizes.
constexpr int64_t DIRECT_BLOCK_MAX = 64LL << 20;
// No block the writer makes holds more; a header above it is not ours.
constexpr int32_t BLOCK_MAX = (int32_t)DIRECT_BLOCK_MAX;
// Entry names the writers give are short; a longer name word is damage.
constexpr int32_t NAME_MAX_LEN = 65536;

// Maps errno to the server's errors: no space, quota used up and file too big are reported as a
// full disk, the rest as an I/O error. Callers must pass errno before another call can change it.
[[noreturn]] void raise_io(int err) {
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) lm_raise(3, ERR_DISK_SPACE);
    else lm_raise(3, IO_ERR);
    throw LMEx{3, IO_ERR};  // not reached: lm_raise throws
}

int64_t seek_to(int fd, int64_t off, int whence) {
    off_t r = lseek(fd, (off_t)off, whence);
    if (r < 0) raise_io(errno);
    return (int64_t)r;
}

// Reads up to n bytes at off (or the current offset when off < 0); the count
// read, short only at the end of the file. A failed read raises.
int64_t read_some(int fd, void* buf, int64_t n, int64_t off) {
    int64_t got = 0;
    while (got < n) {
        // At most 1 GiB is asked for in one call, since read and pread may transfer less than a
        // larger request. The loop fetches the rest.
        size_t want = (size_t)(n - got > (1 << 30) ? (1 << 30) : n - got);
        // pread leaves the descriptor's own offset alone, so a caller that passes an offset must
        // seek before it goes on reading sequentially, as read_header does.
        ssize_t r = off >= 0 ? pread(fd, (char*)buf + got, want, (off_t)(off + got)) : read(fd, (char*)buf + got, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            raise_io(errno);
        }
        if (r == 0) break;
        got += r;
    }
    return got;
}

// Only ASCII letters are folded; other bytes, such as those of UTF-8 names, must match exactly.
bool name_eq(const char* a, const char* b, bool exact) {
    if (exact) return strcmp(a, b) == 0;
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
        if (!x) return true;
    }
}

void fsync_or_raise(int fd) {
    if (fsync(fd) != 0) raise_io(errno);
}

// Gives "/a" for "/a/x.bak", "/" for "/x.bak" and "." for a bare "x.bak". The result is allocated
// in m.
char* dir_of(MemCtx* m, const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return mc_strdup(m, ".");
    if (slash == path) return mc_strdup(m, "/");
    size_t n = (size_t)(slash - path);
    char* d = (char*)mc_alloc(m, (uint32_t)n + 1);
    memcpy(d, path, n);
    d[n] = 0;
    return d;
}

// The object, its buffers and its names live in one memory context of its own, which bf_close
// drops as a whole. The destructor is not run there, so whatever needs more than freeing (the
// descriptor, the cipher state, the key) has to be released in close_file.
SimpleBackupFile* new_file(int fd) {
    MemCtx* m = create_link_mem(curr_mem(), false);
    void* at = mc_alloc0(m, sizeof(SimpleBackupFile));
    auto* f = new (at) SimpleBackupFile();
    f->mem = m;
    f->fd = fd;
    f->wbuf = (char*)mc_alloc(m, WBUF_CAP);
    f->wcap = WBUF_CAP;
    f->exact_names = cata_case_sensitive;
    return f;
}

// A new temporary file beside os_path, mode 0640; -1 when it cannot be made.
int make_temp(MemCtx* m, const char* os_path, char** temp_out) {
    // The temporary file goes into the target's own directory because rename cannot cross file
    // systems. For "/b/x.bak" the pattern is "/b/.x.bak.XXXXXX". The 16 spare bytes cover the
    // slash, the two dots, the six X and the final zero, 10 in all.
    const char* slash = strrchr(os_path, '/');
    const char* base = slash ? slash + 1 : os_path;
    char* dir = dir_of(m, os_path);
    size_t n = strlen(dir) + strlen(base) + 16;
    char* t = (char*)mc_alloc(m, (uint32_t)n);
    snprintf(t, n, "%s/.%s.XXXXXX", dir, base);
    int fd = mkostemp(t, O_CLOEXEC);
    if (fd < 0) return -1;
    // mkostemp makes the file with mode 0600. fchmod sets 0640 whatever the umask is, and the
    // rename carries that mode to the target.
    if (fchmod(fd, 0640) != 0) {
        close(fd);
        unlink(t);
        return -1;
    }
    *temp_out = t;
    return fd;
}

}  // namespace

// Writes all n bytes or raises. With off >= 0 it uses pwrite, which does not move the descriptor's
// offset: entry_end can fill in a length at the front of an entry and leave the append position at
// the end. With off < 0 it writes at the current offset.
void bf_write_all(int fd, const void* data, int64_t n, int64_t off) {
    int64_t done = 0;
    while (done < n) {
        size_t want = (size_t)(n - done > (1 << 30) ? (1 << 30) : n - done);
        ssize_t r = off >= 0 ? pwrite(fd, (const char*)data + done, want, (off_t)(off + done))
                             : write(fd, (const char*)data + done, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            raise_io(errno);
        }
        // A write that makes no progress is taken as a full disk; without this the loop would not
        // end.
        if (r == 0) raise_io(ENOSPC);
        done += r;
    }
}

// ---- opening and closing ---------------------------------------------------------

SimpleBackupFile* bf_create_os(const char* os_path) {
    struct stat st;
    // lstat does not follow a link, so a symbolic link at the target is refused like a directory
    // or a device. A target that does not exist yet is accepted.
    if (lstat(os_path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    MemCtx* m = create_link_mem(curr_mem(), false);
    char* temp = nullptr;
    int fd = make_temp(m, os_path, &temp);
    if (fd < 0) {
        clear_link_mem(m);
        mc_free(m);
        return nullptr;
    }
    SimpleBackupFile* f = new_file(fd);
    f->target = mc_strdup(f->mem, os_path);
    // A non-null temp marks the file as uncommitted: bf_commit has work to do only while it is
    // set, and bf_close then unlinks the temporary file. The name is copied because the scratch
    // context m is dropped below.
    f->temp = mc_strdup(f->mem, temp);
    clear_link_mem(m);
    mc_free(m);
    return f;
}

SimpleBackupFile* bf_open_os(const char* os_path) {
    // O_NOFOLLOW makes the open fail on a symbolic link. The type is then checked with fstat on
    // the open descriptor, so the file tested is the very one that will be read.
    int fd = open(os_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // temp stays null for a reader, so bf_commit returns at once and bf_close leaves the target
    // where it is.
    SimpleBackupFile* f = new_file(fd);
    f->target = mc_strdup(f->mem, os_path);
    return f;
}

SimpleBackupFile* bf_open_append_os(const char* os_path) {
    // The original is opened before the working copy is made, so a missing original returns null
    // with no temporary file left behind.
    int src = open(os_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (src < 0) return nullptr;
    struct stat st;
    if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(src);
        return nullptr;
    }
    SimpleBackupFile* f = bf_create_os(os_path);
    if (!f) {
        close(src);
        return nullptr;
    }
    // The working copy: the original stays untouched until commit.
    try {
        char* buf = (char*)mc_alloc(f->mem, COPY_CHUNK);
        for (;;) {
            // Both descriptors are used at their current offsets (off = -1) and advance together.
            // read_some returns 0 at the end of the original, which ends the copy.
            int64_t got = read_some(src, buf, COPY_CHUNK, -1);
            if (got <= 0) break;
            bf_write_all(f->fd, buf, got, -1);
        }
        mc_free(buf);
        seek_to(f->fd, 0, SEEK_SET);
    } catch (...) {
        // A failed read or write must release both files: bf_close unlinks the half-made copy, and
        // the error then goes on to the caller.
        close(src);
        bf_close(f);
        throw;
    }
    close(src);
    return f;
}

// Turns a database path into the OS path a backup may use, or raises ERR_INVALID_PATH. Refused are
// an empty path, one ending in '/', a symbolic link, and a file in one of the server's own
// directories.
char* backup_os_path(const char* db_path) {
    if (!db_path || !*db_path) lm_raise(3, ERR_INVALID_PATH, db_path ? db_path : "");
    char* os = db_path_to_os_path_checked(db_path);
    if (!os) lm_raise(3, ERR_INVALID_PATH, db_path);
    size_t n = strlen(os);
    if (n == 0 || os[n - 1] == '/') lm_raise(3, ERR_INVALID_PATH, db_path);
    struct stat st;
    if (lstat(os, &st) == 0 && S_ISLNK(st.st_mode)) lm_raise(3, ERR_INVALID_PATH, db_path);
    // The server's own files and directories: the work directory itself,
    // LHOME, LMLOG, SETUP and every standard mapping but the backup one.
    MemCtx* m = curr_mem();
    char parent[PATH_MAX];
    // The directory is compared in its resolved form, so ".." or a linked directory in the path
    // cannot hide where the file would really go.
    if (!realpath(dir_of(m, os), parent)) return os;  // the create fails and says so
    // True when the resolved parent is dir itself or, with below, lies somewhere under it. The
    // byte after the common prefix must be '/': "/data/base2" is not inside "/data/base". The root
    // needs the k == 1 case, as its own slash is already part of the prefix. A dir that cannot be
    // resolved matches nothing.
    auto inside = [&](const char* dir, bool below) {
        char real[PATH_MAX];
        if (!dir || !realpath(dir, real)) return false;
        size_t k = strlen(real);
        if (strcmp(parent, real) == 0) return true;
        return below && strncmp(parent, real, k) == 0 && (parent[k] == '/' || (k == 1 && real[0] == '/'));
    };
    // The work directory is barred without its subdirectories (below is false), as the backup
    // directory may well lie under it. LHOME and LMLOG are barred with everything beneath them.
    bool own = inside(".", false) || inside("./LHOME", true) || inside("./LMLOG", true);
    if (!own && mount_file_path) own = inside(dir_of(m, mount_file_path), true);
    for (PathMap* p = fir_mount; p && !own; p = p->next)
        if (p->is_sys && strcmp(p->db_path, g_back_dir) != 0) own = inside(p->os_path, true);
    if (own) lm_raise(3, ERR_INVALID_PATH, db_path);
    return os;
}

// These three raise on a path that is not allowed but return null when the file cannot be made or
// opened, so callers must test the result.
SimpleBackupFile* bf_create(const char* path) { return bf_create_os(backup_os_path(path)); }
SimpleBackupFile* bf_open(const char* path) { return bf_open_os(backup_os_path(path)); }
SimpleBackupFile* bf_open_append(const char* path) { return bf_open_append_os(backup_os_path(path)); }

// The order matters: the contents must be on disk before the rename makes them visible under the
// target's name, or a crash could leave a target with missing data. The sync of the directory
// afterwards makes the rename itself durable.
void bf_commit(BackupFile* file) {
    auto* f = (SimpleBackupFile*)file;
    if (!f->temp) return;
    f->flush();
    fsync_or_raise(f->fd);
    if (rename(f->temp, f->target) != 0) raise_io(errno);
    // Cleared right after the rename, since the temporary name no longer exists. From here on
    // bf_close has nothing to unlink, even when the directory sync below raises.
    f->temp = nullptr;
    char* dir = dir_of(f->mem, f->target);
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        int r = fsync(dfd);
        // close may overwrite errno, so the result of fsync is kept first.
        int e = errno;
        close(dfd);
        if (r != 0) raise_io(e);
    }
}

void bf_close(BackupFile* file) {
    if (!file) return;
    auto* f = (SimpleBackupFile*)file;
    if (f->temp) {
        // Abandoned: nothing of it may reach the target.
        f->wfill = 0;
        unlink(f->temp);
        f->temp = nullptr;
    }
    f->close_file();
    // f itself was allocated in this context, so the pointer is taken out before the context is
    // cleared. Neither f nor a name it returned may be used after that.
    MemCtx* m = f->mem;
    clear_link_mem(m);
    mc_free(m);
}

// ---- entries ----------------------------------------------------------------------

void SimpleBackupFile::entry_begin(const char* entry_name) {
    // Buffered bytes belong to what was written before and must reach the file first, or the end
    // found next would lie too early.
    flush();
    entry_start = seek_to(fd, 0, SEEK_END);
    int32_t n = (int32_t)strlen(entry_name);
    char* hdr = (char*)mc_alloc(mem, (uint32_t)(HDR_FIXED + n));
    // The length stays 0 until entry_end fills it in, so an entry whose writer stopped midway
    // reads as the end of the entries.
    memset(hdr, 0, 8);
    hdr[8] = 'S';
    memcpy(hdr + 9, &n, 4);
    memcpy(hdr + 13, entry_name, (size_t)n);
    // The header bypasses the write buffer and is neither compressed nor enciphered. A reader can
    // therefore walk the entries and find one by name without the key.
    bf_write_all(fd, hdr, HDR_FIXED + n, -1);
    mc_free(hdr);
    mc_free(name);
    name = mc_strdup(mem, entry_name);
    entry_len = 0;
    // pos and payload_off count from the start of the entry, header included.
    pos = payload_off = HDR_FIXED + n;
    // The cipher starts afresh for each entry, so an entry can be deciphered without reading those
    // before it, and delete_entry can move entries as raw bytes.
    if (encrypt_mode > 0) init_encryptor();
}

// Completes the entry by storing its length, header included. An entry that starts at 1000 in a
// file now ending at 1500 gets 500, and the next one is found at 1000 + 500.
int64_t SimpleBackupFile::entry_end() {
    flush();
    int64_t end = seek_to(fd, 0, SEEK_END);
    int64_t len = end - entry_start;
    bf_write_all(fd, &len, 8, entry_start);
    entry_len = pos = len;
    return len;
}

namespace {
// Reads the header at f->entry_start: false when the length word cannot be
// read whole, is 0, or does not cover the header.
bool read_header(SimpleBackupFile* f, bool first) {
    int64_t len = 0;
    // Fewer than 8 bytes left, as at the end of the file, count as length 0.
    if (read_some(f->fd, &len, 8, f->entry_start) < 8) len = 0;
    mc_free(f->name);
    f->name = nullptr;
    f->entry_len = len;
    int64_t hdr = 8;
    char tag = 0;
    // Without the tag 'S' the header is just the 8-byte length and the entry has no name;
    // first_entry and next_entry then return null for it.
    if (read_some(f->fd, &tag, 1, f->entry_start + 8) == 1 && tag == 'S') {
        int32_t n = -1;
        // The name length is bounded before it is used for the allocation, and the header must fit
        // into the entry. A length of 0 passes at this point so that first_entry can judge an
        // unfinished first entry itself.
        if (read_some(f->fd, &n, 4, f->entry_start + 9) == 4 && n >= 0 && n <= NAME_MAX_LEN &&
            (len == 0 || HDR_FIXED + n <= len)) {
            f->name = (char*)mc_alloc(f->mem, (uint32_t)n + 1);
            if (read_some(f->fd, f->name, n, f->entry_start + HDR_FIXED) != n) {
                mc_free(f->name);
                f->name = nullptr;
                return false;
            }
            f->name[n] = 0;
            hdr = HDR_FIXED + n;
        } else {
            return false;
        }
    } else if (!first && len < 9) {
        return false;
    }
    if (len == 0 && !first) return false;
    if (len != 0 && len < hdr) return false;
    f->payload_off = f->pos = hdr;
    // The reads above gave explicit offsets and did not move the descriptor, while read_file reads
    // sequentially, so it is placed on the first payload byte here.
    seek_to(f->fd, f->entry_start + hdr, SEEK_SET);
    return true;
}
}  // namespace

// The name returned belongs to the file object and is freed as soon as another header is read or
// an entry is begun. Unlike next_entry, this does not restart the cipher; to_entry does that for
// the entry it finds.
char* SimpleBackupFile::first_entry() {
    flush();
    entry_start = 0;
    entry_len = 0;
    if (!read_header(this, true)) return nullptr;
    // A first entry whose writer never finished ends the walk at once, as
    // a zero length word does anywhere else.
    if (entry_len == 0) {
        mc_free(name);
        name = nullptr;
        return nullptr;
    }
    return name;
}

char* SimpleBackupFile::next_entry() {
    flush();
    if (entry_len <= 0) {
        mc_free(name);
        name = nullptr;
        return nullptr;
    }
    entry_start += entry_len;
    if (!read_header(this, false)) {
        // With the length at 0, further calls return null instead of stepping on from a bad
        // header.
        entry_len = 0;
        return nullptr;
    }
    if (encrypt_mode > 0) init_encryptor();
    if (compress_mode > 0) dpos = dlen = 0;
    return name;
}

// Searches from the first entry on, wherever the file stands, so entries can be asked for in any
// order. The first one with the name is taken.
bool SimpleBackupFile::to_entry(const char* want) {
    for (char* n = first_entry(); n; n = next_entry()) {
        if (name_eq(n, want, exact_names)) {
            if (encrypt_mode > 0) init_encryptor();
            // Decompressed bytes left over from the entry read before would otherwise be handed
            // out as the start of this one.
            dpos = dlen = 0;
            return true;
        }
        if (entry_len <= 0) break;
    }
    return false;
}

bool SimpleBackupFile::to_entry_begin() {
    pos = payload_off;
    flush();
    seek_to(fd, entry_start + payload_off, SEEK_SET);
    return true;
}

bool SimpleBackupFile::to_entry_end() {
    if (entry_len <= 0) return false;
    flush();
    pos = entry_len;
    seek_to(fd, entry_start + entry_len, SEEK_SET);
    return true;
}

// ---- payload ------------------------------------------------------------------------

int64_t SimpleBackupFile::read_file(void* out, int64_t n) {
    if (n <= 0) return 0;  // stepping back is not offered: no caller needs it
    char* buf = (char*)out;
    if (compress_mode <= 0) {
        // Without compression pos follows the stored bytes, and the request is cut to what the
        // entry has left, so a read does not run into the next entry's header. At the end of the
        // entry the count is short or 0.
        int64_t remain = entry_len - pos;
        if (remain <= 0) return 0;
        if (n > remain) n = remain;
        int64_t got = read_some(fd, buf, n, -1);
        pos += got;
        decrypt(buf, got);
        return got;
    }
    int64_t got = 0;
    // Serves first what the last decompressed block still holds. After a 4-byte read from a block
    // of 65536, dpos is 4 and the next 65532 bytes come from here without touching the file.
    if (dpos < dlen) {
        int64_t k = dlen - dpos < n ? dlen - dpos : n;
        memcpy(buf, dblock + dpos, (size_t)k);
        dpos += (int32_t)k;
        got = k;
    }
    while (got < n && pos < entry_len) {
        int32_t head[2];
        if (entry_len - pos < 8 || read_some(fd, head, 8, -1) != 8) lm_raise(3, ERR_DATA_FORMAT);
        // The writer enciphers head and data in one call, the reader deciphers them in two: the
        // keystream has to run on from call to call, and the bytes must be taken strictly in file
        // order.
        decrypt((char*)head, 8);
        // c is the compressed size and o the original one. Both come from the file and are bounded
        // before they size a buffer; the limit for c is LZ4's worst case for a block of BLOCK_MAX
        // bytes.
        int32_t c = head[0], o = head[1];
        if (c <= 0 || c > BLOCK_MAX + BLOCK_MAX / 255 + 16 || (int64_t)c > entry_len - pos - 8 || o < 0 ||
            o > BLOCK_MAX)
            lm_raise(3, ERR_DATA_FORMAT);
        if (rblock_cap < c) {
            mc_free(rblock);
            rblock = (char*)mc_alloc_size(mem, (size_t)c);
            rblock_cap = c;
        }
        if (read_some(fd, rblock, c, -1) != c) lm_raise(3, ERR_DATA_FORMAT);
        decrypt(rblock, c);
        // With compression pos counts stored bytes, not those handed out, so that it can be
        // compared with entry_len.
        pos += 8 + c;
        // The block holds more than the caller still wants, so it is unpacked into dblock and the
        // rest kept. With n = 100, got = 40 and o = 65536, 60 bytes are copied, dpos becomes 60
        // and the loop ends.
        if (n - got < o) {
            if (dcap < o) {
                mc_free(dblock);
                dblock = (char*)mc_alloc_size(mem, (size_t)o);
                dcap = o;
            }
            if (LZ4_decompress_safe(rblock, dblock, c, o) != o) lm_raise(3, ERR_DATA_FORMAT);
            int64_t k = n - got;
            memcpy(buf + got, dblock, (size_t)k);
            dpos = (int32_t)k;
            dlen = o;
            got += k;
        } else {
            // A block that fits is unpacked straight into the caller's memory. The result must be
            // exactly o bytes; less means damaged data.
            if (LZ4_decompress_safe(rblock, buf + got, c, o) != o) lm_raise(3, ERR_DATA_FORMAT);
            got += o;
        }
    }
    return got;
}

int64_t SimpleBackupFile::write_file(const void* data, int64_t n) {
    if (n <= 0) return 0;
    // While writing, pos counts the caller's bytes. Under compression this differs from the stored
    // size until entry_end sets pos to the real length.
    pos += n;
    const char* p = (const char*)data;
    if (wfill + n > wcap) flush();
    if (n <= wcap / 2) {
        memcpy(wbuf + wfill, p, (size_t)n);
        wfill += (int32_t)n;
        return n;
    }
    // A large write goes out on its own.
    int64_t left = n;
    while (left > 0) {
        int32_t k = (int32_t)(left > DIRECT_BLOCK_MAX ? DIRECT_BLOCK_MAX : left);
        if (compress_mode > 0) {
            // The buffer takes LZ4's worst case for k bytes plus the 8-byte head, so data that
            // does not shrink still fits and a result of 0 is a real failure.
            int32_t bound = LZ4_compressBound(k);
            if (cblock_cap < bound + 8) {
                mc_free(cblock);
                cblock = (char*)mc_alloc_size(mem, (size_t)bound + 8);
                cblock_cap = bound + 8;
            }
            int32_t c = LZ4_compress_default(p, cblock + 8, k, cblock_cap - 8);
            if (c <= 0) lm_raise(3, IO_ERR);
            // The head is the compressed size, then the original size, in the order read_file
            // expects. Compression comes before enciphering because enciphered bytes hardly
            // shrink; the reader undoes the two in reverse.
            memcpy(cblock, &c, 4);
            memcpy(cblock + 4, &k, 4);
            encrypt(cblock, 8 + c);
            bf_write_all(fd, cblock, 8 + c, -1);
        } else if (encrypt_mode > 0 && cipher) {
            // Enciphered through the (empty) write buffer: the caller's bytes stay.
            for (int32_t off = 0; off < k; off += wcap) {
                int32_t m = k - off < wcap ? k - off : wcap;
                memcpy(wbuf, p + off, (size_t)m);
                encrypt(wbuf, m);
                bf_write_all(fd, wbuf, m, -1);
            }
        } else {
            bf_write_all(fd, p, k, -1);
        }
        p += k;
        left -= k;
    }
    return n;
}

void SimpleBackupFile::flush() {
    // With nothing buffered no block is written, which lets the methods that move about in the
    // file call this on a reader too.
    if (wfill <= 0) return;
    if (compress_mode > 0) {
        int32_t bound = LZ4_compressBound(wfill);
        if (cblock_cap < bound + 8) {
            mc_free(cblock);
            cblock = (char*)mc_alloc_size(mem, (size_t)bound + 8);
            cblock_cap = bound + 8;
        }
        int32_t c = LZ4_compress_default(wbuf, cblock + 8, wfill, cblock_cap - 8);
        if (c <= 0) lm_raise(3, IO_ERR);
        memcpy(cblock, &c, 4);
        memcpy(cblock + 4, &wfill, 4);
        encrypt(cblock, 8 + c);
        // Emptied before the write: if that raises, a later flush must not send the same bytes
        // again. In the branch below they are already enciphered in place, and a second pass would
        // spoil them.
        wfill = 0;
        bf_write_all(fd, cblock, 8 + c, -1);
    } else {
        encrypt(wbuf, wfill);
        int32_t k = wfill;
        wfill = 0;
        bf_write_all(fd, wbuf, k, -1);
    }
}

// Removes the first entry of that name by moving the later ones down over it; an entry that is not
// there counts as success. The file must be open for writing, as an append copy is.
bool SimpleBackupFile::delete_entry(const char* want) {
    if (!to_entry(want)) return true;
    int64_t dst = entry_start;
    int64_t src = entry_start + entry_len;
    struct stat st;
    if (fstat(fd, &st) != 0) raise_io(errno);
    int64_t size = (int64_t)st.st_size;
    if (entry_len > 0) {
        char* buf = (char*)mc_alloc(mem, COPY_CHUNK);
        // Each later entry moves down whole; a length word that is 0, cannot
        // be read, or runs past the file ends the entries, as the walk does.
        for (;;) {
            int64_t len = 0;
            if (read_some(fd, &len, 8, src) < 8 || len < 9 || len > size - src) break;
            for (int64_t off = 0; off < len; off += COPY_CHUNK) {
                int64_t k = len - off < (int64_t)COPY_CHUNK ? len - off : (int64_t)COPY_CHUNK;
                // Entries are moved as stored, without deciphering. With an entry of 300 bytes
                // deleted at 1000, the next one, 500 bytes long at 1300, goes to 1000; dst becomes
                // 1500 and src 1800. Copying upwards is right for overlapping ranges because dst
                // is below src.
                if (read_some(fd, buf, k, src + off) != k) lm_raise(3, IO_ERR);
                bf_write_all(fd, buf, k, dst + off);
            }
            dst += len;
            src += len;
        }
        mc_free(buf);
    }
    // Cuts off the old copies left behind the last moved entry, along with trailing bytes that did
    // not form an entry.
    if (ftruncate(fd, (off_t)dst) != 0) raise_io(errno);
    seek_to(fd, 0, SEEK_END);
    // No entry is current any more: next_entry returns null, and entry_begin appends at the new
    // end.
    entry_start = dst;
    entry_len = 0;
    mc_free(name);
    name = nullptr;
    return true;
}

void SimpleBackupFile::close_file() {
    if (fd >= 0) {
        if (temp == nullptr && wfill > 0) {
            // A reader or a committed file has nothing buffered; keep the
            // bytes of a writer that never committed out of the file.
            wfill = 0;
        }
        close(fd);
        fd = -1;
    }
    mc_free(name);
    name = nullptr;
    mc_free(cblock);
    cblock = nullptr;
    mc_free(rblock);
    rblock = nullptr;
    mc_free(dblock);
    dblock = nullptr;
    if (cipher) {
        // The state is derived from the key, so it is wiped before its memory is given back; the
        // key is cleared below for the same reason.
        turing_wipe(cipher);
        mc_free(cipher);
        cipher = nullptr;
    }
    memset(key, 0, sizeof key);
    key_len = 0;
}

// ---- modes ----------------------------------------------------------------------------

void SimpleBackupFile::set_encrypt_mode(int32_t mode, const char* k, int32_t len) {
    // Takes effect for enciphering only when entry_begin, next_entry or to_entry starts the
    // cipher. Buffered bytes go out under the mode in force at the flush, so modes are to be
    // changed between entries, after entry_end.
    encrypt_mode = mode;
    if (mode >= 1) {
        // At most 32 bytes of the key are used; a key of 40 characters counts with its first 32.
        key_len = len < 32 ? (len > 0 ? len : 0) : 32;
        memset(key, 0, sizeof key);
        if (k && key_len) memcpy(key, k, (size_t)key_len);
    }
}

void SimpleBackupFile::init_encryptor() {
    if (cipher) turing_wipe(cipher);
    else cipher = (TuringState*)mc_alloc0(mem, sizeof(TuringState));
    turing_start(cipher, key, key_len);
}

void SimpleBackupFile::encrypt(char* buf, int64_t n) {
    // Callers need not test the mode: without one, or before a cipher was started, the bytes stay
    // as they are.
    if (encrypt_mode <= 0 || !cipher) return;
    while (n > 0) {
        int k = n > INT_MAX ? INT_MAX : (int)n;
        turing_apply(cipher, buf, k);
        buf += k;
        n -= k;
    }
}

// A stream cipher combines the data with a keystream, so applying the same keystream again
// restores the plain bytes.
void SimpleBackupFile::decrypt(char* buf, int64_t n) { encrypt(buf, n); }

void SimpleBackupFile::set_compress_mode(int32_t mode) {
    compress_mode = mode;
    // Sized for a full write buffer, so that flush need not enlarge it: 65536 + 257 + 16 is LZ4's
    // bound, and with the head that makes 65817 bytes. Larger direct writes grow it in write_file.
    if (mode >= 1 && !cblock) {
        cblock_cap = LZ4_compressBound(WBUF_CAP) + 8;
        cblock = (char*)mc_alloc(mem, (uint32_t)cblock_cap);
    }
}

// ---- prologue ----------------------------------------------------------------------------

void backup_write_header(BackupFile* f) {
    static const char version[] = "Lumo Dump 12.10.8";
    f->entry_begin("LuMo Dump File");
    char tag = 'S';
    int32_t n = (int32_t)strlen(version);
    f->write_file(&tag, 1);
    f->write_file(&n, 4);
    f->write_file(version, n);
    f->entry_end();
}

void backup_write_file_attr(BackupFile* f, const char* key, int32_t compress) {
    // An empty key counts as no key, here and in backup_check_file_attr.
    bool keyed = key && *key;
    f->entry_begin("LuMo Dump Attr");
    int32_t flag = keyed ? 1 : 0;
    f->write_file(&flag, 4);
    if (keyed) {
        uint8_t md5[16];
        str_md5(key, strlen(key), md5);
        char tag = 'S';
        int32_t n = 16;
        f->write_file(&tag, 1);
        f->write_file(&n, 4);
        f->write_file(md5, 16);
    }
    int32_t cflag = compress > 0 ? 1 : 0;
    f->write_file(&cflag, 4);
    f->entry_end();
    // The modes are switched on only after this entry has ended: a reader needs it in plain form
    // to learn whether the rest is enciphered or compressed.
    if (keyed) f->set_encrypt_mode(1, key, (int32_t)strlen(key));
    if (compress > 0) f->set_compress_mode(compress);
}

namespace {
// From the first blank on, the first k characters equal want's (ASCII case folded).
bool tail_is(const char* text, const char* want, size_t k) {
    const char* b = text ? strchr(text, ' ') : nullptr;
    return b && strncasecmp(b, want, k) == 0;
}
}  // namespace

// A file that cannot be opened or has no readable first entry is "unknown", but a dump file with a
// damaged version field raises.
const char* backup_file_kind(const char* db_path) {
    char* os = db_path_to_os_path_checked(db_path);
    if (!os || !*os) return "unknown";
    SimpleBackupFile* f = bf_open_os(os);
    if (!f) return "unknown";
    BfGuard guard(f);
    char* first = f->first_entry();
    if (!first) return "unknown";
    if (tail_is(first, " Dump File", 9)) {
        char tag = 0;
        int32_t n = -1;
        if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
        if (f->read_file(&n, 4) != 4 || n < 0) lm_raise(3, ERR_DATA_FORMAT);
        char skip[256];
        for (int32_t left = n; left > 0;) {
            int64_t k = f->read_file(skip, left < (int32_t)sizeof skip ? left : (int32_t)sizeof skip);
            if (k <= 0) lm_raise(3, ERR_DATA_FORMAT);
            left -= (int32_t)k;
        }
        // Works without the key for an enciphered dump as well, since entry names are stored
        // plain.
        return f->to_entry("$SYS_TABLES") ? "db_exp" : "tab_exp";
    }
    return tail_is(first, " Backup File", 10) ? "sys_back" : "unknown";
}

void backup_check_prologue(BackupFile* f, const char* path, const char* key, int32_t compress) {
    char* first = f->first_entry();
    if (!first || !tail_is(first, " Dump File", 9)) lm_raise(3, 835, path);
    char tag = 0;
    int32_t n = -1;
    if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
    // The limit of 256 leaves room in version for the final zero.
    if (f->read_file(&n, 4) != 4 || n < 0 || n > 256) lm_raise(3, ERR_DATA_FORMAT);
    char version[257];
    if (f->read_file(version, n) != n) lm_raise(3, ERR_DATA_FORMAT);
    version[n] = 0;
    if (!tail_is(version, " Dump", 5)) lm_raise(3, 836, path);
    backup_check_file_attr(f, key, compress);
}

void backup_check_file_attr(BackupFile* f, const char* key, int32_t compress) {
    char tag = 0;
    bool keyed = key && *key;
    // A file without this entry is not checked at all; the caller's key and compress setting are
    // then taken as given.
    if (f->to_entry("LuMo Dump Attr")) {
        int32_t flag = 0;
        if (f->read_file(&flag, 4) != 4) lm_raise(3, ERR_DATA_FORMAT);
        if (flag > 0) {
            int32_t len = 0;
            uint8_t digest[16];
            if (f->read_file(&tag, 1) != 1 || tag != 'S') lm_raise(3, ERR_DATA_FORMAT);
            if (f->read_file(&len, 4) != 4 || len != 16 || f->read_file(digest, 16) != 16)
                lm_raise(3, ERR_DATA_FORMAT);
            // 1241 covers a missing key, a wrong one, and a key given for a file that has none.
            // Finding this out here keeps later reads from turning the contents into garbage.
            if (!keyed) lm_raise(3, 1241);
            uint8_t md5[16];
            str_md5(key, strlen(key), md5);
            if (memcmp(md5, digest, 16) != 0) lm_raise(3, 1241);
        } else if (keyed) {
            lm_raise(3, 1241);
        }
        int32_t cflag = 0;
        if (f->read_file(&cflag, 4) != 4) lm_raise(3, ERR_DATA_FORMAT);
        // Only whether the file is compressed is recorded, so a setting of 1 and one of 5 both
        // match a stored 1.
        if (cflag != (compress > 0 ? 1 : 0)) lm_raise(3, 1242);
    }
    // Set after the attributes are read, as those are stored plain. The cipher itself starts with
    // the next entry that is looked up or begun.
    if (keyed) f->set_encrypt_mode(1, key, (int32_t)strlen(key));
    f->set_compress_mode(compress > 0 ? compress : 0);
}
