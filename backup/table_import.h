// Batch inserters: rows handed over in bulk to a table's stores, without
// the ordinary insert path (no triggers, constraint pass or index entries
// of their own; the caller detaches and rebuilds the indexes). See
// table_import.cpp for the states of one load.
#pragma once

#include <cstdint>

struct Table;
struct Record;
struct Row;
struct MemCtx;
struct PartiImport1;

// Calling order for every inserter: construct, any number of insert calls,
// one flush, destroy. After flush an inserter takes no more rows.
class TableImport {
public:
    virtual ~TableImport();
    virtual void insert(Record* rec) = 0;
    virtual void flush() = 0;
};

// Rows queued per (partition, sub-partition) slot and stored 8192 at a time
// into the slot's current global store. A store held on another node is
// the cluster pipe's (not linked): refused with 19067 before any row of the
// batch is stored.
class TableImport1 : public TableImport {
public:
    explicit TableImport1(Table* table);
    ~TableImport1() override;
    void insert(Record* rec) override;
    void flush() override;

private:
    int32_t route(Record* rec);
    Table* table_;
    MemCtx* mem_;
    PartiImport1** slots_;
    int32_t slot_num_;
    bool lock_held_;
    bool flushed_ = false;
};

// The index-organised form of the bulk load (TableImport2 with its insert
// tasks) needs the index-organised row import, which is not built: an
// import into such a table is refused with 19067 before any row moves.
