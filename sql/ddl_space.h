// CREATE TABLESPACE and ALTER TABLESPACE ... ADD / ALTER DATAFILE.
#pragma once

#include <cstdint>

struct CreatespacStmt;
struct AlterspacStmt;
struct TFile;

void ddl_cre_space(CreatespacStmt* stmt);
void ddl_alt_space(AlterspacStmt* stmt);
// The work of the statements on this node, for the statement and for
// another node's call: every data file path inside a mapped directory, a
// new data tablespace with its overflow store, a changed one's control
// file saved.
void cre_space_here(const char* name, TFile* files, int32_t n, int32_t kind);
void space_file_here(const char* name, TFile* file, bool add);
