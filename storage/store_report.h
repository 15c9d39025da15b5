// Store reports: the stores of a table as tablets, and the global-store
// records in use that this node keeps as the master of its groups (the
// SHOW GSTORES report reads them).
#pragma once

#include <cstdint>

#include "storage/tablet.h"

struct Table;
struct GStore;
template <class T>
struct XVector;

// Appends the major copy of every global store of every (sub-)partition
// chain of the table (empty slots skipped) and sorts the list by node, then
// store number. get_major_info's errors pass to the caller.
void collect_tab_store(Table* table, XVector<Tablet>& out);
// Sorts tablets by node, then local store number.
void sort_tablets(XVector<Tablet>& v);
// Calls fn with every record in use (number and copy count not 0) of every
// group whose GSYS space is open on this node, until fn returns false;
// returns the records visited.
int32_t each_gsys_record(bool (*fn)(const GStore& rec, void* arg), void* arg);
