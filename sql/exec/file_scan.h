// The text file-table scan: the rows of a table that lives in a text file
// (the server's own log tables over its log files), each row ended by the
// table's row separator, its fields split by the column separator and
// converted to the columns' types. Serial, own node.
//
// The file is opened read-only and never through a symbolic link; a file
// that cannot be opened reads as an empty table. The scan reads no further
// than the file's size when it began, so rows appended meanwhile (an error
// row the scan itself logs) are left to the next scan. A row whose field
// cannot be converted is skipped (its error is logged by the raise); a
// last row without its separator (a row being written) is not read.
#pragma once

#include "sql/exec/scan.h"

struct FileTable;
struct LMVar;

// Bytes of a row the scan holds at most: a longer row is skipped whole.
enum { FILE_ROW_MAX = 1 << 20 };

// Converts the text [begin, end) of one field into out as a value of the
// type (type id, modifier); the date-time format for DATE and DATETIME. An
// empty field is NULL for every type; a type without a text form is NULL.
// Raises for text the type refuses (ERR_DATA_LEN for an integer out of its
// range or a BIGINT that is no number, ERR_BIT_STR for a bit other than 0
// or 1, the date-time errors). begin..end need not be NUL-terminated.
void str2var(int type_id, int typmod, const char* begin, const char* end, LMVar* out, const char* datetime_format);

class TextScan : public Scan {
public:
    // The table's rows are published on the thread as the current record
    // for the filter and the targets.
    TextScan(MemCtx* mem, FileTable* table, Eval** targets, int target_num, Eval* filter, uint16_t step);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;

    // The next row into the column record: false at the end of the data.
    bool next_row(char* work);

    FileTable* table;
    const char* os_path;  // the file opened
    int32_t col_num;
    int32_t sep_len;
    int32_t col_sep_len;
    uint8_t* shift;    // separator fall-back table, one entry per separator byte
};
