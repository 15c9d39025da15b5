// The backup entry file: a flat sequence of named entries, each opened by a
// 64-bit length word written when the entry is finished. Every backup and
// dump file of the server is one; BackupFile is the interface, and
// SimpleBackupFile (bfile.cpp) its one implementation.
//
// Entry layout (host byte order):
//   0       8  entry length, this word included; 0 while being written
//   8       1  tag 'S'
//   9       4  name length n
//   13      n  name bytes, no terminator
//   13+n       payload (plain, or LZ4 blocks of [c:4][o:4][c bytes], and/or
//              enciphered with the Turing keystream made afresh per entry)
//
// A written file never replaces its target until it is whole: bf_create and
// bf_open_append write a temporary file beside the target, and only
// bf_commit (flush, fsync, rename, fsync of the directory) puts it in place.
// bf_close of a file that was not committed removes the temporary file, so a
// failed backup leaves the previous file as it was.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct MemCtx;
struct TuringState;

class BackupFile {
public:
    // Appends a new entry (length 0 until entry_end).
    virtual void entry_begin(const char* name) = 0;
    // Writes the entry's length so far; returns it. May be called again.
    virtual int64_t entry_end() = 0;
    // The first entry's name (null for an empty file).
    virtual char* first_entry() = 0;
    // The next entry's name; null at a zero length word (end of entries).
    virtual char* next_entry() = 0;
    // Positions at the payload of the first entry of that name.
    virtual bool to_entry(const char* name) = 0;
    virtual bool to_entry_begin() = 0;
    virtual bool to_entry_end() = 0;
    // Payload bytes of the current entry; 0 at its end.
    virtual int64_t read_file(void* buf, int64_t n) = 0;
    virtual int64_t write_file(const void* data, int64_t n) = 0;
    // Removes the first entry of that name, moving the later ones down.
    virtual bool delete_entry(const char* name) = 0;
    virtual void close_file() = 0;
    virtual void set_encrypt_mode(int32_t mode, const char* key, int32_t len) = 0;
    virtual void init_encryptor() = 0;
    virtual void encrypt(char* buf, int64_t n) = 0;
    virtual void decrypt(char* buf, int64_t n) = 0;
    virtual void set_compress_mode(int32_t mode) = 0;
};

class SimpleBackupFile : public BackupFile {
public:
    void entry_begin(const char* name) override;
    int64_t entry_end() override;
    char* first_entry() override;
    char* next_entry() override;
    bool to_entry(const char* name) override;
    bool to_entry_begin() override;
    bool to_entry_end() override;
    int64_t read_file(void* buf, int64_t n) override;
    int64_t write_file(const void* data, int64_t n) override;
    bool delete_entry(const char* name) override;
    void close_file() override;
    void set_encrypt_mode(int32_t mode, const char* key, int32_t len) override;
    void init_encryptor() override;
    void encrypt(char* buf, int64_t n) override;
    void decrypt(char* buf, int64_t n) override;
    void set_compress_mode(int32_t mode) override;
    virtual void flush();

    int64_t entry_start = 0;
    int64_t entry_len = 0;
    int64_t payload_off = 0;
    int64_t pos = 0;
    int fd = -1;
    char* name = nullptr;
    char* wbuf = nullptr;
    int32_t wfill = 0;
    int32_t wcap = 0;
    int32_t encrypt_mode = 0;
    uint8_t key[32] = {};
    int32_t key_len = 0;
    TuringState* cipher = nullptr;
    int32_t compress_mode = 0;
    char* cblock = nullptr;  // [c][o] header then compressed bytes
    int32_t cblock_cap = 0;
    char* rblock = nullptr;  // read side: one compressed block
    int32_t rblock_cap = 0;
    char* dblock = nullptr;  // read side: the decompressed block
    int32_t dpos = 0, dlen = 0, dcap = 0;

    // Beyond the container: where the file lives and how names compare.
    MemCtx* mem = nullptr;         // the object's own context
    char* target = nullptr;        // OS path the file replaces on commit
    char* temp = nullptr;          // OS path of the temporary file, null when reading
    bool exact_names = false;      // entry names compare exactly (case-sensitive catalogue)
};

// A new empty file for the database path (mount map, checked form: 1389
// outside it or on the server's own files and directories); null when it
// cannot be created.
SimpleBackupFile* bf_create(const char* path);
// The existing file for reading; null when it cannot be opened.
SimpleBackupFile* bf_open(const char* path);
// A working copy of the existing file to change and commit; null when the
// file cannot be opened (a missing file).
SimpleBackupFile* bf_open_append(const char* path);
// The same three on an operating-system path, without the mount map.
SimpleBackupFile* bf_create_os(const char* os_path);
SimpleBackupFile* bf_open_os(const char* os_path);
SimpleBackupFile* bf_open_append_os(const char* os_path);
// Puts a written file in place of its target: raises on any failure (47 on
// a full disk), the target unchanged then.
void bf_commit(BackupFile* file);
// Closes and frees; a file not committed loses its temporary file.
void bf_close(BackupFile* file);

// The checked OS path of a backup or dump target (new text, current
// context): 1389 outside the mount map, for a link at the last component,
// and for the server's own files and directories.
char* backup_os_path(const char* db_path);

// Prologue: "LuMo Dump File" ("LuMo Backup File" for the system form is
// written by its own writer) and "LuMo Dump Attr"; the attribute turns the
// modes on for everything after it.
void backup_write_header(BackupFile* file);
void backup_write_file_attr(BackupFile* file, const char* key, int32_t compress);
// Checks the prologue of an opened file against a key and compress setting
// as an appending writer must: 835, 71, 836, 1241, 1242 (path in the texts),
// then sets the file's modes.
void backup_check_prologue(BackupFile* file, const char* path, const char* key, int32_t compress);
// The attribute part of that check alone (1241, 1242), then the modes.
void backup_check_file_attr(BackupFile* file, const char* key, int32_t compress);

// What a database path holds: "sys_back" (a whole-system backup), "db_exp"
// (a database export), "tab_exp" (a table or schema export) or "unknown"
// (no mapping, no file, not an entry file); 71 for an export whose first
// entry is broken, 1389 for a path that escapes its mapping.
LM_UP const char* backup_file_kind(const char* db_path);

// Writes all n bytes at the current offset, or at off with pwrite (off >= 0):
// EINTR retried, a short write continued; 47 on ENOSPC/EDQUOT/EFBIG, 23 on
// any other failure.
void bf_write_all(int fd, const void* data, int64_t n, int64_t off);

// Guard that closes (and so abandons) a file on every path unless released.
struct BfGuard {
    BackupFile* f;
    explicit BfGuard(BackupFile* file) : f(file) {}
    ~BfGuard() {
        if (f) bf_close(f);
    }
    BfGuard(const BfGuard&) = delete;
    BfGuard& operator=(const BfGuard&) = delete;
};
