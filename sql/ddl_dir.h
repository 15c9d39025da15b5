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
// The byte-code listing of a routine, package or trigger as a one-column
// result.
void ddl_disassemble(DisassembleStmt* stmt);
