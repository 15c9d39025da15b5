// Backup plans and their items: catalogue rows of SYS_BACKUP_PLANS and
// SYS_BACKUP_ITEMS kept by eleven built-in procedures. Nothing in the server
// runs a plan; the rows are read through SQL by whoever does.
//
// Every handler checks its arguments and the catalogue before its first
// write, so a refused call changes nothing. All rows belong to the session's
// current database. Rights: the BACKUP right (41, else 168) for every
// built-in, and a system backup plan ("BAK") is the administrator's alone
// (user 1 in the system database), because its items back up every
// database. Paths: a plan's directory, an item's file and a move target go
// through the checked form of the mount map (1389 for a path that leaves
// its mapping or names the server's own files); a path that no mapping
// covers at all is "directory does not exist" (44).
#include "backup/backup.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "backup/bfile.h"
#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "catalog/mount.h"
#include "charset/charset.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

// Keeps the catalogue rows that describe backup plans and their items. A handler first demands the
// backup right, then tests its arguments for NULL and turns text into UTF-8, since that is the
// form the keys and stored values take here. Handlers that add or annotate an item load the plan
// through find_plan into a Plan, whose start, period and directory drive the later checks; the
// others scan the plan or item rows directly. A failed check leaves through lm_raise, so the code
// after it can assume the condition holds. Scans opened with the lock flag set are the ones that
// go on to update or remove a row.
enum {
    ERR_PLAN_NULL_ARG = 1179, ERR_PLAN_ARG_VALUE = 1180, ERR_PLAN_SYS_ONLY = 1181, ERR_PLAN_NOT_EXIST = 1182,
    ERR_PLAN_EXIST = 1183, ERR_PLAN_ACTIVE_BAK = 1184, ERR_PLAN_DROP_ACTIVE = 1185, ERR_PLAN_TYPE = 1186,
    ERR_ITEM_OFFSET = 1187, ERR_ITEM_FULL_DUP = 1188, ERR_ITEM_INC_DUP = 1189, ERR_ITEM_FILE_EXISTS = 1190,
    ERR_ITEM_SUBPERIOD = 1191, ERR_ITEM_NO_FULL = 1192, ERR_ITEM_INC_OFFSET = 1193, ERR_ITEM_SAME_FILE = 1194,
    ERR_ITEM_MOVE_SAME = 1195, ERR_ITEM_NO_FILE = 1196, ERR_ITEM_INC_DEPENDS = 1197, ERR_ITEM_NOT_EXIST = 1198,
    BACKUP_RIGHT = 41, MIN_PERIOD = 10
};

// Plan periods and item offsets count minutes, while START_T and NEXT_RUN_T count microseconds.
// Offsets are widened to 64 bits before this factor is applied, because 36 minutes already exceeds
// a 32-bit integer: 36 * 60000000 = 2160000000.
const int64_t US_PER_MINUTE = 60000000;

// Raises when the catalogue has no such table, so callers use the pointer without a null test.
// items_tab works the same way.
Table* plans_tab() {
    Table* t = get_sys_table(0, "SYS_BACKUP_PLANS");
    if (!t) lm_raise(3, ERR_NO_SUPPORT);
    return t;
}
Table* items_tab() {
    Table* t = get_sys_table(0, "SYS_BACKUP_ITEMS");
    if (!t) lm_raise(3, ERR_NO_SUPPORT);
    return t;
}

int cur_db() { return curr_thd()->db_id; }

// Called first in every handler, so a user without the right learns nothing about which plans
// exist.
void need_backup_right() {
    Thd* t = curr_thd();
    if (!sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, BACKUP_RIGHT)) lm_raise(3, ERR_NO_AUTH);
}

// A system backup plan covers every database: only the administrator in the
// system database may make or change one.
void need_sys_admin() {
    Thd* t = curr_thd();
    // Both conditions must hold: user 1 in another database is refused, and so is another user in
    // database 1.
    if (t->db_id != 1 || t->user_id != 1) lm_raise(3, ERR_NO_AUTH);
}

