// The in-memory catalog behind the seams of catalog/cscan.h and
// catalog/cata_seams.h.
#include "tests/catalog/cata_fixture.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "catalog/view.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {
// The seam functions are free functions with fixed signatures, so they reach the tables through
// this pointer. The constructor sets it and the destructor clears it, which allows one live
// fixture at a time.
CataFixture* fx;

// Tells a cell that was set to null on purpose from one that was not touched: set_cell sets the
// mark and CScan::update looks at it.
enum { ASSIGNED = 0x02 };  // the assigned mark of a record cell (second flag byte)

std::string up(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// Null equals nothing, not even null, so a null key selects no rows. Text follows g_cata_caps,
// doubles are compared by their stored text, and the other types by their integer.
bool cell_eq(char type, const FxCell& a, const FxCell& b) {
    if (a.null || b.null) return false;
    if (type == 's' || type == 'c') return g_cata_caps ? up(a.s) == up(b.s) : a.s == b.s;
    if (type == 'd') return a.s == b.s;
    return a.i == b.i;
}

// The column's type letter decides which member of the value is read, so it must match how the
// value was set. A missing or null value becomes a null cell.
FxCell from_var(char type, const LMVar* v) {
    FxCell c;
    if (!v || var_is_null(v)) return c;
    c.null = false;
    if (type == 's' || type == 'c')
        c.s.assign(var_data(v), v->len);
    else if (type == 'd')
        c.s = std::to_string(v->value.r8);
    else if (type == 'l')
        c.i = v->value.i8;
    else if (type == 'b')
        c.i = v->value.i1;
    else
        c.i = v->value.i4;
    return c;
}

// The reverse of from_var. The value is zeroed first, and a null cell leaves it that way; this
// also clears any flags, so marks have to be set afterwards.
void to_var(char type, const FxCell& c, LMVar* v) {
    memset(v, 0, sizeof *v);
    if (c.null) return;
    if (type == 's' || type == 'c')
        SetData(v, c.s.data(), (uint32_t)c.s.size());
    else if (type == 'd')
        set_r8(v, std::stod(c.s));
    else if (type == 'l')
        set_i8(v, c.i);
    else if (type == 'b')
        set_bool(v, c.i != 0);
    else
        set_i4(v, (int32_t)c.i);
}

// State of one scan: the keys, all of which must match, the indexes of the rows begin found, and
// the position in that list. Position -1 means that next has not been called yet.
struct ScanState {
    FxTable* t;
    std::vector<std::pair<int, FxCell>> keys;
    std::vector<size_t> rows;
    long pos = -1;
};
std::map<const CScan*, ScanState> scans;
// Threads scan at once (two loads of one table): the map's own structure is
// changed and searched under this mutex; an entry stays put while it lives.
std::mutex scans_mu;
// The lock covers the lookup alone. The reference stays usable afterwards because a std::map does
// not move its elements when others come or go. A scan without an entry makes at() throw.
ScanState& scan_of(const CScan* s) {
    std::lock_guard<std::mutex> g(scans_mu);
    return scans.at(s);
}

// Undoes the cast made in get_sys_table, so it may be given just pointers that came from there.
FxTable* tab(Table* t) { return (FxTable*)t; }

// A column that a loader asks for and the fixture lacks is reported with its table's name, which
// points to the list in the constructor that needs extending.
int column_of(FxTable* t, const char* column) {
    int c = t->col(column);
    if (c < 0) ADD_FAILURE() << t->name << " has no column " << column;
    return c;
}

const FxCell& current(CScan* s, const char* column) {
    ScanState& st = scan_of(s);
    // Before the first next, pos is -1 and turns into a huge index, so at() throws instead of
    // reading a wrong row.
    return st.t->rows[st.rows.at((size_t)st.pos)][column_of(st.t, column)];
}

void set_cell(Record* r, Table* t, const char* column, const FxCell& c) {
    FxTable* ft = tab(t);
    int i = column_of(ft, column);
    // The fixture's column order is also the cell order of the record, so records and column lists
    // must agree in it.
    LMVar* v = &rec_cells(r)[i];
    to_var(ft->cols[i].second, c, v);
    // Set after to_var, which zeroes the whole value, flags included.
    v->flags2 |= ASSIGNED;
}
}  // namespace

