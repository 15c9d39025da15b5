// A server booted inside the test program, as its executable's foreground
// start does, for tests that must run server routines no statement reaches
// (on one of its task threads) beside statements sent over the wire. The
// server's threads keep running: the program ends with the tests' verdict,
// without the server's shutdown, after removing the server's tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Makes the tree LM_BIN_DIR/../<prefix>XXXXXX with SETUP/lumo.ini (a free
// port, the test defaults, extra_ini), boots the server on a thread of its
// own and waits (10 minutes at most) until every service runs; *port gets
// the listening port. Fails the calling test otherwise.
void inproc_boot(const char* prefix, const std::string& extra_ini, int* port);

// The booted server's tree.
const std::string& inproc_root();

// Runs fn on a task thread of the server; false when it has not finished
// within 120 s. A transaction fn leaves open fails the test (and is ended).
bool on_server(std::function<void()> fn);

// Runs fn on a task thread in database 1 (schema 1) as user, inside a
// transaction committed after it (rolled back when fn raises); the error
// index fn raised, 0 when it returned, -2 when it did not end within 120 s.
int on_server_in_db(int32_t user, const std::function<void()>& fn);

// Runs fn at the program's end, before the tree is removed.
void inproc_at_end(std::function<void()> fn);
