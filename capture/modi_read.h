// The change-log reader: walks the data files of one partition of one
// database record after record while the writer appends, stepping over skip
// records and across end-of-file markers, and checking that every record
// sits where its header says.
#pragma once

#include <cstdint>

struct ModiData;

struct ModiReader {
    int32_t db;
    uint32_t parti;
    uint32_t file_no;
    int64_t pos;
    int fd = -1;
    // Called about every millisecond while a header is awaited (after the
    // first pass): false ends the wait and read_item returns null. Null: wait.
    bool (*on_wait)(void* arg, int waited_ms) = nullptr;
    void* wait_arg = nullptr;

    // Opens the data file (a missing one is tried once more after 3 s) and
    // positions at pos; fd stays -1 when the open failed.
    ModiReader(int db, uint32_t parti, uint32_t file_no, int64_t pos);
    ~ModiReader();
    // The next item (current context), or null when wait is false and no
    // record has begun at the position, or when on_wait ended the wait.
    // Raises 1177 for a record that is not where its header says or whose
    // data stays short, 39 when the next file does not come, 1 when the
    // session's transaction is killed, and 1177 when the partition's writer
    // has stopped on a failed write.
    ModiData* read_item(bool wait);
    // Reads size bytes at offset of a data file of the same log.
    int read_lob(char* buf, uint32_t file_no, int64_t offset, int size);
};