// An index past the passed arguments yields one shared zeroed cell, so handlers can look at
// trailing arguments without checking argc themselves. The cell is static and common to all calls,
// so nothing may write through the returned pointer.
LMVar* arg(SysFuncArgs* a, int i) {
    static LMVar null_cell{};
    if (!a || i >= a->argc) return &null_cell;
    return &a->args[i];
}
bool is_null(SysFuncArgs* a, int i) { return var_is_null(arg(a, i)); }
// Reads the 64-bit slot and keeps the low 32 bits. There is no NULL test here; a caller to whom
// NULL matters has to ask is_null first.
int32_t arg_i4(SysFuncArgs* a, int i) { return (int32_t)arg(a, i)->value.i8; }
int64_t arg_i8(SysFuncArgs* a, int i) { return arg(a, i)->value.i8; }

// The text in UTF-8 (from the session's character set), NUL-terminated;
// "" for NULL.
std::string arg_utf8(SysFuncArgs* a, int i) {
    LMVar* v = arg(a, i);
    // A NULL and an empty text both come back as "", so a handler that must tell them apart tests
    // the argument cell itself.
    if (var_is_null(v) || v->len == 0) return std::string();
    Thd* t = curr_thd();
    const CharSet* from = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    int n = 0;
    char* s = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, var_data(v), (int)v->len, &n);
    // The string is built from the converted length rather than up to a NUL, because conversion
    // can change the number of bytes.
    return std::string(s, (size_t)n);
}

// Equality that ignores case for ASCII letters only; other bytes, including those of multi-byte
// UTF-8 characters, must match exactly. Lengths are compared first, so "BACKUP" does not match
// "BACKUP_INC".
bool word_eq(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters fall outside 'a' to 'z' and
// pass through unchanged. The argument is taken by value, so the caller's string stays as it was.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

// 44 when no mapping covers the path, 1389 when the checked form refuses
// it (checked as the directory of a file inside it, so that the directory
// itself must not be one of the server's own).
void checked_dir(const std::string& db_path) {
    // This test comes first so that an unmapped path gets its own error before the stricter check
    // below runs.
    if (!db_path_to_os_path(db_path.c_str())) lm_raise(3, ERR_DIR_NO_EXIST, db_path.c_str());
    std::string probe = db_path;
    // Builds the name of an imaginary file inside the directory: "/bak" and "/bak/" both become
    // "/bak/x". The file is not created.
    if (probe.empty() || probe.back() != '/') probe += "/";
    probe += "x";
    // Called only for the refusal it may raise; the returned path is dropped.
    backup_os_path(probe.c_str());
}

// A copy of the plan columns the item handlers need, held in its own strings so that it outlives
// the scan it was read from.
struct Plan {
    std::string type, path;
    int64_t start = 0;
    int32_t period = 0;
};

// The plan of that name, with its type checked when required is given.
Plan find_plan(const std::string& name, const char* required) {
    LMVar n{};
    SetData(&n, name.data(), (uint32_t)name.size());
    CScan scan(cur_db(), plans_tab(), "PLAN_NAME", &n, false);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_PLAN_NOT_EXIST, name.c_str());
    Plan p;
    char* type = get_field_str(&scan, "PTYPE");
    p.type = type ? type : "";
    // The type is compared before the administrator test, so asking for "EXP" on a "BAK" plan
    // reports the wrong type whoever the user is.
    if (required && !word_eq(p.type, required)) lm_raise(3, ERR_PLAN_TYPE, required);
    char* path = get_field_str(&scan, "PATH");
    p.path = path ? path : "";
    p.start = get_field_i8(&scan, "START_T");
    p.period = get_field_i4(&scan, "PERIOD");
    // Placed here so that every item handler using this lookup gets the administrator rule for
    // system plans without repeating it.
    if (word_eq(p.type, "BAK")) need_sys_admin();
    return p;
}

