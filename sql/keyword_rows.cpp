// Rows of SYS_KEYWORDS: the keyword table in its order, KEYWORD and
// IS_RESERVED.
#include <cstring>

#include "memory/memctx.h"
#include "memory/xvector.h"
#include "sql/lexer.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

void sys_keywords(MemCtx* ctx, XVector<SRow*>& rows) {
    // One block holds the record header and its two cells; it serves as scratch for all rows and
    // is freed once at the end.
    Record* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + 2 * sizeof(LMVar)));
    rec->col_num = 2;
    LMVar* c = rec_cells(rec);
    auto release = [&] {
        ReleaseVar(&c[0]);
        ReleaseVar(&c[1]);
        mc_free(rec);
    };
    try {
        // Stops at the smaller of the two bounds.
        for (int32_t i = 0; i < keyword_num && i < SCAN_KEYWORD_NUM; i++) {
            ResetVar(&c[0]);
            ResetVar(&c[1]);
            SetData(&c[0], ScanKeywords[i].text, (uint32_t)strlen(ScanKeywords[i].text));
            set_bool(&c[1], ScanKeywords[i].reserved != 0);
            rows.add(make_srow(ctx, rec));
        }
    } catch (...) {
        // An exception while building or adding a row frees the scratch record before going on to
        // the caller; rows added earlier stay in rows.
        release();
        throw;
    }
    release();
}
