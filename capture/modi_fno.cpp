// SYS_MODIFY_LOGS rows and the capture catalogue's transaction frame.
#include "capture/modi_fno.h"

#include "capture/modi.h"
#include "capture/modi_subs.h"
#include "catalog/cscan.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

// Reads and writes SYS_MODIFY_LOGS rows through column scans on PARTI_NO, and sends the request
// for new change files. Reads scan directly, while a write of a file number runs inside
// modi_own_trans, which commits the caller's open transaction first. While logs_table gives null,
// the number readers answer 0, the row list is null and the number writers do nothing. The
// switch-file functions touch no row here; they hand an item to modi_send_ddl.
Table* logs_table() { return get_sys_table(0, "SYS_MODIFY_LOGS"); }

int read_fn(int db, int parti, const char* column) {
    Table* t = logs_table();
    if (!t) return 0;
    LMVar v{};
    set_i4(&v, parti);
    CScan scan(db, t, "PARTI_NO", &v, false);
    // A missing row and a row that holds 0 both read as 0, so a caller cannot tell them apart.
    if (!scan.begin() || !scan.next()) return 0;
    return get_field_i4(&scan, column);
}

void write_fn(int db, int parti, const char* column, int file_no, bool insert) {
    Table* t = logs_table();
    if (!t) return;  // before the system tables are open: nothing to record
    modi_own_trans([&] {
        LMVar v{};
        set_i4(&v, parti);
        CScan scan(db, t, "PARTI_NO", &v, true);
        if (scan.begin() && scan.next()) {
            Record* r = copy_current_row(&scan);
            set_field_i4(r, t, column, file_no);
            scan.update(r);
            // This leaves only the lambda; modi_own_trans still commits the update.
            return;
        }
        if (!insert) return;
        Record* r = new_record(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "PARTI_NO", parti);
        set_field_i4(r, t, "MIN_FILE_NO", 0);
        set_field_i4(r, t, "MAX_FILE_NO", file_no);
        insert_cata_row(t, r);
    });
}

}  // namespace

void modi_own_trans(const std::function<void()>& write) {
    Thd* thd = curr_thd();
    // Checked before anything is committed, so a refusal leaves the caller's transaction as it
    // was.
    if (thd && thd->trig_depth != 0) lm_raise(3, ERR_TRIG_NO_DDL);
    clear_thd_error();
    TransCtl* ctl = curr_trans();
    // Both values are taken before the commit below, because they decide whether a transaction is
    // begun again for the caller and in which mode.
    bool was_active = ctl && ctl->active;
    bool mode = ctl && ctl->read_only;
    if (was_active) tx_model->commit_trans(ctl);
    tx_model->begin_trans(false);
    try {
        write();
        tx_model->commit_trans(curr_trans());
        drop_delay_gstores();
    } catch (...) {
        clear_delay_gstores();
        TransCtl* c = curr_trans();
        if (c) {
            // The write is undone first, so the commit that follows has nothing of it left to
            // keep.
            tx_model->rollback_trans(c);
            tx_model->commit_trans(c);
        }
        if (was_active) tx_model->begin_trans(mode);
        throw;
    }
    // The caller goes on in a new transaction: what it did before this call is already committed
    // and can no longer be rolled back by it.
    if (was_active) tx_model->begin_trans(mode);
}

int get_modify_log_max_fn(int db, int parti_no) { return read_fn(db, parti_no, "MAX_FILE_NO"); }
int get_modify_log_min_fn(int db, int parti_no) { return read_fn(db, parti_no, "MIN_FILE_NO"); }
void set_modify_log_max_fn(int db, int parti_no, int file_no) { write_fn(db, parti_no, "MAX_FILE_NO", file_no, true); }
void set_modify_log_min_fn(int db, int parti_no, int file_no) { write_fn(db, parti_no, "MIN_FILE_NO", file_no, false); }

List* modify_log_rows(int parti_no) {
    Table* t = logs_table();
    if (!t) return nullptr;
    List* out = nullptr;
    LMVar v{};
    set_i4(&v, parti_no);
    CScan scan(0, t, "PARTI_NO", &v, false);
    if (!scan.begin()) return nullptr;
    while (scan.next()) {
        int64_t db = get_field_i4(&scan, "DB_ID");
        uint32_t fn = (uint32_t)get_field_i4(&scan, "MAX_FILE_NO");
        bool seen = false;  // the first row of a (database, partition) counts
        for (List* c = out; c; c = c->next)
            if ((c->datum.lval >> 32) == db) seen = true;
        // Database 5 with file 3 gives 0x0000000500000003; the unsigned casts keep the file number
        // from spreading its sign into the database half.
        if (!seen) out = lappendl(out, (int64_t)((uint64_t)db << 32 | fn));
    }
    return out;
}

// Starting new change files concerns every subscriber of the database, so
// it needs the DBA right, as acting for another user's subscriber does.
void bldin_switch_file(SysFuncArgs*, LMVar*) {
    Thd* thd = curr_thd();
    if (thd && !modi_user_is_dba(thd->db_id, thd->user_id)) lm_raise(3, ERR_NO_AUTH);
    modi_switch_file();
}

void modi_switch_file() {
    Thd* thd = curr_thd();
    modi_send_ddl(18, thd ? thd->db_id : 0, 0, 0, 0, thd && thd->sql_text ? thd->sql_text : "", nullptr, false);
}