// Column names match in either case whatever g_cata_caps says, as the setting is about names
// stored in rows.
int FxTable::col(const std::string& c) const {
    for (size_t i = 0; i < cols.size(); i++)
        if (up(cols[i].first) == up(c)) return (int)i;
    return -1;
}

void FxTable::add(const std::vector<std::pair<std::string, std::string>>& cells) {
    // Columns that the caller does not name stay null.
    std::vector<FxCell> row(cols.size());
    for (auto& [name, value] : cells) {
        int i = col(name);
        EXPECT_GE(i, 0) << name;
        if (i < 0) continue;
        row[i].null = false;
        if (cols[i].second == 's' || cols[i].second == 'c' || cols[i].second == 'd') {
            row[i].s = value;
            // A text cell that holds a number also reads as one (GSTO_NOS).
            row[i].i = strtoll(value.c_str(), nullptr, 10);
        }
        else
            row[i].i = std::stoll(value);
    }
    rows.push_back(row);
    // gone runs parallel to rows and must grow with it, since both are read with the same index.
    gone.push_back(false);
}

// Compares the integer side of a cell, which add also fills for text: a GSTO_NOS cell added as
// "57" is found by 57. Removed rows and null cells are skipped; the column must exist.
std::vector<size_t> FxTable::find(const std::string& column, int64_t value) const {
    std::vector<size_t> out;
    int c = col(column);
    for (size_t r = 0; r < rows.size(); r++)
        if (!gone[r] && !rows[r][c].null && rows[r][c].i == value) out.push_back(r);
    return out;
}

