// SHOW ENCRYPTORS: one row per encryptor but the system one, with this
// node's id, the id and the name; the key column is always NULL (keys are
// never shown). The caller has required the system database and the
// security privilege.
#include "sql/sys_vars.h"

#include <cstring>

#include "runtime/log.h"
#include "session/dbc.h"
#include "session/results.h"
#include "storage/encryptor.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

void send_encryptor_info(DBC* d) {
    send_descr_head(d, 4);
    send_col_descr(d, "NODEID", TYPE_I4, -1);
    send_col_descr(d, "ID", TYPE_I4, -1);
    send_col_descr(d, "NAME", TYPE_CHAR, -1);
    send_col_descr(d, "KEYS", TYPE_BIN, -1);
    const char* names[ENCRYPTOR_MAX + 1] = {};
    int32_t n = list_encryptors(names);
    for (int32_t i = 2; i <= n; i++) {
        LMVar c[4] = {};
        set_i4(&c[0], my_node_id);
        set_i4(&c[1], i);
        SetData(&c[2], names[i], (uint32_t)strlen(names[i]));
        SetNull(&c[3]);
        d->send(d, "R", 1);
        get_type(TYPE_I4)->output(&c[0], d);
        get_type(TYPE_I4)->output(&c[1], d);
        get_type(TYPE_CHAR)->output(&c[2], d);
        get_type(TYPE_BIN)->output(&c[3], d);
        ReleaseVar(&c[2]);
    }
}
