// Virtual temporary files: growable byte files spread over a chain of
// temporary stores (one chunk each) and read and written through the swap
// buffers. Sorts, hash spills and materialised results write row frames to
// them and read them back forwards, backwards or from a position.
#pragma once

#include <cstdint>

struct Store;
struct Buffer;
struct SRow;
struct Row;
struct LMVar;

struct VFile {
    VFile* next;
    VFile* prev;
    void (*release)(VFile*);
    int64_t capacity;
    int64_t position;
    int64_t size;
    int32_t first_store;
    Store* curr_store;
    Buffer* held_buff;
    bool keep_buff;
};

VFile* create_vfile(bool keep_buff);
void delete_vfile(VFile* file);
int64_t vf_seek(VFile* file, int64_t offset, int whence);
int64_t vf_read(VFile* file, void* buf, int64_t n);
int64_t vf_write(VFile* file, const void* data, int64_t n);
void vf_release_buff(VFile* file);
int64_t vf_write_srow1(VFile* file, SRow* row);
bool vf_read_row1(VFile* file, LMVar* cell);
int64_t vf_write_srow(VFile* file, SRow* row);
int64_t vf_write_row(VFile* file, Row* row);
int64_t vf_write_row1(VFile* file, Row* row);
bool vf_read_row(VFile* file, LMVar* cell);
bool vf_back_read_row(VFile* file, LMVar* cell);
bool vf_pread_row(VFile* file, int64_t pos, LMVar* cell);
int64_t vf_skip_row(VFile* file, int64_t pos, int direction);
int64_t vf_skip_row1(VFile* file, int64_t pos, int direction);

// Image lengths of serialised rows (header, null bitmap, offsets, data; a
// heap row adds its prefix).
int32_t srow_len(const SRow* row);
int32_t row_len(const Row* row);