CataFixture::CataFixture() {
    fx = this;
    // Defining a name again replaces its columns. SYS_TABLES relies on this: the loop gives it
    // four columns, and the full list further down takes their place.
    auto def = [&](const char* name, std::vector<std::pair<std::string, char>> cols) {
        FxTable& t = tables[name];
        t.name = name;
        t.cols = std::move(cols);
    };
    // DB_ID comes first in this and every other list, because a CScan puts its database key on
    // column 0 without looking the name up.
    def("SYS_OBJECTS", {{"DB_ID", 'i'}, {"USER_ID", 'i'}, {"SCHEMA_ID", 'i'}, {"OBJ_ID", 'i'}, {"OBJ_NAME", 's'},
                        {"OBJ_TYPE", 'i'}, {"IS_SYS", 'b'}, {"DROPED", 'b'}, {"RESERVED1", 's'},
                        {"RESERVED2", 's'}, {"RESERVED3", 's'}});
    def("SYS_DATABASES", {{"DB_ID", 'i'}, {"DB_NAME", 's'}, {"MAX_PACK_ID", 'i'}, {"MAX_OBJ_ID", 'i'},
                          {"MAX_USER_ID", 'i'}});
    for (const char* k : {"SYS_TABLES:TABLE_ID", "SYS_PROCEDURES:PROC_ID", "SYS_SEQUENCES:SEQ_ID",
                          "SYS_VIEWS:VIEW_ID", "SYS_TRIGGERS:TRIG_ID", "SYS_PACKAGES:PACK_ID", "SYS_TYPES:TYPE_ID"}) {
        std::string s(k);
        // Splits "table:id column". "SYS_VIEWS:VIEW_ID" defines SYS_VIEWS with the columns DB_ID,
        // VIEW_ID, USER_ID and VALID.
        size_t colon = s.find(':');
        def(s.substr(0, colon).c_str(), {{"DB_ID", 'i'}, {s.substr(colon + 1), 'i'}, {"USER_ID", 'i'}, {"VALID", 'b'}});
    }
    // The table catalog, in the columns its loaders read (ROWVER stands for
    // the scan's pseudo-column).
    def("SYS_TABLES",
        {{"DB_ID", 'i'},         {"SCHEMA_ID", 'i'},      {"USER_ID", 'i'},         {"TABLE_ID", 'i'},
         {"TABLE_NAME", 's'},    {"TABLE_TYPE", 'i'},     {"ONLINE", 'b'},          {"VALID", 'b'},
         {"IS_SYS", 'b'},        {"FIELD_NUM", 'i'},      {"TEMP_TYPE", 'i'},       {"ACL_MASK", 'i'},
         {"PARTI_TYPE", 'i'},    {"PARTI_NUM", 'i'},      {"PARTI_KEY", 's'},       {"SUBPARTI_TYPE", 'i'},
         {"SUBPARTI_NUM", 'i'},  {"SUBPARTI_KEY", 's'},   {"COPY_NUM", 'i'},        {"PCTFREE", 'i'},
         {"HOTSPOT_NUM", 'i'},   {"RECORD_NUM", 'l'},     {"SLOW_MODIFY", 'b'},     {"AUTO_PARTI_TYPE", 'i'},
         {"AUTO_PARTI_SPAN", 'i'}, {"AUTO_PARTI_NO", 'i'}, {"ANA_POLICY", 'i'},     {"ANA_PERIOD", 'i'},
         {"ANA_THRESHOLD", 'i'}, {"ANA_LEVEL", 'i'},      {"REG_MODIFY", 'b'},      {"COMPRESS_LEVEL", 'i'},
         {"GSTO_NO", 'i'},       {"ENCRY_ID", 'i'},       {"STO_ZONE", 'i'},        {"LLS_PID", 'i'},
         {"LLS_COL_NO", 'i'},    {"LLS_COL_OPT", 'i'},    {"CACHE_HASH_KEY", 's'},  {"ON_COMMIT_DEL", 'b'},
         {"ROWVER", 'l'}});
    // The rates are doubles held as text. HISTOGRAM has type c, which the conversions and
    // comparisons here treat just like s.
    def("SYS_COLUMNS",
        {{"DB_ID", 'i'},        {"TABLE_ID", 'i'},     {"COL_NO", 'i'},      {"COL_NAME", 's'},
         {"TYPE_NAME", 's'},    {"SCALE", 'i'},        {"VARYING", 'b'},     {"NOT_NULL", 'b'},
         {"IS_SERIAL", 'b'},    {"DELETED", 'b'},      {"SERIAL_ID", 'i'},   {"DOMAIN_ID", 'i'},
         {"DEF_VAL", 's'},      {"IS_VIRTUAL", 'b'},   {"MAX_VAL", 's'},     {"MIN_VAL", 's'},
         {"REPET_RATE", 'd'},   {"DISPERSION", 'd'},   {"HISTOGRAM", 'c'},   {"TIMESTAMP_T", 's'},
         {"ON_NULL", 'i'},      {"NON_NULL_RATE", 'd'}, {"ANA_FLAG", 'i'},    {"COLLATOR", 's'},
         {"COMMENTS", 's'}});
    def("SYS_SYNONYMS", {{"DB_ID", 'i'}, {"SCHEMA_ID", 'i'}, {"SYNO_ID", 'i'}, {"SYNO_NAME", 's'}, {"TARG_SCHE_ID", 'i'},
                         {"TARG_NAME", 's'}});
    // VALID is an integer here, unlike the flags of that name in the other tables, so a value
    // other than 0 and 1 survives the way through a record.
    def("SYS_INDEXES",
        {{"DB_ID", 'i'},        {"TABLE_ID", 'i'},      {"INDEX_ID", 'i'},     {"INDEX_NAME", 's'},
         {"INDEX_TYPE", 'i'},   {"IS_PRIMARY", 'b'},    {"IS_UNIQUE", 'b'},    {"IS_LOCAL", 'b'},
         {"PARTI_TYPE", 'i'},   {"PARTI_NUM", 'i'},     {"PARTI_KEY", 's'},    {"SUBPARTI_TYPE", 'i'},
         {"SUBPARTI_NUM", 'i'}, {"SUBPARTI_KEY", 's'},  {"GSTO_NO", 'i'},      {"COPY_NUM", 'i'},
         {"FIELD_NUM", 'i'},    {"KEYS", 's'},          {"FILTER", 's'},       {"VOCABLE", 's'},
         {"LEXER", 's'},        {"WORD_LEN", 'i'},      {"ENABLE_TRANS", 'b'}, {"IS_SYS", 'b'},
         {"NOLOGGING", 'b'},    {"VALID", 'i'},         {"SLOW_MODIFY", 'b'},  {"ONLINELOG_ID", 'i'},
         {"CREATE_TIME", 'l'}});
    def("SYS_CONSTRAINTS",
        {{"DB_ID", 'i'},       {"TABLE_ID", 'i'},      {"REF_TABLE_ID", 'i'},  {"CONS_NAME", 's'},
         {"CONS_TYPE", 's'},   {"MATCH_TYPE", 's'},    {"DEFERRABLE", 'b'},    {"INITDEFERRED", 'b'},
         {"DEFINE", 's'},      {"UPDATE_ACTION", 's'}, {"DELETE_ACTION", 's'}, {"ENABLE", 'b'},
         {"VALID", 'b'},       {"IS_SYS", 'b'}});
    // Users, roles and grants (PASSWORD holds bytes in a text cell).
    def("SYS_USERS",
        {{"DB_ID", 'i'},           {"USER_ID", 'i'},         {"USER_NAME", 's'},      {"IS_ROLE", 'b'},
         {"PASSWORD", 's'},        {"START_TIME", 'l'},      {"UNTIL_TIME", 'l'},     {"LOCKED", 'b'},
         {"EXPIRED", 'b'},         {"PASS_SET_TIME", 'l'},   {"PASS_SET_PERIOD", 'i'}, {"ALIAS", 's'},
         {"IS_SYS", 'b'},          {"TRUST_IP", 's'},        {"LLS_PID", 'i'},        {"LLS_LID", 'i'},
         {"LLS_CIDS", 'l'},        {"PRIORITY", 'i'},        {"TEMP_SPACE_QUOTA", 'i'}, {"CURSOR_QUOTA", 'i'},
         {"SESSION_QUOTA", 'i'},   {"IO_QUOTA", 'i'},        {"CREATE_TIME", 'l'},    {"LAST_MODI_TIME", 'l'},
         {"ENCRY_ID", 'i'},        {"STO_ZONE", 'i'},        {"RESERVED3", 's'}});
    def("SYS_ROLE_MEMBERS", {{"DB_ID", 'i'}, {"USER_ID", 'i'}, {"ROLE_ID", 'i'}});
    // AUTHORITY and REGRANT are 64-bit, so bits above the 32nd are kept when a row passes through
    // a record.
    def("SYS_ACLS", {{"DB_ID", 'i'},      {"GRANTOR_ID", 'i'}, {"GRANTEE_ID", 'i'}, {"OBJECT_ID", 'i'},
                     {"OBJECT_TYPE", 'i'}, {"AUTHORITY", 'l'}, {"REGRANT", 'l'},    {"ORG_GRANTOR_ID", 'i'},
                     {"IS_SYS", 'b'},     {"RESERVED1", 's'},  {"RESERVED2", 's'},  {"RESERVED3", 's'}});
    def("SYS_LOBS", {{"DB_ID", 'i'}, {"TABLE_ID", 'i'}, {"COL_NO", 'i'}, {"PARTI_NO", 'i'}, {"LOB_GSTOS", 'i'}});
    def("SYS_DEPENDS", {{"DB_ID", 'i'}, {"OBJ_TYPE1", 'i'}, {"OWNER_ID1", 'i'}, {"OBJ_ID1", 'i'}, {"OBJ_TYPE2", 'i'},
                        {"OWNER_ID2", 'i'}, {"OBJ_ID2", 'i'}, {"RESERVED1", 's'}, {"RESERVED2", 's'}});
    // Partition rows: GSTO_NOS is one number, or the bytes of the
    // sub-partitions' store numbers.
    def("SYS_PARTIS", {{"DB_ID", 'i'}, {"TABLE_ID", 'i'}, {"PARTI_NO", 'i'}, {"PARTI_NAME", 's'},
                        {"PARTI_VAL", 's'}, {"GSTO_NOS", 's'}, {"ONLINE", 'b'}});
    def("SYS_SUBPARTIS", {{"DB_ID", 'i'}, {"TABLE_ID", 'i'}, {"SUBPARTI_NO", 'i'}, {"SUBPARTI_NAME", 's'},
                           {"SUBPARTI_VAL", 's'}});
    def("SYS_IDX_PARTIS", {{"DB_ID", 'i'}, {"INDEX_ID", 'i'}, {"PARTI_NO", 'i'}, {"PARTI_NAME", 's'}, {"GSTO_NOS", 's'}});
    def("SYS_IDX_SUBPARTIS", {{"DB_ID", 'i'}, {"INDEX_ID", 'i'}, {"SUBPARTI_NO", 'i'}, {"SUBPARTI_NAME", 's'}});
}

