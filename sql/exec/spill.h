// Partitioned spill of the hashing operators. When the shared area refuses
// an entry of an operator's hash table, every row the operator holds and
// every row it still has to read goes to one of P partitions on temporary
// files, routed by its hash; the partitions are then loaded and processed
// one at a time. A partition has one file of build rows (file1) and, for
// operators with a second input, one of probe rows (file2).
//
// Record format of both files: u32 hash, u16 image length L, L bytes of the
// row image; a length of 0 (what a read past the end leaves) ends the file.
#pragma once

#include <cstdint>

struct VFile;
struct SRow;
struct LMVar;
struct SGACtl;

struct HashParti {
    uint32_t rows1;
    uint32_t rows2;
    VFile* file1;
    VFile* file2;
};

struct Spill {
    HashParti* partis;
    int32_t parti_num;
    int32_t cur_parti;
};

// P = hash_parti_num now; every partition's files made (file2 when asked).
void spill_start(Spill* sp, bool two_files);
// Appends a record to file 1 or 2 of partition hash mod P.
void spill_put(Spill* sp, int which, uint32_t hash, const SRow* image);
// Releases the swap buffer of file 1 or 2 of every partition.
void spill_release(Spill* sp, int which);
// Next record of f: its hash and image (into cell); false at the end.
bool spill_read(VFile* f, uint32_t* hash, LMVar* cell);
// Deletes every file and frees the table; the spill is empty again.
void spill_drop(Spill* sp);

// One stored row of a hash table: chain link, hash, the row image at
// offset 12. Bit 0 and bit 2 of the image's first byte are free for marks.
struct HashRow {
    HashRow* next;
    uint32_t hash;
    uint8_t row[];
};
// A row kept outside a hash table (rows set aside for their NULLs).
struct AsideRow {
    AsideRow* next;
    uint8_t row[];
};

enum : uint8_t { HR_MATCHED = 0x01, HR_TWICE = 0x04 };
inline uint8_t& hr_marks(HashRow* e) { return e->row[0]; }
