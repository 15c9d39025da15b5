// Snapshot scans: the rows of a heap table that changed between two
// transaction marks, each with its deletion flag (SELECT ... FOR SNAPSHOT,
// the export of a table's changes).
//
// SyncScan walks the table's partitions, sub-partitions and store chains
// and drives its storage half, USyncScan, store by store on the major copy
// (a valid copy on another node instead when the major was shipped here
// whole after the statement's clock, pick_read_copy); a store on another
// node is read there with the statement's WHERE (op 24).
// The storage half takes no row or store lock; it holds one block lock (S)
// only while it looks at one row, whose image it always copies out before
// it returns, so nothing stays locked between two next calls.
//
// Rules of one row whose version (the writer of the image the reader sees)
// is v, with start mark S and end mark E (unsigned compare):
//   1. v < S: unchanged in the interval, skipped.
//   2. S <= v < E: returned, with the deleted flag of that image.
//   3. v >= E: the image current at E (the newest older version written in
//      [S, E)) is returned, not deleted; without one the row is skipped.
//   4. A current image written by a transaction the reader cannot see is
//      never looked at: the rules apply to the version the reader sees (its
//      chain of before images); a row without such a version is skipped.
//
// ISyncScan does the same for an index-organised table: it walks the
// iotlets of every partition slot along their store chains and drives its
// storage half, UISyncScan, iotlet by iotlet on the major copy. The half
// copies one leaf at a time under its S lock and follows the leaf chain
// from block 0, so a leaf split during the scan neither hides nor repeats a
// row; the rules above apply to each row of the copy. A row rolled back
// (deleted, writer 1) never existed and is skipped.
#pragma once

#include <cstdint>

#include "sql/exec/tab_scan.h"

// The snapshot a scan reads: start mark, end mark (all ones: no upper
// limit), and a word the scans do not read.
struct SyncCtl {
    uint64_t start;
    uint64_t end;
    uint64_t third;
};

class USyncScan : public Scan {
public:
    USyncScan();
    // Standalone on the node that holds a store (the pipe's server side).
    USyncScan(Eval** targets, int target_num, uint64_t start, uint64_t end);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    void set_store(char* work, uint16_t node, uint32_t store_no);
    bool deleted(char* work);
    // The writer stamp of the row just returned (the stored version's).
    uint64_t version(char* work);

    uint64_t start = 0;
    uint64_t end = ~0ull;

private:
    bool next_local(char* work);
    bool next_remote(char* work);
};

// The output columns of both snapshot scans: the ROWID, then every visible
// column of t; (*pos)[i] is column i's output position, -1 for a hidden or
// dropped one. Returns the column count.
int32_t sync_scan_columns(MemCtx* mem, Table* t, Eval*** cols, int32_t** pos);
// Column field's output position under pos (-1 none).
int32_t sync_scan_column_of(const Table* t, const int32_t* pos, int32_t field);

class SyncScan : public TabScan {
public:
    USyncScan half;

    // Targets: the ROWID, then every column that is neither hidden nor
    // dropped, in column order (built in mem).
    SyncScan(MemCtx* mem, Table* table, const SyncCtl* ctl);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    bool isdel(char* work) override;
    bool set_end_mark(uint64_t e) override {
        half.end = e;
        return true;
    }
    uint64_t start_mark() const override { return half.start; }

    // The scan output column of table column i, or -1 when it has none.
    int32_t column_of(int32_t field) const;

private:
    bool open_store(char* work);
    bool next_group(char* work) override;
    int32_t* field_pos = nullptr;  // per table column: its output column, -1 none
};

class UISyncScan : public Scan {
public:
    UISyncScan();
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    void set_store(char* work, uint16_t node, uint32_t store_no);
    bool deleted(char* work);

    uint64_t start = 0;
    uint64_t end = ~0ull;
    // Image position -> table column and the column count: rows are
    // published in table column order (set by the table level per run).
    void set_order(char* work, const int* order, int field_num);
    // The table and partition slot of the iotlet read (set per iotlet):
    // where a row the copy cannot be trusted for is looked up now.
    void set_table(char* work, Table* table, int slot);

private:
    bool next_local(char* work);
    bool publish(char* work);
};

class ISyncScan : public TabScan {
public:
    UISyncScan half;

    // Targets as SyncScan's.
    ISyncScan(MemCtx* mem, Table* table, const SyncCtl* ctl);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    bool isdel(char* work) override;
    bool set_end_mark(uint64_t e) override {
        half.end = e;
        return true;
    }
    uint64_t start_mark() const override { return half.start; }

    int32_t column_of(int32_t field) const;

private:
    bool switch_iotlet(char* work);
    int32_t* field_pos = nullptr;
};
