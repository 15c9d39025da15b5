// Database links as the catalog and the SQL analyser reach them: a table of
// another database opened through a link, and the links of a dropped
// database. Not built yet: CREATE DATABASE LINK is refused, so no link
// exists. Declared LM_UP (runtime/seam.h): a caller below this layer holds a
// weak reference, null in this build.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct Table;
enum LockT : int32_t;

// The table of that name through the link, opened under mode.
LM_UP Table* open_remote_table(int db_id, const char* link, const char* name, LockT mode);
// Drops every link of a dropped database.
LM_UP void drop_all_db_link(int32_t db);
