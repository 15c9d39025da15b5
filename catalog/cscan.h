// The catalog table scan and typed field access: every reader and writer of
// a system table row goes through CScan (an equality scan of one system
// table whose matching rows are copied out at begin, so the walk may update
// or remove them) and the typed getters and setters below.
//
// A CScan compiles its keys into an executor filter once and runs the
// executor's table scan operators underneath (the sequential scan, or the
// B-tree range scan of a system index when one fits), so that a catalog read
// sees exactly the rows a statement's scan would see, and a scan for update
// stamps the same row locks and waits on them the same way.
//
// States of a CScan:
//   constructed --begin--> begun (rows materialised, position -1)
//   begun --next true--> walking --next false--> exhausted --~CScan--> gone
//   any --unknown column in a getter--> released (error raised)
//   1. The getters, init_record, cata_test_null, update and remove refer to
//      the current row: meaningful only after next returned true.
//   2. begin may run again; it drops the rows of the earlier pass.
//   3. A released scan holds nothing; its destructor does nothing more, so
//      an owner's guard that destroys it on the error path frees nothing
//      twice.
//   4. With the lock flag every materialised row is locked by the caller's
//      transaction when begin returns (the rows' locks and the stores' IX
//      locks live until the transaction ends); a row another transaction
//      holds is waited for and read again after it is released.
#pragma once

#include <cstdint>

#include "memory/xvector.h"

struct Table;
struct Index;
struct LMVar;
struct Record;
struct MemCtx;
struct Eval;
struct IKey;
class Scan;

// A row address: word 0 the global store << 32 | block << 16 | slot, word 1
// the record id of an index-organised row.
struct ROWID {
    uint64_t w[2];
};

// One materialised row: its address, its version word, its stored image.
struct CScanRow;

class CScan {
public:
    // db > 0 filters the table's first column DB_ID; key (may be null) and
    // its value add the first equality; lock locks the rows read (for change).
    CScan(int db, Table* table, const char* key, LMVar* value, bool lock);
    ~CScan();
    CScan(const CScan&) = delete;
    CScan& operator=(const CScan&) = delete;
    // Adds the equality of column and value to the filter (never changes the
    // index choice).
    void add_key(const char* column, LMVar* value);
    // Runs the scan; false when no row matched.
    bool begin();
    // The next row becomes the current one; false at the end.
    bool next();
    // Writes the record over the current row: its cells that are NULL and
    // not assigned keep the current row's values.
    void update(Record* record);
    // Deletes the current row; nothing when there is none.
    void remove();

    // Frees everything the scan holds (the destructor, and a getter's
    // unknown-column error before it raises).
    void release();

    // ---- state (read by the getters) ----
    MemCtx* mem = nullptr;        // own context: filter, operator, work area, cells
    MemCtx* rows_mem = nullptr;   // context current at begin: the rows
    Table* table = nullptr;
    Index* index = nullptr;       // chosen index, null for a sequential scan
    int32_t bound_num = 0;        // leading index key values bound
    IKey* ikey = nullptr;         // the range: those values, the other columns open
    IKey* ikey_high = nullptr;
    int32_t field_num = 0;        // columns + ROWID + ROWVER
    int32_t pos = -1;
    Eval* filter = nullptr;       // AND of the key equalities, null without keys
    int32_t first_col = -1;       // the first key's column (index choice)
    int32_t second_col = -1;      // the second key's column, given at construction
    Scan* op = nullptr;           // the executor's scan, built at the first begin
    int32_t work_size = 0;        // work-area bytes the filter and operator reserved
    char* work = nullptr;
    XVector<CScanRow*> rows;
    LMVar* cells = nullptr;       // the current row
    bool lock = false;
    bool released = false;

private:
    void add_key_col(int32_t col, LMVar* value);
    void build_op();
    void read_rows();
};

// Typed reads of the current row's column (NULL reads as 0, false or null).
// An unknown column releases the scan and raises 654.
int32_t get_field_len(CScan* scan, const char* column);
char get_field_char(CScan* scan, const char* column);
// A NUL-terminated copy in the current context.
char* get_field_str(CScan* scan, const char* column);
// The bytes inside the current row, no copy.
char* get_field_bin(CScan* scan, const char* column);
// The whole CLOB text, NUL-terminated, in the current context.
char* get_field_clob(CScan* scan, const char* column);
bool get_field_bool(CScan* scan, const char* column);
int8_t get_field_i1(CScan* scan, const char* column);
int16_t get_field_i2(CScan* scan, const char* column);
int32_t get_field_i4(CScan* scan, const char* column);
int32_t get_field_oid(CScan* scan, const char* column);
int64_t get_field_i8(CScan* scan, const char* column);
float get_field_r4(CScan* scan, const char* column);
double get_field_r8(CScan* scan, const char* column);
// True when the column of the current row is NULL.
bool cata_test_null(CScan* scan, const char* column);
// The address of the current row (zeroed when there is none).
ROWID cata_scan_rowid(CScan* scan);
// A deep copy of the current row's columns into record (room for the
// table's columns); the assigned marks are not set.
void init_record(Record* record, CScan* scan);

// Typed stores into a record of the table; each resets the cell, stores the
// value and sets the assigned mark (also when it stores NULL). An unknown
// column raises SYS_COL_NOFOUND at level 7 and changes nothing.
void set_field_i1(Record* record, Table* table, const char* column, int8_t value);
void set_field_bool(Record* record, Table* table, const char* column, int8_t value);
void set_field_i2(Record* record, Table* table, const char* column, int16_t value);
void set_field_i4(Record* record, Table* table, const char* column, int32_t value);
void set_field_oid(Record* record, Table* table, const char* column, int32_t value);
void set_field_i8(Record* record, Table* table, const char* column, int64_t value);
void set_field_r4(Record* record, Table* table, const char* column, float value);
void set_field_r8(Record* record, Table* table, const char* column, double value);
// The text's first byte; null gives NULL.
void set_field_char(Record* record, Table* table, const char* column, const char* value);
// The text without its NUL; "" an empty value, null NULL.
void set_field_str(Record* record, Table* table, const char* column, const char* value);
// A text in the thread's database character set, stored as UTF-8.
void set_field_dbstr(Record* record, Table* table, const char* column, const char* value);
// len bytes; a null pointer or len <= 0 gives NULL.
void set_field_data(Record* record, Table* table, const char* column, const void* data, int32_t len);
// In-memory LOB values: over a UTF-8 copy of a client text, or over the
// caller's own UTF-8 text (kept alive by the caller until the row is written).
void set_field_clob(Record* record, Table* table, const char* column, const char* value);
void set_field_clob1(Record* record, Table* table, const char* column, const char* value);

// A zeroed record (current context) with room for the table's columns, all
// NULL.
Record* new_record(Table* table);

// The system table of that name (schema 0: any schema), null before the
// system tables are open.
Table* get_sys_table(int32_t schema_id, const char* name);

// Inserts a row in the caller's transaction (flags 0 for catalog writers);
// the table level of row storage (storage/rows/table_row.h).
ROWID insert_table_row(Table* table, Record* record, int flags);
// insert_table_row for the catalog writers: refuses a table whose system
// index could not be opened.
ROWID insert_cata_row(Table* table, Record* record);

// A system table row is never wider than this.
enum { CATA_ROW_MAX_COLS = 64 };
// A record (current context) holding a copy of the scan's current row, to
// be changed with the setters and written back with CScan::update.
Record* copy_current_row(CScan* scan);
