// Data files: the operating-system files that make up a tablespace, their
// creation (zero-filled, whole chunks), growth, truncation and limits, and
// the path checks used before files are created.
#pragma once

#include <cstdint>

// One open data file of a tablespace (catalog memory).
struct DataFile {
    DataFile* next;
    char* name;       // database path as given
    int32_t fd;
    int64_t size;     // bytes, refreshed from the file system after changes
    int64_t maximum;  // bytes; -1 unlimited
    int64_t step;     // growth step in bytes
    int32_t blocks;   // size div block size
    // The same file opened for direct writes of whole blocks (see
    // pwrite_block); 0 or -1 when it has none (the file system refuses
    // direct I/O, keeps every page in memory anyway, or the record only
    // describes a file).
    int32_t dio_fd;
    // Set once a direct write to the file was refused (note_dio_refused):
    // its blocks then go through fd without trying dio_fd again.
    int32_t dio_refused;
};

// A file definition handed in by DDL, bootstrap and the tablespace code.
struct TFile {
    char* path;
    int64_t maximum;
    int64_t size;
    int64_t step;
};

struct List;


void init_datafile_mgr();
// Positioned I/O of whole images. pwrite_all writes all n bytes (a short
// write is continued, an interrupted one retried) and is false on any other
// result; pread_retry retries an interrupted read and returns what pread
// returned (the caller treats a short read as a failure).
bool pwrite_all(int fd, const void* data, int64_t n, int64_t pos);
int64_t pread_retry(int fd, void* buf, int64_t n, int64_t pos);
// Writes one block image whole: through the file's direct descriptor when
// it has a usable one (direct_fd), else through its plain one. A write
// through the page cache can be cut at a page boundary when the process is
// killed while the kernel copies it (a fatal signal stops a buffered write
// between pages), leaving the block half old, half new on disk; a direct
// write of one block is handed to the device whole and finishes after the
// process died. When the file system refuses the direct write (EINVAL) the
// image goes through the plain descriptor.
bool pwrite_block(DataFile* file, const void* data, int64_t n, int64_t pos);
// The descriptor a block image goes to directly: the file's dio_fd when it
// has one (> 0), no direct write to it was refused, and the image, its
// length and its position suit a direct write (dio_aligned); else -1.
int32_t direct_fd(const DataFile* file, const void* data, int64_t n, int64_t pos);
// Whether a write of n bytes from data at pos can go to a direct descriptor:
// all three multiples of DIO_ALIGN, which satisfies every device whose
// logical blocks are no larger than a memory page.
enum { DIO_ALIGN = 4096 };
bool dio_aligned(const void* data, int64_t n, int64_t pos);
// Reads one byte of every page of an image about to be written directly, so
// that its pages are resident when the kernel pins them: a page it had to
// fault in while setting up the write could let a fatal signal stop the
// write part-way. The pages are touched, not locked: reclaim between the
// touch and the pin would reopen that window, which a resident pool does
// not see.
void prefault_image(const void* data, int64_t n);
// Remembers that a direct write to the file was refused, so that its blocks
// go through the page cache from now on, and traces that once per file.
void note_dio_refused(DataFile* file, int err);
// Blocks of a file of size bytes, capped so that block numbers stay within
// 32 bits.
int32_t file_blocks(int64_t size);
// Syncs the directory holding an OS path, so that a new file's entry is on
// disk; false when the directory cannot be opened or synced.
bool sync_parent_dir(const char* os_path);
bool check_dir(const char* path);
bool check_db_dir(const char* path);
int check_path(const char* path);
int check_path_error(const char* path);
// Extends an open file to length with zeroed blocks, synced (0; -1 with
// the file as it was); direct: the file takes direct writes (it has a
// usable direct descriptor), so the zeros may bypass the page cache.
int lm_append_file(int fd, int64_t length, bool direct = false);
int create_data_files(TFile* files, int n);
DataFile* open_data_file(const char* path, int64_t maximum, int64_t step, int flags);
int64_t append_data_file(DataFile* file, int32_t n_mb);
void trunc_data_file(DataFile* file, int32_t n_mb);
// 1, or 0 when the file could not be extended to the new size.
int chg_data_file_attr(DataFile* file, TFile* def);
void close_data_file(DataFile* file);
DataFile* create_data_file(const char* path, int64_t size, int64_t maximum, int64_t step, int flags);
void delete_data_file(DataFile* file);
void delete_files(TFile* files, int n);

// Maps a database path given for a new file (DDL, bootstrap, extension
// files) to an operating-system path in the current memory context and makes
// sure it cannot leave the directory its mount entry maps to (no ".."
// component; the existing directories resolve inside the mount root). Null
// when the path does not map or escapes. Files already recorded are opened
// through the plain mapping.
char* map_db_path(const char* db_path);