// Refuses an item file that exists already (any kind of entry).
void check_no_file(const Plan& p, const std::string& file) {
    std::string db_path = p.path;
    if (db_path.empty() || db_path.back() != '/') db_path += "/";
    db_path += file;
    checked_dir(p.path);
    char* os = backup_os_path(db_path.c_str());
    struct stat st;
    // lstat does not follow links, so a symbolic link with a missing target also counts as an
    // existing entry.
    if (lstat(os, &st) == 0) lm_raise(3, ERR_ITEM_FILE_EXISTS, os);
}

// An item scan of the plan, with an optional second key.
struct ItemScan {
    LMVar n{}, k{};
    CScan scan;
    ItemScan(const std::string& plan, bool lock) : scan(cur_db(), items_tab(), nullptr, nullptr, lock) {
        SetData(&n, plan.data(), (uint32_t)plan.size());
        scan.add_key("PLAN_NAME", &n);
    }
};

// The one place where item rows are made. iperiod and istart are pointers so that null can mean
// "leave the column unset"; only the incremental item passes them. The caller must have settled
// uniqueness and the item number already, as nothing is checked here.
void insert_item(const std::string& plan, int32_t no, const char* obj_name, const char* obj_type,
                 const char* op, const std::string& file, int32_t off, int64_t next_run, const int32_t* iperiod,
                 const int64_t* istart) {
    Table* t = items_tab();
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", cur_db());
    set_field_str(r, t, "PLAN_NAME", plan.c_str());
    set_field_i4(r, t, "ITEM_NO", no);
    set_field_str(r, t, "OBJ_NAME", obj_name);
    set_field_str(r, t, "OBJ_TYPE", obj_type);
    set_field_str(r, t, "OP_TYPE", op);
    set_field_str(r, t, "FILE_NAME", file.c_str());
    // A new item starts with a keep count of 0; bldin_bak_add_file_item sets the real one later,
    // together with the file operation.
    set_field_i4(r, t, "FILE_KEEP_CNT", 0);
    set_field_i4(r, t, "TIME_OFF", off);
    set_field_i8(r, t, "NEXT_RUN_T", next_run);
    if (iperiod) set_field_i4(r, t, "IPERIOD", *iperiod);
    if (istart) set_field_i8(r, t, "ISTART_T", *istart);
    insert_table_row(t, r, 0);
}

}  // namespace

// Inserts a plan that is disabled and points at item 1; it has to be switched on through
// bldin_bak_modify_plan_state. The name must be non-empty and unused in the current database.
void bldin_bak_create_plan(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || arg(a, 0)->len == 0 || is_null(a, 1) || is_null(a, 2) || is_null(a, 3) || is_null(a, 4))
        lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string name = arg_utf8(a, 0), type = upper(arg_utf8(a, 1)), path = arg_utf8(a, 2);
    if (type != "BAK" && type != "EXP") lm_raise(3, ERR_PLAN_ARG_VALUE, 2, "BAK or EXP");
    if (type == "BAK") {
        // The database is tested apart from need_sys_admin to give a more precise error: outside
        // the system database the caller gets ERR_PLAN_SYS_ONLY, and inside it a user other than
        // the administrator gets ERR_NO_AUTH.
        if (cur_db() != 1) lm_raise(3, ERR_PLAN_SYS_ONLY);
        need_sys_admin();
    }
    checked_dir(path);
    Table* t = plans_tab();
    {
        LMVar n{};
        SetData(&n, name.data(), (uint32_t)name.size());
        CScan scan(cur_db(), t, "PLAN_NAME", &n, false);
        if (scan.begin() && scan.next()) lm_raise(3, ERR_PLAN_EXIST, name.c_str());
    }
    int32_t period = arg_i4(a, 4);
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", cur_db());
    set_field_str(r, t, "PLAN_NAME", name.c_str());
    set_field_str(r, t, "PTYPE", type.c_str());
    set_field_i8(r, t, "START_T", arg_i8(a, 3));
    // A short period is raised rather than refused: 3, 0 or a negative number is stored as 10,
    // while 10 and above are kept.
    set_field_i4(r, t, "PERIOD", period < MIN_PERIOD ? MIN_PERIOD : period);
    set_field_bool(r, t, "ENABLE", 0);
    set_field_str(r, t, "PATH", path.c_str());
    set_field_i4(r, t, "CURR_ITEM", 1);
    insert_table_row(t, r, 0);
}

