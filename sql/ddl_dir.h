// Directories of the database file space (SHOW, CREATE and DROP DIRECTORY)
// and DISASSEMBLE of stored code.
#pragma once

struct DirStmt;
struct DisassembleStmt;

// The entries of a database directory as a five-column result; without the
// rights, the description alone.
void ddl_show_dir(DirStmt* stmt);
void ddl_cre_dir(DirStmt* stmt);
void ddl_drop_dir(DirStmt* stmt);
// The work of CREATE and DROP DIRECTORY on this node, for the statement and
// for another node's call: the path goes through the checked mapping;
// making raises 496 (exists), 494 (no parent) or 336 (any other failure);
// dropping refuses (245) a mapped directory's name and a path that is not a
// directory, and does nothing where no mapping covers the path.
void make_dir_here(const char* path);
void drop_dir_here(const char* path);
// The byte-code listing of a routine, package or trigger as a one-column
// result.
void ddl_disassemble(DisassembleStmt* stmt);
