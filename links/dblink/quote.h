// Identifiers in the SQL sent to a remote database: always quoted, so no
// name (from a query or from the remote catalogue) can end the identifier
// and add SQL of its own.
#pragma once

struct MemCtx;

// "name" with every embedded double quote doubled, a new text in mem.
char* quote_ident(MemCtx* mem, const char* name);
// An object named a.b.c: each part quoted, joined by '.'.
char* quote_object(MemCtx* mem, const char* object);
