// EXECUTE: the SQL-text form runs its computed text as internal SQL; the
// procedure-call form waits for the procedural interpreter (19067).
#pragma once

struct ExecuteStmt;

// The statement as the dispatcher runs it (inside its command).
void run_execute(ExecuteStmt* stmt);
// EXECUTE IMMEDIATE: nothing for a NULL text; the text's own error when it
// fails.
void dml_immediate_exec(ExecuteStmt* stmt);
