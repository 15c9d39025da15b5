// RESTORE: tables, schemas, users and databases read back from the
// single-file backups of BACKUP (restore.cpp). The system form and the
// all-nodes forms are not built: refused with 19067 before any file is
// opened.
#pragma once

#include <cstdint>

struct ImportStmt;
struct Table;
struct CharSet;
class SimpleBackupFile;

// The RESTORE statement (kinds 0 to 4 of the IMPORT node): 1273 inside a
// trigger, then the method of its kind.
void do_restore(ImportStmt* stmt);

// Row records from the current position of the entry up to the 64-bit end
// mark, decoded and stored into the opened table through the batch
// inserter (the caller detaches and rebuilds the indexes). Every length is
// checked against the bytes the entry still holds: 71 for a negative one,
// one past the entry's end, or an entry that ends before its end mark.
// Returns the rows stored. With failed, a row that does not convert or
// store is counted there, traced and reported to the client under the
// entry's name, and passed over (a damaged file still ends in 71).
int64_t data_import(SimpleBackupFile* file, Table* table, CharSet* charset, int64_t* failed = nullptr,
                    const char* entry = nullptr);

// A backup row image (bitmap of two bits per live column, then 2- or 4-byte
// lengths and the values) decoded into the record's cells; every length is
// checked against the image's n bytes (71). True when a column was decoded.
struct Record;
bool dat2record(Table* table, char* data, int64_t n, Record* record, CharSet* charset);
