// The transaction layer's hook at every transaction end (temp_table.h). An
// object of its own: the transaction layer reaches it by a weak reference,
// which links it only where the catalog is linked whole (the server).
#include "catalog/table.h"
#include "catalog/temp_table.h"
#include "memory/list.h"
#include "session/dbc.h"
#include "sql/ddl_truncate.h"

void truncate_trans_temp_tables(DBC* d, TransCtl* ctl) {
    if (!d || d->trans != ctl) return;
    for (List* c = d->open_tables; c; c = c->next) {
        Table* t = (Table*)c->datum.ptr;
        if (t->on_commit_del) truncate_table(t, true);
    }
}