// Switches a plan on or off. Export plans may be active side by side; a system backup plan is held
// to one active per database, and switching one off skips that search.
void bldin_bak_modify_plan_state(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string name = arg_utf8(a, 0);
    // The flag is read from the first byte of the argument's data, any non-zero value meaning on.
    bool on = (uint8_t)var_data(arg(a, 1))[0] != 0;
    Table* t = plans_tab();
    LMVar n{};
    SetData(&n, name.data(), (uint32_t)name.size());
    CScan scan(cur_db(), t, "PLAN_NAME", &n, true);
    bool found = scan.begin() && scan.next();
    char* type = found ? get_field_str(&scan, "PTYPE") : nullptr;
    // A missing plan takes this branch too, so switching on an unknown name while a system backup
    // plan is active reports the active plan, not the missing one.
    if (!found || !word_eq(type ? type : "", "EXP")) {
        if (found) need_sys_admin();
        if (on) {
            // At most one system backup plan is active in a database.
            LMVar b{};
            SetData(&b, "BAK", 3);
            CScan active(cur_db(), t, "PTYPE", &b, false);
            // The search does not leave out the named plan itself, so switching on a system backup
            // plan that is already enabled is refused as well.
            if (active.begin())
                while (active.next())
                    if (get_field_bool(&active, "ENABLE")) lm_raise(3, ERR_PLAN_ACTIVE_BAK);
        }
        if (!found) lm_raise(3, ERR_PLAN_NOT_EXIST, name.c_str());
    }
    Record* r = new_record(t);
    set_field_bool(r, t, "ENABLE", on ? 1 : 0);
    scan.update(r);
}

// Removes the plan row, then all item rows under its name. An enabled plan has to be switched off
// first. Unlike the handlers that change a plan, an unknown name raises no error here.
void bldin_bak_drop_plan(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string name = arg_utf8(a, 0);
    LMVar n{};
    SetData(&n, name.data(), (uint32_t)name.size());
    {
        // Checked first: a plan name stands in one row, so nothing is
        // deleted before a refusal.
        CScan scan(cur_db(), plans_tab(), "PLAN_NAME", &n, true);
        if (scan.begin())
            while (scan.next()) {
                if (get_field_bool(&scan, "ENABLE")) lm_raise(3, ERR_PLAN_DROP_ACTIVE);
                char* type = get_field_str(&scan, "PTYPE");
                if (!word_eq(type ? type : "", "EXP")) need_sys_admin();
                scan.remove();
            }
    }
    // Items go only after the plan row has passed its checks and its scan has closed, so a refusal
    // above leaves them untouched.
    ItemScan items(name, true);
    if (items.scan.begin())
        while (items.scan.next()) items.scan.remove();
}

void bldin_bak_modify_plan_curr_item(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string name = arg_utf8(a, 0);
    Table* t = plans_tab();
    LMVar n{};
    SetData(&n, name.data(), (uint32_t)name.size());
    CScan scan(cur_db(), t, "PLAN_NAME", &n, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_PLAN_NOT_EXIST, name.c_str());
    // The type is read from the row because the caller passes only a name; anything but "EXP" is
    // treated as a system plan.
    char* type = get_field_str(&scan, "PTYPE");
    if (!word_eq(type ? type : "", "EXP")) need_sys_admin();
    Record* r = new_record(t);
    set_field_i4(r, t, "CURR_ITEM", arg_i4(a, 1));
    scan.update(r);
}

