// Tablespaces: the table of the node's spaces, block addressing over their
// file chains, chunks and chunk bitmaps, opening, creation and growth, and
// the redo records of space changes.
#pragma once

#include <cstdint>
#include <pthread.h>

struct DataFile;
struct TFile;

enum SpaceKind : int32_t {
    SPACE_GSYS = 0,
    SPACE_LSYS = 1,
    SPACE_DATA = 2,
    SPACE_UNDO = 3,
    SPACE_TEMP = 4,
    SPACE_USYS = 5,
};

enum { MAX_SPACES = 1024, BMP_INFO_NUM = 8192 };

struct BmpInfo {
    int32_t unit_num;
    int32_t free_num;
};

struct Tablespace {
    int32_t kind;
    char* name;
    uint16_t id;
    uint16_t kind_no;
    int16_t datafile_num;
    uint8_t media_error;
    uint16_t ov_seq;         // index of its overflow store (0..31)
    pthread_mutex_t mutex;   // chunk bitmaps and file-chain extension
    DataFile* files;
    int32_t chunk_num;
    int32_t free_chunk_num;
    BmpInfo bmp_info[BMP_INFO_NUM];
};

extern int32_t g_blk_size;
extern int64_t g_chunk_size;  // bytes of a chunk (configuration)

extern Tablespace* all_spaces[MAX_SPACES];
extern int32_t all_space_num;
extern Tablespace* data_spaces[512];
extern int32_t data_space_num;
extern Tablespace* temp_spaces[256];
extern int32_t temp_space_num;
extern Tablespace* undo_spaces[256];
extern int32_t undo_space_num;
extern Tablespace* sys_space;
extern int32_t sys_space_id;
extern Tablespace* undo_sys_space;
extern int32_t undo_sys_id;
extern pthread_mutex_t space_cata_lock;
extern pthread_mutex_t data_cata_lock;
extern pthread_mutex_t temp_cata_lock;
extern pthread_mutex_t undo_cata_lock;
extern int32_t data_alloc_no;
extern int32_t temp_alloc_no;

// Server variable TRACE_PRINT; bit value 2 traces the data-file syncs.
extern int64_t g_trace_print;

inline int32_t blocks_per_chunk() { return (int32_t)(g_chunk_size / g_blk_size); }
inline int32_t chunks_per_bmp_blk() { return 8 * g_blk_size - 160; }

// ---- table and addressing ----
void init_space_mgr();
bool read_blk(int32_t space_id, int32_t blk, void* buf, int32_t size);
bool write_blk(int32_t space_id, int32_t blk, const void* data, int32_t length);
// The file position of a block and its file's descriptor; file, when given,
// receives the data file itself (null when the block has none).
int64_t get_blk_fpos(int32_t space_id, int32_t blk, int32_t& fd, DataFile** file = nullptr);
// Syncs every file of every space; false when any sync failed (each failure
// is traced and reported as a space error).
bool flush_all_spaces();
// Syncs one file of a space; a failure is traced and reported.
bool sync_data_file(Tablespace* ts, DataFile* f);
Tablespace* find_tablespace(const char* name);
// Spaces that are open and not flagged; null otherwise.
Tablespace* get_space(int32_t space_id);

// ---- chunks and bitmaps ----
int32_t alloc_chunk(int32_t temp, int32_t& space_id);
void free_chunk(int32_t space_id, int32_t chunk);
int is_used_unit(Tablespace* ts, int32_t chunk);
void check_all_spaces();
void yield_all_buffs();
void build_space_ctl(Tablespace* ts);
void init_data_tablespace(Tablespace* ts);
void rebuild_space_bitmaps(Tablespace* ts);
void check_space_bitmaps(Tablespace* ts);
// Counts the chunks of the space's counted size into chunk_num.
void count_space_chunks(Tablespace* ts);

// ---- opening, creating, growing ----
void open_all_tablespace();
void close_all_space();
Tablespace* create_tablespace(const char* name, TFile* files, int32_t n, int32_t kind);
int add_space_file(const char* space, TFile* file);
int chg_space_file_attr(const char* space, TFile* file);
bool append_sys_space(Tablespace* ts);
bool append_data_space(Tablespace* ts);
bool trunc_undo_space(Tablespace* ts, int32_t size_mb);
int32_t get_tablespace_id(const char* file);

// ---- media errors ----
void on_space_error_batch(int32_t space, int32_t blk);
void on_block_error(int32_t space, int32_t blk);
void on_space_error(int32_t space, int32_t blk);
