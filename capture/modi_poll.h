// The polling loop of a subscriber: reads one partition of the session's
// database from a start position (explicit, or the subscriber's stream
// position), renders each record, and hands the rows to a sink (the client
// result set of the polling built-in). It waits at the end of the log when
// there is no byte budget, asking the sink at least every 100 ms whether the
// client stopped it, and saves the position reached when asked to.
#pragma once

#include <cstdint>

struct ModiData;

struct ModiPollArgs {
    const char* subscriber;   // required
    int32_t parti = 0;
    const char* condition = nullptr;  // filter over the header columns
    int64_t budget = 0;       // log bytes; 0: none, wait at the end
    bool save = false;
    int32_t start_fno = -1;   // -1: the stream position
    int64_t start_off = 0;
    int32_t mode = 0;         // 1 SQL only, 2 DATA only, other: both
};

// One row of the result: the record (header and data part) and its SQL.
struct ModiPollRow {
    const ModiData* item;
    uint32_t fno;             // the file the record was read from
    bool with_data;           // DATA sent (else NULL)
    bool with_sql;            // SQL and SQL_UNDO sent (else both NULL)
    const char* sql;          // null: NULL
    const char* undo;         // null: NULL
};

struct ModiPollSink {
    virtual ~ModiPollSink() = default;
    // Once the start position is known, before the condition is analysed
    // (the client's result description).
    virtual void begin() {}
    virtual void row(const ModiPollRow& r) = 0;
    // An informational message for the client (missing table metadata).
    virtual void message(const char* text) = 0;
    // True when the client asked to stop (a ".") or went away.
    virtual bool client_stop() = 0;
};

// Runs a poll; returns the number of rows handed to the sink. Raises 1273
// inside a trigger, 159 on a cluster node without the gather role, 1164 for
// an unknown subscriber, 39 when the start file cannot be opened, 702 (with
// 7) for an explicit start that is not at a record, 1177 for missing
// metadata with ignore_when_meta_err 0, 100 for a condition that is not
// boolean (the parser's and analyser's errors as they are), and the
// reader's errors.
int64_t modi_poll(const ModiPollArgs& args, ModiPollSink* sink);

struct Table;
struct Eval;
struct MemCtx;
struct Record;
// The pseudo-table "~TMP_modi_log" of the filter (ten header columns).
Table* create_avirtual_tableforparse();
// The condition analysed as one boolean expression over that table.
Eval* make_modi_check_func(MemCtx* ctx, Table* table, const char* condition);
bool check_modi_cond(Table* table, Eval* condition, Record* row);
