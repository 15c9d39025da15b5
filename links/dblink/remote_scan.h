// The remote scan: the rows of a table of another database, read through a
// link session of its own and filtered and projected here. Serial only.
#pragma once

#include "links/dblink/link.h"
#include "sql/exec/scan.h"

class RemoteScan : public Scan {
public:
    // targets: the FROM item's columns (a column read of cell i for remote
    // column i; the ROWID, when the query reads it, as cell field_num).
    RemoteScan(MemCtx* ctx, RemoteTable* table, Eval** targets, int count, Eval* filter, unsigned short step,
               unsigned char flags);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void rewind(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // Parallel execution: 1326.
    void run();
    // The SELECT sent, a new text in the current context.
    char* remote_query_str();

    LinkConf conf;
    char* object;
    int32_t field_num;
    Field* fields;
    uint8_t* col_unsigned;
    uint8_t want_rowid;  // the query reads the remote ROWID
    uint8_t flags;
};
