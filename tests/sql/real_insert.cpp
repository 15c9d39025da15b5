// The table level's row insert compiled once more under another name, for
// test programs whose stand-in catalog keeps insert_table_row for its own
// in-memory tables (tests/catalog/cata_fixture.cpp forwards the others).
#define insert_table_row rows_insert_table_row
#include "storage/rows/table_ins.cpp"