// Adds the full backup item of a system plan. A plan takes one, and it is given number 1, which
// bldin_bak_add_inc_item later builds on.
void bldin_bak_add_bak_item(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1) || arg(a, 1)->len == 0 || is_null(a, 2)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string plan = arg_utf8(a, 0), file = arg_utf8(a, 1);
    int32_t off = arg_i4(a, 2);
    Plan p = find_plan(plan, "BAK");
    // Offsets count from the start of each period, so they must lie below it: with a period of 60,
    // 59 is accepted and 60 is refused.
    if (off >= p.period) lm_raise(3, ERR_ITEM_OFFSET);
    {
        ItemScan items(plan, false);
        if (items.scan.begin())
            while (items.scan.next()) {
                char* op = get_field_str(&items.scan, "OP_TYPE");
                if (word_eq(op ? op : "", "BACKUP")) lm_raise(3, ERR_ITEM_FULL_DUP);
            }
    }
    check_no_file(p, file);
    // The first run is the plan's start plus the offset: an offset of 5 adds 5 * 60000000 =
    // 300000000 microseconds.
    insert_item(plan, 1, "SYSTEM", "SYSTEM", "BACKUP", file, off, p.start + (int64_t)off * US_PER_MINUTE, nullptr,
                nullptr);
}

// Adds the incremental item that accompanies the full one, so the full item has to be added first.
// It repeats every sub minutes, and both its offset and sub must be below the plan's period.
void bldin_bak_add_inc_item(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1) || is_null(a, 2)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string plan = arg_utf8(a, 0);
    int32_t off = arg_i4(a, 1), sub = arg_i4(a, 2);
    // Zero and negative sub-periods become one minute before the comparison with the plan's
    // period.
    if (sub < 1) sub = 1;
    Plan p = find_plan(plan, "BAK");
    if (off >= p.period) lm_raise(3, ERR_ITEM_OFFSET);
    if (sub >= p.period) lm_raise(3, ERR_ITEM_SUBPERIOD);
    int32_t full_no = 0, full_off = 0;
    std::string full_file;
    {
        ItemScan items(plan, false);
        if (items.scan.begin())
            while (items.scan.next()) {
                char* op = get_field_str(&items.scan, "OP_TYPE");
                // In a system plan the items are one full and at most one incremental, so any row
                // that is not "BACKUP" means the incremental item is already there.
                if (!word_eq(op ? op : "", "BACKUP")) lm_raise(3, ERR_ITEM_INC_DUP);
                full_no = get_field_i4(&items.scan, "ITEM_NO");
                char* f = get_field_str(&items.scan, "FILE_NAME");
                full_file = f ? f : "";
                full_off = get_field_i4(&items.scan, "TIME_OFF");
            }
    }
    // full_no keeps its initial 0 when the scan found no full item; real item numbers start at 1.
    if (full_no < 1) lm_raise(3, ERR_ITEM_NO_FULL);
    // The incremental run must come strictly after the full one: with the full item at offset 10,
    // 10 is refused and 11 is accepted.
    if (off <= full_off) lm_raise(3, ERR_ITEM_INC_OFFSET);
    // The item reuses the full item's file name, which is why no check_no_file call is made here.
    // Its number follows the full item's, so 1 gives 2, and its own start time begins as the
    // plan's.
    insert_item(plan, full_no + 1, "SYSTEM", "SYSTEM", "BACKUP_INC", full_file, off,
                p.start + (int64_t)off * US_PER_MINUTE, &sub, &p.start);
}