// With the pointer cleared get_sys_table returns null. The schema, synonym, trigger and recording
// functions below do not test it and need a live fixture.
CataFixture::~CataFixture() { fx = nullptr; }

// ---- the catalog scan ------------------------------------------------------------

CScan::CScan(int db, Table* table, const char* key, LMVar* value, bool) {
    ScanState st;
    st.t = tab(table);
    // A database number of 0 or less adds no key, so the scan runs over the rows of all databases.
    if (db > 0) {
        FxCell c;
        c.null = false;
        c.i = db;
        st.keys.push_back({0, c});
    }
    if (key) {
        int i = column_of(st.t, key);
        // The value is converted once, here, by the type of the column; changing the caller's
        // variable later does not change the key.
        st.keys.push_back({i, from_var(st.t->cols[i].second, value)});
    }
    // Just the insertion needs the lock, as the state was built in a local variable that no other
    // thread can see.
    std::lock_guard<std::mutex> g(scans_mu);
    scans[this] = st;
}

CScan::~CScan() {
    std::lock_guard<std::mutex> g(scans_mu);
    // The map is keyed by address, and a later scan may be built at the same one, so the entry has
    // to go with its scan.
    scans.erase(this);
}

// Takes effect with the next begin, which is where keys are compared; rows already collected are
// not filtered again.
void CScan::add_key(const char* column, LMVar* value) {
    ScanState& st = scan_of(this);
    int i = column_of(st.t, column);
    st.keys.push_back({i, from_var(st.t->cols[i].second, value)});
}

