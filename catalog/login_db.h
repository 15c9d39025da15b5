// The statement that switches a session to another database.
#pragma once

struct LoginStmt;

// USE db [USER=u] PASSWORD='p': refused with temporary tables in an open
// transaction (1253); closes the session's cursors and prepared statements,
// commits, switches under its own transaction (login_database, bootstrap.h)
// and commits that too. The password text is wiped.
void run_login_stmt(LoginStmt* stmt);
