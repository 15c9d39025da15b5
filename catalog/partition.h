// Partitioned tables and indexes as the table rows, the index rows and the
// scans reach them: the partition and sub-partition of a row or a key, and
// the pruning tests of a scan. The partition catalog is not built yet:
// CREATE TABLE and CREATE INDEX refuse partitions (19067), so no table or
// index is partitioned. Declared LM_UP (runtime/seam.h): a caller below this
// layer holds a weak reference, null in this build.
#pragma once

#include "runtime/seam.h"

struct Index;
struct Key;
struct PartiClip;
struct Record;
struct Table;

// The partition and sub-partition of a row or an index key, -1 when none
// fits.
LM_UP int get_parti_no(Table* table, Record* rec);
LM_UP int get_subparti_no(Table* table, Record* rec);
LM_UP int get_parti_no(Index* index, Record* rec);
LM_UP int get_subparti_no(Index* index, Record* rec);
LM_UP int get_parti_no(Index* index, Key* key);
LM_UP int get_subparti_no1(Index* index, Key* key);
// Pruning: whether a clip names a (sub-)partition and whether a
// (sub-)partition can hold a key of one of count ranges.
LM_UP bool test_parti_name(Table* t, int partition, PartiClip* clip);
LM_UP bool test_subparti_name(Table* t, int sub_partition, PartiClip* clip);
LM_UP bool test_parti_cond(Table* t, Key** low, Key** high, int count, int partition);
LM_UP bool test_subparti_cond(Table* t, Key** low, Key** high, int count, int sub_partition);