// Collects the matching rows up front and tells whether there are any, without standing on one:
// next has to come before the first field is read. Rows inserted later are not seen until begin
// runs again.
bool CScan::begin() {
    ScanState& st = scan_of(this);
    st.rows.clear();
    st.pos = -1;
    for (size_t r = 0; r < st.t->rows.size(); r++) {
        if (st.t->gone[r]) continue;
        bool ok = true;
        // With no keys ok stays true, so the scan yields every row that is not gone.
        for (auto& [c, v] : st.keys) ok = ok && cell_eq(st.t->cols[c].second, st.t->rows[r][c], v);
        if (ok) st.rows.push_back(r);
    }
    return !st.rows.empty();
}

bool CScan::next() {
    ScanState& st = scan_of(this);
    // At the end the position stays on the last row instead of moving past it.
    if (st.pos + 1 >= (long)st.rows.size()) return false;
    st.pos++;
    return true;
}

// Writes a record back over the row the scan stands on. Columns beyond the record's col_num keep
// their stored values.
void CScan::update(Record* rec) {
    ScanState& st = scan_of(this);
    std::vector<FxCell>& row = st.t->rows[st.rows.at((size_t)st.pos)];
    for (size_t i = 0; i < st.t->cols.size() && i < (size_t)rec->col_num; i++) {
        LMVar* v = &rec_cells(rec)[i];
        // A null cell without the mark was not set by anyone, so the stored value stays. With the
        // mark the null is meant and overwrites it.
        if (var_is_null(v) && !(v->flags2 & ASSIGNED)) continue;
        row[i] = from_var(st.t->cols[i].second, v);
    }
}

void CScan::remove() {
    ScanState& st = scan_of(this);
    // The row is marked, not erased, because scans hold row indexes and erasing would shift the
    // rows behind it.
    st.t->gone[st.rows.at((size_t)st.pos)] = true;
}

int32_t get_field_i4(CScan* s, const char* column) { return (int32_t)current(s, column).i; }
int64_t get_field_i8(CScan* s, const char* column) { return current(s, column).i; }
// A null cell reads as 0.0; stod on its empty text would throw.
double get_field_r8(CScan* s, const char* column) {
    const FxCell& c = current(s, column);
    return c.null ? 0.0 : std::stod(c.s);
}
char get_field_char(CScan* s, const char* column) {
    const FxCell& c = current(s, column);
    return c.null || c.s.empty() ? 0 : c.s[0];
}
char* get_field_clob(CScan* s, const char* column) { return get_field_str(s, column); }
// Points into the stored cell without copying, so zero bytes survive and get_field_len gives the
// length. The pointer holds just as long as the cell is unchanged.
char* get_field_bin(CScan* s, const char* column) {
    const FxCell& c = current(s, column);
    return c.null ? nullptr : (char*)c.s.data();
}
int32_t get_field_len(CScan* s, const char* column) { return (int32_t)current(s, column).s.size(); }
bool cata_test_null(CScan* s, const char* column) { return current(s, column).null; }
bool get_field_bool(CScan* s, const char* column) { return current(s, column).i != 0; }
// The copy lies in the current memory context and ends at the first zero byte, so cells with
// binary content need get_field_bin.
char* get_field_str(CScan* s, const char* column) {
    const FxCell& c = current(s, column);
    return c.null ? nullptr : mc_strdup(curr_mem(), c.s.c_str());
}

