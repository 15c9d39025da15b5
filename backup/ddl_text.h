// The CREATE TABLE and CREATE INDEX text of an opened table, as the table
// backup stores it, the dump writes it and GET_DDL returns it. The texts are
// SQL the grammar accepts: identifiers between double quotes with embedded
// double quotes doubled, texts between single quotes with embedded single
// quotes doubled, each statement ending in ";" and a newline, and no newline
// inside an index statement (the restore runs the index text line by line).
#pragma once

#include <cstdint>

struct Table;
struct XString;

// Appends a catalogue name as a quoted identifier: double quotes doubled,
// byte 1 (a quoted name's dot as the catalogue keeps it) back as ".".
void ddl_put_ident(XString& x, const char* name);

// CREATE TABLE text (current context). placeholder_name: "%s" stands for
// the name; qualified: "schema"."table" and identity columns from their
// minimum value (else the bare quoted name and the current value).
char* table2sql(Table* table, bool placeholder_name, bool qualified);
// One CREATE INDEX line per valid user index (not the PK_IDX/UK_IDX indexes
// of constraints); null when none. placeholder_names: "%s"."%s" for the
// target. count: the number of statements.
char* index2sql(Table* table, bool placeholder_names, int32_t& count);
