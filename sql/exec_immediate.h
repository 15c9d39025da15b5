// EXECUTE: the SQL-text form runs its computed text as internal SQL; the
// procedure-call form (also CALL) runs a stored routine.
#pragma once

struct ExecuteStmt;

// The statement as the dispatcher runs it (inside its command).
void run_execute(ExecuteStmt* stmt);
// EXECUTE [schema.]name[(arguments)]: positional or named arguments, OUT
// parameters bound to the request's markers; "O" with a function's value
// and "P" with each OUT parameter.
void dml_execute(ExecuteStmt* stmt);
// EXECUTE IMMEDIATE: nothing for a NULL text; the text's own error when it
// fails.
void dml_immediate_exec(ExecuteStmt* stmt);
