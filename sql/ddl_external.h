// The files of an external table at CREATE TABLE: the default directory
// joined to each name, each name mapped through the checked mapping, the
// data file and the auxiliary files tested without touching them.
#pragma once

struct PhysiProp;

// The OS path (current context) of a database path named by a user for an
// external table: 1389 when no mapping covers it or its real path leaves
// its mapped directory, 3057 when it lies in a directory of the database's
// own files (data, redo, undo, control, archive) or cannot be resolved.
char* external_os_path(const char* db_path);
// 0 for an existing regular file, 1 for a missing file whose directory
// exists (it could be made), -2 for anything else (a directory, a link, a
// missing directory). Creates nothing: the data files' check_path of
// storage/datafile.h probes with a file it makes and removes, through the
// unchecked mapping, which a user's path must not reach.
int check_ext_path(const char* os_path);
// Joins the default directory (its trailing blanks, "/" and "\" cut) to the
// location and the auxiliary names in place, then checks them: a bad path
// 3057; for a text file (any file type but ROW) a missing data file 2027,
// an existing auxiliary file 3012, an empty separator or one over 255 bytes
// and a value for missing fields that is not a constant 19067.
void check_external(PhysiProp* physi);
