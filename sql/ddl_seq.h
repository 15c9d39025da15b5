// The sequence statements CREATE and ALTER SEQUENCE (DROP goes through the
// DROP statement's handler). Each runs in a
// DDL transaction frame of its own; the catalog work is the sequence
// routines' (catalog/sequence.h).
#pragma once

#include <cstdint>

struct List;
struct SeqProp;
struct CreateSeqStmt;
struct AlterSeqStmt;

// Fills prop from the statement's option list in order; a repeated option
// group raises 1296 (7017) or 1295 (7016) naming the group.
void seq_split_option(List* options, SeqProp* prop);
// Raises idx with text when bit is set in *groups, else sets it.
void seq_check_option(uint32_t* groups, uint32_t bit, int32_t idx, const char* text);

void ddl_cre_sequence(CreateSeqStmt* stmt);
void ddl_alt_sequence(AlterSeqStmt* stmt);
