// What the stream import (import_stream.cpp) and the parallel loader
// (table_loader.cpp) share: the row parser, the warning replies, the
// checks of a table that takes rows from a client stream and the guards
// of a load.
#pragma once

#include <cstdint>

struct Table;
struct TType;
struct LMVar;
struct Record;
struct DBC;
struct ImportStmt;
struct Row;
struct Thd;
struct MemCtx;
struct List;

namespace bulk {

// Commits the session's transaction and begins the next.
void new_transaction();

// A run's own memory context: on leaving, the thread's context is set
// back and the run's freed; with keep_area, the thread's work-area count
// is set back to area too.
struct RunMem {
    Thd* t;
    MemCtx* m;
    MemCtx* back;
    int32_t area = 0;
    bool keep_area = false;
    ~RunMem();
};

// A table's index list taken off for a bulk load: put back on leaving.
struct Detached {
    Table* t;
    List* saved;
    ~Detached();
};

// One row of a client stream into the record: text fields cut at the
// separator (sep != 0) or a binary row (sep == 0) of len bytes at row.
// A text row whose last field has no separator behind it gets one at
// row[len]. Hidden and dropped columns take no data in either form.
// The bytes row[len] and row[len + 1] must be writable (the parser puts a
// zero behind a field while its type reads it, and restores the byte).
// Every value cell is reset first. A malformed row follows
// stream_import_error: 0 raises 1160, 1 traces the row and returns false,
// 2 returns false. A length inside a binary row that runs past the row is
// malformed. True when the record holds a usable row.
bool text2record(Table* t, char* row, int64_t len, char sep, Record* rec);

// An object, varray or nested-table field of len bytes at text: the call
// of its type's constructor as the table dump writes it, parsed (never run
// as SQL) and packed into cell; 1160 for a text that is no such call.
void import_udt_field(TType* type, const char* text, int64_t len, LMVar* cell);

// The warning reply "W": the thread's current error text (converted to the
// client's character set) with its zero byte, then, when row is not null,
// the rejected row's bytes. Flushed at once; nothing for a thread without
// a client.
void send_import_err_info(DBC* dbc, const char* row, int32_t row_len);
// A batched row refused (a LoadRefuseFn): its 'W' to the session dbc.
void stream_row_refused(void* dbc, const char* row, int32_t len);

// The position exchange: '<' to the client, its 8-byte import number back,
// the position recorded for a positive number (0 otherwise) sent as 8
// bytes. Both values are returned.
void send_last_pos(DBC* dbc, int64_t* import_no, int64_t* position);

// Records previous + rows as the position of a positive import number, in
// an autonomous transaction (a new row when previous <= 0); nothing for a
// number or a row count that is not positive. The thread's recorded error
// is kept.
void reg_import_pos(int64_t import_no, int64_t previous, int64_t rows);

// Reads exactly n bytes of the client stream into *buf (capacity *cap,
// grown in the context that owns *buf as the bytes arrive, never ahead of
// them), keeping two writable bytes behind them.
void read_stream_bytes(DBC* dbc, char** buf, int64_t* cap, int64_t n);

// A 4-byte big-endian count read from the stream; a value below 0 (as a
// signed number) is refused with 1160 before it is used, and the session
// is closed after that error's reply: the bytes behind such a length can
// no longer be framed, and must never be read as requests.
int32_t read_stream_len(DBC* dbc);

// The table of a LOAD, opened X with the checks of a stream import (191,
// 1318, 402, 410).
Table* open_load_table(const char* name);
// The table's row count after a LOAD, stored also when it is 0; an error
// up to level 3 counts 0 and leaves the stored count.
int64_t refresh_count_after_load(Table* t);

// The LOAD statement (kind 6): its table, the parallel loader, one warning
// with the first error.
void load_table_from_stream(ImportStmt* s);

// The table lock of a stream load: the table's cluster lock (kind 3) in
// mode IX, kept by the transaction.
void lock_stream_table(Table* t);

}  // namespace bulk
