// Test tooling of the undo tests: a database directory with the control
// file and redo log (tx_support), the buffer pool, and the spaces a store
// and undo need (GSYS1, LSYS1, a data space, UNDO_SYS and two undo spaces),
// the store tables, and the undo tables formatted as at a start.
#pragma once

#include <string>

namespace ud {

// A new database in a fresh temporary directory (undo spaces of undo_mb,
// redo files of redo_mb: nothing checkpoints here, so a set-up that writes
// much redo needs room for it before the redo barrier stops writers).
void create(int undo_mb = 1, int redo_mb = 4);
// The same in dir; with existing, the database there is opened (spaces and
// stores) without replaying anything.
void create_in(const std::string& dir, int undo_mb, int redo_mb = 4);
void open_existing(const std::string& dir);
// Formats the undo tables and starts nothing else.
void format_undo();
// Closes everything and removes the directory.
void close();

}  // namespace ud