// Adds an export item for a database or a table. A plan may hold many of these, each with its own
// file.
void bldin_bak_add_exp_item(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1) || is_null(a, 2) || is_null(a, 3) || arg(a, 3)->len == 0 || is_null(a, 4))
        lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string plan = arg_utf8(a, 0), obj = arg_utf8(a, 1), type = upper(arg_utf8(a, 2)), file = arg_utf8(a, 3);
    int32_t off = arg_i4(a, 4);
    if (type != "DATABASE" && type != "TABLE") lm_raise(3, ERR_PLAN_ARG_VALUE, 3, "DATABASE or TABLE");
    Plan p = find_plan(plan, "EXP");
    if (off >= p.period) lm_raise(3, ERR_ITEM_OFFSET);
    check_no_file(p, file);
    int32_t top = 0;
    {
        ItemScan items(plan, false);
        if (items.scan.begin())
            while (items.scan.next()) {
                int32_t no = get_field_i4(&items.scan, "ITEM_NO");
                // The new number is one above the highest in use, whatever order the rows arrive
                // in: 1, 2 and 4 give 5, so a gap is not refilled. An empty plan starts at 1.
                if (no > top) top = no;
                char* f = get_field_str(&items.scan, "FILE_NAME");
                // The file may not exist on disk yet although another item already names it, so
                // the rows are compared as well. ASCII case is ignored: "Day.exp" and "day.exp"
                // collide.
                if (word_eq(f ? f : "", file.c_str())) lm_raise(3, ERR_ITEM_SAME_FILE);
            }
    }
    insert_item(plan, top + 1, obj.c_str(), type.c_str(), "EXPORT", file, off,
                p.start + (int64_t)off * US_PER_MINUTE, nullptr, nullptr);
}

// Attaches a follow-up file operation, delete or move, to an existing item found by its file name.
// It adds no row, and works on plans of either type.
void bldin_bak_add_file_item(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1) || is_null(a, 2) || is_null(a, 3)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string plan = arg_utf8(a, 0), file = arg_utf8(a, 1), op = upper(arg_utf8(a, 3));
    int32_t keep = arg_i4(a, 2);
    if (op != "DELETE" && op != "MOVE") lm_raise(3, ERR_PLAN_ARG_VALUE, 4, "DELETE or MOVE");
    bool move = op == "MOVE";
    // The target is needed only for a move; for a delete it is neither required nor stored.
    if (move && is_null(a, 4)) lm_raise(3, ERR_PLAN_ARG_VALUE, 5, "not null");
    std::string to = arg_utf8(a, 4);
    Plan p = find_plan(plan, nullptr);
    if (move) {
        // The target must not be the plan's directory or lead into it.
        bool same = p.path.size() >= to.size();
        // Refuses a target whose whole text begins the plan's path, ignoring ASCII case: "/BAK" is
        // refused for the plan path "/bak/day". A target longer than the path fails the size test
        // and cannot match; an empty one matches without entering the loop and is refused.
        for (size_t i = 0; same && i < to.size(); i++) {
            char x = p.path[i], y = to[i];
            if (x >= 'a' && x <= 'z') x = (char)(x - 32);
            if (y >= 'a' && y <= 'z') y = (char)(y - 32);
            same = x == y;
        }
        if (same) lm_raise(3, ERR_ITEM_MOVE_SAME);
    }
    Table* t = items_tab();
    ItemScan items(plan, true);
    LMVar f{};
    SetData(&f, file.data(), (uint32_t)file.size());
    // This second key must be in place before begin, so the scan yields only items of the plan
    // that carry this file name.
    items.scan.add_key("FILE_NAME", &f);
    if (!items.scan.begin() || !items.scan.next()) lm_raise(3, ERR_ITEM_NO_FILE);
    if (move) checked_dir(to);
    Record* r = new_record(t);
    set_field_str(r, t, "FILE_OP", op.c_str());
    set_field_i4(r, t, "FILE_KEEP_CNT", keep);
    if (move) set_field_str(r, t, "FILE_MOVE_PATH", to.c_str());
    items.scan.update(r);
}

