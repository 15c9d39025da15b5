// A transaction over the storage test database for the scan tests: a
// transaction control installed as the thread's, a visibility model that
// answers from a set of committed ids, and undo items read back from the
// registered redo records.
#pragma once

#include <cstdint>
#include <set>

struct Store;
struct TransCtl;

namespace scan_env {

extern std::set<uint64_t> visible;  // the committed transactions ({10} after open)
extern bool lose_undo;              // undo reads find nothing
extern TransCtl* ctl;               // the thread's transaction while open

// Opens the storage test database and installs the transaction, the model
// and the undo reader; close undoes all of it.
void open();
void close();
// The transaction acts as tid from its next command on.
void as(uint64_t tid);
// The local store of a global store number.
Store* local(uint32_t gsto);

}  // namespace scan_env
