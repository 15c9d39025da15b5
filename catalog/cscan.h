// The catalog table scan and typed field access, as the registry and the
// identifier generators use them. The catalog access core builds the scan
// (an equality scan of one system table whose matching rows are copied out
// at begin, so the walk may update or remove them); until it lands these are
// declarations only, and nothing in the server calls the code that uses
// them.
#pragma once

#include <cstdint>

struct Table;
struct LMVar;
struct Record;

// A row address: two 64-bit words.
struct ROWID {
    uint64_t w[2];
};

class CScan {
public:
    // db > 0 filters the table's first column DB_ID; key (may be null) and
    // its value add the first equality; lock locks the rows read (for change).
    CScan(int db, Table* table, const char* key, LMVar* value, bool lock);
    ~CScan();
    CScan(const CScan&) = delete;
    CScan& operator=(const CScan&) = delete;
    void add_key(const char* column, LMVar* value);
    // Runs the scan; false when no row matched.
    bool begin();
    // The next row becomes the current one; false at the end.
    bool next();
    // Writes the assigned cells of record over the current row.
    void update(Record* record);
    void remove();
};

// Typed reads of the current row's column (NULL reads as 0, false or null;
// get_field_str copies into the current context).
int32_t get_field_i4(CScan* scan, const char* column);
bool get_field_bool(CScan* scan, const char* column);
char* get_field_str(CScan* scan, const char* column);
int64_t get_field_i8(CScan* scan, const char* column);
double get_field_r8(CScan* scan, const char* column);
// The first byte of a CHAR column (0 when NULL).
char get_field_char(CScan* scan, const char* column);
// The whole CLOB text, NUL-terminated, in the current context (null when NULL).
char* get_field_clob(CScan* scan, const char* column);
// The column's bytes inside the current row, no copy (null when NULL), and
// their length (0 when NULL).
char* get_field_bin(CScan* scan, const char* column);
int32_t get_field_len(CScan* scan, const char* column);
// True when the column of the current row is NULL.
bool cata_test_null(CScan* scan, const char* column);
// A deep copy of the current row's columns into record (its cells must be
// room enough); the assigned marks are not set.
void init_record(Record* record, CScan* scan);
// Typed stores into a record of the table; each marks the cell assigned.
void set_field_i4(Record* record, Table* table, const char* column, int32_t value);
void set_field_bool(Record* record, Table* table, const char* column, int8_t value);
void set_field_i1(Record* record, Table* table, const char* column, int8_t value);
void set_field_str(Record* record, Table* table, const char* column, const char* value);
void set_field_i8(Record* record, Table* table, const char* column, int64_t value);
// The bytes copied; a null pointer or a length of 0 or less stores NULL.
void set_field_data(Record* record, Table* table, const char* column, const void* data, int32_t len);

// The system table of that name (schema 0: any schema), null before the
// system tables are open.
Table* get_sys_table(int schema_id, const char* name);
// Inserts a row in the caller's transaction (flags 0 for catalog writers).
ROWID insert_table_row(Table* table, Record* record, int flags);

// A system table row is never wider than this.
enum { CATA_ROW_MAX_COLS = 64 };
// A record (current context) holding a copy of the scan's current row, to
// be changed with the setters and written back with CScan::update.
Record* copy_current_row(CScan* scan);