// Removes one item by number. The incremental item relies on the full one, so it has to go first.
void bldin_bak_drop_item_by_no(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string plan = arg_utf8(a, 0);
    int32_t no = arg_i4(a, 1);
    {
        ItemScan inc(plan, false);
        LMVar op{};
        SetData(&op, "BACKUP_INC", 10);
        inc.scan.add_key("OP_TYPE", &op);
        // With a full item 1 and an incremental item 2, dropping 1 is refused and dropping 2
        // passes. This test runs before the lookup, so any other number in such a plan gets the
        // dependency error too, even if no item has it.
        if (inc.scan.begin() && inc.scan.next() && get_field_i4(&inc.scan, "ITEM_NO") != no)
            lm_raise(3, ERR_ITEM_INC_DEPENDS);
    }
    ItemScan items(plan, true);
    LMVar k{};
    set_i4(&k, no);
    items.scan.add_key("ITEM_NO", &k);
    if (!items.scan.begin() || !items.scan.next()) lm_raise(3, ERR_ITEM_NOT_EXIST);
    // Despite its name, op holds the object type here. Items of system plans are stored with the
    // type "SYSTEM", which identifies them without reading the plan row.
    char* op = get_field_str(&items.scan, "OBJ_TYPE");
    if (word_eq(op ? op : "", "SYSTEM")) need_sys_admin();
    items.scan.remove();
}

// Removes the first item the scan yields for the given type and name, not every match; a further
// matching item needs another call.
void bldin_bak_drop_item_by_objname(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1) || is_null(a, 2)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string plan = arg_utf8(a, 0), type = arg_utf8(a, 1), obj = arg_utf8(a, 2);
    ItemScan items(plan, true);
    LMVar t{}, o{};
    SetData(&t, type.data(), (uint32_t)type.size());
    SetData(&o, obj.data(), (uint32_t)obj.size());
    items.scan.add_key("OBJ_TYPE", &t);
    items.scan.add_key("OBJ_NAME", &o);
    if (!items.scan.begin() || !items.scan.next()) lm_raise(3, ERR_ITEM_NOT_EXIST);
    // The argument can be tested instead of the row, since the scan has already matched OBJ_TYPE
    // against it.
    if (word_eq(type, "SYSTEM")) need_sys_admin();
    items.scan.remove();
}

// Sets when an item runs next and the start time of its sub-period. It works on the item row alone
// and does not compare the new time with the plan's offsets or period.
void bldin_bak_modify_item_run_time(SysFuncArgs* a, LMVar*) {
    need_backup_right();
    if (is_null(a, 0) || is_null(a, 1)) lm_raise(3, ERR_PLAN_NULL_ARG);
    std::string plan = arg_utf8(a, 0);
    int64_t next = arg_i8(a, 2);
    // A time already past is moved up to the current server time, so the stored next run is never
    // earlier than the moment of the call.
    if (next < sys_time_us) next = sys_time_us;
    Table* t = items_tab();
    ItemScan items(plan, true);
    LMVar k{};
    set_i4(&k, arg_i4(a, 1));
    items.scan.add_key("ITEM_NO", &k);
    if (!items.scan.begin() || !items.scan.next()) lm_raise(3, ERR_ITEM_NOT_EXIST);
    char* type = get_field_str(&items.scan, "OBJ_TYPE");
    if (word_eq(type ? type : "", "SYSTEM")) need_sys_admin();
    Record* r = new_record(t);
    set_field_i8(r, t, "NEXT_RUN_T", next);
    // A NULL or omitted fourth argument is written as an empty field, replacing whatever start
    // time the item had.
    if (is_null(a, 3)) set_field_data(r, t, "ISTART_T", nullptr, 0);
    else set_field_i8(r, t, "ISTART_T", arg_i8(a, 3));
    items.scan.update(r);
}
