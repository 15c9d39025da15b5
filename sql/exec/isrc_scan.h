// The index source scan: the rows an index build reads. UISrcScan walks the
// heap blocks of one store (on the node that holds its major copy) and
// gives, per visible row, the row position and the columns the index needs;
// ISrcScan drives it over every store of every partition and sub-partition
// of a table in catalog order. Rows come in storage order, unsorted.
//
// UISrcScan states per pass (local store):
//   OPEN (begin) -> ROW (next true) -> ... -> DONE (next false)
// Invariants:
//   1. A returned row always lies in the scan's own row cell, never in the
//      pinned block: pause, stop or an error may release the pin at any
//      time and no target cell points into an unpinned block.
//   2. A row whose visible version cannot be rebuilt (an undo item that
//      cannot be read) raises 565: a build never misses a row silently.
//   3. Rows added after begin (past the last block noted there) are not read.
#pragma once

#include <cstdint>

#include "sql/exec/tab_scan.h"

struct Index;
struct RpcPipe;

class UISrcScan : public Scan {
public:
    UISrcScan(Eval** targets, int target_count, Eval* filter);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // The store to read next; set by the caller before begin.
    void set_store(char* work, uint16_t node, uint32_t store_no);

private:
    bool next_local(char* work);
    bool next_remote(char* work);
};

class ISrcScan : public TabScan {
public:
    UISrcScan half;
    int32_t start_parti = -1;
    // Set before begin: the scan reads the start partition only (all its
    // sub-partitions), for the rebuild of one partition of a local index.
    bool one_parti = false;

    // The index build's form: targets are the row position (column -3), the
    // partition key columns, the sub-partition key columns, then every
    // distinct column the index's key entries read, in key order.
    ISrcScan(Table* table, Index* index, int start_partition);
    ISrcScan(Table* table, Eval** targets, int target_count, int start_partition);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;

private:
    bool open_store(char* work);
};
