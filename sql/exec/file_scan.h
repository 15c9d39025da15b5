// The file-table scans: the rows of a table that lives in a file (the
// server's own log tables over its log files, external tables over a file
// of a mapped directory). Serial, own node.
//
// TextScan: each row ended by the table's row separator, its fields split
// by the column separator and converted to the columns' types; a row
// without a column separator is its first column's field. A row whose
// field cannot be converted is skipped (its error is logged by the raise).
// The last row of an external table's file needs no separator; a log
// file's last row without one (a row being written) is not read.
//
// HeapScan: framed stored rows, [u16 L][L bytes of a stored row][u16 L] in
// host byte order from offset 0; a record cut short by the end of the file
// ends the data, and a record whose leading length is 0 or whose trailing
// length differs fails the statement (ERR_FILE_FORMAT). The bytes
// come from outside the server, so each row is checked before a column is
// read: its header, NULL map and offsets must lie within its frame, a
// fixed-width column must have its type's width, a NUMERIC a valid scale
// and magnitude, a BIT string no more bits than its bytes hold; a row that
// fails is skipped (traced). Columns of types whose stored form cannot be
// checked this way (LOB descriptors, which would name another table's LOB
// store, arrays, documents, geometry) read as NULL, as in a text file;
// columns beyond the table's are ignored, missing ones are NULL.
//
// Both open the file read-only and never through a symbolic link; an
// external table's database path is mapped again through the checked
// mapping at every begin (1389 when its real path now leaves its mapped
// directory). A file that cannot be opened reads as an empty table. The
// scans read no further than the file's size when they began, so rows
// appended meanwhile (an error row the scan itself logs) are left to the
// next scan.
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

// The frame both scans share: the file with its read buffer, the column
// record published on the thread as the current record for the filter and
// the targets, and init, next, stop and clean around the kind's row reader.
class FileScan : public Scan {
public:
    void init(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // The next row into the column record: false at the end of the data.
    virtual bool next_row(char* work) = 0;

    FileTable* table;
    int32_t col_num;

protected:
    FileScan(int32_t kind, int32_t work_size, FileTable* table, Eval** targets, int target_num, Eval* filter,
             uint16_t step);
    int32_t work_size;  // bytes of the kind's work record
};

class TextScan : public FileScan {
public:
    TextScan(MemCtx* mem, FileTable* table, Eval** targets, int target_num, Eval* filter, uint16_t step);
    bool begin(char* work) override;
    bool next_row(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    const char* os_path;  // the file opened
    int32_t sep_len;
    int32_t col_sep_len;
    uint8_t* shift;    // separator fall-back table, one entry per separator byte
};

class HeapScan : public FileScan {
public:
    HeapScan(MemCtx* mem, FileTable* table, Eval** targets, int target_num, Eval* filter, uint16_t step);
    bool begin(char* work) override;
    // The next framed row: false at the end of the data (the end of the
    // file, or a broken frame).
    bool next_row(char* work) override;
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;
};
