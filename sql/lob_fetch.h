// GET LOB: the pieces of a stored LOB fetched by its locator (lob_fetch.cpp).
#pragma once

struct GetLobStmt;

// Writes the reply of one fetch to the running session; raises 17005 for a
// negative offset or length and 3116 for a locator that names no LOB the
// session may read.
void get_lob_data(GetLobStmt* s);