// Loads the current row into the record, which must have room for all columns of the fixture's
// table. The cells carry no assigned mark, so what set_field_* changes afterwards stands out in
// update.
void init_record(Record* r, CScan* s) {
    ScanState& st = scan_of(s);
    r->col_num = (int16_t)st.t->cols.size();
    const std::vector<FxCell>& row = st.t->rows[st.rows.at((size_t)st.pos)];
    for (size_t i = 0; i < row.size(); i++) to_var(st.t->cols[i].second, row[i], &rec_cells(r)[i]);
}

// The number travels as a plain integer cell and to_var gives it the column's type: the same call
// yields a boolean in a b column and 64 bits in an l column.
void set_field_i4(Record* r, Table* t, const char* column, int32_t value) {
    FxCell c;
    c.null = false;
    c.i = value;
    set_cell(r, t, column, c);
}
// Any nonzero value becomes 1, while set_field_i1 below passes the number on as it is.
void set_field_bool(Record* r, Table* t, const char* column, int8_t value) { set_field_i4(r, t, column, value != 0); }
void set_field_i1(Record* r, Table* t, const char* column, int8_t value) { set_field_i4(r, t, column, value); }
// A null pointer makes a null cell that still gets the assigned mark, so an update clears the
// column instead of skipping it.
void set_field_str(Record* r, Table* t, const char* column, const char* value) {
    FxCell c;
    if (value) {
        c.null = false;
        c.s = value;
    }
    set_cell(r, t, column, c);
}

void set_field_clob(Record* r, Table* t, const char* column, const char* value) { set_field_str(r, t, column, value); }
void set_field_clob1(Record* r, Table* t, const char* column, const char* value) { set_field_str(r, t, column, value); }
void set_field_dbstr(Record* r, Table* t, const char* column, const char* value) { set_field_str(r, t, column, value); }
void set_field_r8(Record* r, Table* t, const char* column, double value) {
    FxCell c;
    c.null = false;
    char buf[64];
    // 17 significant digits are enough for a double to come back unchanged when to_var parses the
    // text.
    snprintf(buf, sizeof buf, "%.17g", value);
    c.s = buf;
    set_cell(r, t, column, c);
}


void set_field_i8(Record* r, Table* t, const char* column, int64_t value) {
    FxCell c;
    c.null = false;
    c.i = value;
    set_cell(r, t, column, c);
}
// No data or a length of 0 or less stores null, not an empty value. The explicit length keeps zero
// bytes inside the data.
void set_field_data(Record* r, Table* t, const char* column, const void* data, int32_t len) {
    FxCell c;
    if (data && len > 0) {
        c.null = false;
        c.s.assign((const char*)data, (size_t)len);
    }
    set_cell(r, t, column, c);
}

Table* get_sys_table(int, const char* name) {
    // The name is checked first because indexing a map with an unknown name would add an empty
    // table. The database number is ignored: all databases share the tables and differ by DB_ID.
    if (!fx || !fx->tables.count(name)) return nullptr;
    return (Table*)&fx->tables[name];
}

// A test that also stores rows of real tables links the table level's
// insert under this name (tests/sql/real_insert.cpp); rows of the
// fixture's own tables stay in memory.
__attribute__((weak)) ROWID rows_insert_table_row(Table* table, Record* rec, int flags);

ROWID insert_table_row(Table* table, Record* rec, int flags) {
    // A weak function that nothing defines has a null address, so this tells whether the real
    // insert is linked. Without it every row goes to the fixture.
    if (rows_insert_table_row) {
        bool own = false;
        // Ownership is decided by address: a table that is not one of the fixture's goes to the
        // real insert, as do all tables when no fixture lives.
        if (fx)
            for (auto& kv : fx->tables) own |= (Table*)&kv.second == table;
        if (!own) return rows_insert_table_row(table, rec, flags);
    }
    FxTable* t = tab(table);
    std::vector<FxCell> row(t->cols.size());
    // Cells the record does not have stay null in the new row.
    for (size_t i = 0; i < row.size() && i < (size_t)rec->col_num; i++)
        row[i] = from_var(t->cols[i].second, &rec_cells(rec)[i]);
    t->rows.push_back(row);
    t->gone.push_back(false);
    // The size after the push is the row's index plus one, so the first row gets 1 and a valid id
    // does not start with 0.
    return ROWID{{t->rows.size(), 0}};
}

// The table level counts rows in global stores the catalog tests never
// make: opening a table counts none here, also in programs that link the
// real count with the statement executors.
int64_t get_table_row_num(Table*, bool, bool) { return 0; }
// Row changes by ROWID: the catalog tests that reach them define their own.
__attribute__((weak)) int delete_table_row(Table*, ROWID, Record*, int) { return 0; }
// Changes nothing and hands back the id it was given, as if the row had stayed in place.
__attribute__((weak)) ROWID update_table_row(Table*, ROWID r, Record*, Record*, bool, int) { return r; }

// ---- schemas, synonyms, triggers ----------------------------------------------------

int32_t get_schema_id(int32_t, const char* name) {
    // The map's keys must be upper case: lookups fold the name whatever g_cata_caps says. An
    // unknown schema gives 0.
    auto it = fx->schemas.find(up(name));
    return it == fx->schemas.end() ? 0 : it->second;
}

// No SYS_SCHEMAS rows: the schemas map stands for name resolution (users'
// default schemas included), not for stored schemas.
bool schema_exists(int32_t, int32_t) { return false; }

// Databases: only what the test cached.
bool get_db_info(int32_t db, DBInfo& out) { return cache_get_dbinfo(db, out); }
bool get_db_info(const char* name, DBInfo& out) { return cache_get_dbinfo(name, out); }

char* get_schema_name(int32_t, int32_t id) {
    // The map is keyed by name, so finding an id means walking it; the caller gets a copy in the
    // current memory context.
    for (auto& [name, sid] : fx->schemas)
        if (sid == id) return mc_strdup(curr_mem(), name.c_str());
    return nullptr;
}

char* get_synonym(int32_t, int32_t schema, const char* name, int32_t* target_schema) {
    // The asked schema comes first and schema 0 second, so a synonym of the schema hides one of
    // the same name in schema 0. target_schema is written just on a hit.
    for (int32_t s : {schema, 0}) {
        auto it = fx->synonyms.find({s, up(name)});
        if (it == fx->synonyms.end()) continue;
        *target_schema = it->second.first;
        return mc_strdup(curr_mem(), it->second.second.c_str());
    }
    return nullptr;
}

int32_t create_schema(int32_t, const char* name, int32_t owner, bool id_is_owner, bool, const char*, uint8_t) {
    // Without id_is_owner the id follows from the number of schemas: 1000 in an empty map, then
    // 1001. The call is logged with the folded name and this id, such as "create_schema APP 1000".
    int32_t id = id_is_owner ? owner : 1000 + (int32_t)fx->schemas.size();
    fx->schemas[up(name)] = id;
    fx->calls.push_back("create_schema " + up(name) + " " + std::to_string(id));
    return id;
}

ObjInfo get_trig_obj_info(int32_t, int32_t, const char* name) {
    auto it = fx->triggers.find(up(name));
    // An unknown trigger gives a value-initialized ObjInfo, not an error.
    return it == fx->triggers.end() ? ObjInfo{} : it->second;
}

// ---- closers and droppers, recorded -------------------------------------------------

static void record_call(const char* what, int32_t id) { fx->calls.push_back(std::string(what) + " " + std::to_string(id)); }
// Weak: a test that links the real table manager gets the real one.
__attribute__((weak)) void close_table(Table* t, int32_t) { record_call("close_table", ((LMDBObj*)t)->obj_id); }
// Besides being recorded, closing a view takes its object out of the cache, so a later lookup has
// to load it again. The ids are read from the object, which must still exist at that point.
void close_view(View* v) {
    auto* o = (LMDBObj*)v;
    record_call("close_view", o->obj_id);
    cache_remove_obj(o->db_id, o->obj_id);
}
// Recorded and nothing more: the object stays in the cache and is not freed.
void close_procedure(LMDBObj* o) { record_call("close_procedure", o->obj_id); }
void drop_view(int32_t, const ObjInfo& i) { record_call("drop_view", i.obj_id); }
// Weak like close_table, so a program that links the real function uses that one and no call is
// recorded here.
__attribute__((weak)) void drop_table(int32_t, const ObjInfo& i) { record_call("drop_table", i.obj_id); }
